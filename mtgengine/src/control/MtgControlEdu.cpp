// Classroom controls (call roll, examination, lesson state, lock screen), the chat permission, the meeting
// lock kept by the meeting service, the host password check, the host's sorted participant list, and what
// the host or an assistant asks the meeting service when the meeting is first ready.
//
// The classroom, lock-screen, chat-permission and sorted-list records are meeting-wide commands: only the
// host or an assistant (as the servers vouch for them) sends them, and every receiver drops one written by
// anybody else (the records of the join's snapshot excepted, as for the roles).
#include <nlohmann/json.hpp>
#include <string>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

// Bit of the global control word that marks the meeting locked: locking passes it to
// modifyGlobalContol as the second argument, unlocking as the first.
constexpr uint32_t kGlobalControlLocked = 1;
// Bits of m_globalFlag set only after a service query succeeds; once a bit is set, that query
// returns kMtgErrNoRight, so a successful query is not repeated, while a failed one runs again at
// the next first-ready.
constexpr uint32_t kGlobalFlagInfoQueried = 1;
constexpr uint32_t kGlobalFlagSortedQueried = 2;

bool Empty(const char* text) { return !text || !*text; }

}  // namespace

// ----- writing -----

int MtgControlImpl::_eduSendCheck(const char* what) {
    // Without a conference the call fails with kMtgErrState before the role is even checked.
    if (!m_conference) return kMtgErrState;
    if (!_selfMayCommand()) {
        MTG_ERROR_UP(what << " refused: only the host or an assistant may");
        return kMtgErrNoRight;
    }
    return kMtgOk;
}

int MtgControlImpl::_writeEduRecord(CMtgPduJson& record, const char* path, const char* what) {
    // Any nonzero result from _writeRecord is reported as kMtgErrEncode; the real code appears
    // only in the log.
    int r = _writeRecord(record, path, OXEM_ATTRIB_SERVER_DECIDES, false);
    if (r != 0) {
        MTG_ERROR_UP(what << " fail,ret=" << r);
        return kMtgErrEncode;
    }
    return kMtgOk;
}

int MtgControlImpl::_writePage(bool callRoll, uint32_t state, const char* hostUrl, const char* attendeeUrl,
                               const char* what) {
    if (int r = _eduSendCheck(what); r != 0) return r;
    // Opening (state 1) needs only the host page; starting (state 2) also needs the attendee page,
    // so startCallRoll(url, "") returns kMtgErrInvalidArg.
    if (Empty(hostUrl) || (state == 2 && Empty(attendeeUrl))) return kMtgErrInvalidArg;
    CMtgPduCallRoll callRollRecord;
    CMtgPduExamination examRecord;
    // Both records are built and a reference through their common base picks one, so the shared
    // fields are set by one set of lines for call roll and examination alike.
    CMtgPduClassroomPage& record = callRoll ? static_cast<CMtgPduClassroomPage&>(callRollRecord)
                                            : static_cast<CMtgPduClassroomPage&>(examRecord);
    record.state = state;
    record.hostUrl = hostUrl;
    // The attendee page travels only with state 2; an open record carries empty text even if a
    // page was passed.
    record.attendeeUrl = state == 2 ? attendeeUrl : "";
    // The sender is 0 when no own participant is known.
    record.sendUid = m_selfUser ? m_selfUser->uid : 0;
    return _writeEduRecord(record, callRoll ? kServerPathCallRoll : kServerPathExamination, what);
}

