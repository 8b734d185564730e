// The feature modules the main module owns (participant list, toolbar, sharing, settings, more menu,
// camera preview, video, statistics, classroom) as the main module and the meeting window see them, and
// the tip manager the teardown clears.
//
// Each module is an interface here; the feature code implements it. Operations the main module calls on
// every meeting are pure; the others have empty defaults so a module overrides what it takes part in.
// Until a feature's own module exists, QuilloModuleFactory makes a quiet stand-in for it. Main thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MtgSyncLayout.h"

#include "MtgUIStatsCore.h"
#include "ui/tools/MtgUITipManager.h"

#include "MtgUIUser.h"
#include "NotificationCenter.h"
#include "VideoItem.h"
#include "ui/toolbar/MtgUIButton.h"

enum class ENOTIFICATION : int;

// ----- video control and ordering -----


// Reports of the video module to its owner.
class MtgUIAudioAndVideoDelegate {
public:
    virtual ~MtgUIAudioAndVideoDelegate() = default;
    virtual void p_notifyJoinOnlyAuido(bool joinOnlyAuido) { (void)joinOnlyAuido; }
    virtual void p_notifySubscribeAS(const VideoItemPtr& item) { (void)item; }
    virtual void p_notifyUnsubscribeAS(const VideoItemPtr& item) { (void)item; }
    virtual void p_notifySubscribeWb(const VideoItemPtr& item) { (void)item; }
    virtual void p_notifyUnsubscribeWb(const VideoItemPtr& item) { (void)item; }
    virtual void p_subscribeVideo(const VideoItemPtr& item, qint64 profile, qint64 renderMode) {
        (void)item, (void)profile, (void)renderMode;
    }
    virtual void p_unsubscribeVideo(const VideoItemPtr& item) { (void)item; }
};

// The video area's views (the floating video list among them).
class MtgUIAudioAndVideoViewModule {
public:
    virtual ~MtgUIAudioAndVideoViewModule() = default;
    virtual void showVideoListWindow() {}
};

// The tile sorter.
class MtgVideoSort {
public:
    virtual ~MtgVideoSort() = default;
    virtual void setParent(QWidget* parent) = 0;
    virtual void onMeetingFailover(qint64 state) = 0;
    virtual void onUserLeave(qint64 uid) { (void)uid; }
    virtual void onModifyPresenter(qint64 uid) { (void)uid; }
    virtual void onModifyPermission(qint64 uid) { (void)uid; }
    virtual void onActiveSpeaker(const std::vector<quint32>& uids) { (void)uids; }
    virtual void updateAudioLevel(qint64 uid, qint64 level) { (void)uid, (void)level; }
    virtual void onUserFirstVideoFrame(qint64 uid, const QString& sourceID) { (void)uid, (void)sourceID; }
    virtual void setVideoLayoutType(qint64 layout, bool forceLayout) { (void)layout, (void)forceLayout; }
    // Reorders the tiles to the host's synchronised layout (null: nothing to apply).
    virtual void sortWhenReceiveSyncLayout(const std::shared_ptr<MtgSyncLayout>& syncLayout) { (void)syncLayout; }
    // The tiles in their shown order; tilesOf(uid) finds a participant's tiles.
    MtgVideoItemList _videoItemArr;
    MtgUIAudioAndVideoViewModule* _viewManager = nullptr;  // present once the parent is set
};

