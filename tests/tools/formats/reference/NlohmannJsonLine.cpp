#include "tests/tools/formats/reference/NlohmannJsonLine.h"

#include "tests/tools/formats/reference/NlohmannFrameJson.h"

namespace kinlume::test::reference {

std::string NlohmannFrameLine(const tools::FrameSnapshot& f, const tools::FrameNames& names, Axes axes) {
    tools::FrameContext context = tools::ContextOf(f, axes);
    context.timeS = f.time;
    return reference::FrameObject(f, names, context).dump();
}

}  // namespace kinlume::test::reference
