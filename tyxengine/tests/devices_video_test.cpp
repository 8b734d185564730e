/*
 * Exercises CVideoDeviceManager over FakeVideoDevices, which offers two cameras, records the
 * profiles started and the cameras stopped, holds bindings and delivers frames on request. The
 * fixture builds a manager with an HD720P ceiling and connects its source-change, first-frame and
 * size-change signals to VideoEvents, which turns each event into a string for comparison. The
 * tests cover device listing and error codes, binding cameras to source ids, and starting,
 * restarting and stopping previews together with their sinks. They also cover frames fanned out to
 * preview canvases, the media data callback, and canvases added and removed on one thread while
 * another thread delivers frames.
 */
#include <gtest/gtest.h>

#include <thread>

#include "devices/TyxVideoDeviceManager.h"
#include "devices_fakes.h"
#include "RtLogCapture.h"
#include "devices_test_support.h"

using namespace tyx;
using namespace tyxtest;

namespace {

// Each handler appends one string: device->source for a binding, and uid:source:WxH@rotation for
// the frame events.
struct VideoEvents : sigslot::has_slots<sigslot::multi_threaded_local> {
    void onSource(const char* device, const char* source) { sources.emplace_back(std::string(device) + "->" + source); }
    void onFirst(uint32_t uid, const char* source, uint32_t w, uint32_t h, TyxVideoRotation r) {
        first.push_back(std::to_string(uid) + ":" + source + ":" + std::to_string(w) + "x" + std::to_string(h) + "@" +
                        std::to_string(r));
    }
    void onSize(uint32_t uid, const char* source, uint32_t w, uint32_t h, TyxVideoRotation r) {
        size.push_back(std::to_string(uid) + ":" + source + ":" + std::to_string(w) + "x" + std::to_string(h) + "@" +
                       std::to_string(r));
    }
    std::vector<std::string> sources, first, size;
};

// Records one sourceId:length:width string per video frame and ignores the audio mute callbacks.
struct MediaData : ITyxMediaExEvHandler {
    void onUserAudioMute(unsigned) override {}
    void onUserAudioUnmute(unsigned) override {}
    void onVideoData(const char* sourceId, void*, unsigned length, TyxVideoFormat& f) override {
        frames.push_back(std::string(sourceId) + ":" + std::to_string(length) + ":" + std::to_string(f.width));
    }
    std::vector<std::string> frames;
};

class VideoManagerTest : public ::testing::Test {
protected:
    FakeVideoDevices media;
    std::unique_ptr<CVideoDeviceManager> manager;
    VideoEvents events;

    // The manager is rebuilt for every test, so no binding, preview or canvas carries over from
    // one test to the next.
    void SetUp() override {
        manager = std::make_unique<CVideoDeviceManager>(&media, kVideoProfileHD720P);
        manager->sigVideoSourceChg.connect(&events, &VideoEvents::onSource);
        manager->sigFirstVideoFrame.connect(&events, &VideoEvents::onFirst);
        manager->sigVideoSizeChanged.connect(&events, &VideoEvents::onSize);
    }
    // Resets the manager first, since members are destroyed in reverse order and events would
    // otherwise go before the manager that signals to it.
    void TearDown() override { manager.reset(); }
};

}  // namespace

TEST_F(VideoManagerTest, ListingAndUnsupported) {
    EXPECT_EQ(manager->getDevicesCount(), 2);
    char id[256] = {}, name[256] = {};
    // Index 1 is the second camera, and index 2 is out of range, which gives 502.
    EXPECT_EQ(manager->getDeviceInfo(1, id, name), 0);
    EXPECT_STREQ(id, "cam-2");
    EXPECT_EQ(manager->getDeviceInfo(2, id, name), 502);
    // switchDevice and getDevicePosition are not supported and give 5.
    EXPECT_EQ(manager->switchDevice("cam-1"), 5);
    EXPECT_EQ(manager->getDevicePosition(nullptr, "cam-1"), 5);
    // Without a media engine, listing gives 0 and logs 10002, and the other calls give 6.
    CVideoDeviceManager none(nullptr, kVideoProfileHD720P);
    CRtLogCapture log(RT_LOG_DETAIL);
    EXPECT_EQ(none.getDevicesCount(), 0);
    EXPECT_TRUE(log.has("[tyx]getVideoDevicesCount() ret=10002"));
    EXPECT_EQ(none.getDeviceInfo(0, id, name), 6);
    EXPECT_EQ(none.startPreview("cam-1", kVideoProfile240P), 6);
    EXPECT_EQ(none.setDevice("cam-1", "s"), 6);
}

