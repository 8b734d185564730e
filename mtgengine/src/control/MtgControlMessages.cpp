// Peer messages between participants (host commands, answers, application data, chat) and the room events
// of the media streams: who joined the stream, who left, what a lost connection keeps for the rejoin.
//
// A peer message is a compact JSON object with sorted keys and a "msgId", sent with its terminating NUL.
// Its sender is the channel's sender uid; a uid inside the payload is never taken for it. Host commands
// (2-16) are honoured only from a participant the servers vouch for as host or assistant.
#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "user/MtgUser.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgBase64.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

using Json = nlohmann::json;

// The message channel takes at most this many bytes per message, the NUL included.
constexpr size_t kMtgPeerMessageMax = 10240;

// In the role value, the host-claim bit vouches alone; otherwise the low three bits must equal the
// assistant type.
constexpr uint8_t kRoleHostClaim = 8;
constexpr uint8_t kRoleTypeMask = 7;

// IsHostCommand treats ids 2 to 16 as host commands. Ids 0, 1 and 17 to 19 skip the authority
// check.
enum MtgMsgId : uint32_t {
    kMsgAppData = 0,
    kMsgKickOut = 1,
    kMsgOpenAudio = 2,
    kMsgCloseAudio = 3,
    kMsgOpenAudioNoPermission = 4,
    kMsgCloseAudioForce = 5,
    kMsgOpenVideo = 6,
    kMsgOpenVideoNoProfile = 7,
    kMsgOpenVideoNoPermission = 8,
    kMsgCloseVideo = 9,
    kMsgRename = 10,
    kMsgAddPermission = 11,
    kMsgRemovePermission = 12,
    kMsgAddVideoPermission = 13,
    kMsgRemoveVideoPermission = 14,
    kMsgRefuseReqPermission = 15,
    kMsgRefuseReqVideoPermission = 16,
    kMsgAudioOutOfRange = 17,
    kMsgVideoOutOfRange = 18,
    kMsgChat = 19,
};

constexpr const char* kMsgMsgID = "msgId";
constexpr const char* kMsgKeyAppData = "ad";
constexpr const char* kMsgKeyAppDataEncType = "adet";
// Only an integer "adet" equal to this value makes "ad" Base64; anything else delivers "ad" as raw
// text.
constexpr int kMsgValueEncTypeBase64 = 1;
constexpr const char* kMsgForceAudio = "af";
constexpr const char* kMsgSourceID = "vId";
constexpr const char* kMsgPermission = "p";
constexpr const char* kMsgReqPermissionFirstly = "rpf";
constexpr const char* kMsgDisplayName = "dn";
constexpr const char* kMsgKeyChatSenderName = "sn";
constexpr const char* kMsgKeyChatReceiverUid = "rid";
constexpr const char* kMsgKeyChatReceiverName = "rn";
constexpr const char* kMsgKeyChatTimestamp = "t";

// A required unsigned 32-bit member; anything else ends the message's handling.
uint32_t RequireU32(const Json& j, const char* key) {
    // at() throws on a missing key and the range check throws on anything else; for example,
    // 4294967296 is rejected. onMessage catches both, so the message is dropped.
    const Json& v = j.at(key);
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(std::string("\"") + key + "\" is not an unsigned 32-bit number");
    return static_cast<uint32_t>(v.get<uint64_t>());
}

// The reference points into j and is valid only while j lives.
const std::string& RequireText(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return v.get_ref<const std::string&>();
}

bool RequireBool(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" is not a boolean");
    return v.get<bool>();
}

