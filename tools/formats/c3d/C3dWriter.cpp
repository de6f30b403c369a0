#include "tools/formats/c3d/C3dWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/formats/FileSink.h"

namespace kinlume::tools {

namespace {

constexpr uint8_t kParameterKey = 0x50;
constexpr uint8_t kIntelProcessor = 84;
constexpr int16_t kEventLabelKey = 12345;
// Negative: the point data are floats.
constexpr float kScale = -1.0f;
// One dimension of a parameter is a byte, so a text array holds at most 255
// texts of at most 255 characters; more labels continue in LABELS2, LABELS3...
constexpr size_t kMaxDimension = 255;
// A record's offset to the next one is a signed 16-bit word: a parameter's
// dimensions, data and description take at most this many bytes.
constexpr size_t kMaxRecordBytes = 32767 - 2;

enum GroupId : int8_t { kTrial = 1, kPoint = 2, kAnalog = 3, kManufacturer = 4, kKinlume = 5 };

void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutFloat(std::vector<uint8_t>& out, size_t at, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
}

// Group and parameter records one after the other; each record's word
// "offset to the next record" counts from that word itself.
class Parameters {
public:
    void Group(GroupId id, const std::string& name, const std::string& description) {
        Begin(static_cast<int8_t>(-id), name);
        End(description);
    }
    void Int16s(GroupId group, const std::string& name, const std::vector<int16_t>& values, const std::string& description,
                bool scalar = false) {
        Begin(group, name);
        m_Bytes.push_back(2);
        Dimensions(scalar ? std::vector<size_t>{} : std::vector<size_t>{values.size()});
        for (int16_t v : values) {
            size_t at = m_Bytes.size();
            m_Bytes.resize(at + 2);
            PutU16(m_Bytes, at, static_cast<uint16_t>(v));
        }
        End(description);
    }
    void Int16(GroupId group, const std::string& name, int16_t value, const std::string& description) {
        Int16s(group, name, {value}, description, true);
    }
    void Float(GroupId group, const std::string& name, float value, const std::string& description) {
        Begin(group, name);
        m_Bytes.push_back(4);
        Dimensions({});
        size_t at = m_Bytes.size();
        m_Bytes.resize(at + 4);
        PutFloat(m_Bytes, at, value);
        End(description);
    }
    // One text as a one-dimensional character array.
    void Text(GroupId group, const std::string& name, const std::string& value, const std::string& description) {
        // A text parameter has at least one character.
        const std::string text = value.empty() ? std::string(1, ' ') : value.substr(0, kMaxDimension);
        Begin(group, name);
        m_Bytes.push_back(static_cast<uint8_t>(-1));
        Dimensions({text.size()});
        m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
        End(description);
    }
    // Texts padded with spaces to the longest, as a width-by-count array.
    void Texts(GroupId group, const std::string& name, const std::vector<std::string>& values, const std::string& description) {
        size_t width = 1;
        for (const std::string& v : values) width = std::max(width, std::min(v.size(), kMaxDimension));
        Begin(group, name);
        m_Bytes.push_back(static_cast<uint8_t>(-1));
        Dimensions({width, values.size()});
        for (const std::string& v : values) {
            std::string cell = v.substr(0, width);
            cell.resize(width, ' ');
            m_Bytes.insert(m_Bytes.end(), cell.begin(), cell.end());
        }
        End(description);
    }
    // The last record's offset of zero ends the section.
    std::vector<uint8_t> Finish() {
        if (m_LastOffset != 0) PutU16(m_Bytes, m_LastOffset, 0);
        return m_Bytes;
    }

private:
    void Begin(int8_t id, const std::string& name) {
        std::string upper = name.substr(0, 127);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        m_Bytes.push_back(static_cast<uint8_t>(upper.size()));
        m_Bytes.push_back(static_cast<uint8_t>(id));
        m_Bytes.insert(m_Bytes.end(), upper.begin(), upper.end());
        m_LastOffset = m_Bytes.size();
        m_Bytes.resize(m_Bytes.size() + 2);
    }
    void Dimensions(const std::vector<size_t>& dims) {
        m_Bytes.push_back(static_cast<uint8_t>(dims.size()));
        for (size_t d : dims) m_Bytes.push_back(static_cast<uint8_t>(d));
    }
    void End(const std::string& description) {
        std::string text = description.substr(0, kMaxDimension);
        m_Bytes.push_back(static_cast<uint8_t>(text.size()));
        m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
        PutU16(m_Bytes, m_LastOffset, static_cast<uint16_t>(m_Bytes.size() - m_LastOffset));
    }

