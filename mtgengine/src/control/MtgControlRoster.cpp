// The roster data: what every participant publishes of its own state (status bits, permissions, names,
// types, request times, video sources), the own changes that only touch it (hands up, background, the own
// name) and how another participant's update becomes record changes and events.
#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "user/MtgUser.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

using Json = nlohmann::json;

// The roster record is a JSON object under these short keys: encodeMyRosterData writes them for
// our own user and _decodeRosterData reads the same keys from each peer, so any key change applies
// to both directions. The keys starting with v name the members of each object in the video array.
constexpr const char* kUserStatus = "s";
constexpr const char* kUserPermission = "p";
constexpr const char* kUserReqPermission = "rp";
constexpr const char* kUserUserName = "un";
constexpr const char* kUserWeight = "w";
constexpr const char* kUserClientType = "c";
constexpr const char* kUserType = "ut";
constexpr const char* kUserHandsupTimestamp = "ht";
constexpr const char* kUserAutoReqPermissionTimestamp = "art";
constexpr const char* kUserVideo = "v";
constexpr const char* kUserVideoSourceID = "vId";
constexpr const char* kUserVideoReqPermission = "vRp";
constexpr const char* kUserVideoAutoReqPermissionTimestamp = "vart";
constexpr const char* kUserVideoAutoReqPermissionFirstly = "varf";
constexpr const char* kUserVideoSourceName = "vn";
constexpr const char* kUserVideoPermission = "vp";
constexpr const char* kUserVideoStatus = "vs";

// These are the device-status values passed to onRemoteAudioStatus and onRemoteVideoStatus. A
// turned-on source reported before its stream has started gets no broadcast value.
constexpr uint32_t kStatusRemoved = 0, kStatusReady = 1, kStatusBroadcast = 3, kStatusWaiting = 4;

// A member taken only when it is a non-negative integer that fits the field.
template <class T>
void ReadUnsigned(const Json& j, const char* key, T& field) {
    // If the key is absent, or its value is negative, fractional, text or anything but an unsigned
    // integer, the field keeps its previous value.
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return;
    const uint64_t v = it->get<uint64_t>();
    // An oversized value is skipped rather than truncated: 300 read into a uint8_t field leaves
    // the field unchanged.
    if (v > std::numeric_limits<T>::max()) return;
    field = static_cast<T>(v);
}

// A member taken when it is a non-negative integer; only its low 8 bits are kept.
void ReadLow8(const Json& j, const char* key, uint8_t& field) {
    auto it = j.find(key);
    // This helper truncates instead of refusing: 300 becomes 44 and 256 becomes 0.
    if (it != j.end() && it->is_number_unsigned()) field = static_cast<uint8_t>(it->get<uint64_t>() & 0xff);
}

void ReadText(const Json& j, const char* key, std::string& field) {
    auto it = j.find(key);
    // A value that is not a string, such as a number or null, leaves the field unchanged.
    if (it != j.end() && it->is_string()) field = it->get<std::string>();
}

template <class T>
bool Contains(const std::vector<T>& list, const T& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool SameSource(const MtgControlImpl::MtgVideoBroadcaster& item, uint32_t uid, const std::string& sourceId) {
    // A video source is identified by its owner and its source id together, so the same id under
    // two users counts as two sources.
    return item.uid == uid && item.sourceId == sourceId;
}

}  // namespace

// ----- own roster data -----

