/*
 * Serves one connection as a loop: Run takes a place, Read parses one request, OnRead sorts out
 * errors, Handle chooses the answer, and Send writes it and goes back to Read while the connection
 * is kept alive. Each read or write handler holds a shared_ptr to the session, so the session ends
 * once no operation is pending and it must be owned by a shared_ptr before Run. An accepted
 * upgrade leaves the loop: the socket and the place move to a WebSocketSession.
 */
#include "tools/view/HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "tools/view/Assets.h"
#include "tools/view/WebSocketSession.h"

namespace kinlume::view {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Limits a whole request read and, in Send, a whole response write; each operation starts the time
// afresh.
constexpr auto kReadTimeout = std::chrono::seconds(15);
constexpr const char* kSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'";

}  // namespace

// The buffer may grow to 8192 + 1024 = 9216 bytes; a read that needs more fails with
// buffer_overflow, which OnRead answers with 431.
HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext context)
    : m_Stream(std::move(socket)), m_Context(context), m_Buffer(MAX_HEADER_BYTES + 1024) {}

void HttpSession::Run() {
    // The closer may run on any thread; the socket is closed on the session's own strand.
    std::weak_ptr<HttpSession> weak = shared_from_this();
    // The closer holds only a weak pointer, so it never keeps a finished session alive, and its
    // own copy of the executor, so it can still post when the session is gone.
    m_Place = m_Context.limits.Admit([weak, executor = m_Stream.get_executor()] {
        boost::asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->Close();
        });
    });
    // No request has been read yet, so the answer assumes HTTP/1.1. It must close: after a kept
    // connection Send would call Read, which dereferences m_Place.
    if (!m_Place) return Refuse(http::status::service_unavailable, 11, true);
    Read();
}

// Closing the socket ends a pending read or write with an error; its handler then starts nothing
// new and lets go of the session.
void HttpSession::Close() {
    beast::error_code ignored;
    m_Stream.socket().close(ignored);
}