TEST_F(VideoManagerTest, SourceBinding) {
    EXPECT_EQ(manager->setDevice("cam-1", "video-default"), 0);
    EXPECT_EQ(manager->setDevice("cam-2", "second"), 0);
    // Each successful binding emits one source-change event.
    EXPECT_EQ(events.sources, std::vector<std::string>({"cam-1->video-default", "cam-2->second"}));
    std::string source = "unchanged";
    manager->getSourceID("cam-1", source);
    EXPECT_EQ(source, "video-default");

    // One camera per source: binding cam-2 to video-default clears cam-1's source.
    EXPECT_EQ(manager->setDevice("cam-2", "video-default"), 0);
    manager->getSourceID("cam-1", source);
    EXPECT_EQ(source, "");
    manager->getSourceID("cam-2", source);
    EXPECT_EQ(source, "video-default");

    CRtLogCapture log(RT_LOG_DETAIL);
    source = "unchanged";
    manager->getSourceID("cam-9", source);
    // An unknown device leaves the output string untouched and logs the id it could not find.
    EXPECT_EQ(source, "unchanged");
    EXPECT_TRUE(log.has("cannot find sourceid, deviceid=cam-9"));

    // A null device or a null source gives 3; failures from the fake's bind give 504 for -506 and
    // 500 for -3.
    EXPECT_EQ(manager->setDevice(static_cast<const char*>(nullptr), "s"), 3);
    EXPECT_EQ(manager->setDevice("cam-1", nullptr), 3);
    media.bindResult = -506;
    EXPECT_EQ(manager->setDevice("cam-1", "s"), 504);
    media.bindResult = -3;
    EXPECT_EQ(manager->setDevice("cam-1", "s"), 500);
    // Failed bindings emit no event, so the three from the successful bindings are all there are.
    EXPECT_EQ(events.sources.size(), 3u);

    char id[256] = {};
    // getDevice finds the camera bound to a source; a null source gives 3, and a source with no
    // camera gives 500.
    EXPECT_EQ(manager->getDevice(id, nullptr), 3);
    EXPECT_EQ(manager->getDevice(id, "video-default"), 0);
    EXPECT_STREQ(id, "cam-2");
    EXPECT_EQ(manager->getDevice(id, "nothing"), 500);
}

TEST_F(VideoManagerTest, InitBindsTheDefaultSourceCamera) {
    // init reads the fake's existing binding for video-default and reports it as a source change.
    media.bindings["video-default"] = "cam-2";
    manager->init(nullptr);
    EXPECT_EQ(events.sources, std::vector<std::string>({"cam-2->video-default"}));
}

TEST_F(VideoManagerTest, PreviewFansOutToEveryCanvasOfTheCamera) {
    RecordingView a, b, c, other;
    // a is added before the preview: it waits for it.
    CRtLogCapture log(RT_LOG_DETAIL);
    // A canvas added before its camera previews is kept without a renderer and gets one when the
    // preview starts.
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(a.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    EXPECT_TRUE(log.has("[tyx]need startPreview after add canvas"));
    EXPECT_EQ(manager->canvas(a.asView())->render, nullptr);
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile480P), 0);
    EXPECT_NE(manager->canvas(a.asView())->render, nullptr);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(b.asView(), "cam-1", kVideoRenderModeHidden, "#000000"), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(c.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(other.asView(), "cam-2", kVideoRenderModeFit, nullptr), 0);
    // An unknown camera gives 500, and a null camera gives 3.
    EXPECT_EQ(manager->addOrUpdatePreviewCanvas(a.asView(), "cam-9", kVideoRenderModeFit, nullptr), 500);
    EXPECT_TRUE(log.has(" kErrorDeviceNotFound"));
    EXPECT_EQ(manager->addOrUpdatePreviewCanvas(a.asView(), nullptr, kVideoRenderModeFit, nullptr), 3);

    // Each delivery must reach all three cam-1 canvases and none of the canvases on cam-2.
    ASSERT_TRUE(media.deliver("cam-1", 8, 4, 0, 11));
    ASSERT_TRUE(media.deliver("cam-1", 8, 4, 0, 12));
    for (auto* v : {&a, &b, &c}) {
        ASSERT_EQ(v->frameCount(), 2u);
        // An 8x4 I420 frame is 32 luma bytes plus two 4x2 chroma planes of 8 bytes each, 48 in
        // all, so the first chroma plane starts at offset 32 with stride 4.
        EXPECT_EQ(v->frames[0].size(), 48u);
        EXPECT_EQ(v->formats[1].timeStampNs, 12);
        EXPECT_EQ(v->formats[0].width, 8);
        EXPECT_EQ(v->formats[0].type, 4);
        EXPECT_EQ(v->formats[0].planeOffset[1], 32);
        EXPECT_EQ(v->formats[0].planeStride[1], 4);
    }
    EXPECT_EQ(other.frameCount(), 0u);
    // The first-frame event and the size event each fire once for two frames of the same size.
    EXPECT_EQ(events.first, std::vector<std::string>({"0:cam-1:8x4@0"}));
    EXPECT_EQ(events.size, std::vector<std::string>({"0:cam-1:8x4@0"}));
    EXPECT_TRUE(log.has("video, time=0,m_packetCount=1"));
}

