#include "ViewTestClient.h"

#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <cstring>
#include <functional>

namespace kinlume::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint Loopback(uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

}  // namespace

HttpReply RawRequest(uint16_t port, const std::string& request, int timeoutMs) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(Loopback(port), error);
    if (error) return {};
    asio::write(socket, asio::buffer(request), error);
    // A refusal may come before the whole request was written; read it anyway.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bool done = false;
    http::async_read(socket, buffer, parser, [&](beast::error_code, size_t) { done = true; });
    io.run_for(std::chrono::milliseconds(timeoutMs));
    if (!done) {
        socket.close(error);
        io.restart();
        io.run();
    }
    if (!parser.is_header_done()) return {};
    HttpReply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.contentType = std::string(parser.get()[http::field::content_type]);
    reply.body = parser.get().body();
    return reply;
}

HttpReply Get(uint16_t port, const std::string& target) {
    return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n");
}

PageClient::PageClient(uint16_t port, int receiveBuffer) : PageClient(port, PageRequest{}, receiveBuffer) {}

PageClient::PageClient(uint16_t port, const PageRequest& request, int receiveBuffer) {
    beast::error_code error;
    auto& socket = m_Ws.next_layer();
    socket.open(tcp::v4(), error);
    if (error) return;
    if (receiveBuffer > 0)
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    socket.connect(Loopback(port), error);
    if (error) return;
    m_Ws.read_message_max(16 * 1024 * 1024);
    if (request.origin)
        m_Ws.set_option(beast::websocket::stream_base::decorator(
            [origin = *request.origin](beast::websocket::request_type& r) { r.set(http::field::origin, origin); }));
    m_Ws.handshake(request.host.empty() ? "127.0.0.1:" + std::to_string(port) : request.host, request.target, error);
    m_Connected = !error;
}

