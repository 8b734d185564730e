/*
 * Small process-wide helpers: normalised seconds and microseconds time values, millisecond tick
 * counters from the steady clock, home and XDG directory lookup, the process name, chained message
 * blocks, and base64. A message block is a read and write window over a byte buffer held by
 * shared_ptr, and blocks link through m_next into chains. Writes go only to the last block of a
 * chain, while reads, lengths and flattening walk the whole chain from the block they are called
 * on.
 */
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtTimeValue.h"
#include "rtutil/RtUtil.h"
#include "rtutil/RtUtil.h"

// ---- time ----

void CRtTimeValue::Set(int64_t seconds, int64_t microseconds) {
    // Carries whole seconds out of the microseconds, then borrows one second when the remainder is
    // negative. Example: Set(1, -1500000) gives 0 s and -500000 us, then -1 s and 500000 us.
    seconds += microseconds / 1000000;
    microseconds %= 1000000;
    if (microseconds < 0) {
        microseconds += 1000000;
        seconds -= 1;
    }
    m_sec = seconds;
    m_usec = microseconds;
}

CRtTimeValue CRtTimeValue::GetTimeOfDay() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return CRtTimeValue(tv.tv_sec, tv.tv_usec);
}

uint64_t GetTickCount64Ex() {
    using namespace std::chrono;
    // The steady clock is used, so wall-clock changes do not move the count.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The 32-bit tick wraps after 2^32 ms, about 49.7 days.
uint32_t GetTickCountEx() { return static_cast<uint32_t>(GetTickCount64Ex()); }

// ---- process facts ----

const char* get_home_env() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // Falls back to the password database entry of the real user when HOME is unset or empty; null
    // when neither gives a non-empty path.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return nullptr;
}

std::string get_xdg_dir(const char* var, const char* homeRelative) {
    const char* value = std::getenv(var);
    // Only an absolute value of the variable is taken; a relative one falls back to home plus
    // homeRelative, and no home gives an empty string.
    if (value && value[0] == '/') return value;
    const char* home = get_home_env();
    return home ? std::string(home) + "/" + homeRelative : std::string();
}

const char* RtGetProcessName() {
    // Read once, on first call, through a function-local static; the returned pointer stays valid
    // for the whole process, and is empty when the file cannot be read.
    static const std::string name = [] {
        std::string n;
        if (FILE* f = std::fopen("/proc/self/comm", "r")) {
            char buf[256] = {};
            if (std::fgets(buf, sizeof buf, f)) n = buf;
            std::fclose(f);
        }
        while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
        return n;
    }();
    return name.c_str();
}

// ---- message block ----

CRtMessageBlock::CRtMessageBlock(uint32_t size, const char* data, int /*flags*/, uint32_t advanceWritePtr)
    : m_data(std::make_shared<std::vector<char>>(size)), m_capacity(size) {
    // The vector starts zero-filled, so without data the block holds size zero bytes.
    if (data && size) std::memcpy(m_data->data(), data, size);
    // The write pointer is clamped to the capacity, so at most size bytes are readable.
    m_write = advanceWritePtr > size ? size : advanceWritePtr;
}

CRtMessageBlock* CRtMessageBlock::FromBytes(const void* data, size_t length) {
    auto n = static_cast<uint32_t>(length);
    // The write pointer is set to the full length, so every copied byte is readable at once.
    return new CRtMessageBlock(n, static_cast<const char*>(data), 0, n);
}

CRtMessageBlock* CRtMessageBlock::DuplicateChained() const {
    CRtMessageBlock* head = nullptr;
    CRtMessageBlock* tail = nullptr;
    for (const CRtMessageBlock* b = this; b; b = b->m_next) {
        auto* d = new CRtMessageBlock();
        // Each copy shares the original's buffer, not a copy of its bytes, while its read and
        // write positions are its own; the caller owns the new chain.
        d->m_data = b->m_data;
        d->m_capacity = b->m_capacity;
        d->m_read = b->m_read;
        d->m_write = b->m_write;
        if (tail) {
            tail->m_next = d;
        } else {
            head = d;
        }
        tail = d;
    }
    return head;
}

// Deletes this block and every block after it, so no block of the chain may be used afterwards.
void CRtMessageBlock::DestroyChained() {
    CRtMessageBlock* b = this;
    while (b) {
        CRtMessageBlock* next = b->m_next;
        delete b;
        b = next;
    }
}

int CRtMessageBlock::Write(const void* src, uint32_t n) {
    CRtMessageBlock* last = this;
    while (last->m_next) last = last->m_next;
    if (n == 0) return 0;
    // Only the last block's free space is used; a write that does not fit there fails with -1 and
    // writes nothing, and no block is added.
    if (!src || last->GetTopLevelSpace() < n) return -1;
    std::memcpy(last->m_data->data() + last->m_write, src, n);
    last->m_write += n;
    return 0;
}

int CRtMessageBlock::Read(void* dst, uint32_t n, bool advance) {
    if (n == 0) return 0;
    // The whole chain's length is checked first, so either all n bytes are taken or none. Example:
    // blocks holding 3 and 5 bytes, Read of 6 takes 3 then 3.
    if (GetChainedLength() < n) return -1;
    auto* out = static_cast<char*>(dst);
    uint32_t left = n;
    for (CRtMessageBlock* b = this; b && left; b = b->m_next) {
        uint32_t take = std::min(left, b->GetTopLevelLength());
        // A null dst skips bytes without copying; advance false leaves every read pointer as it
        // was, so the same bytes can be read again.
        if (out) {
            std::memcpy(out, b->m_data->data() + b->m_read, take);
            out += take;
        }
        if (advance) b->m_read += take;
        left -= take;
    }
    return 0;
}

uint32_t CRtMessageBlock::GetChainedLength() const {
    uint64_t total = 0;
    for (const CRtMessageBlock* b = this; b; b = b->m_next) total += b->GetTopLevelLength();
    // Summed in 64 bits and clamped, so a long chain reports UINT32_MAX instead of wrapping.
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

int CRtMessageBlock::AdvanceTopLevelReadPtr(uint32_t n) {
    if (n > GetTopLevelLength()) return -1;
    m_read += n;
    return 0;
}

int CRtMessageBlock::AdvanceTopLevelWritePtr(uint32_t n) {
    if (n > GetTopLevelSpace()) return -1;
    m_write += n;
    return 0;
}

void CRtMessageBlock::Append(CRtMessageBlock* next) {
    CRtMessageBlock* last = this;
    while (last->m_next) last = last->m_next;
    // The appended chain is linked at the end of this one, not copied.
    last->m_next = next;
}

std::string CRtMessageBlock::FlattenChained() const {
    std::string out;
    out.reserve(GetChainedLength());
    for (const CRtMessageBlock* b = this; b; b = b->m_next) out.append(b->GetTopLevelReadPtr(), b->GetTopLevelLength());
    return out;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int _base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}
}  // namespace

std::string RtBase64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        // Decoding stops at the first padding character.
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(_base64Value(c));
        count += 6;
        // Each character adds 6 bits and a byte is emitted once 8 are held. Example: three
        // characters give 18 bits, so two bytes, and the 2 bits left over are dropped.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string RtBase64Encode(const std::string& bytes) {
    std::string out;
    // Every started group of 3 bytes becomes 4 characters: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One trailing byte gives two characters and "==", two trailing bytes give three characters
    // and "=". Example: 5 bytes encode to 8 characters ending in one '='.
    if (i < bytes.size()) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += (i + 1 < bytes.size()) ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
