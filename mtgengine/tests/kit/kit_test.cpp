// The meeting engine's object interface on a fake engine with a real engine thread: the life cycle of
// MtgEngineKit and its kit objects, the main-thread rule, the two bridges, canvases, the device kits and
// the log classes.
#include "KitFixture.h"
#include "MtgLogClasses.h"
#include "RtLogCapture.h"

namespace {

using namespace kittest;

// Life cycle.

TEST_F(KitTest, CreateTwiceAnswers8AndKeepsTheEngine) {
    // The fixture already holds a created kit, so this second create answers 8 and no new fake
    // engine replaces the current one.
    EXPECT_EQ(kit->create("again"), 8);
    EXPECT_EQ(FakeMtgEngine::current, engine);
}

TEST_F(KitTest, CreateInTheTurnOfDestroyAnswers6ThenSucceedsOnceTheQueueTurned) {
    Console console;
    EXPECT_EQ(kit->destroy(), 0);
    // Destroy has returned 0, but its second half has not run yet, so create answers 6 and logs
    // one error line, and openAudio is refused the same way.
    EXPECT_EQ(kit->create("app-key"), 6);
    EXPECT_EQ(console.count("ERROR,not destroy engine"), 1);
    EXPECT_EQ(kit->openAudio(), 6);
    // Turning the main queue runs the rest of destroy, which destroys the event bridge and the
    // statistics bridge exactly once each, as their destructor lines show.
    drainMain();
    EXPECT_EQ(console.count("~MtgEngineEvHandlerImpl"), 1);
    EXPECT_EQ(console.count("~MtgEngineMediaStatsObserverImpl"), 1);
    EXPECT_EQ(kit->create("app-key"), 0);
    EXPECT_EQ(kit->destroy(), 0);
    // Once the engine is gone, a further destroy answers 6.
    EXPECT_EQ(kit->destroy(), 6);
}

// The second half ends the bridge only after every event it had posted: the join block of each still runs.
TEST_F(KitTest, SecondHalfOfDestroyRunsAfterTheEventsAlreadyPosted) {
    Console console;
    // Posts 500 join events from the engine side. Each join's block sets the kit's own uid, so the
    // last one to run leaves uid 500.
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        for (uint32_t i = 1; i <= 500; ++i)
            h->onJoinMeeting(i, mtg::kMtgClientDesktop, "n", "u", mtg::kMtgUserNormal, 0);
    });
    EXPECT_EQ(kit->destroy(), 0);
    // Destroy does not turn the main queue, so none of the posted join blocks has set the own uid
    // yet.
    EXPECT_EQ(kit->selfUid(), 0u) << "nothing ran inside destroy";
    drainMain();
    // All 500 blocks ran after destroy, in order, and the last one set the own uid before the
    // bridge ended.
    EXPECT_EQ(kit->selfUid(), 500u);
    EXPECT_EQ(console.count("~MtgEngineEvHandlerImpl"), 1);
}

