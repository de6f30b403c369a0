// What the facade's own implementation reaches inside a KinlumeClientML: the
// frame handler behind the registered native callback, the callback itself
// and the owned native client.
#pragma once

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

namespace KinlumeML::detail {

struct ClientInternals {
    // The frame handler: converts the record into the client's frame object
    // and raises both events, on the calling (listener) thread.
    static void Dispatch(KinlumeClientML& client, kinlume::sFrameOfMocapData& record);
    // Calls the client's registered data callback as the native listener does.
    static void Deliver(KinlumeClientML& client, kinlume::sFrameOfMocapData& frame) {
        client.m_FrameReadyDelegate(&frame, &client);
    }
    static kinlume::KinlumeClient* Native(KinlumeClientML& client) { return client.m_pNativeCore.load(); }
};

}  // namespace KinlumeML::detail