class MtgUIAudioAndVideoKit {
public:
    virtual ~MtgUIAudioAndVideoKit() = default;
    virtual MtgVideoSort* videoSortModule() = 0;
    virtual void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate> delegate) = 0;
    virtual void setParent(QWidget* parent) = 0;  // the `_parent` field
    virtual void onJoinMeetingSuccess() = 0;
    virtual void onMeetingReady() = 0;
    virtual void p_clearData() = 0;
    virtual void setRenderMode(qint64 renderMode) = 0;
    virtual void onLocalVideoStatus(const QString& sourceID, qint64 status) { (void)sourceID, (void)status; }
    virtual void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status, qint64 cause) {
        (void)uid, (void)sourceID, (void)status, (void)cause;
    }
    virtual void onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 oldPermission,
                                         qint64 newPermission, bool broadcast) {
        (void)uid, (void)sourceID, (void)oldPermission, (void)newPermission, (void)broadcast;
    }
    // Refreshes the names on the participant's tiles (null: nothing to refresh).
    virtual void updateTileNames(const MtgUIUserPtr& user) { (void)user; }
    virtual void showNowSpeakerWindow(bool show) { (void)show; }
    virtual void onNetworkQualitySend(qint64 quality) { (void)quality; }
    virtual void onNetworkQualityRecv(qint64 quality) { (void)quality; }
    virtual void onModifyHost() {}
    // Applies a received synchronised layout to the tiles and keeps it in `_syncLayout`.
    virtual void onModifyMeeting(const std::shared_ptr<MtgSyncLayout>& syncLayout) { _syncLayout = syncLayout; }
    std::shared_ptr<MtgSyncLayout> _syncLayout;  // the last synchronised layout received, or none
};

// ----- participant list -----

class MtgUIUserListDeleagte {
public:
    virtual ~MtgUIUserListDeleagte() = default;
};

class MtgUIUserListKit {
public:
    virtual ~MtgUIUserListKit() = default;
    virtual void setDelegate(std::weak_ptr<MtgUIUserListDeleagte> delegate) = 0;
    virtual void setIsReady(bool ready) = 0;  // the `_isReaday` field
    virtual void onJoinMeeting(qint64 uid, qint64 clientType, const QString& displayName, const QString& userName,
                               qint64 userType) = 0;
    virtual void onLeaveMeeting() = 0;
    virtual void onCloseMeeting() = 0;
    virtual void onDisconnect() = 0;
    virtual void onUserJoin(qint64 uid, qint64 clientType, const QString& displayName, const QString& userName,
                            qint64 userType) {
        (void)uid, (void)clientType, (void)displayName, (void)userName, (void)userType;
    }
    virtual void onUserLeave(qint64 uid) { (void)uid; }
    virtual void onModifyDisplayName(qint64 uid, const QString& newName) { (void)uid, (void)newName; }
    virtual void onModifyVideoSourceName(qint64 uid, const QString& sourceID, const QString& newSourceName) {
        (void)uid, (void)sourceID, (void)newSourceName;
    }
    virtual void onLocalModifyVideoSourceName(const QString& sourceID, const QString& newSourceName) {
        (void)sourceID, (void)newSourceName;
    }
    virtual void onAppEnterBackground(qint64 uid, qint64 status) { (void)uid, (void)status; }
    virtual void onHandsUp(qint64 uid, qint64 status, qint64 timestamp) { (void)uid, (void)status, (void)timestamp; }
    virtual void onQuerySortedUserList(const QString& json) { (void)json; }
    virtual void onModifyHost(qint64 oldUid, qint64 newUid) { (void)oldUid, (void)newUid; }
    virtual void onModifyPresenter(qint64 newUid) { (void)newUid; }
    virtual void onModifyGlobalPermission(qint64 permission) { (void)permission; }
    virtual void onModifyPermission(qint64 uid, qint64 oldPermission, qint64 newPermission) {
        (void)uid, (void)oldPermission, (void)newPermission;
    }
    virtual void onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 newPermission) {
        (void)uid, (void)sourceID, (void)newPermission;
    }
    virtual void onModifyReqPermission(qint64 uid, qint64 newReqPermission) { (void)uid, (void)newReqPermission; }
    virtual void onModifyReqVideoPermission(qint64 uid, const QString& sourceID, qint64 newReqPermission) {
        (void)uid, (void)sourceID, (void)newReqPermission;
    }
    virtual void onLocalAudioStatus(qint64 status) { (void)status; }
    virtual void onRemoteAudioStatus(qint64 uid, qint64 status) { (void)uid, (void)status; }
    virtual void onLocalVideoStatus(const QString& sourceID, qint64 status) { (void)sourceID, (void)status; }
    virtual void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) {
        (void)uid, (void)sourceID, (void)status;
    }
    virtual void reloadUserList() {}
    virtual void showUserList() {}
};