    std::vector<uint8_t> m_Bytes;
    size_t m_LastOffset = 0;
};

// The numbered continuation of a text list: LABELS, LABELS2, LABELS3...,
// each of at most 255 texts and as many as its record holds, the texts
// padded to the longest of its part.
void TextList(Parameters& p, const std::string& name, const std::vector<std::string>& all, const std::string& description) {
    const size_t room = kMaxRecordBytes - 5 - std::min(description.size(), kMaxDimension);  // type, dimensions, description
    size_t first = 0;
    for (int part = 1; first < all.size() || part == 1; ++part) {
        size_t end = first, width = 1;
        while (end < all.size() && end - first < kMaxDimension) {
            const size_t wider = std::max(width, std::min(all[end].size(), kMaxDimension));
            if (wider * (end - first + 1) > room) break;
            width = wider;
            ++end;
        }
        p.Texts(kPoint, part == 1 ? name : name + std::to_string(part),
                std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(end)),
                description);
        first = end;
    }
}

std::vector<int16_t> Words(int64_t value) {
    // A 32-bit frame number as its low and high 16-bit words.
    uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
    return {static_cast<int16_t>(v & 0xFFFF), static_cast<int16_t>(v >> 16)};
}

// A text of a fixed width, so that the section keeps its size whatever the value.
std::string Padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// Rates that a file can hold: finite and not negative.
double Sane(double rate) { return std::isfinite(rate) && rate > 0 ? rate : 0; }

std::vector<uint8_t> ParameterSection(const C3dLayout& layout, uint64_t frames, const C3dRates& rates, int dataStart) {
    const float fRate = static_cast<float>(Sane(rates.nominal));
    const uint16_t frames16 = static_cast<uint16_t>(std::min<uint64_t>(frames, 0xFFFF));
    Parameters p;
    p.Group(kTrial, "TRIAL", "the recording");
    // The stream's frame numbers; a frame count past 16 bits is read from these.
    const int64_t last = layout.firstFrame + static_cast<int64_t>(frames) - 1;
    p.Int16s(kTrial, "ACTUAL_START_FIELD", Words(layout.firstFrame), "the stream's first frame number, low and high word");
    p.Int16s(kTrial, "ACTUAL_END_FIELD", Words(std::max(last, layout.firstFrame)), "the stream's last frame number, low and high word");
    p.Float(kTrial, "CAMERA_RATE", fRate, "frames per second");
    p.Group(kPoint, "POINT", "3D point data");
    p.Int16(kPoint, "USED", static_cast<int16_t>(layout.labels.size()), "points per frame");
    p.Float(kPoint, "SCALE", kScale, "negative: floating-point data");
    p.Float(kPoint, "RATE", fRate, "frames per second (KINLUME:RATE_SOURCE says whose)");
    p.Int16(kPoint, "DATA_START", static_cast<int16_t>(dataStart), "first block of the point data");
    p.Int16(kPoint, "FRAMES", static_cast<int16_t>(frames16), "frames (16 bits; TRIAL:ACTUAL_END_FIELD has 32)");
    p.Text(kPoint, "UNITS", layout.units, "unit of the coordinates");
    p.Text(kPoint, "X_SCREEN", Padded(layout.xScreen, 2), "the axis shown to the right");
    p.Text(kPoint, "Y_SCREEN", Padded(layout.yScreen, 2), "the axis shown upwards");
    TextList(p, "LABELS", layout.labels, "point names");
    TextList(p, "DESCRIPTIONS", layout.descriptions, "what each point is");
    p.Group(kAnalog, "ANALOG", "no analog data");
    p.Int16(kAnalog, "USED", 0, "analog channels");
    p.Float(kAnalog, "RATE", 0.0f, "analog samples per second");
    p.Group(kManufacturer, "MANUFACTURER", "the program that wrote this file");
    p.Text(kManufacturer, "COMPANY", "Kinlume", "");
    p.Text(kManufacturer, "SOFTWARE", layout.software, "");
    p.Text(kManufacturer, "VERSION_LABEL", layout.version, "");
    p.Text(kManufacturer, "SERVER", layout.server, "the tracking server that was recorded");
    p.Group(kKinlume, "KINLUME", "how Kinlume recorded the stream");
    p.Text(kKinlume, "AXES", layout.axes, "the stored coordinates' axes: which is up, and the hand");
    p.Text(kKinlume, "SERVER_AXES", layout.serverAxes, "the tracking server's axes, converted from");
    p.Float(kKinlume, "MEASURED_RATE", static_cast<float>(Sane(rates.measured)), "frames per second from frame numbers and arrival times");
    p.Text(kKinlume, "RATE_SOURCE", Padded(rates.fromServer ? "server" : "measured", 8),
           "server: POINT:RATE is the server's frame rate; measured: the measured rate to a whole hertz");
    // Integers of 64 bits, which no C3D number holds, as text.
    p.Text(kKinlume, "FIRST_ARRIVAL_UTC_NS", Padded(std::to_string(layout.firstArrivalUtcNs), 20),
           "first frame's arrival on the host's real-time clock, ns since 1970 (UTC)");
    p.Text(kKinlume, "FIRST_ARRIVAL_MONOTONIC_NS", Padded(std::to_string(layout.firstArrivalMonotonicNs), 20),
           "first frame's arrival on the host's monotonic clock, ns");
    return p.Finish();
}

}  // namespace

