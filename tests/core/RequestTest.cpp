// Requests and their replies: what is sent, how often, how long it waits,
// and what each kind of reply yields.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/CoreTestSupport.h"
#include "tools/wire/Wire.h"
#include "net/SocketApi.h"

namespace kinlume::test {
namespace {

// Fixture for a client and a fake server that talk over the loopback. A test sets the server's
// canned replies, issues a request, and then compares the result and the datagrams that the server
// recorded.
class Requests : public CoreTest {
protected:
    // Returns once the server's ping reply has been taken in, so that a request begins on a
    // settled connection. A failed ASSERT here leaves only this helper, not the calling test.
    void Start(int type) {
        client = std::make_unique<KinlumeClient>(type);
        ASSERT_EQ(StartClient(*client, server), 0);
        ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    }
    void TearDown() override {
        // The client goes first, so that it is no longer running while the base class tears down.
        client.reset();
        CoreTest::TearDown();
    }
    // Copies of the recorded datagrams with this command, in the order the server recorded them,
    // so that pings and other traffic do not disturb a comparison.
    std::vector<Datagram> Sent(int command) {
        std::vector<Datagram> out;
        for (const Datagram& d : server.Received())
            if (d.command() == command) out.push_back(d);
        return out;
    }

    // Declared before the client and therefore destroyed after it.
    FakeServer server;
    std::unique_ptr<KinlumeClient> client;
};

TEST_F(Requests, TextRequestIsSentWithItsTerminatorAndTheReplyIsHandedOver) {
    Start(0);
    // The byte after the terminator shows that the reply is handed over by its length: read as
    // text it would end after two characters, yet the size must be 4.
    server.SetReplies(KIN_TEXT_REQUEST, {FakeServer::Packet(KIN_TEXT_REPLY, {'o', 'k', 0, 0xFF})});
    void* response = nullptr;
    int size = -1;
    ASSERT_EQ(client->SendMessageAndWait("abc", &response, &size), 0);
    ASSERT_EQ(size, 4);
    ASSERT_NE(response, nullptr);
    const Bytes got(static_cast<uint8_t*>(response), static_cast<uint8_t*>(response) + size);
    EXPECT_EQ(got, (Bytes{'o', 'k', 0, 0xFF}));
    const auto sent = Sent(KIN_TEXT_REQUEST);
    ASSERT_EQ(sent.size(), 1u);
    // Command 2 and data size 4 as two little-endian 16-bit numbers, then the text; the size
    // counts the terminator, 3 + 1.
    EXPECT_EQ(sent[0].bytes, (Bytes{2, 0, 4, 0, 'a', 'b', 'c', 0}));
    EXPECT_EQ(CountLog(4, "[Client] Requesting: abc"), 1);
}

TEST_F(Requests, EachKindOfReplyEndsTheTextRequestAsItShould) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        int tries;
        int result;
        int sends;
        const char* message;  // level 4, or null
        bool responseWritten;
    };
    const Case cases[] = {
        {"silence", {}, 4, 3, 4, nullptr, true},
        {"unrecognized", {FakeServer::Packet(KIN_UNRECOGNIZED_REQUEST, {})}, 5, 4, 1,
         "[Client] Server returned KIN_UNRECOGNIZED_REQUEST.", true},
        {"models reply", {FakeServer::Packet(KIN_MODELS_REPLY, wire::ByteWriter().I32(0).bytes())}, 5, 1, 1,
         "[Client] internal error processing request.", false},
        {"frame reply", {FakeServer::FramePacket(3, {2, 5})}, 5, 1, 1, "[Client] internal error processing request.",
         false},
    };
    Start(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReplies(KIN_TEXT_REQUEST, c.replies);
        server.ClearReceived();
        Clear();
        int marker = 0;
        void* response = &marker;
        int size = -1;
        // Silence runs into every try's timeout; a reply ends the first try,
        // whose wait is long enough for a loaded machine (under Wine, with
        // builds beside it, 30 ms passed before a reply and a second send went).
        const int timeoutMs = c.replies.empty() ? 30 : 2000;
        EXPECT_EQ(client->SendMessageAndWait("cmd", c.tries, timeoutMs, &response, &size), c.result);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(response == &marker, !c.responseWritten);
        if (c.responseWritten) { EXPECT_EQ(response, nullptr); }
        // Any further send would have arrived well within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), c.sends);
        if (c.message != nullptr) { EXPECT_EQ(CountLog(4, c.message), 1); }
    }
}

