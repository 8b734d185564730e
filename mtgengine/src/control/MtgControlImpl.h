// The meeting control object: the meeting state kept under "/Mtg" in the shared data tree, roles,
// permissions and the synchronised layout. Seen as IMtgControl and, for the classroom controls, IEduControl.
//
// Engine thread only: every public operation switches there (the three role-holder reads excepted), the
// shared data tree's callback arrives there during its heartbeat. No lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "control/MtgControlEdu.h"
#include "info/MtgMeetingInfo.h"
#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/MtgTypes.h"
#include "records/MtgPdu.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"

struct OxemUpdate;
class CRtMessageBlock;

namespace mtg {

class MtgConfig;
class MtgUserManagerImpl;
class CMtgRestApiImpl;
struct MtgUser;
struct MtgUserVideo;

template <class... Args>
using MtgSignal = sigslot::signal_with_thread_policy<sigslot::single_threaded, Args...>;

// The callback registered for "/Mtg" with the shared data tree; `user` is the control object. Always 0.
int pfn_callback_mtg_res(void* user, uint64_t conference, short message, uint64_t p1, uint64_t p2, void* data);

// Seconds until the next start of a repeating window, or -1 while a window is open or for a repeat type
// other than 1 daily, 2 weekly, 3 monthly, 4 yearly. `now` is broken down in the local time zone. Months
// and years follow the calendar: a monthly window on a day the month does not have (the 31st in April, the
// 366th day in a common year) skips that month or year. Start times, days and durations outside their
// ranges give -1.
int32_t MtgRepeatCountDown(int repeatType, int repeatCondition, int repeatStartTime, int repeatDurationTime,
                           time_t now);

class MtgControlImpl : public IMtgControl, public IEduControl {
public:
    // Who is told when a limiter acquire is refused, and what to open when a permission arrives.
    struct MtgMessageItem {
        uint32_t uid = 0;
        uint32_t kind = 0;  // 0 audio, 1 video
        std::string sourceId;
        bool open = false;
    };
    struct MtgUserItem {
        uint32_t uid = 0;
        uint64_t autoReqTime = 0;
        bool requesting = false;
    };
    struct MtgUserVideoItem {
        uint32_t uid = 0;
        std::string sourceId;
        uint64_t autoReqTime = 0;
        bool requesting = false;
        bool firstly = false;
    };
    struct MtgVideoBroadcaster {
        uint32_t uid = 0;
        std::string sourceId;
    };

    MtgControlImpl(MtgConfig* config, tyx::ITyxEngine* engine, IMtgEngineEvHandler* handler,
                   MtgUserManagerImpl* users);
    ~MtgControlImpl() override;
    MtgControlImpl(const MtgControlImpl&) = delete;
    MtgControlImpl& operator=(const MtgControlImpl&) = delete;

    int init(CMtgRestApiImpl* rest, CRtThread* thread);
    // Keeps the room's conference and registers "/Mtg" with it: 0, or 1 when the registration failed (the
    // conference is kept either way).
    int registPath(uint64_t conference);
    // The room's join is under way (the engine's join): the classroom records that arrive before the meeting
    // is ready (its snapshot) wait for the first ready and then meet the writer rule of live changes.
    void holdClassroomRecordsUntilReady() { m_holdEduRecords = true; }
    // Before each join and leave.
    void clearData();

    // Room events relayed by the engine object (engine thread). The room's own work (first readiness,
    // the local media after a reconnect) comes with the room-event code; these keep the control's state.
    void onJoinRoom(uint64_t meetingId, uint32_t uid, int result);
    void onRoomReady();
    void onLeaveRoom();
    void onDisconnect(int reason);
    void onCloseMeeting(int reason);

