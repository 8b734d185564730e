// The engine's object facade over a stand-in engine, under the offscreen Qt platform: life cycle, the
// main-thread rule, delivery of events, canvases, options, module objects and statistics values.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "TyxEngineKit.h"
#include "RtLogCapture.h"
#include "TyxKitMain.h"
#include "facade_fakes.h"
#include "render_test_support.h"
#include "rtutil/RtThread.h"
#include "tyx/TyxRoomTypes.h"

using facadetest::FakeEngine;
using rendertest::waitFor;

namespace {

// Set by the factory when the kit creates an engine and set back to null by the deleter, so tests
// reach the current fake through it and can see when it is gone.
FakeEngine* g_engine = nullptr;

// Collects every line the kit writes to its console hook for as long as it lives; has() looks for
// an exact whole line.
class ConsoleLines {
public:
    ConsoleLines() {
        // The hook captures this, so the destructor must remove it before the object goes.
        tyxkit::setKitConsoleHook([this](const std::string& l) {
            // Locked so that has() can read while the hook appends.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(l);
        });
    }
    ~ConsoleLines() { tyxkit::setKitConsoleHook(nullptr); }
    bool has(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Runs every kit test against FakeEngine: the factory is installed before the shared kit is
// fetched, and TearDown destroys any engine, waits up to 5 s for the teardown, and removes the
// factory again.
class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        rendertest::qtApp();
        TyxEngineKit::setEngineFactory(
            [] {
                g_engine = new FakeEngine;
                return static_cast<tyx::ITyxEngine*>(g_engine);
            },
            [](tyx::ITyxEngine* e) {
                // The deleter releases the fake and clears g_engine, which is how a test sees that
                // destroy released the engine.
                delete static_cast<FakeEngine*>(e);
                g_engine = nullptr;
                return 0;
            });
        kit = TyxEngineKit::shareInstance();
    }
    void TearDown() override {
        if (kit->engineCreated()) kit->destroy();
        ASSERT_TRUE(waitFor([&] { return kit->teardownDone(); }, 5000));
        // Reached only when teardownDone came true within the wait, since a failed ASSERT returns
        // from TearDown.
        TyxEngineKit::setEngineFactory(nullptr, nullptr);
    }
    // Everything posted to the main thread so far has run.
    static void drain() {
        // A second pass also runs the calls that handlers in the first pass posted to the main
        // thread.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    TyxEngineKit* kit = nullptr;
    ConsoleLines console;
};

// ---- life cycle
// ---------------------------------------------------------------------------------------------

// Texts from the engine: bytes that are not UTF-8 (a character cut at the end among them) give a null text.
TEST(FacadeText, KitTextIsNullForBytesThatAreNotUtf8) {
    struct Case {
        const char* bytes;
        bool null;
    };
    // Each case pairs bytes with whether kitText must give a null QString; the ones that are not
    // null must equal Qt's own UTF-8 decoding.
    const Case cases[] = {{"Ann", false},         {"", false},           {"\xE6\x9D\x8E", false},
                          {"cut \xE6\x9D", true}, {"cut \xC3", true},    {"bad \xFF x", true},
                          {"\xC0\xBC", true},     {"\xED\xA0\x80", true}};
    for (const Case& c : cases) {
        const QString text = tyxkit::kitText(c.bytes);
        // On failure the bytes are printed in hex to name the case.
        EXPECT_EQ(text.isNull(), c.null) << QByteArray(c.bytes).toHex().toStdString();
        if (!c.null) {
            EXPECT_EQ(text, QString::fromUtf8(c.bytes));
        }
    }
    // isEmpty also holds for a null QString, so this only checks that null input gives no
    // characters.
    EXPECT_TRUE(tyxkit::kitText(nullptr).isEmpty());
}

TEST_F(Facade, CreateDestroyAndCreateAgainInTheSameTurnAndAfterIt) {
    EXPECT_EQ(kit->create("key"), 0);
    EXPECT_EQ(g_engine->key, "key");
    // A second create while an engine exists answers 8 and keeps the first engine.
    EXPECT_EQ(kit->create("key"), 8);
    EXPECT_EQ(kit->destroy(), 0);
    EXPECT_FALSE(kit->engineCreated());
    // The teardown step has not run yet: a new engine waits for it.
    EXPECT_EQ(kit->create("key"), 6);
    EXPECT_TRUE(console.has("ERROR,not destroy engine"));
    // With no engine and the teardown still pending, destroy answers 6 as well.
    EXPECT_EQ(kit->destroy(), 6);
    // The teardown posted to the main thread runs here; the adapters' destructors write the
    // console lines checked below.
    drain();
    EXPECT_TRUE(kit->teardownDone());
    EXPECT_TRUE(console.has("~TyxEngineEvHandlerImpl"));
    EXPECT_TRUE(console.has("~TyxEngineMediaStatsObserverImpl"));
    EXPECT_TRUE(console.has("-[TyxScreenShareObj dealloc]"));
    EXPECT_EQ(kit->create("key"), 0);
}

TEST_F(Facade, OperationsNeedAnEngineButVersionAndLogLevelDoNot) {
    QWidget view;
    // Before create, every engine call answers 6 and reaches no engine.
    EXPECT_EQ(kit->joinRoom("", "room", 1, "Ann", ""), 6);
    EXPECT_EQ(kit->leaveRoom(), 6);
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(&view, 1, 1, "", "s"), 6);
    EXPECT_EQ(kit->setOption(0, QVariant(QStringLiteral("x"))), 6);
    std::shared_ptr<TyxKitModule> out;
    EXPECT_EQ(kit->interface(4, &out), 6);
    // version and setLogLevel work with no engine at all.
    EXPECT_TRUE(kit->version().contains("ver"));
    EXPECT_EQ(kit->setLogLevel(3), 0);
    ASSERT_EQ(kit->create("key"), 0);
    EXPECT_EQ(kit->destroy(), 0);
    // After destroy the kit answers 6 again, just as before create.
    EXPECT_EQ(kit->startAudio(), 6);
}

TEST_F(Facade, RefusedCreationStillHoldsAnEngineUntilDestroy) {
    // The fake refuses initialization for this key with 101; the kit passes that on but still
    // holds the engine, so a further create answers 8 until destroy.
    EXPECT_EQ(kit->create("refuse"), 101);
    EXPECT_TRUE(kit->engineCreated());
    EXPECT_EQ(kit->create("key"), 8);
    EXPECT_EQ(kit->destroy(), 0);
}

TEST_F(Facade, ConfigurationFillsTheEngineRecordAndRefusesTextsThatDoNotFit) {
    TyxEngineConfig config;
    config.appKey = "app";
    config.serverTranscoding = true;
    config.serverURI = "http://127.0.0.1:1";
    config.clientTag = "tag";
    ASSERT_EQ(kit->createWithConfig(config), 0);
    ASSERT_TRUE(g_engine->configured);
    // Fields the config leaves unset reach the engine as false and empty texts.
    EXPECT_STREQ(g_engine->config.appKey, "app");
    EXPECT_TRUE(g_engine->config.serverTranscoding);
    EXPECT_FALSE(g_engine->config.onlyTwoParticipants);
    EXPECT_FALSE(g_engine->config.renderHardware);
    EXPECT_STREQ(g_engine->config.serverURI, "http://127.0.0.1:1");
    EXPECT_STREQ(g_engine->config.logServerURI, "");
    EXPECT_STREQ(g_engine->config.clientTag, "tag");
    EXPECT_NE(g_engine->config.eventHandler, nullptr);
    ASSERT_EQ(kit->destroy(), 0);
    drain();
    config.clientTag = QString(100, 'x');  // 99 bytes fit the field, 100 do not
    // A text too long for its field refuses the whole creation with 3 and leaves no engine behind.
    EXPECT_EQ(kit->createWithConfig(config), 3);
    EXPECT_FALSE(kit->engineCreated());
    config.clientTag = QString(99, 'x');
    EXPECT_EQ(kit->createWithConfig(config), 0);
}

TEST_F(Facade, InterfaceHandsOutTheModuleObjects) {
    ASSERT_EQ(kit->create("key"), 0);
    std::shared_ptr<TyxKitModule> out;
    // Ids 4, 7 and 8 give the share, recording and live objects.
    EXPECT_EQ(kit->interface(4, &out), 0);
    EXPECT_NE(std::dynamic_pointer_cast<TyxScreenShareObj>(out), nullptr);
    EXPECT_EQ(kit->interface(7, &out), 0);
    EXPECT_NE(std::dynamic_pointer_cast<TyxSvrRecordObj>(out), nullptr);
    EXPECT_EQ(kit->interface(8, &out), 0);
    EXPECT_NE(std::dynamic_pointer_cast<TyxLiveObj>(out), nullptr);
    // The stand-in has no device managers: those ids hand out nothing.
    EXPECT_EQ(kit->interface(1, &out), 0);
    EXPECT_EQ(out, nullptr);
    // 5 is also what FakeEngine::getInterface answers for an id it does not serve.
    for (int id : {3, 5}) EXPECT_EQ(kit->interface(id, &out), 5) << id;
    // These ids answer 3 and log the invalid-iid line.
    for (int id : {0, 6, 9}) EXPECT_EQ(kit->interface(id, &out), 3) << id;
    EXPECT_TRUE(console.has("-[TyxEngineKit interface:Obj:],invalid iid "));
    // A null out pointer answers 3.
    EXPECT_EQ(kit->interface(4, nullptr), 3);
}

// ---- threads
// ------------------------------------------------------------------------------------------------

TEST_F(Facade, CallsFromAWorkerRunOnceOnTheMainThread) {
    ASSERT_EQ(kit->create("key"), 0);
    std::atomic<int64_t> result{-1};
    std::atomic<bool> done{false};
    // The worker's call waits until the main thread has run it, so the main thread must keep
    // handling events while it waits here.
    std::thread worker([&] {
        result = kit->joinRoom("", "room", 7, "Ann", "");
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // The fake stored the id of the thread that called joinRoom; it must be the main thread, not
    // the worker.
    EXPECT_EQ(g_engine->callerThread, std::this_thread::get_id());
    // Exactly once: the call is neither repeated nor also run on the worker.
    EXPECT_EQ(std::count(g_engine->calls.begin(), g_engine->calls.end(), "joinRoom"), 1);
    // A null token goes to the engine as null, the rest as UTF-8.
    EXPECT_EQ(g_engine->joinArgs, "|room|7|Ann");
}

// The engine thread never waits for the main thread: a facade call made there is refused in every build,
// with its error result and one error line, and the engine hears nothing of it.
TEST_F(Facade, ACallFromTheEngineThreadIsRefusedWithOneLogLine) {
    ASSERT_EQ(kit->create("key"), 0);
    CRtLogCapture log;
    int64_t result = -1;
    // Runs the lambda on the default network thread and blocks until it returns, so result is set
    // when this returns.
    RtRunOnThreadSyn(CRtThreadManager::Instance()->GetDefaultNetworkThread(), [&] {
        result = kit->joinRoom("", "room", 7, "Ann", "");
        return 0;
    });
    log.stop();
    EXPECT_EQ(result, 6);
    EXPECT_EQ(std::count(g_engine->calls.begin(), g_engine->calls.end(), "joinRoom"), 0);
    // One refusal line, and one line from the kit's source file in all, so the refusal is not
    // logged twice.
    EXPECT_EQ(log.count("called on the engine thread, refused"), 1) << log.text();
    EXPECT_EQ(log.count("[tyx](TyxEngineKit.cpp:"), 1) << log.text();
}

// Records every event with the thread it came on.
class Recorder : public TyxEngineEvHandlerDelegete {
public:
    // Each handler turns its event into a text, so whole sequences can be compared.
    void onJoinRoom(uint64_t room, uint32_t uid, int result) override {
        add("join:" + std::to_string(room) + ":" + std::to_string(uid) + ":" + std::to_string(result));
    }
    void onUserJoin(uint32_t uid, const QString& name, const QString& data) override {
        add("userJoin:" + std::to_string(uid) + ":" + (name.isNull() ? "<null>" : name.toStdString()) + ":" +
            (data.isNull() ? "<null>" : data.toStdString()));
    }
    void onUserAudioStart(uint32_t uid) override { add("audio:" + std::to_string(uid)); }
    void onDisconnect(int reason) override {
        add("disconnect:" + std::to_string(reason) +
            ":canvases=" + std::to_string(TyxEngineKit::shareInstance()->canvasCount()));
    }
    // Locked because it runs on the engine thread; messageOnMain records which thread delivered
    // it.
    void onMessage(uint32_t uid, const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(std::to_string(uid) + ":" +
                           std::string(reinterpret_cast<const char*>(data), length));
        messageOnMain = QThread::currentThread() == qApp->thread();
    }
    // offMain becomes true and stays so if any event arrives off the main thread.
    void add(const std::string& e) {
        if (QThread::currentThread() != qApp->thread()) offMain = true;
        events.push_back(e);
    }
    std::vector<std::string> events, messages;
    bool offMain = false, messageOnMain = true;
    std::mutex m_mutex;
};

TEST_F(Facade, EngineEventsReachTheDelegateOnTheMainThreadInOrder) {
    ASSERT_EQ(kit->create("key"), 0);
    auto recorder = std::make_shared<Recorder>();
    ASSERT_EQ(kit->setEngineHandler(recorder), 0);
    // The adapter the kit handed the engine at create; its calls stand for the engine raising
    // events.
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    FakeEngine::onEngineThread([h] {
        h->onJoinRoom(42, 7, 0);
        for (unsigned i = 0; i < 100; ++i) {
            // Uid 1 gets a null name, and every uid gets data that is not UTF-8.
            h->onUserJoin(i, i == 1 ? nullptr : "n", "\xff\xfe");  // not UTF-8: a null text
            h->onUserAudioStart(i);
        }
        const unsigned char bytes[] = {'h', 'i'};
        h->onMessage(9, bytes, 2);
        h->onDisconnect(300);
    });
    // The peer message came at once on the engine's thread.
    ASSERT_EQ(recorder->messages.size(), 1u);
    EXPECT_EQ(recorder->messages[0], "9:hi");
    EXPECT_FALSE(recorder->messageOnMain);
    EXPECT_TRUE(recorder->events.empty());
    drain();
    // 1 join + 100 × (userJoin + audio) + 1 disconnect = 202; the message is not among them.
    ASSERT_EQ(recorder->events.size(), 202u);
    EXPECT_FALSE(recorder->offMain);
    EXPECT_EQ(recorder->events[0], "join:42:7:0");
    EXPECT_EQ(recorder->events[1], "userJoin:0:n:<null>");
    // Uid 1's userJoin sits at 1 + 2×1 = 3.
    EXPECT_EQ(recorder->events[3], "userJoin:1::<null>");  // a null name arrives empty
    for (unsigned i = 0; i < 100; ++i) {
        // userJoin for uid i sits at 1 + 2i and its audio at 2 + 2i, so the order of posting is
        // kept.
        EXPECT_EQ(recorder->events[1 + 2 * i].rfind("userJoin:" + std::to_string(i) + ":", 0), 0u) << i;
        EXPECT_EQ(recorder->events[2 + 2 * i], "audio:" + std::to_string(i));
    }
    // The delegate read a canvas count of 0 while handling the disconnect.
    EXPECT_EQ(recorder->events.back(), "disconnect:300:canvases=0");
    EXPECT_EQ(kit->localUid(), 0u);  // the disconnect cleared it again
}

TEST_F(Facade, ADelegateThatOverridesNothingHearsNothingAndNothingBreaks) {
    ASSERT_EQ(kit->create("key"), 0);
    // The base delegate overrides nothing; every event below is raised once and must be dropped
    // without harm.
    auto silent = std::make_shared<TyxEngineEvHandlerDelegete>();
    ASSERT_EQ(kit->setEngineHandler(silent), 0);
    auto stats = std::make_shared<TyxEngineMediaStatsDelegate>();
    ASSERT_EQ(kit->setStatsObserver(stats), 0);
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    tyx::ITyxEngineMediaStatsObserver* o = g_engine->observer;
    FakeEngine::onEngineThread([h, o] {
        tyx::TyxVideoFormat f{};
        const unsigned uids[] = {1, 2};
        h->onRoomInfo(1);
        h->onJoinRoom(1, 2, 0);
        h->onRoomReady();
        h->onUserJoin(1, "a", "b");
        h->onUserInfo(1, nullptr, nullptr);
        h->onUserLeave(1, tyx::kUserLeaveQuit);
        h->onUserVideoStart(1, "s");
        h->onUserVideoStop(1, "s");
        h->onFirstVideoFrame("s", 1, 2, tyx::kVideoRotation0);
        h->onVideoSizeChanged("s", 1, 2, tyx::kVideoRotation90);
        h->onAudioDeviceStateChanged("d", tyx::kAudioDeviceRecording, tyx::kAudioDeviceRemoved);
        h->onVideoDeviceStateChanged("d", tyx::kVideoDeviceCapture, tyx::kVideoDeviceAdded);
        h->onRecordVolumeIndication(3);
        h->onPlaybackVolumeIndication(4);
        h->onUserFirstVideoFrame(1, "s", 1, 2, tyx::kVideoRotation0);
        h->onUserVideoSizeChanged(1, "s", 1, 2, tyx::kVideoRotation0);
        // A snapshot with null data and length 0.
        h->onSnapshot(1, "s", nullptr, 0, f);
        h->onUserAudioVolumeIndication(1, 5);
        h->onActiveSpeaker(uids, 2);
        h->onNetworkQuality(1, 2);
        h->onMessage(1, reinterpret_cast<const unsigned char*>("x"), 1);
        h->onRoomFailover(tyx::kFailoverConnectionLost);
        h->onLeaveRoom(0);
        h->onDisconnect(1);
        tyx::TyxEngineSystemStats s;
        o->onSystemStats(s);
    });
    drain();
    // Reaching this line is the whole check: no event and no statistic crashed.
    SUCCEED();
}

class OnlyUserJoin : public TyxEngineEvHandlerDelegete {
public:
    // Only onUserJoin is overridden, so the audio-start and leave events raised below must not
    // reach it.
    void onUserJoin(uint32_t uid, const QString&, const QString&) override { joins.push_back(uid); }
    std::vector<uint32_t> joins;
};

TEST_F(Facade, ADelegateHearsOnlyWhatItOverrides) {
    ASSERT_EQ(kit->create("key"), 0);
    auto d = std::make_shared<OnlyUserJoin>();
    kit->setEngineHandler(d);
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    FakeEngine::onEngineThread([h] {
        h->onUserAudioStart(1);
        h->onUserJoin(5, "x", "");
        h->onLeaveRoom(0);
    });
    drain();
    EXPECT_EQ(d->joins, std::vector<uint32_t>{5});
}

TEST_F(Facade, TheEngineDelegateOutlivesDestroyAndServesTheNextEngine) {
    ASSERT_EQ(kit->create("key"), 0);
    auto recorder = std::make_shared<Recorder>();
    // The delegate is set on the first engine; after destroy and a new create it must receive the
    // new engine's events with no new setEngineHandler call.
    kit->setEngineHandler(recorder);
    kit->destroy();
    drain();
    ASSERT_EQ(kit->create("key"), 0);
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    FakeEngine::onEngineThread([h] { h->onJoinRoom(1, 3, 5); });
    drain();
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0], "join:1:3:5");
    // A join result of 5 is not 0, so the local uid stays 0.
    EXPECT_EQ(kit->localUid(), 0u);  // a failed join leaves the local id alone
}

// ---- canvases
// ----------------------------------------------------------------------------------------------

TEST_F(Facade, CanvasAddUpdateRemove) {
    ASSERT_EQ(kit->create("key"), 0);
    QWidget view;
    view.resize(320, 180);
    view.show();
    ASSERT_EQ(kit->addOrUpdateVideoCanvas(&view, 9, 1, "#000000ff", "cam"), 0);
    TyxKitVideoView* render = kit->renderViewOf(&view);
    ASSERT_NE(render, nullptr);
    // The render view is a child of the widget and covers all of it.
    EXPECT_EQ(render->parentWidget(), &view);
    EXPECT_EQ(render->geometry(), view.rect());
    EXPECT_EQ(render->uid(), 9);
    // The pointer the kit gave the engine is the render view's canvas.
    EXPECT_TRUE(g_engine->canvases.has(render->canvas()));
    view.resize(640, 360);  // the video view follows its widget
    EXPECT_EQ(render->size(), QSize(640, 360));
    // Shown already: only the render mode changes, without the engine.
    const size_t calls = g_engine->calls.size();
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(&view, 10, 3, "", "other"), 0);
    // No new engine call: the second add only updated the render mode, and uid and source stayed
    // as they were.
    EXPECT_EQ(g_engine->calls.size(), calls);
    EXPECT_EQ(render->renderMode(), 3);
    EXPECT_EQ(render->uid(), 9);
    EXPECT_EQ(kit->removeVideoCanvas(&view), 0);
    EXPECT_EQ(kit->canvasCount(), 0u);
    EXPECT_EQ(g_engine->canvases.size(), 0u);
    EXPECT_TRUE(view.findChildren<TyxKitVideoView*>().isEmpty());
    // Removing the canvas releases it, which writes this console line.
    EXPECT_TRUE(console.has("-[Canvas dealloc]"));
    QWidget other;
    // Removing a widget that never had a canvas answers 0.
    EXPECT_EQ(kit->removeVideoCanvas(&other), 0);
    // No widget: refused, nothing registered.
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(nullptr, 9, 1, "", "cam"), 3);
    EXPECT_EQ(g_engine->canvases.size(), 0u);
    EXPECT_EQ(kit->canvasCount(), 0u);
}

