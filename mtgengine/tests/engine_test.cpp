// The engine object on the in-process collaboration engine: entry points, initialisation, interface ids,
// options, destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FakeTyxEngine.h"
#include "RtLogCapture.h"
#include "config/MtgConfig.h"
#include "config/MtgSiteSecret.h"
#include "control/MtgControlImpl.h"
#include "modules/MtgModuleCores.h"
#include "mtg/MtgEngine.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtThread.h"
#include "user/MtgUserManagerImpl.h"

namespace {

using mtgtest::FakeTyxEngine;

// Counts the events that reach the meeting core's handler.
class CountingHandler : public mtg::IMtgEngineEvHandler {
public:
    std::atomic<int> userJoins{0};
    std::atomic<int> userLeaves{0};
    void onCreateMeeting(uint64_t, int32_t) override {}
    void onCloseMeeting(int32_t) override {}
    void onJoinMeeting(uint32_t, mtg::MtgClientType, const char*, const char*, mtg::MtgUserType,
                       int32_t) override {}
    void onMeetingReady() override {}
    void onLeaveMeeting(int32_t) override {}
    void onUserJoin(uint32_t, mtg::MtgClientType, const char*, const char*, mtg::MtgUserType) override {
        ++userJoins;
    }
    void onUserLeave(uint32_t, mtg::MtgUserLeaveCause) override { ++userLeaves; }
    void onModifyVideoSourceName(uint32_t, const char*, const char*, const char*) override {}
    void onLocalModifyVideoSourceName(const char*, const char*, const char*) override {}
    void onLocalOpenAudioResult(mtg::MtgMediaError) override {}
    void onLocalOpenVideoResult(const char*, mtg::MtgMediaError) override {}
    void onRemoteOpenAudioResult(uint32_t, mtg::MtgMediaError) override {}
    void onRemoteOpenVideoResult(uint32_t, const char*, mtg::MtgMediaError) override {}
    void onLocalAudioStatus(mtg::MtgDeviceStatus) override {}
    void onLocalVideoStatus(const char*, mtg::MtgDeviceStatus) override {}
    void onRemoteAudioStatus(uint32_t, mtg::MtgDeviceStatus) override {}
    void onRemoteVideoStatus(uint32_t, const char*, mtg::MtgDeviceStatus,
                             mtg::MtgOperateVideoCause) override {}
    void onFirstVideoFrame(const char*, int32_t, int32_t, mtg::MtgVideoRotation) override {}
    void onVideoSizeChanged(const char*, uint32_t, uint32_t, mtg::MtgVideoRotation) override {}
    void onAudioDeviceStateChanged(const char*, mtg::MtgAudioDeviceType, mtg::MtgAudioDeviceState) override {}
    void onVideoDeviceStateChanged(const char*, mtg::MtgVideoDeviceType, mtg::MtgVideoDeviceState) override {}
    void onRecordVolumeIndication(uint32_t) override {}
    void onPlaybackVolumeIndication(uint32_t) override {}
    void onUserFirstVideoFrame(uint32_t, const char*, int32_t, int32_t, mtg::MtgVideoRotation) override {}
    void onUserVideoSizeChanged(uint32_t, const char*, uint32_t, uint32_t, mtg::MtgVideoRotation) override {}
    void onUserAudioVolumeIndication(uint32_t, uint32_t) override {}
    void onActiveSpeaker(const uint32_t*, uint32_t) override {}
    void onNetworkQuality(uint32_t, uint32_t) override {}
    void onMessage(uint32_t, const uint8_t*, uint32_t) override {}
    void onChat(uint32_t, const char*, uint32_t, const char*, const char*, uint32_t) override {}
    void onDisconnect(int32_t) override {}
    void onMeetingFailover(mtg::MtgFailoverState) override {}
};

uint64_t EngineThreadId() {
    return CRtThreadManager::Instance()->GetDefaultNetworkThread()->GetThreadId();
}

// An initialised engine object on a fake collaboration engine.
class EngineTest : public ::testing::Test {
protected:
    // The fake is created on the heap and handed to the factory. Setup only finishes if initialize
    // returns 0; a failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        fake = new FakeTyxEngine();
        engine = std::make_unique<mtg::MtgEngineImpl>(mtgtest::FakeTyxFactory(fake));
        ASSERT_EQ(engine->initialize("site-key", &handler), 0);
    }
    // The handler is declared before the engine, so the engine is destroyed first. The handler
    // therefore outlives the engine, which holds a pointer to it.
    CountingHandler handler;
    FakeTyxEngine* fake = nullptr;  // owned by the engine
    std::unique_ptr<mtg::MtgEngineImpl> engine;
};

