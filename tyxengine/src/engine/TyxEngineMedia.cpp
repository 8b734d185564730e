// The engine object's media operations: each checks the room, goes to the media-server connection and keeps
// the little the engine knows of its own audio and video.
#include <cstring>

#include "engine/TyxEngineImpl.h"
#include "engine/TyxEngineLog.h"

namespace tyx {

namespace {
// Bit in m_localUser.status that records that local audio was started. _stopLocalAudioVideo tests
// the literal 8u, so this value and that literal must stay equal.
constexpr unsigned kAudioStarted = 8;
// Bit in a local video entry's status that records that the source was started.
// _stopLocalAudioVideo tests the literal 16u for the same bit.
constexpr unsigned kVideoStarted = 16;

// Accepts only paths that end in ".pcm" or ".wav", and the match is case-sensitive. For "a.wav", n
// is 5 and path+1 is compared, so it matches. "A.WAV" fails, and a path shorter than 4 characters
// fails before any compare.
bool _validRecordPath(const char* path) {
    size_t n = std::strlen(path);
    if (n < 4) return false;
    return std::strcmp(path + n - 4, ".pcm") == 0 || std::strcmp(path + n - 4, ".wav") == 0;
}
}  // namespace

// Returns 6 before initialisation. Otherwise the body runs as a lambda on the engine thread and
// its int is returned. The lambda captures by reference, which works because _onEngineThread waits
// for the result. Every path in a body must return an int.
#define ENGINE_OP(body)                         \
    do {                                        \
        if (!m_initialized) return 6;           \
        return _onEngineThread([&]() -> int body); \
    } while (0)

// "Room" check with the log line of the operations that write ",invalid state,roomState=".
#define ROOM_CHECK_TIGHT(op)                                                                                   \
    if (m_roomState != kRoomStateJoined) {                                                                     \
        ENGINE_MILESTONE("ITyxEngine " op ",invalid state,roomState=" << static_cast<int>(m_roomState));       \
        return 203;                                                                                            \
    }

// extra is streamed straight after the result. Pass "" when there is nothing to add.
#define DONE_LOG(op, ret, extra) ENGINE_MILESTONE("ITyxEngine " op ",done,ret=" << ret << extra)

int CTyxEngineImpl::setAudioMode(TyxAudioMode mode) {
    ENGINE_OP({
        if (int r = _roomCheck("setAudioMode"); r != 0) return r;
        int ret = m_mediaConn->setAudioMode(mode);
        if (ret == 203) {
            // A 203 from the media connection is logged and then turned into success. The caller
            // is never told that the media server is disconnected.
            ENGINE_MILESTONE("ITyxEngine setAudioMode,rtcserver disconnect");
            ret = 0;
        }
        DONE_LOG("setAudioMode", ret, ",mode=" << static_cast<int>(mode));
        return ret;
    });
}

int CTyxEngineImpl::enableLocalAudio(bool enable) {
    ENGINE_OP({
        if (int r = _roomCheck("enableLocalAudio"); r != 0) return r;
        int ret = m_mediaConn->enableLocalAudio(enable);
        char device[256] = {};
        if (m_audioDevices) m_audioDevices->getRecordDevice(device);
        DONE_LOG("enableLocalAudio", ret, ",deviceID=" << device);
        return ret;
    });
}

// Unlike muteAudio, this uses _roomCheck instead of the joined-only check. Any nonzero result from
// it is returned unchanged.
int CTyxEngineImpl::startAudio() {
    ENGINE_OP({
        if (int r = _roomCheck("startAudio"); r != 0) return r;
        int ret = m_mediaConn->startAudio();
        if (ret == 0 || ret == 203) m_localUser.status |= kAudioStarted;
        if (ret == 203) {
            // The started bit was already set for a 203 as well as for 0. The local state
            // therefore records the request even while the media server is away.
            ENGINE_MILESTONE("ITyxEngine startAudio,rtcserver disconnect");
            ret = 0;
        }
        char device[256] = {};
        if (m_audioDevices) m_audioDevices->getRecordDevice(device);
        DONE_LOG("startAudio", ret, ",deviceID=" << device);
        return ret;
    });
}

// The bit is cleared before the room check. It stays cleared even when the call fails, so
// startAudioRecording for the local uid refuses until startAudio runs again.
int CTyxEngineImpl::stopAudio() {
    ENGINE_OP({
        m_localUser.status &= ~kAudioStarted;
        if (int r = _roomCheck("stopAudio"); r != 0) return r;
        int ret = m_mediaConn->stopAudio();
        if (ret == 203) {
            ENGINE_MILESTONE("ITyxEngine stopAudio,rtcserver disconnect");
            ret = 0;
        }
        DONE_LOG("stopAudio", ret, "");
        return ret;
    });
}

// These operations accept only the joined state. They do not translate a 203 from the media
// connection, so the caller gets it as is.
int CTyxEngineImpl::muteAudio() {
    ENGINE_OP({
        ROOM_CHECK_TIGHT("muteAudio");
        int ret = m_mediaConn->muteAudio();
        DONE_LOG("muteAudio", ret, "");
        return ret;
    });
}

int CTyxEngineImpl::unmuteAudio() {
    ENGINE_OP({
        ROOM_CHECK_TIGHT("unmuteAudio");
        int ret = m_mediaConn->unmuteAudio();
        DONE_LOG("unmuteAudio", ret, "");
        return ret;
    });
}

// The profile is clamped twice before any check. First it is lowered to maxProfile. Then, with
// simulcast on, it is capped at 720P. For example, a request for 1080P with maxProfile 1080P and
// simulcast on ends as 720P. Both clamps rely on the enum order.
int CTyxEngineImpl::startVideo(TyxVideoProfileType profile, const char* sourceId, TyxVideoStreamMode mode) {
    ENGINE_OP({
        TyxVideoProfileType use = profile;
        if (use > m_localUser.maxProfile) {
            TYX_WARN("*** super maxProfile = " << static_cast<int>(m_localUser.maxProfile)
                                               << " user profile profile = " << static_cast<int>(profile));
            use = m_localUser.maxProfile;
        }
        if (use > kVideoProfileHD720P && m_useSimulcast) {
            TYX_INFO("simucast not support kVideoProfileHD1080P");
            use = kVideoProfileHD720P;
        }
        if (int r = _roomCheck("startVideo"); r != 0) return r;
        if (!sourceId) {
            TYX_INFO("ITyxEngine startVideo,invalid sourceID");
            return 3;
        }
        int ret = m_mediaConn->startVideo(use, sourceId, mode);
        if (ret == 0 || ret == 203) {
            // This records the started bit (0 and kVideoStarted, the reverse of stopVideo's call)
            // and the profile actually used. That happens for 0 and for 203.
            m_localUser.modifyVideoStatus(sourceId, 0, kVideoStarted);
            m_localUser.modifyVideoProfile(sourceId, use);
        }
        if (ret == 203) {
            ENGINE_MILESTONE("ITyxEngine startVideo,rtcserver disconnect");
            // Returns early, so a disconnected start writes no done line.
            return 0;
        }
        if (ret != 0) {
            ENGINE_LOG_UP(RT_LOG_ERROR, CServerLogImpl::tyxLogLevel2Tag(kTyxLogError), "failed, ret = " << ret);
        }
        char device[256] = {};
        if (m_videoDevices) m_videoDevices->getDevice(device, sourceId);
        DONE_LOG("startVideo", ret, ",sourceID=" << sourceId << ",deviceID=" << device
                                                 << ",mode=" << static_cast<int>(mode));
        return ret;
    });
}

// The started bit is cleared before the room check, as in stopAudio. A null sourceId skips the
// clear and then returns 3.
int CTyxEngineImpl::stopVideo(const char* sourceId) {
    ENGINE_OP({
        if (sourceId) m_localUser.modifyVideoStatus(sourceId, kVideoStarted, 0);
        if (int r = _roomCheck("stopVideo"); r != 0) return r;
        if (!sourceId) {
            TYX_INFO("ITyxEngine stopVideo,invalid sourceID");
            return 3;
        }
        int ret = m_mediaConn->stopVideo(sourceId);
        if (ret == 203) {
            ENGINE_MILESTONE("ITyxEngine stopVideo,rtcserver disconnect");
            ret = 0;
        }
        DONE_LOG("stopVideo", ret, ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::muteVideo(const char* sourceId) {
    ENGINE_OP({
        ROOM_CHECK_TIGHT("muteVideo");
        if (!sourceId) return 3;
        int ret = m_mediaConn->muteVideo(sourceId);
        DONE_LOG("muteVideo", ret, ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::unmuteVideo(const char* sourceId) {
    ENGINE_OP({
        ROOM_CHECK_TIGHT("unmuteVideo");
        if (!sourceId) return 3;
        int ret = m_mediaConn->unmuteVideo(sourceId);
        DONE_LOG("unmuteVideo", ret, ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::subscribeAudio(unsigned uid) {
    ENGINE_OP({
        if (int r = _roomCheck("subscribeAudio"); r != 0) return r;
        int ret = m_mediaConn->subscribeAudio(uid);
        DONE_LOG("subscribeAudio", ret, ",uid=" << uid);
        return ret;
    });
}

int CTyxEngineImpl::unsubscribeAudio(unsigned uid) {
    ENGINE_OP({
        if (int r = _roomCheck("unsubscribeAudio"); r != 0) return r;
        int ret = m_mediaConn->unsubscribeAudio(uid);
        DONE_LOG("unsubscribeAudio", ret, ",uid=" << uid);
        return ret;
    });
}

// For the local uid, recording needs the audio-started bit and returns 6 without it. Other uids
// are not checked against any local state.
int CTyxEngineImpl::startAudioRecording(unsigned uid, const char* path, int quality) {
    ENGINE_OP({
        if (int r = _roomCheck("startAudioRecording"); r != 0) return r;
        if (uid == m_localUser.uid && (m_localUser.status & kAudioStarted) == 0) {
            TYX_INFO("ITyxEngine startAudioRecording,invalid state, not startaudio, status=" << m_localUser.status
                                                                                               << ",uid=" << uid);
            return 6;
        }
        if (!path) return 3;
        if (!_validRecordPath(path)) {
            TYX_INFO("ITyxEngine startAudioRecording,filepath format error," << path);
            return 3;
        }
        int ret = m_mediaConn->startAudioRecording(uid, path, quality);
        DONE_LOG("startAudioRecording", ret, ",uid=" << uid << ",path = " << path);
        return ret;
    });
}

// Like the dump calls below, this has no room check. Only initialisation gates it, so it reaches
// the media connection in any room state.
int CTyxEngineImpl::stopAudioRecording(unsigned uid) {
    ENGINE_OP({
        int ret = m_mediaConn->stopAudioRecording(uid);
        DONE_LOG("stopAudioRecording", ret, ",uid=" << uid);
        return ret;
    });
}

int CTyxEngineImpl::startAudioDump(const char* path, long long maxFileSize) {
    ENGINE_OP({
        int ret = m_mediaConn->startAudioDump(path, maxFileSize);
        DONE_LOG("startAudioDump", ret, ",filePath=" << (path ? path : ""));
        return ret;
    });
}

int CTyxEngineImpl::stopAudioDump() {
    ENGINE_OP({ return m_mediaConn->stopAudioDump(); });
}

// A zero uid or a null sourceId returns 3 before the room check, in every room state. The profile
// is lowered to maxProfile but gets no simulcast cap, unlike startVideo.
int CTyxEngineImpl::subscribeVideo(unsigned uid, TyxVideoProfileType profile, const char* sourceId) {
    ENGINE_OP({
        if (uid == 0 || !sourceId) {
            TYX_INFO("ITyxEngine subscribeVideo,invalid param");
            return 3;
        }
        ROOM_CHECK_TIGHT("subscribeVideo");
        TyxVideoProfileType use = profile;
        if (use > m_localUser.maxProfile) {
            TYX_WARN("subscribeVideo, profile " << static_cast<int>(profile) << " above maxProfile "
                                                << static_cast<int>(m_localUser.maxProfile));
            use = m_localUser.maxProfile;
        }
        int ret = m_mediaConn->subscribeVideo(uid, use, sourceId);
        if (ret != 0) TYX_ERROR("ITyxEngine subscribeVideo failed, ret = " << ret);
        DONE_LOG("subscribeVideo", ret, ",uid=" << uid << ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::unsubscribeVideo(unsigned uid, const char* sourceId) {
    ENGINE_OP({
        if (uid == 0 || !sourceId) {
            TYX_INFO("ITyxEngine unsubscribeVideo,invalid param");
            return 3;
        }
        ROOM_CHECK_TIGHT("unsubscribeVideo");
        int ret = m_mediaConn->unsubscribeVideo(uid, sourceId);
        DONE_LOG("unsubscribeVideo", ret, ",uid=" << uid << ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::addOrUpdateVideoCanvas(void* canvas, unsigned uid, TyxVideoRenderMode mode, const char* bkColor,
                                           const char* sourceId) {
    // A zero uid is rejected here, so every canvas is bound to a nonzero uid.
    ENGINE_OP({
        if (uid == 0 || !sourceId) {
            TYX_INFO("ITyxEngine addOrUpdateVideoCanvas,invalid param,uid=" << uid);
            return 3;
        }
        ROOM_CHECK_TIGHT("addOrUpdateVideoCanvas");
        int ret = m_mediaConn->addOrUpdateVideoCanvas(canvas, uid, mode, bkColor, sourceId);
        if (ret != 0) TYX_ERROR("ITyxEngine addOrUpdateVideoCanvas failed, ret = " << ret);
        DONE_LOG("addOrUpdateVideoCanvas", ret, ",uid=" << uid << ",sourceID=" << sourceId);
        return ret;
    });
}

int CTyxEngineImpl::removeVideoCanvas(void* canvas) {
    ENGINE_OP({
        ROOM_CHECK_TIGHT("removeVideoCanvas");
        int ret = m_mediaConn->removeVideoCanvas(canvas);
        DONE_LOG("removeVideoCanvas", ret, "");
        return ret;
    });
}

// A null sourceId is passed on as given. This method does no parameter check of its own.
int CTyxEngineImpl::snapshot(unsigned uid, const char* sourceId) {
    ENGINE_OP({
        if (int r = _roomCheck("snapshot"); r != 0) return r;
        int ret = m_mediaConn->snapshot(uid, sourceId);
        DONE_LOG("snapshot", ret, ",uid=" << uid);
        return ret;
    });
}

}  // namespace tyx
