// The 32-character site secret that signs the meeting service's requests, as one setting for the client and
// the local stand-in server: the environment variable BRELIN_SITE_SECRET (32 printable characters, no
// blanks), else the built-in default below. Header only, so that the devserver shares it without linking the
// meeting core. The value is never written to a log.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brelin {

inline constexpr const char* kSiteSecretEnv = "BRELIN_SITE_SECRET";
inline constexpr size_t kSiteSecretLength = 32;
inline constexpr const char* kDefaultSiteSecret = "b7c1e0f4a9d2638e5f0a1c7d4e9b2f6a";

// Whether a setting text can be the secret: exactly 32 bytes, each printable and not blank.
inline bool SiteSecretUsable(const char* setting) {
    if (!setting || std::strlen(setting) != kSiteSecretLength) return false;
    for (size_t i = 0; i < kSiteSecretLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(setting[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// The secret a setting text gives, or the default when the text is null or unusable; `valid` tells which.
inline std::string SiteSecretFrom(const char* setting, bool* valid = nullptr) {
    const bool ok = SiteSecretUsable(setting);
    if (valid) *valid = ok;
    return ok ? std::string(setting) : std::string(kDefaultSiteSecret);
}

// The secret the environment gives now. `set` tells whether the variable was there at all, `valid` whether it
// was usable (an unusable one gives the default; the caller reports it without naming the value).
inline std::string SiteSecretFromEnvironment(bool* set = nullptr, bool* valid = nullptr) {
    const char* env = std::getenv(kSiteSecretEnv);
    if (set) *set = env != nullptr;
    return SiteSecretFrom(env, valid);
}

}  // namespace brelin
