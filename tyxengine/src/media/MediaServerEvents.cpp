// The media-server connection's events: media-engine callbacks re-posted to the engine thread, the
// per-user gate and event cache, failover reports, first frames, frame sizes and snapshots.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "media/MediaLog.h"
#include "media/MediaServerConn.h"
#include "rtutil/RtMessageBlock.h"

namespace tyx {

namespace {
// Values of m_serverState; 0 is the idle state, which a failed join and a leave both store.
constexpr int32_t kStateJoining = 1;
constexpr int32_t kStateJoined = 2;

// The posted handlers run later on the engine thread, so each keeps its own copy of the text
// rather than the caller's pointer; null becomes the empty string.
std::string ownedText(const char* text) { return text ? std::string(text) : std::string(); }

// Each char is passed to std::tolower as unsigned char, because a negative char value is undefined
// behaviour there; bytes outside ASCII letters come back unchanged.
std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Maps a media-engine join result to the code sent with m_sigJoinRoom: 0 stays 0, -7 becomes 7,
// -214 becomes 206, and any other value becomes 205.
int mapJoinResult(int result) {
    switch (result) {
    case 0: return 0;
    case -7: return 7;
    case -214: return 206;
    default: return 205;
    }
}
}  // namespace

// ----- re-posting ------------------------------------------------------------------------------------

void CMediaServerConn::_post(std::function<void()> fn) {
    // With no engine thread set, the event is dropped rather than run on the media engine's
    // thread.
    CRtThread* thread = m_engineThread.load();
    if (!thread) return;
    // On the engine thread itself, fn runs at once, so an event raised from inside an
    // engine-thread call is handled before that call returns.
    if (CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) {
        fn();
        return;
    }
    // The captured reference keeps the connection alive until the posted event has run, even if
    // the owner drops its own reference in between.
    CRtAutoPtr<CMediaServerConn> keep(this);
    CThreadSwitch::SwitchToThreadAsyn(RtMakeEvent([keep, f = std::move(fn)]() { f(); }), thread->GetThreadId());
}

void CMediaServerConn::onJoinRoom(uint64_t uid, int result) {
    _post([this, uid, result] { _onJoinRoom(uid, result); });
}

void CMediaServerConn::onLeaveRoom(int result) {
    // The media engine reports a leave after leaveRoom has returned, so it may come after the next join
    // has started: a join under way is not undone by the report of the leave before it.
    int32_t state = m_serverState.load();
    // compare_exchange_weak reloads `state` when it fails, so the loop tries again until it either
    // stores 0 or sees a join under way. For example, state 2 becomes 0, while state 1 is left
    // alone and the new join goes on.
    while (state != kStateJoining && !m_serverState.compare_exchange_weak(state, 0)) {
    }
    _post([this, result] { _onLeaveRoom(result); });
}

// Joins are not handled here; per-user events wait for the roster through _passGate instead.
void CMediaServerConn::onUserJoin(uint64_t /*uid*/, const char* /*name*/) {}

void CMediaServerConn::onUserLeave(uint64_t uid, ovrtc::RTCUserLeaveCause cause) {
    _post([this, uid, cause] { _onUserLeave(uid, cause); });
}

void CMediaServerConn::onUserAudioStart(uint64_t uid) {
    _post([this, uid] { _onUserAudioStart(uid); });
}

void CMediaServerConn::onUserAudioStop(uint64_t uid) {
    _post([this, uid] { _onUserAudioStop(uid, true); });
}

void CMediaServerConn::onUserVideoStart(uint64_t uid, const char* sourceId, ovrtc::RTCVideoProfileType profile) {
    // The source id is copied before posting (see ownedText); the same applies to every callback
    // below that takes a string.
    _post([this, uid, source = ownedText(sourceId), profile] { _onUserVideoStart(uid, source, profile); });
}

void CMediaServerConn::onUserVideoProfileUpdate(uint64_t uid, const char* sourceId,
                                                ovrtc::RTCVideoProfileType profile) {
    _post([this, uid, source = ownedText(sourceId), profile] { _onUserVideoProfileUpdate(uid, source, profile); });
}

void CMediaServerConn::onUserVideoStop(uint64_t uid, const char* sourceId) {
    _post([this, uid, source = ownedText(sourceId)] { _onUserVideoStop(uid, source, true); });
}

void CMediaServerConn::onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType profile) {
    _post([this, uid, profile] { _onUserScreenShareStart(uid, profile); });
}

void CMediaServerConn::onUserScreenShareProfileUpdate(uint64_t uid, ovrtc::RTCVideoProfileType profile) {
    _post([this, uid, profile] { _onUserScreenShareProfileUpdate(uid, profile); });
}

