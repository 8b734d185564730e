/*
 * Exercises CAudioDeviceManager against FakeAudioDevices. The tests cover device enumeration and
 * selection, the 0–100 volume scale over the media engine's raw 0–255 scale, mute done by writing
 * a raw volume of 0, the error codes the manager returns, and moving calls onto an engine thread
 * once init has been called. The fake stores the selections, the raw volumes and the calling
 * thread it last saw. Each test therefore sets the fake's results first, calls the manager, and
 * reads the fake back. The last tests drive CLoopbackTest, alone and through the manager with the
 * real media engine, and check that levels reach the handler only on the engine thread and only
 * while a test runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/TyxAudioDeviceManager.h"
#include "devices/TyxLoopbackTest.h"
#include "devices/TyxVideoDeviceManager.h"
#include "devices_fakes.h"
#include "RtLogCapture.h"
#include "devices_test_support.h"
#include "ovrtc/MirovaTesting.h"

using namespace tyx;
using namespace tyxtest;

namespace {

// Collects the argument of each sigAudioDevSelChg emission; the tests show true after a microphone
// change and false after a speaker change.
struct SelectionRecorder : sigslot::has_slots<sigslot::single_threaded> {
    void onSel(bool mic) { events.push_back(mic); }
    std::vector<bool> events;
};

// Members are destroyed in reverse order, so manager goes before the fake it points to.
class AudioManagerTest : public ::testing::Test {
protected:
    FakeAudioDevices media;
    std::unique_ptr<CAudioDeviceManager> manager;
    SelectionRecorder sel;

    void make() {
        // Built with no media engine and the fake as device manager; the recorder is connected
        // only afterwards, so nothing emitted during construction is recorded.
        manager = std::make_unique<CAudioDeviceManager>(nullptr, &media);
        manager->sigAudioDevSelChg.connect(&sel, &SelectionRecorder::onSel);
    }
};

}  // namespace

TEST_F(AudioManagerTest, ConstructionSelectsTheFirstDevices) {
    // The capture starts before make so that the constructor's log lines are included.
    CRtLogCapture log(RT_LOG_DETAIL);
    make();
    EXPECT_EQ(media.selectedMic, "mic-1");
    EXPECT_EQ(media.selectedSpeaker, "spk-1");
    EXPECT_TRUE(log.has("rtcAudioDeviceManager = "));
    // With no room joined, the constructor's selection of the first microphone and speaker logs
    // the Unjoined variants.
    EXPECT_TRUE(log.has("[tyx]setRecordDeviceUnjoined() deviceID=mic-1,ret=0"));
    EXPECT_TRUE(log.has("[tyx]setPlaybackDeviceUnjoined(),deviceID=spk-1,ret=0"));
    EXPECT_EQ(manager->getRecordDevicesCount(), 2);
    EXPECT_EQ(manager->getPlaybackDevicesCount(), 2);
    char id[256] = {}, name[256] = {};
    EXPECT_EQ(manager->getPlaybackDeviceInfo(1, id, name), 0);
    EXPECT_STREQ(id, "spk-2");
    EXPECT_STREQ(name, "Speaker Two");
    // Index 2 is one past the two fake microphones and answers 502.
    EXPECT_EQ(manager->getRecordDeviceInfo(2, id, name), 502);
    // A null id buffer answers 3.
    EXPECT_EQ(manager->getRecordDeviceInfo(0, nullptr, name), 3);
    // Overwrites id, which still holds "spk-2" from the playback lookup above.
    EXPECT_EQ(manager->getRecordDevice(id), 0);
    EXPECT_STREQ(id, "mic-1");
}

TEST_F(AudioManagerTest, SelectionEvents) {
    make();
    EXPECT_EQ(manager->setRecordDevice("mic-1"), 0);  // already selected: no event
    EXPECT_TRUE(sel.events.empty());
    EXPECT_EQ(manager->setRecordDevice("mic-2"), 0);
    EXPECT_EQ(sel.events, std::vector<bool>({true}));
    EXPECT_EQ(manager->setPlaybackDevice("spk-2"), 0);
    EXPECT_EQ(sel.events, std::vector<bool>({true, false}));
    // A null device id answers 3.
    EXPECT_EQ(manager->setRecordDevice(nullptr), 3);

    // A microphone taken over with -508 is still selected and reported.
    media.selectRecordResult = -508;
    // The fake still stores the id for -508; the manager answers 505 yet emits the selection
    // event.
    EXPECT_EQ(manager->setRecordDevice("mic-1"), 505);
    EXPECT_EQ(sel.events, std::vector<bool>({true, false, true}));
    // A speaker: only 0 counts.
    media.selectPlayoutResult = -508;
    // The fake stores no speaker for -508; the manager answers 505 and emits no event, and -500
    // below maps to 500.
    EXPECT_EQ(manager->setPlaybackDevice("spk-1"), 505);
    EXPECT_EQ(sel.events.size(), 3u);
    media.selectPlayoutResult = -500;
    EXPECT_EQ(manager->setPlaybackDevice("spk-1"), 500);
}

TEST_F(AudioManagerTest, JoinedStateChoosesTheLogText) {
    make();
    CRtLogCapture log(RT_LOG_DETAIL);
    // Joined state switches the log text to the plain names; the leaving state below still counts
    // as not joined.
    manager->setRoomState(kRoomStateJoined);
    manager->setRecordDevice("mic-2");
    manager->setRecordDeviceVolume(40);
    EXPECT_TRUE(log.has("[tyx]setRecordDevice() deviceID=mic-2,ret=0"));
    EXPECT_TRUE(log.has("[tyx]setRecordDeviceVolume(),volume=40,ret=0"));
    manager->setRoomState(kRoomStateLeaving);
    manager->setPlaybackDeviceVolume(40);
    EXPECT_TRUE(log.has("[tyx]setPlaybackDeviceVolumeUnjoined(),volume=40,ret=0"));
}

TEST_F(AudioManagerTest, VolumeScaleBothWays) {
    make();
    // Each case gives the value set, the raw value the fake must receive and what
    // getRecordDeviceVolume reports. Raw is set * 255 / 100, truncated: 50 gives 127, 1 gives 2,
    // and 250 is capped at 255. Raw 127 reads back as 127 * 100 / 255 = 49, which is within 2 of
    // 50, so 50 is reported.
    struct Case {
        uint32_t set;
        unsigned raw;
        uint32_t reported;
    } cases[] = {{0, 0, 0}, {1, 2, 1}, {50, 127, 50}, {60, 153, 60}, {100, 255, 100}, {250, 255, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(manager->setRecordDeviceVolume(c.set), 0);
        EXPECT_EQ(media.recordRaw, c.raw);
        ASSERT_EQ(manager->setPlaybackDeviceVolume(c.set), 0);
        EXPECT_EQ(media.playoutRaw, c.raw);
        // Starting from 999 shows that v is written.
        uint32_t v = 999;
        ASSERT_EQ(manager->getRecordDeviceVolume(&v), 0);
        // The saved value stands unless the reading differs by more than 2 (127 reads as 49).
        EXPECT_EQ(v, c.reported);
    }
    // A null output pointer answers 3.
    EXPECT_EQ(manager->getRecordDeviceVolume(nullptr), 3);
}

TEST_F(AudioManagerTest, SmallDriftIsNotReported) {
    make();
    ASSERT_EQ(manager->setRecordDeviceVolume(60), 0);
    // The saved value is 60. Raw 153 and 155 read as 60. Raw 161 reads 63, more than 2 away, so 63
    // is reported and becomes the saved value. Raw 158 then reads 61, within 2 of 63, so 63
    // stands. Raw 150 reads 58, five away, so 58 is reported.
    const std::pair<unsigned, uint32_t> readings[] = {{153, 60}, {155, 60}, {161, 63}, {158, 63}, {150, 58}};
    for (auto [raw, expected] : readings) {
        media.recordRaw = raw;
        uint32_t v = 0;
        ASSERT_EQ(manager->getRecordDeviceVolume(&v), 0);
        EXPECT_EQ(v, expected) << raw;
    }
}

TEST_F(AudioManagerTest, MuteByVolume) {
    make();
    media.recordRaw = 200;  // never set nor read before: 78
    // Muting writes raw 0 but keeps the earlier level, raw 200 = 78, for reporting and for the
    // unmute.
    ASSERT_EQ(manager->setRecordDeviceMute(true), 0);
    EXPECT_TRUE(manager->getRecordDeviceMute());
    EXPECT_EQ(media.recordRaw, 0u);
    uint32_t v = 0;
    ASSERT_EQ(manager->getRecordDeviceVolume(&v), 0);
    EXPECT_EQ(v, 78u);  // the volume from before the mute
    // Muting an already muted microphone answers 6.
    EXPECT_EQ(manager->setRecordDeviceMute(true), 6);

    ASSERT_EQ(manager->setRecordDeviceVolume(0), 0);  // a zero volume keeps the mute
    EXPECT_TRUE(manager->getRecordDeviceMute());
    ASSERT_EQ(manager->setRecordDeviceVolume(30), 0);  // a real one lifts it
    EXPECT_FALSE(manager->getRecordDeviceMute());
    // 30 maps to raw 76 (30 * 255 / 100 = 76.5, truncated).
    EXPECT_EQ(media.recordRaw, 76u);

    ASSERT_EQ(manager->setRecordDeviceMute(true), 0);
    ASSERT_EQ(manager->setRecordDeviceMute(false), 0);
    EXPECT_FALSE(manager->getRecordDeviceMute());
    EXPECT_EQ(media.recordRaw, 76u);  // 30 again
    // Unmuting a microphone that is not muted answers 6 as well.
    EXPECT_EQ(manager->setRecordDeviceMute(false), 6);

    // A refused mute leaves the flag clear.
    media.volumeResult = -6;
    // The fake's -6 comes back as 6.
    EXPECT_EQ(manager->setRecordDeviceMute(true), 6);
    EXPECT_FALSE(manager->getRecordDeviceMute());
}

TEST_F(AudioManagerTest, SpeakerMuteIgnoresTheMediaAnswer) {
    make();
    media.playoutRaw = 255;
    // The fake refuses with -1, yet the speaker mute answers 0 and sets the flag, unlike the
    // microphone path.
    media.volumeResult = -1;
    EXPECT_EQ(manager->setPlaybackDeviceMute(true), 0);
    EXPECT_TRUE(manager->getPlaybackDeviceMute());
    uint32_t v = 0;
    media.volumeResult = 0;
    // The raw 255 saved before the mute reads as 100 while muted.
    ASSERT_EQ(manager->getPlaybackDeviceVolume(&v), 0);
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(manager->setPlaybackDeviceMute(false), 0);
    EXPECT_FALSE(manager->getPlaybackDeviceMute());
    // Unmuting restores the saved raw 255.
    EXPECT_EQ(media.playoutRaw, 255u);
}

// A volume change or unmute the media engine refuses while muted leaves the device muted, so a later
// unmute still works.
TEST_F(AudioManagerTest, RefusedVolumeChangeKeepsTheMute) {
    make();
    media.recordRaw = 153;    // 60
    media.playoutRaw = 153;
    ASSERT_EQ(manager->setRecordDeviceMute(true), 0);
    ASSERT_EQ(manager->setPlaybackDeviceMute(true), 0);
    media.volumeResult = -6;
    // Both volume changes are refused while muted: each answers nonzero and the mute stays.
    EXPECT_NE(manager->setRecordDeviceVolume(50), 0);
    EXPECT_NE(manager->setPlaybackDeviceVolume(50), 0);
    EXPECT_TRUE(manager->getRecordDeviceMute());
    EXPECT_TRUE(manager->getPlaybackDeviceMute());
    EXPECT_NE(manager->setPlaybackDeviceMute(false), 0);  // refused too: still muted
    EXPECT_TRUE(manager->getPlaybackDeviceMute());
    // The fake stores a raw volume only on success, so both still hold the 0 written by the mutes.
    EXPECT_EQ(media.recordRaw, 0u);
    EXPECT_EQ(media.playoutRaw, 0u);

    media.volumeResult = 0;
    ASSERT_EQ(manager->setRecordDeviceMute(false), 0);
    ASSERT_EQ(manager->setPlaybackDeviceMute(false), 0);
    EXPECT_FALSE(manager->getRecordDeviceMute());
    EXPECT_FALSE(manager->getPlaybackDeviceMute());
    EXPECT_EQ(media.recordRaw, 153u);  // the volume from before the mute
    EXPECT_EQ(media.playoutRaw, 153u);
}

TEST(AudioManagerNoDevices, AnswersWithoutAMediaManager) {
    CRtLogCapture log(RT_LOG_DETAIL);
    // Built with neither a media engine nor a device manager.
    CAudioDeviceManager m(nullptr, nullptr);
    EXPECT_EQ(m.getRecordDevicesCount(), 0);
    // The count is logged as 10002 but returned as 0.
    EXPECT_TRUE(log.has("[tyx]getRecordDevicesCount() ret=10002"));
    EXPECT_EQ(m.getPlaybackDevicesCount(), 0);
    char id[256] = {}, name[256] = {};
    uint32_t v = 0;
    bool on = false;
    const int results[] = {m.getRecordDeviceInfo(0, id, name), m.setRecordDevice("x"), m.getRecordDevice(id),
                           m.setPlaybackDevice("x"), m.setRecordDeviceVolume(5), m.getRecordDeviceVolume(&v),
                           m.getPlaybackDeviceVolume(nullptr), m.setLoudspeakerStatus(true),
                           m.getLoudspeakerStatus(&on), m.retryInitRecordDevice(), m.setRecordFixGain(1)};
    // Without a device manager, every listed call answers 6.
    for (int r : results) EXPECT_EQ(r, 6);
    // The microphone mute answers 0 but leaves the flag clear, while the speaker mute below sets
    // it.
    EXPECT_EQ(m.setRecordDeviceMute(true), 0);
    EXPECT_FALSE(m.getRecordDeviceMute());
    EXPECT_EQ(m.setPlaybackDeviceMute(true), 0);
    EXPECT_TRUE(m.getPlaybackDeviceMute());
}

TEST_F(AudioManagerTest, UnsupportedOperationsAndLoudspeaker) {
    make();
    // Each operation the manager does not support answers 5.
    EXPECT_EQ(manager->startPlaybackDeviceTest("f", true), 5);
    EXPECT_EQ(manager->stopPlaybackDeviceTest(), 5);
    EXPECT_EQ(manager->setAGC(true), 5);
    EXPECT_EQ(manager->setAEC(true), 5);
    EXPECT_EQ(manager->setNS(true), 5);
    EXPECT_EQ(manager->setHPF(true), 5);
    EXPECT_EQ(manager->setLocalAudioShare(true), 5);
    EXPECT_EQ(manager->setPlaybackFixGain(3), 5);
    EXPECT_EQ(manager->setLoudspeakerStatus(true), 0);
    bool on = false;
    EXPECT_EQ(manager->getLoudspeakerStatus(&on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(manager->getLoudspeakerStatus(nullptr), 3);
    // No record test is running, so stopping one answers 6.
    EXPECT_EQ(manager->stopRecordDeviceTest(), 6);
}

// An engine thread that stopped answers the switch with the thread library's negative codes: the managers
// map them, so a device count reads 0 (not 65534) and an operation answers 6.
TEST_F(AudioManagerTest, StoppedEngineThreadGivesTheEnginesAnswers) {
    make();
    FakeVideoDevices cameras;
    auto video = std::make_unique<CVideoDeviceManager>(&cameras, kVideoProfileHD720P);
    CRtThread* engine = nullptr;
    // A thread of its own, so stopping it leaves the default network thread to the other tests.
    ASSERT_EQ(CRtThreadManager::Instance()->CreateUserTaskThread(engine, 0, "network"), 0);
    manager->init(nullptr, engine);
    video->init(engine);
    // While the thread runs, the count comes through it as usual.
    ASSERT_EQ(manager->getRecordDevicesCount(), 2);
    // After Stop and Join, calls sent to the thread get the thread library's negative codes, which
    // the managers map as checked below.
    engine->Stop();
    engine->Join(2000);
    EXPECT_EQ(manager->getRecordDevicesCount(), 0);
    EXPECT_EQ(manager->getPlaybackDevicesCount(), 0);
    EXPECT_EQ(video->getDevicesCount(), 0);
    char id[256] = {}, name[256] = {};
    EXPECT_EQ(manager->getRecordDeviceInfo(0, id, name), 6);
    EXPECT_EQ(manager->setRecordDeviceVolume(20), 6);
    EXPECT_EQ(video->getDeviceInfo(0, id, name), 6);
    // Both managers are released before Destory is called on the thread they use.
    video.reset();
    manager.reset();
    engine->Destory(0);
}

TEST_F(AudioManagerTest, OperationsRunOnTheEngineThreadOnceInitialised) {
    make();
    // The shared default network thread serves as the engine thread here.
    CRtThread* engine = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    manager->init(nullptr, engine);
    // Read on the engine thread itself, through RtRunOnThreadSyn.
    const auto engineId = threadIdOf(engine);
    ASSERT_EQ(manager->setRecordDeviceVolume(20), 0);
    EXPECT_EQ(media.lastThread, engineId);
    ASSERT_EQ(manager->setPlaybackDevice("spk-2"), 0);
    EXPECT_EQ(media.lastThread, engineId);
    // Only the speaker changes in this test, so the one event is false.
    EXPECT_EQ(sel.events, std::vector<bool>({false}));
    EXPECT_EQ(manager->getRecordDevicesCount(), 2);
    EXPECT_EQ(media.lastThread, engineId);
    // Destroyed synchronously on the engine thread, the thread its calls now run on.
    RtRunOnThreadSyn(engine, [&] { manager.reset(); });
}

// ---- microphone level ----

TEST(LoopbackLevel, Levels) {
    // The int16 maximum 32767 maps to 100 and 16384 to 93; levels 1, 0 and negative ones all map
    // to 0.
    const std::pair<int16_t, unsigned> table[] = {{32767, 100}, {16384, 93}, {3277, 77}, {328, 55},
                                                  {1, 0},       {0, 0},      {-5, 0}};
    for (auto [level, volume] : table) EXPECT_EQ(Util_rtc2tyxAudioLevel(level), volume) << level;
}

TEST(LoopbackTest, WithoutAnEngineAnswersFourAndSix) {
    // No init has run, so start and stop answer 4 and the device calls answer 6.
    CRtAutoPtr<CLoopbackTest> test(new CLoopbackTest());
    EXPECT_EQ(test->startAudioLoopbackTest(), 4);
    EXPECT_EQ(test->stopAudioLoopbackTest(), 4);
    EXPECT_EQ(test->setRecordDevice("x"), 6);
    EXPECT_EQ(test->setPlaybackDevice("x"), 6);
}

TEST(LoopbackTest, LevelsReachTheHandlerOnTheEngineThreadUntilStopped) {
    CRtThread* engine = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    RecordingHandler handler;
    CRtAutoPtr<CLoopbackTest> test(new CLoopbackTest());
    // init and start run synchronously on the engine thread and return their results.
    ASSERT_EQ(RtRunOnThreadSyn(engine, [&] { return test->init(&handler, engine); }), 0);
    ASSERT_EQ(RtRunOnThreadSyn(engine, [&] { return test->startAudioLoopbackTest(); }), 0);
    // Called from the test thread; the level reaches the handler later, on the engine thread,
    // which is why waitFor polls.
    test->reportLevel(16384);  // from a statistics thread
    ASSERT_TRUE(waitFor([&] { return handler.count() >= 1; }));
    {
        std::lock_guard<std::mutex> g(handler.mutex);
        EXPECT_EQ(handler.volumes[0], 93u);
        EXPECT_EQ(handler.threads[0], threadIdOf(engine));
    }
    ASSERT_EQ(RtRunOnThreadSyn(engine, [&] { return test->stopAudioLoopbackTest(); }), 0);
    const size_t before = handler.count();
    test->reportLevel(32767);  // late statistics
    // An empty synchronous task lets the engine thread run its queued work before the count is
    // compared.
    RtRunOnThreadSyn(engine, [] {});
    EXPECT_EQ(handler.count(), before);
    // The last reference is dropped on the engine thread.
    RtRunOnThreadSyn(engine, [&] { test = nullptr; });
}

TEST(LoopbackTest, MicrophoneTestThroughTheManagerWithTheRealEngine) {
    CRtThread* engine = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    RecordingHandler handler;
    // The real media engine, with a sink that ignores every event.
    ovrtc::IMirova* media = ovrtc::createMirova();
    ovrtc::MirovaConfig cfg{};
    struct Sink : ovrtc::IMirovaSink {} sink;
    ASSERT_EQ(media->initialize(&cfg, &sink), 0);
    // Sets amplitude 32767 for a null device id; the levels are later expected to exceed 50.
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 32767);
    std::unique_ptr<CAudioDeviceManager> manager;
    // The manager is built and initialised on the engine thread.
    RtRunOnThreadSyn(engine, [&] {
        manager = std::make_unique<CAudioDeviceManager>(media, media->getAudioDeviceManager());
        manager->init(&handler, engine);
    });
    ASSERT_EQ(manager->startRecordDeviceTest(), 0);
    // A second start while the test runs answers 6.
    EXPECT_EQ(manager->startRecordDeviceTest(), 6);
    ASSERT_NE(manager->loopbackTest(), nullptr);
    // Waits up to 5000 ms for the first level.
    ASSERT_TRUE(waitFor([&] { return handler.count() >= 1; }, 5000));
    {
        std::lock_guard<std::mutex> g(handler.mutex);
        EXPECT_GT(handler.volumes.back(), 50u);
        EXPECT_EQ(handler.threads.back(), threadIdOf(engine));
    }
    // A device change while the test runs reaches the test engine too: a silent microphone reads silence,
    // and the loud one is heard again once chosen back.
    char id[256] = {};
    // Saves the current microphone's id so it can be chosen again below.
    ASSERT_EQ(manager->getRecordDevice(id), 0);
    const std::string quiet = ovrtc::testctl::addMicrophone("Quiet microphone");
    ovrtc::testctl::setMicrophoneAmplitude(quiet.c_str(), 0);
    // Waits until more than two levels have arrived after from and the latest one satisfies pred,
    // so a level read before the switch cannot pass.
    auto lastLevelAfter = [&](size_t from, auto pred) {
        return waitFor([&] {
            std::lock_guard<std::mutex> g(handler.mutex);
            return handler.volumes.size() > from + 2 && pred(handler.volumes.back());
        }, 5000);
    };
    EXPECT_EQ(manager->setRecordDevice(quiet.c_str()), 0);
    EXPECT_TRUE(lastLevelAfter(handler.count(), [](unsigned v) { return v < 5; }));
    EXPECT_EQ(manager->setRecordDevice(id), 0);
    EXPECT_TRUE(lastLevelAfter(handler.count(), [](unsigned v) { return v > 50; }));
    ovrtc::testctl::removeDevice(quiet.c_str());
    EXPECT_EQ(manager->stopRecordDeviceTest(), 0);
    // A second stop answers 6.
    EXPECT_EQ(manager->stopRecordDeviceTest(), 6);
    const size_t before = handler.count();
    // A 300 ms pause and a drain of the engine thread; no level may arrive after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RtRunOnThreadSyn(engine, [] {});
    EXPECT_EQ(handler.count(), before);
    RtRunOnThreadSyn(engine, [&] { manager.reset(); });
    ovrtc::destroyMirova(media);
    // Sets amplitude 8000 for a null device id once the engine is destroyed.
    ovrtc::testctl::setMicrophoneAmplitude(nullptr, 8000);
}
