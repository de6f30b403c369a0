// The OSC output (liblo, UDP): one bundle per frame with
//   /kinlume/frame ii                         frame number, rigid-body count
//   /kinlume/rigid_body/NAME ifffffff         ID, x, y, z, qx, qy, qz, qw
//   /kinlume/labeled_marker iffff             ID, x, y, z, size
//   /kinlume/skeleton/NAME/SEGMENT ifffffff   segment ID, x, y, z, qx, qy, qz, qw
#pragma once

#include <map>
#include <string>
#include <utility>

#include "tools/bridge/Output.h"
#include "tools/bridge/OutputOptions.h"

namespace kinlume::bridge {

class OscOutput : public Output {
public:
    explicit OscOutput(OscOptions options);
    ~OscOutput() override;

protected:
    bool Open(std::string& error) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Described(const tools::ServerInfo& info) override;
    void Finish() override;

private:
    const OscOptions m_O;
    void* m_Address = nullptr;   // lo_address
    std::map<int32_t, std::string> m_BodyPaths;
    std::map<int32_t, std::string> m_SkeletonParts;
    std::map<std::pair<int32_t, int32_t>, std::string> m_SegmentParts;
};

}  // namespace kinlume::bridge
