// Records every log line (all levels) while alive; restores the defaults after.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/LogChannel.h"

namespace kinlume::test {

// The log callback is a plain function without an instance argument, so the lines live in static
// storage. Keep only one capture alive at a time: a second would clear the first one's lines, and
// whichever ends first stops the recording for both.
class NetLogCapture {
public:
    using Entry = std::pair<int, std::string>;

    NetLogCapture() {
        Clear();
        SetVerbosityGlobal(4);
        SetLogCallbackGlobal(&Record);
    }
    ~NetLogCapture() {
        SetLogCallbackGlobal(nullptr);
        SetVerbosityGlobal(2);
    }
    NetLogCapture(const NetLogCapture&) = delete;
    NetLogCapture& operator=(const NetLogCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }

private:
    static void Record(int level, const char* text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().emplace_back(level, text);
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
