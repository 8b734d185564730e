/*
 * Exercises the engine's audio and video device managers against synthetic devices that testctl
 * adds, removes and makes fail. The tests cover enumeration, selection by id with fallback when a
 * device goes, volume clamping, hot-plug events, injected faults, and publishing from two cameras.
 * Devices live outside any one engine, so each test starts and ends with resetDevices, and a
 * second engine sees what the first set. TearDown also clears injected faults, so a fault armed in
 * one test cannot fire in the next.
 */
#include <cstdlib>
#include <cstring>
#include <set>

#include "media_test_util.h"

using namespace ovrtc;
using mt::Engine;

namespace {

class MediaDevices : public ::testing::Test {
protected:
    void SetUp() override { testctl::resetDevices(); }
    void TearDown() override {
        testctl::clearFaults();
        testctl::resetDevices();
    }
};

// Reads every id and name by index, checks that no name is empty, and checks that the index equal
// to the count is refused with kRtcErrIndexOutOfRange. It releases `c`, so callers must not touch
// the collection afterwards.
std::vector<std::string> ids(IRTCDeviceCollection* c) {
    std::vector<std::string> out;
    char id[256], name[256];
    for (uint16_t i = 0; i < c->getCount(); ++i) {
        EXPECT_EQ(0, c->getDevice(i, id, name));
        EXPECT_GT(std::strlen(name), 0u);
        out.push_back(id);
    }
    EXPECT_EQ(kRtcErrIndexOutOfRange, c->getDevice(c->getCount(), id, name));
    c->release();
    return out;
}

TEST_F(MediaDevices, ListsSyntheticDevicesAndCameraCountFollowsEnvironment) {
    Engine en;
    const char* env = std::getenv("OVRTC_SYNTHETIC_CAMERAS");
    // With the variable unset, one camera is expected; with it set to "2", two.
    size_t cams = env ? std::strtoul(env, nullptr, 10) : 1;
    auto cameras = ids(en->getVideoDeviceManager()->enumerateVideoDevices());
    ASSERT_EQ(cams, cameras.size());
    EXPECT_EQ("synthetic-camera-0", cameras[0]);
    EXPECT_EQ(std::vector<std::string>{"synthetic-mic-0"}, ids(en->getAudioDeviceManager()->enumerateRecordDevices()));
    EXPECT_EQ(std::vector<std::string>{"synthetic-speaker-0"},
              ids(en->getAudioDeviceManager()->enumeratePlayoutDevices()));
    // The first camera feeds the default source from the start.
    char dev[256] = {};
    EXPECT_EQ(0, en->getVideoDeviceManager()->getDevice(dev, "video-default"));
    EXPECT_STREQ("synthetic-camera-0", dev);
    EXPECT_EQ(kRtcErrSourceNotFound, en->getVideoDeviceManager()->getDevice(dev, "no-such-source"));
    EXPECT_EQ(kRtcErrInvalidArgument, en->getVideoDeviceManager()->getDevice(dev, nullptr));
}

TEST_F(MediaDevices, SelectionByIdAndUnknownIds) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    std::string mic2 = testctl::addMicrophone("USB Mic");
    std::string spk2 = testctl::addSpeaker(nullptr);
    char id[256] = {};
    EXPECT_EQ(0, adm->getRecordDevice(id));
    EXPECT_STREQ("synthetic-mic-0", id);
    EXPECT_EQ(0, adm->setRecordDevice(mic2.c_str()));
    EXPECT_EQ(0, adm->getRecordDevice(id));
    EXPECT_EQ(mic2, id);
    EXPECT_EQ(0, adm->setPlayoutDevice(spk2.c_str()));
    EXPECT_EQ(0, adm->getPlayoutDevice(id));
    EXPECT_EQ(spk2, id);
    EXPECT_EQ(kRtcErrDeviceNotFound, adm->setRecordDevice("nope"));
    EXPECT_EQ(kRtcErrInvalidArgument, adm->setRecordDevice(nullptr));
    EXPECT_EQ(kRtcErrInvalidArgument, adm->getRecordDevice(nullptr));
    // A removed selection falls back to the first device present.
    ASSERT_TRUE(testctl::removeDevice(mic2.c_str()));
    EXPECT_EQ(0, adm->getRecordDevice(id));
    EXPECT_STREQ("synthetic-mic-0", id);
    ASSERT_TRUE(testctl::removeDevice("synthetic-mic-0"));
    EXPECT_EQ(kRtcErrDeviceNotFound, adm->getRecordDevice(id));

