// A participant of the meeting and its video sources, as every module of the UI sees them.
#pragma once

#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

// Bits of MtgUIUser::status.
enum class MtgUIUserStatus : qint64 {
    meetingUserStatusHost = 1,
    meetingUserStatusPresenter = 2,
    meetingUserStatusHasAudioDevice = 4,
    meetingUserStatusAudioEnable = 16,
    meetingUserStatusHasSpeaker = 64,
    meetingUserStatusHandUp = 128,
    meetingUserStatusAppEnterBackGround = 256,
};
// Exactly one of the seven bits; combinations give nothing.
std::optional<MtgUIUserStatus> MtgUIUserStatusFromRawValue(qint64 raw);

// Bits of MtgUIUserVideo::status.
enum class MtgUIUserVideoStatus : qint64 {
    meetingVideoStatusPoorNetWork = 1,
    meetingVideoUserStatusHasVideoDevice = 8,
    meetingVideoUserStatusVideoEnable = 32,
};
std::optional<MtgUIUserVideoStatus> MtgUIUserVideoStatusFromRawValue(qint64 raw);

// The items of a video tile's context menu (their tags).
enum class MtgUIVideoMenuItemId : qint64 {
    openVideo = 0,
    mute = 1,
    unmute = 2,
    allMute = 3,
    pauseVideoSend = 4,
    pauseVideoRecv = 5,
    startVideoSend = 6,
    startVideoRecv = 7,
    closeVideoPermission = 8,
    closeAudioPermission = 9,
    closeAVPermission = 10,
    openAudioPermission = 11,
    hideDisplayName = 12,
    showDisplayName = 13,
    modifyDisplayName = 14,
    remoteSetAV = 15,
    kickOut = 16,
    setHost = 17,
    exchangeUsers = 18,
};
std::optional<MtgUIVideoMenuItemId> MtgUIVideoMenuItemIdFromRawValue(qint64 raw);

// Permission and request bits.
inline constexpr quint64 kMtgUIPermissionAudio = 1;    // MtgUIUser::permission / reqPermission
inline constexpr quint64 kMtgUIPermissionVideo = 2;    // MtgUIUserVideo::permission / reqPermission
inline constexpr quint64 kMtgUIPermissionReq4 = 4;     // MtgUIUser::reqPermission, isReqPermission4()

// One video source of a participant. Shared by identity (std::shared_ptr), never copied around.
class MtgUIUserVideo {
public:
    qint64 uid = 0;            // the owner
    QString sourceID;          // unique within one owner, compared as text
    QString sourceName;        // the camera's name; the owner can rename it
    qint64 status = 0;         // MtgUIUserVideoStatus bits
    quint64 reqPermission = 0; // bit 2: video permission requested on this source
    quint64 permission = 0;    // bit 2: video permission granted on this source
    qint64 videoProfile = 0;
};

// One participant. Held by std::shared_ptr and shared by identity between the state store, the video
// tiles and the participant list.
class MtgUIUser {
public:
    qint64 uid = 0;
    qint64 weight = 0;               // ordering weight of the participant list
    QString displayName;
    QString userName;
    qint64 status = 0;               // MtgUIUserStatus bits
    qint64 volume = 0;
    quint64 reqPermission = 0;       // bit 1 audio, bit 4 see isReqPermission4()
    quint64 permission = 0;          // bit 1 audio
    quint8 clientType = 0;
    quint8 userType = 0;             // 2 is an assistant
    std::vector<std::shared_ptr<MtgUIUserVideo>> vctVideoInfo;  // in the order the sources were added
    QString GBKName;                 // collation text of the display name (participant list)
    bool isParticipantBar = false;   // heading row of the participants, not a person
    bool isAssistBar = false;        // heading row of the assistants
    bool isHandUp = false;
    quint64 handUpTimestamp = 0;
    bool isEnterBackgroud = false;
    bool isReloadingForUpdateDisplayName = false;

    // Every field back to its initial value; vctVideoInfo stays the same container, emptied.
    void reset();
    // Counts the uid changes made in place on records that may already be listed or shown (reset(), the
    // local user's join). Indexes by uid (the state store's, the tile list's) rebuild when it moved; code
    // that gives a record another uid itself increments it too. Main thread only.
    static inline quint64 uidChanges = 0;
    bool hasAudioPermission() const;
    bool hasVideoPermission() const;
    bool isReqAudioPermission() const;
    bool isReqVideoPermission() const;
    bool isReqPermission4() const;
    bool hasAudioDevice() const;
    bool hasVideoDevice() const;
    bool isAudioEnable() const;
    bool isVideoEnable() const;
    bool isAssist() const;
};

using MtgUIUserPtr = std::shared_ptr<MtgUIUser>;
using MtgUIUserVideoPtr = std::shared_ptr<MtgUIUserVideo>;

Q_DECLARE_METATYPE(MtgUIUserPtr)
Q_DECLARE_METATYPE(MtgUIUserVideoPtr)
