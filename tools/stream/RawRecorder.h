// A raw recording (see RawRecording.h) of the datagrams that the library
// hands over as they arrive, written on a thread of its own behind a bounded
// queue: the listener thread only queues each datagram, a slow disk drops
// datagrams at the queue (counted), and the file is flushed at least once a
// second, always after a whole datagram.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <string>

#include "tools/formats/FileSink.h"
#include "tools/formats/RawRecording.h"
#include "tools/output/Output.h"

namespace kinlume::tools {

class RawRecorder : public Output<RawDatagram> {
public:
    static constexpr size_t QUEUE_DATAGRAMS = 8192;

    RawRecorder();
    ~RawRecorder() override;

    // Creates the file, writes the magic and starts the writer.
    bool Open(const std::string& path, std::string& error);
    // Queues one datagram that arrived at `arrival`; never waits. A datagram
    // too long for the file's layout counts as dropped.
    bool Push(const sFrameArrival& arrival, const uint8_t* data, size_t size);
    // The library's datagram callback, with the recorder as its user data.
    static void OnDatagram(const unsigned char* datagram, int size, const sFrameArrival* arrival, void* recorder);

private:
    Outcome Write(RawDatagram& datagram) override;
    void Tick(Clock::time_point now) override;
    void Finish() override;

    FileSink m_File;
    std::string m_Record;  // writer thread only
    Clock::time_point m_LastFlush = Clock::now();
};

}  // namespace kinlume::tools
