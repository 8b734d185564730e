/*
 * Turns the meeting token, one JSON object, into a flat map from key to text and answers typed
 * lookups from that map. decodeMeetingTokenData checks nesting, parses, and hands the object to
 * _decodeJsonObject. That method renders each member as text (numbers as 32-bit decimals, switches
 * as 0 or 1, other objects and arrays as compact JSON) and descends only into "permissions" and
 * "option". The find methods convert the stored text back with MtgReadInt, and addMissing merges
 * an earlier map without overriding anything.
 */
#include "config/MtgConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

using nlohmann::json;

// strtoll already saturates at the long long range, so a 20-digit number becomes LLONG_MAX and
// then INT_MAX here; "  -7kg" gives -7 and "abc" gives 0.
int MtgReadInt(const std::string& text) {
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

MtgConfig::MtgConfig() : m_serverURI(kMtgDefaultServerURI) {}

MtgConfig::~MtgConfig() {
    clear(true);
}

void MtgConfig::clear(bool all) {
    m_params.clear();
    if (all) {
        m_siteKey.clear();
        m_serverURI.clear();
    }
}

int MtgConfig::decodeMeetingTokenData(const std::string& token) {
    if (token.empty()) {
        MTG_ERROR("meetingToken empty");
        return 3;
    }
    // The token carries the room key: its text is never logged, only its size.
    if (!MtgJsonDepthWithin(token)) {
        MTG_ERROR("json = (" << token.size() << " bytes, not shown)");
        MTG_ERROR("json exception = nesting deeper than " << kMtgJsonMaxDepth);
        return 3;
    }
    // Depth is checked before parsing, so an over-deep token never reaches the parser; a parse
    // error arrives as json::exception and, like a value that is not an object, gives 3.
    try {
        json value = json::parse(token);
        int ret = _decodeJsonObject(value);
        if (ret != 0) {
            MTG_ERROR("_decodeJsonObject fail = " << ret);
            return 3;
        }
    } catch (const json::exception& e) {
        MTG_ERROR("json = (" << token.size() << " bytes, not shown)");
        MTG_ERROR("json exception = " << e.what());
        return 3;
    }
    return 0;
}

int MtgConfig::_decodeJsonObject(const json& value, int depth) {
    if (!value.is_object()) {
        MTG_ERROR("not json object");
        return 3;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        std::string text;
        char buf[64];
        switch (v.type()) {
            // Integers keep their low 32 bits read as signed: 4294967295 becomes "-1" and
            // 4294967296 becomes "0".
            case json::value_t::number_integer:
                std::snprintf(buf, sizeof buf, "%d",
                              static_cast<int32_t>(static_cast<uint32_t>(v.get<int64_t>())));
                text = buf;
                break;
            case json::value_t::number_unsigned:
                std::snprintf(buf, sizeof buf, "%d",
                              static_cast<int32_t>(static_cast<uint32_t>(v.get<uint64_t>())));
                text = buf;
                break;
            // Floats are narrowed to float and printed with six decimals, so 0.1 is stored as
            // "0.100000" and findParamInt reads it as 0.
            case json::value_t::number_float:
                std::snprintf(buf, sizeof buf, "%f",
                              static_cast<double>(static_cast<float>(v.get<double>())));
                text = buf;
                break;
            case json::value_t::string:
                // Only "transcoding" turns the video mode on; any other text, even "1", is stored
                // as "0".
                if (key == kMtgConfigKeyVideoMode) {
                    text = v.get_ref<const std::string&>() == "transcoding" ? "1" : "0";
                } else {
                    text = v.get<std::string>();
                }
                break;
            case json::value_t::boolean:
                // A switch given as a JSON literal reads like its number: true 1, false 0.
                text = v.get<bool>() ? "1" : "0";
                break;
            case json::value_t::object:
                // Members of these two objects join the same flat map under their own keys; past
                // the depth limit they are dropped without a log line.
                if (key == "permissions" || key == "option") {
                    if (depth + 1 < kMtgJsonMaxDepth) _decodeJsonObject(v, depth + 1);
                    continue;
                }
                text = v.dump(-1, ' ', false, json::error_handler_t::replace);
                break;
            case json::value_t::array:
                text = v.dump(-1, ' ', false, json::error_handler_t::replace);
                break;
            // A null member is logged by key and left out of the map.
            default:
                MTG_ERROR("key =" << key);
                continue;
        }
        // emplace keeps the first value stored under a key, so a nested member never overrides a
        // key already present, nor the reverse.
        m_params.emplace(key, std::move(text));
    }
    return 0;
}

// Any stored text other than one reading as 0 is true: "2" is true, and "abc" is false.
bool MtgConfig::findParamBool(const char* key, bool defaultValue) const {
    if (!key || !*key) return defaultValue;
    auto it = m_params.find(key);
    if (it == m_params.end() || it->second.empty()) return defaultValue;
    return MtgReadInt(it->second) != 0;
}

int MtgConfig::findParamInt(const char* key, int defaultValue) const {
    if (!key || !*key) return defaultValue;
    auto it = m_params.find(key);
    if (it == m_params.end() || it->second.empty()) return defaultValue;
    return MtgReadInt(it->second);
}

std::string& MtgConfig::findParamString(const char* key, std::string& out) const {
    if (!key || !*key) return out;
    auto it = m_params.find(key);
    if (it != m_params.end()) out = it->second;
    return out;
}

void MtgConfig::addMissing(const std::map<std::string, std::string>& earlier) {
    for (const auto& [key, value] : earlier) m_params.emplace(key, value);
}

}  // namespace mtg
