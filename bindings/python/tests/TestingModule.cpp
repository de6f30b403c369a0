// kinlume_testing: what the package's tests and benchmark need besides the
// public API, a module of its own that only a build with the tests makes and
// that is never installed. scene_frame reads the simulator's own record
// directly (not through the wire), so that a test compares what the client
// received with what the simulator built.
#include <kinlume/KinlumeClient.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "FrameSnapshot.h"
#include "SceneOptions.h"
#include "protocol/FrameDecoder.h"
#include "support/FrameRecords.h"
#include "support/Wait.h"
#include "tools/sim/Scene.h"
#include "tools/wire/Wire.h"

namespace py = pybind11;

namespace kinlume::test {
namespace {

using namespace python;

py::list Triples(const MarkerPosition* markers, int count) {
    py::list out;
    for (int i = 0; i < count; ++i) out.append(py::make_tuple(markers[i][0], markers[i][1], markers[i][2]));
    return out;
}

py::dict Body(const sRigidBodyData& b) {
    py::dict body;
    body["id"] = b.ID;
    body["position_m"] = py::make_tuple(b.x, b.y, b.z);
    body["orientation_xyzw"] = py::make_tuple(b.qx, b.qy, b.qz, b.qw);
    body["mean_error_m"] = b.MeanError;
    body["markers"] = Triples(b.Markers, b.nMarkers);
    py::list ids, sizes;
    for (int k = 0; k < b.nMarkers; ++k) {
        ids.append(b.MarkerIdArray[k]);
        sizes.append(b.MarkerSizeArray[k]);
    }
    body["marker_ids"] = ids;
    body["marker_sizes_m"] = sizes;
    return body;
}

py::dict SceneFrame(uint64_t index, py::kwargs kwargs) {
    py::dict options(kwargs);
    sim::SceneConfig config;
    ApplySceneOptions(options, config);
    RejectUnknown(options, "scene_frame()");
    sim::Scene scene(config);
    const sFrameOfMocapData& f = scene.Build(index);
    py::dict frame;
    frame["frame_number"] = f.iFrame;
    frame["latency_ms"] = f.fLatency;
    frame["timecode"] = f.PackedTimecode;
    frame["timecode_subframe"] = f.Subframe;
    py::list sets;
    for (int k = 0; k < f.nMarkerSets; ++k)
        sets.append(py::make_tuple(std::string(f.MarkerSets[k].MarkerSetName), Triples(f.MarkerSets[k].Markers, f.MarkerSets[k].nMarkers)));
    frame["marker_sets"] = sets;
    frame["other_markers"] = Triples(f.OtherMarkers, f.nOtherMarkers);
    py::list bodies;
    for (int i = 0; i < f.nRigidBodies; ++i) bodies.append(Body(f.RigidBodies[i]));
    frame["rigid_bodies"] = bodies;
    py::list skeletons;
    for (int s = 0; s < f.nSkeletons; ++s) {
        py::list segments;
        for (int j = 0; j < f.Skeletons[s].nRigidBodies; ++j) segments.append(Body(f.Skeletons[s].RigidBodies[j]));
        skeletons.append(py::make_tuple(f.Skeletons[s].ID, segments));
    }
    frame["skeletons"] = skeletons;
    py::list labeled;
    for (int i = 0; i < f.nMarkers; ++i) {
        const sLabeledMarker& m = f.LabeledMarkers[i];
        labeled.append(py::make_tuple(m.ID, m.x, m.y, m.z, m.size));
    }
    frame["labeled_markers"] = labeled;
    return frame;
}

ProtocolVersion Version(const std::string& protocol) {
    uint8_t bytes[4];
    ParseProtocol(protocol, bytes);
    return {bytes[0], bytes[1]};
}

py::bytes Bytes(const std::vector<uint8_t>& data) { return py::bytes(reinterpret_cast<const char*>(data.data()), data.size()); }

// Receives frames with the native client and a callback that only counts,
// as the baseline of the benchmark. Returns the frames received.
uint64_t NativeReceive(const std::string& server, int commandPort, uint64_t count, double timeout) {
    std::atomic<uint64_t> received{0};
    KinlumeClient client(ConnectionType_Unicast);
    client.SetDataCallback([](sFrameOfMocapData* frame, void* user) {
        if (frame->nRigidBodies >= 0) static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1);
    }, &received);
    char local[16] = "127.0.0.1";
    char address[16] = {};
    std::snprintf(address, sizeof address, "%s", server.c_str());
    py::gil_scoped_release unlocked;
    if (client.Initialize(local, address, commandPort) != ErrorCode_OK) return 0;
    WaitFor([&] { return received.load() >= count; },
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout)));
    client.Uninitialize();
    return received.load();
}

