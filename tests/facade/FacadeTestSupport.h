// Shared pieces of the facade client tests: direct access to the client's
// frame handler (so that frames can be delivered without a network) and a
// capture of the process-wide log channel.
#pragma once

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KinlumeML {

struct KinlumeClientMLTestAccess {
    // Calls the client's registered data callback as the native listener does.
    static void Deliver(KinlumeClientML& client, kinlume::sFrameOfMocapData& frame) {
        client.m_FrameReadyDelegate(&frame, &client);
    }
    static kinlume::KinlumeClient* Native(KinlumeClientML& client) { return client.m_pNativeCore.load(); }
};

}  // namespace KinlumeML

namespace facade_test {

// Installs a log callback for the life of the object and keeps every
// delivered line.
class LogCapture {
public:
    explicit LogCapture(int verbosity = 4);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<int, std::string>> Lines() const;
    bool Contains(int level, const std::string& text) const;

private:
    static void Callback(int level, const char* message);
};

}  // namespace facade_test
