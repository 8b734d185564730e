// The statistics module's records and report, without any widget: the engine's thirteen statistics reports
// and the meeting events go in; the text report, the four summary texts of the toolbar and the poor-upload
// and high-CPU tips come out. Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct MtgEngineVideoSendStats;
struct MtgEngineVideoRecvStats;
struct MtgEngineVideoSendBweStats;
struct MtgEngineVideoRecvBweStats;
struct MtgEngineAudioSendStats;
struct MtgEngineAudioRecvStats;
struct MtgEngineOtherDataSendStats;
struct MtgEngineOtherDataRecvStats;
struct MtgEngineSystemStats;

// One local camera source that is on.
struct LocalVideoSendStats {
    QString videoSourceID;
    qint64 videoBytesSent = 0;
    qint64 videoPacketsSent = 0, videoPacketsLost = 0, videoWidth = 0, videoHeight = 0, videoFramerate = 0,
           videoPlisReceived = 0;
    qint64 localVideoSent = 0;  // baseline of videoBytesSent
};

// What the local user sends.
struct StatsSendStats {
    qint64 uid = 0;
    QString sendDisplayName;
    std::vector<std::shared_ptr<LocalVideoSendStats>> videoSendsArr;
    qint64 audioBytesSent = 0;
    qint64 audioPacketsSent = 0, audioPacketsLost = 0;
    int16_t audioInputLevel = 0;
    qint64 audioPkgLossTotal = 0;
    qint64 screenShareBytesSent = 0;
    qint64 screenSharePacketsSent = 0, screenSharePacketsLost = 0, screenShareWidth = 0, screenShareHeight = 0,
           screenShareFramerate = 0, screenSharePlisReceived = 0;
    qint64 availableSendBandwidth = 0, targetEncBitrate = 0, actualEncBitrate = 0, transmitBitrate = 0,
           retransmitBitrate = 0;
    qint64 bucketDelay = 0;
    bool isAudio = false, isVideo = false, isScreenShare = false;
};

// One remote user and video source (or one joined user, for its display name).
struct StatsRecvStats {
    qint64 uid = 0;
    QString recvDisplayName;
    QString videoSourceID;
    qint64 videoBytesReceived = 0;
    qint64 videoPacketsReceived = 0, videoPacketsLost = 0, videoWidth = 0, videoHeight = 0, videoFramerate = 0,
           videoPlisSent = 0;
    qint64 videoRecvTotal = 0;
    qint64 audioBytesReceived = 0;
    qint64 audioPacketsReceived = 0, audioPacketsLost = 0;
    int16_t audioOutputLevel = 0;
    qint64 audioDecodingNormal = 0, audioDecodingPLC = 0, audioDecodingPLCCNG = 0;
    qint64 audioRecvTotal = 0;
    qint64 screenShareBytesReceived = 0;
    qint64 screenSharePacketsReceived = 0, screenSharePacketsLost = 0, screenShareWidth = 0, screenShareHeight = 0,
           screenShareFramerate = 0, screenSharePlisSent = 0;
    qint64 screenSharevideoRecvTotal = 0;
    qint64 availableReceiveBandwidth = 0;
    qint64 screenShareAvailableReceiveBandwidth = 0;
    bool isAudio = false, isVideo = false, isScreenShare = false;
};

// CPU and memory texts, the other-data counters and the network quality (written by the main module).
struct StatsSystemStats {
    QString totalCpuUsage, idleCpuUsage, memoryLoad, totalPhys, workingSetSize;
    qint64 otherBytesSent = 0, otherBytesSentLost = 0;
    qint64 otherBytesSentTotal = 0, otherBytesSentLostTotal = 0;
    qint64 otherBytesReceived = 0, otherBytesReceivedLost = 0;
    qint64 otherBytesReceivedTotal = 0, otherBytesReceivedLostTotal = 0;
    qint64 networkSendQuality = 0, networkRecvQuality = 0;
};

namespace mtgstats {
// The delta of a cumulative counter against its baseline (never negative); the baseline follows the counter.
qint64 delta(qint64 counter, qint64& baseline);
// "98kbps" for 12,345 bytes.
QString rate(qint64 bytes);
// "98.76kbps" for 12,345 bytes, "0.0kbps" for none: the shortest text that reads back as the same double.
QString doubleRate(qint64 bytes);
// The toolbar's form of a total: "999kb", "1.0mb".
QString summaryText(qint64 bytes);
}  // namespace mtgstats

