// Which upgrade requests the Foxglove server accepts: a Host naming this
// server (so that a web page reached through DNS rebinding cannot talk to
// it) and no Origin, or an Origin on the same host.
#pragma once

#include <boost/beast/http.hpp>

#include <string>

namespace kinlume::bridge {

// Empty when the request may proceed, else the reason for the refusal.
std::string RequestRefusal(const boost::beast::http::request<boost::beast::http::string_body>& request,
                           const std::string& listenAddress, uint16_t port);

}  // namespace kinlume::bridge
