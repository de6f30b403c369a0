// The listeners' receive: what one call takes from a socket where datagrams
// are queued, on every platform (several per call where the system can,
// one elsewhere), each complete or marked as cut off, in order, with its own
// sender and arrival.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/ArrivalStamp.h"
#include "net/UdpSocket.h"

namespace kinlume::test {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

using Bytes = std::vector<unsigned char>;

// Datagram `i` of a test: `size` bytes that tell its number at every offset.
Bytes Numbered(int i, size_t size) {
    Bytes bytes(size);
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<unsigned char>(i * 31 + static_cast<int>(k % 251));
    return bytes;
}

int64_t RealTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ReceiveBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartSocketLibrary(), 0);
        UdpSocketOptions options;
        options.receiveBuffer = 1 << 20;
        receiver = OpenUdpSocket(kLoopback, 0, options);
        sender = OpenUdpSocket(kLoopback, 0, {});
        ASSERT_NE(receiver, INVALID_SOCKET_HANDLE);
        ASSERT_NE(sender, INVALID_SOCKET_HANDLE);
        stamped = EnableArrivalStamps(receiver);
        // Bounds a receive that finds nothing: a fault shows as a failure, not a hang.
        ASSERT_TRUE(SetReceiveTimeout(receiver, 10000));
        to = MakeSocketAddress(kLoopback, BoundPort(receiver));
        if (stamped) WaitUntilStampedOnArrival();
    }
    // Linux turns its stamping on from a work queue after the first socket
    // asks for it; until then a datagram is stamped when it is read, after
    // the sends that followed it (seen on a loaded machine). A probe stamped
    // before its send returned shows that stamping is on.
    void WaitUntilStampedOnArrival() {
        ReceiveBatch probe(1);
        const Bytes bytes = Numbered(0, 1);
        for (int tries = 0; tries < 1000; ++tries) {
            ASSERT_EQ(SendTo(sender, bytes.data(), bytes.size(), to), 1);
            const int64_t sent = RealTimeNs();
            ASSERT_EQ(ReceiveQueued(receiver, probe), 1);
            if (probe.Datagrams()[0].arrival.utcNs <= sent) return;
            std::this_thread::yield();
        }
        FAIL() << "no datagram was stamped on its arrival";
    }
    void TearDown() override {
        if (receiver != INVALID_SOCKET_HANDLE) CloseSocketHandle(receiver);
        if (sender != INVALID_SOCKET_HANDLE) CloseSocketHandle(sender);
        ReleaseSocketLibrary();
    }

    // Sends the datagrams, noting the real-time clock right before each send.
    void Send(const std::vector<Bytes>& datagrams) {
        for (const Bytes& d : datagrams) {
            sendTimes.push_back(RealTimeNs());
            ASSERT_EQ(SendTo(sender, d.data(), d.size(), to), static_cast<long>(d.size()));
        }
        sendTimes.push_back(RealTimeNs());
    }

    // Receives until `count` datagrams arrived, copying each out of the
    // batch; `calls` counts the receive calls it took.
    std::vector<ReceivedDatagram> ReceiveAll(ReceiveBatch& batch, size_t count, std::vector<Bytes>& contents,
                                             int& calls) {
        std::vector<ReceivedDatagram> got;
        calls = 0;
        while (got.size() < count) {
            const int n = ReceiveQueued(receiver, batch);
            ++calls;
            EXPECT_GE(n, 1) << "socket error " << LastSocketError();
            if (n < 1) break;
            EXPECT_EQ(batch.Datagrams().size(), static_cast<size_t>(n));
            EXPECT_LE(n, batch.Capacity());
            for (const ReceivedDatagram& d : batch.Datagrams()) {
                got.push_back(d);
                contents.emplace_back(d.data, d.data + d.length);
            }
        }
        return got;
    }

    SocketHandle receiver = INVALID_SOCKET_HANDLE;
    SocketHandle sender = INVALID_SOCKET_HANDLE;
    sockaddr_in to{};
    bool stamped = false;
    std::vector<int64_t> sendTimes;
};

