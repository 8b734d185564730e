// The media-server connection's statistics: each media-engine report is converted into the engine's record
// on the media engine's thread and handled on the engine thread, where the observer, the screen share and
// the volume indications receive it and the bookkeeping of the network-quality computation is kept.
// Condensed per-interval records go to the server log at most every 1.5 seconds per source. Once a second
// OnTimeout computes the send and receive network quality and the active speakers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "devices/TyxLoopbackTest.h"
#include "log/ServerLog.h"
#include "media/MediaLog.h"
#include "media/MediaServerConn.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

namespace {

// Copies at most size-1 bytes and always terminates the result, so long source text is cut off
// rather than overflowing. src must not be null and size must be at least 1.
void copyText(char* dst, size_t size, const char* src) {
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// These convert overloads run on the reporting thread, so the posted task owns a complete copy of
// the report. Counters are widened to int64_t; text fields are truncated to the destination
// buffer.
TyxEngineVideoSendStats convert(const ovrtc::MirovaVideoSendStats& s) {
    TyxEngineVideoSendStats r;
    r.uid = s.uid;
    copyText(r.sourceID, sizeof(r.sourceID), s.sourceID);
    r.bytesSent = static_cast<int64_t>(s.bytesSent);
    r.packetsSent = s.packetsSent;
    r.packetsLost = s.packetsLost;
    r.width = s.width;
    r.height = s.height;
    r.framerate = s.framerate;
    r.plisReceived = s.plisReceived;
    return r;
}

TyxEngineVideoRecvStats convert(const ovrtc::MirovaVideoRecvStats& s) {
    TyxEngineVideoRecvStats r;
    r.uid = s.uid;
    copyText(r.sourceID, sizeof(r.sourceID), s.sourceID);
    r.bytesReceived = static_cast<int64_t>(s.bytesReceived);
    r.packetsReceived = s.packetsReceived;
    r.packetsLost = s.packetsLost;
    r.width = s.width;
    r.height = s.height;
    r.framerate = s.framerate;
    r.plisSent = s.plisSent;
    return r;
}

TyxEngineAudioSendStats convert(const ovrtc::MirovaAudioSendStats& s) {
    TyxEngineAudioSendStats r;
    r.uid = s.uid;
    r.bytesSent = static_cast<int64_t>(s.bytesSent);
    r.packetsSent = s.packetsSent;
    r.packetsLost = s.packetsLost;
    // Both audio directions map the media engine's level onto the engine's scale before it is
    // narrowed to int16_t.
    r.inputLevel = static_cast<int16_t>(Util_rtc2tyxAudioLevel(s.inputLevel));
    return r;
}

TyxEngineAudioRecvStats convert(const ovrtc::MirovaAudioRecvStats& s) {
    TyxEngineAudioRecvStats r;
    r.uid = s.uid;
    r.bytesReceived = static_cast<int64_t>(s.bytesReceived);
    r.packetsReceived = s.packetsReceived;
    r.packetsLost = s.packetsLost;
    r.outputLevel = static_cast<int16_t>(Util_rtc2tyxAudioLevel(s.outputLevel));
    r.decodingNormal = s.decodingNormal;
    r.decodingPLC = s.decodingPLC;
    r.decodingPLCCNG = s.decodingPLCCNG;
    return r;
}

TyxEngineVideoSendBweStats convert(const ovrtc::MirovaVideoSendBweStats& s) {
    TyxEngineVideoSendBweStats r;
    r.uid = s.uid;
    r.availableSendBandwidth = s.availableSendBandwidth;
    r.targetSendBandwidth = s.targetSendBandwidth;
    r.targetEncBitrate = s.targetEncBitrate;
    r.actualEncBitrate = s.actualEncBitrate;
    r.transmitBitrate = s.transmitBitrate;
    r.retransmitBitrate = s.retransmitBitrate;
    r.bucketDelay = s.bucketDelay;
    return r;
}

TyxEngineVideoRecvBweStats convert(const ovrtc::MirovaVideoRecvBweStats& s) {
    TyxEngineVideoRecvBweStats r;
    r.uid = s.uid;
    copyText(r.sourceID, sizeof(r.sourceID), s.sourceID);
    r.availableReceiveBandwidth = s.availableReceiveBandwidth;
    // The target is left at 0 here; _onVideoRecvBweStats fills it from the subscription before
    // observers see it.
    r.targetReceiveBandwidth = 0;
    return r;
}

TyxEngineSystemStats convert(const ovrtc::MirovaSystemStats& s) {
    TyxEngineSystemStats r;
    r.totalCpuUsage = s.totalCpuUsage;
    r.idleCpuUsage = s.idleCpuUsage;
    r.totalPhys = s.totalPhys;
    r.workingSetSize = s.workingSetSize;
    r.memoryLoad = s.memoryLoad;
    return r;
}

TyxEngineNetworkStats convert(const ovrtc::MirovaNetworkStats& s) {
    TyxEngineNetworkStats r;
    copyText(r.activeLocalIP, sizeof(r.activeLocalIP), s.activeLocalIP);
    copyText(r.localCandidateIP, sizeof(r.localCandidateIP), s.localCandidateIP);
    copyText(r.remoteCandidateIP, sizeof(r.remoteCandidateIP), s.remoteCandidateIP);
    return r;
}

// Keeps the highest level reported for each uid. The first report inserts the level, and later
// lower reports leave it unchanged.
void raiseLevel(std::map<uint32_t, int16_t>& levels, uint32_t uid, int16_t level) {
    auto [it, inserted] = levels.emplace(uid, level);
    if (!inserted) it->second = std::max(it->second, level);
}

// One throttle interval is shared by every statZip upload in this file: 1500 ms per stream, per
// source, or per process.
constexpr uint32_t kUploadIntervalMs = 1500;

// Once per process (engine thread only): the audio send upload and the system upload tick survive rooms.
TyxEngineAudioSendStats g_audioSendUploaded;
uint32_t g_audioSendUploadTick = 0;
// This is the highest input level since the last upload; it is reset to 0 after each upload.
int16_t g_audioSendUploadLevel = 0;
uint32_t g_systemUploadTick = 0;

// Clamps the per-second rate into the int32_t fields of the upload records. The upload code treats
// a negative result as a counter that went backwards.
int32_t rate32(int64_t current, int64_t last, uint32_t ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(TyxRatePerSecond(current, last, ms), INT32_MIN, INT32_MAX));
}

}  // namespace