// ----- toolbar, more menu, classroom -----

// The meeting toolbar's tags: 0 to 18 the layouts (0 to 17 equal to the synchronised layout types), 101 to
// 129 the commands.
enum class EBtnTag : qint64 {
    floatLayout = 0, oneLayout = 1, pipLayout = 2, twoLayout = 3, threeLayout = 4, left4Right1 = 5,
    top1Bottom4 = 6, fourLayout = 7, sixLayout = 8, nineLayout = 9, thirdteenLayout = 10, sixteenLayout = 11,
    twentyFiveLayout = 12, linearVert4Layout = 13, thirtysixLayout = 14, fortynineLayout = 15, autoLayout = 16,
    defaultLayout = 17, fixedLayout = 18,
    exit = 101, avset = 102, eMeetingInfo = 103, eMeetingType = 104, eUserlist = 105, eVideoLayout = 106,
    eAlive = 107, eScreenShare = 108, eScreenShareSetup = 109, canCreateWhiteboardOnlyHost = 110,
    canCreateWhiteboardAll = 111, canShareScreenOnlyHost = 112, canShareScreenAll = 113, eHandsUp = 114,
    eMeetingMore = 115, eMeetingChat = 116, eWhiteBoard = 117, eVideo = 118, eShowVideoPreview = 119,
    eCloseVideoPreview = 120, eAudio = 121, eLoudSpeaker = 122, eSwitchCamera = 123, eDoubleTap = 124,
    eLongPressed = 125, beHost = 126, aboutUS = 127, eVideoListPosition = 128, eShareAlert = 129,
};

class MtgUIToolbarModuleKit {
public:
    virtual ~MtgUIToolbarModuleKit() = default;
    // `toolbarItemClick`: (EBtnTag raw value, sender or null).
    std::function<void(qint64, QObject*)> toolbarItemClick;
    // `_statsViewClosure`: where the statistics text goes.
    std::function<void(QWidget*)> _statsViewClosure;
    MtgUIUserPtr _selfUserInfo;          // the local participant, set when the toolbar is built
    QPointer<MtgUIButton> _audioBtn;     // the microphone button, built with the toolbar
    // Read by the share button.
    bool _hasWbSharePermission = false;
    bool _hasScreenShareGloablPermission = false;
    bool _hasScreenSharePermission = false;

    virtual void setParentView(QWidget* parent) = 0;
    virtual void createToolbar() = 0;
    virtual void setupMeetingSyncContainer() = 0;
    virtual void clearData() = 0;
    virtual void p_initMeetingTimeStamp() = 0;
    virtual void updateScreenShareButton() = 0;
    virtual void updateHandsUpButton() = 0;
    virtual void updateVideoButton() = 0;
    virtual void updateAudioButton() = 0;
    virtual void updateLoudSpeakerButton() = 0;
    virtual void showNetworkInfo(const QString& send, const QString& recv, const QString& cpu,
                                 const QString& memory) = 0;
    virtual void updateMeetingSyncType() {}
    virtual void reloadCenterBottomButtons() {}
    virtual void cancelMenuTracking() {}
    virtual void updateVideoLayoutButton(qint64 syncType) { (void)syncType; }
    virtual void setLockMeetingStatus(bool locked) { (void)locked; }
    virtual void updateNetworkQuality(qint64 send, qint64 recv) { (void)send, (void)recv; }
    virtual void showHandsUpToast(const QString& text) { (void)text; }
    // Closes the meeting-style popover.
    virtual void p_dismissMeetingSyncTypeView() {}
};

class MtgUIMoreKit {
public:
    virtual ~MtgUIMoreKit() = default;
    virtual void clearData() = 0;
    virtual void showMeetingInfoWindow() {}
    virtual void p_beHost() {}
    virtual void onModifyHost() {}
};

class MtgUIEduKit {
public:
    virtual ~MtgUIEduKit() = default;
    // `_callBack`: the classroom's notifications (ENOTIFICATION keys 7 to 13) with their values.
    std::function<void(ENOTIFICATION, const QVariant&)> _callBack;
    // `_meetingStatus`: (MtgState, value).
    std::function<void(qint64, const QVariant&)> _meetingStatus;
    virtual void updateIndustryWording() = 0;
};

