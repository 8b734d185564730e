// The participant list and the host's sort window, shown (offscreen), each case running the path a user meets
// through to the pixels: the list's own work, the table's layout and the paint of what changed.
//  - a burst of N joins folded into the one re-sort and table reset;
//  - one raised hand at N rows (re-sort, row move, row rebuild, relayout, paint);
//  - one join at N rows, with the join's re-sort that follows;
//  - one second of renames at 100 per second with 1,000 participants: the share of the main thread;
//  - the sort window with N participants: one keystroke in its search field, and one join with the pool
//    refresh that follows.
// The list's debounces run on a manual clock, so the figures are the work alone, not the waits.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>
#include <chrono>

#include "MtgEngineMgr.h"
#include "QuilloClock.h"
#include "ui/userList/MtgUIUserListSortWC.h"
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

// What the event loop does after an event: Qt's deferred layouts and row views, then the paint of what changed.
void pumpUi() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Counts the paints of the widgets it watches: a case that paints nothing measures nothing of the pixels.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

QString nameOf(qint64 uid) { return QStringLiteral("Participant %1").arg((uid * 7919) % 100000); }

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
            kit->onUserJoin(uid, 1, nameOf(uid), QStringLiteral("p"), 0);
        }
        clock.clock.advance(400);  // the one re-sort and reset
    }
    // N participants settled, laid out and painted.
    void settled(qint64 n) {
        joinBurst(n);
        clock.clock.advance(1000);
        module->layoutCellsNow();
        pumpUi();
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

// A raised hand moves its row to the top of the participants: re-sort, row move, row view rebuilt, the
// table laid out again and painted. paints_per_hand: the table's paints that followed each raise (none
// would mean the case measured no pixels).
void BM_RaisedHandAtRows(benchmark::State& state) {
    init();
    const qint64 n = state.range(0);
    ShownList list;
    list.settled(n);
    PaintCounter painted;
    list.module->tableView()->viewport()->installEventFilter(&painted);
    quint64 stamp = 1;
    const qint64 uid = n / 2;
    int raisedPaints = 0;
    for (auto _ : state) {
        const int before = painted.paints;
        list.kit->onHandsUp(uid, 1, qint64(stamp++));
        pumpUi();
        raisedPaints += painted.paints - before;
        state.PauseTiming();
        list.kit->onHandsUp(uid, 0, 0);
        pumpUi();
        state.ResumeTiming();
    }
    list.module->tableView()->viewport()->removeEventFilter(&painted);
    state.counters["paints_per_hand"] = double(raisedPaints) / double(state.iterations());
    if (raisedPaints == 0) state.SkipWithError("the raised hand painted nothing");
    state.SetComplexityN(n);
}
BENCHMARK(BM_RaisedHandAtRows)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Complexity();

// One participant joins a shown list of N: the join, then (300 ms later) the join's re-sort, the table in
// step, laid out and painted. The aim is one frame (16 ms) at 2,000.
void BM_MainListJoinAtRows(benchmark::State& state) {
    init();
    const qint64 n = state.range(0);
    ShownList list;
    list.settled(n);
    qint64 uid = 1'000'000;
    for (auto _ : state) {
        list.kit->onUserJoin(uid, 1, nameOf(uid), QStringLiteral("p"), 0);
        pumpUi();
        list.clock.clock.advance(400);
        pumpUi();
        state.PauseTiming();
        list.kit->onUserLeave(uid++);
        list.clock.clock.advance(1000);
        pumpUi();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainListJoinAtRows)->Arg(2000)->Unit(benchmark::kMillisecond);

// Renames at 100 per second with 1,000 participants: one iteration is one second of them (each followed by
// what the event loop does), the manual clock advancing 10 ms between renames. The counter is the share of
// one second of main thread they take; the aim is 5 % or less.
void BM_RenamesPerSecondAt1000(benchmark::State& state) {
    init();
    ShownList list;
    list.settled(1000);
    qint64 serial = 0;
    double busy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            const qint64 uid = 2 + (serial * 389) % 1000;
            list.kit->onModifyDisplayName(uid, QStringLiteral("Renamed %1").arg((serial * 7919) % 100000));
            ++serial;
            pumpUi();
            list.clock.clock.advance(10);
            pumpUi();
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["main_thread_pct"] = 100.0 * busy / double(state.iterations());
}
BENCHMARK(BM_RenamesPerSecondAt1000)->Unit(benchmark::kMillisecond);

// The sort window shown with N participants in its pool.
struct ShownSortWindow {
    ScopedManualClock clock;
    std::unique_ptr<MtgUIUserListSortWC> wc = std::make_unique<MtgUIUserListSortWC>(nullptr);

    explicit ShownSortWindow(qint64 n) {
        std::vector<MtgUIUserPtr> users;
        for (qint64 uid = 2; uid < n + 2; ++uid) users.push_back(user(uid));
        wc->show(false);
        wc->loadUsers(users, {});
        pumpUi();
    }
    static MtgUIUserPtr user(qint64 uid) {
        auto u = std::make_shared<MtgUIUser>();
        u->uid = uid;
        u->displayName = nameOf(uid);
        u->userName = QStringLiteral("p");
        return u;
    }
};

// A keystroke in the search field: typing a character that keeps every participant in the pool, then
// erasing it (each alone is one iteration's half; the figure is per keystroke).
void BM_SortWindowKeystrokeAtRows(benchmark::State& state) {
    init();
    ShownSortWindow window(state.range(0));
    bool typed = false;
    for (auto _ : state) {
        window.wc->searchField()->setText(typed ? QString() : QStringLiteral("P"));
        typed = !typed;
        pumpUi();
    }
    benchmark::DoNotOptimize(window.wc->lists().searchUserArr().size());
}
BENCHMARK(BM_SortWindowKeystrokeAtRows)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// One participant joins while the sort window is open: the join, then (300 ms later) the pool's refresh,
// laid out and painted.
void BM_SortWindowJoinAtRows(benchmark::State& state) {
    init();
    ShownSortWindow window(state.range(0));
    qint64 uid = 1'000'000;
    for (auto _ : state) {
        auto u = ShownSortWindow::user(uid++);
        window.wc->userJoin(u);
        pumpUi();
        window.clock.clock.advance(300);
        pumpUi();
        state.PauseTiming();
        window.wc->userLeave(u);
        window.clock.clock.advance(300);
        pumpUi();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortWindowJoinAtRows)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
