// The system's own description of an error that a log line names, for the
// tools' explanation of the library's socket errors.
#pragma once

#include <string>

namespace kinlume::tools {

// The description of the error numbered `code` and named like
// "WSAEADDRNOTAVAIL" (a standard socket error code) or numbered like an
// errno value; "" when the system has none.
std::string SystemDescription(int code, const std::string& name);

}  // namespace kinlume::tools
