#include "tools/cli/LogLines.h"

#include <kinlume/KinlumeClient.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>

#include "tools/platform/ErrorText.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::tools {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
    }
    return "?";
}

int LibraryVerbosity(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return 3;
        case LogLevel::Warning: return 2;
        case LogLevel::Info: return 1;
        case LogLevel::Debug: return 4;
    }
    return 3;
}

LogLevel FromLibraryVerbosity(int verbosity) {
    switch (verbosity) {
        case 1: return LogLevel::Info;
        case 2: return LogLevel::Warning;
        case 3: return LogLevel::Error;
        default: return LogLevel::Debug;
    }
}

bool Shown(int verbosity, LogLevel threshold) {
    return static_cast<int>(FromLibraryVerbosity(verbosity)) <= static_cast<int>(threshold);
}

std::string FormatLogLine(int verbosity, const std::string& message) {
    std::string text = Sanitize(message);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    static const std::regex socketError(R"(Socket error (-?\d+): (\w+(?: \w+)*))");
    std::smatch match;
    if (std::regex_search(text, match, socketError)) {
        std::string description = SystemDescription(std::atoi(match[1].str().c_str()), match[2].str());
        if (!description.empty()) text.insert(static_cast<size_t>(match.position(0) + match.length(0)), " (" + description + ")");
    }
    return std::string(LogLevelName(FromLibraryVerbosity(verbosity))) + ": " + text;
}

namespace {

std::atomic<std::FILE*> g_Out{nullptr};
std::atomic<int> g_Threshold{static_cast<int>(LogLevel::Warning)};
std::atomic<bool> g_ClearLine{false};
std::atomic<void (*)()> g_Printed{nullptr};

// The library's lines about a silent server, which the supervisor tells.
bool ToldBySupervisor(const std::string& text) {
    for (const char* prefix : {"[Client] Nothing heard from the server", "[Client] The server is heard again"})
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

void SetLibraryLogOutput(const LibraryLogOutput& output) {
    g_Threshold = static_cast<int>(output.threshold);
    g_ClearLine = output.clearLine;
    g_Printed = output.printed;
    g_Out = output.out;
}

void PrintLibraryLog(int level, const char* message) {
    std::FILE* out = g_Out.load();
    const auto threshold = static_cast<LogLevel>(g_Threshold.load());
    if (!out || !message || !Shown(level, threshold)) return;
    std::string text = message;
    if (threshold != LogLevel::Debug && ToldBySupervisor(text)) return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "%s%s\n", g_ClearLine ? "\r\033[K" : "", FormatLogLine(level, text).c_str());
    if (auto printed = g_Printed.load()) printed();
}

LibraryLog::LibraryLog(const LibraryLogOutput& output) {
    SetLibraryLogOutput(output);
    KinlumeClient(ConnectionType_Unicast).SetLogCallback(PrintLibraryLog);
}

LibraryLog::~LibraryLog() {
    KinlumeClient(ConnectionType_Unicast).SetLogCallback(nullptr);
    SetLibraryLogOutput({});
}

}  // namespace kinlume::tools
