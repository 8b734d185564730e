// The statistics module's records and report at 300 remote entries (300 participants with a camera, each
// also sharing): one second of the engine's thirteen statistics callbacks (every remote entry's video,
// bandwidth, audio and screen-share reports, the local ones, the other-data and system reports; the system
// report builds the text report), raised on the engine thread as the meeting core raises them and carried by
// the meeting kit to the module on the Qt main thread, with the network information window's report view
// closed and open; and the report alone. Aims: the second under 1 ms, the report under 5 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>

#include "FakeMtgEngine.h"
#include "MtgEngineKit.h"
#include "MtgEngineMediaStats.h"
#include "MtgKitMain.h"
#include "MtgUIStatsCore.h"
#include "MtgUIStatsImpl.h"
#include "mtg/IMtgStats.h"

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

void initApp() {
    static bool done = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_quillo_stats";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return true;
    }();
    (void)done;
}

template <size_t N>
void setText(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
    field[N - 1] = 0;
}

// One second of the engine's reports, raised on the engine thread through the observer the kit gave it (the
// records filled as the engine fills them, the counters growing as the engine's do).
void raiseOneSecond(mtg::IMtgEngineMediaStatsObserver* o, uint64_t t) {
    mtg::MtgEngineVideoRecvStats vr{};
    setText(vr.sourceID, "cam");
    mtg::MtgEngineVideoRecvStats sr{};
    setText(sr.sourceID, "screen-default");
    mtg::MtgEngineVideoRecvBweStats vb{};
    setText(vb.sourceID, "cam");
    mtg::MtgEngineVideoRecvBweStats sb{};
    setText(sb.sourceID, "screen-default");
    mtg::MtgEngineAudioRecvStats ar{};
    for (uint32_t uid = 2; uid < uint32_t(kEntries) + 2; ++uid) {
        vr.uid = sr.uid = vb.uid = sb.uid = ar.uid = uid;
        vr.bytesReceived = t * 62500;
        vr.packetsReceived = uint32_t(t * 60);
        vr.width = 640, vr.height = 360, vr.framerate = 30;
        sr.bytesReceived = t * 25000;
        ar.bytesReceived = t * 4000;
        vb.availableReceiveBandwidth = sb.availableReceiveBandwidth = 1000000;
        o->onVideoRecvStats(vr);
        o->onVideoRecvBweStats(vb);
        o->onAudioRecvStats(ar);
        o->onScreenShareRecvStats(sr);
        o->onScreenShareRecvBweStats(sb);
    }
    mtg::MtgEngineVideoSendStats vs{};
    vs.uid = 1;
    setText(vs.sourceID, "cam");
    vs.bytesSent = t * 62500;
    o->onVideoSendStats(vs);
    mtg::MtgEngineVideoSendBweStats bwe{};
    bwe.uid = 1;
    o->onVideoSendBweStats(bwe);
    o->onScreenShareSendBweStats(bwe);
    mtg::MtgEngineAudioSendStats as{};
    as.uid = 1;
    as.bytesSent = t * 4000;
    o->onAudioSendStats(as);
    setText(vs.sourceID, "screen");
    o->onScreenShareSendStats(vs);
    mtg::MtgEngineOtherDataSendStats ods{t * 1000, 0};
    o->onOtherDataSendStats(ods);
    mtg::MtgEngineOtherDataRecvStats odr{t * 1000, 0};
    o->onOtherDataRecvStats(odr);
    mtg::MtgEngineSystemStats sys{};
    sys.totalCpuUsage = 30;
    o->onSystemStats(sys);
}

// One iteration is one second of reports: raised on the engine thread (the kit's conversion and post of each),
// then delivered on the main thread to the statistics module (its records, the report it builds on the
// system report, and the report view's text when the window is open), until the last has arrived.
void BM_OneSecondFromEngineThread(benchmark::State& state) {
    initApp();
    const bool viewOpen = state.range(0) != 0;
    MtgEngineKit::setEngineFactory(&kittest::FakeMtgEngine::make, &kittest::FakeMtgEngine::destroy);
    MtgEngineKit* kit = MtgEngineKit::shareInstance();
    if (kit->create("bench") != 0) {
        state.SkipWithError("no engine");
        return;
    }
    {
        MtgUIStatsImpl stats;
        stats.onJoinMeeting(1, QStringLiteral("Me"), 0);  // the module's observer goes to the kit
        stats.onLocalAudioStatus(3);
        stats.onLocalVideoStatus(QStringLiteral("cam"), 3);
        for (qint64 uid = 2; uid < kEntries + 2; ++uid) {
            stats.onUserJoin(uid, QStringLiteral("Participant %1").arg(uid));
            stats.onRemoteVideoStatus(uid, QStringLiteral("cam"), 3);
            stats.onSubscribeStream(uid, QStringLiteral("cam"), 0);
            stats.onSubscribeStream(uid, QStringLiteral("screen-default"), 1);
            stats.onRemoteAudioStatus(uid, 3);
        }
        QWidget window;  // the network information window
        if (viewOpen) {
            window.resize(480, 640);
            window.show();
            stats.setStatsView(&window);
        }
        QCoreApplication::processEvents();
        mtg::IMtgEngineMediaStatsObserver* observer = nullptr;
        kittest::onEngineThread([&] { observer = kittest::FakeMtgEngine::current->statsObserver; });
        uint64_t t = 1;
        double engineSeconds = 0;
        for (auto _ : state) {
            std::atomic<bool> delivered{false};
            const auto start = std::chrono::steady_clock::now();
            kittest::onEngineThread([&] {
                raiseOneSecond(observer, ++t);
                // Posts keep their order: this one runs after every report of the second.
                mtgkit::postToMain([&delivered] { delivered = true; });
            });
            engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            while (!delivered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (viewOpen) QCoreApplication::processEvents();  // the report view's paint
        }
        // The engine thread's share of each second (the raise, the kit's copies and posts); the rest of the
        // time is the main thread's.
        state.counters["engine_thread_us"] = 1e6 * engineSeconds / double(state.iterations());
        state.counters["report_chars"] = double(stats.buildStatsReport().size());
        stats.onLeaveMeeting(0);
    }
    kit->destroy();
    QCoreApplication::processEvents();
    MtgEngineKit::setEngineFactory(nullptr, nullptr);
    state.SetLabel(viewOpen ? "report view open" : "report view closed");
}
BENCHMARK(BM_OneSecondFromEngineThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Report(benchmark::State& state) {
    MtgUIStatsCore core;
    fill(core);
    oneSecond(core, 1, false);
    for (auto _ : state) benchmark::DoNotOptimize(core.buildStatsReport().size());
    state.counters["chars"] = double(core.lagerText.size());
}
BENCHMARK(BM_Report)->Unit(benchmark::kMicrosecond);

}  // namespace
