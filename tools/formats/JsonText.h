// JSON written straight into a string, for the tools' own frame messages:
// building an nlohmann value per frame costs an allocation per number and
// key, which at hundreds of markers a frame and a thousand frames a second
// is more than the messages' writing can afford.
//
// The text is the same, byte for byte, as nlohmann's dump() of the value the
// same calls would build: numbers through nlohmann's own shortest
// round-trip formatting, non-finite numbers as null, strings escaped as it
// escapes them (texts are expected as ASCII). The caller keeps keys in the order the equivalent value
// would hold them (insertion order for ordered_json, sorted for json).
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
    JsonText& Integer(int64_t value);
    JsonText& Bool(bool value) { return Raw(value ? "true" : "false"); }
    JsonText& Null() { return Raw("null"); }
    JsonText& String(std::string_view text);
    JsonText& StringOrNull(const std::string* text) { return text ? String(*text) : Null(); }

    // [x, y, z] and [x, y, z, w] of numbers.
    JsonText& Numbers(double x, double y, double z) { return BeginArray().Number(x).Number(y).Number(z).EndArray(); }
    JsonText& Numbers(double x, double y, double z, double w) {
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
