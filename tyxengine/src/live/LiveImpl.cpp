/*
 * Keeps live streaming in step with the room's shared data tree: start and stop write a request
 * under /live/req, the layout calls write /live/layout, and the live server answers under
 * /live/resp. Updates to these paths come in through pfn_callback_Live and OnRecvResourceUpdate,
 * which refresh the cached request, layout and live state and turn changes into handler events. A
 * retry timer invites the server again while a start waits unanswered. onRoomJoin must come first:
 * it sets the thread that start, stop and the layout calls run on.
 */
#include "live/LiveImpl.h"

#include "engine/TyxEngineLog.h"
#include "log/TyxLog.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "tyx/TyxTrace.h"

namespace tyx {

#define LIVE_WARN_UP(expr) \
    ENGINE_LOG_UP(RT_LOG_WARNING, CServerLogImpl::tyxLogLevel2Tag(kTyxLogWarning), expr)
#define LIVE_ERROR_UP(expr) ENGINE_LOG_UP(RT_LOG_ERROR, CServerLogImpl::tyxLogLevel2Tag(kTyxLogError), expr)

namespace {
// A non-null marker for the retry timer that is compared, never dereferenced; OnTimeout ignores
// any other argument.
void* const kRetryArgument = reinterpret_cast<void*>(1);
}  // namespace

// Handles only resource-update messages that carry both a user and data. `data` is read as p2
// consecutive OxemUpdate records, each passed in order to OnRecvResourceUpdate, and 0 is returned
// in every case.
int pfn_callback_Live(void* user, uint64_t, short msg, uint64_t, uint64_t p2, void* data) {
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE || !user || !data) return 0;
    auto* self = static_cast<CLiveImpl*>(user);
    const auto* records = static_cast<const OxemUpdate*>(data);
    for (uint64_t i = 0; i < p2; ++i) self->OnRecvResourceUpdate(records[i]);
    return 0;
}

CLiveImpl::CLiveImpl() = default;

CLiveImpl::~CLiveImpl() {
    // The timer is cancelled on the thread it was scheduled on, which _leave keeps even though it
    // clears m_thread. The prefix is registered again with a null callback and user only if
    // registration succeeded.
    if (m_timerScheduled && m_timerThread) m_timerThread->GetTimerQueue()->CancelTimer(this);
    if (m_registered) m_ops.registerPrefix(m_oxemConfId, kServerPathLiveRoot, nullptr, nullptr);
}

template <class F>
int CLiveImpl::_run(F&& fn) {
    // Before any room join there is no thread, so every wrapped call returns 6.
    if (!m_thread) return 6;
    if (CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) return fn();
    // The call waits until fn has run, which is why the callers' lambdas capture locals by
    // reference.
    return RtRunOnThreadSyn(m_thread, std::forward<F>(fn));
}

// ---- room events ----

int CLiveImpl::onRoomJoin(uint64_t confId, uint32_t, CRtThread* thread) {
    m_thread = thread;
    int ret = _init(confId);
    // The room counts as joined even when _init fails; the caller learns of the failure only from
    // the return value.
    m_roomJoined = true;
    return ret;
}

int CLiveImpl::_init(uint64_t confId) {
    if (m_thread) {
        // The timer is scheduled before the prefix registration, so it is running even if that
        // registration fails.
        m_thread->GetTimerQueue()->ScheduleTimer(this, kRetryArgument, m_retryInterval, 0);
        m_timerScheduled = true;
        m_timerThread = m_thread;
    }
    m_oxemConfId = confId;
    m_intranet = false;
    m_stateReq = 0;
    m_curState = 0;
    int ret = m_ops.registerPrefix(m_oxemConfId, kServerPathLiveRoot, &pfn_callback_Live, this);
    // Failure is returned as 1, not as the tree's code, and m_registered then stays false.
    m_registered = ret == 0;
    if (ret != 0) {
        LIVE_ERROR_UP("ITyxLive init() fail,ret=" << ret);
        return 1;
    }
    return 0;
}

// Serves both leave and disconnect. The event handler, video profile, layout text and m_result are
// kept; every other room field goes back to its initial value.
int CLiveImpl::_leave() {
    if (m_timerScheduled && m_timerThread) m_timerThread->GetTimerQueue()->CancelTimer(this);
    m_timerScheduled = false;
    int ret = m_ops.registerPrefix(m_oxemConfId, kServerPathLiveRoot, nullptr, nullptr);
    m_registered = false;
    m_roomJoined = false;
    m_stateReq = 0;
    m_curState = 0;
    m_layoutType = 0;
    m_oxemConfId = 0;
    m_thread = nullptr;
    m_isConnected = false;
    m_intranet = false;
    return ret;
}

