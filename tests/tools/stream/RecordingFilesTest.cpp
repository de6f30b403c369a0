// What the recorders write: server texts made safe and readable back, and a
// full disk said in a user's words.
#include <gtest/gtest.h>

#include <string>

#include "tools/formats/FileSink.h"
#include "tools/stream/RawRecorder.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::test {

using namespace tools;

namespace {

// The reading back that the escaping promises: "\\" is a backslash, "\xNN" a byte.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            ADD_FAILURE() << "a lone backslash in " << text;
        }
    }
    return bytes;
}

TEST(Sanitize, EveryTextReadsBackToItsBytes) {
    const std::string texts[] = {"plain", "new\nline", "back\\x0Aslash", "\\", "\\\\x1B", "\x1b[2J", std::string("nul\0byte", 8),
                                 "\xff\xfe", "tab\there", "C:\\path\\"};
    for (const std::string& text : texts) {
        const std::string safe = Sanitize(text);
        for (char c : safe) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << safe;
        EXPECT_EQ(Unescape(safe), text) << safe;
    }
    // The case that was ambiguous: four printable characters and one newline.
    EXPECT_NE(Sanitize("\\x0A"), Sanitize("\n"));
}

TEST(RecordingFiles, AFullDiskIsSaidSo) {
    FileSink sink;
    std::string error;
    ASSERT_TRUE(sink.Open("/dev/full", error)) << error;
    sink.Append("frame,time_s\n");
    EXPECT_FALSE(sink.Flush());
    EXPECT_EQ(sink.Error(), "writing /dev/full failed: disk full");
    // Once failed, it stays failed.
    sink.Append("1,0.0\n");
    EXPECT_FALSE(sink.Close());

    RawRecorder raw;
    EXPECT_FALSE(raw.Open("/dev/full", error));
    EXPECT_EQ(error, "writing /dev/full failed: disk full");
    EXPECT_FALSE(raw.Push(sFrameArrival{}, reinterpret_cast<const uint8_t*>("abcd"), 4));
    EXPECT_EQ(raw.Dropped(), 0u) << "nothing was recording: nothing was dropped";
}

}  // namespace
}  // namespace kinlume::test
