#include "tools/common/AcceptLoop.h"

#include <boost/asio/strand.hpp>

#include <algorithm>

namespace kinlume::tools {

namespace asio = boost::asio;

// Keeps references to the io_context and the acceptor, so both must outlive the loop.
AcceptLoop::AcceptLoop(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, Handler handler)
    : m_Io(io), m_Acceptor(acceptor), m_Backoff(io), m_Handler(std::move(handler)) {}

void AcceptLoop::Start() { Accept(); }

void AcceptLoop::Accept() {
    // Handlers of one accept run one after another: the loop needs no strand of its own.
    m_Acceptor.async_accept(asio::make_strand(m_Io), [this](boost::system::error_code error, asio::ip::tcp::socket socket) {
        // The acceptor may have been closed after this completion was already queued, so the error
        // code alone is not enough.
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
    // Repeated failures wait 20, 40, 80, 160, 320, 640 and then 1000 ms; one successful accept
    // starts again at 20.
    m_Delay = std::min(m_Delay * 2, MAX_BACKOFF);
    m_Backoff.async_wait([this](boost::system::error_code error) {
        if (!error && m_Acceptor.is_open()) Accept();
    });
}

}  // namespace kinlume::tools
