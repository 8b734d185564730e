/*
 * Exercises the video render and external capturer paths: synthetic-camera previews delivered to
 * FrameSink renders, the errors a preview start can return, the promise that a destroyed render
 * gets no further sink calls, and how an external capturer checks and repacks pushed frames before
 * they reach a render. testctl stamps a frame number into each test picture and reads it back, so
 * tests can tell frames apart and see them advance. Tests built on the MediaRender fixture drop
 * any fault left armed once they end.
 */
#include <cstring>
#include <vector>

#include "media_test_util.h"

using namespace ovrtc;
using mt::Engine;
using mt::FrameSink;
using mt::waitFor;

namespace {

class MediaRender : public ::testing::Test {
protected:
    // TearDown runs even after a failed ASSERT, so a fault injected but never consumed cannot fire
    // in a later test.
    void TearDown() override { testctl::clearFaults(); }
};

TEST(MediaPattern, FrameNumberReadsBackAtEverySize) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{{160, 90}, {320, 180}, {1920, 1080}, {34, 8}}) {
        // One buffer of bufferSize(w, h) bytes per size is reused for every frame number drawn
        // into it.
        std::vector<uint8_t> buf(VideoFrame::bufferSize(w, h));
        // The numbers include 0 and values near the top of the 32-bit range; each must read back
        // unchanged as a non-negative int64_t.
        for (uint32_t n : {0u, 1u, 12345u, 0xFFFFFFFEu}) {
            testctl::drawTestPattern(buf.data(), w, h, n);
            // The last argument is the luma row stride, here w because drawTestPattern writes
            // packed rows.
            EXPECT_EQ(int64_t(n), testctl::readFrameNumber(buf.data(), w, h, w)) << w << "x" << h;
        }
    }
    std::vector<uint8_t> blank(VideoFrame::bufferSize(64, 64), 0);
    // A picture without a stamped number reads back as -1, and so does a null buffer.
    EXPECT_EQ(-1, testctl::readFrameNumber(blank.data(), 64, 64, 64));
    EXPECT_EQ(-1, testctl::readFrameNumber(nullptr, 64, 64, 64));
}

TEST_F(MediaRender, PreviewDeliversPackedI420OnARenderThreadAtTheProfileSize) {
    Engine en;
    FrameSink sink;
    IRTCRender* render = createVideoExternalRender(&sink);
    ASSERT_NE(nullptr, render);
    auto* vdm = en->getVideoDeviceManager();
    // The 240P profile must yield 320x180 frames at the sink.
    ASSERT_EQ(0, vdm->startPreview("synthetic-camera-0", render, kVideoProfile240P));
    ASSERT_TRUE(waitFor([&] { return sink.frames >= 3; }));
    EXPECT_EQ(320, sink.width.load());
    EXPECT_EQ(180, sink.height.load());
    // The number seen after three frames is kept so the next wait proves later frames carry higher
    // numbers.
    int64_t first = sink.lastNumber;
    ASSERT_TRUE(waitFor([&] { return sink.lastNumber > first; }));
    // Restarting at another profile changes the size of the frames.
    ASSERT_EQ(0, vdm->startPreview("synthetic-camera-0", render, kVideoProfileMinimum));
    ASSERT_TRUE(waitFor([&] { return sink.width == 160; }));
    EXPECT_EQ(0, sink.badLayout.load());
    EXPECT_EQ(0, sink.onCallerThread.load());
    EXPECT_EQ(0, vdm->stopPreview("synthetic-camera-0"));
    // A second stop reports kRtcErrDeviceNotStarted, so the first stop really ended the preview.
    EXPECT_EQ(kRtcErrDeviceNotStarted, vdm->stopPreview("synthetic-camera-0"));
    destroyRender(render);
}