TEST_F(KitTest, InterfaceIdsHandOutTheKitObjects) {
    Console console;
    struct Case {
        int id;
        int64_t result;
        bool object;
    } cases[] = {
        {0, 3, false}, {1, 0, true},  {2, 0, true},  {3, 0, true},
        {4, 0, true},  {5, 0, false},  // the fake engine has no control object: handed out as null with 0
        {6, 0, true},  {7, 0, true},  {8, 0, false}, {9, 3, false}};
    // Ids 0 and 9 answer 3 and log an invalid-iid line each, giving the count of 2 below. Ids 5
    // and 8 answer 0 but hand out null. Every other id hands out an object whose interfaceId
    // equals the id.
    for (const auto& c : cases) {
        // Starts null, so a case that hands out nothing is seen as null rather than as a leftover
        // from the previous case.
        std::shared_ptr<MtgKitObject> obj;
        EXPECT_EQ(kit->interface(c.id, &obj), c.result) << c.id;
        EXPECT_EQ(obj != nullptr, c.object) << c.id;
        if (obj) {
            EXPECT_EQ(obj->interfaceId(), c.id);
        }
    }
    EXPECT_EQ(console.count("-[MtgEngineKit interface:Obj:],invalid iid "), 2);
    // A null out pointer answers 3 without a log line, as the unchanged count of 2 shows.
    EXPECT_EQ(kit->interface(1, nullptr), 3);
    EXPECT_EQ(console.count("-[MtgEngineKit interface:Obj:],invalid iid "), 2);
    kit->destroy();
    std::shared_ptr<MtgKitObject> obj;
    // After destroy, interface answers 6 and leaves the out pointer null.
    EXPECT_EQ(kit->interface(1, &obj), 6);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(KitTest, KitObjectsAnswer6AfterTheEngineIsGoneTheDeviceKitsToo) {
    // The test keeps its own shared pointers to three kit objects, so they outlive the kit's
    // references after destroy.
    auto audio = kitObject<MtgAudioDeviceManagerObj>(1);
    auto video = kitObject<MtgVideoDeviceManagerObj>(2);
    auto live = kitObject<MtgLiveObj>(6);
    ASSERT_TRUE(audio && video && live);
    EXPECT_EQ(audio->recordDevicesCount(), 2);
    EXPECT_EQ(live->setEventHandler({}), 0);
    kit->destroy();
    // A marker value that proves a refused getter writes nothing to its out argument; the check
    // follows the calls below.
    QString id = "untouched";
    // Counts answer 0 instead of a result code, and the bool getter below answers false.
    EXPECT_EQ(audio->recordDevicesCount(), 0);
    EXPECT_EQ(audio->recordDevice(&id), 6);
    EXPECT_EQ(audio->setRecordDevice("mic-1"), 6);
    EXPECT_FALSE(audio->playbackDeviceMute());
    EXPECT_EQ(video->devicesCount(), 0);
    EXPECT_EQ(video->setDevice("cam-0", "video-default", "cam"), 6);
    EXPECT_EQ(live->setEventHandler({}), 6);
    EXPECT_EQ(id, "untouched");
    drainMain();  // the kit lets go of them; ours stay valid
    EXPECT_EQ(audio->startRecordDeviceTest(), 6);
}

TEST_F(KitTest, MethodsAnswer6WithoutAnEngine) {
    kit->destroy();
    drainMain();
    // With the engine gone, forwarding methods answer 6. The version text and setLogLevel still
    // work because they do not need an engine.
    EXPECT_EQ(kit->setEngineHandler({}), 6);
    EXPECT_EQ(kit->joinMeeting("t", 1, 2, "d", "u", "o"), 6);
    EXPECT_EQ(kit->leaveMeeting(), 6);
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(nullptr, 1, 0, {}, {}), 6);
    EXPECT_EQ(kit->setOption(7, 1), 6);
    EXPECT_FALSE(kit->version().isEmpty());
    EXPECT_EQ(kit->setLogLevel(3), 0);
}

