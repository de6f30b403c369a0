#include "tools/bridge/FoxgloveOutput.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "tools/bridge/FoxgloveSession.h"
#include "tools/formats/FrameJson.h"

namespace kinlume::bridge {

namespace asio = boost::asio;

FoxgloveOutput::FoxgloveOutput(FoxgloveOptions options, const AxisConversion& axes)
    : Output("foxglove"),
      m_O(std::move(options)),
      m_Limits(tools::ConnectionLimitsConfig{MAX_CONNECTIONS, MAX_CLIENTS, 64}),
      m_Acceptor(m_Io),
      m_AcceptLoop(m_Io, m_Acceptor,
                   [this](asio::ip::tcp::socket&& socket) { std::make_shared<FoxgloveSession>(std::move(socket), *this)->Run(); }),
      m_Axes(axes) {
    m_Channels = {{TRANSFORMS, "/kinlume/transforms", tools::kTransformsSchemaName, foxglove::Dump(tools::TransformsSchema())},
                  {SCENE, "/kinlume/scene", tools::kSceneSchemaName, foxglove::Dump(tools::SceneSchema())},
                  {FRAME, "/kinlume/frame", tools::kFrameSchemaName, foxglove::Dump(tools::FrameSchema())}};
    m_SessionId = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
}

FoxgloveOutput::~FoxgloveOutput() { Close(); }

bool FoxgloveOutput::Open(std::string& error) {
    m_Port = tools::Listen(m_Acceptor, m_O.address, m_O.port, error);
    if (m_Port == 0) {
        error = "foxglove: " + error;
        return false;
    }
    // The policy is filled in before the I/O thread starts, so Check can read it there without a
    // lock.
    m_Policy.listenAddress = m_O.address;
    m_Policy.listenPort = m_Port;
    if (!tools::IsLoopbackAddress(m_O.address)) {
        // Any page the user opens could reach a server on the network: clients must know the token.
        m_Policy.token = m_O.tokenFile.empty() ? tools::NewToken() : tools::ReadTokenFile(m_O.tokenFile, error);
        if (m_Policy.token.empty()) {
            error = "foxglove: --foxglove-token-file: " + error;
            boost::system::error_code ignored;
            // Close returns early when no thread was started, so the acceptor is closed here.
            m_Acceptor.close(ignored);
            return false;
        }
    }
    // run() returns as soon as the io_context has no work, so accepting starts before the thread
    // does.
    m_AcceptLoop.Start();
    m_Thread = std::thread([this] { m_Io.run(); });
    return true;
}

void FoxgloveOutput::Join(const std::shared_ptr<FoxgloveSession>& session) {
    std::erase_if(m_Sessions, [](const auto& weak) { return weak.expired(); });
    m_Sessions.push_back(session);
    m_Clients.fetch_add(1);
}

std::string FoxgloveOutput::Summary() const {
    const uint64_t clients = m_Clients.load();
    std::string text = std::to_string(clients) + (clients == 1 ? " client" : " clients");
    if (clients == 0 && Written() == 0 && Dropped() == 0) return text;
    return text + ", " + Output::Summary() + ", " + std::to_string(ClientDrops()) + " messages not read by clients in time";
}

void FoxgloveOutput::Leave(const FoxgloveSession* session) {
    std::erase_if(m_Sessions, [&](const auto& weak) {
        auto locked = weak.lock();
        return !locked || locked.get() == session;
    });
    SubscriptionsChanged();
}

void FoxgloveOutput::SubscriptionsChanged() {
    // Counts afresh, so a replaced subscription or a vanished client cannot leave a stale total.
    // Two SCENE subscriptions from one client and one from another give m_Wanted[2] = 3. Slot 0
    // stays 0 because channel IDs start at 1.
    std::array<size_t, 4> wanted{};
    for (const auto& weak : m_Sessions)
        if (auto session = weak.lock())
            for (uint32_t id = TRANSFORMS; id <= FRAME; ++id) wanted[id] += session->Subscribers(id);
    for (size_t id = 0; id < wanted.size(); ++id) m_Wanted[id] = wanted[id];
}

tools::Access FoxgloveOutput::Check(const boost::beast::http::request<boost::beast::http::string_body>& request) const {
    namespace http = boost::beast::http;
    tools::RequestFacts facts;
    facts.version = request.version();
    if (auto host = request.find(http::field::host); host != request.end()) facts.host = host->value();
    if (auto origin = request.find(http::field::origin); origin != request.end()) facts.origin = origin->value();
    facts.target = request.target();
    facts.webSocket = true;
    facts.givesData = true;
    return tools::CheckRequest(m_Policy, facts);
}

std::string FoxgloveOutput::Url() const {
    std::string host = m_O.address;
    if (tools::IsWildcardAddress(host)) host = host == "::" ? "::1" : "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string url = "ws://" + host + ":" + std::to_string(m_Port) + "/";
    if (!m_Policy.token.empty()) url += "?token=" + m_Policy.token;
    return url;
}

std::vector<std::string> FoxgloveOutput::Greeting() const {
    return {foxglove::ServerInfo("kinlume-bridge", m_SessionId), foxglove::Advertise(m_Channels)};
}

void FoxgloveOutput::Described(const tools::ServerInfo& info) { m_Names = info.names; }

FoxgloveOutput::Outcome FoxgloveOutput::Write(tools::SharedFrame& shared) {
    std::array<bool, 4> wanted{};
    for (uint32_t id = TRANSFORMS; id <= FRAME; ++id) wanted[id] = m_Wanted[id].load() > 0;
    // A frame that no client wants is neither sent nor dropped.
    if (std::none_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) return Outcome::Later;
    const tools::FrameSnapshot& frame = m_Axes(*shared);
    const tools::FrameContext context = tools::ContextOf(frame, m_Axes.Convention());
    std::array<std::shared_ptr<const std::string>, 4> payloads;
    for (uint32_t id = TRANSFORMS; id <= FRAME; ++id) {
        if (!wanted[id]) continue;
        payloads[id] = std::make_shared<const std::string>(id == TRANSFORMS ? tools::FrameTransformsText(frame, m_Names, context)
                                                           : id == SCENE ? tools::SceneUpdateText(frame, m_Names, context)
                                                                         : tools::FrameObjectText(frame, m_Names, context));
    }
    // The I/O thread may be busy with clients: frames beyond a few are dropped here.
    if (m_Posted.load() >= MAX_POSTED) return Outcome::Dropped;
    m_Posted.fetch_add(1);
    const auto timestamp = static_cast<uint64_t>(std::max<int64_t>(context.timeNs, 0));
    asio::post(m_Io, [this, payloads = std::move(payloads), timestamp] {
        m_Posted.fetch_sub(1);
        for (const auto& weak : m_Sessions)
            if (auto session = weak.lock())
                for (uint32_t id = TRANSFORMS; id <= FRAME; ++id)
                    if (payloads[id]) session->Deliver(id, payloads[id], timestamp);
    });
    return Outcome::Written;
}

void FoxgloveOutput::Finish() {
    if (!m_Thread.joinable()) return;
    // Sessions wait on their sockets without end: stopping the loop ends the
    // thread at its next handler, and the sessions go with the io_context.
    m_Io.stop();
    m_Thread.join();
    boost::system::error_code ignored;
    m_Acceptor.close(ignored);
}

}  // namespace kinlume::bridge