TEST_F(VideoManagerTest, FrameSizeEvents) {
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    // A frame of width zero is ignored and raises no event.
    media.deliver("cam-1", 0, 4);  // ignored
    EXPECT_TRUE(events.first.empty());
    media.deliver("cam-1", 8, 4);
    media.deliver("cam-1", 8, 4);
    // A size event fires when width, height or rotation changes and not for a repeated size, while
    // the first-frame event fires only once.
    media.deliver("cam-1", 8, 4, 90);
    media.deliver("cam-1", 16, 8, 90);
    EXPECT_EQ(events.first, std::vector<std::string>({"0:cam-1:8x4@0"}));
    EXPECT_EQ(events.size, std::vector<std::string>({"0:cam-1:8x4@0", "0:cam-1:8x4@90", "0:cam-1:16x8@90"}));
}

TEST_F(VideoManagerTest, ProfileClampDuplicateAndRestartKeepCanvases) {
    CRtLogCapture log(RT_LOG_DETAIL);
    RecordingView v;
    // 1080P is above the 720P ceiling, so it is lowered to 720P and the change is logged.
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfileHD1080P), 0);
    EXPECT_EQ(media.profiles.back(), kVideoProfileHD720P);
    EXPECT_TRUE(log.has("*** super maxProfile = 3 user profile profile = 4"));
    // Starting again with the same profile counts as a duplicate: it is logged, and the fake is
    // not started a second time.
    EXPECT_EQ(manager->startPreview("cam-1", kVideoProfileHD720P), 0);
    EXPECT_TRUE(log.has("duplicate call"));
    EXPECT_EQ(media.profiles.size(), 1u);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    // A different profile restarts the preview: the camera is stopped and started at 240P, and the
    // existing canvas keeps getting frames.
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);  // restart
    EXPECT_EQ(media.stops, std::vector<std::string>({"cam-1"}));
    EXPECT_EQ(media.profiles.back(), kVideoProfile240P);
    media.deliver("cam-1", 4, 2);
    EXPECT_EQ(v.frameCount(), 1u);
    EXPECT_EQ(manager->startPreview("cam-9", kVideoProfile240P), 500);
    EXPECT_TRUE(log.has("kErrorDeviceNotFound"));
}

TEST_F(VideoManagerTest, FailedStartLeavesNoSink) {
    // Each startResults entry is the fake's answer to the next start: -500 gives 500, and -504
    // gives 503.
    media.startResults = {-500};
    EXPECT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 500);
    media.startResults = {-504};
    EXPECT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 503);
    // A failed start must leave no preview sink behind.
    EXPECT_EQ(manager->previewSinkCount(), 0u);
}

TEST_F(VideoManagerTest, CanvasesDrawAgainAfterAFailedRestart) {
    RecordingView v;
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile480P), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    media.startResults = {-504};
    // A failed restart drops the sink but keeps the canvas, so the next good start draws to it
    // again.
    EXPECT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 503);
    EXPECT_EQ(manager->previewSinkCount(), 0u);
    ASSERT_NE(manager->canvas(v.asView()), nullptr);  // the canvas stays

    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    media.deliver("cam-1", 4, 2);
    EXPECT_EQ(v.frameCount(), 1u);
    // Two connections, the canvas renderer and the manager, show that the canvas was joined again
    // once and not twice.
    EXPECT_EQ(manager->previewSink("cam-1")->sigRenderData.connection_count(), 2u);  // the view and the manager
}

