#include "core/UnicastClientCore.h"

namespace kinlume {

ClientCore::ChannelSetup UnicastClientCore::Channels() const {
    return ChannelSetup{&OpenUnicastCommandSocket, false, true, true};
}

}  // namespace kinlume