void MtgControlImpl::encodeMyRosterData(std::string& out) {
    // The output is cleared first, so a call without a user manager yields an empty string.
    out.clear();
    if (!m_users) return;
    const MtgUser* self = m_users->getSelfUserInfo();
    Json j = Json::object();
    j[kUserStatus] = self->status;
    j[kUserPermission] = self->permission;
    j[kUserReqPermission] = self->requestPermission;
    // An empty user name is left out of the record. The receiver's ReadText then leaves its own
    // field as it was.
    if (!self->userName.empty()) j[kUserUserName] = self->userName;
    j[kUserWeight] = self->weight;
    j[kUserClientType] = self->clientType;
    j[kUserType] = self->userType;
    j[kUserHandsupTimestamp] = self->handsUpTime;
    j[kUserAutoReqPermissionTimestamp] = self->autoRequestTime;
    // With no sources the array is left out entirely. A receiver then decodes no videos, and its
    // onRemoteVideoInfoChanged removes every source it had stored for us.
    if (!self->videos.empty()) {
        Json videos = Json::array();
        for (const auto& v : self->videos) {
            // Every member of a source is written, including its name, so the receiver overwrites
            // all of them.
            videos.push_back({{kUserVideoSourceID, v.sourceId},
                              {kUserVideoReqPermission, v.requestPermission},
                              {kUserVideoAutoReqPermissionTimestamp, v.autoRequestTime},
                              {kUserVideoAutoReqPermissionFirstly, v.firstAutoRequest},
                              {kUserVideoSourceName, v.sourceName},
                              {kUserVideoPermission, v.permission},
                              {kUserVideoStatus, v.status}});
        }
        j[kUserVideo] = std::move(videos);
    }
    // The record is dumped compactly with no indent and non-ASCII text left unescaped. The replace
    // handler substitutes invalid UTF-8 instead of throwing, so an odd name cannot abort the send.
    out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The full own record is sent on each change, not a delta. The result is whatever
// sendExtendedUserData returns.
int MtgControlImpl::_sendMyRosterData() {
    if (!m_engine || !m_selfUser) return kMtgErrState;
    std::string text;
    encodeMyRosterData(text);
    MTG_INFO_UP("status = " << m_selfUser->status << ", permission = " << m_selfUser->permission);
    return m_engine->sendExtendedUserData(text.c_str());
}

// If the hand is already up, the call returns kMtgErrAlreadyInPlace and sends nothing. Otherwise
// the status bit and the stamp are both set before the send, so the published record carries them
// together.
int32_t MtgControlImpl::handsUp() {
    return _onEngineThread([this]() -> int32_t {
        if (!m_selfUser) return kMtgErrState;
        if (m_selfUser->status & kMtgStatusHandUp) return kMtgErrAlreadyInPlace;
        m_selfUser->status |= kMtgStatusHandUp;
        m_selfUser->handsUpTime = getCurServerTimestamp();
        _sendMyRosterData();
        MTG_INFO_UP("local hand up");
        if (m_ctrlHandler) m_ctrlHandler->onHandsUpStatus(m_selfUser->uid, true, m_selfUser->handsUpTime);
        return kMtgOk;
    });
}

// Both the stamp and the bit are cleared before the send, so peers see time 0 with the hand down,
// the same 0 the local event passes.
int32_t MtgControlImpl::handsDown() {
    return _onEngineThread([this]() -> int32_t {
        if (!m_selfUser) return kMtgErrState;
        if (!(m_selfUser->status & kMtgStatusHandUp)) return kMtgErrAlreadyInPlace;
        m_selfUser->handsUpTime = 0;
        m_selfUser->status &= ~uint32_t(kMtgStatusHandUp);
        _sendMyRosterData();
        MTG_INFO_UP("local hand down");
        if (m_ctrlHandler) m_ctrlHandler->onHandsUpStatus(m_selfUser->uid, false, 0);
        return kMtgOk;
    });
}

int32_t MtgControlImpl::setAppEnterBackground(bool background) {
    return _onEngineThread([this, background]() -> int32_t {
        if (!m_selfUser) return kMtgErrState;
        // The whole status word is compared before and after the change. Asking for the state
        // already in place returns kMtgErrAlreadyInPlace and sends nothing.
        const uint32_t old = m_selfUser->status;
        if (background)
            m_selfUser->status |= kMtgStatusBackground;
        else
            m_selfUser->status &= ~uint32_t(kMtgStatusBackground);
        if (old == m_selfUser->status) return kMtgErrAlreadyInPlace;
        _sendMyRosterData();
        MTG_INFO_UP((background ? "app enter background" : "app enter foreground"));
        if (m_ctrlHandler) m_ctrlHandler->onAppEnterBackgroundStatus(m_selfUser->uid, background);
        return kMtgOk;
    });
}

// The engine is asked first. If it fails, its code is returned and the local name stays unchanged
// with no event. A null name is treated as empty, and the event fires only when the name actually
// differs.
int MtgControlImpl::_modifyOwnDisplayName(const char* name) {
    if (!m_selfUser || !m_engine) return kMtgErrState;
    const std::string newName = name ? name : "";
    int r = m_engine->modifyDisplayName(newName.c_str());
    if (r != 0) return r;
    const std::string old = m_selfUser->displayName;
    MTG_INFO_UP("DNOld = " << old << ", DNNew = " << newName);
    m_selfUser->displayName = newName;
    if (old != newName && m_ctrlHandler)
        m_ctrlHandler->onModifyDisplayName(m_selfUser->uid, old.c_str(), newName.c_str());
    return kMtgOk;
}

int32_t MtgControlImpl::modifyDisplayName(uint32_t uid, const char* displayName) {
    return _onEngineThread([this, uid, displayName]() -> int32_t {
        if (!m_users || !m_selfUser) return kMtgErrState;
        const bool self = uid == m_selfUser->uid;
        // An unknown uid other than our own is reported as kMtgErrState, not as an invalid
        // argument.
        if (!self && !m_users->getUserInfo(uid)) return kMtgErrState;
        if (self) return _modifyOwnDisplayName(displayName);
        // Renaming somebody else is a host command: the receiver honours it only from the host or an
        // assistant, and the local user checks the same before asking.
        if (!_selfMayCommand()) {
            MTG_ERROR_UP("modifyDisplayName refused: no right, uid = " << uid);
            return kMtgErrNoRight;
        }
        // The rename is sent to that peer as a message carrying the new name, with a null name
        // sent as empty. Nothing changes locally; the new name arrives later through that user's
        // own roster update.
        Json j{{"dn", displayName ? displayName : ""}, {"msgId", 10}};
        return _sendPeerMessage(uid, j.dump(-1, ' ', false, Json::error_handler_t::replace));
    });
}

// ----- another participant's roster data -----

int MtgControlImpl::_decodeRosterData(MtgUser* user, const char* text) {
    // Text is checked before the user, so a null or empty record gives kMtgErrInvalidArg even when
    // the user is null too.
    if (!text || !*text) return kMtgErrInvalidArg;
    if (!user) return kMtgErrState;
    // Over-nested input is refused before parse is reached. Only its length is logged, never its
    // text.
    if (!MtgJsonDepthWithin(text)) {
        MTG_ERROR("json = (" << std::strlen(text) << " bytes)");
        MTG_ERROR("json exception = nested too deep");
        return kMtgErrInvalidArg;
    }
    Json j;
    // Malformed text makes parse throw. The exception is logged together with the full text, and
    // the user is left untouched.
    try {
        j = Json::parse(text);
    } catch (const std::exception& e) {
        MTG_ERROR("json = " << text);
        MTG_ERROR("json exception = " << e.what());
        return kMtgErrInvalidArg;
    }
    // Valid JSON that is not an object, such as an array or a number, is refused before any field
    // is read.
    if (!j.is_object()) {
        MTG_ERROR("json = " << text);
        MTG_ERROR("json exception = not an object");
        return kMtgErrInvalidArg;
    }
    // Each member is read on its own, and an absent or malformed member keeps what user already
    // held. Since onUserExtendedData passes a fresh MtgUser, such a member compares as that
    // default, not as the stored value.
    ReadUnsigned(j, kUserStatus, user->status);
    ReadUnsigned(j, kUserPermission, user->permission);
    ReadUnsigned(j, kUserReqPermission, user->requestPermission);
    // Weight, client type and user type go through ReadLow8, so values above 255 wrap instead of
    // being skipped.
    ReadLow8(j, kUserWeight, user->weight);
    ReadLow8(j, kUserClientType, user->clientType);
    ReadLow8(j, kUserType, user->userType);
    ReadUnsigned(j, kUserHandsupTimestamp, user->handsUpTime);
    ReadUnsigned(j, kUserAutoReqPermissionTimestamp, user->autoRequestTime);
    ReadText(j, kUserUserName, user->userName);
    auto videos = j.find(kUserVideo);
    // A missing or non-array video member leaves the decoded user with no sources.
    if (videos != j.end() && videos->is_array()) {
        for (const Json& item : *videos) {
            if (!item.is_object()) continue;
            auto id = item.find(kUserVideoSourceID);
            // An entry with a missing, non-string or empty id is logged and skipped, and the rest
            // of the array is still read.
            if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
                MTG_ERROR_UP("video source id empty");
                continue;
            }
            const std::string& sourceId = id->get_ref<const std::string&>();
            // Entries repeating an id merge into one source. A later entry overwrites the members
            // it carries.
            MtgUserVideo* video = user->getVideoInfoBySourceId(sourceId);
            if (!video) {
                user->videos.emplace_back();
                video = &user->videos.back();
            }
            video->sourceId = sourceId;
            video->uid = user->uid;
            ReadUnsigned(item, kUserVideoPermission, video->permission);
            ReadUnsigned(item, kUserVideoReqPermission, video->requestPermission);
            // The name defaults to the id and is replaced only by a string name member: an entry
            // with only the id cam1 gets the name cam1.
            video->sourceName = sourceId;
            ReadText(item, kUserVideoSourceName, video->sourceName);
            ReadUnsigned(item, kUserVideoStatus, video->status);
            ReadUnsigned(item, kUserVideoAutoReqPermissionTimestamp, video->autoRequestTime);
            auto first = item.find(kUserVideoAutoReqPermissionFirstly);
            // Only a JSON boolean is accepted here; 0 or 1 leave the flag as it was.
            if (first != item.end() && first->is_boolean()) video->firstAutoRequest = first->get<bool>();
        }
    }
    return kMtgOk;
}