// ----- entry points -----

TEST(EntryPointsTest, VersionAndDestroy) {
    // Both calls return the same pointer, so the version text is one stored buffer and is not
    // rebuilt on each call.
    const char* v1 = getMtgVersion();
    const char* v2 = getMtgVersion();
    EXPECT_EQ(v1, v2);
    // The text must be a JSON object with exactly two keys, each equal to its library constant.
    auto j = nlohmann::json::parse(v1);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j.value("ver", ""), mtg::kVersion);
    EXPECT_EQ(j.value("date", ""), mtg::kBuildDate);
    EXPECT_EQ(std::string(v1), R"({"date":"20200911.08f593f","ver":"5.9.10"})");
    // Destroying a null engine returns 3, the same code that getInterface returns for bad
    // arguments.
    EXPECT_EQ(destroyMtgEngine(nullptr), 3);
    EXPECT_EQ(setMtgLogLevel(2), 0);
    mtg::IMtgEngine* e = createMtgEngine();
    ASSERT_NE(e, nullptr);
    // An engine that was created but never initialised can still be destroyed, with result 0.
    EXPECT_EQ(destroyMtgEngine(e), 0);  // never initialised
}

// No initialize call is made here. The fake is passed in only so that construction has a
// collaboration engine.
TEST(EntryPointsTest, OperationsBeforeInitialize) {
    mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(new FakeTyxEngine()));
    // p starts non-null, which proves that getInterface writes null into it while still returning
    // 0.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(engine.getInterface(mtg::kMtgIidMtgControl, &p), 0);
    EXPECT_EQ(p, nullptr);
    unsigned char b = 1;
    // Each operation that needs an initialised engine returns 6 at this point.
    EXPECT_EQ(engine.setOption(mtg::kMtgOptionLocalVideoMirror, &b, 1), 6);
    EXPECT_EQ(engine.leaveMeeting(), 6);
    EXPECT_EQ(engine.setStatsObserver(nullptr), 6);
}

// ----- initialisation -----

TEST_F(EngineTest, InitialisesOnTheEngineThread) {
    // The fake records every call with the calling thread's id and its arguments as text. Exactly
    // one initialize is expected, made on the engine thread with the site key.
    auto init = fake->calls("initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].threadId, EngineThreadId());
    EXPECT_EQ(init[0].args, "site-key");
    EXPECT_EQ(engine->engineThread()->GetThreadId(), EngineThreadId());
    // The engine registers itself as the fake's event handler, so collaboration events reach it
    // directly.
    EXPECT_EQ(fake->handler(), static_cast<tyx::ITyxEngineEvHandler*>(engine.get()));
    EXPECT_EQ(engine->config()->getSiteKey(), "site-key");
    // Two calls return the same self-user value, so that record is created once and kept.
    EXPECT_EQ(engine->users()->getSelfUserInfo(), engine->users()->getSelfUserInfo());
    // Every module interface of the collaboration engine was asked for.
    for (int id : {1, 2, 4, 5, 7, 8}) {
        bool asked = false;
        // A module counts as requested if any getInterface record carries that id as decimal text.
        for (const auto& c : fake->calls("getInterface")) asked |= c.args == std::to_string(id);
        EXPECT_TRUE(asked) << id;
    }
    // The live core's layout handler is the engine itself.
    EXPECT_EQ(engine->live()->layoutHandler(), static_cast<mtg::IMtgLiveLayoutHandler*>(engine.get()));
}

TEST_F(EngineTest, SecondInitializeIsRefused) {
    CRtLogCapture log(5);
    CountingHandler other;
    // A second initialize returns 8 and does not reach the fake again. The join raised afterwards
    // goes only to the first handler, so the handler was not replaced.
    EXPECT_EQ(engine->initialize("other", &other), 8);
    EXPECT_TRUE(log.has("kErrorAlreadyInitialized"));
    EXPECT_EQ(fake->count("initialize"), 1);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(4, "Ann", ""); });
    EXPECT_EQ(handler.userJoins, 1);
    EXPECT_EQ(other.userJoins, 0);
}

