#include "core/UnicastClientCore.h"

#include <chrono>
#include <thread>

#include "net/LogChannel.h"

namespace kinlume {

UnicastClientCore::UnicastClientCore() {
    // The same defaults as the multicast core, the group aside.
    SetDefaults();
}

int UnicastClientCore::Initialize(char* localAddress, char* serverAddress, int commandPort, int dataPort) {
    if (m_Initialized) {
        LogMessage(Verbosity_Warning, "[Client] Already Initialized.");
        return ErrorCode_Internal;
    }
    const int prepared = PrepareStart(localAddress, serverAddress, commandPort, dataPort);
    if (prepared != ErrorCode_OK) return prepared;

    LogMessage(Verbosity_Info, "[Client] Initializing command listener.");
    // A socket left open by an earlier start whose ping failed is kept, with
    // its listener; this start pings again and completes.
    if (m_CommandSocket == INVALID_SOCKET_HANDLE) {
        const int opened = OpenCommandChannel(&OpenUnicastCommandSocket);
        if (opened != ErrorCode_OK) return opened;
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (SendPing() < 0) {
        ReportSocketError();
        return ErrorCode_Network;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_Initialized = 1;
    return ErrorCode_OK;
}

void UnicastClientCore::RunCommandListener() { ListenOnCommandChannel(true); }

}  // namespace kinlume
