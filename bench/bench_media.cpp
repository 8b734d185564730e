// Media engine figures: the synthetic camera's pattern generator, and one 1080p30 camera fanned out to 1 and
// 16 renders, each drawn in a tile as a meeting window draws it: the engine's render sink, its renderer and
// the canvas view in a shown window (offscreen when no platform is named), the Qt event loop painting.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "media/VideoRenderSink.h"
#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "render/RTCMTLNSVideoView.h"
#include "tyx/ITyxVideoRender.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_media";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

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

// Counts the paints of a view (each a picture put on the screen).
class PaintCounter : public QObject {
public:
    std::atomic<uint64_t> paints{0};
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// One tile: the canvas view, the renderer the engine makes for a canvas and the render sink the engine gives
// the media engine for a stream, connected as the engine connects them.
struct Tile {
    tyx::RTCMTLNSVideoView* view = nullptr;  // owned by the window
    tyx::ITyxVideoRender* renderer = nullptr;
    std::unique_ptr<tyx::CVideoRenderSink> sink;
    ovrtc::IRTCRender* render = nullptr;
    PaintCounter paints;
};

struct NullSink : ovrtc::IMirovaSink {};

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One engine publishing the 1080p30 camera; the first tile on the publication and the others attached as
// extra renders of the same source, in a grid of a 1280x720 window. Reports, over the measured time, the
// frames per second each tile's sink received and each view painted (lowest and highest tile), the views'
// drawing share of a core and the whole process's.
void BM_Fanout1080p30(benchmark::State& state) {
    app();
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
    runEventLoop(100);

    QWidget window;
    window.resize(1280, 720);
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const int columns = int(std::ceil(std::sqrt(double(renders))));
    std::vector<std::unique_ptr<Tile>> tiles;
    for (int i = 0; i < renders; ++i) {
        auto t = std::make_unique<Tile>();
        t->view = new tyx::RTCMTLNSVideoView(&window);
        t->view->setRenderMode(tyx::kVideoRenderModeFit);
        t->view->installEventFilter(&t->paints);
        grid->addWidget(t->view, i / columns, i % columns);
        t->renderer = tyx::createTyxVideoRender(t->view->canvas(), tyx::kVideoRenderModeFit, nullptr);
        t->sink = std::make_unique<tyx::CVideoRenderSink>(0, "video-default", nullptr);
        t->sink->m_sigRenderData.connect(t->renderer, &tyx::ITyxVideoRender::Rend);
        t->render = ovrtc::createVideoExternalRender(t->sink.get());
        tiles.push_back(std::move(t));
    }
    window.show();
    engine->startVideo(tiles[0]->render, ovrtc::kVideoProfileHD1080P, "video-default", ovrtc::kVideoStreamModeDefault);
    for (int i = 1; i < renders; ++i) engine->setLocalVideoExternalRender(tiles[size_t(i)]->render, "video-default");
    runEventLoop(300);  // warm up

    double seconds = 0, cpu = 0, drawSeconds = 0;
    uint64_t minFrames = 0, maxFrames = 0, minPaints = 0, maxPaints = 0;
    for (auto _ : state) {
        std::vector<uint64_t> frames0, paints0;
        for (auto& t : tiles) frames0.push_back(t->sink->frameCount()), paints0.push_back(t->paints.paints.load());
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        const uint64_t d0 = tyx::RTCMTLNSVideoView::drawNanoseconds();
        runEventLoop(2000);
        cpu += cpuSeconds() - c0;
        drawSeconds += double(tyx::RTCMTLNSVideoView::drawNanoseconds() - d0) / 1e9;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        uint64_t lo = UINT64_MAX, hi = 0, plo = UINT64_MAX, phi = 0;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const uint64_t d = tiles[i]->sink->frameCount() - frames0[i];
            const uint64_t p = tiles[i]->paints.paints.load() - paints0[i];
            lo = std::min(lo, d), hi = std::max(hi, d);
            plo = std::min(plo, p), phi = std::max(phi, p);
        }
        minFrames += lo, maxFrames += hi;
        minPaints += plo, maxPaints += phi;
    }
    state.counters["min_fps_per_sink"] = double(minFrames) / seconds;
    state.counters["max_fps_per_sink"] = double(maxFrames) / seconds;
    state.counters["min_painted_fps"] = double(minPaints) / seconds;
    state.counters["max_painted_fps"] = double(maxPaints) / seconds;
    state.counters["renders"] = renders;
    state.counters["draw_cpu_pct"] = 100.0 * drawSeconds / seconds;
    state.counters["process_cpu_pct"] = 100.0 * cpu / seconds;  // of one core, whole engine and views
    if (minPaints == 0) state.SkipWithError("a tile painted nothing");
    engine->stopVideo("video-default");
    for (auto& t : tiles) {
        ovrtc::destroyRender(t->render);
        tyx::destroyTyxVideoRender(t->renderer);
        t->sink.reset();
    }
    engine->leaveRoom();
    ovrtc::destroyMirova(engine);
}
BENCHMARK(BM_Fanout1080p30)->Arg(1)->Arg(16)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
