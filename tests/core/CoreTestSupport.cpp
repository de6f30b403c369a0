/*
 * Connects a client to a FakeServer over the loopback and works out where that server must stream
 * to reach it, which depends on the class of the client's core.
 */
#include "core/CoreTestSupport.h"

#include "core/UnicastClientCore.h"
#include "net/UdpSocket.h"

namespace kinlume::test {

uint16_t FreeUdpPort() {
    const SocketHandle s = OpenUdpSocket(FakeServer::SocketAddress("127.0.0.1", 0).sin_addr.s_addr, 0, {});
    // The system chose the port when binding to 0, so it has to be read before the socket is
    // closed.
    const uint16_t port = BoundPort(s);
    CloseSocketHandle(s);
    return port;
}

int StartClient(KinlumeClient& client, FakeServer& server) {
    char local[16] = "127.0.0.1";
    char remote[16] = {};
    // copy adds no terminator. The zeroed array and the byte held back supply it.
    server.Address().copy(remote, sizeof remote - 1);
    return client.Initialize(local, remote, server.CommandPort(), FreeUdpPort());
}

StreamTarget StreamTargetOf(KinlumeClient& client, FakeServer& server) {
    ClientCore& core = *KinlumeClientTestAccess::Core(client);
    if (dynamic_cast<UnicastClientCore*>(&core) != nullptr) return {server.ClientAddress(), FakeServer::Via::OtherPort};
    return {FakeServer::SocketAddress(Peek::MulticastGroup(core), Peek::DataPort(core)), FakeServer::Via::Multicast};
}

}  // namespace kinlume::test
