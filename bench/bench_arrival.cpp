// What arrival times cost the receiving thread, and how close they are to
// the send.
//
// 1. CPU of the receiving thread per frame: the stamped receive of one
//    datagram per call (ReceiveStamped on a socket with kernel stamps) and
//    the listeners' batched receive (ReceiveQueued: recvmmsg where the system
//    has it, each datagram with its stamp) and decoding, against a plain
//    recvfrom of the same datagrams and the same decoding (the receive
//    without arrival times), measured in the same run on the thread's CPU
//    clock, for studio and small frames. With the datagrams queued before
//    each timed batch (the receive never sleeps: the worst case for the
//    stamp's share, and the case batching is for), and arriving one by one
//    at 5 kHz (a wake-up per frame, as a listener that keeps up has).
//    Allocations per frame of the stamped receives are counted and must be 0.
// 2. With the tests' loopback fake server: the median
//    and 99th percentile of (arrival - send) for a 1 kHz stream to a unicast
//    client, and of (callback - arrival), what a callback's own clock read
//    would have added.
// The ratio and the figures are printed after the run.
#include <benchmark/benchmark.h>
#include <kinlume/KinlumeClient.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchFrames.h"
#include "bench/RunTimeReporter.h"
#include "core/ListenerReceive.h"
#include "net/ArrivalStamp.h"
#include "net/UdpSocket.h"
#include "protocol/FrameDecoder.h"
#include "protocol/PacketHeader.h"
#include "tools/wire/Wire.h"
#include "support/FakeServer.h"
#include "support/Wait.h"

namespace {

using kinlume::bench::Bytes;

constexpr int kBatch = 64;  // datagrams queued per timed batch; a studio frame is some 15 KB

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A loopback receiver and a sender aimed at it.
struct Loopback {
    int receiver = -1;
    int sender = -1;
    sockaddr_in to{};

