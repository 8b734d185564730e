// The chat configuration read from a meeting's join data. No Qt.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brelin {

struct SorvConfig {
    std::string signKey;
    std::string downloadUrl;
    std::string uploadUrl;
    bool operator==(const SorvConfig&) const = default;
};

struct ConfigOption {
    std::string dispalyName;
    bool isSelfHost = false;
    bool isSelfAssistant = false;
    int64_t chatPermission = 0;
    int64_t askPermission = 0;
    int64_t hasSystemNotifyPermission = 1;
    bool isLive = false;
    std::string chatUrl;
    SorvConfig sorvConfig;
    bool operator==(const ConfigOption&) const = default;

    // From a join data object; any other value gives the defaults.
    static ConfigOption fromJoinData(const nlohmann::json& joinData);
    // From a join text (JSON of any kind; a text that is not JSON, or not an object, gives the defaults).
    static ConfigOption fromJoinText(std::string_view text);
};

// A text read as a signed decimal integer the way the platform reads one: leading blanks, an optional sign,
// the digits up to the first other character; 0 without digits; out of range clamps.
int64_t integerValueOf(std::string_view text);

}  // namespace brelin
