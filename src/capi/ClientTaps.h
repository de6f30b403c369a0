// What other parts of the C interface hand to a kinlume_client: the retimer
// it feeds (capi/Retimer.cpp). Defined beside the client (ClientHandle.cpp).
#pragma once

#include <kinlume/Retimer.h>
#include <kinlume/kinlume.h>

#include <memory>

namespace kinlume::capi {

// The client feeds `retimer` (null: none) from its next frame on, and keeps
// it alive until it is replaced or the client is destroyed.
void SetClientRetimer(kinlume_client* client, std::shared_ptr<Retimer> retimer);

}  // namespace kinlume::capi