    explicit Loopback(bool stamps) {
        kinlume::UdpSocketOptions options;
        options.receiveBuffer = 4 << 20;
        options.sendBuffer = 4 << 20;
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        receiver = kinlume::OpenUdpSocket(loopback, 0, options);
        sender = kinlume::OpenUdpSocket(loopback, 0, options);
        to = kinlume::MakeSocketAddress(loopback, kinlume::BoundPort(receiver));
        // A lost datagram ends the benchmark with an error instead of a hang.
        timeval timeout{1, 0};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (stamps) kinlume::EnableArrivalStamps(receiver);
    }
    ~Loopback() {
        if (receiver >= 0) close(receiver);
        if (sender >= 0) close(sender);
    }
    bool Ok() const { return receiver >= 0 && sender >= 0; }
    void Queue(const Bytes& datagram, int count) const {
        for (int i = 0; i < count; ++i)
            sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// How a receiver takes its datagrams.
enum class Mode {
    Plain,    // recvfrom, one per call, no arrival times
    Stamped,  // ReceiveStamped, one per call
    Batched,  // ReceiveQueued: every datagram queued (up to the listeners' batch) per call
};

// A loopback receiver of frames of one shape: one receive and decode, as a
// listener does it.
class StudioReceiver {
public:
    StudioReceiver(Mode mode, kinlume::bench::FrameShape shape)
        : m_Mode(mode),
          m_Loop(mode != Mode::Plain),
          m_Datagram(kinlume::wire::MakePacket(kinlume::KIN_FRAME, kinlume::bench::ShapePayloads(shape)[0])),
          m_Packet(std::make_unique<kinlume::sMessagePacket>()),
          m_Frame(std::make_unique<kinlume::sFrameOfMocapData>()) {}
    ~StudioReceiver() { kinlume::ReleaseFrameArrays(*m_Frame, m_Capacity); }
    StudioReceiver(const StudioReceiver&) = delete;
    StudioReceiver& operator=(const StudioReceiver&) = delete;

    // Opens the sockets and takes one frame, so that the record's arrays
    // reach their size before anything is counted; the error, or null.
    const char* Start() {
        if (!m_Loop.Ok()) return "cannot open loopback sockets";
        Queue(1);
        return ReceiveOne() ? nullptr : "the warm-up frame did not arrive";
    }
    void Queue(int count) const { m_Loop.Queue(m_Datagram, count); }
    // Receives and decodes at least one frame (a batched receive takes every
    // one queued, up to its batch); returns how many, 0 on a failure.
    int ReceiveSome() {
        if (m_Mode == Mode::Batched) {
            const int count = kinlume::ReceiveQueued(m_Loop.receiver, m_Batch);
            if (count < 1) return 0;
            for (const kinlume::ReceivedDatagram& d : m_Batch.Datagrams()) {
                m_KernelStamps += d.arrival.source == kinlume::ArrivalSource_Kernel ? 1 : 0;
                if (!Decode(d.data, d.length)) return 0;
            }
            return count;
        }
        sockaddr_in from{};
        long length;
        if (m_Mode == Mode::Stamped) {
            length = kinlume::ReceiveStamped(m_Loop.receiver, m_Packet.get(), sizeof *m_Packet, from, m_Arrival);
            m_KernelStamps += m_Arrival.source == kinlume::ArrivalSource_Kernel ? 1 : 0;
        } else {
            socklen_t fromSize = sizeof from;
            length = recvfrom(m_Loop.receiver, m_Packet.get(), sizeof *m_Packet, 0, reinterpret_cast<sockaddr*>(&from),
                              &fromSize);
        }
        return Decode(reinterpret_cast<const unsigned char*>(m_Packet.get()), length) ? 1 : 0;
    }
    bool ReceiveOne() { return ReceiveSome() == 1; }
    int64_t KernelStamps() const { return m_KernelStamps; }

private:
    bool Decode(const unsigned char* datagram, long length) {
        const auto header = kinlume::ReadPacketHeader(datagram, static_cast<size_t>(std::max(length, 0L)));
        if (!header) return false;
        const int payload = std::min<int>(header->payloadBytes, static_cast<int>(length) - kinlume::PACKET_HEADER_SIZE);
        return kinlume::UnpackFrameOfData(datagram + kinlume::PACKET_HEADER_SIZE, payload, m_Frame.get(),
                                          kinlume::bench::kBenchVersion, m_Capacity) > 1;
    }

    Mode m_Mode;
    Loopback m_Loop;
    kinlume::ReceiveBatch m_Batch{kinlume::kReceiveBatch};
    Bytes m_Datagram;
    std::unique_ptr<kinlume::sMessagePacket> m_Packet;
    std::unique_ptr<kinlume::sFrameOfMocapData> m_Frame;
    kinlume::FrameCapacity m_Capacity;
    kinlume::sFrameArrival m_Arrival{};
    int64_t m_KernelStamps = 0;
};

// Frames queued before each timed batch; iteration time is the thread's CPU
// time of the batch.
void Receive(benchmark::State& state, Mode mode, kinlume::bench::FrameShape shape) {
    StudioReceiver receiver(mode, shape);
    if (const char* error = receiver.Start()) {
        state.SkipWithError(error);
        return;
    }
    long long allocations = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        receiver.Queue(kBatch);
        const long long allocationsBefore = kinlume::bench::AllocationCount();
        const double start = ThreadCpuSeconds();
        int received = 0;
        for (int got = 1; received < kBatch && got > 0; received += got) got = receiver.ReceiveSome();
        const bool ok = received == kBatch;
        const double cpu = ThreadCpuSeconds() - start;
        allocations += kinlume::bench::AllocationCount() - allocationsBefore;
        if (!ok) {
            state.SkipWithError("a datagram was lost or did not decode");
            break;
        }
        state.SetIterationTime(cpu);
        frames += kBatch;
    }
    state.SetItemsProcessed(frames);
    const double perFrame = frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
    state.counters["allocations_per_frame"] = benchmark::Counter(perFrame);
    if (mode != Mode::Plain) {
        state.counters["kernel_stamped"] =
            benchmark::Counter(frames > 0 ? static_cast<double>(receiver.KernelStamps()) / static_cast<double>(frames) : 0.0);
        if (allocations > 0) state.SkipWithError("the stamped receive allocated");
    }
}

// Frames that arrive one by one (a sender thread paces them at 5 kHz), as a
// listener that keeps up sees them: the thread sleeps in the receive and
// wakes for every frame, and that wake-up is part of its CPU per frame.
void ReceivePaced(benchmark::State& state, Mode mode) {
    constexpr int kPaced = 100;
    constexpr auto kPeriod = std::chrono::microseconds(200);
    StudioReceiver receiver(mode, kinlume::bench::FrameShape::Studio);
    if (const char* error = receiver.Start()) {
        state.SkipWithError(error);
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        std::thread sender([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPaced; ++i) {
                std::this_thread::sleep_until(start + kPeriod * i);
                receiver.Queue(1);
            }
        });
        const double start = ThreadCpuSeconds();
        int received = 0;
        for (int got = 1; received < kPaced && got > 0; received += got) got = receiver.ReceiveSome();
        const bool ok = received == kPaced;
        const double cpu = ThreadCpuSeconds() - start;
        sender.join();
        if (!ok) {
            state.SkipWithError("a datagram was lost or did not decode");
            break;
        }
        state.SetIterationTime(cpu);
        frames += kPaced;
    }
    state.SetItemsProcessed(frames);
}

struct Collected {
    kinlume::KinlumeClient* client = nullptr;
    std::mutex mutex;
    std::vector<std::pair<int32_t, kinlume::sFrameArrival>> arrivals;
    std::vector<int64_t> callbackUtc;
    static void Callback(kinlume::sFrameOfMocapData* frame, void* user) {
        auto* self = static_cast<Collected*>(user);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        kinlume::sFrameArrival arrival{};
        self->client->GetFrameArrival(&arrival);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->arrivals.emplace_back(frame->iFrame, arrival);
        self->callbackUtc.push_back(now);
    }
};

double Percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    const size_t rank = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return static_cast<double>(values[rank]);
}

