// Utility layer costs: a synchronous switch round trip, posted-call throughput between two threads, and
// how late each tick of a 1 ms timer fires.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "rtutil/RtThread.h"

namespace {
CRtThread* worker() {
    static CRtThread* t = [] {
        CRtThread* th = nullptr;
        CRtThreadManager::Instance()->CreateUserTaskThread(th, 0, "network");
        return th;
    }();
    return t;
}
}  // namespace

static void BM_SyncSwitchRoundTrip(benchmark::State& state) {
    auto id = worker()->GetThreadId();
    int v = 0;
    for (auto _ : state) {
        v += CThreadSwitch::SwitchToThreadSyn(RtMakeEvent([] { return 1; }), id);
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_SyncSwitchRoundTrip)->UseRealTime();

// Posts a batch of calls from this thread to the worker and waits for the last one.
static void BM_PostedCallThroughput(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::atomic<int> done{0};
    for (auto _ : state) {
        done = 0;
        std::promise<void> last;
        for (int i = 0; i < batch - 1; ++i) RtPostToThread(worker(), [&done] { done.fetch_add(1); });
        RtPostToThread(worker(), [&last] { last.set_value(); });
        last.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostedCallThroughput)->Arg(10000)->UseRealTime();

namespace {
// Each tick's lateness against the time the timer queue armed it for: the previous due time plus the
// interval, or the previous firing when that was already past (a timer more than one interval late fires
// once at once, never in a burst to catch up). Ticks are judged one by one, so one late tick is not carried over
// into every later one.
struct LatenessProbe : IRtTimerHandler {
    std::vector<double> lateMs;
    std::chrono::steady_clock::time_point due;
    std::promise<void> done;
    size_t want = 0;
    void OnTimeout(const CRtTimeValue&, void*) override {
        const auto now = std::chrono::steady_clock::now();
        lateMs.push_back(std::chrono::duration<double, std::milli>(now - due).count());
        due = std::max(due + std::chrono::milliseconds(1), now);
        if (lateMs.size() == want) done.set_value();
    }
};
}  // namespace

// Schedules a 1 ms repeating timer for 500 ticks and reports each tick's lateness: median, p99 and the
// worst, over the ticks of every iteration.
static void BM_TimerLateness1ms(benchmark::State& state) {
    std::vector<double> all;
    for (auto _ : state) {
        LatenessProbe probe;
        probe.want = 500;
        auto fut = probe.done.get_future();
        RtRunOnThreadSyn(worker(), [&] {
            probe.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            return worker()->GetTimerQueue()->ScheduleTimer(&probe, nullptr, CRtTimeValue::FromMsec(1), 0);
        });
        fut.wait();
        RtRunOnThreadSyn(worker(), [&] { return worker()->GetTimerQueue()->CancelTimer(&probe); });
        all.insert(all.end(), probe.lateMs.begin(), probe.lateMs.end());
    }
    std::sort(all.begin(), all.end());
    state.counters["ticks"] = double(all.size());
    state.counters["late_median_ms"] = all[all.size() / 2];
    state.counters["late_p99_ms"] = all[all.size() * 99 / 100];
    state.counters["late_max_ms"] = all.back();
}
BENCHMARK(BM_TimerLateness1ms)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
