#include "tools/cli/LogLines.h"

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

std::atomic<std::FILE*> g_LibraryLogOut{nullptr};
std::atomic<int> g_LibraryLogThreshold{static_cast<int>(LogLevel::Warning)};

}  // namespace

void SetLibraryLogOutput(std::FILE* out, LogLevel threshold) {
    g_LibraryLogThreshold = static_cast<int>(threshold);
    g_LibraryLogOut = out;
}

void PrintLibraryLog(int level, const char* message) {
    std::FILE* out = g_LibraryLogOut.load();
    if (!out || !message || !Shown(level, static_cast<LogLevel>(g_LibraryLogThreshold.load()))) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "%s\n", FormatLogLine(level, text).c_str());
}

}  // namespace kinlume::tools
