// The control and classroom kits on the kit tests' fake engine with a fake control object: every method
// forwarded with its arguments and result (from the main thread and from a worker) and its answer once the
// engine is gone; every event of both bridges with its arguments on the main thread; the synchronised
// layout values, their conversions both ways and their equality; the configuration texts whole; the keys.
#include <QThread>
#include <functional>
#include <thread>

#include "FakeMtgControl.h"
#include "KitFixture.h"
#include "MtgKitKeys.h"
#include "RtLogCapture.h"

namespace {

using namespace kittest;

// Fixture for the control and classroom kits. It builds the shared kit on an engine made by
// FakeControlEngine, whose control object is this fixture's `fake`, and fetches both kits through
// the kit's interface lookup.
class ControlKitTest : public ::testing::Test {
protected:
    // The order matters: the fake is put in place before the factory is installed and before
    // create runs, so it is already there when the factory's make is called.
    void SetUp() override {
        app();
        FakeControlEngine::control = &fake;
        MtgEngineKit::setEngineFactory(&FakeControlEngine::make, &FakeMtgEngine::destroy);
        kit = MtgEngineKit::shareInstance();
        ASSERT_EQ(kit->create("app-key"), 0);
        std::shared_ptr<MtgKitObject> obj;
        // Interface 5 must come back as an MtgControlObj and interface 8 as an EduControlObj. A
        // wrong type makes dynamic_pointer_cast give null, which the check after both casts turns
        // into a failed setup.
        ASSERT_EQ(kit->interface(5, &obj), 0);
        control = std::dynamic_pointer_cast<MtgControlObj>(obj);
        ASSERT_EQ(kit->interface(8, &obj), 0);
        edu = std::dynamic_pointer_cast<EduControlObj>(obj);
        ASSERT_TRUE(control && edu);
    }
    // Some tests destroy the engine themselves, so destroy runs only if it still exists. drainMain
    // then runs whatever destroy posted to the main thread while `fake` is still alive. Clearing
    // the factory and the static control pointer keeps the next test from seeing this fixture's
    // fake.
    void TearDown() override {
        if (kit->engineCreated()) kit->destroy();
        drainMain();
        MtgEngineKit::setEngineFactory(nullptr, nullptr);
        FakeControlEngine::control = nullptr;
    }
    // Runs fn on a worker thread while the main thread turns.
    template <class R>
    R fromWorker(const std::function<R()>& fn) {
        // `done` is written by the worker and polled by the main thread, so it is atomic. `result`
        // is read only after the join at the end.
        std::atomic<bool> done{false};
        R result{};
        std::thread worker([&] {
            result = fn();
            done = true;
        });
        // The wait gives up after spinUntil's default of 60 s and records a failure. It does not
        // return, though: joining while the worker waits for the main thread would hang the test.
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        // Late or not, the worker may be waiting for the main thread: it turns on until the worker is done.
        while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The join makes sure the worker's write to `result` is complete before it is returned.
        worker.join();
        return result;
    }

