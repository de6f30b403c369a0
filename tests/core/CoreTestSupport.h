// Fixture pieces shared by the client-core tests: a log capture at full
// verbosity, free local ports, and where a stream reaches a client.
#pragma once

#include <gtest/gtest.h>
#include <kinlume/KinlumeClient.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ClientCore.h"
#include "net/LogChannel.h"
#include "support/ClientTestAccess.h"
#include "support/FakeServer.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

// Skips the test where no datagram can be sent from `address` (see
// FakeServer::AddressUsable).
#define KINLUME_SKIP_WITHOUT_ADDRESS(address)                                                          \
    do {                                                                                               \
        if (!::kinlume::test::FakeServer::AddressUsable(address))                                    \
            GTEST_SKIP() << "no datagram can be sent from " << (address) << " here (under Wine "    \
                         << "they leave from 127.0.0.1)";                                            \
    } while (false)

namespace kinlume::test {

using Peek = ClientCoreTestAccess;

// Installs a capturing log callback at verbosity 4; restores verbosity 2 and
// no callback when the test ends (both are process-wide).
class CoreTest : public ::testing::Test {
protected:
    using Entry = LogCapture::Entry;

    void SetUp() override { m_Log.emplace(); }
    void TearDown() override { m_Log.reset(); }

    static std::vector<Entry> Logs() { return LogCapture::entries(); }
    static void Clear() { LogCapture::Clear(); }
    static int CountLog(int level, const std::string& text) { return LogCapture::Count(level, text); }
    static int CountLogStartingWith(int level, const std::string& prefix) {
        return LogCapture::CountStartingWith(level, prefix);
    }
    static bool WaitForLog(int level, const std::string& text,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return WaitFor([&] { return CountLog(level, text) > 0; }, timeout);
    }

    static ClientCore& Core(KinlumeClient& client) { return *KinlumeClientTestAccess::Core(client); }

private:
    std::optional<LogCapture> m_Log;
};

// A UDP port that was free a moment ago (bound to port 0 and released).
uint16_t FreeUdpPort();

// Starts `client` against `server` on 127.0.0.1 (the data port, for the
// multicast type, one that is free); returns Initialize's result.
int StartClient(KinlumeClient& client, FakeServer& server);

// Where the server streams to reach the client: the multicast group on the
// client's data port, or (unicast) the client's command socket from a port
// other than the server's command port.
struct StreamTarget {
    sockaddr_in to;
    FakeServer::Via via;
};
StreamTarget StreamTargetOf(KinlumeClient& client, FakeServer& server);

// Frames seen by a data callback, in arrival order.
struct FrameLog {
    std::mutex mutex;
    std::vector<int> frames;
    static void Callback(sFrameOfMocapData* frame, void* user) {
        auto* self = static_cast<FrameLog*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.push_back(frame->iFrame);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::vector<int> Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

}  // namespace kinlume::test
