#include "core/HostLookup.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "net/LogChannel.h"

namespace kinlume {

namespace {

void ResolveServerName(const std::shared_ptr<ServerState>& server, uint32_t address, uint64_t generation) {
    sockaddr_in socketAddress;
    std::memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0) {
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return;
    }
    server->SetHostName(generation, name);
}

}  // namespace

bool StartHostLookup(const std::shared_ptr<ServerState>& server) {
    if (!server->BeginLookup()) return false;
    const uint32_t address = server->HostAddress();
    const uint64_t generation = server->Generation();
    try {
        std::thread([server, address, generation] {
            ResolveServerName(server, address, generation);
            server->EndLookup();
        }).detach();
    } catch (const std::system_error&) {
        server->EndLookup();
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return false;
    }
    return true;
}

}  // namespace kinlume