// Rounds to the nearest whole count per second. For example, 150 to 300 over 1500 ms gives
// 150*1000/1500 = 100. An interval of 0 returns 0 instead of dividing.
int64_t TyxRatePerSecond(int64_t current, int64_t last, uint32_t ms) {
    if (ms == 0) return 0;
    return std::llround(static_cast<double>(current - last) * 1000.0 / ms);
}

// Byte deltas times 8 divided by milliseconds gives kilobits per second, truncated. For example,
// 30000 bytes over 1500 ms gives 240000/1500 = 160.
int64_t TyxKbitsPerSecond(int64_t bytes, int64_t lastBytes, uint32_t ms) {
    if (ms == 0) return 0;
    return (bytes - lastBytes) * 8 / static_cast<int64_t>(ms);
}

// ----- reports on the media engine's threads ---------------------------------------------------------

int CMediaServerConn::onAudioSendStats(ovrtc::MirovaAudioSendStats& stats) {
    // Reports are dropped while the heartbeat flag is off. Otherwise each one is converted here
    // and its copy is captured by value, so the engine-thread handler does not depend on the
    // caller's struct.
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onAudioSendStats(r); });
    return 0;
}

int CMediaServerConn::onAudioRecvStats(ovrtc::MirovaAudioRecvStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onAudioRecvStats(r); });
    return 0;
}

int CMediaServerConn::onVideoSendStats(ovrtc::MirovaVideoSendStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onVideoSendStats(r); });
    return 0;
}

int CMediaServerConn::onVideoRecvStats(ovrtc::MirovaVideoRecvStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onVideoRecvStats(r); });
    return 0;
}

int CMediaServerConn::onVideoSendBweStats(ovrtc::MirovaVideoSendBweStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onVideoSendBweStats(r); });
    return 0;
}

int CMediaServerConn::onVideoRecvBweStats(ovrtc::MirovaVideoRecvBweStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onVideoRecvBweStats(r); });
    return 0;
}

int CMediaServerConn::onScreenShareSendStats(ovrtc::MirovaVideoSendStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onScreenShareVideoSendStats(r); });
    return 0;
}

int CMediaServerConn::onScreenShareRecvStats(ovrtc::MirovaVideoRecvStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onScreenShareVideoRecvStats(r); });
    return 0;
}

int CMediaServerConn::onScreenShareSendBweStats(ovrtc::MirovaVideoSendBweStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onScreenShareVideoSendBweStats(r); });
    return 0;
}

int CMediaServerConn::onScreenShareRecvBweStats(ovrtc::MirovaVideoRecvBweStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onScreenShareVideoRecvBweStats(r); });
    return 0;
}

int CMediaServerConn::onSystemStats(ovrtc::MirovaSystemStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onSystemStats(r); });
    return 0;
}

