/*
 * Captures the process-wide log channel for one test. The constructor installs a static callback,
 * which stores lines that the accessors later copy out. The callback receives no object pointer,
 * so list and lock are file globals, and two captures alive together would share both.
 */
#include "facade/FacadeTestSupport.h"

#include "net/LogChannel.h"

namespace facade_test {

namespace {
std::mutex g_lock;
std::vector<std::pair<int, std::string>> g_lines;
}  // namespace

LogCapture::LogCapture(int verbosity) {
    {
        // Emptied before the callback is installed, so lines from an earlier capture cannot
        // satisfy a later Contains.
        std::lock_guard<std::mutex> guard(g_lock);
        g_lines.clear();
    }
    kinlume::SetVerbosityGlobal(verbosity);
    kinlume::SetLogCallbackGlobal(&LogCapture::Callback);
}

LogCapture::~LogCapture() {
    kinlume::SetLogCallbackGlobal(nullptr);
    kinlume::SetVerbosityGlobal(2);
}

void LogCapture::Callback(int level, const char* message) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.emplace_back(level, message != nullptr ? message : "");
}

std::vector<std::pair<int, std::string>> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

bool LogCapture::Contains(int level, const std::string& text) const {
    for (const auto& [l, t] : Lines()) {
        if (l == level && t == text) return true;
    }
    return false;
}

}  // namespace facade_test