TEST_F(MediaRender, PreviewArgumentErrors) {
    Engine en;
    FrameSink sink;
    IRTCRender* video = createVideoExternalRender(&sink);
    IRTCRender* audio = createAudioExternalRender(&sink);
    auto* vdm = en->getVideoDeviceManager();
    // A null sink yields no render at all, rather than a render that fails later.
    EXPECT_EQ(nullptr, createVideoExternalRender(nullptr));
    EXPECT_EQ(kRtcErrNoRender, vdm->startPreview("synthetic-camera-0", nullptr, kVideoProfile240P));
    // An audio render passed to a video preview is refused as kRtcErrInvalidRender.
    EXPECT_EQ(kRtcErrInvalidRender, vdm->startPreview("synthetic-camera-0", audio, kVideoProfile240P));
    EXPECT_EQ(kRtcErrDeviceNotFound, vdm->startPreview("no-camera", video, kVideoProfile240P));
    // A profile value outside the known ones is refused as kRtcErrInvalidArgument.
    EXPECT_EQ(kRtcErrInvalidArgument, vdm->startPreview("synthetic-camera-0", video, RTCVideoProfileType(5)));
    // The injected fault makes the next StartPreview fail with the given code; TearDown clears it
    // if unused.
    testctl::injectFault(testctl::FaultPoint::StartPreview, kRtcErrCaptureStartFailed);
    EXPECT_EQ(kRtcErrCaptureStartFailed, vdm->startPreview("synthetic-camera-0", video, kVideoProfile240P));
    destroyRender(video);
    destroyRender(audio);
    // A destroyed render is refused, not used.
    EXPECT_EQ(kRtcErrInvalidRender, vdm->startPreview("synthetic-camera-0", video, kVideoProfile240P));
}

TEST_F(MediaRender, NoSinkCallAfterDestroyRenderReturns) {
    Engine en;
    for (int round = 0; round < 5; ++round) {
        FrameSink sink;
        // Each frame keeps the sink busy for 2 ms, widening the window in which a frame can be in
        // flight while destroyRender runs.
        sink.onFrame = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        IRTCRender* render = createVideoExternalRender(&sink);
        ASSERT_EQ(0, en->getVideoDeviceManager()->startPreview("synthetic-camera-0", render, kVideoProfile480P));
        ASSERT_TRUE(waitFor([&] { return sink.frames >= 2; }));
        destroyRender(render);  // the preview keeps running
        // Set only after destroyRender has returned, so any sink call counted from here on
        // happened after the destroy completed.
        sink.afterDestroy = true;
        // 80 ms leaves room for the still-running preview to produce many frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(0, sink.callsAfterDestroy.load());
    }
    // The same camera runs through all five rounds; each round's startPreview hands it a new
    // render, and one stop ends it.
    en->getVideoDeviceManager()->stopPreview("synthetic-camera-0");
}

TEST_F(MediaRender, DestroyRenderFromInsideItsOwnSink) {
    FrameSink sink;  // outlives the engine: the call that destroys its render is still running on return
    Engine en;
    IRTCRender* render = createVideoExternalRender(&sink);
    std::atomic<bool> destroyed{false};
    // Only the first call destroys the render; exchange makes that hold even if two frames arrive
    // at once.
    sink.onFrame = [&] {
        if (!destroyed.exchange(true)) {
            destroyRender(render);
            sink.afterDestroy = true;
        }
    };
    ASSERT_EQ(0, en->getVideoDeviceManager()->startPreview("synthetic-camera-0", render, kVideoProfileMinimum));
    ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
    // 150 ms gives the preview time to deliver more frames that must not reach the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(0, sink.callsAfterDestroy.load());
}

