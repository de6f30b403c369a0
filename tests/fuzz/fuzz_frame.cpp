// Feeds arbitrary bytes to the frame decoder, three times into one record
// (the input's version, the other layout family, the input's version again),
// so that reuse and release of earlier arrays are exercised too; then checks
// what a successful decode promises and touches every array it filled.
#include <cstring>
#include <memory>

#include "FuzzInput.h"
#include "RecordChecks.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace {

using kinlume::test::Check;
using kinlume::test::CheckLog;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kinlume::test::FuzzInput input;
    if (!kinlume::test::SplitInput(data, size, input)) return 0;
    kinlume::SetLogCallbackGlobal(&CheckLog);
    kinlume::SetVerbosityGlobal(kinlume::Verbosity_Debug);

    auto frame = std::make_unique<kinlume::sFrameOfMocapData>();
    // A version of the other layout of rigid-body blocks.
    const kinlume::ProtocolVersion other{static_cast<uint8_t>(kinlume::CarriesMarkerDetails(input.version) ? 1 : 3), 0};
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
