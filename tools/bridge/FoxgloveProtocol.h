// The Foxglove WebSocket protocol (subprotocol "foxglove.websocket.v1") as
// far as the bridge speaks it: the server's JSON text messages, the binary
// message-data frame, and the client's subscribe and unsubscribe requests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kinlume::bridge::foxglove {

inline constexpr const char* SUBPROTOCOL = "foxglove.websocket.v1";
inline constexpr uint8_t OP_MESSAGE_DATA = 0x01;

struct Channel {
    uint32_t id = 0;
    std::string topic;
    std::string schemaName;
    std::string schema;   // a JSON schema, as text
};

// Serialises without ever throwing on bad bytes.
std::string Dump(const nlohmann::ordered_json& value);

std::string ServerInfo(const std::string& name, const std::string& sessionId);
std::string Advertise(const std::vector<Channel>& channels);
// A status message (level 0 info, 1 warning, 2 error) telling the client about a refused request.
std::string Status(int level, const std::string& message);

// Opcode, subscription ID and timestamp (little endian), then the payload.
std::string MessageData(uint32_t subscriptionId, uint64_t timestampNs, std::string_view payload);

struct Subscription {
    uint32_t id = 0;
    uint32_t channelId = 0;
};

// A client's text message: "subscribe" with its subscriptions, "unsubscribe"
// with the IDs, or anything else (returned with op empty and `error` set).
struct ClientRequest {
    std::string op;
    std::vector<Subscription> subscribe;
    std::vector<uint32_t> unsubscribe;
    std::string error;
};
ClientRequest ParseClientRequest(std::string_view text);

}  // namespace kinlume::bridge::foxglove
