#include "tools/view/HttpServer.h"

#include <boost/asio/post.hpp>

#include "tools/view/HttpSession.h"

namespace kinlume::view {

namespace asio = boost::asio;

HttpServer::HttpServer(int displayRate, int threads, tools::ConnectionLimitsConfig limits)
    : m_Hub(displayRate),
      m_Limits(limits),
      m_Timer(m_Io),
      m_Period(std::chrono::nanoseconds(1'000'000'000LL / std::max(displayRate, 1))),
      m_Acceptor(m_Io),
      m_AcceptLoop(m_Io, m_Acceptor,
                   [this](asio::ip::tcp::socket&& socket) {
                       std::make_shared<HttpSession>(std::move(socket), ServerContext{m_Hub, m_Policy, m_Limits})->Run();
                   }),
      m_ThreadCount(std::max(threads, 1)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& address, int port, std::string& error, const std::string& token) {
    m_Port = tools::Listen(m_Acceptor, address, port, error);
    if (m_Port == 0) return false;
    // The address as the system writes it, which a Host header must name.
    m_Policy = tools::OriginPolicy{m_Acceptor.local_endpoint().address().to_string(), m_Port, token};
    m_Running = true;
    m_NextTick = std::chrono::steady_clock::now();
    Tick();
    m_AcceptLoop.Start();
    for (int i = 0; i < m_ThreadCount; ++i) m_Threads.emplace_back([this] { m_Io.run(); });
    return true;
}

void HttpServer::Tick() {
    m_Hub.Tick();
    // Fixed steps from the start, so the rate does not drift with the timer's lateness.
    auto now = std::chrono::steady_clock::now();
    m_NextTick += m_Period;
    if (m_NextTick < now) m_NextTick = now + m_Period;
    m_Timer.expires_at(m_NextTick);
    m_Timer.async_wait([this](boost::system::error_code error) {
        if (!error) Tick();
    });
}

void HttpServer::Stop() {
    if (!m_Running) return;
    m_Running = false;
    // Sessions wait on their sockets without end; stopping the loop ends every
    // thread at its next handler, and the sessions go with the io_context.
    m_Io.stop();
    for (auto& thread : m_Threads) thread.join();
    m_Threads.clear();
    boost::system::error_code ignored;
    m_Acceptor.close(ignored);
}

}  // namespace kinlume::view