// A 1 kHz stream of studio-sized frames from the fake server to a unicast client.
void ArrivalAfterSend() {
    using kinlume::test::FakeServer;
    constexpr int kFrames = 3000;
    constexpr int kFirst = 1;
    FakeServer server;
    Collected collected;
    kinlume::KinlumeClient client(kinlume::ConnectionType_Unicast);
    collected.client = &client;
    client.SetDataCallback(&Collected::Callback, &collected);
    char local[16] = "127.0.0.1";
    char remote[16] = "127.0.0.1";
    if (client.Initialize(local, remote, server.CommandPort(), 0) != 0 || !server.WaitForCount(kinlume::KIN_PING, 1)) {
        std::printf("arrival - send: the client did not start\n");
        return;
    }
    server.ClearSendTimes();
    server.StreamPaced(server.ClientAddress(), kFirst, kFrames, std::chrono::microseconds(1000), FakeServer::Via::OtherPort);
    const std::vector<int64_t> sends = server.SendTimes();
    kinlume::test::WaitFor([&] {
        std::lock_guard<std::mutex> lock(collected.mutex);
        return !collected.arrivals.empty() && collected.arrivals.back().first == kFirst + kFrames - 1;
    });
    client.Uninitialize();
    std::vector<int64_t> afterSend, beforeCallback;
    int kernel = 0;
    {
        std::lock_guard<std::mutex> lock(collected.mutex);
        for (size_t i = 0; i < collected.arrivals.size(); ++i) {
            const auto& [number, arrival] = collected.arrivals[i];
            const size_t index = static_cast<size_t>(number - kFirst);
            if (index >= sends.size()) continue;
            afterSend.push_back(arrival.utcNs - sends[index]);
            beforeCallback.push_back(collected.callbackUtc[i] - arrival.utcNs);
            kernel += arrival.source == kinlume::ArrivalSource_Kernel ? 1 : 0;
        }
    }
    std::printf("loopback, %zu of %d frames at 1 kHz (%d with kernel stamps):\n", afterSend.size(), kFrames, kernel);
    std::printf("  arrival - send:     median %.1f us, p99 %.1f us\n", Percentile(afterSend, 0.5) / 1e3,
                Percentile(afterSend, 0.99) / 1e3);
    std::printf("  callback - arrival: median %.1f us, p99 %.1f us\n", Percentile(beforeCallback, 0.5) / 1e3,
                Percentile(beforeCallback, 0.99) / 1e3);
}

