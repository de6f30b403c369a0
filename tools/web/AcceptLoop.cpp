#include "tools/web/AcceptLoop.h"

#include <boost/asio/strand.hpp>

#include <algorithm>

namespace kinlume::tools {

namespace asio = boost::asio;

uint16_t Listen(asio::ip::tcp::acceptor& acceptor, const std::string& address, int port, std::string& error) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = "bad listen address " + address;
        return 0;
    }
    const asio::ip::tcp::endpoint endpoint(ip, static_cast<uint16_t>(port));
    auto fail = [&](const char* what) -> uint16_t {
        error = std::string("cannot ") + what + " " + address + ":" + std::to_string(port) + ": " + ec.message();
        acceptor.close(ec);
        return 0;
    };
    if (acceptor.open(endpoint.protocol(), ec)) return fail("open");
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return fail("configure");
    if (acceptor.bind(endpoint, ec)) return fail("listen on");
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen on");
    const uint16_t bound = acceptor.local_endpoint(ec).port();
    if (ec || bound == 0) return fail("listen on");
    return bound;
}

AcceptLoop::AcceptLoop(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, Handler handler)
    : m_Io(io), m_Acceptor(acceptor), m_Backoff(io), m_Handler(std::move(handler)) {}

void AcceptLoop::Start() { Accept(); }

void AcceptLoop::Accept() {
    // Handlers of one accept run one after another: the loop needs no strand of its own.
    m_Acceptor.async_accept(asio::make_strand(m_Io), [this](boost::system::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || !m_Acceptor.is_open()) return;
        if (error == asio::error::connection_aborted) return Accept();   // the client gave up first
        if (error) return OnFailure();
        m_Delay = FIRST_BACKOFF;
        m_Handler(std::move(socket));
        Accept();
    });
}

void AcceptLoop::OnFailure() {
    m_Failures.fetch_add(1, std::memory_order_relaxed);
    m_Backoff.expires_after(m_Delay);
    m_Delay = std::min(m_Delay * 2, MAX_BACKOFF);
    m_Backoff.async_wait([this](boost::system::error_code error) {
        if (!error && m_Acceptor.is_open()) Accept();
    });
}

}  // namespace kinlume::tools