TEST_F(KitTest, CallsFromAWorkerThreadRunOnTheMainThread) {
    std::atomic<int64_t> result{-1};
    // Calls joinMeeting from a thread that is not the main thread; the kit runs the call on the
    // main thread and hands the result back to the worker.
    std::thread worker([&] {
        EXPECT_FALSE(mtgkit::isMainThread());
        result = kit->joinMeeting("token", 77, 5, "d", "u", "o");
    });
    // The test waits with spinUntil before joining the worker, because the worker's call needs the
    // main thread, which must keep running meanwhile; joining first could wait forever.
    ASSERT_TRUE(spinUntil([&] { return result != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // The fake engine records whether every call it received came on the main thread.
    EXPECT_TRUE(engine->callsFromMainOnly.load());
    EXPECT_EQ(engine->calls().back(), "joinMeeting token 77 5");
}

TEST_F(KitTest, ForwardedCallsConvertTheirArguments) {
    // Each call is checked against the fake engine's call log. closeVideo arrives as
    // closeVideoWithReason with reason 0, openVideo gains a trailing 0, true arrives as 1, and a
    // null topic arrives as null.
    EXPECT_EQ(kit->closeVideo("video-default"), 0);
    EXPECT_EQ(kit->openVideo(2, "video-default"), 0);
    EXPECT_EQ(kit->openRemoteAudio(0x100000007LL, true), 0);  // a uid passes as its low 32 bits
    EXPECT_EQ(kit->createMeeting(QString(), "d", "u", "o"), 0);
    EXPECT_EQ(kit->setOption(0, QString("http://127.0.0.1:1")), 0);
    // Option 0 given a number instead of text answers 3 and, as the expected list shows, never
    // reaches the engine.
    EXPECT_EQ(kit->setOption(0, 5), 3);
    // Option 7 with text answers 0, yet the expected list ends with the option-0 call, so it made
    // no engine call either.
    EXPECT_EQ(kit->setOption(7, "anything"), 0);
    auto calls = engine->calls();
    std::vector<std::string> expected{"closeVideoWithReason video-default 0", "openVideo 2 video-default 0",
                                      "openRemoteAudio 7 1", "createMeeting null",
                                      "setOption 0 http://127.0.0.1:1"};
    EXPECT_EQ(calls, expected);
}

// Calls from the engine thread would wait for a main thread that may itself wait for the engine: refused
// in every build, each with its error result and one error line, and nothing reaches the engine.
TEST_F(KitTest, CallsFromTheEngineThreadAreRefusedWithOneLogLineEach) {
    CRtLogCapture log;
    auto video = kitObject<MtgVideoDeviceManagerObj>(mtg::kMtgIidVideoDeviceManager);
    ASSERT_TRUE(video);
    // The fake engine's call count before the refused calls, used to prove none of them reached
    // the engine.
    const size_t callsBefore = engine->calls().size();
    int64_t audio = 0, preview = 0, version = 0, cameras = -1;
    QString text = "untouched";
    QWidget canvas;
    // Runs four kit calls synchronously on the engine thread: openAudio, a preview canvas, version
    // and devicesCount. Each must be refused with one log line, giving the four lines counted
    // below.
    kittest::onEngineThread([&] {
        audio = kit->openAudio();
        preview = video->addOrUpdatePreviewCanvas(&canvas, "cam-0", 1, {});
        text = kit->version();
        // Records whether version returned the null text, which the refusal gives instead of an
        // empty string.
        version = text.isNull() ? 1 : 0;
        cameras = video->devicesCount();  // a count answers 0, not a result code taken for a count
    });
    log.stop();
    std::vector<std::pair<int, std::string>> got;
    for (auto& l : log.linesWithLevels())
        if (l.second.find("called on the engine thread, refused") != std::string::npos) got.push_back(l);
    EXPECT_EQ(audio, 6);
    EXPECT_EQ(preview, 6);
    EXPECT_EQ(version, 1) << "a text result is the null text";
    EXPECT_EQ(cameras, 0);
    EXPECT_EQ(engine->calls().size(), callsBefore);
    // The refused preview call did not register the canvas either.
    EXPECT_TRUE(video->previewCanvases().empty());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, RT_LOG_ERROR);
    // The refusal line starts with the "[mtg](MtgEngineKit.cpp:" tag, and its level is error.
    EXPECT_EQ(got[0].second.rfind("[mtg](MtgEngineKit.cpp:", 0), 0u) << got[0].second;
    EXPECT_NE(got[0].second.find("openAudio"), std::string::npos) << got[0].second;
    EXPECT_NE(got[1].second.find("addOrUpdatePreviewCanvas"), std::string::npos) << got[1].second;
    EXPECT_NE(got[2].second.find("version"), std::string::npos) << got[2].second;
    // From any other thread the same calls still run, on the main thread.
    std::atomic<int64_t> fromWorker{-1};
    // The same call from a plain worker thread is not refused: it runs on the main thread and
    // answers 0.
    std::thread worker([&] { fromWorker = kit->openAudio(); });
    ASSERT_TRUE(spinUntil([&] { return fromWorker != -1; }));
    worker.join();
    EXPECT_EQ(fromWorker, 0);
}

// The event delegate outlives a destroy and is attached to the next engine; the statistics observer is not.
TEST_F(KitTest, TheDelegateIsKeptAcrossDestroyTheStatisticsObserverIsNot) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto observer = std::make_shared<StatsRecorderBase>();
    ASSERT_EQ(kit->setEngineHandler(delegate), 0);
    ASSERT_EQ(kit->setStatsObserver(observer), 0);
    kit->destroy();
    drainMain();
    ASSERT_EQ(kit->create("again"), 0);
    // This create made a new fake engine, so the fixture's pointer is refreshed before events are
    // raised on it.
    engine = FakeMtgEngine::current;
    engine->raise([this](mtg::IMtgEngineEvHandler* h) {
        h->onUserLeave(8, mtg::kMtgUserLeaveQuit);
        mtg::MtgEngineSystemStats sys;
        // Had the old observer been carried over, this report would reach it; the check below
        // expects 0 reports.
        engine->statsObserver->onSystemStats(sys);
    });
    // The kept delegate received the leave from the new engine.
    ASSERT_TRUE(spinUntil([&] { return delegate->lines.size() == 1; }));
    EXPECT_EQ(delegate->lines[0], "leave 8 0");
    // Lets anything still queued on the main thread run before the report count is checked.
    drainMain();
    EXPECT_EQ(observer->reports, 0);
}

// The event bridge.

TEST_F(KitTest, EventsReachTheDelegateOnTheMainThreadInOrder) {
    auto delegate = std::make_shared<RecordingDelegate>();
    ASSERT_EQ(kit->setEngineHandler(delegate), 0);
    // Raises 605 events: 1 join, 300 joins plus 300 leaves, 2 speaker lists, 1 size change and 1
    // chat. The wait below expects exactly that count.
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        // The join has a null display name and a user name that is not valid text; the expected
        // first line shows how each is written.
        h->onJoinMeeting(9, mtg::kMtgClientDesktop, nullptr, "\xff\xfe", mtg::kMtgUserAssistant, 0);
        for (uint32_t i = 0; i < 300; ++i) {
            h->onUserJoin(100 + i, mtg::kMtgClientDesktop, "guest", "g", mtg::kMtgUserNormal);
            h->onUserLeave(100 + i, mtg::kMtgUserLeaveDropped);
        }
        const uint32_t speakers[] = {3, 1, 2};
        h->onActiveSpeaker(speakers, 3);
        h->onActiveSpeaker(nullptr, 0);
        h->onVideoSizeChanged("s", 4000000000u, 2, static_cast<mtg::MtgVideoRotation>(90));
        h->onChat(1, "Ann", 2, "Bob", "hi", 4000000000u);
    });
    ASSERT_TRUE(spinUntil([&] { return delegate->lines.size() == 605; }));
    EXPECT_EQ(delegate->lines[0], "join 9 2 |nil 2 0");
    EXPECT_EQ(kit->selfUid(), 9u);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(delegate->lines[1 + 2 * i], "user " + std::to_string(100 + i) + " guest");
        EXPECT_EQ(delegate->lines[2 + 2 * i], "leave " + std::to_string(100 + i) + " 1");
    }
    EXPECT_EQ(delegate->lines[601], "speakers 3 1 2");
    // A null speaker list with count 0 reaches the delegate as an empty list: just "speakers".
    EXPECT_EQ(delegate->lines[602], "speakers");
    // 4000000000 is above the largest signed 32-bit value and arrives unchanged, as does the
    // rotation 90.
    EXPECT_EQ(delegate->lines[603], "size s 4000000000 2 90");
    EXPECT_EQ(delegate->lines[604], "chat 1 Ann 2 Bob hi 4000000000");
}

