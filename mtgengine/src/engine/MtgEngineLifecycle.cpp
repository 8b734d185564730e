// The meeting life cycle of the engine object: create, join (with a meeting token or through the meeting
// service), rejoin, leave and close, the replies of the meeting service and the room events that move the
// meeting state. Everything here runs on the engine thread.
//
// meetingState: 0 idle, 1 web join pending, 2 joining the room, 3 in the meeting, 4 leaving, 5 web create
// pending, 6 web close pending, 7 leaving to join again with the host role.
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "modules/MtgModuleCores.h"
#include "mtg/MtgEngine.h"
#include "oxem/oxem.h"
#include "rest/MtgRestApiImpl.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"
#include "util/MtgRedact.h"

namespace mtg {

namespace {

constexpr const char* kMtgJoinMeetingOptionKeyClientType = "JMOClientType";
constexpr int kMtgLeaveReasonKickOut = 209;
constexpr int kMtgResultRequestFailed = 205;
constexpr int kMtgDisconnectClosedA = 302;
constexpr int kMtgDisconnectClosedB = 208;

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

bool ClosedByService(int reason) {
    return reason == kMtgDisconnectClosedA || reason == kMtgDisconnectClosedB;
}

}  // namespace

// ----- per-meeting reset -----

void MtgEngineImpl::_clearData(bool all) {
    m_control->clearData();
    m_userManager->clearData(all);
    m_whiteboard->clearData();
    m_screenShare->clearData();
    if (all) {
        m_selfUser->clear();
        m_cameraBindings.clear();
    } else {
        m_selfUser->clearWithOutDeviceStatus();
    }
    m_meetingInfo.clear();
    m_config->clear(false);
    m_selectedRecordDevice.clear();
    m_selectedPlaybackDevice.clear();
    // Requests still under way belong to the meeting being reset: their replies must not move the state
    // of the next one (a join reply after a leave would join a room nobody asked for any more).
    if (m_rest) {
        m_rest->clearTask(m_createTaskId);
        m_rest->clearTask(m_joinTaskId);
        m_rest->clearTask(m_closeTaskId);
    }
    m_createTaskId = 0;
    m_joinTaskId = 0;
    m_closeTaskId = 0;
    m_hostToken.clear();  // a host key not used by now belongs to the meeting being reset
    m_hostRejoin = false;
    m_hostRejoinUids.clear();
    m_outageUids.clear();
}

void MtgEngineImpl::_notifyJoinMeeting(int32_t result) {
    if (!m_evHandler) return;
    m_evHandler->onJoinMeeting(m_selfUser->uid, static_cast<MtgClientType>(m_selfUser->clientType),
                               m_selfUser->displayName.c_str(), m_selfUser->userName.c_str(),
                               static_cast<MtgUserType>(m_selfUser->userType), result);
}

uint64_t MtgEngineImpl::_serverTime() const {
    if (m_conferenceHandle == 0) return 0;
    uint32_t seconds = 0;
    if (oxem_get_option(m_conferenceHandle, 13, &seconds, nullptr) != 0) return 0;
    return seconds;
}

// ----- join -----

int32_t MtgEngineImpl::_joinMeeting(const char* meetingToken, uint64_t meetingId, uint32_t uid,
                                    const char* userDisplayName, const char* userName, const char* option) {
    if (m_meetingState != 0) {
        MTG_ERROR_UP("maybe joined another meeting, meetingState = " << m_meetingState
                                                                     << ", meetingId = " << m_meetingInfo.meetingId);
        return kMtgErrAlreadyJoined;
    }
    _clearData(false);
    m_meetingInfo.meetingId = meetingId;
    const std::string token = Text(meetingToken);
    if (m_config->getSiteKey().empty() && token.empty()) {
        MTG_ERROR_UP("siteKey empty and meetingToken empty, meetingState = " << m_meetingState
                                                                             << ", meetingId = " << meetingId);
        return kMtgErrNoSiteKey;
    }
    m_selfUser->uid = uid;
    m_selfUser->userName = Text(userName);
    m_selfUser->displayName = Text(userDisplayName);
    m_selfUser->clientType = kMtgClientDesktop;
    if (option && *option) {
        if (!MtgJsonDepthWithin(option)) {
            MTG_ERROR("json = (" << std::strlen(option) << " bytes)");
            MTG_ERROR("json exception = nested too deep");
        } else {
            try {
                const nlohmann::json j = nlohmann::json::parse(option);
                if (j.is_object()) {
                    auto it = j.find(kMtgJoinMeetingOptionKeyClientType);
                    if (it != j.end() && it->is_number_integer())
                        m_selfUser->clientType = static_cast<uint8_t>(it->get<int64_t>() & 0xff);
                }
            } catch (const std::exception& e) {
                MTG_ERROR("json = " << MtgRedactJson(option));
                MTG_ERROR("json exception = " << e.what());
            }
        }
    }
    if (!token.empty()) return _serverJoinMeeting(token, true);
    return _webJoinMeeting();
}

int32_t MtgEngineImpl::_webJoinMeeting() {
    if (m_meetingState != 0) {
        MTG_ERROR_UP("meetingState = " << m_meetingState);
        return kMtgErrState;
    }
    if (!m_rest) return kMtgErrState;
    const MtgSignature sig = MtgSign(m_config->getSiteKey(), MtgLocalTime());
    const std::string body = MtgJsonJoinMeeting(sig, m_meetingInfo.meetingId, m_selfUser->displayName,
                                                m_selfUser->userName, m_meetingInfo.meetingPwd);
    const std::string url = m_config->getServerURI() + kMtgApiJoinMeeting;
    m_rest->clearTask(m_joinTaskId);
    int r = m_rest->post(
        url, m_engineThread, body, [this](int code, std::string& text) { onRestApiJoinMeeting(code, text); },
        m_joinTaskId);
    if (r != 0) {
        MTG_ERROR_UP("joinmeeting failed,ret = " << r);
        return r;
    }
    m_meetingState = 1;
    MTG_INFO_UP("finally, ret = " << 0);
    return kMtgOk;
}

void MtgEngineImpl::onRestApiJoinMeeting(int code, std::string& body) {
    if (m_meetingState != 1) {
        // Only a join under way takes its reply; anything else (a leave came first) drops it.
        MTG_WARN("join reply dropped, meetingState = " << m_meetingState);
        return;
    }
    if (code != 200) {
        MTG_ERROR_UP("joinMeeting failed,code = " << code);
        m_meetingState = 0;
        _notifyJoinMeeting(kMtgResultRequestFailed);
        return;
    }
    std::string permissions;
    MtgRestReply reply = MtgReadReply(body, [&permissions](const nlohmann::json& j) {
        const auto& p = j.at("permissionsInfo");
        permissions = p.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    if (!reply.error.empty()) {
        MTG_ERROR("json = " << MtgRedactJson(body));
        MTG_ERROR("json exception = " << reply.error);
    }
    if (!reply.haveCode || reply.code != 200 || permissions.empty()) {
        MTG_ERROR_UP("joinMeeting failed,error = " << reply.code << ",msg=" << reply.msg);
        m_meetingState = 0;
        _notifyJoinMeeting(reply.haveCode && reply.code != 200 ? MtgServiceResult(reply.code)
                                                                : kMtgResultRequestFailed);
        return;
    }
    int r = m_config->decodeMeetingTokenData(permissions);
    if (r != 0) {
        MTG_ERROR_UP("decodeMeetingTokenData, result = " << r << ",meetingpermission = " << MtgRedactJson(permissions));
        m_meetingState = 0;
        _notifyJoinMeeting(kMtgErrNoSiteKey);
        return;
    }
    std::string token;
    m_config->findParamString(kMtgConfigMeetingToken, token);
    _serverJoinMeeting(token, false);
}

int32_t MtgEngineImpl::_serverJoinMeeting(const std::string& token, bool fromCaller) {
    int r = m_config->decodeMeetingTokenData(token);
    if (r != 0) {
        MTG_ERROR_UP("decodeMeetingTokenData, result = " << r << ",meetingpermission = " << MtgRedact(token));
        if (fromCaller) return kMtgErrNoSiteKey;
        m_meetingState = 0;
        _notifyJoinMeeting(kMtgErrNoSiteKey);
        return kMtgErrNoSiteKey;
    }
    m_selfUser->userType = static_cast<uint8_t>(m_config->findParamInt(kMtgConfigKeyUserType, 0) & 0xff);

    std::string tyxUrl;
    m_config->findParamString(kMtgConfigTyxServerUrl, tyxUrl);
    m_tyxEngine->setOption(tyx::serverURI, tyxUrl.data(), static_cast<unsigned>(tyxUrl.size()));

    std::string roomKey;
    m_config->findParamString(kMtgConfigMeetingKey, roomKey);
    m_meetingInfo.meetingToken = token;
    MTG_INFO_UP("meetingId = " << m_meetingInfo.meetingId << ", uid = " << m_selfUser->uid
                               << ", userDisplayName = " << m_selfUser->displayName
                               << ", meetingPermission = " << MtgRedact(token));
    const std::string roomName = std::to_string(m_meetingInfo.meetingId);
    std::string roster;
    m_control->encodeMyRosterData(roster);

    uint8_t videoMode = static_cast<uint8_t>(m_config->findParamInt(kMtgConfigKeyVideoMode, 0) & 0xff);
    MTG_INFO_UP("videomode = " << static_cast<int>(videoMode));
    int vr = m_tyxEngine->setOption(tyx::serverTranscoding, &videoMode, 1);
    if (vr != 0) MTG_ERROR_UP("set videomode fail, result = " << vr);

    r = m_tyxEngine->joinRoom(roomKey.c_str(), roomName.c_str(), m_selfUser->uid, m_selfUser->displayName.c_str(),
                              roster.c_str());
    if (r == 0) {
        m_meetingState = 2;
        return kMtgOk;
    }
    MTG_WARN("join tyx room fail, ret = " << r);
    m_meetingState = 0;
    m_meetingInfo.clear();
    m_tyxEngine->leaveRoom();
    if (!fromCaller) _notifyJoinMeeting(r);
    return r;
}

// ----- rejoin and leave -----

int32_t MtgEngineImpl::_rejoinMeeting() {
    if (m_meetingState != 0) {
        MTG_ERROR_UP("maybe joined another meeting or leave room, meetingState = " << m_meetingState);
        return kMtgErrState;
    }
    int r = m_tyxEngine->rejoinRoom();
    if (r != 0) {
        MTG_ERROR_UP("rejoinroom fail,ret = " << r);
        return r;
    }
    m_meetingState = 2;
    MTG_INFO_UP("rejoin meeting done, meetingState = " << m_meetingState);
    return kMtgOk;
}

int32_t MtgEngineImpl::_leaveMeeting() {
    MTG_INFO_UP("meetingid = " << m_meetingInfo.meetingId);
    if (m_meetingState == 4) {
        MTG_ERROR_UP("repeatedly leave meeting, meetingId = " << m_meetingInfo.meetingId);
        return kMtgErrRepeatedLeave;
    }
    if (m_meetingState == 0 && m_hostRejoin) {
        // Between the leave for the host role and the join with the host key the application is in the
        // meeting as far as it knows: the join is called off and the leave is complete at once.
        MTG_INFO_UP("leave meeting before the join with the host role");
        _clearData(true);
        if (m_evHandler) m_evHandler->onLeaveMeeting(0);
        return kMtgOk;
    }
    if (m_meetingState == 0) {
        MTG_ERROR_UP("not join any meeting, meetingId = " << m_meetingInfo.meetingId);
        return kMtgErrNotInMeeting;
    }
    m_meetingState = 4;
    int r = m_tyxEngine->leaveRoom();
    _clearData(true);
    if (r == 0) return kMtgOk;
    int reason = 0;
    if (m_kickedOut) {
        MTG_INFO_UP("leave meeting, reason kick out");
        m_kickedOut = false;
        reason = kMtgLeaveReasonKickOut;
    }
    MTG_INFO_UP("leave meeting, callback,result" << reason);
    if (m_evHandler) m_evHandler->onLeaveMeeting(reason);
    m_meetingState = 0;
    return kMtgOk;
}

void MtgEngineImpl::_onKickOut(uint32_t fromUid) {
    MTG_INFO_UP("kickout, fromUid = " << fromUid);
    // Only the host or an assistant, as the servers vouch for them, may send a participant out of the meeting.
    if (!m_control->_mayCommand(fromUid)) {
        MTG_ERROR_UP("kickout refused: sender is neither host nor assistant, fromUid = " << fromUid);
        return;
    }
    if (m_meetingState == 0) return;
    m_kickedOut = true;
    _leaveMeeting();
}

// ----- create -----

int32_t MtgEngineImpl::_createMeeting(const char* topic, const char* userDisplayName, const char* userName) {
    if (m_meetingState != 0) {
        MTG_ERROR_UP("maybe joined another meeting or create meeting, meetingState = " << m_meetingState);
        return kMtgErrAlreadyJoined;
    }
    if (m_config->getSiteKey().empty()) return kMtgErrNoSiteKey;
    m_meetingInfo.meetingTopic = Text(topic);
    m_selfUser->userName = Text(userName);
    m_selfUser->displayName = Text(userDisplayName);
    return _webCreateMeeting();
}

int32_t MtgEngineImpl::_webCreateMeeting() {
    if (m_meetingState != 0 || !m_rest) return kMtgErrState;
    MtgCreateMeetingParams p;
    p.userDisplayName = m_selfUser->displayName;
    p.userName = m_selfUser->userName;
    p.meetingTopic = m_meetingInfo.meetingTopic;
    p.meetingPwd = m_meetingInfo.meetingPwd;
    p.hostPwd = m_meetingInfo.hostPwd;
    p.meetingType = m_meetingInfo.meetingType;
    p.meetingPrivacy = m_meetingInfo.meetingPrivacy;
    p.meetingStartTime = m_meetingInfo.meetingStartTime;
    p.advanceTime = m_meetingInfo.advanceTime;
    p.meetingDuration = m_meetingInfo.meetingDuration;
    const std::string body = MtgJsonCreateMeeting(MtgSign(m_config->getSiteKey(), MtgLocalTime()), p);
    const std::string url = m_config->getServerURI() + kMtgApiCreateMeeting;
    m_rest->clearTask(m_createTaskId);
    int r = m_rest->post(
        url, m_engineThread, body, [this](int code, std::string& text) { onRestApiCreateMeeting(code, text); },
        m_createTaskId);
    if (r != 0) {
        MTG_ERROR_UP("createmeeting failed,ret = " << r);
        return r;
    }
    m_meetingState = 5;
    MTG_INFO_UP("finally, ret = " << 0);
    return kMtgOk;
}

void MtgEngineImpl::onRestApiCreateMeeting(int code, std::string& body) {
    if (m_meetingState != 5) {
        MTG_WARN("create reply dropped, meetingState = " << m_meetingState);
        return;
    }
    m_meetingState = 0;
    if (code != 200) {
        MTG_ERROR_UP("createMeeting failed,code = " << code);
        if (m_evHandler) m_evHandler->onCreateMeeting(0, kMtgResultRequestFailed);
        return;
    }
    bool haveId = false;
    uint64_t meetingId = 0;
    MtgRestReply reply = MtgReadReply(body, [&](const nlohmann::json& j) {
        const auto& id = j.at("meetingId");
        if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<int64_t>() >= 0))
            throw std::runtime_error("\"meetingId\" is not an unsigned integer");
        meetingId = id.get<uint64_t>();
        haveId = true;
    });
    if (!reply.error.empty()) {
        MTG_ERROR("json = " << MtgRedactJson(body));
        MTG_ERROR("json exception = " << reply.error);
    }
    if (haveId) m_meetingInfo.meetingId = meetingId;
    if (!reply.haveCode || reply.code != 200) {
        MTG_ERROR_UP("createMeeting failed,error = " << reply.code << ",msg=" << reply.msg);
        if (m_evHandler)
            m_evHandler->onCreateMeeting(0, reply.haveCode ? MtgServiceResult(reply.code) : kMtgResultRequestFailed);
        return;
    }
    if (!haveId) {
        // A success without the new meeting's id leaves the caller nothing to join.
        MTG_ERROR_UP("createMeeting failed, no meetingId in the reply");
        if (m_evHandler) m_evHandler->onCreateMeeting(0, kMtgResultRequestFailed);
        return;
    }
    MTG_INFO_UP("createMeeting success, meetingId = " << meetingId);
    if (m_evHandler) m_evHandler->onCreateMeeting(meetingId, kMtgOk);
}

// ----- close -----

int32_t MtgEngineImpl::_closeMeeting() {
    if (m_conferenceHandle == 0) return kMtgErrState;
    return _webCloseMeeting();
}

int32_t MtgEngineImpl::_webCloseMeeting() {
    if (m_meetingState == 0) {
        MTG_ERROR_UP("meetingState = " << m_meetingState);
        return kMtgErrState;
    }
    if (!m_rest) return kMtgErrState;
    const MtgSignature sig = MtgSign(m_config->getSiteKey(), _serverTime());
    // Only the host (or an assistant) closes the meeting: the service tells it by the room key of its token.
    std::string meetingKey;
    m_config->findParamString(kMtgConfigMeetingKey, meetingKey);
    const std::string url = m_config->getServerURI() + kMtgApiMeetingControl +
                            MtgQueryMeetingControl(sig, m_meetingInfo.meetingId, 0) +
                            MtgProofPairs(m_selfUser ? m_selfUser->uid : 0, MtgRoomKeyOf(meetingKey));
    m_rest->clearTask(m_closeTaskId);
    int r = m_rest->del(
        url, m_engineThread, [this](int code, std::string& text) { onRestApiCloseMeeting(code, text); },
        m_closeTaskId);
    if (r != 0) {
        MTG_ERROR_UP("closemeeting failed,ret = " << r);
        return r;
    }
    m_meetingState = 6;
    MTG_INFO_UP("finally, ret = " << 0);
    return kMtgOk;
}

void MtgEngineImpl::onRestApiCloseMeeting(int code, std::string& body) {
    int lr = m_tyxEngine->leaveRoom();
    MTG_INFO_UP("leaveroom ret=" << lr);
    const bool notify = m_meetingState != 0;
    m_meetingState = 0;
    if (code != 200) {
        MTG_ERROR_UP("closeMeeting failed,code = " << code);
        _onCloseMeetingFail(kMtgResultRequestFailed, notify);
        return;
    }
    MtgRestReply reply = MtgReadReply(body);
    if (!reply.error.empty()) {
        MTG_ERROR("json = " << MtgRedactJson(body));
        MTG_ERROR("json exception = " << reply.error);
    }
    if (reply.haveCode && reply.code == 200) {
        MTG_INFO_UP("closeMeeting success");
        _onCloseMeetingNotify(kMtgOk, notify);
        return;
    }
    MTG_ERROR_UP("closeMeeting failed,error = " << reply.code << ",msg = " << reply.msg);
    _onCloseMeetingFail(reply.haveCode ? MtgServiceResult(reply.code) : kMtgResultRequestFailed, notify);
}

void MtgEngineImpl::_onCloseMeetingFail(int32_t result, bool notify) {
    MTG_INFO_UP("closeMeeting failed,code = " << result << ", notify = " << (notify ? 1 : 0));
    if (notify) _clearData(true);
    _onCloseMeetingNotify(result, notify);
}

void MtgEngineImpl::_onCloseMeetingNotify(int32_t result, bool notify) {
    if (!m_evHandler || !notify) return;
    m_outageUids.clear();
    m_control->onCloseMeeting(result);
    m_userManager->onCloseMeeting(result);
    m_whiteboard->onCloseMeeting(result);
    m_screenShare->onCloseMeeting(result);
    MTG_INFO_UP("notify onCloseMeeting ,result=" << result);
    m_evHandler->onCloseMeeting(result);
}

// ----- room events -----

void MtgEngineImpl::onRoomInfo(unsigned long long handle) {
    m_conferenceHandle = handle;
    if (m_control) {
        m_control->registPath(handle);
        m_control->holdClassroomRecordsUntilReady();
    }
    if (m_whiteboard) m_whiteboard->registPath(handle);
}

void MtgEngineImpl::onJoinRoom(unsigned long long roomId, unsigned uid, int result) {
    if (!m_ready) return;
    MTG_INFO_UP("join meeting result, roomid = " << roomId << ", uid = " << uid << ", result = " << result);
    MTG_INFO_UP("mtg version3333:" << getMtgVersion());
    if (result != 0) {
        m_meetingState = 0;
        m_tyxEngine->leaveRoom();
    } else {
        m_userManager->onJoinRoom(uid);
        m_meetingState = 3;
    }
    if (m_hostRejoin && result == 0) {
        MTG_INFO_UP("joined again with the host role, not reported");
    } else {
        if (m_hostRejoin) {
            // The application believed itself in the meeting all along: the failure is its to answer now
            // (as any failed join, with a rejoin), and the next join is reported as usual.
            MTG_ERROR_UP("join with the host role failed, result = " << result);
            m_hostRejoin = false;
            m_hostRejoinUids.clear();
        }
        _notifyJoinMeeting(result);
    }
    if (result == 0) {
        m_control->onJoinRoom(m_meetingInfo.meetingId, uid, 0);
        m_whiteboard->onJoinRoom(m_meetingInfo.meetingId, uid, 0);
        m_screenShare->onJoinRoom(m_meetingInfo.meetingId, uid, 0);
    }
}

void MtgEngineImpl::onRoomReady() {
    if (!m_ready) return;
    const bool quiet = m_hostRejoin;
    if (quiet) _endHostRejoin();
    _endOutage();
    m_userManager->onMeetingReady();
    m_control->onRoomReady();
    m_whiteboard->onRoomReady();
    if (m_evHandler && !quiet) m_evHandler->onMeetingReady();
}

void MtgEngineImpl::onLeaveRoom(int reason) {
    if (!m_ready) return;
    MTG_INFO_UP("callback leavemeeting, reason = " << reason);
    if (m_meetingState == 7) {
        _onLeftForHost();
        return;
    }
    if (m_meetingState == 0) {
        MTG_ERROR_UP("meetingstate idle");
        return;
    }
    m_meetingState = 0;
    m_outageUids.clear();
    m_control->onLeaveRoom();
    m_userManager->onLeaveRoom(reason);
    m_whiteboard->onLeaveRoom(reason);
    m_screenShare->onLeaveRoom(reason);
    if (!m_evHandler) return;
    if (m_kickedOut) {
        MTG_INFO_UP("leave room, reason kick out");
        m_kickedOut = false;
        reason = kMtgLeaveReasonKickOut;
    }
    m_evHandler->onLeaveMeeting(reason);
}

void MtgEngineImpl::onDisconnect(int reason) {
    if (!m_ready) return;
    MTG_INFO_UP("result = " << reason << ", meeting state = " << m_meetingState);
    if (m_meetingState == 6) {
        if (ClosedByService(reason)) {
            m_meetingState = 0;
            _onCloseMeetingNotify(kMtgOk, true);
        }
        return;
    }
    if (m_meetingState == 3 && ClosedByService(reason)) {
        m_meetingState = 0;
        _onCloseMeetingNotify(kMtgOk, true);
        return;
    }
    if (m_meetingState == 0) {
        MTG_ERROR_UP("meeting idle");
        return;
    }
    // A join with the host role that loses its connection is the application's rejoin from here on, and that
    // one is reported; the participants not seen again are kept, as for any lost connection.
    m_hostRejoin = false;
    m_hostRejoinUids.clear();
    // The rejoin announces everyone present afresh; who was here and is not announced again left during
    // the outage (reported when the rejoined room is ready). An outage during the rejoin keeps the set.
    for (const MtgUser* user : m_userManager->users())
        if (user && user->uid != 0 && user->uid != m_selfUser->uid) m_outageUids.insert(user->uid);
    m_control->onDisconnect(reason);
    m_userManager->onDisconnect(reason);
    m_whiteboard->onDisconnect(reason);
    m_screenShare->onDisconnect(reason);
    m_meetingState = 0;
    if (m_evHandler) m_evHandler->onDisconnect(reason);
}

// ----- taking the host role with the host password -----

void MtgEngineImpl::_onHostToken(const std::string& token) {
    if (m_meetingState != 3) {
        MTG_WARN("host token dropped, meetingState = " << m_meetingState);
        return;
    }
    MTG_INFO_UP("rejoin with the host role, meetingId = " << m_meetingInfo.meetingId);
    m_hostToken = token;
    m_meetingState = 7;
    int r = m_tyxEngine->leaveRoom();
    if (r != 0) {
        MTG_ERROR_UP("leave for the host role failed, ret = " << r);
        m_hostToken.clear();
        m_meetingState = 3;
    }
}

void MtgEngineImpl::_onLeftForHost() {
    // As after a lost connection: the local media come back with the new join, and the participants' records
    // stay so that the new conference's snapshot only updates them. To the application it is one meeting:
    // the join and the ready of the new conference are not reported, nor the joins of those it already lists.
    m_meetingState = 0;
    m_control->onDisconnect(0);
    m_whiteboard->onLeaveRoom(0);
    m_screenShare->onLeaveRoom(0);
    m_hostRejoin = true;
    m_hostRejoinUids.clear();
    for (const MtgUser* user : m_userManager->users())
        if (user && user->uid != 0 && user->uid != m_selfUser->uid) m_hostRejoinUids.insert(user->uid);
    m_control->takeHostOnNextReady();
    std::string token;
    token.swap(m_hostToken);
    // Joined from the engine thread's queue, not from within the collaboration engine's leave callback.
    RtPostToThread(m_engineThread, [this, token] {
        if (m_meetingState != 0 || !m_hostRejoin) return 0;
        // The new token's values replace the old ones (a value once read is not overwritten); what only the
        // first join brought (the topic, the passwords, the meeting's other fields) stays. The old room key
        // text goes: it is not the one this participant is in the meeting with any more.
        std::map<std::string, std::string> earlier = m_config->params();
        earlier.erase(kMtgConfigMeetingToken);
        m_config->clear(false);
        if (m_config->decodeMeetingTokenData(token) == 0) m_config->addMissing(earlier);
        m_meetingState = 2;
        int r = _serverJoinMeeting(token, false);
        if (r != 0) {
            MTG_ERROR_UP("join with the host role failed, ret = " << r);
            m_hostRejoin = false;
            m_hostRejoinUids.clear();
        }
        return 0;
    });
}

void MtgEngineImpl::_endOutage() {
    std::set<uint32_t> gone;
    gone.swap(m_outageUids);
    for (uint32_t uid : gone) {
        if (m_userManager->getUserInfo(uid)) continue;
        MTG_INFO_UP("not in the room rejoined after the lost connection, left: uid = " << uid);
        m_control->onUserLeave(uid, kMtgUserLeaveQuit);
        if (m_evHandler) m_evHandler->onUserLeave(uid, kMtgUserLeaveQuit);
    }
}

void MtgEngineImpl::_endHostRejoin() {
    m_hostRejoin = false;
    std::set<uint32_t> gone;
    gone.swap(m_hostRejoinUids);
    for (uint32_t uid : gone) {
        if (!m_userManager->getUserInfo(uid)) continue;
        MTG_INFO_UP("not in the conference joined with the host role, left: uid = " << uid);
        m_control->onUserLeave(uid, kMtgUserLeaveQuit);
        m_userManager->onUserLeave(uid, kMtgUserLeaveQuit);
        if (m_evHandler) m_evHandler->onUserLeave(uid, kMtgUserLeaveQuit);
    }
}

}  // namespace mtg
