// One destination of the bridge, on the tools' output base: the listener
// thread only pushes frames; each destination has its own bounded queue and
// thread, so a slow broker or a full socket drops frames at its own queue
// (counted) and never delays the client or another destination. A problem
// that ends the run (the broker refused the credentials) is the output's
// failure.
#pragma once

#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/output/Output.h"

namespace kinlume::bridge {

class Output : public tools::Output<tools::SharedFrame> {
public:
    static constexpr size_t QUEUE_FRAMES = 256;

    // Opens the destination on this thread, so that a bad configuration is
    // an error at once, then starts the output's thread. False with `error`
    // set when the output cannot start at all (a bad address, a file that
    // cannot be read).
    bool Start(std::string& error);

    // Why frames are being dropped now, for the report once a second.
    virtual std::string DropReason() const { return "the destination does not keep up"; }

protected:
    explicit Output(std::string name) : tools::Output<tools::SharedFrame>(std::move(name), QUEUE_FRAMES, std::chrono::milliseconds(20)) {}

    virtual bool Open(std::string& error) = 0;
};

}  // namespace kinlume::bridge
