// Feeds sequences of datagrams through what the listeners do with what a
// receive took (the hand-over of a batch, then for each datagram the header,
// sender check, routing, decoding, the hand-off to a waiting request, ping
// replies, the request state), without sockets.
//
// Input: one byte of set-up, then records of one flag byte, a 16-bit length
// and that many bytes of datagram.
//   set-up bit 0       unicast core (else multicast)
//          bits 1-2    the waiting request: none, text, models, frame poll
//          bits 3-4    unanswered sends of an earlier request of that kind
//   record bit 0       the data channel (multicast core only)
//          bit 1       sent from another address than the server's
//          bit 2       sent from the server's command port (else another port)
//          bit 3       the waiting request takes the reply after this datagram
//          bit 4       the receive cut the datagram off (its buffer was full)
// Consecutive records of one channel form one receive's batch, up to a take
// of the reply.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "RecordChecks.h"
#include "core/ClientCore.h"
#include "core/UnicastClientCore.h"
#include "net/UdpSocket.h"
#include "protocol/DescriptionRegistry.h"
#include "support/ClientTestAccess.h"

namespace {

using kinlume::ClientCoreTestAccess;
using kinlume::ReplyKind;
using kinlume::test::Require;

constexpr uint16_t kCommandPort = kinlume::DEFAULT_COMMAND_PORT;

sockaddr_in At(const char* address, uint16_t port) { return kinlume::MakeSocketAddress(inet_addr(address), port); }

kinlume::ClientCore* g_Frames = nullptr;  // the core whose callback runs

void OnFrame(kinlume::sFrameOfMocapData* frame, void* user) {
    auto* core = static_cast<kinlume::ClientCore*>(user);
    Require(core == g_Frames && frame != nullptr);
    kinlume::test::Check(*frame, 32, 1 << 20, ClientCoreTestAccess::Version(*core));
}

kinlume::ClientCore& Core(bool unicast);

// A ping reply starts a host-name lookup on a thread of the core's. The cores
// live as long as the process, so their lookups end before it does:
// LeakSanitizer's check at exit (registered before this) must not find a
// lookup thread still ending, whose resolver state would look lost.
void EndHostLookups() {
    ClientCoreTestAccess::WaitForHostLookup(Core(false));
    ClientCoreTestAccess::WaitForHostLookup(Core(true));
}

kinlume::ClientCore& Core(bool unicast) {
    static const bool registered = std::atexit(EndHostLookups) == 0;
    (void)registered;
    static kinlume::ClientCore* multicast = [] {
        auto* core = new kinlume::ClientCore;
        core->SetDataCallback(&OnFrame, core);
        return core;
    }();
    static kinlume::ClientCore* unicastCore = [] {
        auto* core = new kinlume::UnicastClientCore;
        core->SetDataCallback(&OnFrame, core);
        return core;
    }();
    return unicast ? *unicastCore : *multicast;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kinlume::SetLogCallbackGlobal(&kinlume::test::CheckLog);
    kinlume::SetVerbosityGlobal(kinlume::Verbosity_Debug);
    const uint8_t setup = data[0];
    const bool unicast = (setup & 1) != 0;
    const int waiting = (setup >> 1) & 3;
    const int earlier = (setup >> 3) & 3;
    kinlume::ClientCore& core = Core(unicast);
    g_Frames = &core;

    // Every input starts a connection afresh; the records of the core carry
    // over, as they do from one start to the next.
    const sockaddr_in server = At("127.0.0.1", kCommandPort);
    ClientCoreTestAccess::PrepareListening(core, server);
    kinlume::RequestTracker& requests = ClientCoreTestAccess::Requests(core);
    const ReplyKind kinds[3] = {ReplyKind::Text, ReplyKind::Models, ReplyKind::Frame};
    const ReplyKind kind = kinds[(waiting + 2) % 3];
    if (earlier > 0) {
        requests.Begin(kind);
        for (int i = 0; i < earlier; ++i) requests.Sent(10000);
        requests.End();
    }
    if (waiting != 0) {
        requests.Begin(kind);
        requests.Sent(10000);
    }

    kinlume::ListenerControl control;
    kinlume::DecodeFailureReport failures;
    // Each datagram in a block of exactly its size, as a receive leaves it
    // in a buffer of its own.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<kinlume::ReceivedDatagram> batch;
    bool batchOnData = false;
    const auto handOver = [&] {
        if (!batch.empty()) {
            Require(!ClientCoreTestAccess::HandleDatagrams(core, batchOnData, unicast, batch, control, failures));
        }
        batch.clear();
        blocks.clear();
    };
    size_t at = 1;
    for (int record = 0; record < 16 && at + 3 <= size; ++record) {
        const uint8_t flags = data[at];
        const size_t length = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
        at += 3;
        if (length > size - at) break;
        const bool dataChannel = !unicast && (flags & 1) != 0;
        if (dataChannel != batchOnData) handOver();
        batchOnData = dataChannel;
        blocks.emplace_back(new uint8_t[length > 0 ? length : 1]);
        std::memcpy(blocks.back().get(), data + at, length);
        at += length;
        kinlume::ReceivedDatagram datagram;
        datagram.data = blocks.back().get();
        datagram.length = static_cast<long>(length);
        datagram.truncated = (flags & 16) != 0;
        datagram.from = At((flags & 2) ? "127.0.0.2" : "127.0.0.1", (flags & 4) ? kCommandPort : 1600);
        batch.push_back(datagram);
        if ((flags & 8) != 0 && waiting != 0) {
            handOver();
            if (const kinlume::ReplyCopy* reply = ClientCoreTestAccess::TakeReply(core)) {
                Require(reply->payloadBytes >= 0 && reply->payloadBytes <= kinlume::MAX_PACKETSIZE);
                if (reply->descriptions != nullptr) kinlume::test::Walk(*reply->descriptions);
            }
        }
    }
    handOver();
    if (waiting != 0) requests.End();
    // Lists taken are kept for the life of the process; a fuzzing run makes
    // millions of them, and none is in use after the input.
    kinlume::DiscardAllDescriptionLists();
    return 0;
}
