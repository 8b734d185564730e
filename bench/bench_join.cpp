// Room join time of the collaboration engine on loopback: from `joinRoom` with a room token (asked of the
// devserver's collaboration service before each join, outside the timing) to `onJoinRoom`, over 100 joins.
// Each join is followed by a leave that is waited for; only join -> onJoinRoom is timed.
//
//   BM_JoinRoom/0   an empty room
//   BM_JoinRoom/50  50 participants already in the room (50 bench_join_crowd processes: roster entries in the data tree,
//                   microphone and camera announced on the media relay), all of them received by each join
//
// Media goes over TCP to the devserver's media relay, as in a real meeting. Counters: median_ms, p99_ms,
// min_ms, max_ms of join -> onJoinRoom; ready_median_ms of join -> onRoomReady (the roster delivered);
// users: participants announced by onUserJoin before onRoomReady (the smallest over the joins). Before each
// leave the joining engine waits until every participant's microphone and camera have been announced.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../tyxengine/tests/TyxTestHandlers.h"
#include "DevServerProcess.h"
#include "ovrtc/MirovaTransport.h"
#include "tyx/RestClient.h"
#include "tyx/TyxEngine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr unsigned kUid = 1;

class JoinWatcher : public tyxtest::NullEngineHandler {
public:
    void onJoinRoom(unsigned long long, unsigned, int result) override {
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_joined = true;
        m_joinResult = result;
        m_joinedAt = now;
        m_cv.notify_all();
    }
    void onRoomReady() override {
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready = true;
        m_readyAt = now;
        m_usersAtReady = m_users;
        m_cv.notify_all();
    }
    void onLeaveRoom(int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left = true;
        m_cv.notify_all();
    }
    void onUserJoin(unsigned uid, const char*, const char*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (uid != kUid) ++m_users;
    }
    void onUserAudioStart(unsigned) override { _stream(); }
    void onUserVideoStart(unsigned, const char*) override { _stream(); }
    void onDisconnect(int reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disconnect = reason;
        m_cv.notify_all();
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_joined = m_ready = m_left = false;
        m_joinResult = -1;
        m_users = m_usersAtReady = m_streams = 0;
        m_disconnect = 0;
    }
    // False on a time-out or a disconnect.
    template <class Pred>
    bool Wait(Pred pred, int ms = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred() || m_disconnect != 0; }) &&
               m_disconnect == 0;
    }
    bool WaitJoined() { return Wait([&] { return m_joined; }); }
    bool WaitReady() { return Wait([&] { return m_ready; }); }
    bool WaitLeft() { return Wait([&] { return m_left; }); }
    bool WaitStreams(int count) { return Wait([&] { return m_streams >= count; }); }

    int joinResult() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_joinResult;
    }
    Clock::time_point joinedAt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_joinedAt;
    }
    Clock::time_point readyAt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readyAt;
    }
    int usersAtReady() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_usersAtReady;
    }

private:
    void _stream() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_streams;
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_joined = false, m_ready = false, m_left = false;
    int m_joinResult = -1;
    int m_users = 0, m_usersAtReady = 0, m_streams = 0;
    int m_disconnect = 0;
    Clock::time_point m_joinedAt, m_readyAt;
};

