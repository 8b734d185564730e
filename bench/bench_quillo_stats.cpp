// The statistics module's records and report at 300 remote entries (300 participants with a camera, each
// also sharing): one second of the engine's thirteen statistics callbacks (every remote entry's video,
// bandwidth, audio and screen-share reports, the local ones, the other-data and system reports; the system
// report builds the text report), those callbacks without the report, and the report alone. Aims: the
// second under 1 ms, the report under 5 ms.
#include <benchmark/benchmark.h>

#include "MtgEngineMediaStats.h"
#include "MtgUIStatsCore.h"

namespace {

constexpr qint64 kEntries = 300;

void fill(MtgUIStatsCore& core) {
    core.onJoinMeeting(1, QStringLiteral("Me"), 0);
    core.onLocalAudioStatus(3);
    core.onLocalVideoStatus(QStringLiteral("cam"), 3);
    for (qint64 uid = 2; uid < kEntries + 2; ++uid) {
        core.onUserJoin(uid, QStringLiteral("Participant %1").arg(uid));
        core.onRemoteVideoStatus(uid, QStringLiteral("cam"), 3);
        core.onSubscribeStream(uid, QStringLiteral("cam"), 0);
        core.onSubscribeStream(uid, QStringLiteral("screen-default"), 1);
        core.onRemoteAudioStatus(uid, 3);
    }
}

// One second of reports; the counters grow as the engine's do.
void oneSecond(MtgUIStatsCore& core, qint64 t, bool withSystem) {
    MtgEngineVideoRecvStats vr;
    vr.sourceID = QStringLiteral("cam");
    MtgEngineVideoRecvStats sr;
    sr.sourceID = QStringLiteral("screen-default");
    MtgEngineVideoRecvBweStats vb;
    vb.sourceID = vr.sourceID;
    MtgEngineVideoRecvBweStats sb;
    sb.sourceID = sr.sourceID;
    MtgEngineAudioRecvStats ar;
    for (qint64 uid = 2; uid < kEntries + 2; ++uid) {
        vr.uid = sr.uid = vb.uid = sb.uid = ar.uid = uid;
        vr.bytesReceived = t * 62500;
        vr.packetsReceived = t * 60;
        sr.bytesReceived = t * 25000;
        ar.bytesReceived = t * 4000;
        vb.availableReceiveBandwidth = sb.availableReceiveBandwidth = 1000000;
        core.onVideoRecvStats(vr);
        core.onVideoRecvBweStats(vb);
        core.onAudioRecvStats(ar);
        core.onScreenShareRecvStats(sr);
        core.onScreenShareRecvBweStats(sb);
    }
    MtgEngineVideoSendStats vs;
    vs.uid = 1;
    vs.sourceID = QStringLiteral("cam");
    vs.bytesSent = t * 62500;
    core.onVideoSendStats(vs);
    MtgEngineVideoSendBweStats bwe;
    bwe.uid = 1;
    core.onVideoSendBweStats(bwe);
    core.onScreenShareSendBweStats(bwe);
    MtgEngineAudioSendStats as;
    as.uid = 1;
    as.bytesSent = t * 4000;
    core.onAudioSendStats(as);
    vs.sourceID = QStringLiteral("screen");
    core.onScreenShareSendStats(vs);
    core.onOtherDataSendStats(MtgEngineOtherDataSendStats{t * 1000, 0});
    core.onOtherDataRecvStats(MtgEngineOtherDataRecvStats{t * 1000, 0});
    if (withSystem) {
        MtgEngineSystemStats sys;
        sys.totalCpuUsage = 30;
        core.onSystemStats(sys);
    }
}

void BM_OneSecondOfCallbacks(benchmark::State& state) {
    const bool withReport = state.range(0) != 0;
    MtgUIStatsCore core;
    fill(core);
    qint64 t = 1;
    for (auto _ : state) {
        oneSecond(core, ++t, withReport);
        benchmark::DoNotOptimize(core.recvTotal);
    }
    state.SetLabel(withReport ? "with the report" : "without the report");
}
BENCHMARK(BM_OneSecondOfCallbacks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Report(benchmark::State& state) {
    MtgUIStatsCore core;
    fill(core);
    oneSecond(core, 1, false);
    for (auto _ : state) benchmark::DoNotOptimize(core.buildStatsReport().size());
    state.counters["chars"] = double(core.lagerText.size());
}
BENCHMARK(BM_Report)->Unit(benchmark::kMicrosecond);

}  // namespace
