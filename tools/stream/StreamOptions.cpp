#include "tools/stream/StreamOptions.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <vector>

#include "tools/cli/EulerOrders.h"
#include "tools/formats/mcap/Zstd.h"
#include "tools/stream/CsvRecorder.h"
#include "tools/formats/Sidecar.h"

namespace kinlume::stream {

namespace {

const char* const kExitCodes =
    "Exit codes: 0 what was asked happened (the frames, the seconds with a stream, the command's reply);\n"
    "1 no connection, the connection was lost, or a recording could not be written; 2 bad usage;\n"
    "3 a request refused or unanswered; 130 stopped by Ctrl-C (a second Ctrl-C exits at once).";

struct StreamCommandLine {
    CLI::App app{"Connects to a tracking server, prints its description and model definitions,\n"
                 "then shows the live stream.",
                 "kinlume-stream"};
    // Kept as text because the option accepts names; ParseStreamOptions turns it into an index.
    // The default is entry 0 of kEulerNames.
    std::string euler = "XYZs";
    // Held so that AddMcapOptions can bind to the same object the constructor received.
    StreamOptions& m_O;
    // Becomes the flag c3dMillimetres in CheckC3dOptions, so the default leaves that flag false.
    std::string c3dUnits = "m";

    std::string mcapCompression = "none";

    void AddMcapOptions(const std::string& output);

    explicit StreamCommandLine(StreamOptions& o) : m_O(o) {
        app.get_formatter()->column_width(34);
        app.footer(kExitCodes);
        tools::AddVersionFlag(app);
        tools::AddConnectionOptions(app, o.connection);
        tools::AddAxesOptions(app, o.axes, "CSV, --json and the status (MCAP and C3D are Z-up)");
        const std::string output = "Output";
        app.add_option("-o,--record", o.recordCsv, "write rigid bodies to FILE (CSV) and markers to FILE-markers")->option_text("FILE")->group(output);
        app.add_option("--record-raw", o.recordRaw, "write the datagrams as they arrived (for kinlume-sim --replay)")->option_text("FILE")->group(output);
        app.add_option("--record-c3d", o.recordC3d, "write the markers and the rigid bodies' axes as C3D points (biomechanics software)")
            ->option_text("FILE")
            ->group(output);
        app.add_option("--c3d-units", c3dUnits, "with --record-c3d: the points' unit")
            ->check(CLI::IsMember({"m", "mm"}))
            ->option_text("m|mm (default m)")
            ->group(output);
        app.add_option("-e,--euler", euler, "Euler order of the angles shown and recorded: " + tools::EulerOrdersHelp())->option_text("ORDER (default XYZs)")
            ->check(CLI::IsMember(tools::EulerOrders()))
            ->capture_default_str()
            ->group(output);
        app.add_flag("--plain", o.plain, "periodic status lines even on a terminal")->group(output);
        app.add_flag("--json", o.json,
                     "write each frame as one line of JSON to stdout (descriptions and status go to stderr)")
            ->group(output);
        app.add_option("--json-interval", o.jsonInterval, "with --json: the newest frame every S seconds instead of every frame")
            ->check(tools::PositiveSeconds())
            ->option_text("S")
            ->group(output);
        app.add_flag("--force", o.force, "let the recordings (and --recover-mcap OUT) replace files that exist")->group(output);
        app.add_flag("--wide", o.wide, "with --record: one row per frame, with Body:x_m-style columns for every rigid body")
            ->group(output);
        AddMcapOptions(output);
        const std::string run = "Run";
        app.add_option("-c,--command", o.command, "send one text request and print the reply")->option_text("TEXT")
            ->check([](const std::string& text) -> std::string {
                if (text.empty()) return "expected a request text";
                if (text.size() > 1000) return "expected a request of at most 1000 characters";
                return {};
            })
            ->group(run);
        app.add_option("-n,--frames", o.frames, "stop after N frames")->check(CLI::Range(1L, 2000000000L))->option_text("N")->group(run);
        app.add_option("-t,--seconds", o.seconds, "stop after S seconds (--simulate: 15 by default)")
            ->check(tools::PositiveSeconds())
            ->option_text("S")
            ->group(run);
    }
};

void StreamCommandLine::AddMcapOptions(const std::string& output) {
    app.add_option("--record-mcap", m_O.recordMcap, "write transforms, a 3D scene and the full frames to FILE (MCAP, for Foxglove)")
        ->option_text("FILE")
        ->group(output);
    app.add_option("--mcap-compression", mcapCompression, "with --record-mcap: none (the default) or zstd chunks")
        ->option_text("KIND")
        ->check(CLI::IsMember({"none", "zstd"}))
        ->group(output);
    // Exactly two values are required, so after a successful parse the vector is either empty or
    // holds IN at 0 and OUT at 1. CheckMcapOptions relies on this when it indexes both.
    app.add_option("--recover-mcap", m_O.recoverMcap, "rewrite the MCAP file IN of a killed recording, with its index, as OUT, and exit")
        ->expected(2)
        ->option_text("IN OUT")
        ->group(output);
}

// True when two names lead to the same file, existing or not: the same
// path, or two links (hard or symbolic) to one file.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored)) return true;
    return std::filesystem::equivalent(a, b, ignored);
}

// The MCAP file is written in one pass, so a device or a pipe will do; it
// must not be a folder or another recording's file.
std::string CheckMcapOptions(const StreamCommandLine& line, StreamOptions& o) {
    o.mcapZstd = line.mcapCompression == "zstd";
    if (line.app.count("--mcap-compression") && o.recordMcap.empty()) return "--mcap-compression needs --record-mcap";
    if (o.mcapZstd && !mcap::ZstdAvailable()) return "--mcap-compression zstd: this build of kinlume-stream has no zstd";
    if (!o.recoverMcap.empty() && SameFile(o.recoverMcap[0], o.recoverMcap[1]))
        return "--recover-mcap: IN and OUT name the same file";
    if (!o.recoverMcap.empty() && !o.force && std::filesystem::is_regular_file(o.recoverMcap[1]))
        return "--recover-mcap: " + o.recoverMcap[1] + " exists (--force replaces it)";
    if (line.app.count("--record-mcap") == 0) return {};
    if (o.recordMcap.empty()) return "--record-mcap: expected a file name";
    if (std::filesystem::is_directory(o.recordMcap)) return "--record-mcap: " + o.recordMcap + " is a folder";
    std::vector<std::string> others = {o.recordRaw};
    if (!o.recordCsv.empty()) others.insert(others.end(), {o.recordCsv, MarkersPath(o.recordCsv), SidecarPath(o.recordCsv)});
    for (const std::string& other : others)
        if (!other.empty() && SameFile(other, o.recordMcap)) return "--record-mcap names the same file as another recording: " + other;
    // A device (/dev/null, a pipe) is written as a stream; only a recording that exists is protected.
    if (!o.force && std::filesystem::is_regular_file(o.recordMcap))
        return "--record-mcap: " + o.recordMcap + " exists (--force replaces it)";
    return {};
}

// --record writes FILE and FILE-markers beside it: FILE must be a regular
// file or a new one, never a device.
std::string CheckRecordPath(const std::string& option, const std::string& path) {
    if (path.empty()) return option + ": expected a file name";
    std::error_code ignored;
    // status follows links, so a link to a regular file is accepted and a link to a device is
    // refused. A missing file passes, since it can be created.
    const auto status = std::filesystem::status(path, ignored);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return option + ": " + path + " is not a regular file";
    return {};
}

// A recording is never replaced by accident: without --force, none of the
// files an option writes may exist.
std::string CheckNewFiles(const std::string& option, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // A dangling link counts too: writing through it would make a file somewhere else.
        std::error_code ignored;
        // symlink_status looks at the link itself, unlike the status call in CheckRecordPath,
        // which sees a dangling link as a missing file.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
            return option + ": " + path + " exists (--force replaces it)";
    }
    return {};
}

