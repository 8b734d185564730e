/*
 * Parses a meeting description from JSON text into the fields of MtgMeetingInfo.
 * decodeMeetingInfoData rejects empty or too deeply nested text, parses the rest, requires a
 * non-empty array and passes its first element to _decodeJsonObject. That method walks the
 * object's members and copies integers and strings whose keys match into their fields,
 * range-checking the narrower integer fields. Every failure returns 3, and fields set before the
 * failure keep their new values.
 */
#include "info/MtgMeetingInfo.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

using nlohmann::json;

int MtgMeetingInfo::decodeMeetingInfoData(const std::string& text) {
    if (text.empty()) {
        MTG_ERROR("meetingInfo empty");
        return 3;
    }
    // The text carries the meeting and host passwords: never logged, only its size.
    if (!MtgJsonDepthWithin(text)) {
        MTG_ERROR("json = (" << text.size() << " bytes, not shown)");
        MTG_ERROR("json exception = nesting deeper than " << kMtgJsonMaxDepth);
        return 3;
    }
    try {
        json value = json::parse(text);
        if (!value.is_array()) {
            MTG_ERROR("_decodeJsonObject fail, not array");
            return 3;
        }
        if (value.empty()) {
            MTG_ERROR("_decodeJsonObject fail, array empty");
            return 3;
        }
        // Only the first element is decoded and any further elements are ignored; a first element
        // that is not an object yields 3.
        int ret = _decodeJsonObject(value.at(0));
        if (ret != 0) {
            MTG_ERROR("_decodeJsonObject fail = " << ret);
            return 3;
        }
    } catch (const json::exception& e) {
        MTG_ERROR("json = (" << text.size() << " bytes, not shown)");
        MTG_ERROR("json exception = " << e.what());
        return 3;
    }
    return 0;
}

namespace {

// The member as a signed 64-bit number when it is an integer that fits, else false.
bool IntegerOf(const json& v, int64_t& out) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        // Unsigned values above INT64_MAX, such as 2^63, are refused rather than wrapped to a
        // negative number.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    return false;
}

}  // namespace

int MtgMeetingInfo::_decodeJsonObject(const json& value) {
    if (!value.is_object()) {
        MTG_ERROR("not json object");
        return 3;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        // In nlohmann::json this is true for both signed and unsigned integers. Floats and
        // booleans are not integers here, so they fall through to the final logging branch.
        if (v.is_number_integer()) {
            if (key == kMtgInfoMeetingId) {
                // meetingId accepts only values stored as unsigned, which the parser uses for
                // non-negative integers. A negative id such as -1 is logged and the old value
                // kept.
                if (v.is_number_unsigned()) {
                    meetingId = v.get<uint64_t>();
                } else {
                    MTG_ERROR("key =" << key << " out of range");
                }
            } else if (key == kMtgInfoMeetingDuration) {
                int64_t n = 0;
                // For example, 3000000000 fits int64 but exceeds the int32 maximum, so it is
                // logged and skipped, while -5 is stored.
                if (IntegerOf(v, n) && n >= std::numeric_limits<int32_t>::min() &&
                    n <= std::numeric_limits<int32_t>::max()) {
                    meetingDuration = static_cast<int32_t>(n);
                } else {
                    MTG_ERROR("key =" << key << " out of range");
                }
            } else if (key == kMtgInfoMeetingType) {
                int64_t n = 0;
                if (IntegerOf(v, n) && n >= 0 && n <= 255) {
                    meetingType = static_cast<uint8_t>(n);
                } else {
                    MTG_ERROR("key =" << key << " out of range");
                }
            } else if (key == kMtgInfoMeetingLockStatus) {
                int64_t n = 0;
                // This overwrites any earlier value: exactly 1 locks, and 0, 2 or -1 all leave
                // locked false.
                locked = IntegerOf(v, n) && n == 1;
            }
        } else if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            if (key == kMtgInfoMeetingTopic) {
                meetingTopic = s;
            } else if (key == kMtgInfoHostUserName) {
                hostUserName = s;
            } else if (key == kMtgInfoHostDisplayName) {
                hostDisplayName = s;
            } else if (key == kMtgInfoMeetingPwd) {
                meetingPwd = s;
            } else if (key == kMtgInfoHostPwd) {
                hostPwd = s;
            }
        } else {
            // Members that are neither integers nor strings (floats, booleans, null, arrays,
            // objects) are logged by key only, and decoding still continues and returns 0.
            MTG_ERROR("key =" << key);
        }
    }
    return 0;
}

}  // namespace mtg
