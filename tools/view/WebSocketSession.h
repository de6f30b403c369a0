// One page on the /ws endpoint. It holds at most one frame waiting and one
// in flight: a newer frame replaces the waiting one, so a slow or stalled
// page costs neither memory nor anyone else's time. Text messages (models,
// description, stream state) queue in order, a few at most. A page that
// stops answering is dropped by the WebSocket idle timeout. The socket's send
// buffer is kept small, so a page that never reads holds little in the kernel.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "tools/web/CloseReasonCheck.h"
#include "tools/web/ConnectionLimits.h"
#include "tools/view/FrameHub.h"

namespace kinlume::view {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // Texts waiting at once; beyond this the oldest is dropped.
    static constexpr size_t MAX_QUEUED_TEXTS = 16;

    // At most this much waits in the kernel for a page that does not read.
    static constexpr int SEND_BUFFER_BYTES = 64 * 1024;

    WebSocketSession(boost::asio::ip::tcp::socket&& socket, FrameHub& hub,
                     std::shared_ptr<tools::ConnectionLimits::Place> place);
    ~WebSocketSession();

    // Completes the upgrade that `request` asked for, then sends the first message.
    void Run(boost::beast::http::request<boost::beast::http::string_body> request);

    // Any thread.
    void OfferFrame(std::shared_ptr<const std::string> frame);
    void OfferText(std::shared_ptr<const std::string> text);
    SessionStats Stats() const;

private:
    void OnAccept(boost::beast::error_code error);
    void Read();
    void WriteNext();
    void OnWrite(boost::beast::error_code error);
    void UpdateHeld();

    boost::beast::websocket::stream<tools::CloseReasonCheck<boost::beast::tcp_stream>> m_Ws;
    FrameHub& m_Hub;
    std::shared_ptr<tools::ConnectionLimits::Place> m_Place;   // this page's place, given back with the session
    boost::beast::flat_buffer m_ReadBuffer;
    bool m_Open = false;          // accepted and not failed
    bool m_Writing = false;
    std::shared_ptr<const std::string> m_InFlight;
    std::shared_ptr<const std::string> m_WaitingFrame;
    std::deque<std::shared_ptr<const std::string>> m_WaitingTexts;
    std::atomic<uint64_t> m_FramesSent{0};
    std::atomic<uint64_t> m_FramesDropped{0};
    std::atomic<uint64_t> m_HeldBytes{0};
};

}  // namespace kinlume::view
