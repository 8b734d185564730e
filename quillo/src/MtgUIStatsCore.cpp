/*
 * Keeps a meeting's media statistics and renders them as a text report. The data is one local send
 * record, remote receive records keyed by uid and video source, a list of joined users, and
 * system-wide counters. Meeting and stream events create, flag and remove records. The engine's
 * periodic reports fill them in, and delta turns each running byte total into the amount for one
 * interval against a baseline kept beside it. remoteStatsArr owns the remote records and
 * m_remoteIndex maps each uid to raw pointers into it in insertion order, so the two are always
 * changed together. Each system report also refreshes the text and advances the high-CPU tip, and
 * every fifteenth local audio report checks for upload loss.
 */
#include "MtgUIStatsCore.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "MtgEngineMediaStats.h"

namespace mtgstats {

// Returns how far a running counter has grown since the last call and moves the baseline to it.
// For example, baseline 1000 and counter 1500 give 500, and the baseline becomes 1500. A counter
// that went backwards gives 0 but still becomes the new baseline, so the next report counts from
// it. When the unsigned difference is beyond qint64 range, as with counter INT64_MAX and baseline
// -1, the cast turns negative and the result clamps to INT64_MAX.
qint64 delta(qint64 counter, qint64& baseline) {
    // Computed in unsigned arithmetic: a counter and a baseline far apart must not overflow.
    const qint64 d = counter >= baseline ? qint64(quint64(counter) - quint64(baseline)) : 0;
    baseline = counter;
    return d < 0 ? std::numeric_limits<qint64>::max() : d;
}

// bytes × 8 ÷ 1000, truncating, is bytes ÷ 125 (and cannot overflow).
static qint64 kbits(qint64 bytes) { return bytes / 125; }

// Truncates to whole kbps: 1999 bytes gives 15kbps, since 1999 / 125 = 15.992.
QString rate(qint64 bytes) { return QString::number(kbits(bytes)) + QLatin1String("kbps"); }

// Keeps the fraction: 1999 bytes gives 15.992kbps. A whole value such as 1000 bytes (8) gets ".0"
// appended and reads "8.0kbps". If to_chars fails, the text falls back to "0" and so reads
// "0.0kbps".
QString doubleRate(qint64 bytes) {
    const double k = double(bytes) * 8.0 / 1000.0;
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, k, std::chars_format::fixed);
    QString text = ec == std::errc() ? QString::fromLatin1(buf, int(end - buf)) : QStringLiteral("0");
    if (!text.contains('.')) text += QLatin1String(".0");
    return text + QLatin1String("kbps");
}

// Below 1000 kilobits the value is rounded to whole kb. Otherwise it is shown in megabits with one
// decimal. For example, 100000 bytes is 800kb, and 250000 bytes is 2000 kilobits, shown as 2.0mb.
// A value just under the limit, such as 999.6, still prints as 1000kb.
QString summaryText(qint64 bytes) {
    const double k = double(bytes) * 8.0 / 1000.0;
    if (k < 1000.0) return QString::asprintf("%.0f", k) + QLatin1String("kb");
    return QString::asprintf("%.1f", k / 1000.0) + QLatin1String("mb");
}

}  // namespace mtgstats

using mtgstats::delta;

namespace {

// findRemote treats this id like an empty one: both select the uid's first record.
const QString kScreenDefault = QStringLiteral("screen-default");

// Sums of byte deltas stay at the largest value instead of wrapping.
qint64 addSat(qint64 a, qint64 b) {
    qint64 r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<qint64>::max() : r;
}

// Each line is the label, then the value, then a newline, with no separator added, so every label
// carries its own " = ".
void line(QString& out, QLatin1String label, qint64 value) {
    out += label;
    out += QString::number(value);
    out += QLatin1Char('\n');
}

void line(QString& out, QLatin1String label, const QString& value) {
    out += label;
    out += value;
    out += QLatin1Char('\n');
}

}  // namespace