// External capturer: what it accepts and how it repacks.
TEST(MediaCapturer, ValidatesFormatsAndRepacksPlanes) {
    IRTCCapturer* cap = createVideoExternalCapturer(false, false);
    ASSERT_NE(nullptr, cap);
    // A packed 4x2 I420 frame: 8 luma bytes, then 2 U bytes and 2 V bytes, 12 in all.
    std::vector<uint8_t> frame(4 * 2 + 2 + 2);
    RTCMediaFormat f{};
    f.mediaType = kMediaTypeVideo;
    f.width = 4;
    f.height = 2;
    // The pixel format travels in the count field.
    f.count = kVideoTypeI420;
    // Nothing announced yet.
    EXPECT_EQ(kRtcErrInvalidArgument, cap->PutVideoData(frame.data(), int(frame.size()), f));
    // A zero width is refused; the following 4x2 format is the one every case is checked against.
    EXPECT_EQ(kRtcErrInvalidArgument, cap->SetExternalFormat(0, 2, 15));
    ASSERT_EQ(0, cap->SetExternalFormat(4, 2, 15));
    struct Case {
        const char* what;
        std::function<void(RTCMediaFormat&, int&)> edit;
        int expect;
    } cases[] = {
        {"packed I420", [](RTCMediaFormat&, int&) {}, 0},
        {"audio type", [](RTCMediaFormat& x, int&) { x.mediaType = kMediaTypeAudio; }, kRtcErrInvalidArgument},
        {"wider", [](RTCMediaFormat& x, int&) { x.width = 5; }, kRtcErrInvalidArgument},
        {"RGBA", [](RTCMediaFormat& x, int&) { x.count = kVideoTypeRGBA; }, kRtcErrInvalidArgument},
        {"BGRA", [](RTCMediaFormat& x, int&) { x.count = kVideoTypeBGRA; }, kRtcErrInvalidArgument},
        {"short buffer", [](RTCMediaFormat&, int& len) { len -= 1; }, kRtcErrInvalidArgument},
        {"stride below width", [](RTCMediaFormat& x, int&) { x.stride[0] = 3; x.stride[1] = x.stride[2] = 2;
                                    // The luma stride 3 is below the width 4, so rows would
                                    // overlap.
                                    x.offset[1] = 8; x.offset[2] = 10; }, kRtcErrInvalidArgument},
        {"plane past the end", [](RTCMediaFormat& x, int&) { x.stride[0] = 4; x.stride[1] = x.stride[2] = 2;
                                    // V starting at 11 with 2 bytes would need 13 bytes, one past
                                    // the 12-byte buffer.
                                    x.offset[1] = 8; x.offset[2] = 11; }, kRtcErrInvalidArgument},
        {"explicit layout", [](RTCMediaFormat& x, int&) { x.stride[0] = 4; x.stride[1] = x.stride[2] = 2;
                                    // Strides 4, 2, 2 and offsets 8, 10 spell out the packed
                                    // layout, so it is accepted like the default.
                                    x.offset[1] = 8; x.offset[2] = 10; }, 0},
    };
    for (auto& c : cases) {
        // Each case edits a copy of the base format and its own length, so cases cannot affect one
        // another.
        RTCMediaFormat g = f;
        int len = int(frame.size());
        c.edit(g, len);
        EXPECT_EQ(c.expect, cap->PutVideoData(frame.data(), len, g)) << c.what;
    }
    // A null buffer is refused even with a plausible length.
    EXPECT_EQ(kRtcErrInvalidArgument, cap->PutVideoData(nullptr, 12, f));
    destroyVideoExternalCapturer(cap);
    // Destroying a null capturer is accepted.
    destroyVideoExternalCapturer(nullptr);
}

TEST_F(MediaRender, CapturerFramesReachTheSourceRenderWithYV12Swapped) {
    Engine en;
    // The stats interval option takes a 4-byte value in milliseconds, here 100.
    uint32_t statsMs = 100;
    en->setOption(kMirovaOptionStatsInterval, &statsMs, 4);
    ASSERT_EQ(0, en.join("loop://render", 7, 1));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    IRTCCapturer* cap = createVideoExternalCapturer(false, false);
    // The capturer is bound under the source id "video-ext", which startVideo then publishes.
    ASSERT_EQ(0, en->getVideoDeviceManager()->setExternalCapturer(cap, "video-ext"));
    struct Keep : IRTCRenderSink {
        std::mutex m;
        std::vector<uint8_t> last;
        // Each delivered frame replaces the last one, under the mutex the test also takes when
        // reading.
        void onRenderData(void* d, int len, RTCMediaFormat&) override {
            std::lock_guard<std::mutex> lock(m);
            last.assign(static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + len);
        }
    } keep;
    IRTCRender* render = createVideoExternalRender(&keep);
    ASSERT_EQ(0, en->startVideo(render, kVideoProfile480P, "video-ext", kVideoStreamModeDefault));
    // The format is announced only after the video has started, and frames are accepted from then
    // on.
    ASSERT_EQ(0, cap->SetExternalFormat(4, 2, 15));
    // YV12 4x2: Y 8 bytes, then V (2 bytes), then U (2 bytes).
    std::vector<uint8_t> yv12 = {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 10, 11};
    RTCMediaFormat f{};
    f.mediaType = kMediaTypeVideo;
    f.width = 4;
    f.height = 2;
    f.count = kVideoTypeYV12;
    ASSERT_EQ(0, cap->PutVideoData(yv12.data(), int(yv12.size()), f));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(keep.m);
        return !keep.last.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(keep.m);
        // The render receives I420: U (10, 11) now comes before V (20, 21), while luma passes
        // through unchanged.
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21}), keep.last);
    }
    destroyVideoExternalCapturer(cap);  // the source simply stops receiving frames
    EXPECT_EQ(0, en->stopVideo("video-ext"));
    destroyRender(render);
}

}  // namespace
