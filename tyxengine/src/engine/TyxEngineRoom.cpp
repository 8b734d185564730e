// The engine object's room: join with a token or through the collaboration service, the data-centre probe,
// both server joins at once, joined, ready, leave, disconnect and rejoin.
#include <nlohmann/json.hpp>

#include <cstring>

#include "engine/TyxEngineImpl.h"
#include "engine/TyxEngineLog.h"
#include "room/RoomToken.h"
#include "tyx/TyxEngine.h"

namespace tyx {

namespace {
// The limit is inclusive. A 256-character room or display name is accepted, and 257 characters
// returns 104.
constexpr size_t kMaxNameLength = 256;
// This is the size of each half of the cluster record. Each string is cut to 10239 bytes, so at
// least one zero byte ends it inside its half.
constexpr size_t kClusterHalf = 10240;
// The collaboration service's default log address (a deployment value).
constexpr const char* kDefaultLogServerAddress = "";
}  // namespace

// The uint32_t result makes the difference modulo 2^32. A wrap of the tick counter between the two
// reads still gives the right span.
uint32_t CTyxEngineImpl::_elapsed() const { return GetTickCountEx() - m_joinStartTick; }

void CTyxEngineImpl::_raiseJoinRoom(uint64_t roomId, int result) {
    if (m_evHandler) m_evHandler->onJoinRoom(roomId, m_localUser.uid, result);
}

// Only the probed area is cleared. A configured area survives, and the next join probes again when
// it has none.
void CTyxEngineImpl::_clearRoomInfo() {
    m_room.clear();
    m_probedArea.clear();
}

int CTyxEngineImpl::_joinRoom(const char* roomToken, const char* roomName, unsigned uid,
                              const char* userDisplayName, const char* userData) {
    // A join is accepted from Idle or from Leaving. In Leaving, the state is set to Idle first,
    // and then the components and the signal connection are forced out of the earlier room.
    if (m_roomState != kRoomStateIdle && m_roomState != kRoomStateLeaving) {
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                      "ITyxEngine joinRoom,invalid state, roomState=" << static_cast<int>(m_roomState)
                                                                       << ",roomID=" << m_room.roomId);
        return 202;
    }
    if (m_roomState == kRoomStateLeaving) {
        _setRoomState(kRoomStateIdle);
        _componentLeave();
        m_signalConn->forceLeaveRoom();
    }
    _clearRoomInfo();
    m_localUser.uid = uid;
    std::string token = roomToken ? roomToken : "";
    CServerLogImpl* log = CServerLogImpl::instance();
    // A nonzero uid from the token replaces the uid argument. The server log is given the room and
    // uid before the name checks, so a rejected join has already updated it.
    if (!token.empty()) {
        uint32_t tokenUid = 0;
        TyxParseRoomToken(token, kDefaultLogServerAddress, m_room, tokenUid);
        if (tokenUid != 0) m_localUser.uid = tokenUid;
        log->setRoomId(m_room.roomId);
        log->setRoomKey(m_room.roomKey);
        log->setUid(m_localUser.uid);
    } else {
        log->setRoomId(0);
        log->setRoomKey("");
        log->setUid(m_localUser.uid);
    }
    size_t nameLength = roomName ? std::strlen(roomName) : 0;
    if (nameLength > kMaxNameLength) {
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                      "ITyxEngine joinRoom,roomName too long,maxLength=" << kMaxNameLength << ",curLength=" << nameLength);
        return 104;
    }
    // The argument always overwrites whatever name the token gave. An empty room name therefore
    // returns 3 even on the token path.
    m_room.roomName = roomName ? roomName : "";
    // With neither an app key nor a token, neither join path can start, so this returns 200.
    if (m_appKey.empty() && token.empty()) return 200;
    if (!userDisplayName || !*userDisplayName || m_room.roomName.empty()) return 3;
    size_t displayLength = std::strlen(userDisplayName);
    if (displayLength > kMaxNameLength) {
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                      "ITyxEngine joinRoom,displayName too long,maxLength=" << kMaxNameLength
                                                                            << ",curLength=" << displayLength);
        return 104;
    }
    m_localUser.name = userDisplayName;
    TYX_DETAIL("----------separation line----------");
    // The token carries the room key: it is written as "***".
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "ITyxEngine joinRoom,roomToken=" << (token.empty() ? "" : "***") << ",roomName=" << m_room.roomName
                                                   << ",uid=" << uid << ",userDisplayName=" << m_localUser.name
                                                   << ",userData=" << (userData ? userData : ""));
    int ret = m_signalConn->setExtendedUserData(userData);
    if (ret != 0) {
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "ITyxEngine joinRoom,setExtendedUserData fail,ret=" << ret);
        return ret;
    }
    // The clock and stats reset here. A web join restarts the clock when its reply arrives, which
    // keeps webJoinElapsed apart from the server-join times.
    m_joinStartTick = GetTickCountEx();
    m_joinStats = InternalJoinRoomStats();
    // The token path is synchronous, so its failures are returned to the caller rather than raised
    // through onJoinRoom.
    if (!token.empty()) return _startJoinRoom(token, true);
    return webApiJoinRoom();
}

