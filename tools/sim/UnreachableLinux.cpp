/*
 * Switches on a socket's Linux error queue and takes refused destinations from it one at a time.
 * Each call to NextUnreachable consumes reports, so a caller repeats it until it returns false.
 */
#include <netinet/ip.h>
#include <sys/socket.h>
// After the two above, which declare what it uses.
#include <linux/errqueue.h>

#include <cerrno>
#include <cstring>

#include "tools/sim/Unreachable.h"

namespace kinlume::sim {

void ReportUnreachable(SocketHandle socket) {
    int on = 1;
    ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

bool NextUnreachable(SocketHandle socket, sockaddr_in& to) {
    // Reports of other errors are passed over.
    for (;;) {
        char payload[64];
        char control[512];
        to = sockaddr_in{};
        iovec io{payload, sizeof payload};
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_ERRQUEUE puts the failed datagram's original destination in msg_name, not a sender's
        // address. An empty queue also returns a negative value, which ends the search.
        if (::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            // Copied out since CMSG_DATA need not be aligned for the struct.
            sock_extended_err report{};
            std::memcpy(&report, CMSG_DATA(c), sizeof report);
            if (report.ee_errno == ECONNREFUSED) return true;
        }
    }
}

}  // namespace kinlume::sim