    // IMtgControl
    int32_t setMtgControlHandler(IMeetingControlEvHandler* handler) override;
    int32_t modifyMeetingStatus(MtgMeetingStatus status) override;
    int32_t setMeetingProfile(MtgMeetingProfile profile) override;
    int32_t modifyMeetingControl(uint32_t control, uint32_t mask) override;
    int32_t setMeetingSyncType(MtgMeetingSyncType type) override;
    MtgMeetingSyncType getMeetingSyncType() override;
    int32_t setFollowPresenterType(MtgMeetingSyncType type) override;
    MtgMeetingSyncType getFollowPresenterType() override;
    int32_t setMeetingSyncInfo(MtgSyncLayout* layout) override;
    int32_t kickOut(uint32_t uid) override;
    int32_t handsUp() override;
    int32_t handsDown() override;
    int32_t setAppEnterBackground(bool background) override;
    int32_t reqPermission(uint32_t permission) override;
    int32_t giveupReqPermission(uint32_t permission) override;
    int32_t refuseReqPermission(uint32_t uid, uint32_t permission) override;
    int32_t reqVideoPermission(const char* sourceId, bool bAuto) override;
    int32_t giveupReqVideoPermission(const char* sourceId) override;
    int32_t refuseReqVideoPermission(uint32_t uid, const char* sourceId) override;
    int32_t addGlobalPermission(uint32_t permission, bool force) override;
    int32_t removeGlobalPermission(uint32_t permission, bool force) override;
    int32_t addGlobalPresenterPermission(uint32_t permission) override;
    int32_t removeGlobalPresenterPermission(uint32_t permission) override;
    int32_t addVideoPermission(uint32_t uid, const char* sourceId, bool force) override;
    int32_t removeVideoPermission(uint32_t uid, const char* sourceId) override;
    int32_t addPermission(uint32_t uid, uint32_t permission) override;
    int32_t removePermission(uint32_t uid, uint32_t permission) override;
    int32_t modifyDisplayName(uint32_t uid, const char* displayName) override;
    bool isHost(uint32_t uid) override;
    bool isPresenter(uint32_t uid) override;
    bool isSyncer(uint32_t uid) override;
    uint32_t getHostUid() override { return m_host.load(std::memory_order_relaxed); }
    uint32_t getPresenterUid() override { return m_presenter.load(std::memory_order_relaxed); }
    uint32_t getSyncerUid() override { return m_syncer.load(std::memory_order_relaxed); }
    bool isSelfHost() override;
    bool isSelfPresenter() override;
    bool isSelfSyncer() override;
    int32_t setHost(uint32_t uid) override;
    int32_t setPresenter(uint32_t uid) override;
    int32_t setSyncer(uint32_t uid) override;
    int32_t checkHostPwd(const char* password) override;
    uint64_t getCurServerTimestamp() override;
    int32_t getCountDown() override;
    uint64_t getMtgOpenTimestamp() override;
    bool findParamBool(const char* key, bool defaultValue) override;
    int32_t findParamInt(const char* key, int32_t defaultValue) override;
    bool findParamString(const char* key, char* buffer, int32_t size) override;
    int32_t setAnnotationPermission(MtgDataType dataType, bool allowed) override;
    int32_t getAnnotationPermission(MtgDataType dataType, bool* allowed) override;
    int32_t setShareDataPermission(MtgDataType dataType, bool allowed) override;
    int32_t getShareDataPermission(MtgDataType dataType, bool* allowed) override;
    int32_t lockMeeting() override;
    int32_t unlockMeeting() override;
    int32_t setChatPermission(MtgChatPermission permission) override;
    int32_t sendSortedUserList(const char* list) override;

    // IEduControl
    int32_t setEduControlHandler(IEduControlEvHandler* handler) override;
    int32_t openCallRoll(const char* hostUrl) override;
    int32_t startCallRoll(const char* hostUrl, const char* attendeeUrl) override;
    int32_t stopCallRoll() override;
    int32_t openExamination(const char* hostUrl) override;
    int32_t startExamination(const char* hostUrl, const char* attendeeUrl) override;
    int32_t stopExamination() override;
    int32_t setMeetingState(MtgState state) override;
    int32_t lockScreen(bool lock) override;

    // The single writing routine of the meeting state: 203 without a conference, else the shared data
    // tree's answer (a refusal is logged). Takes over the payload (null allowed). A param_dw2 of 0 is sent
    // as 0xFFFFFFFF.
    virtual int _updateOxemData(uint8_t dataType, uint8_t action, uint8_t attrib, const char* path,
                        CRtMessageBlock* payload, uint32_t paramDw3, uint32_t paramDw, uint32_t paramDw2);
    // The dispatcher of every change under "/Mtg".
    void onMtgResourceUpdate_MeetingMgr(uint32_t count, OxemUpdate* records);
    // The answer to a limiter acquire.
    void onMtgLimiterAcquireResuilt(uint32_t result, OxemUpdate* update);

    // The participant whose change is being dispatched (role bits cleared): valid while a handler or a
    // slot of the sync-info signal runs, 0 otherwise.
    uint64_t dispatchWriter() const { return m_dispatchWriter; }
    uint64_t conferenceHandle() const { return m_conference; }

