/*
 * Builds a ConfigOption from a meeting's join data. It reads the display name and chat address,
 * the three sorvConfig texts, the host and assistant flags from meetingToken, and the chat
 * permissions below it. Each lookup that is missing or has the wrong type leaves its field at the
 * default. Numeric fields go through numberOrText, which accepts integral numbers or texts read by
 * integerValueOf.
 */
#include "ConfigOption.h"

#include "JsonLimits.h"

#include <cmath>
#include <limits>

namespace brelin {

namespace {

using Json = nlohmann::json;

// An integral number (a double without a fraction counts), or a text read as an integer.
bool numberOrText(const Json& object, const char* key, bool textOnly, int64_t& out) {
    // Returns false without touching out, so a missing key leaves the caller's field at its
    // default.
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_string()) {
        out = integerValueOf(it->get_ref<const std::string&>());
        return true;
    }
    // With textOnly set, a JSON number does not count; only a text value is read.
    if (textOnly) return false;
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        // An unsigned value above the int64 maximum clamps to that maximum.
        out = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(u);
        return true;
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // 3.0 gives 3, while 3.5, infinity, NaN and anything beyond ±9.2e18 are refused. The bound
        // keeps the cast inside the int64 range.
        if (!std::isfinite(d) || std::trunc(d) != d || d >= 9.2e18 || d <= -9.2e18) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Example: " -42abc" gives -42, and "" or "abc" gives 0.
int64_t integerValueOf(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    uint64_t value = 0;
    bool overflow = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(t[i] - '0');
        // Once value*10 + d would overflow uint64, the flag is set and the remaining digits are
        // still consumed without being added.
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 + d;
    }
    if (negative) {
        if (overflow || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
            return std::numeric_limits<int64_t>::min();
        // A magnitude of exactly 2^63 cannot be negated as an int64, so it maps straight to the
        // minimum.
        return value == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                   ? std::numeric_limits<int64_t>::min()
                   : -static_cast<int64_t>(value);
    }
    if (overflow || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

ConfigOption ConfigOption::fromJoinData(const Json& data) {
    ConfigOption o;
    if (!data.is_object()) return o;
    o.dispalyName = text(data, "displayName");
    o.chatUrl = text(data, "chatUrl");
    if (auto sorv = data.find("sorvConfig"); sorv != data.end() && sorv->is_object()) {
        bool allTexts = true;
        // One member that is not a text leaves all three sorvConfig fields empty.
        for (const auto& member : *sorv) allTexts = allTexts && member.is_string();
        if (allTexts) {
            o.sorvConfig.signKey = text(*sorv, "signKey");
            o.sorvConfig.downloadUrl = text(*sorv, "download");
            o.sorvConfig.uploadUrl = text(*sorv, "upload");
        }
    }
    const auto token = data.find("meetingToken");
    // Without a meetingToken object, the permissions also keep their defaults, so
    // hasSystemNotifyPermission stays 1.
    if (token == data.end() || !token->is_object()) return o;
    int64_t v = 0;
    // Both 1 and "1" make the user host; a userType of 2 makes the user an assistant.
    if (numberOrText(*token, "isHost", false, v)) o.isSelfHost = v == 1;
    if (numberOrText(*token, "userType", false, v)) o.isSelfAssistant = v == 2;
    const auto permissions = token->find("permissions");
    if (permissions == token->end() || !permissions->is_object()) return o;
    if (numberOrText(*permissions, "mcChat", true, v)) o.chatPermission = v;
    if (numberOrText(*permissions, "liveChatAsk", true, v)) o.askPermission = v;
    if (numberOrText(*permissions, "chatSystem", false, v)) o.hasSystemNotifyPermission = v;
    if (numberOrText(*permissions, "liveBroadcast", false, v)) o.isLive = v == 1;
    return o;
}

ConfigOption ConfigOption::fromJoinText(std::string_view t) {
    // Join texts are parsed with a bound of 1 << 20; a failed parse gives the defaults.
    const auto data = parseBoundedJson(t, 1 << 20);
    return data ? fromJoinData(*data) : ConfigOption();
}

}  // namespace brelin
