// Stopping a connection: the listeners are told to stop, woken by shutting
// their sockets down, joined, and only then are the sockets closed, so a
// listener never receives on a descriptor that has been reused.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

bool ClientCore::EndListener(std::thread& thread) {
    if (!thread.joinable()) return true;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Stopped from inside the data callback: this thread leaves by itself
        // when the callback returns; it is joined later.
        m_RetiredThreads.push_back(std::move(thread));
        return true;
    }
    try {
        thread.join();
    } catch (const std::system_error&) {
        thread.detach();
        return false;
    }
    return true;
}

void ClientCore::JoinRetiredThreads() {
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = m_RetiredThreads.begin(); it != m_RetiredThreads.end();) {
        if (it->get_id() == self) {
            ++it;
            continue;
        }
        if (it->joinable()) {
            try {
                it->join();
            } catch (const std::system_error&) {
                it->detach();
            }
        }
        it = m_RetiredThreads.erase(it);
    }
}

void ClientCore::StopListeners() {
    // Both flags first: from here on neither listener touches the core again.
    if (m_DataControl) m_DataControl->RequestStop();
    if (m_CommandControl) m_CommandControl->RequestStop();
    {
        // The data listener opens its socket under this lock and not at all
        // once stopping, so the socket seen here is the only one it can have.
        std::lock_guard<std::mutex> lock(m_DataSocketMutex);
        ShutdownSocket(m_DataSocket);
    }
    ShutdownSocket(m_CommandSocket);

    if (m_DataThread.joinable()) {
        if (!EndListener(m_DataThread)) {
            LogMessage(Verbosity_Warning, "[Client] Error terminating data listen thread.");
        }
    }
    m_DataThread = std::thread();
    if (m_CommandThread.joinable()) EndListener(m_CommandThread);
    m_CommandThread = std::thread();
    m_DataControl.reset();
    m_CommandControl.reset();

    // Lookups write into the description; none may outlive the connection.
    JoinLookups();

    CloseSocket(m_CommandSocket.exchange(INVALID_SOCKET_HANDLE));
    std::lock_guard<std::mutex> lock(m_DataSocketMutex);
    CloseSocket(m_DataSocket);
    m_DataSocket = INVALID_SOCKET_HANDLE;
}

int ClientCore::Uninitialize() {
    if (!m_Initialized) return ErrorCode_NoCore;
    StopListeners();
    ReleaseSocketLibrary();
    m_Initialized = 0;
    return ErrorCode_OK;
}

void ClientCore::EndConnection() {
    if (m_Initialized) {
        Uninitialize();
    } else if (m_CommandThread.joinable() || m_CommandSocket != INVALID_SOCKET_HANDLE) {
        // A unicast start whose ping could not be sent left its listener running.
        StopListeners();
    }
    JoinLookups();
}

}  // namespace kinlume
