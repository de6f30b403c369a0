// kinlume-view: the live stream as a 3D scene in the browser.
#include <cstdio>

#include "tools/platform/Interrupt.h"
#include "tools/view/ViewApp.h"

int main(int argc, char** argv) {
    kinlume::view::ViewOptions options;
    kinlume::tools::ParseOutcome parsed = kinlume::view::ParseViewOptions(argc, argv, options);
    if (!parsed.proceed) return kinlume::tools::PrintParseOutcome(parsed);
    const std::atomic<bool>& interrupted = kinlume::tools::CatchInterrupts();
    // A page that closes its connection must not end the program.
    kinlume::tools::IgnoreBrokenPipes();
    return kinlume::view::RunView(options, interrupted, stdout, stderr);
}