    // The own participant's roster data: a compact JSON object, members in ascending order of their keys.
    void encodeMyRosterData(std::string& out);

    // Roles, the synchronised layout and the global values (MtgControlRoles.cpp, MtgControlPermissions.cpp).
    // Writes made once when the meeting is first ready: create only.
    int32_t createMeetingSynchr(MtgMeetingSyncType type);
    int createGlobalPermission(uint32_t removeBits, uint32_t addBits);
    int32_t createSharePermission(MtgDataType dataType, bool allowed, const char* path);
    // The global values: 0 whatever the write gave (a failed write puts the old value back), 10000 without
    // the right; the presenter permission answers the write's code.
    int modifyGlobalPermission(uint32_t removeBits, uint32_t addBits, bool onlyCurrent);
    int modifyGlobalPresenterPermission(uint32_t removeBits, uint32_t addBits);
    int modifyGlobalContol(uint32_t removeBits, uint32_t addBits);
    int modifyGlobalFlag(uint32_t removeBits, uint32_t addBits);
    // Brings the own permissions into line with a global value (changed: the bits of an only-current change).
    int modifyAllPermission(uint32_t newPermission, uint32_t oldPermission, uint32_t changed);
    void onModifyMeetingSyncLayout(const MtgSyncLayout& layout);
    // Peer messages 11-14 as they reach the own client (after the message code checked that the sender
    // is the host or an assistant).
    int onRecvAddPermission(uint32_t bits);
    int onRecvRemovePermission(uint32_t bits);
    int onRecvAddVideoPermission(const std::string& sourceId, bool requestFirstly);
    int onRecvRemoveVideoPermission(const std::string& sourceId);
    // A remote participant's roster data changed its permission bits.
    void onRemotePermissionChanged(MtgUser* user, uint32_t newPermission);
    void onRemoteVideoPermissionChanged(MtgUserVideo* video, uint32_t oldPermission);

    // ----- roster data, peer messages and the media room events (MtgControlRoster.cpp,
    // MtgControlMessages.cpp) -----
    // Publishes the own roster data: the collaboration engine's answer.
    int _sendMyRosterData();
    // A roster update of a participant (`join` for the first one, when it joins).
    // `announce` false takes a join in quietly: the participant is one the application already lists.
    void onUserExtendedData(MtgUser* user, const char* displayName, const char* text, bool join,
                            bool announce = true);
    // 0; 3 for an empty or unreadable text; 6 without a record.
    int _decodeRosterData(MtgUser* user, const char* text);
    void onRemoteStatusChanged(MtgUser* stored, MtgUser* decoded);
    void onRemoteWeightChanged(MtgUser* stored, uint8_t weight);
    void onRemoteVideoInfoChanged(MtgUser* stored, MtgUser* decoded);
    // A peer message other than the kick-out; `data` ends with its NUL within `length`.
    void onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length);
    void onUserLeave(uint32_t uid, MtgUserLeaveCause cause);
    void onUserAudioStart(uint32_t uid);
    void onUserAudioStop(uint32_t uid);
    void onUserVideoStart(uint32_t uid, const char* sourceId);
    void onUserVideoStop(uint32_t uid, const char* sourceId);
    // Builds a peer message (compact JSON, sorted keys, NUL-terminated) and sends it: 104 when it is longer
    // than the channel takes, else the collaboration engine's answer.
    virtual int _sendPeerMessage(uint32_t uid, const std::string& json);
    // The role the servers vouch for a participant (8 the host claim, 0-7 the user type): false when none is
    // known. By default read from the room's conference; tests hand in their own.
    using MtgRoleLookup = std::function<bool(uint32_t uid, uint8_t& role)>;
    void setRoleLookup(MtgRoleLookup lookup) { m_roleLookup = std::move(lookup); }
    // May this participant give host commands: a present participant vouched for as host or assistant, or
    // the current host of the meeting state.
    bool _mayCommand(uint32_t senderUid);
    // May the local user send them: host or assistant by its meeting token, or the current host.
    bool _selfMayCommand();
    // The meeting token's host claim, unless this meeting has shown it lost: a participant the servers vouch
    // for as host holds the role (the host password moved it). A stale claim never takes the role back.
    bool _selfHostClaim() const;
    // The devices the engine object selected: the own record's audio-device bit, and a camera bound to (or
    // taken from) a local video source; each change is published with the roster data.
    virtual int setRecordDevice(bool present);
    virtual int setPlaybackDevice(bool present);
    virtual int setVideoDevice(bool present, const char* sourceId, const char* sourceName);

