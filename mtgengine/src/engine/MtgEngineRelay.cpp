// The engine object's media, canvas and message operations, and the relay of the collaboration engine's
// events and statistics to the participants, the control object and the engine's own event handler and
// statistics observer. Everything runs on the engine thread; onward calls are skipped when nobody listens.
#include <cstring>
#include <nlohmann/json.hpp>

#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "modules/MtgModuleCores.h"
#include "mtg/IMtgStats.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgBase64.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

using Json = nlohmann::json;

// Largest peer message in bytes, counting the terminating NUL; the same limit applies when sending
// and when receiving, so any message this side can send also passes the receiving check.
constexpr size_t kMtgPeerMessageMax = 10240;
// Compared against the collaboration engine's device state after a cast to int; used for both
// audio and video devices.
constexpr int kDeviceRemoved = 1;
// Compared against the audio device type after a cast to int; the same value as kCameraDevice, but
// used only against the audio type.
constexpr int kRecordDevice = 1;
constexpr int kPlaybackDevice = 2;
constexpr int kCameraDevice = 1;

// Copies a fixed 256-byte source id; the target is zeroed first and at most 255 bytes are copied,
// so the result stays NUL-terminated even when the input fills all 256 bytes.
void CopySource(char (&to)[256], const char (&from)[256]) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from, strnlen(from, sizeof from - 1));
}

// Compact dump with no indent; invalid UTF-8 in a string is replaced with U+FFFD rather than
// throwing, so text from the application cannot make the send path throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// ----- media operations: the control object's, on the engine thread -----

#define MTG_CONTROL(call) \
    return _onEngineThread([=, this]() -> int32_t { return m_control ? m_control->call : kMtgErrState; })

// Each of these runs the control object's call on the engine thread and returns its result, or
// kMtgErrState when no control object exists; arguments are captured by value, pointers included.
int32_t MtgEngineImpl::openAudio() { MTG_CONTROL(openAudio()); }
int32_t MtgEngineImpl::closeAudio() { MTG_CONTROL(closeAudio()); }
int32_t MtgEngineImpl::setRecordMute(bool mute) { MTG_CONTROL(setRecordMute(mute)); }
int32_t MtgEngineImpl::openVideo(MtgVideoProfileType profile, const char* sourceId, MtgVideoStreamMode mode) {
    MTG_CONTROL(openVideo(profile, sourceId, mode));
}
int32_t MtgEngineImpl::closeVideo(const char* sourceId) { MTG_CONTROL(closeVideo(sourceId)); }
int32_t MtgEngineImpl::closeVideoWithReason(const char* sourceId, MtgOperateVideoCause cause) {
    MTG_CONTROL(closeVideoWithReason(sourceId, cause));
}
// The force flag is passed on unchanged; what it changes is decided by the control object.
int32_t MtgEngineImpl::openRemoteAudio(uint32_t uid, bool force) { MTG_CONTROL(openRemoteAudio(uid, force)); }
int32_t MtgEngineImpl::closeRemoteAudio(uint32_t uid, bool force) { MTG_CONTROL(closeRemoteAudio(uid, force)); }
int32_t MtgEngineImpl::openRemoteVideo(uint32_t uid, const char* sourceId, MtgVideoProfileType profile) {
    MTG_CONTROL(openRemoteVideo(uid, sourceId, profile));
}
int32_t MtgEngineImpl::closeRemoteVideo(uint32_t uid, const char* sourceId) {
    MTG_CONTROL(closeRemoteVideo(uid, sourceId));
}

#undef MTG_CONTROL

// ----- subscriptions, canvases, audio dump and mode -----

int32_t MtgEngineImpl::subscribeAudio(uint32_t uid) {
    // Subscribing needs a known participant whose status has the audio-on bit; unknown
    // participants give kMtgErrInvalidArg and muted ones give kMtgErrState, both before the
    // collaboration engine is asked.
    return _onEngineThread([this, uid]() -> int32_t {
        const MtgUser* user = m_userManager->getUserInfo(uid);
        if (!user) {
            MTG_ERROR_UP("not find user,uid=" << uid);
            return kMtgErrInvalidArg;
        }
        if (!(user->status & kMtgStatusAudioOn)) {
            MTG_ERROR_UP("audio not enable,uid=" << uid);
            return kMtgErrState;
        }
        return m_tyxEngine->subscribeAudio(uid);
    });
}

