// The operating system's side of the sockets, as the core relies on it on
// every platform: errors as standard codes, the receive timeout, a truncated
// datagram, readiness, and the wake that a stop uses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/LogChannel.h"
#include "net/SocketServices.h"
#include "net/UdpSocket.h"
#include "support/LogCapture.h"

namespace kinlume::test {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class Platform : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(StartSocketLibrary(), 0); }
    void TearDown() override {
        for (SocketHandle s : m_Sockets) CloseSocketHandle(s);
        ReleaseSocketLibrary();
    }
    SocketHandle Open(uint16_t port = 0, bool reuse = false) {
        UdpSocketOptions options;
        options.reuseAddress = reuse;
        const SocketHandle s = OpenUdpSocket(kLoopback, port, options);
        if (s != INVALID_SOCKET_HANDLE) m_Sockets.push_back(s);
        return s;
    }
    std::vector<SocketHandle> m_Sockets;
};

TEST_F(Platform, ABindToAPortInUseIsReportedAsTheStandardCode) {
    const SocketHandle first = Open();
    ASSERT_NE(first, INVALID_SOCKET_HANDLE);
    LogCapture log;
    SetVerbosityGlobal(Verbosity_Debug);
    ASSERT_EQ(Open(BoundPort(first)), INVALID_SOCKET_HANDLE);
    EXPECT_EQ(LastSocketError(), 10048);
    EXPECT_EQ(ReportSocketError(), 10048);
    EXPECT_EQ(LastSocketError(), 10048) << "the report leaves the error as it found it";
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, 3);
    EXPECT_EQ(entries[0].second, "Socket error 10048: WSAEADDRINUSE");
}

TEST_F(Platform, TheLastErrorIsSetAndReadAsAStandardCode) {
    for (int code : {kSocketInterrupted, kSocketWouldBlock, kSocketTimedOut, 10048, 10054}) {
        SetLastSocketError(code);
        EXPECT_EQ(LastSocketError(), code);
    }
}

// The listener's wait tick: a receive on a silent socket returns with a
// would-block or timed-out code instead of blocking.
TEST_F(Platform, AReceiveTimeoutEndsAReceiveOnASilentSocket) {
    const SocketHandle s = Open();
    ASSERT_NE(s, INVALID_SOCKET_HANDLE);
    ASSERT_TRUE(SetReceiveTimeout(s, 50));
    char buffer[16];
    sockaddr_in from{};
    EXPECT_LT(ReceiveFrom(s, buffer, sizeof buffer, from), 0);
    const int error = LastSocketError();
    EXPECT_TRUE(error == kSocketWouldBlock || error == kSocketTimedOut) << error;
}

TEST_F(Platform, ADatagramLongerThanTheBufferFillsItAndTellsTheSender) {
    const SocketHandle receiver = Open();
    const SocketHandle sender = Open();
    ASSERT_NE(receiver, INVALID_SOCKET_HANDLE);
    ASSERT_NE(sender, INVALID_SOCKET_HANDLE);
    const char datagram[] = "0123456789abcdef";
    ASSERT_EQ(SendTo(sender, datagram, 16, MakeSocketAddress(kLoopback, BoundPort(receiver))), 16);
    SocketHandle sockets[2] = {INVALID_SOCKET_HANDLE, receiver};
    bool ready[2] = {true, false};
    ASSERT_EQ(WaitReadable(sockets, ready, 2, 10000), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
    char buffer[8] = {};
    sockaddr_in from{};
    EXPECT_EQ(ReceiveFrom(receiver, buffer, sizeof buffer, from), 8);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    EXPECT_EQ(ntohs(from.sin_port), BoundPort(sender));
    EXPECT_EQ(WaitReadable(sockets, ready, 2, 0), 0) << "the rest of the datagram is gone";
}

// What a stop relies on: a thread blocked in a receive with no timeout is
// woken, and the socket is then closed exactly once.
TEST_F(Platform, WakingEndsABlockedReceive) {
    const SocketHandle s = CreateUdpSocket(0);
    ASSERT_NE(s, INVALID_SOCKET_HANDLE);
    const sockaddr_in local = MakeSocketAddress(kLoopback, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    std::promise<long> received;
    std::thread receiver([&] {
        char buffer[16];
        sockaddr_in from{};
        received.set_value(ReceiveFrom(s, buffer, sizeof buffer, from));
    });
    auto result = received.get_future();
    // Most often the receive is blocked by then; a wake that comes first
    // shows as a failed receive just the same, so this wait judges nothing.
    result.wait_for(std::chrono::milliseconds(100));
    bool closed = false;
    EXPECT_TRUE(WakeReceivers(s, closed));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the receive was not woken";
    EXPECT_LE(result.get(), 0);
    receiver.join();
    if (!closed) {
        EXPECT_EQ(CloseSocketHandle(s), 0);
    }
}

}  // namespace
}  // namespace kinlume::test
