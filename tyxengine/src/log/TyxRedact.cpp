#include "log/TyxRedact.h"

#include <nlohmann/json.hpp>

namespace tyx {

namespace {

bool _isSecretKey(const std::string& key) {
    static const char* const kKeys[] = {"roomKey", "token", "appToken", "password", "pwd", "secret",
                                        "mediaTicket"};
    for (const char* k : kKeys) {
        if (key == k) return true;
    }
    return false;
}

void _redact(nlohmann::json& j, int depth) {
    if (depth > 64) return;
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
    if (j.is_discarded()) return text;
    _redact(j, 0);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tyx
