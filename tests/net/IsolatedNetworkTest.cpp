// Socket services that use the name service or a multicast group. They run
// inside a private network namespace (only a loopback interface), so no
// lookup or group membership ever reaches a real network; run elsewhere,
// every test skips itself.
#include <arpa/inet.h>
#include <netdb.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "net/SocketServices.h"

namespace kinlume::test {
namespace {

// Held in network byte order, so it can go straight into s_addr fields and be compared with
// received addresses without conversion.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// True when every interface that is up is a loopback interface.
bool OnlyLoopbackIsUp() {
    ifaddrs* list = nullptr;
    // A failed query counts as not isolated, so the tests skip rather than risk touching a real
    // network.
    if (getifaddrs(&list) != 0) return false;
    bool onlyLoopback = true;
    // The list has a separate entry for each address of an interface, and one entry that is up
    // without the loopback flag settles the answer. Interfaces that are down are ignored.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        if ((entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0) onlyLoopback = false;
    freeifaddrs(list);
    return onlyLoopback;
}

// GTEST_SKIP in SetUp keeps the test body from running, so no test needs its own check. The
// aliases below share this fixture and only give the tests separate suite names to be selected by.
class Isolated : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnlyLoopbackIsUp()) GTEST_SKIP() << "needs a private network namespace (run through ctest)";
    }
};

using IsolatedResolveAddress = Isolated;
using IsolatedLocalAddresses = Isolated;
using IsolatedMulticast = Isolated;

TEST_F(IsolatedResolveAddress, DottedQuadsAndNames) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"localhost", "127.0.0.1"},
        {"10.20.30.40", "10.20.30.40"},  // no name server to ask: passes in numeric form
        {"0.0.0.0", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        uint32_t address = 0x04030201;
        EXPECT_EQ(ResolveAddress(c.text, address), 0) << c.text;
        EXPECT_EQ(address, inet_addr(c.expected)) << c.text;
        EXPECT_TRUE(log.entries().empty()) << c.text;
    }
}

TEST_F(IsolatedResolveAddress, UnknownNameFailsAndLeavesAddress) {
    for (const char* text : {"not-an-address.invalid", "1.2.3.4.5", "300.1.1.1"}) {
        LogCapture log;
        uint32_t address = 0x04030201;
        EXPECT_EQ(ResolveAddress(text, address), -1) << text;
        EXPECT_EQ(address, 0x04030201u) << text;
        auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(entries[0].first, 1);
        const std::string& line = entries[0].second;
        const std::string prefix = "[HELPER] GetHostByAddr failed. Error #: ";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        ASSERT_GT(line.size(), prefix.size() + 1);
        EXPECT_EQ(line.back(), '\n');
        long code = 0;
        EXPECT_EQ(std::sscanf(line.c_str() + prefix.size(), "%ld", &code), 1) << line;
    }
}

TEST_F(IsolatedLocalAddresses, CountsAndOrder) {
    uint32_t many[10] = {};
    int count = GetLocalAddresses(many, 10);
    // Both bounds are asserted because count becomes the end of a range over many; a larger value
    // would read past the array.
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 10);
    EXPECT_TRUE(SocketLibraryStarted());
    std::set<uint32_t> distinct(many, many + count);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(count)) << "no address is listed twice";

    // A different fill value in each slot shows any write past the requested maximum of one.
    uint32_t one[3] = {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
    EXPECT_EQ(GetLocalAddresses(one, 1), 1);
    EXPECT_EQ(one[0], many[0]);
    EXPECT_EQ(one[1], 0xBBBBBBBBu) << "only the first address is written";
    EXPECT_EQ(one[2], 0xCCCCCCCCu);

    // A zero or negative maximum gives a count of 0 and leaves the output alone, so it must not be
    // taken for a large unsigned size.
    for (int max : {0, -1, -100}) {
        uint32_t untouched = 0xDDDDDDDD;
        EXPECT_EQ(GetLocalAddresses(&untouched, max), 0) << max;
        EXPECT_EQ(untouched, 0xDDDDDDDDu) << max;
    }
}

// The IPv4 addresses of the up interfaces, in the system's order.
std::vector<uint32_t> UpInterfaceAddresses() {
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    // On failure the result is empty, which the caller's demand for at least two addresses turns
    // into a test failure.
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address, so that test must come before
        // the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        // The linear search drops repeats yet keeps the order of first appearance, which a sorted
        // set would lose and the caller compares index by index.
        if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
    }
    freeifaddrs(list);
    return found;
}

