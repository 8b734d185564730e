#include <cstdio>
#include <filesystem>

#include "media_test_util.h"

using namespace ovrtc;
using mt::Engine;
using mt::FrameSink;
using mt::waitFor;

namespace {

class MediaRoom : public ::testing::Test {
protected:
    // Devices are reset up front as well, so a device removed by an earlier test is back.
    void SetUp() override { testctl::resetDevices(); }
    void TearDown() override {
        testctl::clearFaults();
        testctl::resetDevices();
    }
    // A fresh server address per test keeps the rooms apart.
    std::string server() { return std::string("loop://") + ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

// Keeps order and drops entries starting with prefix; the tests use it to ignore connection events
// whose timing against other events varies.
std::vector<std::string> without(const std::vector<std::string>& v, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : v)
        if (e.rfind(prefix, 0) != 0) out.push_back(e);
    return out;
}

TEST_F(MediaRoom, TwoEnginesSeeJoinPublishSubscribeAndLeaveInOrder) {
    Engine a, b;
    // The helper's join takes a server, a room id and a user id; here room 42, user 11.
    ASSERT_EQ(0, a.join(server().c_str(), 42, 11));
    ASSERT_TRUE(a.sink.waitFor("join 11 0"));
    FrameSink localView;
    IRTCRender* local = createVideoExternalRender(&localView);
    ASSERT_EQ(0, a->startAudio());
    // Engine a publishes its default camera and shows it locally through this render.
    ASSERT_EQ(0, a->startVideo(local, kVideoProfile240P, "video-default", kVideoStreamModeDefault));

    ASSERT_EQ(0, b.join(server().c_str(), 42, 22));
    // Waiting for a's last published stream means b has seen everything; its list must then be
    // exactly these, in this order: its own join, the user already present, and that user's
    // streams.
    ASSERT_TRUE(b.sink.waitFor("videoStart 11 video-default 1"));
    EXPECT_EQ((std::vector<std::string>{"join 22 0", "userJoin 11 user11", "audioStart 11",
                                        "videoStart 11 video-default 1"}),
              b.sink.events());
    ASSERT_TRUE(a.sink.waitFor("userJoin 22 user22"));
    // Both engines now sit in room 42 of this test's server.
    EXPECT_EQ(2, testctl::loopbackRoomSize(server().c_str(), 42));

    // Subscribing brings frames, the first-data event and the connection events.
    FrameSink remoteView;
    IRTCRender* remote = createVideoExternalRender(&remoteView);
    ASSERT_EQ(0, b->subscribeVideo(11, remote, kVideoProfile240P, "video-default"));
    // At least three remote frames at 320 wide show the 240P subscription works end to end.
    ASSERT_TRUE(waitFor([&] { return remoteView.frames >= 3; }));
    EXPECT_EQ(320, remoteView.width.load());
    EXPECT_GE(remoteView.lastNumber.load(), 0);
    EXPECT_EQ(0, remoteView.badLayout.load());
    ASSERT_TRUE(b.sink.waitFor("firstVideo 11 video-default"));
    // Only the connection events are compared here; the subscription brings a creation followed by
    // a connect.
    EXPECT_EQ((std::vector<std::string>{"connCreated 11 0", "connConnected 11 0"}), b.sink.matching("conn"));
    // Subscribing again with the same render changes the profile: the frames come scaled down to it.
    EXPECT_EQ(0, b->subscribeVideo(11, remote, kVideoProfileMinimum, "video-default"));
    ASSERT_TRUE(waitFor([&] { return remoteView.width == 160; }));
    EXPECT_EQ(90, remoteView.height.load());
    EXPECT_EQ(0, remoteView.badLayout.load());
    // A source id the publisher never started is refused as kRtcErrStreamNotFound.
    EXPECT_EQ(kRtcErrStreamNotFound, b->subscribeVideo(11, remote, kVideoProfile240P, "video-none"));

    // A profile change, mute and unmute, a stop.
    size_t mark = b.sink.events().size();
    // Starting an already published source again with another profile republishes it and shows up
    // on b as a videoProfile event.
    ASSERT_EQ(0, a->startVideo(local, kVideoProfile480P, "video-default", kVideoStreamModeDefault));
    ASSERT_EQ(0, a->muteVideo("video-default"));
    ASSERT_EQ(0, a->unmuteVideo("video-default"));
    ASSERT_EQ(0, a->muteAudio());
    ASSERT_EQ(0, a->stopVideo("video-default"));
    ASSERT_TRUE(b.sink.waitFor("videoStop 11 video-default"));
    auto all = b.sink.events();
    // Only the events after mark count, with connection events dropped since their place among the
    // rest varies.
    auto tail = without(std::vector<std::string>(all.begin() + mark, all.end()), "conn");
    EXPECT_EQ((std::vector<std::string>{"videoProfile 11 video-default 2", "videoMute 11 video-default",
                                        "videoUnmute 11 video-default", "audioMute 11", "videoStop 11 video-default"}),
              tail);
    // The stopped stream's subscription is gone with it.
    EXPECT_EQ(kRtcErrStreamNotFound, b->unsubscribeVideo(11, "video-default"));
    // Stopping the stream also tears down the connection the subscription had created.
    ASSERT_TRUE(b.sink.waitFor("connDestroyed 11 0"));

    // Leaving: the other side sees a normal leave; the leaver gets onLeaveRoom.
    ASSERT_EQ(0, a->leaveRoom());
    ASSERT_TRUE(a.sink.waitFor("leave 0"));
    // The trailing value differs from the one in the userLeave event seen after a dropped
    // connection.
    ASSERT_TRUE(b.sink.waitFor("userLeave 11 2"));
    // A second leave outside a room is kRtcErrInvalidState.
    EXPECT_EQ(kRtcErrInvalidState, a->leaveRoom());
    EXPECT_TRUE(a.sink.allOnEngineThreads());
    EXPECT_TRUE(b.sink.allOnEngineThreads());
    destroyRender(local);
    destroyRender(remote);
}

TEST_F(MediaRoom, AudioReachesTheSpeakerAndTheStatisticsCarryLevels) {
    Engine a, b;
    ASSERT_EQ(0, a.join(server().c_str(), 5, 1));
    ASSERT_EQ(0, b.join(server().c_str(), 5, 2));
    ASSERT_TRUE(a.sink.waitFor("join 1 0"));
    ASSERT_TRUE(b.sink.waitFor("join 2 0"));
    // The amplitude 16000 is what the speaker, the extra render and both statistics must show,
    // each within 50.
    testctl::setMicrophoneAmplitude(nullptr, 16000);
    ASSERT_EQ(0, a->startAudio());
    ASSERT_TRUE(b.sink.waitFor("audioStart 1"));
    // Reset right before subscribing, so only samples played for this subscription count.
    testctl::resetSpeakerMeasure("synthetic-speaker-0");
    mt::AudioSink extra;
    IRTCRender* audioRender = createAudioExternalRender(&extra);
    // The extra render is attached before subscribing, so it receives the same decoded blocks the
    // speaker gets.
    ASSERT_EQ(0, b->setRemoteAudioExternalRender(1, audioRender));
    ASSERT_EQ(0, b->subscribeAudio(1));
    ASSERT_TRUE(b.sink.waitFor("firstAudio 1"));
    ASSERT_TRUE(waitFor([] { return testctl::speakerMeasure("synthetic-speaker-0").samplesPlayed >= 4800; }));
    EXPECT_NEAR(16000, testctl::speakerMeasure("synthetic-speaker-0").peak, 50);
    ASSERT_TRUE(waitFor([&] { return extra.blocks >= 2; }));
    EXPECT_NEAR(16000, extra.peak.load(), 50);

    // Statistics: sender level and counters, receiver level, once per period.
    ASSERT_TRUE(waitFor([&] { return a.observer.read([&] { return a.observer.lastAudioSend.bytesSent > 0; }); }));
    ASSERT_TRUE(waitFor([&] { return b.observer.read([&] { return b.observer.lastAudioRecv.bytesReceived > 0; }); }));
    a.observer.read([&] {
        EXPECT_EQ(1u, a.observer.lastAudioSend.uid);
        EXPECT_NEAR(16000, a.observer.lastAudioSend.inputLevel, 50);
        EXPECT_GT(a.observer.lastAudioSend.packetsSent, 0);
        // The first enable record must be audio for user 1.
        EXPECT_EQ("audio 1", a.observer.enables.at(0));
        EXPECT_GT(a.observer.system, 0);
        EXPECT_GT(a.observer.lastSystem.totalPhys, 0u);
        EXPECT_GT(a.observer.network, 0);
        return 0;
    });
    b.observer.read([&] {
        EXPECT_EQ(1u, b.observer.lastAudioRecv.uid);
        EXPECT_NEAR(16000, b.observer.lastAudioRecv.outputLevel, 50);
        return 0;
    });
    // The microphone volume scales the captured level.
    ASSERT_EQ(0, a->getAudioDeviceManager()->setRecordDeviceVolume(0));
    ASSERT_TRUE(waitFor([&] { return a.observer.read([&] { return a.observer.lastAudioSend.inputLevel == 0; }); }));
    ASSERT_EQ(0, b->unsubscribeAudio(1));
    // A second unsubscribe finds nothing and reports kRtcErrStreamNotFound.
    EXPECT_EQ(kRtcErrStreamNotFound, b->unsubscribeAudio(1));
    destroyRender(audioRender);
}

TEST_F(MediaRoom, VideoStatisticsComeFromRealCounters) {
    Engine a, b;
    ASSERT_EQ(0, a.join(server().c_str(), 6, 1));
    ASSERT_EQ(0, b.join(server().c_str(), 6, 2));
    ASSERT_TRUE(a.sink.waitFor("join 1 0"));
    FrameSink view, remoteView;
    IRTCRender* local = createVideoExternalRender(&view);
    IRTCRender* remote = createVideoExternalRender(&remoteView);
    // kVideoProfileMinimum gives 160x90 frames, as the send statistics then report.
    ASSERT_EQ(0, a->startVideo(local, kVideoProfileMinimum, "video-default", kVideoStreamModeDefault));
    ASSERT_TRUE(b.sink.waitFor("videoStart 1 video-default 0"));
    ASSERT_EQ(0, b->subscribeVideo(1, remote, kVideoProfileMinimum, "video-default"));
    // Waiting for three reports on each side ensures the counters have had time to grow.
    ASSERT_TRUE(waitFor([&] { return a.observer.read([&] { return a.observer.videoSend >= 3; }); }));
    ASSERT_TRUE(waitFor([&] { return b.observer.read([&] { return b.observer.videoRecv >= 3; }); }));
    a.observer.read([&] {
        auto& s = a.observer.lastVideoSend;
        EXPECT_STREQ("video-default", s.sourceID);
        EXPECT_EQ(160, s.width);
        EXPECT_EQ(90, s.height);
        EXPECT_NEAR(15, s.framerate, 6);
        // The bytes sent are a whole number of frames of bufferSize(160, 90) each, so the counter
        // tracks the frames actually sent.
        EXPECT_EQ(0u, s.bytesSent % VideoFrame::bufferSize(160, 90));
        EXPECT_GT(a.observer.sendBwe, 0);
        // The target send bandwidth reported is 64000 for this profile.
        EXPECT_EQ(64000, a.observer.lastSendBwe.targetSendBandwidth);
        EXPECT_GT(a.observer.lastSendBwe.actualEncBitrate, 0);
        EXPECT_EQ("video video-default 1", a.observer.enables.at(0));
        return 0;
    });
    b.observer.read([&] {
        EXPECT_EQ(1u, b.observer.lastVideoRecv.uid);
        EXPECT_GT(b.observer.lastVideoRecv.bytesReceived, 0u);
        EXPECT_GT(b.observer.recvBwe, 0);
        return 0;
    });
    // No observer call once it is unregistered.
    ASSERT_EQ(0, a->setMediaStatsObserver(nullptr));
    int before = a.observer.read([&] { return a.observer.videoSend; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(before, a.observer.read([&] { return a.observer.videoSend; }));
    destroyRender(local);
    destroyRender(remote);
}

TEST_F(MediaRoom, CallErrorsBeforeInitialiseAndOutsideARoom) {
    // A raw engine from createMirova, not initialised, unlike the ones the Engine helper builds.
    IMirova* raw = createMirova();
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(kRtcErrNotInitialized, raw->joinRoom(1, "r", 1, "u", false));
    EXPECT_EQ(kRtcErrNotInitialized, raw->startAudio());
    // initialize with null config and sink is refused without initialising the engine.
    EXPECT_EQ(kRtcErrInvalidArgument, raw->initialize(nullptr, nullptr));
    destroyMirova(raw);
    // destroyMirova accepts null.
    destroyMirova(nullptr);

    Engine en;
    MirovaConfig cfg{};
    // The Engine helper has already initialised its engine, so a second initialize is
    // kRtcErrInvalidState.
    EXPECT_EQ(kRtcErrInvalidState, en->initialize(&cfg, &en.sink));
    // No server address has been set on this engine, so joinRoom fails with
    // kRtcErrInvalidServerUri.
    EXPECT_EQ(kRtcErrInvalidServerUri, en->joinRoom(1, "r", 1, "u", false));
    // Room id 0 and user id 0 are refused.
    EXPECT_EQ(kRtcErrInvalidArgument, en.join("loop://x", 0, 1));
    EXPECT_EQ(kRtcErrInvalidArgument, en.join("loop://x", 1, 0));
    EXPECT_EQ(kRtcErrInvalidState, en->startAudio());
    EXPECT_EQ(kRtcErrInvalidState, en->leaveRoom());
    FrameSink s;
    IRTCRender* r = createVideoExternalRender(&s);
    // Outside a room a valid startVideo fails on state, while the next two show that a bad profile
    // or a null render is reported instead of the state error.
    EXPECT_EQ(kRtcErrInvalidState, en->startVideo(r, kVideoProfile240P, "video-default", kVideoStreamModeDefault));
    EXPECT_EQ(kRtcErrInvalidArgument, en->startVideo(r, RTCVideoProfileType(5), "video-default", kVideoStreamModeDefault));
    EXPECT_EQ(kRtcErrNoRender, en->startVideo(nullptr, kVideoProfile240P, "video-default", kVideoStreamModeDefault));
    // User id 0 is refused as an argument error.
    EXPECT_EQ(kRtcErrInvalidArgument, en->subscribeAudio(0));
    // Options: sizes are checked, unknown numbers refused.
    uint8_t one = 1;
    // The proxy option takes exactly 1540 bytes and the cluster domain exactly 20480; one byte
    // short is refused.
    std::vector<uint8_t> proxy(1540), cluster(20480);
    EXPECT_EQ(0, en->setOption(kMirovaOptionSimulcast, &one, 1));
    EXPECT_EQ(kRtcErrInvalidArgument, en->setOption(kMirovaOptionSimulcast, &one, 2));
    EXPECT_EQ(0, en->setOption(kMirovaOptionProxy, proxy.data(), 1540));
    EXPECT_EQ(kRtcErrInvalidArgument, en->setOption(kMirovaOptionProxy, proxy.data(), 1539));
    EXPECT_EQ(0, en->setOption(kMirovaOptionClusterDomain, cluster.data(), 20480));
    // A 1-byte value is refused for kMirovaOptionResolutionRefine.
    EXPECT_EQ(kRtcErrInvalidArgument, en->setOption(kMirovaOptionResolutionRefine, &one, 1));
    // An option number the engine does not know is kRtcErrNotSupported, not
    // kRtcErrInvalidArgument.
    EXPECT_EQ(kRtcErrNotSupported, en->setOption(MirovaOptionType(77), &one, 1));
    // A null value is refused even with a size given.
    EXPECT_EQ(kRtcErrInvalidArgument, en->setOption(kMirovaOptionServerUri, nullptr, 4));
    // The media ticket: text up to 255 bytes; size 0 clears it.
    std::vector<char> ticket(256, 't');
    EXPECT_EQ(0, en->setOption(kMirovaOptionMediaTicket, ticket.data(), 255));
    // 256 bytes is one over the limit.
    EXPECT_EQ(kRtcErrInvalidArgument, en->setOption(kMirovaOptionMediaTicket, ticket.data(), 256));
    EXPECT_EQ(0, en->setOption(kMirovaOptionMediaTicket, ticket.data(), 0));
    destroyRender(r);
}

struct JoinFault {
    // Where the fault fires: inside the join call, or in the result reported later.
    testctl::FaultPoint point;
    int code;
    // What the join call itself must return.
    int callResult;
    const char* event;  // expected onJoinRoom, or null for none
};

// gtest uses this to print the parameter in failure messages as its code alone.
void PrintTo(const JoinFault& f, std::ostream* os) { *os << "code " << f.code; }

// Inherits the MediaRoom fixture, so each case also gets fresh devices and its own server address.
class MediaJoinFaults : public MediaRoom, public ::testing::WithParamInterface<JoinFault> {};

TEST_P(MediaJoinFaults, ScriptedJoinFailures) {
    const JoinFault& f = GetParam();
    Engine en;
    // The fault fires once and only on this engine, as the retry below relies on.
    testctl::injectFault(f.point, f.code, 1, en.e);
    EXPECT_EQ(f.callResult, en.join(server().c_str(), 9, 3));
    // A result fault lets the call return 0 and reports the code through onJoinRoom; a call fault
    // returns the code and must produce no join event, checked after 50 ms.
    if (f.event) {
        ASSERT_TRUE(en.sink.waitFor(f.event));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(en.sink.matching("join").empty());
    }
    // A failed join, of either kind, leaves the room empty.
    EXPECT_EQ(0, testctl::loopbackRoomSize(server().c_str(), 9));
    // The next join goes through.
    ASSERT_EQ(0, en.join(server().c_str(), 9, 3));
    ASSERT_TRUE(en.sink.waitFor("join 3 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MediaJoinFaults,
    ::testing::Values(JoinFault{testctl::FaultPoint::JoinResult, kRtcErrJoinTimeout, 0, "join 3 -7"},
                      JoinFault{testctl::FaultPoint::JoinResult, kRtcErrRoomFull, 0, "join 3 -214"},
                      JoinFault{testctl::FaultPoint::JoinCall, kRtcErrJoinRefused, kRtcErrJoinRefused, nullptr},
                      JoinFault{testctl::FaultPoint::JoinCall, kRtcErrServerUnreachable, kRtcErrServerUnreachable,
                                nullptr}),
    [](const ::testing::TestParamInfo<JoinFault>& info) {
        // For example a JoinResult fault whose event reads "join 3 -7" gives the name
        // ResultMinus7.
        return std::string(info.param.point == testctl::FaultPoint::JoinCall ? "Call" : "Result") + "Minus" +
               std::to_string(-info.param.code);
    });

TEST_F(MediaRoom, ScriptedPublishAndSubscribeFailures) {
    Engine a, b;
    ASSERT_EQ(0, a.join(server().c_str(), 3, 1));
    ASSERT_EQ(0, b.join(server().c_str(), 3, 2));
    ASSERT_TRUE(a.sink.waitFor("join 1 0"));
    ASSERT_TRUE(b.sink.waitFor("userJoin 1 user1"));
    FrameSink s;
    IRTCRender* r = createVideoExternalRender(&s);
    // Each code is injected once and returned as is by startVideo, and none of these attempts
    // publishes anything.
    for (int code : {kRtcErrDeviceNotFound, kRtcErrSourceNotFound, kRtcErrCaptureStartFailed, kRtcErrEncoderFailed}) {
        testctl::injectFault(testctl::FaultPoint::StartVideo, code, 1, a.e);
        EXPECT_EQ(code, a->startVideo(r, kVideoProfile240P, "video-default", kVideoStreamModeDefault));
    }
    // A source id with nothing bound to it fails without any injected fault.
    EXPECT_EQ(kRtcErrSourceNotFound, a->startVideo(r, kVideoProfile240P, "video-unbound", kVideoStreamModeDefault));
    ASSERT_EQ(0, a->startAudio());
    ASSERT_TRUE(b.sink.waitFor("audioStart 1"));
    // After audio is announced to b, no videoStart has reached it, so none of the failed starts
    // published video.
    EXPECT_TRUE(b.sink.matching("videoStart").empty());
    // -500 from subscribeAudio means no playback device: the subscription stands.
    testctl::injectFault(testctl::FaultPoint::SubscribeAudio, kRtcErrDeviceNotFound, 1, b.e);
    EXPECT_EQ(kRtcErrDeviceNotFound, b->subscribeAudio(1));
    // The injected failure left the subscription in place, so unsubscribing succeeds.
    EXPECT_EQ(0, b->unsubscribeAudio(1));
    // With the speaker really gone the same code comes back from a genuine missing device; the
    // fixture restores the speaker afterwards.
    ASSERT_TRUE(testctl::removeDevice("synthetic-speaker-0"));
    EXPECT_EQ(kRtcErrDeviceNotFound, b->subscribeAudio(1));
    EXPECT_EQ(0, b->unsubscribeAudio(1));
    destroyRender(r);
}

TEST_F(MediaRoom, ConnectionLossAndDisconnect) {
    Engine a, b;
    ASSERT_EQ(0, a.join(server().c_str(), 4, 1));
    ASSERT_EQ(0, b.join(server().c_str(), 4, 2));
    ASSERT_TRUE(a.sink.waitFor("userJoin 2 user2"));
    ASSERT_TRUE(b.sink.waitFor("join 2 0"));
    // A recoverable failure with failover followed by a restore shows up as a loss with 0 and then
    // a connect.
    ASSERT_TRUE(testctl::failConnection(a.e, 2, kRtcErrConnectionFailover, false));
    ASSERT_TRUE(testctl::restoreConnection(a.e, 2, false));
    // The final true marks the loss as final; it appears as the trailing 1 in the event.
    ASSERT_TRUE(testctl::failConnection(a.e, 2, kRtcErrConnectionUnrecoverable, true));
    ASSERT_TRUE(a.sink.waitFor("connLost 2 -204 1"));
    EXPECT_EQ((std::vector<std::string>{"connLost 2 -218 0", "connConnected 2 0", "connLost 2 -204 1"}),
              a.sink.matching("conn"));
    // A dropped room connection: the engine reports it, the others see the participant dropped.
    ASSERT_TRUE(testctl::disconnect(b.e, kRtcErrConnectionUnrecoverable));
    ASSERT_TRUE(b.sink.waitFor("disconnect -204"));
    ASSERT_TRUE(a.sink.waitFor("userLeave 2 1"));
    // After the drop the engine still counts as in a room, so joinRoom is refused until leaveRoom
    // has been called.
    EXPECT_EQ(kRtcErrInvalidState, b->joinRoom(4, "r", 2, "u", false));
    EXPECT_EQ(0, b->leaveRoom());
    ASSERT_TRUE(b.sink.waitFor("leave 0"));
    // disconnect reports false once the engine is no longer in a room.
    EXPECT_FALSE(testctl::disconnect(b.e, -1));
}

TEST_F(MediaRoom, LoopbackModePlaysTheMicrophoneAndReportsItsLevel) {
    Engine en;
    // The microphone test's sequence: loopback switch, local join, audio start.
    ASSERT_EQ(0, en->setLoopbackMode(1, 0));
    ASSERT_EQ(0, en->joinRoom(1, "loopback", 1, "testor", true));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    // The loopback mode cannot be changed while in a room.
    EXPECT_EQ(kRtcErrInvalidState, en->setLoopbackMode(0, 0));
    testctl::resetSpeakerMeasure("synthetic-speaker-0");
    // Levels 3277, the int16 maximum 32767, and 0 are set in turn while audio runs.
    for (int16_t level : {int16_t(3277), int16_t(32767), int16_t(0)}) {
        testctl::setMicrophoneAmplitude(nullptr, level);
        if (level == 3277) {
            // Audio starts once, at the first level; later levels are switched while capture keeps
            // running.
            ASSERT_EQ(0, en->startAudio());
        }
        ASSERT_TRUE(waitFor([&] {
            // The sent input level must settle within 2 of each amplitude.
            return en.observer.read([&] { return std::abs(en.observer.lastAudioSend.inputLevel - level) <= 2; });
        })) << level;
    }
    // The loopback played samples to the synthetic speaker.
    EXPECT_GT(testctl::speakerMeasure("synthetic-speaker-0").samplesPlayed, 0u);
    EXPECT_EQ(0, en->stopAudio());
    EXPECT_EQ(kRtcErrInvalidState, en->stopAudio());
    EXPECT_EQ(0, en->leaveRoom());
}

TEST_F(MediaRoom, AudioDumpWritesTheCapturedPcm) {
    Engine en;
    // The process id in the name keeps concurrent runs from writing the same file.
    auto path = std::filesystem::temp_directory_path() / ("ovrtc-dump-" + std::to_string(::getpid()) + ".pcm");
    ASSERT_EQ(0, en->setLoopbackMode(1, 0));
    ASSERT_EQ(0, en->joinRoom(1, "loopback", 1, "testor", true));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    EXPECT_EQ(kRtcErrInvalidArgument, en->startAudioDump(nullptr, 0));
    // An unwritable path fails at start with kRtcErrAudioDumpFailed rather than later.
    EXPECT_EQ(kRtcErrAudioDumpFailed, en->startAudioDump("/nonexistent-dir/x.pcm", 0));
    ASSERT_EQ(0, en->startAudioDump(path.c_str(), 100));  // 100 ms: 9600 bytes
    // A dump already open cannot be started again.
    EXPECT_EQ(kRtcErrInvalidState, en->startAudioDump(path.c_str(), 0));
    ASSERT_EQ(0, en->startAudio());
    // The file must reach exactly 9600 bytes, so the dump stopped at its limit and wrote no more.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) == 9600; }));
    EXPECT_EQ(kRtcErrInvalidState, en->stopAudioDump());  // the limit closed it
    std::filesystem::remove(path);
}

}  // namespace

namespace {

TEST_F(MediaRoom, ScreenShareTravelsFromCapturerToSubscriber) {
    // The sinks are declared before the engines, so they are destroyed after them.
    FrameSink view;
    mt::AudioSink localAudio;
    Engine a, b;
    ASSERT_EQ(0, a.join(server().c_str(), 8, 1));
    ASSERT_EQ(0, b.join(server().c_str(), 8, 2));
    ASSERT_TRUE(a.sink.waitFor("join 1 0"));
    ASSERT_TRUE(b.sink.waitFor("join 2 0"));
    IRTCCapturer* cap = createVideoExternalCapturer(false, false);
    // A null capturer is refused.
    ASSERT_EQ(kRtcErrInvalidArgument, a->startScreenShare(nullptr, kVideoProfileHD720P, kVideoStreamModeDefault));
    ASSERT_EQ(0, a->startScreenShare(cap, kVideoProfileHD720P, kVideoStreamModeDefault));
    ASSERT_TRUE(b.sink.waitFor("shareStart 1 3"));
    IRTCRender* render = createVideoExternalRender(&view);
    ASSERT_EQ(0, b->subscribeScreenShare(1, render, kVideoProfileHD720P));
    ASSERT_TRUE(b.sink.waitFor("connConnected 1 1"));
    // Pushed frames carry the pattern, so the receiver can read their numbers.
    const int w = 64, h = 36;
    // The frames are pushed at 64x36 and 10 per second.
    ASSERT_EQ(0, cap->SetExternalFormat(w, h, 10));
    std::vector<uint8_t> frame(VideoFrame::bufferSize(w, h));
    RTCMediaFormat f{};
    f.mediaType = kMediaTypeVideo;
    f.width = w;
    f.height = h;
    f.count = kVideoTypeI420;
    // Frames numbered 100, 101 and 102, each pushed as packed I420.
    for (uint32_t n = 100; n < 103; ++n) {
        testctl::drawTestPattern(frame.data(), w, h, n);
        ASSERT_EQ(0, cap->PutVideoData(frame.data(), int(frame.size()), f));
    }
    // Seeing number 102 at the subscriber proves the pushed pictures travelled unchanged enough
    // for the number to be read back.
    ASSERT_TRUE(waitFor([&] { return view.lastNumber == 102; }));
    EXPECT_EQ(0, view.badLayout.load());
    ASSERT_TRUE(b.sink.waitFor("firstShare 1"));
    ASSERT_TRUE(waitFor([&] { return a.observer.read([&] { return a.observer.shareSend > 0; }); }));
    ASSERT_TRUE(waitFor([&] { return b.observer.read([&] { return b.observer.shareRecv > 0; }); }));
    ASSERT_EQ(0, a->stopScreenShare());
    // A second stop with no share running is kRtcErrInvalidState.
    EXPECT_EQ(kRtcErrInvalidState, a->stopScreenShare());
    ASSERT_TRUE(b.sink.waitFor("shareStop 1"));
    ASSERT_TRUE(b.sink.waitFor("connDestroyed 1 1"));
    // The share's subscription ended with the share.
    EXPECT_EQ(kRtcErrStreamNotFound, b->unsubscribeScreenShare(1));

    // The local microphone reaches an extra audio render.
    IRTCRender* audio = createAudioExternalRender(&localAudio);
    // A video render is refused as the local audio render.
    EXPECT_EQ(kRtcErrInvalidRender, a->setLocalAudioExternalRender(render));
    ASSERT_EQ(0, a->setLocalAudioExternalRender(audio));
    ASSERT_EQ(0, a->startAudio());
    ASSERT_TRUE(waitFor([&] { return localAudio.blocks >= 2; }));
    destroyVideoExternalCapturer(cap);
    destroyRender(render);
    destroyRender(audio);
}

TEST_F(MediaRoom, ARoomForTwoRefusesTheThird) {
    Engine a, b, c;
    // Each engine gets the server through the option and joins directly; the size passed excludes
    // the terminating NUL.
    for (auto [en, uid] : {std::pair<Engine*, int>{&a, 1}, {&b, 2}, {&c, 3}}) {
        std::string s = server();
        ASSERT_EQ(0, (*en)->setOption(kMirovaOptionServerUri, s.c_str(), unsigned(s.size())));
        ASSERT_EQ(0, (*en)->joinRoom(12, "pair", uid, "u", true));
        // The first two join with 0; the third gets -214, the room-full code.
        ASSERT_TRUE(en->sink.waitFor("join " + std::to_string(uid) + (uid == 3 ? " -214" : " 0")));
    }
    EXPECT_EQ(2, testctl::loopbackRoomSize(server().c_str(), 12));
    // The refused user never shows up on the others.
    EXPECT_FALSE(a.sink.has("userJoin 3 u"));
}

}  // namespace

namespace {

// A transport of the test's own: shows the engine works through the factory and guards renders
// against frames whose buffer is shorter than their planes.
class FakeTransport : public ITransport {
public:
    // Static so the test can push media into the engine after join; leave clears it, which the
    // test checks.
    static inline ITransportSink* sink = nullptr;
    // Checks the join parameters, keeps the engine's sink, then reports the join, user 77 and its
    // "cam" video at 240P before returning.
    int join(const TransportJoinParams& p, ITransportSink* s) override {
        EXPECT_EQ("fake://server", p.serverUri);
        EXPECT_EQ("test-app", p.appKey);
        sink = s;
        s->onTransportJoined(0);
        s->onTransportPeerJoined(77, "remote");
        s->onTransportStreamStarted(77, StreamKind::Video, "cam", kVideoProfile240P);
        return 0;
    }
    void leave() override { sink = nullptr; }
    // Publishing, muting and subscribing all succeed without doing anything.
    int publish(StreamKind, const std::string&, RTCVideoProfileType, RTCVideoStreamMode) override { return 0; }
    int unpublish(StreamKind, const std::string&) override { return 0; }
    int setMuted(StreamKind, const std::string&, bool) override { return 0; }
    int subscribe(uint64_t, StreamKind, const std::string&, RTCVideoProfileType) override { return 0; }
    int unsubscribe(uint64_t, StreamKind, const std::string&) override { return 0; }
    // Nothing is sent; an empty SentMedia is returned.
    ovrtc::SentMedia sendVideo(StreamKind, const std::string&, const VideoFramePtr&) override { return {}; }
    ovrtc::SentMedia sendAudio(const AudioFramePtr&) override { return {}; }
    uint32_t availableSendBandwidth() const override { return 1; }
    uint32_t availableReceiveBandwidth() const override { return 1; }
    // All three addresses are the local loopback one.
    void addresses(std::string& a, std::string& b, std::string& c) const override { a = b = c = "127.0.0.1"; }
};

struct FakeFactory : ITransportFactory {
    // The URI is ignored; each call yields a new FakeTransport.
    std::unique_ptr<ITransport> createTransport(const std::string&) override { return std::make_unique<FakeTransport>(); }
};

struct LogLines : IRTCLogSink {
    std::mutex m;
    std::vector<std::pair<int, std::string>> lines;
    // The text is built from length rather than read up to a NUL.
    void writeLog(int, int flags, const char* text, int length) override {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(flags, std::string(text, length));
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return lines.size();
    }
    // True if a line flagged kRtcLogFlagUpload starts with prefix.
    bool uploaded(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m);
        for (auto& [f, t] : lines)
            if ((f & kRtcLogFlagUpload) && t.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_F(MediaRoom, PluggedTransportAndShortFramesAndLogSink) {
    FakeFactory factory;
    LogLines log;
    FrameSink view;
    setRTCLogSink(&log);
    // The log sink and factory are set before the engine exists, so it uses both from the start.
    setTransportFactory(&factory);
    {
        Engine en;
        ASSERT_EQ(0, en.join("fake://server", 1, 5));
        ASSERT_TRUE(en.sink.waitFor("videoStart 77 cam 1"));
        // The events are exactly what FakeTransport::join reported, in its order.
        EXPECT_EQ((std::vector<std::string>{"join 5 0", "userJoin 77 remote", "videoStart 77 cam 1"}), en.sink.events());
        IRTCRender* render = createVideoExternalRender(&view);
        ASSERT_EQ(0, en->subscribeVideo(77, render, kVideoProfile240P, "cam"));
        auto bad = std::make_shared<VideoFrame>();
        bad->width = 320;
        bad->height = 180;
        // Pushed straight through the kept sink, the way a transport delivers received video.
        bad->data.resize(100);  // far too short for its planes
        FakeTransport::sink->onTransportVideo(77, StreamKind::Video, "cam", bad);
        auto good = std::make_shared<VideoFrame>();
        good->width = 68;
        good->height = 36;
        // A correctly sized 68x36 frame stamped with number 9.
        good->data.resize(VideoFrame::bufferSize(68, 36));
        testctl::drawTestPattern(good->data.data(), 68, 36, 9);
        FakeTransport::sink->onTransportVideo(77, StreamKind::Video, "cam", good);
        // Only the good frame reaches the render; the extra 50 ms confirms no other frame follows.
        ASSERT_TRUE(waitFor([&] { return view.frames == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(1, view.frames.load());
        EXPECT_EQ(68, view.width.load());
        EXPECT_EQ(9, view.lastNumber.load());
        // The joinRoom log line was marked for upload.
        EXPECT_TRUE(log.uploaded("joinRoom roomId=1"));
        ASSERT_EQ(0, en->leaveRoom());
        // leaveRoom called the transport's leave, which cleared the kept sink.
        EXPECT_EQ(nullptr, FakeTransport::sink);
        destroyRender(render);
    }
    // Both are reset, so the next engine uses the loopback transport and writes no log lines here.
    setTransportFactory(nullptr);
    setRTCLogSink(nullptr);
    size_t before = log.size();
    Engine quiet;
    EXPECT_EQ(0, quiet.join(server().c_str(), 1, 5));
    ASSERT_TRUE(quiet.sink.waitFor("join 5 0"));
    // No line reached the detached sink during the quiet engine's join.
    EXPECT_EQ(before, log.size());
}

}  // namespace

namespace {

TEST_F(MediaRoom, MediaStartedDuringTheJoinGoesOutOnceJoined) {
    FrameSink view;
    Engine a, b;
    ASSERT_EQ(0, b.join(server().c_str(), 2, 2));
    ASSERT_TRUE(b.sink.waitFor("join 2 0"));
    IRTCRender* r = createVideoExternalRender(&view);
    // Straight after joinRoom, before onJoinRoom.
    ASSERT_EQ(0, a.join(server().c_str(), 2, 1));
    // These calls come before onJoinRoom and are accepted; b receives them in the same order once
    // a is in the room.
    ASSERT_EQ(0, a->startAudio());
    ASSERT_EQ(0, a->muteAudio());
    ASSERT_EQ(0, a->startVideo(r, kVideoProfileMinimum, "video-default", kVideoStreamModeDefault));
    ASSERT_TRUE(b.sink.waitFor("videoStart 1 video-default 0"));
    auto seen = b.sink.events();
    EXPECT_EQ((std::vector<std::string>{"join 2 0", "userJoin 1 user1", "audioStart 1", "audioMute 1",
                                        "videoStart 1 video-default 0"}),
              seen);
    // The video started early is flowing as well.
    ASSERT_TRUE(waitFor([&] { return view.frames >= 1; }));

    // A join that fails takes the media started meanwhile with it.
    Engine c;
    // c's join will report a timeout in its result.
    testctl::injectFault(testctl::FaultPoint::JoinResult, kRtcErrJoinTimeout, 1, c.e);
    ASSERT_EQ(0, c.join(server().c_str(), 2, 3));
    int started = c->startAudio();  // 0 while the join is under way, -6 when its failure came first
    EXPECT_TRUE(started == 0 || started == kRtcErrInvalidState) << started;
    ASSERT_TRUE(c.sink.waitFor("join 3 -7"));
    // After the failed join, stopAudio finds no audio, so any audio started meanwhile is gone.
    EXPECT_EQ(kRtcErrInvalidState, c->stopAudio());
    // startAudio is refused outside a room now that the join has failed.
    EXPECT_EQ(kRtcErrInvalidState, c->startAudio());
    destroyRender(r);
}

}  // namespace