// Unsubscribing is passed straight on, with no check of the participant list.
int32_t MtgEngineImpl::unsubscribeAudio(uint32_t uid) {
    return _onEngineThread([this, uid]() -> int32_t { return m_tyxEngine->unsubscribeAudio(uid); });
}

int32_t MtgEngineImpl::subscribeVideo(uint32_t uid, MtgVideoProfileType profile, const char* sourceId) {
    // A null sourceId is looked up as the empty string, so the participant's video stored under an
    // empty id matches it; the collaboration engine still receives the original pointer, null
    // included.
    return _onEngineThread([this, uid, profile, sourceId]() -> int32_t {
        MtgUser* user = m_userManager->getUserInfo(uid);
        if (!user) {
            MTG_ERROR_UP("not find user,uid=" << uid);
            return kMtgErrInvalidArg;
        }
        const std::string id = sourceId ? sourceId : "";
        const MtgUserVideo* video = user->getVideoInfoBySourceId(id);
        if (!video) {
            MTG_ERROR_UP("not find video,uid=" << uid << ",sourceId=" << id);
            return kMtgErrInvalidArg;
        }
        // The video must carry the kMtgVideoOn bit; a known but stopped source gives kMtgErrState
        // rather than kMtgErrInvalidArg.
        if (!(video->status & kMtgVideoOn)) {
            MTG_ERROR_UP("video not enable,uid=" << uid << ",sourceId=" << id);
            return kMtgErrState;
        }
        // The profile enum is cast value for value into the collaboration engine's type, so both
        // enums must keep the same numbering.
        return m_tyxEngine->subscribeVideo(uid, static_cast<tyx::TyxVideoProfileType>(profile), sourceId);
    });
}

int32_t MtgEngineImpl::unsubscribeVideo(uint32_t uid, const char* sourceId) {
    return _onEngineThread(
        [this, uid, sourceId]() -> int32_t { return m_tyxEngine->unsubscribeVideo(uid, sourceId); });
}

// Canvas calls go to the collaboration engine with no check against the participant list; the
// render mode is cast value for value.
int32_t MtgEngineImpl::addOrUpdateVideoCanvas(void* view, uint32_t uid, MtgVideoRenderMode mode, const char* bkColor,
                                              const char* sourceId) {
    return _onEngineThread([=, this]() -> int32_t {
        return m_tyxEngine->addOrUpdateVideoCanvas(view, uid, static_cast<tyx::TyxVideoRenderMode>(mode), bkColor,
                                                   sourceId);
    });
}

// The canvas is identified by its view pointer alone.
int32_t MtgEngineImpl::removeVideoCanvas(void* view) {
    return _onEngineThread([this, view]() -> int32_t { return m_tyxEngine->removeVideoCanvas(view); });
}

int32_t MtgEngineImpl::startAudioDump(const char* filePath, int64_t maxFileSize) {
    // The size limit is widened to long long for the collaboration engine's signature.
    return _onEngineThread(
        [=, this]() -> int32_t { return m_tyxEngine->startAudioDump(filePath, static_cast<long long>(maxFileSize)); });
}

int32_t MtgEngineImpl::stopAudioDump() {
    return _onEngineThread([this]() -> int32_t { return m_tyxEngine->stopAudioDump(); });
}

int32_t MtgEngineImpl::setAudioMode(MtgAudioMode mode) {
    // The audio mode enum is cast value for value into the collaboration engine's type.
    return _onEngineThread(
        [this, mode]() -> int32_t { return m_tyxEngine->setAudioMode(static_cast<tyx::TyxAudioMode>(mode)); });
}

// ----- application data and chat -----

