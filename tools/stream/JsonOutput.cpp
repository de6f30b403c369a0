#include "tools/stream/JsonOutput.h"

#include <cerrno>
#include <climits>
#include <string>

#include "tools/formats/JsonLines.h"

namespace kinlume::stream {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

JsonOutput::JsonOutput(std::FILE* out, double intervalSeconds)
    : m_Out(out), m_Fd(OutputDescriptor(out, m_Piece)), m_Interval(intervalSeconds) {
    m_Thread = std::thread([this] { Run(); });
}

JsonOutput::~JsonOutput() { Finish(std::chrono::milliseconds(0)); }

void JsonOutput::Push(const FrameSnapshot& frame) {
    if (!m_Queue.TryPush(frame)) m_Dropped.fetch_add(1);
}

void JsonOutput::SetNames(const ModelNames& names) {
    auto copy = std::make_shared<const ModelNames>(names);
    std::lock_guard lock(m_NamesMutex);
    m_Names = std::move(copy);
}

void JsonOutput::Finish(std::chrono::milliseconds grace) {
    if (!m_Thread.joinable()) return;
    m_Queue.Close();
    // With an interval the newest frame was written when due: nothing is owed.
    if (m_Interval > 0) m_Abandon = true;
    // The writer ends by itself once the queue is empty; the grace bounds the wait for that.
    {
        std::unique_lock lock(m_DoneMutex);
        if (!m_DoneCv.wait_for(lock, grace, [&] { return m_Done; })) m_Abandon = true;
    }
    m_Thread.join();
    // What the writer did not take from the queue.
    while (m_Queue.Pop(std::chrono::milliseconds(0))) m_Left.fetch_add(1);
}

void JsonOutput::Run() {
    std::optional<FrameSnapshot> newest;
    auto last = Clock::now() - std::chrono::hours(1);
    while (!m_Abandon && !m_Failed) {
        auto frame = m_Queue.Pop(kPoll);
        if (!frame && m_Queue.Closed()) break;
        if (m_Interval <= 0) {
            if (frame) WriteLine(*frame);
            continue;
        }
        if (frame) newest = std::move(frame);
        const auto now = Clock::now();
        if (newest && now - last >= std::chrono::duration<double>(m_Interval)) {
            last = now;
            WriteLine(*newest);
            newest.reset();
        }
    }
    {
        std::lock_guard lock(m_DoneMutex);
        m_Done = true;
    }
    m_DoneCv.notify_all();
}

void JsonOutput::WriteLine(const FrameSnapshot& frame) {
    std::shared_ptr<const ModelNames> names;
    {
        std::lock_guard lock(m_NamesMutex);
        names = m_Names;
    }
    m_Line.clear();  // kept between frames: a studio line is tens of kilobytes
    AppendFrameJson(m_Line, frame, *names);
    m_Line += '\n';
    if (WriteAll(m_Line)) m_Written.fetch_add(1);
    else m_Left.fetch_add(1);
}

}  // namespace kinlume::stream
