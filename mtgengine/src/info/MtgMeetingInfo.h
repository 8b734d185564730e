// The meeting's descriptive record: topic, id, passwords, host names, type, lock state and times.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace mtg {

inline constexpr const char* kMtgInfoMeetingTopic = "meetingTopic";
inline constexpr const char* kMtgInfoMeetingId = "meetingId";
inline constexpr const char* kMtgInfoMeetingPwd = "meetingPwd";
inline constexpr const char* kMtgInfoHostUserName = "hostName";
inline constexpr const char* kMtgInfoHostDisplayName = "hostDisplayName";
inline constexpr const char* kMtgInfoHostPwd = "hostPwd";
inline constexpr const char* kMtgInfoMeetingType = "meetingType";
inline constexpr const char* kMtgInfoMeetingLockStatus = "isLock";
inline constexpr const char* kMtgInfoMeetingStartTime = "meetingStartTime";
inline constexpr const char* kMtgInfoMeetingDuration = "meetingDuration";
inline constexpr const char* kMtgInfoMeetingStatus = "meetingStatus";

struct MtgMeetingInfo {
    std::string meetingTopic;
    uint64_t meetingId = 0;
    std::string meetingPwd;
    std::string hostUserName;
    std::string hostDisplayName;
    std::string hostPwd;
    uint8_t meetingType = 0;
    uint8_t meetingPrivacy = 0;
    bool locked = false;
    uint32_t meetingStartTime = 0;
    uint32_t advanceTime = 0;
    int32_t meetingDuration = 0;
    // The meeting token the room was joined with (never logged).
    std::string meetingToken;

    void clear() { *this = MtgMeetingInfo(); }

    // Decodes the first element of a JSON array (the "meetingInfo" member of the meeting service's reply):
    // 0, or 3 for empty text, text that is not a non-empty array of which the first element is an object,
    // or nesting deeper than the meeting core accepts. Fields decoded before a failure stay.
    int decodeMeetingInfoData(const std::string& text);
    // 0, or 3 when the value is not an object. Members of the wrong kind, or numbers outside their
    // field's range, are logged and skipped.
    int _decodeJsonObject(const nlohmann::json& value);
};

}  // namespace mtg
