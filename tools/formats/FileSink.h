// An output file that is only ever written in whole records: text or bytes
// are gathered in memory and handed to the kernel at record boundaries, so a
// process killed at any moment leaves a file that ends after a complete
// record (the last flush), never inside one.
#pragma once

#include <string>
#include <string_view>

namespace kinlume::tools {

// The system's reason for a failed write (errno), in a user's words where
// the usual text is unclear ("disk full").
std::string WriteFailureReason(int error);

class FileSink {
public:
    FileSink() = default;
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Creates or truncates the file; false with `error` set on failure.
    bool Open(const std::string& path, std::string& error);
    // Appends one complete record to the pending bytes.
    void Append(std::string_view record);
    // Writes the pending bytes; false once any write failed.
    bool Flush();
    // Flushes and closes; false when any write failed.
    bool Close();
    bool IsOpen() const { return m_Fd >= 0; }
    bool Failed() const { return m_Failed; }
    size_t Pending() const { return m_Pending.size(); }
    // The system's reason for the first failed write.
    const std::string& Error() const { return m_Error; }

private:
    int m_Fd = -1;
    std::string m_Path;
    std::string m_Pending;
    bool m_Failed = false;
    std::string m_Error;
};

}  // namespace kinlume::tools