// The form without tries and timeout stands for 10 tries of 20 ms each, so silence takes at least
// 10 x 20 = 200 ms.
TEST_F(Requests, ShortFormTriesTenTimesAndWaitsAtLeastTheTimeouts) {
    Start(1);
    void* response = nullptr;
    int size = 0;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->SendMessageAndWait("nobody", &response, &size), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
    EXPECT_TRUE(server.WaitForCount(KIN_TEXT_REQUEST, 10));
    // The wait above is satisfied by the tenth request; the pause lets an eleventh show itself
    // before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), 10);
}

TEST_F(Requests, ZeroTriesAndOverlongTextsSendNothing) {
    Start(1);
    Clear();
    int marker = 0;
    void* response = &marker;
    int size = -1;
    EXPECT_EQ(client->SendMessageAndWait("quiet", 0, 20, &response, &size), 3);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(CountLog(4, "[Client] Requesting: quiet"), 1);

    const std::string huge(70000, 'q');
    response = &marker;
    size = -1;
    EXPECT_EQ(client->SendMessageAndWait(huge.c_str(), 3, 20, &response, &size), ErrorCode_InvalidArgument);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(CountLog(3, "[Client] Request text too long."), 1);
    const std::string prefix = "[Client] Requesting: ";
    EXPECT_EQ(CountLog(4, prefix + std::string(255 - prefix.size(), 'q')), 1);
    EXPECT_EQ(client->SendMessage(huge.c_str()), ErrorCode_InvalidArgument);
    EXPECT_EQ(CountLog(3, "[Client] Request text too long."), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), 0);
    EXPECT_EQ(server.CountReceived(KIN_MESSAGE_TEXT), 0);
}

TEST_F(Requests, ReplyStaysIntactWhileTheStreamOverwritesTheReceiveBuffer) {
    Start(1);
    FrameLog frames;
    client->SetDataCallback(&FrameLog::Callback, &frames);
    server.SetReplies(KIN_TEXT_REQUEST, {FakeServer::Packet(KIN_TEXT_REPLY, {'p', 'o', 'n', 'g', 0})});
    void* response = nullptr;
    int size = 0;
    ASSERT_EQ(client->SendMessageAndWait("ping", 3, 200, &response, &size), 0);
    server.StreamFrames(server.ClientAddress(), 0, 50, 5000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() == 50; }));
    ASSERT_EQ(size, 5);
    // The 50 frames went through the receive buffers that held the reply.
    EXPECT_STREQ(static_cast<const char*>(response), "pong");
}

TEST_F(Requests, TextReplyHandsOverOnlyTheBytesThatArrived) {
    Start(0);
    // The header claims 500 data bytes but only three follow.
    server.SetReplies(KIN_TEXT_REQUEST, {FakeServer::RawPacket(KIN_TEXT_REPLY, 500, {'s', 'h', 'o'})});
    void* response = nullptr;
    int size = 0;
    ASSERT_EQ(client->SendMessageAndWait("x", 2, 200, &response, &size), 0);
    // The size comes from what was received, not from the header; trusting the header would let
    // the caller read 497 bytes past the reply.
    EXPECT_EQ(size, 3);
    // Compared as bytes, because this reply carries no terminator.
    EXPECT_EQ(std::memcmp(response, "sho", 3), 0);
    // The log line still shows the number from the header.
    EXPECT_EQ(CountLog(4, "[Client] Received command from 127.0.0.1: Command=3, nDataBytes=500"), 1);
}

