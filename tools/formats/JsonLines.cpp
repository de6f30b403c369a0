#include "tools/formats/JsonLines.h"

#include "tools/formats/FrameJson.h"

namespace kinlume::tools {

std::string FrameJson(const FrameSnapshot& f, const FrameNames& names) {
    std::string line;
    AppendFrameJson(line, f, names);
    return line;
}

void AppendFrameJson(std::string& line, const FrameSnapshot& f, const FrameNames& names) {
    FrameContext context = ContextOf(f);
    context.timeS = f.time;
    AppendFrameObject(line, f, names, context);
}

}  // namespace kinlume::tools
