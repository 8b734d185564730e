// The collaboration engine object: owns every component of a meeting's collaboration side and runs them on
// one engine thread (the media engine's default network thread).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "annotation/AntFileStore.h"
#include "annotation/ShareAnnotation.h"
#include "devices/TyxAudioDeviceManager.h"
#include "devices/TyxVideoDeviceManager.h"
#include "engine/TyxDeviceConfigManager.h"
#include "media/MediaServerConn.h"
#include "fsm/fsm_connect.h"
#include "live/LiveImpl.h"
#include "machine/TyxAppleDev.h"
#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaProbe.h"
#include "rest/RestApiImpl.h"
#include "room/TyxRoom.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "share/ScreenShareImpl.h"
#include "signal/SignalServerConn.h"
#include "svrrecord/SvrRecordImpl.h"
#include "tyx/ITyxEngine.h"
#include "tyx/TyxRoomTypes.h"
#include "whiteboard/WhiteboardImpl.h"

namespace tyx {

// The folder (with its trailing '/') for annotation background images; set by every successful
// initialisation and by setLocalTempDirPath.
extern std::string g_tempPath;

// The collaboration service's default address (a deployment value: our local service's usual place).
inline constexpr const char* kDefaultServerAddress = "https://127.0.0.1:8443";

class CTyxEngineImpl : public ITyxEngine,
                       public ITyxMediaEx,
                       public ovrtc::IRTCLogSink,
                       public sigslot::has_slots<sigslot::multi_threaded_local>,
                       public IRtTimerHandler,
                       public ov_probe::IProbeControllerSink {
public:
    CTyxEngineImpl();
    ~CTyxEngineImpl() override;

    // ITyxEngine
    int initialize(const char* appKey, ITyxEngineEvHandler* handler) override;
    int initialize(const TyxEngineConfig& config) override;
    int getInterface(TYX_INTERFACE_ID_TYPE id, void** out) override;
    int joinRoom(const char* roomToken, const char* roomName, unsigned uid, const char* userDisplayName,
                 const char* userData) override;
    int leaveRoom() override;
    int rejoinRoom() override;
    int modifyDisplayName(const char* name) override;
    int sendExtendedUserData(const char* data) override;
    int setAudioMode(TyxAudioMode mode) override;
    int enableLocalAudio(bool enable) override;
    int startAudio() override;
    int stopAudio() override;
    int muteAudio() override;
    int unmuteAudio() override;
    int startVideo(TyxVideoProfileType profile, const char* sourceId, TyxVideoStreamMode mode) override;
    int stopVideo(const char* sourceId) override;
    int muteVideo(const char* sourceId) override;
    int unmuteVideo(const char* sourceId) override;
    int subscribeAudio(unsigned uid) override;
    int unsubscribeAudio(unsigned uid) override;
    int startAudioRecording(unsigned uid, const char* path, int quality) override;
    int stopAudioRecording(unsigned uid) override;
    int startAudioDump(const char* path, long long maxFileSize) override;
    int stopAudioDump() override;
    int subscribeVideo(unsigned uid, TyxVideoProfileType profile, const char* sourceId) override;
    int unsubscribeVideo(unsigned uid, const char* sourceId) override;
    int addOrUpdateVideoCanvas(void* canvas, unsigned uid, TyxVideoRenderMode mode, const char* bkColor,
                               const char* sourceId) override;
    int removeVideoCanvas(void* canvas) override;
    int snapshot(unsigned uid, const char* sourceId) override;
    int sendMessage(unsigned uid, const unsigned char* data, unsigned length) override;
    int setStatsObserver(ITyxEngineMediaStatsObserver* observer) override;
    int setOption(TyxEngineOptionType type, void* value, unsigned size) override;

    // IRtTimerHandler: the engine schedules no timer of its own.
    void OnTimeout(const CRtTimeValue&, void*) override {}
    // ITyxMediaEx
    int setEventHandler(ITyxMediaExEvHandler* handler) override;
    int enableMediaDataCallback(bool enable) override;
    // ovrtc::IRTCLogSink
    void writeLog(int level, int flags, const char* text, int length) override;

    // For tests and tools.
    bool isInitialized() const { return m_initialized; }
    CRtThread* engineThread() const { return m_thread; }
    CSignalServerConn* signalServerConn() const { return m_signalConn.get(); }
    CMediaServerConn* mediaServerConn() const { return m_mediaConn.Get(); }
    CScreenShareImpl* screenShare() const { return m_screenShare.get(); }
    CRestApiImpl* restApi() const { return m_restApi.Get(); }
    RoomState roomState() const { return m_roomState; }
    // The join state machine (read it on the engine thread).
    const fsm_connect& joinMachine() const { return m_fsm; }
    const std::string& serverAddress() const { return m_serverAddress; }
    TyxVideoProfileType maxVideoProfile() const { return m_localUser.maxProfile; }
    const TyxUser& localUser() const { return m_localUser; }
    bool useSimulcast() const { return m_useSimulcast; }
    bool onlyTwoParticipants() const { return m_onlyTwoParticipants; }
    CWhiteboardImpl* whiteboard() const { return m_whiteboard.get(); }
    // Annotation on shared screens: this engine drives its room events, the screen share answers its
    // annotation operations with it (see annotation/ShareAnnotation.h).
    CShareAnnotation* shareAnnotation() const { return m_shareAnt.get(); }
    CSvrRecordImpl* svrRecord() const { return m_svrRecord.get(); }
    CLiveImpl* live() const { return m_live.get(); }

    // The machine's capacity level to the local user's maximum video profile.
    static TyxVideoProfileType MaxProfileForCapacity(int level);

    // Room events (engine thread, except OnProbeResult).
    void onSignalServerJoin(uint32_t uid, int result);
    void onSignalServerLeave(int result);
    void onSignalRosterRecved();
    void onSignalRoomReady();
    void onSignalServerDisconnect(int reason, int64_t serverReason);
    void onMediaServerJoin(uint32_t uid, int result);
    void onMediaServerDisconnect(int reason, int64_t serverReason);
    void onMediaServerPreLeaveRoom();
    void onRoomJoinSucceed();
    void onRestApiJoinRoom(int status, std::string& body);
    // Server recording and live streaming: the default layouts, built by the participant with the lowest uid
    // from the enabled videos, and the invitation of their servers.
    void onCheckSendDefaultSvrRecordLayout();
    void onCheckSendDefaultLiveLayout();
    void onCheckInviteServer(int type);
    void OnProbeResult(const ov_probe::ProbeResult& result, const char* detail) override;

    // Device handlers (engine thread).
    void onAudioDeviceSelectionChanged(bool changed);
    void onSetMediaServerHeartbeatResume();
    void onVideoSourceChanged(const char* deviceId, const char* sourceId);
    void onAudioDeviceStateChanged(const char* deviceId, TyxAudioDeviceType type, TyxAudioDeviceState state);
    void onVideoDeviceStateChanged(const char* deviceId, TyxVideoDeviceType type, TyxVideoDeviceState state);

private:
    // Runs fn on the engine thread (inline when already there) and returns its result.
    template <class F>
    int _onEngineThread(F&& fn) {
        if (!m_thread || CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
        return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
    }
    int _initialize(const char* appKey, ITyxEngineEvHandler* handler);
    int _initializeWithConfig(const TyxEngineConfig& config);
    void _uninitialize();
    void _setRoomState(RoomState state);
    void _calcMaxVideoProfile();
    void _reportDeviceInfo();
    void _reportMediaDevice();
    void _createScreenShare();
    void _prepareTempFolder();
    int _roomCheck(const char* operation);
    int _joinRoom(const char* roomToken, const char* roomName, unsigned uid, const char* userDisplayName,
                  const char* userData);
    int _leaveRoom();
    int _rejoinRoom();
    int _startJoinRoom(const std::string& token, bool synchronous);
    int _realJoinRoom(bool allowProbe, bool report);
    int _startIdcProbe();
    void _stopIdcProbe();
    void _onProbeResult(int code, const std::string& area, const std::string& detail);
    void _setOptionClusterDomainInfo();
    int webApiJoinRoom();
    void onRoomLeave(int reason);
    void onRoomDisconnect(int reason, bool mediaServer, int64_t serverReason);
    void _componentLeave();
    void _stopLocalAudioVideo(bool keepFlags);
    void _clearRoomInfo();
    void _raiseJoinRoom(uint64_t roomId, int result);
    uint32_t _elapsed() const;

    bool m_initialized = false;
    ITyxEngineEvHandler* m_evHandler = nullptr;
    std::string m_appKey;
    std::string m_serverAddress = kDefaultServerAddress;
    std::string m_logServerAddress;
    bool m_serverLogUser = false;  // this engine keeps the server log's uploader running
    bool m_onlyTwoParticipants = false;
    bool m_useSimulcast = true;
    std::string m_configuredArea;
    std::string m_probedArea;
    bool m_evaluate = true;
    TyxVideoProfileType m_savedProfile = kVideoProfileHD720P;
    unsigned char m_option1[16] = {};
    fsm_connect m_fsm;
    std::unique_ptr<CSignalServerConn> m_signalConn;
    CRtAutoPtr<CMediaServerConn> m_mediaConn;
    std::unique_ptr<CAudioDeviceManager> m_audioDevices;
    std::unique_ptr<CVideoDeviceManager> m_videoDevices;
    std::unique_ptr<CScreenShareImpl> m_screenShare;
    CRtAutoPtr<CRestApiImpl> m_restApi;
    std::unique_ptr<CTyxDeviceConfigManager> m_deviceConfig;
    std::unique_ptr<CAntFileStore> m_antFiles;
    std::unique_ptr<CWhiteboardImpl> m_whiteboard;
    std::unique_ptr<CShareAnnotation> m_shareAnt;
    std::unique_ptr<CSvrRecordImpl> m_svrRecord;
    std::unique_ptr<CLiveImpl> m_live;
    RoomState m_roomState = kRoomStateIdle;
    TyxRoom m_room;
    TyxUser m_localUser;
    ITyxMediaExEvHandler* m_mediaExHandler = nullptr;
    ITyxEngineMediaStatsObserver* m_statsObserver = nullptr;
    bool m_mediaDataCallback = false;
    CRtThread* m_thread = nullptr;
    uint32_t m_joinStartTick = 0;
    InternalJoinRoomStats m_joinStats;
    appleDev::CAppleUserData m_monitors;
    std::unique_ptr<ov_probe::ProbeController> m_probe;
    // Set while the probe runs; cleared on the engine thread when it stops (also when the engine goes). A
    // result the probe's thread posted checks it on the engine thread before it touches the engine.
    std::shared_ptr<std::atomic<bool>> m_probeLive;
    std::mutex m_probeMutex;  // m_probeLive as read by the probe's threads
};

}  // namespace tyx
