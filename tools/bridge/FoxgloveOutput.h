// The Foxglove WebSocket server: channels /kinlume/transforms
// (foxglove.FrameTransforms), /kinlume/scene (foxglove.SceneUpdate) and
// /kinlume/frame (the whole frame), JSON-encoded, stamped with the frame's
// arrival time, in the Z-up axes of Foxglove's world (a 3D panel whose
// display frame is "world" shows the scene upright). The output's thread
// makes the JSON of the channels someone subscribes to; one I/O thread runs
// the sessions.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/bridge/FoxgloveProtocol.h"
#include "tools/bridge/Output.h"
#include "tools/bridge/OutputOptions.h"
#include "tools/formats/FrameAxes.h"
#include "tools/web/AcceptLoop.h"
#include "tools/web/ConnectionLimits.h"
#include "tools/web/OriginPolicy.h"

namespace kinlume::bridge {

class FoxgloveSession;

class FoxgloveOutput : public Output {
public:
    static constexpr size_t MAX_CLIENTS = 16;        // WebSocket clients at once
    static constexpr size_t MAX_CONNECTIONS = 64;    // connections, clients included
    // Frames handed to the I/O thread and not yet passed to the sessions.
    static constexpr int MAX_POSTED = 8;
    enum ChannelId : uint32_t { TRANSFORMS = 1, SCENE = 2, FRAME = 3 };

    // Every coordinate converted by `axes`.
    FoxgloveOutput(FoxgloveOptions options, const AxisConversion& axes);
    ~FoxgloveOutput() override;

    uint16_t Port() const { return m_Port; }
    // Messages that clients did not read in time.
    uint64_t ClientDrops() const { return m_ClientDrops.load(); }
    // "C clients, S sent, D dropped, U messages not read by clients in time":
    // a frame is sent when a client wanted it, and "0 clients" is all when none came.
    std::string Summary() const override;
    std::string DropReason() override { return "the connection thread is busy with slow clients"; }

    // The sessions' side, on the I/O thread.
    tools::ConnectionLimits& Limits() { return m_Limits; }
    void Join(const std::shared_ptr<FoxgloveSession>& session);
    void Leave(const FoxgloveSession* session);
    void SubscriptionsChanged();
    // The shared policy's verdict on an upgrade request (its Host, Origin and token).
    tools::Access Check(const boost::beast::http::request<boost::beast::http::string_body>& request) const;
    // The address clients use, with the token off loopback.
    std::string Url() const;
    std::vector<std::string> Greeting() const;
    void CountClientDrop() { m_ClientDrops.fetch_add(1, std::memory_order_relaxed); }
    bool KnownChannel(uint32_t id) const { return id >= TRANSFORMS && id <= FRAME; }

protected:
    bool Open(std::string& error) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Described(const tools::ServerInfo& info) override;
    void Finish() override;

private:
    const FoxgloveOptions m_O;
    std::vector<foxglove::Channel> m_Channels;
    std::string m_SessionId;
    uint16_t m_Port = 0;
    tools::OriginPolicy m_Policy;
    // Before the io_context: sessions still queued in it give their places
    // back when it is destroyed.
    tools::ConnectionLimits m_Limits;
    std::vector<std::weak_ptr<FoxgloveSession>> m_Sessions;   // I/O thread only
    boost::asio::io_context m_Io;
    boost::asio::ip::tcp::acceptor m_Acceptor;
    tools::AcceptLoop m_AcceptLoop;
    std::thread m_Thread;
    std::array<std::atomic<size_t>, 4> m_Wanted{};            // subscriptions per channel ID
    std::atomic<int> m_Posted{0};
    std::atomic<uint64_t> m_ClientDrops{0};
    std::atomic<uint64_t> m_Clients{0};                       // that joined
    tools::FrameInAxes m_Axes;                                        // output thread only
    tools::FrameNames m_Names;                                        // output thread only
};

}  // namespace kinlume::bridge