int MtgControlImpl::_stopPage(bool callRoll, const char* what) {
    if (int r = _eduSendCheck(what); r != 0) return r;
    CMtgPduCallRoll callRollRecord;
    CMtgPduExamination examRecord;
    CMtgPduClassroomPage& record = callRoll ? static_cast<CMtgPduClassroomPage&>(callRollRecord)
                                            : static_cast<CMtgPduClassroomPage&>(examRecord);
    record.state = 0;
    record.sendUid = m_selfUser ? m_selfUser->uid : 0;
    // The record still carries state 0, but it is encoded by hand so that it can be sent with the
    // destroy action at the path open and start wrote; on an encoding failure the block is
    // released here.
    CRtMessageBlock* block = new CRtMessageBlock(static_cast<uint32_t>(record.Length()));
    if (record.Encode(*block) != kMtgOk) {
        block->DestroyChained();
        MTG_ERROR_UP(what << " fail,ret=" << kMtgErrEncode);
        return kMtgErrEncode;
    }
    int r = _updateOxemData(OXEM_DATA_TYPE_BINARY, OXEM_ACTION_DESTROY, OXEM_ATTRIB_SERVER_DECIDES,
                            callRoll ? kServerPathCallRoll : kServerPathExamination, block, 0, 0, 0);
    if (r != 0) {
        MTG_ERROR_UP(what << " fail,ret=" << r);
        return kMtgErrEncode;
    }
    return kMtgOk;
}

// Each public call runs its work through _onEngineThread; open writes state 1, start writes state
// 2, and stop removes the record.
int32_t MtgControlImpl::openCallRoll(const char* hostUrl) {
    return _onEngineThread([&] { return static_cast<int32_t>(_writePage(true, 1, hostUrl, nullptr, "openCallRoll")); });
}
int32_t MtgControlImpl::startCallRoll(const char* hostUrl, const char* attendeeUrl) {
    return _onEngineThread(
        [&] { return static_cast<int32_t>(_writePage(true, 2, hostUrl, attendeeUrl, "startCallRoll")); });
}
int32_t MtgControlImpl::stopCallRoll() {
    return _onEngineThread([&] { return static_cast<int32_t>(_stopPage(true, "stopCallRoll")); });
}
int32_t MtgControlImpl::openExamination(const char* hostUrl) {
    return _onEngineThread(
        [&] { return static_cast<int32_t>(_writePage(false, 1, hostUrl, nullptr, "openExamination")); });
}
int32_t MtgControlImpl::startExamination(const char* hostUrl, const char* attendeeUrl) {
    return _onEngineThread(
        [&] { return static_cast<int32_t>(_writePage(false, 2, hostUrl, attendeeUrl, "startExamination")); });
}
int32_t MtgControlImpl::stopExamination() {
    return _onEngineThread([&] { return static_cast<int32_t>(_stopPage(false, "stopExamination")); });
}

int32_t MtgControlImpl::setMeetingState(MtgState state) {
    return _onEngineThread([&]() -> int32_t {
        if (int r = _eduSendCheck("setMeetingState"); r != 0) return r;
        CMtgPduMtgState record;
        record.state = state;
        uint32_t seconds = 0;
        // seconds starts at 0, so a call that fills nothing leaves the timestamp 0; this reads the
        // same option as _serverSeconds.
        oxem_get_option(m_conference, 13, &seconds, nullptr);
        record.timestamp = seconds;
        return _writeEduRecord(record, kServerPathMtgState, "setMeetingState");
    });
}

int32_t MtgControlImpl::lockScreen(bool lock) {
    return _onEngineThread([&]() -> int32_t {
        if (int r = _eduSendCheck("lockScreen"); r != 0) return r;
        CMtgPduLockScreen record;
        record.lock = lock;
        return _writeEduRecord(record, kServerPathLockScreen, "lockScreen");
    });
}

int32_t MtgControlImpl::setChatPermission(MtgChatPermission permission) {
    return _onEngineThread([&]() -> int32_t {
        if (int r = _eduSendCheck("setChatPermission"); r != 0) return r;
        CMtgPduChatPermission record;
        record.permission = permission;
        return _writeEduRecord(record, kServerPathChatPermission, "setChatPermission");
    });
}

// ----- receiving -----

bool MtgControlImpl::_eduWriterMay(const char* what, uint8_t action, uint64_t writer) {
    // A classroom record is accepted when its writer is the host, an assistant, or a host vouched
    // for by the servers; a refused record produces no callback.
    return _writerMay(what, action, writer, kWriterHost | kWriterAssistant | kWriterVouchedHost);
}