void CMediaServerConn::onUserScreenShareStop(uint64_t uid) {
    _post([this, uid] { _onUserScreenShareStop(uid, true); });
}

void CMediaServerConn::onUserAudioMute(uint64_t uid) {
    _post([this, uid] { _onUserAudioMute(uid); });
}

void CMediaServerConn::onUserAudioUnmute(uint64_t uid) {
    _post([this, uid] { _onUserAudioUnmute(uid); });
}

void CMediaServerConn::onUserVideoMute(uint64_t uid, const char* sourceId) {
    _post([this, uid, source = ownedText(sourceId)] { _onUserVideoMute(uid, source); });
}

void CMediaServerConn::onUserVideoUnmute(uint64_t uid, const char* sourceId) {
    _post([this, uid, source = ownedText(sourceId)] { _onUserVideoUnmute(uid, source); });
}

void CMediaServerConn::onAudioDeviceStateChange(const char* deviceId, ovrtc::RTCAudioDeviceType type,
                                                ovrtc::RTCAudioDeviceState state) {
    _post([this, id = ownedText(deviceId), type, state] { _onAudioDeviceStateChange(id, type, state); });
}

void CMediaServerConn::onVideoDeviceStateChange(const char* deviceId, ovrtc::RTCVideoDeviceType type,
                                                ovrtc::RTCVideoDeviceState state) {
    _post([this, id = ownedText(deviceId), type, state] { _onVideoDeviceStateChange(id, type, state); });
}

void CMediaServerConn::onDisconnect(int reason) {
    _post([this, reason] { _onDisconnect(reason); });
}

// Creation changes no failover state; only connected, disconnected and destroyed are followed.
void CMediaServerConn::onMediaConnectionCreated(uint64_t /*uid*/, bool /*screenShare*/) {}

void CMediaServerConn::onMediaConnectionConnected(uint64_t uid, bool screenShare) {
    _post([this, uid, screenShare] { _onMediaConnectionConnected(uid, screenShare); });
}

void CMediaServerConn::onMediaConnectionDisconnected(uint64_t uid, int reason, bool screenShare) {
    _post([this, uid, reason, screenShare] { _onMediaConnectionLost(uid, reason, screenShare); });
}

void CMediaServerConn::onMediaConnectionDestroyed(uint64_t uid, bool screenShare) {
    _post([this, uid, screenShare] { _onMediaConnectionDestroyed(uid, screenShare); });
}

void CMediaServerConn::onFirstAudioDataReceived(uint64_t uid) {
    // Only traced: first audio data triggers no engine-thread handling.
    MSC_TRACE("onFirstAudioDataReceived(),uid=" << uid);
}

void CMediaServerConn::onFirstVideoDataReceived(uint64_t /*uid*/, const char* /*sourceId*/) {}

// ----- the per-user gate and event cache -------------------------------------------------------------

bool CMediaServerConn::_passGate(uint64_t uid, bool checkRoster, const std::function<void()>& replay) {
    // Outside a joined room the event is dropped, not cached, so nothing from a previous or
    // pending room is replayed later.
    const int32_t state = m_serverState.load();
    if (state != kStateJoined) {
        TYX_ERROR("invalid state,m_serverState=" << state);
        return false;
    }
    // Events about the local user are dropped. The uid is cut to 32 bits, the width m_uid and the
    // application use.
    if (static_cast<uint32_t>(uid) == m_uid) return false;
    const bool heartbeat = m_heartbeatState.load();
    bool known = true;
    // Leaves pass checkRoster false, so a leave waits only for the heartbeat and not for a roster
    // entry the leaver may no longer have.
    if (checkRoster && m_usersManager) known = m_usersManager->findUser(static_cast<uint32_t>(uid));
    if (!heartbeat || !known) {
        // The replay closure is cached together with a reference on the connection; _replayUsers
        // fires it later, and it passes through this gate again.
        _addRtcPduCache(uid, new CRtcPduEvent(this, replay));
        TYX_INFO("add rtc pdu cache,uid=" << uid << ",m_heartbeatState=" << static_cast<int>(heartbeat));
        return false;
    }
    return true;
}