int32_t MtgEngineImpl::_sendPeerJson(uint32_t uid, const std::string& json) {
    // The NUL is sent as well, so a 10239-character JSON text is 10240 bytes and accepted, while
    // 10240 characters give 10241 bytes and kMtgErrTooLong.
    if (json.size() + 1 > kMtgPeerMessageMax) {
        MTG_ERROR("peer message too long, size = " << json.size() + 1 << ", uid = " << uid);
        return kMtgErrTooLong;
    }
    // Length includes the terminating NUL that c_str guarantees, matching the receiver's check for
    // a NUL within the data.
    return m_tyxEngine->sendMessage(uid, reinterpret_cast<const unsigned char*>(json.c_str()),
                                    static_cast<unsigned>(json.size() + 1));
}

int32_t MtgEngineImpl::sendMessage(uint32_t uid, const char* text) {
    return _onEngineThread([this, uid, text]() -> int32_t {
        // Null or empty text is refused before any JSON is built.
        if (!text || !*text) return kMtgErrInvalidArg;
        // Text goes out under "ad" with msgId 0 and no "adet" key.
        return _sendPeerJson(uid, Dump(Json{{"ad", text}, {"msgId", 0}}));
    });
}

int32_t MtgEngineImpl::sendMessage(uint32_t uid, const uint8_t* data, uint32_t length) {
    return _onEngineThread([this, uid, data, length]() -> int32_t {
        // Binary data is Base64-encoded into "ad" and marked with "adet" 1; the size limit applies
        // to the encoded JSON, so roughly three quarters of the limit is left for raw bytes.
        if (!data || length == 0) return kMtgErrInvalidArg;
        return _sendPeerJson(uid, Dump(Json{{"ad", Base64::Encode(data, length)}, {"adet", 1}, {"msgId", 0}}));
    });
}

int32_t MtgEngineImpl::sendChat(uint32_t receiverUid, const char* receiverName, const char* text) {
    return _onEngineThread([this, receiverUid, receiverName, text]() -> int32_t {
        if (!text || !*text) return kMtgErrInvalidArg;
        // The sender's uid and display name come from m_selfUser, and "t" carries _serverTime at
        // the moment of sending.
        Json j{{"msg", text},
               {"msgId", 19},
               {"sid", m_selfUser->uid},
               {"sn", m_selfUser->displayName},
               {"rid", receiverUid},
               {"t", _serverTime()}};
        // The receiver name is added only when given; a null name leaves "rn" out of the message.
        if (receiverName) j["rn"] = receiverName;
        // The chat goes to receiverUid alone through the same size check as the other messages.
        return _sendPeerJson(receiverUid, Dump(j));
    });
}

// ----- participants -----

void MtgEngineImpl::onUserJoin(unsigned uid, const char* name, const char* extendedData) {
    // Events arriving before m_ready are dropped and not queued, so a participant who joined
    // earlier is missed.
    if (!m_ready) return;
    // During the join with the host role a participant of the old conference is one the application lists.
    const bool known = m_hostRejoin && m_hostRejoinUids.erase(uid) != 0;
    m_outageUids.erase(uid);  // back after the lost connection: announced again like any join
    // A null user from the manager ends the join without telling the control object.
    MtgUser* user = m_userManager->onUserJoin(uid, name);
    if (!user) return;
    // The last argument is true unless the uid was already known, and true marks this as a join
    // where onUserInfo passes false.
    m_control->onUserExtendedData(user, name, extendedData, true, !known);
    // Runs after the control object has seen the extended data, so the manager's follow-up sees a
    // fully filled user.
    m_userManager->onAfterUserJoin(user);
}

void MtgEngineImpl::onUserInfo(unsigned uid, const char* name, const char* extendedData) {
    if (!m_ready) return;
    // Only participants already in the manager are updated; an update for an unknown uid is logged
    // and dropped.
    MtgUser* user = m_userManager->getUserInfo(uid);
    if (!user) {
        MTG_ERROR("not find user, uid = " << uid);
        return;
    }
    m_control->onUserExtendedData(user, name, extendedData, false);
}

