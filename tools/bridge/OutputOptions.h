// What each of the bridge's outputs is given: the command line fills these
// in, and the outputs (whose headers bring in Boost.Asio, libmosquitto and
// liblo) need not be seen where they are only configured.
#pragma once

#include <string>

namespace kinlume::bridge {

struct MqttOptions {
    std::string host;                 // empty: no MQTT output
    int port = 0;                     // 0: 1883, or 8883 with TLS
    std::string prefix = "kinlume";
    int qos = 0;                      // of the frame topics
    std::string clientId;             // empty: one made up by the library
    std::string user;
    std::string passwordFile;         // its first line is the password
    std::string tlsCa;                // CA certificate file: TLS on
    std::string tlsCert;              // client certificate and key
    std::string tlsKey;
    int keepAlive = 10;               // seconds
    bool statusJson = false;          // PREFIX/status as a JSON string ("online"), not plain text

    int Port() const { return port != 0 ? port : (tlsCa.empty() ? 1883 : 8883); }
    std::string Endpoint() const;     // HOST:PORT
};

struct OscOptions {
    std::string host;     // empty: no OSC output
    int port = 0;
    int eulerOrder = -1;  // a KINEulerOrder: Euler angles in degrees after each quaternion; -1: none

    std::string Endpoint() const;  // HOST:PORT
};

struct FoxgloveOptions {
    bool enabled = false;
    std::string address = "127.0.0.1";
    int port = 8765;
    std::string tokenFile;   // off loopback: the token clients give; empty: a fresh one
};

}  // namespace kinlume::bridge
