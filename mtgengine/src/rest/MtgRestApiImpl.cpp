/*
 * Builds signed requests to the meeting service, converts form text both ways, reads its JSON
 * replies and runs each request on a thread of its own. post, get and del go through _createTask,
 * which checks the reply thread and text sizes and records a new task id in m_liveTasks. It then
 * posts an event to a fresh "network" thread, where _threadRquest performs the transfer with
 * RestClient. The result is switched back to the reply thread, where onResponse calls the callback
 * only if the id is still live. A process-wide count of requests in flight and an exit handler let
 * process exit abort transfers and wait for them for up to 2 s.
 */
#include "rest/MtgRestApiImpl.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "config/MtgSiteSecret.h"
#include "rtutil/RtUtil.h"
#include "tyx/CMd5.h"
#include "tyx/RestClient.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"
#include "util/MtgRedact.h"

namespace mtg {

namespace {

// Requests in flight when the process exits are cut off and waited for (at most 2 s), so that no request
// runs while the process takes down its static objects (libcurl's and the TLS library's among them).
struct RequestsInFlight {
    // Set only by the exit handler; each connection is handed this flag's address as its abort
    // flag, so transfers in progress can stop once it turns true.
    std::atomic<bool> ending{false};
    std::mutex mutex;
    std::condition_variable done;
    // Guarded by mutex: raised when a task's event is posted, lowered when that event is
    // destroyed, whether it ran or was dropped.
    int count = 0;
};

RequestsInFlight& requestsInFlight() {
    static auto* requests = new RequestsInFlight;  // never destroyed: the exit handler uses it last
    return *requests;
}

void endRequestsAtExit() {
    RequestsInFlight& requests = requestsInFlight();
    // Raised before the lock is taken, so running transfers start to abort while the handler
    // waits.
    requests.ending = true;
    std::unique_lock<std::mutex> lock(requests.mutex);
    // Returns when the count reaches zero or after 2 s, whichever comes first; the predicate also
    // covers a count that is already zero and spurious wakeups.
    requests.done.wait_for(lock, std::chrono::seconds(2), [&] { return requests.count == 0; });
}

// Counts one request while it lives.
class RequestInFlight {
public:
    RequestInFlight() {
        std::lock_guard<std::mutex> lock(requestsInFlight().mutex);
        ++requestsInFlight().count;
    }
    ~RequestInFlight() {
        RequestsInFlight& requests = requestsInFlight();
        std::lock_guard<std::mutex> lock(requests.mutex);
        // Only the last request to end wakes the exit handler.
        if (--requests.count == 0) requests.done.notify_all();
    }
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;
};


// Ends a task's thread once its reply was handled, or dropped with the event that carried it. The thread
// has done its work by then; it is asked to stop and frees itself when its loop ends, nobody waits for it.
class TaskThreadReaper {
public:
    explicit TaskThreadReaper(CRtThread* thread) : m_thread(thread) {}
    TaskThreadReaper(const TaskThreadReaper&) = delete;
    TaskThreadReaper& operator=(const TaskThreadReaper&) = delete;
    // Runs when the last shared_ptr to the reaper goes, that is when the reply event is destroyed
    // after running or unfired.
    ~TaskThreadReaper() {
        if (!m_thread) return;
        m_thread->Stop();
        m_thread->Destory(0);
    }

private:
    CRtThread* m_thread;
};

// Reads a fixed-size char array that may lack a NUL: it stops at the first NUL or after max bytes,
// so a full 4-byte array "abcd" gives all 4 bytes.
std::string Field(const char* s, size_t max) {
    return std::string(s, strnlen(s, max));
}

const char* HexDigits = "0123456789ABCDEF";

// -1 marks a byte that is not a hexadecimal digit; urldecode_ex uses it to copy a malformed escape
// as it stands.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "siteKey=..&nonce=..&curTime=..&siteToken=.." shared by every query and form text.
std::string SigPairs(const MtgSignature& sig) {
    std::string s;
    // The reserve is only a size hint for the fixed text, the numbers and a typical token.
    s.reserve(96 + sig.siteKey.size());
    s += "siteKey=";
    s += urlencode(sig.siteKey);
    s += "&nonce=";
    s += std::to_string(sig.nonce);
    s += "&curTime=";
    s += std::to_string(sig.curTime);
    s += "&siteToken=";
    s += urlencode(sig.siteToken);
    return s;
}

std::string Dump(const nlohmann::json& j) {
    // Compact output (indent -1) with non-ASCII UTF-8 left as it is; invalid UTF-8 is replaced
    // with U+FFFD instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A request body as it may be logged.
std::string LoggedBody(const std::string& body) {
    // A body that starts with '{' is redacted as JSON; anything else, the empty body included, is
    // redacted as form text.
    if (!body.empty() && body.front() == '{') return MtgRedactJson(body);
    return MtgRedactQuery(body);
}

}  // namespace

// ----- signing and encoding -----

int32_t MtgRandomNonce() {
    // Each thread seeds its own generator once, from eight random_device draws through seed_seq,
    // so no locking is needed.
    static thread_local std::mt19937 gen{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937(seq);
    }()};
    // The range keeps nonces non-negative.
    std::uniform_int_distribution<int32_t> dist(0, INT32_MAX);
    return dist(gen);
}

std::string MtgSiteToken(const std::string& secret, int32_t nonce, uint64_t curTime) {
    // The parts are joined without separators: secret "s", nonce 42 and curTime 100 give "s42100".
    const std::string text = secret + std::to_string(nonce) + std::to_string(curTime);
    CMd5 md5;
    md5.Update(text.data(), text.size());
    return md5.toString();
}

MtgSignature MtgSign(const std::string& siteKey, int32_t nonce, uint64_t curTime) {
    MtgSignature sig;
    sig.siteKey = siteKey;
    sig.nonce = nonce;
    sig.curTime = curTime;
    // The secret is fetched again on every call.
    sig.siteToken = MtgSiteToken(MtgSiteSecret(), nonce, curTime);
    return sig;
}

MtgSignature MtgSign(const std::string& siteKey, uint64_t curTime) {
    return MtgSign(siteKey, MtgRandomNonce(), curTime);
}

uint64_t MtgLocalTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0.
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

std::string urlencode(std::string_view in) {
    std::string out;
    // The worst case is three output bytes per input byte.
    out.reserve(in.size() * 3);
    for (char ch : in) {
        // Unsigned, so bytes from 0x80 up index HexDigits within 0..15: 0xE9 gives "%E9" and '/'
        // (0x2F) gives "%2F".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HexDigits[c >> 4]);
            out.push_back(HexDigits[c & 15]);
        }
    }
    return out;
}

