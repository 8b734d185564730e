/*
 * Tests CTyxVideoExtCapturer. It checks each pushed frame against the format accepted by
 * SetExternalFormat, rewrites YV12 into I420 in its own buffer, emits sigVideoFrame to the
 * connected renders and passes the frame to the media capturer set by setRtcVideoCapturer.
 * FakeCapturer records the bytes and RTCMediaFormat it receives, and RecordingView records what a
 * render draws, so each test compares both sides. The last test drives external capturers through
 * CVideoDeviceManager: binding one to a source, attaching canvases, moving them to another
 * capturer, and removing and destroying them.
 */
#include <gtest/gtest.h>

#include "devices/TyxVideoDeviceManager.h"
#include "devices/TyxVideoExtCapturer.h"
#include "devices_fakes.h"
#include "RtLogCapture.h"
#include "devices_test_support.h"

using namespace tyx;
using namespace tyxtest;

namespace {

// Builds a video TyxMediaFormat; the time stamp defaults to 5 and the rotation to 0.
TyxMediaFormat frameFormat(int w, int h, int type, int64_t ts = 5, int rotation = 0) {
    TyxMediaFormat f;
    f.mediaType = kMediaTypeVideo;
    f.type = type;
    f.width = w;
    f.height = h;
    f.rotation = rotation;
    f.timeStamp = ts;
    return f;
}

// Records each onVideoExternalFormatChange call as width, height and its third argument.
struct FormatSink : CTyxVideoExtCapurerSink {
    void onVideoExternalFormatChange(int w, int h, int f) override { calls.push_back({w, h, f}); }
    std::vector<std::array<int, 3>> calls;
};

}  // namespace

TEST(ExtCapturer, Yv12IsSwappedIntoI420) {
    FakeCapturer media;
    FormatSink sink;
    CTyxVideoExtCapturer cap(&sink);
    RecordingView view;
    ITyxVideoRender* r = createTyxVideoRender(view.asView(), kVideoRenderModeFit, nullptr);
    // Connecting Rend makes each emitted frame reach the view.
    cap.sigVideoFrame.connect(r, &ITyxVideoRender::Rend);
    cap.setRtcVideoCapturer(&media);
    // The accepted format is 4 x 2, and the sink hears of it once.
    ASSERT_EQ(cap.SetExternalFormat(4, 2, 3), 0);
    EXPECT_EQ(sink.calls.size(), 1u);

    // Y: 8 bytes, then V (2 bytes), then U (2 bytes).
    uint8_t yv12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xA2, 0xB1, 0xB2};
    // Time stamp 1234 and rotation 90 must reach the media format unchanged.
    auto f = frameFormat(4, 2, kVideoTypeYV12, 1234, 90);
    ASSERT_EQ(cap.PutVideoData(yv12, 12, f), 0);
    // The I420 layout is Y, then U (0xB1, 0xB2), then V (0xA1, 0xA2).
    const std::vector<uint8_t> i420 = {1, 2, 3, 4, 5, 6, 7, 8, 0xB1, 0xB2, 0xA1, 0xA2};
    ASSERT_EQ(media.frames.size(), 1u);
    EXPECT_EQ(media.frames[0], i420);
    const auto& mf = media.frameFormats[0];
    EXPECT_EQ(mf.mediaType, 1u);
    EXPECT_EQ(mf.count, 4u);
    // U begins after the 8 Y bytes and V 2 bytes later; the chroma stride is half the width of 4.
    EXPECT_EQ(mf.offset[1], 8u);
    EXPECT_EQ(mf.offset[2], 10u);
    EXPECT_EQ(mf.stride[0], 4u);
    EXPECT_EQ(mf.stride[1], 2u);
    EXPECT_EQ(mf.rotation, 90u);
    EXPECT_EQ(mf.timestamp, 1234u);
    ASSERT_EQ(view.frameCount(), 1u);
    EXPECT_EQ(view.frames[0], i420);
    // The view gets the converted type 4 and the original rotation.
    EXPECT_EQ(view.formats[0].type, 4);
    EXPECT_EQ(view.formats[0].rotation, 90);
    EXPECT_EQ(yv12[8], 0xA1);  // the caller's frame is left alone

    // I420 goes through as it is; every frame the views see has its own, increasing time stamp.
    uint8_t plain[12] = {9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4};
    // Both pushes carry time stamp 0, yet the view sees positive, strictly increasing timeStampNs
    // values.
    auto g = frameFormat(4, 2, kVideoTypeI420, 0);
    ASSERT_EQ(cap.PutVideoData(plain, 12, g), 0);
    ASSERT_EQ(cap.PutVideoData(plain, 12, g), 0);
    // I420 bytes reach the media capturer unchanged.
    EXPECT_EQ(media.frames[1], std::vector<uint8_t>(plain, plain + 12));
    ASSERT_EQ(view.frameCount(), 3u);
    EXPECT_GT(view.formats[0].timeStampNs, 0);
    EXPECT_GT(view.formats[1].timeStampNs, view.formats[0].timeStampNs);
    EXPECT_GT(view.formats[2].timeStampNs, view.formats[1].timeStampNs);
    destroyTyxVideoRender(r);
}