// A missing or non-string member yields an empty string.
std::string OptText(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing, negative, fractional or non-numeric member yields 0.
uint64_t OptNumber(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

bool IsHostCommand(uint32_t id) { return id >= kMsgOpenAudio && id <= kMsgRefuseReqVideoPermission; }

// Only the first match is removed, so a value pushed twice needs two calls.
template <class List, class Pred>
void EraseFirst(List& list, Pred pred) {
    auto it = std::find_if(list.begin(), list.end(), pred);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// ----- who may command -----

bool MtgControlImpl::_mayCommand(uint32_t senderUid) {
    // A sender of 0, the own uid, or a uid not in the user list never commands. The sender counts
    // if the host record names them. Otherwise the role comes from m_roleLookup when set, else
    // from the conference. A role that cannot be read refuses.
    if (!m_users || !m_selfUser || senderUid == 0 || senderUid == m_selfUser->uid) return false;
    if (!m_users->getUserInfo(senderUid)) return false;
    if (m_host != 0 && m_host == senderUid) return true;
    uint8_t role = 0;
    bool known = false;
    if (m_roleLookup) {
        known = m_roleLookup(senderUid, role);
    } else if (m_conference) {
        known = oxem_conf_get_user_role(m_conference, senderUid, &role) == 0;
    }
    if (!known) return false;
    return (role & kRoleHostClaim) || (role & kRoleTypeMask) == kMtgUserAssistant;
}

// This is the sending-side counterpart of _mayCommand, made from the host record, the own user
// type and the token's host claim.
bool MtgControlImpl::_selfMayCommand() {
    if (!m_selfUser) return false;
    if (m_host != 0 && m_host == m_selfUser->uid) return true;
    if (m_selfUser->userType == kMtgUserAssistant) return true;
    // The meeting token's host claim counts until the meeting has a host of its own: once the host record
    // names another participant who is present (the host role was taken with the host password), the
    // servers no longer vouch for ours and every receiver would drop what we send.
    return _selfHostClaim() && !_hostPresent();
}

bool MtgControlImpl::_selfHostClaim() const {
    return m_config && m_config->findParamBool(kMtgConfigIsHost, false) && !m_hostClaimLost;
}

// ----- sending -----

int MtgControlImpl::_sendPeerMessage(uint32_t uid, const std::string& json) {
    // The NUL counts toward the limit: a 10239-character text makes 10240 bytes and is sent, while
    // 10240 characters are refused.
    if (!m_engine) return kMtgErrState;
    if (json.size() + 1 > kMtgPeerMessageMax) {
        MTG_ERROR("peer message too long, size = " << json.size() + 1 << ", uid = " << uid);
        return kMtgErrTooLong;
    }
    return m_engine->sendMessage(uid, reinterpret_cast<const unsigned char*>(json.c_str()),
                                 static_cast<unsigned>(json.size() + 1));
}

// Runs on the engine thread and returns its result. Only the sender's own right is checked here,
// not the target.
int32_t MtgControlImpl::kickOut(uint32_t uid) {
    return _onEngineThread([this, uid]() -> int32_t {
        if (!_selfMayCommand()) {
            MTG_ERROR_UP("kickOut refused: no right, uid = " << uid);
            return kMtgErrNoRight;
        }
        return _sendPeerMessage(uid, R"({"msgId":1})");
    });
}

// ----- receiving -----

void MtgControlImpl::onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length) {
    // strnlen looks for the first NUL within length. If none is found, the message is dropped, and
    // bytes after the first NUL are ignored.
    if (!data || length == 0) {
        MTG_ERROR("message data error");
        return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const size_t size = strnlen(text, length);
    if (size == length) {
        MTG_ERROR("message without its terminating NUL dropped, fromUid = " << senderUid);
        return;
    }
    const std::string_view body(text, size);
    if (!MtgJsonDepthWithin(body)) {
        MTG_ERROR("json = (" << size << " bytes)");
        MTG_ERROR("json exception = nested too deep");
        return;
    }
    // Every Require call in a case comes before that case's action, so a message with a bad field
    // is dropped with no effect.
    try {
        const Json j = Json::parse(body);
        _onMessageJson(senderUid, &j);
    } catch (const std::exception& e) {
        MTG_ERROR("json = " << body);
        MTG_ERROR("json exception = " << e.what());
    }
}

void MtgControlImpl::_onMessageJson(uint32_t senderUid, const void* parsed) {
    const Json& j = *static_cast<const Json*>(parsed);
    if (!j.is_object()) return;
    auto idIt = j.find(kMsgMsgID);
    // A missing, negative, fractional or string msgId is dropped silently; only ids above 19 are
    // logged.
    if (idIt == j.end() || !idIt->is_number_unsigned()) return;
    const uint64_t id = idIt->get<uint64_t>();
    if (id > kMsgChat) {
        MTG_ERROR("not support msg," << id);
        return;
    }
    // The authority check runs before any dispatch.
    if (IsHostCommand(static_cast<uint32_t>(id)) && !_mayCommand(senderUid)) {
        MTG_ERROR_UP("host command dropped: sender is neither host nor assistant, msgId = " << id
                                                                                         << ", fromUid = " << senderUid);
        return;
    }
    switch (static_cast<uint32_t>(id)) {
    case kMsgAppData: {
        if (!m_handler) return;
        auto ad = j.find(kMsgKeyAppData);
        if (ad == j.end() || !ad->is_string()) return;
        const std::string& value = ad->get_ref<const std::string&>();
        auto enc = j.find(kMsgKeyAppDataEncType);
        if (enc != j.end() && enc->is_number_integer() && enc->get<int64_t>() == kMsgValueEncTypeBase64) {
            std::vector<uint8_t> bytes;
            if (!Base64::Decode(value, bytes)) {
                MTG_ERROR("application data dropped: not Base64, size = " << value.size()
                                                                          << ", fromUid = " << senderUid);
                return;
            }
            m_handler->onMessage(senderUid, bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else {
            // Raw text is delivered with its NUL, counted in the length, while decoded Base64
            // bytes are delivered without one.
            m_handler->onMessage(senderUid, reinterpret_cast<const uint8_t*>(value.c_str()),
                                 static_cast<uint32_t>(value.size() + 1));
        }
        return;
    }
    case kMsgKickOut:
        return;  // the engine object's
    // openAudio runs and its result is ignored. The force flag only reaches the control handler.
    case kMsgOpenAudio: {
        const bool force = RequireBool(j, kMsgForceAudio);
        openAudio();
        if (m_ctrlHandler) m_ctrlHandler->onLocalAudioToOpenByHost(senderUid, force);
        return;
    }
    case kMsgCloseAudio: {
        const bool force = RequireBool(j, kMsgForceAudio);
        closeAudio();
        if (m_ctrlHandler) m_ctrlHandler->onLocalAudioToCloseByHost(senderUid, force);
        return;
    }
    case kMsgOpenAudioNoPermission:
        _checkAudioPermission(false, false, senderUid);
        return;
    case kMsgCloseAudioForce:
        modifyPermission(kMtgPermissionAudio, 0);
        return;
    case kMsgOpenVideo:
    // Messages 6 and 7 only tell the application which source to open; no profile is read and
    // nothing is opened here.
    case kMsgOpenVideoNoProfile: {
        const std::string& sourceId = RequireText(j, kMsgSourceID);
        if (m_ctrlHandler) m_ctrlHandler->onLocalVideoToOpenByHost(senderUid, sourceId.c_str());
        return;
    }
    case kMsgOpenVideoNoPermission:
        _checkVideoPermission(RequireText(j, kMsgSourceID), false, false, false, senderUid);
        return;
    // Closing a video and removing its permission both end in giving up that source's video
    // permission.
    case kMsgCloseVideo:
    case kMsgRemoveVideoPermission:
        modifyVideoPermission(kMtgPermissionVideo, 0, RequireText(j, kMsgSourceID));
        return;
    case kMsgRename:
        _modifyOwnDisplayName(RequireText(j, kMsgDisplayName).c_str());
        return;
    // The audio bit goes through the permission-request path, while the other bits are added
    // directly.
    case kMsgAddPermission: {
        const uint32_t p = RequireU32(j, kMsgPermission);
        if (p & kMtgPermissionAudio) _checkAudioPermission(false, false, senderUid);
        modifyPermission(0, p & ~uint32_t(kMtgPermissionAudio));
        return;
    }
    case kMsgRemovePermission:
        modifyPermission(RequireU32(j, kMsgPermission), 0);
        return;
    case kMsgAddVideoPermission: {
        const std::string& sourceId = RequireText(j, kMsgSourceID);
        const bool firstly = RequireBool(j, kMsgReqPermissionFirstly);
        _checkVideoPermission(sourceId, false, false, firstly, senderUid);
        return;
    }
    case kMsgRefuseReqPermission:
        giveupReqPermission(RequireU32(j, kMsgPermission));
        return;
    case kMsgRefuseReqVideoPermission:
        giveupReqVideoPermission(RequireText(j, kMsgSourceID).c_str());
        return;
    case kMsgAudioOutOfRange:
    case kMsgVideoOutOfRange: {
        // Any participant present may tell that the broadcast limit refused it.
        if (!m_users || !m_users->getUserInfo(senderUid)) {
            MTG_ERROR("broadcast limit message from an unknown participant dropped, fromUid = " << senderUid);
            return;
        }
        if (!m_handler) return;
        if (id == kMsgAudioOutOfRange)
            m_handler->onRemoteOpenAudioResult(senderUid, static_cast<MtgMediaError>(1));
        else
            m_handler->onRemoteOpenVideoResult(senderUid, RequireText(j, kMsgSourceID).c_str(),
                                               static_cast<MtgMediaError>(1));
        return;
    }
    // rid and t are cut to 32 bits, so 4294967297 becomes 1.
    case kMsgChat: {
        if (!m_handler) return;
        // The sender is the channel's: "sid" and "sn" in the payload are whatever the sender wrote.
        const MtgUser* from = m_users ? m_users->getUserInfo(senderUid) : nullptr;
        const std::string senderName = from ? from->displayName : OptText(j, kMsgKeyChatSenderName);
        const std::string receiverName = OptText(j, kMsgKeyChatReceiverName);
        const std::string msg = OptText(j, "msg");
        const uint64_t rid = OptNumber(j, kMsgKeyChatReceiverUid);
        const uint64_t t = OptNumber(j, kMsgKeyChatTimestamp);
        m_handler->onChat(senderUid, senderName.c_str(), static_cast<uint32_t>(rid), receiverName.c_str(),
                          msg.c_str(), static_cast<uint32_t>(t));
        return;
    }
    default:
        return;
    }
}

// ----- room events of the media streams -----

void MtgControlImpl::onUserLeave(uint32_t uid, MtgUserLeaveCause /*cause*/) {
    auto sameUid = [uid](const MtgVideoBroadcaster& b) { return b.uid == uid; };
    m_audioBroadcasters.erase(std::remove(m_audioBroadcasters.begin(), m_audioBroadcasters.end(), uid),
                              m_audioBroadcasters.end());
    m_videoBroadcasters.erase(std::remove_if(m_videoBroadcasters.begin(), m_videoBroadcasters.end(), sameUid),
                              m_videoBroadcasters.end());
    m_audioStartedUids.erase(std::remove(m_audioStartedUids.begin(), m_audioStartedUids.end(), uid),
                             m_audioStartedUids.end());
    m_audioOnUids.erase(std::remove(m_audioOnUids.begin(), m_audioOnUids.end(), uid), m_audioOnUids.end());
    m_videoStartedSources.erase(
        std::remove_if(m_videoStartedSources.begin(), m_videoStartedSources.end(), sameUid),
        m_videoStartedSources.end());
    m_videoOnSources.erase(std::remove_if(m_videoOnSources.begin(), m_videoOnSources.end(), sameUid),
                           m_videoOnSources.end());
    EraseFirst(m_autoReqAudioQueue, [uid](const MtgUserItem& item) { return item.uid == uid; });
    m_autoReqVideoQueue.remove_if([uid](const MtgUserVideoItem& item) { return item.uid == uid; });
    // The slots the participant held go to whoever waits for them.
    MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!user) return;
    if (user->permission & kMtgPermissionAudio) {
        user->permission = 0;
        _autoCheckAudioPermission(user);
    }
    for (auto& video : user->videos) {
        if (!(video.permission & kMtgPermissionVideo)) continue;
        video.permission = 0;
        _autoCheckVideoPermission(&video);
    }
}

// The start is always recorded. The on bit is set only when m_audioOnUids already lists the uid,
// and 3 is reported only with both a device and audio permission.
void MtgControlImpl::onUserAudioStart(uint32_t uid) {
    m_audioStartedUids.push_back(uid);
    MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!user) return;
    if (std::find(m_audioOnUids.begin(), m_audioOnUids.end(), uid) == m_audioOnUids.end()) return;
    if (user->status & kMtgStatusAudioOn) return;
    user->status |= kMtgStatusAudioOn;
    if ((user->status & kMtgStatusAudioDevice) && (user->permission & kMtgPermissionAudio)) {
        MTG_INFO_UP("uid = " << uid << ", audio broadcast, status = " << 3);
        if (m_handler) m_handler->onRemoteAudioStatus(uid, static_cast<MtgDeviceStatus>(3));
    } else {
        MTG_ERROR("status = " << user->status << ", permission = " << user->permission);
    }
}

// One started entry is removed, and 1 is reported only if audio was on with a device.
void MtgControlImpl::onUserAudioStop(uint32_t uid) {
    EraseFirst(m_audioStartedUids, [uid](uint32_t u) { return u == uid; });
    MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!user) return;
    const uint32_t old = user->status;
    user->status &= ~uint32_t(kMtgStatusAudioOn);
    if ((old & kMtgStatusAudioOn) && (old & kMtgStatusAudioDevice)) {
        MTG_INFO_UP("uid = " << uid << ", audio unbroadcast, status = " << 1);
        if (m_handler) m_handler->onRemoteAudioStatus(uid, static_cast<MtgDeviceStatus>(1));
    }
}

// For the live user, the live record mirrors the status, and only videos in the live picture are
// reported.
void MtgControlImpl::onUserVideoStart(uint32_t uid, const char* sourceId) {
    const std::string id = sourceId ? sourceId : "";
    m_videoStartedSources.push_back(MtgVideoBroadcaster{uid, id});
    MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!user) {
        MTG_ERROR("not find this user, uid =  " << uid);
        return;
    }
    MtgUserVideo* video = user->getVideoInfoBySourceId(id);
    if (!video) return;
    const uint32_t old = video->status;
    video->status |= kMtgVideoOn;
    if (m_selfUser && m_selfUser->userType == kMtgUserLive) {
        MtgUserVideo* live = nullptr;
        for (MtgUserVideo* v : m_liveVideos)
            if (v->uid == uid && v->sourceId == id) {
                live = v;
                break;
            }
        if (live) live->status = video->status;
        MTG_INFO_UP("notify to app,uid = " << uid << ",sourceID = " << id << "notify = " << (live != nullptr));
        if (!live) return;
    }
    // A report is made only on the transition from off to on.
    if (old & kMtgVideoOn) return;
    if ((video->status & kMtgVideoDevice) && (video->permission & kMtgPermissionVideo)) {
        MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video broadcast, status = " << 3);
        if (m_handler)
            m_handler->onRemoteVideoStatus(uid, id.c_str(), static_cast<MtgDeviceStatus>(3),
                                           static_cast<MtgOperateVideoCause>(0));
    }
}

void MtgControlImpl::onUserVideoStop(uint32_t uid, const char* sourceId) {
    const std::string id = sourceId ? sourceId : "";
    EraseFirst(m_videoStartedSources, [&](const MtgVideoBroadcaster& b) { return b.uid == uid && b.sourceId == id; });
    MtgUser* user = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!user) return;
    MtgUserVideo* video = user->getVideoInfoBySourceId(id);
    if (!video) return;
    const bool wasOn = video->status & kMtgVideoOn;
    video->status &= ~uint32_t(kMtgVideoOn);
    if (m_selfUser && m_selfUser->userType == kMtgUserLive) {
        MtgUserVideo* live = nullptr;
        for (MtgUserVideo* v : m_liveVideos)
            if (v->uid == uid && v->sourceId == id) {
                live = v;
                break;
            }
        if (live) live->status = video->status;
        MTG_INFO_UP("notify to app,uid = " << uid << ",sourceID = " << id << "notify = " << (live != nullptr));
        if (!wasOn || !live) return;
    } else if (!wasOn) {
        return;
    }
    // The cause passed is the poor-network bit as masked from the status, or 0 when that bit is
    // clear.
    const uint32_t cause = video->status & kMtgVideoPoorNetwork;
    MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video unbroadcast, status = " << 1
                         << ",cause=" << cause);
    if (m_handler)
        m_handler->onRemoteVideoStatus(uid, id.c_str(), static_cast<MtgDeviceStatus>(1),
                                       static_cast<MtgOperateVideoCause>(cause));
}

