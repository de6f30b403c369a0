// What the stream side hands to the browsers: the newest frame message, the
// description, the model definitions and the stream's state. The server's
// timer calls Tick at the display rate: it offers the frame published since
// the last tick to every page (a page still busy with an older one keeps
// only the newest) and asks the stream side for the next one. So the
// listener thread encodes at most that many frames per second and never
// wakes another thread: publishing only stores the message.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kinlume::view {

class WebSocketSession;

struct SessionStats {
    uint64_t framesSent = 0;
    uint64_t framesDropped = 0;   // replaced by a newer frame before they could be sent
    uint64_t heldBytes = 0;       // messages waiting or in flight
};

class FrameHub {
public:
    explicit FrameHub(int displayRate);

    // Stream side, any thread.
    bool WantsFrame() const { return m_Wanted.load(std::memory_order_relaxed); }
    // Takes the request for a frame; true when the caller should publish one.
    // Reads before it writes: most frames find no request, and a plain load
    // leaves the cache line shared with the server's thread.
    bool TakeFrameRequest() {
        return m_Wanted.load(std::memory_order_relaxed) && m_Wanted.exchange(false, std::memory_order_relaxed);
    }
    // Stores the frame for the next tick, replacing one not yet offered.
    void PublishFrame(std::shared_ptr<const std::string> frame);
    void SetDescription(nlohmann::json description);
    void SetModels(nlohmann::json models);
    void SetStream(nlohmann::json stream);
    // The frames' axes (AxesJson), for the pages that join from then on.
    void SetAxes(nlohmann::json axes);
    nlohmann::json Models() const;

    // Server side, at the display rate: offers the stored frame to every
    // page, then asks the stream side for the next one when a page is open.
    void Tick();
    // Registers a page and returns its first message.
    std::string Join(const std::shared_ptr<WebSocketSession>& session);
    void Leave(const WebSocketSession* session);

    size_t SessionCount() const;
    std::vector<SessionStats> Stats() const;
    uint64_t FramesPublished() const { return m_Published.load(); }
    // Pages that joined since the start.
    uint64_t PagesOpened() const { return m_Joined.load(); }

private:
    void Broadcast(const std::shared_ptr<const std::string>& text);
    // Stores `value` in `slot` (a member guarded by m_Mutex) and sends
    // `message` to every page, unless the value is there already.
    void Update(nlohmann::json& slot, nlohmann::json value, std::string message);
    std::vector<std::shared_ptr<WebSocketSession>> Sessions() const;

    std::atomic<bool> m_Wanted{false};
    std::atomic<uint64_t> m_Published{0};
    std::atomic<uint64_t> m_Joined{0};

    mutable std::mutex m_Mutex;   // guards the members below
    // The raw pointer identifies a page without locking its weak_ptr, which
    // could make this lock's holder the last owner.
    std::vector<std::pair<const WebSocketSession*, std::weak_ptr<WebSocketSession>>> m_Sessions;
    std::shared_ptr<const std::string> m_Latest;   // published, not yet offered
    nlohmann::json m_Description;
    nlohmann::json m_Models = nlohmann::json::array();
    nlohmann::json m_Stream;
    nlohmann::json m_Axes;                          // Y-up right-handed until SetAxes
    int m_DisplayRate;
};

}  // namespace kinlume::view
