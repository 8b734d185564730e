// The media-server connection: configuration, the media room, publications, subscriptions and clean-up.
#include "media/MediaServerConn.h"

#include <algorithm>
#include <cstring>

#include "devices/TyxRtcResult.h"
#include "log/TyxRedact.h"
#include "media/MediaLog.h"
#include "record/TyxAudioRecord.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

namespace {
// These are the values of m_serverState. joinRoom moves idle to joining, and leaveRoom passes
// through leaving back to idle. Calls that need a room go through _checkJoined, which accepts only
// the joined state.
constexpr int32_t kStateIdle = 0;
constexpr int32_t kStateJoining = 1;
constexpr int32_t kStateJoined = 2;
constexpr int32_t kStateLeaving = 3;

// Copies at most bound - 1 bytes and always ends with a NUL, so a longer source is cut short
// without notice. For example, bound 8 with a 10-character source keeps 7 characters. Callers pass
// the sizeof of the destination array.
void copyBounded(char* dst, const std::string& src, size_t bound) {
    const size_t n = std::min(src.size(), bound - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}
}  // namespace

// The event keeps the connection in m_keep. As uninit notes, cached events hold references on the
// connection, so the cache has to be emptied before the owner's last release can free it.
CRtcPduEvent::CRtcPduEvent(CMediaServerConn* conn, std::function<void()> handler)
    : m_handler(std::move(handler)), m_keep(conn) {}

CRtcPduEvent::~CRtcPduEvent() = default;

// An empty handler is skipped, so firing a default event does nothing instead of throwing
// std::bad_function_call.
void CRtcPduEvent::fire() {
    if (m_handler) m_handler();
}

// Zeroing makes every character field of m_config an empty string until init fills it.
CMediaServerConn::CMediaServerConn() { std::memset(&m_config, 0, sizeof(m_config)); }

// The timer is cancelled first so that no tick reaches a half-destroyed object. Then the room is
// left and renders and sinks are released while the engine still exists. The engine is destroyed
// only after its stats observer is detached, the same order init and uninit use.
CMediaServerConn::~CMediaServerConn() {
    if (CRtThread* thread = m_engineThread.load()) {
        CRtThread* self = thread;
        // Cancellation runs on the engine thread, and this thread waits for it to finish. This
        // differs from uninit, which cancels from the calling thread.
        RtRunOnThreadSyn(thread, [this, self] { return self->GetTimerQueue()->CancelTimer(this); });
    }
    // After uninit, m_mirova is null, so leaveRoom returns 6 at once. _clear below still releases
    // every render, sink and recorder that is left.
    leaveRoom();
    _clear();
    if (m_mirova) {
        m_mirova->setMediaStatsObserver(nullptr);
        ovrtc::destroyMirova(m_mirova);
        m_mirova = nullptr;
    }
    // Frames may still be arriving on render threads until the sinks above are gone; slots go last.
    disconnect_all();
}

// ----- configuration ---------------------------------------------------------------------------------

int CMediaServerConn::init(const char* appKey, ITyxEngineEvHandler* handler, CRtThread* engineThread,
                           IUSersManager* usersManager, bool /*unused*/) {
    // A null app key is stored as empty.
    m_appKey = appKey ? appKey : "";
    m_evHandler = handler;
    m_engineThread.store(engineThread);
    m_usersManager = usersManager;

    // A repeated init first tears down the previous engine, detaching the observer before
    // destroying it, so no earlier instance is left behind.
    if (m_mirova) {
        m_mirova->setMediaStatsObserver(nullptr);
        ovrtc::destroyMirova(m_mirova);
        m_mirova = nullptr;
    }
    m_mirova = ovrtc::createMirova();
    if (!m_mirova) {
        MSC_LOG_ZIP(RT_LOG_ERROR, "error", "create mirova failed ");
        // After a creation failure m_mirova stays null, so every later call that needs the engine
        // returns 6.
        return 4;
    }
    // The config is zeroed again so unset fields are zero. serverUri comes from m_serverUri, which
    // holds whatever the last joinRoom stored and is empty before any join.
    std::memset(&m_config, 0, sizeof(m_config));
    copyBounded(m_config.appKey, m_appKey, sizeof(m_config.appKey));
    copyBounded(m_config.serverUri, m_serverUri, sizeof(m_config.serverUri));
    m_config.flag1 = 0;
    m_config.flag2 = 1;
    m_config.flag3 = 0;
    // The engine gets this object as its event sink. On failure it is destroyed at once and init
    // returns 4, the same code as a failed creation.
    const int ret = m_mirova->initialize(&m_config, this);
    if (ret != 0) {
        ovrtc::destroyMirova(m_mirova);
        m_mirova = nullptr;
        MSC_LOG_ZIP(RT_LOG_ERROR, "error", "initialize mirova failed,ret=" << ret);
        return 4;
    }
    // Stats reporting is turned on here even with no observer; setStatsObserver(nullptr) turns it
    // off.
    m_mirova->setMediaStatsObserver(this);
    if (engineThread) {
        // The timer takes this object as its handler on the engine thread. uninit and the
        // destructor cancel it.
        engineThread->GetTimerQueue()->ScheduleTimer(this, nullptr, CRtTimeValue(1, 0), 0);
    }
    return 0;
}

// Handlers are dropped first, then the engine and the timer, then the thread pointer. The room is
// not left here; renders and subscriptions stay until _clear runs in leaveRoom or the destructor.
int CMediaServerConn::uninit() {
    m_mediaExEvHandler.store(nullptr);
    m_statsObserver = nullptr;
    if (m_mirova) {
        m_mirova->setMediaStatsObserver(nullptr);
        ovrtc::destroyMirova(m_mirova);
        m_mirova = nullptr;
    }
    if (CRtThread* thread = m_engineThread.load()) thread->GetTimerQueue()->CancelTimer(this);
    m_engineThread.store(nullptr);
    m_evHandler = nullptr;
    // Cached events hold references on this object: without them going here, the owner's last release
    // would never reach zero.
    _clearRtcPduCache();
    return 0;
}

int CMediaServerConn::setMediaExEvHandler(ITyxMediaExEvHandler* handler) {
    m_mediaExEvHandler.store(handler);
    return 0;
}

int CMediaServerConn::setStatsObserver(ITyxEngineMediaStatsObserver* observer) {
    m_statsObserver = observer;
    // With a null observer the engine stops reporting to this object; any other observer turns
    // reporting back on.
    if (m_mirova) m_mirova->setMediaStatsObserver(observer ? this : nullptr);
    return 0;
}

// ----- the media room --------------------------------------------------------------------------------

int CMediaServerConn::joinRoom(const char* serverUri, uint64_t roomId, const char* roomName, uint64_t uid,
                               const char* userDisplayName, bool onlyTwoParticipants) {
    // The guards run in this order: not idle gives 202, no engine gives 6, an empty URI gives 101,
    // and room id 0 gives 200.
    TYX_INFO("roomID = " << roomId << ", roomName = " << (roomName ? roomName : "") << ", uid = " << uid
                         << ", userDisplayName = " << (userDisplayName ? userDisplayName : ""));
    const int32_t state = m_serverState.load();
    if (state != kStateIdle) {
        MSC_TRACE("rtcserver.joinRoom() invalid state,roomState=" << state << ",roomID=" << m_roomId);
        return 202;
    }
    if (!m_mirova) {
        MSC_TRACE("rtcserver.joinRoom() mirova invalid");
        return 6;
    }
    // m_serverUri is replaced before the empty check. A call with an empty URI therefore leaves it
    // empty for a later rejoinRoom or init.
    m_serverUri = serverUri ? serverUri : "";
    TYX_INFO("appKey = " << TyxRedact(m_appKey) << ",serverURI=" << m_serverUri);
    if (m_serverUri.empty()) {
        MSC_TRACE("rtcserver.joinRoom() invalid serverURI,empty");
        return 101;
    }
    if (roomId == 0) {
        MSC_TRACE("rtcserver.joinRoom() invalid roomID,0");
        return 200;
    }
    // The URI option's result is ignored, and a refused media ticket is only logged. The join goes
    // ahead in both cases.
    m_mirova->setOption(ovrtc::kMirovaOptionServerUri, m_serverUri.data(),
                        static_cast<unsigned>(m_serverUri.size()));
    const int ticketSet = m_mirova->setOption(ovrtc::kMirovaOptionMediaTicket, m_mediaTicket.data(),
                                              static_cast<unsigned>(m_mediaTicket.size()));
    if (ticketSet != 0) MSC_TRACE("rtcserver.joinRoom() media ticket not taken, ret=" << ticketSet);

    m_onlyTwoParticipants = onlyTwoParticipants;
    // The state turns to joining before the engine call, and the room fields are stored so
    // rejoinRoom can replay them.
    m_serverState.store(kStateJoining);
    m_lastSpeakerLevels.clear();
    m_roomId = roomId;
    m_roomName = roomName ? roomName : "";
    // Only the low 32 bits of the uid are kept. For example, 0x100000005 becomes 5, and the same
    // happens wherever uids are narrowed to uint32_t.
    m_uid = static_cast<uint32_t>(uid);
    m_userDisplayName = userDisplayName ? userDisplayName : "";

    const int ret = m_mirova->joinRoom(m_roomId, m_roomName.c_str(), m_uid, m_userDisplayName.c_str(),
                                       m_onlyTwoParticipants);
    // A failed join resets the state and room fields and returns 205. m_serverUri and
    // m_onlyTwoParticipants keep the new values.
    if (ret != 0) {
        MSC_TRACE("rtcserver.joinRoom() fail, ret=" << ret);
        m_serverState.store(kStateIdle);
        m_roomId = 0;
        m_roomName.clear();
        m_userDisplayName.clear();
        m_uid = 0;
        return 205;
    }
    // The heartbeat starts paused after each successful join; setHeartbeartResume turns it on.
    _clearRtcPduCache();
    m_heartbeatState.store(false);
    MSC_TRACE("rtcserver.joinRoom() done,serverURI=" << m_serverUri << ",roomID=" << m_roomId << ",uid=" << m_uid);
    return 0;
}

// The members are copied first because joinRoom reassigns m_serverUri, m_roomName and
// m_userDisplayName from the very pointers it is given. This only succeeds from the idle state;
// after a failed join m_roomId is 0, so it returns 200.
int CMediaServerConn::rejoinRoom() {
    const std::string uri = m_serverUri;
    const std::string name = m_roomName;
    const std::string display = m_userDisplayName;
    return joinRoom(uri.c_str(), m_roomId, name.c_str(), m_uid, display.c_str(), m_onlyTwoParticipants);
}

int CMediaServerConn::leaveRoom() {
    const int32_t state = m_serverState.load();
    // Leaving without a room or an engine returns 6, and a second leave while one is under way
    // returns 204.
    if (state == kStateIdle || !m_mirova) return 6;
    if (state == kStateLeaving) {
        TYX_WARN("repeatedly leav room, roomID = " << m_roomId);
        return 204;
    }
    // Subscriptions, renders and publications are released before the state leaves joined. The
    // engine's leave result is only logged, and the state always ends idle with a return of 0.
    _clear();
    m_serverState.store(kStateLeaving);
    const int ret = m_mirova->leaveRoom();
    TYX_INFO("leave conf ret = " << ret);
    m_serverState.store(kStateIdle);
    return 0;
}

void CMediaServerConn::setHeartbeartPause() { m_heartbeatState.store(false); }

// Ids are widened, sorted and deduplicated before replay. For example, {7, 3, 7} is replayed as
// {3, 7}.
void CMediaServerConn::setHeartbeartResume(const std::vector<uint32_t>& users) {
    m_heartbeatState.store(true);
    std::vector<uint64_t> ids(users.begin(), users.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    _replayUsers(ids);
}

void CMediaServerConn::_clear() {
    _clearRtcPduCache();

    // This is a copy because each _unsubscribeVideo erases its entry from m_recvVideos.
    const std::vector<RecvVideoInfo> recv = m_recvVideos;
    for (const auto& item : recv) _unsubscribeVideo(item.uid, item.sourceId.c_str());
    _clearRtcRender();
    _clearCanvas();

    m_remoteVideos.clear();
    m_remoteAudios.clear();

    // Publications are released locally without asking the engine to stop them; the engine's
    // leaveRoom follows in leaveRoom.
    for (auto& info : m_sendVideos) _releaseSendVideo(info);
    m_sendVideos.clear();
    m_audioStarted = false;

    for (auto& rec : m_audioRecords) {
        // The external render is detached from the engine before destruction. The local slot is
        // used when the record's uid is our own, otherwise the remote slot for that uid.
        if (m_mirova) {
            if (rec.uid == m_uid) {
                m_mirova->setLocalAudioExternalRender(nullptr);
            } else {
                m_mirova->setRemoteAudioExternalRender(rec.uid, nullptr);
            }
        }
        // The render goes first: after destroyRender no block reaches the sink or the recorder.
        ovrtc::destroyRender(rec.render);
        rec.render = nullptr;
        if (rec.record) {
            rec.record->stop();
            delete rec.record;
            rec.record = nullptr;
        }
        delete rec.renderSink;
        rec.renderSink = nullptr;
    }
    m_audioRecords.clear();

    // Snapshots are released in the same order as audio records. Their pointers are not nulled
    // because the list is cleared right after.
    for (auto& snap : m_snapshots) {
        if (m_mirova) {
            if (snap.uid == m_uid) {
                m_mirova->setLocalVideoExternalRender(nullptr, snap.sourceId.c_str());
            } else {
                m_mirova->setRemoteVideoExternalRender(snap.uid, nullptr, snap.sourceId.c_str());
            }
        }
        ovrtc::destroyRender(snap.render);
        delete snap.renderSink;
    }
    m_snapshots.clear();

    // A failover that the room's end leaves open (the server went away) ends when a media connection of the
    // next join is up (onRoomFailover then), when media flow again: forgotten, nothing would ever end it.
    if (!m_peerConnStates.empty()) m_failoverOpen = true;
    m_peerConnStates.clear();
    // The list-change signal fires even when nothing was listed.
    m_sigVideoListChange();
}

bool CMediaServerConn::_checkJoined(const char* caller) const {
    if (m_serverState.load() == kStateJoined) return true;
    // The warning carries the caller's name, so each refused call shows up under its own function.
    TYX_LOG_AT(RT_LOG_WARNING, caller, "not join any room, roomID = " << m_roomId);
    return false;
}

void CMediaServerConn::_releaseSendVideo(SendVideoInfo& info) {
    // The media engine stops calling the sink once its render is destroyed; the sink goes after it.
    ovrtc::destroyRender(info.render);
    info.render = nullptr;
    if (info.renderSink) {
        // The slots are disconnected before the sink is deleted, so neither sink signal points
        // back at this object afterwards.
        info.renderSink->m_sigFirstFrame.disconnect(this);
        info.renderSink->m_sigSizeChanged.disconnect(this);
        delete info.renderSink;
        info.renderSink = nullptr;
    }
}

// ----- local audio -----------------------------------------------------------------------------------

int CMediaServerConn::setAudioMode(TyxAudioMode mode) {
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    // Engine error codes are mapped through _rtc2tyxResult; a success returns 0.
    const int ret = m_mirova->setAudioMode(static_cast<ovrtc::RTCAudioMode>(mode));
    if (ret != 0) {
        TYX_WARN("setAudioMode failed = " << ret);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

int CMediaServerConn::enableLocalAudio(bool enable) {
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    ovrtc::IAudioDeviceManager* devices = m_mirova->getAudioDeviceManager();
    if (!devices) return 6;
    // The record-device query only tests that a microphone exists. The name is discarded, and a
    // failed query returns 500 before the engine is touched.
    char device[256] = {};
    if (devices->getRecordDevice(device) != 0) return 500;
    const int ret = m_mirova->enableLocalAudio(enable);
    if (ret != 0) {
        TYX_WARN("enableLocalAudio failed = " << ret);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

int CMediaServerConn::startAudio() {
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    ovrtc::IAudioDeviceManager* devices = m_mirova->getAudioDeviceManager();
    if (!devices) return 6;
    char device[256] = {};
    // This is the same microphone check as in enableLocalAudio. m_audioStarted is set only when
    // the engine starts audio.
    if (devices->getRecordDevice(device) != 0) return 500;
    const int ret = m_mirova->startAudio();
    if (ret != 0) {
        TYX_WARN("startAudio failed = " << ret);
        return _rtc2tyxResult(ret);
    }
    m_audioStarted = true;
    return 0;
}

int CMediaServerConn::stopAudio() {
    // The flag is cleared before any check, so _stopAll does not retry even when the stop is
    // refused or fails. An engine failure returns 1 rather than a mapped code.
    m_audioStarted = false;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->stopAudio();
    if (ret != 0) {
        TYX_WARN("stopAudio failed = " << ret);
        return 1;
    }
    return 0;
}

int CMediaServerConn::muteAudio() {
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->muteAudio();
    if (ret != 0) {
        TYX_WARN("muteAudio failed = " << ret);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

int CMediaServerConn::unmuteAudio() {
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->unmuteAudio();
    if (ret != 0) {
        TYX_WARN("unmuteAudio failed = " << ret);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

// ----- local video -----------------------------------------------------------------------------------

int CMediaServerConn::startVideo(TyxVideoProfileType profile, const char* sourceId, TyxVideoStreamMode mode) {
    // The guards run in this order: null source 3, no engine 6, a profile above 4 gives 3, no
    // video device manager 6, and not joined 203.
    if (!sourceId) return 3;
    if (!m_mirova) return 6;
    if (static_cast<int32_t>(profile) > 4) return 3;
    if (!m_mirova->getVideoDeviceManager()) return 6;
    if (!_checkJoined(__func__)) return 203;

    // Publishing a source again with the same profile and mode is a no-op that returns 0.
    // Otherwise the old publication is stopped and released, and the source is published anew.
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(),
                           [&](const SendVideoInfo& v) { return v.sourceId == sourceId; });
    if (it != m_sendVideos.end()) {
        if (it->profile == profile && it->mode == mode) {
            TYX_INFO("has startVideo ,sourceID=" << sourceId);
            return 0;
        }
        const int stopRet = m_mirova->stopVideo(sourceId);
        TYX_INFO("stopVideo rtcRet=" << stopRet);
        _releaseSendVideo(*it);
        m_sendVideos.erase(it);
    }

    // The local sink is made with uid 0, while remote subscriptions pass the sender's uid.
    auto* sink = new CVideoRenderSink(0, sourceId, this);
    sink->m_sigFirstFrame.connect(this, &CMediaServerConn::onFirstVideoFrame);
    sink->m_sigSizeChanged.connect(this, &CMediaServerConn::onVideoSizeChanged);
    ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);

    // Canvases of this source are connected before the media engine starts delivering frames.
    for (auto& [view, canvas] : m_canvases) {
        // Canvases are matched on our own uid and the source, so views made before publishing
        // start showing it.
        if (canvas.uid == m_uid && canvas.sourceId == sourceId && canvas.render) {
            sink->m_sigRenderData.connect(canvas.render, &ITyxVideoRender::Rend);
        }
    }

    const int ret = m_mirova->startVideo(render, static_cast<ovrtc::RTCVideoProfileType>(profile), sourceId,
                                         static_cast<ovrtc::RTCVideoStreamMode>(mode));
    // On failure the render and sink are freed. Encoder, capture-start and source-not-found errors
    // give 503, a missing device gives 500, and anything else gives 1.
    if (ret != 0) {
        TYX_WARN("startVideo failed = " << ret << ",profile=" << static_cast<int>(profile)
                                        << ",sourceID=" << sourceId);
        ovrtc::destroyRender(render);
        delete sink;
        if (ret == ovrtc::kRtcErrEncoderFailed || ret == ovrtc::kRtcErrCaptureStartFailed ||
            ret == ovrtc::kRtcErrSourceNotFound) {
            return 503;
        }
        if (ret == ovrtc::kRtcErrDeviceNotFound) return 500;
        return 1;
    }

    // The warm-up start time is taken only when this is the first publication, that is when no
    // other source is being sent.
    if (m_sendVideos.empty()) {
        m_firstPublishTick = GetTickCountEx();
        m_publishWarmup = true;
    }
    SendVideoInfo info(m_uid, sourceId, profile, mode);
    info.render = render;
    info.renderSink = sink;
    m_sendVideos.push_back(std::move(info));
    m_sigVideoListChange();
    TYX_INFO("startVideo succeed, profile = " << static_cast<int>(profile) << ",sourceID=" << sourceId
                                              << ",mode=" << static_cast<int>(mode));
    return 0;
}

int CMediaServerConn::stopVideo(const char* sourceId) {
    if (!sourceId) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    // The local entry is released whatever the engine answers. An engine failure returns 1, and
    // the list-change signal fires even for an unknown source.
    int result = 0;
    const int ret = m_mirova->stopVideo(sourceId);
    if (ret != 0) {
        TYX_WARN("stopVideo failed = " << ret << ",sourceID=" << sourceId);
        result = 1;
    }
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(),
                           [&](const SendVideoInfo& v) { return v.sourceId == sourceId; });
    if (it != m_sendVideos.end()) {
        _releaseSendVideo(*it);
        m_sendVideos.erase(it);
    }
    m_sigVideoListChange();
    return result;
}

int CMediaServerConn::muteVideo(const char* sourceId) {
    if (!sourceId) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->muteVideo(sourceId);
    if (ret != 0) {
        TYX_WARN("muteVideo failed = " << ret << ",sourceID=" << sourceId);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

int CMediaServerConn::unmuteVideo(const char* sourceId) {
    if (!sourceId) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->unmuteVideo(sourceId);
    if (ret != 0) {
        TYX_WARN("unmuteVideo failed = " << ret << ",sourceID=" << sourceId);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

// ----- remote media ----------------------------------------------------------------------------------

int CMediaServerConn::subscribeAudio(uint64_t uid) {
    if (uid == 0) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    // Only a user listed in m_remoteAudios can be subscribed. An unlisted user and a second
    // subscribe both return 6.
    auto it = m_remoteAudios.find(static_cast<uint32_t>(uid));
    if (it == m_remoteAudios.end()) {
        TYX_WARN("has not start audio.uid=" << uid);
        return 6;
    }
    if (it->second.subscribed) {
        TYX_WARN("already subscribe.uid=" << uid);
        return 6;
    }
    const int ret = m_mirova->subscribeAudio(uid);
    // A missing playback device still counts as success, and the user is marked subscribed.
    if (ret == ovrtc::kRtcErrDeviceNotFound) {
        TYX_WARN("have not playback device");
    } else if (ret != 0) {
        TYX_WARN("subscribeAudio failed = " << ret << ",uid=" << uid);
        return _rtc2tyxResult(ret);
    }
    it->second.subscribed = true;
    return 0;
}

int CMediaServerConn::unsubscribeAudio(uint64_t uid) {
    if (uid == 0) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    int result = 0;
    const int ret = m_mirova->unsubscribeAudio(uid);
    if (ret != 0) {
        TYX_WARN("unsubscribe audio failed = " << ret << ",uid=" << uid);
        result = _rtc2tyxResult(ret);
    }
    auto it = m_remoteAudios.find(static_cast<uint32_t>(uid));
    // The subscribed flag is cleared even when the engine's unsubscribe fails.
    if (it != m_remoteAudios.end()) it->second.subscribed = false;
    return result;
}

// This calls the engine without checking m_remoteAudios and leaves the subscribed flag unchanged.
// A missing playback device again returns 0.
int CMediaServerConn::_resubscribeAudio(uint64_t uid) {
    if (uid == 0) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const int ret = m_mirova->subscribeAudio(uid);
    if (ret == ovrtc::kRtcErrDeviceNotFound) {
        TYX_WARN("have not playback device");
        return 0;
    }
    if (ret != 0) {
        TYX_WARN("subscribeAudio failed = " << ret << ",uid=" << uid);
        return _rtc2tyxResult(ret);
    }
    return 0;
}

int CMediaServerConn::subscribeVideo(uint64_t uid, TyxVideoProfileType profile, const char* sourceId) {
    if (uid == 0 || !sourceId) return 3;
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    const uint32_t uid32 = static_cast<uint32_t>(uid);

    auto it = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), [&](const RecvVideoInfo& v) {
        return v.uid == uid32 && v.sourceId == sourceId;
    });
    // A repeated subscription reuses the existing render and only changes the requested profile.
    // The stored profile changes only if the engine accepts it.
    if (it != m_recvVideos.end()) {
        TYX_INFO("duplicate call,uid=" << uid32 << ",sourceID=" << sourceId << ",profile="
                                       << static_cast<int>(profile)
                                       << ",sink=" << static_cast<const void*>(it->renderSink)
                                       << ",render=" << static_cast<const void*>(it->render));
        const int ret = m_mirova->subscribeVideo(uid32, it->render, static_cast<ovrtc::RTCVideoProfileType>(profile),
                                                 sourceId);
        if (ret != 0) {
            TYX_WARN("subscribeVideo failed = " << ret << ",uid=" << uid32);
            return _rtc2tyxResult(ret);
        }
        it->profile = profile;
        return 0;
    }

    auto* sink = new CVideoRenderSink(uid32, sourceId, this);
    sink->m_sigFirstFrame.connect(this, &CMediaServerConn::onFirstVideoFrame);
    sink->m_sigSizeChanged.connect(this, &CMediaServerConn::onVideoSizeChanged);
    ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);
    // Canvases showing this stream are connected before the first frame can arrive.
    for (auto& [view, canvas] : m_canvases) {
        if (canvas.uid == uid32 && canvas.sourceId == sourceId && canvas.render) {
            sink->m_sigRenderData.connect(canvas.render, &ITyxVideoRender::Rend);
        }
    }
    // On failure the new render and sink are freed and nothing is listed.
    const int ret =
        m_mirova->subscribeVideo(uid32, render, static_cast<ovrtc::RTCVideoProfileType>(profile), sourceId);
    if (ret != 0) {
        TYX_WARN("subscribeVideo failed,ret=" << ret << ",uid=" << uid32 << ",sourceID=" << sourceId);
        ovrtc::destroyRender(render);
        delete sink;
        return _rtc2tyxResult(ret);
    }
    RecvVideoInfo info(uid32, sourceId, render, sink, profile);
    info.subscribeTick = GetTickCountEx();
    m_recvVideos.push_back(std::move(info));
    TYX_INFO("uid = " << uid32 << ",sourceID=" << sourceId);
    TYX_INFO("subscribeVideo count=" << m_recvVideos.size());
    return 0;
}

int CMediaServerConn::unsubscribeVideo(uint64_t uid, const char* sourceId) {
    if (uid == 0 || !sourceId) return 3;
    int rtcRet = 0;
    // The release runs before the joined check, so a listed subscription is freed even when 203 is
    // returned.
    const bool released = _releaseRecvVideo(uid, sourceId, rtcRet);
    if (!_checkJoined(__func__)) return 203;
    if (!m_mirova) return 6;
    // Every subscription made here is listed until it is released: with none listed there is nothing to end
    // (the media engine would only answer that it knows no such stream).
    if (!released) {
        TYX_INFO("no subscription to end,uid=" << uid << ",sourceID=" << sourceId);
        return 0;
    }
    // A stop of the stream on its way here ended it in the media engine first: it is ended all the same.
    if (rtcRet == ovrtc::kRtcErrStreamNotFound) {
        TYX_INFO("subscription already ended by the stream's stop,uid=" << uid << ",sourceID=" << sourceId);
        return 0;
    }
    if (rtcRet != 0) {
        TYX_WARN("unsubscribeVideo failed = " << rtcRet << ",uid=" << uid);
        return _rtc2tyxResult(rtcRet);
    }
    return 0;
}

void CMediaServerConn::_unsubscribeVideo(uint64_t uid, const char* sourceId, bool /*unused*/) {
    int rtcRet = 0;
    // The engine's result is dropped; _clear uses this while tearing down.
    _releaseRecvVideo(uid, sourceId, rtcRet);
}

bool CMediaServerConn::_releaseRecvVideo(uint64_t uid, const char* sourceId, int& rtcRet) {
    const uint32_t uid32 = static_cast<uint32_t>(uid);
    // A null source matches an entry whose source is empty.
    const std::string source = sourceId ? sourceId : "";
    auto it = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), [&](const RecvVideoInfo& v) {
        return v.uid == uid32 && v.sourceId == source;
    });
    if (it == m_recvVideos.end()) return false;
    // Without an engine, rtcRet keeps the caller's value, which both callers set to 0. The render
    // is destroyed before its sink is deleted, the same order _releaseSendVideo uses.
    if (m_mirova) rtcRet = m_mirova->unsubscribeVideo(uid32, source.c_str());
    ovrtc::destroyRender(it->render);
    delete it->renderSink;
    m_recvVideos.erase(it);
    TYX_INFO("subscribeVideo count=" << m_recvVideos.size());
    return true;
}

void CMediaServerConn::_unsubscribeAll() {
    // The loops work on copies of the uids and items rather than on the live containers.
    std::vector<uint32_t> audios;
    for (const auto& [uid, audio] : m_remoteAudios) audios.push_back(uid);
    for (uint32_t uid : audios) _onUserAudioStop(uid, false);
    const std::vector<VideoItem> videos = m_remoteVideos;
    for (const auto& item : videos) _onUserVideoStop(item.uid, item.sourceId, false);
}

void CMediaServerConn::_stopAll() {
    if (m_audioStarted) stopAudio();
    // Source names are copied because stopVideo erases entries from m_sendVideos. The pre-leave
    // signal fires after every stop.
    std::vector<std::string> sources;
    for (const auto& info : m_sendVideos) sources.push_back(info.sourceId);
    for (const auto& source : sources) stopVideo(source.c_str());
    m_sigPreLeaveRoom();
}

// ----- pass-through ----------------------------------------------------------------------------------

int CMediaServerConn::setOption(ovrtc::MirovaOptionType type, const void* value, unsigned size) {
    // Without an engine this returns 6; otherwise it returns the engine's own code without
    // mapping.
    if (!m_mirova) return 6;
    return m_mirova->setOption(type, value, size);
}

int CMediaServerConn::startAudioDump(const char* filePath, int64_t value) {
    if (!m_mirova) return 6;
    return m_mirova->startAudioDump(filePath, value);
}

int CMediaServerConn::stopAudioDump() {
    if (!m_mirova) return 6;
    return m_mirova->stopAudioDump();
}

ovrtc::IAudioDeviceManager* CMediaServerConn::getRtcAudioDeviceManager() {
    return m_mirova ? m_mirova->getAudioDeviceManager() : nullptr;
}

ovrtc::IVideoDeviceManager* CMediaServerConn::getRtcVideoDeviceManager() {
    return m_mirova ? m_mirova->getVideoDeviceManager() : nullptr;
}

void CMediaServerConn::getEnabledVideoUsers(std::vector<VideoItem>& items) {
    // Items are appended to what the caller passed in: local publications first, then remote
    // videos.
    for (const auto& info : m_sendVideos) items.emplace_back(info.uid, info.sourceId.c_str(), info.profile);
    for (const auto& item : m_remoteVideos) items.push_back(item);
}

// Only the width decides the bitrate; the height is ignored.
uint32_t CMediaServerConn::_getTargetBitrate(uint32_t width, uint32_t /*height*/) {
    return TyxTargetBitrateOfWidth(width);
}

uint32_t CMediaServerConn::_getTargetBitrate(TyxVideoProfileType profile) {
    return TyxTargetBitrateOfProfile(profile);
}

}  // namespace tyx
