#include "tools/formats/FileSink.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace kinlume::tools {

std::string WriteFailureReason(int error) { return error == ENOSPC ? "disk full" : std::strerror(error); }

FileSink::~FileSink() { Close(); }

bool FileSink::Open(const std::string& path, std::string& error) {
    Close();
#ifdef _WIN32
    // Bytes as they are (no line-end translation), not inherited.
    m_Fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (m_Fd < 0) {
        error = "cannot create " + path + ": " + WriteFailureReason(errno);
        return false;
    }
    m_Path = path;
    m_Failed = false;
    m_Error.clear();
    m_Pending.clear();
    return true;
}

void FileSink::Append(std::string_view record) {
    if (m_Fd >= 0 && !m_Failed) m_Pending.append(record);
}

bool FileSink::Flush() {
    size_t done = 0;
    while (m_Fd >= 0 && !m_Failed && done < m_Pending.size()) {
        ssize_t written = ::write(m_Fd, m_Pending.data() + done, m_Pending.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            m_Failed = true;
            m_Error = "writing " + m_Path + " failed: " + WriteFailureReason(written < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<size_t>(written);
    }
    m_Pending.clear();
    return !m_Failed;
}

bool FileSink::Close() {
    if (m_Fd < 0) return !m_Failed;
    Flush();
    if (::close(m_Fd) != 0 && !m_Failed) {
        m_Failed = true;
        m_Error = "closing " + m_Path + " failed: " + WriteFailureReason(errno);
    }
    m_Fd = -1;
    return !m_Failed;
}

}  // namespace kinlume::tools
