/*
 * Converts bytes to and from standard Base64. Decode looks up each character in a 256-entry
 * reverse table built at compile time. Encode always pads its output; Decode accepts padded or
 * unpadded text and refuses stray characters or non-zero leftover bits.
 */
#include "util/MtgBase64.h"

#include <array>

namespace mtg::Base64 {

namespace {

constexpr std::array<int8_t, 256> MakeTable() {
    // Every byte not in the alphabet, including '=', maps to -1, which Decode treats as invalid.
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kTable = MakeTable();

}  // namespace

std::string Encode(const uint8_t* data, size_t length) {
    std::string out;
    if (!data || length == 0) return out;
    // Four characters per started group of three: 5 bytes reserve (7/3)*4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes are packed into 24 bits and read out as four 6-bit indexes.
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kBase64Alphabet[v >> 18 & 63];
        out += kBase64Alphabet[v >> 12 & 63];
        out += kBase64Alphabet[v >> 6 & 63];
        out += kBase64Alphabet[v & 63];
    }
    const size_t rest = length - i;
    if (rest == 1) {
        // A single byte 0x01 gives the indexes 0 and 16, that is "AQ==".
        const uint32_t v = uint32_t(data[i]) << 16;
        out += kBase64Alphabet[v >> 18 & 63];
        out += kBase64Alphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += kBase64Alphabet[v >> 18 & 63];
        out += kBase64Alphabet[v >> 12 & 63];
        out += kBase64Alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

bool Decode(std::string_view text, std::vector<uint8_t>& out) {
    // Emptied first and assigned only on success, so every failing path leaves out empty.
    out.clear();
    if (text.empty()) return false;
    size_t pad = 0;
    if (text.back() == '=') {
        // Padding completes the last group to 4 characters, no more.
        if (text.size() % 4 != 0) return false;
        // "AQ==" has two padding characters and "AQI=" has one; with two, only the first two
        // characters carry bits.
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    } else if (text.size() % 4 == 1) {
        return false;  // a lone character carries less than a byte
    }
    const size_t body = text.size() - pad;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        const int8_t v = kTable[static_cast<uint8_t>(text[i])];
        if (v < 0) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // What is left over must be the zero filling of the last group.
    if (acc != 0) return false;
    // A text that yields no byte is not treated as decoded data.
    if (bytes.empty()) return false;
    out = std::move(bytes);
    return true;
}

}  // namespace mtg::Base64