    // Declared first, so it is destroyed after control, edu and kit, the members declared after
    // it.
    FakeMtgControl fake;  // outlives the engine: answers after the engine is gone must not reach it
    // The shared instance from MtgEngineKit::shareInstance. The fixture does not delete it and
    // only destroys its engine in TearDown.
    MtgEngineKit* kit = nullptr;
    std::shared_ptr<MtgControlObj> control;
    std::shared_ptr<EduControlObj> edu;
};

// The control kit's methods.

struct KitCase {
    std::string what;                             // the engine call the method makes
    std::function<int64_t(MtgControlKit&)> call;  // bools come back as 0/1
    int64_t engineResult;                         // what the fake engine answers
    int64_t expected;                             // what the kit answers
    int64_t detached;                             // what it answers once the engine is gone
};

// Builds a layout with two regions. `a` has a uid wider than 32 bits; `b` is cleared and then
// given uid 8. The matching row expects the engine text "[7,video-default,1,1,2] [8,,-1,0,255]".
std::shared_ptr<MtgSyncLayout> sampleLayout() {
    auto layout = std::make_shared<MtgSyncLayout>();
    layout->layout = 3;
    layout->bLayoutFixed = true;
    auto a = std::make_shared<MtgSyncSubItem>();
    // 0x100000007 is 2^32 + 7. The engine text shows 7, so only the low 32 bits of the uid reach
    // the engine.
    a->uid = 0x100000007LL;
    a->sourceID = "video-default";
    a->dataType = 1;
    a->fullScreen = true;
    a->pos = 2;
    auto b = std::make_shared<MtgSyncSubItem>();
    b->clear();  // no source id, data type -1, position 255
    b->uid = 8;
    // The regions reach the engine in this order, `a` before `b`, as the expected text lists them.
    layout->vctSyncSubItem = {a, b};
    return layout;
}

// Built once as a static list and shared by three tests. For each row, the fake logs the call as
// `what` and answers `engineResult`; the kit must return `expected` while the engine lives and
// `detached` once it is gone.
const std::vector<KitCase>& controlCases() {
    // Arguments wider than 32 bits arrive cut to their low word. modifyMeetingStatus(0x100000003)
    // is logged as 3, modifyMeetingControl(0x1FFFFFFFF) as 4294967295, and removePermission's
    // 0x100000001 as 1. A null layout is sent as "0 0".
    static const std::vector<KitCase> cases = {
        {"modifyMeetingStatus 3", [](MtgControlKit& k) { return k.modifyMeetingStatus(0x100000003LL); }, -7,
         -7, 6},
        {"setMeetingProfile 2", [](MtgControlKit& k) { return k.setMeetingProfile(2); }, 0, 0, 6},
        {"modifyMeetingControl 4294967295 1",
         [](MtgControlKit& k) { return k.modifyMeetingControl(0x1FFFFFFFFULL, 1); }, 10000, 10000, 6},
        {"setMeetingSyncType 1", [](MtgControlKit& k) { return k.setMeetingSyncType(1); }, 0, 0, 6},
        {"getMeetingSyncType", [](MtgControlKit& k) { return k.meetingSyncType(); }, 1, 1, 2},
        {"setFollowPresenterType 0", [](MtgControlKit& k) { return k.setFollowPresenterType(0); }, 0, 0, 6},
        {"getFollowPresenterType", [](MtgControlKit& k) { return k.followPresenterType(); }, 0, 0, 2},
        {"setMeetingSyncInfo 3 1 [7,video-default,1,1,2] [8,,-1,0,255]",
         [](MtgControlKit& k) { return k.setMeetingSyncInfo(sampleLayout().get()); }, 10001, 10001, 6},
        {"setMeetingSyncInfo 0 0", [](MtgControlKit& k) { return k.setMeetingSyncInfo(nullptr); }, 0, 0, 6},
        {"setMeetingSyncInfo 4294967295 0",
         [](MtgControlKit& k) {
             // A default-built layout has layout -1 and no regions, as NewAndClearedValues checks.
             // The engine sees the -1 as 4294967295.
             MtgSyncLayout fresh;
             return k.setMeetingSyncInfo(&fresh);
         },
         0, 0, 6},
        {"kickOut 9", [](MtgControlKit& k) { return k.kickOut(0x100000009LL); }, 0, 0, 6},
        {"handsUp", [](MtgControlKit& k) { return k.handsUp(); }, 0, 0, 6},
        {"handsDown", [](MtgControlKit& k) { return k.handsDown(); }, 6, 6, 6},
        {"setAppEnterBackground 1", [](MtgControlKit& k) { return k.setAppEnterBackground(true); }, 0, 0, 6},
        {"reqPermission 1", [](MtgControlKit& k) { return k.reqPermission(1); }, 0, 0, 6},
        {"giveupReqPermission 2", [](MtgControlKit& k) { return k.giveupReqPermission(2); }, 0, 0, 6},
        {"refuseReqPermission 7 1", [](MtgControlKit& k) { return k.refuseReqPermission(7, 1); }, 0, 0, 6},
        {"reqVideoPermission video-default 0",
         [](MtgControlKit& k) { return k.reqVideoPermission("video-default"); }, 0, 0, 6},
        {"giveupReqVideoPermission null",
         [](MtgControlKit& k) { return k.giveupReqVideoPermission(QString()); }, 3, 3, 6},
        {"refuseReqVideoPermission 7 s", [](MtgControlKit& k) { return k.refuseReqVideoPermission(7, "s"); },
         0, 0, 6},
        {"addGlobalPermission 3 1", [](MtgControlKit& k) { return k.addGlobalPermission(3, true); }, 0, 0, 6},
        {"removeGlobalPermission 3 0", [](MtgControlKit& k) { return k.removeGlobalPermission(3, false); }, 0,
         0, 6},
        {"addGlobalPresenterPermission 4", [](MtgControlKit& k) { return k.addGlobalPresenterPermission(4); },
         0, 0, 6},
        {"removeGlobalPresenterPermission 4",
         [](MtgControlKit& k) { return k.removeGlobalPresenterPermission(4); }, 0, 0, 6},
        {"addPermission 7 1", [](MtgControlKit& k) { return k.addPermission(7, 1); }, 0, 0, 6},
        {"removePermission 7 1", [](MtgControlKit& k) { return k.removePermission(7, 0x100000001ULL); }, 0, 0,
         6},
        {"addVideoPermission 7 s 0", [](MtgControlKit& k) { return k.addVideoPermission(7, "s"); }, 0, 0, 6},
        {"removeVideoPermission 7 s", [](MtgControlKit& k) { return k.removeVideoPermission(7, "s"); }, 0, 0,
         6},
        {"modifyDisplayName 7 Zo\xc3\xab",
         [](MtgControlKit& k) { return k.modifyDisplayName(7, "Zo\u00eb"); }, 0, 0, 6},
        {"isHost 7", [](MtgControlKit& k) -> int64_t { return k.isHost(7); }, 1, 1, 0},
        {"isPresenter 7", [](MtgControlKit& k) -> int64_t { return k.isPresenter(7); }, 1, 1, 0},
        {"isSyncer 7", [](MtgControlKit& k) -> int64_t { return k.isSyncer(7); }, 1, 1, 0},
        {"getHostUid", [](MtgControlKit& k) { return k.hostUid(); }, 0xFFFFFFFFLL, 0xFFFFFFFFLL, 0},
        {"getPresenterUid", [](MtgControlKit& k) { return k.presenterUid(); }, 0xFFFFFFFFLL, 0xFFFFFFFFLL, 0},
        {"getSyncerUid", [](MtgControlKit& k) { return k.syncerUid(); }, 5, 5, 0},
        {"isSelfHost", [](MtgControlKit& k) -> int64_t { return k.isSelfHost(); }, 1, 1, 0},
        {"isSelfPresenter", [](MtgControlKit& k) -> int64_t { return k.isSelfPresenter(); }, 1, 1, 0},
        {"isSelfSyncer", [](MtgControlKit& k) -> int64_t { return k.isSelfSyncer(); }, 1, 1, 0},
        {"setHost 7", [](MtgControlKit& k) { return k.setHost(7); }, 0, 0, 6},
        {"setPresenter 7", [](MtgControlKit& k) { return k.setPresenter(7); }, 0, 0, 6},
        {"setSyncer 7", [](MtgControlKit& k) { return k.setSyncer(7); }, 0, 0, 6},
        {"checkHostPwd pw", [](MtgControlKit& k) { return k.checkHostPwd("pw"); }, 0, 0, 6},
        {"getCurServerTimestamp", [](MtgControlKit& k) { return int64_t(k.curServerTimestamp()); },
         0x123456789LL, 0x123456789LL, 0},
        {"getCountDown", [](MtgControlKit& k) { return k.countDown(); }, -1, -1, 0},
        {"getMtgOpenTimestamp", [](MtgControlKit& k) { return int64_t(k.mtgOpenTimestamp()); }, 0x223456789LL,
         0x223456789LL, 0},
        {"findParamBool mcChat 1",
         [](MtgControlKit& k) -> int64_t { return k.findParamBool("mcChat", true); }, 0, 0, 1},
        // The engine reads 32-bit values: the default goes cut; once the engine is gone it comes back whole.
        {"findParamInt wbNumber 5",
         [](MtgControlKit& k) { return k.findParamInt("wbNumber", 0x100000005LL); }, -3, -3, 0x100000005LL},
        {"setAnnotationPermission 2 1", [](MtgControlKit& k) { return k.setAnnotationPermission(true, 2); },
         0, 0, 6},
        // Out flags: result * 2 + flag (the flag starts false, the engine writes true).
        {"getAnnotationPermission 1",
         [](MtgControlKit& k) {
             // The out flag is folded into the answer. With the engine answering 0 and writing
             // true, the result is 0*2+1 = 1. Once the engine is gone it is 6*2+0 = 12: the kit
             // answers 6 and leaves the flag false.
             bool out = false;
             const int64_t r = k.annotationPermission(&out, 1);
             return r * 2 + out;
         },
         0, 1, 12},
        {"setShareDataPermission 1 0", [](MtgControlKit& k) { return k.setShareDataPermission(false, 1); }, 0,
         0, 6},
        {"getShareDataPermission 2",
         [](MtgControlKit& k) {
             // Here the engine answers 3 and sets the flag, giving 3*2+1 = 7. The detached value
             // is again 12.
             bool out = false;
             const int64_t r = k.shareDataPermission(&out, 2);
             return r * 2 + out;
         },
         3, 7, 12},
        {"lockMeeting", [](MtgControlKit& k) { return k.lockMeeting(); }, 0, 0, 6},
        {"unlockMeeting", [](MtgControlKit& k) { return k.unlockMeeting(); }, 0, 0, 6},
        {"sendSortedUserList [3,1,2]", [](MtgControlKit& k) { return k.sendSortedUserList("[3,1,2]"); }, 0, 0,
         6},
    };
    return cases;
}

// Runs every row twice, first straight from the main thread and then through a worker thread. Each
// run must give the expected answer and exactly one engine call, spelled as `what`.
TEST_F(ControlKitTest, EveryControlMethodIsForwardedWithItsArgumentsAndResult) {
    for (bool worker : {false, true}) {
        for (const auto& c : controlCases()) {
            // Clearing the log before each row means the comparison below sees only this row's
            // call.
            fake.clearCalls();
            fake.result = c.engineResult;
            MtgControlKit& k = *control;
            // The same lambda runs either directly or through fromWorker. Bool methods come back
            // as 0 or 1.
            const int64_t r = worker ? fromWorker<int64_t>([&] { return c.call(k); }) : c.call(k);
            EXPECT_EQ(r, c.expected) << c.what << (worker ? " (worker)" : "");
            // Comparing against a one-element vector fails on a missing call, on a wrong spelling,
            // and on any extra call.
            EXPECT_EQ(fake.calls(), std::vector<std::string>{c.what}) << (worker ? " (worker)" : "");
        }
    }
    EXPECT_FALSE(fake.offMainThread.load()) << "the kit calls the engine on the main thread only";
}

// After destroy, every row must give its `detached` value, on both threads. The fake must not hear
// any of these calls.
TEST_F(ControlKitTest, EveryControlMethodAnswersItsFixedValueOnceTheEngineIsGone) {
    ASSERT_EQ(kit->destroy(), 0);
    // The log is cleared after destroy, so the empty-log check at the end covers only the calls
    // made without an engine.
    fake.clearCalls();
    for (bool worker : {false, true}) {
        for (const auto& c : controlCases()) {
            MtgControlKit& k = *control;
            const int64_t r = worker ? fromWorker<int64_t>([&] { return c.call(k); }) : c.call(k);
            EXPECT_EQ(r, c.detached) << c.what << (worker ? " (worker)" : "");
        }
        // With no engine, findParamString returns the caller's default as given, and a null
        // default stays null.
        EXPECT_EQ(control->findParamString("mcWb", "x"), "x");
        EXPECT_TRUE(control->findParamString("mcWb", QString()).isNull());
        // Setting a handler, even an empty one, is also refused with 6 once the engine is gone.
        EXPECT_EQ(control->setMtgControlHandler({}), 6);
        drainMain();  // the second half: the kit object stays ours and keeps answering
    }
    EXPECT_TRUE(fake.calls().empty());
}

// From the engine thread every method is refused, without waiting for the main thread: it answers as once
// the engine is gone (a uid 0, not a result code taken for a uid), writes one error line, and the engine
// hears nothing.
TEST_F(ControlKitTest, FromTheEngineThreadEveryControlMethodIsRefusedAsIfTheEngineWereGone) {
    fake.clearCalls();
    // The fake would answer 5. So a call that wrongly reached the engine would show up wherever
    // the detached value is not 5.
    fake.result = 5;
    // Captures log lines until stop() is called, so the counts below see only the lines written
    // during the loop.
    CRtLogCapture log;
    const auto cases = controlCases();
    for (const auto& c : cases) {
        MtgControlKit& k = *control;
        // -1 is not in any row's detached column, so a call that never ran fails the comparison.
        int64_t r = -1;
        onEngineThread([&] { r = c.call(k); });
        EXPECT_EQ(r, c.detached) << c.what;
    }
    log.stop();
    EXPECT_TRUE(fake.calls().empty());
    // One refusal line per row, and each of those lines carries the source-file prefix checked on
    // the next line.
    EXPECT_EQ(log.count("called on the engine thread, refused"), int(cases.size())) << log.text();
    EXPECT_EQ(log.count("[mtg](MtgControlKit.cpp:"), int(cases.size()));
}

// The sample layout is otherwise valid; only the null region makes setMeetingSyncInfo answer 3.
TEST_F(ControlKitTest, ARegionThatIsNotThereRefusesTheLayout) {
    auto layout = sampleLayout();
    // The null goes after two valid regions, so the check is not limited to the first item.
    layout->vctSyncSubItem.push_back(nullptr);
    fake.clearCalls();
    // The refusal comes before any engine call, so the fake logs nothing.
    EXPECT_EQ(control->setMeetingSyncInfo(layout.get()), 3);
    EXPECT_TRUE(fake.calls().empty());
}

// Configuration texts come back whole, however long; the default whole too.
TEST_F(ControlKitTest, ConfigurationTextsComeBackWhole) {
    const std::string multi = std::string(254, 'a') + "\xc3\xa9" + "tail";  // a 2-byte character across 255
    // "exact" fills 255 characters, "long" goes well past the first 256-byte buffer, and "multi"
    // puts a two-byte character across the 255 boundary. "empty" stores an empty value.
    fake.config = {{"short", "720p"},
                   {"exact", std::string(255, 'b')},
                   {"long", std::string(5000, 'c')},
                   {"multi", multi},
                   {"empty", ""},
                   {"bad", "\xff\xfe"}};
    // `null` is checked on its own because QString's == treats a null string and "" as equal.
    // Without it, the "bad" row would pass even if an empty string came back.
    struct Case {
        QString key;
        QString def;
        QString expected;
        bool null;
    } cases[] = {
        {"short", "d", "720p", false},
        {"exact", QString(), QString(255, 'b'), false},
        {"long", QString(), QString(5000, 'c'), false},
        {"multi", QString(), QString::fromStdString(multi), false},
        {"missing", QString(), "", false},  // a null default gives ""
        {"missing", "d", "d", false},
        {"missing", QString(300, 'd'), QString(300, 'd'), false},  // the default is not cut either
        {"empty", "d", "d", false},
        {QString(), "d", "d", false},
        {"bad", "d", QString(), true},  // bytes that are not UTF-8: a null string
    };
    // In each row the result must equal `expected` and must be null exactly when the row says so.
    // A missing key, an empty value and a null key all give the default.
    for (const auto& c : cases) {
        const QString got = control->findParamString(c.key, c.def);
        EXPECT_EQ(got, c.expected) << c.key.toStdString();
        EXPECT_EQ(got.isNull(), c.null) << c.key.toStdString();
    }
    // The lookup with the growing buffer: 256 first, then larger.
    fake.clearCalls();
    // The 5000-character value does not fit the first buffer, so the fake is asked again with a
    // larger one. That is why at least two calls are logged.
    control->findParamString("long", {});
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2u);
    // The first attempt always uses 256, whatever length the value turns out to have.
    EXPECT_EQ(calls.front(), "findParamString long 256");
}