TEST_F(Facade, ARefusedCanvasKeepsItsRecord) {
    ASSERT_EQ(kit->create("key"), 0);
    // The fake engine refuses the canvas with 203; the kit passes that on but keeps its record, so
    // the count is still 1.
    g_engine->canvasResult = 203;
    QWidget view;
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(&view, 1, 1, "", "s"), 203);
    EXPECT_EQ(kit->canvasCount(), 1u);
}

TEST_F(Facade, MirrorOnlyTheLocalUsersCanvasesAndOnlyForOne) {
    ASSERT_EQ(kit->create("key"), 0);
    // Option 2 is kept by the kit and never reaches the engine.
    EXPECT_EQ(kit->setOption(2, QVariant(1)), 0);
    EXPECT_TRUE(g_engine->options.empty());  // the engine is not asked
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    FakeEngine::onEngineThread([h] { h->onJoinRoom(1, 5, 0); });
    drain();
    ASSERT_EQ(kit->localUid(), 5u);
    QWidget mine, theirs, later;
    kit->addOrUpdateVideoCanvas(&mine, 5, 1, "", "s");
    kit->addOrUpdateVideoCanvas(&theirs, 6, 1, "", "s");
    // Only the canvas whose uid matches the local uid 5 is mirrored.
    EXPECT_TRUE(kit->renderViewOf(&mine)->mirror());
    EXPECT_FALSE(kit->renderViewOf(&theirs)->mirror());
    EXPECT_EQ(kit->setOption(2, QVariant(2)), 0);
    EXPECT_FALSE(kit->localMirror());
    // With mirroring switched off by value 2, a new canvas of the local uid is not mirrored.
    kit->addOrUpdateVideoCanvas(&later, 5, 1, "", "t");
    EXPECT_FALSE(kit->renderViewOf(&later)->mirror());
}

