#include "util/MtgRedact.h"

#include <array>
#include <nlohmann/json.hpp>

#include "util/MtgJson.h"

namespace mtg {

namespace {

constexpr std::array<std::string_view, 10> kSecretKeys{"meetingPwd", "hostPwd", "userPwd",  "meetingToken",
                                                       "meetingKey", "siteToken", "password", "pwd",
                                                       "token",      "roomKey"};

bool IsSecretKey(std::string_view key) {
    for (auto k : kSecretKeys)
        if (k == key) return true;
    return false;
}

void RedactValue(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (IsSecretKey(it.key()))
                it.value() = "***";
            else
                RedactValue(it.value());
        }
    } else if (value.is_array()) {
        for (auto& v : value) RedactValue(v);
    }
}

bool NamesSecret(const std::string& text) {
    for (auto k : kSecretKeys)
        if (text.find(k) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string MtgRedactJson(const std::string& text) {
    if (!NamesSecret(text)) return text;
    if (MtgJsonDepthWithin(text)) {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_discarded()) {
            RedactValue(j);
            return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    return "(" + std::to_string(text.size()) + " bytes)";
}

std::string MtgRedactQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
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
        if (eq != std::string_view::npos && IsSecretKey(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            if (eq + 1 < pair.size()) out.append("***");
        } else {
            out.append(pair);
        }
        if (end == text.size()) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

}  // namespace mtg