// The delegate.

TEST_F(ControlKitTest, TheDelegateSetAfterTheEngineIsToldIsRefusedAndTheBridgeKeepsTheEarlierOne) {
    // `first` is accepted. After notifyDestroyMtgEngine, `second` is refused with 6 on both
    // threads, and the bridge keeps `first`.
    auto first = std::make_shared<MtgControlEvHandlerDelegate>();
    auto second = std::make_shared<MtgControlEvHandlerDelegate>();
    EXPECT_EQ(control->setMtgControlHandler(first), 0);
    control->notifyDestroyMtgEngine();
    EXPECT_EQ(control->setMtgControlHandler(second), 6);
    EXPECT_EQ(control->bridge()->delegate(), first);
    EXPECT_EQ(fromWorker<int64_t>([&] { return control->setMtgControlHandler(second); }), 6);
    // After notifyDestroyMtgEngine the kit already answers hostUid with 0, the same value as its
    // detached column in the table.
    EXPECT_EQ(control->hostUid(), 0);
}

// Creating the kits registers their bridges with the fake, which keeps them in atomic pointers.
TEST_F(ControlKitTest, TheKitsRegisterTheirBridgesAndEndThemOnTheSecondHalfOfDestroy) {
    Console console;
    EXPECT_EQ(fake.handler.load(), control->bridge());
    EXPECT_EQ(fake.eduHandler.load(), edu->bridge());
    // Dropping the test's references leaves the kit objects held only by the kit. Destroy can then
    // free them when its posted half runs.
    control.reset();
    edu.reset();
    kit->destroy();
    // Right after destroy nothing has been freed yet; the destructor lines appear only once
    // drainMain has run the posted steps, once each.
    EXPECT_EQ(console.count("~MtgControlEvHandlerImpl"), 0);
    drainMain();
    EXPECT_EQ(console.count("~MtgControlEvHandlerImpl"), 1);
    EXPECT_EQ(console.count("-[MtgControlObj dealloc]"), 1);
    EXPECT_EQ(console.count("~EduControlEvHandlerImpl"), 1);
    EXPECT_EQ(console.count("-[EduControlObj dealloc]"), 1);
}

