// The connected message: logged once per start, by whichever listener meets
// the server first.
#include "core/ClientCore.h"
#include "net/LogChannel.h"

namespace kinlume {

void ClientCore::AnnounceConnection() {
    sServerDescription server;
    if (!m_ServerDescription->MarkPresent(server)) return;
    server.HostApp[MAX_NAMELENGTH - 1] = '\0';
    server.HostComputerName[MAX_NAMELENGTH - 1] = '\0';
    const uint8_t* v = server.HostAppVersion;
    const uint8_t* a = server.HostComputerAddress;
    LogFormat(Verbosity_Info, "[Client] Connected. (HostApp:%s  HostVer: %d.%d.%d.%d  HostIP: %d.%d.%d.%d (%s)",
              server.HostApp, v[0], v[1], v[2], v[3], a[0], a[1], a[2], a[3], server.HostComputerName);
}

}  // namespace kinlume
