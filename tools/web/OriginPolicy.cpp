#include "tools/web/OriginPolicy.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <random>

namespace kinlume::tools {

namespace {

constexpr uint16_t kHttpPort = 80;

struct Authority {
    std::string host;   // lower case, without the brackets of an IPv6 address
    uint16_t port = kHttpPort;
};

bool NameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "name", "name:port", "[v6]" or "[v6]:port", as a Host header or the part
// of an Origin after "scheme://". Nothing else: no user, path or blanks.
std::optional<Authority> ParseAuthority(std::string_view text) {
    Authority out;
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        boost::system::error_code error;
        auto address = boost::asio::ip::make_address_v6(std::string(host), error);
        if (error || host.empty()) return std::nullopt;
        out.host = address.to_string();
    } else {
        size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), NameCharacter)) return std::nullopt;
        out.host = Lower(host);
    }
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        unsigned port = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        out.port = static_cast<uint16_t>(port);
    }
    return out;
}

std::optional<boost::asio::ip::address> ParseAddress(std::string_view text) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    return address;
}

bool IsLoopback(const boost::asio::ip::address& address) {
    if (address.is_loopback()) return true;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return false;
}

bool IsUrlSafe(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
    auto parsed = ParseAddress(address);
    return parsed && IsLoopback(*parsed);
}

bool IsWildcardAddress(std::string_view address) {
    auto parsed = ParseAddress(address);
    return parsed && parsed->is_unspecified();
}

Access CheckHost(const OriginPolicy& policy, std::optional<std::string_view> host, unsigned version) {
    // HTTP/1.0 had no Host; a browser always sends one.
    if (!host) return version >= 11 ? Access::BadRequest : Access::Forbidden;
    auto authority = ParseAuthority(*host);
    if (!authority) return Access::BadRequest;
    if (authority->port != policy.listenPort) return Access::Forbidden;
    if (authority->host == "localhost") return Access::Allowed;
    auto named = ParseAddress(authority->host);
    if (named && IsLoopback(*named)) return Access::Allowed;
    auto listen = ParseAddress(policy.listenAddress);
    if (named && listen && *named == *listen) return Access::Allowed;
    // On every interface the machine's own names and addresses are all its
    // own and cannot be listed; the token, which a rebound name cannot know,
    // keeps other pages out there.
    if (listen && listen->is_unspecified() && !policy.token.empty()) return Access::Allowed;
    return Access::Forbidden;
}

bool OriginMatchesHost(std::optional<std::string_view> origin, std::string_view host) {
    if (!origin) return true;   // not a browser: it could send any Host and Origin anyway
    constexpr std::string_view scheme = "http://";
    if (origin->size() <= scheme.size() || Lower(origin->substr(0, scheme.size())) != scheme) return false;
    auto from = ParseAuthority(origin->substr(scheme.size()));
    auto to = ParseAuthority(host);
    return from && to && from->host == to->host && from->port == to->port;
}

std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name) {
    size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at, whatever matches.
    const size_t length = std::max(a.size(), b.size());
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

bool TokenAccepted(const OriginPolicy& policy, std::string_view target) {
    if (policy.token.empty()) return true;
    auto given = QueryValue(target, "token");
    return given && ConstantTimeEqual(*given, policy.token);
}

Access CheckRequest(const OriginPolicy& policy, const RequestFacts& request) {
    Access host = CheckHost(policy, request.host, request.version);
    if (host != Access::Allowed) return host;
    if (request.givesData && !TokenAccepted(policy, request.target)) return Access::Forbidden;
    if (request.webSocket && !OriginMatchesHost(request.origin, *request.host)) return Access::Forbidden;
    return Access::Allowed;
}

std::string NewToken() {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = random();
        for (int j = 0; j < 8; ++j, word >>= 4) token += kDigits[word & 0xF];
    }
    return token;
}

std::string ReadTokenFile(const std::string& path, std::string& error) {
    constexpr size_t kMaxToken = 256;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the token file " + path;
        return {};
    }
    std::array<char, kMaxToken + 2> bytes{};
    in.read(bytes.data(), bytes.size());
    std::string_view text(bytes.data(), static_cast<size_t>(in.gcount()));
    text = text.substr(0, text.find_first_of("\r\n"));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.size() < 16 || text.size() > kMaxToken || !std::all_of(text.begin(), text.end(), IsUrlSafe)) {
        error = "the token in " + path +
                " must be 16 to 256 characters of letters, digits, '-', '_', '.' and '~' on the first line";
        return {};
    }
    return std::string(text);
}

}  // namespace kinlume::tools
