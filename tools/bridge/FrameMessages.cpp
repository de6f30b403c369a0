/*
 * Builds the JSON values for one frame copy and turns them into text. Bodies are matched to their
 * names by ID through ModelNames, and an ID without a name is still sent. FrameObject and
 * RigidBodyMessage share BodyJson, so a body looks the same in both.
 */
#include "tools/bridge/FrameMessages.h"

namespace kinlume::bridge {

namespace {

nlohmann::json BodyJson(const CopiedBody& b, const ModelNames& names) {
    auto name = names.bodies.find(b.id);
    // An unknown ID gives a JSON null, which a reader can tell from an empty name. Both branches
    // are wrapped in json because the conditional operator needs one common type.
    return {{"id", b.id},
            {"name", name == names.bodies.end() ? nlohmann::json(nullptr) : nlohmann::json(name->second)},
            {"position", b.position},
            {"orientation", b.orientation},
            {"mean_error", b.meanError},
            {"tracked", b.Tracked()}};
}

}  // namespace

// TEMPORARY until the shared frame JSON lands: only what the transports need.
nlohmann::json FrameObject(const FrameCopy& f, const ModelNames& names) {
    // Made an array explicitly: a default json value is null, and a frame without bodies would
    // then send null and not [].
    nlohmann::json bodies = nlohmann::json::array();
    for (const CopiedBody& b : f.rigidBodies) bodies.push_back(BodyJson(b, names));
    return {{"frame_number", f.frameNumber}, {"arrival_ns", f.arrivalUtcNs}, {"rigid_bodies", bodies}};
}

nlohmann::json RigidBodyMessage(const FrameCopy& f, const CopiedBody& b, const ModelNames& names) {
    nlohmann::json body = BodyJson(b, names);
    body["frame_number"] = f.frameNumber;
    body["arrival_ns"] = f.arrivalUtcNs;
    return body;
}

nlohmann::json TransformsObject(const FrameCopy& f, const ModelNames& names) {
    nlohmann::json transforms = nlohmann::json::array();
    // Splits nanoseconds into whole seconds and the rest: 1500000000 becomes sec 1, nsec
    // 500000000. All transforms of the frame share this stamp.
    const nlohmann::json stamp = {{"sec", f.arrivalUtcNs / 1000000000}, {"nsec", f.arrivalUtcNs % 1000000000}};
    for (const CopiedBody& b : f.rigidBodies) {
        auto name = names.bodies.find(b.id);
        // The child frame needs some text to be addressed by, so a body without a name uses its
        // ID: 7 becomes "7".
        transforms.push_back({{"timestamp", stamp},
                              {"parent_frame_id", "world"},
                              {"child_frame_id", name != names.bodies.end() ? name->second : std::to_string(b.id)},
                              {"translation", {{"x", b.position[0]}, {"y", b.position[1]}, {"z", b.position[2]}}},
                              {"rotation", {{"x", b.orientation[0]}, {"y", b.orientation[1]}, {"z", b.orientation[2]}, {"w", b.orientation[3]}}}});
    }
    return {{"transforms", transforms}};
}

nlohmann::json SceneObject(const FrameCopy&, const ModelNames&) { return {{"deletions", nlohmann::json::array()}, {"entities", nlohmann::json::array()}}; }

std::string TransformsSchema() { return "{\"type\":\"object\"}"; }
std::string SceneSchema() { return "{\"type\":\"object\"}"; }
std::string FrameSchema() { return "{\"type\":\"object\"}"; }

// Indent -1 keeps the text on one line and false leaves UTF-8 unescaped. The replace handler puts
// U+FFFD where bytes are not valid UTF-8; the default handler would throw.
std::string DumpJson(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace kinlume::bridge