// A kit object let go of while its engine lives takes its bridge back from the engine.
TEST_F(ControlKitTest, AKitObjectReleasedWhileTheEngineLivesTakesItsBridgeBack) {
    // Kit objects built directly on the current fake engine. Each one registers its own bridge,
    // replacing the one the fixture's kits registered.
    auto own = MtgControlObj::initWithMtgengine(FakeMtgEngine::current);
    auto ownEdu = EduControlObj::initWithMtgengine(FakeMtgEngine::current);
    ASSERT_TRUE(own && ownEdu);
    EXPECT_EQ(fake.handler.load(), own->bridge());
    // Releasing the last reference is enough to clear the fake's control handler. For the
    // classroom kit the check follows an explicit destroy().
    own.reset();
    ownEdu->destroy();
    EXPECT_EQ(fake.handler.load(), nullptr);
    EXPECT_EQ(fake.eduHandler.load(), nullptr);
    // After destroy the object still answers its methods. Only the bridge registration is gone.
    EXPECT_EQ(ownEdu->lockScreen(true), 0) << "destroy ends the bridge, not the kit";
}

// The control bridge.

class ControlRecorder : public MtgControlEvHandlerDelegate {
public:
    // Kept in arrival order and filled only through add().
    std::vector<std::string> lines;
    // Set by add() whenever a callback runs off the Qt main thread. It is atomic because it is
    // read after the fact from the test body.
    std::atomic<bool> offMain{false};
    void add(const std::string& l) {
        if (!onQtMainThread()) offMain = true;
        lines.push_back(l);
    }
    // Null strings print as nil and others in quotes, so the lines tell a null QString from an
    // empty one.
    static std::string s(const QString& t) { return t.isNull() ? "nil" : "'" + t.toStdString() + "'"; }
    static std::string n(int64_t v) { return std::to_string(v); }
    // Formats unsigned values, so 64-bit values such as UINT64_MAX appear whole rather than
    // negative.
    static std::string u(quint64 v) { return std::to_string(v); }
    void onModifyHost(qint64 o, qint64 nw) override { add("host " + n(o) + " " + n(nw)); }
    void onModifyPresenter(qint64 o, qint64 nw) override { add("presenter " + n(o) + " " + n(nw)); }
    void onModifySyncer(qint64 o, qint64 nw) override { add("syncer " + n(o) + " " + n(nw)); }
    void onModifyGlobalPermission(quint64 o, quint64 nw) override { add("global " + u(o) + " " + u(nw)); }
    // The event table expects "global 2 6" for the engine's presenter-permission event, so the
    // bridge must route it to onModifyGlobalPermission. This line would show up in the compared
    // list if it did not.
    void onModifyGlobalPresenterPermission(quint64, quint64) override { add("NEVER presenterGlobal"); }
    void onModifyPermission(qint64 uid, quint64 o, quint64 nw, bool b) override {
        add("permission " + n(uid) + " " + u(o) + " " + u(nw) + " " + n(b));
    }
    void onModifyVideoPermission(qint64 uid, const QString& src, quint64 o, quint64 nw, bool b) override {
        add("videoPermission " + n(uid) + " " + s(src) + " " + u(o) + " " + u(nw) + " " + n(b));
    }
    void onModifyDisplayName(qint64 uid, const QString& o, const QString& nw) override {
        add("name " + n(uid) + " " + s(o) + " " + s(nw));
    }
    void onModifyReqVideoPermission(qint64 uid, const QString& src, quint64 o, quint64 nw) override {
        add("reqVideo " + n(uid) + " " + s(src) + " " + u(o) + " " + u(nw));
    }
    void onModifyReqPermission(qint64 uid, quint64 o, quint64 nw) override {
        add("req " + n(uid) + " " + u(o) + " " + u(nw));
    }
    void onModifyMeetingStatus(qint64 o, qint64 nw) override { add("status " + n(o) + " " + n(nw)); }
    void onModifyGlobalControl(quint64 o, quint64 nw) override { add("control " + u(o) + " " + u(nw)); }
    void onModifyMeetingSyncType(qint64 t) override { add("syncType " + n(t)); }
    // Every layout is also kept, so the test can later check that none of the delivered pointers
    // is null.
    void onModifyMeetingSyncLayout(std::shared_ptr<MtgSyncLayout> l) override {
        std::string line = "layout " + n(l->layout) + " " + n(l->bLayoutFixed);
        for (const auto& i : l->vctSyncSubItem)
            line += " [" + n(i->uid) + "," + s(i->sourceID) + "," + n(i->dataType) + "," + n(i->fullScreen) +
                    "," + n(i->pos) + "]";
        layouts.push_back(l);
        add(line);
    }
    void onModifyFollowPresenterType(qint64 t) override { add("follow " + n(t)); }
    void onKickOut(qint64 uid) override { add("kick " + n(uid)); }
    void onCheckHostPwdResult(qint64 c) override { add("hostPwd " + n(c)); }
    void onLocalVideoToOpenByHost(qint64 uid, const QString& src) override {
        add("openVideo " + n(uid) + " " + s(src));
    }
    void onLocalVideoToCloseByHost(qint64 uid, const QString& src) override {
        add("closeVideo " + n(uid) + " " + s(src));
    }
    void onLocalAudioToOpenByHost(qint64 uid, bool f) override { add("openAudio " + n(uid) + " " + n(f)); }
    void onLocalAudioToCloseByHost(qint64 uid, bool f) override { add("closeAudio " + n(uid) + " " + n(f)); }
    void onHandsUp(qint64 uid, bool st, quint64 ts) override {
        add("hands " + n(uid) + " " + n(st) + " " + u(ts));
    }
    void onAppEnterBackground(qint64 uid, bool st) override { add("background " + n(uid) + " " + n(st)); }
    void onModifyMeetingAntPermission(bool a, qint64 t) override { add("ant " + n(a) + " " + n(t)); }
    void onModifyMeetingShareDataPermission(bool a, qint64 t) override { add("share " + n(a) + " " + n(t)); }
    void onLockMeetingStatus(bool l) override { add("locked " + n(l)); }
    void onLockMeeting(qint64 c) override { add("lock " + n(c)); }
    void onUnlockMeeting(qint64 c) override { add("unlock " + n(c)); }
    void onSendSortedUserList(qint64 c) override { add("sortedSent " + n(c)); }
    void onQuerySortedUserList(const QString& j) override { add("sorted " + s(j)); }
    std::vector<std::shared_ptr<MtgSyncLayout>> layouts;
};

