// One destination of the bridge. The listener thread only offers frames:
// each output has its own bounded queue and thread, so a slow broker or a
// full socket drops frames at its own queue (counted) and never delays the
// client or another output.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/bridge/BridgeFrame.h"
#include "tools/output/BoundedQueue.h"

namespace kinlume::bridge {

// What the bridge knows about the server, handed to every output as it changes.
struct ServerInfo {
    nlohmann::ordered_json description;   // PREFIX/server
    nlohmann::ordered_json models;        // PREFIX/models
    // The definitions' names, made safe for text: each output makes them
    // valid for its own syntax (topic levels, OSC addresses).
    tools::FrameNames names;
};

struct OutputCounts {
    uint64_t offered = 0;   // frames given to the output
    uint64_t sent = 0;      // frames the output passed on whole
    uint64_t dropped = 0;   // frames lost at its queue, or refused by its destination
};

class Output {
public:
    static constexpr size_t QUEUE_FRAMES = 256;

    explicit Output(std::string name) : m_Name(std::move(name)) {}
    virtual ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Starts the output's thread. False with `error` set when the output
    // cannot start at all (a bad address, a file that cannot be read).
    bool Start(std::string& error);
    // Ends the thread after what is queued, then closes the output.
    void Stop();

    // Listener thread: never waits.
    void Offer(std::shared_ptr<const BridgeFrame> frame);
    // Any thread: the newest server description and models.
    void SetServerInfo(const ServerInfo& info);

    const std::string& Name() const { return m_Name; }
    OutputCounts Counts() const;
    // A problem that ends the run (the broker refused the credentials); empty while all is well.
    std::string FatalError() const;
    // Lines for the user (connected, connection lost), oldest first, each once.
    std::vector<std::string> TakeNotes();
    // Why frames are being dropped now, for the report once a second.
    virtual std::string DropReason() const { return "the destination does not keep up"; }

protected:
    // On the output's thread.
    virtual bool Open(std::string& error) = 0;
    enum class Outcome { Sent, Dropped, Later };   // Later: the output counts it itself
    // Sent when the frame went out whole.
    virtual Outcome Publish(const std::shared_ptr<const BridgeFrame>& frame) = 0;
    virtual void ServerInfoChanged(const ServerInfo& /*info*/) {}
    virtual void Close() = 0;
    // For frames published Later, from any thread.
    void CountSent() { m_Sent.fetch_add(1); }
    void CountDropped() { m_Dropped.fetch_add(1); }
    bool Stopping() const { return m_Stopping.load(); }
    // Any thread.
    void Note(std::string line);
    void Fail(std::string problem);

private:
    void Run();

    const std::string m_Name;
    tools::BoundedQueue<std::shared_ptr<const BridgeFrame>> m_Queue{QUEUE_FRAMES};
    std::thread m_Thread;
    std::atomic<bool> m_Stopping{false};
    std::atomic<uint64_t> m_Offered{0};
    std::atomic<uint64_t> m_Sent{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::mutex m_InfoMutex;
    std::optional<ServerInfo> m_Info;   // newest, not yet handed to the thread
    mutable std::mutex m_NotesMutex;
    std::vector<std::string> m_Notes;
    std::string m_Fatal;
};

}  // namespace kinlume::bridge