TEST_F(Requests, ModelDefinitionsAreHandedOutFromTheirReply) {
    Start(0);
    const std::vector<wire::ModelDef> models = {wire::MarkerSetDef{"Hand", {"a", "b"}},
                                                wire::RigidBodyDef{"Wand", 5, -1, 1, 2, 3}};
    // The definitions are encoded for protocol 2.5, the version the client has to decode them
    // with.
    server.SetReplies(KIN_MODELS_REQUEST,
                      {FakeServer::Packet(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(models, {2, 5}))});
    sDataDescriptions* list = nullptr;
    ASSERT_EQ(client->GetDataDescriptions(&list), 2);
    ASSERT_NE(list, nullptr);
    // The caller is handed the client's own list and not a copy of it.
    EXPECT_EQ(list, Peek::LastDescriptions(Core(*client)));
    EXPECT_EQ(list->Descriptions[0].type, Descriptor_MarkerSet);
    EXPECT_STREQ(static_cast<sMarkerSetDescription*>(list->Descriptions[0].Description)->Name, "Hand");
    EXPECT_EQ(list->Descriptions[1].type, Descriptor_RigidBody);
    EXPECT_EQ(static_cast<sRigidBodyDescription*>(list->Descriptions[1].Description)->ID, 5);
    const auto sent = Sent(KIN_MODELS_REQUEST);
    ASSERT_EQ(sent.size(), 1u);
    // The request is a bare header: command 4 and no data.
    EXPECT_EQ(sent[0].bytes, (Bytes{4, 0, 0, 0}));
}

// A wrong reply ends the try but not the request, so both cases send three times, return 0 and log
// one line.
TEST_F(Requests, ModelRequestRetriesThreeTimesOnSilenceOrAWrongReply) {
    Start(1);
    for (bool wrongReply : {false, true}) {
        SCOPED_TRACE(wrongReply);
        server.SetReplies(KIN_MODELS_REQUEST, wrongReply ? std::vector<Bytes>{FakeServer::Packet(KIN_TEXT_REPLY, {0})}
                                                         : std::vector<Bytes>{});
        server.ClearReceived();
        Clear();
        // On failure the caller's pointer must keep its old value, which the marker's address
        // makes visible.
        sDataDescriptions marker{};
        sDataDescriptions* list = &marker;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(client->GetDataDescriptions(&list), 0);
        // Three tries of 100 ms each. The bound holds for silence only, since a wrong reply cuts
        // each wait short.
        if (!wrongReply) { EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300)); }
        EXPECT_EQ(list, &marker);
        EXPECT_EQ(CountLog(3, "[Client] Request model definiton received no response from server."), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.CountReceived(KIN_MODELS_REQUEST), 3);
    }
}