// Odd sides keep their last column and row in the colour planes: 5 x 3 has 3 x 2 chroma samples per plane.
TEST(ExtCapturer, OddSizesHaveRoundedUpColourPlanes) {
    FakeCapturer media;
    // Default-constructed, with no format sink.
    CTyxVideoExtCapturer cap;
    RecordingView view;
    ITyxVideoRender* r = createTyxVideoRender(view.asView(), kVideoRenderModeFit, nullptr);
    cap.sigVideoFrame.connect(r, &ITyxVideoRender::Rend);
    cap.setRtcVideoCapturer(&media);
    ASSERT_EQ(cap.SetExternalFormat(5, 3, 3), 0);
    // frameBytes is Y plus two chroma planes of ceil(w/2) x ceil(h/2): 5 x 3 gives 15 + 6 + 6 =
    // 27, 4 x 2 gives 8 + 2 + 2 = 12, and 1 x 1 gives 1 + 1 + 1 = 3.
    EXPECT_EQ(CTyxVideoExtCapturer::frameBytes(5, 3), 27);
    EXPECT_EQ(CTyxVideoExtCapturer::frameBytes(4, 2), 12);
    EXPECT_EQ(CTyxVideoExtCapturer::frameBytes(1, 1), 3);

    std::vector<uint8_t> yv12(27);
    for (size_t i = 0; i < 15; ++i) yv12[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < 6; ++i) yv12[15 + i] = static_cast<uint8_t>(0xA0 + i);  // V
    for (size_t i = 0; i < 6; ++i) yv12[21 + i] = static_cast<uint8_t>(0xB0 + i);  // U
    // 5 x 3 x 3 / 2 = 22 bytes is not a whole frame.
    auto odd = frameFormat(5, 3, kVideoTypeYV12);
    auto oddI420 = frameFormat(5, 3, kVideoTypeI420);
    // Both 22 and 26 bytes are refused with 3, for either type; only the full 27 bytes pass.
    EXPECT_EQ(cap.PutVideoData(yv12.data(), 22, odd), 3);
    EXPECT_EQ(cap.PutVideoData(yv12.data(), 26, oddI420), 3);
    auto f = frameFormat(5, 3, kVideoTypeYV12);
    ASSERT_EQ(cap.PutVideoData(yv12.data(), 27, f), 0);
    ASSERT_EQ(media.frames.size(), 1u);
    // The expected I420 is Y, then the U bytes from offset 21, then the V bytes from offset 15.
    std::vector<uint8_t> i420(yv12.begin(), yv12.begin() + 15);
    i420.insert(i420.end(), yv12.begin() + 21, yv12.end());
    i420.insert(i420.end(), yv12.begin() + 15, yv12.begin() + 21);
    EXPECT_EQ(media.frames[0], i420);
    const auto& mf = media.frameFormats[0];
    EXPECT_EQ(mf.offset[1], 15u);
    EXPECT_EQ(mf.offset[2], 21u);
    // Both chroma strides are 3, the rounded-up half of width 5.
    EXPECT_EQ(mf.stride[1], 3u);
    EXPECT_EQ(mf.stride[2], 3u);
    ASSERT_EQ(view.frameCount(), 1u);
    EXPECT_EQ(view.frames[0], i420);
    EXPECT_EQ(view.formats[0].planeOffset[2], 21);
    EXPECT_EQ(view.formats[0].planeStride[1], 3);
    destroyTyxVideoRender(r);
}