// ---- web join ----

int CTyxEngineImpl::webApiJoinRoom() {
    // This is only valid from Idle. It returns 6 in any other state or when there is no REST
    // client.
    if (m_roomState != kRoomStateIdle) {
        TYX_WARN("m_roomState=" << static_cast<int>(m_roomState));
        return 6;
    }
    if (!m_restApi) return 6;
    std::string deviceId;
    appleDev::getDeviceId(deviceId);
    std::string body;
    // nlohmann's dump throws on strings that are not valid UTF-8, such as a malformed display
    // name. That case returns 3.
    try {
        body = nlohmann::json{{"appKey", m_appKey},         {"appToken", ""},          {"curTime", ""},
                              {"devId", deviceId},          {"displayName", m_localUser.name}, {"nonce", ""},
                              {"roomName", m_room.roomName}, {"userId", m_localUser.uid}}
                   .dump();
    } catch (const std::exception& e) {
        TYX_ERROR("json exception =" << e.what());
        return 3;
    }
    int ret = m_restApi->joinRoom(m_serverAddress, m_thread, body.c_str());
    if (ret != 0) {
        TYX_ERROR("joinRoom failed,ret = " << ret);
        return ret;
    }
    // Each request drops the listeners of the one before; this is the listener of this one.
    m_restApi->m_sigJoinRoomResult.connect(this, &CTyxEngineImpl::onRestApiJoinRoom);
    // The listener is connected only after the request is accepted, so a failed request leaves
    // none. The reply is matched against this state.
    _setRoomState(kRoomStateWebJoining);
    TYX_INFO("finally, ret = " << 0);
    return 0;
}

void CTyxEngineImpl::onRestApiJoinRoom(int status, std::string& body) {
    // A reply that arrives after a leave, or after any other state change, is dropped.
    if (m_roomState != kRoomStateWebJoining) return;
    m_joinStats.webJoinElapsed = _elapsed();
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "web onJoinRoom code=" << status << ",body=" << body.size() << " bytes"
                                         << ",elapsed=" << m_joinStats.webJoinElapsed);
    m_joinStartTick = GetTickCountEx();
    // Failures are mapped for the handler. 400 becomes 3, 401 becomes 100, and anything else
    // becomes 205. For example, HTTP 500 gives 205, and a 200 response whose body code is 401
    // gives 100.
    auto mapped = [](int code) { return code == 400 ? 3 : (code == 401 ? 100 : 205); };
    if (status != 200) {
        TYX_ERROR("joinRoom failed,code=" << status);
        _setRoomState(kRoomStateIdle);
        _raiseJoinRoom(0, mapped(status));
        return;
    }
    const TyxJoinRoomReply reply = TyxParseJoinRoomReply(body);
    // A parse error is only logged. The decision still uses the reply's code and token.
    if (!reply.error.empty()) {
        TYX_ERROR("json =" << body.size() << " bytes");
        TYX_ERROR("json exception =" << reply.error);
    }
    const int code = reply.code;
    const std::string& msg = reply.msg;
    const std::string& token = reply.token;
    if (code == 200 && !token.empty()) {
        // Asynchronous start: every failure of it, or of the join it starts, is raised through
        // onJoinRoom, so its return value is not needed here.
        _startJoinRoom(token, false);
        return;
    }
    TYX_ERROR("web onJoinRoom failed,error = " << code << ",msg=" << msg);
    _setRoomState(kRoomStateIdle);
    _raiseJoinRoom(0, mapped(code));
}

// ---- token, probe, start ----

