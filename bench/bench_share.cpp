// Per-frame cost of the screen share's capture path: fitting and converting a captured picture (scale with
// libyuv when needed, then ARGB to I420), the X11 grab of a 1920x1080 Xvfb screen, and both together.
// The X11 cases start a private Xvfb and are skipped where it is not installed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "XvfbServer.h"
#include "share/ScreenCaptureMgr.h"
#include "share/ScreenCapturer.h"

namespace {

// A capturer that captures nothing: the capture thread idles while the benchmark feeds the manager.
class IdleCapturer : public tyx::IScreenCapturer {
public:
    void Start(Callback*) override {}
    void CaptureFrame() override {}
    void SetExcludedWindow(const uint64_t*, int) override {}
    bool GetSourceList(std::vector<Source>* s) override {
        s->assign(1, Source{});
        return true;
    }
    bool SelectSource(int64_t) override { return true; }
    bool GetScreenSize(uint32_t&, uint32_t&) override { return false; }
    const char* Name() const override { return "idle"; }
};

// The manager joined and capturing, its thread idle.
tyx::CScreenCaptureMgr* ReadyManager(tyx::TyxVideoProfileType profile) {
    tyx::SetScreenCapturerFactory([] { return std::make_unique<IdleCapturer>(); });
    tyx::CScreenCaptureMgr* mgr = tyx::CScreenCaptureMgr::instance();
    mgr->onRoomJoin(profile);
    mgr->startScreenCapture(nullptr, 1, nullptr, profile);
    return mgr;
}

void Release() {
    tyx::CScreenCaptureMgr::release();
    tyx::SetScreenCapturerFactory(nullptr);
}

void BM_ScaleAndConvert(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    tyx::CScreenCaptureMgr* mgr = ReadyManager(tyx::kVideoProfileHD1080P);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    tyx::DesktopFrame frame{w, h, w * 4, pixels.data(), 0};
    for (auto _ : state) {
        mgr->OnCaptureResult(tyx::IScreenCapturer::Result::SUCCESS, &frame);
        benchmark::ClobberMemory();
    }
    uint32_t dw = 0, dh = 0;
    tyx::CScreenCaptureMgr::_transProfile2Width(tyx::kVideoProfileHD1080P, w, h, dw, dh);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(dw) + "x" +
                   std::to_string(dh));
    Release();
}
BENCHMARK(BM_ScaleAndConvert)->Args({2880, 1800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

struct NullReceiver : tyx::IScreenCapturer::Callback {
    void OnCaptureResult(tyx::IScreenCapturer::Result r, const tyx::DesktopFrame* f) override {
        ok = r == tyx::IScreenCapturer::Result::SUCCESS && f;
        if (forward) forward->OnCaptureResult(r, f);
    }
    bool ok = false;
    tyx::IScreenCapturer::Callback* forward = nullptr;
};

void RunX11(benchmark::State& state, bool convert) {
    tyxtest::XvfbServer xvfb("1920x1080x24");
    if (!xvfb.Started()) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    auto capturer = tyx::CreateX11ScreenCapturer(xvfb.Name().c_str());
    if (!capturer) {
        state.SkipWithError("the Xvfb display does not open");
        return;
    }
    NullReceiver rx;
    if (convert) rx.forward = ReadyManager(tyx::kVideoProfileHD1080P);
    capturer->Start(&rx);
    for (auto _ : state) {
        capturer->CaptureFrame();
        if (!rx.ok) {
            state.SkipWithError("capture failed");
            break;
        }
    }
    capturer.reset();
    if (convert) Release();
}

void BM_X11Grab1080p(benchmark::State& state) { RunX11(state, false); }
BENCHMARK(BM_X11Grab1080p)->Unit(benchmark::kMillisecond);

// Grab, fit (no scaling at 1920x1080) and convert: the whole per-frame path of the capture thread.
void BM_X11GrabAndConvert1080p(benchmark::State& state) { RunX11(state, true); }
BENCHMARK(BM_X11GrabAndConvert1080p)->Unit(benchmark::kMillisecond);

}  // namespace
