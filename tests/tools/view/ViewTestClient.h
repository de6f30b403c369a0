// Test clients of kinlume-view: a WebSocket page, plain HTTP requests and
// raw bytes, each with a bounded wait, and a decoder of frame messages
// written from docs/view-protocol.md.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kinlume::test {

struct HttpReply {
    int status = 0;               // 0: no reply
    std::string contentType;
    std::string body;
};

// Sends `request` as it is and reads the reply (one response, or until the
// server closes). Never waits longer than timeoutMs per read.
HttpReply RawRequest(uint16_t port, const std::string& request, int timeoutMs = 5000);
HttpReply Get(uint16_t port, const std::string& target);

// How a page asks for /ws: the Host (empty: 127.0.0.1:port), the target
// and the Origin a browser would send.
struct PageRequest {
    std::string host;
    std::string target = "/ws";
    std::optional<std::string> origin;
};

class PageClient {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer (a page that reads slowly).
    explicit PageClient(uint16_t port, int receiveBuffer = 0);
    PageClient(uint16_t port, const PageRequest& request, int receiveBuffer = 0);
    bool Connected() const { return m_Connected; }
    // The client's own port, to find its connection among the machine's.
    uint16_t LocalPort() const;
    // Writes a close frame with this payload (code and reason) as raw bytes.
    void SendClose(const std::string& payload);
    // The code of the close frame the server answers with.
    std::optional<uint16_t> CloseCodeFromServer(int timeoutMs = 5000);
    // The next message; false after timeoutMs or an error.
    bool Read(std::string& message, bool& binary, int timeoutMs = 5000);
    // The next text message, skipping frames.
    std::optional<std::string> NextText(int timeoutMs = 5000);
    // The next frame message, skipping texts.
    std::optional<std::string> NextFrame(int timeoutMs = 5000);

private:
    boost::asio::io_context m_Io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_Ws{m_Io};
    boost::beast::flat_buffer m_Buffer;
    bool m_Connected = false;
};

struct DecodedBody {
    int32_t id;
    float x, y, z, qx, qy, qz, qw, meanError;
};
struct DecodedSkeleton {
    int32_t id;
    std::vector<DecodedBody> segments;
};
struct DecodedFrame {
    uint32_t sequence = 0;
    int32_t frame = 0;
    float latency = 0;
    double receiveTime = 0, receivedTotal = 0, missedTotal = 0;
    float meanIntervalMs = 0, maxIntervalMs = 0;
    float medianIntervalMs = 0, jitterMs = 0;
    std::vector<DecodedBody> bodies;
    std::vector<DecodedSkeleton> skeletons;
    std::vector<std::pair<int32_t, std::vector<float>>> labeled;   // id, {x, y, z, size}
    std::vector<std::vector<float>> other;                         // {x, y, z}
};

// Decodes by the documented layout; nullopt when the message is malformed
// or has bytes left over.
std::optional<DecodedFrame> DecodeFrame(const std::string& message);

}  // namespace kinlume::test