    // Raised on the engine thread when the shared state changes.
    MtgSignal<MtgSyncInfo*> sigModifyMeetingSyncInfo;
    MtgSignal<uint32_t, uint32_t> sigModifyPresenter;  // old presenter, new presenter
    MtgSignal<MtgMeetingSyncType> sigModifyMeetingSyncType;
    MtgSignal<MtgMeetingSyncType> sigModifyFollowPresenterType;

protected:
    // What a received record changes. Each is given the decoded record and the participant whose change it
    // was (`writer`, role bits cleared; for a record of the join's snapshot, whoever wrote it last), so it can
    // check that the writer holds the role the record needs. The roles, layout and permission records are
    // taken up by their own code; until then they are logged and change nothing.
    virtual void onRemoteModifyHost(uint32_t uid, uint64_t writer);
    virtual void onRemoteModifyPresenter(uint32_t uid, uint64_t writer);
    virtual void onRemoteModifySyncer(uint32_t uid, uint64_t writer);
    virtual void onRemoteModifyGlobalOption(CRtMessageBlock* payload, uint8_t action, bool local, uint64_t writer);
    virtual void onRemoteModifyMeetingSyncLayout(uint8_t action, MtgSyncLayout& layout, uint64_t writer);
    virtual void onRemoteModifyMeetingSynchr(uint8_t action, uint32_t syncType, uint64_t writer);
    virtual void onRemoteModifyMeetingAntPermission(uint8_t action, MtgDataType dataType, bool allowed,
                                                    uint64_t writer);
    virtual void onRemoteModifyMeetingShareDataPermission(uint8_t action, MtgDataType dataType, bool allowed,
                                                          uint64_t writer);
    virtual void onRemoteModifyCallRoll(uint8_t action, CMtgPduCallRoll& record, uint64_t writer);
    virtual void onRemoteModifyExamination(uint8_t action, CMtgPduExamination& record, uint64_t writer);
    virtual void onRemoteModifyMtgState(uint8_t action, CMtgPduMtgState& record, uint64_t writer);

    // The permission and request steps a limiter answer leads to; their full forms come with the
    // permission requests.
    virtual void _notifyAppOpenLocalAudioResult();
    virtual void _notifyAppOpenLocalVideoResult(const std::string& sourceId);
    virtual int modifyPermission(uint32_t removeBits, uint32_t addBits);
    virtual int modifyVideoPermission(uint32_t removeBits, uint32_t addBits, const std::string& sourceId);
    virtual int _giveupReqPermission(uint32_t permission);
    virtual int _giveupReqVideoPermission(const std::string& sourceId);