// systemStats exists from construction, so the system handlers and the report dereference it
// without checks. localSendStats stays empty until a successful join.
MtgUIStatsCore::MtgUIStatsCore(Hooks hooks)
    : systemStats(std::make_shared<StatsSystemStats>()), m_hooks(std::move(hooks)) {}

// ----- lookups -----

StatsRecvStats* MtgUIStatsCore::findRemote(qint64 uid, const QString& sourceID) const {
    auto it = m_remoteIndex.find(uid);
    if (it == m_remoteIndex.end() || it->second.empty()) return nullptr;
    // An empty or screen-default source id picks the uid's earliest-added record. Any other id
    // must match videoSourceID exactly, or the result is nullptr.
    if (sourceID.isEmpty() || sourceID == kScreenDefault) return it->second.front();
    for (StatsRecvStats* e : it->second)
        if (e->videoSourceID == sourceID) return e;
    return nullptr;
}

// The uid-only lookup, used for audio, always resolves to the uid's first record, so audio figures
// attach to whichever source was listed first.
StatsRecvStats* MtgUIStatsCore::findRemote(qint64 uid) const { return findRemote(uid, QString()); }

StatsSendStats* MtgUIStatsCore::p_local(qint64 uid) const {
    // Reports for any uid other than the local record's are dropped.
    return localSendStats && localSendStats->uid == uid ? localSendStats.get() : nullptr;
}

void MtgUIStatsCore::p_appendRemote(std::shared_ptr<StatsRecvStats> entry) {
    // The raw pointer is taken before entry is moved into the owning vector. After the move, entry
    // is empty.
    m_remoteIndex[entry->uid].push_back(entry.get());
    remoteStatsArr.push_back(std::move(entry));
}

void MtgUIStatsCore::p_removeRemote(const StatsRecvStats* entry) {
    auto it = m_remoteIndex.find(entry->uid);
    if (it != m_remoteIndex.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
        // Erasing a uid whose list became empty keeps the index free of empty lists.
        if (v.empty()) m_remoteIndex.erase(it);
    }
    // Removal is by pointer identity, so the uid's other records stay.
    remoteStatsArr.erase(std::remove_if(remoteStatsArr.begin(), remoteStatsArr.end(),
                                        [entry](const auto& e) { return e.get() == entry; }),
                         remoteStatsArr.end());
}

// ----- meeting events -----

bool MtgUIStatsCore::onJoinMeeting(qint64 uid, const QString& displayName, qint64 result) {
    // A failed join changes nothing. An existing local record keeps its uid and counters across
    // joins, and only its display name is refreshed.
    if (result != 0) return false;
    if (!localSendStats) {
        localSendStats = std::make_shared<StatsSendStats>();
        localSendStats->uid = uid;
    }
    localSendStats->sendDisplayName = displayName;
    return true;
}

void MtgUIStatsCore::onUserJoin(qint64 uid, const QString& displayName) {
    auto user = std::make_shared<StatsRecvStats>();
    user->uid = uid;
    user->recvDisplayName = displayName;
    // There is no duplicate check: a repeated join adds a second entry, and onUserLeave removes
    // only the first match.
    userArr.push_back(std::move(user));
}

void MtgUIStatsCore::onUserLeave(qint64 uid) {
    auto it = std::find_if(userArr.begin(), userArr.end(), [uid](const auto& u) { return u->uid == uid; });
    // A uid that is not in userArr leaves its remote records in place.
    if (it == userArr.end()) return;
    userArr.erase(it);
    // The user is gone with every source: a second camera or a shared screen would otherwise stay listed.
    auto idx = m_remoteIndex.find(uid);
    if (idx == m_remoteIndex.end()) return;
    m_remoteIndex.erase(idx);
    remoteStatsArr.erase(std::remove_if(remoteStatsArr.begin(), remoteStatsArr.end(),
                                        [uid](const auto& e) { return e->uid == uid; }),
                         remoteStatsArr.end());
}