int CTyxEngineImpl::_startJoinRoom(const std::string& token, bool synchronous) {
    uint32_t tokenUid = 0;
    // The token is parsed again, so a web reply's token fills m_room in the same way as a caller's
    // token.
    TyxParseRoomToken(token, kDefaultLogServerAddress, m_room, tokenUid);
    // A join needs a server address, a room key and a nonzero room id. Without them it returns
    // 200, and on the asynchronous path it also raises 200.
    if (m_room.serverAddress.empty() || m_room.roomKey.empty() || m_room.roomId == 0) {
        _setRoomState(kRoomStateIdle);
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                      "_startJoinRoom() invalid roomToken,signalServer=" << m_room.serverAddress << ",roomKey="
                                                                          << (m_room.roomKey.empty() ? "" : "***")
                                                                          << ",roomId=" << m_room.roomId);
        if (!synchronous) _raiseJoinRoom(0, 200);
        return 200;
    }
    // Needs a uid from the token or from the caller. A token uid always wins.
    if (tokenUid == 0 && m_localUser.uid == 0) {
        _setRoomState(kRoomStateIdle);
        ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "_startJoinRoom() invalid uid,uid=" << m_localUser.uid);
        if (!synchronous) _raiseJoinRoom(0, 200);
        return 200;
    }
    if (tokenUid != 0) m_localUser.uid = tokenUid;
    CServerLogImpl* log = CServerLogImpl::instance();
    log->setRoomId(m_room.roomId);
    log->setRoomKey(m_room.roomKey);
    log->setUid(m_localUser.uid);
    // A log server named in the room is used only when none was configured.
    if (m_logServerAddress.empty() && !m_room.logServerAddress.empty()) log->setServerURI(m_room.logServerAddress.c_str());
    m_room.uid = m_localUser.uid;
    _setRoomState(kRoomStateStarting);
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "startJoinRoom,roomID=" << m_room.roomId);
    // Probing is allowed on the first pass. Failures are reported through the handler only on the
    // asynchronous path.
    return _realJoinRoom(true, !synchronous);
}

void CTyxEngineImpl::_setOptionClusterDomainInfo() {
    // A configured area takes priority over the probed one.
    std::string area = !m_configuredArea.empty() ? m_configuredArea : m_probedArea;
    if (area.size() > kClusterHalf - 1) area.resize(kClusterHalf - 1);
    std::string domains = m_room.domains;
    if (domains.size() > kClusterHalf - 1) domains.resize(kClusterHalf - 1);
    // The record is 20480 zeroed bytes. The area goes at offset 0 and the domains at offset 10240.
    // For example, area "east" fills bytes 0 to 3 and leaves byte 4 zero. The signal connection
    // gets only the area string.
    std::vector<char> record(2 * kClusterHalf, 0);
    std::memcpy(record.data(), area.data(), area.size());
    std::memcpy(record.data() + kClusterHalf, domains.data(), domains.size());
    m_signalConn->setClusterDomainInfo(area.c_str());
    if (m_mediaConn) m_mediaConn->setOption(ovrtc::kMirovaOptionClusterDomain, record.data(), record.size());
}

int CTyxEngineImpl::_startIdcProbe() {
    // Stopping first clears the old probe's flag, so results that the old probe already posted are
    // dropped.
    _stopIdcProbe();
    {
        // The new flag exists before the probe is created, so the first OnProbeResult from it
        // finds a live flag.
        std::lock_guard<std::mutex> g(m_probeMutex);
        m_probeLive = std::make_shared<std::atomic<bool>>(true);
    }
    m_probe = std::make_unique<ov_probe::ProbeController>(this, m_room.domains.c_str());
    int ret = m_probe->StartProbe();
    if (ret != 0) TYX_ERROR("ProbeController::StartProbe fail" << ret);
    TYX_INFO("startProbe,ret=" << ret << "areas=," << m_room.domains);
    return ret;
}

void CTyxEngineImpl::_stopIdcProbe() {
    {
        // The flag is dropped under the lock. StopProbe then runs after the lock is released, so
        // the mutex is never held across the probe's shutdown.
        std::lock_guard<std::mutex> g(m_probeMutex);
        if (m_probeLive) m_probeLive->store(false);
        m_probeLive.reset();
    }
    if (!m_probe) return;
    m_probe->StopProbe();
    m_probe.reset();
}

