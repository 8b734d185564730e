// The local user's microphone, speaker and cameras (open, close, mute, a device appearing or going) and the
// host's commands to another participant's media (peer messages 2-9). Each local operation checks the own
// devices and permissions before the collaboration engine is asked to send or stop, writes the result into
// the own record, publishes it as roster data and tells the engine handler; the remote operations change
// nothing locally, the target decides. Engine thread only.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "tyx/IAudioDeviceManager.h"
#include "user/MtgUser.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

using Json = nlohmann::json;

// This result is returned whenever the needed device bit is absent.
constexpr int kNoDevice = 10004;
// These are the device status values handed to the handler, as the log lines name them: none,
// ready and broadcast.
constexpr uint32_t kStatusNone = 0, kStatusReady = 1, kStatusBroadcast = 3;

MtgDeviceStatus Status(uint32_t v) {
    return static_cast<MtgDeviceStatus>(v);
}

// Dump writes compact output and replaces invalid UTF-8 instead of throwing, so a source id with
// bad bytes cannot make serialisation fail.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// ----- local audio -----

int MtgControlImpl::openAudio() {
    // The checks run in order: state, device, permission, already on. The engine is started before
    // the on bit is set, so if it fails nothing is changed, published or reported.
    if (!m_selfUser || !m_engine) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    if (!(self.status & kMtgStatusAudioDevice)) return kNoDevice;
    if (!(self.permission & kMtgPermissionAudio)) return kMtgErrNoRight;
    if (self.status & kMtgStatusAudioOn) return kMtgErrAlreadyInPlace;
    int r = m_engine->startAudio();
    if (r != 0) return r;
    self.status |= kMtgStatusAudioOn;
    _publishMyRosterData();
    MTG_INFO_UP("local audio broadcast, status = " << kStatusBroadcast);
    if (m_handler) m_handler->onLocalAudioStatus(Status(kStatusBroadcast));
    return kMtgOk;
}

// The on bit is cleared and published even when stopAudio fails; the engine's result is what the
// caller gets.
int MtgControlImpl::closeAudio() {
    if (!m_selfUser || !m_engine) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    if (!(self.status & kMtgStatusAudioOn)) return kMtgErrAlreadyInPlace;
    self.status &= ~uint32_t(kMtgStatusAudioOn);
    const int r = m_engine->stopAudio();
    _publishMyRosterData();
    MTG_INFO_UP("local audio record close, status = " << kStatusReady);
    if (m_handler) m_handler->onLocalAudioStatus(Status(kStatusReady));
    return r;
}

// The bit is toggled first so a no-op can be detected. Any failure restores the old status, so the
// published status never claims a mute the device did not take. The device manager is looked up on
// every call.
int MtgControlImpl::setRecordMute(bool mute) {
    if (!m_selfUser || !m_engine) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    const uint32_t old = self.status;
    if (mute)
        self.status |= kMtgStatusRecordMuted;
    else
        self.status &= ~uint32_t(kMtgStatusRecordMuted);
    if (old == self.status) return kMtgErrAlreadyInPlace;
    void* out = nullptr;
    const int got = m_engine->getInterface(tyx::TYX_IID_AUDIO_DEVICE_MANAGER, &out);
    if (got != 0 || !out) {
        // Nothing was muted: the status says what the microphone does.
        self.status = old;
        MTG_ERROR("error = " << got);
        return kMtgErrNotSupported;
    }
    const int r = static_cast<tyx::IAudioDeviceManager*>(out)->setRecordDeviceMute(mute);
    if (r != 0) {
        self.status = old;
        MTG_ERROR("mute = " << mute << ", result=" << r);
        return r;
    }
    _publishMyRosterData();
    MTG_INFO("mute = " << mute << ", result=" << r);
    if (m_handler) m_handler->onLocalRecordMuteStatus(mute);
    return r;
}

// Before the meeting is ready the bit is only stored, and publishing waits for the first roster
// send.
int MtgControlImpl::setPlaybackDevice(bool present) {
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    const uint32_t old = self.status;
    if (present)
        self.status |= kMtgStatusSpeaker;
    else
        self.status &= ~uint32_t(kMtgStatusSpeaker);
    if (old == self.status) return kMtgErrAlreadyInPlace;
    return m_bMeetingReady ? _publishMyRosterData() : kMtgOk;
}