TEST_F(KitTest, AFailedJoinReachesTheDelegateButLeavesTheOwnUid) {
    auto delegate = std::make_shared<RecordingDelegate>();
    kit->setEngineHandler(delegate);
    auto board = kitObject<MtgWhiteBoardObj>(7);
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(12, mtg::kMtgClientDesktop, "d", "u", mtg::kMtgUserNormal, 205);
    });
    ASSERT_TRUE(spinUntil([&] { return delegate->lines.size() == 1; }));
    // A join with result 205 still reaches the delegate with its result.
    EXPECT_EQ(delegate->lines[0], "join 12 2 d|u 0 205");
    // A nonzero join result does not set the own uid, neither on the kit nor on the white board
    // object.
    EXPECT_EQ(kit->selfUid(), 0u);
    EXPECT_EQ(board->selfUid(), 0u);
}

TEST_F(KitTest, ADelegateThatOverridesNothingGetsNothingWhileTheBlocksRun) {
    // A delegate of the base class that overrides nothing. The kit's own blocks still update the
    // kit and its objects.
    auto empty = std::make_shared<MtgEngineEvHandlerDelegete>();
    kit->setEngineHandler(empty);
    auto share = kitObject<MtgScreenShareObj>(4);
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(4, mtg::kMtgClientDesktop, "d", "u", mtg::kMtgUserNormal, 0);
        h->onMeetingReady();
        h->onMessage(4, reinterpret_cast<const uint8_t*>("x"), 1);
    });
    // The meeting-ready event sets the share object's room state even though the delegate ignores
    // it.
    ASSERT_TRUE(spinUntil([&] { return share->roomReady(); }));
    EXPECT_EQ(share->selfUid(), 4u);
    EXPECT_EQ(kit->selfUid(), 4u);
    engine->raise([](mtg::IMtgEngineEvHandler* h) { h->onDisconnect(1); });
    // A disconnect clears the own uid and the room-ready state.
    ASSERT_TRUE(spinUntil([&] { return kit->selfUid() == 0; }));
    EXPECT_FALSE(share->roomReady()) << "the disconnect cleared the room state";
}

