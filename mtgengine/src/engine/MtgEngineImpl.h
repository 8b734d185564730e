// The meeting core engine object: owns the collaboration engine, the configuration, the participants, the
// meeting control object, the meeting service's web client and the module cores; it is at the same time the
// collaboration engine's event handler and statistics observer. All of its work runs on the engine thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "info/MtgMeetingInfo.h"
#include "mtg/IMtgEngine.h"
#include "mtg/IMtgModules.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"
#include "tyx/TyxStats.h"

namespace mtg {

class MtgConfig;
class MtgControlImpl;
class MtgUserManagerImpl;
class MtgSvrRecordImpl;
class CMtgLiveImpl;
class CMtgAudioDeviceManagerImpl;
class CMtgVideoDeviceManagerImpl;
class CScreenShareImpl;
class CMtgWhiteboardImpl;
class CMtgRestApiImpl;
struct MtgUser;

// How the engine object makes and releases its collaboration engine; by default createTyxEngine and
// destroyTyxEngine. Tests hand in a fake.
struct MtgTyxEngineFactory {
    std::function<tyx::ITyxEngine*()> create;
    std::function<void(tyx::ITyxEngine*)> destroy;
};

class MtgEngineImpl : public IMtgEngine,
                      public tyx::ITyxEngineEvHandler,
                      public tyx::ITyxMediaExEvHandler,
                      public tyx::ITyxEngineMediaStatsObserver,
                      public IMtgAudioDeviceManagerHandler,
                      public IMtgVideoDeviceManagerHandler,
                      public IMtgLiveLayoutHandler,
                      public sigslot::has_slots<sigslot::single_threaded> {
public:
    struct MtgVideoDeviceInfo {
        std::string deviceId;
        std::string deviceName;
        std::string sourceId;
        std::string sourceName;
    };

    MtgEngineImpl();
    explicit MtgEngineImpl(MtgTyxEngineFactory factory);
    ~MtgEngineImpl() override;
    MtgEngineImpl(const MtgEngineImpl&) = delete;
    MtgEngineImpl& operator=(const MtgEngineImpl&) = delete;

    // IMtgEngine
    int32_t initialize(const char* appKey, IMtgEngineEvHandler* handler) override;
    int32_t getInterface(MtgInterfaceIdType iid, void** out) override;
    int32_t createMeeting(const char* topic, const char* userDisplayName, const char* userName,
                          const char* option) override;
    int32_t closeMeeting() override;
    int32_t joinMeeting(const char* meetingToken, uint64_t meetingId, uint32_t uid,
                        const char* userDisplayName, const char* userName, const char* option) override;
    int32_t leaveMeeting() override;
    int32_t rejoinMeeting() override;
    int32_t openAudio() override;
    int32_t closeAudio() override;
    int32_t setRecordMute(bool mute) override;
    int32_t openVideo(MtgVideoProfileType profile, const char* sourceId, MtgVideoStreamMode mode) override;
    int32_t closeVideo(const char* sourceId) override;
    int32_t closeVideoWithReason(const char* sourceId, MtgOperateVideoCause cause) override;
    int32_t openRemoteAudio(uint32_t uid, bool force) override;
    int32_t closeRemoteAudio(uint32_t uid, bool force) override;
    int32_t openRemoteVideo(uint32_t uid, const char* sourceId, MtgVideoProfileType profile) override;
    int32_t closeRemoteVideo(uint32_t uid, const char* sourceId) override;
    int32_t subscribeAudio(uint32_t uid) override;
    int32_t unsubscribeAudio(uint32_t uid) override;
    int32_t subscribeVideo(uint32_t uid, MtgVideoProfileType profile, const char* sourceId) override;
    int32_t unsubscribeVideo(uint32_t uid, const char* sourceId) override;
    int32_t addOrUpdateVideoCanvas(void* view, uint32_t uid, MtgVideoRenderMode mode, const char* bkColor,
                                   const char* sourceId) override;
    int32_t removeVideoCanvas(void* view) override;
    int32_t sendMessage(uint32_t uid, const char* text) override;
    int32_t sendMessage(uint32_t uid, const uint8_t* data, uint32_t length) override;
    int32_t sendChat(uint32_t receiverUid, const char* receiverName, const char* text) override;
    int32_t setStatsObserver(IMtgEngineMediaStatsObserver* observer) override;
    int32_t setOption(MtgOptionType type, void* data, uint32_t size) override;
    int32_t startAudioDump(const char* filePath, int64_t maxFileSize) override;
    int32_t stopAudioDump() override;
    int32_t setAudioMode(MtgAudioMode mode) override;

    // tyx::ITyxEngineEvHandler
    void onRoomInfo(unsigned long long handle) override;
    void onJoinRoom(unsigned long long roomId, unsigned uid, int result) override;
    void onRoomReady() override;
    void onLeaveRoom(int reason) override;
    void onUserJoin(unsigned uid, const char* name, const char* extendedData) override;
    void onUserInfo(unsigned uid, const char* name, const char* extendedData) override;
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) override;
    void onUserAudioStart(unsigned uid) override;
    void onUserAudioStop(unsigned uid) override;
    void onUserVideoStart(unsigned uid, const char* sourceId) override;
    void onUserVideoStop(unsigned uid, const char* sourceId) override;
    void onFirstVideoFrame(const char* sourceId, int width, int height,
                           tyx::TyxVideoRotation rotation) override;
    void onVideoSizeChanged(const char* sourceId, unsigned width, unsigned height,
                            tyx::TyxVideoRotation rotation) override;
    void onAudioDeviceStateChanged(const char* deviceId, tyx::TyxAudioDeviceType type,
                                   tyx::TyxAudioDeviceState state) override;
    void onVideoDeviceStateChanged(const char* deviceId, tyx::TyxVideoDeviceType type,
                                   tyx::TyxVideoDeviceState state) override;
    void onRecordVolumeIndication(unsigned volume) override;
    void onPlaybackVolumeIndication(unsigned volume) override;
    void onUserFirstVideoFrame(unsigned uid, const char* sourceId, int width, int height,
                               tyx::TyxVideoRotation rotation) override;
    void onUserVideoSizeChanged(unsigned uid, const char* sourceId, unsigned width, unsigned height,
                                tyx::TyxVideoRotation rotation) override;
    void onUserAudioVolumeIndication(unsigned uid, unsigned volume) override;
    void onNetworkQuality(unsigned sendQuality, unsigned recvQuality) override;
    void onMessage(unsigned senderUid, const unsigned char* data, unsigned length) override;
    void onActiveSpeaker(const unsigned* uids, unsigned count) override;
    void onRoomFailover(tyx::TyxFailoverState state) override;
    void onDisconnect(int reason) override;

