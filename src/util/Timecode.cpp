#include "util/Timecode.h"

#include <cstdio>

namespace kinlume {

bool SplitTimecode(unsigned int timecode, unsigned int subframe, int* hours, int* minutes, int* seconds,
                   int* frames, int* subframeOut) {
    // Unsigned shifts: an hours byte of 128 or more stays positive.
    if (hours != nullptr) *hours = static_cast<int>((timecode >> 24) & 0xFFu);
    if (minutes != nullptr) *minutes = static_cast<int>((timecode >> 16) & 0xFFu);
    if (seconds != nullptr) *seconds = static_cast<int>((timecode >> 8) & 0xFFu);
    if (frames != nullptr) *frames = static_cast<int>(timecode & 0xFFu);
    if (subframeOut != nullptr) *subframeOut = static_cast<int>(subframe);
    return true;
}

// Writes "hh:mm:ss:ff.s". A buffer too small gets the text cut (and still
// terminated); a missing buffer or a size of 0 or less gets nothing. The
// helper reports no failure either way.
bool FormatTimecode(unsigned int timecode, unsigned int subframe, char* text, int textSize) {
    if (text == nullptr || textSize <= 0) return true;
    int hours, minutes, seconds, frames;
    SplitTimecode(timecode, subframe, &hours, &minutes, &seconds, &frames, nullptr);
    // Each part is padded to two characters with spaces, which then become
    // zeros. The subframe is the unsigned value it arrived as: 0xFFFFFFFF is
    // 4294967295, not -1.
    if (std::snprintf(text, static_cast<size_t>(textSize), "%2d:%2d:%2d:%2d.%u", hours, minutes, seconds,
                      frames, subframe) < 0) {
        text[0] = '\0';
        return true;
    }
    for (char* p = text; *p != '\0'; ++p)
        if (*p == ' ') *p = '0';
    return true;
}

}  // namespace kinlume