    auto* vdm = en->getVideoDeviceManager();
    std::string cam2 = testctl::addCamera("Second");
    EXPECT_EQ(0, vdm->setDevice(cam2.c_str(), "video-second"));
    EXPECT_EQ(0, vdm->getDevice(id, "video-second"));
    EXPECT_EQ(cam2, id);
    EXPECT_EQ(kRtcErrDeviceNotFound, vdm->setDevice("nope", "video-second"));
    // An empty source name is refused just like a null one.
    EXPECT_EQ(kRtcErrInvalidArgument, vdm->setDevice(cam2.c_str(), ""));
}

TEST_F(MediaDevices, VolumesRoundTripOnTheZeroTo255Scale) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    struct Case {
        unsigned set, expect;
    } cases[] = {{0, 0}, {1, 1}, {127, 127}, {255, 255}, {256, 255}, {100000, 255}};
    for (auto c : cases) {
        // 999 lies outside the scale, so a getter that writes nothing fails the comparison.
        unsigned v = 999;
        EXPECT_EQ(0, adm->setRecordDeviceVolume(c.set));
        EXPECT_EQ(0, adm->getRecordDeviceVolume(&v));
        EXPECT_EQ(c.expect, v) << "record " << c.set;
        EXPECT_EQ(0, adm->setPlayoutDeviceVolume(c.set));
        EXPECT_EQ(0, adm->getPlayoutDeviceVolume(&v));
        EXPECT_EQ(c.expect, v) << "playout " << c.set;
    }
    EXPECT_EQ(kRtcErrInvalidArgument, adm->getRecordDeviceVolume(nullptr));
    bool on = true;
    EXPECT_EQ(0, adm->getLoudspeakerStatus(&on));
    EXPECT_FALSE(on);
    EXPECT_EQ(0, adm->setLoudspeakerStatus(true));
    EXPECT_EQ(0, adm->getLoudspeakerStatus(&on));
    EXPECT_TRUE(on);
    // Volumes belong to the device: a second engine sees them.
    Engine other;
    unsigned v = 0;
    EXPECT_EQ(0, other->getAudioDeviceManager()->getPlayoutDeviceVolume(&v));
    EXPECT_EQ(255u, v);
    ASSERT_TRUE(testctl::removeDevice("synthetic-speaker-0"));
    // Once the speaker is removed, setting a volume on it fails instead of being stored.
    EXPECT_EQ(kRtcErrDeviceNotFound, adm->setPlayoutDeviceVolume(3));
}

TEST_F(MediaDevices, HotPlugEventsReachTheSinkOnEngineThreads) {
    Engine en;
    std::string cam = testctl::addCamera("Plugged");
    std::string mic = testctl::addMicrophone(nullptr);
    std::string spk = testctl::addSpeaker(nullptr);
    // Adding a device yields an event ending in 0 and removing one yields an event ending in 1.
    // The number before that is 1 for the camera and microphone and 2 for the speaker.
    EXPECT_TRUE(en.sink.waitFor("videoDevice " + cam + " 1 0"));
    EXPECT_TRUE(en.sink.waitFor("audioDevice " + mic + " 1 0"));
    EXPECT_TRUE(en.sink.waitFor("audioDevice " + spk + " 2 0"));
    EXPECT_TRUE(testctl::removeDevice(cam.c_str()));
    EXPECT_TRUE(testctl::removeDevice(spk.c_str()));
    // Removing an id that was never added reports false and produces no event.
    EXPECT_FALSE(testctl::removeDevice("unknown"));
    EXPECT_TRUE(en.sink.waitFor("videoDevice " + cam + " 1 1"));
    EXPECT_TRUE(en.sink.waitFor("audioDevice " + spk + " 2 1"));
    EXPECT_TRUE(en.sink.allOnEngineThreads());
}

