#include "tools/bridge/Output.h"

namespace kinlume::bridge {

bool Output::Start(std::string& error) {
    if (!Open(error)) return false;
    StartWriter();
    return true;
}

std::string Output::Summary() const { return std::to_string(Written()) + " sent, " + std::to_string(Dropped()) + " dropped"; }

}  // namespace kinlume::bridge