// The display name comes from the engine, not the record. It is applied even if the record fails
// to decode, and a rename event fires only outside a join.
void MtgControlImpl::onUserExtendedData(MtgUser* user, const char* displayName, const char* text, bool join,
                                        bool announce) {
    if (!user) return;
    const std::string oldName = user->displayName;
    const std::string newName = displayName ? displayName : "";
    user->displayName = newName;
    MTG_INFO_UP("DNOld = " << oldName << ", DNNew = " << newName << ", bNotify = " << join);
    if (!join && m_ctrlHandler && oldName != newName)
        m_ctrlHandler->onModifyDisplayName(user->uid, oldName.c_str(), newName.c_str());

    MtgUser decoded;
    decoded.uid = user->uid;
    const int r = _decodeRosterData(&decoded, text);
    // On join, the user name and both types are copied before the decode result is checked. After
    // a failed decode they are the fresh MtgUser's defaults, and onUserJoin fires only when
    // announce is set.
    if (join) {
        user->userName = decoded.userName;
        user->clientType = decoded.clientType;
        user->userType = decoded.userType;
        if (m_handler && announce)
            m_handler->onUserJoin(user->uid, static_cast<MtgClientType>(user->clientType),
                                  user->displayName.c_str(), user->userName.c_str(),
                                  static_cast<MtgUserType>(user->userType));
    }
    // After a failed decode, permissions, status, weight and videos stay as stored.
    if (r != 0) {
        MTG_ERROR_UP("receive user data, update fail, reason = " << r);
        return;
    }
    // Permission handlers run before the status handler because onRemoteStatusChanged reads
    // stored->permission when deciding whether to report an audio broadcast.
    if (decoded.permission != user->permission) onRemotePermissionChanged(user, decoded.permission);
    if (decoded.requestPermission != user->requestPermission)
        onRemoteReqPermissionChanged(user, decoded.requestPermission);
    MTG_INFO_UP("uid = " << user->uid << ", old status = " << user->status << ", old permission = "
                         << user->permission << ", old reqPermission = " << user->requestPermission
                         << ", status = " << decoded.status << ", reqPermission = " << decoded.requestPermission
                         << ", permission = " << decoded.permission << ", userType = " << unsigned(decoded.userType));
    if (decoded.status != user->status) onRemoteStatusChanged(user, &decoded);
    if (decoded.weight != user->weight) onRemoteWeightChanged(user, decoded.weight);
    // Videos are always processed, since the handler compares each source by itself, including
    // removing the ones no longer listed.
    onRemoteVideoInfoChanged(user, &decoded);
}