// One participant already in the room: bench_join_crowd in its own process (the data tree library holds one
// participant per conference in a process).
class CrowdMember {
public:
    CrowdMember() = default;
    CrowdMember(const CrowdMember&) = delete;
    CrowdMember& operator=(const CrowdMember&) = delete;
    ~CrowdMember() { Stop(); }
    bool Start(const std::string& service, const std::string& roomName, unsigned uid, std::string& error) {
        std::vector<std::string> args{BENCH_JOIN_CROWD_BINARY, "--service", service, "--room-name", roomName,
                                      "--uid", std::to_string(uid)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return error = "pipe failed", false;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return error = "pipe failed", false;
        }
        // It dies with the benchmark, however the benchmark ends.
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
            if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(in[0], STDIN_FILENO) < 0) _exit(127);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        const int rc = m_pid < 0 ? errno : 0;
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        if (rc != 0) {
            m_pid = -1;
            return error = "cannot start " + args[0], false;
        }
        return true;
    }
    // Its web join, data tree join and relay join.
    bool WaitReady(std::string& error) {
        std::string line;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return error = "the crowd was not ready in time", false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[512];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return error = "the crowd ended early", false;
            line.append(buf, static_cast<size_t>(n));
        }
        json j = json::parse(line.substr(0, line.find('\n')), nullptr, false);
        if (!j.is_object() || !j.contains("ready")) return error = "crowd: " + line, false;
        return true;
    }
    void Stop() {
        if (m_in >= 0) close(m_in);  // its standard input closes: it leaves and ends
        m_in = -1;
        if (m_pid > 0) {
            int status = 0;
            for (int i = 0; i < 500 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        m_pid = -1;
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1, m_in = -1;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_JoinRoom(benchmark::State& state) {
    const int others = static_cast<int>(state.range(0));
    // The engine keeps its files under HOME: a throw-away one.
    struct Home {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("bench-join-" + std::to_string(getpid()));
        Home() {
            std::filesystem::create_directories(path);
            setenv("HOME", path.c_str(), 1);
        }
        ~Home() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } home;
    ovrtc::setTransportFactory(ovrtc::getNetworkTransportFactory());
    // A reader gone (a pipe closed early) is an error of the write, not the end of the benchmark.
    signal(SIGPIPE, SIG_IGN);

    // The devserver and the crowd die with the benchmark, whatever ends it.
    devserver::testing::DevServerProcess server;
    server.DieWithParent();
    if (!server.Start()) return state.SkipWithError(("devserver: " + server.Error()).c_str());
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string roomName = "bench-join-" + std::to_string(others);
    std::vector<std::unique_ptr<CrowdMember>> crowd;
    std::string error;
    for (int i = 0; i < others && error.empty(); ++i) {
        crowd.push_back(std::make_unique<CrowdMember>());
        crowd.back()->Start(service, roomName, 1000 + static_cast<unsigned>(i), error);
    }
    for (auto& member : crowd) {
        if (error.empty()) member->WaitReady(error);
    }
    if (!error.empty()) return state.SkipWithError(error.c_str());

    auto token = [&]() -> std::string {
        json body{{"appKey", "bench"}, {"displayName", "Bench"}, {"roomName", roomName}, {"userId", kUid}};
        RestClient::Response r = RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
        json reply = json::parse(r.body, nullptr, false);
        if (r.code != 200 || !reply.is_object() || !reply.contains("token") || !reply["token"].is_string())
            return "";
        return reply["token"].get<std::string>();
    };

    JoinWatcher watcher;
    tyx::ITyxEngine* engine = createTyxEngine();
    struct Teardown {
        tyx::ITyxEngine* engine;
        ~Teardown() { destroyTyxEngine(engine); }
    } teardown{engine};
    if (engine->initialize("bench", &watcher) != 0) return state.SkipWithError("engine initialize failed");

    // One join, waited for up to the room being ready and left again. "" when it went well.
    auto joinOnce = [&](double& joinMs, double& readyMs, int& users) -> std::string {
        std::string t = token();
        if (t.empty()) return "no room token from the collaboration service";
        watcher.Reset();
        auto start = Clock::now();
        int ret = engine->joinRoom(t.c_str(), roomName.c_str(), 0, "Bench", nullptr);
        if (ret != 0) return "joinRoom returned " + std::to_string(ret);
        if (!watcher.WaitJoined()) return "no onJoinRoom";
        if (watcher.joinResult() != 0) return "onJoinRoom result " + std::to_string(watcher.joinResult());
        joinMs = Ms(watcher.joinedAt() - start);
        if (!watcher.WaitReady()) return "no onRoomReady";
        readyMs = Ms(watcher.readyAt() - start);
        users = watcher.usersAtReady();
        // Everyone's microphone and camera are announced before the engine leaves again.
        if (!watcher.WaitStreams(2 * others)) return "the participants' streams were not announced";
        if (engine->leaveRoom() != 0) return "leaveRoom failed";
        if (!watcher.WaitLeft()) return "no onLeaveRoom";
        return "";
    };

    // A first join, not counted, warms the connections' code paths and checks that the crowd is visible.
    double joinMs = 0, readyMs = 0;
    int users = 0;
    error = joinOnce(joinMs, readyMs, users);
    if (error.empty() && users != others)
        error = "the joining engine saw " + std::to_string(users) + " of " + std::to_string(others) + " participants";
    if (!error.empty()) return state.SkipWithError(error.c_str());

    std::vector<double> joins, readies;
    int fewestUsers = others;
    for (auto _ : state) {
        error = joinOnce(joinMs, readyMs, users);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(joinMs / 1000.0);
        joins.push_back(joinMs);
        readies.push_back(readyMs);
        fewestUsers = std::min(fewestUsers, users);
    }
    if (joins.empty()) return;
    state.counters["median_ms"] = Percentile(joins, 0.5);
    state.counters["p99_ms"] = Percentile(joins, 0.99);
    state.counters["min_ms"] = *std::min_element(joins.begin(), joins.end());
    state.counters["max_ms"] = *std::max_element(joins.begin(), joins.end());
    state.counters["ready_median_ms"] = Percentile(readies, 0.5);
    state.counters["users"] = fewestUsers;
}
BENCHMARK(BM_JoinRoom)->Arg(0)->Arg(50)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