void CTyxEngineImpl::OnProbeResult(const ov_probe::ProbeResult& result, const char* detail) {
    // On a probe thread: copy what we need and continue on the engine thread.
    int code = result.result;
    // strnlen is bounded by the array, so an area that fills it without a terminator is still read
    // only within it.
    std::string area(result.area, strnlen(result.area, sizeof result.area));
    std::string text = detail ? detail : "";
    std::shared_ptr<std::atomic<bool>> live;
    CRtThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> g(m_probeMutex);
        live = m_probeLive;
        thread = m_thread;
    }
    // There is no live probe or no engine thread, so the result is discarded.
    if (!live || !thread) return;
    // The call may run after this probe stopped or the engine went: it holds the flag, not the engine.
    RtPostToThread(thread, [this, live, code, area, text] {
        if (live->load()) _onProbeResult(code, area, text);
    });
}

void CTyxEngineImpl::_onProbeResult(int code, const std::string& area, const std::string& detail) {
    m_joinStats.networkProbeElapsed = _elapsed();
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "onProbe,detail=" << detail);
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "onProbe,ret=" << code << ",elapsed=" << m_joinStats.networkProbeElapsed << ",area=" << area
                                 << ",areas=" << m_room.domains);
    // A failed probe still lets the join continue, just without a probed area.
    if (code == 0) m_probedArea = area;
    _stopIdcProbe();
    // The join continues only if no leave happened meanwhile. It runs with probing disabled, so no
    // second probe starts, and with reporting on.
    if (m_roomState == kRoomStateProbing) _realJoinRoom(false, true);
}

int CTyxEngineImpl::_realJoinRoom(bool allowProbe, bool report) {
    // Probing is used only when no area is configured and the room lists domains. If the probe
    // fails to start, the code falls through to a direct join.
    if (allowProbe && m_configuredArea.empty() && !m_room.domains.empty()) {
        int ret = _startIdcProbe();
        if (ret == 0) {
            _setRoomState(kRoomStateProbing);
            return 0;
        }
        TYX_WARN("startProbe fail,ret=" << ret);
        _stopIdcProbe();
    }
    m_fsm.initialize();
    _setOptionClusterDomainInfo();
    TYX_INFO("startJoinRoom,serverURI=" << m_room.serverAddress << ",area="
                                        << (!m_configuredArea.empty() ? m_configuredArea : m_probedArea)
                                        << ",areas=" << m_room.domains << ",siteId=" << m_room.siteId
                                        << ",roomName=" << m_room.roomName << ",p2p=" << m_onlyTwoParticipants
                                        << ",simulcast=" << m_useSimulcast);
    // Both server joins start back to back. Their results come to onSignalServerJoin and
    // onMediaServerJoin, which feed the state machine reset just above.
    int ret = m_signalConn->joinRoom(m_room.roomKey.c_str(), m_room.serverAddress.c_str(), m_room.roomId,
                                     m_room.roomName.c_str(), m_room.siteId, m_room.host.c_str(), m_localUser.uid,
                                     m_localUser.name.c_str());
    if (ret != 0) {
        TYX_ERROR("join room fail, ret = " << ret);
        _setRoomState(kRoomStateIdle);
        _clearRoomInfo();
        if (report) _raiseJoinRoom(0, ret);
        return ret;
    }
    // The media server defaults to the signal server's address when the room names none.
    const std::string& media = m_room.mediaServerAddress.empty() ? m_room.serverAddress : m_room.mediaServerAddress;
    m_mediaConn->setMediaTicket(m_room.mediaTicket);
    ret = m_mediaConn->joinRoom(media.c_str(), m_room.roomId, m_room.roomName.c_str(), m_localUser.uid,
                                m_localUser.name.c_str(), m_onlyTwoParticipants);
    if (ret != 0) {
        TYX_ERROR("join mediaserver fail, ret = " << ret);
        _setRoomState(kRoomStateIdle);
        _clearRoomInfo();
        // The signal join has already started, so it is left with 2 before the failure is
        // reported.
        m_signalConn->leaveRoom(2);
        if (report) _raiseJoinRoom(0, ret);
        return ret;
    }
    _setRoomState(kRoomStateJoining);
    return 0;
}

// ---- the two joins, joined, ready ----