// The delegate of a peer message is called on the engine thread with the engine's bytes; once the main
// thread has cleared it, no call is running or follows.
class PeerDelegate : public MtgEngineEvHandlerDelegete {
public:
    // Atomic, because onMessage writes these fields on the engine thread while the test thread
    // reads them.
    std::atomic<int> calls{0};
    std::atomic<bool> offEngineThread{false};
    std::atomic<bool> badBytes{false};
    void onMessage(qint64 uid, const char* data, qint64 len) override {
        if (!mtgkit::isEngineThread()) offEngineThread = true;
        // Checks the exact uid, length and bytes the pump sends. Any difference sets the flag
        // rather than failing inside the engine thread.
        if (uid != 3 || len != 5 || std::memcmp(data, "hello", 5) != 0) badBytes = true;
        ++calls;
    }
};

TEST_F(KitTest, PeerMessagesArriveOnTheEngineThreadAndStopWhenTheDelegateIsCleared) {
    auto delegate = std::make_shared<PeerDelegate>();
    kit->setEngineHandler(delegate);
    std::atomic<bool> stop{false};
    // Raises peer messages without pause until stopped, so messages keep arriving while the
    // delegate is cleared.
    std::thread pump([&] {
        while (!stop) {
            engine->raise([](mtg::IMtgEngineEvHandler* h) {
                uint8_t bytes[5] = {'h', 'e', 'l', 'l', 'o'};
                h->onMessage(3, bytes, 5);
            });
        }
    });
    while (delegate->calls < 50) std::this_thread::yield();
    // Clearing the delegate from the main thread. Once this returns, the test expects no onMessage
    // call to be running on the old delegate, so the count read next must stay final.
    kit->setEngineHandler({});
    const int after = delegate->calls;
    // Gives the pump 20 ms to raise more messages; none may reach the cleared delegate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    pump.join();
    EXPECT_EQ(delegate->calls.load(), after);
    EXPECT_FALSE(delegate->offEngineThread.load());
    EXPECT_FALSE(delegate->badBytes.load());
}

// Statistics.