void MtgControlImpl::onRemoteModifyLockScreen(CMtgPduLockScreen& record, uint64_t writer) {
    if (!_eduWriterMay("lock screen record", m_dispatchAction, writer)) return;
    if (m_eduHandler) m_eduHandler->onLockScreen(record.lock);
    MTG_INFO("onLockScreen, lock=" << (record.lock ? 1 : 0) << ", fromUid=" << writer);
}

void MtgControlImpl::onRemoteModifyChatPermission(CMtgPduChatPermission& record, uint64_t writer) {
    if (!_eduWriterMay("chat permission record", m_dispatchAction, writer)) return;
    if (m_eduHandler) m_eduHandler->onChatPermission(record.permission);
    MTG_INFO("onChatPermission, permission=" << static_cast<int32_t>(record.permission) << ", fromUid=" << writer);
}

void MtgControlImpl::onRemoteModifySortedUserList(CMtgPduMtgSortedUserList& record, uint64_t writer) {
    if (!_eduWriterMay("sorted user list record", m_dispatchAction, writer)) return;
    // The log names the record's own fromUid, which is not necessarily the writer checked above.
    if (m_ctrlHandler) m_ctrlHandler->onQuerySortedUserList(record.list.c_str());
    MTG_INFO("onQuerySortedUserList, fromUid=" << record.fromUid << ", list=" << record.list.c_str());
}

// ----- the meeting service -----

std::string MtgControlImpl::_serviceUrl(const char* api) const {
    // The server address is a plain prefix: the api path is appended as it stands, and without a
    // configuration the path alone is returned.
    return m_config ? m_config->getServerURI() + api : std::string(api);
}

std::string MtgControlImpl::_proof() const {
    std::string meetingKey;
    if (m_config) m_config->findParamString(kMtgConfigMeetingKey, meetingKey);
    // The proof pairs the own uid (0 when unknown) with the room key drawn from the meetingKey
    // parameter; a missing parameter passes empty text to MtgRoomKeyOf.
    return MtgProofPairs(m_selfUser ? m_selfUser->uid : 0, MtgRoomKeyOf(meetingKey));
}

uint64_t MtgControlImpl::_serverSeconds() const {
    uint32_t seconds = 0;
    // 0 without a conference; the signatures below then rest on time 0.
    if (m_conference) oxem_get_option(m_conference, 13, &seconds, nullptr);
    return seconds;
}

int32_t MtgControlImpl::checkHostPwd(const char* password) {
    return _onEngineThread([&]() -> int32_t {
        // Only null is refused; an empty password is sent to the service.
        if (!password) return kMtgErrInvalidArg;
        if (!m_rest || !m_config) return kMtgErrState;
        const MtgSignature sig = MtgSign(m_config->getSiteKey(), _serverSeconds());
        // The own uid, proven with the room key, lets the service hand a participant whose password is right a
        // room key that vouches for the host role (see onRestApiCheckHostPwd).
        const std::string url =
            _serviceUrl(kMtgApiCheckHostPwd) + MtgQueryCheckHostPwd(sig, m_meetingId, password) + _proof();
        // The task slot is cleared before it is reused, so only the latest host-password request
        // is kept in m_hostPwdTask; the result of get is the call's result, and the reply arrives
        // on m_thread.
        m_rest->clearTask(m_hostPwdTask);
        return m_rest->get(
            url, m_thread, [this](int code, std::string& body) { onRestApiCheckHostPwd(code, body); },
            m_hostPwdTask);
    });
}

void MtgControlImpl::onRestApiCheckHostPwd(int code, std::string& body) {
    std::string token;
    MtgRestReply reply;
    // The token is looked for only when the reply counts as success, and only as a JSON object,
    // which is re-serialised to text for the handler.
    int32_t result = MtgInterpretReply(code, body, &reply);
    if (result == 0) {
        MtgReadReply(body, [&token](const nlohmann::json& j) {
            auto it = j.find("meetingToken");
            if (it != j.end() && it->is_object())
                token = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        });
    }
    MTG_INFO_UP("checkHostPwd result=" << result << ", host key " << (token.empty() ? "none" : "given"));
    // The control handler hears every result; the host-token handler is called after it, and only
    // for a success that carried a token.
    if (m_ctrlHandler) m_ctrlHandler->onCheckHostPwdResult(result);
    if (result == 0 && !token.empty() && m_hostTokenHandler) m_hostTokenHandler(token);
}

