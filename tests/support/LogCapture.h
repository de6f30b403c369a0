// Captures what the library logs, for the lifetime of the object: at every
// level, or up to the verbosity given. The log channel is process-wide, so
// one capture lives at a time; it restores the default verbosity (warnings)
// and no callback when it goes.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/LogChannel.h"

namespace kinlume::test {

class LogCapture {
public:
    using Entry = std::pair<int, std::string>;

    explicit LogCapture(int verbosity = Verbosity_Debug) {
        Clear();
        SetVerbosityGlobal(verbosity);
        SetLogCallbackGlobal(&Record);
    }
    ~LogCapture() {
        SetLogCallbackGlobal(nullptr);
        SetVerbosityGlobal(Verbosity_Warning);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }
    // Lines logged at `level` that equal `text`, or that start with it.
    static int Count(int level, const std::string& text) {
        int n = 0;
        for (const Entry& e : entries()) n += (e.first == level && e.second == text) ? 1 : 0;
        return n;
    }
    static int CountStartingWith(int level, const std::string& prefix) {
        int n = 0;
        for (const Entry& e : entries()) n += (e.first == level && e.second.rfind(prefix, 0) == 0) ? 1 : 0;
        return n;
    }
    static bool Contains(int level, const std::string& text) { return Count(level, text) > 0; }

private:
    static void Record(int level, const char* text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().emplace_back(level, text != nullptr ? text : "");
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Entry>& Store() {
        static std::vector<Entry> store;
        return store;
    }
};

}  // namespace kinlume::test
