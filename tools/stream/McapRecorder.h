// MCAP recording of frames for Foxglove and robotics tooling: three
// JSON-encoded channels per frame (/kinlume/transforms, /kinlume/scene,
// /kinlume/frame), the server's description as metadata and the model
// definitions as attachments. Frames are written on a thread of their own
// behind a bounded queue (a slow disk drops frames at the queue, counted);
// a chunk is closed and written at least once a second, so a killed
// process leaves a file that a streaming reader reads up to its last whole
// chunk.
#pragma once

#include <kinlume/KinlumeClientML.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/formats/FileSink.h"
#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/mcap/McapWriter.h"
#include "tools/output/Output.h"

namespace kinlume::stream {

class McapRecorder : public tools::Output<tools::SharedFrame> {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;

    // Every coordinate converted by `axes` (to Foxglove's Z-up world).
    explicit McapRecorder(const AxisConversion& axes);
    ~McapRecorder() override;

    // Creates the file, writes its header, schemas, channels and the
    // metadata "kinlume.axes" (the file's axes and the server's), and starts
    // the writer; false with `error` set when the file cannot be written.
    // The server's description goes into the file as metadata and the model
    // definitions as an attachment, when they arrive and again when they
    // change; frames wait for the first description (at most a few
    // seconds), so that they carry names.
    bool Open(const std::string& path, mcap::Compression compression, std::string& error);

private:
    void Described(const tools::ServerInfo& info) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Tick(Clock::time_point now) override;
    void Finish() override;
    // Closes the open chunk and writes everything ready; false after a failure.
    bool Flush();
    // Appends what the writer has ready to the file.
    void TakeReady();

    tools::FileSink m_File;
    std::optional<mcap::Writer> m_Writer;   // writer thread only, after Open
    uint16_t m_Transforms = 0, m_Scene = 0, m_FrameChannel = 0;
    tools::FrameInAxes m_Axes;              // writer thread only
    tools::FrameNames m_Names;              // writer thread only
    std::string m_Server;                   // the description and definitions written last, as JSON
    std::string m_Models;
    Clock::time_point m_ChunkOpened = Clock::now();
};

// kinlume-stream --recover-mcap IN OUT: rewrites IN with a summary, says
// what it kept on `out` (a failure on `err`); the exit code.
int RecoverMcap(const std::string& in, const std::string& out, std::FILE* outText, std::FILE* errText);

}  // namespace kinlume::stream