int MtgControlImpl::_lockRequest(bool lock) {
    if (int r = _eduSendCheck(lock ? "lockMeeting" : "unlockMeeting"); r != 0) return r;
    if (!m_rest || !m_config) return kMtgErrState;
    // Unlike the queries, the lock request is signed with the local clock rather than the
    // conference's seconds.
    const MtgSignature sig = MtgSign(m_config->getSiteKey(), MtgLocalTime());
    // The service takes the lock from the host or an assistant it can tell by the room key.
    std::string body =
        MtgFormLockMeeting(sig, m_meetingId, lock, static_cast<int32_t>(m_selfUser ? m_selfUser->uid : 0));
    std::string meetingKey;
    m_config->findParamString(kMtgConfigMeetingKey, meetingKey);
    // The room key is appended, url-encoded, only when the meeting key yields one.
    if (const std::string key = MtgRoomKeyOf(meetingKey); !key.empty()) body += "&roomKey=" + urlencode(key);
    m_rest->clearTask(m_lockTask);
    return m_rest->post(
        _serviceUrl(kMtgApiLockMeeting), m_thread, body,
        [this, lock](int code, std::string& text) { onRestApiLockMeeting(lock, code, text); }, m_lockTask);
}

int32_t MtgControlImpl::lockMeeting() {
    return _onEngineThread([&] { return static_cast<int32_t>(_lockRequest(true)); });
}
int32_t MtgControlImpl::unlockMeeting() {
    return _onEngineThread([&] { return static_cast<int32_t>(_lockRequest(false)); });
}

void MtgControlImpl::onRestApiLockMeeting(bool lock, int code, std::string& body) {
    const int32_t result = MtgInterpretReply(code, body);
    MTG_INFO_UP((lock ? "lockMeeting" : "unlockMeeting") << " result=" << result);
    // The global lock bit follows only a successful reply; on failure it keeps its state, and the
    // handler still hears the result through onLockMeeting or onUnlockMeeting.
    if (result == 0) {
        int r = lock ? modifyGlobalContol(0, kGlobalControlLocked) : modifyGlobalContol(kGlobalControlLocked, 0);
        if (r != 0) MTG_ERROR_UP("modify global control fail,ret=" << r);
    }
    if (!m_ctrlHandler) return;
    if (lock)
        m_ctrlHandler->onLockMeeting(result);
    else
        m_ctrlHandler->onUnlockMeeting(result);
}

int32_t MtgControlImpl::sendSortedUserList(const char* list) {
    return _onEngineThread([&]() -> int32_t {
        if (int r = _eduSendCheck("sendSortedUserList"); r != 0) return r;
        // A null list is sent as empty text; the size limit counts bytes, so a list one byte over
        // kMtgSortedListMax returns kMtgErrTooLong and nothing is sent.
        const std::string text = list ? list : "";
        if (text.size() > kMtgSortedListMax) {
            MTG_ERROR_UP("sendSortedUserList refused: the list has " << text.size() << " bytes, more than "
                                                                     << kMtgSortedListMax);
            return kMtgErrTooLong;
        }
        // Without a REST client or configuration the service is skipped and only the shared record
        // is written.
        if (m_rest && m_config) {
            const MtgSignature sig = MtgSign(m_config->getSiteKey(), MtgLocalTime());
            std::string body = MtgFormSetSortedUserList(sig, m_meetingId, text,
                                                        static_cast<int32_t>(m_selfUser ? m_selfUser->uid : 0));
            std::string meetingKey;
            m_config->findParamString(kMtgConfigMeetingKey, meetingKey);
            if (const std::string key = MtgRoomKeyOf(meetingKey); !key.empty()) body += "&roomKey=" + urlencode(key);
            m_rest->clearTask(m_sortedSetTaskId);
            int r = m_rest->post(
                _serviceUrl(kMtgApiSetSortedUserList), m_thread, body,
                [this](int code, std::string& reply) {
                    const int32_t result = MtgInterpretReply(code, reply);
                    MTG_INFO("setSortedUserList result=" << result);
                    if (m_ctrlHandler) m_ctrlHandler->onSendSortedUserList(result);
                },
                m_sortedSetTaskId);
            // A failed post is only logged: the shared record is still written and the call
            // returns kMtgOk, whatever the write gives.
            if (r != 0) MTG_ERROR_UP("setSortedUserList not sent,ret=" << r);
        }
        _writeSortedUserList(text);
        return kMtgOk;
    });
}

