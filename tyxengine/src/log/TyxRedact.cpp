#include "log/TyxRedact.h"

#include <nlohmann/json.hpp>

namespace tyx {

namespace {

constexpr const char* kSecretKeys[] = {"roomKey", "token", "appToken", "password", "pwd", "secret", "mediaTicket"};

// Deeper than this a value is not looked into: it is written as "***" whole.
constexpr int kMaxRedactDepth = 64;

bool _isSecretKey(const std::string& key) {
    for (const char* k : kSecretKeys) {
        if (key == k) return true;
    }
    return false;
}

void _redact(nlohmann::json& j, int depth) {
    if (depth > kMaxRedactDepth) {
        if (j.is_structured()) j = kTyxRedacted;
        return;
    }
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (_isSecretKey(it.key())) {
                if (!(it->is_string() && it->get<std::string>().empty())) *it = kTyxRedacted;
            } else {
                _redact(*it, depth + 1);
            }
        }
    } else if (j.is_array()) {
        for (auto& e : j) _redact(e, depth + 1);
    }
}

}  // namespace

std::string TyxRedactJson(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        // Text that does not parse (an error page, a reply cut short) is kept unless it names a secret.
        for (const char* k : kSecretKeys) {
            if (text.find(k) != std::string::npos) {
                return std::string(kTyxRedacted) + " (" + std::to_string(text.size()) + " bytes, not JSON)";
            }
        }
        return text;
    }
    _redact(j, 0);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tyx