// When a microphone appears, the method reports ready and asks for audio permission. It asks
// outright under global audio permission or as host; otherwise it asks only if operated bit 1 says
// the permission was given up when the last microphone left. When the microphone goes, audio is
// closed, a pending automatic request is dropped, the limiter flag is cleared, and a held
// permission is released with that bit set. The result is the publish result.
int MtgControlImpl::setRecordDevice(bool present) {
    if (!m_selfUser) return kMtgErrState;
    MtgUser& self = *m_selfUser;
    const uint32_t old = self.status;
    if (present)
        self.status |= kMtgStatusAudioDevice;
    else
        self.status &= ~uint32_t(kMtgStatusAudioDevice);
    if (old == self.status) return kMtgErrAlreadyInPlace;
    const int r = m_bMeetingReady ? _publishMyRosterData() : kMtgOk;
    if (present) {
        MTG_INFO_UP("local audio record ready, status = " << kStatusReady);
        if (m_handler) m_handler->onLocalAudioStatus(Status(kStatusReady));
        if ((m_globalPermission & kMtgPermissionAudio) || isSelfHost()) {
            _checkAudioPermission(true, false, 0);
        } else if (!m_bRejoin && (self.operated & 1)) {
            self.operated &= ~1u;
            _checkAudioPermission(false, false, 0);
        }
        return r;
    }
    // closeAudio publishes on its own. The permission change follows it.
    if (self.status & kMtgStatusAudioOn) closeAudio();
    if (self.status & kMtgStatusAutoAudioRequest) _eraseSelfAutoReqAudioPermission();
    m_bAcquiringAudioLimiter = false;
    if (self.permission & kMtgPermissionAudio) {
        // Asked for again when a microphone comes back.
        self.operated |= 1;
        modifyPermission(kMtgPermissionAudio, 0);
    }
    MTG_INFO_UP("local audio record none, status = " << kStatusNone);
    if (m_handler) m_handler->onLocalAudioStatus(Status(kStatusNone));
    return r;
}

// ----- local video -----

int MtgControlImpl::openVideo(MtgVideoProfileType profile, const char* sourceId, MtgVideoStreamMode mode) {
    // The source must already be one of the own videos. If it is on with the same profile and
    // mode, the call is a no-op. If it is on with a different profile or mode, the engine is
    // restarted and the values stored, but nothing is published or reported.
    if (!m_selfUser || !m_engine) return kMtgErrState;
    MtgUserVideo* video = sourceId ? m_selfUser->getVideoInfoBySourceId(sourceId) : nullptr;
    if (!video) return kMtgErrInvalidArg;
    if (!(video->status & kMtgVideoDevice)) return kNoDevice;
    if (!(video->permission & kMtgPermissionVideo)) return kMtgErrNoRight;
    const auto p = static_cast<uint32_t>(profile);
    const auto m = static_cast<uint32_t>(mode);
    if (video->status & kMtgVideoOn) {
        if (video->profile == p && video->streamMode == m) {
            MTG_WARN("video has enabled");
            return kMtgErrAlreadyInPlace;
        }
        MTG_WARN("video chagne profile or streamMode");
        video->profile = p;
        video->streamMode = m;
        return m_engine->startVideo(static_cast<tyx::TyxVideoProfileType>(profile), sourceId,
                                    static_cast<tyx::TyxVideoStreamMode>(mode));
    }
    int r = m_engine->startVideo(static_cast<tyx::TyxVideoProfileType>(profile), sourceId,
                                 static_cast<tyx::TyxVideoStreamMode>(mode));
    if (r != 0) return r;
    // The record is fetched again after the engine call. If the source is gone by then, the result
    // is invalid argument even though the engine started.
    video = m_selfUser->getVideoInfoBySourceId(sourceId);
    if (!video) return kMtgErrInvalidArg;
    video->profile = p;
    video->streamMode = m;
    video->status |= kMtgVideoOn;
    // Reopening drops a poor-network mark left by an earlier close.
    video->status &= ~uint32_t(kMtgVideoPoorNetwork);
    _publishMyRosterData();
    MTG_INFO_UP("local video,sourceID = " << sourceId << ", broadcast, status = " << kStatusBroadcast);
    if (m_handler) m_handler->onLocalVideoStatus(sourceId, Status(kStatusBroadcast));
    return kMtgOk;
}

int MtgControlImpl::closeVideo(const char* sourceId) {
    return closeVideoWithReason(sourceId, static_cast<MtgOperateVideoCause>(0));
}

// Cause 1 sets the poor-network bit, which goes out with the published status. The on bit is
// cleared and published even if stopVideo fails.
int MtgControlImpl::closeVideoWithReason(const char* sourceId, MtgOperateVideoCause cause) {
    if (!m_selfUser || !m_engine) return kMtgErrState;
    MtgUserVideo* video = sourceId ? m_selfUser->getVideoInfoBySourceId(sourceId) : nullptr;
    if (!video) return kMtgErrInvalidArg;
    if (!(video->status & kMtgVideoOn)) return kMtgErrAlreadyInPlace;
    video->status &= ~uint32_t(kMtgVideoOn);
    if (static_cast<int32_t>(cause) == 1) video->status |= kMtgVideoPoorNetwork;
    const int r = m_engine->stopVideo(sourceId);
    _publishMyRosterData();
    MTG_INFO_UP("local video,sourceID = " << sourceId << ",ready,status = " << kStatusReady
                                          << ",cause=" << static_cast<int32_t>(cause));
    if (m_handler) m_handler->onLocalVideoStatus(sourceId, Status(kStatusReady));
    return r;
}

