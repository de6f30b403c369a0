#include "tools/stream/RawRecorder.h"

namespace kinlume::tools {

RawRecorder::~RawRecorder() { Close(); }

bool RawRecorder::Open(const std::string& path, std::string& error) {
    if (!m_File.Open(path, error)) return false;
    m_File.Append(std::string_view(RAW_MAGIC, sizeof RAW_MAGIC));
    if (!m_File.Flush()) {
        error = m_File.Error();
        m_File.Close();
        return false;
    }
    m_Thread = std::thread(&RawRecorder::Run, this);
    m_Open = true;
    return true;
}

bool RawRecorder::Push(const sFrameArrival& arrival, const uint8_t* data, size_t size) {
    // After a failed write nothing more is recorded: that is no datagram lost to a slow disk.
    if (m_Failed || !m_Open) return false;
    if (size > RAW_MAX_DATAGRAM || !m_Queue.TryPush(RawDatagram{arrival, 0, std::vector<uint8_t>(data, data + size)})) {
        m_Dropped.fetch_add(1);
        return false;
    }
    return true;
}

bool RawRecorder::Close() {
    m_Open = false;
    m_Queue.Close();
    if (m_Thread.joinable()) m_Thread.join();
    if (!m_File.Close()) m_Failed = true;
    return !m_Failed;
}

void RawRecorder::Run() {
    using Clock = std::chrono::steady_clock;
    auto lastFlush = Clock::now();
    constexpr size_t kFlushBytes = 1 << 20;
    std::string record;
    while (true) {
        std::optional<RawDatagram> datagram = m_Queue.Pop(std::chrono::milliseconds(200));
        if (datagram) {
            record.clear();
            AppendRawRecord(record, datagram->arrival, datagram->bytes.data(), datagram->bytes.size());
            m_File.Append(record);
            m_Written.fetch_add(1);
        } else if (m_Queue.Closed()) {
            break;
        }
        auto now = Clock::now();
        if (now - lastFlush >= std::chrono::seconds(1) || m_File.Pending() > kFlushBytes) {
            lastFlush = now;
            if (!m_File.Flush()) m_Failed = true;
        }
    }
}

}  // namespace kinlume::tools
