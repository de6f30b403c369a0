#include "tools/stream/JsonOutput.h"

#include <cstdint>

namespace kinlume::stream {

// Windows cannot wait for a console or a pipe to take more: the lines are
// written the ordinary way, so a reader that never reads holds the writer
// (and the end of the run) until it reads or goes away.
int JsonOutput::OutputDescriptor(std::FILE*, size_t& piece) {
    piece = SIZE_MAX;
    return -1;
}

bool JsonOutput::WriteAll(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), m_Out) == text.size() && std::fflush(m_Out) == 0;
}

}  // namespace kinlume::stream
