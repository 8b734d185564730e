/*
 * Hands finished log lines to the collaboration engine's trace after replacing every occurrence of
 * the site secret with "***". It also reduces source paths to their base names.
 */
#include "util/MtgLog.h"

#include <cstring>

#include "config/MtgSiteSecret.h"
#include "tyx/TyxTrace.h"

namespace mtg {

const char* MtgLogFileName(const char* path) {
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void MtgTrace(int level, const char* text, bool upload) {
    if (!text) return;
    const std::string& secret = MtgSiteSecret();
    // The strstr test lets a line without the secret pass through without being copied.
    if (!secret.empty() && std::strstr(text, secret.c_str())) {
        std::string line(text);
        // The search resumes where the replacement was made: secret "ab" in "xabyab" gives
        // "x***y***".
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at))
            line.replace(at, secret.size(), kMtgRedacted);
        tyx::trace(static_cast<tyx::TyxLogLevel>(level), line.c_str(), upload);
        return;
    }
    tyx::trace(static_cast<tyx::TyxLogLevel>(level), text, upload);
}

}  // namespace mtg