TEST_F(VideoManagerTest, StopPreviewDropsItsCanvases) {
    RecordingView a, b;
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(a.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(b.asView(), "cam-2", kVideoRenderModeFit, nullptr), 0);
    // Only cam-1 is previewing, so only a's canvas has a renderer, while b's waits.
    EXPECT_EQ(getTyxRenderCount(), 1u);
    ASSERT_EQ(manager->stopPreview("cam-1"), 0);
    EXPECT_EQ(manager->previewSinkCount(), 0u);
    // Stopping cam-1 destroys its sink together with the renderer of its canvas.
    EXPECT_EQ(getTyxRenderCount(), 0u);
    CRtLogCapture log(RT_LOG_DETAIL);
    // a's canvas was dropped by the stop, so removing it gives 600, while b's waiting canvas is
    // still there to remove.
    EXPECT_EQ(manager->removePreviewCanvas(a.asView()), 600);
    EXPECT_TRUE(log.has("[tyx]IVideoDeviceManager.removePreviewCanvas() kErrorInvalidCanvas,canvas="));
    EXPECT_EQ(manager->removePreviewCanvas(b.asView()), 0);
    EXPECT_TRUE(log.has("[tyx]IVideoDeviceManager.removePreviewCanvas() done,canvas="));
    // A stop failure in the media layer gives 500.
    media.stopResult = -1;
    EXPECT_EQ(manager->stopPreview("cam-2"), 500);
}

TEST_F(VideoManagerTest, CanvasUpdateRestylesOrMovesBetweenCameras) {
    RecordingView v;
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    ASSERT_EQ(manager->startPreview("cam-2", kVideoProfile240P), 0);
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v.asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    // Updating a canvas on the same camera restyles it: the view receives the new mode and the
    // colour is stored.
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v.asView(), "cam-1", kVideoRenderModeHidden, "rgb(1,2,3)"), 0);
    EXPECT_EQ(v.modes, std::vector<int32_t>({kVideoRenderModeHidden}));
    EXPECT_EQ(manager->canvas(v.asView())->bkColor, "rgb(1,2,3)");
    // Moving the canvas to cam-2 rewires it, so cam-1 frames no longer reach it and only one
    // renderer stays alive.
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v.asView(), "cam-2", kVideoRenderModeFit, nullptr), 0);
    media.deliver("cam-1", 4, 2);
    EXPECT_EQ(v.frameCount(), 0u);
    media.deliver("cam-2", 4, 2);
    EXPECT_EQ(v.frameCount(), 1u);
    EXPECT_EQ(manager->canvas(v.asView())->sourceId, "cam-2");
    EXPECT_EQ(getTyxRenderCount(), 1u);
}

TEST_F(VideoManagerTest, MirrorHardwareAndMediaData) {
    EXPECT_EQ(manager->SetPreviewMirror(true), 0);
    EXPECT_EQ(manager->SetPreviewMirror(false), 0);
    EXPECT_EQ(manager->SetPreviewRenderHw(true), 0);
    MediaData data;
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    media.deliver("cam-1", 4, 2);
    // Setting a handler alone is not enough; enableMediaDataCallback must also be on.
    manager->setMediaExEvHandler(&data);
    media.deliver("cam-1", 4, 2);
    EXPECT_TRUE(data.frames.empty());  // not enabled yet
    manager->enableMediaDataCallback(true);
    media.deliver("cam-1", 4, 2);
    // 12 bytes is a 4x2 I420 frame: 8 luma bytes plus 2 bytes for each chroma plane.
    EXPECT_EQ(data.frames, std::vector<std::string>({"cam-1:12:4"}));
}

TEST_F(VideoManagerTest, CanvasesComeAndGoWhileFramesFlow) {
    CRtThread* engine = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    // The manager is given the engine thread, and canvases then change on this thread while the
    // render thread delivers frames for cam-1.
    manager->init(engine);
    ASSERT_EQ(manager->startPreview("cam-1", kVideoProfile240P), 0);
    std::atomic<bool> stop{false};
    // Delivers frames without pause until told to stop, so deliveries overlap the canvas changes.
    std::thread render([&] {
        while (!stop.load()) media.deliver("cam-1", 16, 8);
    });
    std::vector<std::unique_ptr<RecordingView>> views;
    for (int i = 0; i < 8; ++i) views.push_back(std::make_unique<RecordingView>());
    // 30 rounds, each adding and then removing eight canvases.
    for (int round = 0; round < 30; ++round) {
        for (auto& v : views) ASSERT_EQ(manager->addOrUpdatePreviewCanvas(v->asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
        for (auto& v : views) ASSERT_EQ(manager->removePreviewCanvas(v->asView()), 0);
    }
    ASSERT_EQ(manager->addOrUpdatePreviewCanvas(views[0]->asView(), "cam-1", kVideoRenderModeFit, nullptr), 0);
    ASSERT_EQ(manager->SetPreviewMirror(false), 0);
    // stopPreview runs while the delivering thread is still going, so frames can arrive while the
    // sink is being removed.
    ASSERT_EQ(manager->stopPreview("cam-1"), 0);
    stop = true;
    render.join();
    // The manager is reset by a task on the engine thread it was initialised with.
    RtRunOnThreadSyn(engine, [&] { manager.reset(); });
}
