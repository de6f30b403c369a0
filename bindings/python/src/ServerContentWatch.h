// What a connection's frames carry, by the server's protocol version, as the
// listener thread knows it. The version is part of the server description,
// which the library copies out under its lock: the frame path reads it at
// the first frame, and again at a frame that comes a second or more after
// the last read. The library takes a new version only from a ping reply,
// and pings a connected server again only after 2 s without a datagram from
// it, so the first frame after such a silence always reads the description
// afresh; a reply that comes unasked is seen within a second.
#pragma once

#include <limits>

#include "FrameSnapshot.h"

namespace kinlume::python {

class ServerContentWatch {
public:
    static constexpr double kRereadSeconds = 1.0;

    // The content of a frame that arrived `now` (monotonic seconds); calls
    // `read` (returning a FrameContent) only when the last read is too old.
    template <class Read>
    FrameContent For(double now, Read&& read) {
        // Also true before the first read, and for a clock that went back.
        if (!(now - m_ReadAt < kRereadSeconds && now >= m_ReadAt)) {
            m_Content = read();
            m_ReadAt = now;
        }
        return m_Content;
    }

private:
    double m_ReadAt = -std::numeric_limits<double>::infinity();
    FrameContent m_Content;
};

}  // namespace kinlume::python