int CMediaServerConn::onAudioSendEnable(bool enable) {
    // Enable changes are posted even when the heartbeat is off, so send bookkeeping stays current.
    _post([this, enable] { _onAudioSendEnable(enable); });
    return 0;
}

int CMediaServerConn::onVideoSendEnable(const char* sourceId, bool enable) {
    // The sourceId text is copied into a std::string so the posted task can use it after this call
    // returns; a null sourceId becomes empty.
    _post([this, source = std::string(sourceId ? sourceId : ""), enable] { _onVideoSendEnable(source, enable); });
    return 0;
}

int CMediaServerConn::onScreenShareSendEnable(bool /*enable*/) { return 0; }

int CMediaServerConn::onMediaNetworkStats(ovrtc::MirovaNetworkStats& stats) {
    if (!m_heartbeatState.load()) return 0;
    _post([this, r = convert(stats)] { _onMediaNetworkStats(false, r); });
    return 0;
}

int CMediaServerConn::onScreenShareNetworkStats(ovrtc::MirovaNetworkStats& /*stats*/) { return 0; }

// ----- engine thread ---------------------------------------------------------------------------------

void CMediaServerConn::_onAudioSendStats(TyxEngineAudioSendStats stats) {
    // The observer and the volume indication get every report. Only levels of 50 and above count
    // toward the active-speaker list.
    if (m_statsObserver) m_statsObserver->onAudioSendStats(stats);
    if (m_evHandler) m_evHandler->onRecordVolumeIndication(static_cast<unsigned>(stats.inputLevel));
    if (stats.inputLevel >= 50) raiseLevel(m_speakerLevels, m_uid, stats.inputLevel);
    const uint32_t now = GetTickCountEx();
    g_audioSendUploadLevel = std::max(g_audioSendUploadLevel, stats.inputLevel);
    // Unsigned tick subtraction gives the right elapsed time across a wraparound. The upload
    // record carries per-second rates since the last upload. For example, a packetsSent rise from
    // 1000 to 1075 over 1500 ms becomes 50.
    if (const uint32_t t = now - g_audioSendUploadTick; t >= kUploadIntervalMs) {
        TyxEngineAudioSendStats up = stats;
        const int64_t bitrate = TyxKbitsPerSecond(stats.bytesSent, g_audioSendUploaded.bytesSent, t);
        up.packetsSent = rate32(stats.packetsSent, g_audioSendUploaded.packetsSent, t);
        up.packetsLost = rate32(stats.packetsLost, g_audioSendUploaded.packetsLost, t);
        up.inputLevel = g_audioSendUploadLevel;
        // The baseline and tick move forward even when the upload below is skipped for a negative
        // rate, so a counter reset is skipped only once.
        g_audioSendUploaded = stats;
        g_audioSendUploadTick = now;
        g_audioSendUploadLevel = 0;
        if (bitrate >= 0 && up.packetsSent >= 0 && up.packetsLost >= 0) {
            CServerLogImpl::instance()->statZip(up, bitrate);
        }
    }
    // The previous and latest pair is what TyxCalcSendQuality compares when only audio is being
    // sent.
    m_audioSendPrevious = m_audioSendLatest;
    m_audioSendLatest = stats;
    m_audioSendTick = GetTickCountEx();
}

void CMediaServerConn::_onAudioRecvStats(TyxEngineAudioRecvStats stats) {
    if (m_statsObserver) m_statsObserver->onAudioRecvStats(stats);
    if (m_evHandler) m_evHandler->onUserAudioVolumeIndication(stats.uid, static_cast<unsigned>(stats.outputLevel));
    if (stats.outputLevel >= 50) raiseLevel(m_speakerLevels, stats.uid, stats.outputLevel);
    // Volume and speaker levels are reported for any uid, but the quality and upload bookkeeping
    // is kept only for uids present in m_remoteAudios.
    auto it = m_remoteAudios.find(stats.uid);
    if (it == m_remoteAudios.end()) return;
    RemoteAudio& audio = it->second;
    const uint32_t now = GetTickCountEx();
    audio.previous = audio.latest;
    audio.latest = stats;
    audio.latestTick = now;
    audio.uploadLevel = std::max(audio.uploadLevel, stats.outputLevel);
    if (const uint32_t t = now - audio.uploadTick; t >= kUploadIntervalMs) {
        TyxEngineAudioRecvStats up = stats;
        const TyxEngineAudioRecvStats& last = audio.uploaded;
        const int64_t bitrate = TyxKbitsPerSecond(stats.bytesReceived, last.bytesReceived, t);
        up.packetsReceived = rate32(stats.packetsReceived, last.packetsReceived, t);
        up.packetsLost = rate32(stats.packetsLost, last.packetsLost, t);
        up.decodingNormal = rate32(stats.decodingNormal, last.decodingNormal, t);
        up.decodingPLC = rate32(stats.decodingPLC, last.decodingPLC, t);
        up.decodingPLCCNG = rate32(stats.decodingPLCCNG, last.decodingPLCCNG, t);
        up.outputLevel = audio.uploadLevel;
        audio.uploaded = stats;
        audio.uploadTick = now;
        // After an upload, the level carried into the next window starts from the current report,
        // not from 0 as on the send side.
        audio.uploadLevel = stats.outputLevel;
        if (bitrate >= 0 && up.packetsReceived >= 0 && up.packetsLost >= 0 && up.decodingNormal >= 0 &&
            up.decodingPLC >= 0 && up.decodingPLCCNG >= 0) {
            CServerLogImpl::instance()->statZip(m_uid, up, bitrate);
        }
    }
}

