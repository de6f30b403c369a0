#include "net/LogChannel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kinlume::test {
namespace {

std::mutex g_Mutex;
std::vector<std::pair<int, std::string>> g_Lines;

// Building the pair copies the text into a string, so the caller's buffer may be reused as soon as
// this returns.
void Capture(int level, const char* text) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Lines.emplace_back(level, text);
}

class LogChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Lines.clear();
        SetVerbosityGlobal(2);
        SetLogCallbackGlobal(&Capture);
    }
    void TearDown() override {
        SetLogCallbackGlobal(nullptr);
        SetVerbosityGlobal(2);
    }
};

TEST_F(LogChannelTest, DefaultVerbosityDeliversLevelsUpToTwo) {
    SetVerbosityGlobal(2);
    LogMessage(1, "[Client] Initializing command listener.");
    LogMessage(2, "[Client] Already Initialized.");
    LogMessage(3, "[Client] Unable to find local system.");
    LogMessage(4, "trace");
    ASSERT_EQ(g_Lines.size(), 2u);
    EXPECT_EQ(g_Lines[0], std::make_pair(1, std::string("[Client] Initializing command listener.")));
    EXPECT_EQ(g_Lines[1], std::make_pair(2, std::string("[Client] Already Initialized.")));
}

TEST_F(LogChannelTest, ThresholdTable) {
    struct Case {
        int verbosity;
        size_t delivered;  // of levels 1..4
    };
    // The threshold is inclusive: verbosity 3 lets levels 1, 2 and 3 through and stops 4. Values
    // outside the range need no special case, as -3 passes nothing and 100 passes all four.
    for (Case c : {Case{-3, 0}, Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{100, 4}}) {
        g_Lines.clear();
        SetVerbosityGlobal(c.verbosity);
        for (int level = 1; level <= 4; ++level) LogMessage(level, "x");
        EXPECT_EQ(g_Lines.size(), c.delivered) << "verbosity " << c.verbosity;
    }
}

TEST_F(LogChannelTest, NothingWithoutCallback) {
    SetVerbosityGlobal(4);
    SetLogCallbackGlobal(nullptr);
    LogMessage(1, "lost");
    LogFormat(1, "lost %d", 1);
    EXPECT_TRUE(g_Lines.empty());
    EXPECT_EQ(GetLogCallback(), nullptr);
}

TEST_F(LogChannelTest, FormattedLinesAreCutAtTheBuffer) {
    SetVerbosityGlobal(4);
    std::string longText(1000, 'a');
    LogFormat(4, "[Client] Received message: %s\n", longText.c_str());
    ASSERT_EQ(g_Lines.size(), 1u);
    // The full text would be 27 + 1000 + 1 = 1028 characters. LOG_LINE_SIZE counts the terminator,
    // so one character less survives and the closing newline is lost.
    EXPECT_EQ(g_Lines[0].second.size(), static_cast<size_t>(LOG_LINE_SIZE - 1));
    EXPECT_EQ(g_Lines[0].second.rfind("[Client] Received message: aaa", 0), 0u);
}

// The same lines arrive as from LogMessage with the text formatted first;
// a line that goes nowhere is not formatted (%n would store its position).
TEST_F(LogChannelTest, FormattedLinesMatchTheirPlainDeliveryAndUndeliveredOnesAreNotFormatted) {
    for (bool callback : {true, false}) {
        for (int verbosity : {-1, 1, 3, 4}) {
            for (int level = 1; level <= 4; ++level) {
                SCOPED_TRACE(std::to_string(callback) + " " + std::to_string(verbosity) + " " +
                             std::to_string(level));
                SetLogCallbackGlobal(callback ? &Capture : nullptr);
                SetVerbosityGlobal(verbosity);
                g_Lines.clear();
                char expected[LOG_LINE_SIZE];
                std::snprintf(expected, sizeof expected, "[Client] packet from %d.%d.%d.%d: Command=%d", 127, 0,
                              0, level, 7);
                LogMessage(level, expected);
                const auto plain = g_Lines;
                g_Lines.clear();
                // %n stores a count of zero or more, so -1 surviving the call proves that no
                // formatting took place.
                int position = -1;
                LogFormat(level, "[Client] packet from %d.%d.%d.%d: Command=%d%n", 127, 0, 0, level, 7, &position);
                EXPECT_EQ(g_Lines, plain);
                const bool delivered = callback && level <= verbosity;
                EXPECT_EQ(plain.size(), delivered ? 1u : 0u);
                EXPECT_EQ(position, delivered ? static_cast<int>(std::strlen(expected)) : -1);
            }
        }
    }
}

}  // namespace
}  // namespace kinlume::test