int MtgControlImpl::_writeSortedUserList(const std::string& list) {
    CMtgPduMtgSortedUserList record;
    // As elsewhere, the sender is 0 when no own participant is known; the write's result is
    // returned for the caller to log.
    record.fromUid = m_selfUser ? m_selfUser->uid : 0;
    record.list = list;
    int r = _writeRecord(record, kServerPathSortedUserList, OXEM_ATTRIB_SERVER_DECIDES, false);
    if (r != 0) MTG_ERROR_UP("fail, path = " << kServerPathSortedUserList << ",ret=" << r);
    return r;
}

// ----- first ready -----

void MtgControlImpl::_onFirstReadyEdu() {
    // The flag is cleared first so the host role is claimed at most once; it is skipped when the
    // own uid is 0 or already holds the role.
    if (m_bTakeHostOnReady) {
        m_bTakeHostOnReady = false;
        const uint32_t self = m_selfUser ? m_selfUser->uid : 0;
        if (self != 0 && m_host != self) {
            int r = _setRole(kServerPathHost, self, "host");
            MTG_INFO_UP("take the host role, ret=" << r);
        }
    }
    CMtgPduMtgInfo info;
    info.openTime = _serverSeconds();
    int r = _writeRecord(info, kServerPathMtgInfo, 0, true);
    // m_openTime changes only when the meeting information was written.
    if (r == 0) m_openTime = info.openTime;
    // The service queries run even when that write failed.
    _runServiceQueries();
}

void MtgControlImpl::_runServiceQueries() {
    // Both queries are started; their results are only logged.
    int a = _queryMeetingInfo();
    int b = _querySortedUserList();
    MTG_INFO("service queries, meetingInfo=" << a << ", sortedUserList=" << b);
}

int MtgControlImpl::_queryMeetingInfo() {
    // Checks run in order: not ready gives kMtgErrState, already queried or not host or assistant
    // gives kMtgErrNoRight, and a missing REST client or configuration gives kMtgErrState.
    if (!m_bMeetingReady) return kMtgErrState;
    if ((m_globalFlag & kGlobalFlagInfoQueried) || !_selfMayCommand()) return kMtgErrNoRight;
    if (!m_rest || !m_config) return kMtgErrState;
    const MtgSignature sig = MtgSign(m_config->getSiteKey(), _serverSeconds());
    m_rest->clearTask(m_infoTask);
    return m_rest->get(
        _serviceUrl(kMtgApiGetMeetingInfo) + MtgQueryMeeting(sig, m_meetingId) + _proof(), m_thread,
        [this](int code, std::string& body) { onRestApiGetMeetingInfo(code, body); }, m_infoTask);
}

void MtgControlImpl::onRestApiGetMeetingInfo(int code, std::string& body) {
    std::string text;
    MtgRestReply reply;
    if (code == 200) {
        reply = MtgReadReply(body, [&text](const nlohmann::json& j) {
            auto it = j.find("meetingInfo");
            if (it != j.end() && !it->is_null())
                text = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        });
    }
    // Any of these fails the query: a transport code other than 200, a reply without a service
    // code, a service code other than 200, or a meetingInfo that is missing or null.
    if (code != 200 || !reply.haveCode || reply.code != 200 || text.empty()) {
        MTG_ERROR_UP("getMeetingInfo failed,code=" << code << ",service code=" << reply.code);
        return;
    }
    MtgMeetingInfo info;
    int r = info.decodeMeetingInfoData(text);
    if (r != 0) {
        // The information carries the passwords: its size only.
        MTG_ERROR_UP("decode meetingInfo fail,ret=" << r << ",json=(" << text.size() << " bytes)");
        return;
    }
    // The passwords are the service's; the lock state is what this query is for.
    m_meetingInfo.locked = info.locked;
    if (info.locked)
        modifyGlobalContol(0, kGlobalControlLocked);
    else
        modifyGlobalContol(kGlobalControlLocked, 0);
    // The query flag is set only after a successful decode, so any failure above lets the next
    // first-ready ask again.
    modifyGlobalFlag(0, kGlobalFlagInfoQueried);
}

