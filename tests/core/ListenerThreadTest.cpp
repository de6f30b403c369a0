// The listener thread on its own: a stop reaches the body, a join from
// another thread waits for it, and a join from the thread itself lets it go
// so that the owner may be destroyed before the body has returned.
#include "core/ListenerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kinlume::test {
namespace {

TEST(ListenerThread, StopIsSeenByTheBodyAndJoinWaitsForIt) {
    ListenerThread thread;
    EXPECT_FALSE(thread.Running());
    std::atomic<bool> returned{false};
    ASSERT_TRUE(thread.Start([&](ListenerControl& control) {
        while (!control.WaitForStop(std::chrono::seconds(10))) {
        }
        returned = true;
    }));
    EXPECT_TRUE(thread.Running());
    EXPECT_NE(thread.Id(), 0u);
    thread.RequestStop();
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(thread.Running());

    const uint32_t first = thread.Id();
    ASSERT_TRUE(thread.Start([](ListenerControl&) {}));
    EXPECT_NE(thread.Id(), first);
    EXPECT_TRUE(thread.Join());
}

TEST(ListenerThread, JoinFromInsideLetsTheThreadGoAndItsOwnerMayVanish) {
    auto owner = std::make_unique<ListenerThread>();
    std::mutex mutex;
    std::condition_variable changed;
    bool ownerGone = false;
    bool bodyReturned = false;
    bool stoppingSeen = false;
    bool started = false;
    ASSERT_TRUE(owner->Start([&](ListenerControl& control) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return started; });
        }
        // As a data callback that ends its own connection and destroys it.
        owner->RequestStop();
        EXPECT_TRUE(owner->Join());
        owner.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ownerGone = true;
        }
        changed.notify_all();
        stoppingSeen = control.Stopping();  // the control outlives its owner
        std::lock_guard<std::mutex> lock(mutex);
        bodyReturned = true;
        changed.notify_all();
    }));
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return bodyReturned; }));
    EXPECT_TRUE(ownerGone);
    EXPECT_TRUE(stoppingSeen);
}

}  // namespace
}  // namespace kinlume::test
