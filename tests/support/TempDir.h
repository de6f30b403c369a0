// A fresh folder under the system's temporary folder, removed with
// everything in it at the end of its scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kinlume::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kinlume-e2e-XXXXXX").string();
        m_Path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
    bool Ok() const { return !m_Path.empty(); }

private:
    std::string m_Path;
};

}  // namespace kinlume::test
