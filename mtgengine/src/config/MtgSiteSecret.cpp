#include "config/MtgSiteSecret.h"

#include <cstdlib>
#include <cstring>

#include "tyx/TyxTrace.h"

namespace mtg {

std::string MtgSiteSecretFrom(const char* setting, bool* valid) {
    bool ok = setting && std::strlen(setting) == kMtgSiteSecretLength;
    for (size_t i = 0; ok && i < kMtgSiteSecretLength; ++i) {
        unsigned char c = static_cast<unsigned char>(setting[i]);
        ok = c > 0x20 && c < 0x7f;
    }
    if (valid) *valid = ok;
    return ok ? std::string(setting) : std::string(kMtgDefaultSiteSecret);
}

const std::string& MtgSiteSecret() {
    static const std::string secret = [] {
        const char* env = std::getenv(kMtgSiteSecretEnv);
        bool valid = false;
        std::string s = MtgSiteSecretFrom(env, &valid);
        if (env && !valid) {
            // Written directly: the scrubbing log path needs this value first.
            tyx::trace(tyx::kTyxLogError,
                       "[mtg](MtgSiteSecret.cpp) BRELIN_SITE_SECRET ignored: not 32 printable characters; "
                       "the built-in default is used",
                       false);
        }
        return s;
    }();
    return secret;
}

}  // namespace mtg
