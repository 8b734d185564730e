// Media tickets: what the web side's room join hands a participant so that the media relay lets it into
// that room as that user, and nobody else.
//
// Text form (opaque to clients, at most 255 bytes):
//
//     1.<roomId>.<uid>.<expiresAt>.<mac>
//
// with decimal numbers, expiresAt in Unix seconds and mac the lowercase hex HMAC-SHA256, under the key the
// web side and the relay share, of everything before the last dot. The key is random per devserver process
// unless it is read from a key file (relays sharing a key accept each other's tickets).
//
// Session keys (the room token's "roomKey" of a room made by the web side's join) are tickets of their own
// kind under the same key: "s1.<roomId>.<uid>.<expiresAt>.<mac>". The prefix is part of what the MAC covers,
// so a media ticket is never a session key and a session key never a media ticket. A session key of the
// meeting service carries the role it vouches for in the top 4 bits of its user id (platform/PROTOCOL.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace devserver {

// Long enough for a meeting and the rejoins after lost connections within it.
constexpr std::chrono::seconds kMediaTicketLifetime{24 * 3600};
constexpr size_t kMediaTicketKeyBytes = 32;
constexpr size_t kMaxMediaTicketLength = 255;

enum class TicketKind { Media, Session };

enum class TicketCheck { Ok, Missing, Malformed, Forged, WrongRoom, WrongUser, Expired };

// The role of a session key (bit 3 the host claim, bits 0-2 the user type) under a limit set after the key
// was given: the host claim stays only when the limit has it too, the user type only when the limit names the
// same one (else 0, the plain participant). A limit only takes rights away, never adds them.
inline uint8_t LimitedRole(uint8_t role, uint8_t limit) {
    const uint8_t host = static_cast<uint8_t>(role & limit & 0x08);
    const uint8_t type = static_cast<uint8_t>(role & 0x07);
    return static_cast<uint8_t>(host | (type == (limit & 0x07) ? type : 0));
}

// A short English text for a log line or a refusal ("ticket expired"); never contains the ticket.
const char* TicketCheckText(TicketCheck check);

// The system clock in Unix seconds.
int64_t NowUnixSeconds();

class CMediaTicketKey {
public:
    // `secret` holds at least kMediaTicketKeyBytes bytes.
    explicit CMediaTicketKey(std::string secret);

    // A fresh random key; null when the system's random source fails.
    static std::shared_ptr<const CMediaTicketKey> Generate();
    // The key kept in `path` (its first kMediaTicketKeyBytes bytes); a missing file is created with a fresh
    // random key, readable by its owner only. Null with `error` when the file cannot be read or written, is
    // too short, or can be read by others.
    static std::shared_ptr<const CMediaTicketKey> FromFile(const std::string& path, std::string& error);

    std::string Issue(uint64_t roomId, uint64_t uid, int64_t expiresAt, TicketKind kind = TicketKind::Media) const;
    // Whether `ticket` admits uid to roomId at `now` (Unix seconds). The MAC is compared in constant time and
    // checked before anything the ticket says; a ticket of the other kind is Malformed.
    // With `role`, the ticket's user id may carry role bits in its top 4 bits (a session key issued for
    // uid | role << 60): the low 60 bits must be uid, and *role gets the top 4 (0 when there are none).
    TicketCheck Verify(const std::string& ticket, uint64_t roomId, uint64_t uid, int64_t now,
                       TicketKind kind = TicketKind::Media, uint8_t* role = nullptr) const;

private:
    std::string _mac(const std::string& text) const;
    std::string m_secret;
};

}  // namespace devserver