class MtgUIStatsCore {
public:
    // What the core needs of the rest of the UI.
    struct Hooks {
        std::function<qint64()> selfUid;                      // the local user's uid (the store's `_selfUser`)
        std::function<std::optional<qint64>()> selfStatus;   // its status bits, nothing without a local user
        std::function<void(const char* key, double seconds)> showTip;
        std::function<void(const QString& line)> logInfo;
        std::function<void()> showText;  // rebuilds and shows the report (p_showText)
    };

    explicit MtgUIStatsCore(Hooks hooks = {});

    // ----- meeting events -----
    // Answers whether the observer is to be registered (result 0).
    bool onJoinMeeting(qint64 uid, const QString& displayName, qint64 result);
    void onUserJoin(qint64 uid, const QString& displayName);
    void onUserLeave(qint64 uid);
    // Answers whether the lists were emptied (result 0).
    bool onLeaveMeeting(qint64 result);
    void onDisconnect();
    void onLocalAudioStatus(qint64 status);
    void onLocalVideoStatus(const QString& sourceID, qint64 status);
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status);
    void onRemoteAudioStatus(qint64 uid, qint64 status);
    void onSubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType);
    void onUnsubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType);

    // ----- the engine's reports -----
    void onVideoSendStats(const MtgEngineVideoSendStats& s);
    void onVideoRecvStats(const MtgEngineVideoRecvStats& s);
    void onVideoSendBweStats(const MtgEngineVideoSendBweStats& s);
    void onVideoRecvBweStats(const MtgEngineVideoRecvBweStats& s);
    void onAudioSendStats(const MtgEngineAudioSendStats& s);
    void onAudioRecvStats(const MtgEngineAudioRecvStats& s);
    void onScreenShareSendStats(const MtgEngineVideoSendStats& s);
    void onScreenShareRecvStats(const MtgEngineVideoRecvStats& s);
    void onScreenShareSendBweStats(const MtgEngineVideoSendBweStats& s);
    void onScreenShareRecvBweStats(const MtgEngineVideoRecvBweStats& s);
    void onOtherDataSendStats(const MtgEngineOtherDataSendStats& s);
    void onOtherDataRecvStats(const MtgEngineOtherDataRecvStats& s);
    void onSystemStats(const MtgEngineSystemStats& s);

    // Writes the report, updates sendTotal, recvTotal and lagerText, and answers lagerText. Without a local
    // record the local sections show zeros.
    const QString& buildStatsReport();
    // The summary texts of the last report: sent, received, CPU, memory load.
    QString sentSummary() const { return mtgstats::summaryText(sendTotal); }
    QString recvSummary() const { return mtgstats::summaryText(recvTotal); }

    // The first remote entry of (uid, source) (any source for "" and "screen-default"); of the uid.
    StatsRecvStats* findRemote(qint64 uid, const QString& sourceID) const;
    StatsRecvStats* findRemote(qint64 uid) const;

    std::shared_ptr<StatsSendStats> localSendStats;
    std::vector<std::shared_ptr<StatsRecvStats>> remoteStatsArr;
    std::vector<std::shared_ptr<StatsRecvStats>> userArr;
    std::shared_ptr<StatsSystemStats> systemStats;
    qint64 localAudioSent = 0, localScreenShareSent = 0;
    qint64 sendTotal = 0, recvTotal = 0;
    QString lagerText;
    qint64 audioPkgLostChickTime = 0;
    qint64 _hightCpuCount = 0, _hightCpuInterval = 0;
    bool _firstCpuTip = false;

private:
    StatsSendStats* p_local(qint64 uid) const;
    void p_appendRemote(std::shared_ptr<StatsRecvStats> entry);
    void p_removeRemote(const StatsRecvStats* entry);
    void p_highCpu(qint64 totalCpuUsage);
    void p_poorUpload();

    Hooks m_hooks;
    // uid -> its remote entries in creation order (the first fit of a walk over remoteStatsArr).
    std::unordered_map<qint64, std::vector<StatsRecvStats*>> m_remoteIndex;
};