// `raise` calls one method on the engine-side handler, and `line` is what ControlRecorder must
// write for it.
struct ControlEvent {
    std::function<void(mtg::IMeetingControlEvHandler*)> raise;
    std::string line;
};

// Shows how engine values turn into delegate values. For example, onModifyHost(1, 0xFFFFFFFF)
// becomes "host 1 4294967295". A null source arrives as an empty string (''), while a display name
// whose bytes fail the text conversion arrives null (nil).
const std::vector<ControlEvent>& controlEvents() {
    using H = mtg::IMeetingControlEvHandler;
    static const std::vector<ControlEvent> events = {
        {[](H* h) { h->onModifyHost(1, 0xFFFFFFFFu); }, "host 1 4294967295"},
        {[](H* h) { h->onModifyPresenter(2, 3); }, "presenter 2 3"},
        {[](H* h) { h->onModifySyncer(3, 4); }, "syncer 3 4"},
        {[](H* h) { h->onModifyGlobalPermission(1, 0xFFFFFFFFu); }, "global 1 4294967295"},
        {[](H* h) { h->onModifyGlobalPresenterPermission(2, 6); }, "global 2 6"},
        {[](H* h) { h->onModifyPermission(7, 1, 3, true); }, "permission 7 1 3 1"},
        {[](H* h) { h->onModifyVideoPermission(7, nullptr, 0, 2, false); }, "videoPermission 7 '' 0 2 0"},
        {[](H* h) { h->onModifyDisplayName(7, "Ann", "\xff"); }, "name 7 'Ann' nil"},
        {[](H* h) { h->onModifyReqVideoPermission(7, "video-default", 0, 2); },
         "reqVideo 7 'video-default' 0 2"},
        {[](H* h) { h->onModifyReqPermission(7, 0, 1); }, "req 7 0 1"},
        {[](H* h) {
             // The status -1 arrives as 4294967295. The third argument, INT64_MIN, has no part in
             // the delegate's line.
             h->onModifyMeetingStatus(static_cast<mtg::MtgMeetingStatus>(1),
                                      static_cast<mtg::MtgMeetingStatus>(-1), INT64_MIN);
         },
         "status 1 4294967295"},
        {[](H* h) { h->onModifyGlobalControl(4, 5); }, "control 4 5"},
        {[](H* h) { h->onModifyMeetingSyncType(mtg::kMtgSyncFollow); }, "syncType 1"},
        {[](H* h) { h->onModifyFollowPresenterType(mtg::kMtgSyncFreeDefault); }, "follow 2"},
        {[](H* h) {
             // On the way in, layout 0xFFFFFFFF becomes -1 because the layout number keeps its
             // sign. Uid 0xFFFFFFFE stays 4294967294, data type -1 stays -1, and an empty source
             // stays '' rather than nil.
             mtg::MtgSyncLayout l;
             l.layout = 0xFFFFFFFFu;
             l.bLayoutFixed = true;
             l.vctSyncSubItem.push_back({0xFFFFFFFEu, "screen", mtg::kMtgDataScreenShare, true, 255});
             l.vctSyncSubItem.push_back({9, "", static_cast<mtg::MtgDataType>(-1), false, 0});
             h->onModifyMeetingSyncLayout(&l);
         },
         "layout -1 1 [4294967294,'screen',1,1,255] [9,'',-1,0,0]"},
        {[](H* h) {
             // A default engine layout arrives as layout 0, not fixed, with no regions.
             mtg::MtgSyncLayout l;
             h->onModifyMeetingSyncLayout(&l);
         },
         "layout 0 0"},
        {[](H* h) { h->onKickOut(7); }, "kick 7"},
        {[](H* h) { h->onCheckHostPwdResult(-100); }, "hostPwd -100"},
        {[](H* h) { h->onLocalVideoToOpenByHost(1, "video-default"); }, "openVideo 1 'video-default'"},
        {[](H* h) { h->onLocalVideoToCloseByHost(1, nullptr); }, "closeVideo 1 ''"},
        {[](H* h) { h->onLocalAudioToOpenByHost(1, true); }, "openAudio 1 1"},
        {[](H* h) { h->onLocalAudioToCloseByHost(1, false); }, "closeAudio 1 0"},
        {[](H* h) { h->onHandsUpStatus(7, true, UINT64_MAX); }, "hands 7 1 18446744073709551615"},
        {[](H* h) { h->onAppEnterBackgroundStatus(7, true); }, "background 7 1"},
        {[](H* h) { h->onModifyMeetingAntPermission(mtg::kMtgDataWhiteboard, true); }, "ant 1 2"},
        {[](H* h) { h->onModifyMeetingShareDataPermission(static_cast<mtg::MtgDataType>(-1), false); },
         "share 0 -1"},
        {[](H* h) { h->onLockMeetingStatus(true); }, "locked 1"},
        {[](H* h) { h->onLockMeeting(0); }, "lock 0"},
        {[](H* h) { h->onUnlockMeeting(-2); }, "unlock -2"},
        {[](H* h) { h->onSendSortedUserList(205); }, "sortedSent 205"},
        {[](H* h) { h->onQuerySortedUserList(nullptr); }, "sorted ''"},
        {[](H* h) { h->onQuerySortedUserList("[3,1]"); }, "sorted '[3,1]'"},
    };
    // Several events reach the delegate under other names: onHandsUpStatus becomes onHands Up, and
    // the permission events swap their arguments. That is why "ant 1 2" shows the flag first and
    // the data type second.
    return events;
}

// Every event is raised twice, first from the engine thread and then from the main thread, and
// must yield the same lines in the same order.
TEST_F(ControlKitTest, EveryControlEventReachesTheDelegateOnTheMainThreadInOrder) {
    auto recorder = std::make_shared<ControlRecorder>();
    ASSERT_EQ(control->setMtgControlHandler(recorder), 0);
    std::vector<std::string> expected;
    for (const auto& e : controlEvents()) expected.push_back(e.line);
    // From the engine thread: posted, in order.
    kittest::onEngineThread([&] {
        // The handler used here is whatever bridge the kit registered with the fake.
        for (const auto& e : controlEvents()) e.raise(fake.handler.load());
    });
    // Events raised off the main thread are posted there, so the test spins until all of them have
    // arrived.
    ASSERT_TRUE(spinUntil([&] { return recorder->lines.size() == expected.size(); }))
        << recorder->lines.size();
    EXPECT_EQ(recorder->lines, expected);
    // On the main thread: at once.
    recorder->lines.clear();
    for (const auto& e : controlEvents()) {
        const size_t before = recorder->lines.size();
        e.raise(fake.handler.load());
        EXPECT_EQ(recorder->lines.size(), before + 1) << e.line;
    }
    EXPECT_EQ(recorder->lines, expected);
    // Covers both passes: no delegate call ran off the main thread.
    EXPECT_FALSE(recorder->offMain.load());
    for (const auto& l : recorder->layouts) EXPECT_NE(l, nullptr);
}