bool MtgUIStatsCore::onLeaveMeeting(qint64 result) {
    if (result != 0) return false;
    // The local record, the system counters and all delta baselines outside the remote records
    // survive leaving.
    remoteStatsArr.clear();
    m_remoteIndex.clear();
    userArr.clear();
    return true;
}

void MtgUIStatsCore::onDisconnect() {
    // Only per-interval amounts are zeroed. Running-total baselines such as otherBytesSentTotal
    // and localAudioSent are kept, so the next delta is measured against the totals from before
    // the disconnect. Clearing videoSendsArr discards the per-source baselines along with their
    // records.
    systemStats->otherBytesSent = 0;
    systemStats->otherBytesReceived = 0;
    if (localSendStats) {
        localSendStats->videoSendsArr.clear();
        localSendStats->audioBytesSent = 0;
        localSendStats->audioPkgLossTotal = 0;
    }
    for (const auto& e : remoteStatsArr) {
        e->audioBytesReceived = 0;
        e->videoBytesReceived = 0;
        e->isScreenShare = false;
    }
    // Restarts the fifteen-report loss check and clears the high-CPU tip state.
    audioPkgLostChickTime = 0;
    _hightCpuInterval = 0;
    _hightCpuCount = 0;
    _firstCpuTip = false;
}

void MtgUIStatsCore::onLocalAudioStatus(qint64 status) {
    if (!localSendStats) return;
    // Status 3 is the only value treated as on. Any other value switches audio off and zeroes its
    // rate.
    if (status == 3) {
        localSendStats->isAudio = true;
    } else {
        localSendStats->audioBytesSent = 0;
        localSendStats->isAudio = false;
    }
}

void MtgUIStatsCore::onLocalVideoStatus(const QString& sourceID, qint64 status) {
    if (!localSendStats || sourceID.isEmpty()) return;
    auto& sends = localSendStats->videoSendsArr;
    // Each active local source has its own send record. Status 3 adds one if missing, any other
    // status removes it, and isVideo stays true while any record remains.
    auto it = std::find_if(sends.begin(), sends.end(), [&](const auto& v) { return v->videoSourceID == sourceID; });
    if (status == 3) {
        if (it == sends.end()) {
            auto v = std::make_shared<LocalVideoSendStats>();
            v->videoSourceID = sourceID;
            sends.push_back(std::move(v));
        }
        localSendStats->isVideo = true;
        return;
    }
    if (it != sends.end()) sends.erase(it);
    if (sends.empty()) localSendStats->isVideo = false;
}

void MtgUIStatsCore::onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) {
    // For a listed source, status 0 removes the record, 3 leaves it as it is, and any other value
    // zeroes its video rate but keeps it listed.
    if (StatsRecvStats* e = findRemote(uid, sourceID)) {
        if (status == 0) {
            p_removeRemote(e);
        } else if (status != 3) {
            e->videoBytesReceived = 0;
        }
        return;
    }
    // A source reported gone that was never listed leaves nothing behind.
    if (status == 0) return;
    auto entry = std::make_shared<StatsRecvStats>();
    entry->uid = uid;
    auto user = std::find_if(userArr.begin(), userArr.end(), [uid](const auto& u) { return u->uid == uid; });
    // The new record takes its display name from userArr when the user joined earlier. Otherwise
    // the name stays empty.
    if (user != userArr.end()) entry->recvDisplayName = (*user)->recvDisplayName;
    entry->videoSourceID = sourceID;
    p_appendRemote(std::move(entry));
}

void MtgUIStatsCore::onRemoteAudioStatus(qint64 uid, qint64 status) {
    // Audio state goes to the uid's first record. A uid with no record yet has its audio status
    // dropped.
    StatsRecvStats* e = findRemote(uid);
    if (!e) return;
    if (status == 3) {
        e->isAudio = true;
    } else {
        e->audioBytesReceived = 0;
        e->isAudio = false;
    }
}

