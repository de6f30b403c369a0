// The bridge's Foxglove server against a WebSocket client of Boost.Beast on
// loopback: client messages up to the documented limit are read and
// answered, a longer one closes its connection with 1009 (message too big).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "tools/bridge/FoxgloveOutput.h"
#include "tools/bridge/FoxgloveProtocol.h"
#include "tools/bridge/FoxgloveSession.h"

namespace kinlume::test {

using namespace bridge;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A client whose every step waits at most a bound (a failure, never a measure).
class Client {
public:
    explicit Client(uint16_t port) : m_Ws(m_Io) {
        m_Error = Wait([&](auto done) {
            m_Ws.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, done);
        });
        if (m_Error) return;
        m_Ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, foxglove::SUBPROTOCOL);
        }));
        m_Error = Wait([&](auto done) { m_Ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", done); });
    }

    // The next message; empty with Error() set once the connection ended.
    std::string Read() {
        beast::flat_buffer buffer;
        m_Error = Wait([&](auto done) { m_Ws.async_read(buffer, done); });
        return m_Error ? "" : beast::buffers_to_string(buffer.data());
    }
    // In one frame, or in frames of 4 KiB (Beast's default).
    bool Write(const std::string& text, bool fragmented) {
        m_Ws.text(true);
        m_Ws.auto_fragment(fragmented);
        return !(m_Error = Wait([&](auto done) { m_Ws.async_write(asio::buffer(text), done); }));
    }
    beast::error_code Error() const { return m_Error; }
    // The code of the server's close frame; 0 without one.
    int CloseCode() const { return m_Ws.reason().code; }

private:
    template <class Start>
    beast::error_code Wait(Start start) {
        std::optional<beast::error_code> result;
        start([&](beast::error_code error, auto&&...) { result = error; });
        m_Io.restart();
        m_Io.run_for(std::chrono::seconds(30));
        if (result) return *result;
        beast::error_code ignored;
        m_Ws.next_layer().close(ignored);
        m_Io.restart();
        m_Io.run();
        return asio::error::timed_out;
    }

    asio::io_context m_Io;
    websocket::stream<asio::ip::tcp::socket> m_Ws;
    beast::error_code m_Error;
};

// As Python's json.dumps writes it, with a space after each comma and colon.
std::string Subscribe(int count, uint32_t firstId, uint32_t channel) {
    std::string text = R"({"op": "subscribe", "subscriptions": [)";
    for (int k = 0; k < count; ++k)
        text += std::string(k ? ", " : "") + R"({"id": )" + std::to_string(firstId + static_cast<uint32_t>(k)) + R"(, "channelId": )" +
                std::to_string(channel) + "}";
    return text + "]}";
}

// JSON padded with spaces to exactly `size` bytes.
std::string Padded(std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
}

TEST(FoxgloveSession, ClientMessagesUpToTheLimitAreReadAndLongerOnesClosedWith1009) {
    FoxgloveOptions options;
    options.enabled = true;
    options.port = 0;
    FoxgloveOutput output(options, AxisConversion());
    std::string error;
    ASSERT_TRUE(output.Start(error)) << error;
    constexpr size_t kLimit = FoxgloveSession::MAX_CLIENT_MESSAGE_BYTES;
    struct Case {
        const char* what;
        std::string message;
        bool fragmented;
        std::string status;   // in the answer; empty: closed instead
    };
    // The longest IDs there are, for a channel that does not exist.
    const std::string longest = Subscribe(256, 4294967295u - 255, 4294967295u);
    ASSERT_GT(longest.size(), FoxgloveSession::MAX_HEADER_BYTES + 1024);
    const Case cases[] = {
        {"256 subscriptions with the longest IDs", longest, false, "no channel 4294967295"},
        {"a request of exactly the limit", Padded(Subscribe(1, 7, 99), kLimit), false, "no channel 99"},
        {"a request of exactly the limit, in fragments", Padded(Subscribe(1, 7, 99), kLimit), true, "no channel 99"},
        {"one byte more", Padded(Subscribe(1, 7, 99), kLimit + 1), false, ""},
        {"one byte more, in fragments", Padded(Subscribe(1, 7, 99), kLimit + 1), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(output.Port());
        ASSERT_FALSE(client.Error()) << client.Error().message();
        EXPECT_NE(client.Read().find("\"serverInfo\""), std::string::npos);
        EXPECT_NE(client.Read().find("\"advertise\""), std::string::npos);
        ASSERT_TRUE(client.Write(c.message, c.fragmented)) << client.Error().message();
        const std::string answer = client.Read();
        if (!c.status.empty()) {
            EXPECT_NE(answer.find("\"op\":\"status\""), std::string::npos) << answer << client.Error().message();
            EXPECT_NE(answer.find(c.status), std::string::npos) << answer;
            continue;
        }
        EXPECT_EQ(answer, "");
        EXPECT_EQ(client.Error(), websocket::error::closed) << client.Error().message();
        EXPECT_EQ(client.CloseCode(), static_cast<int>(websocket::close_code::too_big));
    }
    output.Close();
}

}  // namespace
}  // namespace kinlume::test
