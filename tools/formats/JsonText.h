// JSON written straight into a string, for the tools' own frame messages:
// building an nlohmann value per frame costs an allocation per number and
// key, which at hundreds of markers a frame and a thousand frames a second
// is more than the messages' writing can afford.
//
// A number that came from a 32-bit float is written as the shortest text
// that reads back to the same float (std::to_chars of the float: 0.1f is
// "0.1", not the "0.10000000149011612" of its double); a double, as
// nlohmann's dump() writes it, through its own shortest round-trip
// formatting. Non-finite numbers are null; strings are escaped as nlohmann
// escapes them (texts are expected as ASCII). Keys are written in the order
// the caller gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kinlume::tools {

class JsonText {
public:
    explicit JsonText(std::string& out) : m_Out(out) {}

    JsonText& BeginObject() { return Open('{'); }
    JsonText& EndObject() { return Close('}'); }
    JsonText& BeginArray() { return Open('['); }
    JsonText& EndArray() { return Close(']'); }

    // A key of the object being written; the next call writes its value.
    // Keys are the code's own names, which need no escaping.
    JsonText& Key(std::string_view key) {
        Separate();
        m_Out += '"';
        m_Out += key;
        m_Out += "\":";
        m_Comma = false;  // the value follows the colon
        return *this;
    }

    JsonText& Number(double value);
    JsonText& Number(float value);
    // Seconds to the nanosecond (see NumberText.h).
    JsonText& Seconds(double value);
    JsonText& Integer(int64_t value);
    JsonText& Bool(bool value) { return Raw(value ? "true" : "false"); }
    JsonText& Null() { return Raw("null"); }
    JsonText& String(std::string_view text);
    JsonText& StringOrNull(const std::string* text) { return text ? String(*text) : Null(); }

    // [x, y, z] and [x, y, z, w] of floats.
    JsonText& Numbers(float x, float y, float z) { return BeginArray().Number(x).Number(y).Number(z).EndArray(); }
    JsonText& Numbers(float x, float y, float z, float w) {
        return BeginArray().Number(x).Number(y).Number(z).Number(w).EndArray();
    }

private:
    void Separate() {
        if (m_Comma) m_Out += ',';
        m_Comma = true;
    }
    JsonText& Open(char bracket) {
        Separate();
        m_Out += bracket;
        m_Comma = false;
        return *this;
    }
    JsonText& Close(char bracket) {
        m_Out += bracket;
        m_Comma = true;
        return *this;
    }
    JsonText& Raw(std::string_view text) {
        Separate();
        m_Out += text;
        return *this;
    }
    void Escaped(std::string_view text);

    std::string& m_Out;
    bool m_Comma = false;  // a value was written at this level: the next one needs a comma
};

}  // namespace kinlume::tools