TEST_F(Facade, CanvasesComeAndGoWhileFramesArrive) {
    ASSERT_EQ(kit->create("key"), 0);
    // The pump draws into every registered canvas about each millisecond while the canvases are
    // added and removed below.
    g_engine->startPump();
    std::vector<std::unique_ptr<QWidget>> views;
    for (int i = 0; i < 8; ++i) views.push_back(std::make_unique<QWidget>());
    for (int round = 0; round < 30; ++round) {
        // Eight canvases added and removed in each of 30 rounds, with the round as uid, while
        // frames keep arriving.
        for (auto& v : views) ASSERT_EQ(kit->addOrUpdateVideoCanvas(v.get(), round, 1, "", "s"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
        for (auto& v : views) ASSERT_EQ(kit->removeVideoCanvas(v.get()), 0);
    }
    // A program that deletes its widget with the canvas still in place: the engine lets go first.
    for (auto& v : views) kit->addOrUpdateVideoCanvas(v.get(), 1, 1, "", "s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Deleting the widgets with their canvases still in place must take them out of the engine's
    // set before they are freed.
    views.clear();
    EXPECT_EQ(g_engine->canvases.size(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The kit's own records go as well once the widgets are gone.
    EXPECT_EQ(kit->canvasCount(), 0u);
    g_engine->stopPump();
}

TEST_F(Facade, LeaveAndDisconnectDropTheViewsAfterTheEngineDroppedItsCanvases) {
    ASSERT_EQ(kit->create("key"), 0);
    g_engine->startPump();
    QWidget a, b;
    tyx::ITyxEngineEvHandler* h = g_engine->handler;
    FakeEngine::onEngineThread([h] { h->onJoinRoom(1, 5, 0); });
    drain();
    kit->addOrUpdateVideoCanvas(&a, 6, 1, "", "s");
    kit->addOrUpdateVideoCanvas(&b, 7, 1, "", "s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The engine answers the leave with an error: the canvases go all the same.
    g_engine->leaveResult = 203;
    // The leave answers 203, yet the kit's canvases, the child views and the local uid are all
    // cleared.
    EXPECT_EQ(kit->leaveRoom(), 203);
    EXPECT_EQ(kit->canvasCount(), 0u);
    EXPECT_TRUE(a.findChildren<TyxKitVideoView*>().isEmpty());
    EXPECT_EQ(kit->localUid(), 0u);
    // A disconnect: the engine drops its canvases on its thread, then reports it.
    kit->addOrUpdateVideoCanvas(&a, 6, 1, "", "s");
    kit->addOrUpdateVideoCanvas(&b, 7, 1, "", "s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FakeEngine* engine = g_engine;
    // On the engine thread the fake drops its canvases first and only then raises the disconnect,
    // as the engine does.
    FakeEngine::onEngineThread([engine, h] {
        engine->canvases.clear();
        h->onDisconnect(300);
    });
    // The kit still counts both canvases until the main thread handles the posted disconnect.
    EXPECT_EQ(kit->canvasCount(), 2u);  // not before the main thread hears of it
    drain();
    EXPECT_EQ(kit->canvasCount(), 0u);
    EXPECT_TRUE(b.findChildren<TyxKitVideoView*>().isEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_engine->stopPump();
}

// ---- options
// ------------------------------------------------------------------------------------------------

TEST_F(Facade, OptionsByTypeAndValueClass) {
    ASSERT_EQ(kit->create("key"), 0);
    // engineType -1 means the engine must receive no option; bytes are the exact bytes it must
    // receive.
    struct Case {
        int64_t type;
        QVariant value;
        int64_t result;
        int engineType;  // -1: the engine is not called
        std::string bytes;
    };
    TyxProxyInfo proxy;
    proxy.type = 1;
    proxy.address = "127.0.0.1:1080";
    proxy.username = "u";
    TyxProxyInfo longProxy = proxy;
    longProxy.password = QString(256, 'p');
    TyxPublishResolutionRefineInfo refine;
    refine.type = 2;
    refine.operation = -1;
    const std::vector<Case> cases = {
        {0, QVariant(QStringLiteral("http://h:1")), 0, 0, "http://h:1"},
        {0, QVariant(5), 3, -1, ""},
        {3, QVariant(QStringLiteral("log")), 0, 3, "log"},
        {4, QVariant(1), 0, 4, std::string(1, '\1')},
        {5, QVariant(0.0), 0, 5, std::string(1, '\0')},
        {5, QVariant(QStringLiteral("1")), 3, -1, ""},
        {7, QVariant(QStringLiteral("tag")), 0, 7, "tag"},
        {9, QVariant(QStringLiteral("proxy")), 3, -1, ""},
        {9, QVariant::fromValue(longProxy), 3, -1, ""},
        {12, QVariant(1), 3, -1, ""},
        {1, QVariant(1), 0, -1, ""},
        {8, QVariant(1), 0, -1, ""},
        {11, QVariant(QStringLiteral("x")), 0, -1, ""},
        {13, QVariant(), 0, -1, ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so each check sees only that case's call.
        g_engine->options.clear();
        EXPECT_EQ(kit->setOption(c.type, c.value), c.result) << c.type;
        if (c.engineType < 0) {
            EXPECT_TRUE(g_engine->options.empty()) << c.type;
            continue;
        }
        ASSERT_EQ(g_engine->options.size(), 1u) << c.type;
        EXPECT_EQ(g_engine->options[0].type, c.engineType);
        EXPECT_EQ(g_engine->options[0].bytes, c.bytes) << c.type;
    }
    g_engine->options.clear();
    ASSERT_EQ(kit->setOption(9, QVariant::fromValue(proxy)), 0);
    ASSERT_EQ(g_engine->options.size(), 1u);
    // The whole proxy record arrives as 1540 bytes; the memcpy below reads sizeof record of them.
    ASSERT_EQ(g_engine->options[0].bytes.size(), 1540u);
    tyx::TyxProxyInfo record;
    std::memcpy(static_cast<void*>(&record), g_engine->options[0].bytes.data(), sizeof record);
    EXPECT_EQ(record.type, 1);
    EXPECT_STREQ(record.address, "127.0.0.1:1080");
    EXPECT_STREQ(record.username, "u");
    // The unset password arrives as an empty text.
    EXPECT_STREQ(record.password, "");
    g_engine->options.clear();
    ASSERT_EQ(kit->setOption(12, QVariant::fromValue(refine)), 0);
    // The refine value arrives as two 32-bit integers: type 2, then operation -1.
    ASSERT_EQ(g_engine->options[0].bytes.size(), 8u);
    int32_t pair[2];
    std::memcpy(pair, g_engine->options[0].bytes.data(), 8);
    EXPECT_EQ(pair[0], 2);
    EXPECT_EQ(pair[1], -1);
}

// ---- module objects
// -------------------------------------------------------------------------------------------

template <typename T>
std::shared_ptr<T> moduleOf(TyxEngineKit* kit, int id) {
    // Gives null when the id hands out nothing or an object of another type.
    std::shared_ptr<TyxKitModule> out;
    kit->interface(id, &out);
    return std::dynamic_pointer_cast<T>(out);
}

TEST_F(Facade, ScreenShareCanvasesRectangleAndExclusion) {
    ASSERT_EQ(kit->create("key"), 0);
    auto share = moduleOf<TyxScreenShareObj>(kit, 4);
    ASSERT_NE(share, nullptr);
    QWidget view;
    EXPECT_EQ(share->addOrUpdateVideoCanvas(&view, 4, 1, "#000000ff"), 0);
    // Updating a view that is already shown answers 600 and does not reach the engine, so adds
    // stays 1.
    EXPECT_EQ(share->addOrUpdateVideoCanvas(&view, 4, 3, ""), 600);
    EXPECT_EQ(g_engine->share.adds, 1);
    QWidget other;
    EXPECT_EQ(share->removeCanvas(&other), 0);
    EXPECT_EQ(share->addOrUpdateVideoCanvas(nullptr, 4, 1, ""), 3);
    g_engine->share.addResult = 5;
    // The engine's refusal of 5 comes back as 3, yet the canvas record is kept, so two canvases
    // are counted.
    EXPECT_EQ(share->addOrUpdateVideoCanvas(&other, 5, 1, ""), 3);
    EXPECT_EQ(share->canvasCount(), 2u);
    EXPECT_EQ(share->removeCanvas(&view), 0);
    EXPECT_EQ(share->canvasCount(), 1u);

    // The edges are truncated: left 10.7 → 10, top 20.2 → 20, right 10.7 + 100.9 = 111.6 → 111,
    // bottom 20.2 + 50.5 = 70.7 → 70.
    EXPECT_EQ(share->startScreenShare(1, QRectF(10.7, 20.2, 100.9, 50.5), 3, 0), 0);
    EXPECT_EQ(g_engine->share.rect.left, 10);
    EXPECT_EQ(g_engine->share.rect.top, 20);
    EXPECT_EQ(g_engine->share.rect.right, 111);
    EXPECT_EQ(g_engine->share.rect.bottom, 70);

    QWidget window;
    window.show();
    EXPECT_EQ(share->updateExcludeShareFilter(), 0);
    ASSERT_FALSE(g_engine->share.excluded.empty());
    bool found = false;
    for (void* id : g_engine->share.excluded)
        found |= reinterpret_cast<uintptr_t>(id) == uintptr_t(window.windowHandle()->winId());
    EXPECT_TRUE(found);

    // A leave clears the shared screens' canvases, unsubscribing them.
    kit->leaveRoom();
    EXPECT_EQ(share->canvasCount(), 0u);
    // The canvas left in place had uid 5, so the leave unsubscribed exactly that uid.
    EXPECT_EQ(g_engine->share.unsubscribed, std::vector<unsigned>{5});
}

class ShareRecorder : public TyxScreenShareEvHandlerDelegate {
public:
    void onScreenShareStart(uint32_t uid, uint64_t t) override {
        events.push_back("start:" + std::to_string(uid) + ":" + std::to_string(t));
    }
    void onStartAnnotation(uint32_t uid, uint64_t ant) override {
        events.push_back("ant:" + std::to_string(uid) + ":" + std::to_string(ant));
    }
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t u, uint32_t r) override {
        events.push_back("count:" + std::to_string(u) + ":" + std::to_string(r));
    }
    std::vector<std::string> events;
};

TEST_F(Facade, ScreenShareEventsAndModuleObjectsAfterDestroy) {
    ASSERT_EQ(kit->create("key"), 0);
    auto share = moduleOf<TyxScreenShareObj>(kit, 4);
    auto live = moduleOf<TyxLiveObj>(kit, 8);
    auto record = moduleOf<TyxSvrRecordObj>(kit, 7);
    ASSERT_TRUE(share && live && record);
    auto recorder = std::make_shared<ShareRecorder>();
    EXPECT_EQ(share->setEventHandler(recorder), 0);
    tyx::ITyxScreenShareEvHandler* h = g_engine->share.handler;
    tyx::ITyxAnnotationEvHandler* a = g_engine->share.annotationHandler;
    ASSERT_TRUE(h && a);
    FakeEngine::onEngineThread([h, a] {
        h->onScreenShareStart(3, 99);
        h->onScreenSharePause(3);
        // 1 << 40 = 1099511627776, a value above 32 bits that must arrive whole.
        h->onStartAnnotation(3, 1ULL << 40, 1, 2);
        tyx::TyxStroke s;
        a->onStrokeAdd(1, 2, &s);  // the screen-share object answers no stroke message
        a->onStrokeCountChange(1, 2, 4, 5);
    });
    drain();
    // The pause is not overridden and produces no text; the three remaining events arrive in the
    // order they were raised.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start:3:99", "ant:3:1099511627776", "count:4:5"}));
    EXPECT_EQ(live->start("rtmp://x", true), 0);
    EXPECT_EQ(g_engine->live.lastText, "rtmp://x");
    EXPECT_EQ(record->start("p", 1), 1);
    ASSERT_EQ(kit->destroy(), 0);
    // After destroy, module objects the test still holds answer 6 instead of reaching the released
    // engine.
    EXPECT_EQ(live->start("rtmp://x", true), 6);
    EXPECT_EQ(record->pause(), 6);
    EXPECT_EQ(share->stopScreenShare(), 6);
    drain();
    EXPECT_TRUE(console.has("~TyxLiveEvHandlerImpl"));
    EXPECT_TRUE(console.has("~TyxSvrRecordEvHandlerImpl"));
    EXPECT_TRUE(console.has("~TyxScreenShareEvHandlerImpl"));
    EXPECT_EQ(live->stop(), 6);
}

class LiveRecorder : public TyxLiveEvHandlerDelegate, public TyxSvrRecordEvHandlerDelegate {
public:
    void onLiveStart() override { add("liveStart"); }
    void onLiveProfile(const QString& p) override {
        add("profile:" + std::string(p.isNull() ? "<null>" : p.toStdString()));
    }
    void onLiveWarning(int code) override { add("warning:" + std::to_string(code)); }
    void onSvrRecordStart() override { add("recordStart"); }
    void onSvrRecordStop() override { add("recordStop"); }
    void add(const std::string& e) {
        // Stays false once any event arrives off the main thread.
        onMain = onMain && QThread::currentThread() == qApp->thread();
        events.push_back(e);
    }
    std::vector<std::string> events;
    bool onMain = true;
};

TEST_F(Facade, LiveAndRecordingEventsReachTheirDelegatesInOrder) {
    ASSERT_EQ(kit->create("key"), 0);
    auto live = moduleOf<TyxLiveObj>(kit, 8);
    auto record = moduleOf<TyxSvrRecordObj>(kit, 7);
    auto recorder = std::make_shared<LiveRecorder>();
    ASSERT_EQ(live->setEventHandler(recorder), 0);
    ASSERT_EQ(record->setEventHandler(recorder), 0);
    tyx::ITyxLiveEvHandler* l = g_engine->live.handler;
    tyx::ITyxSvrRecordEvHandler* r = g_engine->record.handler;
    ASSERT_TRUE(l && r);
    FakeEngine::onEngineThread([l, r] {
        l->onLiveConnecting();  // not overridden: nothing
        l->onLiveStart();
        r->onSvrRecordStart();
        l->onLiveProfile(nullptr);
        r->onSvrRecordPause();
        l->onLiveWarning(701);
        r->onSvrRecordStop();
    });
    drain();
    // onLiveConnecting and onSvrRecordPause are not overridden; the null profile arrives as an
    // empty text that is not null, hence "profile:".
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"liveStart", "recordStart",
                                                          "profile:", "warning:701", "recordStop"}));
    EXPECT_TRUE(recorder->onMain);
}

class StrokeRecorder : public AnnotationEvHandlerDelegate {
public:
    void onStrokeAdd(uint64_t doc, uint64_t page, const tyx::TyxStroke* s) override {
        onMain = QThread::currentThread() == qApp->thread();
        got = *s;
        seen = s;
        docId = doc;
        pageId = page;
    }
    bool onMain = false;
    tyx::TyxStroke got;
    const tyx::TyxStroke* seen = nullptr;
    uint64_t docId = 0, pageId = 0;
};

TEST_F(Facade, AStrokeFromTheEngineThreadArrivesAsACopy) {
    StrokeRecorder recorder;
    // The adapter is built directly around a delegate on the stack and released with its static
    // destroy at the end.
    auto* adapter = new TyxScreenShareEvHandlerImpl(&recorder);
    tyx::TyxStroke stroke;
    stroke.strokeType = 3;
    stroke.strokeOwnerId = 7;
    stroke.attr4 = 9;
    stroke.timestamp = 1ULL << 33;
    stroke.content = "text";
    stroke.points = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    FakeEngine::onEngineThread([&] { adapter->onStrokeAdd(11, 12, &stroke); });
    drain();
    EXPECT_TRUE(recorder.onMain);
    // The delegate got a different address than the engine's stroke, so a copy crossed threads.
    EXPECT_NE(recorder.seen, &stroke);
    EXPECT_EQ(recorder.docId, 11u);
    EXPECT_EQ(recorder.pageId, 12u);
    EXPECT_EQ(recorder.got.strokeOwnerId, 7u);
    EXPECT_EQ(recorder.got.attr4, 9);
    EXPECT_EQ(recorder.got.timestamp, 1ULL << 33);
    EXPECT_EQ(recorder.got.content, "text");
    ASSERT_EQ(recorder.got.points.size(), 2u);
    // The second point was {5, 6, 7, 8}; its extra2 must be 8.
    EXPECT_EQ(recorder.got.points[1].extra2, 8u);
    TyxScreenShareEvHandlerImpl::destroy(adapter);
}

// ---- statistics values
// ----------------------------------------------------------------------------------------

TEST(FacadeStats, ValuesWidenByTheSignOfTheirFields) {
    TyxEngineVideoSendStats fresh;
    // A default value reads 0 and a null source id.
    EXPECT_EQ(fresh.bytesSent(), 0);
    EXPECT_TRUE(fresh.sourceID().isNull());

    tyx::TyxEngineVideoSendStats send;
    send.uid = 4294967295u;
    send.packetsLost = -5;
    send.bytesSent = 1LL << 40;
    const TyxEngineVideoSendStats v = TyxEngineMediaStatsObserverImpl::makeValue(send);
    // The uid 4294967295 stays unsigned when widened, rather than becoming -1, while packetsLost
    // keeps its sign as -5.
    EXPECT_EQ(v.uid(), 4294967295LL);
    EXPECT_EQ(v.packetsLost(), -5);
    EXPECT_EQ(v.bytesSent(), 1LL << 40);
    EXPECT_FALSE(v.sourceID().isNull());
    // An empty source field gives an empty text that is not null, unlike the default value above.
    EXPECT_TRUE(v.sourceID().isEmpty());

    tyx::TyxEngineVideoRecvBweStats bwe;
    std::memset(bwe.sourceID, 'a', sizeof bwe.sourceID);  // no terminator: the field's bytes only
    // The memset fills sizeof bwe.sourceID bytes; the text must take exactly those 256 bytes and
    // stop there.
    EXPECT_EQ(TyxEngineMediaStatsObserverImpl::makeValue(bwe).sourceID().size(), 256);

    tyx::TyxEngineAudioRecvStats audio;
    audio.outputLevel = -3;
    audio.decodingPLCCNG = -1;
    const TyxEngineAudioRecvStats a = TyxEngineMediaStatsObserverImpl::makeValue(audio);
    EXPECT_EQ(a.outputLevel(), -3);
    EXPECT_EQ(a.decodingPLCCNG(), -1);

    tyx::TyxEngineSystemStats sys;
    sys.totalCpuUsage = 4294967295u;
    sys.totalPhys = ~0ULL;
    const TyxEngineSystemStats s = TyxEngineMediaStatsObserverImpl::makeValue(sys);
    EXPECT_EQ(s.totalCpuUsage(), 4294967295LL);
    // ~0ULL = 18446744073709551615 must come back unchanged.
    EXPECT_EQ(s.totalPhys(), ~0ULL);
}

class StatsRecorder : public TyxEngineMediaStatsDelegate {
public:
    void onVideoSendStats(const TyxEngineVideoSendStats& s) override { sends.push_back(s); }
    void onScreenShareRecvBweStats(const TyxEngineVideoRecvBweStats& s) override { bwe.push_back(s); }
    std::vector<TyxEngineVideoSendStats> sends;
    std::vector<TyxEngineVideoRecvBweStats> bwe;
};

TEST_F(Facade, StatisticsArriveAsValuesInOrder) {
    ASSERT_EQ(kit->create("key"), 0);
    auto recorder = std::make_shared<StatsRecorder>();
    kit->setStatsObserver(recorder);
    tyx::ITyxEngineMediaStatsObserver* o = g_engine->observer;
    FakeEngine::onEngineThread([o] {
        tyx::TyxEngineVideoSendStats s;
        std::strcpy(s.sourceID, "cam");
        s.framerate = 1;
        o->onVideoSendStats(s);
        s.framerate = 2;
        o->onVideoSendStats(s);
        tyx::TyxEngineVideoRecvBweStats b;
        b.availableReceiveBandwidth = 7;
        o->onScreenShareRecvBweStats(b);
    });
    drain();
    ASSERT_EQ(recorder->sends.size(), 2u);
    // Both sends arrive in the order raised, each holding its own framerate.
    EXPECT_EQ(recorder->sends[0].framerate(), 1);
    EXPECT_EQ(recorder->sends[1].framerate(), 2);
    EXPECT_EQ(recorder->sends[1].sourceID(), "cam");
    ASSERT_EQ(recorder->bwe.size(), 1u);
    EXPECT_EQ(recorder->bwe[0].availableReceiveBandwidth(), 7);
    // After destroy the observer is gone from the engine.
    kit->destroy();
    // Destroy released the fake through the factory's deleter, so g_engine is null and the engine
    // no longer holds the observer.
    EXPECT_EQ(g_engine, nullptr);
}

}  // namespace