int CLiveImpl::onRoomLeave() { return _leave(); }
int CLiveImpl::onRoomDisconnect() { return _leave(); }

void CLiveImpl::OnTimeout(const CRtTimeValue&, void* argument) {
    if (argument != kRetryArgument) return;
    // Request 1 (start) still unanswered, because no /live/resp write has arrived or it was
    // destroyed: asks the engine again for the live server, type 6. A request of 0 or 4 (stopped)
    // never retries.
    if (!m_isConnected && m_stateReq != 0 && m_stateReq != 4) m_sigInviteServer.emit(kServerTypeLive);
}

// ---- interface ----

int CLiveImpl::setEventHandler(ITyxLiveEvHandler* handler) {
    m_evHandler = handler;
    ENGINE_MILESTONE("ITyxLive setEventHandler done,evHandler=" << static_cast<const void*>(handler));
    return 0;
}

bool CLiveImpl::_inRoom(const char* op) const {
    if (m_roomJoined && m_oxemConfId != 0) return true;
    LIVE_WARN_UP("ITyxLive " << op << " fail,m_roomJoined=" << m_roomJoined << ",m_oxemConfId=" << m_oxemConfId);
    return false;
}

int CLiveImpl::start(const char* videoProfile, bool intranet) {
    // Copied on the calling thread, so a null profile becomes an empty one.
    std::string profile = videoProfile ? videoProfile : "";
    return _run([&] {
        ENGINE_MILESTONE("ITyxLive start,m_stateReq=" << m_stateReq);
        if (!_inRoom("start")) return 6;
        // Only a pending start is refused; a request of 0 or 4 may start again.
        if (m_stateReq == 1) {
            LIVE_WARN_UP("ITyxLive start fail,m_stateReq=" << m_stateReq);
            return 6;
        }
        const uint32_t oldRequest = m_stateReq;
        const bool oldIntranet = m_intranet;
        std::string oldProfile = m_videoProfile;
        m_stateReq = 1;
        m_intranet = intranet;
        // The invite's result is only logged; the request is written whether or not the invite
        // succeeded.
        if (!m_isConnected) {
            int invited = m_ops.invite(m_oxemConfId, static_cast<uint8_t>(kServerTypeLive));
            ENGINE_MILESTONE("ITyxLive invite server,ret=" << invited);
        }
        m_videoProfile = profile;
        CTyxPduLiveReq pdu(kLiveReqStart, m_videoProfile.c_str(), m_intranet);
        int ret = SvrWritePdu(m_ops, m_oxemConfId, kServerPathLiveReq, pdu, false);
        if (ret != 0) {
            LIVE_WARN_UP("ITyxLive start fail,nRet=" << ret);
            // Nothing was written: the room still holds the request it had.
            m_stateReq = oldRequest;
            m_intranet = oldIntranet;
            m_videoProfile = std::move(oldProfile);
            return ret;
        }
        ENGINE_MILESTONE("ITyxLive start done,videoProfile=" << m_videoProfile);
        // No connecting event is raised if the server already reports live (state 1).
        if (m_curState != 1 && m_evHandler) m_evHandler->onLiveConnecting();
        return 0;
    });
}

int CLiveImpl::stop() {
    return _run([&] {
        ENGINE_MILESTONE("ITyxLive stop,m_stateReq=" << m_stateReq);
        if (!_inRoom("stop")) return 6;
        // Only a pending start (request 1) can be stopped. The request becomes 4 and goes back to
        // 1 if the write fails.
        if (m_stateReq != 1) {
            LIVE_WARN_UP("ITyxLive stop fail,m_stateReq=" << m_stateReq);
            return 6;
        }
        m_stateReq = 4;
        CTyxPduLiveReq pdu(kLiveReqStop, m_videoProfile.c_str(), m_intranet);
        int ret = SvrWritePdu(m_ops, m_oxemConfId, kServerPathLiveReq, pdu, true);
        if (ret != 0) {
            LIVE_WARN_UP("ITyxLive stop fail,nRet=" << ret);
            m_stateReq = 1;
            return ret;
        }
        ENGINE_MILESTONE("ITyxLive stop done");
        // While live the stop event waits for the server's answer.
        if (m_curState != 1 && m_evHandler) m_evHandler->onLiveStop();
        return 0;
    });
}

