#include "core/DecodeFailureReport.h"

#include <cstring>

#include "net/LogChannel.h"

namespace kinlume {

bool DecodeFailureReport::Failed(const char* decoderMessage, ProtocolVersion version, Clock::time_point now) {
    ++m_Unreported;
    if (m_Reported && now - m_LastReport < kInterval) return false;
    const char* reason = decoderMessage != nullptr && decoderMessage[0] != '\0' ? decoderMessage : "malformed frame";
    int length = static_cast<int>(std::strlen(reason));
    while (length > 0 && reason[length - 1] == '\n') --length;
    LogFormat(Verbosity_Error,
              "[Client] %lld stream frame(s) could not be decoded as protocol %d.%d since the last report: %.*s",
              static_cast<long long>(m_Unreported), version.major, version.minor, length, reason);
    m_Unreported = 0;
    m_Reported = true;
    m_LastReport = now;
    return true;
}

}  // namespace kinlume