// --record-c3d rewrites its header in place, so FILE is a regular file;
// with changed model definitions FILE-2, FILE-3... follow it.
std::string CheckC3dOptions(const StreamCommandLine& line, StreamOptions& o) {
    o.c3dMillimetres = line.c3dUnits == "mm";
    if (line.app.count("--c3d-units") && o.recordC3d.empty()) return "--c3d-units needs --record-c3d";
    if (line.app.count("--record-c3d") == 0) return {};
    std::string problem = CheckRecordPath("--record-c3d", o.recordC3d);
    if (!problem.empty()) return problem;
    // The assignment sits behind the test of force, so with --force the existence check is skipped
    // and problem stays empty.
    if (!o.force && !(problem = CheckNewFiles("--record-c3d", {o.recordC3d})).empty()) return problem;
    // This comparison runs even with --force, because replacing an old file is allowed but two
    // recordings sharing one file is not.
    std::vector<std::string> others = {o.recordRaw, o.recordMcap};
    if (!o.recordCsv.empty()) others.insert(others.end(), {o.recordCsv, MarkersPath(o.recordCsv), SidecarPath(o.recordCsv)});
    for (const std::string& other : others)
        if (!other.empty() && SameFile(other, o.recordC3d)) return "--record-c3d names the same file as another recording: " + other;
    return {};
}

}  // namespace

// The constructor needs an object to bind to, so a throwaway one is used. Nothing is parsed; the
// help comes from the declarations alone, the same ones ParseStreamOptions uses.
std::string StreamUsage() {
    StreamOptions ignored;
    StreamCommandLine line(ignored);
    return line.app.help();
}

tools::ParseOutcome ParseStreamOptions(int argc, const char* const* argv, StreamOptions& o) {
    StreamCommandLine line(o);
    return tools::ParseCommandLine(line.app, argc, argv, [&]() -> std::string {
        std::string problem = tools::FinishConnectionOptions(line.app, o.connection);
        if (!problem.empty()) return problem;
        o.eulerOrder = tools::EulerOrders().at(line.euler);
        o.haveCommand = line.app.count("--command") > 0;
        if (!o.recordCsv.empty() && !(problem = CheckRecordPath("--record", o.recordCsv)).empty()) return problem;
        if (!o.recordRaw.empty() && !(problem = CheckRecordPath("--record-raw", o.recordRaw)).empty()) return problem;
        if (!o.force && !o.recordCsv.empty() &&
            !(problem = CheckNewFiles("--record", {o.recordCsv, MarkersPath(o.recordCsv), SidecarPath(o.recordCsv)})).empty())
            return problem;
        if (!o.force && !o.recordRaw.empty() && !(problem = CheckNewFiles("--record-raw", {o.recordRaw})).empty()) return problem;
        if (!o.recordCsv.empty() && !o.recordRaw.empty()) {
            for (const std::string& csvFile : {o.recordCsv, MarkersPath(o.recordCsv), SidecarPath(o.recordCsv)})
                if (SameFile(csvFile, o.recordRaw)) return "--record and --record-raw name the same file " + csvFile;
        }
        if (!(problem = CheckMcapOptions(line, o)).empty()) return problem;
        if (!(problem = CheckC3dOptions(line, o)).empty()) return problem;
        if (line.app.count("--json-interval") && !o.json) return "--json-interval needs --json";
        if (o.wide && o.recordCsv.empty()) return "--wide needs --record";
        if (o.connection.simulate && o.frames == 0 && o.seconds == 0) o.seconds = 15;
        return {};
    });
}

}  // namespace kinlume::stream
