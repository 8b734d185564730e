// Media engine figures: the synthetic camera's pattern generator, and how many frames per second a render
// sink receives when one 1080p30 camera is fanned out to 16 renders.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"

namespace {

void BM_PatternGenerator(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> buf(ovrtc::VideoFrame::bufferSize(w, h));
    uint32_t n = 0;
    for (auto _ : state) {
        ovrtc::testctl::drawTestPattern(buf.data(), w, h, n++);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatternGenerator)->Args({1920, 1080})->Args({1280, 720})->Args({320, 180});

struct CountingSink : ovrtc::IRTCRenderSink {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> checksum{0};
    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat&) override {
        // Touch the frame as a view would (one byte per row of the luma plane).
        auto* p = static_cast<const uint8_t*>(data);
        uint64_t s = 0;
        for (int i = 0; i < length; i += 1920) s += p[i];
        checksum += s;
        ++frames;
    }
};

struct NullSink : ovrtc::IMirovaSink {};

// One engine publishing the 1080p30 camera; 1 render on the publication and the others attached as
// extra renders of the same source. Reports frames per second per sink over the measured time.
void BM_Fanout1080p30(benchmark::State& state) {
    const int renders = static_cast<int>(state.range(0));
    NullSink nullSink;
    // The fan-out is measured inside one process: the in-process room, no relay.
    ovrtc::setTransportFactory(ovrtc::getLoopbackTransportFactory());
    ovrtc::IMirova* engine = ovrtc::createMirova();
    ovrtc::MirovaConfig cfg{};
    engine->initialize(&cfg, &nullSink);
    const char* server = "loop://bench";
    engine->setOption(ovrtc::kMirovaOptionServerUri, server, static_cast<unsigned>(std::strlen(server)));
    engine->joinRoom(1, "bench", 1, "bench", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<CountingSink> sinks(renders);
    std::vector<ovrtc::IRTCRender*> handles;
    for (auto& s : sinks) handles.push_back(ovrtc::createVideoExternalRender(&s));
    engine->startVideo(handles[0], ovrtc::kVideoProfileHD1080P, "video-default", ovrtc::kVideoStreamModeDefault);
    for (int i = 1; i < renders; ++i) engine->setLocalVideoExternalRender(handles[i], "video-default");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm up

    auto cpuSeconds = [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    };
    double seconds = 0, cpu = 0;
    uint64_t minFrames = 0, maxFrames = 0;
    for (auto _ : state) {
        std::vector<uint64_t> start;
        for (auto& s : sinks) start.push_back(s.frames.load());
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += cpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        uint64_t lo = UINT64_MAX, hi = 0;
        for (size_t i = 0; i < sinks.size(); ++i) {
            uint64_t d = sinks[i].frames.load() - start[i];
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        minFrames += lo;
        maxFrames += hi;
    }
    state.counters["min_fps_per_sink"] = double(minFrames) / seconds;
    state.counters["max_fps_per_sink"] = double(maxFrames) / seconds;
    state.counters["renders"] = renders;
    state.counters["process_cpu_pct"] = 100.0 * cpu / seconds;  // of one core, whole engine
    engine->stopVideo("video-default");
    for (auto* h : handles) ovrtc::destroyRender(h);
    engine->leaveRoom();
    ovrtc::destroyMirova(engine);
}
BENCHMARK(BM_Fanout1080p30)->Arg(1)->Arg(16)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
