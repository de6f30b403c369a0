// The library's process-wide log channel, carried into Python's logging.
//
// The library may log on any of its threads, and at interpreter shutdown,
// so the callback never touches Python: it queues the message, and the
// queue is flushed into Python from calls that hold the interpreter lock.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace kinlume::python {

struct LogRecord {
    int level;
    std::string text;
};

// Installs the library's log callback (once per process).
void InstallLogBridge();
// The Python function that receives (level, text); None switches it off.
void SetLogHandler(pybind11::object handler);
// Hands every queued message to the handler. Needs the interpreter lock.
void FlushLog();
// Collects the messages that the library logs on this thread while it
// lives, for the text of an exception.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The last captured error message (level 3), or an empty text.
    std::string LastError() const;

private:
    friend void OnLibraryLog(int level, const char* text);
    std::vector<LogRecord> m_Records;
    LogCapture* m_Previous;
};

void OnLibraryLog(int level, const char* text);

}  // namespace kinlume::python
