// Statistics records of the collaboration engine and the observer that receives them.
// Counters are running totals since the stream began; bit rates and bandwidths are in bits per second.
#pragma once

#include <cstdint>

namespace tyx {

// Sending side of one video stream, told apart by uid and sourceID. The same record also carries
// screen-share sending through onScreenShareSendStats.
struct TyxEngineVideoSendStats {
    uint32_t uid = 0;
    char sourceID[256] = {};
    int64_t bytesSent = 0;
    int32_t packetsSent = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisReceived = 0;
};

// Receiving counterpart of the send record, with the same picture and source fields. It is also
// handed to onScreenShareRecvStats.
struct TyxEngineVideoRecvStats {
    uint32_t uid = 0;
    char sourceID[256] = {};
    int64_t bytesReceived = 0;
    int32_t packetsReceived = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisSent = 0;
};

struct TyxEngineAudioSendStats {
    uint32_t uid = 0;
    int64_t bytesSent = 0;
    int32_t packetsSent = 0;
    int32_t packetsLost = 0;
    int16_t inputLevel = 0;  // 0 to 100
};

struct TyxEngineAudioRecvStats {
    uint32_t uid = 0;
    int64_t bytesReceived = 0;
    int32_t packetsReceived = 0;
    int32_t packetsLost = 0;
    int16_t outputLevel = 0;  // 0 to 100
    int32_t decodingNormal = 0;
    int32_t decodingPLC = 0;
    int32_t decodingPLCCNG = 0;
};

// Bandwidth-estimate figures of one sending stream, in bits per second like the other rates.
// bucketDelay is the only 64-bit field here.
struct TyxEngineVideoSendBweStats {
    uint32_t uid = 0;
    int32_t availableSendBandwidth = 0;
    int32_t targetSendBandwidth = 0;
    int32_t targetEncBitrate = 0;
    int32_t actualEncBitrate = 0;
    int32_t transmitBitrate = 0;
    int32_t retransmitBitrate = 0;
    int64_t bucketDelay = 0;
};

struct TyxEngineVideoRecvBweStats {
    uint32_t uid = 0;
    char sourceID[256] = {};
    int32_t availableReceiveBandwidth = 0;
    int32_t targetReceiveBandwidth = 0;
};

// Totals for traffic outside audio and video. They are unsigned 64-bit, so they cannot go
// negative.
struct TyxEngineOtherDataSendStats {
    uint64_t bytesSent = 0;
    uint64_t bytesLost = 0;
};

struct TyxEngineOtherDataRecvStats {
    uint64_t bytesReceived = 0;
    uint64_t bytesLost = 0;
};

struct TyxEngineSystemStats {
    uint32_t totalCpuUsage = 0;
    // Fixed 256-byte buffer, filled with zeros by default, so a source name can hold at most 255
    // bytes before its terminator.
    uint32_t idleCpuUsage = 0;
    uint64_t totalPhys = 0;
    uint64_t workingSetSize = 0;
    uint32_t memoryLoad = 0;
};

// Three fixed 46-byte text buffers, zero-filled by default. No method of the observer below takes
// this record.
struct TyxEngineNetworkStats {
    char activeLocalIP[46] = {};
    char localCandidateIP[46] = {};
    char remoteCandidateIP[46] = {};
};

// Implemented by the engine's caller. Records are valid only during the call.
class ITyxEngineMediaStatsObserver {
public:
    // Every method is pure virtual, so an implementer overrides all thirteen. Records arrive by
    // non-const reference, so a handler can write into the record it is given.
    virtual void onVideoSendStats(TyxEngineVideoSendStats& stats) = 0;
    virtual void onVideoRecvStats(TyxEngineVideoRecvStats& stats) = 0;
    virtual void onAudioSendStats(TyxEngineAudioSendStats& stats) = 0;
    virtual void onAudioRecvStats(TyxEngineAudioRecvStats& stats) = 0;
    virtual void onVideoSendBweStats(TyxEngineVideoSendBweStats& stats) = 0;
    virtual void onVideoRecvBweStats(TyxEngineVideoRecvBweStats& stats) = 0;
    virtual void onOtherDataSendStats(TyxEngineOtherDataSendStats& stats) = 0;
    virtual void onOtherDataRecvStats(TyxEngineOtherDataRecvStats& stats) = 0;
    // The screen-share callbacks reuse the video record types, so one handler routine can serve
    // both camera and screen streams.
    virtual void onScreenShareSendStats(TyxEngineVideoSendStats& stats) = 0;
    virtual void onScreenShareRecvStats(TyxEngineVideoRecvStats& stats) = 0;
    virtual void onScreenShareSendBweStats(TyxEngineVideoSendBweStats& stats) = 0;
    virtual void onScreenShareRecvBweStats(TyxEngineVideoRecvBweStats& stats) = 0;
    virtual void onSystemStats(TyxEngineSystemStats& stats) = 0;
    // With a defaulted virtual destructor, deleting an implementation through this interface runs
    // the subclass destructor.
    virtual ~ITyxEngineMediaStatsObserver() = default;
};

}  // namespace tyx