int MtgControlImpl::_querySortedUserList() {
    if (!m_bMeetingReady) return kMtgErrState;
    if ((m_globalFlag & kGlobalFlagSortedQueried) || !_selfMayCommand()) return kMtgErrNoRight;
    if (!m_rest || !m_config) return kMtgErrState;
    const MtgSignature sig = MtgSign(m_config->getSiteKey(), _serverSeconds());
    m_rest->clearTask(m_sortedGetTaskId);
    return m_rest->get(
        _serviceUrl(kMtgApiGetSortedUserList) + MtgQueryMeeting(sig, m_meetingId) + _proof(), m_thread,
        [this](int code, std::string& body) { onRestApiGetSortedUserList(code, body); }, m_sortedGetTaskId);
}

int MtgDecodeSortedUserList(const std::string& listJson, std::string& out) {
    out.clear();
    if (listJson.empty()) return 205;
    // Percent-encoding at most triples a byte, so text longer than three times the limit is
    // refused before it is decoded.
    if (listJson.size() > 3 * kMtgSortedListMax) {
        MTG_ERROR("sorted user list refused: " << listJson.size() << " bytes");
        return 104;
    }
    const std::string decoded = urldecode(listJson);
    if (!MtgJsonDepthWithin(decoded)) return 205;
    nlohmann::json value = nlohmann::json::parse(decoded, nullptr, false);
    if (value.is_discarded()) return 205;
    if (!value.is_array()) return 205;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& e : value) {
        // One entry that is not an object fails the whole list with 205, whereas an object without
        // a non-empty userName is dropped: [{"userName":"a"},{"id":1}] becomes [{"userName":"a"}].
        if (!e.is_object()) return 205;
        auto name = e.find("userName");
        if (name != e.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) kept.push_back(e);
    }
    // A list whose entries were all dropped becomes the text null, which is then written like any
    // other list.
    out = kept.empty() ? "null" : kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The limit is checked again on the re-serialised list; if it is over, out is cleared and 104
    // is returned.
    if (out.size() > kMtgSortedListMax) {
        MTG_ERROR("sorted user list refused: " << out.size() << " bytes");
        out.clear();
        return 104;
    }
    return 0;
}

void MtgControlImpl::onRestApiGetSortedUserList(int code, std::string& body) {
    std::string listJson;
    MtgRestReply reply;
    if (code == 200) {
        reply = MtgReadReply(body, [&listJson](const nlohmann::json& j) {
            auto it = j.find("list");
            if (it != j.end() && !it->is_null())
                listJson = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        });
    }
    // A 404 from the service sets no query flag, so the list is looked for again at the next
    // first-ready.
    if (code == 200 && reply.haveCode && reply.code == 404) {
        // A meeting whose host never sorted its participants: nothing to take over, no fault.
        MTG_INFO_UP("getSortedUserList: the meeting has no sorted user list");
        return;
    }
    if (code != 200 || !reply.haveCode || reply.code != 200) {
        MTG_ERROR_UP("getSortedUserList failed,code=" << code << ",service code=" << reply.code);
        return;
    }
    std::string list;
    int r = MtgDecodeSortedUserList(listJson, list);
    if (r != 0 || list.empty()) {
        // A decode that returns 0 always leaves text in list, so the 205 fallback covers only an
        // empty result.
        MTG_ERROR_UP("query sorted userlist fail,ret=" << (r ? r : 205));
        return;
    }
    MTG_INFO_UP("query sorted userlist success");
    // The flag is set before the write, so a failed write of the fetched list is not retried by a
    // later query.
    modifyGlobalFlag(0, kGlobalFlagSortedQueried);
    _writeSortedUserList(list);
}

}  // namespace mtg