// There are three paths: a known source that is present is only renamed, a new source gets a
// record, and an absent source is torn down.
int MtgControlImpl::setVideoDevice(bool present, const char* sourceId, const char* sourceName) {
    if (!m_selfUser || !sourceId) return kMtgErrInvalidArg;
    MtgUser& self = *m_selfUser;
    const std::string id(sourceId);
    const bool named = sourceName && *sourceName;
    auto publish = [this] { return m_bMeetingReady ? _publishMyRosterData() : kMtgOk; };
    MtgUserVideo* video = self.getVideoInfoBySourceId(id);
    if (present && video) {
        MTG_WARN("local video,sourceID = " << id << " has set");
        // An unchanged name only republishes.
        if (named && video->sourceName == sourceName) {
            publish();
            return kMtgOk;
        }
        // A null or empty name falls back to the source id, so source "cam0" with no name shows as
        // "cam0".
        video->sourceName = named ? sourceName : id;
        if (m_handler) m_handler->onLocalModifyVideoSourceName(sourceId, nullptr, video->sourceName.c_str());
        publish();
        return kMtgOk;
    }
    if (present) {
        MtgUserVideo fresh;
        fresh.uid = self.uid;
        fresh.sourceId = id;
        fresh.sourceName = named ? sourceName : id;
        fresh.status = kMtgVideoDevice;
        // The record is copied into self.videos, so the name is taken from the local copy before
        // the callbacks.
        self.videos.push_back(fresh);
        const std::string name = fresh.sourceName;
        MTG_INFO_UP("local video,sourceID = " << id << " ,uid = " << self.uid
                                              << " ready, status = " << kStatusReady);
        if (m_handler) {
            m_handler->onLocalVideoStatus(sourceId, Status(kStatusReady));
            m_handler->onLocalModifyVideoSourceName(sourceId, nullptr, name.c_str());
        }
        // A new source asks for video permission right away under global video permission or as
        // host.
        if ((m_globalPermission & kMtgPermissionVideo) || isSelfHost())
            _checkVideoPermission(id, true, false, false, 0);
        publish();
        return kMtgOk;
    }
    // Removing an unknown source succeeds and does nothing.
    if (!video) return kMtgOk;
    if (video->permission & kMtgPermissionVideo) modifyVideoPermission(kMtgPermissionVideo, 0, id);
    // The pointer is fetched again after each call that may change self.videos.
    video = self.getVideoInfoBySourceId(id);
    if (video && (video->status & kMtgVideoOn)) {
        MTG_INFO("close local video,sourceID = " << id);
        closeVideoWithReason(sourceId, static_cast<MtgOperateVideoCause>(0));
        video = self.getVideoInfoBySourceId(id);
        if (video) video->status &= ~uint32_t(kMtgVideoPoorNetwork);
    }
    if (video && (video->status & kMtgVideoAutoRequest)) _eraseSelfAutoReqVideoPermission(video);
    // Every record with this source id is erased.
    m_acquiringVideoSources.remove(id);
    self.videos.erase(std::remove_if(self.videos.begin(), self.videos.end(),
                                     [&](const MtgUserVideo& v) { return v.sourceId == id; }),
                      self.videos.end());
    MTG_INFO_UP("local video,sourceID = " << id << ", none, status = " << kStatusNone);
    if (m_handler) m_handler->onLocalVideoStatus(sourceId, Status(kStatusNone));
    publish();
    return kMtgOk;
}

// ----- another participant's media -----

int MtgControlImpl::openRemoteAudio(uint32_t uid, bool force) {
    // Only the host or an assistant may ask, and the target acts on the peer message. Without
    // force, the target needs audio permission and gets message 2 with af false. With force, a
    // target that holds the permission gets message 2 with af true; one that does not is first
    // checked against the broadcast limit and then gets message 4.
    MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!target || !m_selfUser || uid == m_selfUser->uid) return kMtgErrInvalidArg;
    if (!(target->status & kMtgStatusAudioDevice)) return kNoDevice;
    if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
    // Audio that is on but muted is asked for again: the target unmutes.
    if ((target->status & (kMtgStatusAudioOn | kMtgStatusRecordMuted)) == kMtgStatusAudioOn)
        return kMtgErrAlreadyInPlace;
    if (!force) {
        if (!(target->permission & kMtgPermissionAudio)) return kMtgErrNoRight;
        return _sendPeerMessage(uid, Dump(Json{{"af", false}, {"msgId", 2}}));
    }
    if (target->permission & kMtgPermissionAudio)
        return _sendPeerMessage(uid, Dump(Json{{"af", true}, {"msgId", 2}}));
    if (_isAboveMaxAudioBroadcastCount()) {
        if (m_handler) m_handler->onRemoteOpenAudioResult(uid, static_cast<MtgMediaError>(1));
        return kMtgErrBroadcastLimit;
    }
    return _sendPeerMessage(uid, R"({"msgId":4})");
}

