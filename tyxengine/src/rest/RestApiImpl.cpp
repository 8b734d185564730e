/*
 * Runs the join-room REST request on a worker thread of its own and brings the answer back to the
 * caller's reply thread. joinRoom posts _runJoinRoom to a new worker. That sends the POST, through
 * a SOCKS5 proxy when one is set. It then sends _onJoinRoomReply to the reply thread, together
 * with a WorkerReaper that ends the worker when the event goes. A task counter lets only the
 * latest request's answer reach m_sigJoinRoomResult. TyxParseJoinRoomReply turns an answer body
 * into code, message and token, or an error.
 */
#include "rest/RestApiImpl.h"

#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "log/ServerLog.h"
#include "log/TyxLog.h"
#include "log/TyxRedact.h"
#include "tyx/RestClient.h"

namespace tyx {

namespace {

// Ends a request's worker once its answer has been handled, or dropped with the event that carried it.
class WorkerReaper {
public:
    // Held only through a shared_ptr in the reply event, so it runs when that event is destroyed,
    // fired or not.
    explicit WorkerReaper(CRtThread* thread) : m_thread(thread) {}
    WorkerReaper(const WorkerReaper&) = delete;
    WorkerReaper& operator=(const WorkerReaper&) = delete;
    ~WorkerReaper() {
        if (!m_thread) return;
        m_thread->Stop();
        // The worker itself cannot wait for its own end: it frees itself when its loop is over.
        if (!CRtThreadManager::IsEqualCurrentThread(m_thread->GetThreadId())) m_thread->Join(500);
        m_thread->Destory(0);
    }

private:
    CRtThread* m_thread;
};

// Reads at most max bytes, so a fixed-size field filled to its end without a terminator gives max
// characters.
std::string _text(const char* s, size_t max) { return std::string(s, strnlen(s, max)); }

}  // namespace

CRestApiImpl::CRestApiImpl() = default;

CRestApiImpl::~CRestApiImpl() = default;

void CRestApiImpl::setProxyInfo(const TyxProxyInfo* info) {
    if (info) m_proxy = *info;
}

void CRestApiImpl::uninit() {
    m_sigJoinRoomResult.disconnect_all();
    m_sigDeviceConfigResult.disconnect_all();
    // Until the next joinRoom, an answer still in flight finds no reply thread and is dropped.
    m_replyThread = nullptr;
    m_joinTaskId = 0;
}

namespace {
// Whether a JSON integer fits an int (a fraction or an overlong number is not a reply code).
bool _fitsInt(const nlohmann::json& v) {
    // Unsigned is checked first because get<int64_t> of a value above INT64_MAX would wrap.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max());
    const int64_t s = v.get<int64_t>();
    return s >= std::numeric_limits<int>::min() && s <= std::numeric_limits<int>::max();
}
}  // namespace

TyxJoinRoomReply TyxParseJoinRoomReply(const std::string& body) {
    TyxJoinRoomReply reply;
    // Parses without exceptions: bad JSON gives a discarded value instead of a throw.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        reply.error = "not a JSON object";
        return reply;
    }
    try {
        // at throws for a missing key, and get<std::string> for a non-string value; the message
        // goes to error. code may already be set when msg or token fails, so an empty error, not
        // code, means success.
        const nlohmann::json& code = j.at("code");
        if (!code.is_number_integer() || !_fitsInt(code)) {
            reply.error = "code is not a whole number";
            return reply;
        }
        reply.code = code.get<int>();
        reply.msg = j.at("msg").get<std::string>();
        reply.token = j.at("token").get<std::string>();
    } catch (const std::exception& e) {
        reply.error = e.what();
    }
    return reply;
}

