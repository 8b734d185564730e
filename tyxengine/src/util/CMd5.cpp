// MD5 message digest as published in RFC 1321, written for this library.
#include "tyx/CMd5.h"

#include <cstdint>
#include <cstring>

namespace {

// Per-round shift amounts.
constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n always comes from kShift, whose values run from 4 to 23, so neither shift amount reaches 32.
inline uint32_t rotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Reads four bytes as one word, lowest byte first, whatever the host's byte order; MD5 defines its
// message words this way.
inline uint32_t loadLittleEndian(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Processes one 64-byte block into the state (a, b, c, d).
void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = loadLittleEndian(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four rounds of 16 steps each, with each round using its own mixing function f and its own
    // word order k. Example: step 17 takes word (5*17+1)%16 = 6, step 33 takes (3*33+5)%16 = 8,
    // and step 50 takes (7*50)%16 = 14.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t k;
        if (i < 16) {
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
        }
        // The four working words rotate on each step: the new b is computed from the old a, and d,
        // c and b move down one place.
        const uint32_t rotated = b + rotateLeft(a + f + x[k] + kSine[i], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    // Adding this block's result onto the previous state chains the blocks together; all of this
    // arithmetic wraps modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

// Starting from an all-zero buffer makes toString return an empty string before any Update.
CMd5::CMd5() {
    std::memset(m_text, 0, sizeof(m_text));
}

// Each call hashes only the given buffer, starting from the initial state; nothing carries over
// between calls, so the whole message must be passed in one call. A null pointer with a nonzero
// length leaves an empty string, while a null pointer with length 0 gives the digest of empty
// input.
void CMd5::Update(const void* data, size_t length) {
    if (data == nullptr && length != 0) {
        std::memset(m_text, 0, sizeof(m_text));
        return;
    }
    // The standard MD5 initial state words.
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* bytes = static_cast<const unsigned char*>(data);

    size_t offset = 0;
    // Whole 64-byte blocks are hashed straight from the caller's buffer, which leaves fewer than
    // 64 bytes for the tail.
    for (; length - offset >= 64; offset += 64) {
        transform(state, bytes + offset);
    }

    // Padding: a single 1 bit, zeros up to 56 bytes modulo 64, then the bit length as 64 bits, low byte
    // first. The tail holds the last partial block and needs one or two more blocks.
    unsigned char tail[128] = {};
    const size_t rest = length - offset;
    if (rest != 0) {
        std::memcpy(tail, bytes + offset, rest);
    }
    tail[rest] = 0x80;
    // Example: rest 55 puts 0x80 at byte 55 and the length at bytes 56 to 63 of one block. Rest 56
    // leaves no room for the eight length bytes, so a second block is used.
    const size_t tailLength = rest < 56 ? 64 : 128;
    // The length in bits, wrapped to 64 bits, which matches what MD5 specifies for very long
    // input.
    const uint64_t bitLength = static_cast<uint64_t>(length) << 3;
    for (int i = 0; i < 8; ++i) {
        tail[tailLength - 8 + i] = static_cast<unsigned char>(bitLength >> (8 * i));
    }
    transform(state, tail);
    if (tailLength == 128) {
        transform(state, tail + 64);
    }

    // Each state word is written lowest byte first, as two lowercase hex digits per byte, giving
    // 32 characters plus the terminator.
    static const char kHex[] = "0123456789abcdef";
    for (int word = 0; word < 4; ++word) {
        for (int byte = 0; byte < 4; ++byte) {
            const unsigned value = (state[word] >> (8 * byte)) & 0xff;
            m_text[8 * word + 2 * byte] = kHex[value >> 4];
            m_text[8 * word + 2 * byte + 1] = kHex[value & 0x0f];
        }
    }
    m_text[32] = '\0';
}

// Points into this object; the text is overwritten by the next Update and is valid only while the
// object lives.
const char* CMd5::toString() {
    return m_text;
}