void MtgEngineImpl::onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) {
    if (!m_ready) return;
    // The control object hears of every leave, even for a uid the manager does not know; the
    // manager and the event handler hear only of known ones.
    m_control->onUserLeave(uid, static_cast<MtgUserLeaveCause>(cause));
    if (!m_userManager->getUserInfo(uid)) return;
    // The manager is told before the application's handler, so the handler sees the participant
    // list without the leaver.
    m_userManager->onUserLeave(uid, static_cast<MtgUserLeaveCause>(cause));
    if (m_evHandler) m_evHandler->onUserLeave(uid, static_cast<MtgUserLeaveCause>(cause));
}

void MtgEngineImpl::onUserAudioStart(unsigned uid) {
    // Audio and video starts and stops go to the control object only; nothing here tells the event
    // handler directly.
    if (m_ready) m_control->onUserAudioStart(uid);
}
void MtgEngineImpl::onUserAudioStop(unsigned uid) {
    if (m_ready) m_control->onUserAudioStop(uid);
}
void MtgEngineImpl::onUserVideoStart(unsigned uid, const char* sourceId) {
    if (m_ready) m_control->onUserVideoStart(uid, sourceId);
}
void MtgEngineImpl::onUserVideoStop(unsigned uid, const char* sourceId) {
    if (m_ready) m_control->onUserVideoStop(uid, sourceId);
}
void MtgEngineImpl::onUserAudioMute(unsigned uid) {
    // A mute is relayed as an audio stop and an unmute as an audio start, so the control object
    // treats both the same way.
    if (m_ready) m_control->onUserAudioStop(uid);
}
void MtgEngineImpl::onUserAudioUnmute(unsigned uid) {
    if (m_ready) m_control->onUserAudioStart(uid);
}

// ----- plain relays -----

void MtgEngineImpl::onFirstVideoFrame(const char* sourceId, int width, int height, tyx::TyxVideoRotation rotation) {
    // Relays below pass values on, casting enums value for value, and do nothing when no event
    // handler is set; they do not wait for m_ready.
    if (m_evHandler) m_evHandler->onFirstVideoFrame(sourceId, width, height, static_cast<MtgVideoRotation>(rotation));
}
void MtgEngineImpl::onVideoSizeChanged(const char* sourceId, unsigned width, unsigned height,
                                       tyx::TyxVideoRotation rotation) {
    if (m_evHandler)
        m_evHandler->onVideoSizeChanged(sourceId, width, height, static_cast<MtgVideoRotation>(rotation));
}
void MtgEngineImpl::onRecordVolumeIndication(unsigned volume) {
    if (m_evHandler) m_evHandler->onRecordVolumeIndication(volume);
}
void MtgEngineImpl::onPlaybackVolumeIndication(unsigned volume) {
    if (m_evHandler) m_evHandler->onPlaybackVolumeIndication(volume);
}
void MtgEngineImpl::onUserFirstVideoFrame(unsigned uid, const char* sourceId, int width, int height,
                                          tyx::TyxVideoRotation rotation) {
    if (m_evHandler)
        m_evHandler->onUserFirstVideoFrame(uid, sourceId, width, height, static_cast<MtgVideoRotation>(rotation));
}
void MtgEngineImpl::onUserVideoSizeChanged(unsigned uid, const char* sourceId, unsigned width, unsigned height,
                                           tyx::TyxVideoRotation rotation) {
    if (m_evHandler)
        m_evHandler->onUserVideoSizeChanged(uid, sourceId, width, height, static_cast<MtgVideoRotation>(rotation));
}
void MtgEngineImpl::onUserAudioVolumeIndication(unsigned uid, unsigned volume) {
    if (m_evHandler) m_evHandler->onUserAudioVolumeIndication(uid, volume);
}
void MtgEngineImpl::onActiveSpeaker(const unsigned* uids, unsigned count) {
    if (m_evHandler) m_evHandler->onActiveSpeaker(uids, count);
}
void MtgEngineImpl::onNetworkQuality(unsigned sendQuality, unsigned recvQuality) {
    if (m_evHandler) m_evHandler->onNetworkQuality(sendQuality, recvQuality);
}
void MtgEngineImpl::onRoomFailover(tyx::TyxFailoverState state) {
    // The room failover is reported to the application as a meeting failover.
    if (m_evHandler) m_evHandler->onMeetingFailover(static_cast<MtgFailoverState>(state));
}

