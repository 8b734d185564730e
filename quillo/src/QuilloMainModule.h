// QuilloMainModule: the hub of the meeting UI while a meeting runs. It owns one instance of every feature
// module, receives every event of the meeting engine (the engine's and the meeting control's delegate),
// writes it into the state store MtgEngineMgr, fans it out to the modules in a fixed order, posts it on
// the event bus for the meeting window and reports it to its owner (QuilloKit). Main thread only.
//
// Made with create() (the engine and the kits hold it weakly, so it lives in a shared_ptr). This file has
// the construction, the join and the meeting's life cycle (join result, ready, leave, close, disconnect,
// failover). QuilloMainModuleEvents.cpp has the participant, media, permission and role events (store
// first, then the modules in a fixed order, then tips, bus and application); QuilloMainModuleDispatch.cpp
// the toolbar's and floating toolbar's commands, the modules' reports, peer messages and the become-host
// result.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>

#include "MtgEngineEvHandlerImpl.h"
#include "MtgControlEvHandlerImpl.h"
#include "MtgKitObjects.h"
#include "NotificationCenter.h"
#include "QuilloModules.h"

class MainModuleDelegate;
enum class ENOTIFICATION : int;

class QuilloMainModule : public MtgEngineEvHandlerDelegete,
                         public MtgControlEvHandlerDelegate,
                         public MtgUIAudioAndVideoDelegate,
                         public MtgSetModuleBtnDeleagte,
                         public MtgUIUserListDeleagte,
                         public std::enable_shared_from_this<QuilloMainModule> {
public:
    // Construction: the engine and control handlers, the nine modules in order, the bus observers.
    static std::shared_ptr<QuilloMainModule> create();
    ~QuilloMainModule() override;

    // The owner (QuilloKit), which outlives the module; null: no reports.
    MainModuleDelegate* delegate = nullptr;

    // The join: 0 when the engine took the request, 1 when it was refused before or by the engine.
    int joinMeeting(QWidget* contentView, const QString& meetingData);

    // ----- engine life-cycle events -----
    void onJoinMeeting(qint64 uid, quint8 clientType, const QString& displayName, const QString& userName,
                       quint8 userType, qint64 result) override;
    void onMeetingReady() override;
    void onLeaveMeeting(qint64 result) override;
    void onCloseMeeting(qint64 result) override;
    void onDisconnect(qint64 reason) override;
    void onMeetingFailover(qint64 state) override;

    // ----- participants -----
    void onUserJoin(qint64 uid, quint8 clientType, const QString& displayName, const QString& userName,
                    quint8 userType) override;
    void onUserLeave(qint64 uid, qint64 cause) override;
    void onModifyDisplayName(qint64 uid, const QString& oldDisplayName, const QString& newDisplayName) override;
    void onModifyVideoSourceName(qint64 uid, const QString& sourceId, const QString& oldName,
                                 const QString& newName) override;
    void onLocalModifyVideoSourceName(const QString& sourceId, const QString& oldName,
                                      const QString& newName) override;
    void onAppEnterBackground(qint64 uid, bool status) override;
    void onHandsUp(qint64 uid, bool status, quint64 timestamp) override;
    void onSendSortedUserList(qint64 code) override;
    void onQuerySortedUserList(const QString& json) override;

    // ----- roles -----
    void onModifyHost(qint64 oldUid, qint64 newUid) override;
    void onModifyPresenter(qint64 oldUid, qint64 newUid) override;
    void onModifySyncer(qint64 oldUid, qint64 newUid) override;

    // ----- permissions and requests -----
    void onModifyGlobalPermission(quint64 oldPermission, quint64 newPermission) override;
    // The presenter's global permission is no global permission: dropped, the toolbar's flags stay.
    void onModifyGlobalPresenterPermission(quint64 oldPermission, quint64 newPermission) override;
    void onModifyPermission(qint64 uid, quint64 oldPermission, quint64 newPermission, bool broadcast) override;
    void onModifyVideoPermission(qint64 uid, const QString& sourceID, quint64 oldPermission, quint64 newPermission,
                                 bool broadcast) override;
    void onModifyReqPermission(qint64 uid, quint64 oldReqPermission, quint64 newReqPermission) override;
    void onModifyReqVideoPermission(qint64 uid, const QString& sourceID, quint64 oldReqPermission,
                                    quint64 newReqPermission) override;
    void onModifyMeetingAntPermission(bool allowed, qint64 dataType) override;

    // ----- media results and status -----
    void onLocalOpenAudioResult(qint64 result) override;
    void onRemoteOpenAudioResult(qint64 uid, qint64 result) override;
    void onLocalOpenVideoResult(const QString& sourceId, qint64 result) override;
    void onRemoteOpenVideoResult(qint64 uid, const QString& sourceId, qint64 result) override;
    void onLocalAudioStatus(qint64 status) override;
    void onRemoteAudioStatus(qint64 uid, qint64 status) override;
    void onLocalVideoStatus(const QString& sourceId, qint64 status) override;
    void onRemoteVideoStatus(qint64 uid, const QString& sourceId, qint64 status, qint64 cause) override;
    void onLocalAudioToOpenByHost(qint64 uid, bool force) override;
    void onLocalAudioToCloseByHost(qint64 uid, bool force) override;
    void onLocalVideoToOpenByHost(qint64 uid, const QString& sourceID) override;
    void onLocalVideoToCloseByHost(qint64 uid, const QString& sourceID) override;

    // ----- frames, volume, speaker, network, devices -----
    void onFirstVideoFrame(const QString& sourceId, qint64 width, qint64 height, qint64 rotation) override;
    void onUserFirstVideoFrame(qint64 uid, const QString& sourceId, qint64 width, qint64 height,
                               qint64 rotation) override;
    void onRecordVolumeIndication(qint64 volume) override;
    void onUserAudioVolumeIndication(qint64 uid, qint64 volume) override;
    void onActiveSpeaker(const std::vector<quint32>& uids) override;
    void onNetworkQuality(qint64 send, qint64 recv) override;
    void onAudioDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) override;
    void onVideoDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) override;

    // ----- meeting style and lock -----
    void onModifyMeetingSyncType(qint64 type) override;
    void onModifyMeetingSyncLayout(std::shared_ptr<MtgSyncLayout> layout) override;
    void onModifyFollowPresenterType(qint64 type) override;
    void onLockMeetingStatus(bool locked) override;
    void onLockMeeting(qint64 code) override;
    void onUnlockMeeting(qint64 code) override;

    // ----- peer messages and the become-host result -----
    // On the engine thread: the bytes are copied by their length and handled one main-loop turn later.
    void onMessage(qint64 uid, const char* data, qint64 len) override;
    void onCheckHostPwdResult(qint64 code) override;

    // ----- module reports -----
    void p_notifyJoinOnlyAuido(bool joinOnlyAuido) override;
    void p_notifySubscribeAS(const VideoItemPtr& item) override;
    void p_notifyUnsubscribeAS(const VideoItemPtr& item) override;
    void p_notifySubscribeWb(const VideoItemPtr& item) override;
    void p_notifyUnsubscribeWb(const VideoItemPtr& item) override;
    void p_subscribeVideo(const VideoItemPtr& item, qint64 profile, qint64 renderMode) override;
    void p_unsubscribeVideo(const VideoItemPtr& item) override;
    void onVideoRenderModeChanged(qint64 renderMode) override;
    void onSpeakerSelectionChanged() override;

    // ----- dispatch seams (toolbar, floating share toolbar, settings, classroom) -----
    virtual void onToolbarItemClick(qint64 tag, QObject* sender);
    virtual void onScreenShareToolbarClick(const MtgNotification& note);
    void setShowNowSpeaker(bool show) override;
    // A classroom notification: reported to the owner as it is.
    void onEduNotification(ENOTIFICATION key, const QVariant& value);

    // The text of a meeting number: 6 or more digits in groups of three from the left, the last group
    // taking the remaining 3 to 5 digits ("123 456 789", "123 4567"); fewer digits as they are.
    static QString meetingNumberText(qint64 meetingId);

    // The modules (owned for the whole life of the main module).
    MtgUIMoreKit* moreModule() const { return _moreModule.get(); }
    MtgUIUserListKit* userListModule() const { return _userListModule.get(); }
    MtgUIAudioAndVideoKit* videoModule() const { return _videoModule.get(); }
    MtgUIToolbarModuleKit* toolbarModule() const { return _toolbarModule.get(); }
    MtgUIStatsKit* statsModule() const { return _statsModule.get(); }
    MtgUISetKit* settingModule() const { return _settingModule.get(); }
    MtgUIAntKit* antModule() const { return _antModule.get(); }
    MtgUIEduKit* eduModule() const { return _eduModule.get(); }
    MtgUIPreviewModule* camerasPreviewModule() const { return _camerasPreviewModule.get(); }

