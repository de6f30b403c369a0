// Kinlume object-model client: the public client for applications.
//
// A KinlumeClientML owns one native kinlume::KinlumeClient. Every frame the
// native client delivers is copied into the client's one FrameOfMocapData
// (see GetLastFrameOfData) and announced through two events, on the
// listener thread that received it:
//   OnFrameReady   handlers called as  handler(FrameOfMocapData& data, KinlumeClientML& client)
//   OnFrameReady2  handlers called as  handler(void* sender, KinlumeEventArgs& e)
// Every OnFrameReady handler of a frame runs before any OnFrameReady2 handler;
// the frame object is the same in both. The next frame is received only after
// the last handler has returned. A handler that throws is logged at level 3
// and the stream goes on with the next handler.
//
// Requests (Initialize, Uninitialize, SendMessageAndWait, GetDataDescriptions,
// GetServerDescription) block the calling thread; issue them from one thread
// at a time per client.
#pragma once

#include <kinlume/KinlumeExport.h>
#include <kinlume/EventHandler.h>
#include <kinlume/KinlumeObjects.h>
#include <kinlume/KinlumeTypes.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kinlume {
class KinlumeClient;
}

namespace KinlumeML {

namespace detail {
class FrameReadyEvents;
struct ClientInternals;
}  // namespace detail

// Handler of OnFrameReady: (FrameOfMocapData& data, KinlumeClientML& client).
using FrameReadyEventHandler = EventHandler<FrameOfMocapData&, KinlumeClientML&>;
// Handler of OnFrameReady2: (void* sender, KinlumeEventArgs& e); sender is the client.
using FrameReadyEventHandler2 = EventHandler<void*, KinlumeEventArgs&>;

class KINLUME_EXPORT KinlumeClientML {
public:
    // A multicast client.
    KinlumeClientML();
    // 0 selects multicast, every other value unicast.
    explicit KinlumeClientML(int iConnectionType);
    // Ends a running connection and releases the native client unless
    // Dispose() already did.
    virtual ~KinlumeClientML();

    KinlumeClientML(const KinlumeClientML&) = delete;
    KinlumeClientML& operator=(const KinlumeClientML&) = delete;

