#include "net/LogChannel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kinlume {
namespace {

std::mutex g_Mutex;
std::vector<std::pair<int, std::string>> g_Lines;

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
    EXPECT_EQ(g_Lines[0].second.size(), static_cast<size_t>(LOG_LINE_SIZE - 1));
    EXPECT_EQ(g_Lines[0].second.rfind("[Client] Received message: aaa", 0), 0u);
}

}  // namespace
}  // namespace kinlume
