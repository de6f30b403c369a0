/*
 * Checks the Host and Origin headers of a request and returns the reason for refusing it, or an
 * empty string. HostPart reduces both headers to a lower-case host without port, so that they can
 * be compared with each other and with the listen address.
 */
#include "tools/bridge/RequestPolicy.h"

#include <string_view>

namespace kinlume::bridge {

namespace {

// "host" of "host:port", "[v6]:port" or "host"; lower case.
std::string HostPart(std::string_view authority) {
    // "Box:8765" gives "box". "[::1]:8765" gives "[::1]": the brackets stay, because the colons
    // inside them do not start a port.
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        size_t end = authority.find(']');
        host = std::string(authority.substr(0, end == std::string_view::npos ? authority.size() : end + 1));
    } else {
        host = std::string(authority.substr(0, authority.find(':')));
    }
    for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return host;
}

bool Loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// An IPv6 listen address is written without brackets while HostPart keeps them, hence the second
// comparison.
bool OurHost(const std::string& host, const std::string& listenAddress) {
    if (Loopback(host)) return true;
    const bool wildcard = listenAddress == "0.0.0.0" || listenAddress == "::";
    // Reached from another machine: the address it was told, or any when listening everywhere.
    return wildcard ? !host.empty() : host == listenAddress || host == "[" + listenAddress + "]";
}

}  // namespace

std::string RequestRefusal(const boost::beast::http::request<boost::beast::http::string_body>& request,
                           const std::string& listenAddress, uint16_t) {
    const std::string host = HostPart(request[boost::beast::http::field::host]);
    if (host.empty()) return "no Host header";
    if (!OurHost(host, listenAddress)) return "Host is not this server";
    auto origin = request.find(boost::beast::http::field::origin);
    if (origin == request.end()) return {};
    std::string_view value = origin->value();
    size_t scheme = value.find("://");
    if (scheme == std::string_view::npos) return "Origin is not a web address";
    if (HostPart(value.substr(scheme + 3)) != host) return "Origin is another site";
    return {};
}

}  // namespace kinlume::bridge
