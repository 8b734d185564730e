// Enumerations and plain records passed through the meeting core engine's interfaces.
//
// Every enumeration is a plain 32-bit integer on the interface. Where the collaboration engine has a
// matching type the numbers are the same and values are relayed unchanged, so every 32-bit value is a
// valid value of the type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtg {

// Ids of IMtgEngine::getInterface. These are the meeting core's own numbers, not the collaboration
// engine's interface ids.
enum MtgInterfaceIdType : int32_t {
    kMtgIidAudioDeviceManager = 1,  // IMtgAudioDeviceManager
    kMtgIidVideoDeviceManager = 2,  // IMtgVideoDeviceManager
    kMtgIidSvrRecord = 3,           // IMtgSvrRecord
    kMtgIidScreenShare = 4,         // IMtgScreenShare
    kMtgIidMtgControl = 5,          // IMtgControl
    kMtgIidLive = 6,                // IMtgLive
    kMtgIidWhiteboard = 7,          // IMtgWhiteboard
    kMtgIidEduControl = 8,          // IEduControl (the control object's second base)
};

// Engine options of IMtgEngine::setOption.
enum MtgOptionType : int32_t {
    kMtgOptionServerURI = 0,         // text: the meeting service's base address
    kMtgOptionLocalVideoMirror = 1,  // one byte: mirror of the local preview
    kMtgOptionRenderHardware = 8,    // one byte: hardware rendering of video
    kMtgOptionProxy = 9,             // MtgProxyInfo, exactly 1540 bytes
    kMtgOptionArea = 11,             // text kept by the collaboration engine
};

// The proxy record of option 9. Each text is NUL-terminated within its field.
struct MtgProxyInfo {
    int32_t type = 0;  // 1 SOCKS5, anything else no proxy
    char address[1024] = {};
    char username[256] = {};
    char password[256] = {};
};
static_assert(sizeof(MtgProxyInfo) == 1540, "the proxy record is 1540 bytes");

// Kind of client a participant runs; the local participant is 2 unless the join option says otherwise.
enum MtgClientType : int32_t {
    kMtgClientUnknown = 0,
    kMtgClientDesktop = 2,
};

// 2 assistant (may control others like the host), 3 live user (follows the synchronised layout).
enum MtgUserType : int32_t {
    kMtgUserNormal = 0,
    kMtgUserAssistant = 2,
    kMtgUserLive = 3,
};

// Why a participant left (the collaboration engine's values).
enum MtgUserLeaveCause : int32_t {
    kMtgUserLeaveQuit = 0,
    kMtgUserLeaveDropped = 1,
};

enum MtgVideoProfileType : int32_t {
    kMtgVideoProfileMinimum = 0,
    kMtgVideoProfile240P = 1,
    kMtgVideoProfile480P = 2,
    kMtgVideoProfileHD720P = 3,
    kMtgVideoProfileHD1080P = 4,
};

enum MtgVideoStreamMode : int32_t {};
enum MtgVideoRenderMode : int32_t {};
enum MtgVideoRotation : int32_t {};
enum MtgAudioMode : int32_t {};
enum MtgOperateVideoCause : int32_t {};
enum MtgMediaError : int32_t {};
enum MtgDeviceStatus : int32_t {};

enum MtgAudioDeviceType : int32_t {
    kMtgAudioDeviceRecording = 1,
    kMtgAudioDevicePlayback = 2,
};
enum MtgAudioDeviceState : int32_t {
    kMtgAudioDeviceAdded = 0,
    kMtgAudioDeviceRemoved = 1,
};
enum MtgVideoDeviceType : int32_t {
    kMtgVideoDeviceCapture = 1,
};
enum MtgVideoDeviceState : int32_t {
    kMtgVideoDeviceAdded = 0,
    kMtgVideoDeviceRemoved = 1,
};

enum MtgFailoverState : int32_t {
    kMtgFailoverConnectionLost = 0,
    kMtgFailoverConnectionRecovered = 1,
};

// How the participants' views follow each other. The user interface offers three styles: 1 synchronised,
// 0 and 2 free; 2 is also the value of a meeting that has not been told any.
enum MtgMeetingSyncType : int32_t {
    kMtgSyncFree = 0,
    kMtgSyncFollow = 1,
    kMtgSyncFreeDefault = 2,
};

// What a region of the synchronised layout or a data permission is about.
enum MtgDataType : int32_t {
    kMtgDataVideo = 0,
    kMtgDataScreenShare = 1,
    kMtgDataWhiteboard = 2,
};

// Values the user interface defines; the meeting core relays them.
enum MtgSyncLayoutType : uint32_t {};
enum MtgMeetingStatus : int32_t {};
enum MtgMeetingProfile : int32_t {};
// Classroom meeting state: 3 means stopped (a removed record reads as 3).
enum MtgState : int32_t {
    kMtgStateStopped = 3,
};
enum MtgChatPermission : int32_t {};

// One region of the synchronised layout.
struct MtgSyncSubItem {
    uint32_t uid = 0;
    std::string sourceID;
    MtgDataType dataType = kMtgDataVideo;
    bool fullScreen = false;
    uint8_t pos = 0;

    bool operator==(const MtgSyncSubItem& o) const {
        return uid == o.uid && dataType == o.dataType && sourceID == o.sourceID && fullScreen == o.fullScreen &&
               pos == o.pos;
    }
};

// The synchronised layout the syncer imposes: its regions in display order, the arrangement, fixed or not.
struct MtgSyncLayout {
    std::vector<MtgSyncSubItem> vctSyncSubItem;
    uint32_t layout = 0;
    bool bLayoutFixed = false;

    bool operator==(const MtgSyncLayout& o) const {
        return layout == o.layout && bLayoutFixed == o.bLayoutFixed && vctSyncSubItem == o.vctSyncSubItem;
    }
    // The first region showing that user's source and data type, or null.
    const MtgSyncSubItem* getSyncSubItem(uint32_t uid, const std::string& sourceId, MtgDataType dataType) const {
        for (const auto& item : vctSyncSubItem)
            if (item.uid == uid && item.sourceID == sourceId && item.dataType == dataType) return &item;
        return nullptr;
    }
};

// What a synchronised view shows: the body of the shared "/Mtg/MtgSyncInfo" record.
struct MtgSyncInfo {
    int8_t module = 0;
    uint64_t documentId = 0;
    uint64_t pageId = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Result codes shared by the meeting core's operations.
enum MtgResult : int32_t {
    kMtgOk = 0,
    kMtgErrInvalidArg = 3,
    kMtgErrNotCreated = 4,
    kMtgErrNotSupported = 5,
    kMtgErrState = 6,
    kMtgErrAlreadyInitialized = 8,
    kMtgErrTooLong = 104,
    kMtgErrNoSiteKey = 200,
    kMtgErrAlreadyJoined = 202,
    kMtgErrNotInMeeting = 203,
    kMtgErrRepeatedLeave = 204,
    kMtgErrNoRight = 10000,
    kMtgErrEncode = 10001,
    kMtgErrAlreadyInPlace = 10002,
    kMtgErrBroadcastLimit = 10003,
};

}  // namespace mtg
