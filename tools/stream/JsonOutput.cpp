#include "tools/stream/JsonOutput.h"

#include "tools/formats/JsonLines.h"

namespace kinlume::stream {

JsonOutput::JsonOutput(std::FILE* out, double intervalSeconds, const AxisConversion& axes)
    : Output("JSON", QUEUE_FRAMES, std::chrono::milliseconds(20)),
      m_Out(out),
      m_Fd(OutputDescriptor(out, m_Piece)),
      m_Interval(intervalSeconds),
      m_Axes(axes) {
    StartWriter();
}

JsonOutput::~JsonOutput() { Close(std::chrono::milliseconds(0)); }

void JsonOutput::FinishWithin(std::chrono::milliseconds grace) {
    // With an interval the newest frame was written when due: nothing is owed.
    Close(m_Interval > 0 ? std::chrono::milliseconds(0) : grace);
}

JsonOutput::Outcome JsonOutput::Write(tools::SharedFrame& frame) {
    if (m_Interval <= 0) return WriteLine(*frame);
    m_Newest = std::move(frame);
    return Outcome::Later;
}

void JsonOutput::Tick(Clock::time_point now) {
    if (!m_Newest || now - m_Last < std::chrono::duration<double>(m_Interval)) return;
    m_Last = now;
    Count(WriteLine(*m_Newest));
    m_Newest.reset();
}

JsonOutput::Outcome JsonOutput::WriteLine(const tools::FrameSnapshot& frame) {
    if (!m_ReaderGone) {
        m_Line.clear();
        tools::AppendFrameJson(m_Line, m_Axes(frame), m_Names, m_Axes.Convention());
        m_Line += '\n';
        if (WriteAll(m_Line)) return Outcome::Written;
        m_ReaderGone = true;
    }
    CountLeft();
    return Outcome::Later;
}

}  // namespace kinlume::stream