TEST_F(MediaDevices, InjectedDeviceFailures) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    auto* vdm = en->getVideoDeviceManager();
    std::string mic2 = testctl::addMicrophone(nullptr);
    // -508 is a warning: the device is selected all the same.
    testctl::injectFault(testctl::FaultPoint::SelectRecordDevice, kRtcErrDeviceFallback);
    EXPECT_EQ(kRtcErrDeviceFallback, adm->setRecordDevice(mic2.c_str()));
    char id[256];
    EXPECT_EQ(0, adm->getRecordDevice(id));
    EXPECT_EQ(mic2, id);
    testctl::injectFault(testctl::FaultPoint::SelectRecordDevice, kRtcErrDeviceBusy);
    EXPECT_EQ(kRtcErrDeviceBusy, adm->setRecordDevice("synthetic-mic-0"));
    EXPECT_EQ(0, adm->getRecordDevice(id));
    EXPECT_EQ(mic2, id);
    // -506 on binding; a fault aimed at another engine does not fire here.
    Engine other;
    // The fault is aimed at `other`, so this engine's bind succeeds. On `other` the first bind
    // fails with kRtcErrSourceInUse and the next one succeeds.
    testctl::injectFault(testctl::FaultPoint::BindCamera, kRtcErrSourceInUse, 1, other.e);
    EXPECT_EQ(0, vdm->setDevice("synthetic-camera-0", "video-x"));
    EXPECT_EQ(kRtcErrSourceInUse, other->getVideoDeviceManager()->setDevice("synthetic-camera-0", "video-x"));
    EXPECT_EQ(0, other->getVideoDeviceManager()->setDevice("synthetic-camera-0", "video-x"));
}

}  // namespace

namespace {

// Runs with two synthetic cameras (the media_two_cameras test sets OVRTC_SYNTHETIC_CAMERAS=2).
TEST_F(MediaDevices, TwoCamerasPublishTwoSources) {
    Engine a, b;
    auto cams = ids(a->getVideoDeviceManager()->enumerateVideoDevices());
    // With a single camera, cams[1] does not exist, so the test skips.
    if (cams.size() < 2) GTEST_SKIP() << "needs two synthetic cameras";
    ASSERT_EQ(0, a->getVideoDeviceManager()->setDevice(cams[1].c_str(), "video-second"));
    ASSERT_EQ(0, a.join("loop://two-cameras", 1, 1));
    ASSERT_EQ(0, b.join("loop://two-cameras", 1, 2));
    ASSERT_TRUE(a.sink.waitFor("join 1 0"));
    mt::FrameSink l1, l2, r1, r2;
    IRTCRender* renders[4] = {createVideoExternalRender(&l1), createVideoExternalRender(&l2),
                              createVideoExternalRender(&r1), createVideoExternalRender(&r2)};
    ASSERT_EQ(0, a->startVideo(renders[0], kVideoProfile240P, "video-default", kVideoStreamModeDefault));
    ASSERT_EQ(0, a->startVideo(renders[1], kVideoProfileMinimum, "video-second", kVideoStreamModeDefault));
    ASSERT_TRUE(b.sink.waitFor("videoStart 1 video-default 1"));
    ASSERT_TRUE(b.sink.waitFor("videoStart 1 video-second 0"));
    ASSERT_EQ(0, b->subscribeVideo(1, renders[2], kVideoProfile240P, "video-default"));
    ASSERT_EQ(0, b->subscribeVideo(1, renders[3], kVideoProfile240P, "video-second"));
    ASSERT_TRUE(mt::waitFor([&] { return r1.frames >= 2 && r2.frames >= 2; }));
    EXPECT_EQ(320, r1.width.load());
    // The second source uses the minimum profile, so its width is 160, against 320 for the 240P
    // source.
    EXPECT_EQ(160, r2.width.load());  // published at the smaller profile
    EXPECT_GT(testctl::cameraFramesProduced(cams[1].c_str()), 0u);
    // Rebinding the second source to the first camera keeps it flowing.
    ASSERT_EQ(0, a->getVideoDeviceManager()->setDevice(cams[0].c_str(), "video-second"));
    int before = r2.frames;
    ASSERT_TRUE(mt::waitFor([&] { return r2.frames >= before + 2; }));
    for (auto* r : renders) destroyRender(r);
}

}  // namespace