void CMediaServerConn::_addRtcPduCache(uint64_t uid, CRtcPduEvent* event) {
    // Ownership is taken at once, so the event is freed even if the cache refuses it. The two
    // dropped holders are declared outside the lock so that evicted events, and the connection
    // references they hold, are destroyed only after the mutex is released.
    std::unique_ptr<CRtcPduEvent> owned(event);
    std::unique_ptr<CRtcPduEvent> droppedUser;
    std::unique_ptr<CRtcPduEvent> droppedOldest;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rtcPduCacheMutex);
        // A user whose roster entry never comes must not grow the cache without end: beyond the bounds
        // the oldest event goes.
        if (m_rtcPduCache.count(uid) >= kRtcPduCacheMaxPerUser) {
            // Within equal keys a multimap keeps insertion order, so find returns this user's
            // earliest cached event.
            auto first = m_rtcPduCache.find(uid);
            droppedUser = std::move(first->second);
            m_rtcPduCache.erase(first);
            TYX_WARN("rtc pdu cache full, drop oldest,uid=" << uid << ",limit=" << kRtcPduCacheMaxPerUser);
        }
        if (m_rtcPduCache.size() >= kRtcPduCacheMaxTotal) {
            // A linear scan for the lowest sequence number finds the oldest event across all
            // users. When the per-user eviction above already removed one, the size may now be
            // under the total bound and this step is skipped.
            auto oldest = std::min_element(m_rtcPduCache.begin(), m_rtcPduCache.end(), [](const auto& a, const auto& b) {
                return a.second->sequence < b.second->sequence;
            });
            const uint64_t oldestUid = oldest->first;
            droppedOldest = std::move(oldest->second);
            m_rtcPduCache.erase(oldest);
            TYX_WARN("rtc pdu cache full, drop oldest,uid=" << oldestUid << ",limit=" << kRtcPduCacheMaxTotal);
        }
        // Sequence numbers are given out under the lock and only grow, so they record the order in
        // which events arrived across users.
        owned->sequence = ++m_rtcPduSequence;
        m_rtcPduCache.emplace(uid, std::move(owned));
    }
}

void CMediaServerConn::_clearRtcPduCache() {
    TYX_INFO("clear rtc pdu cache");
    // The cache is swapped out under the lock, and the old events are destroyed when `old` goes
    // out of scope, after the lock has been released.
    std::multimap<uint64_t, std::unique_ptr<CRtcPduEvent>> old;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rtcPduCacheMutex);
        old.swap(m_rtcPduCache);
    }
}

size_t CMediaServerConn::rtcPduCacheSize() {
    std::lock_guard<std::recursive_mutex> guard(m_rtcPduCacheMutex);
    return m_rtcPduCache.size();
}

void CMediaServerConn::_replayUsers(const std::vector<uint64_t>& users) {
    // The mutex is recursive because a replayed event may fail the gate again and re-enter
    // _addRtcPduCache on this same thread while the lock is still held.
    std::lock_guard<std::recursive_mutex> guard(m_rtcPduCacheMutex);
    std::vector<std::pair<uint64_t, std::unique_ptr<CRtcPduEvent>>> moved;
    for (uint64_t uid : users) {
        auto range = m_rtcPduCache.equal_range(uid);
        // Events are moved out and erased before any is fired. An event cached again during the
        // replay is therefore not fired a second time in this pass, and no iterator is left
        // pointing into a changed range.
        for (auto it = range.first; it != range.second; ++it) moved.emplace_back(uid, std::move(it->second));
        m_rtcPduCache.erase(range.first, range.second);
    }
    // Events fire in their arrival order for each user, in the order of `users`; each is released
    // right after it fires.
    for (auto& [uid, event] : moved) {
        TYX_INFO("execute rtc pdu cache,uid=" << uid);
        event->fire();
        event.reset();
    }
}

void CMediaServerConn::onSignalServerUserJoin(uint32_t uid) {
    // While the heartbeat is paused or no engine thread is set, the user's cached events stay in
    // the cache.
    if (!m_heartbeatState.load() || !m_engineThread.load()) return;
    _replayUsers({uid});
}

// ----- room-level events -----------------------------------------------------------------------------

void CMediaServerConn::_onJoinRoom(uint64_t uid, int result) {
    MSC_TRACE("rtcserver onJoinRoom ret=" << result << ",uid=" << uid);
    const int32_t state = m_serverState.load();
    // A join report is accepted only while joining, so a late report for a room already left
    // changes nothing.
    if (state != kStateJoining) {
        TYX_ERROR("invalid state,m_serverState=" << state);
        return;
    }
    // Success moves the state to joined and opens the gate; any failure returns to idle. The
    // signal then carries the code mapped by mapJoinResult, for example -214 sent as 206.
    m_serverState.store(result == 0 ? kStateJoined : 0);
    m_sigJoinRoom(static_cast<uint32_t>(uid), mapJoinResult(result));
}

void CMediaServerConn::_onLeaveRoom(int result) { MSC_TRACE("rtcserver onLeaveRoom ret=" << result); }

