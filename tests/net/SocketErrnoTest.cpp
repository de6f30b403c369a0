// POSIX systems: errno translated into the standard socket error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/LogCapture.h"
#include "net/SocketServices.h"

namespace kinlume::test {
namespace {

// The call passes no buffer size, so the array has to be large enough for the longest name.
std::string NameOf(int code) {
    char text[256];
    SocketErrorName(code, text);
    return text;
}

TEST(SocketErrorCodeFromErrno, TranslationTable) {
    struct Case {
        int errnoValue;
        int code;
    };
    // On Linux EWOULDBLOCK and EAGAIN are the same number, so their two rows must agree on 10035.
    const Case cases[] = {
        {EINTR, 10004},         {EBADF, 10009},           {EACCES, 10013},          {EFAULT, 10014},
        {EINVAL, 10022},        {EMFILE, 10024},          {EWOULDBLOCK, 10035},     {EAGAIN, 10035},
        {EINPROGRESS, 10036},   {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},      {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
        {ENETRESET, 10052},     {ECONNABORTED, 10053},    {ECONNRESET, 10054},      {ENOBUFS, 10055},
        {EISCONN, 10056},       {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
        {EDQUOT, 10069},        {ESTALE, 10070},          {EREMOTE, 10071},         {ECANCELED, 10103},
        // Without a counterpart: passed through as they are.
        {0, 0},                 {EPERM, EPERM},           {ENOENT, ENOENT},         {EIO, EIO},
        {ENOMEM, ENOMEM},       {EPIPE, EPIPE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SocketErrorCodeFromErrno(c.errnoValue), c.code) << "errno " << c.errnoValue;
        // Values from 10000 up are translated codes and need a name as well, which ties this table
        // to SocketErrorName. Passed-through errno values are small and have none.
        if (c.code >= 10000) {
            EXPECT_NE(NameOf(c.code), "Unknown error") << "errno " << c.errnoValue;
        }
    }
}

TEST(ReportSocketError, LogsTranslatedCodeAndNameAtLevelThree) {
    struct Case {
        int errnoValue;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {ETIMEDOUT, 10060, "Socket error 10060: WSAETIMEDOUT"},
        {EADDRINUSE, 10048, "Socket error 10048: WSAEADDRINUSE"},
        {EWOULDBLOCK, 10035, "Socket error 10035: WSAEWOULDBLOCK"},
        {ENOENT, ENOENT, "Socket error 2: Unknown error"},
        {0, 0, "Socket error 0: Unknown error"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        errno = c.errnoValue;
        EXPECT_EQ(ReportSocketError(), c.code);
        EXPECT_EQ(errno, c.errnoValue) << "the report leaves errno as it found it";
        auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, 3);
        EXPECT_EQ(entries[0].second, c.line);
    }
}

TEST(ReportSocketError, FilteredAtDefaultVerbosity) {
    LogCapture log;
    SetVerbosityGlobal(2);
    errno = ETIMEDOUT;
    EXPECT_EQ(ReportSocketError(), 10060);
    EXPECT_TRUE(log.entries().empty());
}

TEST(ReceiveBufferShortfall, JudgesTheHalvedReadBack) {
    struct Case {
        int requested;
        int readBack;
        bool shortfall;
    };
    // Linux reports a receive buffer at twice the size set, so the read-back is halved before it
    // is compared for equality. 2097153 / 2 gives 1048576 in integer division and matches the
    // request. 425984 / 2 gives 212992, a shortfall for a request of 1048576 but an exact grant
    // for the last row. 4194304 / 2 gives 2097152, which is too much but still counts as
    // different.
    const Case cases[] = {
        {1048576, 2097152, false},  // granted in full (reported doubled)
        {1048576, 2097153, false},  // odd read-back still halves to the request
        {1048576, 1048576, true},   // only half granted
        {1048576, 425984, true},    // capped by the system maximum
        {1048576, 4194304, true},   // more than asked for also differs
        {1048576, 0, true},
        {212992, 425984, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceiveBufferShortfall(c.requested, c.readBack), c.shortfall)
            << c.requested << " / " << c.readBack;
}

}  // namespace
}  // namespace kinlume::test
