// KinlumeClientML without a network: both events, subscribing, handler
// failures, disposal and the operations that need no server.
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeHelper.h>
#include <kinlume/kinlume.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "facade/FacadeTestSupport.h"
#include "facade/NativeFrameBuilder.h"
#include "net/LogChannel.h"
#include "support/LogCapture.h"

namespace kinlume::test {
namespace {

using namespace KinlumeML;

using Access = KinlumeClientMLTestAccess;

// Holds one client, one native frame and the log string that the handlers write to. No connection
// is started, so frames come only from Deliver.
class FacadeClient : public ::testing::Test {
protected:
    // Hands the native frame straight to the client. The handlers run before this returns, so a
    // test can check calls on the next line without waiting or locking.
    void Deliver(int frameNumber) {
        native.frame().iFrame = frameNumber;
        Access::Deliver(*client, native.frame());
    }

    std::unique_ptr<KinlumeClientML> client = std::make_unique<KinlumeClientML>();
    NativeFrameBuilder native;
    std::string calls;
};

TEST_F(FacadeClient, FirstEventBeforeSecondWithSharedArguments) {
    // Stores addresses only. They are compared after delivery and never dereferenced, since the
    // argument object need not outlive the frame.
    std::vector<const KinlumeEventArgs*> seenArgs;
    auto first = [&](const char* name) {
        // The name is captured by value because the parameter of the enclosing lambda is gone by
        // the time the handler runs; the rest refers to objects that live as long as the test.
        return FrameReadyEventHandler([&, name](FrameOfMocapData& data, KinlumeClientML& c) {
            calls += name;
            EXPECT_EQ(&c, client.get());
            EXPECT_EQ(&data, &client->GetLastFrameOfData());
            EXPECT_EQ(data.iFrame, 41);  // converted before the event
        });
    };
    auto second = [&](const char* name) {
        return FrameReadyEventHandler2([&, name](void* sender, KinlumeEventArgs& e) {
            calls += name;
            EXPECT_EQ(sender, static_cast<void*>(client.get()));
            EXPECT_EQ(e.client, client.get());
            EXPECT_EQ(e.data, &client->GetLastFrameOfData());
            seenArgs.push_back(&e);
        });
    };
    // Subscribed interleaved: every first-event handler still runs first.
    client->add_OnFrameReady2(second("C"));
    client->add_OnFrameReady(first("A"));
    client->add_OnFrameReady2(second("D"));
    client->add_OnFrameReady(first("B"));
    Deliver(41);
    EXPECT_EQ(calls, "ABCD");
    ASSERT_EQ(seenArgs.size(), 2u);
    EXPECT_EQ(seenArgs[0], seenArgs[1]);  // one argument object for all of a frame's handlers
}

// Subscription rules, the same for both events.
template <class Handler, class MakeHandler>
void CheckSubscriptionRules(KinlumeClientML& client, std::string& calls, MakeHandler make,
                            void (KinlumeClientML::*add)(const Handler&),
                            void (KinlumeClientML::*remove)(const Handler&), const std::function<void()>& deliver) {
    // These wrappers are kept for the whole check, because a lambda handler can only be removed
    // with itself or a copy of it.
    const Handler a = make("A");
    const Handler b = make("B");
    const Handler unknown = make("X");
    // Clears the log first, so each result shows the calls of a single frame.
    auto run = [&] {
        calls.clear();
        deliver();
        return calls;
    };
    (client.*add)(a);
    (client.*add)(a);
    // Two subscriptions of a are in the list now, and each gives its own call.
    EXPECT_EQ(run(), "AA") << "a duplicate subscription is called once per subscription";
    (client.*remove)(a);
    (client.*add)(b);
    (client.*add)(a);
    // Removing one of the two leaves A; adding b and then a again makes the list A, B, A.
    EXPECT_EQ(run(), "ABA");
    (client.*remove)(a);
    // Taking the last A out of A, B, A leaves "AB"; taking the first would have left "BA".
    EXPECT_EQ(run(), "AB") << "removing takes the most recent subscription";
    (client.*remove)(unknown);
    EXPECT_EQ(run(), "AB") << "removing an unknown handler changes nothing";
    (client.*remove)(make("A"));
    // make("A") writes the same letter as a, but it was wrapped separately and so compares
    // unequal.
    EXPECT_EQ(run(), "AB") << "a new wrapper of an equal lambda is another handler";
    (client.*remove)(a);
    (client.*remove)(a);
    // The first of the two removals takes the remaining A, the second finds none and leaves B
    // alone.
    EXPECT_EQ(run(), "B");
    (client.*remove)(b);
    EXPECT_EQ(run(), "");
}

// Runs the same checks on each event with one client. The first run ends with its list empty, so
// no handler of it can add letters to the second run.
TEST_F(FacadeClient, SubscriptionRulesOfBothEvents) {
    auto deliver = [this] { Deliver(1); };
    CheckSubscriptionRules<FrameReadyEventHandler>(
        *client, calls,
        [this](const char* name) {
            return FrameReadyEventHandler([this, name](FrameOfMocapData&, KinlumeClientML&) { calls += name; });
        },
        &KinlumeClientML::add_OnFrameReady, &KinlumeClientML::remove_OnFrameReady, deliver);
    CheckSubscriptionRules<FrameReadyEventHandler2>(
        *client, calls,
        [this](const char* name) {
            return FrameReadyEventHandler2([this, name](void*, KinlumeEventArgs&) { calls += name; });
        },
        &KinlumeClientML::add_OnFrameReady2, &KinlumeClientML::remove_OnFrameReady2, deliver);
}

// Writes through a pointer to the fixture's string, so two recorders share one log and differ only
// in name and address.
struct Recorder {
    std::string* calls;
    std::string name;
    void OnFrame(FrameOfMocapData&, KinlumeClientML&) { *calls += name; }
};

// Changes the frame itself, which makes its call visible without any captured state. The next
// conversion overwrites the count, so the effect lasts for one frame.
void CountFrames(FrameOfMocapData& data, KinlumeClientML&) { data.nMarkers += 1000; }

TEST_F(FacadeClient, FreeFunctionAndMemberHandlersUnsubscribe) {
    Recorder one{&calls, "1"};
    Recorder two{&calls, "2"};
    client->add_OnFrameReady(FrameReadyEventHandler(&one, &Recorder::OnFrame));
    client->add_OnFrameReady(FrameReadyEventHandler(&two, &Recorder::OnFrame));
    client->add_OnFrameReady(CountFrames);
    // A newly built wrapper is enough here, because member handlers compare by object and member.
    // The recorder two uses the same member and must stay subscribed.
    client->remove_OnFrameReady(FrameReadyEventHandler(&one, &Recorder::OnFrame));
    Deliver(1);
    EXPECT_EQ(calls, "2");
    // The native frame has no labeled markers, so the 1000 comes from a single call of
    // CountFrames.
    EXPECT_EQ(client->GetLastFrameOfData().nMarkers, 1000);
    client->remove_OnFrameReady(&CountFrames);
    Deliver(2);
    // Zero shows both that the handler is gone and that the conversion replaced the 1000 left by
    // the previous frame.
    EXPECT_EQ(client->GetLastFrameOfData().nMarkers, 0);
}

// A change made while the handlers run takes effect with the next frame.
TEST_F(FacadeClient, ChangesDuringRaisingApplyToTheNextFrame) {
    const FrameReadyEventHandler late([this](FrameOfMocapData&, KinlumeClientML&) { calls += "L"; });
    const FrameReadyEventHandler2 late2([this](void*, KinlumeEventArgs&) { calls += "l"; });
    // Declared empty and assigned afterwards, because the lambda refers to this variable in order
    // to remove itself. It reads the variable when called, by which time the assignment is done.
    FrameReadyEventHandler self;
    self = FrameReadyEventHandler([&](FrameOfMocapData&, KinlumeClientML& c) {
        calls += "S";
        c.remove_OnFrameReady(self);
        c.add_OnFrameReady(late);
        c.add_OnFrameReady2(late2);
    });
    client->add_OnFrameReady(self);
    client->add_OnFrameReady([this](FrameOfMocapData&, KinlumeClientML&) { calls += "T"; });
    Deliver(1);
    EXPECT_EQ(calls, "STl");  // the second event's list is read after the first event's handlers ran
    calls.clear();
    Deliver(2);
    // S removed itself during frame 1, so it neither runs nor adds the late handlers again; L now
    // follows T in the first event's list.
    EXPECT_EQ(calls, "TLl");
}

TEST_F(FacadeClient, ThrowingHandlersAreLoggedAndTheStreamGoesOn) {
    LogCapture log;
    client->add_OnFrameReady([](FrameOfMocapData&, KinlumeClientML&) { throw std::runtime_error("boom"); });
    client->add_OnFrameReady([this](FrameOfMocapData&, KinlumeClientML&) { calls += "A"; });
    client->add_OnFrameReady2([](void*, KinlumeEventArgs&) { throw 42; });
    client->add_OnFrameReady2([this](void*, KinlumeEventArgs&) { calls += "B"; });
    Deliver(1);
    Deliver(2);
    EXPECT_EQ(calls, "ABAB");
    EXPECT_EQ(client->GetLastFrameOfData().iFrame, 2);
    EXPECT_TRUE(log.Contains(3, "[KinlumeML] Frame handler failed: boom"));
    EXPECT_TRUE(log.Contains(3, "[KinlumeML] Frame handler failed: unknown exception"));
    int failures = 0;
    for (const auto& [level, text] : log.entries()) failures += text.rfind("[KinlumeML]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(failures, 4);
}

// The protected raise operations, as a derived client would use them.
class RaisingClient : public KinlumeClientML {
public:
    using KinlumeClientML::raise_OnFrameReady;
    using KinlumeClientML::raise_OnFrameReady2;
};

TEST(FacadeRaise, CallsTheCurrentHandlersInOrder) {
    RaisingClient client;
    FrameOfMocapData other;
    client.raise_OnFrameReady(other, client);  // no handlers: nothing happens
    std::string calls;
    client.add_OnFrameReady([&](FrameOfMocapData& d, KinlumeClientML& c) {
        EXPECT_EQ(&d, &other);
        EXPECT_EQ(&c, &client);
        calls += "1";
    });
    client.add_OnFrameReady([&](FrameOfMocapData&, KinlumeClientML&) { calls += "2"; });
    client.add_OnFrameReady2([&](void* sender, KinlumeEventArgs& e) {
        // The address of an unrelated string serves as the sender, which shows that the pointer is
        // passed on as given and not replaced by the client.
        EXPECT_EQ(sender, &calls);
        EXPECT_EQ(e.data, &other);
        calls += "3";
    });
    client.raise_OnFrameReady(other, client);
    KinlumeEventArgs args(&client, &other);
    client.raise_OnFrameReady2(&calls, args);
    EXPECT_EQ(calls, "123");
    // The handlers were given the separate frame object, and the client's own frame keeps its
    // initial number.
    EXPECT_EQ(client.GetLastFrameOfData().iFrame, 0);  // raising converts nothing
}

TEST_F(FacadeClient, DisposeTwiceAndUseAfterDisposal) {
    client->add_OnFrameReady([this](FrameOfMocapData&, KinlumeClientML&) { calls += "A"; });
    FrameOfMocapData& frame = client->GetLastFrameOfData();
    ASSERT_NE(Access::Native(*client), nullptr);
    client->Dispose();
    EXPECT_EQ(Access::Native(*client), nullptr);
    client->Dispose();  // finds nothing to release

    EXPECT_EQ(client->Initialize("127.0.0.1", "127.0.0.1", kinlume::DEFAULT_COMMAND_PORT), -1);
    EXPECT_EQ(client->Uninitialize(), -1);
    EXPECT_EQ(client->SendMessage("ping"), -1);
    std::vector<uint8_t> buffer(8, 0xAB);
    int size = 99;
    EXPECT_EQ(client->SendMessageAndWait("x", 3, 10, buffer, size), -1);
    EXPECT_EQ(size, 0);
    size = 99;
    EXPECT_EQ(client->SendMessageAndWait("x", buffer, size), -1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xAB));
    int code = 0;
    EXPECT_TRUE(client->SendMessageAndWait("x", code).empty());
    EXPECT_EQ(code, -1);
    ServerDescription desc;
    EXPECT_EQ(client->GetServerDescription(desc), -1);
    EXPECT_FALSE(desc.HostPresent);
    std::vector<std::shared_ptr<DataDescriptor>> list(1);
    EXPECT_FALSE(client->GetDataDescriptions(list));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(client->GetDataDescriptions().empty());

    // What needs no native client keeps working.
    EXPECT_EQ(client->KinlumeVersion(), (std::vector<int32_t>{2, 5, 0, 0}));
    EXPECT_EQ(&client->GetLastFrameOfData(), &frame);
    const std::array<float, 4> identity = {0, 0, 0, 1};
    EXPECT_EQ(client->QuatToEuler(identity, KIN_XYZs).size(), 3u);
    client->add_OnFrameReady2([this](void*, KinlumeEventArgs&) { calls += "B"; });

    // A frame arriving late reaches no handler.
    Deliver(5);
    EXPECT_EQ(calls, "");
}

// A handler may dispose of, or destroy, the client that called it: the
// handlers after it are not called, and nothing touches the released client.
TEST_F(FacadeClient, ReleaseFromInsideAHandler) {
    // Disposes of the client through the reference it was given, while the client is still in the
    // middle of raising the event.
    client->add_OnFrameReady([this](FrameOfMocapData&, KinlumeClientML& c) {
        calls += "D";
        c.Dispose();
    });
    client->add_OnFrameReady([this](FrameOfMocapData&, KinlumeClientML&) { calls += "X"; });
    client->add_OnFrameReady2([this](void*, KinlumeEventArgs&) { calls += "Y"; });
    Deliver(1);
    // X comes later in the same event and Y belongs to the second one; the disposal stops both.
    EXPECT_EQ(calls, "D");
    EXPECT_EQ(Access::Native(*client), nullptr);

    auto doomed = std::make_unique<KinlumeClientML>(1);
    // The handler empties the smart pointer during delivery, so the call below goes through this
    // plain pointer. It dangles once Deliver has returned and must not be used after that.
    KinlumeClientML* raw = doomed.get();
    // Destroys the client, and with it the subscription, while this very handler is running.
    raw->add_OnFrameReady2([&](void*, KinlumeEventArgs&) {
        calls += "R";
        doomed.reset();
    });
    raw->add_OnFrameReady2([this](void*, KinlumeEventArgs&) { calls += "Z"; });
    Access::Deliver(*raw, native.frame());
    // The "D" is left from the first half of the test; only R was added, so Z did not run.
    EXPECT_EQ(calls, "DR");
    EXPECT_EQ(doomed, nullptr);
}

TEST_F(FacadeClient, QuatToEulerChecksLengthAndPassesTheOrderOn) {
    const std::vector<float> shortQuaternion = {0.1f, 0.2f, 0.3f};
    EXPECT_THROW(client->QuatToEuler(shortQuaternion, KIN_XYZs), std::out_of_range);
    // An empty list fails the same length check as the three-element one, before any element is
    // read.
    EXPECT_THROW(client->QuatToEuler({}, KIN_XYZs), std::out_of_range);

    const std::vector<float> q = {0.2f, -0.4f, 0.1f, 0.88f, 99.0f};  // the fifth element is ignored
    for (int order : {0, 7, 12, 23}) {
        float a = 0, b = 0, c = 0;
        // The expected angles come from the helper itself, called with the same input, so the
        // exact comparison of floats below holds and no angles need to be written out here.
        kinlume::KinlumeHelper::QuatToEuler(q.data(), order, a, b, c);
        const std::vector<float> angles = client->QuatToEuler(q, order);
        EXPECT_EQ(angles, (std::vector<float>{a, b, c})) << order;
    }
    // Orders differ: the order reaches the conversion.
    EXPECT_NE(client->QuatToEuler(q, KIN_XYZs), client->QuatToEuler(q, KIN_ZYXs));
}

// The facade takes ports and texts on to the native client, which refuses
// what does not fit a 16-bit port or one datagram before anything starts or
// is sent: a port above 65535 was wrapped, and an overlong message reported nothing.
TEST_F(FacadeClient, PortsAndTextsBeyondTheirLimitsAreRefused) {
    for (int port : {65536, 70000, INT_MAX}) {
        EXPECT_EQ(client->Initialize("127.0.0.1", "127.0.0.1", port), kinlume::ErrorCode_InvalidArgument) << port;
        EXPECT_EQ(client->Uninitialize(), kinlume::ErrorCode_NoCore) << "nothing was started";
    }
    const std::string longest(kinlume::MAX_MESSAGE_LENGTH, 'f');
    for (const std::string& text : {longest + "f", std::string(200000, 'f')}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(client->SendMessage(text), kinlume::ErrorCode_InvalidArgument);
        std::vector<uint8_t> buffer(4, 7);
        int size = 99;
        EXPECT_EQ(client->SendMessageAndWait(text, buffer, size), kinlume::ErrorCode_InvalidArgument);
        EXPECT_EQ(size, 0);
        int code = 0;
        EXPECT_TRUE(client->SendMessageAndWait(text, code).empty());
        EXPECT_EQ(code, kinlume::ErrorCode_InvalidArgument);
    }
    // At the limit the text is taken; with no connection it is not sent.
    EXPECT_EQ(client->SendMessage(longest), kinlume::ErrorCode_Network);
}

// The C++ twin of kinlume_result_text gives the same words for every code.
TEST(ResultText, TheCppTwinGivesTheCInterfacesWords) {
    for (int code : {-3, -2, -1, 0, 1, 2, 3, 4, 5, 100, INT_MIN, INT_MAX}) {
        ASSERT_NE(kinlume_result_text(code), nullptr) << code;
        EXPECT_STREQ(kinlume::ResultText(code), kinlume_result_text(code)) << code;
    }
    // Each code has words of its own; any other value has the one unknown text.
    const std::set<std::string> known = {kinlume::ResultText(0), kinlume::ResultText(1), kinlume::ResultText(3),
                                         kinlume::ResultText(4), kinlume::ResultText(-1), kinlume::ResultText(-2)};
    EXPECT_EQ(known.size(), 6u);
    EXPECT_EQ(known.count(kinlume::ResultText(2)), 0u);
}

TEST_F(FacadeClient, OperationsBeforeInitialize) {
    EXPECT_EQ(client->KinlumeVersion(), (std::vector<int32_t>{2, 5, 0, 0}));
    ServerDescription desc;
    desc.HostApp = "untouched";
    EXPECT_EQ(client->GetServerDescription(desc), 1);
    EXPECT_EQ(desc.HostApp, "untouched");
    EXPECT_FALSE(desc.HostPresent);
    EXPECT_EQ(client->Uninitialize(), -1);

    std::vector<uint8_t> buffer(4, 7);
    int size = 99;
    EXPECT_EQ(client->SendMessageAndWait("hello", 0, 20, buffer, size), 3);  // no tries: nothing sent
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4, 7));

    std::vector<std::shared_ptr<DataDescriptor>> list(2);
    EXPECT_FALSE(client->GetDataDescriptions(list));
    EXPECT_EQ(list.size(), 2u);

    // Without a connection a message is not sent, and says so.
    EXPECT_EQ(client->SendMessage("hello"), kinlume::ErrorCode_Network);

    // The verbosity is process-wide; the client sets it.
    LogCapture log(2);
    client->SetVerbosityLevel(0);
    kinlume::LogMessage(1, "hidden");
    client->SetVerbosityLevel(1);
    kinlume::LogMessage(1, "shown");
    EXPECT_FALSE(log.Contains(1, "hidden"));
    EXPECT_TRUE(log.Contains(1, "shown"));
}

}  // namespace
}  // namespace kinlume::test
