/*
 * Runs one conference on top of a CZolmSession. It keeps a local copy of the data tree, turns
 * calls into encoded messages and turns incoming frames into notes, which reach callbacks only
 * from Heartbeat. Join resets all per-session state; snapshot items are applied and parked until
 * SNAPSHOT_END moves them ahead of anything already queued and sets the join result. Heartbeat
 * reports that result first and drains the queue on later calls, with _deliver routing each note
 * to the first matching prefix registration or to the conference callback. Timer handlers check
 * the shared m_alive flag, which MarkDead clears and destruction expires.
 */
#include "Conference.h"

#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"

namespace oxem {

using namespace oxemwire;

namespace {
// When the session already holds more than 8 MiB of queued data, Modify refuses new changes.
constexpr size_t kSendBound = 8u * 1024 * 1024;
}

CConference::CConference(asio::io_context& io, uint64_t id) : m_io(io), m_id(id), m_closeTimer(io) {}

// Destruction goes through MarkDead, so the timers are cancelled and the session is stopped before
// the members are torn down.
CConference::~CConference() { MarkDead(); }

// Clearing *m_alive makes any timer handler that is already queued return without touching this
// object. Clearing m_invites destroys the invitation timers.
void CConference::MarkDead() {
    m_dead = true;
    *m_alive = false;
    m_closeTimer.cancel();
    m_invites.clear();
    if (m_session) m_session->Stop();
}

// The previous session is stopped and dropped before the tree, snapshot, queue and join flags are
// reset, so nothing from an earlier join leaks into this one. The call always returns 0; failures
// arrive later through OnSessionFailed.
int CConference::Join(const ZolmJoinParams& params) {
    if (m_session) m_session->Stop();
    m_session.reset();
    m_uid = params.uid;
    m_state = kJoining;
    m_tree.Clear();
    m_snapshot.clear();
    m_queue.clear();
    m_joinResult.reset();
    m_joinFailed = false;
    m_finished = false;
    m_lostRecv = m_lostSend = 0;
    m_session = std::make_unique<CZolmSession>(m_io, this);
    m_session->Start(params);
    return 0;
}

// Type 2, and any state other than kJoined or kLeaving, return true without telling the server,
// and a repeated call while leaving returns false. From kJoined, DELETE_CONF is sent and a 10
// second timer closes the conference with OXEM_ERR_CLOSE_TIMEOUT unless _closed cancels it first.
bool CConference::Leave(uint8_t type) {
    RT_LOG(RT_LOG_INFO, "CConferenceCtrl::conf_leave, confid=" << m_id << ", type=" << static_cast<unsigned>(type));
    if (type == 2) return true;
    if (m_state == kLeaving) return false;
    if (m_state != kJoined) return true;
    Message m;
    m.type = DELETE_CONF;
    m_session->SendCommand(Encode(m, false));
    m_state = kLeaving;
    std::weak_ptr<bool> alive = m_alive;
    m_closeTimer.expires_after(std::chrono::seconds(10));
    // The weak pointer, not `this`, tells whether the conference still lives: it expires on
    // destruction and reads false after MarkDead.
    m_closeTimer.async_wait([this, alive](std::error_code ec) {
        if (ec || alive.expired() || !*alive.lock()) return;
        RT_LOG(RT_LOG_WARNING, "oxem: close timer expired, confid=" << m_id);
        _closed(OXEM_ERR_CLOSE_TIMEOUT);
    });
    return false;
}

int CConference::CheckPath(const std::string& path) const {
    if (m_state != kJoined && m_state != kLeaving) return OXEM_ERR_INVALID_STATE;
    return m_tree.Exists(path) ? 0 : OXEM_ERR_PATH_ABSENT;
}

// Changes flagged OXEM_ATTRIB_SERVER_DECIDES, every limiter, and docshare updates with an empty
// payload are only sent; they reach callbacks when the server's CHANGE comes back. Other changes
// are applied locally and queued as a RESOURCE_UPDATE before they are sent. When the session is
// over kSendBound, nothing is applied or sent: a CLIENT_BUFFER_FULL note for the path is queued
// and OXEM_ERR_BUSY is returned.
int CConference::Modify(const OxemUpdate& u) {
    if (m_state != kJoined) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_modify, invalid state=" << static_cast<int>(m_state));
        return OXEM_ERR_INVALID_STATE;
    }
    if (int pc = oxemwire::CheckPath(u.path); pc != 0) return pc;
    uint32_t len = u.param_bs ? u.param_bs->GetChainedLength() : 0;
    if (len > kMaxPayload) return OXEM_ERR_DATA_TOO_LARGE;
    Record r;
    r.dataType = u.data_type;
    r.action = u.action;
    r.attrib = u.attrib;
    r.priority = u.priority;
    r.path = u.path;
    r.uid = m_uid;
    r.dw = u.param_dw;
    r.dw2 = u.param_dw2;
    r.dw3 = u.param_dw3;
    r.w = u.param_w;
    if (u.param_bs) r.payload = u.param_bs->FlattenChained();

