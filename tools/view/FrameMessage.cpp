#include "tools/view/FrameMessage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kinlume::view {

static_assert(std::endian::native == std::endian::little, "frame messages are written in the machine's byte order");

namespace {

class Writer {
public:
    explicit Writer(std::string& out) : m_Out(out) {}
    template <class T>
    void Put(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_Out.append(bytes, sizeof(T));
    }
    void Body(const tools::SnapshotBody& b) {
        Put<int32_t>(b.id);
        for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.meanError}) Put<float>(v);
    }

private:
    std::string& m_Out;
};

}  // namespace

void EncodeFrame(const tools::FrameSnapshot& f, const FrameMeta& meta, std::string& out) {
    size_t segments = 0;
    for (const tools::SnapshotSkeleton& skeleton : f.skeletons) segments += skeleton.segments;
    // The skeletons' segments are the last bodies.
    const size_t bodies = f.bodies.size() - std::min(segments, f.bodies.size());
    const auto count = [](size_t n) { return static_cast<uint32_t>(n); };
    out.clear();
    out.reserve(FRAME_HEADER_SIZE + f.bodies.size() * FRAME_BODY_SIZE + f.skeletons.size() * FRAME_SKELETON_HEADER_SIZE +
                f.labeled.size() * FRAME_LABELED_SIZE + f.others.size() * FRAME_OTHER_SIZE);

    Writer w(out);
    out.append(FRAME_MAGIC, sizeof FRAME_MAGIC);
    w.Put<uint32_t>(meta.sequence);
    w.Put<int32_t>(f.frame);
    w.Put<float>(f.latency);
    w.Put<double>(meta.receiveTime);
    w.Put<double>(meta.window.receivedTotal);
    w.Put<double>(meta.window.missedTotal);
    w.Put<float>(meta.window.meanIntervalMs);
    w.Put<float>(meta.window.maxIntervalMs);
    w.Put<uint32_t>(count(bodies));
    w.Put<uint32_t>(count(f.skeletons.size()));
    w.Put<uint32_t>(count(f.labeled.size()));
    w.Put<uint32_t>(count(f.others.size()));
    w.Put<float>(meta.window.medianIntervalMs);
    w.Put<float>(meta.window.jitterMs);
    for (size_t i = 0; i < bodies; ++i) w.Body(f.bodies[i]);
    size_t next = bodies;
    for (const tools::SnapshotSkeleton& skeleton : f.skeletons) {
        const size_t n = std::min<size_t>(skeleton.segments, f.bodies.size() - next);
        w.Put<int32_t>(skeleton.id);
        w.Put<uint32_t>(count(n));
        for (size_t j = 0; j < n; ++j) w.Body(f.bodies[next + j]);
        next += n;
    }
    for (const tools::SnapshotMarker& m : f.labeled) {
        w.Put<int32_t>(m.id);
        for (float v : {m.x, m.y, m.z, m.size}) w.Put<float>(v);
    }
    for (const tools::SnapshotMarker& m : f.others)
        for (float v : {m.x, m.y, m.z}) w.Put<float>(v);
}

}  // namespace kinlume::view