// A frame of marker sets named by the given bytes (which need not be text).
std::vector<uint8_t> NamedSetsPayload(const std::vector<std::string>& names, int32_t frameNumber) {
    auto frame = std::make_unique<sFrameOfMocapData>();
    MarkerPosition marker = {1.0f, 2.0f, 3.0f};
    frame->iFrame = frameNumber;
    frame->nMarkerSets = static_cast<int32_t>(std::min<size_t>(names.size(), MAX_MARKERSETS));
    for (int k = 0; k < frame->nMarkerSets; ++k) {
        std::snprintf(frame->MarkerSets[k].MarkerSetName, MAX_NAMELENGTH, "%s", names[k].c_str());
        frame->MarkerSets[k].nMarkers = 1;
        frame->MarkerSets[k].Markers = &marker;
    }
    std::vector<uint8_t> payload = wire::EncodeFrame(*frame, {3, 0});
    frame->nMarkerSets = 0;
    return payload;
}

// Seconds per call of decoding a studio frame, and of copying the decoded
// record into a snapshot, on this thread.
py::tuple StudioCosts(int repeat) {
    std::vector<uint8_t> payload = StudioPayload(1, {3, 0});
    auto record = std::make_unique<sFrameOfMocapData>();
    std::chrono::steady_clock::time_point start, decoded, copied;
    {
        py::gil_scoped_release unlocked;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i)
            UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), record.get(), {3, 0});
        decoded = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i) SnapshotFrame(*record, FrameContent::ForVersion({3, 0}), sFrameArrival{});
        copied = std::chrono::steady_clock::now();
        ReleaseFrameArrays(*record);
    }
    auto seconds = [repeat](auto d) { return std::chrono::duration<double>(d).count() / repeat; };
    return py::make_tuple(seconds(decoded - start), seconds(copied - decoded));
}

}  // namespace
}  // namespace kinlume::test

PYBIND11_MODULE(kinlume_testing, m) {
    using namespace kinlume;
    using namespace kinlume::test;
    m.doc() = "Helpers for the kinlume package's tests and benchmark (not part of the package).";
    m.def("studio_costs", &StudioCosts, py::arg("repeat"),
          "(decode, snapshot): seconds per studio frame of the library's decoder and of the snapshot copy.");
    m.def("named_sets_packet", [](const std::vector<std::string>& names, int32_t frameNumber) {
        return Bytes(wire::MakePacket(KIN_FRAME, NamedSetsPayload(names, frameNumber)));
    }, py::arg("names"), py::arg("frame_number") = 1, "A frame datagram (protocol 3.0) of one-marker sets with these names.");
    m.def("scene_frame", &SceneFrame, py::arg("index"),
          "Frame `index` of a simulator scene (same keywords as Simulator), as plain Python values.");
    m.def("studio_packet", [](int32_t frameNumber, const std::string& protocol) {
        return Bytes(wire::MakePacket(KIN_FRAME, StudioPayload(frameNumber, Version(protocol))));
    }, py::arg("frame_number") = 1, py::arg("protocol") = "3.0", "A whole frame datagram of the studio frame.");
    m.def("ping_reply_packet", [](const std::string& name, const std::string& protocol) {
        uint8_t version[4];
        ParseProtocol(protocol, version);
        const uint8_t app[4] = {1, 0, 0, 0};
        return Bytes(wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo(name, app, version)));
    }, py::arg("name"), py::arg("protocol") = "3.0");
    m.def("native_receive", &NativeReceive, py::arg("server"), py::arg("command_port"), py::arg("count"),
          py::arg("timeout"));
}
