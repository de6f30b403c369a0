// The OSC output (liblo, UDP): per frame, in one bundle or, when that would
// pass MAX_BUNDLE bytes, in several that together hold every message:
//   /kinlume/frame ii                           frame number, rigid-body count (first);
//                                               retimed (--retime): iif, the sample's time
//                                               after that frame in frame periods
//   /kinlume/axes s                             the coordinates' axes ("y_up_right_handed" ...)
//   /kinlume/rigid_body/NAME ifffffff           ID, x, y, z, qx, qy, qz, qw
//   /kinlume/labeled_marker/ID iffff            ID, x, y, z, size
//   /kinlume/skeleton/SKELETON/SEGMENT ifffffff segment ID, x, y, z, qx, qy, qz, qw
// With an Euler order, the rigid bodies and segments carry three more
// floats: the orientation's Euler angles in degrees. Every object has an
// address of its own, since receivers such as TouchDesigner's OSC In CHOP
// name their channels by address.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "tools/bridge/Output.h"
#include "tools/bridge/OutputOptions.h"
#include "tools/formats/FrameAxes.h"

namespace kinlume::bridge {

class OscOutput : public Output {
public:
    // A bundle's largest size: one UDP datagram, with room to spare.
    static constexpr size_t MAX_BUNDLE = 65000;

    // Every coordinate converted by `axes`.
    OscOutput(OscOptions options, const AxisConversion& axes);
    ~OscOutput() override;

    std::string DropReason() override;

protected:
    bool Open(std::string& error) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Described(const tools::ServerInfo& info) override;
    void Finish() override;

private:
    const OscOptions m_O;
    void* m_Address = nullptr;   // lo_address
    // Output thread only.
    tools::FrameInAxes m_Axes;
    tools::UniqueNames m_Bodies{tools::kOscSpelling};
    tools::UniqueNames m_Skeletons{tools::kOscSpelling};
    std::map<int32_t, tools::UniqueNames> m_Segments;   // by skeleton ID

    std::atomic<uint64_t> m_SendFailures{0};
    uint64_t m_ToldFailures = 0;   // main thread only
    std::mutex m_ErrorMutex;
    std::string m_SendError;       // why the last send failed
};

}  // namespace kinlume::bridge
