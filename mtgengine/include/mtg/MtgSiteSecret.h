// The site secret's setting: environment variable BRELIN_SITE_SECRET (32 printable characters), else the
// built-in default, the same for the client and the local stand-in server. The setting itself is read in
// one place both use (platform/include/site/SiteSecret.h); these names are the meeting core's for it.
#pragma once

#include <cstddef>

#include "site/SiteSecret.h"

namespace mtg {

inline constexpr const char* kMtgSiteSecretEnv = brelin::kSiteSecretEnv;
inline constexpr size_t kMtgSiteSecretLength = brelin::kSiteSecretLength;
inline constexpr const char* kMtgDefaultSiteSecret = brelin::kDefaultSiteSecret;

}  // namespace mtg
