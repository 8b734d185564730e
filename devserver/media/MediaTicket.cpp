/*
 * Issues and checks media tickets: a dot-joined text of kind prefix, room, uid and expiry in Unix
 * seconds, then a dot and the lowercase hex HMAC-SHA256 of that text under the key's secret. A key
 * is either random (Generate) or read from a file, which is created with a fresh random key when
 * absent and must be a regular file closed to group and others. Verify checks a ticket's shape
 * first, then its MAC in constant time, and only then room, uid and expiry, so a ticket that fails
 * the MAC says nothing about whether its room or uid matched.
 */
#include "media/MediaTicket.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace devserver {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kMacBytes = 32;

// The two kinds differ in their first part, so a ticket of one kind is Malformed when checked as
// the other.
const char* _prefix(TicketKind kind) { return kind == TicketKind::Session ? "s1" : "1"; }

int _hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number of 1 to 20 digits that fits T.
template <class T>
bool _number(const std::string& text, T& out) {
    // Only plain digits pass, so from_chars never sees a sign and a negative expiry cannot be
    // read; a value too large for T fails in from_chars.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Stops at end of file or once more than 4096 bytes are gathered; the caller keeps only the first
// kMediaTicketKeyBytes.
bool _readAll(int fd, std::string& out) {
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > 4096) return true;
    }
}

}  // namespace

const char* TicketCheckText(TicketCheck check) {
    switch (check) {
        case TicketCheck::Ok: return "ticket valid";
        case TicketCheck::Missing: return "no ticket";
        case TicketCheck::Malformed: return "ticket malformed";
        case TicketCheck::Forged: return "ticket signature invalid";
        case TicketCheck::WrongRoom: return "ticket for another room";
        case TicketCheck::WrongUser: return "ticket for another user";
        case TicketCheck::Expired: return "ticket expired";
    }
    return "ticket refused";
}

int64_t NowUnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CMediaTicketKey::CMediaTicketKey(std::string secret) : m_secret(std::move(secret)) {}

std::shared_ptr<const CMediaTicketKey> CMediaTicketKey::Generate() {
    std::string secret(kMediaTicketKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size())) != 1)
        return nullptr;
    return std::make_shared<const CMediaTicketKey>(std::move(secret));
}

std::shared_ptr<const CMediaTicketKey> CMediaTicketKey::FromFile(const std::string& path, std::string& error) {
    // O_NOFOLLOW makes a symbolic link at path fail to open instead of being read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        auto fresh = Generate();
        if (!fresh) {
            error = "no random key available";
            return nullptr;
        }
        // O_EXCL makes a file created by someone else between the two opens fail with EEXIST,
        // handled below, rather than be overwritten.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            const std::string& s = fresh->m_secret;
            bool ok = write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
            ok = close(fd) == 0 && ok;
            if (!ok) {
                // The partial file is removed so that a later start does not find a short key in
                // it.
                unlink(path.c_str());
                error = "cannot write the key file " + path;
                return nullptr;
            }
            return fresh;
        }
        if (errno != EEXIST) {
            error = "cannot create the key file " + path;
            return nullptr;
        }
        // Another devserver created it meanwhile: read theirs.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        error = "cannot open the key file " + path;
        return nullptr;
    }
    struct stat st {};
    std::string secret;
    // Anything but a regular file, such as a directory or FIFO, is refused before its contents are
    // read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && _readAll(fd, secret);
    close(fd);
    if (!ok) {
        error = "cannot read the key file " + path;
        return nullptr;
    }
    // Any group or other permission bit refuses the key, even if the bits allow no reading.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        error = "the key file " + path + " can be read by others (chmod 600 it)";
        return nullptr;
    }
    if (secret.size() < kMediaTicketKeyBytes) {
        // A writer may still be filling a file created a moment ago: once more after a pause.
        usleep(50 * 1000);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        secret.clear();
        if (fd >= 0) {
            _readAll(fd, secret);
            close(fd);
        }
        if (secret.size() < kMediaTicketKeyBytes) {
            error = "the key file " + path + " holds fewer than " + std::to_string(kMediaTicketKeyBytes) + " bytes";
            return nullptr;
        }
    }
    // A longer file is cut to its first kMediaTicketKeyBytes.
    secret.resize(kMediaTicketKeyBytes);
    return std::make_shared<const CMediaTicketKey>(std::move(secret));
}

