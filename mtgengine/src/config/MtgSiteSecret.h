// The 32-character site secret that signs the meeting service's requests. It is a setting: the environment
// variable BRELIN_SITE_SECRET, else the built-in default shared with the local stand-in server. It is never
// written to a log (every meeting-core log line is scrubbed of it).
#pragma once

#include <string>

#include "mtg/MtgSiteSecret.h"

namespace mtg {

// The secret in effect, read once per process. A setting that is not 32 printable characters is refused
// with a log line (not naming the value) and the default is used.
const std::string& MtgSiteSecret();

// The secret a setting text gives, or the default when the text is null or unusable; `valid` tells which.
std::string MtgSiteSecretFrom(const char* setting, bool* valid = nullptr);

}  // namespace mtg
