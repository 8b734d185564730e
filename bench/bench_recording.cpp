// The recording and live servers' media work per frame: composing the canvas from the regions of a layout,
// encoding it as VP8, mixing 20 ms of audio and encoding it as Opus. At 15 frames a second a recording costs
// 15 compositions and encodings and 50 mixes a second. The cameras move as a meeting's do: every canvas
// takes a new frame of each user first, so the encoder codes change, not a still picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/MediaCodecs.h"
#include "ovrtc/MirovaTesting.h"
#include "record/Composer.h"
#include "record/ServerPdu.h"

namespace {

using devserver::media::CComposer;

ovrtc::VideoFramePtr Pattern(int w, int h, uint32_t n) {
    auto f = std::make_shared<ovrtc::VideoFrame>();
    f->width = w;
    f->height = h;
    f->data.resize(ovrtc::VideoFrame::bufferSize(w, h));
    ovrtc::testctl::drawTestPattern(f->data.data(), w, h, n);
    return f;
}

// A composer with n users of 640x360 cameras in the default grid, drawn by a render mode.
std::unique_ptr<CComposer> Composer(int users, int mode) {
    auto c = std::make_unique<CComposer>(640, 360);
    const int k = users <= 1 ? 1 : users == 2 ? 2 : users < 5 ? 2 : users < 10 ? 3 : 4;
    std::vector<devserver::media::LayoutRegion> regions;
    for (int i = 0; i < users; ++i) {
        devserver::media::LayoutRegion r;
        r.uid = static_cast<uint32_t>(i + 1);
        r.sourceId = "cam";
        r.renderMode = mode;
        if (users == 2) {
            r.x = i * 0.5, r.width = 0.5, r.height = 1;
        } else {
            r.x = double(i % k) / k, r.y = double(i / k) / k, r.width = r.height = 1.0 / k;
        }
        regions.push_back(r);
        c->PutVideo(r.uid, "cam", Pattern(640, 360, static_cast<uint32_t>(i)));
    }
    c->SetLayout(regions);
    return c;
}

void BM_Compose(benchmark::State& state) {
    auto c = Composer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ovrtc::VideoFrame canvas;
    for (auto _ : state) {
        c->Compose(canvas);
        benchmark::DoNotOptimize(canvas.data.data());
    }
}
BENCHMARK(BM_Compose)->ArgNames({"users", "mode"})->Args({2, 2})->Args({2, 1})->Args({2, 3})->Args({16, 2});

// The camera pictures of one user, one after the other: the pattern's ramp and box move a step each frame and
// come round again after kMovingFrames.
constexpr uint32_t kMovingFrames = 64;
std::vector<ovrtc::VideoFramePtr> Moving(int w, int h) {
    std::vector<ovrtc::VideoFramePtr> frames;
    for (uint32_t n = 0; n < kMovingFrames; ++n) frames.push_back(Pattern(w, h, n));
    return frames;
}

void BM_ComposeAndEncode(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    auto c = Composer(users, 2);
    const auto moving = Moving(640, 360);
    ovrtc::detail::Vp8Encoder encoder;
    encoder.setBitrate(1000);
    ovrtc::VideoFrame canvas;
    uint64_t ms = 0, bytes = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        // Each user's next camera frame arrives (the users a few frames apart), then the canvas is drawn.
        for (int u = 0; u < users; ++u)
            c->PutVideo(static_cast<uint32_t>(u + 1), "cam", moving[(n + uint32_t(u) * 5) % kMovingFrames]);
        ++n;
        c->Compose(canvas);
        canvas.timestampNs = ms * 1000000ull;
        ms += 66;
        std::string out;
        bool key = false;
        encoder.encode(canvas, ms % 990 == 0, out, key);
        bytes += out.size();
    }
    state.counters["bytes/frame"] = benchmark::Counter(double(bytes) / state.iterations());
}
BENCHMARK(BM_ComposeAndEncode)->ArgName("users")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_MixAndOpus(benchmark::State& state) {
    CComposer c(640, 360);
    ovrtc::detail::OpusFrameEncoder encoder;
    const int users = static_cast<int>(state.range(0));
    auto block = std::make_shared<ovrtc::AudioFrame>();
    block->sampleRate = 48000;
    block->channels = 1;
    block->pcm.resize(960);
    for (size_t i = 0; i < block->pcm.size(); ++i) block->pcm[i] = static_cast<int16_t>((i * 37) % 8000);
    for (auto _ : state) {
        for (int u = 0; u < users; ++u) c.PutAudio(static_cast<uint32_t>(u + 1), block);
        ovrtc::AudioFrame mixed;
        mixed.sampleRate = 48000;
        mixed.channels = 1;
        mixed.pcm = c.Mix(960);
        std::vector<std::pair<std::string, int16_t>> packets;
        encoder.add(mixed, packets);
        benchmark::DoNotOptimize(packets.data());
    }
}
BENCHMARK(BM_MixAndOpus)->ArgName("users")->Arg(2)->Arg(16);

}  // namespace
