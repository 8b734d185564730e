// The media-server connection's statistics: each media-engine report is converted into the engine's record
// on the media engine's thread and handled on the engine thread, where the observer, the screen share and
// the volume indications receive it and the bookkeeping of the network-quality computation is kept.
//
// Still to come with the statistics work: the per-interval server-log uploads of the records, and the
// once-a-second network-quality and active-speaker computation in OnTimeout (the quality tables).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/TyxLoopbackTest.h"
#include "media/MediaLog.h"
#include "media/MediaServerConn.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

namespace {

void copyText(char* dst, size_t size, const char* src) {
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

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

void raiseLevel(std::map<uint32_t, int16_t>& levels, uint32_t uid, int16_t level) {
    auto [it, inserted] = levels.emplace(uid, level);
    if (!inserted) it->second = std::max(it->second, level);
}

}  // namespace

// ----- reports on the media engine's threads ---------------------------------------------------------

int CMediaServerConn::onAudioSendStats(ovrtc::MirovaAudioSendStats& stats) {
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
    _post([this, enable] { _onAudioSendEnable(enable); });
    return 0;
}

int CMediaServerConn::onVideoSendEnable(const char* sourceId, bool enable) {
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
    if (m_statsObserver) m_statsObserver->onAudioSendStats(stats);
    if (m_evHandler) m_evHandler->onRecordVolumeIndication(static_cast<unsigned>(stats.inputLevel));
    if (stats.inputLevel >= 50) raiseLevel(m_speakerLevels, m_uid, stats.inputLevel);
    m_audioSendPrevious = m_audioSendLatest;
    m_audioSendLatest = stats;
    m_audioSendTick = GetTickCountEx();
}

void CMediaServerConn::_onAudioRecvStats(TyxEngineAudioRecvStats stats) {
    if (m_statsObserver) m_statsObserver->onAudioRecvStats(stats);
    if (m_evHandler) m_evHandler->onUserAudioVolumeIndication(stats.uid, static_cast<unsigned>(stats.outputLevel));
    if (stats.outputLevel >= 50) raiseLevel(m_speakerLevels, stats.uid, stats.outputLevel);
    auto it = m_remoteAudios.find(stats.uid);
    if (it == m_remoteAudios.end()) return;
    it->second.previous = it->second.latest;
    it->second.latest = stats;
    it->second.latestTick = GetTickCountEx();
}

void CMediaServerConn::_onVideoSendStats(TyxEngineVideoSendStats stats) {
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(), [&](const SendVideoInfo& v) {
        return v.uid == stats.uid && v.sourceId == stats.sourceID;
    });
    if (it != m_sendVideos.end()) {
        if (stats.width != it->latest.width || stats.height != it->latest.height) {
            _onVideoSizeChanged(stats.uid, stats.sourceID, static_cast<uint32_t>(stats.width),
                                static_cast<uint32_t>(stats.height), kVideoRotation0);
        }
        SendVideoSummary& s = it->latest;
        s.tick = GetTickCountEx();
        s.uid = stats.uid;
        s.bytesSent = stats.bytesSent;
        s.packetsSent = stats.packetsSent;
        s.packetsLost = stats.packetsLost;
        s.width = stats.width;
        s.height = stats.height;
        s.framerate = stats.framerate;
        s.plisReceived = stats.plisReceived;
    }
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
        RecvVideoSummary& s = it->latest;
        it->recvBits = static_cast<uint32_t>(stats.bytesReceived - s.bytesReceived) * 8u;
        s.tick = GetTickCountEx();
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
    if (stats.uid != m_uid) return;
    if (m_statsObserver) m_statsObserver->onVideoSendBweStats(stats);
    const uint32_t now = GetTickCountEx();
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
        uint32_t target = TyxTargetBitrateOfWidth(it->latest.width);
        auto item = std::find_if(m_remoteVideos.begin(), m_remoteVideos.end(), [&](const VideoItem& v) {
            return v.uid == it->uid && v.sourceId == it->sourceId;
        });
        if (item != m_remoteVideos.end()) {
            target = TyxTargetBitrateOfProfile(std::min<int32_t>(item->profile, it->profile));
        }
        stats.targetReceiveBandwidth = static_cast<int32_t>(target);
    }
    if (m_statsObserver) m_statsObserver->onVideoRecvBweStats(stats);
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
}

void CMediaServerConn::_onAudioSendEnable(bool enable) {
    TYX_DETAIL("_onAudioSendEnable(),enable=" << static_cast<int>(enable));
    const int32_t state = m_serverState.load();
    if (state != 2) TYX_ERROR("invalid state,m_serverState=" << state);
}

void CMediaServerConn::_onVideoSendEnable(const std::string& sourceId, bool enable) {
    auto it = std::find_if(m_sendVideos.begin(), m_sendVideos.end(),
                           [&](const SendVideoInfo& v) { return v.sourceId == sourceId; });
    if (it == m_sendVideos.end() || it->sendEnabled == enable) return;
    const bool othersSending = std::any_of(m_sendVideos.begin(), m_sendVideos.end(),
                                           [](const SendVideoInfo& v) { return v.sendEnabled; });
    it->sendEnabled = enable;
    if (enable && !othersSending) {
        m_firstPublishTick = GetTickCountEx();
        m_publishWarmup = true;
    }
}

void CMediaServerConn::_onMediaNetworkStats(bool screenShare, TyxEngineNetworkStats stats) {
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

void CMediaServerConn::OnTimeout(const CRtTimeValue& /*now*/, void* /*argument*/) {
    // The network-quality and active-speaker reports are computed here once the quality tables are in.
}

}  // namespace tyx