// Two failure paths are tested. A factory that yields no engine gives 4, and the fake's refusal
// code 7 is passed through unchanged. In both cases the engine builds no modules, yet it counts as
// initialised: a second initialize gives 8 while options still give 6.
TEST(EngineInitTest, FailuresLeaveNoModules) {
    struct Case {
        const char* name;
        bool create;
        int tyxResult;
        int expected;
    };
    for (const Case& c : {Case{"not created", false, 0, 4}, Case{"init refused", true, 7, 7}}) {
        // The case "not created" hands a null pointer to the factory, so there is no fake to
        // configure.
        FakeTyxEngine* fake = c.create ? new FakeTyxEngine() : nullptr;
        if (fake) fake->setResult("initialize", c.tyxResult);
        CountingHandler handler;
        mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(fake));
        EXPECT_EQ(engine.initialize("k", &handler), c.expected) << c.name;
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(engine.getInterface(mtg::kMtgIidMtgControl, &p), 0) << c.name;
        EXPECT_EQ(p, nullptr) << c.name;
        EXPECT_EQ(engine.initialize("k", &handler), 8) << c.name;  // can only be destroyed now
        unsigned char b = 0;
        EXPECT_EQ(engine.setOption(mtg::kMtgOptionRenderHardware, &b, 1), 6) << c.name;
    }
}

// ----- interface ids -----

TEST_F(EngineTest, InterfaceIds) {
    std::vector<void*> seen;
    // seen[i] holds the interface for id i+1, so seen[4] is id 5 and seen[7] is id 8.
    for (int id = 1; id <= 8; ++id) {
        void* p = nullptr;
        EXPECT_EQ(engine->getInterface(static_cast<mtg::MtgInterfaceIdType>(id), &p), 0) << id;
        EXPECT_NE(p, nullptr) << id;
        seen.push_back(p);
    }
    // One control object implements two interfaces, so the two base-class pointers differ even
    // though they lead to the same object.
    EXPECT_NE(seen[4], seen[7]);  // two faces of the one control object
    // Each void* is first cast back to the interface type it was stored as and only then down to
    // the implementation. Casting it straight to the implementation would skip the base-class
    // adjustment.
    EXPECT_EQ(static_cast<mtg::MtgControlImpl*>(static_cast<mtg::IMtgControl*>(seen[4])), engine->control());
    EXPECT_EQ(static_cast<mtg::MtgControlImpl*>(static_cast<mtg::IEduControl*>(seen[7])), engine->control());
    EXPECT_EQ(static_cast<mtg::CMtgWhiteboardImpl*>(static_cast<mtg::IMtgWhiteboard*>(seen[6])),
              engine->whiteboard());
    EXPECT_EQ(static_cast<mtg::CMtgLiveImpl*>(static_cast<mtg::IMtgLive*>(seen[5])), engine->live());
    // The cores hold the collaboration engine's matching interfaces.
    EXPECT_EQ(engine->whiteboard()->tyxWhiteboard(), &fake->whiteboard);
    EXPECT_EQ(engine->live()->tyxLive(), &fake->live);
    auto* rec = static_cast<mtg::MtgSvrRecordImpl*>(static_cast<mtg::IMtgSvrRecord*>(seen[2]));
    EXPECT_EQ(rec->tyxRecord(), &fake->record);
    auto* share = static_cast<mtg::CScreenShareImpl*>(static_cast<mtg::IMtgScreenShare*>(seen[3]));
    EXPECT_EQ(share->tyxShare(), &fake->share);
    auto* audio =
        static_cast<mtg::CMtgAudioDeviceManagerImpl*>(static_cast<mtg::IMtgAudioDeviceManager*>(seen[0]));
    EXPECT_EQ(audio->tyxManager(), &fake->audio);

    // Ids outside 1..8 return 3 and log the rejected value.
    CRtLogCapture log(5);
    for (int id : {0, 9, -1, 1000}) {
        void* p = nullptr;
        EXPECT_EQ(engine->getInterface(static_cast<mtg::MtgInterfaceIdType>(id), &p), 3) << id;
        EXPECT_TRUE(log.has("invalid iid " + std::to_string(id))) << id;
    }
    // A null out-pointer gives 3 for every id from 0 to 9, valid ids included.
    for (int id = 0; id <= 9; ++id)
        EXPECT_EQ(engine->getInterface(static_cast<mtg::MtgInterfaceIdType>(id), nullptr), 3) << id;
}

