// What the client knows of its server: the description, the address that
// requests go to, and the protocol version that decodes its frames.
//
// Writers (a start, a ping reply, the first datagram from the server, a
// host-name lookup) take the one lock. The frame path never does: the four
// values it needs for every datagram are published as atomics, written only
// here and only under the lock, so they never disagree with the description
// for longer than one write.
//
// The object is shared (std::shared_ptr) with the host-name lookup, which
// may outlive the client that started it (core/HostLookup.h); a lookup names
// its connection by the generation it was started in, and a newer start
// makes its result moot.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <atomic>
#include <cstdint>

#include "core/ThreadAnnotations.h"
#include "net/SocketApi.h"
#include "protocol/FrameDecoder.h"

namespace kinlume {

class ServerState {
public:
    ServerState();

    // A new connection to serverAddress, asked at commandAddress: the
    // description is cleared except for the address; no server is present.
    void Reset(uint32_t serverAddress, const sockaddr_in& commandAddress) KINLUME_EXCLUDES(m_Mutex);

    // A ping reply from `from`. It is adopted (name, versions and address
    // taken, later requests sent to `from`) unless another server is known;
    // returns whether it was.
    bool AdoptPingReply(const sockaddr_in& from, const sSenderInfo& info) KINLUME_EXCLUDES(m_Mutex);

    // Sets HostPresent. True only for the call that set it since the last
    // Reset; `announced` then receives the description as it stands.
    bool MarkPresent(sServerDescription& announced) KINLUME_EXCLUDES(m_Mutex);

    // The result of a reverse lookup started in `generation`; ignored when
    // the connection has been started again since.
    void SetHostName(uint64_t generation, const char* name) KINLUME_EXCLUDES(m_Mutex);

    sServerDescription Description() const KINLUME_EXCLUDES(m_Mutex);
    sockaddr_in CommandAddress() const KINLUME_EXCLUDES(m_Mutex);
    // Where the start sent its ping: the configured server and command port.
    sockaddr_in PingAddress() const KINLUME_EXCLUDES(m_Mutex);

    // Lock-free reads for the listeners.
    uint32_t HostAddress() const { return m_HostAddress.load(std::memory_order_acquire); }
    bool Present() const { return m_Present.load(std::memory_order_acquire); }
    // Whether a ping reply has given the server's protocol version since the
    // last Reset: frames cannot be decoded before.
    bool VersionKnown() const { return m_VersionKnown.load(std::memory_order_acquire); }
    ProtocolVersion Version() const;
    // The port of the command address, in network order.
    uint16_t CommandPort() const { return m_CommandPort.load(std::memory_order_acquire); }
    uint64_t Generation() const { return m_Generation.load(std::memory_order_acquire); }

private:
    mutable Mutex m_Mutex;
    sServerDescription m_Description KINLUME_GUARDED_BY(m_Mutex);
    sockaddr_in m_CommandAddress KINLUME_GUARDED_BY(m_Mutex);
    sockaddr_in m_PingAddress KINLUME_GUARDED_BY(m_Mutex);

    std::atomic<uint32_t> m_HostAddress{0};
    std::atomic<bool> m_Present{false};
    std::atomic<uint16_t> m_Version{0};  // major << 8 | minor
    std::atomic<bool> m_VersionKnown{false};
    std::atomic<uint16_t> m_CommandPort{0};
    std::atomic<uint64_t> m_Generation{0};
};

}  // namespace kinlume
