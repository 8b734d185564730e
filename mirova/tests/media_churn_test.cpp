// Races: operations from several threads while frames flow, devices unplugged in use, engines destroyed
// in a room. Meant to run under ThreadSanitizer too.
#include <random>

#include "media_test_util.h"

using namespace ovrtc;
using mt::Engine;
using mt::FrameSink;
using mt::waitFor;

namespace {

class MediaChurn : public ::testing::Test {
protected:
    void SetUp() override { testctl::resetDevices(); }
    void TearDown() override { testctl::resetDevices(); }
};

TEST_F(MediaChurn, OperationsFromManyThreadsWhileFramesFlow) {
    const std::string server = "loop://churn";
    auto a = std::make_unique<Engine>(100);
    auto b = std::make_unique<Engine>(100);
    ASSERT_EQ(0, a->join(server.c_str(), 1, 1));
    ASSERT_EQ(0, b->join(server.c_str(), 1, 2));
    ASSERT_TRUE(a->sink.waitFor("join 1 0"));
    ASSERT_TRUE(b->sink.waitFor("join 2 0"));
    ASSERT_EQ(0, a->e->startAudio());
    ASSERT_TRUE(b->sink.waitFor("audioStart 1"));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Publisher: video on and off at changing profiles.
    threads.emplace_back([&] {
        FrameSink s;
        IRTCRender* r = createVideoExternalRender(&s);
        std::mt19937 rng(1);
        while (!stop) {
            a->e->startVideo(r, RTCVideoProfileType(rng() % 3), "video-default", kVideoStreamModeDefault);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
            if (rng() % 3 == 0) a->e->stopVideo("video-default");
        }
        a->e->stopVideo("video-default");
        destroyRender(r);
    });
    // Subscriber: renders created, subscribed, destroyed in any order.
    threads.emplace_back([&] {
        std::mt19937 rng(2);
        while (!stop) {
            FrameSink s;
            IRTCRender* r = createVideoExternalRender(&s);
            b->e->subscribeVideo(1, r, kVideoProfileMinimum, "video-default");
            b->e->setRemoteVideoExternalRender(1, r, "video-default");
            b->e->subscribeAudio(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
            if (rng() % 2) b->e->unsubscribeVideo(1, "video-default");
            destroyRender(r);  // the sink dies right after: no call may follow
            if (rng() % 2) b->e->unsubscribeAudio(1);
        }
    });
    // Previews and device changes on the side.
    threads.emplace_back([&] {
        std::mt19937 rng(3);
        while (!stop) {
            FrameSink s;
            IRTCRender* r = createVideoExternalRender(&s);
            a->e->getVideoDeviceManager()->startPreview("synthetic-camera-0", r, RTCVideoProfileType(rng() % 2));
            a->e->getAudioDeviceManager()->setRecordDeviceVolume(rng() % 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
            if (rng() % 2) a->e->getVideoDeviceManager()->stopPreview("synthetic-camera-0");
            destroyRender(r);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& t : threads) t.join();
    a->e->getVideoDeviceManager()->stopPreview("synthetic-camera-0");
    // Destroying an engine in the room: the other sees it leave.
    a.reset();
    EXPECT_TRUE(b->sink.waitFor("userLeave 1 2"));
    EXPECT_TRUE(b->sink.allOnEngineThreads());
}

TEST_F(MediaChurn, DevicesUnpluggedInUse) {
    Engine en(100);
    FrameSink view;
    ASSERT_EQ(0, en.join("loop://unplug", 1, 1));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    // The microphone in use goes away: capture moves to the one that is left.
    std::string second = testctl::addMicrophone(nullptr);
    ASSERT_EQ(0, en->getAudioDeviceManager()->setRecordDevice(second.c_str()));
    testctl::setMicrophoneAmplitude(nullptr, 5000);
    ASSERT_EQ(0, en->startAudio());
    ASSERT_TRUE(waitFor([&] { return en.observer.read([&] { return en.observer.lastAudioSend.inputLevel > 4000; }); }));
    ASSERT_TRUE(testctl::removeDevice(second.c_str()));
    testctl::setMicrophoneAmplitude("synthetic-mic-0", 9000);
    ASSERT_TRUE(waitFor([&] { return en.observer.read([&] { return en.observer.lastAudioSend.inputLevel > 8000; }); }));
    // The camera in use goes away: its frames stop, the engine carries on.
    IRTCRender* r = createVideoExternalRender(&view);
    ASSERT_EQ(0, en->startVideo(r, kVideoProfileMinimum, "video-default", kVideoStreamModeDefault));
    ASSERT_TRUE(waitFor([&] { return view.frames >= 2; }));
    ASSERT_TRUE(testctl::removeDevice("synthetic-camera-0"));
    ASSERT_TRUE(en.sink.waitFor("videoDevice synthetic-camera-0 1 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int frames = view.frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames, view.frames.load());
    EXPECT_EQ(0, en->stopVideo("video-default"));
    EXPECT_EQ(kRtcErrDeviceNotFound, en->startVideo(r, kVideoProfileMinimum, "video-default", kVideoStreamModeDefault));
    destroyRender(r);
}

}  // namespace
