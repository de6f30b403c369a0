// The server's frame rate read from its reply to "FrameRate": a number as
// text or a 4-byte float, and nothing from a reply that holds no rate.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "tools/stream/FrameRateReply.h"

namespace kinlume::test {

using namespace stream;
namespace {

std::vector<uint8_t> Text(const std::string& text, bool terminated = true) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (terminated) bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> Float(float value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(FrameRateReply, ANumberAsTextOrFloatIsTheRate) {
    const struct {
        const char* what;
        std::vector<uint8_t> reply;
        std::optional<double> rate;
    } cases[] = {
        {"text", Text("120"), 120.0},
        {"text without its zero", Text("240", false), 240.0},
        {"a fraction with blanks", Text(" 119.88\n"), 119.88},
        {"a float", Float(100.0f), 100.0},
        {"a float of 59.94", Float(59.94f), static_cast<double>(59.94f)},
        {"empty", {}, std::nullopt},
        {"a word", Text("Unknown"), std::nullopt},
        {"a number and more", Text("120 Hz"), std::nullopt},
        {"zero", Text("0"), std::nullopt},
        {"negative", Float(-120.0f), std::nullopt},
        {"not a number", Float(std::numeric_limits<float>::quiet_NaN()), std::nullopt},
        {"too high", Text("5e9"), std::nullopt},
        {"three bytes of binary", {0x00, 0xF0, 0x42}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameRateFromReply(c.reply), c.rate) << c.what;
}

}  // namespace
}  // namespace kinlume::test
