// One client of the Foxglove WebSocket server. It reads the upgrade request
// (bounded), refuses what the server's policy refuses, accepts with the
// foxglove.websocket.v1 subprotocol, then sends serverInfo and advertise and
// follows the client's subscriptions. Messages for it wait in a bounded
// queue: a client that reads slowly or not at all loses messages (counted),
// never anyone else's time; one that stops answering pings is closed.
// Every member runs on the server's single I/O thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/web/CloseReasonCheck.h"
#include "tools/web/ConnectionLimits.h"

namespace kinlume::bridge {

class FoxgloveOutput;

class FoxgloveSession : public std::enable_shared_from_this<FoxgloveSession> {
public:
    static constexpr size_t MAX_HEADER_BYTES = 8192;
    // A client sends subscriptions (256 with the longest IDs take under 10 KB),
    // nothing large; a longer message closes its connection with 1009.
    static constexpr size_t MAX_CLIENT_MESSAGE_BYTES = 64 * 1024;
    static constexpr size_t MAX_QUEUED = 64;                  // messages waiting to be written
    static constexpr size_t MAX_QUEUED_BYTES = 16u << 20;
    static constexpr size_t MAX_SUBSCRIPTIONS = 64;
    // The kernel would otherwise grow it to megabytes for a client that never reads.
    static constexpr int SEND_BUFFER_BYTES = 64 * 1024;

    FoxgloveSession(boost::asio::ip::tcp::socket&& socket, FoxgloveOutput& server);
    ~FoxgloveSession();

    void Run();
    // A frame's payload for one channel: queued once for every subscription to it.
    void Deliver(uint32_t channelId, const std::shared_ptr<const std::string>& payload, uint64_t timestampNs);
    // How many of this client's subscriptions name the channel.
    size_t Subscribers(uint32_t channelId) const;

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    void OnRequest(boost::beast::error_code error);
    void Refuse(boost::beast::http::status status, const std::string& text);
    void OnAccept(boost::beast::error_code error);
    void Read();
    void Handle(const std::string& text);
    void Queue(std::string message, bool binary);
    void WriteNext();
    void End();
    void CloseSocket();

    FoxgloveOutput& m_Server;
    boost::beast::tcp_stream m_Stream;
    std::optional<boost::beast::websocket::stream<tools::CloseReasonCheck<boost::beast::tcp_stream>>> m_Ws;
    std::shared_ptr<tools::ConnectionLimits::Place> m_Place;   // given back with the session
    boost::beast::flat_buffer m_Buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_Parser;
    bool m_Open = false;
    bool m_Writing = false;
    struct Message {
        std::string bytes;
        bool binary = false;
    };
    std::deque<Message> m_Queue;
    size_t m_QueuedBytes = 0;
    std::map<uint32_t, uint32_t> m_Subscriptions;   // subscription ID -> channel ID
};

}  // namespace kinlume::bridge
