// A reader of C3D files written for the tests from the format's public
// description, sharing no code with the recorder: 512-byte blocks, the
// header's words, the parameter section's group and parameter records, and
// floating-point point data (x, y, z, residual word per point and frame).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kinlume::test {

struct C3dParameter {
    int type = 0;  // -1 char, 1 byte, 2 int16, 4 float
    std::vector<int> dims;
    std::vector<uint8_t> data;

    int16_t Int(size_t i = 0) const {
        int16_t v = 0;
        if (type == 2 && 2 * i + 2 <= data.size()) std::memcpy(&v, data.data() + 2 * i, 2);
        return v;
    }
    float Float(size_t i = 0) const {
        float v = 0;
        if (type == 4 && 4 * i + 4 <= data.size()) std::memcpy(&v, data.data() + 4 * i, 4);
        return v;
    }
    // A character array: one text, or dims[1] texts of dims[0] characters, right-trimmed.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        if (type != -1 || dims.empty()) return out;
        const size_t width = static_cast<size_t>(dims[0]);
        const size_t count = dims.size() > 1 ? static_cast<size_t>(dims[1]) : 1;
        for (size_t k = 0; k < count && (k + 1) * width <= data.size(); ++k) {
            std::string t(data.begin() + static_cast<std::ptrdiff_t>(k * width), data.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
            t.erase(t.find_last_not_of(' ') + 1);
            out.push_back(t);
        }
        return out;
    }
};

struct C3dFile {
    std::string error;      // empty when the file was read
    int points = 0;
    int firstFrame = 0, lastFrame = 0;
    float scale = 0;
    int dataStart = 0;
    float rate = 0;
    int processor = 0;
    int parameterBlocks = 0;
    std::map<std::string, C3dParameter> parameters;  // "POINT:LABELS"
    std::vector<std::string> groups;
    // frames[f][p] = {x, y, z, residual}
    std::vector<std::vector<std::array<float, 4>>> frames;

    const C3dParameter* Find(const std::string& name) const {
        auto it = parameters.find(name);
        return it == parameters.end() ? nullptr : &it->second;
    }
    std::vector<std::string> Labels(const std::string& base = "LABELS") const {
        std::vector<std::string> all;
        for (int part = 1;; ++part) {
            const C3dParameter* p = Find("POINT:" + base + (part == 1 ? "" : std::to_string(part)));
            if (!p) break;
            for (auto& t : p->Texts()) all.push_back(t);
        }
        return all;
    }
};

inline C3dFile ReadC3d(const std::string& path) {
    C3dFile c;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) -> int { return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0; };
    auto f32 = [&](size_t at) {
        float v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    if (b.size() < 1024) {
        c.error = "shorter than a header and a parameter block";
        return c;
    }
    if (b[1] != 0x50) {
        c.error = "no C3D key in the header";
        return c;
    }
    const size_t paramAt = (static_cast<size_t>(b[0]) - 1) * 512;
    c.points = u16(2);
    c.firstFrame = u16(6);
    c.lastFrame = u16(8);
    c.scale = f32(12);
    c.dataStart = u16(16);
    c.rate = f32(20);
    if (paramAt + 4 > b.size()) {
        c.error = "parameter section outside the file";
        return c;
    }
    c.processor = b[paramAt + 3];
    // The section is as many blocks as its header says, and the records'
    // chain ends inside it.
    const size_t blocks = b[paramAt + 2];
    c.parameterBlocks = static_cast<int>(blocks);
    const size_t sectionEnd = paramAt + 512 * blocks;
    std::map<int, std::string> groupNames;
    std::vector<std::pair<int, std::pair<std::string, C3dParameter>>> pending;
    size_t at = paramAt + 4;
    bool ended = false;
    while (at + 2 <= b.size() && at < sectionEnd) {
        const int nameLen = std::abs(static_cast<int8_t>(b[at]));
        const int id = static_cast<int8_t>(b[at + 1]);
        if (nameLen == 0) {
            ended = true;
            break;
        }
        std::string name(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + nameLen));
        const size_t offsetAt = at + 2 + static_cast<size_t>(nameLen);
        const int offset = static_cast<int16_t>(u16(offsetAt));
        size_t bodyEnd = offsetAt + 2;   // where the record's description starts
        if (id < 0) {
            groupNames[-id] = name;
            c.groups.push_back(name);
        } else {
            C3dParameter p;
            size_t q = offsetAt + 2;
            p.type = static_cast<int8_t>(b[q++]);
            const int nd = b[q++];
            size_t count = 1;
            for (int d = 0; d < nd; ++d) {
                p.dims.push_back(b[q]);
                count *= b[q++];
            }
            const size_t bytes = count * static_cast<size_t>(std::abs(p.type));
            if (q + bytes > b.size()) {
                c.error = "parameter " + name + " runs past the file";
                return c;
            }
            p.data.assign(b.begin() + static_cast<std::ptrdiff_t>(q), b.begin() + static_cast<std::ptrdiff_t>(q + bytes));
            pending.push_back({id, {name, p}});
            bodyEnd = q + bytes;
        }
        if (bodyEnd >= std::min(sectionEnd, b.size()) || bodyEnd + 1 + b[bodyEnd] > sectionEnd) break;  // past the section
        if (offset == 0) {
            ended = true;
            break;
        }
        if (offset < 0) {
            c.error = "the record after " + name + " lies before it (a negative offset)";
            return c;
        }
        at = offsetAt + static_cast<size_t>(offset);
    }
    if (!ended) {
        c.error = "the parameters run past the section's " + std::to_string(blocks) + " blocks";
        return c;
    }
    for (auto& [id, entry] : pending) c.parameters[groupNames[id] + ":" + entry.first] = entry.second;
    if (static_cast<size_t>(c.dataStart) < static_cast<size_t>(b[0]) + blocks) {
        c.error = "the point data start inside the parameters";
        return c;
    }

    if (c.scale >= 0) {
        c.error = "integer point data (the scale is not negative)";
        return c;
    }
    int frames = c.lastFrame - c.firstFrame + 1;
    if (c.lastFrame == 0xFFFF) {
        const C3dParameter* s = c.Find("TRIAL:ACTUAL_START_FIELD");
        const C3dParameter* e = c.Find("TRIAL:ACTUAL_END_FIELD");
        if (s && e)
            frames = static_cast<int>((static_cast<uint16_t>(e->Int(0)) | static_cast<uint16_t>(e->Int(1)) << 16) -
                                      (static_cast<uint16_t>(s->Int(0)) | static_cast<uint16_t>(s->Int(1)) << 16) + 1);
    }
    const size_t dataAt = (static_cast<size_t>(c.dataStart) - 1) * 512;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::array<float, 4>> frame(static_cast<size_t>(c.points));
        for (int p = 0; p < c.points; ++p) {
            const size_t where = dataAt + (static_cast<size_t>(f) * static_cast<size_t>(c.points) + static_cast<size_t>(p)) * 16;
            if (where + 16 > b.size()) {
                c.error = "frame " + std::to_string(f + 1) + " of " + std::to_string(frames) + " runs past the file";
                return c;
            }
            for (int k = 0; k < 4; ++k) frame[static_cast<size_t>(p)][static_cast<size_t>(k)] = f32(where + 4 * static_cast<size_t>(k));
        }
        c.frames.push_back(std::move(frame));
    }
    return c;
}

}  // namespace kinlume::test