void CMediaServerConn::_onDisconnect(int reason) {
    MSC_TRACE("rtcserver onRoomDisconnect ret=" << reason);
    // Teardown order: subscriptions first, then local publications, then the room itself, and only
    // after that is the disconnect reported with code 300 and the engine's reason.
    _unsubscribeAll();
    _stopAll();
    leaveRoom();
    m_sigDisconnect(300, reason);
}

// ----- per-user events -------------------------------------------------------------------------------

void CMediaServerConn::_onUserLeave(uint64_t uid, ovrtc::RTCUserLeaveCause cause) {
    if (!_passGate(uid, false, [this, uid, cause] { _onUserLeave(uid, cause); })) return;
    // Both failover entries of the leaver are cleared first, which may report the room's recovery
    // once no lost connection is left.
    _onMediaConnectionDestroyed(uid, true);
    _onMediaConnectionDestroyed(uid, false);
    // A participant who quits ends its streams: each stream whose start the application saw gets its stop,
    // whether the roster removal came before this leave or after it. Streams are listed only once their
    // start passed the gate, so no stop goes out for a stream the application never heard of.
    const bool report = cause == ovrtc::kUserLeaveQuit;
    // The leave passed the gate; its stops do not go through it again (a roster without the leaver would
    // cache them, and the cache of a leaver is dropped below).
    _onUserAudioStop(uid, report && m_remoteAudios.count(static_cast<uint32_t>(uid)) != 0, true);
    // The leaver's videos are copied first, because _onUserVideoStop erases entries from
    // m_remoteVideos while the loop runs.
    std::vector<VideoItem> videos;
    for (const auto& item : m_remoteVideos) {
        if (item.uid == static_cast<uint32_t>(uid)) videos.push_back(item);
    }
    for (const auto& item : videos) _onUserVideoStop(uid, item.sourceId, report, true);
    // The screen-share stop goes out for every quit, and the screen-share side decides what it
    // means.
    _onUserScreenShareStop(uid, report, true);

    // Cached events of the leaver are moved out under the lock and destroyed when `removed` leaves
    // scope, after the lock is released, so they are never replayed.
    std::multimap<uint64_t, std::unique_ptr<CRtcPduEvent>> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rtcPduCacheMutex);
        auto range = m_rtcPduCache.equal_range(uid);
        for (auto it = range.first; it != range.second; ++it) {
            MSC_LOG_ZIP(RT_LOG_INFO, "info", "remove rtc pdu cache,uid=" << uid);
            removed.emplace(uid, std::move(it->second));
        }
        m_rtcPduCache.erase(range.first, range.second);
    }
}

void CMediaServerConn::_onUserAudioStart(uint64_t uid) {
    MSC_TRACE("onUserAudioStart(),uid=" << uid);
    if (!_passGate(uid, true, [this, uid] { _onUserAudioStart(uid); })) return;
    // An existing entry is reset, which clears the user's statistics, upload level and subscribed
    // flag.
    m_remoteAudios[static_cast<uint32_t>(uid)] = RemoteAudio();
    if (m_evHandler) {
        TYX_INFO("call tyx sink,onUserAudioStart,uid=" << uid);
        m_evHandler->onUserAudioStart(static_cast<uint32_t>(uid));
    }
}

void CMediaServerConn::_onUserAudioStop(uint64_t uid, bool fromServer, bool gated) {
    MSC_TRACE("onUserAudioStop(),uid=" << uid);
    // A local stop (fromServer false) skips the gate and the application callback and only forgets
    // the user's audio. The cached replay always runs as a server stop.
    if (fromServer && !gated && !_passGate(uid, true, [this, uid] { _onUserAudioStop(uid, true); })) return;
    m_remoteAudios.erase(static_cast<uint32_t>(uid));
    if (fromServer && m_evHandler) {
        TYX_INFO("call tyx sink,onUserAudioStop,uid=" << uid);
        m_evHandler->onUserAudioStop(static_cast<uint32_t>(uid));
    }
}

void CMediaServerConn::_onUserVideoStart(uint64_t uid, const std::string& sourceId,
                                         ovrtc::RTCVideoProfileType profile) {
    MSC_TRACE("onUserVideoStart(),uid=" << uid << ",sourceId=" << sourceId << ",profile=" << static_cast<int>(profile));
    if (!_passGate(uid, true, [this, uid, sourceId, profile] { _onUserVideoStart(uid, sourceId, profile); })) return;
    const uint32_t uid32 = static_cast<uint32_t>(uid);
    auto it = std::find_if(m_remoteVideos.begin(), m_remoteVideos.end(),
                           [&](const VideoItem& v) { return v.uid == uid32 && v.sourceId == sourceId; });
    // A repeated start adds no duplicate entry and raises no list-change signal, but the
    // application is still told about it.
    if (it == m_remoteVideos.end()) {
        m_remoteVideos.emplace_back(uid32, sourceId.c_str(), static_cast<TyxVideoProfileType>(profile));
        m_sigVideoListChange();
    }
    if (m_evHandler) {
        TYX_INFO("call tyx sink,onUserVideoStart,uid=" << uid32 << ",sourceId=" << sourceId
                                                      << ",maxProfile=" << static_cast<int>(profile));
        m_evHandler->onUserVideoStart(uid32, sourceId.c_str());
    }
}

