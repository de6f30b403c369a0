#include "tools/stream/JsonOutput.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace kinlume::stream {

namespace {

constexpr int kPollMs = 20;

}  // namespace

// A regular file takes any write at once; a pipe, socket or terminal that
// poll() calls writable takes PIPE_BUF bytes without blocking.
int JsonOutput::OutputDescriptor(std::FILE* out, size_t& piece) {
    const int fd = fileno(out);
    struct stat info{};
    piece = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? SIZE_MAX : PIPE_BUF;
    return fd;
}

// False when the time ran out or the output failed before the whole text was written.
bool JsonOutput::WriteAll(std::string_view text) {
    if (m_Fd < 0) {  // a stream without a descriptor: written the ordinary way
        return std::fwrite(text.data(), 1, text.size(), m_Out) == text.size() && std::fflush(m_Out) == 0;
    }
    while (!text.empty()) {
        pollfd ready{m_Fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, kPollMs);
        if (Abandoned()) return false;
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        if (ready.revents & (POLLERR | POLLNVAL)) break;
        const ssize_t wrote = write(m_Fd, text.data(), std::min(text.size(), m_Piece));
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (wrote <= 0) break;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return text.empty();
}

}  // namespace kinlume::stream
