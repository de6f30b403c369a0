#include "tools/stream/McapRecorder.h"

#include <kinlume/KinlumeVersion.h>

#include <chrono>

#include "tools/cli/ExitCodes.h"
#include "tools/cli/VersionText.h"
#include "tools/formats/mcap/McapRecover.h"

namespace kinlume::stream {

namespace {

// A chunk is closed once it is this old or this large, whichever comes first;
// with the queue's wait below, every chunk reaches the file within a second.
constexpr auto kChunkAge = std::chrono::milliseconds(900);
// Also bounds how late the age of a chunk is noticed when no frames come: 900 ms plus 100 ms makes
// the second.
constexpr auto kQueueWait = std::chrono::milliseconds(100);
// 4 << 20 is 4194304 bytes, compared with what the open chunk holds.
constexpr size_t kChunkBytes = 4 << 20;

}  // namespace

int RecoverMcap(const std::string& in, const std::string& out, std::FILE* o, std::FILE* e) {
    mcap::RecoverReport report;
    std::string error;
    if (!mcap::Recover(in, out, report, error)) {
        std::fprintf(e, "kinlume-stream: %s\n", error.c_str());
        return tools::EXIT_NO_CONNECTION;
    }
    std::fprintf(o, "Recovered %llu messages in %llu chunks from %s into %s\n", static_cast<unsigned long long>(report.messages),
                 static_cast<unsigned long long>(report.chunks), in.c_str(), out.c_str());
    // A recovery that stopped early still returns EXIT_OK: what was read up to that byte is in the
    // output, and the message gives the reason.
    if (!report.complete)
        std::fprintf(o, "Reading stopped at byte %llu: %s\n", static_cast<unsigned long long>(report.stoppedAt), report.stopReason.c_str());
    return tools::EXIT_OK;
}

McapRecorder::McapRecorder(const AxisConversion& axes) : Output("MCAP", QUEUE_FRAMES, kQueueWait, true), m_Axes(axes) {}

McapRecorder::~McapRecorder() { Close(); }

bool McapRecorder::Open(const std::string& path, mcap::Compression compression, std::string& error) {
    if (!m_File.Open(path, error)) return false;
    m_Writer.emplace(std::string("kinlume ") + KINLUME_VERSION_STRING, compression);
    auto schema = [&](const char* name, const nlohmann::ordered_json& json) {
        return m_Writer->AddSchema(name, "jsonschema", json.dump());
    };
    m_Transforms = m_Writer->AddChannel(schema(tools::kTransformsSchemaName, tools::TransformsSchema()), "/kinlume/transforms", "json");
    m_Scene = m_Writer->AddChannel(schema(tools::kSceneSchemaName, tools::SceneSchema()), "/kinlume/scene", "json");
    m_FrameChannel = m_Writer->AddChannel(schema(tools::kFrameSchemaName, tools::FrameSchema()), "/kinlume/frame", "json");
    m_Writer->AddMetadata("kinlume.axes", {{"axes", tools::AxesName(m_Axes.Convention())},
                                           {"server_axes", tools::AxesName(m_Axes.Conversion().From())}});
    TakeReady();
    if (!m_File.Flush()) {
        error = m_File.Error();
        m_File.Close();
        m_Writer.reset();
        return false;
    }
    StartWriter();
    return true;
}

void McapRecorder::TakeReady() {
    m_File.Append(m_Writer->Ready());
    m_Writer->Taken();
}

bool McapRecorder::Flush() {
    std::string error;
    if (!m_Writer->CloseChunk(error)) {
        Fail(error);
        return false;
    }
    TakeReady();
    if (!m_File.Flush()) Fail(m_File.Error());
    return !Failed();
}

void McapRecorder::Described(const tools::ServerInfo& info) {
    if (info.server) {
        const nlohmann::ordered_json description = tools::ServerJson(*info.server);
        std::string text = description.dump();
        if (text != m_Server) {
            m_Server = std::move(text);
            mcap::KeyValues values;
            // Versions as the tools show them ("4.1.0.0"), every other value as its text.
            for (const auto& [key, value] : description.items())
                values[key] = value.is_string() ? value.get<std::string>()
                              : value.is_array() ? tools::VersionText(value.get<std::vector<int32_t>>())
                                                 : value.dump();
            m_Writer->AddMetadata("kinlume.server", values);
        }
    }
    if (info.models) {
        m_Names = info.names;
        std::string text = tools::ModelsJson(*info.models, m_Axes.Conversion()).dump(2) + "\n";
        if (text != m_Models) {
            m_Models = text;
            const auto now = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
            m_Writer->AddAttachment("kinlume.models.json", "application/json", now, now, std::move(text));
        }
    }
}

McapRecorder::Outcome McapRecorder::Write(tools::SharedFrame& shared) {
    const tools::FrameSnapshot& f = m_Axes(*shared);
    if (m_Writer->ChunkBytes() == 0) m_ChunkOpened = Clock::now();
    const tools::FrameContext context = tools::ContextOf(f, m_Axes.Convention());
    const auto time = static_cast<uint64_t>(context.timeNs);
    const auto sequence = static_cast<uint32_t>(f.frame);
    m_Writer->AddMessage(m_Transforms, sequence, time, time, tools::FrameTransformsText(f, m_Names, context));
    m_Writer->AddMessage(m_Scene, sequence, time, time, tools::SceneUpdateText(f, m_Names, context));
    m_Writer->AddMessage(m_FrameChannel, sequence, time, time, tools::FrameObjectText(f, m_Names, context));
    return Outcome::Written;
}

void McapRecorder::Tick(Clock::time_point now) {
    if ((m_Writer->ChunkBytes() > 0 && now - m_ChunkOpened >= kChunkAge) || m_Writer->ChunkBytes() >= kChunkBytes) Flush();
}

// The summary, then the file closed; a failed recording keeps what it wrote.
void McapRecorder::Finish() {
    if (!Failed() && Flush()) {
        std::string error;
        if (m_Writer->Finish(error)) TakeReady();
        else Fail(error);
    }
    m_Writer.reset();
    if (!m_File.Close()) Fail(m_File.Error());
}

}  // namespace kinlume::stream