// More datagrams queued than a batch holds, of sizes up to the largest:
// every one arrives whole and in order, from its sender, each with the time
// it reached the socket. Where the system stamps datagrams, each stamp falls
// between its own send and the next one, so no datagram carries the time of
// another of its batch; the batches are full where the system takes several.
TEST_F(ReceiveBatchTest, QueuedDatagramsArriveWholeInOrderEachWithItsOwnArrival) {
    ReceiveBatch batch(8);
    const size_t sizes[] = {4, 200, 1500, 18000, 65507, 0, 9000, 3};
    std::vector<Bytes> sent;
    for (int i = 0; i < 2 * batch.Capacity() + 3; ++i) sent.push_back(Numbered(i, sizes[i % 8]));
    Send(sent);

    std::vector<Bytes> contents;
    int calls = 0;
    const std::vector<ReceivedDatagram> got = ReceiveAll(batch, sent.size(), contents, calls);
    ASSERT_EQ(got.size(), sent.size());
    const int capacity = batch.Capacity();
    EXPECT_EQ(calls, static_cast<int>((sent.size() + static_cast<size_t>(capacity) - 1) / static_cast<size_t>(capacity)))
        << "batches of " << capacity;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(got[i].truncated);
        EXPECT_EQ(contents[i], sent[i]);
        EXPECT_EQ(got[i].from.sin_addr.s_addr, kLoopback);
        EXPECT_EQ(ntohs(got[i].from.sin_port), BoundPort(sender));
        const sFrameArrival& arrival = got[i].arrival;
        EXPECT_EQ(arrival.source, stamped ? ArrivalSource_Kernel : ArrivalSource_Host);
        EXPECT_GE(arrival.utcNs, sendTimes[i]);
        if (stamped) {
            EXPECT_LE(arrival.utcNs, sendTimes[i + 1]);
        }
        if (i > 0) {
            EXPECT_GE(arrival.monotonicNs, got[i - 1].arrival.monotonicNs);
        }
    }
}

// A datagram longer than the buffers, between two that fit: it fills its
// buffer and is marked cut off, and its neighbours are whole and unmarked.
TEST_F(ReceiveBatchTest, ADatagramLongerThanItsBufferIsMarkedAndTheOthersAreNot) {
    constexpr size_t kBuffer = 256;
    ReceiveBatch batch(4, kBuffer);
    const std::vector<Bytes> sent = {Numbered(0, 100), Numbered(1, 1000), Numbered(2, kBuffer), Numbered(3, kBuffer + 1),
                                     Numbered(4, 50)};
    Send(sent);
    std::vector<Bytes> contents;
    int calls = 0;
    const std::vector<ReceivedDatagram> got = ReceiveAll(batch, sent.size(), contents, calls);
    ASSERT_EQ(got.size(), sent.size());
    const bool cut[] = {false, true, false, true, false};
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].truncated, cut[i]);
        const size_t kept = std::min(sent[i].size(), kBuffer);
        EXPECT_EQ(contents[i], Bytes(sent[i].begin(), sent[i].begin() + static_cast<long>(kept)));
    }
}

// The first datagram never waits for more: one datagram alone is handed
// over by a call that could take many, however long the socket would let
// it wait.
TEST_F(ReceiveBatchTest, ALoneDatagramIsHandedOverWithoutWaitingForMore) {
    ReceiveBatch batch(32);
    Send({Numbered(7, 40)});
    auto call = std::async(std::launch::async, [&] { return ReceiveQueued(receiver, batch); });
    // Well within the socket's 10 s receive timeout, after which a call that
    // waited for a full batch would return with the one datagram too.
    const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        bool closed = false;
        WakeReceivers(receiver, closed);
        if (closed) receiver = INVALID_SOCKET_HANDLE;
    }
    ASSERT_TRUE(returned) << "the receive waited for more datagrams";
    ASSERT_EQ(call.get(), 1);
    ASSERT_EQ(batch.Datagrams().size(), 1u);
    EXPECT_EQ(Bytes(batch.Datagrams()[0].data, batch.Datagrams()[0].data + batch.Datagrams()[0].length),
              Numbered(7, 40));
}

// A call that finds nothing within the receive timeout fails as a receive
// does, and leaves the batch empty.
TEST_F(ReceiveBatchTest, ACallThatFindsNothingFailsAndLeavesTheBatchEmpty) {
    ReceiveBatch batch(4);
    Send({Numbered(1, 10)});
    int calls = 0;
    std::vector<Bytes> contents;
    ASSERT_EQ(ReceiveAll(batch, 1, contents, calls).size(), 1u);
    ASSERT_TRUE(SetReceiveTimeout(receiver, 50));
    EXPECT_EQ(ReceiveQueued(receiver, batch), -1);
    const int error = LastSocketError();
    EXPECT_TRUE(error == kSocketWouldBlock || error == kSocketTimedOut) << error;
    EXPECT_TRUE(batch.Datagrams().empty());
    // And the next datagram is received into the same batch as before.
    Send({Numbered(2, 20)});
    contents.clear();
    ASSERT_EQ(ReceiveAll(batch, 1, contents, calls).size(), 1u);
    EXPECT_EQ(contents[0], Numbered(2, 20));
}

}  // namespace
}  // namespace kinlume::test