void CMediaServerConn::_onVideoSendStats(TyxEngineVideoSendStats stats) {
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(), [&](const SendVideoInfo& v) {
        return v.uid == stats.uid && v.sourceId == stats.sourceID;
    });
    if (it != m_sendVideos.end()) {
        // A size change against the last stored report raises a size change with rotation 0,
        // before latest is overwritten below.
        if (stats.width != it->latest.width || stats.height != it->latest.height) {
            _onVideoSizeChanged(stats.uid, stats.sourceID, static_cast<uint32_t>(stats.width),
                                static_cast<uint32_t>(stats.height), kVideoRotation0);
        }
        const uint32_t now = GetTickCountEx();
        if (const uint32_t t = now - it->uploadTick; t >= kUploadIntervalMs) {
            TyxEngineVideoSendStats up = stats;
            const TyxEngineVideoSendStats& last = it->uploaded;
            const int64_t bitrate = TyxKbitsPerSecond(stats.bytesSent, last.bytesSent, t);
            up.packetsSent = rate32(stats.packetsSent, last.packetsSent, t);
            up.packetsLost = rate32(stats.packetsLost, last.packetsLost, t);
            up.plisReceived = rate32(stats.plisReceived, last.plisReceived, t);
            it->uploaded = stats;
            it->uploadTick = now;
            if (bitrate >= 0 && up.packetsSent >= 0 && up.packetsLost >= 0 && up.plisReceived >= 0) {
                CServerLogImpl::instance()->statZip(up, bitrate);
            }
        } else if (stats.width != it->uploaded.width || stats.height != it->uploaded.height) {
            it->uploaded.width = stats.width;
            it->uploaded.height = stats.height;
            it->uploaded.framerate = stats.framerate;
            TYX_INFO("res change, uid = " << stats.uid << ", sourceID = " << stats.sourceID << ", frame = "
                                          << stats.framerate << ", width = " << stats.width
                                          << ", height = " << stats.height);
        }
        SendVideoSummary& s = it->latest;
        s.tick = now;
        s.uid = stats.uid;
        s.bytesSent = stats.bytesSent;
        s.packetsSent = stats.packetsSent;
        s.packetsLost = stats.packetsLost;
        s.width = stats.width;
        s.height = stats.height;
        s.framerate = stats.framerate;
        s.plisReceived = stats.plisReceived;
    }
    // The observer gets the report whether or not the sending source is known.
    if (m_statsObserver) m_statsObserver->onVideoSendStats(stats);
}

