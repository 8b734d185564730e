// What an idle participant costs: the share of one core this process uses over a few seconds, for
//   - the collaboration library joined to a conference, its 1 ms heartbeat running as the engine runs it;
//   - the media engine started and initialised, in no room, without devices in use;
//   - a bare 1 ms timer on a thread, the floor of any 1 kHz heartbeat on this machine.
// Quote the figures with the machine's load: on a shared machine the timers wake late and cost more.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "oxem/oxem.h"
#include "ovrtc/Mirova.h"
#include "rtutil/RtThread.h"

namespace {

constexpr auto kSpan = std::chrono::seconds(3);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs `idle` for the span and reports the process's CPU over it as a percentage of one core.
template <class Idle>
void MeasureIdle(benchmark::State& state, Idle&& idle) {
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        idle();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent_of_core"] = (ProcessCpuSeconds() - cpu0) * 100.0 / wall;
    }
}

int Ignore(void*, uint64_t, short, uint64_t, uint64_t, void*) { return 0; }

void BM_IdleJoinedConference(benchmark::State& state) {
    devserver::testing::DevServerProcess server;
    if (!server.Start()) return state.SkipWithError("devserver did not start");
    const std::string servers = "127.0.0.1:" + std::to_string(server.Port("session"));
    CRtThread* thread = nullptr;
    CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "oxemidle");
    CRtTimerWrapper heartbeat;
    RtRunOnThreadSyn(thread, [&] {
        oxem_init(0);
        heartbeat.Schedule([] { oxem_heartbeat(); }, CRtTimeValue::FromMsec(1));
        return static_cast<int>(oxem_conf_join(servers.c_str(), Ignore, nullptr, 1, "idle", 7, 1, "", "k"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // joined and settled
    MeasureIdle(state, [] { std::this_thread::sleep_for(kSpan); });
    RtRunOnThreadSyn(thread, [&] {
        heartbeat.Cancel();
        oxem_shutdown();
        return 0;
    });
    thread->Stop();
    thread->Join(5000);
    thread->Destory(0);
}
BENCHMARK(BM_IdleJoinedConference)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct NullSink : ovrtc::IMirovaSink {};

void BM_IdleMediaEngine(benchmark::State& state) {
    setenv("OVRTC_REAL_DEVICES", "0", 1);
    NullSink sink;
    ovrtc::IMirova* engine = ovrtc::createMirova();
    ovrtc::MirovaConfig cfg{};
    if (engine->initialize(&cfg, &sink) != 0) return state.SkipWithError("the media engine did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MeasureIdle(state, [] { std::this_thread::sleep_for(kSpan); });
    ovrtc::destroyMirova(engine);
}
BENCHMARK(BM_IdleMediaEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Bare1kHzTimer(benchmark::State& state) {
    CRtThread* thread = nullptr;
    CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "timeridle");
    CRtTimerWrapper timer;
    RtRunOnThreadSyn(thread, [&] { return timer.Schedule([] {}, CRtTimeValue::FromMsec(1)); });
    MeasureIdle(state, [] { std::this_thread::sleep_for(kSpan); });
    RtRunOnThreadSyn(thread, [&] { return timer.Cancel(); });
    thread->Stop();
    thread->Join(5000);
    thread->Destory(0);
}
BENCHMARK(BM_Bare1kHzTimer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
