#include "tools/bridge/OutputOptions.h"

namespace kinlume::bridge {

namespace {

// "HOST:PORT", an IPv6 address in brackets.
std::string HostAndPort(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::string MqttOptions::Endpoint() const { return HostAndPort(host, Port()); }

std::string OscOptions::Endpoint() const { return HostAndPort(host, port); }

}  // namespace kinlume::bridge
