#include "tools/stream/McapRecorder.h"

#include <kinlume/KinlumeVersion.h>

#include <chrono>

#include "tools/cli/ExitCodes.h"
#include "tools/cli/VersionText.h"
#include "tools/formats/mcap/McapRecover.h"

namespace kinlume::stream {

namespace {

using Clock = std::chrono::steady_clock;

// A chunk is closed once it is this old or this large, whichever comes first;
// with the queue's wait below, every chunk reaches the file within a second.
constexpr auto kChunkAge = std::chrono::milliseconds(900);
constexpr auto kQueueWait = std::chrono::milliseconds(100);
constexpr size_t kChunkBytes = 4 << 20;

}  // namespace

int64_t McapRecorder::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int RecoverMcap(const std::string& in, const std::string& out, std::FILE* o, std::FILE* e) {
    mcap::RecoverReport report;
    std::string error;
    if (!mcap::Recover(in, out, report, error)) {
        std::fprintf(e, "kinlume-stream: %s\n", error.c_str());
        return tools::EXIT_NO_CONNECTION;
    }
    std::fprintf(o, "Recovered %llu messages in %llu chunks from %s into %s\n", static_cast<unsigned long long>(report.messages),
                 static_cast<unsigned long long>(report.chunks), in.c_str(), out.c_str());
    if (!report.complete)
        std::fprintf(o, "Reading stopped at byte %llu: %s\n", static_cast<unsigned long long>(report.stoppedAt), report.stopReason.c_str());
    return tools::EXIT_OK;
}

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
    m_File.Append(m_Writer->Ready());
    m_Writer->Taken();
    if (!m_File.Flush()) {
        error = m_File.Error();
        m_File.Close();
        m_Writer.reset();
        return false;
    }
    m_Thread = std::thread(&McapRecorder::Run, this);
    return true;
}

void McapRecorder::SetServer(const KinlumeML::ServerDescription& server) {
    std::lock_guard lock(m_Mutex);
    m_Server = server;
    m_ServerChanged = true;
}

void McapRecorder::SetModels(const KinlumeML::DataDescriptorList& models) {
    {
        std::lock_guard lock(m_Mutex);
        m_Models = models;
        m_ModelsChanged = true;
    }
    m_ModelsArrived.notify_all();
}

bool McapRecorder::Push(Frame frame) {
    if (m_Failed || !m_Queue.TryPush(std::move(frame))) {
        m_Dropped.fetch_add(1);
        return false;
    }
    return true;
}

bool McapRecorder::Close() {
    {
        std::lock_guard lock(m_Mutex);
        m_Closing = true;
    }
    m_ModelsArrived.notify_all();
    m_Queue.Close();
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Writer && !m_Failed) {
        std::string error;
        if (m_Writer->Finish(error)) {
            m_File.Append(m_Writer->Ready());
            m_Writer->Taken();
        } else {
            std::lock_guard lock(m_Mutex);
            m_Error = error;
            m_Failed = true;
        }
    }
    m_Writer.reset();
    if (!m_File.Close()) m_Failed = true;
    return !m_Failed;
}

std::string McapRecorder::Error() const {
    std::lock_guard lock(m_Mutex);
    return !m_Error.empty() ? m_Error : m_File.Error();
}

// Closes the open chunk and writes everything ready.
bool McapRecorder::Flush() {
    std::string error;
    if (!m_Writer->CloseChunk(error)) {
        std::lock_guard lock(m_Mutex);
        m_Error = error;
        m_Failed = true;
        return false;
    }
    m_File.Append(m_Writer->Ready());
    m_Writer->Taken();
    if (!m_File.Flush()) m_Failed = true;
    return !m_Failed;
}

void McapRecorder::WriteDescriptions() {
    std::optional<KinlumeML::ServerDescription> server;
    std::optional<KinlumeML::DataDescriptorList> models;
    {
        std::lock_guard lock(m_Mutex);
        if (std::exchange(m_ServerChanged, false)) server = m_Server;
        if (std::exchange(m_ModelsChanged, false)) models = m_Models;
    }
    if (server) {
        mcap::KeyValues values;
        const nlohmann::ordered_json description = tools::ServerJson(*server);
        // Versions as the tools show them ("4.1.0.0"), every other value as its text.
        for (const auto& [key, value] : description.items())
            values[key] = value.is_string() ? value.get<std::string>()
                          : value.is_array() ? tools::VersionText(value.get<std::vector<int32_t>>())
                                             : value.dump();
        m_Writer->AddMetadata("kinlume.server", values);
    }
    if (models) {
        m_Names = tools::NamesFromModels(*models);
        const auto now = static_cast<uint64_t>(Now());
        m_Writer->AddAttachment("kinlume.models.json", "application/json", now, now, tools::ModelsJson(*models).dump(2) + "\n");
    }
}

void McapRecorder::Run() {
    {
        std::unique_lock lock(m_Mutex);
        m_ModelsArrived.wait_for(lock, std::chrono::seconds(5), [&] { return m_Models.has_value() || m_Closing; });
    }
    auto chunkOpened = Clock::now();
    while (!m_Failed) {
        WriteDescriptions();
        std::optional<Frame> frame = m_Queue.Pop(kQueueWait);
        if (frame) {
            if (m_Writer->ChunkBytes() == 0) chunkOpened = Clock::now();
            WriteFrame(*frame);
            m_Written.fetch_add(1);
        } else if (m_Queue.Closed()) {
            break;
        }
        auto now = Clock::now();
        if ((m_Writer->ChunkBytes() > 0 && now - chunkOpened >= kChunkAge) || m_Writer->ChunkBytes() >= kChunkBytes) {
            if (!Flush()) break;
        }
    }
    WriteDescriptions();
    if (!m_Failed) Flush();
}

void McapRecorder::WriteFrame(const Frame& f) {
    tools::FrameContext context;
    context.timeNs = f.utcNs;
    if (f.arrival) context.arrivalNs = f.utcNs;
    context.timecode = TimecodeText(f.frame);
    const auto time = static_cast<uint64_t>(f.utcNs);
    const auto sequence = static_cast<uint32_t>(f.frame.frame);
    m_Writer->AddMessage(m_Transforms, sequence, time, time, tools::FrameTransformsText(f.frame, m_Names, context));
    m_Writer->AddMessage(m_Scene, sequence, time, time, tools::SceneUpdateText(f.frame, m_Names, context));
    m_Writer->AddMessage(m_FrameChannel, sequence, time, time, tools::FrameObjectText(f.frame, m_Names, context));
}

}  // namespace kinlume::stream