    // Starts the connection. An empty LocalAddress selects the first local
    // address; Port is the server's command port (0 or less keeps the current
    // one). Returns 0, 1 when already initialized, 3 on failure, -2 for a
    // port above 65535 (nothing is started), -1 without a native client
    // (after disposal). kinlume::ResultText gives the words for each.
    int Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port = 0);
    // Kinlume's own: the same, and DataPort is the multicast data port (0 or
    // less keeps the current one, kinlume::DEFAULT_DATA_PORT initially;
    // unicast ignores it).
    int Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port, int DataPort);
    // Kinlume's own: the multicast group in dotted-quad form
    // (kinlume::DEFAULT_MULTICAST_GROUP initially); takes effect at the next
    // Initialize.
    void SetMulticastGroup(const std::string& Group);
    // Stops the connection. Returns 0, or -1 when not initialized.
    int Uninitialize();

    // The library version: 2, 5, 0, 0.
    std::vector<int32_t> KinlumeVersion();
    // Sets the process-wide log verbosity (applies to every client).
    void SetVerbosityLevel(int level);
    // Kinlume's own: every datagram from the server as it arrived, before it
    // is decoded (see kinlume::KinlumeClient::SetDatagramCallback). Set it
    // before Initialize; null removes it. Does nothing after disposal.
    void SetDatagramCallback(kinlume::DatagramCallback callback, void* userData = nullptr);

    // Sends a one-way message to the server. Returns 0 once sent, -2 for a
    // text longer than kinlume::MAX_MESSAGE_LENGTH, 3 when the send failed,
    // -1 without a native client.
    int SendMessage(const std::string& Message);
    // Sends a text request and waits Timeout ms per try, Tries times. Sets
    // ResponseSize to the reply's size (0 on failure) and copies the reply
    // into ServerResponse from element 0; throws std::length_error (after
    // ResponseSize is set, copying nothing) when ServerResponse is shorter.
    // Returns 0, 1 (unexpected reply), 3 (no reply), 4 (not recognized), -2
    // (a text longer than kinlume::MAX_MESSAGE_LENGTH: nothing is sent), -1.
    int SendMessageAndWait(const std::string& Message, int Tries, int Timeout,
                           std::vector<uint8_t>& ServerResponse, int& ResponseSize);
    // The same with kinlume::DEFAULT_REQUEST_TRIES tries of
    // kinlume::DEFAULT_REQUEST_TIMEOUT_MS.
    int SendMessageAndWait(const std::string& Message, std::vector<uint8_t>& ServerResponse,
                           int& ResponseSize);
    // The default tries and wait; returns exactly the reply's bytes (empty on
    // failure) and sets ResponseCode to the result code.
    std::vector<uint8_t> SendMessageAndWait(const std::string& Message, int& ResponseCode);

    // Fills Desc and returns 0 once the server has answered the ping;
    // otherwise returns 1 (-1 after disposal) and leaves Desc untouched.
    int GetServerDescription(ServerDescription& Desc);
    // Asks the server for its model definitions and appends one new object per
    // definition to Descriptions. Returns false (appending nothing) when the
    // server did not answer.
    bool GetDataDescriptions(std::vector<std::shared_ptr<DataDescriptor>>& Descriptions);
    // The same into a new list; empty when the server did not answer.
    std::vector<std::shared_ptr<DataDescriptor>> GetDataDescriptions();

    // The client's frame object: always the same object, holding the last
    // frame received. It is not locked; copy what you need inside a handler.
    FrameOfMocapData& GetLastFrameOfData();

    // Converts the quaternion (x, y, z, w: the first four elements) into
    // three Euler angles in radians for eulerOrder, a KINEulerOrder value.
    // Throws std::out_of_range when quaternion has fewer than four elements.
    std::vector<float> QuatToEuler(std::span<const float> quaternion, int eulerOrder);

    // Event OnFrameReady. A handler subscribed twice is called twice;
    // removing takes away its most recent subscription, and removing a
    // handler that is not subscribed changes nothing. Changes made while
    // handlers run take effect with the next frame.
    void add_OnFrameReady(const FrameReadyEventHandler& value);
    void remove_OnFrameReady(const FrameReadyEventHandler& value);
    // Event OnFrameReady2, with the same rules.
    void add_OnFrameReady2(const FrameReadyEventHandler2& value);
    void remove_OnFrameReady2(const FrameReadyEventHandler2& value);

    // Ends a running connection and releases the native client. Afterwards
    // no handler of this client is called, and operations answer as without
    // a native client (-1, false, empty results); GetLastFrameOfData and
    // QuatToEuler keep working. A second call does nothing.
    void Dispose();

protected:
    // Releases the native client: with true from Dispose(), with false from
    // the destructor of a client that was never disposed. An override must
    // call this one.
    virtual void Dispose(bool disposing);

    // Call every current handler of the event, in subscription order, on the
    // calling thread; unlike frame delivery, a handler's exception reaches
    // the caller.
    void raise_OnFrameReady(FrameOfMocapData& value0, KinlumeClientML& value1);
    void raise_OnFrameReady2(void* value0, KinlumeEventArgs& value1);

private:
    friend struct detail::ClientInternals;

    void ReleaseNativeClient();

    std::unique_ptr<detail::FrameReadyEvents> m_Events;  // both subscriber lists
    kinlume::DataCallback m_FrameReadyDelegate = nullptr;
    std::atomic<kinlume::KinlumeClient*> m_pNativeCore{nullptr};
    std::unique_ptr<FrameOfMocapData> m_FrameOfMocapData;
    std::atomic<bool> m_FinalReleaseWithdrawn{false};
};

}  // namespace KinlumeML
