// Arrival times on the unicast stream (the loopback fake server).
#include "core/ArrivalScenarios.h"

namespace kinlume::test {
namespace {

using UnicastArrival = ArrivalScenario;

TEST_F(UnicastArrival, PacedStreamArrivalsLieBetweenSendAndCallback) { PacedStreamArrivals(1); }
TEST_F(UnicastArrival, FramesQueuedBehindABlockedCallbackKeepTheirArrival) { QueuedFramesKeepTheirArrival(1); }
TEST_F(UnicastArrival, PolledFrameArrivalLiesWithinThePoll) { PolledFrameArrival(1); }

}  // namespace
}  // namespace kinlume::test