// ----- sharing -----

// The floating screen-share toolbar's tags (the object of "screenShareToolbarClick").
enum class EScreenShareToolbarTag : qint64 {
    ssToolbarUserlist = 0, ssToolbarVideoLayout = 1, ssToolbarSplitScreen = 2, ssToolbarHandsUp = 3,
    ssToolbarFullScreen = 4, ssToolbarExitFullScreen = 5, ssToolbarExitScreenScreen = 6,
    ssToolbarScreenStreamFitCenter = 7, ssToolbarScreenStreamFitFull = 8, ssToolbarScreenChat = 9,
};

// The floating toolbar shown while a screen is shared (ui/ant/MtgUIScreenShareToolWC.h).
class MtgUIScreenShareToolWC;

// The screen-share module of the sharing module (ui/ant/MtgUIScreenShareImpl.h).
class MtgUIScreenShareKit {
public:
    virtual ~MtgUIScreenShareKit() = default;
    virtual void startScreenShare() {}
    virtual void p_stopScreenShare() {}
    virtual void p_resetScreenShareView(bool leaveFullScreen) { (void)leaveFullScreen; }
    virtual void p_onUserLeaveForStream(qint64 uid) { (void)uid; }
    virtual void onJoinOnlyAudio(bool joinOnlyAuido) { (void)joinOnlyAuido; }
    // `_toolBarWC`: made on first use; null when the module has none.
    virtual MtgUIScreenShareToolWC* toolBarWC() { return nullptr; }
};

// The whiteboard module of the sharing module (ui/ant/MtgUIWhiteBoardImpl.h).
class MtgUIWhiteBoardKit {
public:
    virtual ~MtgUIWhiteBoardKit() = default;
    bool _isHasSharePermission = false;
    virtual void onModifyMeetingAntPermission(bool allowed) { (void)allowed; }
    virtual void p_notifyWhiteBoardState() {}
};

class MtgUIAntKit {
public:
    virtual ~MtgUIAntKit() = default;
    virtual void setParentView(QWidget* parent) = 0;
    virtual void onJoinMeeting() = 0;
    virtual void onLeaveMeeting() = 0;
    virtual void onCloseMeeting() = 0;
    virtual void onDisconnect() = 0;
    // The whiteboard's meeting-ready hook (`_wbModule`, when present): false without a whiteboard module.
    virtual bool whiteBoardOnMeetingReady() = 0;
    // The meeting is ready (again, after a rejoin): an own share that the lost connection ended is shared
    // again.
    virtual void screenShareOnMeetingReady() {}
    virtual void onModifyHost(qint64 newUid) { (void)newUid; }
    virtual void onModifyDisplayName(qint64 uid) { (void)uid; }
    virtual void onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe) { (void)item, (void)isSubscribe; }
    // `_wbModule` and `_ssModule` (null when the module has none).
    virtual MtgUIWhiteBoardKit* wbModule() { return nullptr; }
    virtual MtgUIScreenShareKit* ssModule() { return nullptr; }
};

// ----- settings, preview, statistics -----

class MtgSetModuleBtnDeleagte {
public:
    virtual ~MtgSetModuleBtnDeleagte() = default;
    virtual void onVideoRenderModeChanged(qint64 renderMode) { (void)renderMode; }
    virtual void onSpeakerSelectionChanged() {}
    // The toolbar's speaker button follows the playback device and volume.
    virtual void updateLoudSpeakerButton() { onSpeakerSelectionChanged(); }
    // Shows or hides the floating now-speaking window.
    virtual void setShowNowSpeaker(bool show) { (void)show; }
};

class MtgUISetKit {
public:
    virtual ~MtgUISetKit() = default;
    virtual void setModuleDelegate(std::weak_ptr<MtgSetModuleBtnDeleagte> delegate) = 0;
    virtual void clearData() = 0;
    virtual void showSetWindow(bool toggle) = 0;
    // The next two reach the settings page (MtgUISetViewController) only while its window exists.
    virtual void onRecordVolumeIndication(qint64 volume) { (void)volume; }
    virtual void onAudioDeviceStateChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState) {
        (void)deviceID, (void)deviceType, (void)deviceState;
    }
};

