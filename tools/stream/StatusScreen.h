// Where kinlume-stream shows its status and tells its messages. On a
// terminal the status is one table, redrawn in place; a message takes the
// table's place and the next drawing comes under it, so the screen keeps
// one table below the messages. Elsewhere the status is a line each time.
//
// The library's log lines, printed on any thread by the tools' log printer,
// also come below the table: LinePrinted() makes the next drawing start
// afresh under them. One screen per process: there is one terminal.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "tools/stream/StatusLine.h"

namespace kinlume::stream {

class StatusScreen {
public:
    // The status goes to `out` (stdout, or stderr with --json), the messages
    // to `err`, each line beginning "kinlume-stream: ".
    StatusScreen(std::FILE* out, std::FILE* err, bool terminal);

    bool Terminal() const { return m_Terminal; }
    void Note(const std::string& line);
    // One drawing: the table for the terminal's size, or one line.
    void Show(const StreamStatus& status, double fps, const std::string& eulerOrder);

    // For the library's log printer (any thread).
    static void LinePrinted() { s_TableLines = 0; }

private:
    std::FILE* m_Out;
    std::FILE* m_Err;
    const bool m_Terminal;
    // Lines of the table on the terminal; 0 when the next drawing starts afresh.
    static std::atomic<int> s_TableLines;
};

}  // namespace kinlume::stream