void MtgControlImpl::onRemoteReqPermissionChanged(MtgUser* user, uint32_t reqPermission) {
    // The new value is stored before the handlers run. A flip of the audio bit in either direction
    // reaches _modifyAutoReqAudioPermission.
    const uint32_t old = user->requestPermission;
    user->requestPermission = reqPermission;
    if ((old ^ reqPermission) & kMtgPermissionAudio) _modifyAutoReqAudioPermission(user);
    MTG_INFO_UP("uid = " << user->uid << ",dn = " << user->displayName << ",reqPermission = " << old
                         << ", reqPermissionNew = " << reqPermission);
    if (m_ctrlHandler) m_ctrlHandler->onModifyReqPermission(user->uid, old, reqPermission);
}

void MtgControlImpl::onRemoteVideoPermissionChanged(MtgUser* /*user*/, MtgUserVideo* video, uint32_t oldPermission) {
    // The user is not needed here; the call forwards to the overload taking only the source.
    onRemoteVideoPermissionChanged(video, oldPermission);
}

void MtgControlImpl::onRemoteVideoReqPermissionChanged(MtgUser* user, MtgUserVideo* video, uint32_t oldReq) {
    // The only caller invokes this when the video bit of the request permission flipped. The new
    // value is already in video and the old one is passed in.
    _modifyAutoReqVideoPermission(video);
    MTG_INFO_UP("Video uid = " << user->uid << ",sn = " << video->sourceName << ",sourceID =" << video->sourceId
                               << ",reqPermissionNew = " << video->requestPermission
                               << ",reqPermissionOld = " << oldReq);
    if (m_ctrlHandler)
        m_ctrlHandler->onModifyReqVideoPermission(user->uid, video->sourceId.c_str(), oldReq,
                                                  video->requestPermission);
}