std::string urldecode_ex(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
            // Skips the two digits; the loop's ++i then steps past the escape.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string urldecode(std::string_view in) {
    return urldecode_ex(in);
}

// ----- request texts -----

std::string MtgQueryMeetingControl(const MtgSignature& sig, uint64_t meetingId, int controlType) {
    // The leading '?' lets the text be appended straight to a path; numbers need no encoding.
    return "?" + SigPairs(sig) + "&meetingId=" + std::to_string(meetingId) +
           "&controlType=" + std::to_string(controlType) + "&site=1";
}

std::string MtgQueryCheckHostPwd(const MtgSignature& sig, uint64_t meetingId, const std::string& hostPwd) {
    return "?" + SigPairs(sig) + "&meetingId=" + std::to_string(meetingId) + "&hostPwd=" + urlencode(hostPwd) +
           "&site=1";
}

std::string MtgQueryMeeting(const MtgSignature& sig, uint64_t meetingId) {
    return "?" + SigPairs(sig) + "&meetingId=" + std::to_string(meetingId) + "&site=1";
}

std::string MtgFormLockMeeting(const MtgSignature& sig, uint64_t meetingId, bool lock, int32_t uid) {
    // A form body, so there is no '?'; lock is sent as 1 or 0.
    return SigPairs(sig) + "&meetingId=" + std::to_string(meetingId) + "&lock=" + (lock ? "1" : "0") +
           "&uid=" + std::to_string(uid) + "&site=1";
}

std::string MtgFormSetSortedUserList(const MtgSignature& sig, uint64_t meetingId, const std::string& list,
                                     int32_t uid) {
    // The whole list is encoded as one value.
    return SigPairs(sig) + "&meetingId=" + std::to_string(meetingId) + "&list=" + urlencode(list) +
           "&uid=" + std::to_string(uid) + "&site=1";
}