void CMediaServerConn::_onVideoRecvStats(TyxEngineVideoRecvStats stats) {
    auto it = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), [&](const RecvVideoInfo& v) {
        return v.uid == stats.uid && v.sourceId == stats.sourceID;
    });
    if (it != m_recvVideos.end()) {
        if (stats.width != it->latest.width || stats.height != it->latest.height) {
            _onVideoSizeChanged(stats.uid, stats.sourceID, static_cast<uint32_t>(stats.width),
                                static_cast<uint32_t>(stats.height), kVideoRotation0);
        }
        const uint32_t now = GetTickCountEx();
        if (const uint32_t t = now - it->uploadTick; t >= kUploadIntervalMs) {
            TyxEngineVideoRecvStats up = stats;
            const TyxEngineVideoRecvStats& last = it->uploaded;
            const int64_t bitrate = TyxKbitsPerSecond(stats.bytesReceived, last.bytesReceived, t);
            up.packetsReceived = rate32(stats.packetsReceived, last.packetsReceived, t);
            up.packetsLost = rate32(stats.packetsLost, last.packetsLost, t);
            up.plisSent = rate32(stats.plisSent, last.plisSent, t);
            it->uploaded = stats;
            it->uploadTick = now;
            if (bitrate >= 0 && up.packetsReceived >= 0 && up.packetsLost >= 0 && up.plisSent >= 0) {
                CServerLogImpl::instance()->statZip(m_uid, up, bitrate, it->targetReceiveBandwidth,
                                                    it->availableReceiveBandwidth);
            }
        } else if (stats.width != it->uploaded.width || stats.height != it->uploaded.height) {
            it->uploaded.width = stats.width;
            it->uploaded.height = stats.height;
            it->uploaded.framerate = stats.framerate;
            TYX_INFO("res change, uid = " << stats.uid << ", sourceID = " << stats.sourceID << ", frame = "
                                          << stats.framerate << ", width = " << stats.width
                                          << ", height = " << stats.height);
        }
        RecvVideoSummary& s = it->latest;
        // This is the bits received since the previous report. It must be computed before
        // s.bytesReceived is overwritten, and TyxCalcRecvQuality compares it against the target
        // when no bandwidth estimate exists.
        it->recvBits = static_cast<uint32_t>(stats.bytesReceived - s.bytesReceived) * 8u;
        s.tick = now;
        s.uid = stats.uid;
        s.bytesReceived = stats.bytesReceived;
        s.packetsReceived = stats.packetsReceived;
        s.packetsLost = stats.packetsLost;
        s.width = stats.width;
        s.height = stats.height;
        s.framerate = stats.framerate;
        s.plisSent = stats.plisSent;
    }
    if (m_statsObserver) m_statsObserver->onVideoRecvStats(stats);
}

void CMediaServerConn::_onVideoSendBweStats(TyxEngineVideoSendBweStats stats) {
    // Estimates for other uids are ignored; only our own send estimate feeds uploads and the
    // warm-up.
    if (stats.uid != m_uid) return;
    if (m_statsObserver) m_statsObserver->onVideoSendBweStats(stats);
    const uint32_t now = GetTickCountEx();
    if (now - m_bweUploadTick >= kUploadIntervalMs) {
        CServerLogImpl::instance()->statZip(stats);
        m_bweUploadTick = now;
    }
    // The publish warm-up ends once the available bandwidth stops growing, that is, it is no
    // higher than the previous report, and at least 10000 ms have passed since the first source
    // started sending.
    if (stats.availableSendBandwidth <= m_bweLatest.availableSendBandwidth && now - m_firstPublishTick >= 10000) {
        m_publishWarmup = false;
    }
    m_bwePrevious = m_bweLatest;
    m_bweLatest = stats;
    m_bweLatestTick = now;
}

void CMediaServerConn::_onVideoRecvBweStats(TyxEngineVideoRecvBweStats stats) {
    auto match = [&](const RecvVideoInfo& v) { return v.uid == stats.uid && v.sourceId == stats.sourceID; };
    auto it = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), match);
    if (it != m_recvVideos.end()) {
        // The target is computed the same way TyxCalcRecvQuality computes it, so observers see the
        // value the quality calculation uses.
        stats.targetReceiveBandwidth = static_cast<int32_t>(TyxTargetReceiveBitrate(*it, m_remoteVideos));
    }
    if (m_statsObserver) m_statsObserver->onVideoRecvBweStats(stats);
    // The search is repeated after the observer call instead of reusing the earlier iterator, and
    // the estimate is stored on whatever entry matches then.
    it = std::find_if(m_recvVideos.begin(), m_recvVideos.end(), match);
    if (it != m_recvVideos.end()) it->availableReceiveBandwidth = static_cast<uint32_t>(stats.availableReceiveBandwidth);
}

void CMediaServerConn::_onScreenShareVideoSendStats(TyxEngineVideoSendStats stats) {
    if (m_statsObserver) m_statsObserver->onScreenShareSendStats(stats);
    m_sigScreenShareSendStats(stats);
}

void CMediaServerConn::_onScreenShareVideoRecvStats(TyxEngineVideoRecvStats stats) {
    if (m_statsObserver) m_statsObserver->onScreenShareRecvStats(stats);
    m_sigScreenShareRecvStats(stats);
}

void CMediaServerConn::_onScreenShareVideoSendBweStats(TyxEngineVideoSendBweStats stats) {
    if (m_statsObserver) m_statsObserver->onScreenShareSendBweStats(stats);
    m_sigScreenShareSendBweStats(stats);
}

void CMediaServerConn::_onScreenShareVideoRecvBweStats(TyxEngineVideoRecvBweStats stats) {
    // The screen share fills in its target first.
    m_sigScreenShareRecvBweStats(stats);
    if (m_statsObserver) m_statsObserver->onScreenShareRecvBweStats(stats);
}

