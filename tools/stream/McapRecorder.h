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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tools/output/BoundedQueue.h"
#include "tools/formats/FileSink.h"
#include "tools/formats/FrameJson.h"
#include "tools/formats/mcap/McapWriter.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::stream {

class McapRecorder {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;

    struct Frame {
        FrameSnapshot frame;
        int64_t utcNs = 0;          // the message time (real-time clock, ns since 1970)
        bool arrival = false;       // utcNs is the frame's arrival time, not when it was taken
    };

    McapRecorder() = default;
    ~McapRecorder();
    McapRecorder(const McapRecorder&) = delete;
    McapRecorder& operator=(const McapRecorder&) = delete;

    // Creates the file, writes its header, schemas and channels and starts
    // the thread; false with `error` set when the file cannot be written.
    bool Open(const std::string& path, mcap::Compression compression, std::string& error);
    // The server's description and the model definitions, written into the
    // file when they arrive and again when they change. Frames wait for the
    // first definitions (at most a few seconds), so that they carry names.
    void SetServer(const KinlumeML::ServerDescription& server);
    void SetModels(const KinlumeML::DataDescriptorList& models);
    // Queues one frame; never waits. False when the queue was full (counted in Dropped()).
    bool Push(Frame frame);
    // Writes what is queued and the summary, ends the thread and closes the
    // file; false when a write failed (Error() says why).
    bool Close();

    // Now on the host's real-time clock, ns since 1970.
    static int64_t Now();

    uint64_t Written() const { return m_Written.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }
    // True once a write failed; the recording has stopped then.
    bool Failed() const { return m_Failed.load(); }
    std::string Error() const;

private:
    void Run();
    void WriteDescriptions();
    void WriteFrame(const Frame& frame);
    bool Flush();

    tools::FileSink m_File;
    std::optional<mcap::Writer> m_Writer;   // recording thread only, after Open
    uint16_t m_Transforms = 0, m_Scene = 0, m_FrameChannel = 0;
    tools::BoundedQueue<Frame> m_Queue{QUEUE_FRAMES};
    std::thread m_Thread;
    tools::FrameNames m_Names;              // recording thread only

    mutable std::mutex m_Mutex;             // guards what follows
    std::condition_variable m_ModelsArrived;
    std::optional<KinlumeML::ServerDescription> m_Server;
    std::optional<KinlumeML::DataDescriptorList> m_Models;
    bool m_ServerChanged = false, m_ModelsChanged = false, m_Closing = false;
    std::string m_Error;

    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<bool> m_Failed{false};
};

// kinlume-stream --recover-mcap IN OUT: rewrites IN with a summary, says
// what it kept on `out` (a failure on `err`); the exit code.
int RecoverMcap(const std::string& in, const std::string& out, std::FILE* outText, std::FILE* errText);

}  // namespace kinlume::stream