    // ----- permission requests, broadcast queues and count limiters (MtgControlRequests.cpp) -----
    // The one way to an audio or video permission of the local user: a broadcast slot is acquired from the
    // room's count limiter. byGlobal: everyone may send; autoReq: a retry, not reported when refused;
    // firstly: serve the source first; requester: who hears of a refusal (0 the local user).
    virtual int _checkAudioPermission(bool byGlobal, bool autoReq, uint32_t requester);
    virtual int _checkVideoPermission(const std::string& sourceId, bool byGlobal, bool autoReq, bool firstly,
                                      uint32_t requester);
    // A permission was taken from that user or source: the head of the queue may ask for the slot.
    void _autoCheckAudioPermission(MtgUser* user);
    void _autoCheckVideoPermission(MtgUserVideo* video);
    void _insertAutoReqAudioPermission(MtgUser* user);
    void _insertAutoReqVideoPermission(MtgUserVideo* video);
    void _modifyAutoReqAudioPermission(MtgUser* user);
    void _modifyAutoReqVideoPermission(MtgUserVideo* video);
    void _eraseSelfAutoReqAudioPermission();
    void _eraseSelfAutoReqVideoPermission(MtgUserVideo* video);
    void _modifyGetPermissionButNotOpenAudio(bool notOpen);
    int _acquireAudioCountLimiter();
    int _acquireVideoCountLimiter(const std::string& sourceId);
    int _setAudioCountLimiter(uint32_t limit);
    int _setVideoCountLimiter(uint32_t limit);
    bool _isAboveMaxAudioBroadcastCount();
    bool _isAboveMaxVideoBroadcastCount();
    void _sendAudioOutOfRangeMsg(uint32_t uid);
    void _sendVideoOutOfRangeMsg(uint32_t uid, const std::string& sourceId);
    std::vector<uint32_t> _assistantUids();
    // The ready handling's part: the limits, and the requests remembered from before the meeting was ready.
    void _onFirstReadyLimits();
    void _onFirstReadyRequests();

public:
    // ----- local and remote media (MtgControlMedia.cpp); engine thread, the engine object carries the
    // public calls there -----
    virtual int openAudio();
    virtual int closeAudio();
    int setRecordMute(bool mute);
    int openVideo(MtgVideoProfileType profile, const char* sourceId, MtgVideoStreamMode mode);
    int closeVideo(const char* sourceId);
    int closeVideoWithReason(const char* sourceId, MtgOperateVideoCause cause);
    int openRemoteAudio(uint32_t uid, bool force);
    int closeRemoteAudio(uint32_t uid, bool force);
    int openRemoteVideo(uint32_t uid, const char* sourceId, MtgVideoProfileType profile);
    int closeRemoteVideo(uint32_t uid, const char* sourceId);
    int _unsubscribeVideo(uint32_t uid, const char* sourceId);
    // The holders of audio and video permission this client counts (any thread; for tools and tests).
    void broadcastCounts(uint32_t& audio, uint32_t& video);

protected:
    // Virtual so that tests can see what the roster and the live layout unsubscribe.
    virtual void unsubscribeVideo(uint32_t uid, const std::string& sourceId) {
        _unsubscribeVideo(uid, sourceId.c_str());
    }
    // A participant's permission or request bits changed in its roster data: by default the record takes
    // them and the control handler hears of it.
    virtual void onRemoteReqPermissionChanged(MtgUser* user, uint32_t reqPermission);
    virtual void onRemoteVideoPermissionChanged(MtgUser* user, MtgUserVideo* video, uint32_t oldPermission);
    virtual void onRemoteVideoReqPermissionChanged(MtgUser* user, MtgUserVideo* video, uint32_t oldReq);
    void _onMeetingFirstReady();
    void _keepLocalMediaForRejoin();
    int _modifyOwnDisplayName(const char* name);
    void _onMessageJson(uint32_t senderUid, const void* json);
    MtgRoleLookup m_roleLookup;

    // Limiter writes: action 4 under the audio tag, a source's tag, or a tag as it came back.
    int _releaseAudioCountLimiter();
    int _releaseVideoCountLimiter(const std::string& sourceId);
    int _releaseVideoCountLimiterTag(uint32_t tag, const std::string& sourceId);
    void _earseReqAudioQueue();
    void _earseReqVideoQueue(const std::string& sourceId);
    void _earseAudioDefaultBroadcastQueue();
    void _earseVideoDefaultBroadcastQueue(const std::string& sourceId);

    // The role the servers vouch for a participant (bit 8 the host claim, bits 0-2 the user type); 0 when
    // nothing is known of it.
    virtual uint8_t _vouchedRole(uint64_t uid);
    // Whether the writer of a received change may make it (see MtgControlRoles.cpp); a refused change is
    // logged with its writer.
    enum MtgWriterRight : uint32_t {
        kWriterHost = 1,
        kWriterAssistant = 2,
        kWriterPresenter = 4,
        kWriterSyncer = 8,
        kWriterVouchedHost = 16,
        kWriterCreateWithoutHost = 32,  // a create while the meeting has no host present
        kWriterAnyWithoutHost = 64,     // any change while the meeting has no host present
    };
    bool _writerMay(const char* what, uint8_t action, uint64_t writer, uint32_t rights);
    // The host writes its own copy back over a record it refused, so the server's copy, which a newcomer
    // takes from the snapshot, is the meeting's again. Present participants see no change from it.
    void _restoreRecord(const std::string& path);
    bool _hostPresent();
    bool _selfIsAssistant() const;
    bool _selfIsLiveUser() const;
    // Whether the shared data tree holds the path (as far as this client has seen it).
    virtual bool _pathExists(const char* path);
    // Writes one record to its path: create when the path is absent, else update. createOnly: create, or
    // 104 without writing when the path exists (a create would overwrite the meeting's current value).
    int _writeRecord(CMtgPduJson& record, const char* path, uint8_t attrib, bool createOnly);
    int _setRole(const char* path, uint32_t uid, const char* name);
    void _onFirstReadyRoles();
    int _modifyGlobalOption(uint8_t action, uint32_t range);
    void onModifyGlobalPermission(uint32_t oldPermission, uint32_t newPermission, uint32_t changed);
    void onModifyGlobalPresenterPermission(uint32_t newPermission);
    void onModifyGlobalControl(uint32_t oldControl, uint32_t newControl);
    void onModifyGlobalFlag(uint32_t oldFlag, uint32_t newFlag);
    int _setSwitch(bool annotation, MtgDataType dataType, bool allowed);
    void _makeupAudioPermission(MtgUser* user);
    void _makeupVideoPermission(MtgUserVideo* video);
    // Publishes the own roster data after a change of the own bits: 0 or the roster's code.
    virtual int _publishMyRosterData();