TEST(ExtCapturer, Refusals) {
    FakeCapturer media;
    CTyxVideoExtCapturer cap;
    RecordingView view;
    ITyxVideoRender* r = createTyxVideoRender(view.asView(), kVideoRenderModeFit, nullptr);
    cap.sigVideoFrame.connect(r, &ITyxVideoRender::Rend);
    uint8_t frame[64] = {};
    auto ok = frameFormat(4, 2, kVideoTypeI420);
    EXPECT_EQ(cap.PutVideoData(frame, 12, ok), 3);  // no format accepted yet
    EXPECT_EQ(cap.SetExternalFormat(4, 2, 0), 0);   // no media capturer: nothing accepted
    EXPECT_EQ(cap.PutVideoData(frame, 12, ok), 3);
    // A zero or negative width answers 3.
    EXPECT_EQ(cap.SetExternalFormat(0, 2, 0), 3);
    EXPECT_EQ(cap.SetExternalFormat(-4, 2, 0), 3);
    cap.setRtcVideoCapturer(&media);
    // The media capturer's -3 is returned as 3, and the format is not accepted.
    media.formatResult = -3;
    EXPECT_EQ(cap.SetExternalFormat(4, 2, 0), 3);
    media.formatResult = 0;
    ASSERT_EQ(cap.SetExternalFormat(4, 2, 0), 0);

    // Each case breaks one rule against the accepted 4 x 2 format: the media type, the size, the
    // video type, a short or negative length, or null data.
    struct Case {
        const char* what;
        TyxMediaFormat format;
        int len;
        void* data;
    } cases[] = {
        {"audio", [] { auto f = frameFormat(4, 2, 4); f.mediaType = kMediaTypeAudio; return f; }(), 12, frame},
        {"one pixel wider", frameFormat(5, 2, 4), 15, frame},
        {"one pixel lower", frameFormat(4, 1, 4), 12, frame},
        {"type 1", frameFormat(4, 2, 1), 12, frame},
        {"type 2", frameFormat(4, 2, 2), 12, frame},
        {"short frame", frameFormat(4, 2, 4), 11, frame},
        {"short yv12", frameFormat(4, 2, 3), 11, frame},
        {"negative length", frameFormat(4, 2, 4), -1, frame},
        {"no data", frameFormat(4, 2, 4), 12, nullptr},
    };
    for (auto& c : cases) EXPECT_EQ(cap.PutVideoData(c.data, c.len, c.format), 3) << c.what;
    // Refused frames reach neither the media capturer nor the view.
    EXPECT_TRUE(media.frames.empty());
    EXPECT_EQ(view.frameCount(), 0u);

    media.pushResult = -501;
    EXPECT_EQ(cap.PutVideoData(frame, 12, ok), 501);  // drawn, then the media answer
    EXPECT_EQ(view.frameCount(), 1u);
    destroyTyxVideoRender(r);
}

