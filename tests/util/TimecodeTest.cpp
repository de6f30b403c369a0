#include "util/Timecode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace kinlume::test {
namespace {

TEST(SplitTimecode, PartsFromHighestToLowestByte) {
    struct Case {
        unsigned int timecode;
        unsigned int subframe;
        int hours, minutes, seconds, frames, subframeOut;
    };
    // 0x0A3B3B1D reads as 0x0A = 10 hours, 0x3B = 59 minutes, 0x3B = 59 seconds and 0x1D = 29
    // frames. Parts are not range-checked: 255 minutes comes back as 255. The subframe is unsigned
    // going in and int coming out, so 0xFFFFFFFF returns as -1.
    const Case cases[] = {
        {0x0A3B3B1Du, 7, 10, 59, 59, 29, 7},
        {0x00000000u, 0, 0, 0, 0, 0, 0},
        {0x01020304u, 0, 1, 2, 3, 4, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 255, 255, 255, 255, -1},
        {0x80000000u, 0x80000000u, 128, 0, 0, 0, INT_MIN},
        {0x00FF0000u, 12345, 0, 255, 0, 0, 12345},
        {0x0000FF00u, 1, 0, 0, 255, 0, 1},
    };
    for (const Case& c : cases) {
        // No case expects -7, so an output that was never written fails its comparison.
        int parts[5] = {-7, -7, -7, -7, -7};
        EXPECT_TRUE(SplitTimecode(c.timecode, c.subframe, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]));
        EXPECT_EQ(parts[0], c.hours) << std::hex << c.timecode;
        EXPECT_EQ(parts[1], c.minutes) << std::hex << c.timecode;
        EXPECT_EQ(parts[2], c.seconds) << std::hex << c.timecode;
        EXPECT_EQ(parts[3], c.frames) << std::hex << c.timecode;
        EXPECT_EQ(parts[4], c.subframeOut) << std::hex << c.timecode;
    }
}

TEST(FormatTimecode, TextTable) {
    struct Case {
        unsigned int timecode;
        unsigned int subframe;
        const char* text;
    };
    const Case cases[] = {
        {0x0A3B3B1Du, 1, "10:59:59:29.1"},
        {0x00000000u, 0, "00:00:00:00.0"},
        {0x01020304u, 0, "01:02:03:04.0"},
        {0x09000000u, 12345, "09:00:00:00.12345"},
        {0x64000000u, 7, "100:00:00:00.7"},
        {0x00FF0000u, 0, "00:255:00:00.0"},
        // The subframe is unsigned, its highest bit included.
        {0x00000000u, 0x80000000u, "00:00:00:00.2147483648"},
        {0x00000000u, 0x7FFFFFFFu, "00:00:00:00.2147483647"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "255:255:255:255.4294967295"},  // the longest text: 27 bytes
    };
    for (const Case& c : cases) {
        char text[28 + 4];
        std::memset(text, '#', sizeof text);
        EXPECT_TRUE(FormatTimecode(c.timecode, c.subframe, text, 28));
        EXPECT_STREQ(text, c.text);
        for (size_t i = 28; i < sizeof text; ++i) EXPECT_EQ(text[i], '#') << c.text;
    }
}

// The buffer is never written beyond its size, and a text that does not fit
// is cut and still terminated.
TEST(FormatTimecode, BufferBounds) {
    struct Case {
        int size;
        const char* text;  // what the buffer holds afterwards; null: untouched
    };
    const Case cases[] = {
        {14, "10:59:59:29.1"},  // exactly the text and its terminator
        {13, "10:59:59:29."},
        {5, "10:5"},
        {1, ""},
        {0, nullptr},
        {-1, nullptr},
        {INT_MIN, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        char* text = buffer + 4;  // guard bytes before the buffer as well
        EXPECT_TRUE(FormatTimecode(0x0A3B3B1Du, 1, text, c.size)) << c.size;
        // A cut text fills the whole buffer, terminator included: size 5 holds "10:5" and a zero
        // in buffer[4] to buffer[8], so the marker must survive from buffer[9] on. With a size of
        // zero or less it must survive everywhere.
        const int written = c.text == nullptr ? 0 : c.size;
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text) << c.size;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], '#') << c.size;
        for (size_t i = 4 + written; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << c.size << " at " << i;
    }
    // Padding spaces become zeros in a cut text too.
    char cut[4];
    EXPECT_TRUE(FormatTimecode(0x01020304u, 0, cut, sizeof cut));
    EXPECT_STREQ(cut, "01:");
    // A null buffer is accepted even with a positive size, and the call still reports success.
    EXPECT_TRUE(FormatTimecode(0x0A3B3B1Du, 1, nullptr, 14));
}

}  // namespace
}  // namespace kinlume::test
