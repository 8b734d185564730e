// One participant of the meeting and its video sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtg {

// Status bits of a participant.
enum MtgUserStatus : uint32_t {
    kMtgStatusHost = 1,
    kMtgStatusPresenter = 2,
    kMtgStatusAudioDevice = 4,
    kMtgStatusAudioOn = 16,
    kMtgStatusSpeaker = 64,
    kMtgStatusHandUp = 128,
    kMtgStatusBackground = 256,
    kMtgStatusAutoAudioRequest = 512,
    kMtgStatusRecordMuted = 2048,
};

// Status bits of a video source.
enum MtgVideoStatus : uint32_t {
    kMtgVideoPoorNetwork = 1,
    kMtgVideoAutoRequest = 2,
    kMtgVideoDevice = 8,
    kMtgVideoOn = 32,
};

// Permission bits (granted and requested).
enum MtgPermission : uint32_t {
    kMtgPermissionAudio = 1,
    kMtgPermissionVideo = 2,
    kMtgPermissionWhiteboard = 8,
    kMtgPermissionScreenShare = 16,
};

inline constexpr uint32_t kMtgDefaultVideoProfile = 4;

struct MtgUserVideo {
    uint32_t uid = 0;
    std::string sourceId;
    std::string sourceName;
    uint32_t status = 0;
    uint32_t permission = 0;
    uint32_t requestPermission = 0;
    uint32_t profile = kMtgDefaultVideoProfile;
    uint32_t streamMode = 0;
    uint64_t autoRequestTime = 0;
    bool firstAutoRequest = false;
    uint32_t operated = 0;

    // Back to a fresh record: empty texts, numbers 0, profile 4.
    void clear() { *this = MtgUserVideo(); }
};

struct MtgUser {
    uint32_t uid = 0;
    std::string displayName;
    std::string userName;
    uint8_t weight = 0;
    uint32_t status = 0;
    uint32_t requestPermission = 0;
    uint32_t permission = 0;
    uint8_t clientType = 0;
    std::vector<MtgUserVideo> videos;
    uint32_t operated = 0;
    uint8_t userType = 0;
    uint64_t handsUpTime = 0;
    uint64_t autoRequestTime = 0;

    void clear();
    // As clear, but keeps the audio-device bit and the video list (each video keeps its source id, name
    // and camera-device bit), so device presence survives into the next meeting.
    void clearWithOutDeviceStatus();
    // The first video whose source id equals `sourceId` exactly, or null.
    MtgUserVideo* getVideoInfoBySourceId(const std::string& sourceId);
    const MtgUserVideo* getVideoInfoBySourceId(const std::string& sourceId) const;
    bool isAssistant() const { return userType == 2; }
};

}  // namespace mtg
