// MtgUIAudioAndVideoImpl: the video module of the main module. It makes and drops the camera tiles as video
// permissions come and go, binds and unbinds their canvases as the engine reports the cameras, and once a
// second subscribes exactly the tiles on screen, each at the profile of its place, unsubscribing the rest.
// It owns the tile sorter. Engine and store calls go through MtgVideoKitCalls. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "QuilloClock.h"
#include "QuilloModules.h"
#include "video/MtgVideoKitCalls.h"
#include "video/MtgVideoMenuActions.h"
#include "video/MtgVideoRecordLayout.h"
#include "video/MtgVideoSortImpl.h"

class MtgUIAudioAndVideoImpl : public MtgUIAudioAndVideoKit {
public:
    // `calls`: the engine calls (not owned; the library's when null); `makeArea`: the sorter's view module.
    explicit MtgUIAudioAndVideoImpl(MtgVideoKitCalls* calls = nullptr, MtgVideoAreaFactory makeArea = {});
    ~MtgUIAudioAndVideoImpl() override;
    MtgUIAudioAndVideoImpl(const MtgUIAudioAndVideoImpl&) = delete;
    MtgUIAudioAndVideoImpl& operator=(const MtgUIAudioAndVideoImpl&) = delete;

    // ---- MtgUIAudioAndVideoKit ----
    MtgVideoSort* videoSortModule() override { return &_videoSortModule; }
    void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate> delegate) override { _delegate = std::move(delegate); }
    void setParent(QWidget* parent) override { _parent = parent; }
    void onJoinMeetingSuccess() override;
    void onMeetingReady() override;
    void p_clearData() override;
    void setRenderMode(qint64 renderMode) override;
    void onLocalVideoStatus(const QString& sourceID, qint64 status) override;
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status, qint64 cause) override;
    void onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 oldPermission, qint64 newPermission,
                                 bool broadcast) override;
    void updateTileNames(const MtgUIUserPtr& user) override;
    void showNowSpeakerWindow(bool show) override;
    void onNetworkQualitySend(qint64 quality) override;
    void onNetworkQualityRecv(qint64 quality) override;
    void onModifyHost() override;

    // ---- audio-only mode ----
    void p_joinOnlyAudio();
    void p_exitAudioOnlyByLocal();
    void p_restoreAudioOnlyView();
    void p_notifyJoinOnlyAuido(bool joinOnlyAuido);

    // ---- shared screen and whiteboard tiles ----
    void addShareTile(qint64 dataType, qint64 uid, const QString& sourceID);
    void removeShareTile(qint64 dataType, qint64 uid, const QString& sourceID);
    void p_showLinearVert4();
    void p_hideLinearVert4(qint64 recoverLayout);
    void p_onShareNotification(const QVariantMap& userInfo, qint64 dataType, const QString& sourceID,
                               void (MtgUIAudioAndVideoImpl::*handler)(qint64, qint64, const QString&));
    void p_onHideWhiteBoard();
    void p_onAddWhiteBoard();

    // ---- the meeting window's full screen (its window identifier decides) ----
    void p_ncWindwoDidFull(const QString& windowIdentifier);
    void p_ncWindwoDidExitFull(const QString& windowIdentifier);
    void onModifyMeeting(const std::shared_ptr<MtgSyncLayout>& syncLayout) override;

    // ---- the once-a-second pass ----
    void p_timer();
    // The syncer publishes its layout and tile positions (after the recording layout's turn).
    void p_sendMeetingSyncInfo();
    // The server-recording layout's turn on the tick.
    // The recording's and the live stream's layout from the tiles on screen (MtgUIAudioAndVideoRecord.cpp).
    void p_serverRecord();
    MtgRecordLayoutSender _recordSender;  // its last list is `_recordItemArr`
    void p_refreshFloatSubscriptions();
    void p_refreshSubscriptions(qint64 layout);
    qint64 p_videoProfile(const VideoItemPtr& item) const;
    void p_subscribeStream(const VideoItemPtr& item);
    void p_unsubscribeStream(const VideoItemPtr& item);
    void p_subscribeVideo(const VideoItemPtr& item, qint64 profile, qint64 renderMode);
    void p_unsubscribeVideo(const VideoItemPtr& item);
    void p_notifySubscribeAS(const VideoItemPtr& item);
    void p_notifyUnsubscribeAS(const VideoItemPtr& item);
    void p_notifySubscribeWb(const VideoItemPtr& item);
    void p_notifyUnsubscribeWb(const VideoItemPtr& item);
    void p_releaseTileStream(const VideoItemPtr& item);
    // Binds a remote camera's canvas with the tile's render mode.
    void addRemoteVideoCanvas(const VideoItemPtr& item);
    // Unbinds a tile's canvas, stops its loading ring and clears isAddCanvas.
    void removeRemoteVideoCanvas(const VideoItemPtr& item) { p_removeCanvas(item); }

    // ---- the tile menu's actions (MtgUIAudioAndVideoMenu.cpp) ----
    // Carries out a chosen tile-menu entry (installed as the sorter's videoItemRightClickedClosure at ready).
    void onVideoItemRightClicked(MtgUIVideoMenuItemId id, const VideoItemPtr& item);
    // The calls the actions make (not owned; the library's when null).
    MtgVideoMenuActionCalls* menuActionCalls = nullptr;
    // The display-name style from a "setVideoDisplayShowConfig" notification's user info.
    void p_applyDisplayNameStyle(const QVariantMap& userInfo);

    MtgVideoSortImpl& sorter() { return _videoSortModule; }
    bool timerRunning() const { return _timer.isActive(); }

    // ---- fields ----
    qint64 _renderMode = 1;
    bool _isJoinAudioOnly = false;
    qint64 _netSentCount = 0;
    qint64 _netSentPoorTimes = 0;
    qint64 _netRecvCount = 0;
    qint64 _netRecvPoorTimes = 0;
    qint64 _netRecvPoorToAudio = 0;
    QPointer<QWidget> _parent;

private:
    void p_registerShareObservers();
    void p_closeStepForPoorSend();
    // The switching step of the poor receive handling; `resetToAudio` sets _netRecvPoorToAudio back per tile.
    void p_switchToAudioOnlyStep(bool resetToAudio);
    void p_applyAudioOnly(bool checkWhiteboard);
    void p_removeCanvas(const VideoItemPtr& item);
    MtgVideoKitCalls& _calls;
    std::weak_ptr<MtgUIAudioAndVideoDelegate> _delegate;
    MtgVideoSortImpl _videoSortModule;
    QuilloTimer _timer;
    std::unique_ptr<QObject> _fullScreenWatcher;
    // Gone with the controller: the sorter's copy of the menu callback checks it.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