void MtgUIStatsCore::onSubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
    // Screen share (dataType 1) from the local uid flags the local record instead of a remote one.
    // Without a selfUid hook, no uid counts as local.
    if (dataType == 1 && m_hooks.selfUid && uid == m_hooks.selfUid()) {
        if (localSendStats) {
            localSendStats->isScreenShare = true;
            localSendStats->screenShareBytesSent = 0;
        }
        return;
    }
    // dataType 1 flags the record as screen share and any other dataType flags it as video. An
    // unlisted source is skipped.
    if (StatsRecvStats* e = findRemote(uid, sourceID)) (dataType == 1 ? e->isScreenShare : e->isVideo) = true;
}

void MtgUIStatsCore::onUnsubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
    if (dataType == 1 && m_hooks.selfUid && uid == m_hooks.selfUid()) {
        if (localSendStats) {
            localSendStats->isScreenShare = false;
            localSendStats->screenShareBytesSent = 0;
        }
        return;
    }
    StatsRecvStats* e = findRemote(uid, sourceID);
    if (!e) return;
    // Stopping a stream zeroes its rate, so the report's totals stop counting it.
    if (dataType == 1) {
        e->screenShareBytesReceived = 0;
        e->isScreenShare = false;
    } else {
        e->videoBytesReceived = 0;
        e->isVideo = false;
    }
}

// ----- the engine's reports -----

void MtgUIStatsCore::onVideoSendStats(const MtgEngineVideoSendStats& s) {
    if (!localSendStats) return;
    // A report for a source not in videoSendsArr is dropped. Each source keeps its own baseline in
    // localVideoSent, so two cameras do not disturb each other's deltas.
    for (const auto& v : localSendStats->videoSendsArr) {
        if (v->videoSourceID != s.sourceID) continue;
        v->videoPacketsSent = s.packetsSent;
        v->videoPacketsLost = s.packetsLost;
        v->videoWidth = s.width;
        v->videoHeight = s.height;
        v->videoFramerate = s.framerate;
        v->videoPlisReceived = s.plisReceived;
        v->videoBytesSent = delta(s.bytesSent, v->localVideoSent);
        return;
    }
}

void MtgUIStatsCore::onVideoRecvStats(const MtgEngineVideoRecvStats& s) {
    StatsRecvStats* e = findRemote(s.uid, s.sourceID);
    if (!e) return;
    e->videoPacketsReceived = s.packetsReceived;
    e->videoPacketsLost = s.packetsLost;
    e->videoWidth = s.width;
    e->videoHeight = s.height;
    e->videoFramerate = s.framerate;
    e->videoPlisSent = s.plisSent;
    // The baseline lives on the record, so a removed and re-added source starts from 0 and its
    // first delta is the engine's whole running total.
    e->videoBytesReceived = delta(s.bytesReceived, e->videoRecvTotal);
}

void MtgUIStatsCore::onVideoSendBweStats(const MtgEngineVideoSendBweStats& s) {
    StatsSendStats* l = p_local(s.uid);
    if (!l) return;
    l->availableSendBandwidth = s.availableSendBandwidth;
    l->targetEncBitrate = s.targetEncBitrate;
    l->actualEncBitrate = s.actualEncBitrate;
    l->transmitBitrate = s.transmitBitrate;
    l->retransmitBitrate = s.retransmitBitrate;
    l->bucketDelay = s.bucketDelay;
}

void MtgUIStatsCore::onVideoRecvBweStats(const MtgEngineVideoRecvBweStats& s) {
    if (StatsRecvStats* e = findRemote(s.uid, s.sourceID)) e->availableReceiveBandwidth = s.availableReceiveBandwidth;
}

