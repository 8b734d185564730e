/*
 * Connects the engine to a conference server through the oxem library, and keeps the room's
 * roster, peer messages and a per-second bitrate report for it. init must run first, on the engine
 * thread: it starts the library and captures that thread, to which every heartbeat is posted.
 * joinRoom moves the connection from kIdle to kJoining, and the library then reports back through
 * pfn_callback_conf_join, which hands joins, leaves, roster records, peer messages and invite
 * results to the matching _on handlers. The first heartbeat after a successful join result
 * (OnTimeout) marks the roster ready, adds the local user and picks the smallest uid, which
 * decides who may invite servers. A leave ends either at once (forced or failed) or when the
 * library reports the conference left.
 */
#include "signal/SignalServerConn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "log/ServerLog.h"
#include "log/TyxLog.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtMessageBlock.h"

// A log line that also goes to the server log, under a tag ("tyxtrace") or the tag of its level.
#define SIG_LOG_UP(rtLevel, tag, expr)                                              \
    do {                                                                            \
        char sig_buf_[4096];                                                        \
        CRtLog::CRtLogRecorder sig_rec_(sig_buf_, sizeof(sig_buf_));                \
        sig_rec_ << expr;                                                           \
        TYX_LOG(rtLevel, sig_rec_.c_str());                                         \
        ::tyx::CServerLogImpl::instance()->logZip(tag, sig_rec_.c_str());           \
    } while (0)

// The short milestone form "[tyx]" text, stored in the server log under "tyxtrace".
#define SIG_MILESTONE(expr)                                                         \
    do {                                                                            \
        char sig_buf_[4096];                                                        \
        CRtLog::CRtLogRecorder sig_rec_(sig_buf_, sizeof(sig_buf_));                \
        sig_rec_ << "[tyx]" << expr;                                                \
        CRtLogCenter::GetLog()->TraceString(RT_LOG_INFO, 0, sig_rec_.c_str());      \
        ::tyx::CServerLogImpl::instance()->logZip(::tyx::kTraceTag, sig_rec_.c_str()); \
    } while (0)

