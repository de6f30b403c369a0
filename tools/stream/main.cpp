// kinlume-stream: the command-line client.
#include <cstdio>

#include "tools/platform/Interrupt.h"
#include "tools/stream/StreamApp.h"

int main(int argc, char** argv) {
    kinlume::stream::StreamOptions options;
    kinlume::tools::ParseOutcome parsed = kinlume::stream::ParseStreamOptions(argc, argv, options);
    // When parsing does not ask to proceed, the program ends here with the result of printing the
    // outcome, before interrupts are caught or streaming starts.
    if (!parsed.proceed) return kinlume::tools::PrintParseOutcome(parsed);
    return kinlume::stream::RunStream(options, kinlume::tools::CatchInterrupts(), stdout, stderr);
}
