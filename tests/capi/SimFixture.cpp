/*
 * Runs a simulator inside the test process and turns its native records into the flat field list
 * that a test compares with what it received. The start functions fill in options and hand them to
 * Start, which checks the scene and then creates a server to stream it and a second scene to
 * rebuild frames on request. The field functions walk a frame or the model definitions through a
 * Fields collector, in an order and with names the C walk in capi_test.c must repeat exactly. The
 * remaining functions count entries under /proc and look up native sizes and offsets by name.
 */
#include "SimFixture.h"

#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include "LayoutFields.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"

using namespace kinlume;

// Owns the server and the scene, and is an opaque handle to C callers. testsim_stop frees it.
struct testsim {
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<sim::Scene> scene;  // a second scene: each frame is a function of its index
    std::mutex sceneMutex;              // Scene::Build is not thread-safe
};

namespace {

// Writes fields into the caller's array while there is room but counts them all, so an overflow is
// reported instead of passing as a shorter list.
class Fields {
public:
    Fields(testsim_field* out, int capacity) : m_Out(out), m_Capacity(capacity) {}
    void Number(const std::string& name, double value) { Add(name, value, ""); }
    void Text(const std::string& name, const char* text) { Add(name, 0, text); }
    // An exact fit is a success: with capacity 8, eight fields give 8 and nine give -1.
    int Result() const { return m_Count <= m_Capacity ? m_Count : -1; }

private:
    void Add(const std::string& name, double value, const char* text) {
        if (m_Count < m_Capacity) {
            testsim_field& f = m_Out[m_Count];
            // snprintf cuts a long name to 95 characters and a long text to 255, plus the
            // terminator. The C side fills the same struct the same way, so cut strings still
            // match.
            std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
            f.value = value;
            std::snprintf(f.text, sizeof f.text, "%s", text);
        }
        ++m_Count;
    }
    testsim_field* m_Out;
    int m_Capacity;
    int m_Count = 0;
};

// The base must bring its own dot: At("Skeletons[0].", "RigidBodies", 2) gives
// "Skeletons[0].RigidBodies[2]", and an empty base gives a top-level name.
std::string At(const std::string& base, const char* member, int index) {
    return base + member + "[" + std::to_string(index) + "]";
}

// The base is put directly before "Markers", so "MarkerSets[0]." yields
// "MarkerSets[0].Markers[1].x" and "Other" yields "OtherMarkers[1].x".
void Positions(Fields& out, const std::string& base, const MarkerPosition* markers, int count) {
    for (int m = 0; m < count; ++m) {
        const std::string at = At(base, "Markers", m);
        out.Number(at + ".x", markers[m][0]);
        out.Number(at + ".y", markers[m][1]);
        out.Number(at + ".z", markers[m][2]);
    }
}

// Serves both top-level bodies and those inside a skeleton; the prefix in `at` tells them apart.
// The order here, with MeanError after the markers, must stay equal to body() in capi_test.c.
void Body(Fields& out, const std::string& at, const sRigidBodyData& b) {
    out.Number(at + ".ID", b.ID);
    out.Number(at + ".x", b.x);
    out.Number(at + ".y", b.y);
    out.Number(at + ".z", b.z);
    out.Number(at + ".qx", b.qx);
    out.Number(at + ".qy", b.qy);
    out.Number(at + ".qz", b.qz);
    out.Number(at + ".qw", b.qw);
    out.Number(at + ".nMarkers", b.nMarkers);
    for (int m = 0; m < b.nMarkers; ++m) {
        const std::string marker = At(at + ".", "Markers", m);
        out.Number(marker + ".x", b.Markers[m][0]);
        out.Number(marker + ".y", b.Markers[m][1]);
        out.Number(marker + ".z", b.Markers[m][2]);
        // An absent id or size array is written as -1 for each marker, so the number of fields per
        // marker stays at five and the C side can do the same.
        out.Number(marker + ".id", b.MarkerIdArray != nullptr ? b.MarkerIdArray[m] : -1);
        out.Number(marker + ".size", b.MarkerSizeArray != nullptr ? b.MarkerSizeArray[m] : -1);
    }
    out.Number(at + ".MeanError", b.MeanError);
}

// Reads the wire definition but names the fields as the C record does: ox becomes "offsetx" and
// parentId becomes "parentID".
void RigidBodyDef(Fields& out, const std::string& at, const wire::RigidBodyDef& b) {
    out.Text(at + ".Name", b.name.c_str());
    out.Number(at + ".ID", b.id);
    out.Number(at + ".parentID", b.parentId);
    out.Number(at + ".offsetx", b.ox);
    out.Number(at + ".offsety", b.oy);
    out.Number(at + ".offsetz", b.oz);
}

// Returns -1 when the directory can't be opened. Names starting with a dot are skipped, which
// drops "." and "..".
int CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

}  // namespace

