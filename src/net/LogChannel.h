// Process-wide log channel: one callback and one verbosity shared by every
// client. Safe to call from any thread at any time.
#pragma once

#include <kinlume/KinlumeTypes.h>

// GCC and clang check the arguments of a printf-like function; MSVC has no
// such attribute.
#if defined(__GNUC__) || defined(__clang__)
#define KINLUME_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KINLUME_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace kinlume {

// Size of the buffer that a formatted log line is built in; longer lines are cut.
inline constexpr int LOG_LINE_SIZE = 256;

// Delivers text to the log callback when level <= verbosity and a callback
// is installed.
void LogMessage(int level, const char* text);

// Formats into a 256-byte buffer (cutting what does not fit) and then
// delivers as LogMessage does. A line that would not be delivered is not
// formatted at all.
void LogFormat(int level, const char* format, ...) KINLUME_PRINTF_FORMAT(2, 3);

// While an object of this class lives, the messages logged on its thread
// (at any level) are held in it instead of being delivered: how many, and
// the last one. For a caller that reports a burst of them in a summary.
class HeldMessages {
public:
    HeldMessages();
    ~HeldMessages();
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    int count() const { return m_Count; }
    const char* last() const { return m_Last; }

private:
    friend void LogMessage(int level, const char* text);
    char m_Last[LOG_LINE_SIZE] = {};
    int m_Count = 0;
    HeldMessages* m_Outer;
};

void SetLogCallbackGlobal(LogCallback callback);
LogCallback GetLogCallback();
void SetVerbosityGlobal(int level);
int GetVerbosity();

}  // namespace kinlume