    // tyx::ITyxMediaExEvHandler
    void onUserAudioMute(unsigned uid) override;
    void onUserAudioUnmute(unsigned uid) override;

    // tyx::ITyxEngineMediaStatsObserver
    void onVideoSendStats(tyx::TyxEngineVideoSendStats& stats) override;
    void onVideoRecvStats(tyx::TyxEngineVideoRecvStats& stats) override;
    void onAudioSendStats(tyx::TyxEngineAudioSendStats& stats) override;
    void onAudioRecvStats(tyx::TyxEngineAudioRecvStats& stats) override;
    void onVideoSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) override;
    void onVideoRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) override;
    void onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats& stats) override;
    void onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats& stats) override;
    void onScreenShareSendStats(tyx::TyxEngineVideoSendStats& stats) override;
    void onScreenShareRecvStats(tyx::TyxEngineVideoRecvStats& stats) override;
    void onScreenShareSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) override;
    void onScreenShareRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) override;
    void onSystemStats(tyx::TyxEngineSystemStats& stats) override;

    // Module-core callbacks
    void onRecordDeviceSelect(const char* deviceId) override;
    void onPlaybackDeviceSelect(const char* deviceId) override;
    void onVideoDeviceSelect(const char* deviceId, const char* sourceId, const char* deviceName) override;
    void onLiveLayoutInfo(const char* json) override;

    // Read access for the engine's own components and tests (engine thread).
    MtgConfig* config() const { return m_config; }
    MtgUserManagerImpl* users() const { return m_userManager; }
    MtgControlImpl* control() const { return m_control; }
    CMtgWhiteboardImpl* whiteboard() const { return m_whiteboard; }
    CMtgLiveImpl* live() const { return m_live; }
    // The selected devices and the camera bound to each video source (engine thread).
    const std::string& selectedRecordDevice() const { return m_selectedRecordDevice; }
    const std::string& selectedPlaybackDevice() const { return m_selectedPlaybackDevice; }
    const std::map<std::string, MtgVideoDeviceInfo>& cameraBindings() const { return m_cameraBindings; }
    CMtgRestApiImpl* rest() const { return m_rest; }
    tyx::ITyxEngine* tyxEngine() const { return m_tyxEngine; }
    CRtThread* engineThread() const { return m_engineThread; }
    uint64_t conferenceHandle() const { return m_conferenceHandle; }
    int32_t meetingState() const { return m_meetingState; }
    const MtgMeetingInfo& meetingInfo() const { return m_meetingInfo; }
    bool kickedOut() const { return m_kickedOut; }

