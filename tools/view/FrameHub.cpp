#include "tools/view/FrameHub.h"

#include <algorithm>

#include "tools/view/JsonMessages.h"
#include "tools/view/WebSocketSession.h"

namespace kinlume::view {

FrameHub::FrameHub(int displayRate)
    : m_Stream(StreamState("waiting", "connecting to the server")), m_Axes(AxesJson(AxisConversion())), m_DisplayRate(displayRate) {}

void FrameHub::PublishFrame(std::shared_ptr<const std::string> frame) {
    m_Published.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(m_Mutex);
    m_Latest = std::move(frame);
}

void FrameHub::Tick() {
    std::shared_ptr<const std::string> frame;
    {
        std::lock_guard lock(m_Mutex);
        frame = std::move(m_Latest);
        m_Latest.reset();
    }
    auto sessions = Sessions();
    if (frame)
        for (const auto& session : sessions) session->OfferFrame(frame);
    // Set even when no frame was waiting, since that is how the first request is made after a page
    // joins.
    if (!sessions.empty()) m_Wanted.store(true, std::memory_order_relaxed);
}

void FrameHub::Broadcast(const std::shared_ptr<const std::string>& text) {
    for (const auto& session : Sessions()) session->OfferText(text);
}

void FrameHub::Update(nlohmann::json& slot, nlohmann::json value, std::string message) {
    {
        std::lock_guard lock(m_Mutex);
        if (slot == value) return;
        slot = std::move(value);
    }
    // The lock has to end before this call: Broadcast takes m_Mutex again through Sessions, and a
    // std::mutex cannot be locked twice by one thread.
    Broadcast(std::make_shared<const std::string>(std::move(message)));
}

void FrameHub::SetDescription(nlohmann::json description) {
    // The message is built first because the next line moves the value away.
    std::string message = DescriptionMessage(description);
    Update(m_Description, std::move(description), std::move(message));
}

void FrameHub::SetModels(nlohmann::json models) {
    std::string message = ModelsMessage(models);
    Update(m_Models, std::move(models), std::move(message));
}

void FrameHub::SetStream(nlohmann::json stream) {
    std::string message = StreamMessage(stream);
    Update(m_Stream, std::move(stream), std::move(message));
}

void FrameHub::SetAxes(nlohmann::json axes) {
    std::lock_guard lock(m_Mutex);
    m_Axes = std::move(axes);
}

nlohmann::json FrameHub::Models() const {
    std::lock_guard lock(m_Mutex);
    return m_Models;
}

std::string FrameHub::Join(const std::shared_ptr<WebSocketSession>& session) {
    std::lock_guard lock(m_Mutex);
    std::erase_if(m_Sessions, [](const auto& entry) { return entry.second.expired(); });
    m_Joined.fetch_add(1);
    m_Sessions.emplace_back(session.get(), session);
    return HelloMessage(m_Description, m_Models, m_Stream, m_DisplayRate, m_Axes);
}

void FrameHub::Leave(const WebSocketSession* session) {
    std::lock_guard lock(m_Mutex);
    std::erase_if(m_Sessions, [session](const auto& entry) { return entry.first == session || entry.second.expired(); });
}

std::vector<std::shared_ptr<WebSocketSession>> FrameHub::Sessions() const {
    std::vector<std::shared_ptr<WebSocketSession>> sessions;
    std::lock_guard lock(m_Mutex);
    for (const auto& entry : m_Sessions)
        if (auto strong = entry.second.lock()) sessions.push_back(std::move(strong));
    return sessions;
}

size_t FrameHub::SessionCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<size_t>(
        std::count_if(m_Sessions.begin(), m_Sessions.end(), [](const auto& entry) { return !entry.second.expired(); }));
}

std::vector<SessionStats> FrameHub::Stats() const {
    std::vector<SessionStats> stats;
    for (const auto& session : Sessions()) stats.push_back(session->Stats());
    return stats;
}

}  // namespace kinlume::view
