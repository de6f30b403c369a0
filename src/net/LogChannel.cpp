#include "net/LogChannel.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kinlume {
namespace {

// Read once per message: a message goes either to the old or to the new
// callback, never to a torn pointer.
std::atomic<int> g_Verbosity{Verbosity_Warning};
std::atomic<LogCallback> g_LogCallback{nullptr};

thread_local HeldMessages* t_Held = nullptr;

}  // namespace

HeldMessages::HeldMessages() : m_Outer(t_Held) { t_Held = this; }
HeldMessages::~HeldMessages() { t_Held = m_Outer; }

void LogMessage(int level, const char* text) {
    if (HeldMessages* held = t_Held) {
        ++held->m_Count;
        std::snprintf(held->m_Last, sizeof held->m_Last, "%s", text != nullptr ? text : "");
        return;
    }
    if (level > g_Verbosity.load(std::memory_order_relaxed)) return;
    LogCallback callback = g_LogCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    callback(level, text);
}

void LogFormat(int level, const char* format, ...) {
    // Formatting costs far more than this test, and most lines (the
    // per-datagram traces) go nowhere.
    if (level > g_Verbosity.load(std::memory_order_relaxed) ||
        g_LogCallback.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    char line[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogMessage(level, line);
}

void SetLogCallbackGlobal(LogCallback callback) { g_LogCallback.store(callback, std::memory_order_release); }
LogCallback GetLogCallback() { return g_LogCallback.load(std::memory_order_acquire); }
void SetVerbosityGlobal(int level) { g_Verbosity.store(level, std::memory_order_relaxed); }
int GetVerbosity() { return g_Verbosity.load(std::memory_order_relaxed); }

}  // namespace kinlume