void CMediaServerConn::_onUserVideoProfileUpdate(uint64_t uid, const std::string& sourceId,
                                                 ovrtc::RTCVideoProfileType profile) {
    TYX_INFO("userID = " << uid << ",sourceID=" << sourceId << ",maxProfile=" << static_cast<int>(profile));
    if (!_passGate(uid, true,
                   [this, uid, sourceId, profile] { _onUserVideoProfileUpdate(uid, sourceId, profile); })) {
        return;
    }
    const uint32_t uid32 = static_cast<uint32_t>(uid);
    auto it = std::find_if(m_remoteVideos.begin(), m_remoteVideos.end(),
                           [&](const VideoItem& v) { return v.uid == uid32 && v.sourceId == sourceId; });
    // A profile update for a video that is not listed is ignored.
    if (it != m_remoteVideos.end()) it->profile = static_cast<TyxVideoProfileType>(profile);
}

void CMediaServerConn::_onUserVideoStop(uint64_t uid, const std::string& sourceId, bool fromServer, bool gated) {
    MSC_TRACE("onUserVideoStop(),uid=" << uid << ",sourceId=" << sourceId << ",fromServer=" << static_cast<int>(fromServer));
    if (fromServer && !gated && !_passGate(uid, true, [this, uid, sourceId] { _onUserVideoStop(uid, sourceId, true); })) {
        return;
    }
    const uint32_t uid32 = static_cast<uint32_t>(uid);
    auto it = std::find_if(m_remoteVideos.begin(), m_remoteVideos.end(),
                           [&](const VideoItem& v) { return v.uid == uid32 && v.sourceId == sourceId; });
    if (it != m_remoteVideos.end()) m_remoteVideos.erase(it);
    // The list-change signal fires even when the video was not listed.
    m_sigVideoListChange();
    _unsubscribeVideo(uid, sourceId.c_str());
    // Only the first canvas showing this video is removed. The break is also needed because the
    // erase invalidates cit.
    for (auto cit = m_canvases.begin(); cit != m_canvases.end(); ++cit) {
        if (cit->second.uid != uid32 || cit->second.sourceId != sourceId) continue;
        if (ITyxVideoRender* render = cit->second.render) {
            for (auto& recv : m_recvVideos) {
                // Each matching sink is disconnected from the render before the render is
                // destroyed, so no later frame reaches a freed render.
                if (recv.uid == uid32 && recv.sourceId == sourceId) recv.renderSink->m_sigRenderData.disconnect(render);
            }
            destroyTyxVideoRender(render);
        }
        m_canvases.erase(cit);
        break;
    }
    if (fromServer && m_evHandler) {
        TYX_INFO("call tyx sink,onUserVideoStop,uid=" << uid32 << ",sourceId=" << sourceId);
        m_evHandler->onUserVideoStop(uid32, sourceId.c_str());
    }
}

void CMediaServerConn::_onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType profile) {
    MSC_TRACE("onUserScreenShareStart(),uid=" << uid << ",profile=" << static_cast<int>(profile));
    if (!_passGate(uid, true, [this, uid, profile] { _onUserScreenShareStart(uid, profile); })) return;
    // Screen-share events go out only through signals, to the part that handles screen sharing.
    m_sigUserScreenShareStart(uid, profile);
}

void CMediaServerConn::_onUserScreenShareProfileUpdate(uint64_t uid, ovrtc::RTCVideoProfileType profile) {
    TYX_INFO("userID = " << uid << ",maxProfile=" << static_cast<int>(profile));
    if (!_passGate(uid, true, [this, uid, profile] { _onUserScreenShareProfileUpdate(uid, profile); })) return;
    m_sigUserScreenShareProfileUpdate(uid, profile);
}

void CMediaServerConn::_onUserScreenShareStop(uint64_t uid, bool fromServer, bool gated) {
    MSC_TRACE("onUserScreenShareStop(),uid=" << uid);
    if (fromServer && !gated && !_passGate(uid, true, [this, uid] { _onUserScreenShareStop(uid, true); })) return;
    // fromServer goes along with the signal, so a local stop can be told apart from a server stop.
    m_sigUserScreenShareStop(uid, fromServer);
}