void CTyxEngineImpl::onSignalServerJoin(uint32_t, int result) {
    // Probe time is taken out of the span. For example, a probe that ends at 300 ms and a join at
    // 1100 ms give 800 ms. Without a probe, networkProbeElapsed is still 0 from the reset.
    m_joinStats.dataSvrJoinElapsed = _elapsed() - m_joinStats.networkProbeElapsed;
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "dataserver onJoinRoom ret=" << result << ",elapsed=" << m_joinStats.dataSvrJoinElapsed);
    // Success only feeds the state machine. The Joined state is reached elsewhere, not here.
    if (result == 0) {
        if (m_screenShare) m_screenShare->onConferenceJoin(m_signalConn->getConfHandle());
        m_fsm.command(fsm::state(fsm_connect::kOvserverJoin));
        return;
    }
    TYX_ERROR("dataserver onJoinRoom fail ret=" << result);
    // The media join is still running, so it is left. Then the failure goes to the handler with
    // the room id.
    _setRoomState(kRoomStateIdle);
    m_fsm.initialize();
    m_mediaConn->leaveRoom();
    _raiseJoinRoom(m_room.roomId, result);
}

void CTyxEngineImpl::onMediaServerJoin(uint32_t, int result) {
    m_joinStats.rtcSvrJoinElapsed = _elapsed() - m_joinStats.networkProbeElapsed;
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "rtcserver onJoinRoom ret=" << result << ",elapsed=" << m_joinStats.rtcSvrJoinElapsed);
    if (result == 0) {
        m_fsm.command(fsm::state(fsm_connect::kMediaserverJoin));
        return;
    }
    TYX_ERROR("rtcserver onJoinRoom fail ret = " << result);
    _setRoomState(kRoomStateIdle);
    m_fsm.initialize();
    // This mirrors the signal failure above and ends the other join.
    m_signalConn->leaveRoom(2);
    _raiseJoinRoom(m_room.roomId, result);
}

void CTyxEngineImpl::onSignalRosterRecved() { m_fsm.command(fsm::state(fsm_connect::kOvserverRosterRecv)); }

void CTyxEngineImpl::onRoomJoinSucceed() {
    uint32_t seconds = 0;
    // Option 13 of the conference handle is passed to the server log's setServerTime. The value is
    // 0 when the query fails.
    if (oxem_get_option(m_signalConn->getConfHandle(), 13, &seconds, nullptr) != 0) seconds = 0;
    CServerLogImpl::instance()->setServerTime(seconds);
    m_joinStats.svrJoinElapsed = _elapsed();
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "onJoinRoom Succeed" << ",elapsed=" << m_joinStats.svrJoinElapsed);
    // Total time is server join plus web join. For example, 400 ms of web join and 900 ms of
    // server join give 1300 ms. A token join adds 0.
    m_joinStats.joinRoomElapsed = m_joinStats.svrJoinElapsed + m_joinStats.webJoinElapsed;
    CServerLogImpl::instance()->statZip(m_joinStats);
    m_signalConn->sendCreateMyRosterData();
    const uint64_t conf = m_signalConn->getConfHandle();
    // The whiteboard, annotation and recording components are told before the state becomes
    // Joined. The screen share and live components are told after it.
    if (m_whiteboard) m_whiteboard->onRoomJoin(conf, m_localUser.uid);
    if (m_shareAnt) m_shareAnt->onRoomJoin(conf, m_localUser.uid);
    if (m_svrRecord) m_svrRecord->onRoomJoin(conf, m_localUser.uid, m_thread);
    _setRoomState(kRoomStateJoined);
    if (m_screenShare) m_screenShare->onRoomJoin(conf, m_localUser.uid);
    if (m_live) m_live->onRoomJoin(conf, m_localUser.uid, m_thread);
    _raiseJoinRoom(m_room.roomId, 0);
}

void CTyxEngineImpl::onSignalRoomReady() {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "onRoomReady" << ",elapsed=" << _elapsed());
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "bootTime=" << GetTickCountEx() / 1000);
    // The default layouts are checked before any component hears that the room is ready.
    onCheckSendDefaultSvrRecordLayout();
    onCheckSendDefaultLiveLayout();
    _reportDeviceInfo();
    _reportMediaDevice();
    if (m_svrRecord) m_svrRecord->onRoomReady();
    if (m_live) m_live->onRoomReady();
    if (m_shareAnt) m_shareAnt->onRoomReady();
    if (m_whiteboard) m_whiteboard->onRoomReady();
    if (m_screenShare) m_screenShare->onRoomReady();
}

