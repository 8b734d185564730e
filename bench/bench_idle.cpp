// What an idle participant costs: the share of one core this process uses over a few seconds, and how often
// its threads wake (voluntary and involuntary context switches per second), for
//   - BM_IdleJoinedRoom: the collaboration engine as a meeting runs it, joined to a room of the devserver
//     (its data-server connection through the shared data tree, its media connection to the relay), the
//     roster delivered, nothing happening; the shared data tree's heartbeat runs as the engine runs it (when
//     something waits for delivery, and its backup timer), whatever that is in this build;
//   - BM_IdleMediaEngine: the media engine started and initialised, in no room, without devices in use;
//   - BM_Bare1kHzTimer: a bare 1 ms timer on a thread, what a 1 kHz heartbeat alone would cost on this
//     machine, for scale.
// Quote the figures with the machine's load: on a shared machine the timers wake late and cost more.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../tyxengine/tests/TyxTestHandlers.h"
#include "DevServerProcess.h"
#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTransport.h"
#include "rtutil/RtThread.h"
#include "tyx/RestClient.h"
#include "tyx/TyxEngine.h"

namespace {

constexpr auto kSpan = std::chrono::seconds(3);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Context switches of every thread of this process so far.
double ProcessSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw) + double(u.ru_nivcsw);
}

// Sleeps for the span and reports the process's CPU over it as a percentage of one core, and its wakeups.
void MeasureIdle(benchmark::State& state) {
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds(), switches0 = ProcessSwitches();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kSpan);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // This thread's own wake-up at the end of its sleep is one of them.
        state.counters["cpu_percent_of_core"] = (ProcessCpuSeconds() - cpu0) * 100.0 / wall;
        state.counters["wakeups_s"] = (ProcessSwitches() - switches0) / wall;
    }
}

class RoomWatcher : public tyxtest::NullEngineHandler {
public:
    void onJoinRoom(unsigned long long, unsigned, int result) override {
        _set([&] { m_joinResult = result; });
    }
    void onRoomReady() override {
        _set([&] { m_ready = true; });
    }
    void onLeaveRoom(int) override {
        _set([&] { m_left = true; });
    }
    void onDisconnect(int reason) override {
        _set([&] { m_disconnect = reason; });
    }
    bool WaitReady() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30),
                             [&] { return m_ready || m_disconnect || m_joinResult > 0; }) &&
               m_ready && m_joinResult == 0 && !m_disconnect;
    }
    bool WaitLeft() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_left; });
    }
    bool Disconnected() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_disconnect != 0;
    }

private:
    template <class F>
    void _set(F f) {
        std::lock_guard<std::mutex> g(m_mutex);
        f();
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_joinResult = -1, m_disconnect = 0;
    bool m_ready = false, m_left = false;
};

void BM_IdleJoinedRoom(benchmark::State& state) {
    setenv("OVRTC_REAL_DEVICES", "0", 1);
    ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
    devserver::testing::DevServerProcess server;
    server.DieWithParent();
    if (!server.Start()) return state.SkipWithError(("devserver: " + server.Error()).c_str());
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const nlohmann::json body{
        {"appKey", "bench"}, {"displayName", "Idle"}, {"roomName", "bench-idle"}, {"userId", 1}};
    const RestClient::Response r =
        RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
    const nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
    if (r.code != 200 || !reply.is_object() || !reply.contains("token") || !reply["token"].is_string())
        return state.SkipWithError("no room token from the collaboration service");
    const std::string token = reply["token"].get<std::string>();

    RoomWatcher watcher;
    tyx::ITyxEngine* engine = createTyxEngine();
    struct Teardown {
        tyx::ITyxEngine* engine;
        ~Teardown() { destroyTyxEngine(engine); }
    } teardown{engine};
    if (engine->initialize("bench", &watcher) != 0) return state.SkipWithError("engine initialize failed");
    if (engine->joinRoom(token.c_str(), "bench-idle", 0, "Idle", nullptr) != 0)
        return state.SkipWithError("joinRoom failed");
    if (!watcher.WaitReady()) return state.SkipWithError("the room was not joined");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // joined and settled
    MeasureIdle(state);
    if (watcher.Disconnected()) state.SkipWithError("disconnected while idle");
    if (engine->leaveRoom() == 0) watcher.WaitLeft();
}
BENCHMARK(BM_IdleJoinedRoom)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct NullSink : ovrtc::IMirovaSink {};

void BM_IdleMediaEngine(benchmark::State& state) {
    setenv("OVRTC_REAL_DEVICES", "0", 1);
    NullSink sink;
    ovrtc::IMirova* engine = ovrtc::createMirova();
    ovrtc::MirovaConfig cfg{};
    if (engine->initialize(&cfg, &sink) != 0) return state.SkipWithError("the media engine did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MeasureIdle(state);
    ovrtc::destroyMirova(engine);
}
BENCHMARK(BM_IdleMediaEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Bare1kHzTimer(benchmark::State& state) {
    CRtThread* thread = nullptr;
    CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "timeridle");
    CRtTimerWrapper timer;
    RtRunOnThreadSyn(thread, [&] { return timer.Schedule([] {}, CRtTimeValue::FromMsec(1)); });
    MeasureIdle(state);
    RtRunOnThreadSyn(thread, [&] { return timer.Cancel(); });
    thread->Stop();
    thread->Join(5000);
    thread->Destory(0);
}
BENCHMARK(BM_Bare1kHzTimer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
