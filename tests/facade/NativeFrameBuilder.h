// Builds native frame records for conversion tests. The record's heap arrays
// point into storage owned by the builder, so nothing needs releasing.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace kinlume::test {

class NativeFrameBuilder {
public:
    NativeFrameBuilder() : m_frame(std::make_unique<sFrameOfMocapData>()) {}

    sFrameOfMocapData& frame() { return *m_frame; }

    // Positions (base + i, base + i + 0.25, base + i + 0.5) for i in 0..count.
    MarkerPosition* Positions(int count, float base) {
        if (count <= 0) return nullptr;
        auto& block = m_positions.emplace_back(new MarkerPosition[static_cast<std::size_t>(count)]);
        for (int i = 0; i < count; ++i) {
            block[i][0] = base + static_cast<float>(i);
            block[i][1] = base + static_cast<float>(i) + 0.25f;
            block[i][2] = base + static_cast<float>(i) + 0.5f;
        }
        return block.get();
    }

    // count is what the record claims and storedPositions is how many positions really exist. A
    // reader trusts the claim, so a positive count needs at least that much storage behind it.
    void MarkerSet(int index, const char* name, int count, int storedPositions, float base) {
        auto& set = m_frame->MarkerSets[index];
        std::memset(set.MarkerSetName, 0, sizeof set.MarkerSetName);
        // At most 255 characters are copied over the zeroed field, so the last byte stays zero and
        // a long name is still terminated.
        std::strncpy(set.MarkerSetName, name, sizeof set.MarkerSetName - 1);
        set.nMarkers = count;
        set.Markers = Positions(storedPositions, base);
    }

    // A rigid body with count markers; ids/sizes are sent when withIds/withSizes.
    void RigidBody(sRigidBodyData& body, int id, int count, bool withIds, bool withSizes,
                   float base) {
        body.ID = id;
        body.x = base;
        body.y = base + 1;
        body.z = base + 2;
        body.qx = 0.1f;
        body.qy = 0.2f;
        body.qz = 0.3f;
        body.qw = 0.9f;
        body.MeanError = base / 100.0f;
        body.nMarkers = count;
        body.Markers = Positions(count, base * 10);
        body.MarkerIdArray = nullptr;
        body.MarkerSizeArray = nullptr;
        if (withIds) {
            auto& ids = m_ids.emplace_back(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) ids[i] = id * 100 + i;
            body.MarkerIdArray = ids.data();
        }
        if (withSizes) {
            auto& sizes = m_sizes.emplace_back(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) sizes[i] = 0.01f * static_cast<float>(i + 1);
            body.MarkerSizeArray = sizes.data();
        }
    }

    void FrameRigidBody(int index, int id, int count, bool withIds, bool withSizes) {
        RigidBody(m_frame->RigidBodies[index], id, count, withIds, withSizes, static_cast<float>(id));
    }

    // A skeleton of bodies rigid bodies with markersPerBody markers each.
    void Skeleton(int index, int id, int count, int storedBodies, int markersPerBody) {
        auto& sample = m_frame->Skeletons[index];
        sample.ID = id;
        sample.nRigidBodies = count;
        // Sized once before its address goes into the record; growing this vector afterwards would
        // leave RigidBodies dangling.
        auto& bodies = m_bodies.emplace_back(static_cast<std::size_t>(storedBodies));
        for (int j = 0; j < storedBodies; ++j) {
            // The base is the body's index, not the skeleton's ID: body 1 of skeleton 4 gets ID
            // 4001, and its markers start at x = 10 in any skeleton.
            RigidBody(bodies[j], id * 1000 + j, markersPerBody, true, true, static_cast<float>(j));
        }
        sample.RigidBodies = bodies.empty() ? nullptr : bodies.data();
    }

    void OtherMarkers(int count, int stored, float base) {
        m_frame->nOtherMarkers = count;
        m_frame->OtherMarkers = Positions(stored, base);
    }

private:
    std::unique_ptr<sFrameOfMocapData> m_frame;
    std::deque<std::unique_ptr<MarkerPosition[]>> m_positions;
    std::deque<std::vector<int32_t>> m_ids;
    std::deque<std::vector<float>> m_sizes;
    std::deque<std::vector<sRigidBodyData>> m_bodies;
};

}  // namespace kinlume::test