private:
    QuilloMainModule() = default;
    void p_init();
    // A peer's application message, one main-loop turn after it arrived (text decoded as UTF-8).
    void _onPeerMessage(qint64 uid, const QString& text);
    // Whether the servers vouch for `uid` as host, assistant or presenter.
    bool _isPeerInCharge(qint64 uid) const;
    bool _selfIsHost() const;
    // The tiles of `uid` in the sorter (none without a video module).
    std::vector<VideoItemPtr> _tilesOf(qint64 uid) const;
    MtgUIScreenShareKit* _screenShareModule() const;
    void _tip(const char* key, TipImageType image);
    void _toolbarRoleRefresh();
    void _reportShareTile(const VideoItemPtr& item, bool isSubscribe);

    std::unique_ptr<MtgUIMoreKit> _moreModule;
    std::unique_ptr<MtgUIUserListKit> _userListModule;
    std::unique_ptr<MtgUIAudioAndVideoKit> _videoModule;
    std::unique_ptr<MtgUIToolbarModuleKit> _toolbarModule;
    std::unique_ptr<MtgUIStatsKit> _statsModule;
    std::unique_ptr<MtgUISetKit> _settingModule;
    std::unique_ptr<MtgUIAntKit> _antModule;
    std::unique_ptr<MtgUIEduKit> _eduModule;
    std::unique_ptr<MtgUIPreviewModule> _camerasPreviewModule;
    // The local user held the host role when the connection was lost: the rejoin's first host record naming
    // it again tells nothing new (until then; a leave or close forgets it).
    bool _hostAtDisconnect = false;
    // The rights the local user held when the connection was lost and that the rejoin gives back by itself:
    // the microphone and each camera, and screen sharing to the host or under the meeting's own allowance.
    // Their return is no news to tell. Each is spent by the first change of that right afterwards, or by
    // what says it cannot come back (no slot left; for screen sharing, the role gone to another or a guest's
    // allowance without it); a leave or close forgets them.
    struct RightsAtDisconnect {
        bool audio = false;
        bool screenShare = false;
        QStringList cameras;
    };
    RightsAtDisconnect _rightsAtDisconnect;
    void _keepRightsAtDisconnect();
};
