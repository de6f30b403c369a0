// Stopping a connection: the listeners are told to stop, woken by shutting
// their sockets down, joined, and only then are the sockets closed, so a
// listener never receives on a descriptor that has been reused.
//
// The first half (Detach) runs under the start lock and empties the core;
// the second (Finish) runs after it and touches nothing of the core, so that
// a stop from inside the data callback may be followed by the destruction of
// the core while another thread still finishes its own stop.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/ClientCore.h"
#include "net/LogChannel.h"

namespace kinlume {

void ClientCore::ShutdownSocket(SocketHandle socket) {
    if (socket == INVALID_SOCKET_HANDLE) return;
    // An unconnected UDP socket answers ENOTCONN, yet a blocked receive on
    // it still returns: that is the purpose here, so it is not an error.
    if (shutdown(socket, SHUT_RDWR) != 0 && errno != ENOTCONN) ReportSocketError();
}

void ClientCore::CloseSocket(SocketHandle socket) {
    if (socket == INVALID_SOCKET_HANDLE) return;
    if (close(socket) != 0) ReportSocketError();
}

ClientCore::Detached ClientCore::Detach() {
    Detached detached;
    // Both flags first: from here on neither listener touches the core again.
    m_DataThread.RequestStop();
    m_CommandThread.RequestStop();
    {
        // The start opened the data socket before the listener began; the
        // listener reads it under this lock, so none is missed here.
        MutexLock lock(m_DataSocketMutex);
        ShutdownSocket(m_DataSocket);
        detached.dataSocket = m_DataSocket;
        m_DataSocket = INVALID_SOCKET_HANDLE;
    }
    detached.commandSocket = m_CommandSocket.exchange(INVALID_SOCKET_HANDLE);
    ShutdownSocket(detached.commandSocket);
    detached.dataThread = std::move(m_DataThread);
    detached.commandThread = std::move(m_CommandThread);
    m_DataThread = ListenerThread();
    m_CommandThread = ListenerThread();
    detached.releaseLibrary = m_Initialized.exchange(0) != 0;
    return detached;
}

bool ClientCore::Finish(Detached& detached) {
    const bool dataJoined = detached.dataThread.Join();
    if (!dataJoined) LogMessage(Verbosity_Warning, "[Client] Error terminating data listen thread.");
    detached.commandThread.Join();
    CloseSocket(detached.commandSocket);
    CloseSocket(detached.dataSocket);
    if (detached.releaseLibrary) ReleaseSocketLibrary();
    return dataJoined;
}

int ClientCore::Uninitialize() {
    m_StartPause.Interrupt();
    Detached detached;
    {
        MutexLock start(m_StartMutex);
        if (!m_Initialized) return ErrorCode_NoCore;
        detached = Detach();
    }
    Finish(detached);
    return ErrorCode_OK;
}

void ClientCore::EndConnection() {
    m_StartPause.Interrupt();
    Detached detached;
    {
        MutexLock start(m_StartMutex);
        // Also a unicast start whose ping could not be sent: its listener runs
        // while the connection counts as not started.
        detached = Detach();
    }
    Finish(detached);
}

}  // namespace kinlume
