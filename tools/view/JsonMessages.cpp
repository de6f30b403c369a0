#include "tools/view/JsonMessages.h"

#include <algorithm>

#include "tools/cli/VersionText.h"
#include "tools/formats/FrameAxes.h"

namespace kinlume::view {

namespace {

constexpr size_t kMaxText = 255;

nlohmann::json RigidBodyJson(const KinlumeML::RigidBody& b, const AxisConversion& axes) {
    float offset[3] = {b.offsetx, b.offsety, b.offsetz};
    axes.Position(offset);
    return {{"name", CleanText(b.Name)}, {"id", b.ID}, {"parent", b.parentID}, {"offset", {offset[0], offset[1], offset[2]}}};
}

}  // namespace

std::string CleanText(std::string_view text) {
    // Text ends at the first NUL, so "Arm \0xyz" becomes "Arm" once the trailing blank is cut too.
    size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string clean;
    // The cap counts input bytes, so dropped control characters are not made up for by later text.
    for (char c : text.substr(0, kMaxText)) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters, which would delete all non-ASCII text.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        clean.push_back(c);
    }
    // Invalid UTF-8 sequences become U+FFFD, so a cut inside a character is harmless too.
    return nlohmann::json::parse(Dump(nlohmann::json(clean))).get<std::string>();
}

nlohmann::json DescriptionJson(const KinlumeML::ServerDescription* d, const std::string& configuredAddress) {
    // Without a description the configured address is still shown; the other members are null.
    if (d == nullptr)
        return {{"name", nullptr}, {"version", nullptr}, {"protocol", nullptr}, {"address", configuredAddress}, {"host", nullptr}};
    std::string address;
    for (size_t i = 0; i < d->HostComputerAddress.size() && i < 4; ++i) {
        if (i > 0) address += '.';
        address += std::to_string(d->HostComputerAddress[i]);
    }
    return {{"name", CleanText(d->HostApp)},
            {"version", tools::VersionText(d->HostAppVersion)},
            {"protocol", tools::VersionText(d->KinlumeVersion)},
            {"address", address},
            {"host", CleanText(d->HostComputerName)}};
}

nlohmann::json ModelsJson(const KinlumeML::DataDescriptorList& models, const AxisConversion& axes) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& model : models) {
        if (!model) continue;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            nlohmann::json names = nlohmann::json::array();
            int count = std::clamp(set.nMarkers, 0, static_cast<int>(set.MarkerNames.size()));
            for (int i = 0; i < count; ++i) names.push_back(CleanText(set.MarkerNames[i].value_or("")));
            list.push_back({{"kind", "markerset"}, {"name", CleanText(set.Name)}, {"markers", names}});
        } else if (model->type == KinlumeML::eRigidbodyData) {
            nlohmann::json body = RigidBodyJson(static_cast<const KinlumeML::RigidBody&>(*model), axes);
            body["kind"] = "rigidbody";
            list.push_back(body);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            nlohmann::json segments = nlohmann::json::array();
            int count = std::clamp(skeleton.nRigidBodies, 0, static_cast<int>(skeleton.RigidBodies.size()));
            for (int i = 0; i < count; ++i) segments.push_back(RigidBodyJson(skeleton.RigidBodies[i], axes));
            list.push_back({{"kind", "skeleton"}, {"name", CleanText(skeleton.Name)}, {"id", skeleton.ID}, {"segments", segments}});
        } else {
            list.push_back({{"kind", "unknown"}, {"type", model->type}});
        }
    }
    return list;
}

// Writes one line with non-ASCII characters unescaped. The default error handler would throw on
// invalid UTF-8; this one puts U+FFFD in its place.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json AxesJson(const AxisConversion& axes) {
    float m[9];
    AxisConversion(axes.To(), Axes::YUpRightHanded).Matrix(m);
    return {{"name", tools::AxesName(axes.To())}, {"to_display", m}};
}

std::string HelloMessage(const nlohmann::json& description, const nlohmann::json& models, const nlohmann::json& stream,
                         int displayRate, const nlohmann::json& axes) {
    return Dump({{"type", "hello"},
                 {"description", description},
                 {"models", models},
                 {"stream", stream},
                 {"displayRate", displayRate},
                 {"axes", axes}});
}

std::string ModelsMessage(const nlohmann::json& models) { return Dump({{"type", "models"}, {"models", models}}); }

std::string DescriptionMessage(const nlohmann::json& description) {
    return Dump({{"type", "description"}, {"description", description}});
}

// Returns a value, not text, so the same object can be nested in HelloMessage or sent alone by
// StreamMessage.
nlohmann::json StreamState(const std::string& state, const std::string& text) {
    return {{"type", "stream"}, {"state", state}, {"text", text}};
}

std::string StreamMessage(const nlohmann::json& stream) { return Dump(stream); }

}  // namespace kinlume::view
