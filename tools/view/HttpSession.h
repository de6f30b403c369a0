// One HTTP connection: answers GET for the fixed set of files and hands a
// WebSocket upgrade of /ws to a WebSocketSession. Anything else is refused
// with its 4xx status: an unknown path 404, a path with ".." 400, a method
// other than GET 405, oversized headers 431, a body 413, a Transfer-Encoding
// other than chunked 501, a request that does not parse 400, a Host, Origin
// or token that is not this server's 403 (400 for HTTP/1.1 without Host), and
// 503 when every place or every page is taken (the connection is closed
// after a refusal).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

#include "tools/web/ConnectionLimits.h"
#include "tools/web/OriginPolicy.h"
#include "tools/view/FrameHub.h"

namespace kinlume::view {

// What every session of one server shares.
struct ServerContext {
    FrameHub& hub;
    const tools::OriginPolicy& policy;
    tools::ConnectionLimits& limits;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    static constexpr size_t MAX_HEADER_BYTES = 8192;
    static constexpr size_t MAX_BODY_BYTES = 0;

    HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext context);
    // Takes a place among the connections (503 when there is none) and reads the first request.
    void Run();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void Read();
    void OnRead(boost::beast::error_code error);
    void Handle(Request&& request);
    void Refuse(boost::beast::http::status status, unsigned version, bool close);
    void Send(std::shared_ptr<Response> response);
    void Close();

    boost::beast::tcp_stream m_Stream;
    ServerContext m_Context;
    std::shared_ptr<tools::ConnectionLimits::Place> m_Place;
    boost::beast::flat_buffer m_Buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_Parser;
};

}  // namespace kinlume::view
