// The command channel: ping replies, foreign and ignored packets, message
// texts, and datagrams that are short or claim more than they carry.

#include <cstring>
#include <string>

#include "core/CoreTestSupport.h"
#include "tools/wire/Wire.h"
#include "net/SocketApi.h"

namespace kinlume::test {
namespace {

class CommandListener : public CoreTest {
protected:
    void Start(int type = 1) {
        client = std::make_unique<KinlumeClient>(type);
        ASSERT_EQ(StartClient(*client, server), 0);
        ASSERT_TRUE(server.WaitForCount(KIN_PING, 1));
    }
    // Sends a message text and waits until the listener has logged it: every
    // datagram sent before it has been handled by then.
    void Settle(const char* marker = "settled") {
        const std::string text = marker;
        server.Send(server.ClientAddress(), FakeServer::Packet(KIN_MESSAGE_TEXT, Bytes(text.begin(), text.end() + 1)));
        ASSERT_TRUE(WaitForLog(4, "[Client] Received message: " + text));
    }
    void TearDown() override {
        client.reset();
        CoreTest::TearDown();
    }

    // Declared before the client and so destroyed after it, should TearDown not have released the
    // client already.
    FakeServer server;
    std::unique_ptr<KinlumeClient> client;
};

TEST_F(CommandListener, PingReplyFromAnotherAddressIsIgnored) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    server.SetPingReplySource("127.0.0.2");
    Start();
    // Waiting for this entry proves the reply was handled. Without it the checks below, which
    // expect no change, would also pass before the reply arrived.
    ASSERT_TRUE(WaitForLog(4, "[Client] Received ping from another Client.  Ignoring."));
    // 264 bytes are a name field of 256 and two versions of four bytes each.
    EXPECT_EQ(CountLog(4, "[Client] Received command from 127.0.0.2: Command=1, nDataBytes=264"), 1);
    const sServerDescription d = Peek::Description(Core(*client));
    EXPECT_EQ(d.HostPresent, 0);
    EXPECT_STREQ(d.HostApp, "");
    // Requests still go to the configured command port, not to the port the ignored reply came
    // from.
    EXPECT_EQ(ntohs(Peek::ServerCommandAddr(Core(*client)).sin_port), server.CommandPort());
    EXPECT_EQ(CountLogStartingWith(1, "[Client] Connected."), 0);
}

// The reply comes from the expected address but from another port. The client accepts it and sends
// its later requests to that port.
TEST_F(CommandListener, PingReplyFromAnotherPortRedirectsLaterRequests) {
    server.SetPingReplySource("127.0.0.1");
    Start();
    // The request below must not go out earlier, or it would still be sent to the original port.
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    EXPECT_EQ(ntohs(Peek::ServerCommandAddr(Core(*client)).sin_port), server.PingReplyPort());
    void* response = nullptr;
    int size = -1;
    // Nobody answers, so both tries are used up and the server sees two requests.
    EXPECT_EQ(client->SendMessageAndWait("where", 2, 20, &response, &size), 3);
    ASSERT_TRUE(server.WaitForCount(KIN_TEXT_REQUEST, 2));
    for (const Datagram& d : server.Received()) {
        if (d.command() == KIN_TEXT_REQUEST) { EXPECT_EQ(d.receivedOnPort, server.PingReplyPort()); }
    }
}

TEST_F(CommandListener, PingReplyFieldsAreBoundedByTheirFieldAndTheDatagram) {
    // Leaves the replies sent by this test as the only ones, so HostPresent cannot become 1
    // through the server's own answer.
    server.SetPingReplyEnabled(false);
    Start();
    // A name without a terminator keeps 255 characters.
    const uint8_t app[4] = {1, 2, 3, 4};
    const uint8_t protocol[4] = {2, 1, 0, 0};
    Bytes info = wire::MakeSenderInfo(std::string(255, 'N'), app, protocol);
    // Overwrites the last byte of the name field. The next byte belongs to the application
    // version, so reading on for a terminator would add version bytes to the name.
    info[255] = 'N';
    server.Send(server.ClientAddress(), FakeServer::Packet(KIN_PING_REPLY, info));
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    sServerDescription d = Peek::Description(Core(*client));
    EXPECT_EQ(std::string(d.HostApp), std::string(255, 'N'));
    // The two versions differ in content, so a mix-up of the application's and the protocol's
    // would show.
    EXPECT_EQ(d.KinlumeVersion[0], 2);
    EXPECT_EQ(d.KinlumeVersion[1], 1);
    EXPECT_EQ(d.HostAppVersion[3], 4);

    // A ping reply that stops after five bytes of name gives that name and
    // no versions, whatever its header claims.
    server.Send(server.ClientAddress(), FakeServer::RawPacket(KIN_PING_REPLY, 264, {'S', 'h', 'o', 'r', 't'}));
    // HostPresent is already 1 from the first reply and cannot signal that the second one was
    // handled.
    Settle();
    d = Peek::Description(Core(*client));
    EXPECT_STREQ(d.HostApp, "Short");
    EXPECT_EQ(d.KinlumeVersion[0], 0);
    EXPECT_EQ(d.HostAppVersion[0], 0);
    // The second reply updates the description but does not announce the connection again.
    EXPECT_EQ(CountLogStartingWith(1, "[Client] Connected."), 1);
}

TEST_F(CommandListener, PingFromAnotherClientIsLoggedOnly) {
    Start();
    const uint8_t version[4] = {1, 2, 3, 4};
    server.Send(server.ClientAddress(), FakeServer::Packet(KIN_PING, wire::MakeSenderInfo("OtherClient", version, version)));
    Settle();
    // The ping is logged with its sender's name and version, while the stored description keeps
    // the server's name.
    EXPECT_EQ(CountLog(4, "KIN_PING: OtherClient, Version 1.2.3.4"), 1);
    EXPECT_STREQ(Peek::Description(Core(*client)).HostApp, "FakeServer");
}

TEST_F(CommandListener, MessageTextsAreReadOnlyFromTheBytesThatArrived) {
    Start();
    const sockaddr_in to = server.ClientAddress();
    const std::string longer = "a-longer-text-that-fills-the-buffer";
    server.Send(to, FakeServer::Packet(KIN_MESSAGE_TEXT, Bytes(longer.begin(), longer.end() + 1)));
    // Claims 200 bytes, carries two without a terminator: the earlier
    // datagram's bytes behind them are not part of it.
    server.Send(to, FakeServer::RawPacket(KIN_MESSAGE_TEXT, 200, {'h', 'i'}));
    // A text longer than a log line is cut, never overrun.
    const std::string huge(1000, 'x');
    server.Send(to, FakeServer::Packet(KIN_MESSAGE_TEXT, Bytes(huge.begin(), huge.end() + 1)));
    Settle();
    EXPECT_EQ(CountLog(4, "[Client] Received message: " + longer), 1);
    EXPECT_EQ(CountLog(4, "[Client] Received message: hi"), 1);
    EXPECT_EQ(CountLog(4, "[Client] Received command from 127.0.0.1: Command=8, nDataBytes=200"), 1);
    const std::string prefix = "[Client] Received message: ";
    EXPECT_EQ(CountLog(4, prefix + std::string(255 - prefix.size(), 'x')), 1);
}

TEST_F(CommandListener, DatagramsShorterThanAHeaderAreIgnored) {
    Start();
    Clear();
    const sockaddr_in to = server.ClientAddress();
    // The last of the three has the complete type of a message text but only half of its size
    // field. None of them may even reach the line that logs a received command.
    server.Send(to, {});
    server.Send(to, {8});
    server.Send(to, {8, 0, 5});
    Settle();
    EXPECT_EQ(CountLogStartingWith(4, "[Client] Received command from"), 1);  // the marker only
}

TEST_F(CommandListener, TypesWithoutAMeaningHereWakeNoRequest) {
    Start();
    std::vector<Bytes> replies;
    for (uint16_t type : std::initializer_list<uint16_t>{KIN_PING, KIN_TEXT_REQUEST, KIN_MODELS_REQUEST,
                                                           KIN_FRAME_REQUEST, KIN_MESSAGE_TEXT, 9, 99, 101}) {
        replies.push_back(FakeServer::Packet(type, {'z', 0}));
    }
    // The server sends all eight packets for each text request, so every type arrives while a
    // request is waiting.
    server.SetReplies(KIN_TEXT_REQUEST, replies);
    // Starts as a non-null address so that the null below proves the failed request reset it.
    void* response = &replies;
    int size = -1;
    EXPECT_EQ(client->SendMessageAndWait("anything", 2, 50, &response, &size), 3);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), 2);
    for (int type : {2, 4, 6, 9, 99, 101}) {
        // Two tries bring the set of replies twice, hence two entries for each type. The two data
        // bytes are the 'z' and its terminator.
        EXPECT_EQ(CountLog(4, "[Client] Received command from 127.0.0.1: Command=" + std::to_string(type) +
                                  ", nDataBytes=2"),
                  2);
    }
}

}  // namespace
}  // namespace kinlume::test