TEST(EngineInitTest, MissingCollaborationInterfacesGiveNullCores) {
    auto* fake = new FakeTyxEngine();
    // Every getInterface call on the fake now returns 5. Initialisation still succeeds, and the
    // cores are built holding null collaboration interfaces.
    fake->setResult("getInterface", 5);
    CountingHandler handler;
    mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(fake));
    ASSERT_EQ(engine.initialize("k", &handler), 0);
    EXPECT_EQ(engine.whiteboard()->tyxWhiteboard(), nullptr);
    EXPECT_EQ(engine.live()->tyxLive(), nullptr);
}

// ----- signals -----

TEST_F(EngineTest, ControlSignalsReachTheWhiteboardOnce) {
    auto* control = engine->control();
    // Each signal has exactly one connection; wiring the whiteboard twice would show 2 here.
    EXPECT_EQ(control->sigModifyPresenter.connection_count(), 1u);
    EXPECT_EQ(control->sigModifyMeetingSyncInfo.connection_count(), 1u);
    EXPECT_EQ(control->sigModifyMeetingSyncType.connection_count(), 1u);
    EXPECT_EQ(control->sigModifyFollowPresenterType.connection_count(), 1u);
    // The second argument, 7, becomes the whiteboard's presenter.
    control->sigModifyPresenter(1, 7);
    control->sigModifyMeetingSyncType(mtg::kMtgSyncFollow);
    control->sigModifyFollowPresenterType(mtg::kMtgSyncFollow);
    mtg::MtgSyncInfo info;
    info.module = 2;
    info.pageId = 9;
    control->sigModifyMeetingSyncInfo(&info);
    EXPECT_EQ(engine->whiteboard()->presenter(), 7u);
    EXPECT_EQ(engine->whiteboard()->syncType(), mtg::kMtgSyncFollow);
    EXPECT_EQ(engine->whiteboard()->followPresenterType(), mtg::kMtgSyncFollow);
    // Raised outside the dispatcher, the sync info has no writer: nobody follows it.
    EXPECT_EQ(engine->whiteboard()->presenterSyncInfo().pageId, 0u);
    EXPECT_EQ(engine->whiteboard()->presenterSyncInfo().module, -1);
}

// ----- options -----

struct OptionCase {
    const char* name;
    // This is a raw number, cast to MtgOptionType when the call is made.
    int type;
    std::string data;  // "<null>" for a null pointer
    int size;          // -1: the data's length
    int expected;
    const char* tyxCall;  // expected setOption record on the collaboration engine, or null for none
};

