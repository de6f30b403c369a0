// Library log lines and server texts as the tools print them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/cli/LogLines.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::test {

using namespace tools;

namespace {

TEST(LogLines, LevelNamesSystemDescriptionsAndNoRawControlCharacters) {
    struct Case {
        int level;
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
#ifndef _WIN32
        // Windows describes these in its own words (see below).
        {3, "Socket error 10049: WSAEADDRNOTAVAIL", "error: Socket error 10049: WSAEADDRNOTAVAIL (Cannot assign requested address)"},
        {3, "Socket error 10048: WSAEADDRINUSE", "error: Socket error 10048: WSAEADDRINUSE (Address already in use)"},
        {3, "Socket error 2: Unknown error", "error: Socket error 2: Unknown error (No such file or directory)"},
#endif
        {3, "Socket error 77777: WSAENOSUCHTHING", "error: Socket error 77777: WSAENOSUCHTHING"},
        {2, "[Client] slow", "warning: [Client] slow"},
        {1, "[Client] Connected.", "info: [Client] Connected."},
        {4, "[Client] from \x1b]0;x\x07 ok  ", "debug: [Client] from \\x1B]0;x\\x07 ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.level, c.message), c.shown);
}

#ifdef _WIN32
// Windows' descriptions (where the system has them) follow in parentheses,
// on the same line, without the full stop and line break they come with.
TEST(LogLines, WindowsDescriptionsStayOnTheLine) {
    for (const std::string message : {"Socket error 10049: WSAEADDRNOTAVAIL", "Socket error 10048: WSAEADDRINUSE"}) {
        const std::string shown = FormatLogLine(3, message);
        const std::string start = "error: " + message;
        ASSERT_EQ(shown.rfind(start, 0), 0u) << shown;
        const std::string rest = shown.substr(start.size());
        if (rest.empty()) continue;
        EXPECT_EQ(rest.rfind(" (", 0), 0u) << shown;
        EXPECT_EQ(rest.back(), ')') << shown;
        EXPECT_EQ(rest.find_first_of("\r\n"), std::string::npos) << shown;
        EXPECT_EQ(rest.find(".)"), std::string::npos) << shown;
    }
}
#endif

TEST(LogLines, ThresholdsFollowTheNamesNotTheLibraryNumbers) {
    // Library levels: 1 info, 2 warning, 3 error, 4 debug.
    EXPECT_TRUE(Shown(3, LogLevel::Error));
    EXPECT_FALSE(Shown(2, LogLevel::Error));
    EXPECT_TRUE(Shown(2, LogLevel::Warning));
    EXPECT_FALSE(Shown(1, LogLevel::Warning));
    EXPECT_TRUE(Shown(1, LogLevel::Info));
    EXPECT_FALSE(Shown(4, LogLevel::Info));
    EXPECT_TRUE(Shown(4, LogLevel::Debug));
}

TEST(Sanitize, KeepsPrintableAsciiAndEscapesTheRest) {
    EXPECT_EQ(Sanitize("RigidBody 1, \"a\""), "RigidBody 1, \"a\"");
    EXPECT_EQ(Sanitize(std::string("a\0b\r\n\t\x7f\xc3\xa4", 9)), "a\\x00b\\x0D\\x0A\\x09\\x7F\\xC3\\xA4");
}

std::string Contents(std::FILE* file) {
    std::rewind(file);
    char text[1024] = {};
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    return std::string(text, size);
}

int g_Printed = 0;

TEST(LibraryLog, PrintsTheLinesShownAtTheThresholdToTheStreamSet) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    SetLibraryLogOutput({out, LogLevel::Warning});
    PrintLibraryLog(2, "[Client] late reply\r\n");
    PrintLibraryLog(1, "[Client] connected");      // info: below the threshold
    PrintLibraryLog(3, nullptr);
    PrintLibraryLog(3, "\x1b[2Jcleared");
    // What the supervisor says itself.
    PrintLibraryLog(2, "[Client] Nothing heard from the server for 2 s; pinging it again every second.");
    PrintLibraryLog(1, "[Client] The server is heard again.");
    SetLibraryLogOutput({nullptr, LogLevel::Debug});
    PrintLibraryLog(3, "after the output was taken away");
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_EQ(text, FormatLogLine(2, "[Client] late reply") + "\n" + FormatLogLine(3, "\x1b[2Jcleared") + "\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// At debug every line is shown; on a terminal each clears the line it
// overwrites, and the status screen hears of it.
TEST(LibraryLog, DebugShowsEverythingAndATerminalLineIsClearedFirst) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    g_Printed = 0;
    SetLibraryLogOutput({out, LogLevel::Debug, true, [] { ++g_Printed; }});
    PrintLibraryLog(2, "[Client] Nothing heard from the server for 2 s; pinging it again every second.\n");
    PrintLibraryLog(4, "[Client] trace");
    SetLibraryLogOutput({});
    PrintLibraryLog(4, "[Client] nowhere");
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_EQ(text, "\r\x1b[K" + FormatLogLine(2, "[Client] Nothing heard from the server for 2 s; pinging it again every second.") +
                        "\n\r\x1b[K" + FormatLogLine(4, "[Client] trace") + "\n");
    EXPECT_EQ(g_Printed, 2);
}

}  // namespace
}  // namespace kinlume::test
