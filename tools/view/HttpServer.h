// The page's server: a TCP acceptor and a small pool of threads running the
// HTTP and WebSocket sessions, with the FrameHub they share. Requests are
// answered by the shared rules of the tools' web servers (OriginPolicy.h)
// and connections held within ConnectionLimits.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/AcceptLoop.h"
#include "tools/web/ConnectionLimits.h"
#include "tools/web/OriginPolicy.h"
#include "tools/view/FrameHub.h"

namespace kinlume::view {

class HttpServer {
public:
    explicit HttpServer(int displayRate, int threads = 2, tools::ConnectionLimitsConfig limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds address:port (port 0: any free one) and starts serving. False
    // with `error` set when the address cannot be used. A non-empty `token`
    // is then asked for on the page and on /ws.
    bool Start(const std::string& address, int port, std::string& error, const std::string& token = {});
    // Stops accepting, ends every session and joins the threads.
    void Stop();

    uint16_t Port() const { return m_Port; }
    FrameHub& Hub() { return m_Hub; }
    const tools::ConnectionLimits& Limits() const { return m_Limits; }
    uint64_t AcceptFailures() const { return m_AcceptLoop.Failures(); }

private:
    void Tick();

    // The hub, the policy and the limits come first: sessions still queued in
    // the io_context leave them when the io_context is destroyed.
    FrameHub m_Hub;
    tools::OriginPolicy m_Policy;
    tools::ConnectionLimits m_Limits;
    boost::asio::io_context m_Io;
    boost::asio::steady_timer m_Timer;
    const std::chrono::nanoseconds m_Period;
    std::chrono::steady_clock::time_point m_NextTick;
    boost::asio::ip::tcp::acceptor m_Acceptor;
    tools::AcceptLoop m_AcceptLoop;
    const int m_ThreadCount;
    std::vector<std::thread> m_Threads;
    uint16_t m_Port = 0;
    bool m_Running = false;
};

}  // namespace kinlume::view
