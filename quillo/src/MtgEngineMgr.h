// MtgEngineMgr: the meeting UI's one store of per-meeting state, and its door to the meeting kit.
//
// Every module reads the fields below directly (who is host, presenter and syncer, the local user and the
// participants, the device lists, the sync type, the open share and whiteboard); the main module writes the
// engine's role, permission and status events into it before it tells the feature modules. The store also
// opens and closes the local cameras and microphone, follows the server recording, keeps the camera
// previews, chooses and remembers the devices, and hands out the kit objects, each fetched once per meeting.
//
// One instance for the whole process (shared()), never destroyed; main thread only, no lock.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MtgEngineKit.h"
#include "MtgKitObjects.h"
#include "MtgSvrRecordKit.h"
#include "MtgLiveMgr.h"
#include "MtgToken.h"
#include "MtgUIDevice.h"
#include "MtgUIUser.h"
#include "VideoItem.h"

// 0 layout synchronised, 1 tile order synchronised, 2 free.
using MtgMeetingSyncType = qint64;
// The engine's device status: 0 no device, 1 device present but closed, 3 open (others: no change).
using MtgDeviceStatus = qint64;
// Why a video was closed or paused: 1 the network is poor.
using MtgOperateVideoCause = qint64;

// The current screen share or whiteboard.
struct MtgShareDataInfo {
    bool isExist = false;
    qint64 uid = 0;
    quint64 docId = 0;
    quint64 startTime = 0;
    bool operator==(const MtgShareDataInfo&) const = default;
};

using MtgUIUserList = std::vector<MtgUIUserPtr>;
using VideoItemList = std::vector<VideoItemPtr>;

// The text `text` percent-encoded for a URL query: ASCII letters and digits and -._~!$&'()*+,;=:@/? stay,
// every other UTF-8 byte becomes %XX (upper case); the empty text when `text` is not valid Unicode.
QString mtgUrlQueryEncoded(const QString& text);

class MtgEngineMgr : public MtgSvrRecordEvHandlerDelegate {
public:
    static MtgEngineMgr& shared();
    // The same instance as a shared pointer, for the kits and observers that hold the store weakly.
    static std::shared_ptr<MtgEngineMgr> sharedPtr();

    MtgEngineMgr(const MtgEngineMgr&) = delete;
    MtgEngineMgr& operator=(const MtgEngineMgr&) = delete;
    ~MtgEngineMgr() override;

    // ---- Fields (modules read them directly) ----
    std::shared_ptr<MtgToken> _mtgToken;           // the meeting data of this join; reset in place by clear()
    MtgMeetingSyncType _syncType = 2;
    MtgMeetingSyncType _followPresenterType = 2;   // in free mode: 0 layout, 1 tile order, 2 nothing
    qint64 _presenterUid = 0;
    qint64 _hostUid = 0;
    qint64 _syncerUid = 0;
    qint64 _selfUid = 0;
    MtgUIUserPtr _selfUser;                        // the local participant; always present
    std::shared_ptr<MtgUIUserList> _userListArr;   // every participant, the local one included; shared
    bool _isOnline = false;
    std::vector<MtgUIAudioDevicePtr> _audioRecordDeviceArr;  // microphones
    std::vector<MtgUIAudioDevicePtr> _audioPlayDeviceArr;    // speakers
    std::vector<MtgUIVideoDevicePtr> _cameraDeviceArr;       // cameras
    // The camera previews shown: canvas view (identity only, never dereferenced) to the previewed device.
    QHash<QWidget*, QString> _cameraPreviewCanvasDictionary;
    QPointer<QWidget> _meetingWindow;              // cache of meetingWindow()
    bool meetingWindowIsFullScreen = false;
    bool isNeedRecoverLocalVideoOpenStatus = false;
    std::shared_ptr<VideoItemList> _localVideoItemArr;  // the local user's own camera tiles; shared
    std::shared_ptr<MtgControlObj> _mtgControlKit;
    std::shared_ptr<MtgScreenShareObj> _mtgScreenShareKit;
    std::shared_ptr<MtgWhiteBoardObj> _mtgWBShareKit;
    std::shared_ptr<MtgSvrRecordObj> _mtgSvrRecordKit;
    std::shared_ptr<MtgLiveObj> _mtgLiveKit;
    std::shared_ptr<MtgAudioDeviceManagerObj> _audioDeviceKit;
    std::shared_ptr<MtgVideoDeviceManagerObj> _videoDeviceKit;
    bool _hasStartRecord = false;                  // the server recording runs and is not paused
    bool _bMeetingReady = false;
    MtgShareDataInfo _screenShareInfo;
    MtgShareDataInfo _whiteBoardInfo;