TEST_F(EngineTest, Options) {
    // Type 0 is kept in the config and never forwarded. It is refused with 3 when the size is
    // zero, the pointer is null or the address is not a web address. Forwarded options record
    // "type,size,value". For example, option 1 with byte 1 becomes "2,1,1", so that option changes
    // number, while 8 and 11 keep theirs. Types 2 and 12 return 5.
    const std::vector<OptionCase> cases{
        {"server address", 0, "http://127.0.0.1:8080", -1, 0, nullptr},
        {"server address size 0", 0, "http://x", 0, 3, nullptr},
        {"server address null", 0, "<null>", 5, 3, nullptr},
        {"server address not web", 0, "file:///etc/passwd", -1, 3, nullptr},
        {"mirror", 1, "\x01", 1, 0, "2,1,1"},
        {"mirror null", 1, "<null>", 1, 3, nullptr},
        {"hardware", 8, std::string(1, '\0'), 1, 0, "8,1,0"},
        {"hardware size 0", 8, "\x01", 0, 3, nullptr},
        {"area", 11, "eu", -1, 0, "11,2,eu"},
        {"area size 0", 11, "eu", 0, 3, nullptr},
        {"proxy 1539", 9, std::string(1539, 'a'), -1, 3, nullptr},
        {"proxy null", 9, "<null>", 1540, 3, nullptr},
        {"unsupported 2", 2, "\x01", 1, 5, nullptr},
        {"unsupported 12", 12, "\x01", 1, 5, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh log capture and a cleared call record, so its checks see only its
        // own effects.
        CRtLogCapture log(5);
        fake->clearCalls();
        std::string data = c.data;
        void* p = c.data == "<null>" ? nullptr : static_cast<void*>(data.data());
        // A size of -1 takes the data's length. For example, "eu" gives 2, which matches the
        // record "11,2,eu".
        uint32_t size = c.size < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(c.size);
        EXPECT_EQ(engine->setOption(static_cast<mtg::MtgOptionType>(c.type), p, size), c.expected) << c.name;
        if (c.tyxCall) {
            EXPECT_EQ(fake->lastArgs("setOption"), c.tyxCall) << c.name;
        } else {
            EXPECT_EQ(fake->count("setOption"), 0) << c.name;
        }
        if (c.expected == 5) {
            EXPECT_TRUE(log.has("Not support option type: " + std::to_string(c.type))) << c.name;
        }
    }
    // Only the first case was accepted. The refused addresses that followed did not overwrite it.
    EXPECT_EQ(engine->config()->getServerURI(), "http://127.0.0.1:8080");
}

TEST_F(EngineTest, RefusedOptionsReportTheRefusal) {
    // The fake now refuses every setOption with 3, and the engine passes that code through for
    // each forwarded option.
    fake->setResult("setOption", 3);
    unsigned char b = 1;
    EXPECT_EQ(engine->setOption(mtg::kMtgOptionLocalVideoMirror, &b, 1), 3);
    EXPECT_EQ(engine->setOption(mtg::kMtgOptionRenderHardware, &b, 1), 3);
    char area[] = "eu";
    EXPECT_EQ(engine->setOption(mtg::kMtgOptionArea, area, 2), 3);
    mtg::MtgProxyInfo proxy;
    proxy.type = 1;
    std::strcpy(proxy.address, "127.0.0.1:1080");
    EXPECT_EQ(engine->setOption(mtg::kMtgOptionProxy, &proxy, sizeof proxy), 3);
    // The web client keeps the proxy it had: both engines go the same way.
    EXPECT_EQ(engine->rest()->proxyInfo().type, 0);
    // The web client keeps its default proxy (type 0, empty address), so it is updated only after
    // the collaboration engine accepts the proxy.
    EXPECT_STREQ(engine->rest()->proxyInfo().address, "");
}

TEST_F(EngineTest, ProxyRecordReachesBothClientsTerminated) {
    CRtLogCapture log(5);
    mtg::MtgProxyInfo proxy;
    proxy.type = 1;
    std::memset(proxy.address, 'a', sizeof proxy.address);  // no terminating zero in the field
    std::strcpy(proxy.username, "user");
    std::strcpy(proxy.password, "proxy-pass-123");
    ASSERT_EQ(engine->setOption(mtg::kMtgOptionProxy, &proxy, sizeof proxy), 0);
    const auto& kept = engine->rest()->proxyInfo();
    EXPECT_EQ(kept.type, 1);
    // The kept address has its last byte forced to zero, so it holds one character fewer than the
    // field's size.
    EXPECT_EQ(std::strlen(kept.address), sizeof kept.address - 1);
    EXPECT_STREQ(kept.username, "user");
    EXPECT_STREQ(kept.password, "proxy-pass-123");
    // The forwarded record carries 1023 'a's, so the copy sent to the collaboration engine is
    // terminated the same way as the web client's.
    EXPECT_EQ(fake->lastArgs("setOption"), "9,1540,1," + std::string(1023, 'a') + ",user,proxy-pass-123");
    // The password reaches both clients but must not appear in any log line.
    EXPECT_FALSE(log.has("proxy-pass-123")) << log.text();
}

TEST_F(EngineTest, OperationFromTheEngineThreadRunsDirectly) {
    unsigned char b = 1;
    // RtRunOnThreadSyn runs the lambda on the engine thread and returns its value. setOption
    // called there must run in place rather than post to its own thread and wait.
    int r = RtRunOnThreadSyn(engine->engineThread(),
                             [&] { return engine->setOption(mtg::kMtgOptionLocalVideoMirror, &b, 1); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(fake->calls("setOption").back().threadId, EngineThreadId());
    // From another thread the call is carried over to the engine thread.
    EXPECT_EQ(engine->setOption(mtg::kMtgOptionRenderHardware, &b, 1), 0);
    EXPECT_EQ(fake->calls("setOption").back().threadId, EngineThreadId());
}

TEST_F(EngineTest, StatsObserverRegistration) {
    // Any non-null address will do; the test never dereferences it.
    auto* observer = reinterpret_cast<mtg::IMtgEngineMediaStatsObserver*>(0x10);
    EXPECT_EQ(engine->setStatsObserver(observer), 0);
    // The engine registers itself with the fake, not the caller's pointer, and registering null
    // removes it.
    EXPECT_EQ(fake->statsObserver(), static_cast<tyx::ITyxEngineMediaStatsObserver*>(engine.get()));
    EXPECT_EQ(engine->setStatsObserver(nullptr), 0);
    EXPECT_EQ(fake->statsObserver(), nullptr);
}

// ----- room events kept by the engine -----

TEST_F(EngineTest, ConferenceHandleAndUsers) {
    // The events are delivered in order.
    fake->raise([](tyx::ITyxEngineEvHandler* h) {
        h->onRoomInfo(0x1234);
        h->onUserJoin(4, "Ann", "");
        h->onUserJoin(4, "Ann again", "");  // repeated: the one record is updated
        // The handler sees all three joins, but the repeated uid 4 leaves the user list at two
        // entries.
        h->onUserJoin(6, "Bob", "");
        // A leave for an unknown uid is not forwarded, so the leave count stays 0.
        h->onUserLeave(9, tyx::kUserLeaveQuit);  // unknown uid: nothing
    });
    EXPECT_EQ(engine->conferenceHandle(), 0x1234u);
    EXPECT_EQ(engine->control()->conferenceHandle(), 0x1234u) << "the control writes to the room's conference";
    EXPECT_EQ(engine->users()->users().size(), 2u);
    EXPECT_EQ(handler.userJoins, 3);
    EXPECT_EQ(handler.userLeaves, 0);
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserLeave(4, tyx::kUserLeaveQuit); });
    EXPECT_EQ(handler.userLeaves, 1);
    // The leave for uid 4 is forwarded and also removes that user's record.
    EXPECT_EQ(engine->users()->getUserInfo(4), nullptr);
    CRtLogCapture log(5);
    // Info for an unknown uid is only logged; no record is created.
    fake->raise([](tyx::ITyxEngineEvHandler* h) { h->onUserInfo(77, "Who", "{}"); });
    EXPECT_TRUE(log.has("not find user, uid = 77"));
}

// ----- destruction -----

TEST(EngineDestroyTest, DestroyWithEventsStillQueued) {
    auto* fake = new FakeTyxEngine();
    // The alive flag is shared with the fake and outlives it. It turns false when the engine
    // deletes the fake.
    auto alive = fake->aliveFlag();
    CountingHandler handler;
    auto* engine = new mtg::MtgEngineImpl(mtgtest::FakeTyxFactory(fake));
    ASSERT_EQ(engine->initialize("k", &handler), 0);
    CRtThread* thread = engine->engineThread();

    // Hold the engine thread, queue the teardown behind the holder, then queue events behind the teardown.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The flag is atomic so that the spin loop below sees the store made on the engine thread.
    std::atomic<bool> holding{false};
    // The lambda captures the shared_future by value, so it stays valid for as long as the task
    // waits.
    RtPostToThread(thread, [released, &holding] {
        holding = true;
        released.wait();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread destroyer([engine] { EXPECT_EQ(destroyMtgEngine(engine), 0); });
    // One pending task means the destroyer's teardown is queued.
    while (thread->GetEventQueue()->GetPendingNum() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t uid = 1; uid <= 20; ++uid)
        fake->post([uid](tyx::ITyxEngineEvHandler* h) { h->onUserJoin(uid, "late", ""); });
    release.set_value();
    destroyer.join();
    RtRunOnThreadSyn(thread, [] {});  // the queued events have run (or been dropped) by now
    EXPECT_FALSE(alive->load());
    // No late join reached the handler, so events queued behind the teardown are dropped or
    // ignored after destruction.
    EXPECT_EQ(handler.userJoins, 0);
}

TEST(EngineDestroyTest, DestroyFromTheEngineThread) {
    auto* fake = new FakeTyxEngine();
    auto alive = fake->aliveFlag();
    CountingHandler handler;
    auto* engine = new mtg::MtgEngineImpl(mtgtest::FakeTyxFactory(fake));
    ASSERT_EQ(engine->initialize("k", &handler), 0);
    // Destroying from the engine thread itself returns 0 without waiting on that thread, and the
    // fake is still deleted.
    EXPECT_EQ(RtRunOnThreadSyn(engine->engineThread(), [engine] { return destroyMtgEngine(engine); }), 0);
    EXPECT_FALSE(alive->load());
}

// ----- the site secret -----

TEST(SiteSecretTest, SettingAndDefault) {
    bool valid = false;
    // A 32-character secret is returned as given and marked valid.
    EXPECT_EQ(mtg::MtgSiteSecretFrom("0123456789abcdef0123456789abcdef", &valid),
              "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(valid);
    // A null input gives a 32-character fallback and marks the result invalid.
    const std::string fallback = mtg::MtgSiteSecretFrom(nullptr, &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(fallback.size(), 32u);
    // Empty, short, 31-character, space-containing and 33-character inputs all give the same
    // fallback and are marked invalid.
    for (const char* bad : {"", "short", "0123456789abcdef0123456789abcde",
                            "0123456789abcdef 123456789abcdef", "0123456789abcdef0123456789abcdef0"}) {
        EXPECT_EQ(mtg::MtgSiteSecretFrom(bad, &valid), fallback) << bad;
        EXPECT_FALSE(valid) << bad;
    }
    // The test process sets the secret in its environment.
    EXPECT_EQ(mtg::MtgSiteSecret(), "Zq8q7Ar7Jn8Ru2Rh1Ri4Qp9Te3Zz5Kg6");
}

TEST(SiteSecretTest, NeverInTheLog) {
    // The secret comes from MtgSiteSecret(), which reads the test process's environment.
    const std::string secret = mtg::MtgSiteSecret();
    CRtLogCapture log(5);
    CountingHandler handler;
    {
        // A site key that happens to carry the secret is logged without it.
        mtg::MtgEngineImpl engine(mtgtest::FakeTyxFactory(new FakeTyxEngine()));
        ASSERT_EQ(engine.initialize(("key-" + secret).c_str(), &handler), 0);
        EXPECT_EQ(engine.config()->getSiteKey(), "key-" + secret);
        // The token text is incomplete JSON that contains the secret. Even when decoding it, the
        // secret must not be logged.
        engine.config()->decodeMeetingTokenData("{\"siteSecret\":\"" + secret + "\",");
    }
    EXPECT_TRUE(log.has("mtg version:")) << log.text();
    // The key is logged masked as "***"; neither its "key-" prefix nor the secret appears anywhere
    // in the log.
    EXPECT_TRUE(log.has("appKey=***")) << log.text();
    EXPECT_FALSE(log.has("key-")) << "the site key is not written either";
    EXPECT_FALSE(log.has(secret)) << log.text();
}

}  // namespace