void PrintRatios(const kinlume::bench::RunTimeReporter& times) {
    for (const char* shape : {"Studio", "Small"}) {
        const std::string name = std::string("Receive/") + shape + "/";
        const double plain = times.Nanoseconds(name + "Plain");
        const double stamped = times.Nanoseconds(name + "Stamped");
        const double batched = times.Nanoseconds(name + "Batched");
        if (plain <= 0 || stamped <= 0 || batched <= 0) continue;
        std::printf("CPU per %s frame, queued: %.2f us with arrival times one per call, %.2f us batched, "
                    "%.2f us plain recvfrom without\n",
                    shape, stamped / kBatch / 1e3, batched / kBatch / 1e3, plain / kBatch / 1e3);
        std::printf("ratio receive with arrival times / without (%s, queued): one per call %.3f, batched %.3f\n", shape,
                    stamped / plain, batched / plain);
    }
    const double pacedPlain = times.Nanoseconds("ReceivePaced/Studio/Plain");
    for (const char* mode : {"Stamped", "Batched"}) {
        const double paced = times.Nanoseconds(std::string("ReceivePaced/Studio/") + mode);
        if (paced <= 0 || pacedPlain <= 0) continue;
        std::printf("CPU per studio frame arriving at 5 kHz: %.2f us %s, %.2f us plain\n", paced / 100 / 1e3, mode,
                    pacedPlain / 100 / 1e3);
        std::printf("ratio receive with arrival times / without (studio, one wake-up per frame, %s): %.3f\n", mode,
                    paced / pacedPlain);
    }
    ArrivalAfterSend();
}

}  // namespace

int main(int argc, char** argv) {
    // Repeated in random order, the median of each counting, so that a busy
    // moment of the machine does not land on one side only (a flag given on
    // the command line still wins).
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    using kinlume::bench::FrameShape;
    const std::pair<const char*, Mode> modes[] = {{"Plain", Mode::Plain}, {"Stamped", Mode::Stamped}, {"Batched", Mode::Batched}};
    for (const auto& [shapeName, shape] : {std::pair{"Studio", FrameShape::Studio}, std::pair{"Small", FrameShape::Small}}) {
        for (const auto& [modeName, mode] : modes) {
            benchmark::RegisterBenchmark((std::string("Receive/") + shapeName + "/" + modeName).c_str(),
                                         [shape = shape, mode = mode](benchmark::State& s) { Receive(s, mode, shape); })
                ->UseManualTime()
                ->Repetitions(9);
        }
    }
    // An iteration lasts 20 ms of wall time for about a millisecond of CPU:
    // a fixed count keeps the run short.
    for (const auto& [modeName, mode] : modes) {
        benchmark::RegisterBenchmark((std::string("ReceivePaced/Studio/") + modeName).c_str(),
                                     [mode = mode](benchmark::State& s) { ReceivePaced(s, mode); })
            ->UseManualTime()
            ->Iterations(100)
            ->Repetitions(9);
    }
    return kinlume::bench::RunAndPrintRatios(count, args.data(), &PrintRatios);
}
