// The meeting UI's main module under a join burst: N participants join and each reports its audio, video,
// permission and hands-up state, through QuilloMainModule (store first, then the modules: the quiet
// stand-ins, with one video tile per participant in the tile sorter as the video area keeps them) over the
// meeting engine's stand-in. The figure is the main module's fan-out and the store's own work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>

#include "FakeMtgEngine.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "QuilloMainModule.h"

namespace {

std::shared_ptr<QuilloMainModule> mainModule() {
    static std::shared_ptr<QuilloMainModule> module = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_quillo_events";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        MtgEngineKit::setEngineFactory(&kittest::FakeMtgEngine::make, &kittest::FakeMtgEngine::destroy);
        return QuilloMainModule::create();
    }();
    return module;
}

void BM_MainModuleJoinBurst(benchmark::State& state) {
    auto module = mainModule();
    MtgEngineMgr& store = MtgEngineMgr::shared();
    MtgVideoSort* sort = module->videoModule()->videoSortModule();
    const qint64 n = state.range(0);
    const QString source = QStringLiteral("video-default");
    const QString name = QStringLiteral("Participant");
    for (auto _ : state) {
        store.clear();
        sort->_videoItemArr.clear();
        store.onSelfJoined(1, 1, QStringLiteral("Me"), QStringLiteral("me"), 0);
        for (qint64 uid = 2; uid < n + 2; ++uid) {
            module->onUserJoin(uid, 1, name, name, 0);
            auto tile = std::make_shared<VideoItem>();
            tile->userInfo = store.userForUid(uid);
            sort->_videoItemArr.push_back(tile);
        }
        for (qint64 uid = 2; uid < n + 2; ++uid) {
            module->onRemoteAudioStatus(uid, 3);
            module->onRemoteVideoStatus(uid, source, 3, 0);
            module->onModifyPermission(uid, 0, 1, false);
            module->onModifyVideoPermission(uid, source, 0, 2, false);
            module->onHandsUp(uid, true, quint64(uid));
            module->onAppEnterBackground(uid, false);
        }
        benchmark::DoNotOptimize(store._userListArr->size());
    }
    state.SetComplexityN(n);
    state.counters["users"] = double(n);
}
BENCHMARK(BM_MainModuleJoinBurst)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
