// A WebSocket server's next layer that answers a client's close frame whose
// reason is not UTF-8 with 1007 (invalid data, RFC 6455 7.4.1). Beast fails
// such a close with 1002 and offers no option, so this layer looks at the
// client's frames before Beast does: it passes the bytes on as they come,
// holds a close frame back until it is whole, and gives Beast a close with
// code 1007 in its place, which Beast then answers with that code. It also
// ends the connection itself (async_teardown below), so that the client
// reads the server's close frame before the connection goes.
//
//   boost::beast::websocket::stream<tools::CloseReasonCheck<boost::beast::tcp_stream>> ws(std::move(socket));
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kinlume::tools {

// Follows a client's frames (masked, as a client's must be) through a byte
// stream. Bytes go in with Feed; Take hands out those that may go on: all
// but a close frame not yet whole, whose reason is checked (and the frame
// rewritten to code 1007 with an empty-looking reason) once it is.
class ClientFrameScanner {
public:
    void Feed(const char* data, size_t size) { m_Held.append(data, size); Scan(); }
    // Bytes that may go on, oldest first; removed from the scanner.
    size_t Take(char* out, size_t size);
    size_t Ready() const { return m_Released; }
    uint64_t Rewritten() const { return m_Rewritten; }

private:
    void Scan();

    std::string m_Held;          // bytes not yet handed out; the first m_Released may go
    size_t m_Released = 0;
    size_t m_Scanned = 0;        // bytes of m_Held looked at (frame headers parsed up to here)
    uint64_t m_PayloadLeft = 0;  // of the current non-close frame
    uint64_t m_Rewritten = 0;
};

template <class NextLayer>
class CloseReasonCheck {
public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Args>
    explicit CloseReasonCheck(Args&&... args) : m_Next(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return m_Next.get_executor(); }
    NextLayer& next_layer() noexcept { return m_Next; }
    const NextLayer& next_layer() const noexcept { return m_Next; }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(boost::beast::error_code, size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, handler, m_Next);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return m_Next.async_write_some(buffers, std::forward<Handler>(handler));
    }

    // Ends the connection as a server: its own side shut, then what the
    // client still sends read and dropped until the client's end (at most
    // kTeardownTime), then closed. Beast's teardown of a TCP stream stops at
    // its first wait for the client and closes with the client's bytes
    // unread, which resets the connection: the client then loses the close
    // frame sent just before (a 1009 while it still sends its message).
    static constexpr auto kTeardownTime = std::chrono::seconds(5);
    template <class Handler>
    auto async_server_teardown(Handler&& handler) {
        auto& lowest = boost::beast::get_lowest_layer(m_Next);
        lowest.expires_after(kTeardownTime);
        boost::beast::error_code ignored;
        lowest.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
        return boost::asio::async_compose<Handler, void(boost::beast::error_code)>(DrainOp{*this}, handler, m_Next);
    }

private:
    struct DrainOp {
        CloseReasonCheck& self;
        bool reading = false;

        template <class Self>
        void operator()(Self& op, boost::beast::error_code error = {}, size_t = 0) {
            auto& lowest = boost::beast::get_lowest_layer(self.m_Next);
            if (!reading || !error) {
                reading = true;
                return lowest.async_read_some(boost::asio::buffer(self.m_Chunk), std::move(op));
            }
            boost::beast::error_code ignored;
            lowest.socket().close(ignored);
            op.complete(error == boost::asio::error::eof ? boost::beast::error_code() : error);
        }
    };

    template <class MutableBuffers>
    struct ReadOp {
        CloseReasonCheck& self;
        MutableBuffers buffers;
        int step = 0;

        template <class Self>
        void operator()(Self& op, boost::beast::error_code error = {}, size_t read = 0) {
            if (step == 1) {
                if (error) return op.complete(error, 0);
                self.m_Scanner.Feed(self.m_Chunk.data(), read);
            }
            if (self.m_Scanner.Ready() == 0 && boost::asio::buffer_size(buffers) != 0) {
                step = 1;
                return self.m_Next.async_read_some(boost::asio::buffer(self.m_Chunk), std::move(op));
            }
            if (step == 0) {
                // Bytes already here: complete as an asynchronous operation must, not from within the call.
                step = 2;
                return boost::asio::post(self.m_Next.get_executor(), std::move(op));
            }
            size_t copied = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
                boost::asio::mutable_buffer b = *it;
                copied += self.m_Scanner.Take(static_cast<char*>(b.data()), b.size());
            }
            op.complete({}, copied);
        }
    };

    NextLayer m_Next;
    ClientFrameScanner m_Scanner;
    std::array<char, 4096> m_Chunk{};
};

template <class NextLayer>
void teardown(boost::beast::role_type role, CloseReasonCheck<NextLayer>& stream, boost::beast::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CloseReasonCheck<NextLayer>& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    if (role == boost::beast::role_type::server) return stream.async_server_teardown(std::forward<TeardownHandler>(handler));
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace kinlume::tools