void MtgUIStatsCore::onAudioSendStats(const MtgEngineAudioSendStats& s) {
    StatsSendStats* l = p_local(s.uid);
    if (!l) return;
    l->audioPacketsSent = s.packetsSent;
    l->audioPacketsLost = s.packetsLost;
    l->audioInputLevel = s.inputLevel;
    // The audio baseline lives on the core, not on the record.
    l->audioBytesSent = delta(s.bytesSent, localAudioSent);
    // The counter is reset to 0 on both branches of p_poorUpload, so the loss check runs on every
    // fifteenth report.
    if (++audioPkgLostChickTime >= 15) p_poorUpload();
}

void MtgUIStatsCore::onAudioRecvStats(const MtgEngineAudioRecvStats& s) {
    StatsRecvStats* e = findRemote(s.uid);
    if (!e) return;
    e->audioPacketsReceived = s.packetsReceived;
    e->audioPacketsLost = s.packetsLost;
    e->audioOutputLevel = s.outputLevel;
    e->audioDecodingNormal = s.decodingNormal;
    e->audioDecodingPLC = s.decodingPLC;
    e->audioDecodingPLCCNG = s.decodingPLCCNG;
    e->audioBytesReceived = delta(s.bytesReceived, e->audioRecvTotal);
}

void MtgUIStatsCore::onScreenShareSendStats(const MtgEngineVideoSendStats& s) {
    StatsSendStats* l = p_local(s.uid);
    if (!l) return;
    l->screenSharePacketsSent = s.packetsSent;
    l->screenSharePacketsLost = s.packetsLost;
    l->screenShareWidth = s.width;
    l->screenShareHeight = s.height;
    l->screenShareFramerate = s.framerate;
    l->screenSharePlisReceived = s.plisReceived;
    // Subscribe and unsubscribe zero screenShareBytesSent but not localScreenShareSent, so the
    // next delta continues from the last engine total.
    l->screenShareBytesSent = delta(s.bytesSent, localScreenShareSent);
}

void MtgUIStatsCore::onScreenShareRecvStats(const MtgEngineVideoRecvStats& s) {
    StatsRecvStats* e = findRemote(s.uid, s.sourceID);
    if (!e) return;
    e->screenSharePacketsReceived = s.packetsReceived;
    e->screenSharePacketsLost = s.packetsLost;
    e->screenShareWidth = s.width;
    e->screenShareHeight = s.height;
    e->screenShareFramerate = s.framerate;
    e->screenSharePlisSent = s.plisSent;
    e->screenShareBytesReceived = delta(s.bytesReceived, e->screenSharevideoRecvTotal);
}

void MtgUIStatsCore::onScreenShareSendBweStats(const MtgEngineVideoSendBweStats&) {}

void MtgUIStatsCore::onScreenShareRecvBweStats(const MtgEngineVideoRecvBweStats& s) {
    if (StatsRecvStats* e = findRemote(s.uid, s.sourceID))
        e->screenShareAvailableReceiveBandwidth = s.availableReceiveBandwidth;
}

void MtgUIStatsCore::onOtherDataSendStats(const MtgEngineOtherDataSendStats& s) {
    // Sent and lost bytes keep separate running totals, as do the received ones below.
    systemStats->otherBytesSent = delta(s.bytesSent, systemStats->otherBytesSentTotal);
    systemStats->otherBytesSentLost = delta(s.bytesLost, systemStats->otherBytesSentLostTotal);
}

void MtgUIStatsCore::onOtherDataRecvStats(const MtgEngineOtherDataRecvStats& s) {
    systemStats->otherBytesReceived = delta(s.bytesReceived, systemStats->otherBytesReceivedTotal);
    systemStats->otherBytesReceivedLost = delta(s.bytesLost, systemStats->otherBytesReceivedLostTotal);
}

