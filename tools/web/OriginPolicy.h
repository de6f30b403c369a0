// Who may use a web server that runs on the user's machine (the viewer's
// page, the bridge's WebSocket). Any web page the user has open can make the
// browser connect to a local port, so a request is answered only when
//  - its Host names this server: the listen address, `localhost` or a
//    loopback address, with the listen port (a DNS-rebound name is refused);
//  - a WebSocket's Origin, when there is one, is the origin of the Host it
//    was sent to (a page from elsewhere is refused, `null` included);
//  - off loopback, it carries the server's token (`?token=...`), on the
//    requests that give data: the page and the WebSocket.
// Pure functions over the request's texts, so every server applies them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kinlume::tools {

struct OriginPolicy {
    std::string listenAddress;   // the IP address the server is bound to, as text
    uint16_t listenPort = 0;
    std::string token;           // empty: no token asked for (loopback only)
};

enum class Access {
    Allowed,
    BadRequest,   // 400: HTTP/1.1 without Host, or a Host that does not parse
    Forbidden,    // 403: a Host, Origin or token that is not this server's
};

struct RequestFacts {
    unsigned version = 11;                  // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::optional<std::string_view> host;   // the Host header, absent when not sent
    std::optional<std::string_view> origin; // the Origin header, absent when not sent
    std::string_view target;                // the request target, query included
    bool webSocket = false;                 // an upgrade to a WebSocket
    bool givesData = false;                 // the page or the WebSocket: needs the token
};

// The verdict on one request, checked in this order: Host, token, Origin.
Access CheckRequest(const OriginPolicy& policy, const RequestFacts& request);

// The parts, for servers that check at different moments.
Access CheckHost(const OriginPolicy& policy, std::optional<std::string_view> host, unsigned version);
// True when `origin` is absent or is "http://" + the (already checked) Host.
bool OriginMatchesHost(std::optional<std::string_view> origin, std::string_view host);
// True when no token is asked for or the target's query carries it.
bool TokenAccepted(const OriginPolicy& policy, std::string_view target);

// The value of `name` in the target's query ("/ws?a=1&token=x"), if present.
std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name);
// Compares in a time that does not depend on where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// A fresh random token: 32 hexadecimal digits (128 bits).
std::string NewToken();
// Reads a token from a file: its first line, without surrounding blanks.
// Empty with `error` set when the file cannot be read or the token is not
// 16 to 256 URL-safe characters (letters, digits, '-', '_', '.', '~').
std::string ReadTokenFile(const std::string& path, std::string& error);

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.x.x.
bool IsLoopbackAddress(std::string_view address);
// True for 0.0.0.0 and ::, which listen on every interface.
bool IsWildcardAddress(std::string_view address);

}  // namespace kinlume::tools
