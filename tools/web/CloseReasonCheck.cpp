#include "tools/web/CloseReasonCheck.h"

#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <algorithm>
#include <cstring>

namespace kinlume::tools {

namespace {

constexpr unsigned kCloseOpcode = 0x8;
constexpr size_t kMaxControlPayload = 125;
constexpr uint16_t kInvalidData = 1007;

}  // namespace

size_t ClientFrameScanner::Take(char* out, size_t size) {
    const size_t n = std::min(size, m_Released);
    std::memcpy(out, m_Held.data(), n);
    m_Held.erase(0, n);
    m_Released -= n;
    m_Scanned -= n;
    return n;
}

void ClientFrameScanner::Scan() {
    while (true) {
        if (m_PayloadLeft > 0) {
            const uint64_t n = std::min<uint64_t>(m_Held.size() - m_Scanned, m_PayloadLeft);
            m_Scanned += static_cast<size_t>(n);
            m_PayloadLeft -= n;
            m_Released = m_Scanned;
            if (m_PayloadLeft > 0) return;
        }
        const size_t available = m_Held.size() - m_Scanned;
        if (available < 2) return;
        auto byte = [&](size_t i) { return static_cast<unsigned char>(m_Held[m_Scanned + i]); };
        const bool masked = (byte(1) & 0x80) != 0;
        uint64_t length = byte(1) & 0x7F;
        const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        const size_t header = 2 + extended + (masked ? 4 : 0);
        if (available < header) return;   // at most 14 bytes held back
        if (extended != 0) {
            length = 0;
            for (size_t i = 0; i < extended; ++i) length = (length << 8) | byte(2 + i);
        }
        if ((byte(0) & 0x0F) == kCloseOpcode && masked && length >= 2 && length <= kMaxControlPayload) {
            if (available < header + length) return;   // held back until whole
            char* mask = m_Held.data() + m_Scanned + header - 4;
            char* payload = m_Held.data() + m_Scanned + header;
            std::string plain(payload, static_cast<size_t>(length));
            for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ mask[i % 4]);
            if (!boost::beast::websocket::detail::check_utf8(plain.data() + 2, plain.size() - 2)) {
                plain[0] = static_cast<char>(kInvalidData >> 8);
                plain[1] = static_cast<char>(kInvalidData & 0xFF);
                std::fill(plain.begin() + 2, plain.end(), ' ');
                for (size_t i = 0; i < plain.size(); ++i) payload[i] = static_cast<char>(plain[i] ^ mask[i % 4]);
                ++m_Rewritten;
            }
            m_Scanned += header + static_cast<size_t>(length);
            m_Released = m_Scanned;
            continue;
        }
        // Anything else goes on as it comes; Beast judges it.
        m_Scanned += header;
        m_Released = m_Scanned;
        m_PayloadLeft = length;
    }
}

}  // namespace kinlume::tools
