// Packed SMPTE-style timecode helpers: hours, minutes, seconds and frames
// from the highest to the lowest byte, plus a separate subframe.
#pragma once

namespace kinlume {

bool SplitTimecode(unsigned int timecode, unsigned int subframe, int* hours, int* minutes, int* seconds,
                   int* frames, int* subframeOut);
bool FormatTimecode(unsigned int timecode, unsigned int subframe, char* text, int textSize);

}  // namespace kinlume