void CMediaServerConn::_onUserAudioMute(uint64_t uid) {
    MSC_TRACE("onUserAudioMute(),uid=" << uid);
    if (!_passGate(uid, true, [this, uid] { _onUserAudioMute(uid); })) return;
    // The extra handler is read atomically; if none is set, the mute is only traced.
    if (ITyxMediaExEvHandler* handler = m_mediaExEvHandler.load()) handler->onUserAudioMute(static_cast<uint32_t>(uid));
}

void CMediaServerConn::_onUserAudioUnmute(uint64_t uid) {
    MSC_TRACE("onUserAudioUnmute(),uid=" << uid);
    if (!_passGate(uid, true, [this, uid] { _onUserAudioUnmute(uid); })) return;
    if (ITyxMediaExEvHandler* handler = m_mediaExEvHandler.load()) {
        handler->onUserAudioUnmute(static_cast<uint32_t>(uid));
    }
}

void CMediaServerConn::_onUserVideoMute(uint64_t uid, const std::string& sourceId) {
    MSC_TRACE("onUserVideoMute(),uid=" << uid << ",sourceID=" << sourceId);
    if (!_passGate(uid, true, [this, uid, sourceId] { _onUserVideoMute(uid, sourceId); })) return;
    if (ITyxMediaExEvHandler* handler = m_mediaExEvHandler.load()) {
        handler->onUserVideoMute(static_cast<uint32_t>(uid), sourceId.c_str());
    }
}

void CMediaServerConn::_onUserVideoUnmute(uint64_t uid, const std::string& sourceId) {
    MSC_TRACE("onUserVideoUnmute(),uid=" << uid << ",sourceID=" << sourceId);
    if (!_passGate(uid, true, [this, uid, sourceId] { _onUserVideoUnmute(uid, sourceId); })) return;
    if (ITyxMediaExEvHandler* handler = m_mediaExEvHandler.load()) {
        handler->onUserVideoUnmute(static_cast<uint32_t>(uid), sourceId.c_str());
    }
}

// ----- devices ---------------------------------------------------------------------------------------

void CMediaServerConn::_onAudioDeviceStateChange(const std::string& deviceId, ovrtc::RTCAudioDeviceType type,
                                                 ovrtc::RTCAudioDeviceState state) {
    MSC_TRACE("onAudioDeviceStateChange deviceID=" << deviceId << ",deviceType=" << static_cast<int>(type)
                                                    << ",deviceState=" << static_cast<int>(state));
    // Device ids are lowercased before both the signal and the application see them.
    const std::string id = lowerCase(deviceId);
    const auto tyxType = static_cast<TyxAudioDeviceType>(type);
    const auto tyxState = static_cast<TyxAudioDeviceState>(state);
    m_sigAudioDeviceStateChange(id.c_str(), tyxType, tyxState);
    if (m_evHandler) m_evHandler->onAudioDeviceStateChanged(id.c_str(), tyxType, tyxState);

    // Only the addition of a playback device can resubscribe audio, and only when it is the one
    // playout device left after enumeration.
    if (type != ovrtc::kAudioDevicePlayback || state != ovrtc::kAudioDeviceAdded || !m_mirova) return;
    ovrtc::IAudioDeviceManager* devices = m_mirova->getAudioDeviceManager();
    if (!devices) return;
    ovrtc::IRTCDeviceCollection* collection = devices->enumeratePlayoutDevices();
    if (!collection) return;
    const uint16_t count = collection->getCount();
    // The collection is released right after its count is read; no device in it is used.
    collection->release();
    if (count != 1) return;
    // A copy of the map is iterated because _resubscribeAudio may change m_remoteAudios.
    const std::map<uint32_t, RemoteAudio> audios = m_remoteAudios;
    for (const auto& [uid, audio] : audios) {
        if (!audio.subscribed) continue;
        TYX_INFO("resubscribe audio, uid=" << uid);
        _resubscribeAudio(uid);
    }
}

void CMediaServerConn::_onVideoDeviceStateChange(const std::string& deviceId, ovrtc::RTCVideoDeviceType type,
                                                 ovrtc::RTCVideoDeviceState state) {
    MSC_TRACE("onVideoDeviceStateChange deviceID=" << deviceId << ",deviceType=" << static_cast<int>(type)
                                                    << ",deviceState=" << static_cast<int>(state));
    const std::string id = lowerCase(deviceId);
    const auto tyxType = static_cast<TyxVideoDeviceType>(type);
    const auto tyxState = static_cast<TyxVideoDeviceState>(state);
    m_sigVideoDeviceStateChange(id.c_str(), tyxType, tyxState);
    if (m_evHandler) m_evHandler->onVideoDeviceStateChanged(id.c_str(), tyxType, tyxState);
}

