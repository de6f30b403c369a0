// Feeds arbitrary bytes to the frame decoder, three times into one record
// (the input's version, the other layout family, the input's version again),
// so that reuse and release of earlier arrays are exercised too; then checks
// what a successful decode promises and touches every array it filled.
#include <cstring>
#include <memory>

#include "FuzzInput.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace {

using kinlume::fuzz::Require;

volatile float g_Sink;

void CheckLog(int, const char* text) { Require(std::strlen(text) < kinlume::LOG_LINE_SIZE); }

void TouchBody(const kinlume::sRigidBodyData& body, bool details) {
    Require(body.nMarkers >= 0 && body.nMarkers <= kinlume::MAX_RIGIDBODY_MARKERS);
    float sum = 0;
    for (int m = 0; m < body.nMarkers; ++m) {
        sum += body.Markers[m][0] + body.Markers[m][2];
        if (details) sum += static_cast<float>(body.MarkerIdArray[m]) + body.MarkerSizeArray[m];
        else if (body.MarkerIdArray != nullptr) sum += static_cast<float>(body.MarkerIdArray[m]);
    }
    g_Sink = sum;
}

void Check(const kinlume::sFrameOfMocapData& frame, int result, int size, kinlume::ProtocolVersion version) {
    if (result == 1) return;
    Require(result >= 32 && result <= size + 4);
    Require(frame.nMarkerSets >= 0 && frame.nMarkerSets <= kinlume::MAX_MARKERSETS);
    Require(frame.nRigidBodies >= 0 && frame.nRigidBodies <= kinlume::MAX_RIGIDBODIES);
    Require(frame.nSkeletons >= 0 && frame.nSkeletons <= kinlume::MAX_SKELETONS);
    Require(frame.nMarkers >= 0 && frame.nMarkers <= kinlume::MAX_LABELED_MARKERS);
    const bool details = version.major >= 2;
    float sum = 0;
    for (int i = 0; i < frame.nMarkerSets; ++i) {
        const kinlume::sMarkerSetData& set = frame.MarkerSets[i];
        Require(strnlen(set.MarkerSetName, sizeof set.MarkerSetName) < sizeof set.MarkerSetName);
        Require(set.nMarkers >= 0);
        for (int m = 0; m < set.nMarkers; ++m) sum += set.Markers[m][1];
    }
    for (int m = 0; m < frame.nOtherMarkers; ++m) sum += frame.OtherMarkers[m][1];
    for (int i = 0; i < frame.nRigidBodies; ++i) TouchBody(frame.RigidBodies[i], details);
    const bool skeletons = version.major > 2 || (version.major == 2 && version.minor > 0);
    for (int s = 0; skeletons && s < frame.nSkeletons; ++s) {
        Require(frame.Skeletons[s].nRigidBodies >= 0);
        for (int j = 0; j < frame.Skeletons[s].nRigidBodies; ++j) TouchBody(frame.Skeletons[s].RigidBodies[j], details);
    }
    g_Sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kinlume::fuzz::FuzzInput input;
    if (!kinlume::fuzz::SplitInput(data, size, input)) return 0;
    kinlume::SetLogCallbackGlobal(&CheckLog);
    kinlume::SetVerbosityGlobal(kinlume::Verbosity_Debug);

    auto frame = std::make_unique<kinlume::sFrameOfMocapData>();
    const kinlume::ProtocolVersion other{static_cast<uint8_t>(input.version.major >= 2 ? 1 : 3), 0};
    for (kinlume::ProtocolVersion version : {input.version, other, input.version}) {
        const int result = kinlume::UnpackFrameOfData(input.payload.get(), input.size, frame.get(), version);
        Check(*frame, result, input.size, version);
    }
    kinlume::ReleaseFrameArrays(*frame);

    // The same sequence into a record that keeps its arrays between frames.
    auto kept = std::make_unique<kinlume::sFrameOfMocapData>();
    kinlume::FrameCapacity capacity;
    for (kinlume::ProtocolVersion version : {input.version, other, input.version}) {
        const int result =
            kinlume::UnpackFrameOfData(input.payload.get(), input.size, kept.get(), version, capacity);
        Check(*kept, result, input.size, version);
    }
    kinlume::ReleaseFrameArrays(*kept, capacity);
    return 0;
}