class MtgUIPreviewModule {
public:
    virtual ~MtgUIPreviewModule() = default;
    virtual void closePreviewWindow() = 0;
    virtual void showPreviewWindow() {}
    virtual void updateRenderMode(qint64 renderMode) { (void)renderMode; }
    virtual void updateCameraList(const QString& sourceID, qint64 status) { (void)sourceID, (void)status; }
    virtual void onLocalModifyVideoSourceName(const QString& sourceID, const QString& newName) {
        (void)sourceID, (void)newName;
    }
    virtual void onModifyVideoPermission(qint64 uid, const QString& sourceID) { (void)uid, (void)sourceID; }
    virtual void onModifyReqVideoPermission(qint64 uid, const QString& sourceID) { (void)uid, (void)sourceID; }
    virtual void onFirstVideoFrame(const QString& deviceID) { (void)deviceID; }
};

class MtgUIStatsKit {
public:
    virtual ~MtgUIStatsKit() = default;
    // The system record (the main module writes its two network-quality fields); null in stand-ins.
    std::shared_ptr<StatsSystemStats> systemStats;
    QPointer<QWidget> statsView;  // the statistics text field
    // `_statsStreamsMacClosure`: sent rate, received rate, processor use, memory load.
    std::function<void(const QString&, const QString&, const QString&, const QString&)> _statsStreamsMacClosure;
    bool isStart = false;
    virtual void onJoinMeeting(qint64 uid, const QString& displayName, qint64 result) = 0;
    virtual void onLeaveMeeting(qint64 result) = 0;
    virtual void onDisconnect() = 0;
    virtual void setStatsView(QWidget* view) = 0;
    virtual void onUserJoin(qint64 uid, const QString& displayName) { (void)uid, (void)displayName; }
    virtual void onUserLeave(qint64 uid) { (void)uid; }
    virtual void onLocalAudioStatus(qint64 status) { (void)status; }
    virtual void onRemoteAudioStatus(qint64 uid, qint64 status) { (void)uid, (void)status; }
    virtual void onLocalVideoStatus(const QString& sourceID, qint64 status) { (void)sourceID, (void)status; }
    virtual void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) {
        (void)uid, (void)sourceID, (void)status;
    }
    virtual void onSubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
        (void)uid, (void)sourceID, (void)dataType;
    }
    virtual void onUnsubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
        (void)uid, (void)sourceID, (void)dataType;
    }
};

// ----- making the modules -----

// Makes the nine modules, one call each, in the order the main module asks for them. The default makes
// quiet stand-ins; a feature that exists registers its maker, and tests install recording ones.
struct QuilloModuleFactory {
    std::function<std::unique_ptr<MtgUIUserListKit>()> userList;
    std::function<std::unique_ptr<MtgUIToolbarModuleKit>()> toolbar;
    std::function<std::unique_ptr<MtgUIAntKit>()> ant;
    std::function<std::unique_ptr<MtgUISetKit>()> setting;
    std::function<std::unique_ptr<MtgUIMoreKit>()> more;
    std::function<std::unique_ptr<MtgUIPreviewModule>()> preview;
    std::function<std::unique_ptr<MtgUIAudioAndVideoKit>()> video;
    std::function<std::unique_ptr<MtgUIStatsKit>()> stats;
    std::function<std::unique_ptr<MtgUIEduKit>()> edu;

    // The factory the main module uses (stand-ins for every module not registered).
    static QuilloModuleFactory& current();
    // Fills every empty maker with the stand-in's.
    void fillWithStandIns();
};

// ----- process-wide helpers the teardown resets -----

// The library's wording for the kind of event ("meeting" or "class"); the classroom module updates it.
QString& industryTypeWording();
// Sets the wording from the meeting data of this join: "class" when its industry version is 1, else
// "meeting". Called on every join.
void updateIndustryWording();