// A server that answers after the per-try wait: a request's first try times
// out, its second takes the first try's reply, and the second try's reply
// arrives while the next request waits. That late reply is nobody's: every
// request that succeeds carries its own reply, text and model lists alike.
TEST_F(Requests, LateRepliesAreNotTakenByTheNextRequest) {
    Start(1);
    SetVerbosityGlobal(Verbosity_Warning);
    // Each reply repeats its request's text, so a reply handed to the wrong request can be
    // recognized.
    server.SetEchoTextRequests(true);
    // With a wait of 20 ms, the first try ends before its reply at 30 ms. The second try, sent at
    // 20 ms, is answered at about 50 ms, when the next request is already waiting.
    server.SetReplyDelay(std::chrono::milliseconds(30));
    constexpr int kTexts = 60;
    int own = 0;
    std::vector<std::string> foreign;
    for (int i = 0; i < kTexts; ++i) {
        const std::string text = "request " + std::to_string(i);
        void* response = nullptr;
        int size = 0;
        // A request that fails counts neither as its own nor as foreign; the lower bound below
        // limits how many may do so.
        if (client->SendMessageAndWait(text.c_str(), 10, 20, &response, &size) != ErrorCode_OK) continue;
        const std::string got(static_cast<const char*>(response), static_cast<size_t>(size));
        // The request carried its terminator, so the echo has it too and the comparison must
        // include it.
        if (got == text + '\0') {
            ++own;
        } else {
            foreign.push_back(text + " got " + got);
        }
    }
    // The text after the check is evaluated only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " foreign replies, first: " << foreign.front();
    // At least 48 of the 60 must succeed; without this bound a client that refused every reply
    // would pass.
    EXPECT_GE(own, kTexts * 8 / 10);

    // The same overlap for model requests: the first try ends at 100 ms, its reply comes at 150
    // ms, and the second try's reply comes at about 250 ms, during the next round.
    server.SetReplyDelay(std::chrono::milliseconds(150));  // the model request waits 100 ms per try
    constexpr int kRounds = 10;
    int ownLists = 0;
    int foreignLists = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A different name in each round marks a list that belongs to an earlier one.
        const std::string name = "Round" + std::to_string(round);
        const std::vector<wire::ModelDef> models = {wire::MarkerSetDef{name, {"a"}}};
        server.SetReplies(KIN_MODELS_REQUEST,
                          {FakeServer::Packet(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(models, {2, 5}))});
        sDataDescriptions* list = nullptr;
        if (client->GetDataDescriptions(&list) != 1) continue;
        const auto* set = static_cast<const sMarkerSetDescription*>(list->Descriptions[0].Description);
        (name == set->Name ? ownLists : foreignLists) += 1;
    }
    EXPECT_EQ(foreignLists, 0);
    // At least 7 of the 10 rounds must bring their own list.
    EXPECT_GE(ownLists, kRounds * 7 / 10);
}

// A request that the server leaves unanswered (all three tries) and a
// prompt answer to the next: that answer is the next request's, which is
// sent once. Taken for the earlier request's late reply, it made the client
// send the next request again, and the server ran that command twice.
TEST_F(Requests, PromptReplyAfterAnUnansweredRequestIsTakenAtOnce) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        server.SetReplies(KIN_TEXT_REQUEST, {});
        Start(type);
        void* response = nullptr;
        int size = 0;
        // Tries of 200 ms: the unanswered sends are then well past the
        // server's usual reply time even where that is long (under Wine),
        // yet still remembered when the next request's reply comes.
        EXPECT_EQ(client->SendMessageAndWait("unanswered", 3, 200, &response, &size), 3);
        // The last try can still be on its way to the server's count when
        // the request gives up (seen under Wine): counted after the
        // clearing, it looked like a second sending of the next request.
        ASSERT_TRUE(server.WaitForCount(KIN_TEXT_REQUEST, 3));
        server.ClearReceived();
        server.SetReplies(KIN_TEXT_REQUEST, {FakeServer::Packet(KIN_TEXT_REPLY, {'o', 'k', 0})});
        ASSERT_EQ(client->SendMessageAndWait("StartRecording", 3, 1000, &response, &size), 0);
        EXPECT_EQ(std::string(static_cast<const char*>(response), static_cast<size_t>(size)), std::string("ok", 3));
        EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), 1);
        client.reset();
    }
}