// ----- peer messages -----

void MtgEngineImpl::onMessage(unsigned senderUid, const unsigned char* data, unsigned length) {
    // Incoming data must hold a NUL within its length; the JSON before the first NUL is checked,
    // but the control object receives the whole buffer.
    if (!m_ready) return;
    if (!data || length == 0) {
        MTG_ERROR("message data error");
        return;
    }
    // Matches the sending limit: 10240 bytes including the NUL are accepted, 10241 are dropped.
    if (length > kMtgPeerMessageMax) {
        MTG_ERROR("message too long dropped, length = " << length << ", fromUid = " << senderUid);
        return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // For example, {"msgId":1} is 11 characters; sent with its NUL, length is 12 and size 11, so
    // it passes, while the same 11 bytes without the NUL give size equal to length and are
    // dropped.
    const size_t size = strnlen(text, length);
    if (size == length) {
        MTG_ERROR("message without its terminating NUL dropped, fromUid = " << senderUid);
        return;
    }
    const std::string_view body(text, size);
    // Nesting depth is checked before parsing, and only the size is logged, so a deeply nested
    // body is never parsed or printed.
    if (!MtgJsonDepthWithin(body)) {
        MTG_ERROR("json = (" << size << " bytes)");
        MTG_ERROR("json exception = nested too deep");
        return;
    }
    // Parsing without exceptions; a parse failure yields a discarded value instead of throwing.
    const Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        MTG_ERROR("json = " << body);
        MTG_ERROR("json exception = parse error");
        return;
    }
    // Valid JSON that is not an object, or lacks a non-negative integer msgId, is ignored
    // silently; a negative or fractional msgId fails is_number_unsigned.
    if (!j.is_object()) return;
    auto id = j.find("msgId");
    if (id == j.end() || !id->is_number_unsigned()) return;
    MTG_INFO("msgId = " << id->get<uint64_t>() << ",fromUid=" << senderUid);
    // msgId 1 is handled here by _onKickOut and never reaches the control object.
    if (id->get<uint64_t>() == 1) {
        _onKickOut(senderUid);
        return;
    }
    // The original bytes and length go on, NUL included, so the control object parses the message
    // again.
    m_control->onMessage(senderUid, data, length);
}

// ----- devices -----

void MtgEngineImpl::onRecordDeviceSelect(const char* deviceId) {
    // A null id becomes the empty string; with no device selected yet it then equals the stored
    // empty id and is dropped as a repeat.
    const std::string id = deviceId ? deviceId : "";
    if (id == m_selectedRecordDevice) {
        MTG_ERROR("device id equal");
        return;
    }
    // An empty stored id means no device was selected yet, and only that first selection tells the
    // control object that a record device exists.
    const bool first = m_selectedRecordDevice.empty();
    m_selectedRecordDevice = id;
    if (first) {
        if (m_control) m_control->setRecordDevice(true);
    } else {
        // A later selection of a different device only replaces the stored id; the control object
        // is not told again.
        MTG_WARN("device has bind, new deviceid = " << id);
    }
}

void MtgEngineImpl::onPlaybackDeviceSelect(const char* deviceId) {
    const std::string id = deviceId ? deviceId : "";
    if (id == m_selectedPlaybackDevice) {
        MTG_ERROR("device id equal");
        return;
    }
    // Playback selection follows the same rules as record selection: first selection tells the
    // control object, later ones only replace the id.
    const bool first = m_selectedPlaybackDevice.empty();
    m_selectedPlaybackDevice = id;
    if (first) {
        if (m_control) m_control->setPlaybackDevice(true);
    } else {
        MTG_WARN("device has bind, new deviceid = " << id);
    }
}

