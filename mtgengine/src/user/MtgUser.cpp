/*
 * Resets a participant record, either completely or keeping what says which devices it has, and
 * finds one of its video sources by exact source id with a linear scan.
 */
#include "user/MtgUser.h"

namespace mtg {

// Lists every member of MtgUser by hand and also empties the video list, so a member added to the
// struct needs its own line here.
void MtgUser::clear() {
    uid = 0;
    displayName.clear();
    userName.clear();
    weight = 0;
    status = 0;
    requestPermission = 0;
    permission = 0;
    clientType = 0;
    videos.clear();
    operated = 0;
    userType = 0;
    handsUpTime = 0;
    autoRequestTime = 0;
}

void MtgUser::clearWithOutDeviceStatus() {
    std::vector<MtgUserVideo> keep;
    // The videos are moved aside before clear() empties them, and the audio-device bit is taken
    // before status is zeroed: status 21 (4|16|1) keeps 4.
    keep.swap(videos);
    uint32_t keptStatus = status & kMtgStatusAudioDevice;
    clear();
    status = keptStatus;
    for (auto& v : keep) {
        v.uid = 0;
        v.permission = 0;
        v.requestPermission = 0;
        v.streamMode = 0;
        v.autoRequestTime = 0;
        v.firstAutoRequest = false;
        v.operated = 0;
        v.profile = kMtgDefaultVideoProfile;
        // Only the camera-device bit (8) of a video survives, so a status of 40 (8|32) becomes 8;
        // the source id and name are left as they were.
        v.status &= kMtgVideoDevice;
    }
    videos = std::move(keep);
}

MtgUserVideo* MtgUser::getVideoInfoBySourceId(const std::string& sourceId) {
    for (auto& v : videos)
        if (v.sourceId == sourceId) return &v;
    return nullptr;
}

const MtgUserVideo* MtgUser::getVideoInfoBySourceId(const std::string& sourceId) const {
    for (const auto& v : videos)
        if (v.sourceId == sourceId) return &v;
    return nullptr;
}

}  // namespace mtg
