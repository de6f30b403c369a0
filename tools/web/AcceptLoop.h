// Accepts connections on a listening socket for as long as it is open. After
// a failed accept it waits before trying again, longer each time up to a
// second: a process out of descriptors (EMFILE, ENFILE) finds the listening
// socket readable at once, and trying again at once would spin a core.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kinlume::tools {

// Opens `acceptor` listening on address:port (port 0: one the system picks)
// and returns the port it listens on, or 0 with `error` ("bad listen address
// ..." or "cannot open|configure|listen on ADDRESS:PORT: reason"); a failed
// acceptor is left closed.
uint16_t Listen(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, int port, std::string& error);

class AcceptLoop {
public:
    // Each accepted socket runs on a strand of `io`.
    using Handler = std::function<void(boost::asio::ip::tcp::socket&&)>;
    static constexpr std::chrono::milliseconds FIRST_BACKOFF{20};
    static constexpr std::chrono::milliseconds MAX_BACKOFF{1000};

    AcceptLoop(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor, Handler handler);
    // Starts accepting; ends when the acceptor is closed or the io_context stops.
    void Start();
    // Accepts that failed, the count of backoffs taken.
    uint64_t Failures() const { return m_Failures.load(std::memory_order_relaxed); }

private:
    void Accept();
    void OnFailure();

    boost::asio::io_context& m_Io;
    boost::asio::ip::tcp::acceptor& m_Acceptor;
    boost::asio::steady_timer m_Backoff;
    Handler m_Handler;
    std::chrono::milliseconds m_Delay{FIRST_BACKOFF};
    std::atomic<uint64_t> m_Failures{0};
};

}  // namespace kinlume::tools
