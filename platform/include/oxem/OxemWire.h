// The wire format shared by the client library and the conference server (see platform/PROTOCOL.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxemwire {

constexpr uint8_t kVersion = 1;
constexpr uint32_t kMaxPayload = 1024 * 1024;
constexpr uint32_t kMaxFrame = kMaxPayload + 4096;
constexpr size_t kMaxPath = 255;
constexpr size_t kMaxPathSegments = 32;
constexpr size_t kMaxShortText = 255;
constexpr size_t kMaxKey = 1024;
constexpr size_t kMaxAreas = 4096;
constexpr size_t kMaxServers = 16;
constexpr uint64_t kRoleMask = 0xF000000000000000ull;

enum MsgType : uint8_t {
    JOIN_REQ = 1,
    JOIN_RSP = 2,
    OPEN = 3,
    OPEN_RSP = 4,
    SNAPSHOT_ITEM = 10,
    SNAPSHOT_END = 11,
    CHANGE = 12,
    DELETE_CONF = 13,
    CLOSE = 14,
    PEER_SEND = 15,
    PEER_RECV = 16,
    OWNER_SEND = 17,
    OWNER_RECV = 18,
    TICK = 19,
    INVITE = 20,
    INVITE_RSP = 21,
    CHANGE_REFUSED = 22,
};

// Results of CHANGE_REFUSED.
constexpr uint32_t kRefusedNotOwner = 116;  // another participant's resource, or a roster entry not the writer's
constexpr uint32_t kRefusedTreeFull = 118;  // the conference's or the participant's share of the tree is full

enum TransportKind : uint8_t { kCommand = 1, kData = 2 };

struct Record {
    uint8_t dataType = 0;
    uint8_t action = 0;
    uint8_t attrib = 0;
    uint8_t priority = 0;
    std::string path;
    uint64_t uid = 0;
    uint32_t dw = 0, dw2 = 0, dw3 = 0;
    uint16_t w = 0;
    std::string payload;
    // The participant whose change last set the resource's value. On the wire only in SNAPSHOT_ITEM and
    // CHANGE_REFUSED (after the record), where `uid` is the owner; a CHANGE from the server reads it as `uid`.
    // 0 in a change a client sends: the server takes the writer from the session.
    uint64_t writer = 0;
};

// One decoded message; only the fields of its type are meaningful.
struct Message {
    uint8_t type = 0;
    // JOIN_REQ
    uint32_t siteId = 0;
    std::string siteName;
    uint64_t confId = 0;
    uint64_t uid = 0;  // JOIN_REQ user; PEER_SEND target; PEER_RECV / OWNER_RECV sender
    std::string key;
    std::string areas;
    // JOIN_RSP / OPEN_RSP / CLOSE / CHANGE (from the server)
    uint32_t result = 0;
    uint64_t token = 0;
    std::vector<std::string> servers;
    uint64_t serverTick = 0;
    uint64_t serverTime = 0;
    // OPEN
    uint8_t kind = 0;
    // SNAPSHOT_ITEM / CHANGE / CHANGE_REFUSED (the resource as the server keeps it)
    Record record;
    // SNAPSHOT_END
    uint32_t count = 0;
    // PEER_* / OWNER_*
    std::string path;
    std::string payload;
    // INVITE / INVITE_RSP (result in `result`)
    uint8_t serverType = 0;
    // TICK
    uint32_t lostRecv = 0, lostSend = 0;
};

// Encodes a whole frame (length prefix included). CHANGE from the server carries `result` after the record.
std::string Encode(const Message& m, bool fromServer);
// The same appended to `out`, for frames that go out back to back.
void EncodeTo(std::string& out, const Message& m, bool fromServer);

// Decodes the body of a frame (after the length prefix: version, type, body). false when malformed.
bool Decode(std::string_view frame, bool fromServer, Message& out);

// Splits a byte stream into frames.
class FrameSplitter {
public:
    enum Result { kNeedMore, kFrame, kMalformed };
    void Feed(const char* data, size_t n) { m_buffer.append(data, n); }
    // kFrame: `frame` holds version, type and body of the next frame.
    Result Next(std::string& frame);
    size_t Buffered() const { return m_buffer.size() - m_offset; }

private:
    std::string m_buffer;
    size_t m_offset = 0;
};

// 0 when the path is valid for a write; else 105 (invalid) or 115 (too many segments).
int CheckPath(std::string_view path);

// Splits "host:port;tcp://host:port" into host and port pairs; entries that do not parse are skipped.
struct Address {
    std::string host;
    uint16_t port = 0;
};
std::vector<Address> ParseServerList(std::string_view list);

}  // namespace oxemwire