class StatsRecorder : public MtgEngineMediaStatsObserver {
public:
    // Keeps the last value of each kind of report. Every override also counts one report, so ten
    // different callbacks give reports == 10.
    std::shared_ptr<MtgEngineVideoSendStats> videoSend, shareSend;
    std::shared_ptr<MtgEngineVideoRecvStats> videoRecv;
    std::shared_ptr<MtgEngineVideoSendBweStats> sendBwe;
    std::shared_ptr<MtgEngineVideoRecvBweStats> recvBwe;
    std::shared_ptr<MtgEngineAudioSendStats> audioSend;
    std::shared_ptr<MtgEngineAudioRecvStats> audioRecv;
    std::shared_ptr<MtgEngineOtherDataSendStats> otherSend;
    std::shared_ptr<MtgEngineOtherDataRecvStats> otherRecv;
    std::shared_ptr<MtgEngineSystemStats> system;
    int reports = 0;
    // The comma operator stores the value and then counts the report in one statement.
    void onVideoSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) override { videoSend = s, ++reports; }
    void onScreenShareSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) override {
        shareSend = s, ++reports;
    }
    void onVideoRecvStats(std::shared_ptr<MtgEngineVideoRecvStats> s) override { videoRecv = s, ++reports; }
    void onVideoSendBweStats(std::shared_ptr<MtgEngineVideoSendBweStats> s) override {
        sendBwe = s, ++reports;
    }
    void onVideoRecvBweStats(std::shared_ptr<MtgEngineVideoRecvBweStats> s) override {
        recvBwe = s, ++reports;
    }
    void onAudioSendStats(std::shared_ptr<MtgEngineAudioSendStats> s) override { audioSend = s, ++reports; }
    void onAudioRecvStats(std::shared_ptr<MtgEngineAudioRecvStats> s) override { audioRecv = s, ++reports; }
    void onOtherDataSendStats(std::shared_ptr<MtgEngineOtherDataSendStats> s) override {
        otherSend = s, ++reports;
    }
    void onOtherDataRecvStats(std::shared_ptr<MtgEngineOtherDataRecvStats> s) override {
        otherRecv = s, ++reports;
    }
    void onSystemStats(std::shared_ptr<MtgEngineSystemStats> s) override { system = s, ++reports; }
};

