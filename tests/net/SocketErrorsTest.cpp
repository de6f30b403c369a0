#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/LogCapture.h"
#include "net/SocketServices.h"

namespace kinlume::test {
namespace {

std::string NameOf(int code) {
    char text[256];
    // Filled with non-zero bytes so that a missing terminator is not hidden by a zero that
    // happened to be there.
    std::memset(text, 'x', sizeof text);
    SocketErrorName(code, text);
    return text;
}

TEST(SocketErrorName, KnownAndUnknownCodes) {
    struct Case {
        int code;
        const char* name;
    };
    // Many of the unknown rows sit right beside a named range: 10072 follows 10071, 10090 and
    // 10094 enclose 10091 to 10093, and 10100 and 10113 enclose 10101 to 10112.
    const Case cases[] = {
        {10004, "WSAEINTR"},
        {10009, "WSAEBADF"},
        {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"},
        {10048, "WSAEADDRINUSE"},
        {10060, "WSAETIMEDOUT"},
        {10067, "WSAEPROCLIM"},
        {10071, "WSAEREMOTE"},
        {10091, "WSASYSNOTREADY"},
        {10093, "WSANOTINITIALISED"},
        {10101, "WSAEDISCON"},
        {10103, "WSAECANCELLED"},
        {10106, "WSAEPROVIDERFAILEDINIT"},
        {10108, "WSASERVICE_NOT_FOUND"},
        {10110, "WSA_E_NO_MORE"},
        {10112, "WSAEREFUSED"},
        {10072, "Unknown error"},
        {0, "Unknown error"},
        {-1, "Unknown error"},
        {10003, "Unknown error"},
        {10090, "Unknown error"},
        {10094, "Unknown error"},
        {10100, "Unknown error"},
        {10113, "Unknown error"},
        {11001, "Unknown error"},
        {4, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameOf(c.code), c.name) << "code " << c.code;
}

// Every code of the covered ranges has a name of its own, and no other code
// in the neighbourhood has one.
TEST(SocketErrorName, CoveredRangesAreCompleteAndDistinct) {
    // Six single codes plus ranges of 37, 3 and 12 make 58 named codes. A newly named code within
    // the sweep must be added here, or the else branch below fails.
    auto covered = [](int code) {
        return code == 10004 || code == 10009 || code == 10013 || code == 10014 || code == 10022 ||
               code == 10024 || (code >= 10035 && code <= 10071) || (code >= 10091 && code <= 10093) ||
               (code >= 10101 && code <= 10112);
    };
    std::set<std::string> names;
    int named = 0;
    for (int code = 9990; code <= 10200; ++code) {
        std::string name = NameOf(code);
        if (covered(code)) {
            EXPECT_NE(name, "Unknown error") << "code " << code;
            EXPECT_EQ(name.rfind("WSA", 0), 0u) << "code " << code;
            names.insert(name);
            ++named;
        } else {
            EXPECT_EQ(name, "Unknown error") << "code " << code;
        }
    }
    // The set merges equal names, so its size reaches the count only when no two codes share one.
    EXPECT_EQ(names.size(), static_cast<size_t>(named));
}

// The longest name with its terminator takes 23 bytes, so a 23-byte buffer
// holds every name and nothing is written beyond it.
TEST(SocketErrorName, LongestNameFitsTwentyThreeBytes) {
    size_t longest = 0;
    for (int code = 10000; code <= 10120; ++code) {
        // The 8 bytes past the 23 are a guard zone that lets an overrun be seen without leaving
        // the array.
        char text[23 + 8];
        std::memset(text, '#', sizeof text);
        SocketErrorName(code, text);
        // strnlen stops at the end of the array; without a terminator it returns 31 and the next
        // check fails.
        size_t length = strnlen(text, sizeof text);
        ASSERT_LT(length, 23u) << "code " << code;
        // Starts just after the terminator, so padding inside the first 23 bytes is caught as well
        // as a write beyond them.
        for (size_t i = length + 1; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << "code " << code;
        longest = std::max(longest, length);
    }
    // Shows that the limit is tight: WSAEPROVIDERFAILEDINIT, code 10106, has 22 characters and
    // fills the 23 bytes with its terminator.
    EXPECT_EQ(longest, 22u);
    EXPECT_EQ(NameOf(10106).size(), 22u);
}

}  // namespace
}  // namespace kinlume::test