int CRestApiImpl::joinRoom(std::string& serverURI, CRtThread* replyThread, const char* body) {
    if (!replyThread) {
        TYX_ERROR("nullptr == workThread");
        return kRestApiInvalidArgument;
    }
    m_replyThread = replyThread;
    // Every receiver connected before this call is disconnected.
    m_sigJoinRoomResult.disconnect_all();

    CRtThread* taskThread = nullptr;
    // Each request gets a new worker thread; the WorkerReaper made in _runJoinRoom ends it.
    if (CRtThreadManager::Instance()->CreateUserTaskThread(taskThread, 0, "network") != 0 || !taskThread) {
        TYX_ERROR("create thread failed");
        return kRestApiThreadFailed;
    }
    const std::string data = body ? body : "";
    // Only the answer carrying the latest id is emitted; answers to earlier requests are dropped.
    const uint32_t taskId = ++m_joinTaskId;

    CRtAutoPtr<CRestApiImpl> self(this);
    // The proxy and body are copied into the event, so a later setProxyInfo or a freed body leaves
    // this request as it was.
    const TyxProxyInfo proxy = m_proxy;
    const RT_THREAD_ID replyId = replyThread->GetThreadId();
    taskThread->GetEventQueue()->PostEvent(RtMakeEvent([self, proxy, serverURI, data, replyId, taskThread, taskId] {
        self->_runJoinRoom(proxy, serverURI, data, replyId, taskThread, taskId);
    }));

    // Proxy credentials and tokens stay out of the log.
    char buf[4096];
    CRtLog::CRtLogRecorder line(buf, sizeof buf);
    line << "[tyx]" << "rest_joinRoom" << ",serverURI=" << serverURI << ",proxyType=" << m_proxy.type
         << ",proxyUri=" << _text(m_proxy.address, sizeof m_proxy.address)
         << ",proxyUsername=" << TyxRedact(_text(m_proxy.username, sizeof m_proxy.username))
         << ",proxyPassword=" << TyxRedact(_text(m_proxy.password, sizeof m_proxy.password)) << ",TaskId=" << taskId
         << ",data=" << TyxRedactJson(data);
    trace(kTyxLogInfo, line, true);
    // kRestApiOk means only that the request was posted; its result arrives through
    // m_sigJoinRoomResult on the reply thread.
    return kRestApiOk;
}

void CRestApiImpl::_runJoinRoom(const TyxProxyInfo& proxy, const std::string& serverURI, const std::string& body,
                                RT_THREAD_ID replyThreadId, CRtThread* taskThread, uint32_t taskId) {
    const std::string url = serverURI + kRestApiJoinRoom;
    TYX_INFO("Restfull api serverURI=" << url);
    RestClient::Response r;
    const std::string address = _text(proxy.address, sizeof proxy.address);
    // SOCKS5 is used only for proxy type 1 with an address; credentials go along only when both
    // user name and password are set.
    if (proxy.type == 1 && !address.empty()) {
        const std::string user = _text(proxy.username, sizeof proxy.username);
        const std::string password = _text(proxy.password, sizeof proxy.password);
        const std::string credentials = (!user.empty() && !password.empty()) ? user + ":" + password : "";
        r = RestClient::post(url, kRestApiJsonContentType, body, RestClient::rc_proxy_socks5, address, credentials);
    } else {
        r = RestClient::post(url, kRestApiJsonContentType, body);
    }

    // The answer handler also ends this worker; if the reply thread is gone the event is destroyed unfired
    // and the worker is ended all the same.
    CRtAutoPtr<CRestApiImpl> self(this);
    CThreadSwitch::SwitchToThreadAsyn(RtMakeEvent([self, reaper = std::make_shared<WorkerReaper>(taskThread),
                                                   code = r.code, text = std::move(r.body), taskId] {
                                          self->_onJoinRoomReply(code, text, taskId);
                                      }),
                                      replyThreadId);
}

void CRestApiImpl::_onJoinRoomReply(int code, std::string body, uint32_t taskId) {
    char buf[4096];
    CRtLog::CRtLogRecorder line(buf, sizeof buf);
    line << "taskId=" << taskId << ",code=" << code << ",body=" << TyxRedactJson(body);
    // The same line goes to the local log and to the server log.
    CRtLogCenter::GetLog()->TraceString(RT_LOG_INFO, 0, line);
    CServerLogImpl::instance()->logZip(kTyxLogInfo, line);

    // Emitted only for the current task and only when running on m_replyThread; any other answer
    // is logged and dropped.
    if (taskId != 0 && taskId == m_joinTaskId && m_replyThread &&
        CRtThreadManager::IsEqualCurrentThread(m_replyThread->GetThreadId())) {
        m_sigJoinRoomResult.emit(code, body);
    } else {
        TYX_WARN("stale join answer dropped, taskId=" << taskId << ",current=" << m_joinTaskId);
    }
}

}  // namespace tyx