void CTyxEngineImpl::onCheckSendDefaultSvrRecordLayout() {
    if (!m_svrRecord || m_svrRecord->getDefaultLayoutType() == 0 || !m_signalConn) return;
    // Only the participant whose uid is the room's minimum sends the layout. For example, with
    // uids 5 and 9, only 5 sends.
    if (m_localUser.uid != m_signalConn->getMinimumUid() || !m_mediaConn) return;
    std::vector<VideoItem> users;
    m_mediaConn->getEnabledVideoUsers(users);
    m_svrRecord->setDefaultLayoutInfo(users);
}

void CTyxEngineImpl::onCheckSendDefaultLiveLayout() {
    if (!m_live || m_live->getDefaultLayoutType() == 0 || !m_signalConn) return;
    if (m_localUser.uid != m_signalConn->getMinimumUid() || !m_mediaConn) return;
    std::vector<VideoItem> users;
    m_mediaConn->getEnabledVideoUsers(users);
    m_live->setDefaultLayoutInfo(users);
}

void CTyxEngineImpl::onCheckInviteServer(int type) {
    if (m_signalConn) m_signalConn->inviteServer(type);
}

void CTyxEngineImpl::onMediaServerPreLeaveRoom() {
    if (m_screenShare) m_screenShare->clearCapture();
}

// ---- leave ----

void CTyxEngineImpl::_stopLocalAudioVideo(bool keepFlags) {
    // keepFlags leaves the started bits set, which is what a media-server disconnect uses. A leave
    // or a signal disconnect clears them.
    if (m_localUser.status & 8u) {
        if (m_mediaConn) m_mediaConn->stopAudio();
        if (!keepFlags) m_localUser.status &= ~8u;
    }
    for (auto& v : m_localUser.videos) {
        if (v.status & 16u) {
            if (m_mediaConn) m_mediaConn->stopVideo(v.sourceId.c_str());
            if (!keepFlags) v.status &= ~16u;
        }
    }
}

void CTyxEngineImpl::_componentLeave() {
    if (m_whiteboard) m_whiteboard->onRoomLeave();
    if (m_shareAnt) m_shareAnt->onRoomLeave();
    if (m_svrRecord) m_svrRecord->onRoomLeave();
    if (m_screenShare) m_screenShare->onRoomLeave();
    if (m_live) m_live->onRoomLeave();
}

int CTyxEngineImpl::_leaveRoom() {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "ITyxEngine leaveRoom,roomID=" << m_room.roomId << ",roomState=" << static_cast<int>(m_roomState));
    if (m_roomState == kRoomStateLeaving) {
        TYX_WARN("repeatedly leav room,roomState=" << static_cast<int>(m_roomState));
        return 204;
    }
    if (m_roomState == kRoomStateIdle) {
        TYX_WARN("not join any room,roomState=" << static_cast<int>(m_roomState));
        return 203;
    }
    RoomState previous = m_roomState;
    _setRoomState(kRoomStateLeaving);
    _stopIdcProbe();
    // A joined room leaves with 0. A join still under way leaves with 2.
    int dataLeave = m_signalConn->leaveRoom(previous == kRoomStateJoined ? 0 : 2);
    _stopLocalAudioVideo(false);
    if (m_screenShare) m_screenShare->clearCapture();
    m_mediaConn->leaveRoom();
    _clearRoomInfo();
    if (previous == kRoomStateJoined) {
        // A nonzero signal leave means no leave callback will follow, so the leave completes now.
        // Otherwise the state stays Leaving until onSignalServerLeave.
        if (dataLeave != 0) onRoomLeave(0);
        return 0;
    }
    // A join under way is abandoned: nothing of it is left, so the leave is complete now and a new join may
    // start at once.
    TYX_INFO("ITyxEngine leaveRoom,join abandoned,roomState=" << static_cast<int>(previous));
    m_fsm.initialize();
    onRoomLeave(0);
    return 0;
}

void CTyxEngineImpl::onSignalServerLeave(int result) {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "dataserver onLeaveRoom ret=" << result);
    // The callback acts only in Leaving. A late callback after an abandoned join has already gone
    // Idle is ignored.
    if (m_roomState == kRoomStateLeaving) onRoomLeave(result);
}

