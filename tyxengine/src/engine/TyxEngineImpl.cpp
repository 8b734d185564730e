/*
 * Implements the engine behind the C entry points, with public calls running synchronously on one
 * engine thread: initialize runs on the default network thread, and later operations run on the
 * thread captured there, through ENGINE_CALL and _onEngineThread. _initialize builds each part
 * only if it is missing: the signal-server connection, the media-server connection with its audio
 * and video device managers, the file store, whiteboard, annotation, recording, live and screen
 * share. It also wires their sigslot signals into one another and into this object. _uninitialize
 * undoes all this on that same thread, cutting signal links before it releases the parts. Room
 * state set through _setRoomState is mirrored to the server log and to both device managers, and
 * operations that need a joined room go through _roomCheck.
 */
#include "engine/TyxEngineImpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

#include "log/ServerLog.h"
#include "log/TyxLog.h"
#include "log/TyxRedact.h"
#include "rtutil/RtUtil.h"
#include "tyx/TyxEngine.h"
#include "tyx/TyxTrace.h"
#include "engine/TyxEngineLog.h"

namespace tyx {

// Folder for pictures from other participants, shared by every engine in the process;
// _prepareTempFolder sets it on each successful initialize and setLocalTempDirPath sets it on
// request, so whichever runs last wins.
std::string g_tempPath;

namespace {

// True only for a non-null path that stat accepts and that names a directory; a null path
// short-circuits before stat is called.
bool _isDirectory(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Starts idle with an empty room and registers itself as the media engine's log sink, so writeLog
// receives its lines until _uninitialize removes the sink.
CTyxEngineImpl::CTyxEngineImpl() {
    m_room.clear();
    _setRoomState(kRoomStateIdle);
    ovrtc::setRTCLogSink(this);
}

// _uninitialize may hop to the engine thread and block until teardown finishes there;
// disconnect_all then cuts any sigslot links still pointing at this object before its members are
// destroyed.
CTyxEngineImpl::~CTyxEngineImpl() {
    _uninitialize();
    disconnect_all();
}


// ---- initialisation ----

int CTyxEngineImpl::initialize(const char* appKey, ITyxEngineEvHandler* handler) {
    // A second initialize is refused with 8 before any thread hop; the flag is read on the
    // caller's thread.
    if (m_initialized) {
        TYX_ERROR("kErrorAlreadyInitialized");
        return 8;
    }
    CRtThread* network = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    // The key is copied into a std::string the lambda owns, so it stays valid while the caller
    // blocks; a null key becomes empty, and RtRunOnThreadSyn hands back _initialize's result.
    std::string key = appKey ? appKey : "";
    return RtRunOnThreadSyn(network, [this, key, handler] { return _initialize(key.c_str(), handler); });
}

int CTyxEngineImpl::initialize(const TyxEngineConfig& config) {
    if (m_initialized) {
        TYX_ERROR("kErrorAlreadyInitialized");
        return 8;
    }
    CRtThread* network = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    // The config is copied into the lambda for the same reason: the call completes on another
    // thread.
    TyxEngineConfig copy = config;
    return RtRunOnThreadSyn(network, [this, copy] { return _initializeWithConfig(copy); });
}

// The log server address and client tag go to the uploader before _initialize, which applies
// m_logServerAddress again. Server address, preview, render, simulcast and two-participant options
// come only after _initialize succeeds, because they need the objects it creates.
int CTyxEngineImpl::_initializeWithConfig(const TyxEngineConfig& config) {
    CServerLogImpl* log = CServerLogImpl::instance();
    // The config's char arrays need not be NUL-terminated, so each is read with strnlen bounded by
    // its own array size; an empty field leaves the earlier value in place.
    std::string logUri(config.logServerURI, strnlen(config.logServerURI, sizeof config.logServerURI));
    if (!logUri.empty()) {
        m_logServerAddress = logUri;
        log->setServerURI(logUri.c_str());
    }
    std::string tag(config.clientTag, strnlen(config.clientTag, sizeof config.clientTag));
    if (!tag.empty()) log->setClientTag(tag.c_str());
    std::string appKey(config.appKey, strnlen(config.appKey, sizeof config.appKey));
    // On failure nothing after this point is applied and the code from _initialize is returned
    // unchanged.
    int ret = _initialize(appKey.c_str(), config.eventHandler);
    if (ret != 0) return ret;
    std::string server(config.serverURI, strnlen(config.serverURI, sizeof config.serverURI));
    if (!server.empty()) m_serverAddress = server;
    if (m_videoDevices) {
        m_videoDevices->SetPreviewMirror(config.localVideoMirrorPreview);
        m_videoDevices->SetPreviewRenderHw(config.renderHardware);
    }
    // Simulcast is the inverse of server transcoding: transcoding true gives simulcast 0, and both
    // flags reach the media connection as single bytes.
    m_useSimulcast = !config.serverTranscoding;
    TYX_INFO("useSimulcast=" << m_useSimulcast);
    if (m_screenShare) m_screenShare->setUseSimulcast(m_useSimulcast);
    if (m_mediaConn) {
        const unsigned char simulcast = m_useSimulcast ? 1 : 0, transcoding = config.serverTranscoding ? 1 : 0;
        m_mediaConn->setOption(ovrtc::kMirovaOptionSimulcast, &simulcast, 1);
        m_mediaConn->setOption(ovrtc::kMirovaOptionServerTranscoding, &transcoding, 1);
        m_mediaConn->SetVideoRenderHw(config.renderHardware);
    }
    m_onlyTwoParticipants = config.onlyTwoParticipants;
    return 0;
}

int CTyxEngineImpl::_initialize(const char* appKey, ITyxEngineEvHandler* handler) {
    // A null handler returns 3 before any state changes. Every creation step below is guarded by a
    // null check, so a later call after a partial failure reuses whatever was already built.
    if (!handler) return 3;
    m_evHandler = handler;
    m_appKey = appKey ? appKey : "";

    CServerLogImpl* log = CServerLogImpl::instance();
    // The engine registers with the log uploader once; m_serverLogUser records this so
    // _uninitialize calls stopForEngine exactly once for it.
    if (!m_serverLogUser) {
        m_serverLogUser = true;
        log->startForEngine();
    }
    log->setServerURI(m_logServerAddress.c_str());
    log->setAppKey(m_appKey.c_str());
    log->setProductName("tyxengine");
    log->setProductVersion(kVersion);

    std::string deviceId;
    appleDev::getDeviceId(deviceId);
    // The network and app-notification monitors started here are stopped in _uninitialize.
    m_monitors.startMonitorNetwork();
    m_monitors.startMonitorAppNotification();
    log->setDeviceInfo(deviceId.c_str());
    log->setNetworkInfo("");

    // The application key is the site's key: the log tells only whether one was given.
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "ITyxEngine init,appKey=" << TyxRedact(m_appKey) << ",evHandler=" << static_cast<const void*>(handler));
    _reportDeviceInfo();

    if (!m_signalConn) {
        m_signalConn = std::make_unique<CSignalServerConn>();
        int ret = m_signalConn->init(handler);
        // A signal connection that fails to init is discarded, so the next initialize builds a
        // fresh one.
        if (ret != 0) {
            TYX_ERROR("ITyxEngine init,init oxem failed,ret=" << ret);
            m_signalConn.reset();
            return ret;
        }
    }
    // Connecting only when m_sigJoinRoom has no slots keeps a reused connection from calling each
    // handler twice. A user change triggers both default-layout checks, for recording and for
    // live.
    if (m_signalConn->m_sigJoinRoom.is_empty()) {
        m_signalConn->m_sigJoinRoom.connect(this, &CTyxEngineImpl::onSignalServerJoin);
        m_signalConn->m_sigLeaveRoom.connect(this, &CTyxEngineImpl::onSignalServerLeave);
        m_signalConn->m_sigRosterReceived.connect(this, &CTyxEngineImpl::onSignalRosterRecved);
        m_signalConn->m_sigRoomReady.connect(this, &CTyxEngineImpl::onSignalRoomReady);
        m_signalConn->m_sigDisconnect.connect(this, &CTyxEngineImpl::onSignalServerDisconnect);
        m_signalConn->m_sigUsersChanged.connect(this, &CTyxEngineImpl::onCheckSendDefaultSvrRecordLayout);
        m_signalConn->m_sigUsersChanged.connect(this, &CTyxEngineImpl::onCheckSendDefaultLiveLayout);
    }
    // The calling thread, which is the network thread when reached through initialize, becomes the
    // engine thread that every part below and _uninitialize use.
    m_thread = CRtThreadManager::GetCurrentThread();
    // Must run before the device managers and the screen share are made, because both are created
    // with m_localUser.maxProfile.
    _calcMaxVideoProfile();
    if (!m_deviceConfig) m_deviceConfig = std::make_unique<CTyxDeviceConfigManager>(m_thread);
    if (!m_mediaConn) {
        CRtAutoPtr<CMediaServerConn> media(new CMediaServerConn());
        // The hardware-video flag comes from the device config manager, whose getVideoHw always
        // returns 0, so false is passed here.
        int ret = media->init(m_appKey.c_str(), handler, m_thread, m_signalConn.get(), m_deviceConfig->getVideoHw() != 0);
        // On failure m_mediaConn stays null, so no device managers are made and a later initialize
        // tries again.
        if (ret != 0) {
            TYX_ERROR("ITyxEngine init,init mirova failed,ret=" << ret);
            return ret;
        }
        m_mediaConn = media;
        m_audioDevices = std::make_unique<CAudioDeviceManager>(m_mediaConn->getMirova(),
                                                               m_mediaConn->getRtcAudioDeviceManager());
        m_audioDevices->init(handler, m_thread);
        m_audioDevices->sigAudioDevSelChg.connect(this, &CTyxEngineImpl::onAudioDeviceSelectionChanged);
        m_videoDevices = std::make_unique<CVideoDeviceManager>(m_mediaConn->getRtcVideoDeviceManager(),
                                                               m_localUser.maxProfile);
        m_videoDevices->sigVideoSourceChg.connect(this, &CTyxEngineImpl::onVideoSourceChanged);
        // First-frame and size-change events from local video go straight to the media connection,
        // not through this object.
        m_videoDevices->sigFirstVideoFrame.connect(m_mediaConn.Get(), &CMediaServerConn::onFirstVideoFrame);
        m_videoDevices->sigVideoSizeChanged.connect(m_mediaConn.Get(), &CMediaServerConn::onVideoSizeChanged);
        m_videoDevices->init(m_thread);
        // The new managers start with the current room state; later changes reach them through
        // _setRoomState.
        m_videoDevices->setRoomState(m_roomState);
        m_audioDevices->setRoomState(m_roomState);
        m_mediaConn->m_sigAudioDeviceStateChange.connect(this, &CTyxEngineImpl::onAudioDeviceStateChanged);
        m_mediaConn->m_sigVideoDeviceStateChange.connect(this, &CTyxEngineImpl::onVideoDeviceStateChanged);
        m_signalConn->m_sigUserJoin.connect(m_mediaConn.Get(), &CMediaServerConn::onSignalServerUserJoin);
        m_mediaConn->m_sigJoinRoom.connect(this, &CTyxEngineImpl::onMediaServerJoin);
        m_mediaConn->m_sigDisconnect.connect(this, &CTyxEngineImpl::onMediaServerDisconnect);
        m_mediaConn->m_sigPreLeaveRoom.connect(this, &CTyxEngineImpl::onMediaServerPreLeaveRoom);
        m_mediaConn->m_sigVideoListChange.connect(this, &CTyxEngineImpl::onCheckSendDefaultSvrRecordLayout);
        m_mediaConn->m_sigVideoListChange.connect(this, &CTyxEngineImpl::onCheckSendDefaultLiveLayout);
    }
    // Held by raw pointer, unlike the other parts; _uninitialize calls uninit on it and sets it to
    // null.
    if (!m_restApi) m_restApi = new CRestApiImpl();
    // The file store is made before the whiteboard and the annotation, which both receive a
    // pointer to it, and _uninitialize releases it after them.
    if (!m_antFiles) m_antFiles = std::make_unique<CAntFileStore>();
    if (!m_whiteboard) {
        m_whiteboard = std::make_unique<CWhiteboardImpl>();
        m_whiteboard->init(m_thread, m_antFiles.get());
    }
    if (!m_shareAnt) {
        m_shareAnt = std::make_unique<CShareAnnotation>();
        m_shareAnt->init(m_thread, m_antFiles.get());
    }
    if (!m_svrRecord) {
        m_svrRecord = std::make_unique<CSvrRecordImpl>();
        m_svrRecord->m_sigInviteServer.connect(this, &CTyxEngineImpl::onCheckInviteServer);
        m_svrRecord->m_sigCheckDefaultLayout.connect(this, &CTyxEngineImpl::onCheckSendDefaultSvrRecordLayout);
        // Invite results from the signal server are delivered to both the recording part and the
        // live part.
        m_signalConn->m_sigInviteServerResult.connect(m_svrRecord.get(), &CSvrRecordImpl::onInviteServer);
    }
    // Needs the media connection and the shared-screen annotation, so it comes after both; it
    // returns at once if the share already exists or there is no media connection.
    _createScreenShare();
    if (!m_live) {
        m_live = std::make_unique<CLiveImpl>();
        m_live->m_sigInviteServer.connect(this, &CTyxEngineImpl::onCheckInviteServer);
        m_live->m_sigCheckDefaultLayout.connect(this, &CTyxEngineImpl::onCheckSendDefaultLiveLayout);
        m_signalConn->m_sigInviteServerResult.connect(m_live.get(), &CLiveImpl::onInviteServer);
    }

    // The state machine pauses and resumes heartbeats on both connections. Media resume goes
    // through this object so that the roster's users can be passed along.
    m_fsm.sigDataServerHeartbeatPause.connect(m_signalConn.get(), &CSignalServerConn::setHeartbeartPause);
    m_fsm.sigDataServerHeartbeatResume.connect(m_signalConn.get(), &CSignalServerConn::setHeartbeartResume);
    m_fsm.sigMediaServerHeartbeatPause.connect(m_mediaConn.Get(), &CMediaServerConn::setHeartbeartPause);
    m_fsm.sigMediaServerHeartbeatResume.connect(this, &CTyxEngineImpl::onSetMediaServerHeartbeatResume);
    m_fsm.sigJoinSucceed.connect(this, &CTyxEngineImpl::onRoomJoinSucceed);

    // Set only after every part exists; until then getInterface and ENGINE_CALL refuse with 6.
    m_initialized = true;
    _reportMediaDevice();
    // Overwrites any folder set earlier through setLocalTempDirPath.
    _prepareTempFolder();
    ENGINE_MILESTONE("ITyxEngine init,success");
    return 0;
}

void CTyxEngineImpl::_createScreenShare() {
    if (m_screenShare || !m_mediaConn) return;
    // The shared-screen annotation is made first and goes last: the share answers its annotation operations
    // with it and hears its start, end and quality signals.
    m_screenShare =
        std::make_unique<CScreenShareImpl>(m_mediaConn->getMirova(), m_localUser.maxProfile, m_shareAnt.get());
    m_screenShare->init(m_thread);
    m_screenShare->setUseSimulcast(m_useSimulcast);
    CScreenShareImpl* share = m_screenShare.get();
    CMediaServerConn* media = m_mediaConn.Get();
    media->m_sigUserScreenShareStart.connect(share, &CScreenShareImpl::onUserScreenShareStart);
    media->m_sigUserScreenShareProfileUpdate.connect(share, &CScreenShareImpl::onUserScreenShareProfileUpdate);
    media->m_sigUserScreenShareStop.connect(share, &CScreenShareImpl::onUserScreenShareStop);
    media->m_sigScreenShareSendStats.connect(share, &CScreenShareImpl::onScreenShareSendStats);
    media->m_sigScreenShareRecvStats.connect(share, &CScreenShareImpl::onScreenShareRecvStats);
    media->m_sigScreenShareSendBweStats.connect(share, &CScreenShareImpl::onScreenShareSendBweStats);
    media->m_sigScreenShareRecvBweStats.connect(share, &CScreenShareImpl::onScreenShareRecvBweStats);
    media->m_sigCalcSendQuality.connect(share, &CScreenShareImpl::onCalcSendQuality);
    media->m_sigCalcRecvQuality.connect(share, &CScreenShareImpl::onCalcRecvQuality);
    // Screen-control messages are wired only when a signal connection exists.
    if (m_signalConn) m_signalConn->m_sigScreenControlMessage.connect(share, &CScreenShareImpl::onMessage);
}

void CTyxEngineImpl::_prepareTempFolder() {
    // The user's cache folder (~/.cache/brelin/bg/); made, private to the user, only when something is written
    // there (it holds pictures from other participants).
    const std::string cache = get_xdg_dir("XDG_CACHE_HOME", ".cache");
    // If get_xdg_dir returns empty the path falls back to /tmp/bg/; both forms end in a slash.
    g_tempPath = !cache.empty() ? cache + "/brelin/bg/" : std::string("/tmp/bg/");
}

void CTyxEngineImpl::_uninitialize() {
    TYX_INFO("begin");
    // When called from another thread while the engine thread is running, teardown re-enters on
    // that thread and waits, so parts are torn down where they were made. If that thread has
    // already stopped, teardown runs here instead.
    if (m_thread && !CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId()) && !m_thread->IsStopped()) {
        RtRunOnThreadSyn(m_thread, [this] {
            _uninitialize();
            return 0;
        });
        return;
    }
    // Cleared first, so public calls arriving from now on return 6.
    m_initialized = false;
    m_monitors.stopMonitorNetwork();
    m_monitors.stopMonitorAppNotification();
    m_evHandler = nullptr;
    m_appKey.clear();
    m_serverAddress.clear();
    // Local audio and video stop before the device managers and media connection they depend on
    // are released.
    _stopLocalAudioVideo(false);
    if (m_screenShare) m_screenShare->clearCapture();
    if (m_deviceConfig) {
        m_deviceConfig->uninit();
        m_deviceConfig.reset();
    }
    if (m_restApi) {
        m_restApi->uninit();
        m_restApi = nullptr;
    }
    // Everything below dies on this thread, but the media-server connection may outlive us (events queued
    // for it hold references): cut every connection between it and the rest now, here.
    disconnect_all();
    // The whiteboard and the shared-screen annotation first (their pages name files of the folder), the
    // folder with the pictures this engine wrote last.
    m_whiteboard.reset();
    m_svrRecord.reset();
    m_screenShare.reset();
    m_live.reset();
    m_shareAnt.reset();
    m_antFiles.reset();
    // The device managers go before the media connection whose device interfaces they were built
    // from.
    m_audioDevices.reset();
    m_videoDevices.reset();
    if (m_mediaConn) {
        // The media connection's own links are cut first, so leaveRoom and uninit cannot signal
        // into parts already gone; assigning null drops this engine's reference.
        m_mediaConn->disconnect_all();
        m_mediaConn->leaveRoom();
        m_mediaConn->uninit();
        m_mediaConn = nullptr;
    }
    if (m_signalConn) {
        // Leaves the room on the signal side before the connection is released.
        m_signalConn->forceLeaveRoom();
        m_signalConn.reset();
    }
    m_statsObserver = nullptr;
    m_mediaDataCallback = false;
    // Goes through _setRoomState so the server log sees an idle room; both device managers are
    // already null and are skipped.
    _setRoomState(kRoomStateIdle);
    _clearRoomInfo();
    _stopIdcProbe();
    // Removes the sink registered in the constructor.
    ovrtc::setRTCLogSink(nullptr);
    TYX_INFO("success");
    // The uploader's thread ends with the last engine: nothing of ours runs on once the program is done.
    if (m_serverLogUser) {
        m_serverLogUser = false;
        CServerLogImpl::instance()->stopForEngine();
    }
}

// The only place room state changes. The server log learns only whether the room is idle, while
// the device managers receive the state itself.
void CTyxEngineImpl::_setRoomState(RoomState state) {
    m_roomState = state;
    CServerLogImpl::instance()->setRoomState(state == kRoomStateIdle);
    if (m_audioDevices) m_audioDevices->setRoomState(state);
    if (m_videoDevices) m_videoDevices->setRoomState(state);
}

// Maps the device capacity level to the highest local video profile: -1 gives 480P, 4 or more
// 1080P, 3 720P, 2 480P, and anything else, such as 0, 1 or -2, gives 240P; for example, level 5
// gives HD1080P.
TyxVideoProfileType CTyxEngineImpl::MaxProfileForCapacity(int level) {
    if (level == -1) return kVideoProfile480P;
    if (level >= 4) return kVideoProfileHD1080P;
    if (level == 3) return kVideoProfileHD720P;
    if (level == 2) return kVideoProfile480P;
    return kVideoProfile240P;
}

void CTyxEngineImpl::_calcMaxVideoProfile() {
    std::string cpu, memory, hardware, disk;
    TYX_INFO("***CpuInfo " << appleDev::getCpuInfo(cpu));
    TYX_INFO("***Memory " << appleDev::getMemoryInfo(memory));
    TYX_INFO("***HardwareInfo " << appleDev::getHardWareInfo(hardware));
    TYX_INFO("***DiskInfo " << appleDev::getDiskInfo(disk));
    // The capacity is narrowed to short before it is mapped and logged.
    auto level = static_cast<short>(appleDev::getDeviceCapacity());
    m_localUser.maxProfile = MaxProfileForCapacity(level);
    ENGINE_LOG_UP(RT_LOG_INFO, CServerLogImpl::tyxLogLevel2Tag(kTyxLogInfo),
                  "([4,) 1080p; [3,4) 720p; [2,3) 480p/360p; other 240p/180p) , ***maxProfile "
                      << static_cast<int>(m_localUser.maxProfile) << " capacityLevel = " << level);
}

void CTyxEngineImpl::_reportDeviceInfo() {
    std::string desc;
    appleDev::getDetailDeviceInfo(desc);
    ENGINE_MILESTONE("ITyxEngine,rtcVersion=" << ovrtc::getMirovaVersion() << ",tyxVersion=" << kVersion
                                              << ",tyxBuild=" << kBuildDate);
    ENGINE_MILESTONE("ITyxEngine,deviceDesc=" << desc);
}

// Builds one JSON object for audio record and playback devices (count, current device, volume,
// list) and cameras (count, list), then logs it under a key that tells whether the room is joined.
// A missing manager is skipped, which leaves its keys out.
void CTyxEngineImpl::_reportMediaDevice() {
    nlohmann::json report = nlohmann::json::object();
    // Calls info for each index from 0 to count-1 with fresh zeroed 256-byte id and name buffers;
    // the return value is ignored, so an index that fills nothing yields empty strings.
    auto list = [](unsigned short count, const std::function<int(unsigned short, char*, char*)>& info) {
        nlohmann::json items = nlohmann::json::array();
        for (unsigned short i = 0; i < count; ++i) {
            char id[256] = {}, name[256] = {};
            info(i, id, name);
            items.push_back({{"deviceId", id}, {"deviceName", name}});
        }
        return items;
    };
    if (m_audioDevices) {
        CAudioDeviceManager* a = m_audioDevices.get();
        unsigned short records = a->getRecordDevicesCount();
        unsigned short playbacks = a->getPlaybackDevicesCount();
        char current[256] = {};
        unsigned volume = 0;
        report["audioRecordCount"] = records;
        a->getRecordDevice(current);
        report["curRecordDevice"] = current;
        a->getRecordDeviceVolume(&volume);
        report["curRecordVolume"] = volume;
        report["audioRecord"] = list(records, [a](unsigned short i, char* id, char* name) {
            return a->getRecordDeviceInfo(i, id, name);
        });
        report["audioPlaybackCount"] = playbacks;
        // Zeroed again so a shorter playback name does not carry the tail of the record device
        // name.
        std::memset(current, 0, sizeof current);
        a->getPlaybackDevice(current);
        report["curPlaybackDevice"] = current;
        volume = 0;
        a->getPlaybackDeviceVolume(&volume);
        report["curPlaybackVolume"] = volume;
        report["audioPlayback"] = list(playbacks, [a](unsigned short i, char* id, char* name) {
            return a->getPlaybackDeviceInfo(i, id, name);
        });
    }
    if (m_videoDevices) {
        CVideoDeviceManager* v = m_videoDevices.get();
        unsigned short cameras = v->getDevicesCount();
        report["videoCount"] = cameras;
        report["video"] = list(cameras, [v](unsigned short i, char* id, char* name) {
            return v->getDeviceInfo(i, id, name);
        });
    }
    // Device names are the drivers' bytes and need not be UTF-8.
    std::string text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (m_roomState == kRoomStateJoined) {
        ENGINE_MILESTONE("ITyxEngine,mediaDevices=" << text);
    } else {
        ENGINE_MILESTONE("ITyxEngine,mediaDevicesUnjoined=" << text);
    }
}

// Any change of selection re-reports the full device list; the flag is not used.
void CTyxEngineImpl::onAudioDeviceSelectionChanged(bool) { _reportMediaDevice(); }

void CTyxEngineImpl::onSetMediaServerHeartbeatResume() {
    // The media events held back until now may name only users the roster has announced.
    if (m_mediaConn && m_signalConn) m_mediaConn->setHeartbeartResume(m_signalConn->getUsers());
}

void CTyxEngineImpl::onVideoSourceChanged(const char* deviceId, const char* sourceId) {
    TYX_INFO("deviceID = " << (deviceId ? deviceId : "") << ",sourceID=" << (sourceId ? sourceId : ""));
    // Records the new source for the local user, keeping the status already held for that source
    // id.
    m_localUser.addVideo(sourceId, m_localUser.getVideoStatusBySourceId(sourceId));
}

void CTyxEngineImpl::onAudioDeviceStateChanged(const char* deviceId, TyxAudioDeviceType type,
                                               TyxAudioDeviceState state) {
    TYX_INFO("type = " << static_cast<int>(type) << ",state=" << static_cast<int>(state)
                       << ",deviceID=" << (deviceId ? deviceId : ""));
    // Only events that name a device change the status bits. Type 1 maps to bit 1, type 2 to bit
    // 2, other types to none; state 1 clears the bit, state 0 sets it, other states leave it. For
    // example, type 2 with state 0 turns status 0x1 into 0x3.
    if (deviceId && *deviceId) {
        unsigned bit = static_cast<int>(type) == 1 ? 1u : (static_cast<int>(type) == 2 ? 2u : 0u);
        if (bit != 0) {
            if (static_cast<int>(state) == 1) {
                m_localUser.status &= ~bit;
            } else if (static_cast<int>(state) == 0) {
                m_localUser.status |= bit;
            }
        }
    }
    _reportMediaDevice();
}

void CTyxEngineImpl::onVideoDeviceStateChanged(const char* deviceId, TyxVideoDeviceType type,
                                               TyxVideoDeviceState state) {
    TYX_INFO("type = " << static_cast<int>(type) << ",state=" << static_cast<int>(state)
                       << ",deviceID=" << (deviceId ? deviceId : ""));
    // For a type-1 device in state 1 with a non-empty id, the preview stops, and if the device has
    // a source id, that source's video also stops on the media connection. Every event then
    // re-reports the devices.
    if (static_cast<int>(state) == 1 && deviceId && *deviceId && static_cast<int>(type) == 1 && m_videoDevices) {
        m_videoDevices->stopPreview(deviceId);
        std::string sourceId;
        m_videoDevices->getSourceID(deviceId, sourceId);
        if (!sourceId.empty()) {
            ENGINE_LOG_UP(RT_LOG_DETAIL, CServerLogImpl::tyxLogLevel2Tag(kTyxLogDebug),
                          "onVideoDevChg kVideoDeviceRemoved stopVideo deviceID=" << deviceId
                                                                                  << ",sourceID=" << sourceId);
            if (m_mediaConn) m_mediaConn->stopVideo(sourceId.c_str());
        }
    }
    _reportMediaDevice();
}

int CTyxEngineImpl::getInterface(TYX_INTERFACE_ID_TYPE id, void** out) {
    // A null out returns 3 and a call before initialize returns 6. Only the screen share is
    // checked for existence (5 if absent); the reserved id gives 5 and unknown ids give 3. Each
    // pointer is cast to its interface base, and the media-ex interface is this object itself.
    if (!out) return 3;
    if (!m_initialized) return 6;
    switch (id) {
    case TYX_IID_MEDIA_EX:
        *out = static_cast<ITyxMediaEx*>(this);
        return 0;
    case TYX_IID_AUDIO_DEVICE_MANAGER:
        *out = static_cast<IAudioDeviceManager*>(m_audioDevices.get());
        return 0;
    case TYX_IID_VIDEO_DEVICE_MANAGER:
        *out = static_cast<IVideoDeviceManager*>(m_videoDevices.get());
        return 0;
    case TYX_IID_SCREEN_SHARE:
        if (!m_screenShare) return 5;
        *out = static_cast<ITyxScreenShare*>(m_screenShare.get());
        return 0;
    case TYX_IID_WHITEBOARD:
        *out = static_cast<ITyxWhiteboard*>(m_whiteboard.get());
        return 0;
    case TYX_IID_SVR_RECORD:
        *out = static_cast<ITyxSvrRecord*>(m_svrRecord.get());
        return 0;
    case TYX_IID_LIVE:
        *out = static_cast<ITyxLive*>(m_live.get());
        return 0;
    case TYX_IID_RESERVED_6:
        return 5;
    default:
        TYX_ERROR("invalid iid " << static_cast<int>(id));
        return 3;
    }
}

// ---- operations ----

int CTyxEngineImpl::_roomCheck(const char* operation) {
    // Only kRoomStateJoined passes; any other state is logged with the operation's name and
    // returns 203.
    if (m_roomState == kRoomStateJoined) return 0;
    ENGINE_MILESTONE("ITyxEngine " << operation << ",invalid state, roomState=" << static_cast<int>(m_roomState));
    return 203;
}


// Returns 6 before initialize, otherwise runs the braced body as a by-reference lambda through
// _onEngineThread and returns what it returns, so the body's return statements give the call's
// result.
#define ENGINE_CALL(body)                  \
    do {                                   \
        if (!m_initialized) return 6;      \
        return _onEngineThread([&] body);  \
    } while (0)

int CTyxEngineImpl::joinRoom(const char* roomToken, const char* roomName, unsigned uid, const char* userDisplayName,
                             const char* userData) {
    ENGINE_CALL({ return _joinRoom(roomToken, roomName, uid, userDisplayName, userData); });
}
int CTyxEngineImpl::leaveRoom() {
    ENGINE_CALL({ return _leaveRoom(); });
}
int CTyxEngineImpl::rejoinRoom() {
    ENGINE_CALL({ return _rejoinRoom(); });
}

int CTyxEngineImpl::modifyDisplayName(const char* name) {
    // Changing the display name needs a joined room, whereas sendExtendedUserData below skips the
    // room check.
    ENGINE_CALL({
        if (int r = _roomCheck("modifyDisplayName"); r != 0) return r;
        int ret = m_signalConn->modifyDisplayName(name);
        ENGINE_MILESTONE("ITyxEngine modifyDisplayName,done,ret=" << ret);
        return ret;
    });
}

int CTyxEngineImpl::sendExtendedUserData(const char* data) {
    ENGINE_CALL({
        int ret = m_signalConn->sendExtendedUserData(data);
        ENGINE_MILESTONE("ITyxEngine sendExtendedUserData,done,ret=" << ret);
        return ret;
    });
}

int CTyxEngineImpl::sendMessage(unsigned uid, const unsigned char* data, unsigned length) {
    ENGINE_CALL({
        if (int r = _roomCheck("sendMessage"); r != 0) return r;
        int ret = m_signalConn->sendMessage(uid, data, length);
        ENGINE_MILESTONE("ITyxEngine sendMessage,done,ret=" << ret << ",uid=" << uid << ",data len=" << length);
        return ret;
    });
}

int CTyxEngineImpl::setStatsObserver(ITyxEngineMediaStatsObserver* observer) {
    // The observer is stored and also handed to whichever connections exist at the time.
    ENGINE_CALL({
        m_statsObserver = observer;
        if (m_mediaConn) m_mediaConn->setStatsObserver(observer);
        if (m_signalConn) m_signalConn->setStatsObserver(observer);
        return 0;
    });
}

int CTyxEngineImpl::setEventHandler(ITyxMediaExEvHandler* handler) {
    ENGINE_CALL({
        m_mediaExHandler = handler;
        if (m_mediaConn) m_mediaConn->setMediaExEvHandler(handler);
        if (m_videoDevices) m_videoDevices->setMediaExEvHandler(handler);
        return 0;
    });
}

int CTyxEngineImpl::enableMediaDataCallback(bool enable) {
    ENGINE_CALL({
        m_mediaDataCallback = enable;
        if (m_mediaConn) m_mediaConn->enableMediaDataCallback(enable);
        if (m_videoDevices) m_videoDevices->enableMediaDataCallback(enable);
        return 0;
    });
}

// Types 1, 9 and 12 check value and size themselves. Type 10, negative types and types above 12
// return 5. The rest need a non-null value of non-zero size (else 3) and read either the first
// byte as a flag or the value as text.
int CTyxEngineImpl::setOption(TyxEngineOptionType type, void* value, unsigned size) {
    ENGINE_CALL({
        auto* bytes = static_cast<unsigned char*>(value);
        auto text = [&] { return std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size)); };
        const int t = static_cast<int>(type);
        if (t == 1) {
            // Copies exactly sizeof m_option1 bytes; a larger size is accepted and the extra bytes
            // are ignored.
            if (!value || size < sizeof m_option1) return 3;
            std::memcpy(m_option1, value, sizeof m_option1);
            return 0;
        }
        if (t == 9) {
            // Needs exactly one TyxProxyInfo, copied out by memcpy before it is read.
            if (!value || size != sizeof(TyxProxyInfo)) return 3;
            TyxProxyInfo info;
            std::memcpy(&info, value, sizeof info);
            // Proxy type 1 needs an address: an empty one returns 3 before anything is changed.
            if (info.type == 1 && info.address[0] == '\0') {
                TYX_WARN("invalid proxy address for socks5");
                return 3;
            }
            // For proxy type 1 a value-initialised record goes to oxem_set_option first; the info
            // then goes to the signal connection, the media connection and the REST client.
            if (info.type == 1) {
                OxemProxyRecord off{};
                oxem_set_option(0, 12, nullptr, &off);
            }
            m_signalConn->setProxyInfo(&info);
            // The proxy's user name and password are credentials: never in a log.
            ENGINE_LOG_UP(RT_LOG_INFO, CServerLogImpl::tyxLogLevel2Tag(kTyxLogInfo),
                          "proxyInfo, type=" << info.type << ",address="
                                             << std::string(info.address, strnlen(info.address, sizeof info.address))
                                             << ",username***,password***");
            if (m_mediaConn) m_mediaConn->setOption(ovrtc::kMirovaOptionProxy, &info, sizeof info);
            m_restApi->setProxyInfo(&info);
            return 0;
        }
        if (t == 12) {
            // Takes exactly two 32-bit ints, logged as type and operation and passed on to the
            // media connection as one pair.
            if (!value || size != 8) return 3;
            int32_t refine[2];
            std::memcpy(refine, value, sizeof refine);
            ENGINE_LOG_UP(RT_LOG_INFO, CServerLogImpl::tyxLogLevel2Tag(kTyxLogInfo),
                          "ResReDefineInfo, type=" << refine[0] << ",operation=" << refine[1]);
            if (m_mediaConn) m_mediaConn->setOption(ovrtc::kMirovaOptionResolutionRefine, refine, sizeof refine);
            return 0;
        }
        if (t == 10 || t > 12 || t < 0) {
            TYX_WARN("Not support option type: " << t);
            return 5;
        }
        if (!value || size == 0) return 3;
        switch (t) {
        case 0:
            // Type 0 sets the server address from the text.
            m_serverAddress = text();
            return 0;
        case 2:
            if (m_videoDevices) m_videoDevices->SetPreviewMirror(bytes[0] != 0);
            return 0;
        case 8:
            // Type 8 switches hardware rendering for both the preview and the media connection.
            if (m_videoDevices) m_videoDevices->SetPreviewRenderHw(bytes[0] != 0);
            if (m_mediaConn) m_mediaConn->SetVideoRenderHw(bytes[0] != 0);
            return 0;
        case 3:
            // Type 3 stores the log server address and applies it at once; _initialize applies the
            // stored value again.
            m_logServerAddress = text();
            CServerLogImpl::instance()->setServerURI(m_logServerAddress.c_str());
            return 0;
        case 4: {
            // The byte is the server-transcoding flag, so 0 means simulcast on. For example, value
            // 1 gives simulcast 0 and passes the original byte 1 on as transcoding.
            m_useSimulcast = bytes[0] == 0;
            TYX_INFO("useSimulcast=" << m_useSimulcast);
            if (m_screenShare) m_screenShare->setUseSimulcast(m_useSimulcast);
            const unsigned char simulcast = m_useSimulcast ? 1 : 0;
            if (m_mediaConn) {
                m_mediaConn->setOption(ovrtc::kMirovaOptionSimulcast, &simulcast, 1);
                m_mediaConn->setOption(ovrtc::kMirovaOptionServerTranscoding, bytes, 1);
            }
            return 0;
        }
        case 5:
            m_onlyTwoParticipants = bytes[0] != 0;
            TYX_INFO("onlyTwoParticipants=" << m_onlyTwoParticipants);
            return 0;
        case 6:
            // Turning evaluation on restores the profile saved by the last off; turning it off
            // saves the current maximum and sets HD720P.
            m_evaluate = bytes[0] != 0;
            if (m_evaluate) {
                m_localUser.maxProfile = m_savedProfile;
            } else {
                m_savedProfile = m_localUser.maxProfile;
                m_localUser.maxProfile = kVideoProfileHD720P;
            }
            ENGINE_LOG_UP(RT_LOG_INFO, CServerLogImpl::tyxLogLevel2Tag(kTyxLogInfo),
                          "evaluate = " << m_evaluate << ",profile = " << static_cast<int>(m_localUser.maxProfile));
            return 0;
        case 7:
            // Type 7 sets the log uploader's client tag from the text.
            CServerLogImpl::instance()->setClientTag(text().c_str());
            return 0;
        case 11:
            // Type 11 only stores the area text.
            m_configuredArea = text();
            return 0;
        default:
            return 5;
        }
    });
}