    // Back to the reset values (the conference, the handlers, the open time and the rejoin flags stay).
    void _clear();

    // Runs fn on the engine thread and answers its result, whatever its type (64-bit values stay whole).
    template <class F>
    auto _onEngineThread(F&& fn) -> std::invoke_result_t<F>;

    // Members, engine thread only.
    uint32_t m_globalPermission = 0;
    uint32_t m_globalControl = 0;
    uint32_t m_presenterPermission = 0;
    uint32_t m_permissionChange = 0;
    uint32_t m_globalFlag = 0;
    bool m_bMeetingReady = false;
    bool m_bRejoin = false;
    uint64_t m_conference = 0;
    uint32_t m_meetingStatus = 0;
    uint32_t m_meetingSyncType = kMtgSyncFreeDefault;
    uint32_t m_followPresenterType = kMtgSyncFreeDefault;
    MtgSyncLayout m_syncLayout;
    bool m_bAntWBPermission = true;
    bool m_bAntSSPermission = false;
    bool m_bShareSSPermission = false;
    bool m_bShareWBPermission = false;
    tyx::ITyxEngine* m_engine;
    IMeetingControlEvHandler* m_ctrlHandler = nullptr;
    IMtgEngineEvHandler* m_handler;
    IEduControlEvHandler* m_eduHandler = nullptr;
    MtgUserManagerImpl* m_users;
    MtgConfig* m_config;
    // The role holders are read from any thread (getHostUid and its twins): whole 32-bit values.
    std::atomic<uint32_t> m_presenter{0};
    std::atomic<uint32_t> m_host{0};
    std::atomic<uint32_t> m_syncer{0};
    MtgUser* m_selfUser = nullptr;
    uint64_t m_openTime = 0;
    uint64_t m_meetingId = 0;
    uint32_t m_meetingType = 0;
    std::vector<uint32_t> m_audioBroadcasters;
    std::vector<MtgVideoBroadcaster> m_videoBroadcasters;
    std::list<MtgUserItem> m_autoReqAudioQueue;
    std::list<MtgUserVideoItem> m_autoReqVideoQueue;
    std::list<std::string> m_acquiringVideoSources;
    bool m_bAcquiringAudioLimiter = false;
    bool m_bGetPermissionButNotOpenAudio = false;
    bool m_bDefaulOpenAudio = false;
    bool m_bDefaultOpenVideo = false;
    std::list<MtgMessageItem> m_defaultBroadcastQueue;
    bool m_bLeaveMeetingReady = false;
    bool m_bBeforeFirstlyBecomeHost = true;
    // Our token's host claim was seen lost (kept across rejoins of one meeting, cleared by a new join).
    bool m_hostClaimLost = false;
    uint32_t m_checkHostPwdTaskId = 0;
    uint32_t m_meetingInfoTaskId = 0;
    uint32_t m_lockTaskId = 0;
    std::vector<uint32_t> m_audioStartedUids;
    std::vector<uint32_t> m_audioOnUids;
    std::vector<MtgVideoBroadcaster> m_videoStartedSources;
    std::vector<MtgVideoBroadcaster> m_videoOnSources;
    std::list<MtgUserVideo*> m_liveVideos;
    std::list<MtgMessageItem> m_reqQueue;
    MtgMeetingInfo m_meetingInfo;
    CRtThread* m_thread = nullptr;
    CMtgRestApiImpl* m_rest = nullptr;

