#include "tools/stream/RawRecorder.h"

#include <vector>

namespace kinlume::tools {

RawRecorder::RawRecorder() : Output("raw", QUEUE_DATAGRAMS, std::chrono::milliseconds(200)) {}

RawRecorder::~RawRecorder() { Close(); }

bool RawRecorder::Open(const std::string& path, std::string& error) {
    if (!m_File.Open(path, error)) return false;
    m_File.Append(std::string_view(RAW_MAGIC, sizeof RAW_MAGIC));
    if (!m_File.Flush()) {
        error = m_File.Error();
        m_File.Close();
        return false;
    }
    StartWriter();
    return true;
}

bool RawRecorder::Push(const sFrameArrival& arrival, const uint8_t* data, size_t size) {
    if (Refusing()) return false;
    if (size > RAW_MAX_DATAGRAM) {
        CountDropped();
        return false;
    }
    return Output::Push(RawDatagram{arrival, 0, std::vector<uint8_t>(data, data + size)});
}

void RawRecorder::OnDatagram(const unsigned char* datagram, int size, const sFrameArrival* arrival, void* recorder) {
    static_cast<RawRecorder*>(recorder)->Push(*arrival, datagram, static_cast<size_t>(size));
}

RawRecorder::Outcome RawRecorder::Write(RawDatagram& datagram) {
    m_Record.clear();
    AppendRawRecord(m_Record, datagram.arrival, datagram.bytes.data(), datagram.bytes.size());
    m_File.Append(m_Record);
    return Outcome::Written;
}

void RawRecorder::Tick(Clock::time_point now) {
    constexpr size_t kFlushBytes = 1 << 20;
    if (now - m_LastFlush < std::chrono::seconds(1) && m_File.Pending() <= kFlushBytes) return;
    m_LastFlush = now;
    if (!m_File.Flush()) Fail(m_File.Error());
}

void RawRecorder::Finish() {
    if (!m_File.Close()) Fail(m_File.Error());
}

}  // namespace kinlume::tools
