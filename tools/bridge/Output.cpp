#include "tools/bridge/Output.h"

namespace kinlume::bridge {

bool Output::Start(std::string& error) {
    if (!Open(error)) return false;
    StartWriter();
    return true;
}

}  // namespace kinlume::bridge
