/*
 * Translates between the bridge's values and the protocol's messages, keeping no state between
 * calls. Outgoing texts are built as JSON and pass through Dump, while frames get a binary header
 * in MessageData. Incoming text goes through ParseClientRequest, which reports bad input in the
 * result's error field, so a caller must look at that before using the lists.
 */
#include "tools/bridge/FoxgloveProtocol.h"


namespace kinlume::bridge::foxglove {

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kMaxItems = 256;   // subscriptions in one request

// Accepts whole numbers from 0 to 4294967295 and leaves `out` alone otherwise. The range is
// checked in 64 bits first: 4294967296 is refused, where a direct 32-bit read would turn it into
// 0.
bool ReadId(const json& value, uint32_t& out) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) return false;
    out = value.get<uint32_t>();
    return true;
}

}  // namespace

// Invalid UTF-8 is written as the replacement character; the library's default handler would
// throw. The -1 keeps the text on one line.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ServerInfo(const std::string& name, const std::string& sessionId) {
    return Dump({{"op", "serverInfo"},
                     {"name", name},
                     {"capabilities", json::array()},
                     {"supportedEncodings", json::array()},
                     {"metadata", json::object()},
                     {"sessionId", sessionId}});
}

std::string Advertise(const std::vector<Channel>& channels) {
    // Starting from an explicit array makes an empty channel list come out as [] and not as null.
    json list = json::array();
    for (const Channel& c : channels)
        list.push_back({{"id", c.id},
                        {"topic", c.topic},
                        {"encoding", "json"},
                        {"schemaName", c.schemaName},
                        {"schema", c.schema},
                        {"schemaEncoding", "jsonschema"}});
    return Dump({{"op", "advertise"}, {"channels", list}});
}

std::string Status(int level, const std::string& message) {
    return Dump({{"op", "status"}, {"level", level}, {"message", message}});
}

std::string MessageData(uint32_t subscriptionId, uint64_t timestampNs, std::string_view payload) {
    std::string out;
    // The header takes 1 + 4 + 8 = 13 bytes.
    out.reserve(13 + payload.size());
    out.push_back(static_cast<char>(OP_MESSAGE_DATA));
    // Shifting gives the low byte first whatever the host's byte order: subscription 258 is
    // written as 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((subscriptionId >> (8 * i)) & 0xff));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((timestampNs >> (8 * i)) & 0xff));
    out.append(payload);
    return out;
}

ClientRequest ParseClientRequest(std::string_view text) {
    ClientRequest request;
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // catches.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("op") || !message["op"].is_string()) {
        request.error = "expected a JSON object with an \"op\"";
        return request;
    }
    const std::string op = message["op"].get<std::string>();
    if (op == "subscribe") {
        // A missing key yields null, which fails the array test below just as a wrong type does.
        const json& list = message.value("subscriptions", json());
        if (!list.is_array() || list.size() > kMaxItems) {
            request.error = "subscribe: expected \"subscriptions\", an array of at most 256";
            return request;
        }
        for (const json& item : list) {
            Subscription s;
            if (!item.is_object() || !item.contains("id") || !item.contains("channelId") || !ReadId(item["id"], s.id) ||
                !ReadId(item["channelId"], s.channelId)) {
                // Items read before the bad one stay in the list, but the error is set and op
                // stays empty, so Handle applies none of them.
                request.error = "subscribe: each subscription needs a numeric \"id\" and \"channelId\"";
                return request;
            }
            request.subscribe.push_back(s);
        }
    } else if (op == "unsubscribe") {
        const json& list = message.value("subscriptionIds", json());
        if (!list.is_array() || list.size() > kMaxItems) {
            request.error = "unsubscribe: expected \"subscriptionIds\", an array of at most 256";
            return request;
        }
        for (const json& item : list) {
            uint32_t id = 0;
            if (!ReadId(item, id)) {
                request.error = "unsubscribe: expected numeric subscription IDs";
                return request;
            }
            request.unsubscribe.push_back(id);
        }
    } else {
        request.error = "unsupported operation";
        return request;
    }
    // Set last, so a non-empty op means the whole request was read.
    request.op = op;
    return request;
}

}  // namespace kinlume::bridge::foxglove