// Weight is stored without any event.
void MtgControlImpl::onRemoteWeightChanged(MtgUser* stored, uint8_t weight) { stored->weight = weight; }

void MtgControlImpl::onRemoteStatusChanged(MtgUser* stored, MtgUser* decoded) {
    const uint32_t uid = stored->uid;
    const uint32_t old = stored->status;
    MTG_INFO_UP("uid = " << uid << ", dn = " << stored->displayName << ", status = " << old
                         << ", permission = " << stored->permission << ", statusNew = " << decoded->status);
    // Status and auto-request time are copied before the audio gate below, so the gate clears the
    // bit from the stored copy as well.
    stored->status = decoded->status;
    stored->autoRequestTime = decoded->autoRequestTime;

    // Audio counts as on only once the collaboration engine reported the stream too.
    if (decoded->status & kMtgStatusAudioOn) {
        // The uid is recorded as claiming audio, but the bit is kept only if the uid is already in
        // m_audioStartedUids. Otherwise both copies lose the bit, so changed below shows no
        // audio-on and no broadcast event fires.
        if (!Contains(m_audioOnUids, uid)) m_audioOnUids.push_back(uid);
        if (!Contains(m_audioStartedUids, uid)) {
            stored->status &= ~uint32_t(kMtgStatusAudioOn);
            decoded->status &= ~uint32_t(kMtgStatusAudioOn);
        }
    } else {
        // Erase-remove drops every entry for this uid.
        m_audioOnUids.erase(std::remove(m_audioOnUids.begin(), m_audioOnUids.end(), uid), m_audioOnUids.end());
    }
    const uint32_t now = stored->status;
    // changed holds the bits that differ; each block below handles one of them.
    const uint32_t changed = old ^ now;
    auto audioStatus = [&](uint32_t value) {
        if (m_handler) m_handler->onRemoteAudioStatus(uid, static_cast<MtgDeviceStatus>(value));
    };

    if (changed & kMtgStatusAudioDevice) {
        if (now & kMtgStatusAudioDevice) {
            MTG_INFO_UP("remote audio insert, status = " << kStatusReady);
            audioStatus(kStatusReady);
        } else {
            // If the device goes away while audio was on, two events fire in order: ready, then
            // removed.
            if (old & kMtgStatusAudioOn) {
                MTG_INFO_UP("remote audio ready, status = " << kStatusReady);
                audioStatus(kStatusReady);
            }
            MTG_INFO_UP("remote audio remove, status = " << kStatusRemoved);
            audioStatus(kStatusRemoved);
        }
    }
    // Auto-request changes are acted on only while the device bit is set. The uid is queued once,
    // but waiting is reported every time the bit turns on.
    if ((changed & kMtgStatusAutoAudioRequest) && (now & kMtgStatusAudioDevice)) {
        auto same = [uid](const MtgUserItem& item) { return item.uid == uid; };
        if (now & kMtgStatusAutoAudioRequest) {
            if (std::none_of(m_autoReqAudioQueue.begin(), m_autoReqAudioQueue.end(), same))
                _insertAutoReqAudioPermission(stored);
            MTG_INFO_UP("uid = " << uid << ", audio autoReq, status = " << kStatusWaiting);
            audioStatus(kStatusWaiting);
        } else {
            auto it = std::find_if(m_autoReqAudioQueue.begin(), m_autoReqAudioQueue.end(), same);
            if (it != m_autoReqAudioQueue.end()) m_autoReqAudioQueue.erase(it);
            // When the request ends, ready is reported here only if audio neither changed nor is
            // on. Otherwise the audio-on block below reports the state.
            if (!(changed & kMtgStatusAudioOn) && !(now & kMtgStatusAudioOn)) {
                MTG_INFO_UP("uid = " << uid << ", remove audio autoReq, status = " << kStatusReady);
                audioStatus(kStatusReady);
            }
        }
    }
    // Turning audio off always reports ready. Turning it on reports broadcast only with audio
    // permission; without permission no event fires.
    if ((changed & kMtgStatusAudioOn) && (now & kMtgStatusAudioDevice)) {
        if (!(now & kMtgStatusAudioOn)) {
            MTG_INFO_UP("uid = " << uid << ", audio unbroadcast, status = " << kStatusReady);
            audioStatus(kStatusReady);
        } else if (stored->permission & kMtgPermissionAudio) {
            MTG_INFO_UP("uid = " << uid << ", audio broadcast, status = " << kStatusBroadcast);
            audioStatus(kStatusBroadcast);
        }
    }
    // Mute, hand and background changes each fire their own event. The hand event carries the
    // decoded hands-up time.
    if (changed & kMtgStatusRecordMuted) {
        const bool mute = now & kMtgStatusRecordMuted;
        MTG_INFO_UP("uid = " << uid << ", audio mute, mute = " << mute);
        if (m_handler) m_handler->onRemoteRecordMuteStatus(uid, mute);
    }
    if (changed & kMtgStatusHandUp) {
        const bool up = now & kMtgStatusHandUp;
        MTG_INFO_UP("uid = " << uid << ", hand up, status = " << up);
        if (m_ctrlHandler) m_ctrlHandler->onHandsUpStatus(uid, up, decoded->handsUpTime);
    }
    if (changed & kMtgStatusBackground) {
        const bool background = now & kMtgStatusBackground;
        MTG_INFO_UP("uid = " << uid << ", app background, status = " << background);
        if (m_ctrlHandler) m_ctrlHandler->onAppEnterBackgroundStatus(uid, background);
    }
}