uint16_t PageClient::LocalPort() const {
    beast::error_code error;
    auto endpoint = m_Ws.next_layer().local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void PageClient::SendClose(const std::string& payload) {
    // Beast would check the reason; the raw frame is written by hand, masked as a page's must be.
    std::string frame;
    frame += static_cast<char>(0x88);
    frame += static_cast<char>(0x80 | payload.size());
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    beast::error_code ignored;
    asio::write(m_Ws.next_layer(), asio::buffer(frame), ignored);
}

std::optional<uint16_t> PageClient::CloseCodeFromServer(int timeoutMs) {
    // The raw frames after the close we sent, messages still on their way
    // skipped, up to the server's close frame (unmasked).
    std::string bytes;
    auto& socket = m_Ws.next_layer();
    char chunk[4096];
    std::optional<uint16_t> code;
    bool done = false;
    auto closeCode = [&]() -> bool {
        size_t at = 0;
        while (bytes.size() >= at + 2) {
            const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
            uint64_t length = byte(1) & 0x7F;
            size_t header = 2;
            if (length == 126) header = 4;
            if (length == 127) header = 10;
            if (bytes.size() < at + header) return false;
            if (header > 2) {
                length = 0;
                for (size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
            }
            if (bytes.size() < at + header + length) return false;
            if ((byte(0) & 0x0F) == 0x8) {
                if (length >= 2) code = static_cast<uint16_t>((byte(header) << 8) | byte(header + 1));
                return true;
            }
            at += header + length;
        }
        return false;
    };
    std::function<void()> next = [&] {
        socket.async_read_some(asio::buffer(chunk), [&](beast::error_code error, size_t n) {
            bytes.append(chunk, n);
            if (error || closeCode()) {
                done = true;
                return;
            }
            next();
        });
    };
    next();
    m_Io.restart();
    m_Io.run_for(std::chrono::milliseconds(timeoutMs));
    if (!done) {
        beast::error_code ignored;
        socket.close(ignored);
        m_Io.restart();
        m_Io.run();
    }
    return code;
}

bool PageClient::Read(std::string& message, bool& binary, int timeoutMs) {
    if (!m_Connected) return false;
    // Asio's blocking reads ignore socket timeouts; run the read for a bounded time instead.
    bool done = false;
    beast::error_code error;
    m_Buffer.clear();
    m_Ws.async_read(m_Buffer, [&](beast::error_code e, size_t) {
        error = e;
        done = true;
    });
    m_Io.restart();
    m_Io.run_for(std::chrono::milliseconds(timeoutMs));
    if (!done) {
        beast::error_code ignored;
        m_Ws.next_layer().close(ignored);
        m_Io.restart();
        m_Io.run();
    }
    if (!done || error) {
        m_Connected = false;
        return false;
    }
    message = beast::buffers_to_string(m_Buffer.data());
    binary = m_Ws.got_binary();
    return true;
}

std::optional<std::string> PageClient::NextText(int timeoutMs) {
    std::string message;
    bool binary = false;
    while (Read(message, binary, timeoutMs))
        if (!binary) return message;
    return std::nullopt;
}

std::optional<std::string> PageClient::NextFrame(int timeoutMs) {
    std::string message;
    bool binary = false;
    while (Read(message, binary, timeoutMs))
        if (binary) return message;
    return std::nullopt;
}

namespace {

class Reader {
public:
    explicit Reader(const std::string& bytes) : m_Bytes(bytes) {}
    template <class T>
    bool Get(T& value) {
        if (m_At + sizeof(T) > m_Bytes.size()) return false;
        std::memcpy(&value, m_Bytes.data() + m_At, sizeof(T));
        m_At += sizeof(T);
        return true;
    }
    bool Body(DecodedBody& b) {
        return Get(b.id) && Get(b.x) && Get(b.y) && Get(b.z) && Get(b.qx) && Get(b.qy) && Get(b.qz) && Get(b.qw) &&
               Get(b.meanError);
    }
    bool AtEnd() const { return m_At == m_Bytes.size(); }

private:
    const std::string& m_Bytes;
    size_t m_At = 0;
};

}  // namespace

std::optional<DecodedFrame> DecodeFrame(const std::string& message) {
    Reader r(message);
    char magic[4];
    DecodedFrame f;
    uint32_t bodies = 0, skeletons = 0, labeled = 0, others = 0;
    if (!r.Get(magic) || std::memcmp(magic, "KLVF", 4) != 0) return std::nullopt;
    if (!(r.Get(f.sequence) && r.Get(f.frame) && r.Get(f.latency) && r.Get(f.receiveTime) && r.Get(f.receivedTotal) &&
          r.Get(f.missedTotal) && r.Get(f.meanIntervalMs) && r.Get(f.maxIntervalMs) && r.Get(bodies) && r.Get(skeletons) &&
          r.Get(labeled) && r.Get(others) && r.Get(f.medianIntervalMs) && r.Get(f.jitterMs)))
        return std::nullopt;
    for (uint32_t i = 0; i < bodies; ++i) {
        DecodedBody b{};
        if (!r.Body(b)) return std::nullopt;
        f.bodies.push_back(b);
    }
    for (uint32_t s = 0; s < skeletons; ++s) {
        DecodedSkeleton skeleton{};
        uint32_t segments = 0;
        if (!r.Get(skeleton.id) || !r.Get(segments)) return std::nullopt;
        for (uint32_t j = 0; j < segments; ++j) {
            DecodedBody b{};
            if (!r.Body(b)) return std::nullopt;
            skeleton.segments.push_back(b);
        }
        f.skeletons.push_back(std::move(skeleton));
    }
    for (uint32_t i = 0; i < labeled; ++i) {
        int32_t id = 0;
        std::vector<float> v(4);
        if (!r.Get(id) || !r.Get(v[0]) || !r.Get(v[1]) || !r.Get(v[2]) || !r.Get(v[3])) return std::nullopt;
        f.labeled.emplace_back(id, v);
    }
    for (uint32_t i = 0; i < others; ++i) {
        std::vector<float> v(3);
        if (!r.Get(v[0]) || !r.Get(v[1]) || !r.Get(v[2])) return std::nullopt;
        f.other.push_back(v);
    }
    if (!r.AtEnd()) return std::nullopt;
    return f;
}

}  // namespace kinlume::test
