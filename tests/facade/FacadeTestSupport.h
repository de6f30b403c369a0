// Shared pieces of the facade client tests: the client's frame handler, so
// that frames can be delivered without a network.
#pragma once

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include "facade/ClientInternals.h"

namespace kinlume::test {

using KinlumeClientMLTestAccess = KinlumeML::detail::ClientInternals;

}  // namespace kinlume::test