int CLiveImpl::setLayoutType(TyxLiveLayoutType type) {
    return _run([&] {
        ENGINE_MILESTONE("ITyxLive setLayoutType, type=" << static_cast<int>(type));
        // An unchanged type returns 0 without writing. Otherwise the stored layout text is written
        // again with the new type.
        if (static_cast<uint32_t>(type) == m_layoutType) return 0;
        std::string text = m_layout;
        return setCustomLayoutInfo(text.c_str(), static_cast<uint32_t>(type));
    });
}

int CLiveImpl::setLayoutInfo(const char* json) {
    std::string text = json ? json : "";
    const uint32_t type = m_layoutType;  // the type as the caller saw it
    return _run([&] {
        ENGINE_MILESTONE("ITyxLive setLayoutInfo");
        return setCustomLayoutInfo(text.c_str(), type);
    });
}

int CLiveImpl::setCustomLayoutInfo(const char* text, uint32_t type) {
    // Unlike start and stop, this does not log why it fails outside a room; it just returns 6.
    if (!m_roomJoined || m_oxemConfId == 0) return 6;
    const std::string layout = text ? text : "";
    // An unchanged text and type pair returns 0 without writing; the stored pair changes only
    // after a successful write.
    if (layout == m_layout && type == m_layoutType) return 0;
    CTyxPduLayout pdu(layout.c_str(), static_cast<int>(type));
    int ret = SvrWritePdu(m_ops, m_oxemConfId, kServerPathLiveLayout, pdu, false);
    if (ret != 0) {
        TYX_ERROR("set layout failed,nRet=" << ret);
        return ret;  // nothing was written: layout and type stay as they were
    }
    m_layout = layout;
    m_layoutType = type;
    TYX_INFO("set layout:layout=" << m_layout << ",type=" << m_layoutType);
    return 0;
}

int CLiveImpl::setDefaultLayoutInfo(std::vector<VideoItem>& users) {
    // With type 0 nothing is written. Otherwise the layout built from `users` is written with the
    // current type, and the write's result is dropped, so this returns 0 every time.
    if (m_layoutType == 0) return 0;
    setCustomLayoutInfo(LiveDefaultLayout(users).c_str(), m_layoutType);
    return 0;
}

void CLiveImpl::onInviteServer(uint8_t serverType, uint64_t result) {
    // Result 0 is ignored. While a start waits and the server is unconnected, 119 maps to the
    // refused warning and any other nonzero result to the server-failed one; other cases are only
    // logged.
    if (serverType != kServerTypeLive || result == 0) return;
    if (!m_isConnected && m_stateReq == 1) {
        if (m_evHandler) m_evHandler->onLiveWarning(result == 119 ? kLiveWarningInviteRefused : kLiveWarningServerFailed);
        return;
    }
    LIVE_WARN_UP("ITyxLive onInviteServer fail,isconnected=" << m_isConnected << ",stateReq=" << m_stateReq);
}

// ---- the subtree ----