void MtgUIStatsCore::onSystemStats(const MtgEngineSystemStats& s) {
    systemStats->totalCpuUsage = QString::number(s.totalCpuUsage);
    systemStats->idleCpuUsage = QString::number(s.idleCpuUsage);
    systemStats->memoryLoad = QString::number(s.memoryLoad);
    // Integer division truncates: totalPhys 17179869184 gives "16384", and workingSetSize 5000
    // gives "4".
    systemStats->totalPhys = QString::number(s.totalPhys / 1048576u);
    systemStats->workingSetSize = QString::number(s.workingSetSize / 1024u);
    // When a showText hook is set, the hook takes over showing the report. Otherwise the report is
    // rebuilt here and kept only in lagerText.
    if (m_hooks.showText) {
        m_hooks.showText();
    } else {
        buildStatsReport();
    }
    // The CPU check runs on every system report, after the report is handled.
    p_highCpu(s.totalCpuUsage);
}

// ----- tips -----

void MtgUIStatsCore::p_highCpu(qint64 c) {
    // After a tip, _hightCpuInterval counts system reports, and at 180 the tip may show again.
    // High reports during that wait keep raising _hightCpuCount, so the tip can fire on the first
    // report after it ends.
    if (_firstCpuTip && ++_hightCpuInterval >= 180) _firstCpuTip = false;
    // Usage of 81 or more on three reports in a row shows the tip, and any lower report restarts
    // the count. For example, 85, 90, 82 shows it on the third, while 85, 70, 90 does not.
    if (c < 81) {
        _hightCpuCount = 0;
        return;
    }
    ++_hightCpuCount;
    if (_hightCpuCount >= 3 && !_firstCpuTip) {
        _hightCpuCount = 0;
        _firstCpuTip = true;
        _hightCpuInterval = 0;
        if (m_hooks.showTip) m_hooks.showTip("stats_tip_high_cpu_used", 3);
    }
}

void MtgUIStatsCore::p_poorUpload() {
    StatsSendStats* l = localSendStats.get();
    // With no selfStatus hook, or no value from it, the status is treated as absent.
    const std::optional<qint64> status = m_hooks.selfStatus ? m_hooks.selfStatus() : std::nullopt;
    // Without a local user the microphone counts as off.
    if (!status || (*status & 16) == 0) {
        l->audioPkgLossTotal = 0;
        audioPkgLostChickTime = 0;
        return;
    }
    // Counters far apart (a restarted or odd engine counter) saturate instead of overflowing.
    qint64 loss = 0;
    if (__builtin_sub_overflow(l->audioPacketsLost, l->audioPkgLossTotal, &loss))
        loss = l->audioPacketsLost > l->audioPkgLossTotal ? std::numeric_limits<qint64>::max()
                                                          : std::numeric_limits<qint64>::min();
    // loss is the packets lost since the last check. For example, 120 lost now against a baseline
    // of 60 gives 60, which is 50 or more, so the tip shows with 5 and a log line is written.
    if (loss >= 50) {
        if (m_hooks.showTip) m_hooks.showTip("stats_tip_poor_upload", 5);
        if (m_hooks.logInfo)
            m_hooks.logInfo("[app],MtgUIStatsImpl,audioPkgLostRate lossOnce = " + QString::number(loss) +
                            ",poor up load");
    }
    // The baseline moves to the current count whether or not a tip was shown, so each check looks
    // only at its own window.
    l->audioPkgLossTotal = l->audioPacketsLost;
    audioPkgLostChickTime = 0;
}

// ----- the report -----