TEST_F(KitTest, StatisticsAreCarriedExactly) {
    auto observer = std::make_shared<StatsRecorder>();
    ASSERT_EQ(kit->setStatsObserver(observer), 0);
    engine->raise([this](mtg::IMtgEngineEvHandler*) {
        auto* o = engine->statsObserver;
        mtg::MtgEngineVideoSendStats vs;
        // The largest unsigned 32-bit values, 0xFFFFFFFF and 0x80000000, must come out positive in
        // the kit's values, so they are widened and never read as negative.
        vs.uid = 0xFFFFFFFFu;
        std::strcpy(vs.sourceID, "video-default");
        vs.bytesSent = INT64_MAX;
        vs.packetsSent = 0xFFFFFFFFu;
        vs.packetsLost = 0x80000000u;
        vs.width = 1280;
        vs.height = 720;
        vs.framerate = 30;
        vs.plisReceived = 7;
        o->onVideoSendStats(vs);
        std::memset(vs.sourceID, 'a', sizeof vs.sourceID);  // no terminator: read up to the field's end
        o->onScreenShareSendStats(vs);
        mtg::MtgEngineVideoRecvStats vr;
        vr.uid = 2;
        std::strcpy(vr.sourceID, "\xc3\x28");  // not UTF-8
        vr.bytesReceived = 5;
        vr.packetsReceived = 11;
        vr.packetsLost = 12;
        vr.width = 13;
        vr.height = 14;
        vr.framerate = 15;
        vr.plisSent = 16;
        o->onVideoRecvStats(vr);
        mtg::MtgEngineVideoSendBweStats sb{};
        sb.uid = 3;
        sb.availableSendBandwidth = 1;
        sb.targetSendBandwidth = 99;  // not carried by the kit's value
        sb.targetEncBitrate = 2;
        sb.transmitBitrate = 3;
        sb.actualEncBitrate = 4;
        sb.retransmitBitrate = 0xFFFFFFFFu;
        // INT64_MIN must survive the copy unchanged, as the check against sendBwe shows.
        sb.bucketDelay = INT64_MIN;
        o->onVideoSendBweStats(sb);
        // Aggregate order gives uid 4, an empty sourceID and 0xFFFFFFFF as the available receive
        // bandwidth.
        mtg::MtgEngineVideoRecvBweStats rb{4, {}, 0xFFFFFFFFu};
        std::strcpy(rb.sourceID, "screen");
        o->onVideoRecvBweStats(rb);
        // 32767 is the largest int16_t value; the check expects the level to stay int16_t(32767).
        mtg::MtgEngineAudioSendStats as{5, 100, 101, 102, 32767};
        o->onAudioSendStats(as);
        mtg::MtgEngineAudioRecvStats ar{6, 200, 201, 202, 32767, 203, 204, 205};
        o->onAudioRecvStats(ar);
        mtg::MtgEngineOtherDataSendStats os{300, 301};
        o->onOtherDataSendStats(os);
        mtg::MtgEngineOtherDataRecvStats orr{400, 401};
        o->onOtherDataRecvStats(orr);
        // UINT64_MAX as the total physical memory must also come through unchanged.
        mtg::MtgEngineSystemStats sys{0xFFFFFFFFu, 1, UINT64_MAX, 2, 3};
        o->onSystemStats(sys);
    });
    // Ten reports, one for each callback raised above.
    ASSERT_TRUE(spinUntil([&] { return observer->reports == 10; }));
    auto& v = *observer->videoSend;
    EXPECT_EQ(v.uid, 0xFFFFFFFFLL);
    EXPECT_EQ(v.sourceID, "video-default");
    EXPECT_EQ(v.bytesSent, INT64_MAX);
    EXPECT_EQ(v.packetsSent, 0xFFFFFFFFLL);
    EXPECT_EQ(v.packetsLost, 0x80000000LL);
    EXPECT_EQ(std::tuple(v.width, v.height, v.framerate, v.plisReceived), std::tuple(1280, 720, 30, 7));
    // 256 'a' characters: the whole field is read, and nothing past it.
    EXPECT_EQ(observer->shareSend->sourceID, QString(256, 'a'));
    auto& r = *observer->videoRecv;
    // A source id that is not UTF-8 becomes the null text, not a partly converted one.
    EXPECT_TRUE(r.sourceID.isNull());
    EXPECT_EQ(std::tuple(r.uid, r.bytesReceived, r.packetsReceived, r.packetsLost, r.width, r.height,
                         r.framerate, r.plisSent),
              std::tuple(2, 5, 11, 12, 13, 14, 15, 16));
    auto& b = *observer->sendBwe;
    EXPECT_EQ(std::tuple(b.uid, b.availableSendBandwidth, b.targetEncBitrate, b.transmitBitrate,
                         b.actualEncBitrate, b.retransmitBitrate, b.bucketDelay),
              std::tuple(3, 1, 2, 3, 4, 0xFFFFFFFFLL, INT64_MIN));
    EXPECT_EQ(std::tuple(observer->recvBwe->uid, observer->recvBwe->sourceID.toStdString(),
                         observer->recvBwe->availableReceiveBandwidth),
              std::tuple(4, std::string("screen"), 0xFFFFFFFFLL));
    auto& a = *observer->audioSend;
    EXPECT_EQ(std::tuple(a.uid, a.bytesSent, a.packetsSent, a.packetsLost, a.inputLevel),
              std::tuple(5, 100, 101, 102, int16_t(32767)));
    auto& ar = *observer->audioRecv;
    EXPECT_EQ(std::tuple(ar.uid, ar.bytesReceived, ar.packetsReceived, ar.packetsLost, ar.outputLevel,
                         ar.decodingNormal, ar.decodingPLC, ar.decodingPLCCNG),
              std::tuple(6, 200, 201, 202, int16_t(32767), 203, 204, 205));
    EXPECT_EQ(std::tuple(observer->otherSend->bytesSent, observer->otherSend->bytesLost),
              std::tuple(300, 301));
    EXPECT_EQ(std::tuple(observer->otherRecv->bytesReceived, observer->otherRecv->bytesLost),
              std::tuple(400, 401));
    auto& s = *observer->system;
    EXPECT_EQ(std::tuple(s.totalCpuUsage, s.idleCpuUsage, s.totalPhys, s.workingSetSize, s.memoryLoad),
              std::tuple(0xFFFFFFFFLL, 1, UINT64_MAX, 2, 3));
}

