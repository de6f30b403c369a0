/*
 * Runs one output on its own thread. Offer puts frames into the bounded queue, and Run takes them
 * out and hands them to the subclass's Publish, counting the outcome. Server information bypasses
 * the queue through a slot that holds just the newest value.
 */
#include "tools/bridge/Output.h"

#include <utility>


namespace kinlume::bridge {

namespace {

// The longest wait for a frame, and so about how late new server information is applied while no
// frames come.
constexpr auto kTick = std::chrono::milliseconds(20);

}  // namespace

Output::~Output() { Stop(); }

bool Output::Start(std::string& error) {
    // Opened on this thread so that a bad configuration is an error at once.
    if (!Open(error)) return false;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

// The order matters: closing the queue lets Run drain it and return, and Close may release what
// Publish uses only after the join. A second call finds no joinable thread and does nothing.
void Output::Stop() {
    if (!m_Thread.joinable()) return;
    m_Stopping = true;
    m_Queue.Close();
    m_Thread.join();
    Close();
}

void Output::Offer(std::shared_ptr<const BridgeFrame> frame) {
    m_Offered.fetch_add(1);
    if (!m_Queue.TryPush(std::move(frame))) m_Dropped.fetch_add(1);
}

void Output::SetServerInfo(const ServerInfo& info) {
    std::lock_guard lock(m_InfoMutex);
    m_Info = info;
}

OutputCounts Output::Counts() const {
    // Sent and dropped first: a frame counted in either was offered before.
    OutputCounts counts;
    counts.sent = m_Sent.load();
    counts.dropped = m_Dropped.load();
    counts.offered = m_Offered.load();
    return counts;
}

void Output::Note(std::string line) {
    std::lock_guard lock(m_NotesMutex);
    if (m_Notes.size() < 100) m_Notes.push_back(std::move(line));
}

void Output::Fail(std::string problem) {
    std::lock_guard lock(m_NotesMutex);
    // The first problem is kept; later ones do not replace it.
    if (m_Fatal.empty()) m_Fatal = std::move(problem);
}

std::string Output::FatalError() const {
    std::lock_guard lock(m_NotesMutex);
    return m_Fatal;
}

std::vector<std::string> Output::TakeNotes() {
    std::lock_guard lock(m_NotesMutex);
    return std::exchange(m_Notes, {});
}

void Output::Run() {
    auto applyInfo = [this] {
        std::optional<ServerInfo> info;
        {
            std::lock_guard lock(m_InfoMutex);
            // Taken out under the lock but applied after it, so a slow ServerInfoChanged does not
            // hold up SetServerInfo.
            info.swap(m_Info);
        }
        if (info) ServerInfoChanged(*info);
    };
    while (true) {
        applyInfo();
        auto frame = m_Queue.Pop(kTick);
        if (frame) {
            // Names that came while waiting belong to this frame already.
            applyInfo();
            switch (Publish(*frame)) {
                case Outcome::Sent: m_Sent.fetch_add(1); break;
                case Outcome::Dropped: m_Dropped.fetch_add(1); break;
                case Outcome::Later: break;
            }
        } else if (m_Queue.Closed()) {
            // Closed() is true only once the queue is also empty, so frames queued before Stop are
            // still published.
            return;
        }
    }
}

}  // namespace kinlume::bridge