// Force sends message 5 whatever the target's permission; otherwise the target must hold audio
// permission and gets message 3.
int MtgControlImpl::closeRemoteAudio(uint32_t uid, bool force) {
    MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!target || !m_selfUser || uid == m_selfUser->uid) return kMtgErrInvalidArg;
    if (!(target->status & kMtgStatusAudioDevice)) return kNoDevice;
    if (!isSelfHost() && !_selfIsAssistant()) return kMtgErrNoRight;
    if (!(target->status & kMtgStatusAudioOn)) return kMtgErrAlreadyInPlace;
    if (force) return _sendPeerMessage(uid, Dump(Json{{"af", true}, {"msgId", 5}}));
    if (!(target->permission & kMtgPermissionAudio)) return kMtgErrNoRight;
    return _sendPeerMessage(uid, Dump(Json{{"af", false}, {"msgId", 3}}));
}

// A target with video permission gets message 6. One without it is first checked against the
// broadcast limit and gets message 8. Both messages carry the source id and the profile.
int MtgControlImpl::openRemoteVideo(uint32_t uid, const char* sourceId, MtgVideoProfileType profile) {
    MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!sourceId || !target || !m_selfUser) return kMtgErrInvalidArg;
    if (uid == m_selfUser->uid || (!isSelfHost() && !_selfIsAssistant())) return kMtgErrNoRight;
    const MtgUserVideo* video = target->getVideoInfoBySourceId(sourceId);
    if (!video) return kMtgErrInvalidArg;
    if (!(video->status & kMtgVideoDevice)) return kNoDevice;
    if (video->status & kMtgVideoOn) return kMtgErrAlreadyInPlace;
    const Json message{{"vId", sourceId}, {"vp", static_cast<int32_t>(profile)}};
    if (video->permission & kMtgPermissionVideo) {
        Json j = message;
        j["msgId"] = 6;
        return _sendPeerMessage(uid, Dump(j));
    }
    if (_isAboveMaxVideoBroadcastCount()) {
        if (m_handler) m_handler->onRemoteOpenVideoResult(uid, sourceId, static_cast<MtgMediaError>(1));
        return kMtgErrBroadcastLimit;
    }
    Json j = message;
    j["msgId"] = 8;
    return _sendPeerMessage(uid, Dump(j));
}

// Message 9 goes only to a source that is both on and permitted; every other case returns already
// in place.
int MtgControlImpl::closeRemoteVideo(uint32_t uid, const char* sourceId) {
    MtgUser* target = m_users ? m_users->getUserInfo(uid) : nullptr;
    if (!sourceId || !target || !m_selfUser) return kMtgErrInvalidArg;
    if (uid == m_selfUser->uid || (!isSelfHost() && !_selfIsAssistant())) return kMtgErrNoRight;
    const MtgUserVideo* video = target->getVideoInfoBySourceId(sourceId);
    if (!video) return kMtgErrInvalidArg;
    if (!(video->status & kMtgVideoDevice)) return kNoDevice;
    if ((video->status & kMtgVideoOn) && (video->permission & kMtgPermissionVideo))
        return _sendPeerMessage(uid, Dump(Json{{"msgId", 9}, {"vId", sourceId}}));
    return kMtgErrAlreadyInPlace;
}

// Returns 1 without an engine. Only sources the room reported as started are unsubscribed, and any
// other pair is success. A null source id is treated as an empty string.
int MtgControlImpl::_unsubscribeVideo(uint32_t uid, const char* sourceId) {
    if (!m_engine) return 1;
    const std::string id = sourceId ? sourceId : "";
    if (std::none_of(m_videoStartedSources.begin(), m_videoStartedSources.end(),
                     [&](const MtgVideoBroadcaster& b) { return b.uid == uid && b.sourceId == id; }))
        return kMtgOk;
    int r = m_engine->unsubscribeVideo(uid, id.c_str());
    if (r != 0) MTG_DEBUG("unsubscirbe video ret=" << r << "uid = " << uid << ",sourceID = " << id);
    return r;
}

}  // namespace mtg
