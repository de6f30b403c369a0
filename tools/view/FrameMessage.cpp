/*
 * Turns a mocap frame and its stream statistics into one binary message. The counts are capped
 * first, then used to add up the size to reserve, to fill the header and to bound the loops that
 * append each section. These uses must agree, because the header's counts are what tells a reader
 * where one section ends and the next begins.
 */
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
        // Copies the value's bytes as they are, so fields follow each other without padding,
        // whatever their alignment.
        std::memcpy(bytes, &value, sizeof(T));
        m_Out.append(bytes, sizeof(T));
    }
    void Body(const KinlumeML::RigidBodyData& b) {
        Put<int32_t>(b.ID);
        // The order is part of the layout: the ID and eight floats make the 36 bytes of
        // FRAME_BODY_SIZE.
        for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError}) Put<float>(v);
    }

private:
    std::string& m_Out;
};

uint32_t Count(int32_t count, size_t capacity) {
    // Compared as signed 64-bit numbers, so a negative count becomes 0 instead of a huge one; 300
    // with a capacity of 200 gives 200.
    return static_cast<uint32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(capacity)));
}

}  // namespace

void EncodeFrame(const KinlumeML::FrameOfMocapData& f, const FrameMeta& meta, std::string& out) {
    const uint32_t bodies = Count(f.nRigidBodies, f.RigidBodies.size());
    const uint32_t skeletons = Count(f.nSkeletons, f.Skeletons.size());
    const uint32_t labeled = Count(f.nMarkers, f.LabeledMarkers.size());
    const uint32_t others = Count(f.nOtherMarkers, f.OtherMarkers.size());
    size_t size = FRAME_HEADER_SIZE + bodies * FRAME_BODY_SIZE + labeled * FRAME_LABELED_SIZE + others * FRAME_OTHER_SIZE;
    // Each skeleton has its own segment count, so its size is added separately: 21 segments take 8
    // + 21 * 36 = 764 bytes.
    for (uint32_t s = 0; s < skeletons; ++s)
        size += FRAME_SKELETON_HEADER_SIZE + Count(f.Skeletons[s].nRigidBodies, f.Skeletons[s].RigidBodies.size()) * FRAME_BODY_SIZE;
    out.clear();
    out.reserve(size);

    Writer w(out);
    // The header is the magic's 4 bytes, eleven 4-byte values and three doubles: 4 + 44 + 24 = 72,
    // which must stay equal to FRAME_HEADER_SIZE.
    out.append(FRAME_MAGIC, sizeof FRAME_MAGIC);
    w.Put<uint32_t>(meta.sequence);
    w.Put<int32_t>(f.iFrame);
    w.Put<float>(f.fLatency);
    w.Put<double>(meta.receiveTime);
    w.Put<double>(meta.window.receivedTotal);
    w.Put<double>(meta.window.missedTotal);
    w.Put<float>(meta.window.meanIntervalMs);
    w.Put<float>(meta.window.maxIntervalMs);
    w.Put<uint32_t>(bodies);
    w.Put<uint32_t>(skeletons);
    w.Put<uint32_t>(labeled);
    w.Put<uint32_t>(others);
    w.Put<float>(meta.window.medianIntervalMs);
    w.Put<float>(meta.window.jitterMs);
    for (uint32_t i = 0; i < bodies; ++i) w.Body(f.RigidBodies[i]);
    for (uint32_t s = 0; s < skeletons; ++s) {
        const auto& skeleton = f.Skeletons[s];
        uint32_t segments = Count(skeleton.nRigidBodies, skeleton.RigidBodies.size());
        w.Put<int32_t>(skeleton.ID);
        w.Put<uint32_t>(segments);
        for (uint32_t j = 0; j < segments; ++j) w.Body(skeleton.RigidBodies[j]);
    }
    for (uint32_t i = 0; i < labeled; ++i) {
        const auto& m = f.LabeledMarkers[i];
        w.Put<int32_t>(m.ID);
        for (float v : {m.x, m.y, m.z, m.size}) w.Put<float>(v);
    }
    for (uint32_t i = 0; i < others; ++i) {
        const auto& m = f.OtherMarkers[i];
        for (float v : {m.x, m.y, m.z}) w.Put<float>(v);
    }
}

}  // namespace kinlume::view
