// The files of --mqtt-tls-ca, --mqtt-tls-cert and --mqtt-tls-key, read with
// OpenSSL as libmosquitto reads them when it connects: a file that is not
// what its option names is bad usage at the start, not a broker that never
// answers.
#pragma once

#include <string>

namespace kinlume::bridge {

// "" when the files can be used (`cert` and `key` may be empty), else what is wrong.
std::string CheckTlsFiles(const std::string& ca, const std::string& cert, const std::string& key);

}  // namespace kinlume::bridge
