#include "tools/cli/Supervisor.h"

#include <kinlume/KinlumeTypes.h>

#include <cstdio>
#include <optional>
#include <utility>

namespace kinlume::tools {

namespace {

constexpr auto kRetryStart = std::chrono::seconds(1);
constexpr auto kSayNoReply = std::chrono::seconds(1);
constexpr auto kDescribeEvery = std::chrono::seconds(2);

}  // namespace

std::string SecondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

Supervisor::Supervisor(std::string endpoint, Limits limits, std::string noFramesHint, Clock::time_point start)
    : m_Endpoint(std::move(endpoint)), m_Limits(limits), m_NoFramesHint(std::move(noFramesHint)), m_Start(start),
      m_StartedAt(start), m_LastStart(start) {}

bool Supervisor::Elapsed(Clock::time_point now, double seconds) const {
    return now - m_Start >= std::chrono::duration<double>(seconds);
}

std::vector<Supervisor::Event> Supervisor::Look(Clock::time_point now, int startResult, bool answered) {
    std::vector<Event> events;
    if (m_Ended) return events;
    const StreamWatch::Seen seen = m_Watch.Take();
    const std::string silence = SecondsText(static_cast<double>(kStreamSilence.count()));

    // The start made before the first look counts from the supervisor's start.
    if (startResult != 0) m_StartedAt.reset();
    else if (!m_StartedAt) m_StartedAt = now;
    if (startResult != 0) {
        if (!std::exchange(m_SaidStartFailed, true))
            events.push_back({Event::StartFailed, "cannot start the connection to " + m_Endpoint + ": result " +
                                                      std::to_string(startResult) + " (" + kinlume::ResultText(startResult) +
                                                      "); trying again every second"});
        if (now - m_LastStart >= kRetryStart) {
            m_LastStart = now;
            events.push_back({Event::Start, ""});
        }
    }

    // A multicast stream can arrive before any reply.
    if (!m_Answered && (answered || seen.frames > 0)) {
        m_Answered = true;
        m_AnsweredAt = now;
        m_LastDescribe = now;
        events.push_back({Event::Answered, m_SaidNoReply ? "the server at " + m_Endpoint + " answered" : ""});
        events.push_back({Event::Describe, ""});
    }

    const bool fresh = seen.last && now - *seen.last < kStreamSilence;
    // --seconds bounds the whole run, the wait for a reply included.
    if (m_Limits.seconds > 0 && Elapsed(now, m_Limits.seconds)) {
        m_Ended = true;
        // Whether the run ends with a stream; nothing more is told.
        if (m_Answered) m_State = fresh ? State::Streaming : State::Silent;
        events.push_back({Event::End, m_Answered ? "" : "no reply from " + m_Endpoint + " in " + SecondsText(m_Limits.seconds) + "; giving up"});
        return events;
    }
    if (!m_Answered) {
        if (m_Limits.giveUp && Elapsed(now, m_Limits.connectTimeout)) {
            m_Ended = true;
            events.push_back({Event::GiveUp, "no reply from " + m_Endpoint + " in " + SecondsText(m_Limits.connectTimeout) + "; giving up"});
        } else if (m_StartedAt && !m_SaidNoReply && now - *m_StartedAt >= kSayNoReply) {
            m_SaidNoReply = true;
            events.push_back({Event::NoReply, "no reply from " + m_Endpoint + " (is the server running, is the port right?); still trying"});
        }
        return events;
    }

    switch (m_State) {
        case State::Waiting:
            if (fresh) {
                m_State = State::Streaming;
                events.push_back({Event::Streaming, ""});
            } else if (now - m_AnsweredAt >= kStreamSilence) {
                m_State = State::NoFrames;
                events.push_back({Event::NoFrames, "connected to " + m_Endpoint + ", but no frames arrive" + m_NoFramesHint});
            }
            break;
        case State::Streaming:
            if (!fresh) {
                m_State = State::Silent;
                events.push_back({Event::Silent, "no frames from " + m_Endpoint + " for " + silence + "; waiting for the server"});
            } else if (seen.gapEnded) {
                // Noticed only now that it is over: both halves at once. The
                // silence may have been a restart, with other definitions.
                events.push_back({Event::Back, "no frames from " + m_Endpoint + " for " + silence + "; the stream came back"});
                m_LastDescribe = now;
                events.push_back({Event::Describe, ""});
            } else if (seen.structureChanged && now - m_LastDescribe >= kDescribeEvery) {
                m_LastDescribe = now;
                events.push_back({Event::Describe, ""});
            }
            break;
        case State::NoFrames:
        case State::Silent:
            if (fresh) {
                m_State = State::Streaming;
                // A restarted server may bring another version and other definitions.
                events.push_back({Event::Back, "frames arrive again from " + m_Endpoint});
                m_LastDescribe = now;
                events.push_back({Event::Describe, ""});
            }
            break;
    }
    if (m_Limits.giveUp && seen.frames == 0 && Elapsed(now, m_Limits.connectTimeout)) {
        m_Ended = true;
        events.push_back({Event::GiveUp, "no frames from " + m_Endpoint + " in " + SecondsText(m_Limits.connectTimeout) + "; giving up"});
    }
    return events;
}

}  // namespace kinlume::tools