    bool serverDecides = (r.attrib & OXEM_ATTRIB_SERVER_DECIDES) != 0 || r.dataType == OXEM_DATA_TYPE_LIMITER ||
                         (r.dataType == OXEM_DATA_TYPE_DOCSHARE && r.action == OXEM_ACTION_UPDATE && r.payload.empty());
    if (m_session->DataQueued() > kSendBound) {
        Note n;
        n.msg = OXEM_MSG_TYPE_CLIENT_BUFFER_FULL;
        n.path = r.path;
        _queue(std::move(n));
        return OXEM_ERR_BUSY;
    }
    if (!serverDecides) {
        // A local apply that fails returns before sending, so the server never sees a change the
        // local tree rejected.
        if (int rc = m_tree.Apply(r); rc != 0) {
            // Removing what is already gone is routine (a share's cursor that was never drawn); other refusals
            // are faults of the caller.
            if (r.action == OXEM_ACTION_DESTROY)
                RT_LOG(RT_LOG_INFO, "data_tree.HandleUpdateRequest: nothing to destroy at " << r.path);
            else
                RT_LOG(RT_LOG_ERROR, "data_tree.HandleUpdateRequest error, ret=" << rc);
            return OXEM_ERR_TREE_REFUSED;
        }
        Note n;
        n.msg = OXEM_MSG_TYPE_RESOURCE_UPDATE;
        n.path = r.path;
        n.update = _toUpdate(r);
        _queue(std::move(n));
    }
    Message m;
    m.type = CHANGE;
    m.record = std::move(r);
    m_session->SendData(Encode(m, false));
    return 0;
}

// A null callback removes the exact prefix, returning 0 or, when it is absent, -2. A new prefix is
// refused with -1 when an existing prefix starts it: with "/a" registered, "/a/b" and "/ab" fail
// while "/b" succeeds. A shorter prefix over an existing longer one is accepted, and _deliver uses
// whichever was registered first.
int CConference::Register(const std::string& prefix, oxem_conf_callback cb, void* user) {
    if (!cb) {
        for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
            if (it->prefix == prefix) {
                m_registrations.erase(it);
                return 0;
            }
        }
        return -2;
    }
    for (const auto& r : m_registrations) {
        if (prefix.compare(0, r.prefix.size(), r.prefix) == 0) {
            RT_LOG(RT_LOG_WARNING, "oxem_conf_register,confid=" << m_id << ", path=" << r.prefix
                                                                << " existed, so regist " << prefix << " failed");
            return -1;
        }
    }
    m_registrations.push_back({prefix, cb, user});
    return 0;
}

// Only while joined; the payload goes out as a PEER_SEND command addressed to `uid`.
int CConference::SendToPeer(uint64_t uid, std::string payload) {
    if (m_state != kJoined) {
        RT_LOG(RT_LOG_ERROR, "oxem_send_to_peer, invalid stat=" << static_cast<int>(m_state));
        return OXEM_ERR_INVALID_STATE;
    }
    Message m;
    m.type = PEER_SEND;
    m.uid = uid;
    m.payload = std::move(payload);
    m_session->SendCommand(Encode(m, false));
    return 0;
}

int CConference::SendToOwner(const std::string& path, std::string payload) {
    if (m_state != kJoined) {
        RT_LOG(RT_LOG_ERROR, "oxem_send_to_owner, invalid stat=" << static_cast<int>(m_state));
        return OXEM_ERR_INVALID_STATE;
    }
    if (int pc = oxemwire::CheckPath(path); pc != 0) return pc;
    Message m;
    m.type = OWNER_SEND;
    m.path = path;
    m.payload = std::move(payload);
    m_session->SendCommand(Encode(m, false));
    return 0;
}

