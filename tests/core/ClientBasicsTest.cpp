// Construction defaults, the answers of a client without a core, and the
// operations that need no connection.

#include <cstring>

#include "core/CoreTestSupport.h"
#include "core/UnicastClientCore.h"
#include "net/SocketApi.h"

namespace kinlume::test {
namespace {

using ClientBasics = CoreTest;

uint32_t Addr(const char* text) { return inet_addr(text); }

void ExpectDefaults(ClientCore& core) {
    EXPECT_EQ(Peek::Callback(core), nullptr);
    EXPECT_EQ(Peek::CallbackUserData(core), nullptr);
    const sServerDescription zero{};
    EXPECT_EQ([&] { const sServerDescription d = Peek::Description(core); return std::memcmp(&d, &zero, sizeof zero); }(), 0);
    EXPECT_EQ(Peek::LastDescriptions(core), nullptr);
    EXPECT_EQ(Peek::Initialized(core), 0);
    EXPECT_EQ(Peek::LocalAddress(core), Addr("127.0.0.1"));
    EXPECT_EQ(Peek::MulticastAddress(core), Addr(DEFAULT_MULTICAST_GROUP));
    EXPECT_EQ(Peek::ServerAddress(core), Addr("255.255.255.255"));
    EXPECT_EQ(Peek::LocalPort(core), 0);
    EXPECT_EQ(Peek::CommandPort(core), DEFAULT_COMMAND_PORT);
    EXPECT_EQ(Peek::DataPort(core), DEFAULT_DATA_PORT);
    EXPECT_EQ(Peek::CommandSocket(core), INVALID_SOCKET_HANDLE);
    EXPECT_EQ(Peek::DataSocket(core), INVALID_SOCKET_HANDLE);
    EXPECT_STREQ(Peek::MulticastGroup(core), DEFAULT_MULTICAST_GROUP);
    EXPECT_EQ(Peek::ReplyEventOf(core), nullptr);
    EXPECT_FALSE(Peek::CommandThreadRunning(core));
    EXPECT_FALSE(Peek::DataThreadRunning(core));
    EXPECT_EQ(Peek::LookupsStarted(core), 0u);
    for (const sFrameOfMocapData* frame : {&Peek::StreamFrame(core), &Peek::PolledFrame(core)}) {
        EXPECT_EQ(frame->nMarkerSets, 0);
        EXPECT_EQ(frame->nRigidBodies, 0);
        EXPECT_EQ(frame->nSkeletons, 0);
        EXPECT_EQ(frame->nMarkers, 0);
        EXPECT_EQ(frame->OtherMarkers, nullptr);
        for (const sRigidBodyData& body : frame->RigidBodies) {
            ASSERT_EQ(body.Markers, nullptr);
            ASSERT_EQ(body.MarkerIdArray, nullptr);
            ASSERT_EQ(body.MarkerSizeArray, nullptr);
        }
    }
}

// Zero is the one type here whose core is not a UnicastClientCore. The values 7 and -3 show that
// other numbers select unicast too, and that the client keeps the number it was given instead of
// reducing it to 1.
TEST_F(ClientBasics, EveryMemberHasItsDefaultForBothTypes) {
    for (int type : {0, 1, 7, -3}) {
        SCOPED_TRACE(type);
        KinlumeClient client(type);
        ClientCore* core = KinlumeClientTestAccess::Core(client);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(KinlumeClientTestAccess::ConnectionType(client), type);
        EXPECT_EQ(dynamic_cast<UnicastClientCore*>(core) != nullptr, type != 0);
        ExpectDefaults(*core);
    }
    // Constructing without an argument has to match type 0.
    KinlumeClient plain;
    EXPECT_EQ(KinlumeClientTestAccess::ConnectionType(plain), 0);
    EXPECT_EQ(dynamic_cast<UnicastClientCore*>(KinlumeClientTestAccess::Core(plain)), nullptr);
}

// The public constants are the protocol's defaults; everything else names them.
TEST_F(ClientBasics, DefaultsAreTheProtocols) {
    EXPECT_EQ(DEFAULT_COMMAND_PORT, 1510);
    EXPECT_EQ(DEFAULT_DATA_PORT, 1511);
    EXPECT_STREQ(DEFAULT_MULTICAST_GROUP, "239.255.42.99");
    EXPECT_EQ(DEFAULT_REQUEST_TRIES, 10);
    EXPECT_EQ(DEFAULT_REQUEST_TIMEOUT_MS, 20);
}

TEST_F(ClientBasics, VersionIsFourBytesAndNeedsNoCore) {
    KinlumeClient client;
    KinlumeClientTestAccess::DropCore(client);
    // The version is written from the second byte on, so the outer nines act as guards: a fifth
    // byte written, or one before the start, changes the comparison.
    unsigned char bytes[6] = {9, 9, 9, 9, 9, 9};
    client.KinlumeVersion(bytes + 1);
    const unsigned char expected[6] = {9, 2, 5, 0, 0, 9};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

// Each output argument is filled with a recognisable value first, so the test sees both the return
// code and whether the call wrote anything.
TEST_F(ClientBasics, WithoutCoreEveryOperationAnswersMinusOneNullOrNothing) {
    KinlumeClient client(1);
    KinlumeClientTestAccess::DropCore(client);
    ASSERT_EQ(KinlumeClientTestAccess::Core(client), nullptr);
    char local[16] = "";
    char server[16] = "";
    EXPECT_EQ(client.Initialize(local, server), -1);
    EXPECT_EQ(client.Initialize(local, server, 5), -1);
    EXPECT_EQ(client.Initialize(local, server, 5, 6), -1);
    EXPECT_STREQ(local, "");  // nothing was attempted
    EXPECT_EQ(client.Uninitialize(), -1);
    EXPECT_EQ(client.SetDataCallback(&FrameLog::Callback, nullptr), -1);
    sServerDescription description;
    std::memset(&description, 0x5A, sizeof description);
    EXPECT_EQ(client.GetServerDescription(&description), -1);
    EXPECT_EQ(description.HostPresent, 0x5A);
    // Serves as a non-null marker and is never dereferenced as a list. A call that reset the
    // pointer before noticing the absent core would fail the check below.
    sDataDescriptions* list = reinterpret_cast<sDataDescriptions*>(&description);
    EXPECT_EQ(client.GetDataDescriptions(&list), -1);
    EXPECT_EQ(list, reinterpret_cast<sDataDescriptions*>(&description));
    void* response = &description;
    int size = 77;
    EXPECT_EQ(client.SendMessageAndWait("x", &response, &size), -1);
    EXPECT_EQ(client.SendMessageAndWait("x", 3, 5, &response, &size), -1);
    // Differs from a client that has a core but was never started: there a failed request sets the
    // response to null and the size to 0.
    EXPECT_EQ(response, &description);
    EXPECT_EQ(size, 77);
    client.SendMessage("x");
    EXPECT_EQ(client.PollFrameOfData(), nullptr);
    client.SetMulticastGroup("239.1.1.1");
    // Has to come before SetLogCallback, which replaces the capture that Logs() reads from.
    EXPECT_TRUE(Logs().empty());

    // The log callback and the verbosity are process-wide: installed all the same.
    static int delivered = 0;
    // A lambda without captures is needed for conversion to a plain function pointer, hence the
    // static counter. It keeps its value if the test runs again in the same process, so it is
    // reset.
    delivered = 0;
    // The result is -1 for lack of a core, yet the callback is in place afterwards. At verbosity 1
    // the level 1 message passes and the level 2 message is dropped, which leaves a count of one.
    EXPECT_EQ(client.SetLogCallback([](int, const char*) { ++delivered; }), -1);
    client.SetVerbosityLevel(1);
    LogMessage(1, "one");
    LogMessage(2, "two");
    EXPECT_EQ(delivered, 1);
}

TEST_F(ClientBasics, LogCallbackIsSharedByAllClients) {
    KinlumeClient first;
    KinlumeClient second(1);
    static int a = 0, b = 0;
    a = b = 0;
    EXPECT_EQ(first.SetLogCallback([](int, const char*) { ++a; }), 0);
    // Replaces the callback set through the first client, so the message below raises b and leaves
    // a at 0.
    EXPECT_EQ(second.SetLogCallback([](int, const char*) { ++b; }), 0);
    LogMessage(1, "x");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The verbosity is shared as well: set to 0 through the first client, it silences level 1 for
    // the callback the second one installed.
    first.SetVerbosityLevel(0);
    LogMessage(1, "y");
    EXPECT_EQ(b, 1);
}

TEST_F(ClientBasics, DataCallbackIsStoredWithItsUserData) {
    KinlumeClient client;
    int user = 0;
    EXPECT_EQ(client.SetDataCallback(&FrameLog::Callback, &user), 0);
    EXPECT_EQ(Peek::Callback(Core(client)), &FrameLog::Callback);
    EXPECT_EQ(Peek::CallbackUserData(Core(client)), &user);
    // Leaving out the user data clears the stored pointer too, so no later callback can be handed
    // the earlier address of user.
    EXPECT_EQ(client.SetDataCallback(nullptr), 0);
    EXPECT_EQ(Peek::Callback(Core(client)), nullptr);
    EXPECT_EQ(Peek::CallbackUserData(Core(client)), nullptr);
}

// The text is kept exactly as given even when it is no address. Only the converted value shows the
// failure, as all ones, and the empty text counts as a failure too.
TEST_F(ClientBasics, MulticastGroupIsStoredAndConverted) {
    struct Case {
        const char* text;
        const char* address;
    } cases[] = {{"239.1.2.3", "239.1.2.3"}, {"not-an-address", "255.255.255.255"}, {"", "255.255.255.255"}};
    for (const Case& c : cases) {
        KinlumeClient client;
        client.SetMulticastGroup(c.text);
        EXPECT_STREQ(Peek::MulticastGroup(Core(client)), c.text);
        EXPECT_EQ(Peek::MulticastAddress(Core(client)), Addr(c.address)) << c.text;
    }
    KinlumeClient client;
    // 300 characters exceed the buffer. The copy is cut to one less than its size, which leaves
    // room for the terminator that strlen relies on.
    const std::string longText(300, '7');
    client.SetMulticastGroup(longText.c_str());
    EXPECT_EQ(std::strlen(Peek::MulticastGroup(Core(client))), static_cast<size_t>(MULTICAST_GROUP_TEXT_SIZE - 1));
}

TEST_F(ClientBasics, TimecodeHelpersForward) {
    int h = -1, m = -1, s = -1, f = -1, sub = -1;
    // The timecode holds one field per byte, hours highest: 0x0A is 10, 0x3B is 59 twice and 0x1D
    // is 29 frames. The subframe comes from the second argument.
    EXPECT_TRUE(KinlumeClient::SplitTimecode(0x0A3B3B1Du, 7u, &h, &m, &s, &f, &sub));
    EXPECT_EQ(h, 10);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(f, 29);
    EXPECT_EQ(sub, 7);
    // Exactly large enough: "10:59:59:29.1" has 13 characters and the terminator takes the last
    // byte.
    char text[14];
    EXPECT_TRUE(KinlumeClient::FormatTimecode(0x0A3B3B1Du, 1u, text, sizeof text));
    EXPECT_STREQ(text, "10:59:59:29.1");
}

// The client has a core here but Initialize was never called. Requests then fail with their own
// codes instead of the -1 of a client without a core.
TEST_F(ClientBasics, RequestsBeforeAnyStartEndWithoutWaiting) {
    KinlumeClient client;
    sServerDescription description;
    std::memset(&description, 0x33, sizeof description);
    EXPECT_EQ(client.GetServerDescription(&description), 3);
    // A failed request leaves the caller's description as it was.
    EXPECT_EQ(description.HostComputerAddress[0], 0x33);
    void* response = &description;
    int size = 5;
    EXPECT_EQ(client.SendMessageAndWait("ping", &response, &size), 3);
    // Unlike the description, the response and its size are reset on failure, so a caller does not
    // mistake old values for a reply.
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(client.PollFrameOfData(), nullptr);
    sDataDescriptions* list = nullptr;
    // A failed model request returns 0, the number of descriptions, and is told apart by its log
    // entry. The text below has to follow the logged wording letter for letter.
    EXPECT_EQ(client.GetDataDescriptions(&list), 0);
    EXPECT_EQ(CountLog(3, "[Client] Request model definiton received no response from server."), 1);
    EXPECT_EQ(client.Uninitialize(), -1);
}

}  // namespace
}  // namespace kinlume::test