// Model replies that no request asked for, or that come from another
// address than the server's, are not decoded and reach no request; the
// request after them gets its own list.
TEST_F(Requests, UnaskedAndForeignModelRepliesAreNotDecoded) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    Start(1);
    const std::vector<wire::ModelDef> unasked = {wire::SkeletonDef{"Unasked", 1, {wire::RigidBodyDef{"a", 1, 0, 0, 0, 0}}}};
    const Bytes reply = FakeServer::Packet(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(unasked, {2, 5}));
    constexpr int kUnasked = 500;
    for (int i = 0; i < kUnasked; ++i) server.Send(server.ClientAddress(), reply);
    server.Send(server.ClientAddress(), FakeServer::Packet(KIN_MESSAGE_TEXT, {'e', 'n', 'd', 0}));
    ASSERT_TRUE(WaitForLog(4, "[Client] Received message: end"));
    EXPECT_EQ(CountLog(4, "[Client] Received command from 127.0.0.1: Command=5, nDataBytes=" +
                              std::to_string(reply.size() - 4)),
              kUnasked);
    EXPECT_EQ(Peek::LastDescriptions(Core(*client)), nullptr);

    // A reply from 127.0.0.2 while the request waits is ignored; the server's own one is taken.
    FakeServer other("127.0.0.2");
    const std::vector<wire::ModelDef> own = {wire::MarkerSetDef{"Own", {"m"}}};
    server.SetReplies(KIN_MODELS_REQUEST, {FakeServer::Packet(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(own, {2, 5}))});
    server.SetReplyDelay(std::chrono::milliseconds(40));
    std::thread foreign([&] {
        if (server.WaitForCount(KIN_MODELS_REQUEST, 1)) other.Send(server.ClientAddress(), reply);
    });
    sDataDescriptions* list = nullptr;
    const int count = client->GetDataDescriptions(&list);
    foreign.join();
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(static_cast<sMarkerSetDescription*>(list->Descriptions[0].Description)->Name, "Own");
    EXPECT_TRUE(WaitForLog(4, "[Client] Ignoring packet from 127.0.0.2"));
}

TEST_F(Requests, PollReturnsThePolledFrameOrNullAfterItsWait) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        Start(type);
        server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::FramePacket(42, {2, 5})});
        sFrameOfMocapData* frame = client->PollFrameOfData();
        // A successful poll returns the address of the client's own polled frame, not a new
        // object.
        ASSERT_EQ(frame, &Peek::PolledFrame(Core(*client)));
        EXPECT_EQ(frame->iFrame, 42);
        EXPECT_EQ(frame->nRigidBodies, 1);
        EXPECT_EQ(frame->RigidBodies[0].ID, 42);

        // Without a reply the poll waits 500 ms and, unlike the text and model requests, does not
        // send again.
        server.SetReplies(KIN_FRAME_REQUEST, {});
        server.ClearReceived();
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(client->PollFrameOfData(), nullptr);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
        EXPECT_EQ(server.CountReceived(KIN_FRAME_REQUEST), 1);
        // The list was cleared before the poll, so the first entry is the frame request, a bare
        // header with command 6.
        EXPECT_EQ(server.Received()[0].bytes, (Bytes{6, 0, 0, 0}));
    }
}

// A frame that fails to decode still wakes a multicast poll; on a unicast
// connection it is logged and the poll runs into its timeout.
TEST_F(Requests, BrokenPolledFrameWakesOnlyAMulticastPoll) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        Clear();
        Start(type);
        server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::Packet(KIN_FRAME, wire::ByteWriter().I32(7).I32(5000).bytes())});
        sFrameOfMocapData* frame = client->PollFrameOfData();
        if (type == 0) {
            EXPECT_EQ(frame, &Peek::PolledFrame(Core(*client)));
        } else {
            EXPECT_EQ(frame, nullptr);
            EXPECT_EQ(CountLog(4, "[Client] Error unpacking frame of data"), 1);
        }
        EXPECT_EQ(CountLog(3, "[Client] model count out of range error."), 1);
    }
}

