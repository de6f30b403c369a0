// Reaches into a KinlumeClient and its core object for tests.
//
// KinlumeClient is a standard-layout class whose first member is the core
// pointer and whose second is the stored connection type (the client
// model's member order), so a test reads both without a hook in the public
// header. ClientCoreTestAccess is the core's one friend.
#pragma once

#include <kinlume/KinlumeClient.h>

#include <cstring>
#include <span>
#include <type_traits>

#include "core/ClientCore.h"

namespace kinlume {

struct KinlumeClientTestAccess {
    struct Layout {
        ClientCore* core;
        int connectionType;
    };
    static_assert(std::is_standard_layout_v<KinlumeClient> && sizeof(KinlumeClient) == sizeof(Layout));

    static ClientCore*& CoreSlot(KinlumeClient& client) { return *reinterpret_cast<ClientCore**>(&client); }
    static ClientCore* Core(KinlumeClient& client) { return CoreSlot(client); }
    static int ConnectionType(const KinlumeClient& client) {
        Layout layout;
        std::memcpy(&layout, static_cast<const void*>(&client), sizeof layout);
        return layout.connectionType;
    }
    // Destroys the core (ending whatever it runs) and leaves the client without one.
    static void DropCore(KinlumeClient& client) {
        delete CoreSlot(client);
        CoreSlot(client) = nullptr;
    }
};

// The core's state, read by tests. Values are copied out; the few members a
// test needs by reference (records, the socket) are returned as such.
struct ClientCoreTestAccess {
    static int Initialized(ClientCore& c) { return c.m_Initialized.load(); }
    static bool CommandThreadRunning(ClientCore& c) { return c.m_CommandThread.Running(); }
    static bool DataThreadRunning(ClientCore& c) { return c.m_DataThread.Running(); }
    static uint32_t CommandThreadId(ClientCore& c) { return c.m_CommandThread.Id(); }
    static SocketHandle CommandSocket(ClientCore& c) { return c.m_CommandSocket.load(); }
    static SocketHandle DataSocket(ClientCore& c) {
        MutexLock lock(c.m_DataSocketMutex);
        return c.m_DataSocket;
    }
    static uint32_t LocalAddress(ClientCore& c) { return c.m_LocalAddress; }
    static uint32_t MulticastAddress(ClientCore& c) { return c.m_MulticastAddress; }
    static uint32_t ServerAddress(ClientCore& c) { return c.m_ServerAddress; }
    static int LocalPort(ClientCore& c) { return c.m_LocalPort; }
    static uint16_t CommandPort(ClientCore& c) { return c.m_CommandPort; }
    static uint16_t DataPort(ClientCore& c) { return c.m_DataPort; }
    static const char* MulticastGroup(ClientCore& c) { return c.m_MulticastGroup; }
    static const ReplyEvent* ReplyEventOf(ClientCore& c) { return c.m_ReplyEvent.get(); }
    static sFrameOfMocapData& StreamFrame(ClientCore& c) { return c.m_StreamFrame; }
    static sFrameOfMocapData& PolledFrame(ClientCore& c) { return c.m_PolledFrame; }
    static sDataDescriptions* LastDescriptions(ClientCore& c) { return c.m_LastDescriptions.load(); }
    static DataCallback Callback(ClientCore& c) { return c.m_DataCallback.load(); }
    static void* CallbackUserData(ClientCore& c) { return c.m_CallbackUserData.load(); }
    static uint32_t LookupsStarted(ClientCore& c) { return c.m_LookupThreadId.load(); }
    static void WaitForHostLookup(ClientCore& c) { c.m_HostLookup.Wait(); }
    static sServerDescription Description(ClientCore& c) { return c.m_ServerDescription->Description(); }
    static sockaddr_in ServerCommandAddr(ClientCore& c) { return c.m_ServerDescription->CommandAddress(); }
    static ProtocolVersion Version(ClientCore& c) { return c.m_ServerDescription->Version(); }

    // ---- the listeners without sockets (the listener fuzzer) ----
    // A started connection's state: the server at `server`, the reply event.
    static void PrepareListening(ClientCore& c, const sockaddr_in& server) {
        c.m_ServerDescription->Reset(server.sin_addr.s_addr, server);
        if (!c.m_ReplyEvent) c.m_ReplyEvent = std::make_unique<ReplyEvent>();
    }
    static RequestTracker& Requests(ClientCore& c) { return c.m_Requests; }
    // Hands `datagrams` (one receive's worth) to the command or the data
    // listener as its receive step does; true when the listener was told to
    // stop.
    static bool HandleDatagrams(ClientCore& c, bool dataChannel, bool unicast,
                                std::span<const ReceivedDatagram> datagrams, ListenerControl& control,
                                DecodeFailureReport& failures) {
        bool stop = false;
        HandOver(datagrams, control, [&](const Packet& packet) {
            if (dataChannel) {
                c.HandleDataDatagram(packet, control, failures, stop);
            } else {
                c.HandleCommandDatagram(packet, unicast, control, failures, stop);
            }
            return !stop;
        });
        return stop;
    }
    // What a waiting request does once woken: takes the reply, and a model
    // request the list that came with it. Null when no reply was there.
    static const ReplyCopy* TakeReply(ClientCore& c) {
        if (!c.m_ReplyEvent->Wait(0, *c.m_RequestReply)) return nullptr;
        if (c.m_RequestReply->packet.Command == KIN_MODELS_REPLY) {
            c.m_RequestReply->descriptions = c.TakeList(c.m_RequestReply->descriptions);
        }
        return c.m_RequestReply.get();
    }
};

}  // namespace kinlume
