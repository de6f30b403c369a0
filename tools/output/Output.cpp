#include "tools/output/Output.h"

namespace kinlume::tools {

namespace {

// How long an output that needs the definitions first waits for them.
constexpr auto kDescriptionWait = std::chrono::seconds(5);

}  // namespace

OutputBase::OutputBase(std::string name, std::chrono::milliseconds poll, bool waitForDescription)
    : m_Name(std::move(name)), m_Poll(poll), m_WaitForDescription(waitForDescription) {}

// The format's destructor has closed the output; what runs here touches the base only.
OutputBase::~OutputBase() {
    if (m_Thread.joinable()) m_Thread.join();
}

void OutputBase::StartWriter() {
    m_Thread = std::thread([this] { Run(); });
    m_Started = true;
}

void OutputBase::Describe(ServerInfo info) {
    {
        std::lock_guard lock(m_Mutex);
        m_Info = std::move(info);
        m_Described = true;
    }
    m_Changed.notify_all();
}

bool OutputBase::Close(std::chrono::milliseconds grace) {
    if (!m_Thread.joinable()) return !Failed();
    {
        std::lock_guard lock(m_Mutex);
        m_Closing = true;
    }
    CloseQueue();
    m_Changed.notify_all();
    if (grace != kWriteAll) {
        // The writer ends by itself once the queue is empty; the grace bounds the wait for that.
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_for(lock, grace, [&] { return m_Done; })) m_Abandoned = true;
    }
    m_Thread.join();
    m_Left.fetch_add(DiscardQueued());
    return !Failed();
}

std::string OutputBase::Error() const {
    std::lock_guard lock(m_Mutex);
    return m_Error;
}

std::vector<std::string> OutputBase::TakeNotes() {
    std::lock_guard lock(m_Mutex);
    return std::exchange(m_Notes, {});
}

void OutputBase::Fail(std::string error) {
    std::lock_guard lock(m_Mutex);
    if (m_Failed) return;
    m_Error = std::move(error);
    m_Failed = true;
}

void OutputBase::Note(std::string line) {
    std::lock_guard lock(m_Mutex);
    if (m_Notes.size() < 100) m_Notes.push_back(std::move(line));
}

void OutputBase::Count(Outcome outcome) {
    if (outcome == Outcome::Written) CountWritten();
    else if (outcome == Outcome::Dropped) CountDropped();
}

void OutputBase::TakeDescription() {
    std::optional<ServerInfo> info;
    {
        std::lock_guard lock(m_Mutex);
        info.swap(m_Info);
    }
    if (info) Described(*info);
}

void OutputBase::Run() {
    if (m_WaitForDescription) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, kDescriptionWait, [&] { return m_Described || m_Closing; });
    }
    while (!Failed() && !Abandoned()) {
        TakeDescription();
        const bool more = WriteNext(m_Poll);
        if (Failed()) break;
        Tick(Clock::now());
        if (!more) break;
    }
    TakeDescription();
    Finish();
    {
        std::lock_guard lock(m_Mutex);
        m_Done = true;
    }
    m_Changed.notify_all();
}

}  // namespace kinlume::tools
