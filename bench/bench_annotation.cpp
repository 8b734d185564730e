// Annotation: stroke append latency from one participant to another through the devserver, and page
// operations on a page of 10,000 strokes.
//
// BM_StrokeAppendLatency: two tyx_demo participants (whole engines, no media) on one whiteboard; one draws a
// stroke of 1200 points at 120 appends per second, each point stamped with its send time (the machine's
// monotonic clock); the other prints each append with its arrival time. Median and 99th percentile in ms.
// BM_PageUndoRedo / BM_PageRemoveAndAdd: one undo and one redo, one removal and one add, on a page holding
// 10,000 strokes (no network).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "AntDemoProcess.h"
#include "DevServerProcess.h"
#include "annotation/AnnotationPage.h"
#include "annotation/AntStroke.h"

namespace {

using tyxtest::Demo;
using tyxtest::json;

void BM_StrokeAppendLatency(benchmark::State& state) {
    const int points = 1200;
    for (auto _ : state) {
        devserver::testing::DevServerProcess server;
        if (!server.Start()) {
            state.SkipWithError("devserver did not start");
            return;
        }
        std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        auto root = std::filesystem::temp_directory_path() / ("bench-ant-" + std::to_string(getpid()));
        Demo a(service, "bench", 7, root / "a");
        Demo b(service, "bench", 8, root / "b");
        if (!a.Joined() || !b.Joined() || a.Wait(Demo::Ev("userJoin")).is_null()) {
            state.SkipWithError("participants did not join");
            return;
        }
        a.Call({{"op", "wbOpen"}, {"name", "bench"}});
        if (b.Wait(Demo::Ev("whiteboardAdd")).is_null()) {
            state.SkipWithError("whiteboard not seen");
            return;
        }
        json pts = json::array();
        for (int i = 0; i < points; ++i) pts.push_back({i, i});
        a.Call({{"op", "wbDraw"}, {"points", pts}, {"step_us", 8333}, {"stamp", true}});
        b.Wait(
            [&](const json& l) {
                return l.value("ev", "") == "strokeAppend" && l["points"][0][0] == points - 1;
            },
            30000);
        std::vector<double> ms;
        for (auto& l : b.All(Demo::Ev("strokeAppend"))) {
            if (!l.contains("t")) continue;
            uint32_t d = l.value("t", 0u) - l.value("stamp", 0u);
            ms.push_back(d / 1000.0);
        }
        a.Stop();
        b.Stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        if (ms.empty()) {
            state.SkipWithError("no appends arrived");
            return;
        }
        std::sort(ms.begin(), ms.end());
        state.counters["appends"] = static_cast<double>(ms.size());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_StrokeAppendLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr uint32_t kPageStrokes = 10000;

tyx::AntStroke* NewStroke(uint32_t owner, uint32_t index) {
    auto* s = new tyx::AntStroke();
    s->strokeType = 1;
    s->strokeOwnerId = owner;
    s->strokeIndex = index;
    s->points.assign(20, tyx::PointTrack{1, 2, 0, 0});
    return s;
}

void BM_PageUndoRedo(benchmark::State& state) {
    tyx::AnnotationPage page(5, 5, 1, 1, nullptr, 1920, 1080, "bench");
    for (uint32_t i = 0; i < kPageStrokes; ++i) {
        if (i % 2)
            page.onRemoteAddStroke(NewStroke(6, i + 1), false);
        else
            page.addStroke(NewStroke(5, page.nextStrokeIndex()));
    }
    for (auto _ : state) {
        page.undo();
        page.redo(0);
    }
    state.counters["strokes"] = static_cast<double>(page.strokes().size());
}
BENCHMARK(BM_PageUndoRedo);

void BM_PageRemoveAndAdd(benchmark::State& state) {
    tyx::AnnotationPage page(5, 5, 1, 1, nullptr, 1920, 1080, "bench");
    for (uint32_t i = 0; i < kPageStrokes; ++i) page.onRemoteAddStroke(NewStroke(6, i + 1), false);
    uint32_t next = 1;
    for (auto _ : state) {
        // A stroke from the middle of the page: removed, then received again.
        uint32_t index = next;
        next = next % kPageStrokes + 1;
        page.onRemoteRemoveStroke(6, index);
        page.onRemoteAddStroke(NewStroke(6, index), false);
    }
    state.counters["strokes"] = static_cast<double>(page.strokes().size());
}
BENCHMARK(BM_PageRemoveAndAdd);

}  // namespace
