// The base of every output and recorder, with an output of the test's own
// whose writer the test holds and releases: a full queue drops, a failed
// write refuses what comes after it without counting it as dropped, the
// description reaches the writer before its next item (and an output that
// needs it first waits for it), and a close in a hurry counts what is left.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/output/Output.h"

namespace kinlume::tools {
namespace {

// Writes each item into a list: a negative item fails, and while the gate
// is shut the writer waits inside Write (until the close gives up on it).
class TestOutput : public Output<int> {
public:
    static constexpr size_t kCapacity = 4;

    explicit TestOutput(bool waitForDescription = false) : Output("test", kCapacity, std::chrono::milliseconds(5), waitForDescription) {}
    ~TestOutput() override { Close(); }

    void Start() { StartWriter(); }
    void Shut() {
        std::lock_guard lock(m_Mutex);
        m_Open = false;
    }
    void Open() {
        {
            std::lock_guard lock(m_Mutex);
            m_Open = true;
        }
        m_Changed.notify_all();
    }
    // Until the writer waits at the gate with an item in hand.
    void WaitUntilHeld() {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Held; });
    }
    void WaitUntilFailed() {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Failed; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(m_Mutex);
        return m_Seen;
    }
    int Finished() {
        std::lock_guard lock(m_Mutex);
        return m_Finished;
    }

private:
    void Described(const ServerInfo& info) override {
        std::lock_guard lock(m_Mutex);
        m_Name = info.names.bodies.count(1) ? info.names.bodies.at(1) : "";
    }
    Outcome Write(int& item) override {
        std::unique_lock lock(m_Mutex);
        m_Held = true;
        m_Changed.notify_all();
        while (!m_Open && !Abandoned()) m_Changed.wait_for(lock, std::chrono::milliseconds(5));
        m_Held = false;
        if (Abandoned()) return Outcome::Later;
        if (item < 0) {
            Fail("writing item " + std::to_string(item) + " failed");
            m_Failed = true;
            m_Changed.notify_all();
            return Outcome::Later;
        }
        m_Seen.push_back(std::to_string(item) + m_Name);
        return Outcome::Written;
    }
    void Finish() override {
        std::lock_guard lock(m_Mutex);
        ++m_Finished;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    bool m_Held = false;
    bool m_Failed = false;
    std::string m_Name;
    std::vector<std::string> m_Seen;
    int m_Finished = 0;
};

ServerInfo Naming(const std::string& name) {
    ServerInfo info;
    info.names.bodies[1] = name;
    return info;
}

TEST(Output, AFullQueueDropsAndNeverWaits) {
    TestOutput output;
    EXPECT_FALSE(output.Push(1)) << "taken before the writer runs";
    EXPECT_EQ(output.Dropped(), 0u);
    output.Start();
    output.Shut();
    ASSERT_TRUE(output.Push(1));
    output.WaitUntilHeld();  // item 1 is in the writer's hand; the queue is empty
    for (int i = 2; i < 2 + static_cast<int>(TestOutput::kCapacity); ++i) EXPECT_TRUE(output.Push(i)) << i;
    EXPECT_FALSE(output.Push(99));
    EXPECT_FALSE(output.Push(100));
    EXPECT_EQ(output.Dropped(), 2u);
    output.Open();
    EXPECT_TRUE(output.Close());
    EXPECT_EQ(output.Written(), 1 + TestOutput::kCapacity);
    EXPECT_EQ(output.Seen(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(output.Finished(), 1);
    EXPECT_FALSE(output.Push(6)) << "taken after the close";
    EXPECT_EQ(output.Dropped(), 2u) << "a closed output refuses, it does not drop";
}

TEST(Output, AFailedWriteStopsTheOutputAndWhatFollowsIsRefusedNotDropped) {
    TestOutput output;
    output.Start();
    ASSERT_TRUE(output.Push(1));
    ASSERT_TRUE(output.Push(-2));
    // The writer stops at the failure; what comes after is refused, however many.
    output.WaitUntilFailed();
    EXPECT_TRUE(output.Failed());
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(output.Push(i));
    EXPECT_EQ(output.Dropped(), 0u);
    EXPECT_EQ(output.Error(), "writing item -2 failed");
    EXPECT_FALSE(output.Close());
    EXPECT_EQ(output.Written(), 1u);
    EXPECT_EQ(output.Finished(), 1) << "a failed output still closes what it opened";
}

TEST(Output, TheDescriptionReachesTheWriterBeforeItsNextItem) {
    TestOutput output;
    output.Start();
    output.Shut();
    ASSERT_TRUE(output.Push(1));
    output.WaitUntilHeld();
    ASSERT_TRUE(output.Push(2));
    output.Describe(Naming("Wand"));  // after item 1 was taken, before item 2
    output.Open();
    EXPECT_TRUE(output.Close());
    EXPECT_EQ(output.Seen(), (std::vector<std::string>{"1", "2Wand"}));
}

TEST(Output, AnOutputThatNeedsTheDescriptionFirstWaitsForIt) {
    TestOutput output(true);
    output.Start();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(output.Push(i));
    output.Describe(Naming("Wand"));
    EXPECT_TRUE(output.Close());
    EXPECT_EQ(output.Seen(), (std::vector<std::string>{"1Wand", "2Wand", "3Wand"}));
}

TEST(Output, ACloseInAHurryCountsWhatIsLeft) {
    TestOutput output;
    output.Start();
    output.Shut();
    ASSERT_TRUE(output.Push(1));
    output.WaitUntilHeld();
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(output.Push(i));
    // The writer never gets past item 1: the close gives up on it after the grace.
    EXPECT_TRUE(output.Close(std::chrono::milliseconds(20)));
    EXPECT_EQ(output.Written(), 0u);
    EXPECT_EQ(output.Left(), 3u);
    EXPECT_EQ(output.Finished(), 1);
}

}  // namespace
}  // namespace kinlume::tools
