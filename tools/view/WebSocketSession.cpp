/*
 * Carries messages from the hub to one page over a WebSocket. Run accepts the upgrade, OnAccept
 * joins the hub and queues the text it returns, and from then on WriteNext and OnWrite take turns
 * so that one write runs at a time. The Offer methods post their work to the stream's executor; no
 * lock guards the queue and flags, so that executor must run handlers one at a time. Each pending
 * operation holds a shared_ptr to the session, which must therefore be owned by one before Run is
 * called.
 */
#include "tools/view/WebSocketSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace kinlume::view {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Larger messages from a page are refused: the page sends nothing but control frames.
constexpr size_t kMaxIncoming = 4096;
constexpr auto kIdleTimeout = std::chrono::seconds(20);

}  // namespace

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket&& socket, FrameHub& hub,
                                   std::shared_ptr<tools::ConnectionLimits::Place> place)
    : m_Ws(std::move(socket)), m_Hub(hub), m_Place(std::move(place)) {
    // The kernel would otherwise grow it to megabytes for a page that never reads.
    beast::error_code ignored;
    beast::get_lowest_layer(m_Ws).socket().set_option(boost::asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
}

// Leave can be called more than once for a session, after a failed read or write and again here,
// and also for one whose upgrade failed before it joined.
WebSocketSession::~WebSocketSession() { m_Hub.Leave(this); }

void WebSocketSession::Run(beast::http::request<beast::http::string_body> request) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = kIdleTimeout;
    // A healthy page may send nothing for minutes; its answers to these pings keep the idle
    // timeout from dropping it.
    timeouts.keep_alive_pings = true;
    m_Ws.set_option(timeouts);
    m_Ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "kinlume-view"); }));
    m_Ws.read_message_max(kMaxIncoming);
    m_Ws.auto_fragment(false);
    beast::get_lowest_layer(m_Ws).expires_never();
    m_Ws.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->OnAccept(error); });
}

void WebSocketSession::OnAccept(beast::error_code error) {
    if (error) return;
    m_Open = true;
    // Offers made by other threads once Join has run are posted, so they queue behind this first
    // text.
    m_WaitingTexts.push_back(std::make_shared<const std::string>(m_Hub.Join(shared_from_this())));
    UpdateHeld();
    WriteNext();
    Read();
}

void WebSocketSession::Read() {
    m_Ws.async_read(m_ReadBuffer, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) {
            self->m_Open = false;
            self->m_Hub.Leave(self.get());
            return;
        }
        // Nothing a page sends is needed; reading keeps pings and the close handshake going.
        self->m_ReadBuffer.consume(self->m_ReadBuffer.size());
        self->Read();
    });
}

void WebSocketSession::OfferFrame(std::shared_ptr<const std::string> frame) {
    boost::asio::post(m_Ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (!self->m_Open) return;
        // A waiting frame that gets replaced was never sent. If frames 2, 3 and 4 arrive while 1
        // is being written, 4 is sent next and the count grows by two.
        if (self->m_WaitingFrame) self->m_FramesDropped.fetch_add(1, std::memory_order_relaxed);
        self->m_WaitingFrame = std::move(frame);
        self->UpdateHeld();
        self->WriteNext();
    });
}

void WebSocketSession::OfferText(std::shared_ptr<const std::string> text) {
    boost::asio::post(m_Ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        if (!self->m_Open) return;
        // The text being written is no longer in the queue, so up to 17 can be held in all.
        if (self->m_WaitingTexts.size() >= MAX_QUEUED_TEXTS) self->m_WaitingTexts.pop_front();
        self->m_WaitingTexts.push_back(std::move(text));
        self->UpdateHeld();
        self->WriteNext();
    });
}

// Safe to call after any change: it does nothing while a write runs, as the stream allows one at a
// time. Texts go first, so a frame waits until the text queue is empty.
void WebSocketSession::WriteNext() {
    if (m_Writing || !m_Open) return;
    bool text = !m_WaitingTexts.empty();
    if (text) {
        m_InFlight = std::move(m_WaitingTexts.front());
        m_WaitingTexts.pop_front();
    } else if (m_WaitingFrame) {
        m_InFlight = std::move(m_WaitingFrame);
        m_WaitingFrame.reset();
    } else {
        return;
    }
    m_Writing = true;
    // Text or binary is a setting of the stream, not of the message, so it is set before each
    // write; frames go out as binary.
    m_Ws.text(text);
    if (!text) m_FramesSent.fetch_add(1, std::memory_order_relaxed);
    UpdateHeld();
    // The buffer only points into the string, so m_InFlight must keep it alive until OnWrite.
    m_Ws.async_write(boost::asio::buffer(*m_InFlight),
                     [self = shared_from_this()](beast::error_code error, size_t) { self->OnWrite(error); });
}

void WebSocketSession::OnWrite(beast::error_code error) {
    m_Writing = false;
    m_InFlight.reset();
    if (error) {
        m_Open = false;
        m_WaitingFrame.reset();
        m_WaitingTexts.clear();
        UpdateHeld();
        m_Hub.Leave(this);
        return;
    }
    UpdateHeld();
    WriteNext();
}

// Must run after each change to what is held, since Stats reads only this total and never the
// queue itself.
void WebSocketSession::UpdateHeld() {
    uint64_t bytes = 0;
    if (m_InFlight) bytes += m_InFlight->size();
    if (m_WaitingFrame) bytes += m_WaitingFrame->size();
    for (const auto& text : m_WaitingTexts) bytes += text->size();
    m_HeldBytes.store(bytes, std::memory_order_relaxed);
}

SessionStats WebSocketSession::Stats() const {
    return {m_FramesSent.load(std::memory_order_relaxed), m_FramesDropped.load(std::memory_order_relaxed),
            m_HeldBytes.load(std::memory_order_relaxed)};
}

}  // namespace kinlume::view
