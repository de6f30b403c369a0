#include "tools/formats/JsonLines.h"

#include "tools/formats/FrameJson.h"

namespace kinlume::tools {

std::string FrameJson(const FrameSnapshot& f, const FrameNames& names, Axes axes) {
    std::string line;
    AppendFrameJson(line, f, names, axes);
    return line;
}

void AppendFrameJson(std::string& line, const FrameSnapshot& f, const FrameNames& names, Axes axes) {
    FrameContext context = ContextOf(f, axes);
    context.timeS = f.time;
    AppendFrameObject(line, f, names, context);
}

}  // namespace kinlume::tools
