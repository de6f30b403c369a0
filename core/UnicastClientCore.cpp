#include "core/UnicastClientCore.h"

namespace kinlume {

ClientCore::ChannelSetup UnicastClientCore::Channels() const {
    return ChannelSetup{&OpenUnicastCommandSocket, false, true};
}

void UnicastClientCore::RunCommandListener(ListenerControl& control) { ListenOnCommandChannel(control, true); }

}  // namespace kinlume
