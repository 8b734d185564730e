/*
 * Makes, loads and uses a chat secret: a 32-byte random key, either kept in a data folder or held
 * only in memory. It signs chat and file tokens and derives each room's upload sign key with
 * HMAC-SHA256, written as lowercase hex. A token check rebuilds the MAC from the token's own text
 * and compares it in constant time before reading the numbers inside. A mutex-guarded process-wide
 * pointer gives every caller the same key; it is generated on first use unless SetProcessChatKeys
 * installed one first.
 */
#include "chat/ChatKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <vector>

namespace devserver {

namespace {
std::string Hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    // Each byte becomes two digits, high nibble first: the byte 0xA7 gives "a7".
    for (size_t i = 0; i < n; ++i) out += digits[p[i] >> 4], out += digits[p[i] & 15];
    return out;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Number(const std::string& text, uint64_t& out) {
    // 20 digits is the length of the largest uint64_t, so longer text cannot fit; from_chars still
    // refuses an overflow within 20 digits.
    if (text.empty() || text.size() > 20) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed: "12x" stops early and is refused, and so is a leading sign.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Empty parts are kept: "a..b" gives {"a", "", "b"}, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == sep) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}
}  // namespace

std::shared_ptr<const CChatKeys> CChatKeys::Generate() {
    std::string secret(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), int(secret.size())) != 1) return nullptr;
    return std::make_shared<const CChatKeys>(std::move(secret));
}

std::shared_ptr<const CChatKeys> CChatKeys::FromFolder(const std::string& folder, std::string& error) {
    // Creates each ancestor in turn: "a/b" makes "a", then "a/b". Failures, including folders that
    // already exist, are ignored and show up later as an open error.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
    const std::string path = folder + "/chat.key";
    // O_NOFOLLOW refuses a symbolic link at the key's path.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file leads to creating one; any other open error falls through to the "cannot
    // open" answer.
    if (fd < 0 && errno == ENOENT) {
        auto fresh = Generate();
        if (!fresh) return error = "no random key available", nullptr;
        // O_EXCL fails with EEXIST when another process created the file after the first open, so
        // one devserver never overwrites another's key.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            const std::string& k = fresh->m_secret;
            bool ok = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size());
            // Each step runs even after an earlier one failed, so the descriptor is always closed.
            // Any failure removes the partial file, so the next start makes a fresh one.
            ok = ::fsync(fd) == 0 && ok;
            ok = ::close(fd) == 0 && ok;
            if (!ok) {
                ::unlink(path.c_str());
                return error = "cannot write " + path, nullptr;
            }
            return fresh;
        }
        if (errno != EEXIST) return error = "cannot create " + path, nullptr;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // made by another devserver meanwhile
    }
    if (fd < 0) return error = "cannot open " + path, nullptr;
    struct stat st {};
    // The buffer holds 64 bytes, so a file longer than 32 bytes reads more than 32 and is refused
    // instead of being cut to size.
    std::string secret(64, '\0');
    const bool statOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = statOk ? ::read(fd, secret.data(), secret.size()) : -1;
    ::close(fd);
    if (n != 32) return error = "cannot read " + path + " (32 bytes expected)", nullptr;
    // Any group or other permission bit refuses the key, even one of the right size.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return error = path + " can be read by others (chmod 600 it)", nullptr;
    secret.resize(32);
    return std::make_shared<const CChatKeys>(std::move(secret));
}

std::string CChatKeys::_mac(const std::string& text) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed HMAC gives an empty MAC, which CheckChatToken treats as a refusal.
    if (!HMAC(EVP_sha256(), m_secret.data(), int(m_secret.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
        return std::string();
    return Hex(mac, len);
}

std::string CChatKeys::ChatToken(uint64_t roomId, uint64_t uid) const {
    // Example: room 7 and user 42 sign "c1.7.42", giving "c1.7.42.<64 hex digits>".
    const std::string body = "c1." + std::to_string(roomId) + "." + std::to_string(uid);
    return body + "." + _mac(body);
}

std::optional<CChatKeys::Member> CChatKeys::CheckChatToken(const std::string& token) const {
    // A valid token is at most 109 bytes (3 + 20 + 1 + 20 + 1 + 64), so anything past 200 is
    // refused before splitting.
    if (token.size() > 200) return std::nullopt;
    const auto parts = Split(token, '.');
    if (parts.size() != 4 || parts[0] != "c1") return std::nullopt;
    // The MAC is recomputed over the text as received, so "c1.07.42" needs its own MAC. The
    // numbers are parsed only after the MAC matches.
    const std::string body = parts[0] + "." + parts[1] + "." + parts[2];
    const std::string mac = _mac(body);
    if (mac.empty() || !SameText(mac, parts[3])) return std::nullopt;
    Member m;
    if (!Number(parts[1], m.roomId) || !Number(parts[2], m.uid)) return std::nullopt;
    return m;
}

std::string CChatKeys::SignKey(uint64_t roomId) const {
    // The first 32 hex digits (128 bits) of the MAC over "sign.<roomId>". Each room gets a
    // different key, stable for as long as the secret is.
    return _mac("sign." + std::to_string(roomId)).substr(0, 32);
}

std::string CChatKeys::FileToken(uint64_t roomId, const std::string& fileId) const {
    const std::string body = "f1." + std::to_string(roomId) + "." + fileId;
    return body + "." + _mac(body);
}

bool CChatKeys::CheckFileToken(const std::string& token, uint64_t roomId, const std::string& fileId) const {
    // The expected token is built from the given room and file id, so a token for another room or
    // file never matches. An empty file id is always refused.
    const std::string expected = FileToken(roomId, fileId);
    return !fileId.empty() && SameText(expected, token);
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Empty when the digest fails.
    if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr)) return std::string();
    return Hex(digest, len);
}

}  // namespace devserver

namespace devserver {
namespace {
std::mutex g_keysMutex;
std::shared_ptr<const CChatKeys> g_keys;
}  // namespace

// The first caller creates a random key. If generation fails, g_keys stays null and the next call
// tries again.
std::shared_ptr<const CChatKeys> ProcessChatKeys() {
    std::lock_guard<std::mutex> g(g_keysMutex);
    if (!g_keys) g_keys = CChatKeys::Generate();
    return g_keys;
}

// Replaces the key for later callers; pointers already handed out keep the old key.
void SetProcessChatKeys(std::shared_ptr<const CChatKeys> keys) {
    std::lock_guard<std::mutex> g(g_keysMutex);
    g_keys = std::move(keys);
}
}  // namespace devserver
