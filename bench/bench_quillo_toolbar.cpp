// The toolbar: a stream of pointer moves over the meeting content through the auto-hide handler (the bar,
// pop-ups and menus checked, the hide timer moved on, no timer made per move), and the live layout document
// of 49 tiles and 4 broadcast streams written and read back.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>

#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "QuilloClock.h"
#include "ui/toolbar/MtgUIToolbarModule.h"

namespace {

void init() {
    static bool done = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_quillo_toolbar";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return true;
    }();
    (void)done;
}

void BM_PointerMovesThroughAutoHide(benchmark::State& state) {
    init();
    ScopedManualClock clock;
    QWidget parent;
    parent.resize(1280, 720);
    MtgUIToolbarModule module;
    module.setParentView(&parent);
    module.createToolbar();
    module.setupMeetingSyncContainer();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // Over the video area (the hide timer moves on) and now and then over the bar (it stops).
            const bool overBar = (i % 64) == 0;
            module.onMouseMoved(QPointF(100 + (i % 1000), overBar ? 700 : 200 + (i % 300)));
        }
        benchmark::DoNotOptimize(module.isToolbarHiddenTimerRunning());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["pendingTimers"] = clock.clock.pendingCount();
}
BENCHMARK(BM_PointerMovesThroughAutoHide)->Unit(benchmark::kMillisecond);

void BM_LiveLayoutWriteAndRead(benchmark::State& state) {
    init();
    auto& mgr = MtgEngineMgr::shared();
    mgr._mtgToken->parseMeetingData(
        R"({"meetingToken": {"cdnConfig": [{"id": 1}, {"id": 2}, {"id": 3}, {"id": 4}]}})");
    std::vector<SrvRecordItem> items;
    for (int i = 0; i < 49; ++i)
        items.push_back({(i % 7) / 7.0, (i / 7) / 7.0, i, i % 3, 1, 1 / 7.0, 1 / 7.0, 1000 + i,
                         QStringLiteral("camera-%1").arg(i)});
    MtgLiveMgr& live = MtgLiveMgr::shared();
    const auto send = live.sendLayoutInfo;
    QString written;
    live.sendLayoutInfo = [&written](const QString& json) { written = json; };
    const int part = int(state.range(0));  // 0 both, 1 writing only, 2 reading only
    live.updateLiveLayout(items);
    for (auto _ : state) {
        if (part != 2) live.updateLiveLayout(items);
        if (part != 1) live.onLiveLayoutInfo(written);
        benchmark::DoNotOptimize(live._liveBroascastLayoutArr.size());
    }
    state.counters["bytes"] = double(written.toUtf8().size());
    live.sendLayoutInfo = send;
    live.reset();
    mgr._mtgToken->reset();
}
BENCHMARK(BM_LiveLayoutWriteAndRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