// Clock values are extrapolated from the last sync: with m_serverTick 5000 taken 250 ms ago,
// option 4 gives 5250, and option 13 divides the extrapolated m_serverTime by 1000. Unknown
// options leave *out untouched and still return 0.
int CConference::GetOption(int option, uint32_t* out) const {
    if (m_state != kJoined && m_state != kLeaving) return OXEM_ERR_INVALID_STATE;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_clockAt)
                       .count();
    switch (option) {
    case 4: *out = static_cast<uint32_t>(m_serverTick + elapsed); break;
    case 7: *out = m_session ? m_session->ReceiveRate() : 0; break;
    case 8: *out = m_lostRecv; break;
    case 9: *out = m_session ? m_session->SendRate() : 0; break;
    case 10: *out = m_lostSend; break;
    case 13: *out = static_cast<uint32_t>((m_serverTime + elapsed) / 1000); break;
    default: break;
    }
    return 0;
}

namespace {
// Each server type has one limiter path; type 3 uses "/ClientLimiter/3".
std::string LimiterPath(uint8_t type) { return "/ClientLimiter/" + std::to_string(type); }
constexpr uint32_t kInviteTimeout = OXEM_ERR_CLOSE_TIMEOUT;
}  // namespace

// Limiter changes travel on the data channel through SendData, as Modify's changes do, not as
// commands.
void CConference::_sendLimiter(uint8_t action, const std::string& path, uint32_t dw, uint32_t dw2) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = OXEM_DATA_TYPE_LIMITER;
    m.record.action = action;
    m.record.path = path;
    m.record.uid = m_uid;
    m.record.dw = dw;
    m.record.dw2 = dw2;
    m_session->SendData(Encode(m, false));
}

// One invitation per type can run from this conference at a time. The limiter is created and then
// updated with dw2 = type, and the server's limiter answer comes back as a CHANGE, which
// OnSessionFrame turns into an INVITE command or a busy result. After 5 seconds without INVITE_RSP
// or a refusal, the attempt ends with kInviteTimeout.
int CConference::InviteServer(uint8_t type) {
    if (m_state != kJoined) return OXEM_ERR_INVALID_STATE;
    if (m_invites.count(type)) return OXEM_ERR_BUSY;
    // One invitation of a type at a time in the whole conference: the limiter of that type decides.
    _sendLimiter(OXEM_ACTION_CREATE, LimiterPath(type), 1, 0);
    _sendLimiter(OXEM_ACTION_UPDATE, LimiterPath(type), 0, type);
    auto timer = std::make_unique<asio::steady_timer>(m_io);
    std::weak_ptr<bool> alive = m_alive;
    timer->expires_after(std::chrono::seconds(5));
    timer->async_wait([this, alive, type](std::error_code ec) {
        if (ec || alive.expired() || !*alive.lock()) return;
        RT_LOG(RT_LOG_WARNING, "oxem: invitation of server type " << unsigned(type) << " timed out");
        _inviteDone(type, kInviteTimeout);
    });
    m_invites[type] = std::move(timer);
    return 0;
}

// A type missing from m_invites is ignored, so an INVITE_RSP that arrives after the timeout, or a
// second answer, is dropped. The limiter is released only in kJoined or kLeaving, and the note
// carries a limiter update with dw = type and dw2 = result.
void CConference::_inviteDone(uint8_t type, uint32_t result) {
    auto it = m_invites.find(type);
    if (it == m_invites.end()) return;
    it->second->cancel();
    m_invites.erase(it);
    if (m_state == kJoined || m_state == kLeaving) _sendLimiter(OXEM_ACTION_RELEASE, LimiterPath(type), 0, type);
    Note n;
    n.msg = OXEM_MSG_TYPE_INVITE_SERVER_RESULT;
    n.p1 = result;
    OxemUpdate u;
    u.data_type = OXEM_DATA_TYPE_LIMITER;
    u.path = LimiterPath(type);
    u.uid = m_uid & ~kRoleMask;
    u.writer = u.uid;
    u.param_dw = type;
    u.param_dw2 = result;
    n.update = std::move(u);
    _queue(std::move(n));
}