const QString& MtgUIStatsCore::buildStatsReport() {
    static const StatsSendStats kNoLocal;
    // Without a local record a static default-constructed record is reported, so the local section
    // shows its default values.
    const StatsSendStats& l = localSendStats ? *localSendStats : kNoLocal;
    const StatsSystemStats& sys = *systemStats;
    QString out;
    // Reserves an estimated length up front, 1024 characters plus 700 per remote record, so
    // appending rarely reallocates.
    out.reserve(1024 + int(remoteStatsArr.size()) * 700);
    using L = QLatin1String;

    out += L("[stats report]\n\n[network quality]\n");
    line(out, L("networkSendQuality = "), sys.networkSendQuality);
    line(out, L("networkRecvQuality = "), sys.networkRecvQuality);
    out += L("\n[localUser info]\n");
    line(out, L("uid = "), l.uid);
    line(out, L("sendDisplayName = "), l.sendDisplayName);
    out += L("\n[video sent]\n");

    qint64 V = 0;
    for (const auto& v : l.videoSendsArr) {
        // V sums every source's rate even when isVideo is false, so the totals still count it
        // while the per-source lines are hidden.
        V = addSat(V, v->videoBytesSent);
        if (!l.isVideo) continue;
        line(out, L("videoSourceID = "), v->videoSourceID);
        line(out, L("videoBytesSent = "), mtgstats::rate(v->videoBytesSent));
        line(out, L("videoPacketsSent = "), v->videoPacketsSent);
        line(out, L("videoPacketsLost = "), v->videoPacketsLost);
        line(out, L("videoWidth = "), v->videoWidth);
        line(out, L("videoHeight = "), v->videoHeight);
        line(out, L("videoFramerate = "), v->videoFramerate);
        line(out, L("videoPlisReceived = "), v->videoPlisReceived);
        out += L("\n");
    }
    if (l.isAudio) {
        out += L("[audio sent]\n");
        line(out, L("audioBytesSent = "), mtgstats::rate(l.audioBytesSent));
        line(out, L("audioPacketsSent = "), l.audioPacketsSent);
        line(out, L("audioPacketsLost = "), l.audioPacketsLost);
        line(out, L("audioInputLevel = "), qint64(l.audioInputLevel));
        out += L("\n");
    }
    if (l.isScreenShare) {
        out += L("[screenShare sent]\n");
        line(out, L("screenShareBytesSent = "), mtgstats::rate(l.screenShareBytesSent));
        line(out, L("screenSharePacketsSent = "), l.screenSharePacketsSent);
        line(out, L("screenSharePacketsLost = "), l.screenSharePacketsLost);
        line(out, L("screenShareWidth = "), l.screenShareWidth);
        line(out, L("screenShareHeight = "), l.screenShareHeight);
        line(out, L("screenShareFramerate = "), l.screenShareFramerate);
        line(out, L("screenSharePlisReceived = "), l.screenSharePlisReceived);
        out += L("\n");
        // The camera's bandwidth estimate goes with the screen share flag.
        out += L("[video sent BW estimate]\n");
        line(out, L("availableSendBandwidth = "), l.availableSendBandwidth);
        line(out, L("targetEncBitrate = "), l.targetEncBitrate);
        line(out, L("transmitBitrate = "), l.transmitBitrate);
        line(out, L("actualEncBitrate = "), l.actualEncBitrate);
        line(out, L("retransmitBitrate = "), l.retransmitBitrate);
        line(out, L("bucketDelay = "), l.bucketDelay);
        out += L("\n");
    }

    qint64 A = 0, D = 0, S = 0;
    for (const auto& ep : remoteStatsArr) {
        const StatsRecvStats& e = *ep;
        // Remote rates are summed for every record whatever its flags, so hidden sections still
        // count toward the totals.
        A = addSat(A, e.audioBytesReceived);
        D = addSat(D, e.videoBytesReceived);
        S = addSat(S, e.screenShareBytesReceived);
        out += L("\n[remoteUser info]\n");
        line(out, L("uid = "), e.uid);
        line(out, L("recvDisplayName = "), e.recvDisplayName);
        if (e.isVideo) {
            line(out, L("videoSourceID = "), e.videoSourceID);
            out += L("\n[video recv]\n");
            line(out, L("videoBytesReceived = "), mtgstats::rate(e.videoBytesReceived));
            line(out, L("videoPacketsReceived = "), e.videoPacketsReceived);
            line(out, L("videoPacketsLost = "), e.videoPacketsLost);
            line(out, L("videoWidth = "), e.videoWidth);
            line(out, L("videoHeight = "), e.videoHeight);
            line(out, L("videoFramerate = "), e.videoFramerate);
            line(out, L("videoPlisSent = "), e.videoPlisSent);
            out += L("\n[video recv BW estimate]\n");
            line(out, L("availableReceiveBandwidth = "), e.availableReceiveBandwidth);
            out += L("\n");
        }
        if (e.isAudio) {
            out += L("[audio recv]\n");
            line(out, L("audioBytesReceived = "), mtgstats::rate(e.audioBytesReceived));
            line(out, L("audioPacketsReceived = "), e.audioPacketsReceived);
            line(out, L("audioPacketsLost = "), e.audioPacketsLost);
            line(out, L("audioOutputLevel = "), qint64(e.audioOutputLevel));
            line(out, L("audioDecodingNormal = "), e.audioDecodingNormal);
            line(out, L("audioDecodingPLC = "), e.audioDecodingPLC);
            line(out, L("audioDecodingPLCCNG = "), e.audioDecodingPLCCNG);
            out += L("\n");
        }
        if (e.isScreenShare) {
            out += L("[screenShare recv]\n");
            line(out, L("screenShareBytesReceived = "), mtgstats::rate(e.screenShareBytesReceived));
            line(out, L("screenSharePacketsReceived = "), e.screenSharePacketsReceived);
            line(out, L("screenSharePacketsLost = "), e.screenSharePacketsLost);
            line(out, L("screenShareWidth = "), e.screenShareWidth);
            line(out, L("screenShareHeight = "), e.screenShareHeight);
            line(out, L("screenShareFramerate = "), e.screenShareFramerate);
            line(out, L("screenSharePlisSent = "), e.screenSharePlisSent);
            out += L("\n[screenShare recv BW estimate]\n");
            line(out, L("screenShareAvailableReceiveBandwidth = "), e.screenShareAvailableReceiveBandwidth);
            out += L("\n");
        }
    }

    out += L("\n[system payload]\n");
    // CPU and memory values print as onSystemStats stored them, and stay empty before the first
    // system report.
    out += L("totalCpuUsage = ") + sys.totalCpuUsage + L("%\n");
    out += L("idleCpuUsage = ") + sys.idleCpuUsage + L("%\n");
    out += L("totalPhys = ") + sys.totalPhys + L("GB\n");
    out += L("workingSetSize = ") + sys.workingSetSize + L("MB\n");
    out += L("memoryLoad= ") + sys.memoryLoad + L("%\n\n");

    out += L("[other bytes info]\n");
    line(out, L("otherBytesSent = "), mtgstats::doubleRate(sys.otherBytesSent));
    line(out, L("otherBytesSentLost = "), mtgstats::doubleRate(sys.otherBytesSentLost));
    line(out, L("otherBytesReceived = "), mtgstats::doubleRate(sys.otherBytesReceived));
    line(out, L("otherBytesReceivedLost = "), mtgstats::doubleRate(sys.otherBytesReceivedLost));
    out += L("\n");

    // The totals are stored on the core as well as printed, and each sum saturates at INT64_MAX.
    recvTotal = addSat(addSat(addSat(D, A), S), sys.otherBytesReceived);
    sendTotal = addSat(addSat(addSat(V, l.audioBytesSent), l.screenShareBytesSent), sys.otherBytesSent);

    out += L("[others]\n");
    line(out, L("audio up = "), mtgstats::rate(l.audioBytesSent));
    line(out, L("audio down =  "), mtgstats::rate(A));
    line(out, L("video up = "), mtgstats::rate(V));
    line(out, L("video down = "), mtgstats::rate(D));
    out += L("\n");

    out += L(" [total reports]\n");
    // Totals are divided by 125 into whole kbps and printed with no unit. The last line has no
    // trailing newline.
    line(out, L(" totalSent = "), sendTotal / 125);
    out += L(" totalRecv = ") + QString::number(recvTotal / 125);
    // The text moves into lagerText and is returned by reference, so the reference holds the
    // newest report until the next build replaces it.
    lagerText = std::move(out);
    return lagerText;
}
