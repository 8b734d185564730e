// The media statistics the meeting core engine reports while a meeting runs, and the observer that gets
// them. Records are valid only during the call; the observer is called on the engine thread and returns
// promptly.
#pragma once

#include <cstdint>

namespace mtg {

// Every field starts at zero and sourceId starts empty, so a default-made record reads as all
// zeros; screen-share sending reuses this type through onScreenShareSendStats.
struct MtgEngineVideoSendStats {
    uint32_t uid = 0;
    // This is a fixed 256-byte buffer, so a source id longer than 255 characters cannot fit with
    // its terminating zero; copy into it with a bound.
    char sourceId[256] = {};
    int64_t bytesSent = 0;
    int32_t packetsSent = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisReceived = 0;
};

// Screen-share receiving reuses this type through onScreenShareRecvStats.
struct MtgEngineVideoRecvStats {
    uint32_t uid = 0;
    char sourceId[256] = {};
    int64_t bytesReceived = 0;
    int32_t packetsReceived = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisSent = 0;
};

struct MtgEngineAudioSendStats {
    uint32_t uid = 0;
    int64_t bytesSent = 0;
    int32_t packetsSent = 0;
    int32_t packetsLost = 0;
    int16_t inputLevel = 0;
};

struct MtgEngineAudioRecvStats {
    uint32_t uid = 0;
    int64_t bytesReceived = 0;
    int32_t packetsReceived = 0;
    int32_t packetsLost = 0;
    int16_t outputLevel = 0;
    int32_t decodingNormal = 0;
    int32_t decodingPLC = 0;
    int32_t decodingPLCCNG = 0;
};

// Has no sourceId, unlike the receive-side record below, so it identifies the stream by uid alone;
// screen-share sending reuses it.
struct MtgEngineVideoSendBweStats {
    uint32_t uid = 0;
    int32_t availableSendBandwidth = 0;
    int32_t targetEncBitrate = 0;
    int32_t transmitBitrate = 0;
    int32_t actualEncBitrate = 0;
    int32_t retransmitBitrate = 0;
    int64_t bucketDelay = 0;
};

struct MtgEngineVideoRecvBweStats {
    uint32_t uid = 0;
    char sourceId[256] = {};
    int32_t availableReceiveBandwidth = 0;
};

// Neither other-data record carries a uid or a source id, so such a report cannot be tied to one
// participant.
struct MtgEngineOtherDataSendStats {
    int64_t bytesSent = 0;
    int64_t bytesLost = 0;
};

struct MtgEngineOtherDataRecvStats {
    int64_t bytesReceived = 0;
    int64_t bytesLost = 0;
};

struct MtgEngineSystemStats {
    uint32_t totalCpuUsage = 0;
    uint32_t idleCpuUsage = 0;
    uint64_t totalPhys = 0;
    uint64_t workingSetSize = 0;
    uint32_t memoryLoad = 0;
};

// Slot order is part of the contract with the object interface: add nothing in between.
class IMtgEngineMediaStatsObserver {
public:
    // Records arrive by non-const reference, so the observer can write into them, but writes are
    // lost to it once the call returns; copy out any value it keeps.
    virtual void onVideoSendStats(MtgEngineVideoSendStats& stats) = 0;
    virtual void onVideoRecvStats(MtgEngineVideoRecvStats& stats) = 0;
    virtual void onAudioSendStats(MtgEngineAudioSendStats& stats) = 0;
    virtual void onAudioRecvStats(MtgEngineAudioRecvStats& stats) = 0;
    virtual void onVideoSendBweStats(MtgEngineVideoSendBweStats& stats) = 0;
    virtual void onVideoRecvBweStats(MtgEngineVideoRecvBweStats& stats) = 0;
    virtual void onOtherDataSendStats(MtgEngineOtherDataSendStats& stats) = 0;
    virtual void onOtherDataRecvStats(MtgEngineOtherDataRecvStats& stats) = 0;
    // Camera and screen-share events pass the same four record types, so code shared between them
    // can tell the two apart only by which method was called.
    virtual void onScreenShareSendStats(MtgEngineVideoSendStats& stats) = 0;
    virtual void onScreenShareRecvStats(MtgEngineVideoRecvStats& stats) = 0;
    virtual void onScreenShareSendBweStats(MtgEngineVideoSendBweStats& stats) = 0;
    virtual void onScreenShareRecvBweStats(MtgEngineVideoRecvBweStats& stats) = 0;
    virtual void onSystemStats(MtgEngineSystemStats& stats) = 0;
    virtual ~IMtgEngineMediaStatsObserver() = default;
};

}  // namespace mtg