// Records when the tick and time were received, so GetOption can add the steady-clock time elapsed
// since then.
void CConference::_syncClock(uint64_t tick, uint64_t time) {
    m_serverTick = tick;
    m_serverTime = time;
    m_clockAt = std::chrono::steady_clock::now();
}

void CConference::OnSessionReady(uint64_t serverTick, uint64_t serverTime) { _syncClock(serverTick, serverTime); }

// Once the join is past, a failure is handled as a lost connection. During the join, reasons
// 11000–11001 and 20001–20026 become OXEM_ERR_SESSION and others pass through unchanged; Heartbeat
// reports the result.
void CConference::OnSessionFailed(int reason) {
    if (m_state != kJoining) return OnSessionLost();
    int code = reason;
    if ((reason >= 11000 && reason <= 11001) || (reason >= 20001 && reason <= 20026)) code = OXEM_ERR_SESSION;
    RT_LOG(RT_LOG_WARNING, "oxem: join failed, confid=" << m_id << ", reason=" << reason);
    m_state = kFailed;
    m_joinResult = code;
    m_joinFailed = true;
    _wake();
}

// While joining, this becomes a failed join with ZOLM_ERR_LOST; in kIdle, kClosed or kFailed it
// does nothing.
void CConference::OnSessionLost() {
    if (m_state == kJoining) return OnSessionFailed(ZOLM_ERR_LOST);
    if (m_state == kJoined || m_state == kLeaving) {
        RT_LOG(RT_LOG_WARNING, "oxem: connection to the server lost, confid=" << m_id);
        _closed(OXEM_ERR_SESSION);
    }
}

// Only the first close queues a LEFT note, and delivering that note sets m_finished.
void CConference::_closed(uint32_t reason) {
    if (m_state == kClosed) return;
    m_state = kClosed;
    m_closeTimer.cancel();
    if (m_session) m_session->Stop();
    Note n;
    n.msg = OXEM_MSG_TYPE_LEFT;
    n.p1 = reason;
    _queue(std::move(n));
}

// The role comes from bits 60–63, so 0x3000000000000007 yields role 3. An id of 0 is never
// recorded, and a later stamp overwrites an earlier one.
void CConference::_learnRole(uint64_t stampedUid) {
    const uint64_t uid = stampedUid & ~kRoleMask;
    if (uid == 0) return;
    m_roles[uid] = static_cast<uint8_t>(stampedUid >> 60);
}

uint8_t CConference::UserRole(uint64_t uid) const {
    auto it = m_roles.find(uid & ~kRoleMask);
    return it == m_roles.end() ? 0 : it->second;
}

// The writer falls back to the record's uid, and role bits are stripped from both ids. A message
// block is created only for a non-empty payload, and OxemUpdate's destructor releases it.
OxemUpdate CConference::_toUpdate(const Record& r) {
    OxemUpdate u;
    u.data_type = r.dataType;
    u.action = r.action;
    u.attrib = r.attrib;
    u.priority = r.priority;
    u.path = r.path;
    u.uid = r.uid & ~kRoleMask;
    u.writer = (r.writer != 0 ? r.writer : r.uid) & ~kRoleMask;
    u.param_dw = r.dw;
    u.param_dw2 = r.dw2;
    u.param_dw3 = r.dw3;
    u.param_w = r.w;
    u.param_bs = r.payload.empty() ? nullptr : CRtMessageBlock::FromBytes(r.payload.data(), r.payload.size());
    return u;
}

