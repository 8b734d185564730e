// The participant list with its window shown (offscreen): a burst of N joins folded into the one re-sort
// and table reset, the rows in view built and the window painted; and one raised hand at N rows (its re-sort,
// row move and row rebuild). The join debounce runs on a manual clock, so the figures are the list's own work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>

#include "MtgEngineMgr.h"
#include "QuilloClock.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "userList/MtgUIUserListKitImpl.h"

namespace {

void init() {
    static bool done = [] {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_quillo_userlist";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return true;
    }();
    (void)done;
}

struct ShownList {
    ScopedManualClock clock;
    MtgUIUserListUIModule* module = nullptr;
    std::unique_ptr<MtgUIUserListKitImpl> kit;

    ShownList() {
        auto m = std::make_unique<MtgUIUserListUIModule>(nullptr);
        module = m.get();
        kit = std::make_unique<MtgUIUserListKitImpl>(nullptr, std::move(m));
        MtgEngineMgr::shared()._selfUid = 1;
        MtgEngineMgr::shared()._hostUid = 1;
        kit->onJoinMeeting(1, 1, QStringLiteral("Me"), QStringLiteral("me"), 0);
        kit->onModifyHost(0, 1);
        kit->showUserList();
        clock.clock.advance(1000);
    }
    void joinBurst(qint64 n) {
        for (qint64 uid = 2; uid < n + 2; ++uid) {
            // Names in no particular order, some with a raised hand or audio.
            kit->onUserJoin(uid, 1, QStringLiteral("Participant %1").arg((uid * 7919) % 100000), QStringLiteral("p"), 0);
        }
        clock.clock.advance(400);  // the one re-sort and reset
    }
};

void BM_JoinBurstIntoShownList(benchmark::State& state) {
    init();
    const qint64 n = state.range(0);
    ShownList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.kit->onDisconnect();
        list.kit->onJoinMeeting(1, 1, QStringLiteral("Me"), QStringLiteral("me"), 0);
        list.clock.clock.advance(1000);
        state.ResumeTiming();
        list.joinBurst(n);
        list.module->layoutCellsNow();
        list.module->userListWC()->repaint();
        benchmark::DoNotOptimize(list.module->model()->rowCount());
    }
    state.SetComplexityN(n);
    state.counters["rows"] = double(list.kit->userListMarr().size());
}
BENCHMARK(BM_JoinBurstIntoShownList)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_RaisedHandAtRows(benchmark::State& state) {
    init();
    const qint64 n = state.range(0);
    ShownList list;
    list.joinBurst(n);
    list.module->layoutCellsNow();
    quint64 stamp = 1;
    const qint64 uid = n / 2;
    for (auto _ : state) {
        list.kit->onHandsUp(uid, 1, qint64(stamp++));
        state.PauseTiming();
        list.kit->onHandsUp(uid, 0, 0);
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_RaisedHandAtRows)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
