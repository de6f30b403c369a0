#include "tools/bridge/FoxgloveSession.h"

#include <boost/algorithm/string/predicate.hpp>

#include <limits>

#include "tools/bridge/FoxgloveOutput.h"
#include "tools/bridge/FoxgloveProtocol.h"

namespace kinlume::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(15);
constexpr auto kIdleTimeout = std::chrono::seconds(20);

// True when the comma-separated list offers the protocol.
bool Offers(std::string_view list, std::string_view protocol) {
    // Spaces around an item are cut off and the comparison is exact: "a, foxglove.websocket.v1"
    // matches at its second item.
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item == protocol) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

FoxgloveSession::FoxgloveSession(boost::asio::ip::tcp::socket&& socket, FoxgloveOutput& server)
    : m_Server(server), m_Stream(std::move(socket)), m_Buffer(MAX_HEADER_BYTES + 1024) {}

FoxgloveSession::~FoxgloveSession() = default;

void FoxgloveSession::Run() {
    // The closer may run on any thread; the socket is closed on the I/O thread.
    std::weak_ptr<FoxgloveSession> weak = shared_from_this();
    // The closer holds a weak pointer, so it does not prolong the session's life, and its own copy
    // of the executor, so it can post even after the session is gone.
    m_Place = m_Server.Limits().Admit([weak, executor = m_Stream.get_executor()] {
        boost::asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->CloseSocket();
        });
    });
    if (!m_Place) return Refuse(http::status::service_unavailable, "too many connections");
    m_Server.Limits().SetIdle(*m_Place, true);
    m_Parser.emplace();
    m_Parser->header_limit(MAX_HEADER_BYTES);
    // The upgrade request has no use for a body, so one that announces content ends in a read
    // error.
    m_Parser->body_limit(0);
    // One deadline covers the whole request, so sending it byte by byte gains no extra time.
    m_Stream.expires_after(kRequestTimeout);
    http::async_read(m_Stream, m_Buffer, *m_Parser, [self = shared_from_this()](beast::error_code error, size_t) { self->OnRequest(error); });
}

void FoxgloveSession::OnRequest(beast::error_code error) {
    if (error) return Refuse(http::status::bad_request, "bad request");
    m_Server.Limits().SetIdle(*m_Place, false);
    Request request = m_Parser->release();
    if (!websocket::is_upgrade(request))
        return Refuse(http::status::upgrade_required, "a Foxglove WebSocket server (subprotocol foxglove.websocket.v1)");
    switch (m_Server.Check(request)) {
        case tools::Access::Allowed: break;
        case tools::Access::BadRequest: return Refuse(http::status::bad_request, "bad Host");
        case tools::Access::Forbidden: return Refuse(http::status::forbidden, "forbidden (Host, Origin or token)");
    }
    if (!Offers(request[http::field::sec_websocket_protocol], foxglove::SUBPROTOCOL))
        return Refuse(http::status::bad_request, "the client must offer the subprotocol foxglove.websocket.v1");
    if (!m_Server.Limits().MakePage(*m_Place)) return Refuse(http::status::service_unavailable, "too many clients");
    m_Server.Join(shared_from_this());

    m_Stream.expires_never();
    m_Ws.emplace(m_Stream.release_socket());
    beast::error_code ignored;
    beast::get_lowest_layer(*m_Ws).socket().set_option(boost::asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = kIdleTimeout;
    timeouts.keep_alive_pings = true;
    m_Ws->set_option(timeouts);
    m_Ws->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "kinlume-bridge");
        response.set(http::field::sec_websocket_protocol, foxglove::SUBPROTOCOL);
    }));
    // The buffer held the upgrade request (bounded by the parser) and now
    // holds one message at a time. The message limit must be the one that
    // counts: a buffer full first fails the read without a close frame (a
    // reset for the client), as it would after 64 KiB of 4 KiB fragments.
    m_Ws->read_message_max(MAX_CLIENT_MESSAGE_BYTES);
    m_Buffer.max_size((std::numeric_limits<size_t>::max)());
    m_Ws->async_accept(request, [self = shared_from_this()](beast::error_code e) { self->OnAccept(e); });
}