void CConference::OnSessionFrame(const Message& m) {
    switch (m.type) {
    // Snapshot items count only during the join. They are held in m_snapshot instead of being
    // queued, so notes queued meanwhile stay behind them.
    case SNAPSHOT_ITEM: {
        if (m_state != kJoining) return;
        // A participant's roster entry lives as long as its session: its owner carries the current role.
        // Other items may be owned by an earlier session of the same user.
        if (m.record.path.rfind("/roster/", 0) == 0) _learnRole(m.record.uid);
        m_tree.Apply(m.record);
        Note n;
        n.msg = OXEM_MSG_TYPE_RESOURCE_UPDATE;
        n.path = m.record.path;
        n.update = _toUpdate(m.record);
        m_snapshot.push_back(std::move(n));
        return;
    }
    case SNAPSHOT_END: {
        if (m_state != kJoining) return;
        m_state = kJoined;
        m_joinResult = 0;
        // Walking backwards with push_front keeps the snapshot's own order ahead of earlier notes:
        // items A and B plus a queued note X give A, B, X.
        for (auto it = m_snapshot.rbegin(); it != m_snapshot.rend(); ++it) m_queue.push_front(std::move(*it));
        m_snapshot.clear();
        _wake();
        return;
    }
    case CHANGE: {
        _learnRole(m.record.uid);  // the writer, as the server knows it
        Note n;
        n.path = m.record.path;
        n.update = _toUpdate(m.record);
        // A limiter answer is taken as our invitation's only when dw2 is below 16, the path is
        // that type's limiter path and an invitation of that type is running. Any other limiter
        // answer reaches the callbacks as LIMITER_RESULT.
        if (m.record.dataType == OXEM_DATA_TYPE_LIMITER && (m.record.attrib & OXEM_ATTRIB_LIMITER_ANSWER) &&
            m.record.dw2 < 16 && m.record.path == LimiterPath(static_cast<uint8_t>(m.record.dw2)) &&
            m_invites.count(static_cast<uint8_t>(m.record.dw2))) {
            // The answer to our own invitation's limiter.
            uint8_t type = static_cast<uint8_t>(m.record.dw2);
            // A nonzero result ends the invitation with OXEM_ERR_BUSY. Otherwise INVITE is sent
            // and the timer keeps running until INVITE_RSP arrives.
            if (m.result != 0) {
                _inviteDone(type, OXEM_ERR_BUSY);
                return;
            }
            Message inv;
            inv.type = INVITE;
            inv.serverType = type;
            m_session->SendCommand(Encode(inv, false));
            return;
        }
        if (m.record.dataType == OXEM_DATA_TYPE_LIMITER && (m.record.attrib & OXEM_ATTRIB_LIMITER_ANSWER)) {
            n.msg = OXEM_MSG_TYPE_LIMITER_RESULT;
            n.p1 = m.result;
            // The server's result is carried both in p1 and in the update's param_dw3.
            n.update->param_dw3 = m.result;
        } else {
            n.msg = OXEM_MSG_TYPE_RESOURCE_UPDATE;
            // ACTION_DATA changes reach the callbacks without touching the tree; failed applies of
            // other actions are only logged.
            if (m.record.action != OXEM_ACTION_DATA) {
                if (int rc = m_tree.Apply(m.record); rc != 0)
                    RT_LOG(RT_LOG_INFO, "oxem: change of " << m.record.path << " not applied locally, ret=" << rc);
            }
        }
        _queue(std::move(n));
        return;
    }
    case CHANGE_REFUSED: {
        // A change of ours the server did not take: our copy goes back to the server's, and the callbacks
        // see that as an update (a create with the kept resource, or a destroy when the server has none).
        if (m_state != kJoined && m_state != kLeaving) return;
        RT_LOG(RT_LOG_WARNING, "oxem: change of " << m.record.path << " refused by the server, ret=" << m.result);
        // A refused create takes the server's record into the tree. Any other refused action
        // removes our resource, and when the path is already absent nothing is queued.
        if (m.record.action == OXEM_ACTION_CREATE) {
            m_tree.Apply(m.record);
        } else {
            Record gone = m.record;
            gone.action = OXEM_ACTION_DESTROY;
            if (!m_tree.Exists(gone.path)) return;  // nothing of ours to take back
            m_tree.Apply(gone);
        }
        Note n;
        n.msg = OXEM_MSG_TYPE_RESOURCE_UPDATE;
        n.path = m.record.path;
        n.update = _toUpdate(m.record);
        if (m.record.action != OXEM_ACTION_CREATE) n.update->action = OXEM_ACTION_DESTROY;
        _queue(std::move(n));
        return;
    }
    case CLOSE:
        RT_LOG(RT_LOG_INFO, "oxem: conference closed by the server, confid=" << m_id << ", reason=" << m.result);
        _closed(m.result);
        return;
    // PEER_RECV becomes SERVER_MESSAGE and OWNER_RECV becomes PEER_MESSAGE; only PEER_MESSAGE is
    // routed by path through the registrations in _deliver.
    case PEER_RECV:
    case OWNER_RECV: {
        _learnRole(m.uid);
        Note n;
        n.msg = m.type == PEER_RECV ? OXEM_MSG_TYPE_SERVER_MESSAGE : OXEM_MSG_TYPE_PEER_MESSAGE;
        n.p1 = m.uid & ~kRoleMask;
        n.payload = m.payload;
        n.path = m.path;
        _queue(std::move(n));
        return;
    }
    case INVITE_RSP:
        _inviteDone(m.serverType, m.result);
        return;
    // TICK refreshes the clock base and the loss counters that GetOption reports.
    case TICK:
        _syncClock(m.serverTick, m.serverTime);
        m_lostRecv = m.lostRecv;
        m_lostSend = m.lostSend;
        return;
    default:
        RT_LOG(RT_LOG_INFO, "oxem: unexpected message type " << static_cast<unsigned>(m.type) << " ignored");
    }
}

