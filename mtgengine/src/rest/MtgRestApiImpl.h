// The meeting service's web client: one task per request on a "network" thread, replies on the engine
// thread. Reference counted: the engine object holds one reference, each running task another.
//
// Every sender keeps one task id per request kind and calls clearTask with it before starting the next
// request of that kind, so only the reply to the latest request of a kind is delivered. Requests are
// started, cleared and answered on the engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mtg/MtgTypes.h"
#include "rtutil/RtReferenceControl.h"
#include "rtutil/RtThread.h"

namespace mtg {

// The request kind.
enum EHTTPType : int32_t {
    kHttpPost = 0,
    kHttpGet = 1,
    kHttpDelete = 2,
};

// Paths of the meeting service, after its base address.
inline constexpr const char* kMtgApiCreateMeeting = "/api/v5.0/createMeeting";
inline constexpr const char* kMtgApiJoinMeeting = "/api/v5.0/joinMeeting";
inline constexpr const char* kMtgApiMeetingControl = "/api/v5.0/meetingControl";
inline constexpr const char* kMtgApiCheckHostPwd = "/api/v5.0/checkHostPwd";
inline constexpr const char* kMtgApiLockMeeting = "/api/v5.0/lockMeeting";
inline constexpr const char* kMtgApiGetMeetingInfo = "/api/v5.0/getMeetingInfo";
inline constexpr const char* kMtgApiGetSortedUserList = "/api/v5.0/getSortedUserList";
inline constexpr const char* kMtgApiSetSortedUserList = "/api/v5.0/setSortedUserList";

// Every POST carries this content type, also when its body is JSON text.
inline constexpr const char* kMtgRestContentType = "application/x-www-form-urlencoded;charset='utf-8'";

// Results of post, get and del.
constexpr int kMtgRestOk = 0;
constexpr int kMtgRestThreadFailed = 2;
constexpr int kMtgRestNoReplyThread = 3;

// The longest URL or body a request may carry; longer texts are refused before anything is sent.
constexpr size_t kMtgRestMaxText = 256 * 1024;

// The reply callback: the transport code (the HTTP status when the transfer completed) and the body.
using MtgRestCallback = std::function<void(int code, std::string& body)>;

// ----- signing and encoding -----

// The four signing values of a request.
struct MtgSignature {
    std::string siteKey;
    int32_t nonce = 0;
    uint64_t curTime = 0;
    std::string siteToken;
};

// A nonce from the system's random source: 0 to 2^31-1.
int32_t MtgRandomNonce();
// The lower-case hexadecimal MD5 of secret, nonce and curTime written one after the other in decimal.
std::string MtgSiteToken(const std::string& secret, int32_t nonce, uint64_t curTime);
// The signature of one request with the process's site secret; the nonce drawn when not given.
MtgSignature MtgSign(const std::string& siteKey, uint64_t curTime);
MtgSignature MtgSign(const std::string& siteKey, int32_t nonce, uint64_t curTime);
// Seconds since 1970 by the local clock.
uint64_t MtgLocalTime();

// Form encoding: letters, digits, '-', '.' and '_' stay; a space becomes '+'; every other byte "%XX"
// (upper-case digits).
std::string urlencode(std::string_view in);
// Its reverse: '+' to a space, '%' and two hexadecimal digits (either case) to that byte; a '%' without
// two such digits and every other byte are copied.
std::string urldecode_ex(std::string_view in);
// The same (texts here carry their own length).
std::string urldecode(std::string_view in);

// ----- request texts (every value form-encoded in query and form texts) -----

// The "?..." query of meetingControl (close: controlType 0).
std::string MtgQueryMeetingControl(const MtgSignature& sig, uint64_t meetingId, int controlType);
std::string MtgQueryCheckHostPwd(const MtgSignature& sig, uint64_t meetingId, const std::string& hostPwd);
// The query of getMeetingInfo and getSortedUserList.
std::string MtgQueryMeeting(const MtgSignature& sig, uint64_t meetingId);
// The POST form bodies.
std::string MtgFormLockMeeting(const MtgSignature& sig, uint64_t meetingId, bool lock, int32_t uid);
std::string MtgFormSetSortedUserList(const MtgSignature& sig, uint64_t meetingId, const std::string& list,
                                     int32_t uid);

// The proof of identity of a request that acts as a participant: "&uid=U&roomKey=K", K the room key of the
// participant's meeting token (form-encoded); without a key only the uid (which the service takes as no proof),
// empty without a uid.
std::string MtgProofPairs(uint32_t uid, const std::string& roomKey);
// The room key inside a meeting token's "meetingKey" (the Base64 room token); empty when there is none.
std::string MtgRoomKeyOf(const std::string& meetingKey);

struct MtgCreateMeetingParams {
    std::string userDisplayName;
    std::string userName;
    std::string meetingTopic;
    std::string meetingPwd;
    std::string hostPwd;
    uint8_t meetingType = 0;
    uint8_t meetingPrivacy = 0;
    uint32_t meetingStartTime = 0;
    uint32_t advanceTime = 0;
    int32_t meetingDuration = 0;
};
// The compact JSON bodies (members in ascending order of their keys).
std::string MtgJsonCreateMeeting(const MtgSignature& sig, const MtgCreateMeetingParams& p);
std::string MtgJsonJoinMeeting(const MtgSignature& sig, uint64_t meetingId, const std::string& userDisplayName,
                               const std::string& userName, const std::string& meetingPwd);

// ----- reading replies -----

// The service's code as an operation result: 200 -> 0, 400 -> 3, 401 -> 100, anything else 205.
int32_t MtgServiceResult(int serviceCode);

// A reply body read member by member: "code" (integer), "msg" (text) and then the caller's further
// members. Reading stops at the first member that is missing or of another type; `error` then says why
// (also for a body that is not a JSON object).
struct MtgRestReply {
    bool haveCode = false;
    int code = 0;
    std::string msg;
    std::string error;
};
// Reads "code" and "msg"; `rest`, when given, is called with the parsed object after both were read and
// may read more (throwing the JSON library's errors to stop).
MtgRestReply MtgReadReply(const std::string& body,
                          const std::function<void(const nlohmann::json&)>& rest = {});
// The transport code and body interpreted: 0 success, 3, 100, or 205 for a transport failure, a status
// other than 200, an unreadable body or any other service code. `reply` receives what was read.
int32_t MtgInterpretReply(int transportCode, const std::string& body, MtgRestReply* reply = nullptr);

class CMtgRestApiImpl : public CRtReferenceControl {
public:
    CMtgRestApiImpl() = default;