std::string CMediaTicketKey::_mac(const std::string& text) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // An empty result makes Issue end in a bare dot, which Verify rejects as Malformed, and makes
    // Verify report Forged.
    if (!HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len) ||
        len != kMacBytes)
        return std::string();
    return std::string(reinterpret_cast<const char*>(mac), len);
}

std::string CMediaTicketKey::Issue(uint64_t roomId, uint64_t uid, int64_t expiresAt, TicketKind kind) const {
    const std::string text =
        std::string(_prefix(kind)) + "." + std::to_string(roomId) + "." + std::to_string(uid) + "." +
        std::to_string(expiresAt < 0 ? 0 : expiresAt);
    const std::string mac = _mac(text);
    std::string out = text + ".";
    for (unsigned char c : mac) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TicketCheck CMediaTicketKey::Verify(const std::string& ticket, uint64_t roomId, uint64_t uid, int64_t now,
                                    TicketKind kind, uint8_t* role) const {
    if (role) *role = 0;
    if (ticket.empty()) return TicketCheck::Missing;
    if (ticket.size() > kMaxMediaTicketLength) return TicketCheck::Malformed;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = ticket.find('.', start);
        parts.push_back(ticket.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // Splitting stops after six parts, so a ticket with many dots yields at most six
        // substrings and is Malformed.
        if (dot == std::string::npos || parts.size() > 5) break;
        start = dot + 1;
    }
    if (parts.size() != 5 || parts[0] != _prefix(kind) || parts[4].size() != 2 * kMacBytes) return TicketCheck::Malformed;
    uint64_t ticketRoom = 0, ticketUid = 0;
    int64_t expiresAt = 0;
    if (!_number(parts[1], ticketRoom) || !_number(parts[2], ticketUid) || !_number(parts[3], expiresAt))
        return TicketCheck::Malformed;
    unsigned char given[kMacBytes];
    for (size_t i = 0; i < kMacBytes; ++i) {
        int hi = _hexValue(parts[4][2 * i]), lo = _hexValue(parts[4][2 * i + 1]);
        if (hi < 0 || lo < 0) return TicketCheck::Malformed;
        given[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // The MAC covers the ticket exactly as sent before its last 65 characters, so digits are
    // signed as written: leading zeros make a different text and fail here.
    const std::string expected = _mac(ticket.substr(0, ticket.size() - 2 * kMacBytes - 1));
    if (expected.size() != kMacBytes || CRYPTO_memcmp(given, expected.data(), kMacBytes) != 0)
        return TicketCheck::Forged;
    if (ticketRoom != roomId) return TicketCheck::WrongRoom;
    constexpr uint64_t kRoleBits = 0xF000000000000000ull;
    // With role asked for, the uid's top four bits are the role and are cleared before comparing;
    // for 0x1000000000000007 the role is 1 and the uid 7. Without it the full value must equal
    // uid, so a ticket carrying role bits gives WrongUser.
    const uint64_t ticketRole = role ? ticketUid >> 60 : 0;
    if (role) ticketUid &= ~kRoleBits;
    if (ticketUid != uid) return TicketCheck::WrongUser;
    // The expiry instant is already past: a ticket expiring at 100 is refused when now is 100.
    if (now >= expiresAt) return TicketCheck::Expired;
    if (role) *role = static_cast<uint8_t>(ticketRole);
    return TicketCheck::Ok;
}

}  // namespace devserver