void CConference::_queue(Note n) {
    // Before the join result the notes wait behind the snapshot, which SNAPSHOT_END puts in front of them.
    m_queue.push_back(std::move(n));
    _wake();
}

// The join result is delivered alone, and when notes are already queued it wakes again so they go
// out on the next call. Nothing is delivered while joining or after a failed join. Only the notes
// present when the call starts are delivered, so notes a callback queues wait for the next
// heartbeat, and delivery stops once a callback marks the conference dead.
void CConference::Heartbeat() {
    if (m_dead) return;
    if (m_joinResult) {
        int r = *m_joinResult;
        m_joinResult.reset();
        if (m_callback) m_callback(m_user, m_id, OXEM_MSG_TYPE_JOINED, static_cast<uint64_t>(r), 0, nullptr);
        if (!m_queue.empty()) _wake();  // the snapshot follows at the next heartbeat
        return;
    }
    if (m_joinFailed || m_state == kJoining) return;
    size_t n = m_queue.size();
    for (size_t i = 0; i < n && !m_queue.empty() && !m_dead; ++i) {
        Note note = std::move(m_queue.front());
        m_queue.pop_front();
        _deliver(note);
    }
}

// Resource updates, peer messages, buffer-full notes and limiter results go to the first
// registration whose prefix starts the note's path; all other notes go to the conference callback.
// A LEFT note sets m_finished even when no callback exists. Pointers passed to a callback point
// into the note or into a block that lives only for that call.
void CConference::_deliver(Note& n) {
    oxem_conf_callback cb = m_callback;
    void* user = m_user;
    if (n.msg == OXEM_MSG_TYPE_RESOURCE_UPDATE || n.msg == OXEM_MSG_TYPE_PEER_MESSAGE ||
        n.msg == OXEM_MSG_TYPE_CLIENT_BUFFER_FULL || n.msg == OXEM_MSG_TYPE_LIMITER_RESULT) {
        for (const auto& r : m_registrations) {
            if (n.path.compare(0, r.prefix.size(), r.prefix) == 0) {
                cb = r.cb;
                user = r.user;
                break;
            }
        }
    }
    if (n.msg == OXEM_MSG_TYPE_LEFT) m_finished = true;
    if (!cb) return;
    switch (n.msg) {
    case OXEM_MSG_TYPE_RESOURCE_UPDATE:
        cb(user, m_id, n.msg, 0, 1, &*n.update);
        break;
    case OXEM_MSG_TYPE_LIMITER_RESULT:
    case OXEM_MSG_TYPE_INVITE_SERVER_RESULT:
        cb(user, m_id, n.msg, n.p1, 0, &*n.update);
        break;
    case OXEM_MSG_TYPE_PEER_MESSAGE:
    case OXEM_MSG_TYPE_SERVER_MESSAGE: {
        CRtMessageBlockPtr block(CRtMessageBlock::FromBytes(n.payload.data(), n.payload.size()));
        cb(user, m_id, n.msg, n.p1, 0, block.get());
        break;
    }
    case OXEM_MSG_TYPE_CLIENT_BUFFER_FULL:
        cb(user, m_id, n.msg, 0, 0, const_cast<char*>(n.path.c_str()));
        break;
    default:
        cb(user, m_id, n.msg, n.p1, n.p2, nullptr);
    }
}

}  // namespace oxem
