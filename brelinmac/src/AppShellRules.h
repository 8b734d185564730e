// The application shell's rules that need no window and no network: the typed site, the recent sites and
// their search, join links and short links, the version reply and dotted version texts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appshell {

// ---- Site panel ----

// Spaces and tabs off both ends (line breaks stay).
std::string trimSpacesAndTabs(std::string_view text);
// True for "localhost", 127.0.0.0/8 and "[::1]" / "::1".
bool isLoopbackHost(std::string_view host);
// The typed site as the panel stores it: trimmed; a text that begins with "http://" or "https://" (exact
// case) unchanged; any other text gets "https://" in front, or "http://" when its host is a loopback address.
// Nothing (the red border) for a text that is empty after trimming.
std::optional<std::string> normaliseTypedSite(std::string_view typed);
// The recent sites after a successful validation of site: an exact duplicate leaves the list as it is;
// otherwise the front entries are dropped until four are left and the site goes to the front.
std::vector<std::string> addRecentSite(std::vector<std::string> list, const std::string& site);
// The recent sites containing the text (case-sensitive); none for an empty text.
std::vector<std::string> searchSites(const std::vector<std::string>& list, std::string_view text);

// ---- Join links and short links ----

struct JoinLink {
    std::string site;
    std::string accessCode;
    bool api = false;
};
// Positions decide: the second "&"-separated part gives the site, the third the access code (each the text
// after its last "="); fewer than three parts give empty texts and no flag. Otherwise "api=1" anywhere
// sets the flag.
JoinLink parseJoinLink(std::string_view link);
// The part after the first "//" up to the next "/"; nothing without "//".
std::optional<std::string> hostOf(std::string_view text);
// The short link up to its first "/j/" (the whole text without one).
std::string shortLinkPrefix(std::string_view link);
// Same host; two texts without a host count as the same.
bool sameSite(std::string_view shortLink, std::string_view currentSite);
// An http(s) argument whose path is "/j/<code>" (a web short link).
bool isWebShortLink(std::string_view argument);

// ---- Version check ----

struct VersionDecision {
    enum class Kind { Other, NoUpdate, SilentUpdate, PromptUpdate };
    Kind kind = Kind::Other;
    int code = 0;  // 100 or 101 when acted on
    std::string feedUrl;
    int distribution = 3;
    std::string version;
    std::vector<std::string> versionParts;
    // The "firstLaunch" default is set to true (unless it already is).
    bool setFirstLaunch = false;
};
// The service's version reply. A malformed reply with code 100 or 101 counts as "other".
VersionDecision decideVersionReply(const nlohmann::json& reply);
// Dotted version texts compared part by part as numbers (missing parts are 0); nothing when either text is
// not digits and dots.
std::optional<int> compareDotted(std::string_view a, std::string_view b);

}  // namespace appshell
