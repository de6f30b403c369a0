// How a client tool watches its one connection to the server, the same in
// kinlume-stream, kinlume-view and kinlume-bridge. The connection is started
// once and kept: while the server is silent the library pings it again every
// second from the same socket, so a server that starts late or restarts
// streams to the port it is asked from. Only a start that failed (no socket)
// is tried again, once a second.
//
// The program looks every tick with what it knows (whether its start
// succeeded, whether the server has answered) and the frames its handler
// counted (Watch()); the supervisor says what happened since the last look,
// each event once, with the words for the user:
//
//   StartFailed  the start failed; Start asks for another try every second
//   NoReply      a second after the start without a reply      (said once)
//   Answered     the server answered the ping, or frames came
//   Describe     ask for the description and model definitions: once
//                answered, when the stream is back, and when the frames no
//                longer match the definitions (at most every 2 s). Never
//                while the stream is gone: a reply would end the library's
//                pings, and a restarted unicast server streams only to a
//                client that pinged it.
//   Streaming    the first frames
//   NoFrames     answered, but no frame for the silence
//   Silent       frames stopped for the silence
//   Back         frames came again (also after a silence that began and
//                ended between two looks)
//   GiveUp       no reply, or no first frame, within the connect timeout
//   End          the run's --seconds are over
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/StreamWatch.h"

namespace kinlume::tools {

// No frame for this long and the stream counts as stopped; the library pings
// a server it has not heard for as long.
inline constexpr std::chrono::seconds kStreamSilence{2};

// "1.5 s", "2 s".
std::string SecondsText(double seconds);

class Supervisor {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        double connectTimeout = 10;  // seconds without a reply, or without a first frame, before giving up
        bool giveUp = true;          // false: wait for a server for ever
        double seconds = 0;          // the run's length; 0: no end
    };

    struct Event {
        enum Kind { StartFailed, Start, NoReply, Answered, Describe, Streaming, NoFrames, Silent, Back, GiveUp, End };
        Kind kind;
        std::string text;  // what to tell the user; "" when nothing
    };

    // `endpoint` names the server ("ADDR:PORT"); `noFramesHint` ends the
    // NoFrames text (where a multicast stream may be lost).
    Supervisor(std::string endpoint, Limits limits, std::string noFramesHint, Clock::time_point start = Clock::now());

    // The frame handler's side.
    StreamWatch& Watch() { return m_Watch; }

    // One look at `now`: `startResult` is the result of the latest start (0
    // when the connection runs), `answered` whether the server's
    // description is known. Events in the order they happened.
    std::vector<Event> Look(Clock::time_point now, int startResult, bool answered);

    // Frames came within the silence: a run that ends now ends with a stream.
    bool Streaming() const { return m_State == State::Streaming; }
    bool Answered() const { return m_Answered; }

private:
    enum class State { Waiting, Streaming, NoFrames, Silent };
    bool Elapsed(Clock::time_point now, double seconds) const;

    const std::string m_Endpoint;
    const Limits m_Limits;
    const std::string m_NoFramesHint;
    const Clock::time_point m_Start;
    StreamWatch m_Watch;
    State m_State = State::Waiting;
    bool m_Answered = false;
    bool m_SaidNoReply = false;
    bool m_SaidStartFailed = false;
    bool m_Ended = false;
    std::optional<Clock::time_point> m_StartedAt;  // when the running connection started
    Clock::time_point m_LastStart;
    Clock::time_point m_AnsweredAt{};
    Clock::time_point m_LastDescribe{};
};

}  // namespace kinlume::tools
