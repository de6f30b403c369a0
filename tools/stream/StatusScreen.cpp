#include "tools/stream/StatusScreen.h"

#include <vector>

#include "tools/platform/Console.h"

namespace kinlume::stream {

std::atomic<int> StatusScreen::s_TableLines{0};

StatusScreen::StatusScreen(std::FILE* out, std::FILE* err, bool terminal) : m_Out(out), m_Err(err), m_Terminal(terminal) {}

void StatusScreen::Note(const std::string& line) {
    const int drawn = s_TableLines.exchange(0);
    if (m_Terminal && drawn > 0) {
        std::fprintf(m_Out, "\033[%dF\033[J", drawn);
        std::fflush(m_Out);
    }
    std::fprintf(m_Err, "%skinlume-stream: %s\n", m_Terminal ? "\r\033[K" : "", line.c_str());
    std::fflush(m_Err);
}

void StatusScreen::Show(const StreamStatus& status, double fps, const std::string& eulerOrder) {
    if (!m_Terminal) {
        std::fprintf(m_Out, "%s\n", FormatStatus(status, fps, eulerOrder, 0).c_str());
        std::fflush(m_Out);
        return;
    }
    int width = 0;
    int height = 0;
    tools::TerminalSize(m_Out, width, height);
    const std::vector<std::string> table = FormatStatusTable(status, fps, eulerOrder, width - 1, height);
    // Back to the table's first line, then every line rewritten and the rest cleared.
    const int drawn = s_TableLines.exchange(static_cast<int>(table.size()));
    std::string frame = drawn > 0 ? "\033[" + std::to_string(drawn) + "F" : "\r";
    for (const std::string& line : table) frame += "\033[K" + line + "\n";
    frame += "\033[J";
    std::fputs(frame.c_str(), m_Out);
    std::fflush(m_Out);
}

}  // namespace kinlume::stream
