// Standard Base64 (RFC 4648 alphabet, '=' padding) for the application data of peer messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mtg {

inline constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace Base64 {

// 4 x ceil(length / 3) characters, padded with '='.
std::string Encode(const uint8_t* data, size_t length);

// Strict decoding: every character is of the alphabet; the last group is either padded with one or two
// final '=' (the length then a multiple of 4) or left unpadded with 2 or 3 characters ("AQI" is the two
// bytes 01 02); the unused bits of the last group are zero. Anything else (a lone final character, '='
// elsewhere, other bytes) gives false and leaves `out` empty, so bad input is never taken for bytes.
bool Decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace Base64
}  // namespace mtg
