#include "tools/formats/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kinlume::tools {

void AppendFloat(std::string& out, float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

std::string FloatText(float value) {
    std::string text;
    AppendFloat(text, value);
    return text;
}

double ShortestDouble(float value) {
    if (!std::isfinite(value)) return value;
    return std::strtod(FloatText(value).c_str(), nullptr);
}

void AppendSeconds(std::string& out, double seconds) {
    if (!std::isfinite(seconds)) {
        out += "nan";
        return;
    }
    char text[400];  // the largest double has 309 digits before the point
    int n = std::snprintf(text, sizeof text, "%.9f", seconds);
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return;
    while (n > 1 && text[n - 1] == '0') --n;
    if (text[n - 1] == '.') --n;
    // "-0" is a zero.
    if (n == 2 && text[0] == '-' && text[1] == '0') {
        out += '0';
        return;
    }
    out.append(text, static_cast<size_t>(n));
}

}  // namespace kinlume::tools
