// kinlume-bridge: the live stream to MQTT, OSC and Foxglove.
#include <cstdio>

#include "tools/bridge/BridgeApp.h"
#include "tools/platform/Interrupt.h"

int main(int argc, char** argv) {
    kinlume::bridge::BridgeOptions options;
    kinlume::tools::ParseOutcome parsed = kinlume::bridge::ParseBridgeOptions(argc, argv, options);
    if (!parsed.proceed) return kinlume::tools::PrintParseOutcome(parsed);
    return kinlume::bridge::RunBridge(options, kinlume::tools::CatchInterrupts(), stdout, stderr);
}
