// Kinlume native client interface.
//
// A KinlumeClient owns one connection to one tracking server. Construct it
// with the connection type (0 multicast, anything else unicast), register a
// data callback, then Initialize with the local interface and the server's
// address. Frames are decoded on a listener thread and handed to the data
// callback on that thread; the record passed in is reused for the next frame,
// so copy what you keep before the callback returns.
//
// Requests (SendMessageAndWait, GetDataDescriptions, PollFrameOfData) block
// the calling thread; issue them from one thread at a time per client.
//
// Log messages of every client go to one process-wide log callback, filtered
// by one process-wide verbosity (2 by default).
#pragma once

#include <kinlume/KinlumeExport.h>
#include <kinlume/KinlumeTypes.h>

namespace kinlume {

class ClientCore;

class KINLUME_EXPORT KinlumeClient {
public:
    // A multicast client.
    KinlumeClient();
    // 0 selects multicast, every other value unicast; the value is kept as given.
    explicit KinlumeClient(int iConnectionType);
    // Ends a running connection, then releases the core.
    ~KinlumeClient();

    KinlumeClient(const KinlumeClient&) = delete;
    KinlumeClient& operator=(const KinlumeClient&) = delete;

    // Starts the connection. localAddress: dotted quad of the local interface,
    // or null / empty for the first local address. serverAddress: the
    // server's address; empty means "on the local interface". Ports of 0 or
    // less keep the current ones (DEFAULT_COMMAND_PORT and DEFAULT_DATA_PORT
    // initially). Returns 0, 1 when already initialized, 3 on failure, -2 for
    // a port above 65535 (nothing is started), -1 without a core.
    int Initialize(const char* localAddress, const char* serverAddress, int commandPort = 0, int dataPort = 0);
    // The same, and an empty text receives the dotted quad of the local
    // address chosen: writable texts must be buffers of at least 16 bytes.
    int Initialize(char* localAddress, char* serverAddress, int commandPort = 0, int dataPort = 0);
    // Stops the listeners and closes the sockets; may be called from inside
    // the data callback. Returns 0, or -1 when not initialized.
    int Uninitialize();

    // The library's version, kLibraryVersion of <kinlume/KinlumeVersion.h>:
    // major, minor, build, revision.
    void KinlumeVersion(unsigned char version[4]);

    // Registers the data callback and its user data; set it before Initialize.
    // A null callback means frames are decoded but not delivered.
    int SetDataCallback(DataCallback callback, void* userData = nullptr);
    // Installs the process-wide log callback (even without a core);
    // returns -1 without a core, else 0.
    int SetLogCallback(LogCallback callback);
    // Sets the process-wide verbosity: the highest level delivered.
    void SetVerbosityLevel(int level);

    // Copies what is known of the server; 3 when no connection was started.
    int GetServerDescription(sServerDescription* description);
    // Asks for the model definitions (3 tries of 100 ms). Returns the number
    // of descriptions, 0 when the server did not answer. The list stays valid
    // for the life of the process.
    int GetDataDescriptions(sDataDescriptions** descriptions);

    // Sends a text request and waits for the reply (DEFAULT_REQUEST_TRIES
    // tries of DEFAULT_REQUEST_TIMEOUT_MS). On success *response points at
    // the reply's bytes, valid until the next request on this client.
    // Returns 0, 1 (unexpected reply), 3 (no reply), 4 (not recognized), -2
    // (a text longer than MAX_MESSAGE_LENGTH: nothing is sent) or -1.
    int SendMessageAndWait(const char* message, void** response, int* responseSize);
    int SendMessageAndWait(const char* message, int tries, int timeoutMs, void** response,
                           int* responseSize);
    // Sends a one-way message to the server. Returns 0 once sent, -2 for a
    // text longer than MAX_MESSAGE_LENGTH, 3 when the send failed (also
    // before Initialize), -1 without a core.
    int SendMessage(const char* message);
    // Asks for one frame (one try of 500 ms); null when none arrived. The
    // record is valid until the next frame reply.
    sFrameOfMocapData* PollFrameOfData();

    // Arrival times (Kinlume's own): when the datagram of a frame reached
    // this host. GetFrameArrival copies those of the frame being handed to
    // the data callback; call it only from inside that callback (the record
    // belongs to the listener's thread, like the frame). GetPolledFrameArrival copies those of the frame that the last
    // successful PollFrameOfData returned. Both return 0, or -1 without a
    // core or with a null argument; before any frame the source is
    // ArrivalSource_None.
    int GetFrameArrival(sFrameArrival* arrival) const;
    int GetPolledFrameArrival(sFrameArrival* arrival) const;

    // Multicast group in dotted-quad form; takes effect at the next Initialize.
    void SetMulticastGroup(const char* group);

    // Kinlume's own: hands every datagram from the server (replies and
    // frames alike, before they are decoded) to `callback`, with its arrival
    // times, on the listener thread that received it; for recording a
    // session as it arrived. The multicast type listens on two threads, so
    // two calls may run at once. The bytes are valid only during the call.
    // The callback may stop the connection as the data callback may. Set it
    // before Initialize; a null callback removes it. Returns 0, or -1
    // without a core.
    int SetDatagramCallback(DatagramCallback callback, void* userData = nullptr);

    // Packed timecode helpers; need no connection.
    static bool SplitTimecode(unsigned int timecode, unsigned int subframe, int* hours, int* minutes,
                              int* seconds, int* frames, int* subframeOut);
    // Writes "hh:mm:ss:ff.s" into text (at most 28 bytes with the terminator);
    // the subframe prints as the unsigned number it is.
    static bool FormatTimecode(unsigned int timecode, unsigned int subframe, char* text, int textSize);

private:
    ClientCore* m_pCore;
    int m_ConnectionType;
};

}  // namespace kinlume