// A text fits when its datagram is no larger than UDP over IPv4 sends: at
// the longest, a request and a message arrive whole on either kind of
// command socket; one character more is refused before anything is sent,
// where the send would fail unseen (a message's result was 0 even so).
TEST_F(Requests, TextsUpToTheLongestDatagramAreSentAndLongerOnesRefused) {
    struct Case {
        size_t length;
        bool fits;
    };
    const Case cases[] = {
        {0, true},
        {static_cast<size_t>(MAX_MESSAGE_LENGTH), true},      // a datagram of 65,507 bytes
        {static_cast<size_t>(MAX_MESSAGE_LENGTH) + 1, false},
        {65534, false},                                       // its payload still fits the 16-bit length
        {65535, false},
        {200000, false},
    };
    static_assert(PACKET_HEADER_SIZE + MAX_MESSAGE_LENGTH + 1 == 65507);
    server.SetEchoTextRequests(true);
    for (int type : {0, 1}) {
        Start(type);
        for (const Case& c : cases) {
            SCOPED_TRACE((type == 0 ? "multicast, " : "unicast, ") + std::to_string(c.length) + " characters");
            const std::string text(c.length, 't');
            server.ClearReceived();
            Bytes payload(text.begin(), text.end());
            payload.push_back(0);

            EXPECT_EQ(client->SendMessage(text.c_str()), c.fits ? ErrorCode_OK : ErrorCode_InvalidArgument);
            void* response = nullptr;
            int size = -1;
            EXPECT_EQ(client->SendMessageAndWait(text.c_str(), 3, 2000, &response, &size),
                      c.fits ? ErrorCode_OK : ErrorCode_InvalidArgument);
            if (c.fits) {
                // The echo carries the request's own payload back.
                EXPECT_EQ(size, static_cast<int>(c.length) + 1);
                ASSERT_TRUE(server.WaitForCount(KIN_MESSAGE_TEXT, 1));
                const auto sent = Sent(KIN_MESSAGE_TEXT);
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].bytes.size(), PACKET_HEADER_SIZE + c.length + 1);
                EXPECT_TRUE(sent[0].bytes == FakeServer::Packet(KIN_MESSAGE_TEXT, payload));
                EXPECT_EQ(Sent(KIN_TEXT_REQUEST).size(), 1u);
            } else {
                EXPECT_EQ(size, 0);
                EXPECT_EQ(response, nullptr);
                // Any send would have arrived well within this time.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(server.CountReceived(KIN_MESSAGE_TEXT), 0);
                EXPECT_EQ(server.CountReceived(KIN_TEXT_REQUEST), 0);
            }
        }
        client.reset();
    }
}

TEST_F(Requests, MessageThatCannotBeSentIsReportedAsNotSent) {
    // No connection was started: there is no socket to send from.
    KinlumeClient idle(1);
    EXPECT_EQ(idle.SendMessage("nobody hears this"), ErrorCode_Network);
    EXPECT_EQ(server.CountReceived(KIN_MESSAGE_TEXT), 0);
}

TEST_F(Requests, SendMessageCarriesTheTextAndNoWait) {
    Start(0);
    EXPECT_EQ(client->SendMessage("hello"), ErrorCode_OK);
    EXPECT_EQ(client->SendMessage(nullptr), ErrorCode_OK);
    ASSERT_TRUE(server.WaitForCount(KIN_MESSAGE_TEXT, 2));
    const auto sent = Sent(KIN_MESSAGE_TEXT);
    EXPECT_EQ(sent[0].bytes, (Bytes{8, 0, 6, 0, 'h', 'e', 'l', 'l', 'o', 0}));
    EXPECT_EQ(sent[1].bytes, (Bytes{8, 0, 0, 0}));
}

TEST_F(Requests, ServerDescriptionIsCopiedOnceAStartHasSetTheAddress) {
    server.SetPingReplyEnabled(false);
    client = std::make_unique<KinlumeClient>(1);
    sServerDescription d;
    // A fill value that the client would not write by itself, so an untouched structure can be
    // recognized.
    std::memset(&d, 0x44, sizeof d);
    // Before any start the call fails with 3 and must leave the caller's structure as it was.
    EXPECT_EQ(client->GetServerDescription(&d), 3);
    EXPECT_EQ(d.HostPresent, 0x44);
    ASSERT_EQ(StartClient(*client, server), 0);
    ASSERT_EQ(client->GetServerDescription(&d), 0);
    // The ping stays unanswered, so the server counts as absent and has no name, while its address
    // is already known from the start.
    EXPECT_EQ(d.HostPresent, 0);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(d.HostComputerAddress, loopback, 4), 0);
    EXPECT_STREQ(d.HostApp, "");
    EXPECT_EQ(server.CountReceived(KIN_PING), 1);  // nothing else was sent
}

}  // namespace
}  // namespace kinlume::test