bool HostNameResolves() {
    char name[128] = {};
    // gethostname may leave a cut name unterminated; the zeroed buffer and the size less one keep
    // a terminator in place.
    if (gethostname(name, sizeof name - 1) != 0) return false;
    addrinfo hints{};
    // Only IPv4 results count, so a host name with nothing but an IPv6 address is treated as
    // unresolvable.
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

// Registered to run where the host name resolves nowhere (see
// run_with_unresolvable_host.sh); skips where it does resolve.
TEST_F(IsolatedLocalAddresses, UnresolvableHostNameFallsBackToInterfaces) {
    if (HostNameResolves()) GTEST_SKIP() << "the host name resolves here";
    const std::vector<uint32_t> expected = UpInterfaceAddresses();
    ASSERT_GE(expected.size(), 2u) << "the namespace gives the loopback a second address";
    uint32_t found[10] = {};
    const int count = GetLocalAddresses(found, 10);
    // Equality also needs the system to have at most 10 distinct addresses, the room in found.
    // Passing this makes the indexing below valid for both lists.
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    for (int n = 0; n < count; ++n) EXPECT_EQ(found[n], expected[n]) << n;
    EXPECT_NE(std::find(found, found + count, inet_addr("10.9.8.7")), found + count);
    EXPECT_EQ(GetLocalAddresses(found, 1), 1);
    EXPECT_EQ(found[0], expected[0]);
}

// One sender that sends to a group through the loopback interface.
class GroupSender {
public:
    GroupSender() {
        m_Socket = socket(AF_INET, SOCK_DGRAM, 0);
        in_addr interface{};
        interface.s_addr = kLoopback;
        // A constructor has no return value, so failure is kept for ready(). The && stops
        // setsockopt from being called on a socket that was not created.
        m_Ready = m_Socket >= 0 &&
                  setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0;
    }
    ~GroupSender() {
        if (m_Socket >= 0) close(m_Socket);
    }
    bool ready() const { return m_Ready; }
    // Takes the port in host byte order and converts it here. True means that the whole payload
    // was accepted for sending, not that anyone received it.
    bool Send(const char* group, uint16_t port, const std::string& payload) const {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = inet_addr(group);
        return sendto(m_Socket, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&target),
                      sizeof target) == static_cast<ssize_t>(payload.size());
    }

private:
    int m_Socket = -1;
    bool m_Ready = false;
};

TEST_F(IsolatedMulticast, DataSocketReceivesItsGroupOnly) {
    LogCapture log;
    SocketHandle sock = OpenMulticastDataSocket(kLoopback, 0, inet_addr("239.255.42.99"));
    ASSERT_NE(sock, INVALID_SOCKET_HANDLE);

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    const uint16_t port = ntohs(bound.sin_port);
    ASSERT_NE(port, 0);

    int reuse = 0;
    socklen_t reuseLength = sizeof reuse;
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, &reuseLength), 0);
    EXPECT_NE(reuse, 0);

    // The receive buffer line appears exactly when the system grants less
    // than the size asked for first (it caps every request at its limit);
    // the buffer is then raised as far as that limit allows.
    int limit = 0;
    std::ifstream limitFile("/proc/sys/net/core/rmem_max");
    ASSERT_TRUE(limitFile >> limit);
    const int granted = std::min(SOCKET_BUFFER_SIZE, limit);
    auto entries = log.entries();
    if (granted != SOCKET_BUFFER_SIZE) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], std::make_pair(2, "[HELPER] ReceiveBuffer size = " + std::to_string(2 * granted)));
    } else {
        EXPECT_TRUE(entries.empty());
    }
    EXPECT_EQ(GrantedReceiveBufferSize(sock), std::min(STREAM_RECEIVE_BUFFER_SIZE, limit));

    // A datagram to another group on the same port is not delivered; the
    // one to the joined group is, and it is the first to arrive.
    GroupSender sender;
    ASSERT_TRUE(sender.ready());
    ASSERT_TRUE(sender.Send("239.255.42.98", port, "other group"));
    ASSERT_TRUE(sender.Send("239.255.42.99", port, "frame"));

    pollfd waitFor{sock, POLLIN, 0};
    ASSERT_EQ(poll(&waitFor, 1, 5000), 1) << "no datagram from the group within 5 s";
    char received[64] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t size = recvfrom(sock, received, sizeof received - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    EXPECT_EQ(std::string(received, size > 0 ? size : 0), "frame");
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
    close(sock);
}

// Two data sockets of two clients share the data port.
TEST_F(IsolatedMulticast, TwoDataSocketsShareThePort) {
    SocketHandle first = OpenMulticastDataSocket(kLoopback, 0, inet_addr("239.255.42.99"));
    ASSERT_NE(first, INVALID_SOCKET_HANDLE);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const uint16_t port = ntohs(bound.sin_port);
    // Binding a port that first still holds works only if both sockets allow address reuse.
    SocketHandle second = OpenMulticastDataSocket(kLoopback, port, inet_addr("239.255.42.99"));
    ASSERT_NE(second, INVALID_SOCKET_HANDLE);

    GroupSender sender;
    ASSERT_TRUE(sender.ready());
    ASSERT_TRUE(sender.Send("239.255.42.99", port, "both"));
    // The system hands a copy of a multicast datagram to each member socket on the port, so one
    // send must satisfy both reads.
    for (SocketHandle sock : {first, second}) {
        pollfd waitFor{sock, POLLIN, 0};
        ASSERT_EQ(poll(&waitFor, 1, 5000), 1);
        char received[16] = {};
        // Four bytes arrive without a terminator; the zeroed buffer supplies the one that
        // EXPECT_STREQ needs.
        EXPECT_EQ(recv(sock, received, sizeof received, 0), 4);
        EXPECT_STREQ(received, "both");
    }
    close(second);
    close(first);
}

}  // namespace
}  // namespace kinlume::test
