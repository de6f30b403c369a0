// Feeds arbitrary bytes to the model-definition decoder and walks the list it
// returns: every entry below the count, every name and marker name.
#include <cstring>

#include "FuzzInput.h"
#include "RecordChecks.h"
#include "protocol/DescriptionRegistry.h"
#include "protocol/ModelDecoder.h"

namespace {

using kinlume::test::Require;
using kinlume::test::Walk;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kinlume::test::FuzzInput input;
    if (!kinlume::test::SplitInput(data, size, input)) return 0;
    bool truncated = false;
    const kinlume::sDataDescriptions* list =
        kinlume::UnpackModelDefinitions(input.payload.get(), input.size, input.version, &truncated);
    Require(list != nullptr);
    Walk(*list);
    // Lists are kept for the life of the process; a fuzzing run makes
    // millions of them, so drop each once it has been checked.
    kinlume::DiscardAllDescriptionLists();
    return 0;
}
