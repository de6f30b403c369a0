#include "LogBridge.h"

#include <kinlume/KinlumeClient.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace py = pybind11;

namespace kinlume::python {

namespace {

constexpr size_t kQueueCapacity = 10000;

std::mutex g_Mutex;
std::deque<LogRecord> g_Queue;
size_t g_Dropped = 0;
std::once_flag g_Installed;
thread_local LogCapture* t_Capture = nullptr;

// Leaked on purpose: it must not be released after the interpreter is gone.
py::object* g_Handler = nullptr;

std::string Trimmed(const char* text) {
    std::string line(text != nullptr ? text : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

void OnLibraryLog(int level, const char* text) {
    std::string line = Trimmed(text);
    if (t_Capture != nullptr) t_Capture->m_Records.push_back({level, line});
    std::lock_guard lock(g_Mutex);
    if (g_Queue.size() >= kQueueCapacity) {
        g_Queue.pop_front();
        ++g_Dropped;
    }
    g_Queue.push_back({level, std::move(line)});
}

void InstallLogBridge() {
    std::call_once(g_Installed, [] {
        KinlumeClient client;  // the callback is process-wide; any client installs it
        client.SetLogCallback(&OnLibraryLog);
    });
}

void SetLogHandler(py::object handler) {
    if (g_Handler == nullptr) g_Handler = new py::object();
    *g_Handler = handler.is_none() ? py::object() : std::move(handler);
}

void FlushLog() {
    {
        // Called for every frame: nothing to hand over costs the lock only
        // (a std::deque allocates even when empty).
        std::lock_guard lock(g_Mutex);
        if (g_Queue.empty() && g_Dropped == 0) return;
    }
    std::deque<LogRecord> records;
    size_t dropped = 0;
    {
        std::lock_guard lock(g_Mutex);
        records.swap(g_Queue);
        dropped = g_Dropped;
        g_Dropped = 0;
    }
    if (g_Handler == nullptr || !*g_Handler) return;
    py::object handler = *g_Handler;
    if (dropped > 0) {
        handler(2, "[kinlume] " + std::to_string(dropped) + " library log messages were dropped (queue full)");
    }
    for (const LogRecord& record : records) {
        // Messages may embed server-supplied names: never fail on bad UTF-8.
        PyObject* text = PyUnicode_DecodeUTF8(record.text.data(), static_cast<Py_ssize_t>(record.text.size()), "replace");
        if (text == nullptr) throw py::error_already_set();
        handler(record.level, py::reinterpret_steal<py::str>(text));
    }
}

LogCapture::LogCapture() : m_Previous(t_Capture) { t_Capture = this; }

LogCapture::~LogCapture() { t_Capture = m_Previous; }

std::string LogCapture::LastError() const {
    for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it) {
        if (it->level == Verbosity_Error) return it->text;
    }
    return {};
}

}  // namespace kinlume::python
