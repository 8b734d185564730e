// The video views: the canvas view's cost per frame (copy into the view, convert and scale with libyuv,
// paint), and the video wall's whole process CPU at 25 tiles of 360p at 30 fps.
//
// Runs on the platform QT_QPA_PLATFORM names (offscreen when unset). Quote the machine's load with the
// figures (uptime).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <vector>

#include "RTCMTLNSVideoView.h"
#include "VideoWall.h"
#include "ovrtc/MirovaTesting.h"
#include "tyx/TyxTypes.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_render";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("OVRTC_REAL_DEVICES", "0", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One frame through the canvas view: setBuffer (the copy a media thread makes), drawFrame (conversion and
// scaling into the view's quad) and a paint of the whole view.
void BM_CanvasViewFrame(benchmark::State& state) {
    app();
    const int fw = int(state.range(0)), fh = int(state.range(1)), vw = int(state.range(2)), vh = int(state.range(3));
    std::vector<uint8_t> frame(size_t(fw) * fh * 3 / 2);
    ovrtc::testctl::drawTestPattern(frame.data(), fw, fh, 7);
    tyx::TyxVideoFormat format = tyx::TyxPackedI420Format(fw, fh, 0);
    tyx::RTCMTLNSVideoView view;
    view.resize(vw, vh);
    view.setRenderMode(tyx::kVideoRenderModeFit);
    QImage target(vw, vh, QImage::Format_RGB32);
    for (auto _ : state) {
        view.setBuffer(frame.data(), frame.size(), &format);
        if (!view.drawFrame()) state.SkipWithError("nothing drawn");
        view.render(&target);
    }
    state.SetLabel(std::to_string(fw) + "x" + std::to_string(fh) + " in " + std::to_string(vw) + "x" +
                   std::to_string(vh));
}
BENCHMARK(BM_CanvasViewFrame)
    ->Args({640, 360, 640, 360})
    ->Args({1280, 720, 1280, 720})
    ->Args({640, 360, 254, 142})    // a tile of a 25-tile wall
    ->Args({1280, 720, 320, 180})
    ->Unit(benchmark::kMicrosecond);

// The video wall in this process: 25 canvas views fed by 25 synthetic cameras at 360p30, run for 5 seconds
// after one to settle. cpu_share: the process's CPU time over the span (1.0 is one core), cameras
// included; draw_share: the views' conversion, scaling and painting alone.
void BM_VideoWall(benchmark::State& state) {
    app();
    const int tiles = int(state.range(0));
    for (auto _ : state) {
        tyxwall::VideoWallOptions o;
        o.tiles = tiles;
        o.width = 640;
        o.height = 360;
        o.fps = 30;
        tyxwall::VideoWall wall(o);
        wall.resize(1280, 760);
        wall.show();
        std::string error;
        if (!wall.start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu0 = cpuSeconds();
        const uint64_t draw0 = tyx::RTCMTLNSVideoView::drawNanoseconds();
        const uint64_t frames0 = wall.framesProduced();
        QElapsedTimer span;
        span.start();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(span.nsecsElapsed()) / 1e9;
        state.counters["cpu_share"] = (cpuSeconds() - cpu0) / seconds;
        state.counters["draw_share"] = double(tyx::RTCMTLNSVideoView::drawNanoseconds() - draw0) / 1e9 / seconds;
        state.counters["camera_fps"] = double(wall.framesProduced() - frames0) / seconds;
        wall.stop();
    }
}
BENCHMARK(BM_VideoWall)->Arg(25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