TEST(ExtCapturerManager, BindingCanvasesAndRemoval) {
    FakeVideoDevices media;
    CVideoDeviceManager manager(&media, kVideoProfileHD720P);
    // Records each sigVideoSourceChg as a "device->source" string.
    struct Ev : sigslot::has_slots<sigslot::single_threaded> {
        void on(const char* d, const char* s) { got.push_back(std::string(d) + "->" + s); }
        std::vector<std::string> got;
    } ev;
    manager.sigVideoSourceChg.connect(&ev, &Ev::on);
    CRtLogCapture log(RT_LOG_DETAIL);

    ITyxVideoExtCapturer* cap = manager.createVideoExternalCapturer();
    RecordingView view, second;
    // Adding a canvas before the capturer is bound answers 500 and logs that setDevice is needed;
    // a null capturer answers 3.
    EXPECT_EQ(manager.addOrUpdateExternalVideoCanvas(view.asView(), cap, kVideoRenderModeFit, nullptr), 500);
    EXPECT_TRUE(log.has("need setDevice after add canvas"));
    EXPECT_EQ(manager.addOrUpdateExternalVideoCanvas(view.asView(), nullptr, kVideoRenderModeFit, nullptr), 3);
    EXPECT_EQ(manager.setDevice(static_cast<ITyxVideoExtCapturer*>(nullptr), "ext"), 3);

    // Binding emits one change from "externalVideoCapturer" to "ext" and hands the fake a capturer
    // for that source.
    ASSERT_EQ(manager.setDevice(cap, "ext"), 0);
    EXPECT_EQ(ev.got, std::vector<std::string>({"externalVideoCapturer->ext"}));
    EXPECT_NE(media.externals["ext"], nullptr);
    // The same binding again is logged as a duplicate and emits nothing.
    ASSERT_EQ(manager.setDevice(cap, "ext"), 0);
    EXPECT_TRUE(log.has("duplicate call"));
    EXPECT_EQ(ev.got.size(), 1u);

    ASSERT_EQ(manager.addOrUpdateExternalVideoCanvas(view.asView(), cap, kVideoRenderModeFit, nullptr), 0);
    // A second call for the same view updates it in place: the view records only the new mode, and
    // the capturer keeps one connection.
    ASSERT_EQ(manager.addOrUpdateExternalVideoCanvas(view.asView(), cap, kVideoRenderModeHidden, nullptr), 0);
    EXPECT_EQ(view.modes, std::vector<int32_t>({kVideoRenderModeHidden}));
    auto* own = dynamic_cast<CTyxVideoExtCapturer*>(cap);
    EXPECT_EQ(own->sigVideoFrame.connection_count(), 1u);
    // A second view gets its own connection, so one frame reaches both views.
    ASSERT_EQ(manager.addOrUpdateExternalVideoCanvas(second.asView(), cap, kVideoRenderModeFit, nullptr), 0);

    ASSERT_EQ(cap->SetExternalFormat(4, 2, 0), 0);
    uint8_t frame[12] = {};
    auto f = frameFormat(4, 2, kVideoTypeI420);
    ASSERT_EQ(cap->PutVideoData(frame, 12, f), 0);
    EXPECT_EQ(view.frameCount(), 1u);
    EXPECT_EQ(second.frameCount(), 1u);

    // Another capturer takes the source over: the canvases follow it, the former one is cut off.
    ITyxVideoExtCapturer* next = manager.createVideoExternalCapturer();
    // Rebinding the source to next clears own's media capturer and all of its connections; the
    // canvases then draw next's frames.
    ASSERT_EQ(manager.setDevice(next, "ext"), 0);
    EXPECT_EQ(own->getRtcVideoCapturer(), nullptr);
    EXPECT_EQ(own->sigVideoFrame.connection_count(), 0u);
    ASSERT_EQ(next->SetExternalFormat(4, 2, 0), 0);
    ASSERT_EQ(next->PutVideoData(frame, 12, f), 0);
    EXPECT_EQ(view.frameCount(), 2u);

    EXPECT_EQ(manager.removeExternalVideoCanvas(view.asView()), 0);
    EXPECT_TRUE(log.has("[tyx]IVideoDeviceManager.removeExternalVideoCanvas() done,canvas="));
    // Removing the same view twice answers 0 and then 600, each with its own log line.
    EXPECT_EQ(manager.removeExternalVideoCanvas(view.asView()), 600);
    EXPECT_TRUE(log.has("[tyx]IVideoDeviceManager.removeExternalVideoCanvas() kErrorInvalidCanvas,canvas="));

    media.bindResult = -506;
    ITyxVideoExtCapturer* third = manager.createVideoExternalCapturer();
    // The fake's -506 is returned as 504.
    EXPECT_EQ(manager.setDevice(third, "other"), 504);

    // A null capturer answers 3; each created capturer is destroyed, bound or not.
    EXPECT_EQ(manager.destroyVideoExternalCapturer(nullptr), 3);
    EXPECT_EQ(manager.destroyVideoExternalCapturer(cap), 0);
    EXPECT_EQ(manager.destroyVideoExternalCapturer(next), 0);
    EXPECT_EQ(manager.destroyVideoExternalCapturer(third), 0);
    ITyxVideoExtCapturer* unbound = manager.createVideoExternalCapturer();
    // A fresh, unbound capturer cannot take a canvas, so the call answers 500.
    EXPECT_EQ(manager.addOrUpdateExternalVideoCanvas(second.asView(), unbound, kVideoRenderModeFit, nullptr), 500);
    EXPECT_EQ(manager.destroyVideoExternalCapturer(unbound), 0);
}
