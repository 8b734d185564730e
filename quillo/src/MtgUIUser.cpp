/*
 * Converts raw integers into the user, video-source and menu-item enums, and answers a
 * participant's permission, device and status questions from its bit fields and its list of video
 * sources. Audio questions read the participant's own bits. Video questions go over vctVideoInfo
 * and hold when any non-null source qualifies. reset() also moves the shared uid change counter,
 * which indexes by uid check.
 */
#include "MtgUIUser.h"

#include <algorithm>

std::optional<MtgUIUserStatus> MtgUIUserStatusFromRawValue(qint64 raw) {
    switch (raw) {
        case 1: case 2: case 4: case 16: case 64: case 128: case 256:
            return static_cast<MtgUIUserStatus>(raw);
        default:
            return std::nullopt;
    }
}

// Only 1, 8 and 32 map; 0 or a combination such as 40 (8 | 32) gives nothing.
std::optional<MtgUIUserVideoStatus> MtgUIUserVideoStatusFromRawValue(qint64 raw) {
    switch (raw) {
        case 1: case 8: case 32:
            return static_cast<MtgUIUserVideoStatus>(raw);
        default:
            return std::nullopt;
    }
}

// The tags run without gaps from 0 to 18, so a range check is enough: 18 gives exchangeUsers,
// while 19 or -1 gives nothing.
std::optional<MtgUIVideoMenuItemId> MtgUIVideoMenuItemIdFromRawValue(qint64 raw) {
    if (raw < 0 || raw > 18) return std::nullopt;
    return static_cast<MtgUIVideoMenuItemId>(raw);
}

void MtgUIUser::reset() {
    // Counted only when the uid really changes, so resetting a record that is already at uid 0
    // leaves the uid indexes as they are.
    if (uid != 0) ++uidChanges;
    uid = 0;
    weight = 0;
    displayName.clear();
    userName.clear();
    status = 0;
    volume = 0;
    reqPermission = 0;
    permission = 0;
    clientType = 0;
    userType = 0;
    vctVideoInfo.clear();
    GBKName.clear();
    isParticipantBar = false;
    isAssistBar = false;
    isHandUp = false;
    handUpTimestamp = 0;
    isEnterBackgroud = false;
    isReloadingForUpdateDisplayName = false;
}

namespace {
// A null entry never satisfies the predicate, and an empty list gives false.
template <typename Pred>
bool anySource(const std::vector<std::shared_ptr<MtgUIUserVideo>>& sources, Pred pred) {
    return std::any_of(sources.begin(), sources.end(), [&](const auto& v) { return v && pred(*v); });
}
}  // namespace

bool MtgUIUser::hasAudioPermission() const { return (permission & kMtgUIPermissionAudio) != 0; }

bool MtgUIUser::hasVideoPermission() const {
    return anySource(vctVideoInfo, [](const MtgUIUserVideo& v) { return (v.permission & kMtgUIPermissionVideo) != 0; });
}

bool MtgUIUser::isReqAudioPermission() const { return (reqPermission & kMtgUIPermissionAudio) != 0; }

bool MtgUIUser::isReqVideoPermission() const {
    return anySource(vctVideoInfo,
                     [](const MtgUIUserVideo& v) { return (v.reqPermission & kMtgUIPermissionVideo) != 0; });
}

bool MtgUIUser::isReqPermission4() const { return (reqPermission & kMtgUIPermissionReq4) != 0; }

bool MtgUIUser::hasAudioDevice() const {
    return (status & static_cast<qint64>(MtgUIUserStatus::meetingUserStatusHasAudioDevice)) != 0;
}

// Counts entries, not their contents, so a list that holds only null pointers still reports a
// device.
bool MtgUIUser::hasVideoDevice() const { return !vctVideoInfo.empty(); }

bool MtgUIUser::isAudioEnable() const {
    return (status & static_cast<qint64>(MtgUIUserStatus::meetingUserStatusAudioEnable)) != 0;
}

bool MtgUIUser::isVideoEnable() const {
    return anySource(vctVideoInfo, [](const MtgUIUserVideo& v) {
        return (v.status & static_cast<qint64>(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable)) != 0;
    });
}

bool MtgUIUser::isAssist() const { return userType == 2; }
