/*
 * Drives server recording through the room's shared data tree. start, pause, resume and stop write
 * a request PDU to /rec/req, while setLayout and the default-layout path write /rec/layout. The
 * recording server's answer on /rec/resp sets m_state and raises the handler's callbacks.
 * onRoomJoin must come first: it stores the engine thread, schedules the retry timer and registers
 * pfn_callback_svrrecord for /rec, which hands each resource update to OnRecvResourceUpdate.
 * Leaving or disconnecting cancels the timer and re-registers with null callback and user. The
 * request fields are set back from the tree's copies as they arrive, so every participant
 * converges on the same request and layout.
 */
#include "svrrecord/SvrRecordImpl.h"

#include <nlohmann/json.hpp>

#include "engine/TyxEngineLog.h"
#include "log/TyxLog.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "tyx/TyxTrace.h"

namespace tyx {

#define REC_WARN_UP(expr) \
    ENGINE_LOG_UP(RT_LOG_WARNING, CServerLogImpl::tyxLogLevel2Tag(kTyxLogWarning), expr)
#define REC_ERROR_UP(expr) ENGINE_LOG_UP(RT_LOG_ERROR, CServerLogImpl::tyxLogLevel2Tag(kTyxLogError), expr)

namespace {
// Marker passed with the retry timer; OnTimeout ignores any other argument.
void* const kRetryArgument = reinterpret_cast<void*>(1);
}  // namespace

// p2 is taken as the number of OxemUpdate records in data. Other message types, or a null user or
// data, are ignored, and 0 is returned in every case.
int pfn_callback_svrrecord(void* user, uint64_t, short msg, uint64_t, uint64_t p2, void* data) {
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE || !user || !data) return 0;
    auto* self = static_cast<CSvrRecordImpl*>(user);
    const auto* records = static_cast<const OxemUpdate*>(data);
    for (uint64_t i = 0; i < p2; ++i) self->OnRecvResourceUpdate(records[i]);
    return 0;
}

CSvrRecordImpl::CSvrRecordImpl() = default;

// Cancels only a timer that was scheduled. It re-registers the prefix with a null callback and
// user, as onRoomLeave does, only when registration had succeeded.
CSvrRecordImpl::~CSvrRecordImpl() {
    if (m_timerScheduled && m_thread) m_thread->GetTimerQueue()->CancelTimer(this);
    if (m_registered) m_ops.registerPrefix(m_oxemConfId, kServerPathRecRoot, nullptr, nullptr);
}