std::string MtgProofPairs(uint32_t uid, const std::string& roomKey) {
    // uid 0 adds nothing; uid 7 with roomKey "a b" gives "&uid=7&roomKey=a+b".
    if (uid == 0) return std::string();
    return "&uid=" + std::to_string(uid) + (roomKey.empty() ? std::string() : "&roomKey=" + urlencode(roomKey));
}

std::string MtgRoomKeyOf(const std::string& meetingKey) {
    // The size is checked before the Base64 text is decoded.
    if (meetingKey.empty() || meetingKey.size() > kMtgRestMaxText) return std::string();
    const std::string text = RtBase64Decode(meetingKey);
    // The nesting depth is checked before the text is parsed.
    if (!MtgJsonDepthWithin(text)) return std::string();
    // With exceptions off, a parse failure yields a discarded value, which fails the object check
    // below.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::string();
    auto it = j.find("roomKey");
    // A roomKey that is missing or not a string gives an empty key.
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string MtgJsonCreateMeeting(const MtgSignature& sig, const MtgCreateMeetingParams& p) {
    // nlohmann::json keeps object members in a sorted map, so the dump lists keys in ascending
    // order whatever the order of assignment.
    nlohmann::json j;
    j["siteKey"] = sig.siteKey;
    j["nonce"] = sig.nonce;
    j["curTime"] = sig.curTime;
    j["siteToken"] = sig.siteToken;
    j["userDisplayName"] = p.userDisplayName;
    j["userName"] = p.userName;
    // userPwd is always sent as an empty string.
    j["userPwd"] = "";
    j["meetingTopic"] = p.meetingTopic;
    j["meetingPwd"] = p.meetingPwd;
    j["hostPwd"] = p.hostPwd;
    // The uint8_t fields are written as JSON numbers, not characters.
    j["meetingType"] = p.meetingType;
    j["meetingPrivacy"] = p.meetingPrivacy;
    j["meetingStartTime"] = p.meetingStartTime;
    j["advanceTime"] = p.advanceTime;
    j["meetingDuration"] = p.meetingDuration;
    j["site"] = 1;
    return Dump(j);
}

std::string MtgJsonJoinMeeting(const MtgSignature& sig, uint64_t meetingId, const std::string& userDisplayName,
                               const std::string& userName, const std::string& meetingPwd) {
    nlohmann::json j;
    j["siteKey"] = sig.siteKey;
    j["nonce"] = sig.nonce;
    j["curTime"] = sig.curTime;
    j["siteToken"] = sig.siteToken;
    j["meetingId"] = meetingId;
    j["userDisplayName"] = userDisplayName;
    j["userName"] = userName;
    j["meetingPwd"] = meetingPwd;
    j["getPermissions"] = 1;
    j["site"] = 1;
    return Dump(j);
}

// ----- reading replies -----

int32_t MtgServiceResult(int serviceCode) {
    switch (serviceCode) {
        case 200:
            return 0;
        case 400:
            return 3;
        case 401:
            return 100;
        default:
            return 205;
    }
}

MtgRestReply MtgReadReply(const std::string& body, const std::function<void(const nlohmann::json&)>& rest) {
    MtgRestReply reply;
    // The depth check runs before parsing; a body that fails it leaves haveCode false.
    if (!MtgJsonDepthWithin(body)) {
        reply.error = "nested too deep";
        return reply;
    }
    try {
        // parse throws on malformed text and at() throws on a missing member; the handler below
        // stores every such message in error.
        const nlohmann::json j = nlohmann::json::parse(body);
        if (!j.is_object()) throw std::runtime_error("not a JSON object");
        const auto& code = j.at("code");
        if (!code.is_number_integer()) throw std::runtime_error("\"code\" is not an integer");
        const auto value = code.get<int64_t>();
        if (value < INT_MIN || value > INT_MAX) throw std::runtime_error("\"code\" out of range");
        reply.code = static_cast<int>(value);
        // Set before "msg" is read, so a valid code survives a missing or non-string msg;
        // MtgInterpretReply relies on this.
        reply.haveCode = true;
        const auto& msg = j.at("msg");
        if (!msg.is_string()) throw std::runtime_error("\"msg\" is not a string");
        reply.msg = msg.get<std::string>();
        // Runs only after code and msg were read; anything it throws also ends up in error while
        // code and msg stay.
        if (rest) rest(j);
    } catch (const std::exception& e) {
        reply.error = e.what();
    }
    return reply;
}

int32_t MtgInterpretReply(int transportCode, const std::string& body, MtgRestReply* out) {
    // A status other than 200 returns 205 without reading the body, and out is left untouched.
    if (transportCode != 200) return 205;
    MtgRestReply reply = MtgReadReply(body);
    // "msg" is optional here: a reply with a code and no text is still read.
    if (!reply.error.empty() && !reply.haveCode) {
        MTG_ERROR("json = " << MtgRedactJson(body));
        MTG_ERROR("json exception = " << reply.error);
    }
    // For example {"code":401} sets error (no "msg") but haveCode, so the result is 100.
    const int32_t result = reply.haveCode ? MtgServiceResult(reply.code) : 205;
    if (out) *out = std::move(reply);
    return result;
}

// ----- the client -----

CMtgRestApiImpl::~CMtgRestApiImpl() {
    // Clears the password when the last reference is released.
    std::memset(m_proxy.password, 0, sizeof m_proxy.password);
}

void CMtgRestApiImpl::setProxyInfo(const MtgProxyInfo* info) {
    if (!info) return;
    // The whole record is copied, so the caller's struct need not outlive this call.
    m_proxy = *info;
    // The fields are kept NUL-terminated whatever the caller gave.
    m_proxy.address[sizeof m_proxy.address - 1] = 0;
    m_proxy.username[sizeof m_proxy.username - 1] = 0;
    m_proxy.password[sizeof m_proxy.password - 1] = 0;
}

void CMtgRestApiImpl::clearTask(int32_t taskId) {
    // Removes the first matching id only; an unknown id changes nothing.
    for (auto it = m_liveTasks.begin(); it != m_liveTasks.end(); ++it) {
        if (*it == taskId) {
            m_liveTasks.erase(it);
            return;
        }
    }
}

void CMtgRestApiImpl::clearAllTask() {
    // Any reply still on its way then finds no live id in onResponse and is dropped.
    m_liveTasks.clear();
}

int CMtgRestApiImpl::post(const std::string& url, CRtThread* replyThread, const std::string& body,
                          MtgRestCallback callback, int32_t& taskId) {
    return _createTask(kHttpPost, url, replyThread, body, std::move(callback), taskId);
}

int CMtgRestApiImpl::get(const std::string& url, CRtThread* replyThread, MtgRestCallback callback,
                         int32_t& taskId) {
    return _createTask(kHttpGet, url, replyThread, std::string(), std::move(callback), taskId);
}

int CMtgRestApiImpl::del(const std::string& url, CRtThread* replyThread, MtgRestCallback callback,
                         int32_t& taskId) {
    return _createTask(kHttpDelete, url, replyThread, std::string(), std::move(callback), taskId);
}

int CMtgRestApiImpl::_createTask(EHTTPType type, const std::string& url, CRtThread* replyThread,
                                 const std::string& body, MtgRestCallback callback, int32_t& taskId) {
    if (!replyThread) {
        MTG_ERROR("nullptr == workThread");
        return kMtgRestNoReplyThread;
    }
    if (url.size() > kMtgRestMaxText || body.size() > kMtgRestMaxText) {
        MTG_ERROR("request too long, url size=" << url.size() << ",body size=" << body.size());
        // An oversized text returns the same code as a missing reply thread.
        return kMtgRestNoReplyThread;
    }
    static std::once_flag exitHandler;
    // Runs once per process, for every client object together.
    std::call_once(exitHandler, [] {
        RestClient::init();  // libcurl set up before the handler, so the handler runs before its clean-up
        std::atexit(endRequestsAtExit);
    });
    m_replyThread = replyThread;
    CRtThread* taskThread = nullptr;
    // A new thread is created for each request; on failure no id is used up.
    if (CRtThreadManager::Instance()->CreateUserTaskThread(taskThread, 0, "network") != 0 || !taskThread) {
        MTG_ERROR("create thread failed");
        return kMtgRestThreadFailed;
    }
    // The ids start at 1 and wrap from INT32_MAX back to 1, so 0 is never issued.
    m_taskCounter = m_taskCounter == INT32_MAX ? 1 : m_taskCounter + 1;
    const int32_t id = m_taskCounter;
    taskId = id;
    m_liveTasks.push_back(id);

    // This reference keeps the client alive until the task's event, and later the reply event, are
    // destroyed.
    CRtAutoPtr<CMtgRestApiImpl> self(this);
    // Copied now, so a later setProxyInfo does not reach this task.
    const MtgProxyInfo proxy = m_proxy;
    // The task holds the reply thread's id, not its pointer.
    const RT_THREAD_ID replyId = replyThread->GetThreadId();
    // Counted from now until the task's event is done or dropped, so that an exit also waits for a task whose
    // thread has not started it yet.
    auto inFlight = std::make_shared<RequestInFlight>();
    // Every value is captured by copy; releasing inFlight with the event lowers the count.
    taskThread->GetEventQueue()->PostEvent(
        RtMakeEvent([self, proxy, url, body, replyId, taskThread, id, callback = std::move(callback), type,
                     inFlight] {
            self->_threadRquest(proxy, url, body, replyId, taskThread, id, callback, type);
        }));

    // Passwords, tokens and signatures stay out of the log.
    MTG_INFO_UP("restapi,serverURI=" << MtgRedactQuery(url) << ",proxyType=" << m_proxy.type
                                     << ",proxyUri=" << Field(m_proxy.address, sizeof m_proxy.address)
                                     << ",proxyUsername=" << MtgRedact(m_proxy.username)
                                     << ",proxyPassword=" << MtgRedact(m_proxy.password) << ",TaskId=" << id
                                     << ",data=" << LoggedBody(body));
    return kMtgRestOk;
}

void CMtgRestApiImpl::_threadRquest(const MtgProxyInfo& proxy, const std::string& url, const std::string& body,
                                    RT_THREAD_ID replyThreadId, CRtThread* taskThread, int32_t taskId,
                                    const MtgRestCallback& callback, EHTTPType type) {
    MTG_INFO("Restfull api serverURI=" << MtgRedactQuery(url));
    RestClient::Connection connection("");
    connection.SetAbortFlag(&requestsInFlight().ending);
    const std::string address = Field(proxy.address, sizeof proxy.address);
    // A proxy is used only for type 1 with an address, as SOCKS5; credentials are passed only when
    // both user and password are non-empty.
    if (proxy.type == 1 && !address.empty()) {
        const std::string user = Field(proxy.username, sizeof proxy.username);
        const std::string password = Field(proxy.password, sizeof proxy.password);
        const std::string credentials = (!user.empty() && !password.empty()) ? user + ":" + password : "";
        connection.SetProxy(RestClient::rc_proxy_socks5, address, credentials);
    }
    RestClient::Response r;
    // A type other than the three sends nothing and leaves r default-constructed.
    switch (type) {
        case kHttpPost:
            // Only POST sets a content type.
            connection.AppendHeader("Content-Type", kMtgRestContentType);
            r = connection.post(url, body);
            break;
        case kHttpGet:
            r = connection.get(url);
            break;
        case kHttpDelete:
            r = connection.del(url);
            break;
    }
    MTG_INFO("response,taskId=" << taskId << ",code=" << r.code << ",body=" << MtgRedactJson(r.body));

    // The reply handler also ends this thread; if the reply thread is gone the event is destroyed unfired
    // and the thread is ended all the same.
    CRtAutoPtr<CMtgRestApiImpl> self(this);
    CThreadSwitch::SwitchToThreadAsyn(
        RtMakeEvent([self, reaper = std::make_shared<TaskThreadReaper>(taskThread), code = r.code,
                     text = std::move(r.body), taskId, callback]() mutable {
            self->onResponse(code, text, taskId, callback);
        }),
        replyThreadId);
}

void CMtgRestApiImpl::onResponse(int code, std::string& body, int32_t taskId, const MtgRestCallback& callback) {
    // The reply is logged before the id is checked, so dropped replies are logged too.
    MTG_INFO_UP("restapi response,taskId=" << taskId << ",code=" << code << ",body=" << MtgRedactJson(body));
    // If the id is not found, the callback is not called and the reply is discarded.
    for (auto it = m_liveTasks.begin(); it != m_liveTasks.end(); ++it) {
        if (*it != taskId) continue;
        // Removed before the call: the callback may start the next request of its kind.
        m_liveTasks.erase(it);
        // The body goes out as a non-const reference, so the callback may modify it or move from
        // it.
        if (callback) callback(code, body);
        return;
    }
}

}  // namespace mtg
