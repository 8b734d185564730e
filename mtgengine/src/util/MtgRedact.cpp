/*
 * Hides secrets in log text, judging secrecy by the case-insensitive name test in IsSecretKey.
 * MtgRedactJson skips any text that names no secret. Otherwise it checks the nesting depth, parses
 * the JSON and replaces secret members at any depth, as well as secret query fields inside string
 * values. MtgRedactQuery masks the secret fields of a URL or form text directly.
 */
#include "util/MtgRedact.h"

#include <array>
#include <nlohmann/json.hpp>

#include "util/MtgJson.h"

namespace mtg {

namespace {

constexpr std::array<std::string_view, 14> kSecretKeys{
    "meetingPwd", "hostPwd",  "userPwd", "meetingToken", "meetingKey",  "siteToken", "password",
    "pwd",        "token",    "roomKey", "signKey",      "mediaTicket", "accessCode", "livePwd"};

std::string Lower(std::string_view s) {
    // Only ASCII letters are lowered; all other bytes stay as they are.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Secret by name, whatever the case: the names above, and any name holding "token", "pwd", "password" or
// "secret".
bool IsSecretKey(std::string_view key) {
    const std::string l = Lower(key);
    for (auto k : kSecretKeys)
        if (Lower(k) == l) return true;
    for (const char* part : {"token", "pwd", "password", "secret"})
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// A text value may carry a secret of its own, such as an address with "?token=...": its query fields with
// secret names are written as "***".
bool CarriesQuerySecret(std::string_view text) {
    const size_t q = text.find_first_of("?&");
    if (q == std::string_view::npos || text.find('=', q) == std::string_view::npos) return false;
    // Each field begins after '?' or '&' and its key runs to the next '='. For "x?a&token=1", the
    // field "a" is skipped because the '&' comes before the '='; "token" is then tested.
    for (size_t at = q; at != std::string_view::npos; at = text.find_first_of("?&", at + 1)) {
        const size_t eq = text.find('=', at + 1);
        if (eq == std::string_view::npos) break;
        const size_t amp = text.find_first_of("?&", at + 1);
        if (amp != std::string_view::npos && amp < eq) continue;
        if (IsSecretKey(text.substr(at + 1, eq - at - 1))) return true;
    }
    return false;
}

void RedactValue(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret member's value becomes the string "***" whatever its type, and objects
            // under it are not searched further.
            if (IsSecretKey(it.key()))
                it.value() = "***";
            else
                RedactValue(it.value());
        }
    } else if (value.is_array()) {
        for (auto& v : value) RedactValue(v);
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Only strings holding a query field with a secret name are rewritten.
        if (CarriesQuerySecret(text)) value = MtgRedactQuery(text);
    }
}

bool NamesSecret(const std::string& text) {
    // A quick filter over the whole text, keys and values alike. The list's names contain "token",
    // "pwd" and "password", so any name IsSecretKey accepts is caught here.
    const std::string l = Lower(text);
    for (auto k : kSecretKeys)
        if (l.find(Lower(k)) != std::string::npos) return true;
    return l.find("secret") != std::string::npos;
}

}  // namespace

std::string MtgRedactJson(const std::string& text) {
    if (!NamesSecret(text)) return text;
    // Depth is checked before parsing, so parsing recurses only within the limit; with exceptions
    // off, bad JSON comes back discarded.
    if (MtgJsonDepthWithin(text)) {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_discarded()) {
            RedactValue(j);
            // Invalid UTF-8 in strings is written as replacement characters instead of making the
            // dump throw.
            return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    // A text that cannot be parsed is logged as its size only, for example "(12 bytes)".
    return "(" + std::to_string(text.size()) + " bytes)";
}

std::string MtgRedactQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Everything up to the first '?' is copied as it is, and only what follows is split into
    // fields.
    size_t q = text.find('?');
    if (q != std::string_view::npos) {
        out.append(text.substr(0, q + 1));
        start = q + 1;
    }
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        size_t eq = pair.find('=');
        // "/j?token=abc&x=1" becomes "/j?token=***&x=1", and an empty value ("token=") stays
        // empty.
        if (eq != std::string_view::npos && IsSecretKey(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            if (eq + 1 < pair.size()) out.append("***");
        } else {
            out.append(pair);
        }
        // Ends after the last field; a trailing '&' yields one empty field, so the output ends in
        // '&' just like the input.
        if (end == text.size()) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

}  // namespace mtg
