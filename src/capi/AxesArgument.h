// A KINLUME_AXES_ value as a kinlume::Axes, for every C function that takes one.
#pragma once

#include <kinlume/Axes.h>

namespace kinlume::capi {

// False for a value that names no convention.
bool ToAxes(int value, Axes& axes);

}  // namespace kinlume::capi
