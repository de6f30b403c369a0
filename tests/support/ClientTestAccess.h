// Reaches into a KinlumeClient for tests: its core object and its stored
// connection type, and lets a test take the core away to see how the client
// behaves without one.
#pragma once

#include <kinlume/KinlumeClient.h>

#include "core/ClientCore.h"

namespace kinlume {

struct KinlumeClientTestAccess {
    static ClientCore* Core(KinlumeClient& client) { return client.m_pCore; }
    static int ConnectionType(const KinlumeClient& client) { return client.m_ConnectionType; }
    // Ends whatever the core runs, destroys it and leaves the client without one.
    static void DropCore(KinlumeClient& client) {
        if (client.m_pCore == nullptr) return;
        client.m_pCore->EndConnection();
        delete client.m_pCore;
        client.m_pCore = nullptr;
    }
};

}  // namespace kinlume
