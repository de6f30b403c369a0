#include "tools/formats/JsonText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "tools/formats/NumberText.h"

namespace kinlume::tools {

JsonText& JsonText::Number(double value) {
    Separate();
    if (!std::isfinite(value)) {
        m_Out += "null";
        return *this;
    }
    char buffer[64];
    // nlohmann's formatting, so that the text is the one its dump() writes.
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    m_Out.append(buffer, end);
    return *this;
}

JsonText& JsonText::Number(float value) {
    Separate();
    if (!std::isfinite(value)) {
        m_Out += "null";
        return *this;
    }
    AppendFloat(m_Out, value);
    return *this;
}

JsonText& JsonText::Seconds(double value) {
    Separate();
    if (!std::isfinite(value)) m_Out += "null";
    else AppendSeconds(m_Out, value);
    return *this;
}

JsonText& JsonText::Integer(int64_t value) {
    Separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_Out.append(buffer, result.ptr);
    return *this;
}

JsonText& JsonText::String(std::string_view text) {
    Separate();
    Escaped(text);
    return *this;
}

// As nlohmann escapes without ensure_ascii: the quote, the backslash and the
// control characters. The tools' texts are sanitised to printable ASCII
// before they get here; a byte beyond ASCII would still be written as
// U+FFFD, so that the text stays valid UTF-8 whatever it is given.
void JsonText::Escaped(std::string_view text) {
    m_Out += '"';
    size_t plain = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
        m_Out.append(text.data() + plain, k - plain);
        plain = k + 1;
        switch (c) {
            case '"': m_Out += "\\\""; break;
            case '\\': m_Out += "\\\\"; break;
            case '\b': m_Out += "\\b"; break;
            case '\f': m_Out += "\\f"; break;
            case '\n': m_Out += "\\n"; break;
            case '\r': m_Out += "\\r"; break;
            case '\t': m_Out += "\\t"; break;
            default:
                if (c >= 0x80) {
                    m_Out += "\xEF\xBF\xBD";
                } else {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    m_Out.append(escape, sizeof escape);
                }
        }
    }
    m_Out.append(text.data() + plain, text.size() - plain);
    m_Out += '"';
}

}  // namespace kinlume::tools