// ----- readiness and the rejoin -----

void MtgControlImpl::_onMeetingFirstReady() {
    if (m_bRejoin && m_selfUser) {
        if ((m_selfUser->status & kMtgStatusAudioDevice) && m_handler)
            m_handler->onLocalAudioStatus(static_cast<MtgDeviceStatus>(1));
        if (m_selfUser->operated & 1) {
            m_selfUser->operated &= ~1u;
            m_bGetPermissionButNotOpenAudio = true;
            MTG_INFO("notAutoBroadcastAudio=" << 1);
            _checkAudioPermission(false, false, 0);
        }
        for (auto& video : m_selfUser->videos) {
            if (m_handler) {
                m_handler->onLocalVideoStatus(video.sourceId.c_str(), static_cast<MtgDeviceStatus>(1));
                m_handler->onLocalModifyVideoSourceName(video.sourceId.c_str(), nullptr, video.sourceName.c_str());
            }
            if (video.operated & 2) {
                video.operated &= ~2u;
                _checkVideoPermission(video.sourceId, false, false, false, 0);
            }
        }
        m_bRejoin = false;
    }
    _sendMyRosterData();
}

// What a lost connection keeps in the own records for the rejoin: 1 audio permission held, 8 audio on; per
// video 2 video permission held, 0x10 the source on.
void MtgControlImpl::_keepLocalMediaForRejoin() {
    // Permissions, requests and weight are zeroed, and operated keeps what the rejoin must
    // restore.
    if (!m_selfUser) return;
    MtgUser& self = *m_selfUser;
    self.operated = (self.permission & kMtgPermissionAudio) ? 1u : 0u;
    self.requestPermission = 0;
    self.permission = 0;
    self.weight = 0;
    if (self.status & kMtgStatusAudioOn) {
        self.operated |= 8;
        self.status &= ~uint32_t(kMtgStatusAudioOn);
    }
    self.status &= ~uint32_t(kMtgStatusHandUp | kMtgStatusAutoAudioRequest | 0x400 | kMtgStatusRecordMuted);
    for (auto& video : self.videos) {
        video.operated = 0;
        if (video.status & kMtgVideoOn) {
            video.operated = 0x10;
            video.status &= ~uint32_t(kMtgVideoOn | kMtgVideoPoorNetwork);
        }
        // The automatic-request bit and bit 4 go regardless of the on state.
        video.status &= ~uint32_t(kMtgVideoAutoRequest | 4);
        if (video.permission & kMtgPermissionVideo) video.operated |= 2;
        video.permission = 0;
        video.requestPermission = 0;
    }
}

}  // namespace mtg
