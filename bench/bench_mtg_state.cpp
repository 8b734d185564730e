// A change of a meeting's kept state ("/Mtg/MtgSyncLayout", which the devserver keeps in meeting-state.db
// across restarts) beside a plain record change of the same size, relayed by the conference server to N
// members on loopback, one change at a time.
//
// The server runs in this process on a thread of its own, its conference wired to the meeting state store as
// the devserver wires a meeting's (the store's file in a fresh data folder on the machine's disk). The members
// are raw wire-protocol sockets; a change is counted at a member when its frame has been read. Reported, per
// case: the median and 99th percentile of the delay from the writer's send to each member's read (us), of the
// delay until the last member has it, and the server thread's CPU per change (us).
//
// BM_Change/kind/bytes/members: kind 0 a plain record ("/plain/Layout"), kind 1 the meeting's layout.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../devserver/tests/InProcessConferenceServer.h"
#include "RawSession.h"
#include "session/MeetingStateStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

struct KeepingServer {
    explicit KeepingServer(const std::string& folder)
        : state(std::make_shared<devserver::CMeetingStateStore>(folder)), srv(Wire(state)) {}
    static devserver::ServerOptions Wire(const std::shared_ptr<devserver::CMeetingStateStore>& state) {
        devserver::ServerOptions o;
        o.keep = [state](uint64_t conf, oxemwire::Record&& r) {
            if (r.action == 2 || devserver::CMeetingStateStore::Keeps(r.path)) state->Change(conf, std::move(r));
        };
        o.restore = [state](uint64_t conf) { return state->Load(conf); };
        o.ended = [state](uint64_t conf) { state->Release(conf); };
        return o;
    }
    std::shared_ptr<devserver::CMeetingStateStore> state;
    devserver::testing::InProcessConferenceServer srv;
};

void BM_Change(benchmark::State& state) {
    const bool kept = state.range(0) == 1;
    const auto bytes = static_cast<size_t>(state.range(1));
    const auto members = static_cast<size_t>(state.range(2));
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("bench-mtg-state-" + std::to_string(getpid()) + "-" + std::to_string(state.range(0)) +
                                 "-" + std::to_string(bytes) + "-" + std::to_string(members)))
                                   .string();
    std::filesystem::remove_all(folder);
    {
        KeepingServer server(folder);
        constexpr uint64_t kConf = 777;
        rawclient::Session writer;
        if (writer.Join(server.srv.port, kConf, 1, "") != 0) {
            state.SkipWithError("the writer could not join");
            return;
        }
        std::vector<std::unique_ptr<rawclient::Session>> readers;
        for (size_t i = 0; i < members; ++i) {
            readers.push_back(std::make_unique<rawclient::Session>());
            if (readers.back()->Join(server.srv.port, kConf, 100 + i, "") != 0) {
                state.SkipWithError("a member could not join");
                return;
            }
        }
        const std::string path = kept ? "/Mtg/MtgSyncLayout" : "/plain/Layout";
        std::string payload(bytes, 'a');
        // Reads the next change of `path` at every member (the writer gets no copy); false when one is missing.
        std::vector<double> each, last;
        const auto deliver = [&](Clock::time_point sent, bool count) {
            double slowest = 0;
            for (auto& r : readers) {
                oxemwire::Message m;
                do m = r->Next(10000);
                while (m.type == oxemwire::CHANGE && m.record.path != path);
                if (m.type != oxemwire::CHANGE) return false;
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
                slowest = std::max(slowest, us);
                if (count) each.push_back(us);
            }
            if (count) last.push_back(slowest);
            return true;
        };
        writer.Change(1, path, payload);
        if (!deliver(Clock::now(), false)) {
            state.SkipWithError("the first change did not arrive");
            return;
        }
        const double cpu0 = server.srv.Run([] { return ThreadCpuUs(); });
        size_t n = 0;
        for (auto _ : state) {
            payload[n % bytes] = static_cast<char>('a' + n % 26);
            const auto sent = Clock::now();
            writer.Change(3, path, payload);
            if (!deliver(sent, true)) {
                state.SkipWithError("a change did not arrive");
                break;
            }
            ++n;
        }
        const double cpu = server.srv.Run([] { return ThreadCpuUs(); }) - cpu0;
        state.counters["p50_us"] = Percentile(each, 0.5);
        state.counters["p99_us"] = Percentile(each, 0.99);
        state.counters["last_p50_us"] = Percentile(last, 0.5);
        state.counters["last_p99_us"] = Percentile(last, 0.99);
        state.counters["server_cpu_us"] = n ? cpu / double(n) : 0;
    }
    std::filesystem::remove_all(folder);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int members : {8, 100})
        for (int bytes : {200, 32000})
            for (int kind : {0, 1}) b->Args({kind, bytes, members});
    b->Iterations(2000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Change)->Apply(Args);

}  // namespace