namespace tyx {

namespace {

// One message window for the whole process (engine thread only).
uint32_t g_msgWindowStart = 0;
uint32_t g_msgWindowCount = 0;
// Until this is set, the next PassMessageWindow call opens a window at its own time;
// ResetMessageWindow clears it.
bool g_msgWindowStarted = false;

// The user id in "/roster/<uid>": leading digits after the slash, 0 when there are none.
uint32_t _uidOfRosterPath(const std::string& path) {
    // The path needs at least the 8-character prefix before any digits; e.g. "/roster/42" gives
    // 42, while "/roster/x" or "/roster/" give 0 because strtoul reads no digits.
    if (path.size() < 8) return 0;
    return static_cast<uint32_t>(std::strtoul(path.c_str() + 8, nullptr, 10) & 0xFFFFFFFFu);
}

// Zero-fills all of dst and copies at most size-1 bytes, so the result is always terminated and a
// null src leaves it empty; size must be at least 1.
void _copyText(char* dst, size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (src) std::strncpy(dst, src, size - 1);
}

}  // namespace

// ---- CSignalSvrBitrateStats ----

CSignalSvrBitrateStats::CSignalSvrBitrateStats(ITyxEngineMediaStatsObserver* observer, uint64_t confHandle,
                                               CRtThread* thread)
    : m_observer(observer), m_confHandle(confHandle), m_thread(thread) {
    // Without a thread no timer is set, so OnTimeout never runs and the observer gets no
    // statistics.
    if (m_thread) m_thread->GetTimerQueue()->ScheduleTimer(this, nullptr, CRtTimeValue(1, 0), 0);
}

CSignalSvrBitrateStats::~CSignalSvrBitrateStats() {
    // Cancelling here keeps the timer queue from calling OnTimeout on a destroyed object.
    if (m_thread) m_thread->GetTimerQueue()->CancelTimer(this);
}

void CSignalSvrBitrateStats::OnTimeout(const CRtTimeValue&, void*) {
    uint32_t sendRate = 0, recvRate = 0, sendLost = 0, recvLost = 0;
    // A failed rate read counts as 0 for this tick, unlike the loss totals below.
    if (oxem_get_option(m_confHandle, 9, &sendRate, nullptr) != 0) sendRate = 0;
    if (oxem_get_option(m_confHandle, 7, &recvRate, nullptr) != 0) recvRate = 0;
    // A failed read of a total repeats the last one: it adds nothing.
    if (oxem_get_option(m_confHandle, 10, &sendLost, nullptr) != 0) sendLost = m_lastSendLost;
    if (oxem_get_option(m_confHandle, 8, &recvLost, nullptr) != 0) recvLost = m_lastRecvLost;
    // m_send and m_recv only grow, so the observer receives running sums since this object was
    // created, not the figures of the last second.
    addSample(sendRate, recvRate, sendLost, recvLost);
    if (m_observer) {
        m_observer->onOtherDataSendStats(m_send);
        m_observer->onOtherDataRecvStats(m_recv);
    }
}

namespace {
// What a running total grew by since the last reading; a total below the last one started again from zero.
uint32_t _growth(uint32_t total, uint32_t& last) {
    // Example: with last 100, a total of 130 adds 30; if the total then reads 20 after a restart,
    // 20 is added and 20 becomes the last.
    const uint32_t grown = total >= last ? total - last : total;
    last = total;
    return grown;
}
}  // namespace

void CSignalSvrBitrateStats::addSample(uint32_t sendRate, uint32_t recvRate, uint32_t sendLostTotal,
                                       uint32_t recvLostTotal) {
    // Each tick's rate reading is added as it stands; only the loss values arrive as totals and
    // need _growth.
    m_send.bytesSent += sendRate;
    m_recv.bytesReceived += recvRate;
    m_send.bytesLost += _growth(sendLostTotal, m_lastSendLost);
    m_recv.bytesLost += _growth(recvLostTotal, m_lastRecvLost);
}

// ---- CSignalServerConn ----

CSignalServerConn::CSignalServerConn() = default;

// Order matters: the timer is cancelled before anything is freed, the stats object cancels its own
// timer when deleted, and the wakeup is cleared before shutdown so _onNotesWaiting is no longer
// registered with this object.
CSignalServerConn::~CSignalServerConn() {
    if (m_thread) m_thread->GetTimerQueue()->CancelTimer(this);
    _deleteBitrateStats();
    // Only a successful init sets this, so a failed or missing init never shuts the library down.
    if (m_libraryInitialised) {
        oxem_set_wakeup(nullptr, nullptr);
        oxem_shutdown();
    }
}

// The next PassMessageWindow call then opens a fresh window, whatever the last one's start time.
void CSignalServerConn::ResetMessageWindow() {
    g_msgWindowStarted = false;
    g_msgWindowCount = 0;
}

// A fixed, not sliding, window: it starts at the first allowed message and lasts
// kPeerMessageWindowMs; within it at most kPeerMessagesPerWindow messages pass, and each extra
// call returns 105 without being counted.
int CSignalServerConn::PassMessageWindow(uint32_t now) {
    if (!g_msgWindowStarted) {
        g_msgWindowStarted = true;
        g_msgWindowStart = now;
        g_msgWindowCount = 0;
    }
    // Unsigned subtraction survives tick wrap: a start of 0xFFFFFF00 and now 0x10 give 0x110, i.e.
    // 272 elapsed.
    if (now - g_msgWindowStart < kPeerMessageWindowMs) {
        if (g_msgWindowCount >= kPeerMessagesPerWindow) return 105;
        ++g_msgWindowCount;
    } else {
        g_msgWindowStart = now;
        // The message that opens the new window is itself counted, hence 1 rather than 0.
        g_msgWindowCount = 1;
    }
    return 0;
}

// Folds 234 into 40022 before mapping, so both become 207; e.g. 211 gives 200, and any unlisted
// code such as 999 gives 205.
int CSignalServerConn::MapJoinResult(int result) {
    int c = result == 234 ? 40022 : result;
    switch (c) {
    case 0: return 0;
    case 204: return 102;
    case 205:
    case 206:
    case 40022: return 207;
    case 208: return 103;
    case 210:
    case 211:
    case 40027: return 200;
    case 212: return 206;
    case 40024: return 208;
    default: return 205;
    }
}

int CSignalServerConn::init(ITyxEngineEvHandler* handler) {
    // On failure m_libraryInitialised stays false, the handler and thread are not stored, and 4 is
    // returned.
    int ret = oxem_init(0);
    if (ret != 0) {
        SIG_LOG_UP(RT_LOG_ERROR, CServerLogImpl::tyxLogLevel2Tag(kTyxLogError), "SignalServer Init failed,ret=" << ret);
        return 4;
    }
    m_libraryInitialised = true;
    m_evHandler = handler;
    // Every timer and posted heartbeat goes to this thread, so the connection's state is worked on
    // from the thread that called init.
    m_thread = CRtThreadManager::GetCurrentThread();
    // The wakeup only calls _postHeartbeat, which posts work to m_thread instead of touching
    // connection state where the callback runs.
    oxem_set_wakeup(&CSignalServerConn::_onNotesWaiting, this);
    // Heartbeats start with init, before any room is joined.
    setHeartbeartResume();
    return 0;
}

// Static trampoline: the library passes back the this pointer registered in init.
void CSignalServerConn::_onNotesWaiting(void* self) { static_cast<CSignalServerConn*>(self)->_postHeartbeat(); }

void CSignalServerConn::_postHeartbeat() {
    // exchange(true) lets at most one heartbeat be queued at a time; further wakeups fold into it
    // until the posted task clears the flag.
    if (!m_thread || !m_heartbeatOn || m_heartbeatPosted.exchange(true)) return;
    // The task holds only a weak reference to m_alive, so if the connection is destroyed before
    // the task runs, expired() makes it do nothing.
    std::weak_ptr<int> alive = m_alive;
    RtPostToThread(m_thread, [this, alive] {
        if (alive.expired()) return;
        // Cleared before the heartbeat runs, so a wakeup raised during it queues another one.
        m_heartbeatPosted = false;
        if (!m_heartbeatOn) return;
        OnTimeout(CRtTimeValue(), nullptr);
        // A join just delivered: the room is ready at the next step, without waiting for the timer.
        if (m_heartbeatOn && m_serverState == kJoined && !m_rosterReady) OnTimeout(CRtTimeValue(), nullptr);
    });
}

// Serves both the timer and posted wakeups: each call runs oxem_heartbeat, and the first call
// after a successful join result also declares the room ready.
void CSignalServerConn::OnTimeout(const CRtTimeValue&, void*) {
    if (m_serverState == kJoined && !m_rosterReady) {
        TYX_INFO("room first ready");
        m_sigRosterReceived.emit();
        oxem_heartbeat();
        // Set before _firstReady so that from now on roster creates and destroys keep m_minimumUid
        // up to date themselves.
        m_rosterReady = true;
        _firstReady();
        return;
    }
    oxem_heartbeat();
}

// Linear search; once the room is ready the list includes the local uid.
bool CSignalServerConn::findUser(uint32_t uid) {
    return std::find(m_users.begin(), m_users.end(), uid) != m_users.end();
}

void CSignalServerConn::setHeartbeartPause() {
    // Cleared first so heartbeats already posted return without running.
    m_heartbeatOn = false;
    if (m_thread) m_thread->GetTimerQueue()->CancelTimer(this);
}

void CSignalServerConn::setHeartbeartResume() {
    // What the library holds is delivered when it arrives (_postHeartbeat); the timer only backs that up.
    m_heartbeatOn = true;
    if (m_thread) m_thread->GetTimerQueue()->ScheduleTimer(this, nullptr, CRtTimeValue(0, 100000), 0);
    // Heartbeats at once in case the library already holds work.
    _postHeartbeat();
}

// E.g. uid 42 gives kServerPathRoster followed by "/42", the form _uidOfRosterPath parses back.
std::string CSignalServerConn::_rosterPath(uint32_t uid) const {
    return std::string(kServerPathRoster) + "/" + std::to_string(uid);
}

int CSignalServerConn::joinRoom(const char* roomKey, const char* serverUri, uint64_t roomId, const char* roomName,
                                uint64_t siteId, const char* host, uint64_t uid, const char* displayName) {
    SIG_LOG_UP(RT_LOG_INFO, kTraceTag,
               "dataserver.joinRoom() roomID=" << roomId << ",roomName=" << (roomName ? roomName : "")
                                               << ",uid=" << uid << ",userDisplayName="
                                               << (displayName ? displayName : ""));
    // Only an idle connection joins; a joining, joined or leaving one gets 202.
    if (m_serverState != kIdle) {
        SIG_LOG_UP(RT_LOG_INFO, kTraceTag,
                   "dataserver.joinRoom() invalid state, roomState=" << m_serverState << ",roomID=" << m_room.roomId);
        return 202;
    }
    // The key and URI are stored before they are checked, so an empty argument replaces the
    // previous value even though the call returns 100 or 101.
    m_room.roomKey = roomKey ? roomKey : "";
    m_serverUri = serverUri ? serverUri : "";
    // The room key is a secret: it never reaches a log.
    TYX_INFO("roomKey = " << (m_room.roomKey.empty() ? "" : "***") << ",serverURI=" << m_serverUri);
    if (m_room.roomKey.empty()) return 100;
    if (m_serverUri.empty()) return 101;
    // Checks run in this order, so an empty key with a zero room id returns 100.
    if (roomId == 0 || uid == 0) return 200;

    // A handle left over from an earlier session is released before a new one is taken.
    if (m_confHandle != 0) {
        oxem_conf_destroy(m_confHandle);
        m_confHandle = 0;
    }
    // Only the low 32 bits of uid are kept for the roster, while the full value is passed to the
    // library below.
    m_room.uid = static_cast<uint32_t>(uid);
    m_room.roomId = roomId;
    m_room.siteId = siteId;
    m_room.host = host ? host : "";
    m_room.roomName = roomName ? roomName : "";
    m_localUser.uid = static_cast<uint32_t>(uid);
    m_localUser.name = displayName ? displayName : "";

    _clearUsers();

    // The proxy record and the cluster domain text are handed to the library before each join, so
    // setClusterDomainInfo takes effect at the next join.
    oxem_set_option(0, 12, nullptr, &m_proxyRecord);
    oxem_set_option(0, 13, nullptr, const_cast<char*>(m_clusterDomainInfo.c_str()));

    // The join result comes later through pfn_callback_conf_join (_onJoinResult); a zero handle
    // means the request could not be started.
    m_confHandle = oxem_conf_join(m_serverUri.c_str(), pfn_callback_conf_join, this, static_cast<uint32_t>(siteId),
                                  m_room.roomName.c_str(), roomId, uid, m_localUser.name.c_str(),
                                  m_room.roomKey.c_str());
    if (m_confHandle != 0) {
        if (m_evHandler) m_evHandler->onRoomInfo(m_confHandle);
        setHeartbeartResume();
        // Reset so that the next OnTimeout after a successful join result takes the first-ready
        // path.
        m_rosterReady = false;
        m_serverState = kJoining;
        SIG_LOG_UP(RT_LOG_INFO, kTraceTag, "dataserver.joinRoom() done,serverURI=" << m_serverUri << ",roomKey=***");
        return 0;
    }
    SIG_LOG_UP(RT_LOG_INFO, kTraceTag, "dataserver.joinRoom() fail,confHandle eq nullptr");
    // Undoes everything this call stored, so a failed join leaves no room or local user behind.
    m_serverState = kIdle;
    m_room.clear();
    m_localUser.uid = 0;
    m_localUser.name.clear();
    return 205;
}

int CSignalServerConn::rejoinRoom() {
    // Copies are needed because joinRoom rewrites m_room, m_serverUri and m_localUser from the
    // pointers it is given and clears them on failure, so pointers into the members themselves
    // would change under it; like joinRoom, it returns 202 unless idle.
    std::string serverUri = m_serverUri;
    TyxRoom room = m_room;
    TyxUser user = m_localUser;
    return joinRoom(room.roomKey.c_str(), serverUri.c_str(), room.roomId, room.roomName.c_str(), room.siteId,
                    room.host.c_str(), user.uid, user.name.c_str());
}

void CSignalServerConn::_clearUsers() {
    // Resets the minimum too, so inviteServer does nothing until the room is ready again.
    m_users.clear();
    m_minimumUid = 0;
    m_sigUsersChanged.emit();
}

void CSignalServerConn::_deleteBitrateStats() {
    // Deleting also cancels the stats timer; resetting to null lets _onJoinResult create a fresh
    // one.
    delete m_bitrateStats;
    m_bitrateStats = nullptr;
}

// Returns 6 with no room, 204 if a leave is already under way, 1 when the leave finished at once,
// and 0 when it waits for the library's left report.
int CSignalServerConn::leaveRoom(uint8_t type) {
    if (m_serverState == kIdle || m_confHandle == 0) return 6;
    if (m_serverState == kLeaving) {
        TYX_WARN("repeatedly leav room, roomID = " << m_room.roomId);
        return 204;
    }
    m_serverState = kLeaving;
    int r = oxem_conf_leave(m_confHandle, type);
    _deleteBitrateStats();
    int result = 0;
    // Type 2 or a failed request ends the session here; any other type stays kLeaving until
    // _onConferenceLeft.
    if (type == 2 || r != 0) {
        m_confHandle = 0;
        m_serverState = kIdle;
        result = 1;
    }
    _clearUsers();
    return result;
}

// Unlike leaveRoom, it also works during kLeaving and always ends the session here; it returns 1
// only when the library refused the leave.
int CSignalServerConn::forceLeaveRoom() {
    if (m_serverState == kIdle || m_confHandle == 0) {
        TYX_WARN("m_serverState=" << m_serverState << ",m_confHandle=" << m_confHandle);
        return 6;
    }
    m_serverState = kLeaving;
    int r = oxem_conf_leave(m_confHandle, 2);
    _deleteBitrateStats();
    m_confHandle = 0;
    m_serverState = kIdle;
    _clearUsers();
    return r != 0 ? 1 : 0;
}

// ---- library callback ----

int pfn_callback_conf_join(void* user, uint64_t /*conf*/, short msg, uint64_t p1, uint64_t p2, void* data) {
    // Runs as the conference callback with the connection given to oxem_conf_join as user: for
    // resource updates data is an array of p2 records, for server messages p1 is the sender, and
    // for an invite result the type is the low byte of the first record's param_dw; it always
    // returns 0.
    auto* self = static_cast<CSignalServerConn*>(user);
    if (!self) return 0;
    switch (msg) {
    case OXEM_MSG_TYPE_JOINED:
        self->_onJoinResult(static_cast<int>(p1));
        break;
    case OXEM_MSG_TYPE_LEFT:
        self->_onConferenceLeft(static_cast<int>(p1));
        break;
    case OXEM_MSG_TYPE_RESOURCE_UPDATE:
        if (data) {
            auto* updates = static_cast<OxemUpdate*>(data);
            for (uint64_t i = 0; i < p2; ++i) self->_onResourceUpdate(updates[i]);
        }
        break;
    case OXEM_MSG_TYPE_SERVER_MESSAGE:
        if (data) self->_onServerMessage(p1, static_cast<CRtMessageBlock*>(data));
        break;
    case OXEM_MSG_TYPE_INVITE_SERVER_RESULT:
        if (data) self->_onInviteServerResult(static_cast<uint8_t>(static_cast<OxemUpdate*>(data)->param_dw & 0xFF), p1);
        break;
    default:
        break;
    }
    return 0;
}

void CSignalServerConn::_onJoinResult(int r) {
    SIG_LOG_UP(RT_LOG_INFO, CServerLogImpl::tyxLogLevel2Tag(kTyxLogInfo), "result = " << r);
    // Example: 234 becomes 40022, which MapJoinResult turns into 207.
    int c = r == 234 ? 40022 : r;
    if (c == 0) {
        m_serverState = kJoined;
        m_sigJoinRoom.emit(m_localUser.uid, 0);
        // The stats object is created only once per session; one left from before is reused.
        if (!m_bitrateStats) m_bitrateStats = new CSignalSvrBitrateStats(m_statsObserver, m_confHandle, m_thread);
        return;
    }
    // A failed join drops the handle and roster at once; the state was kJoining, so leaveRoom goes
    // through.
    leaveRoom(2);
    m_serverState = kIdle;
    m_sigJoinRoom.emit(m_localUser.uid, MapJoinResult(c));
}

void CSignalServerConn::_onConferenceLeft(int r) {
    SIG_MILESTONE("dataserver onRoomDisconnect ret=" << r << ",bFromServer=" << 1);
    int c = r == 234 ? 40022 : r;
    // Only the cause is mapped: 203 gives 301, 40024 gives 302, and every other code, 0 included,
    // gives 300.
    int cause = c == 203 ? 301 : (c == 40024 ? 302 : 300);
    _clearUsers();
    // Read before leaveRoom, which changes the state, to tell a requested leave from a drop.
    uint32_t previous = m_serverState;
    // Only a failed leave asks the library to leave as well; during kLeaving that call returns 204
    // and does nothing.
    if (c != 0) leaveRoom(2);
    m_confHandle = 0;
    m_serverState = kIdle;
    _deleteBitrateStats();
    // Our own leave completing reports 0 when clean, else the cause; anything else is a disconnect
    // carrying both the cause and the raw code.
    if (previous == kLeaving) {
        m_sigLeaveRoom.emit(c == 0 ? 0 : cause);
    } else {
        m_sigDisconnect.emit(cause, c);
    }
}

void CSignalServerConn::_onResourceUpdate(const OxemUpdate& u) {
    // The prefix is compared as 7 characters here, matching the offset 8 at which _uidOfRosterPath
    // reads the digits.
    if (u.data_type != OXEM_DATA_TYPE_BINARY || u.path.compare(0, 7, kServerPathRoster) != 0) return;
    // Only a participant writes its own entry: the writer is the user id the server stamped on the change,
    // whatever the path or the payload claim.
    if (u.path.size() >= 8 && (u.action == OXEM_ACTION_CREATE || u.action == OXEM_ACTION_UPDATE ||
                               u.action == OXEM_ACTION_DESTROY)) {
        const uint32_t owner = _uidOfRosterPath(u.path);
        // Example: "/roster/42" written by uid 42 passes, and written by uid 7 is dropped; a path
        // without digits gives owner 0 and skips this check, and is then refused by _decodeRoster
        // or the uid check below.
        if (owner != 0 && u.uid != owner) {
            TYX_WARN("roster change dropped: " << u.path << " (action " << static_cast<int>(u.action)
                                               << ") written by uid " << u.uid);
            return;
        }
    }
    switch (u.action) {
    case OXEM_ACTION_CREATE:
        _onRosterCreate(u.path, u.param_bs);
        break;
    case OXEM_ACTION_UPDATE:
        _onRosterReplace(u.path, u.param_bs);
        break;
    case OXEM_ACTION_DESTROY: {
        // A destroy needs a path long enough to carry a uid.
        if (u.path.size() < 8) return;
        uint32_t uid = _uidOfRosterPath(u.path);
        if (uid == 0) {
            TYX_ERROR("roster destroy,uid == 0");
            return;
        }
        if (uid == m_localUser.uid) return;  // our own entry: its fate is ours to decide
        // param_dw 1 marks a quit; any other value is reported as a drop.
        _onRosterDestroy(uid, u.param_dw == 1 ? kUserLeaveQuit : kUserLeaveDropped);
        break;
    }
    default:
        break;
    }
}

namespace {
// Decodes a roster payload; the entry must name the same user as its path ("/roster/<uid>"), else uid 0.
bool _decodeRoster(const std::string& path, CRtMessageBlock* payload, CTyxPduRoster& pdu) {
    if (!payload) return false;
    // Decodes from a duplicate chain held by CRtMessageBlockPtr, leaving the block the library
    // passed as it was.
    CRtMessageBlockPtr copy(payload->DuplicateChained());
    // A record without a uid is refused outright.
    if (pdu.Decode(*copy) != 0 || pdu.GetUid() == 0) return false;
    uint32_t pathUid = _uidOfRosterPath(path);
    // Example: path "/roster/42" with data for uid 43 is dropped.
    if (pathUid != pdu.GetUid()) {
        TYX_WARN("roster entry dropped: path " << path << " names another user than its data, uid=" << pdu.GetUid());
        return false;
    }
    return true;
}
}  // namespace

void CSignalServerConn::_onRosterCreate(const std::string& path, CRtMessageBlock* payload) {
    CTyxPduRoster pdu;
    if (!_decodeRoster(path, payload, pdu)) return;
    uint32_t uid = pdu.GetUid();
    if (uid == m_localUser.uid) return;  // the echo of our own entry
    if (findUser(uid)) {
        // Listed already: a repeated create only brings new data.
        if (m_evHandler) m_evHandler->onUserInfo(uid, pdu.GetName().c_str(), pdu.GetExtendedData().c_str());
        return;
    }
    m_users.push_back(uid);
    // Before the room is ready the minimum is left alone, and _firstReady computes it over
    // everything gathered; once ready with minimum 5, uid 3 makes 3 the minimum and emits, while
    // uid 9 changes nothing.
    if (m_rosterReady && (m_minimumUid == 0 || uid < m_minimumUid)) {
        m_minimumUid = uid;
        m_sigUsersChanged.emit();
    }
    if (m_evHandler) m_evHandler->onUserJoin(uid, pdu.GetName().c_str(), pdu.GetExtendedData().c_str());
    m_sigUserJoin.emit(uid);
    // Join milestones stop once the list exceeds 50 users, keeping the log small in large rooms.
    if (m_users.size() <= 50) SIG_MILESTONE("onUserJoin(),uid=" << uid << ",name=" << pdu.GetName());
}

void CSignalServerConn::_onRosterReplace(const std::string& path, CRtMessageBlock* payload) {
    CTyxPduRoster pdu;
    if (!_decodeRoster(path, payload, pdu)) return;
    // Updates for the local uid are ignored; an unknown uid is still passed on as info without
    // being added to the list.
    if (pdu.GetUid() == m_localUser.uid) return;
    if (m_evHandler) m_evHandler->onUserInfo(pdu.GetUid(), pdu.GetName().c_str(), pdu.GetExtendedData().c_str());
}

void CSignalServerConn::_onRosterDestroy(uint32_t uid, TyxUserLeaveCause cause) {
    auto it = std::find(m_users.begin(), m_users.end(), uid);
    // Removes one entry; an unknown uid is not an error.
    if (it != m_users.end()) m_users.erase(it);
    if (m_rosterReady && uid == m_minimumUid) {
        _recomputeMinimum();
        m_sigUsersChanged.emit();
    }
    // The leave is reported while joined even if the uid was never listed.
    if (m_serverState == kJoined) {
        if (m_evHandler) m_evHandler->onUserLeave(uid, cause);
        // 49 after removal matches the 50 of the join milestone before it.
        if (m_users.size() <= 49) SIG_MILESTONE("onUserLeave(),uid=" << uid << ",cause=" << static_cast<int>(cause));
    }
}

// 0 stands for unset, so an empty list gives 0.
void CSignalServerConn::_recomputeMinimum() {
    m_minimumUid = 0;
    for (uint32_t u : m_users) {
        if (m_minimumUid == 0 || u < m_minimumUid) m_minimumUid = u;
    }
}

void CSignalServerConn::_firstReady() {
    // The local uid enters the list only here, so it takes part in the minimum that inviteServer
    // checks.
    m_users.push_back(m_localUser.uid);
    _recomputeMinimum();
    m_sigUsersChanged.emit();
    if (m_evHandler) m_evHandler->onRoomReady();
    m_sigRoomReady.emit();
}

// ---- the local roster entry ----

bool CSignalServerConn::_writeMyRoster(uint8_t action) {
    // The entry carries the current display name and extended data, so the same call serves both
    // create and update.
    CTyxPduRoster pdu(m_localUser.uid, m_localUser.name.c_str());
    pdu.SetExtendedData(m_extendedData.c_str());
    uint32_t length = pdu.Length();
    auto* block = new CRtMessageBlock(length);
    // On a failed encode the block is released here, since no record takes it.
    if (pdu.Encode(*block) != 0) {
        block->DestroyChained();
        TYX_ERROR("create my roster failed,nRet=" << 10001);
        return false;
    }
    OxemUpdate rec;
    rec.data_type = OXEM_DATA_TYPE_BINARY;
    rec.action = action;
    rec.attrib = 2;
    rec.priority = 0;
    // Path and uid both name the local user, as receivers demand in _onResourceUpdate and
    // _decodeRoster.
    rec.path = _rosterPath(m_localUser.uid);
    rec.uid = m_localUser.uid;
    rec.param_dw = 0;
    rec.param_dw2 = 0xFFFFFFFF;
    rec.param_dw3 = 0;
    rec.param_w = 0;
    rec.param_bs = block;  // the record owns this reference
    int ret = oxem_conf_modify(m_confHandle, &rec);
    if (ret != 0) {
        TYX_ERROR("create my roster failed,nRet=" << ret);
        return false;
    }
    return true;
}

void CSignalServerConn::sendCreateMyRosterData() {
    std::string path = _rosterPath(m_localUser.uid);
    // A path the library already knows is logged as an error but does not stop the create.
    if (oxem_conf_check_path(m_confHandle, path.c_str()) == 0) TYX_ERROR("create my roster failed, already exist");
    TYX_INFO("local user join room:uid=" << m_localUser.uid << ",name=" << m_localUser.name);
    _writeMyRoster(OXEM_ACTION_CREATE);
}

void CSignalServerConn::_SendModifyMyRosterData() { _writeMyRoster(OXEM_ACTION_UPDATE); }

int CSignalServerConn::modifyDisplayName(const char* name) {
    // Checks run in this order: 3 for null or empty, 203 unless joined, and 104 over
    // kMaxDisplayNameBytes, measured in bytes by strlen.
    if (!name || !*name) return 3;
    if (m_serverState != kJoined) {
        TYX_WARN("not join any room, roomID = " << m_room.roomId);
        return 203;
    }
    size_t len = std::strlen(name);
    if (len > kMaxDisplayNameBytes) {
        TYX_ERROR("maxLength=" << kMaxDisplayNameBytes << ",curLength=" << len);
        return 104;
    }
    // An unchanged name sends nothing.
    if (m_localUser.name == name) return 0;
    m_localUser.name = name;
    _SendModifyMyRosterData();
    return 0;
}

int CSignalServerConn::sendExtendedUserData(const char* data) {
    if (m_serverState != kJoined) {
        TYX_WARN("not join any room, roomID = " << m_room.roomId);
        return 203;
    }
    // A null pointer clears the data; clearing data that is already empty sends nothing.
    if (!data) {
        if (m_extendedData.empty()) return 0;
        m_extendedData.clear();
    } else {
        size_t len = std::strlen(data);
        if (len > kMaxExtendedDataBytes) {
            TYX_ERROR("maxLength=" << kMaxExtendedDataBytes << ",curLength=" << len);
            return 104;
        }
        if (m_extendedData == data) return 0;
        m_extendedData = data;
    }
    _SendModifyMyRosterData();
    return 0;
}

int CSignalServerConn::setExtendedUserData(const char* data) {
    // While joined the change goes out at once; otherwise it is only stored and goes out with the
    // next roster write.
    if (m_serverState == kJoined) return sendExtendedUserData(data);
    if (!data) {
        m_extendedData.clear();
        return 0;
    }
    size_t len = std::strlen(data);
    if (len > kMaxExtendedDataBytes) {
        TYX_ERROR("maxLength=" << kMaxExtendedDataBytes << ",curLength=" << len);
        return 104;
    }
    m_extendedData = data;
    return 0;
}

// ---- peer messages ----

int CSignalServerConn::sendMessage(uint32_t uid, const uint8_t* data, uint32_t length) {
    // Failures in order: 3, 203, 104, 105 from the window, 10001 if encoding fails, and 1 if the
    // library refuses.
    if (!data || length == 0) return 3;
    if (m_serverState != kJoined) {
        TYX_WARN("not join any room, roomID = " << m_room.roomId);
        return 203;
    }
    if (length > kMaxPeerMessageBytes) return 104;
    // The window slot is taken before encoding and sending, so a later failure still counts
    // against the limit.
    if (const int refused = PassMessageWindow(GetTickCountEx()); refused != 0) return refused;
    CTyxPduMessage pdu(kPeerMsgIdApplication, m_localUser.uid, data, length);
    CRtMessageBlockPtr block(new CRtMessageBlock(pdu.Length()));
    if (pdu.Encode(*block) != 0) return 10001;
    int ret = oxem_send_to_peer(m_confHandle, uid, block.get());
    if (ret != 0) {
        TYX_ERROR("oxem_send_to_peer failed,ret=" << ret);
        return 1;
    }
    return 0;
}

void CSignalServerConn::_onServerMessage(uint64_t sender, CRtMessageBlock* block) {
    CRtMessageBlockPtr copy(block->DuplicateChained());
    CTyxPduMessage pdu;
    // Leftover bytes after one message, or a failed decode, drop the whole block.
    if (pdu.Decode(*copy) != 0 || copy->GetChainedLength() != 0) {
        TYX_WARN("peer message dropped: not one whole message PDU");
        return;
    }
    // Only the sender the server vouches for may speak: a message naming someone else is dropped.
    if (pdu.GetSender() != static_cast<uint32_t>(sender) || (sender >> 32) != 0) {
        TYX_WARN("peer message dropped: it names sender " << pdu.GetSender() << " but came from " << sender);
        return;
    }
    auto* bytes = const_cast<uint8_t*>(pdu.GetData());
    // Other message ids are ignored.
    if (pdu.GetMsgID() == kPeerMsgIdApplication) {
        if (m_evHandler) m_evHandler->onMessage(pdu.GetSender(), bytes, pdu.GetDataSize());
    } else if (pdu.GetMsgID() == kPeerMsgIdScreenControl) {
        m_sigScreenControlMessage.emit(pdu.GetSender(), bytes, pdu.GetDataSize());
    }
}

// ---- servers, proxy, areas, statistics ----

int CSignalServerConn::inviteServer(int type) {
    // Only the participant with the smallest uid invites, so one request goes out per room; before
    // the room is ready the minimum is 0, and the uid check keeps it from matching; the result is
    // always 0, whatever the library returned.
    if (m_localUser.uid != 0 && m_localUser.uid == m_minimumUid) {
        int ret = oxem_invite_server(m_confHandle, static_cast<uint8_t>(type));
        SIG_MILESTONE("start invite server,serverType=" << type << ",ret=" << ret);
    }
    return 0;
}

void CSignalServerConn::_onInviteServerResult(uint8_t type, uint64_t result) {
    SIG_MILESTONE("onInviteServer,type=" << static_cast<int>(type) << ",result=" << result);
    m_sigInviteServerResult.emit(type, result);
}

int CSignalServerConn::setProxyInfo(TyxProxyInfo* info) {
    if (!info) return 3;
    // Only type 1 with a non-empty address turns the proxy on; anything else clears the host and
    // turns it off.
    if (info->type == 1 && info->address[0] != '\0') {
        // strnlen bounds each read by its array, so a field filled to the end without a terminator
        // is still read within it.
        std::string address(info->address, strnlen(info->address, sizeof info->address));
        _copyText(m_proxyRecord.host, sizeof m_proxyRecord.host, address.c_str());
        m_proxyRecord.on = 1;
    } else {
        std::memset(m_proxyRecord.host, 0, sizeof m_proxyRecord.host);
        m_proxyRecord.on = 0;
    }
    std::string user(info->username, strnlen(info->username, sizeof info->username));
    std::string password(info->password, strnlen(info->password, sizeof info->password));
    // Credentials are stored even when the proxy is off.
    _copyText(m_proxyRecord.user, sizeof m_proxyRecord.user, user.c_str());
    _copyText(m_proxyRecord.password, sizeof m_proxyRecord.password, password.c_str());
    // Applied to the library at once, and pushed again by every joinRoom.
    return oxem_set_option(0, 12, nullptr, &m_proxyRecord);
}

// Null clears it; it is only handed to the library at the next joinRoom.
void CSignalServerConn::setClusterDomainInfo(const char* areas) { m_clusterDomainInfo = areas ? areas : ""; }

int CSignalServerConn::setStatsObserver(ITyxEngineMediaStatsObserver* observer) {
    m_statsObserver = observer;
    // Stored for the stats object that the next successful join creates, and passed to one that
    // already exists.
    if (m_bitrateStats) m_bitrateStats->setStatsObserver(observer);
    return 0;
}

}  // namespace tyx