void FoxgloveSession::Refuse(http::status status, const std::string& text) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::server, "kinlume-bridge");
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = text + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    m_Stream.expires_after(kRequestTimeout);
    // The handler holds the response because the write refers to it until it completes. No further
    // operation follows, so the session and its place are then released.
    http::async_write(m_Stream, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
        beast::error_code ignored;
        self->m_Stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

void FoxgloveSession::OnAccept(beast::error_code error) {
    if (error) return End();
    m_Open = true;
    for (std::string& text : m_Server.Greeting()) Queue(std::move(text), false);
    // A client sends nothing before the upgrade's answer: what came after the request is dropped.
    m_Buffer.consume(m_Buffer.size());
    Read();
}

void FoxgloveSession::Read() {
    m_Ws->async_read(m_Buffer, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) return self->End();
        // Binary messages are skipped. The buffer is emptied either way, or the next message would
        // be appended to this one.
        if (self->m_Ws->got_text()) self->Handle(beast::buffers_to_string(self->m_Buffer.data()));
        self->m_Buffer.consume(self->m_Buffer.size());
        self->Read();
    });
}

void FoxgloveSession::Handle(const std::string& text) {
    foxglove::ClientRequest request = foxglove::ParseClientRequest(text);
    if (!request.error.empty()) return Queue(foxglove::Status(2, request.error), false);
    for (const foxglove::Subscription& s : request.subscribe) {
        // A refused subscription earns a warning, and the rest of the request still applies.
        if (!m_Server.KnownChannel(s.channelId)) {
            Queue(foxglove::Status(1, "no channel " + std::to_string(s.channelId)), false);
        } else if (m_Subscriptions.size() >= MAX_SUBSCRIPTIONS && !m_Subscriptions.count(s.id)) {
            Queue(foxglove::Status(1, "too many subscriptions"), false);
        } else {
            // A known ID is pointed at the new channel, even at the limit: with 64 subscriptions,
            // reusing one of their IDs works while a new ID is refused.
            m_Subscriptions[s.id] = s.channelId;
        }
    }
    for (uint32_t id : request.unsubscribe) m_Subscriptions.erase(id);
    m_Server.SubscriptionsChanged();
}

size_t FoxgloveSession::Subscribers(uint32_t channelId) const {
    size_t count = 0;
    for (const auto& [id, channel] : m_Subscriptions) count += channel == channelId;
    return count;
}

void FoxgloveSession::Deliver(uint32_t channelId, const std::shared_ptr<const std::string>& payload, uint64_t timestampNs) {
    if (!m_Open) return;
    // The subscription ID is part of the header, so each match needs its own message: IDs 5 and 9
    // on one channel give two.
    for (const auto& [id, channel] : m_Subscriptions)
        if (channel == channelId) Queue(foxglove::MessageData(id, timestampNs, *payload), true);
}

void FoxgloveSession::Queue(std::string message, bool binary) {
    if (!m_Open) return;
    // Texts answer the client's own requests: a client that sends them without reading loses them too.
    const size_t limit = binary ? MAX_QUEUED : 2 * MAX_QUEUED;
    // The newest message is the one lost. With 100 waiting, a frame is refused (limit 64) but a
    // text still fits (limit 128), unless the byte limit is reached. The message being written
    // counts until its write completes.
    if (m_Queue.size() >= limit || m_QueuedBytes + message.size() > MAX_QUEUED_BYTES) {
        if (binary) m_Server.CountClientDrop();
        return;
    }
    m_QueuedBytes += message.size();
    m_Queue.push_back({std::move(message), binary});
    WriteNext();
}

void FoxgloveSession::WriteNext() {
    // A WebSocket stream allows one write at a time; the completion handler starts the next.
    if (m_Writing || m_Queue.empty() || !m_Open) return;
    m_Writing = true;
    const Message& next = m_Queue.front();
    m_Ws->binary(next.binary);
    // The write reads straight from the queue's front. Adding to the back of a deque does not move
    // that element, so it must stay there until the handler pops it.
    m_Ws->async_write(boost::asio::buffer(next.bytes), [self = shared_from_this()](beast::error_code error, size_t) {
        self->m_Writing = false;
        self->m_QueuedBytes -= self->m_Queue.front().bytes.size();
        self->m_Queue.pop_front();
        if (error) return self->End();
        self->WriteNext();
    });
}

// Closing makes the pending operations fail, and their handlers finish the session.
void FoxgloveSession::CloseSocket() {
    beast::error_code ignored;
    if (m_Ws) beast::get_lowest_layer(*m_Ws).socket().close(ignored);
    else m_Stream.socket().close(ignored);
}

// A failed read and a failed write can both lead here; the second call finds nothing left to
// remove. The object itself goes when its last handler lets go.
void FoxgloveSession::End() {
    m_Open = false;
    m_Subscriptions.clear();
    m_Server.Leave(this);
}

}  // namespace kinlume::bridge
