// Server-side wire encoders (namespace kinlume::wire): everything a test,
// the loopback fake server or kinlume-sim needs to put packets on the wire.
#pragma once

#include "tools/wire/ByteWriter.h"
#include "tools/wire/FrameEncoder.h"
#include "tools/wire/ModelEncoder.h"
#include "tools/wire/PacketEncoder.h"
