// The statistics the facade hands its statistics delegate: one value class per record kind of the engine's
// statistics observer, filled by the observer's adapter (TyxKitAdapters.h) and never changed afterwards.
// A fresh value reads 0 for every number and a null sourceID.
#pragma once

#include <QString>
#include <cstdint>

#include "tyx/TyxExport.h"

// A property with its getter and its setter.
#define TYXKIT_PROPERTY(Type, name, setter) \
public:                                     \
    Type name() const {                     \
        return m_##name;                    \
    }                                       \
    void setter(Type value) {               \
        m_##name = value;                   \
    }                                       \
                                            \
private:                                    \
    Type m_##name{};

// Every getter and setter here is public because each TYXKIT_PROPERTY opens with public:, while
// each m_ field stays private because the macro ends with private:.
class TYX_API TyxEngineVideoSendStats {
    // Expands to uid(), which returns m_uid, and setUid(int64_t), which stores its argument there;
    // m_uid starts value-initialized, so a fresh record reads 0.
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(QString, sourceID, setSourceID)
    TYXKIT_PROPERTY(int64_t, bytesSent, setBytesSent)
    TYXKIT_PROPERTY(int64_t, packetsSent, setPacketsSent)
    TYXKIT_PROPERTY(int64_t, packetsLost, setPacketsLost)
    TYXKIT_PROPERTY(int64_t, width, setWidth)
    TYXKIT_PROPERTY(int64_t, height, setHeight)
    TYXKIT_PROPERTY(int64_t, framerate, setFramerate)
    TYXKIT_PROPERTY(int64_t, plisReceived, setPlisReceived)
};

// Matches the send record field for field, except that the byte and packet counters count received
// traffic and the last counter is plisSent rather than plisReceived.
class TYX_API TyxEngineVideoRecvStats {
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(QString, sourceID, setSourceID)
    TYXKIT_PROPERTY(int64_t, bytesReceived, setBytesReceived)
    TYXKIT_PROPERTY(int64_t, packetsReceived, setPacketsReceived)
    TYXKIT_PROPERTY(int64_t, packetsLost, setPacketsLost)
    TYXKIT_PROPERTY(int64_t, width, setWidth)
    TYXKIT_PROPERTY(int64_t, height, setHeight)
    TYXKIT_PROPERTY(int64_t, framerate, setFramerate)
    TYXKIT_PROPERTY(int64_t, plisSent, setPlisSent)
};

// The record's target send bandwidth is not carried.
class TYX_API TyxEngineVideoSendBweStats {
    // Carries a uid but, unlike the receive bandwidth record below, no sourceID.
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(int64_t, availableSendBandwidth, setAvailableSendBandwidth)
    TYXKIT_PROPERTY(int64_t, targetEncBitrate, setTargetEncBitrate)
    TYXKIT_PROPERTY(int64_t, actualEncBitrate, setActualEncBitrate)
    TYXKIT_PROPERTY(int64_t, transmitBitrate, setTransmitBitrate)
    TYXKIT_PROPERTY(int64_t, retransmitBitrate, setRetransmitBitrate)
    TYXKIT_PROPERTY(int64_t, bucketDelay, setBucketDelay)
};

// The record's target receive bandwidth is not carried.
class TYX_API TyxEngineVideoRecvBweStats {
    // Only three fields: the uid, the sourceID and the available receive bandwidth.
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(QString, sourceID, setSourceID)
    TYXKIT_PROPERTY(int64_t, availableReceiveBandwidth, setAvailableReceiveBandwidth)
};

// Audio records carry no sourceID; the level is int16_t while every counter is int64_t, so a wider
// value handed to setInputLevel is converted to int16_t at the call.
class TYX_API TyxEngineAudioSendStats {
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(int64_t, bytesSent, setBytesSent)
    TYXKIT_PROPERTY(int64_t, packetsSent, setPacketsSent)
    TYXKIT_PROPERTY(int64_t, packetsLost, setPacketsLost)
    TYXKIT_PROPERTY(int16_t, inputLevel, setInputLevel)
};

// Besides the traffic counters and the int16_t outputLevel, it holds three separate decoding
// counters: decodingNormal, decodingPLC and decodingPLCCNG.
class TYX_API TyxEngineAudioRecvStats {
    TYXKIT_PROPERTY(int64_t, uid, setUid)
    TYXKIT_PROPERTY(int64_t, bytesReceived, setBytesReceived)
    TYXKIT_PROPERTY(int64_t, packetsReceived, setPacketsReceived)
    TYXKIT_PROPERTY(int64_t, packetsLost, setPacketsLost)
    TYXKIT_PROPERTY(int16_t, outputLevel, setOutputLevel)
    TYXKIT_PROPERTY(int64_t, decodingNormal, setDecodingNormal)
    TYXKIT_PROPERTY(int64_t, decodingPLC, setDecodingPLC)
    TYXKIT_PROPERTY(int64_t, decodingPLCCNG, setDecodingPLCCNG)
};

// This record has no uid and counts only bytes, sent and lost.
class TYX_API TyxEngineOtherDataSendStats {
    TYXKIT_PROPERTY(int64_t, bytesSent, setBytesSent)
    TYXKIT_PROPERTY(int64_t, bytesLost, setBytesLost)
};

// The receive counterpart of the record above, with bytesReceived in place of bytesSent.
class TYX_API TyxEngineOtherDataRecvStats {
    TYXKIT_PROPERTY(int64_t, bytesReceived, setBytesReceived)
    TYXKIT_PROPERTY(int64_t, bytesLost, setBytesLost)
};

// These figures have no uid; totalPhys and workingSetSize are uint64_t and can never read
// negative, while the CPU and memory-load fields are signed int64_t.
class TYX_API TyxEngineSystemStats {
    TYXKIT_PROPERTY(int64_t, totalCpuUsage, setTotalCpuUsage)
    TYXKIT_PROPERTY(int64_t, idleCpuUsage, setIdleCpuUsage)
    TYXKIT_PROPERTY(uint64_t, totalPhys, setTotalPhys)
    TYXKIT_PROPERTY(uint64_t, workingSetSize, setWorkingSetSize)
    TYXKIT_PROPERTY(int64_t, memoryLoad, setMemoryLoad)
};

#undef TYXKIT_PROPERTY