void CTyxEngineImpl::writeLog(int level, int flags, const char* text, int length) {
    // Receives the media engine's log lines through the sink registered in the constructor and
    // forwards them unchanged.
    TyxWriteRtcLog(level, flags, text, length);
}

}  // namespace tyx

// ---- C entry points ----

extern "C" {

// The caller owns the returned engine and releases it with destroyTyxEngine.
tyx::ITyxEngine* createTyxEngine() { return new tyx::CTyxEngineImpl(); }

int destroyTyxEngine(tyx::ITyxEngine* engine) {
    // A null engine returns 3; delete runs the destructor, which tears the engine down on its own
    // thread.
    if (!engine) return 3;
    delete engine;
    return 0;
}

const char* getVersion() {
    // Built once, on the first call; because the string is static, the returned pointer stays
    // valid for the rest of the process. The result has the form {"date":...,"ver":...}.
    static const std::string version =
        nlohmann::json{{"date", tyx::kBuildDate}, {"ver", tyx::kVersion}}.dump();
    return version.c_str();
}

int setLogLevel(ovrtc::OVRtcLogLevel level) {
    ovrtc::setRTCLogLevel(level);
    return 0;
}

// Ignores the path and always returns 0.
int setLogFilePath(const char*) { return 0; }

int setLocalTempDirPath(const char* path) {
    // A null, empty or non-directory path returns 3 and leaves the folder unchanged. The path is
    // stored as given, with no trailing slash added, unlike the default one.
    if (!path || !*path || !tyx::_isDirectory(path)) return 3;
    tyx::g_tempPath = path;
    return 0;
}
}