// Device kits.

TEST_F(KitTest, AudioDeviceKit) {
    auto audio = kitObject<MtgAudioDeviceManagerObj>(1);
    ASSERT_TRUE(audio);
    QString id, name;
    // Index 1 of the fake record devices gives the id "mic-1" and the name "USB".
    EXPECT_EQ(audio->recordDeviceInfo(1, &id, &name), 0);
    EXPECT_EQ(std::pair(id, name), std::pair(QString("mic-1"), QString("USB")));
    // Index 2 answers 502 and overwrites both outputs with empty text, replacing the "mic-1" and
    // "USB" from the call before.
    EXPECT_EQ(audio->recordDeviceInfo(2, &id, &name), 502);
    EXPECT_EQ(std::pair(id, name), std::pair(QString(""), QString("")));
    // A null id output answers 3.
    EXPECT_EQ(audio->recordDeviceInfo(0, nullptr, &name), 3);
    // An empty playback id answers 3, while an empty record id is accepted and passed to the
    // engine as it is.
    EXPECT_EQ(audio->setPlaybackDevice(""), 3);
    EXPECT_EQ(audio->setRecordDevice(""), 0);
    EXPECT_EQ(engine->audio.selectedRecord, "");
    // Starts with all bits set, so reading 42 proves the getter wrote the value.
    quint64 volume = ~quint64(0);
    EXPECT_EQ(audio->recordDeviceVolume(&volume), 0);
    EXPECT_EQ(volume, 42u);
    EXPECT_EQ(audio->startPlaybackDeviceTest(""), 3);
    // An empty path answers 3; this path is passed on and answers 5.
    EXPECT_EQ(audio->startPlaybackDeviceTest("/tmp/x.wav"), 5);
    EXPECT_EQ(audio->setPlaybackDeviceMute(true), 0);
    EXPECT_TRUE(audio->playbackDeviceMute());
    std::atomic<int64_t> fromWorker{-1};
    // A device count read from a worker thread still gives the engine's 2.
    std::thread worker([&] { fromWorker = audio->recordDevicesCount(); });
    ASSERT_TRUE(spinUntil([&] { return fromWorker != -1; }));
    worker.join();
    EXPECT_EQ(fromWorker.load(), 2);
}

// Log classes.

TEST(MtgLogClassesTest, LocalLinesKeepTheirTextAndLevel) {
    // Captures from the detail level down, so the debug line is kept too.
    CRtLogCapture capture(RT_LOG_DETAIL);
    MtgLogLocal::info("[app],local info line");
    MtgLogLocal::error("[app],local error line");
    MtgLogLocal::debug("[app],local debug line");
    auto lines = capture.linesWithLevels();
    // Returns the level of the first captured line that contains the text, or -1 if no line does.
    auto find = [&](const std::string& text) {
        for (auto& l : lines)
            if (l.second.find(text) != std::string::npos) return l.first;
        return -1;
    };
    EXPECT_EQ(find("[app],local info line"), RT_LOG_INFO);
    EXPECT_EQ(find("[app],local error line"), RT_LOG_ERROR);
    // A debug line is logged at RT_LOG_DETAIL.
    EXPECT_EQ(find("[app],local debug line"), RT_LOG_DETAIL);
}

}  // namespace