// Steps already posted when the bridge ends deliver nothing; a delegate cleared in between gets nothing.
TEST_F(ControlKitTest, EventsQueuedForAnEndedBridgeOrAClearedDelegateDeliverNothing) {
    // 200 kick-outs are queued from the engine thread and then left undelivered until the delegate
    // is cleared.
    auto recorder = std::make_shared<ControlRecorder>();
    control->setMtgControlHandler(recorder);
    kittest::onEngineThread([&] {
        for (int i = 0; i < 200; ++i) fake.handler.load()->onKickOut(i);
    });
    control->setMtgControlHandler({});
    // Running the queue after the delegate was cleared must deliver none of them.
    drainMain();
    EXPECT_TRUE(recorder->lines.empty());
    // The delegate is set again and 200 more events are queued, this time for a bridge that is
    // about to end.
    control->setMtgControlHandler(recorder);
    kittest::onEngineThread([&] {
        for (int i = 0; i < 200; ++i) fake.handler.load()->onKickOut(i);
    });
    control->destroy();  // the bridge ends with steps still queued
    drainMain();
    EXPECT_TRUE(recorder->lines.empty());
    // destroy() also takes the bridge back from the engine.
    EXPECT_EQ(fake.handler.load(), nullptr);
}

// The classroom kit.

struct EduCase {
    // `engineResult` doubles as the expected answer, since the classroom methods pass the engine's
    // result through unchanged.
    std::string what;
    std::function<int64_t(EduControlKit&)> call;
    int64_t engineResult;
};

const std::vector<EduCase>& eduCases() {
    // Empty and null arguments keep their difference in the log: an empty URL leaves a trailing
    // space, and a null second URL is logged as "null". setMeetingState(0x100000003) reaches the
    // engine as 3.
    static const std::vector<EduCase> cases = {
        {"openCallRoll https://h/roll", [](EduControlKit& k) { return k.openCallRoll("https://h/roll"); }, 0},
        {"startCallRoll https://h/roll null",
         [](EduControlKit& k) { return k.startCallRoll("https://h/roll", QString()); }, 3},
        {"stopCallRoll", [](EduControlKit& k) { return k.stopCallRoll(); }, 10000},
        {"openExamination ", [](EduControlKit& k) { return k.openExamination(""); }, 3},
        {"startExamination https://h/e https://a/e",
         [](EduControlKit& k) { return k.startExamination("https://h/e", "https://a/e"); }, 0},
        {"stopExamination", [](EduControlKit& k) { return k.stopExamination(); }, -1},
        {"setMeetingState 3", [](EduControlKit& k) { return k.setMeetingState(0x100000003LL); }, 0},
        {"lockScreen 1", [](EduControlKit& k) { return k.lockScreen(true); }, 0},
    };
    return cases;
}

// Checks forwarding on both threads first, then destroys the engine. Destroy is not drained here,
// yet every classroom call already answers 6 and reaches no one.
TEST_F(ControlKitTest, EveryClassroomMethodIsForwardedAndAnswers6OnceTheEngineIsGone) {
    for (bool worker : {false, true}) {
        for (const auto& c : eduCases()) {
            fake.clearCalls();
            fake.result = c.engineResult;
            EduControlKit& k = *edu;
            const int64_t r = worker ? fromWorker<int64_t>([&] { return c.call(k); }) : c.call(k);
            EXPECT_EQ(r, c.engineResult) << c.what;
            EXPECT_EQ(fake.calls(), std::vector<std::string>{c.what});
        }
    }
    EXPECT_FALSE(fake.offMainThread.load());
    kit->destroy();
    fake.clearCalls();
    for (const auto& c : eduCases()) EXPECT_EQ(c.call(*edu), 6) << c.what;
    // Clearing the classroom handler is refused with 6 as well.
    EXPECT_EQ(edu->setEduControlHandler({}), 6);
    EXPECT_TRUE(fake.calls().empty());
}

// Same recording scheme as ControlRecorder, for the classroom bridge.
class EduRecorder : public EduControlEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    std::atomic<bool> offMain{false};
    void add(const std::string& l) {
        if (!onQtMainThread()) offMain = true;
        lines.push_back(l);
    }
    static std::string s(const QString& t) { return t.isNull() ? "nil" : "'" + t.toStdString() + "'"; }
    static std::string n(int64_t v) { return std::to_string(v); }
    void onCallRollHostOpen(qint64 uid, const QString& h) override { add("rollOpen " + n(uid) + " " + s(h)); }
    void onCallRollStart(qint64 uid, const QString& h, const QString& a) override {
        add("rollStart " + n(uid) + " " + s(h) + " " + s(a));
    }
    void onCallRollStop(qint64 uid) override { add("rollStop " + n(uid)); }
    void onExaminationHostOpen(qint64 uid, const QString& h) override {
        add("examOpen " + n(uid) + " " + s(h));
    }
    void onExaminationStart(qint64 uid, const QString& h, const QString& a) override {
        add("examStart " + n(uid) + " " + s(h) + " " + s(a));
    }
    void onExaminationStop(qint64 uid) override { add("examStop " + n(uid)); }
    // The timestamp goes through std::to_string on the unsigned value, so UINT64_MAX prints whole.
    void onMeetingState(qint64 st, quint64 ts) override { add("state " + n(st) + " " + std::to_string(ts)); }
    void onLockScreen(bool l) override { add("lockScreen " + n(l)); }
    void onChatPermission(qint64 p) override { add("chat " + n(p)); }
};

TEST_F(ControlKitTest, EveryClassroomEventReachesTheDelegateOnTheMainThreadInOrder) {
    using H = mtg::IEduControlEvHandler;
    // As with the control events: a null URL arrives as '' and bytes that fail the conversion
    // arrive as nil. A state of -1 becomes 4294967295, and UINT64_MAX stays whole.
    const std::vector<std::pair<std::function<void(H*)>, std::string>> events = {
        {[](H* h) { h->onCallRollHostOpen(0xFFFFFFFFu, "https://h"); }, "rollOpen 4294967295 'https://h'"},
        {[](H* h) { h->onCallRollStart(2, "https://h", nullptr); }, "rollStart 2 'https://h' ''"},
        {[](H* h) { h->onCallRollStop(2); }, "rollStop 2"},
        {[](H* h) { h->onExaminationHostOpen(3, nullptr); }, "examOpen 3 ''"},
        {[](H* h) { h->onExaminationStart(3, "\xc3\x28", "https://a"); }, "examStart 3 nil 'https://a'"},
        {[](H* h) { h->onExaminationStop(3); }, "examStop 3"},
        {[](H* h) { h->onMeetingState(mtg::kMtgStateStopped, UINT64_MAX); }, "state 3 18446744073709551615"},
        {[](H* h) { h->onMeetingState(static_cast<mtg::MtgState>(-1), 5); }, "state 4294967295 5"},
        {[](H* h) { h->onLockScreen(true); }, "lockScreen 1"},
        {[](H* h) { h->onChatPermission(static_cast<mtg::MtgChatPermission>(2)); }, "chat 2"},
    };
    auto recorder = std::make_shared<EduRecorder>();
    ASSERT_EQ(edu->setEduControlHandler(recorder), 0);
    std::vector<std::string> expected;
    for (const auto& e : events) expected.push_back(e.second);
    kittest::onEngineThread([&] {
        for (const auto& e : events) e.first(fake.eduHandler.load());
    });
    // Events from the engine thread are posted, so the test waits for all ten before comparing
    // them in order.
    ASSERT_TRUE(spinUntil([&] { return recorder->lines.size() == expected.size(); }));
    EXPECT_EQ(recorder->lines, expected);
    recorder->lines.clear();
    for (const auto& e : events) e.first(fake.eduHandler.load());
    EXPECT_EQ(recorder->lines, expected) << "raised on the main thread: delivered at once";
    EXPECT_FALSE(recorder->offMain.load());
    // The kit clears the delegate before the engine goes: later steps reach nobody.
    recorder->lines.clear();
    // One event is queued from the engine thread just before destroy. Draining afterwards delivers
    // nothing, because the delegate was cleared first.
    kittest::onEngineThread([&] { fake.eduHandler.load()->onLockScreen(false); });
    kit->destroy();
    drainMain();
    EXPECT_TRUE(recorder->lines.empty());
}

