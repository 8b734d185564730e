// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104), for deriving identifiers that do not reveal their source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tyx {

std::array<uint8_t, 32> TyxSha256(std::string_view data);
std::array<uint8_t, 32> TyxHmacSha256(std::string_view key, std::string_view data);

}  // namespace tyx