void MtgEngineImpl::onAudioDeviceStateChanged(const char* deviceId, tyx::TyxAudioDeviceType type,
                                              tyx::TyxAudioDeviceState state) {
    const std::string id = deviceId ? deviceId : "";
    // Only the removal of the selected device counts; the id is cleared so the next selection
    // counts as a first one and tells the control object again.
    if (static_cast<int>(state) == kDeviceRemoved && m_control) {
        if (static_cast<int>(type) == kPlaybackDevice && !m_selectedPlaybackDevice.empty() &&
            id == m_selectedPlaybackDevice) {
            m_control->setPlaybackDevice(false);
            m_selectedPlaybackDevice.clear();
        } else if (static_cast<int>(type) == kRecordDevice && !m_selectedRecordDevice.empty() &&
                   id == m_selectedRecordDevice) {
            m_control->setRecordDevice(false);
            m_selectedRecordDevice.clear();
        }
    }
    // The event handler hears every audio device change, with the original deviceId pointer, after
    // any release above.
    if (m_evHandler)
        m_evHandler->onAudioDeviceStateChanged(deviceId, static_cast<MtgAudioDeviceType>(type),
                                               static_cast<MtgAudioDeviceState>(state));
}

void MtgEngineImpl::onVideoDeviceSelect(const char* deviceId, const char* sourceId, const char* deviceName) {
    const std::string id = deviceId ? deviceId : "";
    const std::string name = deviceName ? deviceName : "";
    MTG_INFO("deviceID = " << id << ", sourceID" << (sourceId ? sourceId : "") << ",deviceName = " << name);
    // A null sourceId skips this loop, since it would then unbind rather than bind.
    if (sourceId) {
        // One camera feeds one source: a camera that fed this source before has been replaced.
        for (auto other = m_cameraBindings.begin(); other != m_cameraBindings.end();)
            other = other->first != id && other->second.sourceId == sourceId ? m_cameraBindings.erase(other)
                                                                               : std::next(other);
    }
    auto it = m_cameraBindings.find(id);
    if (it == m_cameraBindings.end()) {
        // An unknown camera with no source has nothing to release, so only a log line results.
        if (!sourceId) {
            MTG_INFO("not bind this deviceID = " << id << ",deviceName = " << name);
            return;
        }
        // The device name also serves as the source name.
        m_cameraBindings.emplace(id, MtgVideoDeviceInfo{id, name, sourceId, name});
        if (m_control) m_control->setVideoDevice(true, sourceId, deviceName);
        return;
    }
    if (!sourceId) {
        // The bound source id is copied before erase, since erase destroys the string the call
        // below needs.
        const std::string bound = it->second.sourceId;
        m_cameraBindings.erase(it);
        if (m_control) m_control->setVideoDevice(false, bound.c_str(), nullptr);
        return;
    }
    // Rebinding a known camera refreshes both names and tells the control object as a new binding.
    it->second.deviceName = name;
    it->second.sourceName = name;
    // The camera now feeds the source of this call: keeping the old one would later release the wrong
    // source when the camera goes.
    it->second.sourceId = sourceId;
    if (m_control) m_control->setVideoDevice(true, sourceId, deviceName);
}

void MtgEngineImpl::onVideoDeviceStateChanged(const char* deviceId, tyx::TyxVideoDeviceType type,
                                              tyx::TyxVideoDeviceState state) {
    const std::string id = deviceId ? deviceId : "";
    // Only a removed camera with a binding releases anything; other video device changes go
    // straight to the event handler.
    if (static_cast<int>(type) == kCameraDevice && static_cast<int>(state) == kDeviceRemoved) {
        auto it = m_cameraBindings.find(id);
        if (it != m_cameraBindings.end()) {
            const std::string bound = it->second.sourceId;
            // The handler hears of the removal with the bound source before the binding and the
            // control object's source are released, and the general event follows afterwards.
            if (m_evHandler)
                m_evHandler->onVideoDeviceStateChangedBefore(deviceId, bound.c_str(),
                                                             static_cast<MtgVideoDeviceType>(type),
                                                             static_cast<MtgVideoDeviceState>(state));
            m_cameraBindings.erase(it);
            if (m_control) m_control->setVideoDevice(false, bound.c_str(), nullptr);
        }
    }
    if (m_evHandler)
        m_evHandler->onVideoDeviceStateChanged(deviceId, static_cast<MtgVideoDeviceType>(type),
                                               static_cast<MtgVideoDeviceState>(state));
}