// The value classes.

TEST(MtgSyncLayoutTest, NewAndClearedValues) {
    // A new region has uid 0, a null source, data type 0 and position 0. clear() sets the data
    // type to -1 and the position to 255 instead of restoring the new values.
    MtgSyncSubItem item;
    EXPECT_EQ(std::tuple(item.uid, item.sourceID.isNull(), item.dataType, item.fullScreen, int(item.pos)),
              std::tuple(0, true, 0, false, 0));
    item.uid = 5;
    item.sourceID = "s";
    item.fullScreen = true;
    item.clear();
    EXPECT_EQ(std::tuple(item.uid, item.sourceID.isNull(), item.dataType, item.fullScreen, int(item.pos)),
              std::tuple(0, true, -1, false, 255));

    // A new layout and a cleared one look the same: layout -1, not fixed, no regions.
    MtgSyncLayout layout;
    EXPECT_EQ(std::tuple(layout.layout, layout.bLayoutFixed, layout.vctSyncSubItem.size()),
              std::tuple(-1, false, size_t(0)));
    layout.layout = 4;
    layout.bLayoutFixed = true;
    layout.vctSyncSubItem.push_back(std::make_shared<MtgSyncSubItem>());
    layout.clear();
    EXPECT_EQ(std::tuple(layout.layout, layout.bLayoutFixed, layout.vctSyncSubItem.size()),
              std::tuple(-1, false, size_t(0)));
    // A cleared layout takes new regions.
    layout.vctSyncSubItem.push_back(std::make_shared<MtgSyncSubItem>());
    EXPECT_EQ(layout.vctSyncSubItem.size(), 1u);

    // A new MtgSyncInfo has every number at zero and an empty QRectF.
    MtgSyncInfo info;
    EXPECT_EQ(std::tuple(int(info.module), info.docID, info.pageID, info.showRc),
              std::tuple(0, 0u, 0u, QRectF()));
}

// Makes a fresh object on every call, so the equality cases compare contents rather than pointers.
std::shared_ptr<MtgSyncSubItem> region(qint64 uid, const QString& source, qint64 type, bool full,
                                       quint8 pos) {
    auto i = std::make_shared<MtgSyncSubItem>();
    i->uid = uid;
    i->sourceID = source;
    i->dataType = type;
    i->fullScreen = full;
    i->pos = pos;
    return i;
}

// Adds nothing, so it differs from its base only in class. Equality must still refuse it.
class DerivedItem : public MtgSyncSubItem {};

// A null source never matches, not even another null: "both without source" is unequal while
// "empty sources" is equal. Every field counts, the position included.
TEST(MtgSyncLayoutTest, ContentEqualityOfRegions) {
    const auto base = region(1, "v", 0, false, 2);
    auto derived = std::make_shared<DerivedItem>();
    derived->uid = 1;
    derived->sourceID = "v";
    derived->pos = 2;
    struct Case {
        const char* what;
        std::shared_ptr<MtgSyncSubItem> a, b;
        bool equal;
    } cases[] = {
        {"same content", base, region(1, "v", 0, false, 2), true},
        {"itself", base, base, true},
        {"uid", base, region(2, "v", 0, false, 2), false},
        {"source", base, region(1, "w", 0, false, 2), false},
        {"data type", base, region(1, "v", 1, false, 2), false},
        {"full screen", base, region(1, "v", 0, true, 2), false},
        {"position only", base, region(1, "v", 0, false, 3), false},
        {"other without source", base, region(1, QString(), 0, false, 2), false},
        {"both without source", region(1, QString(), 0, false, 2), region(1, QString(), 0, false, 2), false},
        {"empty sources", region(1, "", 0, false, 2), region(1, "", 0, false, 2), true},
        {"null", base, nullptr, false},
        {"another class", base, derived, false},
    };
    // Called on `a`; `b` may be null, which must answer false.
    for (const auto& c : cases) EXPECT_EQ(c.a->isEqualContent(c.b.get()), c.equal) << c.what;
}