void CMediaServerConn::_onSystemStats(TyxEngineSystemStats stats) {
    if (m_statsObserver) m_statsObserver->onSystemStats(stats);
    const uint32_t now = GetTickCountEx();
    // The tick is process-wide, so system uploads stay at most one per 1500 ms across rooms. The
    // CPU quality value is updated on every report.
    if (now - g_systemUploadTick >= kUploadIntervalMs) {
        CServerLogImpl::instance()->statZip(stats, m_uid);
        g_systemUploadTick = now;
    }
    CServerLogImpl::instance()->setSystemQuality(stats.totalCpuUsage);
}

void CMediaServerConn::_onAudioSendEnable(bool enable) {
    TYX_DETAIL("_onAudioSendEnable(),enable=" << static_cast<int>(enable));
    // Only logs; an error is logged when the server state is not 2.
    const int32_t state = m_serverState.load();
    if (state != 2) TYX_ERROR("invalid state,m_serverState=" << state);
}

void CMediaServerConn::_onVideoSendEnable(const std::string& sourceId, bool enable) {
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(),
                           [&](const SendVideoInfo& v) { return v.sourceId == sourceId; });
    if (it == m_sendVideos.end() || it->sendEnabled == enable) return;
    // This is computed before the entry is updated. Because the entry's flag differs from enable,
    // an enabling call sees only the other sources here, so the warm-up restarts only when the
    // first source starts sending.
    const bool othersSending = std::any_of(m_sendVideos.begin(), m_sendVideos.end(),
                                           [](const SendVideoInfo& v) { return v.sendEnabled; });
    it->sendEnabled = enable;
    if (enable && !othersSending) {
        m_firstPublishTick = GetTickCountEx();
        m_publishWarmup = true;
    }
}

void CMediaServerConn::_onMediaNetworkStats(bool screenShare, TyxEngineNetworkStats stats) {
    // Screen-share network reports are ignored. Camera reports are logged and stored only when one
    // of the three addresses differs from the stored ones.
    if (screenShare) return;
    if (std::strcmp(stats.activeLocalIP, m_networkStats.activeLocalIP) == 0 &&
        std::strcmp(stats.localCandidateIP, m_networkStats.localCandidateIP) == 0 &&
        std::strcmp(stats.remoteCandidateIP, m_networkStats.remoteCandidateIP) == 0) {
        return;
    }
    MSC_LOG_ZIP(RT_LOG_INFO, "info",
                "onMediaNetworkStats,activeLocalIP=" << stats.activeLocalIP << ",localCandidateIP="
                                                     << stats.localCandidateIP << ",remoteCandidateIP="
                                                     << stats.remoteCandidateIP);
    m_networkStats = stats;
}

// ----- network quality --------------------------------------------------------------------------------

uint32_t TyxCalcQuality(uint32_t actual, uint32_t target) {
    // Rates the actual bit rate from 0 to 5 against the target. The table row is the first whose
    // upTo is at least the target.
    if (actual >= target) return 5;
    struct Row {
        uint32_t upTo;
        uint32_t from[5];  // lowest actual bit rate for 5, 4, 3, 2 and 1
    };
    // Every threshold is in bits per second, like the values compared with it.
    static constexpr Row kRows[] = {
        {64000, {64000, 60000, 55000, 50000, 45000}},
        {256000, {256000, 200000, 150000, 128000, 100000}},
        {800000, {650000, 500000, 300000, 200000, 100000}},
        {1800000, {1500000, 1200000, 400000, 200000, 100000}},
        {UINT32_MAX, {2200000, 1900000, 500000, 200000, 100000}},
    };
    // The last row's upTo is UINT32_MAX, so every target finds a row. Example: target 600000 picks
    // the 800000 row, and actual 180000 reaches only the 100000 step, giving 1.
    for (const Row& row : kRows) {
        if (target > row.upTo) continue;
        for (uint32_t i = 0; i < 5; ++i) {
            if (actual >= row.from[i]) return 5 - i;
        }
        // An actual bit rate below the row's lowest step gives 0.
        return 0;
    }
    return 0;
}

// Rates the lost share of good plus lost in whole percent, truncated. Example: 90 good and 10 lost
// is 10 percent, which gives 3. No packets at all gives 5.
uint32_t TyxCalcQualityByPacketLost(uint32_t good, uint32_t lost) {
    const uint32_t total = good + lost;
    if (total == 0) return 5;
    const uint64_t percent = static_cast<uint64_t>(lost) * 100u / total;
    if (percent >= 30) return 0;
    if (percent >= 20) return 1;
    if (percent >= 15) return 2;
    if (percent >= 10) return 3;
    if (percent >= 5) return 4;
    return 5;
}

