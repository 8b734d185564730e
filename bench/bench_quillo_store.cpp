// The meeting UI's state store under a join burst: N participants join and each reports its audio, video,
// permission and hands-up state, through MtgEngineMgr as the main module feeds it. Without an engine: the
// subscriptions the audio rule asks for answer at once, so the figure is the store's own work (records,
// lookups, status bits, log lines).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>

#include "MtgEngineMgr.h"

namespace {

void init() {
    static bool done = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_quillo_store";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return true;
    }();
    (void)done;
}

void BM_JoinBurst(benchmark::State& state) {
    init();
    MtgEngineMgr& store = MtgEngineMgr::shared();
    const qint64 n = state.range(0);
    const QString source = QStringLiteral("video-default");
    const QString name = QStringLiteral("Participant");
    for (auto _ : state) {
        store.clear();
        store.onSelfJoined(1, 1, QStringLiteral("Me"), QStringLiteral("me"), 0);
        for (qint64 uid = 2; uid < n + 2; ++uid) store.onUserJoin(uid, 1, name, name, 0);
        for (qint64 uid = 2; uid < n + 2; ++uid) {
            store.onRemoteAudioStatus(uid, 3);
            store.onRemoteVideoStatus(uid, source, 3, 0);
            store.onModifyPermission(uid, 0, 1, false);
            store.onModifyVideoPermission(uid, source, 0, 2, false);
            store.onHandsUp(uid, true, quint64(uid));
        }
        benchmark::DoNotOptimize(store._userListArr->size());
    }
    state.SetComplexityN(n);
    state.counters["users"] = double(n);
}
BENCHMARK(BM_JoinBurst)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
