// One output of a tool: every recorder of kinlume-stream (CSV, raw, MCAP,
// C3D), its JSON lines, and each destination of kinlume-bridge. The
// listener thread only pushes items, which never waits: each output has a
// bounded queue and a writer thread of its own, so a slow disk, reader or
// network drops items at that output's queue (counted in Dropped()) and
// never holds up the client or another output.
//
// A write that fails stops the output for good: Failed() and Error() say so
// and why, and what is pushed afterwards is refused without counting as
// dropped (no slow destination lost it: the failure is the report). The
// server's description and model definitions reach the writer before its
// next item (Describe); an output that needs them before its first item
// (the point list of a C3D file) waits a few seconds for them.
//
// A format derives from Output<Item>, opens its file or connection, then
// starts the writer (StartWriter); its destructor calls Close(), since the
// writer calls the format's own functions.
#pragma once

#include <kinlume/KinlumeObjects.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/formats/FrameNames.h"
#include "tools/output/BoundedQueue.h"

namespace kinlume::tools {

// What an output knows of the server, handed over as it changes.
struct ServerInfo {
    std::optional<KinlumeML::ServerDescription> server;   // empty until the server answered
    std::optional<KinlumeML::DataDescriptorList> models;  // empty: it gave none
    FrameNames names;                                     // the definitions' names, made safe
    std::optional<double> frameRate;                      // the server's answer to "FrameRate", Hz, when it gave one
};

class OutputBase {
public:
    using Clock = std::chrono::steady_clock;
    // Close without a time limit: everything queued is written.
    static constexpr std::chrono::milliseconds kWriteAll = std::chrono::milliseconds::max();

    OutputBase(const OutputBase&) = delete;
    OutputBase& operator=(const OutputBase&) = delete;

    const std::string& Name() const { return m_Name; }
    // Any thread: the newest description, for the writer's next item.
    void Describe(ServerInfo info);
    // Writes what is queued, at most `grace` long (what is left then counts
    // in Left()), ends the writer and closes the output. False when a write
    // failed. Push may be called meanwhile from another thread (and is then
    // refused).
    bool Close(std::chrono::milliseconds grace = kWriteAll);

    uint64_t Written() const { return m_Written.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }
    uint64_t Left() const { return m_Left.load(); }
    bool Failed() const { return m_Failed.load(); }
    // Why the output stopped; "" while it runs.
    std::string Error() const;
    // Lines for the user that arose on the writer's side, oldest first, each once.
    std::vector<std::string> TakeNotes();

protected:
    enum class Outcome { Written, Dropped, Later };  // Later: the output counts it itself

    // `poll`: how long the writer waits for an item before its Tick.
    OutputBase(std::string name, std::chrono::milliseconds poll, bool waitForDescription);
    virtual ~OutputBase();

    void StartWriter();
    // Any thread: the first failure stops the output.
    void Fail(std::string error);
    void Note(std::string line);
    void CountWritten() { m_Written.fetch_add(1); }
    void CountDropped() { m_Dropped.fetch_add(1); }
    void CountLeft() { m_Left.fetch_add(1); }
    bool Closing() const { return m_Closing.load(); }
    // The time to write has run out: a write that waits must give up.
    bool Abandoned() const { return m_Abandoned.load(); }
    // Nothing is taken before the writer runs, or once the output failed or closes.
    bool Refusing() const { return !m_Started.load() || m_Failed.load() || m_Closing.load(); }

    // The writer thread's part, in the format.
    virtual void Described(const ServerInfo& /*info*/) {}
    // Waits up to `wait` for the next item and writes it; false once the
    // queue is closed and empty.
    virtual bool WriteNext(std::chrono::milliseconds wait) = 0;
    // After every wait or item: flushes that are due.
    virtual void Tick(Clock::time_point /*now*/) {}
    // After the last item: the last flush, the file closed.
    virtual void Finish() {}
    // The queue takes no more; returns how many items it still held.
    virtual void CloseQueue() = 0;
    virtual uint64_t DiscardQueued() = 0;

    void Count(Outcome outcome);
    // Hands a description that came to the writer.
    void TakeDescription();

private:
    void Run();

    const std::string m_Name;
    const std::chrono::milliseconds m_Poll;
    const bool m_WaitForDescription;
    std::thread m_Thread;
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Closing{false};
    std::atomic<bool> m_Abandoned{false};
    std::atomic<bool> m_Failed{false};
    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<uint64_t> m_Left{0};

    mutable std::mutex m_Mutex;  // guards what follows
    std::condition_variable m_Changed;
    std::optional<ServerInfo> m_Info;  // newest, not yet handed to the writer
    bool m_Described = false;
    bool m_Done = false;               // the writer has finished
    std::string m_Error;
    std::vector<std::string> m_Notes;
};

template <class Item>
class Output : public OutputBase {
public:
    // Listener thread: never waits. False when the item was dropped (the
    // queue was full) or refused (the output failed or is closing).
    bool Push(Item item) {
        if (Refusing()) return false;
        if (m_Queue.TryPush(std::move(item))) return true;
        // A queue that a close has shut refuses too: that is no loss to count.
        if (!Refusing()) CountDropped();
        return false;
    }

protected:
    Output(std::string name, size_t capacity, std::chrono::milliseconds poll, bool waitForDescription = false)
        : OutputBase(std::move(name), poll, waitForDescription), m_Queue(capacity) {}

    // The writer thread: one item.
    virtual Outcome Write(Item& item) = 0;

private:
    bool WriteNext(std::chrono::milliseconds wait) final {
        std::optional<Item> item = m_Queue.Pop(wait);
        if (!item) return !m_Queue.Closed();
        // A description that came while waiting belongs to this item already.
        TakeDescription();
        Count(Write(*item));
        return true;
    }
    void CloseQueue() final { m_Queue.Close(); }
    uint64_t DiscardQueued() final {
        uint64_t left = 0;
        while (m_Queue.Pop(std::chrono::milliseconds(0))) ++left;
        return left;
    }

    BoundedQueue<Item> m_Queue;
};

}  // namespace kinlume::tools