void MtgEngineImpl::onLiveLayoutInfo(const char* json) {
    // Layout JSON goes to the control object unparsed, whether or not m_ready is set.
    if (m_control) m_control->onLiveLayoutInfo(json);
}

// ----- statistics: each record copied field by field into a zeroed record of ours -----

namespace {

// Zero-initialising the record first leaves every field not copied here, padding included, at
// zero.
MtgEngineVideoSendStats ToMtg(const tyx::TyxEngineVideoSendStats& s) {
    MtgEngineVideoSendStats m{};
    m.uid = s.uid;
    CopySource(m.sourceID, s.sourceID);
    // Counters are converted by static_cast, so values too large for the target width wrap rather
    // than saturate.
    m.bytesSent = static_cast<uint64_t>(s.bytesSent);
    m.packetsSent = static_cast<uint32_t>(s.packetsSent);
    m.packetsLost = static_cast<uint32_t>(s.packetsLost);
    m.width = static_cast<uint32_t>(s.width);
    m.height = static_cast<uint32_t>(s.height);
    m.framerate = static_cast<uint32_t>(s.framerate);
    m.plisReceived = static_cast<uint32_t>(s.plisReceived);
    return m;
}

MtgEngineVideoRecvStats ToMtg(const tyx::TyxEngineVideoRecvStats& s) {
    MtgEngineVideoRecvStats m{};
    m.uid = s.uid;
    CopySource(m.sourceID, s.sourceID);
    m.bytesReceived = static_cast<uint64_t>(s.bytesReceived);
    m.packetsReceived = static_cast<uint32_t>(s.packetsReceived);
    m.packetsLost = static_cast<uint32_t>(s.packetsLost);
    m.width = static_cast<uint32_t>(s.width);
    m.height = static_cast<uint32_t>(s.height);
    m.framerate = static_cast<uint32_t>(s.framerate);
    m.plisSent = static_cast<uint32_t>(s.plisSent);
    return m;
}

MtgEngineVideoSendBweStats ToMtg(const tyx::TyxEngineVideoSendBweStats& s) {
    MtgEngineVideoSendBweStats m{};
    m.uid = s.uid;
    m.availableSendBandwidth = static_cast<uint32_t>(s.availableSendBandwidth);
    m.targetSendBandwidth = static_cast<uint32_t>(s.targetSendBandwidth);
    m.targetEncBitrate = static_cast<uint32_t>(s.targetEncBitrate);
    m.actualEncBitrate = static_cast<uint32_t>(s.actualEncBitrate);
    m.transmitBitrate = static_cast<uint32_t>(s.transmitBitrate);
    m.retransmitBitrate = static_cast<uint32_t>(s.retransmitBitrate);
    // bucketDelay is copied without a cast, so its type must fit the target field.
    m.bucketDelay = s.bucketDelay;
    return m;
}

// Only the uid, the source id and the available bandwidth are carried over.
MtgEngineVideoRecvBweStats ToMtg(const tyx::TyxEngineVideoRecvBweStats& s) {
    MtgEngineVideoRecvBweStats m{};
    m.uid = s.uid;
    CopySource(m.sourceID, s.sourceID);
    m.availableReceiveBandwidth = static_cast<uint32_t>(s.availableReceiveBandwidth);
    return m;
}

}  // namespace

