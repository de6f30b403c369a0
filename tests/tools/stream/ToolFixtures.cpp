#include "ToolFixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace kinlume::test {

BoundSocket::BoundSocket() {
    m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_Fd < 0 || bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
}

int BoundSocket::Receive(std::vector<uint8_t>& data, sockaddr_in& from, int timeoutMs) {
    pollfd fd{m_Fd, POLLIN, 0};
    if (m_Fd < 0 || poll(&fd, 1, timeoutMs) <= 0) return -1;
    data.resize(65536);
    socklen_t length = sizeof from;
    ssize_t got = recvfrom(m_Fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return -1;
    data.resize(static_cast<size_t>(got));
    return static_cast<int>(got);
}

void BoundSocket::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
}

}  // namespace kinlume::test