int C3dWriter::ParameterBlocks(const C3dLayout& layout) {
    // The section's size does not depend on the values, only on the layout.
    const size_t sectionBytes = 4 + ParameterSection(layout, 0, {}, 0).size();
    return static_cast<int>((sectionBytes + kBlock - 1) / kBlock);
}

std::vector<uint8_t> C3dWriter::Header(const C3dLayout& layout, uint64_t frames, const C3dRates& rates) {
    const int blocks = ParameterBlocks(layout);
    const int dataStart = 2 + blocks;

    std::vector<uint8_t> out(static_cast<size_t>(kBlock) * (1 + static_cast<size_t>(blocks)), 0);
    out[0] = 2;  // the parameter section's first block
    out[1] = kParameterKey;
    PutU16(out, 2, static_cast<uint16_t>(layout.labels.size()));
    PutU16(out, 4, 0);  // analog measurements per frame
    PutU16(out, 6, 1);  // first frame
    PutU16(out, 8, static_cast<uint16_t>(std::min<uint64_t>(frames, 0xFFFF)));
    PutU16(out, 10, 0);  // largest interpolation gap
    PutFloat(out, 12, kScale);
    PutU16(out, 16, static_cast<uint16_t>(dataStart));
    PutU16(out, 18, 0);  // analog samples per frame
    PutFloat(out, 20, static_cast<float>(Sane(rates.nominal)));
    PutU16(out, 2 * 149, static_cast<uint16_t>(kEventLabelKey));  // events have 4-character labels (there are none)

    std::vector<uint8_t> section = ParameterSection(layout, frames, rates, dataStart);
    const size_t at = kBlock;
    out[at] = 1;
    out[at + 1] = kParameterKey;
    out[at + 2] = static_cast<uint8_t>(blocks);  // at most kMaxParameterBlocks: Open() sees to it
    out[at + 3] = kIntelProcessor;
    std::copy(section.begin(), section.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
    return out;
}

C3dWriter::~C3dWriter() {
    if (m_File) std::fclose(m_File);
}

bool C3dWriter::Fail(const char* what) {
    if (m_Error.empty()) m_Error = std::string(what) + " " + m_Path + " failed: " + WriteFailureReason(errno);
    return false;
}

bool C3dWriter::Open(const std::string& path, const C3dLayout& layout, std::string& error) {
    m_Path = path;
    m_Layout = layout;
    m_Frames = 0;
    m_Started = false;
    m_Error.clear();
    if (layout.labels.size() > kMaxPoints) {
        error = "cannot record " + std::to_string(layout.labels.size()) + " points in " + path + ": a C3D file holds at most " +
                std::to_string(kMaxPoints);
        return false;
    }
    m_Layout.descriptions.resize(layout.labels.size());
    m_Notice.clear();
    if (const int blocks = ParameterBlocks(m_Layout); blocks > kMaxParameterBlocks) {
        // The descriptions say at length what the labels say: they give way
        // first, and whole, rather than cut into half-sentences.
        std::fill(m_Layout.descriptions.begin(), m_Layout.descriptions.end(), std::string());
        const int labelBlocks = ParameterBlocks(m_Layout);
        if (labelBlocks > kMaxParameterBlocks) {
            error = "cannot record " + std::to_string(layout.labels.size()) + " points in " + path + ": their labels need " +
                    std::to_string(labelBlocks) + " blocks of C3D parameters and a file holds " +
                    std::to_string(kMaxParameterBlocks) + " (fewer or shorter names fit)";
            return false;
        }
        m_Notice = "the points' descriptions are left empty in " + path + ": with them its C3D parameters would need " +
                   std::to_string(blocks) + " blocks, and a file holds " + std::to_string(kMaxParameterBlocks);
    }
    m_File = std::fopen(path.c_str(), "wb");
    if (!m_File) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!Flush({})) {
        error = m_Error;
        std::fclose(m_File);
        m_File = nullptr;
        return false;
    }
    return true;
}