void CTyxEngineImpl::onRoomLeave(int reason) {
    _setRoomState(kRoomStateIdle);
    _componentLeave();
    if (m_evHandler) m_evHandler->onLeaveRoom(reason);
}

// ---- disconnect and rejoin ----

void CTyxEngineImpl::onSignalServerDisconnect(int reason, int64_t serverReason) {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "dataserver onRoomDisconnect ret=" << reason << ",m_roomState=" << static_cast<int>(m_roomState));
    // Both disconnect handlers do nothing when Idle. The handler that runs first stops the other
    // connection, and the second handler then finds Idle.
    if (m_roomState == kRoomStateIdle) return;
    _stopLocalAudioVideo(false);
    if (m_screenShare) m_screenShare->clearCapture();
    m_mediaConn->leaveRoom();
    onRoomDisconnect(reason, false, serverReason);
}

void CTyxEngineImpl::onMediaServerDisconnect(int reason, int64_t serverReason) {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "rtcserver onRoomDisconnect ret=" << reason << ",m_roomState=" << static_cast<int>(m_roomState));
    if (m_roomState == kRoomStateIdle) return;
    // The started bits are kept here, unlike in a signal disconnect.
    _stopLocalAudioVideo(true);
    m_signalConn->leaveRoom(2);
    onRoomDisconnect(reason, true, serverReason);
}

void CTyxEngineImpl::onRoomDisconnect(int reason, bool mediaServer, int64_t serverReason) {
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag,
                  "onDisconnect,ret=" << reason << ",serverType=" << (mediaServer ? "rtcServer" : "dataServer")
                                      << ",serverReason=" << serverReason);
    // Room info is not cleared here, so _rejoinRoom can reuse it, including the probed area.
    _setRoomState(kRoomStateIdle);
    m_fsm.initialize();
    if (m_whiteboard) m_whiteboard->onRoomDisconnect();
    if (m_shareAnt) m_shareAnt->onRoomDisconnect();
    if (m_svrRecord) m_svrRecord->onRoomDisconnect();
    if (m_screenShare) m_screenShare->onRoomDisconnect();
    if (m_live) m_live->onRoomDisconnect();
    if (m_evHandler) m_evHandler->onDisconnect(reason);
    if (reason == 300) TYX_ERROR("onDisconnect,ret=" << 300);
}

int CTyxEngineImpl::_rejoinRoom() {
    if (m_roomState != kRoomStateIdle) {
        TYX_INFO("ITyxEngine rejoinRoom,invalid state, roomState=" << static_cast<int>(m_roomState)
                                                                   << ",roomID=" << m_room.roomId);
        return 202;
    }
    // Needs the room info that a disconnect leaves in place. Leaves and failed joins clear that
    // info. No probe runs on rejoin.
    if (!m_room.isValid()) {
        TYX_INFO("ITyxEngine rejoinRoom,invalid roomInfo, roomID=" << m_room.roomId);
        return 6;
    }
    m_fsm.initialize();
    _setOptionClusterDomainInfo();
    TYX_INFO("startJoinRoom,serverURI=" << m_room.serverAddress << ",areas=" << m_room.domains
                                        << ",siteId=" << m_room.siteId << ",roomName=" << m_room.roomName);
    int ret = m_signalConn->rejoinRoom();
    if (ret != 0) {
        TYX_INFO("ITyxEngine rejoinRoom,dataserver fail, ret=" << ret);
        // A failure clears the room info, so no further rejoin is possible. The code is returned,
        // and the handler is not called.
        _setRoomState(kRoomStateIdle);
        _clearRoomInfo();
        return ret;
    }
    ret = m_mediaConn->rejoinRoom();
    if (ret != 0) {
        TYX_INFO("ITyxEngine rejoinRoom,rtcserver fail, ret=" << ret);
        _setRoomState(kRoomStateIdle);
        _clearRoomInfo();
        m_signalConn->leaveRoom(2);
        return ret;
    }
    ENGINE_LOG_UP(RT_LOG_INFO, kTraceTag, "ITyxEngine rejoinRoom,done");
    _setRoomState(kRoomStateJoining);
    // The clock and stats reset only after both rejoins have started.
    m_joinStartTick = GetTickCountEx();
    m_joinStats = InternalJoinRoomStats();
    return 0;
}

}  // namespace tyx
