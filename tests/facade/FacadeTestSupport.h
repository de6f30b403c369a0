// Shared pieces of the facade client tests: the client's frame handler (so
// that frames can be delivered without a network) and a capture of the
// process-wide log channel.
#pragma once

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include "facade/ClientInternals.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KinlumeML {

using KinlumeClientMLTestAccess = detail::ClientInternals;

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