void MtgControlImpl::onRemoteVideoInfoChanged(MtgUser* stored, MtgUser* decoded) {
    const uint32_t uid = stored->uid;
    // For a live user, events are limited to sources named in the synchronised layout, and those
    // sources are also mirrored in m_liveVideos.
    const bool liveUser = m_selfUser && m_selfUser->userType == kMtgUserLive;
    auto videoStatus = [&](const std::string& sourceId, uint32_t value, uint32_t cause) {
        if (m_handler)
            m_handler->onRemoteVideoStatus(uid, sourceId.c_str(), static_cast<MtgDeviceStatus>(value),
                                           static_cast<MtgOperateVideoCause>(cause));
    };

    // Sources that are gone.
    for (auto it = stored->videos.begin(); it != stored->videos.end();) {
        // First pass: stored sources missing from the decoded record are zeroed and erased. Only
        // non-live users get the removed event and the unsubscribe.
        if (decoded->getVideoInfoBySourceId(it->sourceId)) {
            ++it;
            continue;
        }
        it->status = 0;
        if (!liveUser) {
            MTG_INFO_UP("uid = " << uid << ",sourceID = " << it->sourceId << " , remote video remove, status = "
                                 << kStatusRemoved);
            // The id is copied before the callbacks, so what they receive does not depend on the
            // element that is erased afterwards.
            const std::string sourceId = it->sourceId;
            videoStatus(sourceId, kStatusRemoved, 0);
            unsubscribeVideo(uid, sourceId);
        }
        it = stored->videos.erase(it);
    }

    // n is modified too: the video gate clears its on bit, so later comparisons use the gated
    // value.
    for (MtgUserVideo& n : decoded->videos) {
        const std::string id = n.sourceId;
        bool notify = true;
        if (liveUser) {
            // A live user is notified of a source only when the layout holds a video item for this
            // uid and id.
            notify = m_syncLayout.getSyncSubItem(uid, id, kMtgDataVideo) != nullptr;
            MTG_INFO_UP("notify to app,uid = " << uid << ",sourceID = " << id << ",bNotify = " << notify);
        }
        MtgUserVideo* s = stored->getVideoInfoBySourceId(id);
        // A new source copies only id, uid, profile and stream mode. Its status and permissions
        // start at MtgUserVideo defaults, so the comparisons below treat every set bit as a
        // change.
        if (!s) {
            MtgUserVideo fresh;
            fresh.sourceId = id;
            fresh.uid = n.uid;
            fresh.profile = n.profile;
            fresh.streamMode = n.streamMode;
            stored->videos.push_back(fresh);
            s = &stored->videos.back();
            if (liveUser && notify) {
                m_liveVideos.push_back(new MtgUserVideo(*s));
                MTG_INFO_UP("video live add ,uid = " << uid << ",sourceID = " << id);
            }
        }
        // Video counts as on only once the collaboration engine reported the stream too.
        if (n.status & kMtgVideoOn) {
            // This is the same gate as audio, keyed by uid and source id: the on bit stays only
            // once m_videoStartedSources holds the source.
            if (std::none_of(m_videoOnSources.begin(), m_videoOnSources.end(),
                             [&](const MtgVideoBroadcaster& b) { return SameSource(b, uid, id); }))
                m_videoOnSources.push_back(MtgVideoBroadcaster{uid, id});
            if (std::none_of(m_videoStartedSources.begin(), m_videoStartedSources.end(),
                             [&](const MtgVideoBroadcaster& b) { return SameSource(b, uid, id); })) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << " ,videoenabled oxem recv, rtc not recv ");
                s->status &= ~uint32_t(kMtgVideoOn);
                n.status &= ~uint32_t(kMtgVideoOn);
            }
        } else {
            // A source not on is dropped from m_videoOnSources.
            m_videoOnSources.erase(std::remove_if(m_videoOnSources.begin(), m_videoOnSources.end(),
                                                  [&](const MtgVideoBroadcaster& b) { return SameSource(b, uid, id); }),
                                   m_videoOnSources.end());
        }
        const uint32_t oldStatus = s->status;
        s->status = n.status;
        s->autoRequestTime = n.autoRequestTime;
        s->firstAutoRequest = n.firstAutoRequest;
        const uint32_t changed = oldStatus ^ n.status;
        // poor is the masked bit itself, not 0 or 1, and is passed as the cause on ready events.
        const uint32_t poor = n.status & kMtgVideoPoorNetwork;

        // A device change is reported and unsubscribed in both directions, insert and remove.
        if ((changed & kMtgVideoDevice) && notify) {
            if (n.status & kMtgVideoDevice) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video insert, status = "
                                     << kStatusReady << ",cause=" << poor);
                videoStatus(id, kStatusReady, poor);
            } else {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remogte video remove, status = "
                                     << kStatusRemoved);
                videoStatus(id, kStatusRemoved, 0);
            }
            unsubscribeVideo(uid, id);
        }
        MTG_INFO_UP("uid = " << uid << ",dn = " << stored->displayName << ",sourceID = " << id
                             << ",video statusOld = " << oldStatus << ",video statusNew = " << n.status
                             << ",video permissionOld = " << s->permission << ",video permissionNew = "
                             << n.permission << ",video reqPermissionOld = " << s->requestPermission
                             << ",video reqPermissionNew = " << n.requestPermission);
        // Permissions are stored before the handlers run, and the old values are passed to them.
        // Stored values update even when not notifying.
        const uint32_t oldPermission = s->permission;
        const uint32_t oldReq = s->requestPermission;
        s->permission = n.permission;
        s->requestPermission = n.requestPermission;
        if (notify) {
            if ((oldPermission ^ n.permission) & kMtgPermissionVideo)
                onRemoteVideoPermissionChanged(stored, s, oldPermission);
            if ((oldReq ^ n.requestPermission) & kMtgPermissionVideo)
                onRemoteVideoReqPermissionChanged(stored, s, oldReq);
        }
        // The queue is kept up to date whatever notify says; only the status events depend on it.
        if (changed & kMtgVideoAutoRequest) {
            auto same = [&](const MtgUserVideoItem& item) { return item.uid == uid && item.sourceId == id; };
            if (n.status & kMtgVideoAutoRequest) {
                if (std::none_of(m_autoReqVideoQueue.begin(), m_autoReqVideoQueue.end(), same))
                    _insertAutoReqVideoPermission(s);
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video atuoReq, status = "
                                     << kStatusWaiting);
                if (notify) videoStatus(id, kStatusWaiting, 0);
            } else {
                auto it = std::find_if(m_autoReqVideoQueue.begin(), m_autoReqVideoQueue.end(), same);
                if (it != m_autoReqVideoQueue.end()) m_autoReqVideoQueue.erase(it);
                // Ready is reported only if video neither changed nor is on, leaving that case to
                // the block below.
                if (!(changed & kMtgVideoOn) && !(s->status & kMtgVideoOn)) {
                    MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video remove atuoReq, status = "
                                         << kStatusReady);
                    if (notify) videoStatus(id, kStatusReady, 0);
                }
            }
        }
        // Turning video off reports ready with the poor-network cause and unsubscribes. Turning it
        // on reports broadcast only with both the device and the permission, and otherwise only
        // logs.
        if ((changed & kMtgVideoOn) && notify) {
            if (!(n.status & kMtgVideoOn)) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video unbroadcast, status = "
                                     << kStatusReady << ",cause=" << poor);
                videoStatus(id, kStatusReady, poor);
                unsubscribeVideo(uid, id);
            } else if (!(n.status & kMtgVideoDevice)) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", no video device");
            } else if (n.permission & kMtgPermissionVideo) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video broadcast, status = "
                                     << kStatusBroadcast);
                videoStatus(id, kStatusBroadcast, 0);
            } else {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", no video permission");
            }
        }
        // The stored name always follows the record, while the rename event depends on notify.
        if (s->sourceName != n.sourceName) {
            const std::string oldName = s->sourceName;
            s->sourceName = n.sourceName;
            if (notify && m_handler)
                m_handler->onModifyVideoSourceName(uid, id.c_str(), oldName.c_str(), s->sourceName.c_str());
        }
        // The first matching live copy is overwritten with the whole stored source.
        if (liveUser && notify) {
            for (MtgUserVideo* live : m_liveVideos)
                if (live->uid == uid && live->sourceId == id) {
                    *live = *s;
                    break;
                }
        }
    }
}

}  // namespace mtg
