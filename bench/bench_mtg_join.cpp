// A whole meeting join of the meeting core on loopback: one dravon_peer process sends joinMeeting through the
// meeting service (the signed /api/v5.0/joinMeeting request, its reply's meeting token decoded, the room joined
// through the devserver's collaboration and session servers) and the time is taken from writing the join
// command to reading the peer's "meetingReady" line. Each join is followed by a leave that is waited for.
//
//   BM_MeetingJoin/0   the devserver's own meeting service (skipped when the devserver has none)
//   BM_MeetingJoin/1   a stand-in meeting service in this process that answers joinMeeting with a meeting token
//                      around a room token of the devserver's collaboration service (for comparison, and for
//                      a devserver without /api/v5.0/)
//
// Counters: median_ms, p99_ms, min_ms, max_ms of join -> meetingReady.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kSiteKey = "bench-site";

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// dravon_peer with its standard input and output on pipes, read line by line without polling delays.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& extra) {
        std::vector<std::string> args{DRAVON_PEER_BINARY};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Peer() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 300 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    bool Send(const json& cmd) {
        std::string line = cmd.dump() + "\n";
        return write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line with "ev" (or "op") equal to `name`, waiting up to timeoutMs; discarded json on time-out.
    json Wait(const char* key, const std::string& name, int timeoutMs = 15000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            size_t nl;
            while ((nl = m_buf.find('\n')) != std::string::npos) {
                json j = json::parse(m_buf.substr(0, nl), nullptr, false);
                m_buf.erase(0, nl + 1);
                if (j.is_object() && j.value(key, "") == name) return j;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return json(json::value_t::discarded);
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return json(json::value_t::discarded);
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buf;
};

// A stand-in meeting service: joinMeeting answers a meeting token around a room token of the devserver.
class StandInService {
public:
    explicit StandInService(const std::string& devserver) : m_devserver(devserver) {
        m_server.Post(mtg::kMtgApiJoinMeeting, [this](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body, nullptr, false);
            const uint64_t meetingId = body.is_object() ? body.value("meetingId", uint64_t{0}) : 0;
            json ask{{"appKey", kSiteKey},
                     {"displayName", body.value("userDisplayName", "")},
                     {"roomName", std::to_string(meetingId)},
                     {"userId", 0}};
            RestClient::Response r = RestClient::post(m_devserver + "/api/v1/joinRoom", "application/json", ask.dump());
            json reply = json::parse(r.body, nullptr, false);
            if (r.code != 200 || !reply.is_object() || !reply.contains("token")) {
                res.set_content(R"({"code":500,"msg":"no room token"})", "application/json");
                return;
            }
            json token{{"meetingKey", reply["token"]}, {"tyxUrl", m_devserver}};
            json answer{{"code", 200}, {"msg", "ok"}, {"permissionsInfo", {{"meetingToken", token.dump()}}}};
            res.set_content(answer.dump(), "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() reaches only a server that is already listening: an early stop would be lost and the join
        // below wait for ever, so the loop is running before anyone can stop it.
        for (int i = 0; m_port > 0 && i < 60000 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StandInService() {
        m_server.stop();
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    std::string m_devserver;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
};

void BM_MeetingJoin(benchmark::State& state) {
    const bool standIn = state.range(0) == 1;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("bench_mtg_join_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("OVRTC_REAL_DEVICES", "0", 1);
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } cleanup{home};

    devserver::testing::DevServerProcess server;
    if (!server.Start()) return state.SkipWithError(("devserver: " + server.Error()).c_str());
    const std::string devserver = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    std::unique_ptr<StandInService> stand;
    std::string service = devserver;
    uint64_t meetingId = 4242;
    if (standIn) {
        stand = std::make_unique<StandInService>(devserver);
        service = stand->base();
    } else {
        mtg::MtgCreateMeetingParams p;
        p.userDisplayName = "Bench";
        p.userName = "bench";
        p.meetingTopic = "bench";
        RestClient::Response r =
            RestClient::post(devserver + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType,
                             mtg::MtgJsonCreateMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), p));
        json reply = json::parse(r.body, nullptr, false);
        if (r.code != 200 || !reply.is_object() || reply.value("code", 0) != 200 || !reply.contains("meetingId"))
            return state.SkipWithError("the devserver has no meeting service");
        meetingId = reply["meetingId"].get<uint64_t>();
    }

    Peer peer({"--site-key", kSiteKey, "--server", service});
    json init = peer.Wait("op", "init", 30000);
    if (init.is_discarded() || init.value("ret", -1) != 0) return state.SkipWithError("dravon_peer did not start");

    auto joinOnce = [&](double& ms) -> std::string {
        auto start = Clock::now();
        if (!peer.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Bench"}, {"userName", "bench"}}))
            return "cannot write to dravon_peer";
        json ready = peer.Wait("ev", "meetingReady");
        if (ready.is_discarded()) return "no meetingReady";
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!peer.Send({{"op", "leave"}})) return "cannot write to dravon_peer";
        if (peer.Wait("ev", "leaveMeeting").is_discarded()) return "no leaveMeeting";
        return "";
    };
    double ms = 0;
    std::string error = joinOnce(ms);  // a first join warms the code paths
    if (!error.empty()) return state.SkipWithError(error.c_str());
    std::vector<double> joins;
    for (auto _ : state) {
        error = joinOnce(ms);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        joins.push_back(ms);
    }
    if (joins.empty()) return;
    state.counters["median_ms"] = Percentile(joins, 0.5);
    state.counters["p99_ms"] = Percentile(joins, 0.99);
    state.counters["min_ms"] = *std::min_element(joins.begin(), joins.end());
    state.counters["max_ms"] = *std::max_element(joins.begin(), joins.end());
}
BENCHMARK(BM_MeetingJoin)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