// Most handlers convert even without an observer; the screen-share and receive bandwidth handlers
// check first and skip the copy.
void MtgEngineImpl::onVideoSendStats(tyx::TyxEngineVideoSendStats& stats) {
    MtgEngineVideoSendStats m = ToMtg(stats);
    if (m_statsObserver) m_statsObserver->onVideoSendStats(m);
}
void MtgEngineImpl::onVideoRecvStats(tyx::TyxEngineVideoRecvStats& stats) {
    MtgEngineVideoRecvStats m = ToMtg(stats);
    if (m_statsObserver) m_statsObserver->onVideoRecvStats(m);
}
void MtgEngineImpl::onAudioSendStats(tyx::TyxEngineAudioSendStats& stats) {
    MtgEngineAudioSendStats m{};
    m.uid = stats.uid;
    m.bytesSent = static_cast<uint64_t>(stats.bytesSent);
    m.packetsSent = static_cast<uint32_t>(stats.packetsSent);
    m.packetsLost = static_cast<uint32_t>(stats.packetsLost);
    // The input level is narrowed to 16 bits.
    m.inputLevel = static_cast<uint16_t>(stats.inputLevel);
    if (m_statsObserver) m_statsObserver->onAudioSendStats(m);
}
void MtgEngineImpl::onAudioRecvStats(tyx::TyxEngineAudioRecvStats& stats) {
    MtgEngineAudioRecvStats m{};
    m.uid = stats.uid;
    m.bytesReceived = static_cast<uint64_t>(stats.bytesReceived);
    m.packetsReceived = static_cast<uint32_t>(stats.packetsReceived);
    m.packetsLost = static_cast<uint32_t>(stats.packetsLost);
    m.outputLevel = static_cast<uint16_t>(stats.outputLevel);
    // The decoding counters are converted one by one to 32 bits.
    m.decodingNormal = static_cast<uint32_t>(stats.decodingNormal);
    m.decodingPLC = static_cast<uint32_t>(stats.decodingPLC);
    m.decodingPLCCNG = static_cast<uint32_t>(stats.decodingPLCCNG);
    if (m_statsObserver) m_statsObserver->onAudioRecvStats(m);
}
void MtgEngineImpl::onVideoSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) {
    MtgEngineVideoSendBweStats m = ToMtg(stats);
    if (m_statsObserver) m_statsObserver->onVideoSendBweStats(m);
}
void MtgEngineImpl::onVideoRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) {
    if (!m_statsObserver) return;
    MtgEngineVideoRecvBweStats m = ToMtg(stats);
    m_statsObserver->onVideoRecvBweStats(m);
}
void MtgEngineImpl::onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats& stats) {
    // Aggregate initialisation: the order must follow the declaration order of
    // MtgEngineOtherDataSendStats.
    MtgEngineOtherDataSendStats m{stats.bytesSent, stats.bytesLost};
    if (m_statsObserver) m_statsObserver->onOtherDataSendStats(m);
}
void MtgEngineImpl::onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats& stats) {
    // Likewise follows the declaration order of MtgEngineOtherDataRecvStats.
    MtgEngineOtherDataRecvStats m{stats.bytesReceived, stats.bytesLost};
    if (m_statsObserver) m_statsObserver->onOtherDataRecvStats(m);
}
// Screen-share records reuse the video record types and ToMtg conversions, and go to their own
// observer methods.
void MtgEngineImpl::onScreenShareSendStats(tyx::TyxEngineVideoSendStats& stats) {
    if (!m_statsObserver) return;
    MtgEngineVideoSendStats m = ToMtg(stats);
    m_statsObserver->onScreenShareSendStats(m);
}
void MtgEngineImpl::onScreenShareRecvStats(tyx::TyxEngineVideoRecvStats& stats) {
    if (!m_statsObserver) return;
    MtgEngineVideoRecvStats m = ToMtg(stats);
    m_statsObserver->onScreenShareRecvStats(m);
}
void MtgEngineImpl::onScreenShareSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) {
    if (!m_statsObserver) return;
    MtgEngineVideoSendBweStats m = ToMtg(stats);
    m_statsObserver->onScreenShareSendBweStats(m);
}
void MtgEngineImpl::onScreenShareRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) {
    if (!m_statsObserver) return;
    MtgEngineVideoRecvBweStats m = ToMtg(stats);
    m_statsObserver->onScreenShareRecvBweStats(m);
}
void MtgEngineImpl::onSystemStats(tyx::TyxEngineSystemStats& stats) {
    // The system figures are copied without casts, so each source field must fit its target.
    MtgEngineSystemStats m{};
    m.totalCpuUsage = stats.totalCpuUsage;
    m.idleCpuUsage = stats.idleCpuUsage;
    m.totalPhys = stats.totalPhys;
    m.workingSetSize = stats.workingSetSize;
    m.memoryLoad = stats.memoryLoad;
    if (m_statsObserver) m_statsObserver->onSystemStats(m);
}

}  // namespace mtg
