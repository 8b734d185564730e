// The site secret's setting: environment variable BRELIN_SITE_SECRET (32 printable characters), else the
// built-in default below, the same for the client and the local stand-in server. Header only, so the server
// can share the default without linking the client library.
#pragma once

#include <cstddef>

namespace mtg {

inline constexpr const char* kMtgSiteSecretEnv = "BRELIN_SITE_SECRET";
inline constexpr size_t kMtgSiteSecretLength = 32;
inline constexpr const char* kMtgDefaultSiteSecret = "b7c1e0f4a9d2638e5f0a1c7d4e9b2f6a";

}  // namespace mtg