void CLiveImpl::OnRecvResourceUpdate(const OxemUpdate& update) {
    // Only binary records are handled. Create and update both count as writes, and each path's
    // branch returns, so exactly one path is handled per record.
    if (update.data_type != OXEM_DATA_TYPE_BINARY) return;
    const bool write = update.action == OXEM_ACTION_CREATE || update.action == OXEM_ACTION_UPDATE;
    const bool destroy = update.action == OXEM_ACTION_DESTROY;
    CRtMessageBlock* payload = update.param_bs;
    if (update.path == kServerPathLiveReq) {
        if (write && payload) {
            CTyxPduLiveReq pdu;
            if (SvrDecodePdu(pdu, payload) != 0) {
                TYX_WARN("ITyxLive onReq,undecodable request of " << payload->GetChainedLength() << " bytes");
                return;
            }
            // The request in the tree replaces the local one, including its profile.
            m_stateReq = static_cast<uint32_t>(pdu.GetState());
            m_videoProfile = pdu.GetVideoProfile();
            ENGINE_MILESTONE("ITyxLive onReq m_stateReq=" << m_stateReq << ",type=" << m_layoutType
                                                          << ",profile=" << m_videoProfile);
            // A set layout type asks for the default layout to be checked again after each request
            // change.
            if (m_layoutType != 0) m_sigCheckDefaultLayout.emit();
            if (m_evHandler) {
                // The profile event follows every written request, even when the state is
                // unchanged.
                if (m_stateReq == 1 && m_curState != 1) m_evHandler->onLiveConnecting();
                m_evHandler->onLiveProfile(m_videoProfile.c_str());
            }
        } else if (destroy) {
            // A removed request clears the profile and reports it as empty.
            m_stateReq = 0;
            m_videoProfile.clear();
            ENGINE_MILESTONE("ITyxLive onReq destroy m_stateReq=" << 0);
            if (m_evHandler) m_evHandler->onLiveProfile("");
        }
        return;
    }
    if (update.path == kServerPathLiveLayout) {
        if (write && payload) {
            CTyxPduLayout pdu;
            if (SvrDecodePdu(pdu, payload) != 0) {
                TYX_WARN("ITyxLive onLayout,undecodable layout of " << payload->GetChainedLength() << " bytes");
                return;
            }
            m_layout = pdu.GetLayout();
            // The cached layout and type follow the tree, so a later setCustomLayoutInfo with the
            // same pair writes nothing.
            m_layoutType = static_cast<uint32_t>(pdu.GetLayoutType());
            ENGINE_MILESTONE("ITyxLive onLayout type=" << m_layoutType);
            if (m_layoutType != 0) m_sigCheckDefaultLayout.emit();
            if (m_evHandler) {
                m_evHandler->onLiveLayoutInfo(m_layout.c_str());
                m_evHandler->onLiveLayoutType(static_cast<TyxLiveLayoutType>(m_layoutType));
            }
        } else if (destroy) {
            ENGINE_MILESTONE("ITyxLive onLayout destroy");
            m_layout.clear();
            // A removed layout leaves type 0 and reports the custom type with empty text.
            m_layoutType = 0;
            if (m_evHandler) {
                m_evHandler->onLiveLayoutInfo("");
                m_evHandler->onLiveLayoutType(kLiveLayoutCustom);
            }
        }
        return;
    }
    if (update.path != kServerPathLiveResp) return;
    if (write) {
        // Any write here marks the server connected, even one without a payload or one that fails
        // to decode, which stops the timer's retries.
        m_isConnected = true;
        if (!payload) return;
        CTyxPduLiveResp pdu;
        if (SvrDecodePdu(pdu, payload) != 0) {
            TYX_WARN("ITyxLive onSvrResp,undecodable answer of " << payload->GetChainedLength() << " bytes");
            return;
        }
        m_result = pdu.GetResult();
        const uint32_t live = static_cast<uint32_t>(pdu.GetCurLiveState());
        ENGINE_MILESTONE("ITyxLive onSvrResp state=" << static_cast<int>(pdu.GetRequestState())
                                                     << ",curState=" << live << ",result=" << m_result);
        const uint32_t previous = m_curState;
        m_curState = live;
        // Events fire only when the live state changes; m_result is stored either way. For
        // example, 0→2 raises connecting and 2→1 raises start. A move to 0 raises stop, or
        // connecting if the request is still 1.
        if (live == previous || !m_evHandler) return;
        // The warning comes before the state event, and only while a start is wanted.
        if (m_result != 0 && m_stateReq == 1) {
            m_evHandler->onLiveWarning(kLiveWarningServerFailed);
            ENGINE_MILESTONE("ITyxLive onSvrResp onLiveWarning,result=" << m_result);
        }
        if (live == 2 || (live == 0 && m_stateReq == 1)) {
            ENGINE_MILESTONE("ITyxLive onSvrResp onLiveConnecting");
            m_evHandler->onLiveConnecting();
        } else if (live == 1) {
            ENGINE_MILESTONE("ITyxLive onSvrResp onLiveStart");
            m_evHandler->onLiveStart();
        } else if (live == 0) {
            ENGINE_MILESTONE("ITyxLive onSvrResp onLiveStop");
            m_evHandler->onLiveStop();
        }
    } else if (destroy) {
        m_isConnected = false;
        // After leave only the connection flag changes; the handler hears nothing.
        if (!m_roomJoined) return;
        m_curState = 0;
        ENGINE_MILESTONE("ITyxLive onSvrResp destroy stateReq=" << m_stateReq);
        if (!m_evHandler) return;
        // If a start is still wanted, a warning and connecting are reported, and the timer will
        // invite the server again. With request 0 or 4 the stream has stopped.
        if (m_stateReq != 0 && m_stateReq != 4) {
            m_evHandler->onLiveWarning(kLiveWarningServerFailed);
            m_evHandler->onLiveConnecting();
            ENGINE_MILESTONE("ITyxLive onSvrResp onLiveWarning,live server disconnect");
        } else {
            m_evHandler->onLiveStop();
        }
    }
}

}  // namespace tyx
