// The meeting core's side of a newcomer's room join in a big meeting: the collaboration engine delivers the
// roster of N participants already in the room (one onUserJoin each, with roster data carrying status,
// permissions, names, types and one camera source), and the meeting core creates the records, decodes the
// roster data, raises the status events and onUserJoin for every one. The time is taken from the first
// delivery to the N-th onUserJoin raised. The collaboration engine is the in-process fake, so network and
// server time are not part of the figure (bench_join and bench_mtg_join measure those).
//
//   BM_RosterSnapshot/N/L   N = 50, 200, 500, 1000 participants; log level L: 3 info (as shipped: every join
//                           and status change is logged), 2 warnings only
//
// Counters: per_user_us, the time divided by N, averaged over the iterations (flat when the work grows
// linearly).
//
// Most of the time measured is the uploaded log lines each join writes (about five): the server log's
// records, written in batches; the decoding, the records and the events are the smaller part. The server
// log writes into a home folder of the run's own, removed at the end, so the figure does not depend on
// what other programs left in the user's log folder, and the runs leave nothing there.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "engine/MtgEngineImpl.h"
#include "mtg/MtgEngine.h"

namespace {

// HOME points at a fresh folder from before the first log line until the process ends.
struct PrivateHome {
    std::string path;
    PrivateHome() {
        const std::filesystem::path base = std::filesystem::temp_directory_path() / "bench_mtg_roster.XXXXXX";
        std::string pattern = base.string();
        if (mkdtemp(pattern.data())) {
            path = pattern;
            setenv("HOME", path.c_str(), 1);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
const PrivateHome g_home;

class JoinCounter : public mtgtest::MtgEventRecorder {
public:
    std::atomic<int> joins{0};
    void onUserJoin(uint32_t, mtg::MtgClientType, const char*, const char*, mtg::MtgUserType) override { ++joins; }
    // The status events are raised but not kept, as an application would hand them on.
    void onRemoteAudioStatus(uint32_t, mtg::MtgDeviceStatus) override {}
    void onRemoteVideoStatus(uint32_t, const char*, mtg::MtgDeviceStatus, mtg::MtgOperateVideoCause) override {}
    void onModifyVideoSourceName(uint32_t, const char*, const char*, const char*) override {}
};

std::string Roster(unsigned uid) {
    return R"({"art":0,"c":1,"ht":0,"p":1,"rp":0,"s":20,"un":"user)" + std::to_string(uid) +
           R"(","ut":0,"v":[{"vId":"cam)" + std::to_string(uid) +
           R"(","vRp":0,"varf":false,"vart":0,"vn":"Camera","vp":2,"vs":40}],"w":0})";
}

void BM_RosterSnapshot(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    setMtgLogLevel(static_cast<int>(state.range(1)));
    auto* fake = new mtgtest::FakeTyxEngine();
    auto engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
    JoinCounter events;
    if (engine->initialize("bench", &events) != 0) {
        state.SkipWithError("initialize failed");
        return;
    }
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onJoinRoom(1, 1, 0); });
    std::vector<std::string> names, rosters;
    for (unsigned i = 0; i < n; ++i) {
        names.push_back("User " + std::to_string(i));
        rosters.push_back(Roster(100 + i));
    }
    double total = 0;
    for (auto _ : state) {
        events.joins = 0;
        const auto start = std::chrono::steady_clock::now();
        fake->raise([&](tyx::ITyxEngineEvHandler* h) {
            for (unsigned i = 0; i < n; ++i) h->onUserJoin(100 + i, names[i].c_str(), rosters[i].c_str());
        });
        const auto end = std::chrono::steady_clock::now();
        if (events.joins != static_cast<int>(n)) state.SkipWithError("not every join was raised");
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        // Everybody leaves again, untimed, for the next round.
        fake->raise([&](tyx::ITyxEngineEvHandler* h) {
            for (unsigned i = 0; i < n; ++i) h->onUserLeave(100 + i, tyx::TyxUserLeaveCause(0));
        });
    }
    state.counters["per_user_us"] =
        benchmark::Counter(total * 1e6 / n, benchmark::Counter::kAvgIterations);
    setMtgLogLevel(3);
}

}  // namespace

BENCHMARK(BM_RosterSnapshot)
    ->ArgsProduct({{50, 200, 500, 1000}, {3, 2}})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
