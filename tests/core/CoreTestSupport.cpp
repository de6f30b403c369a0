#include "core/CoreTestSupport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/UnicastClientCore.h"

namespace kinlume::test {

uint16_t FreeUdpPort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = FakeServer::SocketAddress("127.0.0.1", 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

int StartClient(KinlumeClient& client, FakeServer& server) {
    char local[16] = "127.0.0.1";
    char remote[16] = {};
    server.Address().copy(remote, sizeof remote - 1);
    return client.Initialize(local, remote, server.CommandPort(), FreeUdpPort());
}

StreamTarget StreamTargetOf(KinlumeClient& client, FakeServer& server) {
    ClientCore& core = *KinlumeClientTestAccess::Core(client);
    if (dynamic_cast<UnicastClientCore*>(&core) != nullptr) return {server.ClientAddress(), FakeServer::Via::OtherPort};
    return {FakeServer::SocketAddress(Peek::MulticastGroup(core), Peek::DataPort(core)), FakeServer::Via::Multicast};
}

}  // namespace kinlume::test