// ----- failover --------------------------------------------------------------------------------------

void CMediaServerConn::_onMediaConnectionLost(uint64_t uid, int reason, bool screenShare) {
    MSC_TRACE("rtcserver onMediaConnectionLost ret=" << reason << ", uid=" << uid
                                                     << ", screen=" << static_cast<int>(screenShare));
    // A failover marks the side that was lost and always reports the loss. An unrecoverable loss
    // tears the room down as _onDisconnect does, with that reason. Any other reason is only
    // traced.
    if (reason == ovrtc::kRtcErrConnectionFailover) {
        auto& entry = m_peerConnStates[uid];
        if (screenShare) {
            entry.screenShareLost = true;
        } else {
            entry.mediaLost = true;
        }
        _notifyPeerConnectionStateChg(uid, kFailoverConnectionLost, screenShare, true);
    } else if (reason == ovrtc::kRtcErrConnectionUnrecoverable) {
        MSC_TRACE("onPeerConnectionStateChanged,uid=" << uid << ",state=" << 2
                                                      << ",screenShare=" << static_cast<int>(screenShare));
        _unsubscribeAll();
        _stopAll();
        leaveRoom();
        m_sigDisconnect(300, ovrtc::kRtcErrConnectionUnrecoverable);
    }
}

void CMediaServerConn::_onMediaConnectionConnected(uint64_t uid, bool screenShare) {
    // std::exchange clears m_failoverOpen on the first connection of the new join, so a failover
    // left open from the room before is closed at most once, and only when no connection is marked
    // lost.
    if (std::exchange(m_failoverOpen, false) && m_peerConnStates.empty() && m_evHandler) {
        m_evHandler->onRoomFailover(kFailoverConnectionRecovered);
        MSC_TRACE("onRoomFailover,state=" << 1 << ",the failover of the room before ends");
    }
    auto it = m_peerConnStates.find(uid);
    // A connection never marked lost is passed with report false, so it raises no recovery
    // callback.
    if (it == m_peerConnStates.end()) {
        _notifyPeerConnectionStateChg(uid, kFailoverConnectionRecovered, screenShare, false);
        return;
    }
    if (screenShare) {
        it->second.screenShareLost = false;
    } else {
        it->second.mediaLost = false;
    }
    // The entry goes only when both sides are back. For example, a user who lost media and screen
    // share is first cleared of mediaLost, so the map stays non-empty and no recovery is reported;
    // when the screen share returns, the entry is erased and recovery is reported.
    if (!it->second.mediaLost && !it->second.screenShareLost) m_peerConnStates.erase(it);
    _notifyPeerConnectionStateChg(uid, kFailoverConnectionRecovered, screenShare, true);
}

void CMediaServerConn::_onMediaConnectionDestroyed(uint64_t uid, bool screenShare) {
    auto it = m_peerConnStates.find(uid);
    // Destroying a connection that was never marked lost changes nothing and reports nothing.
    if (it == m_peerConnStates.end()) return;
    if (screenShare) {
        it->second.screenShareLost = false;
    } else {
        it->second.mediaLost = false;
    }
    if (!it->second.mediaLost && !it->second.screenShareLost) m_peerConnStates.erase(it);
    MSC_TRACE("onPeerConnectionStateChanged,uid=" << uid << ",state=" << 1
                                                  << ",screenShare=" << static_cast<int>(screenShare)
                                                  << ",connection removed");
    // Once the last lost connection is gone, the room is reported as recovered.
    if (m_evHandler && m_peerConnStates.empty()) {
        m_evHandler->onRoomFailover(kFailoverConnectionRecovered);
        MSC_TRACE("onRoomFailover,state=" << 1);
    }
}

void CMediaServerConn::_notifyPeerConnectionStateChg(uint64_t uid, TyxFailoverState state, bool screenShare,
                                                     bool report) {
    MSC_TRACE("onPeerConnectionStateChanged,uid=" << uid << ",state=" << static_cast<int>(state)
                                                  << ",screenShare=" << static_cast<int>(screenShare));
    if (!m_evHandler) return;
    // A loss is always reported. A recovery is reported only when the caller asks for it and no
    // connection is still marked lost.
    if (state == kFailoverConnectionLost) {
        m_evHandler->onRoomFailover(kFailoverConnectionLost);
        MSC_TRACE("onRoomFailover,state=" << 0);
    } else if (report && m_peerConnStates.empty()) {
        m_evHandler->onRoomFailover(kFailoverConnectionRecovered);
        MSC_TRACE("onRoomFailover,state=" << 1);
    }
}

