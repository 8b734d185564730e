// Media statistics of the meeting core engine: plain records valid for the duration of one observer call,
// and the observer set with IMtgEngine::setStatsObserver. Screen-share statistics use the video records.
//
// The slot order of the observer is part of the contract with the object interface above.
#pragma once

#include <cstdint>

namespace mtg {

struct MtgEngineVideoSendStats {
    uint32_t uid;
    char sourceID[256];
    uint64_t bytesSent;
    uint32_t packetsSent;
    uint32_t packetsLost;
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    uint32_t plisReceived;
};

struct MtgEngineVideoRecvStats {
    uint32_t uid;
    char sourceID[256];
    uint64_t bytesReceived;
    uint32_t packetsReceived;
    uint32_t packetsLost;
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    uint32_t plisSent;
};

struct MtgEngineAudioSendStats {
    uint32_t uid;
    uint64_t bytesSent;
    uint32_t packetsSent;
    uint32_t packetsLost;
    uint16_t inputLevel;
};

struct MtgEngineAudioRecvStats {
    uint32_t uid;
    uint64_t bytesReceived;
    uint32_t packetsReceived;
    uint32_t packetsLost;
    uint16_t outputLevel;
    uint32_t decodingNormal;
    uint32_t decodingPLC;
    uint32_t decodingPLCCNG;
};

struct MtgEngineVideoSendBweStats {
    uint32_t uid;
    uint32_t availableSendBandwidth;
    uint32_t targetSendBandwidth;
    uint32_t targetEncBitrate;
    uint32_t actualEncBitrate;
    uint32_t transmitBitrate;
    uint32_t retransmitBitrate;
    int64_t bucketDelay;
};

struct MtgEngineVideoRecvBweStats {
    uint32_t uid;
    char sourceID[256];
    uint32_t availableReceiveBandwidth;
};

struct MtgEngineOtherDataSendStats {
    uint64_t bytesSent;
    uint64_t bytesLost;
};

struct MtgEngineOtherDataRecvStats {
    uint64_t bytesReceived;
    uint64_t bytesLost;
};

struct MtgEngineSystemStats {
    uint32_t totalCpuUsage;
    uint32_t idleCpuUsage;
    uint64_t totalPhys;
    uint64_t workingSetSize;
    uint32_t memoryLoad;
};

// Called on the engine thread; copy what is kept.
class IMtgEngineMediaStatsObserver {
public:
    virtual void onVideoSendStats(MtgEngineVideoSendStats& stats) = 0;
    virtual void onVideoRecvStats(MtgEngineVideoRecvStats& stats) = 0;
    virtual void onAudioSendStats(MtgEngineAudioSendStats& stats) = 0;
    virtual void onAudioRecvStats(MtgEngineAudioRecvStats& stats) = 0;
    virtual void onVideoSendBweStats(MtgEngineVideoSendBweStats& stats) = 0;
    virtual void onVideoRecvBweStats(MtgEngineVideoRecvBweStats& stats) = 0;
    virtual void onOtherDataSendStats(MtgEngineOtherDataSendStats& stats) = 0;
    virtual void onOtherDataRecvStats(MtgEngineOtherDataRecvStats& stats) = 0;
    virtual void onScreenShareSendStats(MtgEngineVideoSendStats& stats) = 0;
    virtual void onScreenShareRecvStats(MtgEngineVideoRecvStats& stats) = 0;
    virtual void onScreenShareSendBweStats(MtgEngineVideoSendBweStats& stats) = 0;
    virtual void onScreenShareRecvBweStats(MtgEngineVideoRecvBweStats& stats) = 0;
    virtual void onSystemStats(MtgEngineSystemStats& stats) = 0;
    virtual ~IMtgEngineMediaStatsObserver() = default;
};

}  // namespace mtg
