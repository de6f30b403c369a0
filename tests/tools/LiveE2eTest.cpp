// The simulator and the client test each other: every protocol version the
// simulator plays, through the native client and the object-model client.
// Built twice: by unicast on loopback, and (KINLUME_E2E_MULTICAST) by
// multicast inside a private network namespace.
#include <gtest/gtest.h>

#include "LiveCheck.h"
#include "tools/sim/SimOptions.h"

namespace kinlume::e2e {
namespace {

#ifdef KINLUME_E2E_MULTICAST
constexpr bool kUnicast = false;
#else
constexpr bool kUnicast = true;
#endif

struct LiveCase {
    Api api;
    std::string protocol;
};

void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << (c.api == Api::Native ? "native" : "object-model") << " client, protocol " << c.protocol;
}

class LiveStream : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveStream, EveryFieldOfEveryFrameArrivesUnchanged) {
    const LiveCase& c = GetParam();
    LiveResult r = RunLive(c.api, kUnicast, c.protocol, 2.5);
    ASSERT_EQ(r.startError, "");
    ASSERT_GT(r.frames, 1000u) << "the client received too little of the stream to judge it";
    EXPECT_EQ(r.mismatches, 0u) << r.firstMismatch;
    EXPECT_EQ(r.gaps, 0u) << "frames missed between " << r.firstFrame << " and " << r.lastFrame;
    EXPECT_EQ(r.frames, static_cast<uint64_t>(r.lastFrame - r.firstFrame + 1));
    EXPECT_EQ(r.lastFrame, r.lastSentFrame) << "the last frames sent never arrived";
    EXPECT_EQ(r.description, "");
    EXPECT_EQ(r.models, "");
    EXPECT_EQ(r.textReplies, "");
    if (c.api == Api::Native) {
        EXPECT_EQ(r.polledFrame, "");
    }
}

std::vector<LiveCase> Cases() {
    std::vector<LiveCase> cases;
    for (Api api : {Api::Native, Api::Facade})
        for (const std::string& v : sim::SupportedProtocols()) cases.push_back({api, v});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, LiveStream, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LiveCase>& info) {
                             std::string v = info.param.protocol;
                             v.erase(1, 1);
                             return std::string(info.param.api == Api::Native ? "Native" : "Facade") + "_v" + v;
                         });

}  // namespace
}  // namespace kinlume::e2e