    // ----- classroom controls, chat permission, meeting lock, sorted user list, the meeting service's
    // queries at first ready (MtgControlEdu.cpp) and the live layout (MtgControlLive.cpp) -----
public:
    // The live layout text of the live module (engine thread); only the live user acts on it.
    void onLiveLayoutInfo(const char* json);
    // 0 decoded (regions appended to `layout`), 3 empty text or bad format, 6 no layout given.
    int _decodeLiveLayoutData(MtgSyncLayout* layout, const char* json);
    // Given the meeting token the meeting service hands a participant whose host password was right: the
    // engine object joins the room again with it, so the servers vouch for the host role.
    using MtgHostTokenHandler = std::function<void(const std::string& meetingToken)>;
    void setHostTokenHandler(MtgHostTokenHandler handler) { m_hostTokenHandler = std::move(handler); }
    // The next first ready takes the host role (the room was joined again with a key that vouches for it).
    void takeHostOnNextReady() { m_bTakeHostOnReady = true; }
    // The videos in the live picture (live user only), for tests.
    const std::list<MtgUserVideo*>& liveVideos() const { return m_liveVideos; }

protected:
    // 6 not joined, 10000 when the local user is neither host nor assistant, else 0.
    int _eduSendCheck(const char* what);
    int _writeEduRecord(CMtgPduJson& record, const char* path, const char* what);
    int _writePage(bool callRoll, uint32_t state, const char* hostUrl, const char* attendeeUrl, const char* what);
    int _stopPage(bool callRoll, const char* what);
    bool _eduWriterMay(const char* what, uint8_t action, uint64_t writer);
    void onRemoteModifyLockScreen(CMtgPduLockScreen& record, uint64_t writer);
    void onRemoteModifyChatPermission(CMtgPduChatPermission& record, uint64_t writer);
    void onRemoteModifySortedUserList(CMtgPduMtgSortedUserList& record, uint64_t writer);
    std::string _serviceUrl(const char* api) const;
    uint64_t _serverSeconds() const;
    // "&uid=..&roomKey=..": who this participant is, proven with the room key of its meeting token.
    std::string _proof() const;
    int _lockRequest(bool lock);
    int _writeSortedUserList(const std::string& list);
    void _onFirstReadyEdu();
    void _runServiceQueries();
    int _queryMeetingInfo();
    int _querySortedUserList();
    void onRestApiCheckHostPwd(int code, std::string& body);
    void onRestApiLockMeeting(bool lock, int code, std::string& body);
    void onRestApiGetMeetingInfo(int code, std::string& body);
    void onRestApiGetSortedUserList(int code, std::string& body);
    // The web request task of each kind (only the latest one's reply is taken).
    int32_t m_hostPwdTask = 0;
    int32_t m_lockTask = 0;
    int32_t m_infoTask = 0;
    int32_t m_sortedGetTaskId = 0;
    int32_t m_sortedSetTaskId = 0;
    MtgHostTokenHandler m_hostTokenHandler;
    bool m_bTakeHostOnReady = false;

private:
    template <class Record>
    bool _decodeOrDrop(const OxemUpdate& update, Record& record);
    void _dispatch(OxemUpdate& update);
    // The classroom records of the join's snapshot wait for the first ready: then the host and the present
    // participants' roles are known, and each is dispatched under the same writer rule as a live change.
    static constexpr size_t kMaxHeldEduRecords = 256;
    bool m_holdEduRecords = false;
    std::vector<OxemUpdate> m_heldEduRecords;
    void _releaseHeldEduRecords();
    uint64_t m_dispatchWriter = 0;
    uint8_t m_dispatchAction = 0;  // the action of the change being dispatched
    std::string m_dispatchPath;    // and its path
};

// The orders of the automatic request queues (a sort by them is not stable).
bool compareAutoReqAudioDesc(const MtgControlImpl::MtgUserItem& a, const MtgControlImpl::MtgUserItem& b);
bool compareAutoReqVideoDesc(const MtgControlImpl::MtgUserVideoItem& a, const MtgControlImpl::MtgUserVideoItem& b);

template <class F>
auto MtgControlImpl::_onEngineThread(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    CRtThread* thread = m_thread;
    if (!thread || CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return fn();
    R result{};
    bool ran = false;
    int r = RtRunOnThreadSyn(thread, [&] {
        result = fn();
        ran = true;
        return 0;
    });
    if (r < 0 || !ran) {
        if constexpr (std::is_same_v<R, int32_t>) return kMtgErrState;
        return R{};
    }
    return result;
}

}  // namespace mtg