bool C3dWriter::Append(const std::vector<Point>& frame) {
    if (!m_File || !m_Error.empty()) return false;
    m_Row.resize(frame.size() * 16);
    for (size_t i = 0; i < frame.size(); ++i) {
        PutFloat(m_Row, 16 * i, frame[i].x);
        PutFloat(m_Row, 16 * i + 4, frame[i].y);
        PutFloat(m_Row, 16 * i + 8, frame[i].z);
        PutFloat(m_Row, 16 * i + 12, frame[i].residual);
    }
    if (std::fwrite(m_Row.data(), 1, m_Row.size(), m_File) != m_Row.size()) return Fail("writing");
    ++m_Frames;
    return true;
}

bool C3dWriter::Flush(const C3dRates& rates) {
    if (!m_File) return false;
    if (!m_Error.empty()) return false;
    // The frames reach the file before the header that counts them.
    if (std::fflush(m_File) != 0) return Fail("writing");
    std::vector<uint8_t> header = Header(m_Layout, m_Frames, rates);
    m_HeaderBytes = header.size();
    std::fpos_t end{};
    // fgetpos rather than ftell: a long is 32 bits on some systems.
    if (m_Started && (std::fgetpos(m_File, &end) != 0 || std::fseek(m_File, 0, SEEK_SET) != 0)) return Fail("writing");
    if (std::fwrite(header.data(), 1, header.size(), m_File) != header.size()) return Fail("writing");
    if (std::fflush(m_File) != 0) return Fail("writing");
    if (m_Started && std::fsetpos(m_File, &end) != 0) return Fail("writing");
    m_Started = true;
    return true;
}

bool C3dWriter::Close(const C3dRates& rates) {
    if (!m_File) return m_Error.empty();
    bool ok = Flush(rates);
    if (ok) {
        const uint64_t end = m_HeaderBytes + m_Frames * 16 * m_Layout.labels.size();
        std::vector<uint8_t> zeros((kBlock - end % kBlock) % kBlock, 0);
        if (!zeros.empty() && std::fwrite(zeros.data(), 1, zeros.size(), m_File) != zeros.size()) ok = Fail("writing");
    }
    if (std::fclose(m_File) != 0 && ok) ok = Fail("closing");
    m_File = nullptr;
    return ok;
}

}  // namespace kinlume::tools