    // Each starts a task: 0 started (the new id in `taskId`), 2 no task thread, 3 no reply thread or a URL or
    // body beyond kMtgRestMaxText.
    int post(const std::string& url, CRtThread* replyThread, const std::string& body, MtgRestCallback callback,
             int32_t& taskId);
    int get(const std::string& url, CRtThread* replyThread, MtgRestCallback callback, int32_t& taskId);
    int del(const std::string& url, CRtThread* replyThread, MtgRestCallback callback, int32_t& taskId);

    // The task's reply, when it comes, is dropped.
    void clearTask(int32_t taskId);
    // No reply of a task started so far is delivered any more.
    void clearAllTask();
    // Copies the whole record; null changes nothing. Tasks already started keep the proxy they had.
    void setProxyInfo(const MtgProxyInfo* info);
    void setProxyInfo(const MtgProxyInfo& info) { setProxyInfo(&info); }
    const MtgProxyInfo& proxyInfo() const { return m_proxy; }

    // For tests (engine thread): the live task ids in creation order.
    const std::vector<int32_t>& liveTasks() const { return m_liveTasks; }

protected:
    ~CMtgRestApiImpl() override;

private:
    int _createTask(EHTTPType type, const std::string& url, CRtThread* replyThread, const std::string& body,
                    MtgRestCallback callback, int32_t& taskId);
    void _threadRquest(const MtgProxyInfo& proxy, const std::string& url, const std::string& body,
                       RT_THREAD_ID replyThreadId, CRtThread* taskThread, int32_t taskId,
                       const MtgRestCallback& callback, EHTTPType type);
    void onResponse(int code, std::string& body, int32_t taskId, const MtgRestCallback& callback);

    CRtThread* m_replyThread = nullptr;
    MtgProxyInfo m_proxy;
    int32_t m_taskCounter = 0;
    std::vector<int32_t> m_liveTasks;
};

}  // namespace mtg
