// The auto-reset event through which the command listener hands a reply to
// the request waiting for it.
//
// The listener does not only signal: it copies the datagram (header and the
// payload bytes that actually arrived) into the event's slot under the same
// lock. The woken request copies the slot into a buffer of its own, so the
// reply it judges and hands out cannot be replaced by a later datagram
// between wake-up and reading.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <condition_variable>
#include <mutex>

namespace kinlume {

// One reply as the request sees it.
struct ReplyCopy {
    sMessagePacket packet;                     // header as received, then payloadBytes bytes
    int payloadBytes = 0;                      // payload bytes that arrived (at most nDataBytes)
    sDataDescriptions* descriptions = nullptr; // the list decoded from a KIN_MODELS_REPLY
};

class ReplyEvent {
public:
    ReplyEvent();
    ~ReplyEvent();
    ReplyEvent(const ReplyEvent&) = delete;
    ReplyEvent& operator=(const ReplyEvent&) = delete;

    // Unsignals the event and empties the slot.
    void Reset();
    // Stores the reply (its header's two fields and payloadBytes bytes of
    // payload) and signals.
    void Set(uint16_t command, uint16_t declared, const unsigned char* payload, int payloadBytes,
             sDataDescriptions* descriptions);
    // Waits up to timeoutMs for a signal. On a signal the event resets itself,
    // the slot is copied into `reply` and the result is true.
    bool Wait(int timeoutMs, ReplyCopy& reply);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Signal;
    bool m_Signalled = false;
    ReplyCopy* m_Slot;  // ~100 KB, so kept on the heap
};

}  // namespace kinlume