// Returns 6 before any room join, since there is no thread yet. On the engine thread fn is called
// directly; from any other thread RtRunOnThreadSyn runs it on the engine thread synchronously.
// That is why the public operations' lambdas capture locals by reference.
template <class F>
int CSvrRecordImpl::_run(F&& fn) {
    if (!m_thread) return 6;
    if (CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
    return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
}

// ---- room events ----

int CSvrRecordImpl::onRoomJoin(uint64_t confId, uint32_t, CRtThread* thread) {
    // Must precede _init, which schedules the retry timer on this thread.
    m_thread = thread;
    int ret = _init(confId);
    m_roomJoined = true;
    return ret;
}

int CSvrRecordImpl::_init(uint64_t confId) {
    if (m_thread) {
        m_thread->GetTimerQueue()->ScheduleTimer(this, kRetryArgument, m_retryInterval, 0);
        m_timerScheduled = true;
    }
    m_oxemConfId = confId;
    // A new room starts idle, which start() accepts.
    m_state = 0;
    int ret = m_ops.registerPrefix(m_oxemConfId, kServerPathRecRoot, &pfn_callback_svrrecord, this);
    // Recorded so the destructor re-registers only after a successful registration.
    m_registered = ret == 0;
    if (ret != 0) {
        REC_ERROR_UP("ITyxSvrRecord init fail,ret=" << ret);
        return 1;
    }
    return 0;
}

void CSvrRecordImpl::_leave() {
    m_roomJoined = false;
    if (m_timerScheduled && m_thread) m_thread->GetTimerQueue()->CancelTimer(this);
    m_timerScheduled = false;
}

int CSvrRecordImpl::onRoomLeave() {
    _leave();
    m_registered = false;
    return m_ops.registerPrefix(m_oxemConfId, kServerPathRecRoot, nullptr, nullptr);
}

int CSvrRecordImpl::onRoomDisconnect() {
    int ret = onRoomLeave();
    // The server is treated as gone, so after the next join the retry timer may invite it again
    // while a request is pending.
    m_isConnected = false;
    return ret;
}

void CSvrRecordImpl::OnTimeout(const CRtTimeValue&, void* argument) {
    if (argument != kRetryArgument) return;
    // Invites only while a start (1), pause (2) or resume (3) request is pending and no write on
    // /rec/resp has been seen; idle (0) and stop (4) never invite.
    if (!m_isConnected && (m_stateReq == 1 || m_stateReq == 2 || m_stateReq == 3))
        m_sigInviteServer.emit(kServerTypeRecord);
}

// ---- interface ----

int CSvrRecordImpl::setEventHandler(ITyxSvrRecordEvHandler* handler) {
    m_evHandler = handler;
    ENGINE_MILESTONE("ITyxSvrRecord setEventHandler done,evHandler=" << static_cast<const void*>(handler));
    return 0;
}

bool CSvrRecordImpl::_inRoom(const char* op) const {
    if (m_roomJoined && m_oxemConfId != 0) return true;
    TYX_DETAIL("ITyxSvrRecord " << op << " fail,m_roomJoined=" << m_roomJoined << ",m_oxemConfId=" << m_oxemConfId);
    return false;
}

// Encodes the current m_stateReq and m_videoProfile with the given layout type. Callers set
// m_stateReq first and put it back when this returns non-zero.
int CSvrRecordImpl::_writeRequest(int32_t layoutType, bool alwaysUpdate, const char* op) {
    CTyxPduSvrRecReq pdu(static_cast<TyxRecordState>(m_stateReq), static_cast<TyxSvrRecordLayoutType>(layoutType),
                         m_videoProfile.c_str());
    int ret = SvrWritePdu(m_ops, m_oxemConfId, kServerPathRecReq, pdu, alwaysUpdate);
    if (ret != 0) REC_WARN_UP("ITyxSvrRecord " << op << " fail,nRet=" << ret);
    return ret;
}

int CSvrRecordImpl::start(const char* videoProfile, TyxSvrRecordLayoutType layoutType) {
    std::string profile = videoProfile ? videoProfile : "";
    return _run([&] {
        if (!_inRoom("start")) return 6;
        // Only from idle (0) or stopped (4). A recording that is running, paused or resumed is
        // refused with 6.
        if (m_state != 0 && m_state != 4) {
            TYX_DETAIL("ITyxSvrRecord start fail,m_state=" << static_cast<int>(m_state));
            return 6;
        }
        const uint8_t oldRequest = m_stateReq;
        std::string oldProfile = m_videoProfile;
        m_stateReq = 1;
        // The invitation's result is only logged, and the request is still written when it fails;
        // the retry timer can ask for the server again.
        int invited = m_ops.invite(m_oxemConfId, static_cast<uint8_t>(kServerTypeRecord));
        ENGINE_MILESTONE("ITyxSvrRecord invite server,ret=" << invited);
        m_videoProfile = profile;
        int ret = _writeRequest(layoutType, false, "start");
        if (ret != 0) {
            // Nothing was written: the room still holds the request it had.
            m_stateReq = oldRequest;
            m_videoProfile = std::move(oldProfile);
            return ret;
        }
        ENGINE_MILESTONE("ITyxSvrRecord start done,type=" << static_cast<int>(layoutType)
                                                          << ",videoProfile=" << m_videoProfile);
        // Applied only after a successful write. Type 1 makes setDefaultLayoutType emit
        // m_sigCheckDefaultLayout, and its result is not checked.
        setDefaultLayoutType(static_cast<uint32_t>(layoutType));
        return 0;
    });
}

int CSvrRecordImpl::_setRequest(uint8_t request, const char* op) {
    const uint8_t oldRequest = m_stateReq;
    m_stateReq = request;
    // A stop (4) is written as an update without asking the tree. Other requests are created when
    // /rec/req is absent, else updated.
    int ret = _writeRequest(static_cast<int32_t>(m_defaultLayoutType), request == 4, op);
    if (ret != 0) {
        m_stateReq = oldRequest;
        return ret;
    }
    ENGINE_MILESTONE("ITyxSvrRecord " << op << " done,m_stateReq=" << static_cast<int>(m_stateReq));
    return 0;
}

int CSvrRecordImpl::pause() {
    return _run([&] {
        if (!_inRoom("pause")) return 6;
        // Each case checks state and request together. Idle with a pending start (0,1) writes 0,
        // withdrawing the start. Running (1) or resumed (3) writes 2. Paused with a pending resume
        // (2,3) writes 2 again. Any other pair, such as paused with no resume pending, returns 6.
        if (m_state == 0 && m_stateReq == 1) return _setRequest(0, "pause");  // the start is withdrawn
        if (m_state == 1 || m_state == 3) return _setRequest(2, "pause");
        if (m_state == 2 && m_stateReq == 3) return _setRequest(2, "pause");  // the resume is withdrawn
        TYX_DETAIL("ITyxSvrRecord pause fail,m_state=" << static_cast<int>(m_state));
        return 6;
    });
}

int CSvrRecordImpl::resume() {
    return _run([&] {
        if (!_inRoom("resume")) return 6;
        if (m_state == 2) return _setRequest(3, "resume");
        TYX_DETAIL("ITyxSvrRecord resume fail,m_state=" << static_cast<int>(m_state));
        return 6;
    });
}

int CSvrRecordImpl::stop() {
    return _run([&] {
        if (!_inRoom("stop")) return 6;
        if (m_state == 1 || m_state == 2 || m_state == 3) return _setRequest(4, "stop");
        TYX_DETAIL("ITyxSvrRecord stop fail,m_state=" << static_cast<int>(m_state));
        return 6;
    });
}

int CSvrRecordImpl::setLayout(const char* jsonLayout) {
    std::string text = jsonLayout ? jsonLayout : "";
    return _run([&] {
        ENGINE_MILESTONE("ITyxSvrRecord setLayout,jsonLayout=" << text);
        return setCustomLayoutInfo(text.c_str(), true);
    });
}

// ---- layouts ----

int CSvrRecordImpl::setDefaultLayoutType(uint32_t type) {
    if (!m_roomJoined || m_oxemConfId == 0) return 6;
    // An unchanged type returns 0 before the range check, and types above 1 give 3. Only a change
    // to 1 emits the signal, so 0→1 asks for a default layout while 1→0 is silent.
    if (type == m_defaultLayoutType) return 0;
    if (type > 1) return 3;
    m_defaultLayoutType = type;
    TYX_INFO("m_defaultLayoutType=" << m_defaultLayoutType);
    if (m_defaultLayoutType == 1) m_sigCheckDefaultLayout.emit();
    return 0;
}

int CSvrRecordImpl::setCustomLayoutInfo(const char* text, bool custom) {
    if (!m_roomJoined || m_oxemConfId == 0) return 6;
    const std::string layout = text ? text : "";
    const uint32_t oldType = m_defaultLayoutType;
    // A custom layout switches the kind to 0 even when the text equals m_layout. In that case the
    // early return below writes nothing but keeps the kind at 0.
    if (custom) m_defaultLayoutType = 0;
    if (layout == m_layout) return 0;
    CTyxPduLayout pdu(layout.c_str(), static_cast<int>(m_defaultLayoutType));
    int ret = SvrWritePdu(m_ops, m_oxemConfId, kServerPathRecLayout, pdu, false);
    if (ret != 0) {
        TYX_ERROR("set layout failed,nRet=" << ret);
        m_defaultLayoutType = oldType;  // nothing was written: the room keeps its layout and its kind
        return ret;
    }
    m_layout = layout;
    TYX_INFO("set layout:layout=" << m_layout << ",custom=" << custom);
    return 0;
}

int CSvrRecordImpl::setDefaultLayoutInfo(std::vector<VideoItem>& users) {
    // With kind 0, a custom layout is in force and users are ignored. Otherwise the default JSON
    // is written with custom=false, which keeps the kind. The write's result is dropped and 0
    // returned.
    if (m_defaultLayoutType == 0) return 0;
    setCustomLayoutInfo(SvrRecordDefaultLayout(m_defaultLayoutType, users).c_str(), false);
    return 0;
}

// ---- the subtree ----

void CSvrRecordImpl::OnRecvResourceUpdate(const OxemUpdate& update) {
    // Only binary records are mirrored, and both create and update count as a write.
    if (update.data_type != OXEM_DATA_TYPE_BINARY) return;
    const bool write = update.action == OXEM_ACTION_CREATE || update.action == OXEM_ACTION_UPDATE;
    const bool destroy = update.action == OXEM_ACTION_DESTROY;
    CRtMessageBlock* payload = update.param_bs;
    if (update.path == kServerPathRecReq) {
        if (write && payload) {
            CTyxPduSvrRecReq pdu;
            if (SvrDecodePdu(pdu, payload) != 0) {
                TYX_WARN("ITyxSvrRecord onReq,undecodable request of " << payload->GetChainedLength() << " bytes");
                return;
            }
            m_stateReq = static_cast<uint8_t>(pdu.GetState());
            m_defaultLayoutType = static_cast<uint32_t>(pdu.GetLayoutType());
            m_videoProfile = pdu.GetVideoProfile();
            ENGINE_MILESTONE("ITyxSvrRecord onReq,m_stateReq=" << static_cast<int>(m_stateReq) << ",type="
                                                               << m_defaultLayoutType << ",profile=" << m_videoProfile);
            // Any participant's request with a non-zero layout type asks the engine to rebuild the
            // default layout.
            if (m_defaultLayoutType != 0) m_sigCheckDefaultLayout.emit();
        } else if (destroy) {
            m_stateReq = 0;
            m_videoProfile.clear();
            ENGINE_MILESTONE("ITyxSvrRecord onReq,m_stateReq=" << 0);
        }
        return;
    }
    if (update.path == kServerPathRecLayout) {
        if (write && payload) {
            CTyxPduLayout pdu;
            if (SvrDecodePdu(pdu, payload) != 0) {
                TYX_WARN("ITyxSvrRecord onLayout,undecodable layout of " << payload->GetChainedLength() << " bytes");
                return;
            }
            m_layout = pdu.GetLayout();
            // Parsing without exceptions marks bad text as discarded instead of throwing.
            nlohmann::json j = nlohmann::json::parse(m_layout, nullptr, false);
            if (j.is_discarded() || !(j.is_object() || j.is_null())) {
                TYX_WARN("ITyxSvrRecord onLayout,layout is no JSON object");
                return;
            }
            // The kind comes from "default" only when it is a non-negative integer up to
            // UINT32_MAX. {"default":1} gives 1, while "null", {"default":"1"} or {"default":-1}
            // give 0, a custom layout.
            uint32_t type = 0;
            if (j.is_object()) {
                auto it = j.find("default");
                if (it != j.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<int64_t>() >= 0) &&
                    it->get<uint64_t>() <= UINT32_MAX)
                    type = static_cast<uint32_t>(it->get<uint64_t>());
            }
            m_defaultLayoutType = type;
            ENGINE_MILESTONE("ITyxSvrRecord onLayout,type=" << m_defaultLayoutType);
            if (m_defaultLayoutType != 0) m_sigCheckDefaultLayout.emit();
        } else if (destroy) {
            m_layout.clear();
        }
        return;
    }
    if (update.path == kServerPathRecResp) {
        if (write) {
            // Any write on the answer path counts as the server being present, even without a
            // payload, which stops the timer's invitations.
            m_isConnected = true;
            if (!payload) return;
            CTyxPduSvrRecResp pdu;
            if (SvrDecodePdu(pdu, payload) != 0) {
                TYX_WARN("ITyxSvrRecord onSvrResp,undecodable answer of " << payload->GetChainedLength() << " bytes");
                return;
            }
            m_state = static_cast<uint8_t>(pdu.GetState());
            ENGINE_MILESTONE("ITyxSvrRecord onSvrResp,state=" << static_cast<int>(m_state));
            if (!m_evHandler) return;
            // State 1 starts, 2 pauses and 3 resumes; every other value, including 0 and 4,
            // reports a stop.
            switch (m_state) {
            case 1:
                m_evHandler->onSvrRecordStart();
                break;
            case 2:
                m_evHandler->onSvrRecordPause();
                break;
            case 3:
                m_evHandler->onSvrRecordResume();
                break;
            default:
                m_evHandler->onSvrRecordStop();
            }
        } else if (destroy) {
            m_isConnected = false;
            // After a leave only the connection flag drops. While still in the room, the answer
            // vanishing is treated as a stop: state 4, which start() accepts again.
            if (!m_roomJoined) return;
            m_state = 4;
            ENGINE_MILESTONE("ITyxSvrRecord onSvrResp,state=" << 4);
            if (m_evHandler) m_evHandler->onSvrRecordStop();
        }
    }
}

}  // namespace tyx