private:
    int32_t _initialize(const char* appKey, IMtgEngineEvHandler* handler);
    void _uninitialize();
    int32_t _setOption(MtgOptionType type, void* data, uint32_t size);
    int32_t _setStatsObserver(IMtgEngineMediaStatsObserver* observer);
    void* _tyxInterface(tyx::TYX_INTERFACE_ID_TYPE id);

    // Meeting life cycle (engine thread).
    int32_t _createMeeting(const char* topic, const char* userDisplayName, const char* userName);
    int32_t _closeMeeting();
    int32_t _joinMeeting(const char* meetingToken, uint64_t meetingId, uint32_t uid, const char* userDisplayName,
                         const char* userName, const char* option);
    int32_t _leaveMeeting();
    int32_t _rejoinMeeting();
    int32_t _webCreateMeeting();
    int32_t _webJoinMeeting();
    int32_t _webCloseMeeting();
    int32_t _serverJoinMeeting(const std::string& token, bool fromCaller);
    void onRestApiCreateMeeting(int code, std::string& body);
    void onRestApiJoinMeeting(int code, std::string& body);
    void onRestApiCloseMeeting(int code, std::string& body);
    void _onCloseMeetingNotify(int32_t result, bool notify);
    void _onCloseMeetingFail(int32_t result, bool notify);
    void _clearData(bool all);
    void _notifyJoinMeeting(int32_t result);
    // A kick-out message from a participant: honoured only from the host or an assistant.
    void _onKickOut(uint32_t fromUid);
    // A peer message as built (compact JSON) with its NUL: 104 when longer than the channel takes.
    int32_t _sendPeerJson(uint32_t uid, const std::string& json);
    // The conference server's time in seconds, 0 before a conference was reported.
    uint64_t _serverTime() const;
    // Runs fn on the engine thread (directly when already there, else waiting for it); 6 before a
    // successful initialize.
    template <class F>
    int32_t _onEngineThread(F&& fn);
    // The host password was right and the meeting service gave a meeting token that vouches for the host
    // role: leave the conference and join it again with that token (state 7 while leaving).
    void _onHostToken(const std::string& token);
    void _onLeftForHost();
    // Ends the quiet join with the host key; the participants of the old conference that the new one
    // did not bring back are reported gone.
    void _endHostRejoin();
    std::string m_hostToken;
    // From the leave for the host role until the new conference is ready: to the application it is the
    // same meeting, so this join and the participants it already knows (m_hostRejoinUids, those not seen
    // again yet) are not announced again.
    bool m_hostRejoin = false;
    std::set<uint32_t> m_hostRejoinUids;
    // The participants present when the connection was lost and not yet seen again by the rejoin: those
    // still missing when the rejoined room is ready left meanwhile and are reported gone.
    std::set<uint32_t> m_outageUids;
    void _endOutage();

    MtgTyxEngineFactory m_factory;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_ready{false};  // initialize succeeded: modules exist, engine thread known
    tyx::ITyxEngine* m_tyxEngine = nullptr;
    IMtgEngineEvHandler* m_evHandler = nullptr;
    IMtgEngineMediaStatsObserver* m_statsObserver = nullptr;
    int32_t m_createTaskId = 0;
    int32_t m_joinTaskId = 0;
    int32_t m_closeTaskId = 0;
    uint64_t m_conferenceHandle = 0;
    int32_t m_meetingState = 0;
    MtgMeetingInfo m_meetingInfo;
    bool m_kickedOut = false;
    std::map<std::string, MtgVideoDeviceInfo> m_cameraBindings;
    std::string m_selectedRecordDevice;
    std::string m_selectedPlaybackDevice;
    MtgUser* m_selfUser = nullptr;
    MtgControlImpl* m_control = nullptr;
    MtgUserManagerImpl* m_userManager = nullptr;
    MtgSvrRecordImpl* m_svrRecord = nullptr;
    CMtgLiveImpl* m_live = nullptr;
    CMtgAudioDeviceManagerImpl* m_audioDeviceManager = nullptr;
    CMtgVideoDeviceManagerImpl* m_videoDeviceManager = nullptr;
    CScreenShareImpl* m_screenShare = nullptr;
    CMtgWhiteboardImpl* m_whiteboard = nullptr;
    CMtgRestApiImpl* m_rest = nullptr;
    MtgConfig* m_config = nullptr;
    CRtThread* m_engineThread = nullptr;
};

template <class F>
int32_t MtgEngineImpl::_onEngineThread(F&& fn) {
    CRtThread* thread = m_engineThread;
    if (!m_ready || !thread) return kMtgErrState;
    if (CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return fn();
    int r = RtRunOnThreadSyn(thread, std::forward<F>(fn));
    return r < 0 ? kMtgErrState : r;
}

}  // namespace mtg
