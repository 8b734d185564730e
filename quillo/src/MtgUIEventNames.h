// Names of the notifications the meeting UI's modules exchange, their user-info keys and the helpers that
// post each with its payload.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "MtgUIUser.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"

namespace MtgUIEvent {

// Payload: the notification's object unless user info is named; "none" = no object.
inline constexpr char onJoinMeeting[] = "onJoinMeeting";              // int: join result (0 = joined)
inline constexpr char onLeaveMeeting[] = "onLeaveMeeting";            // int: leave result
inline constexpr char onCloseMeeting[] = "onCloseMeeting";            // int: close result
inline constexpr char onDisconnectMeeting[] = "onDisconnectMeeting";  // int: disconnect reason
inline constexpr char onModifyHost[] = "onModifyHost";                // none; "oldUid", "newUid"
inline constexpr char modifyDisplayName[] = "modifyDisplayName";      // MtgUIUserPtr
inline constexpr char remoteSetAV[] = "remoteSetAV";                  // MtgUIUserPtr
inline constexpr char kickout[] = "kickout";                          // MtgUIUserPtr
inline constexpr char onCheckHostPwdResult[] = "onCheckHostPwdResult";  // int: 0 = host taken
inline constexpr char showSetView[] = "showSetView";                  // none
inline constexpr char addVideoCaptureDevice[] = "addVideoCaptureDevice";                  // text or none
inline constexpr char removeVideoCaptureDevice[] = "removeVideoCaptureDevice";            // text or none
inline constexpr char afterRemoveVideoCaptureDevice[] = "afterRemoveVideoCaptureDevice";  // text or none
inline constexpr char onVideoFirstFrame[] = "onVideoFirstFrame";      // none; "deviceID", "width", "height"
inline constexpr char onVolumeChange[] = "onVolumeChange";            // int: playback volume
inline constexpr char screenShareToolbarClick[] = "screenShareToolbarClick";  // int: EScreenShareToolbarTag
inline constexpr char onLiveStatus[] = "onLiveStatus";                // int: MtgLiveState (2 started, 3 stopped)
inline constexpr char toolbarHiddenOrShow[] = "toolbarHiddenOrShow";  // bool: true when the toolbar hid
inline constexpr char videoCountChange[] = "videoCountChange";        // int: number of real video tiles
inline constexpr char videoLayoutType[] = "videoLayoutType";          // int: MtgSyncLayoutType
inline constexpr char closeRightMenu[] = "closeRightMenu";            // none; posted to the main thread
inline constexpr char showWhiteBoard[] = "showWhiteBoard";            // none; "uid" = 0
inline constexpr char hideWhiteBoard[] = "hideWhiteBoard";            // none; "uid" = 0
inline constexpr char onAddWhiteBoard[] = "onAddWhiteBoard";          // none; "uid" = 0
inline constexpr char onScreenShareStart[] = "onScreenShareStart";    // none; "uid" (may be absent), "timestampStart"
inline constexpr char onScreenShareStop[] = "onScreenShareStop";      // none; "uid"
inline constexpr char setVideoDisplayShowConfig[] = "setVideoDisplayShowConfig";  // none; "position", "fontSize", "fontColor"
// Shared with the application.
inline constexpr char SelfStartScreenShare[] = "SelfStartScreenShare";  // none; "isStart"
inline constexpr char MessageUIHasNewMessageNotification[] = "MessageUIHasNewMessageNotification";  // as the chat posts it
inline constexpr char PresentIMChat[] = "PresentIMChat";                // as the chat posts it

// User-info keys.
inline constexpr char kOldUid[] = "oldUid";
inline constexpr char kNewUid[] = "newUid";
inline constexpr char kDeviceID[] = "deviceID";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
inline constexpr char kUid[] = "uid";
inline constexpr char kTimestampStart[] = "timestampStart";
inline constexpr char kPosition[] = "position";
inline constexpr char kFontSize[] = "fontSize";
inline constexpr char kFontColor[] = "fontColor";
inline constexpr char kIsStart[] = "isStart";

// Every name above.
QStringList allNames();

// Posting with the payloads the observers expect (NotificationCenter::defaultCenter(), main thread).
void postJoinMeeting(qint64 result);
void postLeaveMeeting(qint64 result);
void postCloseMeeting(qint64 result);
void postDisconnectMeeting(qint64 reason);
void postModifyHost(qint64 oldUid, qint64 newUid);
void postUserAction(const char* name, const MtgUIUserPtr& user);  // modifyDisplayName, remoteSetAV, kickout
void postCheckHostPwdResult(qint64 result);
void postShowSetView();
void postVideoCaptureDevice(const char* name, const QString& deviceId);  // null text = no object
void postVideoFirstFrame(const QString& deviceId, qint64 width, qint64 height);
void postVolumeChange(qint64 volume);
void postScreenShareToolbarClick(qint64 tag);
void postLiveStatus(qint64 state);
void postToolbarHiddenOrShow(bool hidden);
void postVideoCountChange(qint64 count);
void postVideoLayoutType(qint64 layoutType);
void postCloseRightMenu();  // one main-loop turn later
void postWhiteBoard(const char* name);  // showWhiteBoard, hideWhiteBoard, onAddWhiteBoard
void postScreenShareStart(std::optional<qint64> uid, quint64 timestampStart);
void postScreenShareStop(qint64 uid);
void postVideoDisplayShowConfig(DISPLAYNAMEPOSITION position, float fontSize, DISPLAYNAMECOLOR fontColor);
void postSelfStartScreenShare(bool isStart);

// Reading payloads back: nothing when the object is absent or of another kind.
std::optional<qint64> intObject(const MtgNotification& note);
std::optional<bool> boolObject(const MtgNotification& note);
MtgUIUserPtr userObject(const MtgNotification& note);
std::optional<qint64> intInfo(const MtgNotification& note, const char* key);

}  // namespace MtgUIEvent
