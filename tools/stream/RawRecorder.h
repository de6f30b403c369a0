// A raw recording (see RawRecording.h) written on a thread of its own behind
// a bounded queue: the receiving thread only queues each datagram, a slow
// disk drops datagrams at the queue (counted), and the file is flushed at
// least once a second, always after a whole datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/output/BoundedQueue.h"
#include "tools/formats/FileSink.h"
#include "tools/formats/RawRecording.h"

namespace kinlume::tools {

class RawRecorder {
public:
    static constexpr size_t QUEUE_DATAGRAMS = 8192;

    RawRecorder() = default;
    ~RawRecorder();
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    // Creates the file, writes the magic and starts the thread.
    bool Open(const std::string& path, std::string& error);
    // Queues one datagram that arrived at `arrival`; never waits.
    bool Push(const sFrameArrival& arrival, const uint8_t* data, size_t size);
    // Writes what is queued and closes; false when a write failed. Push may
    // be called meanwhile from another thread (and is then refused).
    bool Close();
    bool IsOpen() const { return m_Open.load(); }

    uint64_t Written() const { return m_Written.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }
    bool Failed() const { return m_Failed.load(); }
    const std::string& Error() const { return m_File.Error(); }

private:
    void Run();

    FileSink m_File;
    BoundedQueue<RawDatagram> m_Queue{QUEUE_DATAGRAMS};
    std::thread m_Thread;
    std::atomic<bool> m_Open{false};
    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<bool> m_Failed{false};
};

}  // namespace kinlume::tools