void HttpSession::Read() {
    // The connection counts as idle until OnRead has a complete request, so a half-sent one is
    // still idle.
    m_Context.limits.SetIdle(*m_Place, true);
    // A parser takes a single message, so every request gets a new one. m_Buffer is kept, because
    // it may already hold the start of the next request.
    m_Parser.emplace();
    m_Parser->header_limit(MAX_HEADER_BYTES);
    m_Parser->body_limit(MAX_BODY_BYTES);
    m_Stream.expires_after(kReadTimeout);
    http::async_read(m_Stream, m_Buffer, *m_Parser,
                     [self = shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
}

void HttpSession::OnRead(beast::error_code error) {
    // The peer has gone, fallen silent or been closed by Close, so nothing is answered. A peer
    // that stops in the middle of a request gives a different error and falls through to the 400.
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == boost::asio::error::operation_aborted ||
        error == boost::asio::error::connection_reset) {
        beast::error_code ignored;
        m_Stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    // After a failed parse neither the version nor the start of the next request is known, so
    // these refusals assume HTTP/1.1 and close.
    if (error == http::error::header_limit) return Refuse(http::status::request_header_fields_too_large, 11, true);
    if (error == http::error::body_limit) return Refuse(http::status::payload_too_large, 11, true);
    if (error == http::error::buffer_overflow) return Refuse(http::status::request_header_fields_too_large, 11, true);
    if (error) return Refuse(http::status::bad_request, 11, true);
    m_Context.limits.SetIdle(*m_Place, false);
    // The parser takes any coding it does not know as no body at all, and the
    // body's bytes as the next request: refuse it (RFC 9112, 6.1).
    if (m_Parser->get().count(http::field::transfer_encoding) != 0 && !m_Parser->chunked())
        return Refuse(http::status::not_implemented, m_Parser->get().version(), true);
    // The message is moved out, leaving the parser used up until Read makes another.
    Handle(m_Parser->release());
}

void HttpSession::Handle(Request&& request) {
    const unsigned version = request.version();
    // target, path and the header values are views into request, so none may be used once the
    // request has been moved to the WebSocketSession.
    std::string_view target = request.target();
    // The query is tested as well, so "/?a=.." is refused, and so is a target in absolute form,
    // which does not start with a slash.
    if (target.empty() || target.front() != '/' || target.find("..") != std::string_view::npos ||
        target.find('\\') != std::string_view::npos)
        return Refuse(http::status::bad_request, version, true);
    // "/index.html?token=x" gives "/index.html"; without a query or fragment the whole target is
    // the path.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    const bool upgrade = beast::websocket::is_upgrade(request);
    // find() below returns just the first field of a name, so a second Host or Origin would go
    // unchecked.
    if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1)
        return Refuse(http::status::bad_request, version, true);
    // nullopt keeps an absent header apart from one that is present but empty.
    auto header = [&request](http::field field) -> std::optional<std::string_view> {
        auto found = request.find(field);
        if (found == request.end()) return std::nullopt;
        return found->value();
    };
    // The last fact is true for an upgrade and for the page itself, and false for other paths.
    tools::RequestFacts facts{version, header(http::field::host), header(http::field::origin), target, upgrade,
                              upgrade || path == "/" || path == "/index.html"};
    // The policy is checked before the path is looked up, so a forbidden request gets 403 whether
    // or not the file exists.
    switch (tools::CheckRequest(m_Context.policy, facts)) {
        case tools::Access::Allowed: break;
        case tools::Access::BadRequest: return Refuse(http::status::bad_request, version, true);
        case tools::Access::Forbidden: return Refuse(http::status::forbidden, version, true);
    }

    if (upgrade) {
        if (path != "/ws") return Refuse(http::status::not_found, version, true);
        // This must come before the socket is released, since Refuse still writes through
        // m_Stream.
        if (!m_Context.limits.MakePage(*m_Place)) return Refuse(http::status::service_unavailable, version, true);
        m_Stream.expires_never();
        // From here this session has neither socket nor place, so it must return without another
        // Read or Send.
        std::make_shared<WebSocketSession>(m_Stream.release_socket(), m_Context.hub, std::move(m_Place))
            ->Run(std::move(request));
        return;
    }
    // The request was well formed, so this refusal and the 404 below leave the connection open if
    // the client wants that.
    if (request.method() != http::verb::get) return Refuse(http::status::method_not_allowed, version, !request.keep_alive());
    const Asset* asset = FindAsset(path);
    if (asset == nullptr) return Refuse(http::status::not_found, version, !request.keep_alive());

    auto response = std::make_shared<Response>(http::status::ok, version);
    response->set(http::field::server, "kinlume-view");
    response->set(http::field::content_type, asset->type);
    response->set(http::field::cache_control, "no-cache");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Content-Security-Policy", kSecurityPolicy);
    // The page's address may carry the token: never hand it on.
    response->set("Referrer-Policy", "no-referrer");
    response->body().assign(asset->body);
    response->keep_alive(request.keep_alive());
    // Sets Content-Length from the body, so the body must be complete by now.
    response->prepare_payload();
    Send(std::move(response));
}

void HttpSession::Refuse(http::status status, unsigned version, bool close) {
    auto response = std::make_shared<Response>(status, version);
    response->set(http::field::server, "kinlume-view");
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET");
    if (status == http::status::service_unavailable) response->set(http::field::retry_after, "1");
    response->body() = std::string(http::obsolete_reason(status)) + "\n";
    response->keep_alive(!close);
    response->prepare_payload();
    Send(std::move(response));
}

// The handler holds the response because async_write reads from it until it completes. The next
// Read starts only after that, which keeps the answers in request order.
void HttpSession::Send(std::shared_ptr<Response> response) {
    bool close = !response->keep_alive();
    m_Stream.expires_after(kReadTimeout);
    http::async_write(m_Stream, *response,
                      [self = shared_from_this(), response, close](beast::error_code error, size_t) {
                          if (error || close) {
                              beast::error_code ignored;
                              self->m_Stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                              return;
                          }
                          self->Read();
                      });
}

}  // namespace kinlume::view
