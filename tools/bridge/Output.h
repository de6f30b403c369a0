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

    // Main thread, once a second: why the frames dropped since the last
    // call were dropped.
    virtual std::string DropReason() { return "the output does not keep up with the stream"; }
    // Frames dropped for a reason that a line of its own told (not connected
    // to the broker): left out of the report once a second.
    virtual uint64_t QuietDrops() const { return 0; }
    // The output's part of the last line: "S sent, D dropped".
    virtual std::string Summary() const;

protected:
    explicit Output(std::string name) : tools::Output<tools::SharedFrame>(std::move(name), QUEUE_FRAMES, std::chrono::milliseconds(20)) {}

    virtual bool Open(std::string& error) = 0;
};

}  // namespace kinlume::bridge