// Layouts compare region by region, in order. Two different objects with equal regions match, but
// swapping the order does not.
TEST(MtgSyncLayoutTest, ContentEqualityOfLayouts) {
    auto make = [](qint64 layout, bool fixed, std::vector<std::shared_ptr<MtgSyncSubItem>> items) {
        auto l = std::make_shared<MtgSyncLayout>();
        l->layout = layout;
        l->bLayoutFixed = fixed;
        l->vctSyncSubItem = std::move(items);
        return l;
    };
    auto a = region(1, "v", 0, false, 0), b = region(2, "v", 0, false, 1);
    const auto base = make(3, true, {a, b});
    struct Case {
        const char* what;
        std::shared_ptr<MtgSyncLayout> other;
        bool equal;
    } cases[] = {
        {"equal regions, other objects",
         make(3, true, {region(1, "v", 0, false, 0), region(2, "v", 0, false, 1)}), true},
        {"other order", make(3, true, {b, a}), false},
        {"layout", make(4, true, {a, b}), false},
        {"fixed", make(3, false, {a, b}), false},
        {"fewer regions", make(3, true, {a}), false},
        {"a null region", make(3, true, {a, nullptr}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(base->isEqualContent(c.other.get()), c.equal) << c.what;
    // Two empty default layouts are equal.
    EXPECT_TRUE(make(-1, false, {})->isEqualContent(make(-1, false, {}).get()));
    EXPECT_FALSE(make(-1, false, {})->isEqualContent(nullptr));
    // A layout holding a null region is unequal even to an identical one, matching the region rule
    // on null.
    EXPECT_FALSE(make(3, true, {a, nullptr})->isEqualContent(make(3, true, {a, nullptr}).get()));
}

// A description holds the class name, the address in 0x form and every field. A null source prints
// as (null) and bools print as 0 or 1.
TEST(MtgSyncLayoutTest, Descriptions) {
    auto item = region(7, QString(), 1, true, 3);
    const std::string d = item->description().toStdString();
    EXPECT_NE(d.find("<MtgSyncSubItem: 0x"), std::string::npos) << d;
    EXPECT_NE(d.find("uid = 7; sourceID = (null); dataType = 1; fullScreen = 1; pos = 3"), std::string::npos)
        << d;
    MtgSyncLayout layout;
    layout.vctSyncSubItem.push_back(item);
    const std::string l = layout.description().toStdString();
    EXPECT_NE(l.find("<MtgSyncLayout: 0x"), std::string::npos) << l;
    // The layout's description embeds its regions' descriptions, so the region's uid shows up in
    // it.
    EXPECT_NE(l.find("layout = -1; layoutFix = 0"), std::string::npos) << l;
    EXPECT_NE(l.find("uid = 7"), std::string::npos) << l;
}

// A layout sent and received comes back content-equal (the layout number keeps its sign).
TEST(MtgSyncLayoutTest, ConversionRoundTrip) {
    // The layout is sent as the engine would receive it: -1 becomes 4294967295 through the uint32
    // cast. Converting it back must restore -1 and regions equal to the sent ones.
    auto sent = std::make_shared<MtgSyncLayout>();
    sent->layout = -1;
    // The uid 0xFFFFFFFF fits in 32 bits, so it survives the cast unchanged. A data type of -1
    // goes through the engine's enum type and back.
    sent->vctSyncSubItem = {region(0xFFFFFFFFLL, "video-default", 0, true, 0),
                            region(3, "screen", -1, false, 255)};
    mtg::MtgSyncLayout record;
    record.layout = static_cast<uint32_t>(sent->layout);
    for (const auto& i : sent->vctSyncSubItem)
        record.vctSyncSubItem.push_back({static_cast<uint32_t>(i->uid), i->sourceID.toStdString(),
                                         static_cast<mtg::MtgDataType>(i->dataType), i->fullScreen, i->pos});
    std::shared_ptr<MtgSyncLayout> received;
    MtgControlEvHandlerImpl::_convertMtgSyncLayoutC2Object(&received, &record);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->isEqualContent(sent.get())) << received->description().toStdString();
    // With a null record, `received` ends up as a default layout: layout -1 and no regions.
    MtgControlEvHandlerImpl::_convertMtgSyncLayoutC2Object(&received, nullptr);
    EXPECT_EQ(std::tuple(received->layout, received->vctSyncSubItem.size()), std::tuple(-1, size_t(0)));
}

// The exported keys.

TEST(MtgKitKeysTest, KeysSpellTheirTexts) {
    // The count check below catches a row dropped from this table. QLatin1String compares each key
    // with plain text.
    const std::vector<std::pair<const QString*, const char*>> keys = {
        {&kMtgConfigKeyVideoResution, "clarity"},
        {&kMtgConfigHasServerRecord, "serverRecord"},
        {&kMtgConfigKeyRecordClarity, "recordResolution"},
        {&kMtgConfigKeyCdnConfig, "cdnConfig"},
        {&kMtgConfigVideoRenderMode, "videoRenderMode"},
        {&kMtgConfigHasAudioModule, "mcAudio"},
        {&kMtgConfigHasVideoModule, "mcVideo"},
        {&kMtgConfigHasDesktopShareModule, "desktopSharing"},
        {&kMtgConfigHasMeetingInfoModule, "showMeetingInfo"},
        {&kMtgConfigHasLiveBroadcastModule, "liveBroadcast"},
        {&kMtgConfigHasReqHost, "reqHost"},
        {&kMtgConfigMeetingStartTime, "meetingStartTime"},
        {&kMtgConfigMeetingTopic, "meetingTopic"},
        {&kMtgConfigMeetingType, "meetingType"},
        {&kMtgConfigKeyHandsUp, "handsUp"},
        {&kMtgConfigKeyCountDown, "countDown"},
        {&kMtgConfigKeySyncMode, "syncMode"},
        {&kMtgConfigKeyAudioDump, "audioDump"},
        {&kMtgConfigKeyAudioReplace, "audioReplace"},
        {&kMtgConfigKeySortAudioPriority, "sortAudioPriority"},
        {&kMtgConfigKeyLayoutTrim, "layoutTrim"},
        {&kMtgConfigKeyLayoutAutoAndFixed, "layoutAutoAndFixed"},
        {&kMtgConfigKeyJoinPrompt, "joinPrompt"},
        {&kMtgConfigKeyMusicMode, "musicMode"},
        {&kMtgConfigKeyHasChatModule, "mcChat"},
        {&kMtgConfigKeyHasWBModule, "mcWb"},
        {&kMtgConfigKeyMaxWBPageCount, "wbNumber"},
        {&kMtgConfigKeyIndustryVersion, "industryVersion"},
        {&kMtgLiveKeyAutoBroadcastChannelCount, "autoCount"},
        {&kMtgLiveKeyDirector, "director"},
        {&kMtgLiveKeyLiveLayoutType, "liveType"},
        {&kMtgLiveKeySyncLayoutType, "syncType"},
        {&kMtgLiveLayoutKeyLayouts, "layouts"},
        {&kMtgLiveLayoutKeyLayout, "layout"},
        {&kMtgLiveLayoutKeyContent, "content"},
        {&kMtgLiveLayoutKeyRenderMode, "renderMode"},
        {&kMtgLiveLayoutKeyWidth, "width"},
        {&kMtgLiveLayoutKeyHeight, "height"},
        {&kMtgLiveLayoutKeySourceId, "sourceId"},
        {&kMtgLiveLayoutKeyUid, "uid"},
        {&kMtgLiveLayoutKeyPosX, "x"},
        {&kMtgLiveLayoutKeyPosY, "y"},
        {&kMtgLiveLayoutKeyZOrder, "z"},
        {&kMtgRecordLayoutKeyLayout, "layout"},
        {&kMtgRecordLayoutKeyContent, "content"},
        {&kMtgRecordLayoutKeyRenderMode, "renderMode"},
        {&kMtgRecordLayoutKeyWidth, "width"},
        {&kMtgRecordLayoutKeyHeight, "height"},
        {&kMtgRecordLayoutKeySourceId, "sourceId"},
        {&kMtgRecordLayoutKeyUid, "uid"},
        {&kMtgRecordLayoutKeyPosX, "x"},
        {&kMtgRecordLayoutKeyPosY, "y"},
        {&kMtgRecordLayoutKeyZOrder, "z"},
    };
    EXPECT_EQ(keys.size(), 53u);
    for (const auto& [key, text] : keys) EXPECT_EQ(*key, QLatin1String(text)) << text;
    // The record and live layouts share the texts "uid" and "z", so each pair must compare equal.
    EXPECT_EQ(kMtgRecordLayoutKeyUid, kMtgLiveLayoutKeyUid);
    EXPECT_EQ(kMtgRecordLayoutKeyZOrder, kMtgLiveLayoutKeyZOrder);
}

// A lookup with a key the configuration lacks gives the caller's default.
TEST_F(ControlKitTest, AConfigurationKeyTheTokenLacksGivesTheDefault) {
    fake.config = {{"clarity", "720"}};
    // findParamString ignores this value: the missing key gives the caller's "4", not 9.
    fake.result = 9;  // the fake's findParamInt answer when asked
    EXPECT_EQ(control->findParamString(kMtgConfigKeyMaxWBPageCount, "4"), "4");
    EXPECT_EQ(control->findParamString(kMtgConfigKeyVideoResution, "4"), "720");
    // The lookup for the missing key still asks the fake, starting with the 256 buffer.
    EXPECT_EQ(fake.calls().front(), "findParamString wbNumber 256");
}

}  // namespace