namespace {

// Takes the options by value because it overwrites the address, port and mode. Port 0 asks the
// system for a free port. Returns a null pointer after printing the reason when the scene is
// invalid or the server can't start.
testsim* Start(sim::SimOptions options, bool unicast = true) {
    options.local = "127.0.0.1";
    options.commandPort = 0;
    options.unicast = unicast;
    options.quiet = true;
    const std::string invalid = sim::ValidateScene(options.scene, options.Version());
    if (!invalid.empty()) {
        std::fprintf(stderr, "simulator: %s\n", invalid.c_str());
        return nullptr;
    }
    auto* fixture = new testsim;
    // Built from the same scene options as the server, so a frame index gives the same content in
    // both.
    fixture->scene = std::make_unique<sim::Scene>(options.scene);
    fixture->server = std::make_unique<sim::SimServer>(options);
    std::string error;
    if (!fixture->server->Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        delete fixture;
        return nullptr;
    }
    return fixture;
}

}  // namespace

extern "C" {

testsim* testsim_start(int rate, int full) {
    sim::SimOptions options;
    options.scene.rate = rate;
    // The rate is set first because FullScene starts from the scene it is given.
    if (full != 0) options.scene = sim::FullScene(options.scene, options.Version());
    return Start(options);
}

testsim* testsim_start_multicast(int rate, int data_port) {
    sim::SimOptions options;
    options.scene.rate = rate;
    options.dataPort = data_port;
    return Start(options, false);
}

testsim* testsim_start_scene(int rate, int rigid_bodies, int markers_per_body, int skeletons, int skeleton_bodies,
                             int marker_sets, int labeled_markers, int other_markers) {
    sim::SimOptions options;
    options.scene.rate = rate;
    options.scene.rigidBodies = rigid_bodies;
    options.scene.markersPerBody = markers_per_body;
    options.scene.skeletons = skeletons;
    options.scene.skeletonBodies = skeleton_bodies;
    options.scene.markerSets = marker_sets;
    options.scene.labeledMarkers = labeled_markers;
    options.scene.otherMarkers = other_markers;
    return Start(options);
}

// Accepts NULL, so a caller may pass on a failed start unchecked. The server is stopped before the
// fixture that owns it is deleted.
void testsim_stop(testsim* sim) {
    if (sim == nullptr) return;
    sim->server->Stop();
    delete sim;
}

int testsim_command_port(const testsim* sim) { return sim->server->CommandPort(); }

int testsim_rate(const testsim* sim) { return sim->server->Options().scene.rate; }

// The lock is held until the return because `f` below refers to what Build returned and is read
// right to the end.
int testsim_frame_fields(testsim* sim, int32_t frame_number, testsim_field* out, int capacity) {
    std::lock_guard<std::mutex> lock(sim->sceneMutex);
    // Widened to 64 bits before subtracting. With a first frame of 1, frame 1 is index 0 and frame
    // 0 gives -1, which returns no fields, so a received frame with that number fails the
    // comparison.
    const int64_t index = int64_t{frame_number} - sim->scene->Config().firstFrame;
    if (index < 0) return 0;
    const sFrameOfMocapData& f = sim->scene->Build(static_cast<uint64_t>(index));
    Fields fields(out, capacity);
    fields.Number("iFrame", f.iFrame);
    fields.Number("nMarkerSets", f.nMarkerSets);
    for (int i = 0; i < f.nMarkerSets; ++i) {
        const std::string at = At("", "MarkerSets", i);
        fields.Text(at + ".MarkerSetName", f.MarkerSets[i].MarkerSetName);
        fields.Number(at + ".nMarkers", f.MarkerSets[i].nMarkers);
        Positions(fields, at + ".", f.MarkerSets[i].Markers, f.MarkerSets[i].nMarkers);
    }
    fields.Number("nOtherMarkers", f.nOtherMarkers);
    Positions(fields, "Other", f.OtherMarkers, f.nOtherMarkers);
    fields.Number("nRigidBodies", f.nRigidBodies);
    for (int i = 0; i < f.nRigidBodies; ++i) Body(fields, At("", "RigidBodies", i), f.RigidBodies[i]);
    fields.Number("nSkeletons", f.nSkeletons);
    for (int i = 0; i < f.nSkeletons; ++i) {
        const std::string at = At("", "Skeletons", i);
        fields.Number(at + ".ID", f.Skeletons[i].ID);
        fields.Number(at + ".nRigidBodies", f.Skeletons[i].nRigidBodies);
        for (int b = 0; b < f.Skeletons[i].nRigidBodies; ++b)
            Body(fields, At(at + ".", "RigidBodies", b), f.Skeletons[i].RigidBodies[b]);
    }
    fields.Number("nMarkers", f.nMarkers);
    for (int i = 0; i < f.nMarkers; ++i) {
        const std::string at = At("", "LabeledMarkers", i);
        fields.Number(at + ".ID", f.LabeledMarkers[i].ID);
        fields.Number(at + ".x", f.LabeledMarkers[i].x);
        fields.Number(at + ".y", f.LabeledMarkers[i].y);
        fields.Number(at + ".z", f.LabeledMarkers[i].z);
        fields.Number(at + ".size", f.LabeledMarkers[i].size);
    }
    fields.Number("fLatency", f.fLatency);
    fields.Number("PackedTimecode", f.PackedTimecode);
    fields.Number("Subframe", f.Subframe);
    return fields.Result();
}

int testsim_model_fields(testsim* sim, testsim_field* out, int capacity) {
    const std::vector<wire::ModelDef> models = sim->scene->Models();
    Fields fields(out, capacity);
    fields.Number("nDescriptions", static_cast<double>(models.size()));
    for (size_t i = 0; i < models.size(); ++i) {
        const std::string at = At("", "Descriptions", static_cast<int>(i));
        // get_if gives a null pointer unless the variant holds that type, so each definition takes
        // just one branch.
        if (const auto* set = std::get_if<wire::MarkerSetDef>(&models[i])) {
            fields.Number(at + ".type", Descriptor_MarkerSet);
            fields.Text(at + ".Name", set->name.c_str());
            fields.Number(at + ".nMarkers", static_cast<double>(set->markers.size()));
            for (size_t m = 0; m < set->markers.size(); ++m)
                fields.Text(At(at + ".", "MarkerNames", static_cast<int>(m)), set->markers[m].c_str());
        } else if (const auto* body = std::get_if<wire::RigidBodyDef>(&models[i])) {
            fields.Number(at + ".type", Descriptor_RigidBody);
            RigidBodyDef(fields, at, *body);
        } else if (const auto* skeleton = std::get_if<wire::SkeletonDef>(&models[i])) {
            fields.Number(at + ".type", Descriptor_Skeleton);
            fields.Text(at + ".Name", skeleton->name.c_str());
            fields.Number(at + ".ID", skeleton->id);
            fields.Number(at + ".nRigidBodies", static_cast<double>(skeleton->bodies.size()));
            for (size_t b = 0; b < skeleton->bodies.size(); ++b)
                RigidBodyDef(fields, At(at + ".", "RigidBodies", static_cast<int>(b)), skeleton->bodies[b]);
        }
    }
    return fields.Result();
}

// An unknown request returns 0 and leaves the reply buffer untouched. A reply longer than the
// buffer is cut and still terminated.
int testsim_answer_text(const testsim* sim, const char* request, char* reply, int reply_size) {
    std::string text;
    if (!sim->server->AnswerText(request, text)) return 0;
    std::snprintf(reply, static_cast<size_t>(reply_size), "%s", text.c_str());
    return 1;
}

// Less the descriptor that reads the directory.
int testsim_open_descriptors(void) { return CountEntries("/proc/self/fd") - 1; }

// Linux lists one entry per thread here, the calling thread included.
int testsim_threads(void) { return CountEntries("/proc/self/task"); }

// Each row becomes an if that returns on a match, so the function is a linear search that falls
// through to -1.
#define TESTSIM_LAYOUT(c_record, native_record, field) \
    if (std::strcmp(record, #c_record) == 0 && std::strcmp(name, #field) == 0) return offsetof(native_record, field);
long testsim_native_offset(const char* record, const char* name) {
    TESTSIM_LAYOUT_FIELDS(TESTSIM_LAYOUT)
    return -1;
}
#undef TESTSIM_LAYOUT

#define TESTSIM_SIZE(c_record, native_record) \
    if (std::strcmp(record, #c_record) == 0) return sizeof(native_record);
long testsim_native_size(const char* record) {
    TESTSIM_LAYOUT_RECORDS(TESTSIM_SIZE)
    return -1;
}
#undef TESTSIM_SIZE

}  // extern "C"
