// Opening a file that must be a regular one (a recording to replay) without
// waiting on it when it is not: opening a FIFO for reading would block until
// a writer came. RegularFilePosix.cpp and RegularFileWindows.cpp implement it.
#pragma once

#include <cstdio>
#include <string>

namespace kinlume::tools {

// The file opened for reading in binary, or null with `error` set ("... is
// not a regular file", "cannot open ...: reason").
std::FILE* OpenRegularFile(const std::string& path, std::string& error);

}  // namespace kinlume::tools
