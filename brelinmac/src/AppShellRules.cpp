/*
 * Stateless string rules for the application shell. They cover trimming, loopback detection,
 * turning a typed site into a URL, the recent-sites list and its search, join and short links, the
 * version-check reply and dotted version comparison. Every function takes its inputs by value or
 * view and returns a new result, leaving its inputs unchanged. normaliseTypedSite builds on
 * bareHost and isLoopbackHost. decideVersionReply relies on the lenient integer readers and on
 * splitDots.
 */
#include "AppShellRules.h"

#include <algorithm>
#include <charconv>

namespace appshell {

// Only spaces and tabs are removed; newlines and other whitespace stay.
std::string trimSpacesAndTabs(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

namespace {
bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The host of a text without a scheme: up to the first "/", "?" or "#", then without a port.
std::string bareHost(std::string_view text) {
    const size_t end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host keeps its brackets, so "[::1]:8080/x" gives "[::1]". Without a closing
    // bracket, the whole authority is kept.
    if (startsWith(authority, "[")) {
        const size_t close = authority.find(']');
        return std::string(
            authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}
}  // namespace

bool isLoopbackHost(std::string_view host) {
    std::string h(host);
    // The match ignores case, so "LOCALHOST" is accepted.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h == "localhost" || h == "[::1]" || h == "::1") return true;
    if (!startsWith(h, "127.")) return false;
    int parts = 0;
    size_t pos = 0;
    while (pos <= h.size()) {
        const size_t dot = std::min(h.find('.', pos), h.size());
        const std::string_view part = std::string_view(h).substr(pos, dot - pos);
        int value = -1;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Each part must be 1–3 characters, fully consumed by from_chars and at most 255.
        if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
            value > 255)
            return false;
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

std::optional<std::string> normaliseTypedSite(std::string_view typed) {
    std::string text = trimSpacesAndTabs(typed);
    if (text.empty()) return std::nullopt;
    if (startsWith(text, "http://") || startsWith(text, "https://")) return text;
    return (isLoopbackHost(bareHost(text)) ? "http://" : "https://") + text;
}

std::vector<std::string> addRecentSite(std::vector<std::string> list, const std::string& site) {
    // An exact match already in the list returns it unchanged, without moving the entry.
    if (std::find(list.begin(), list.end(), site) != list.end()) return list;
    const long n = static_cast<long>(list.size()) - 4;
    // The first size − 4 entries are removed, so after the insertion the list holds at most 5.
    if (n >= 1) list.erase(list.begin(), list.begin() + n);
    list.insert(list.begin(), trimSpacesAndTabs(site));
    return list;
}

std::vector<std::string> searchSites(const std::vector<std::string>& list, std::string_view text) {
    std::vector<std::string> out;
    // Empty search text returns no sites rather than all of them. Matching is a case-sensitive
    // substring test, and the list's order is kept.
    if (text.empty()) return out;
    for (const auto& s : list)
        if (s.find(text) != std::string::npos) out.push_back(s);
    return out;
}

JoinLink parseJoinLink(std::string_view link) {
    JoinLink out;
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
        const size_t amp = link.find('&', pos);
        parts.push_back(link.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos));
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    // Fewer than three '&'-separated parts give a default JoinLink. The first part is never read.
    if (parts.size() < 3) return out;
    // The flag is set when "api=1" appears anywhere in the link, so "api=10" also sets it.
    out.api = link.find("api=1") != std::string_view::npos;
    const auto afterLastEq = [](std::string_view part) {
        const size_t eq = part.rfind('=');
        return std::string(eq == std::string_view::npos ? part : part.substr(eq + 1));
    };
    // The value is the text after the part's last '='; a part without '=' is taken whole.
    // "x&site=a.b&code=123" gives the site "a.b" and the access code "123".
    out.site = afterLastEq(parts[1]);
    out.accessCode = afterLastEq(parts[2]);
    return out;
}

std::optional<std::string> hostOf(std::string_view text) {
    const size_t slashes = text.find("//");
    if (slashes == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(slashes + 2);
    // The host keeps any port and userinfo, and runs up to the first '/' after "//".
    return std::string(rest.substr(0, rest.find('/')));
}

std::string shortLinkPrefix(std::string_view link) {
    // A link without "/j/" is returned whole.
    return std::string(link.substr(0, link.find("/j/")));
}

bool sameSite(std::string_view shortLink, std::string_view currentSite) {
    // Two texts that both lack "//" compare equal, because both sides are nullopt.
    return hostOf(shortLink) == hostOf(currentSite);
}

bool isWebShortLink(std::string_view argument) {
    if (!startsWith(argument, "http://") && !startsWith(argument, "https://")) return false;
    const std::string_view rest = argument.substr(argument.find("//") + 2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view path = rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    if (!startsWith(path, "/j/")) return false;
    const std::string_view code = path.substr(3);
    return !code.empty() && code.find('/') == std::string_view::npos;
}

namespace {
// Floating-point and non-numeric JSON values give nullopt.
std::optional<long long> asInteger(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
    return std::nullopt;
}

std::optional<long long> asIntegerOrDecimalText(const nlohmann::json& v) {
    if (auto i = asInteger(v)) return i;
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole string must be a decimal integer: "12" is read, while "", " 12" and "12x" give
    // nullopt.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives {"1", "", "2"} and "" gives {""}.
std::vector<std::string> splitDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = text.find('.', pos);
        parts.push_back(text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts;
}
}  // namespace

// Any reply that fails a check comes back as a default-constructed VersionDecision. Code 100 needs
// a string downUrl and is treated as no update. Code 101 needs a version_info object with a string
// downUrl, a string version and an integer or integer-text updateGradle.
VersionDecision decideVersionReply(const nlohmann::json& reply) {
    using Kind = VersionDecision::Kind;
    VersionDecision d;
    if (!reply.is_object() || !reply.contains("code")) return d;
    const auto code = asInteger(reply["code"]);
    // A missing or non-integer code is nullopt, which equals neither 100 nor 101.
    if (code == 100) {
        const auto it = reply.find("downUrl");
        if (it == reply.end() || !it->is_string()) return d;
        d.kind = Kind::NoUpdate;
        d.code = 100;
        d.feedUrl = it->get<std::string>();
        d.setFirstLaunch = true;
        return d;
    }
    if (code != 101) return d;
    const auto info = reply.find("version_info");
    if (info == reply.end() || !info->is_object()) return d;
    const auto url = info->find("downUrl");
    const auto version = info->find("version");
    const auto grade = info->find("updateGradle");
    if (url == info->end() || !url->is_string() || version == info->end() || !version->is_string() ||
        grade == info->end())
        return d;
    const auto gradeValue = asIntegerOrDecimalText(*grade);
    if (!gradeValue) return d;
    d.code = 101;
    d.feedUrl = url->get<std::string>();
    d.version = version->get<std::string>();
    d.versionParts = splitDots(d.version);
    if (const auto dist = info->find("distribution"); dist != info->end())
        if (const auto v = asIntegerOrDecimalText(*dist)) d.distribution = static_cast<int>(*v);
    // Grade 2 prompts the user and grade 1 updates silently. Any other grade means no update and
    // also sets setFirstLaunch, as code 100 does.
    if (*gradeValue == 2) {
        d.kind = Kind::PromptUpdate;
    } else if (*gradeValue == 1) {
        d.kind = Kind::SilentUpdate;
    } else {
        d.kind = Kind::NoUpdate;
        d.setFirstLaunch = true;
    }
    return d;
}

// Returns −1, 0 or 1. It returns nullopt when either side is empty or any part is not a whole
// unsigned number, as in "1..2". Missing parts count as 0, so "1.2" equals "1.2.0", and parts
// compare numerically, so "1.10" is greater than "1.9".
std::optional<int> compareDotted(std::string_view a, std::string_view b) {
    const auto parse = [](std::string_view t) -> std::optional<std::vector<unsigned long long>> {
        std::vector<unsigned long long> out;
        if (t.empty()) return std::nullopt;
        for (const auto& part : splitDots(std::string(t))) {
            unsigned long long v = 0;
            const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
            if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
            out.push_back(v);
        }
        return out;
    };
    const auto pa = parse(a), pb = parse(b);
    if (!pa || !pb) return std::nullopt;
    const size_t n = std::max(pa->size(), pb->size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned long long x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace appshell
