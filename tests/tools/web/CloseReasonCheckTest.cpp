// The client-frame scanner under a WebSocket server: a close whose reason
// is not UTF-8 becomes a close with 1007 however the bytes are split, and
// every other byte goes on unchanged and in order.
#include <gtest/gtest.h>

#include "tools/web/CloseReasonCheck.h"

namespace kinlume::test {

using namespace tools;

namespace {

std::string Masked(unsigned opcode, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    const char mask[4] = {0x37, static_cast<char>(0xFA), 0x21, 0x3D};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Feeds `bytes` in pieces of `step` and collects what may go on after each.
std::string Through(const std::string& bytes, size_t step, ClientFrameScanner& scanner) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += step) {
        scanner.Feed(bytes.data() + at, std::min(step, bytes.size() - at));
        char buffer[64];
        while (size_t n = scanner.Take(buffer, sizeof buffer)) out.append(buffer, n);
    }
    return out;
}

TEST(CloseReasonCheckTest, RewritesOnlyACloseWhoseReasonIsNotUtf8) {
    const std::string code = std::string("\x03\xe8", 2);
    // A ping whose payload looks like a close frame header, a long text frame, then the close.
    const std::string before = Masked(0x9, std::string("\x88\x82zz", 4)) + Masked(0x1, std::string(300, 'a'));
    struct Case {
        const char* what;
        std::string close;
        std::string expected;   // the close frame that goes on
    };
    const std::vector<Case> cases = {
        {"a UTF-8 reason", Masked(0x8, code + "bye \xc3\xa9"), Masked(0x8, code + "bye \xc3\xa9")},
        {"no reason", Masked(0x8, code), Masked(0x8, code)},
        {"an invalid byte", Masked(0x8, code + "\xff\xfe"), Masked(0x8, std::string("\x03\xef", 2) + "  ")},
        {"a truncated sequence", Masked(0x8, code + "ok \xe2\x82"), Masked(0x8, std::string("\x03\xef", 2) + "     ")},
        {"an unmasked close is left to Beast", std::string("\x88\x04\x03\xe8\xff\xfe", 6), std::string("\x88\x04\x03\xe8\xff\xfe", 6)},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
            ClientFrameScanner scanner;
            const std::string after = Masked(0x1, "late");
            EXPECT_EQ(Through(before + c.close + after, step, scanner), before + c.expected + after) << c.what << ", step " << step;
            EXPECT_EQ(scanner.Rewritten(), c.close == c.expected ? 0u : 1u) << c.what;
        }
    }
}

TEST(CloseReasonCheckTest, HoldsBackOnlyAnIncompleteClose) {
    ClientFrameScanner scanner;
    const std::string text = Masked(0x1, "hello");
    const std::string close = Masked(0x8, std::string("\x03\xe8", 2) + "reason");
    const std::string bytes = text + close;
    scanner.Feed(bytes.data(), bytes.size() - 1);
    EXPECT_EQ(scanner.Ready(), text.size()) << "the text goes on, the unfinished close waits";
    scanner.Feed(bytes.data() + bytes.size() - 1, 1);
    EXPECT_EQ(scanner.Ready(), bytes.size());
}

}  // namespace
}  // namespace kinlume::test