    // ---- State and roles ----
    // The top-level window named "meetingWindow" (cached once found); null while there is none.
    QWidget* meetingWindow();
    // The UI teardown at the end of a meeting: participants, local user, token, preview canvases, window,
    // meeting state and the cached kits. The device lists stay.
    void clear();
    void resetMeetingState();

    bool isFollowSyncLayout() const;
    bool canChangeVideoOrder() const;
    bool needSortSync() const;
    bool isSelfHostOrAssist() const;
    bool isHost(qint64 uid) const;
    // Asks the control kit to make the local user syncer (host or assistant only); true when asked.
    bool setSelfAsSyncer();

    void setMeetingSyncType(MtgMeetingSyncType type);
    void setFollowPresenterType(MtgMeetingSyncType type);
    void onModifyHost(qint64 oldUid, qint64 newUid);
    void onModifyPresenter(qint64 oldUid, qint64 newUid);
    void onModifySyncer(qint64 oldUid, qint64 newUid);
    void onModifyDisplayName(qint64 uid, const QString& oldName, const QString& newName);
    void onModifyGlobalPermission(quint64 oldPermission, quint64 newPermission);
    void onModifyPermission(qint64 uid, quint64 oldPermission, quint64 newPermission, bool broadcast);
    // A null source id is an absent one.
    void onModifyVideoPermission(qint64 uid, const QString& sourceID, quint64 oldPermission,
                                 quint64 newPermission, bool broadcast);
    void onModifyReqPermission(qint64 uid, quint64 oldReqPermission, quint64 newReqPermission);
    void onModifyReqVideoPermission(qint64 uid, const QString& sourceID, quint64 oldReqPermission,
                                    quint64 newReqPermission);
    // A uid already listed updates its record instead of adding a second one.
    void onUserJoin(qint64 uid, quint8 clientType, const QString& userDisplayName, const QString& userName,
                    quint8 userType);
    void onUserLeave(qint64 uid);
    void onHandsUp(qint64 uid, bool status, quint64 timestamp);
    void onAppEnterBackground(qint64 uid, bool status);
    void onLocalAudioStatus(MtgDeviceStatus status);
    void onRemoteAudioStatus(qint64 uid, MtgDeviceStatus status);
    void onLocalVideoStatus(const QString& sourceID, MtgDeviceStatus status);
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, MtgDeviceStatus status,
                             MtgOperateVideoCause cause);
    // The live broadcast started (2) or stopped (3): participants of user type 3 follow it with their
    // remote-audio subscriptions.
    void onLiveStatus(MtgLiveState state);
    // Observes "onLiveStatus" on the event bus for the store (target: &shared(), the store held weakly;
    // values other than 2 and 3 ignored). The main module calls it once it exists.
    static void registerLiveStatusObserver();

    // ---- Local audio and video ----
    void openLocalVideo(const VideoItemPtr& item);
    void closeLocalVideo(const VideoItemPtr& item, MtgOperateVideoCause reason);
    void recoverLocalVideo();
    void recoverLocalVideo(const QString& sourceID);
    // (started, the kit's result); not started for an empty device id or a camera without a stored profile.
    std::pair<bool, qint64> startPreview(const QString& deviceID, QWidget* view);
    // False only for an empty device id. The camera stops once no other canvas previews it.
    bool stopPreview(const QString& deviceID, QWidget* view);
    void startServerRecordIfEnabled();
    // The server-recording kit's events (the store is its event handler).
    void onSvrRecordStart() override;
    void onSvrRecordStop() override;
    void onSvrRecordPause() override;
    void onSvrRecordResume() override;

    // ---- Devices ----
    // At join: the three device lists from the kits, the remembered choices restored or replaced.
    void enumerateCameras();
    // Device type 1 microphone, 2 speaker; state 0 added, 1 removed. A null id is an absent one.
    void onAudioDeviceChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState);
    // Device type 1 camera; state 0 added, 1 removed.
    void onVideoDeviceChanged(const QString& deviceID, qint64 deviceType, qint64 deviceState);

    // ---- Kits, self join, shared screens ----
    // Each kit is fetched from MtgEngineKit on first use and kept until clear(); null without an engine.
    std::shared_ptr<MtgAudioDeviceManagerObj> audioDeviceKit();
    std::shared_ptr<MtgVideoDeviceManagerObj> videoDeviceKit();
    std::shared_ptr<MtgSvrRecordObj> mtgSvrRecordKit();
    std::shared_ptr<MtgScreenShareObj> mtgScreenShareKit();
    std::shared_ptr<MtgControlObj> mtgControlKit();
    std::shared_ptr<MtgLiveObj> mtgLiveKit();
    std::shared_ptr<MtgWhiteBoardObj> mtgWBShareKit();

    void onSelfJoined(qint64 uid, quint8 clientType, const QString& userDisplayName, const QString& userName,
                      quint8 userType);
    // After a lost connection: forgets the per-connection state, keeps the local user's identity.
    void reset();
    void onModifyVideoSourceName(qint64 uid, const QString& sourceID, const QString& newSourceName);
    void onLocalVideoToOpenByHost(const QString& sourceID);
    void onLocalVideoToCloseByHost(const QString& sourceID);
    void addScreenShareCanvas(qint64 uid, QWidget* view);
    void removeScreenShareCanvas(qint64 uid, QWidget* view);

    // ---- Lookups ----
    // The first participant with the uid, or null.
    MtgUIUserPtr userForUid(qint64 uid) const;

    // ---- Hooks for tests and tools ----
    // Every log line of the store (level "error", "warning", "info" or "debug", and the line) also goes
    // here while a hook is set.
    using LogHook = std::function<void(const QString& level, const QString& line)>;
    static void setLogHook(LogHook hook);
    // The kit calls of the control, screen-share and server-recording kits ("setSyncer", "findParamBool",
    // "start", "addOrUpdateVideoCanvas", "unsubscribeScreenShare", "removeCanvas") go to the hook instead
    // of the kit while one is set; its answer is the call's result.
    using KitCallHook = std::function<QVariant(const QString& call, const QVariantList& args)>;
    static void setKitCallHook(KitCallHook hook);

