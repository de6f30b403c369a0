// kinlume-stream's status table on a real terminal: tmux runs it in an 80x24
// pane, and the pane must show every rigid body's pose that fits, with the
// rest summarised, and no line wider than the terminal; a stream that stops
// leaves one message and one table, marked stale.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "support/ProcessRunner.h"
#include "ToolFixtures.h"
#include "support/Wait.h"
#include "tools/sim/SimServer.h"

namespace kinlume::test {
namespace {

std::string Tmux() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

struct TableCase {
    int bodies;
    int rowsShown;     // body rows that fit 24 lines with the header lines
    bool summarised;
};

TEST(StreamStatus, TheTableFitsAnEightyByTwentyFourTerminal) {
    const std::string tmux = Tmux();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed: the terminal table is not tested";
    const std::regex row(R"(^RigidBody(\d+) +-?\d+\.\d{3} +-?\d+\.\d{3} +-?\d+\.\d{3} +-?\d+\.\d +-?\d+\.\d +-?\d+\.\d$)");
    for (const TableCase& c : {TableCase{3, 3, false}, TableCase{40, 20, true}}) {
        const std::string server = "kinlume-test-" + std::to_string(getpid()) + "-" + std::to_string(c.bodies);
        const std::string command = kStream + " --simulate -t 20 --rigid-bodies " + std::to_string(c.bodies);
        ProcessResult started = RunProcess({tmux, "-L", server, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", command}, kTimeout);
        ASSERT_EQ(started.exitCode, 0) << started.err;
        // Until the table shows its last row (or the summary).
        std::vector<std::string> lines;
        int bodyRows = 0;
        bool summary = false;
        WaitFor([&] {
            ProcessResult pane = RunProcess({tmux, "-L", server, "capture-pane", "-p"}, kTimeout);
            lines.clear();
            std::stringstream text(pane.out);
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            bodyRows = 0;
            summary = false;
            for (const auto& line : lines) {
                bodyRows += std::regex_match(line, row);
                summary = summary || line.find("more rigid bodies") != std::string::npos;
            }
            return bodyRows >= c.rowsShown && summary == c.summarised;
        }, std::chrono::seconds(12), std::chrono::milliseconds(100));
        RunProcess({tmux, "-L", server, "kill-server"}, kTimeout);
        std::string pane;
        for (const auto& line : lines) pane += line + "\n";
        EXPECT_EQ(bodyRows, c.rowsShown) << pane;
        EXPECT_EQ(summary, c.summarised) << pane;
        EXPECT_LE(lines.size(), 24u);
        for (const auto& line : lines) EXPECT_LE(line.size(), 80u) << line;
        for (int i = 1; i <= c.rowsShown; ++i)
            EXPECT_NE(pane.find("RigidBody" + std::to_string(i) + " "), std::string::npos) << "RigidBody" << i << " missing:\n" << pane;
    }
}

TEST(StreamStatus, AStoppedStreamLeavesOneMessageAndAStaleTable) {
    const std::string tmux = Tmux();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed: the terminal table is not tested";
    sim::SimOptions options = UnicastSim();
    options.frames = 100;  // half a second, then silence
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::string name = "kinlume-test-" + std::to_string(getpid()) + "-stale";
    const std::string command = kStream + " -u -p " + std::to_string(server.CommandPort()) + " -t 20";
    ProcessResult started = RunProcess({tmux, "-L", name, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", command}, kTimeout);
    ASSERT_EQ(started.exitCode, 0) << started.err;
    std::string pane;
    WaitFor([&] {
        pane = RunProcess({tmux, "-L", name, "capture-pane", "-p"}, kTimeout).out;
        return pane.find("[stale] ") != std::string::npos;
    }, std::chrono::seconds(15), std::chrono::milliseconds(100));
    RunProcess({tmux, "-L", name, "kill-server"}, kTimeout);
    size_t messages = 0;
    for (size_t at = pane.find("no frames from"); at != std::string::npos; at = pane.find("no frames from", at + 1)) ++messages;
    EXPECT_EQ(messages, 1u) << pane;
    EXPECT_EQ(pane.find("Nothing heard"), std::string::npos) << "the library's line for the same silence: " << pane;
    // One table, below the message, its first line marked.
    size_t tables = 0;
    for (size_t at = pane.find(" fps  latency "); at != std::string::npos; at = pane.find(" fps  latency ", at + 1)) ++tables;
    EXPECT_EQ(tables, 1u) << pane;
    EXPECT_GT(pane.find("[stale] "), pane.find("no frames from")) << pane;
}

}  // namespace
}  // namespace kinlume::test