uint32_t TyxMeanQuality(uint32_t sum, uint32_t count) {
    if (count == 0) return 5;
    // Rounds to the nearest whole value: a sum of 14 over 3 gives 4.67 and rounds to 5, while 13
    // over 3 gives 4.33 and rounds to 4. A count of 0 gives 5.
    return static_cast<uint32_t>(static_cast<float>(sum) / static_cast<float>(count) + 0.5f);
}

uint32_t TyxTargetReceiveBitrate(const RecvVideoInfo& info, const std::vector<VideoItem>& remoteVideos) {
    auto item = std::find_if(remoteVideos.begin(), remoteVideos.end(), [&](const VideoItem& v) {
        return v.uid == info.uid && v.sourceId == info.sourceId;
    });
    if (item != remoteVideos.end()) {
        // When the remote source is listed, the lower of its profile and the subscribed profile
        // sets the target. Otherwise the width of the last received frame decides.
        return TyxTargetBitrateOfProfile(std::min<int32_t>(item->profile, info.profile));
    }
    return TyxTargetBitrateOfWidth(info.latest.width);
}

uint32_t TyxCalcSendQuality(bool audioStarted, const std::vector<SendVideoInfo>& sendVideos, bool publishWarmup,
                            const TyxEngineVideoSendBweStats& bweLatest, const TyxEngineAudioSendStats& audioPrevious,
                            const TyxEngineAudioSendStats& audioLatest, bool sharing, uint32_t shareQuality) {
    const bool videoSending =
        std::any_of(sendVideos.begin(), sendVideos.end(), [](const SendVideoInfo& v) { return v.sendEnabled; });
    // With nothing being sent the result is 5.
    if (!audioStarted && !videoSending && !sharing) return 5;
    if (videoSending || sharing) {
        // Every publication entry counts as one sample, enabled or not, and each gets the same
        // rating, since the bandwidth estimate covers the whole send path.
        uint32_t n = static_cast<uint32_t>(sendVideos.size());
        uint32_t sum = 0;
        if (publishWarmup) {
            sum = 5 * n;
        } else if (n > 0) {
            const auto available = static_cast<uint32_t>(bweLatest.availableSendBandwidth);
            uint32_t q = TyxCalcQuality(available, static_cast<uint32_t>(bweLatest.targetSendBandwidth));
            // Plenty of headroom over what the encoder produces counts as best.
            if (q <= 4 && bweLatest.actualEncBitrate > 0 &&
                available / static_cast<uint32_t>(bweLatest.actualEncBitrate) > 4) {
                q = 5;
            }
            sum = n * q;
        }
        // The screen share adds one sample, so with no publications the result is simply the
        // share's own quality.
        if (sharing) {
            ++n;
            sum += shareQuality;
        }
        return TyxMeanQuality(sum, n);
    }
    const int32_t a = audioPrevious.packetsSent, b = audioPrevious.packetsLost;
    const int32_t c = audioLatest.packetsSent, d = audioLatest.packetsLost;
    // Any counter that is still zero or negative gives 5. Example: previous 1000 sent and 10 lost,
    // latest 1050 sent and 15 lost, gives 50 good and 5 lost; 5 of 55 is 9 percent, which rates 4.
    if (a <= 0 || b <= 0 || c <= 0 || d <= 0) return 5;
    return TyxCalcQualityByPacketLost(static_cast<uint32_t>(c - a), static_cast<uint32_t>(d - b));
}

uint32_t TyxCalcAudioRecvQuality(const std::map<uint32_t, RemoteAudio>& remoteAudios) {
    uint32_t count = 0;
    uint32_t sum = 0;
    for (const auto& [uid, audio] : remoteAudios) {
        // Only subscribed remote audio counts. Normally decoded frames are taken as good and
        // concealed frames as lost between the last two reports.
        if (!audio.subscribed) continue;
        const int32_t a = audio.previous.decodingNormal, b = audio.previous.decodingPLC;
        const int32_t c = audio.latest.decodingNormal, d = audio.latest.decodingPLC;
        ++count;
        if (a <= 0 || b <= 0 || c <= 0 || d <= 0) {
            sum += 5;
        } else {
            sum += TyxCalcQualityByPacketLost(static_cast<uint32_t>(c - a), static_cast<uint32_t>(d - b));
        }
    }
    return TyxMeanQuality(sum, count);
}