private:
    MtgEngineMgr();

    template <class Kit>
    std::shared_ptr<Kit> _kit(std::shared_ptr<Kit>& field, int64_t type);
    void _indexUsers() const;
    bool _indexIsCurrent() const;
    void _appendUser(MtgUIUserPtr user);
    static void _log(const char* level, const QString& line);
    void _setSelfVideoSourcesUid(qint64 uid);
    void _localAudioRule(qint64 uid, quint64 oldPermission, quint64 newPermission, bool broadcast);
    void _remoteAudioRule(qint64 uid, MtgDeviceStatus status);
    void _localVideoRecoveryRule(quint64 oldPermission, quint64 newPermission);
    void _openIfPermitted(const VideoItemPtr& item);
    MtgUIUserVideoPtr _selfSource(const QString& sourceID) const;
    void _bindCamera(const MtgUIVideoDevicePtr& camera, bool first);
    void _unbindCamera(const QString& deviceID);
    void _remember(const char* key, const QString& deviceID);
    void _forget(const char* key);
    bool _selfIsSyncer() const;
    bool _selfIsHost() const;
    bool _selfIsPresenter() const;
    bool _isAssist() const;
    qint64 _controlSetSyncer(qint64 uid);
    bool _controlFindParamBool(const QString& key, bool defaultValue);
    qint64 _svrRecordStart(const QString& profile, qint64 layoutType);
    qint64 _shareAddCanvas(QWidget* view, qint64 uid, qint64 renderMode, const QString& color);
    qint64 _shareUnsubscribe(qint64 uid);
    qint64 _shareRemoveCanvas(QWidget* view);

    // Where each uid's first record sits in _userListArr, so a burst of joins and status events stays
    // linear. Rebuilt whenever the list is not the one indexed (another array, or changed in size or
    // storage from outside) or a record's uid was changed in place (MtgUIUser::uidChanges); every hit is
    // checked against the record (a mismatch rebuilds it), and a miss of a current index is trusted.
    mutable std::unordered_map<qint64, size_t> _userIndex;
    mutable const MtgUIUserList* _indexedList = nullptr;
    mutable const MtgUIUserPtr* _indexedData = nullptr;
    mutable size_t _indexedSize = 0;
    mutable quint64 _indexedUidChanges = 0;
};
