// Media statistics for the user interface: nine value classes, the observer protocol and the bridge that
// copies each engine record into a new value object and hands it to the observer on the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "mtg/IMtgStats.h"
#include "mtg/MtgExport.h"

// Camera and screen-share sending.
struct MTG_API MtgEngineVideoSendStats {
    qint64 uid = 0;
    // Text up to the first NUL of the engine's 256-byte field. It is a null QString when the bytes
    // are not UTF-8.
    QString sourceID;
    qint64 bytesSent = 0;
    qint64 packetsSent = 0;
    qint64 packetsLost = 0;
    qint64 width = 0;
    qint64 height = 0;
    qint64 framerate = 0;
    qint64 plisReceived = 0;
};

// Camera and screen-share receiving.
struct MTG_API MtgEngineVideoRecvStats {
    // The uid is copied as the engine reports it.
    qint64 uid = 0;
    QString sourceID;
    qint64 bytesReceived = 0;
    qint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    qint64 width = 0;
    qint64 height = 0;
    qint64 framerate = 0;
    qint64 plisSent = 0;
};

// Carries only the uid, unlike the receive-side bandwidth value, which also names a source.
struct MTG_API MtgEngineVideoSendBweStats {
    qint64 uid = 0;
    qint64 availableSendBandwidth = 0;
    qint64 targetEncBitrate = 0;
    qint64 transmitBitrate = 0;
    qint64 actualEncBitrate = 0;
    qint64 retransmitBitrate = 0;
    qint64 bucketDelay = 0;
};

struct MTG_API MtgEngineVideoRecvBweStats {
    qint64 uid = 0;
    QString sourceID;
    qint64 availableReceiveBandwidth = 0;
};

struct MTG_API MtgEngineAudioSendStats {
    qint64 uid = 0;
    qint64 bytesSent = 0;
    qint64 packetsSent = 0;
    qint64 packetsLost = 0;
    // Held as int16_t, narrower than the qint64 counters beside it.
    int16_t inputLevel = 0;
};

struct MTG_API MtgEngineAudioRecvStats {
    qint64 uid = 0;
    qint64 bytesReceived = 0;
    qint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    // int16_t like inputLevel on the send side.
    int16_t outputLevel = 0;
    qint64 decodingNormal = 0;
    qint64 decodingPLC = 0;
    qint64 decodingPLCCNG = 0;
};

// No uid: nothing in the value ties it to a participant.
struct MTG_API MtgEngineOtherDataSendStats {
    qint64 bytesSent = 0;
    qint64 bytesLost = 0;
};

struct MTG_API MtgEngineOtherDataRecvStats {
    qint64 bytesReceived = 0;
    qint64 bytesLost = 0;
};

struct MTG_API MtgEngineSystemStats {
    qint64 totalCpuUsage = 0;
    qint64 idleCpuUsage = 0;
    // Unsigned, unlike the other system figures.
    quint64 totalPhys = 0;
    quint64 workingSetSize = 0;
    qint64 memoryLoad = 0;
};

// The observer: every method optional. Each report is a new object, never reused.
class MTG_API MtgEngineMediaStatsObserver {
public:
    // A virtual destructor, so an observer can be deleted through this base.
    virtual ~MtgEngineMediaStatsObserver() = default;
    // The empty bodies let a subclass override only the reports it wants. (void)s only silences
    // the unused-parameter warning.
    virtual void onVideoSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) { (void)s; }
    virtual void onVideoRecvStats(std::shared_ptr<MtgEngineVideoRecvStats> s) { (void)s; }
    virtual void onVideoSendBweStats(std::shared_ptr<MtgEngineVideoSendBweStats> s) { (void)s; }
    virtual void onVideoRecvBweStats(std::shared_ptr<MtgEngineVideoRecvBweStats> s) { (void)s; }
    virtual void onAudioSendStats(std::shared_ptr<MtgEngineAudioSendStats> s) { (void)s; }
    virtual void onAudioRecvStats(std::shared_ptr<MtgEngineAudioRecvStats> s) { (void)s; }
    // Same value types as the camera reports; only the method differs.
    virtual void onScreenShareSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) { (void)s; }
    virtual void onScreenShareRecvStats(std::shared_ptr<MtgEngineVideoRecvStats> s) { (void)s; }
    virtual void onScreenShareSendBweStats(std::shared_ptr<MtgEngineVideoSendBweStats> s) { (void)s; }
    virtual void onScreenShareRecvBweStats(std::shared_ptr<MtgEngineVideoRecvBweStats> s) { (void)s; }
    virtual void onOtherDataSendStats(std::shared_ptr<MtgEngineOtherDataSendStats> s) { (void)s; }
    virtual void onOtherDataRecvStats(std::shared_ptr<MtgEngineOtherDataRecvStats> s) { (void)s; }
    virtual void onSystemStats(std::shared_ptr<MtgEngineSystemStats> s) { (void)s; }
};

// Implements the engine's observer interface. The engine calls these overrides, possibly off the
// main thread, and every report reaches the kit observer on the main thread.
class MTG_API MtgEngineMediaStatsObserverImpl : public mtg::IMtgEngineMediaStatsObserver {
public:
    MtgEngineMediaStatsObserverImpl() = default;
    // Deletes the object; pairs with creation by new.
    static void destroy(MtgEngineMediaStatsObserverImpl* impl);

    // The observer is held weakly and may be replaced at any time, from any thread.
    void setObserver(std::weak_ptr<MtgEngineMediaStatsObserver> observer);
    // A strong pointer for the duration of one use, or null when none is set or it has been
    // released.
    std::shared_ptr<MtgEngineMediaStatsObserver> observer() const;

    void onVideoSendStats(mtg::MtgEngineVideoSendStats& stats) override;
    void onVideoRecvStats(mtg::MtgEngineVideoRecvStats& stats) override;
    void onAudioSendStats(mtg::MtgEngineAudioSendStats& stats) override;
    void onAudioRecvStats(mtg::MtgEngineAudioRecvStats& stats) override;
    void onVideoSendBweStats(mtg::MtgEngineVideoSendBweStats& stats) override;
    void onVideoRecvBweStats(mtg::MtgEngineVideoRecvBweStats& stats) override;
    void onOtherDataSendStats(mtg::MtgEngineOtherDataSendStats& stats) override;
    void onOtherDataRecvStats(mtg::MtgEngineOtherDataRecvStats& stats) override;
    void onScreenShareSendStats(mtg::MtgEngineVideoSendStats& stats) override;
    void onScreenShareRecvStats(mtg::MtgEngineVideoRecvStats& stats) override;
    void onScreenShareSendBweStats(mtg::MtgEngineVideoSendBweStats& stats) override;
    void onScreenShareRecvBweStats(mtg::MtgEngineVideoRecvBweStats& stats) override;
    void onSystemStats(mtg::MtgEngineSystemStats& stats) override;
    // Clears the observer under the mutex before the object goes.
    ~MtgEngineMediaStatsObserverImpl() override;

private:
    // The one path every report takes: either a direct call or a post to the main thread.
    template <class V>
    void _deliver(std::shared_ptr<V> value, void (MtgEngineMediaStatsObserver::*method)(std::shared_ptr<V>));

    // mutable so that the const observer() can still lock it.
    mutable std::mutex m_mutex;
    std::weak_ptr<MtgEngineMediaStatsObserver> m_observer;
};
