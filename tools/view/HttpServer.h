// The page's server: a TCP acceptor and a small pool of threads running the
// HTTP and WebSocket sessions, with the FrameHub they share.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/view/FrameHub.h"

namespace kinlume::view {

class HttpServer {
public:
    explicit HttpServer(int displayRate, int threads = 2);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds address:port (port 0: any free one) and starts serving. False
    // with `error` set when the address cannot be used.
    bool Start(const std::string& address, int port, std::string& error);
    // Stops accepting, ends every session and joins the threads.
    void Stop();

    uint16_t Port() const { return m_Port; }
    FrameHub& Hub() { return m_Hub; }

private:
    void Accept();
    void Tick();

    // The hub comes first: sessions still queued in the io_context leave it
    // when the io_context is destroyed.
    FrameHub m_Hub;
    boost::asio::io_context m_Io;
    boost::asio::steady_timer m_Timer;
    const std::chrono::nanoseconds m_Period;
    std::chrono::steady_clock::time_point m_NextTick;
    boost::asio::ip::tcp::acceptor m_Acceptor;
    const int m_ThreadCount;
    std::vector<std::thread> m_Threads;
    uint16_t m_Port = 0;
    bool m_Running = false;
};

}  // namespace kinlume::view