// ----- first frames, frame sizes, snapshots ----------------------------------------------------------

void CMediaServerConn::onFirstVideoFrame(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                                         TyxVideoRotation rotation) {
    // Render threads raise these events; the engine-thread handler calls the application.
    _post([this, uid, source = ownedText(sourceId), width, height, rotation] {
        _onFirstVideoFrame(uid, source, width, height, rotation);
    });
}

void CMediaServerConn::onVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                                          TyxVideoRotation rotation) {
    _post([this, uid, source = ownedText(sourceId), width, height, rotation] {
        _onVideoSizeChanged(uid, source, width, height, rotation);
    });
}

void CMediaServerConn::_onFirstVideoFrame(uint32_t uid, const std::string& sourceId, uint32_t width, uint32_t height,
                                          TyxVideoRotation rotation) {
    if (!m_evHandler) return;
    // uid 0 marks the local preview, which goes to the local callbacks, not the per-user ones.
    if (uid != 0) {
        MSC_TRACE("onFirstVideoFrame(),uid=" << uid << ",deviceId=" << sourceId << ",width=" << width
                                             << ",height=" << height << ",rotation=" << static_cast<int>(rotation));
        m_evHandler->onUserFirstVideoFrame(uid, sourceId.c_str(), static_cast<int>(width), static_cast<int>(height),
                                           rotation);
    } else {
        MSC_TRACE("onFirstVideoFrameLocal,uid=" << 0 << ",deviceId=" << sourceId << ",width=" << width
                                                << ",height=" << height << ",rotation=" << static_cast<int>(rotation));
        m_evHandler->onFirstVideoFrame(sourceId.c_str(), static_cast<int>(width), static_cast<int>(height), rotation);
    }
}

void CMediaServerConn::_onVideoSizeChanged(uint32_t uid, const std::string& sourceId, uint32_t width,
                                           uint32_t height, TyxVideoRotation rotation) {
    if (!m_evHandler) return;
    TYX_INFO("uid=" << uid << ",deviceId=" << sourceId << ",width=" << width << ",height=" << height
                    << ",rotation=" << static_cast<int>(rotation));
    if (uid != 0) {
        m_evHandler->onUserVideoSizeChanged(uid, sourceId.c_str(), width, height, rotation);
    } else {
        m_evHandler->onVideoSizeChanged(sourceId.c_str(), width, height, rotation);
    }
}

void CMediaServerConn::onCaptueVideoFrame(uint32_t uid, const char* sourceId, void* data, int length,
                                          TyxVideoFormat& format) {
    // Empty or null frames are ignored. The frame is copied into a shared string because the
    // render thread's buffer is not kept past this call.
    if (!data || length <= 0) return;
    auto frame = std::make_shared<std::string>(static_cast<const char*>(data), static_cast<size_t>(length));
    _post([this, uid, source = ownedText(sourceId), frame, format] { _onCaptueVideoFrame(uid, source, frame, format); });
}

void CMediaServerConn::_onCaptueVideoFrame(uint32_t uid, const std::string& sourceId,
                                           std::shared_ptr<std::string> frame, TyxVideoFormat format) {
    // A local frame (uid 0) is matched against snapshots recorded under the local user's uid.
    const uint32_t owner = uid != 0 ? uid : m_uid;
    auto it = std::find_if(m_snapshots.begin(), m_snapshots.end(),
                           [&](const SnapshotInfo& s) { return s.uid == owner && s.sourceId == sourceId; });
    // A frame with no pending snapshot is dropped, for example a second frame that arrives after
    // the snapshot has completed.
    if (it == m_snapshots.end()) return;
    // The external render is detached from the media engine before the render and its sink are
    // freed, so no further frame is delivered to them.
    if (m_mirova) {
        if (uid == m_uid) {
            m_mirova->setLocalVideoExternalRender(nullptr, sourceId.c_str());
        } else {
            m_mirova->setRemoteVideoExternalRender(uid, nullptr, sourceId.c_str());
        }
    }
    ovrtc::destroyRender(it->render);
    delete it->renderSink;
    // The pending entry is erased before the application is called, so the callback can ask for a
    // new snapshot of the same video.
    m_snapshots.erase(it);
    if (m_evHandler) {
        m_evHandler->onSnapshot(owner, sourceId.c_str(), frame->data(), static_cast<unsigned>(frame->size()), format);
    }
    MSC_TRACE("snaptshot done uid=" << uid << ",sourceid=" << sourceId << ",width=" << format.width
                                    << ",height=" << format.height << ",rotation=" << format.rotation);
}

}  // namespace tyx
