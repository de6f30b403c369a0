// The server state on its own: what a start clears, which ping replies are
// adopted, the once-per-start presence, lookups of an older start, and the
// lock-free values the frame path reads while a writer changes them.
#include "core/ServerState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "net/UdpSocket.h"
#include "net/SocketApi.h"

namespace kinlume::test {
namespace {

// Drives ServerState directly with hand-made socket addresses and sender infos, so no server has
// to run. Each test starts a connection with Reset, which sets the address and command port, and
// then lets AdoptPingReply, MarkPresent or SetHostName change that start's state. The generation
// number ties a host name to the start that asked for it. Ports are passed to At in host order,
// while CommandPort() and sin_port are in network order, hence the htons in the checks.
sockaddr_in At(const char* address, uint16_t port) { return MakeSocketAddress(inet_addr(address), port); }

// The name is copied without a length check, so it must fit SenderName with its terminator.
// Version bytes not set here stay zero.
sSenderInfo Info(const char* name, uint8_t major, uint8_t minor) {
    sSenderInfo info{};
    std::strcpy(info.SenderName, name);
    const uint8_t app[4] = {7, 6, 5, 4};
    std::memcpy(info.AppVersion, app, 4);
    info.ProtocolVersion[0] = major;
    info.ProtocolVersion[1] = minor;
    return info;
}

TEST(ServerState, ResetClearsAllButTheAddressAndStartsANewGeneration) {
    ServerState state;
    EXPECT_EQ(state.HostAddress(), 0u);
    state.Reset(inet_addr("127.0.0.1"), At("127.0.0.1", 1510));
    // Fills the state first, so that the second Reset has a name, a version, port 1600, the
    // presence and a host name to clear.
    ASSERT_TRUE(state.AdoptPingReply(At("127.0.0.1", 1600), Info("Server", 3, 0)));
    sServerDescription announced{};
    ASSERT_TRUE(state.MarkPresent(announced));
    state.SetHostName(state.Generation(), "host");
    const uint64_t before = state.Generation();

    state.Reset(inet_addr("127.0.0.9"), At("127.0.0.9", 1510));
    EXPECT_EQ(state.Generation(), before + 1);
    const sServerDescription d = state.Description();
    // The whole struct is compared byte for byte, so characters left behind the terminator of an
    // emptied text would fail the test too.
    sServerDescription expected{};
    const uint32_t address = inet_addr("127.0.0.9");
    std::memcpy(expected.HostComputerAddress, &address, 4);
    EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0);
    EXPECT_FALSE(state.Present());
    EXPECT_EQ(state.Version().major, 0);
    EXPECT_EQ(state.HostAddress(), address);
    EXPECT_EQ(state.CommandPort(), htons(1510));
}

TEST(ServerState, PingRepliesAreAdoptedFromTheKnownServerOrFromAnyoneWhenNoneIsKnown) {
    struct Case {
        const char* known;
        const char* from;
        bool adopted;
    } cases[] = {{"127.0.0.1", "127.0.0.1", true}, {"127.0.0.1", "127.0.0.2", false}, {"0.0.0.0", "127.0.0.2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.known) + " <- " + c.from);
        ServerState state;
        state.Reset(inet_addr(c.known), At(c.known, 1510));
        // The reply comes from port 1600 while Reset gave 1510, so the port shows whether commands
        // now go to the replier.
        EXPECT_EQ(state.AdoptPingReply(At(c.from, 1600), Info("Server", 2, 1)), c.adopted);
        const sServerDescription d = state.Description();
        const sockaddr_in to = state.CommandAddress();
        if (c.adopted) {
            EXPECT_STREQ(d.HostApp, "Server");
            EXPECT_EQ(d.HostAppVersion[0], 7);
            EXPECT_EQ(d.KinlumeVersion[1], 1);
            EXPECT_EQ(state.Version().major, 2);
            EXPECT_EQ(state.Version().minor, 1);
            EXPECT_EQ(to.sin_port, htons(1600));
            EXPECT_EQ(state.CommandPort(), htons(1600));
            EXPECT_EQ(state.HostAddress(), inet_addr(c.from));
        } else {
            // A refused reply must leave everything as Reset set it.
            EXPECT_STREQ(d.HostApp, "");
            EXPECT_EQ(to.sin_port, htons(1510));
            EXPECT_EQ(state.HostAddress(), inet_addr(c.known));
        }
    }
}

TEST(ServerState, PresenceIsMarkedOncePerStartAndOldLookupsAreIgnored) {
    ServerState state;
    state.Reset(inet_addr("127.0.0.1"), At("127.0.0.1", 1510));
    const uint64_t first = state.Generation();
    sServerDescription announced{};
    EXPECT_TRUE(state.MarkPresent(announced));
    EXPECT_EQ(announced.HostPresent, 1);
    EXPECT_FALSE(state.MarkPresent(announced));
    EXPECT_TRUE(state.Present());

    state.Reset(inet_addr("127.0.0.1"), At("127.0.0.1", 1510));
    state.SetHostName(first, "stale");  // finished after the connection was started again
    EXPECT_STREQ(state.Description().HostComputerName, "");
    state.SetHostName(state.Generation(), "fresh");
    EXPECT_STREQ(state.Description().HostComputerName, "fresh");
    EXPECT_TRUE(state.MarkPresent(announced));
}

// The frame path reads while ping replies change the version: every value
// read is one that was written, never a mix of two (the race detector
// watches the rest).
TEST(ServerState, LockFreeReadsSeeWholeValues) {
    ServerState state;
    // With address 0 the first reply is adopted from anyone; the later ones come from that same
    // address, so they are adopted as well.
    state.Reset(0, At("127.0.0.1", 1510));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done) {
            const ProtocolVersion v = state.Version();
            // 0.0 is the version before the first reply. A torn read would pair one reply's major
            // with the other's minor, giving 2.0 or 3.1.
            if (!((v.major == 0 && v.minor == 0) || (v.major == 2 && v.minor == 1) || (v.major == 3 && v.minor == 0)))
                ++mixed;
            (void)state.HostAddress();
            (void)state.CommandPort();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        state.AdoptPingReply(At("127.0.0.1", 1600), i % 2 ? Info("a", 2, 1) : Info("b", 3, 0));
    }
    // The reader loops until this is set, and the join keeps it from using the state or the
    // counter after they are gone.
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace kinlume::test