uint32_t TyxCalcRecvQuality(std::vector<RecvVideoInfo>& recvVideos, const std::vector<VideoItem>& remoteVideos,
                            const std::map<uint32_t, RemoteAudio>& remoteAudios, uint32_t shareCount,
                            uint32_t shareQualitySum, uint32_t now) {
    const auto v = static_cast<uint32_t>(recvVideos.size());
    // With no video or screen-share subscriptions the rating falls back to remote audio, or 5 when
    // there is none.
    if (v == 0 && shareCount == 0) return remoteAudios.empty() ? 5 : TyxCalcAudioRecvQuality(remoteAudios);
    uint32_t sum = 0;
    for (RecvVideoInfo& info : recvVideos) {
        // A new subscription is not judged for its first ten seconds.
        if (now - info.subscribeTick <= 9999) {
            sum += 5;
            continue;
        }
        const uint32_t target = TyxTargetReceiveBitrate(info, remoteVideos);
        // The target is stored on the subscription so that _onVideoRecvStats uploads it with the
        // next record.
        info.targetReceiveBandwidth = target;
        uint32_t q;
        if (info.availableReceiveBandwidth != 0) {
            q = TyxCalcQuality(info.availableReceiveBandwidth, target);
            if (q <= 4 && info.recvBits != 0 && info.availableReceiveBandwidth / info.recvBits > 4) q = 5;
        } else {
            q = TyxCalcQuality(info.recvBits, target);
            // Without a bandwidth estimate, a stream still arriving at more than 9 frames per
            // second is rated at least 2.
            if (q <= 1 && info.latest.framerate > 9) q = 2;
        }
        sum += q;
    }
    // The screen share's samples and quality sum are averaged together with the video
    // subscriptions.
    return TyxMeanQuality(sum + shareQualitySum, v + shareCount);
}

std::vector<uint32_t> TyxActiveSpeakers(const std::map<uint32_t, int16_t>& last,
                                        const std::map<uint32_t, int16_t>& current) {
    // Each uid keeps its higher level from the last second or the current one. stable_sort keeps
    // ascending uid order among equal entries under CmpByValue, and at most the first three uids
    // are returned.
    std::map<uint32_t, int16_t> merged = last;
    for (const auto& [uid, level] : current) raiseLevel(merged, uid, level);
    std::vector<std::pair<uint32_t, int16_t>> ordered(merged.begin(), merged.end());
    std::stable_sort(ordered.begin(), ordered.end(), CmpByValue());
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < ordered.size() && i < 3; ++i) ids.push_back(ordered[i].first);
    return ids;
}

uint32_t CMediaServerConn::_calcSendQuality() {
    bool sharing = false;
    uint32_t shareQuality = 5;
    // A connected slot lets the screen share report whether it is sharing and its quality; with no
    // slot, the defaults are not sharing and 5.
    m_sigCalcSendQuality(sharing, shareQuality);
    return TyxCalcSendQuality(m_audioStarted, m_sendVideos, m_publishWarmup, m_bweLatest, m_audioSendPrevious,
                              m_audioSendLatest, sharing, shareQuality);
}

uint32_t CMediaServerConn::_calcRecvQuality() {
    uint32_t count = 0;
    uint32_t qualitySum = 0;
    // Without a connected slot the screen share adds no samples, since count and sum stay 0.
    m_sigCalcRecvQuality(count, qualitySum);
    return TyxCalcRecvQuality(m_recvVideos, m_remoteVideos, m_remoteAudios, count, qualitySum, GetTickCountEx());
}

uint32_t CMediaServerConn::_calcAudioRecvQuality() { return TyxCalcAudioRecvQuality(m_remoteAudios); }

void CMediaServerConn::OnTimeout(const CRtTimeValue& /*now*/, void* /*argument*/) {
    // Nothing is computed or reported unless the server state is 2 and an event handler is set.
    if (m_serverState.load() != 2 || !m_evHandler) return;
    const uint32_t send = _calcSendQuality();
    const uint32_t recv = _calcRecvQuality();
    // Only a send quality of 1 or lower goes to the server log; every result goes to the handler
    // and to the server log's quality state.
    if (send <= 1) MSC_LOG_ZIP(RT_LOG_INFO, "info", "network quality,sendQuality=" << send << ",recvQuality=" << recv);
    m_evHandler->onNetworkQuality(send, recv);
    CServerLogImpl::instance()->setNetworkQuality(send, recv);

    const std::vector<uint32_t> speakers = TyxActiveSpeakers(m_lastSpeakerLevels, m_speakerLevels);
    m_evHandler->onActiveSpeaker(speakers.data(), static_cast<unsigned>(speakers.size()));
    // A speaker stays named for one more second after its last loud report.
    m_lastSpeakerLevels = std::move(m_speakerLevels);
    // A moved-from map is valid but its contents are unspecified, so it is cleared explicitly
    // before the next second's levels arrive.
    m_speakerLevels.clear();
}

}  // namespace tyx
