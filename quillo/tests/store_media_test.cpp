// The state store's local audio and video: camera tiles opened, closed and reopened, the microphone and
// remote-audio rules with the live broadcast, the server recording and camera previews with their counts.
#include <QWidget>
#include <nlohmann/json.hpp>

#include "LocalizedString.h"
#include "store_fixture.h"

namespace {

using namespace storetest;

// A local camera tile: source "src" of the local user fed by camera "cam-0".
class LocalVideoTest : public StoreTest {
protected:
    // The local user joins as uid 42 with source "src" at permission 2 and status 8. Its tile has
    // a real view, "src" is bound to cam-0, and cam-0 has stored profile 3, so a successful open
    // appears as "openVideo 3 src".
    void SetUp() override {
        StoreTest::SetUp();
        store->onSelfJoined(42, 1, "Me", "me", 0);
        source = addSource(store->_selfUser, "src", 2, 8);
        item = std::make_shared<VideoItem>();
        item->sourceID = "src";
        item->userInfo = store->_selfUser;
        item->renderMode = 1;
        view = std::make_unique<MtgUIVideoNormalView>();
        item->view = view.get();
        store->_localVideoItemArr->push_back(item);
        engine->videoList.bound["src"] = "cam-0";
        MtgUserDefaultUtils::shared().store().setCameraProfile("cam-0", 3);
    }
    // The store is cleared before the tile and view are released, so it drops its references to
    // the tile while the view they point at still exists.
    void TearDown() override {
        store->clear();
        item.reset();
        view.reset();
        StoreTest::TearDown();
    }
    // rfind(prefix, 0) == 0 is a starts-with test. For example, "openVideo" counts "openVideo 3
    // src".
    int count(const std::vector<std::string>& calls, const std::string& prefix) {
        return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    MtgUIUserVideoPtr source;
    VideoItemPtr item;
    std::unique_ptr<MtgUIVideoNormalView> view;
};

// Each row sets whether the tile is already subscribed, whether a camera feeds "src" and whether
// cam-0 has a stored profile. It then checks how many canvases and opens follow and the tile's
// flags afterwards. Only the first row both opens the camera and ends subscribed.
TEST_F(LocalVideoTest, OpenTable) {
    struct Case {
        const char* name;
        bool subscribed, bound, profile;
        int canvases, opens;
        bool subscribedAfter;
    } cases[] = {
        {"camera with a profile", false, true, true, 1, 1, true},
        {"already open", true, true, true, 0, 0, true},
        {"no camera feeds the source", false, false, true, 1, 0, false},
        {"camera without a profile", false, true, false, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are set together because the store reads either of them as the tile being
        // open.
        item->isSubscribe = item->isAddCanvas = c.subscribed;
        source->status = 8;
        // Both the binding and the profile are rewritten every row, so no row inherits the
        // previous row's setup.
        if (c.bound) engine->videoList.bound["src"] = "cam-0";
        else engine->videoList.bound.erase("src");
        if (c.profile) MtgUserDefaultUtils::shared().store().setCameraProfile("cam-0", 3);
        else MtgUserDefaultUtils::shared().store().removeCameraProfile("cam-0");
        // The mark taken before the call limits the counts to this row's calls.
        const size_t from = engine->calls().size();
        store->openLocalVideo(item);
        const auto calls = callsSince(from);
        EXPECT_EQ(count(calls, "addOrUpdateVideoCanvas 42 src"), c.canvases);
        EXPECT_EQ(count(calls, "openVideo 3 src"), c.opens);
        // Rows whose open never reached openVideo expect the tile left unsubscribed, even though a
        // canvas was added.
        EXPECT_EQ(item->isSubscribe, c.subscribedAfter);
        EXPECT_EQ(item->isAddCanvas, c.subscribedAfter);
        if (!c.subscribed) { EXPECT_EQ(source->status, -2); }  // device and enabled read as set until the report
        // The tile remembers the profile it was opened with: 3, taken from cam-0's stored profile.
        if (c.opens) { EXPECT_EQ(item->videoProfile, 3); }
        // The tile is reset and its canvas removed through the kit, so the next row starts with no
        // canvas in the engine.
        item->isSubscribe = item->isAddCanvas = false;
        kit->removeVideoCanvas(view->videoView());
    }
}

// The second call finds the tile already subscribed. The test expects one openVideo and one canvas
// from two opens.
TEST_F(LocalVideoTest, OpeningTwiceOpensOnce) {
    const size_t from = engine->calls().size();
    store->openLocalVideo(item);
    store->openLocalVideo(item);
    EXPECT_EQ(count(callsSince(from), "openVideo"), 1);
    EXPECT_EQ(engine->canvasCount(), 1u);
}

// Each row opens the tile or not, then may remove the source record and closes with a reason.
// Reason 0 is the user's close and 1 is poor network. The row checks closes, the source's bit 1,
// and the error line logged for a tile that was never open.
TEST_F(LocalVideoTest, CloseTable) {
    struct Case {
        const char* name;
        bool open, record;
        MtgOperateVideoCause reason;
        int closes;
        bool poorNetwork;
        bool errorLine;
    } cases[] = {
        {"open, closed by the user", true, true, 0, 1, false, false},
        {"open, poor network", true, true, 1, 1, true, false},
        {"open, poor network, no source record", true, false, 1, 0, false, false},
        {"never opened", false, true, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is rebuilt at status 8 every row, because opening and closing change its
        // status bits.
        store->_selfUser->vctVideoInfo.clear();
        source = addSource(store->_selfUser, "src", 2, 8);
        if (c.open) store->openLocalVideo(item);
        ASSERT_EQ(item->isSubscribe, c.open);
        // Removing the record after opening leaves the tile subscribed with no source to find.
        // That row expects no close call at all.
        if (!c.record) store->_selfUser->vctVideoInfo.clear();
        // Set before each close so the never-opened row can show the flag cleared.
        store->isNeedRecoverLocalVideoOpenStatus = true;
        logs.clear();
        const size_t from = engine->calls().size();
        store->closeLocalVideo(item, c.reason);
        const auto calls = callsSince(from);
        EXPECT_EQ(count(calls, "closeVideoWithReason src " + std::to_string(c.reason)), c.closes);
        EXPECT_EQ(count(calls, "removeVideoCanvas"), c.closes);
        if (c.closes) {
            EXPECT_FALSE(item->isSubscribe);
            EXPECT_FALSE(item->isAddCanvas);
            EXPECT_EQ(engine->canvasCount(), 0u);
            EXPECT_TRUE(view->isVideoViewDetached());
        }
        // Bit 1 of the source's status is expected only after a poor-network close that found its
        // record. A close by the user leaves it clear.
        if (c.record) { EXPECT_EQ((source->status & 1) != 0, c.poorNetwork); }
        EXPECT_EQ(logged("error [app]close video,but app in background, status=false"), c.errorLine);
        if (c.errorLine) { EXPECT_FALSE(store->isNeedRecoverLocalVideoOpenStatus); }
        // Leave the tile closed for the next case.
        if (item->isSubscribe) {
            store->_selfUser->vctVideoInfo.clear();
            source = addSource(store->_selfUser, "src", 2, 8);
            store->closeLocalVideo(item, 0);
        }
    }
}

// The camera is reopened only when permission bit 2 goes from clear to set. In addition, the local
// user must be neither host, presenter nor user type 2, and the source must have permission 2 with
// status 8 rather than 40. For example, 0 to 1 changes another bit and reopens nothing.
TEST_F(LocalVideoTest, GlobalPermissionRecoveryRule) {
    struct Case {
        const char* name;
        qint64 host, presenter;
        quint8 userType;
        quint64 oldP, newP;
        quint64 sourcePermission;
        qint64 sourceStatus;
        bool reopened;
    } cases[] = {
        {"video granted back", 9, 0, 0, 0, 2, 2, 8, true},
        {"unchanged", 9, 0, 0, 2, 2, 2, 8, false},
        {"other bit changed", 9, 0, 0, 0, 1, 2, 8, false},
        {"host", 42, 0, 0, 0, 2, 2, 8, false},
        {"presenter", 9, 42, 0, 0, 2, 2, 8, false},
        {"assistant", 9, 0, 2, 0, 2, 2, 8, false},
        {"source without video permission", 9, 0, 0, 0, 2, 0, 8, false},
        {"camera already on", 9, 0, 0, 0, 2, 2, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Host 9 and presenter 0 make the local user, uid 42, an ordinary participant unless a row
        // says otherwise.
        store->_hostUid = c.host;
        store->_presenterUid = c.presenter;
        store->_selfUser->userType = c.userType;
        source->permission = c.sourcePermission;
        source->status = c.sourceStatus;
        // Every row starts with the tile closed, so a reopen shows as exactly one openVideo.
        item->isSubscribe = item->isAddCanvas = false;
        const size_t from = engine->calls().size();
        store->onModifyGlobalPermission(c.oldP, c.newP);
        EXPECT_EQ(count(callsSince(from), "openVideo 3 src"), c.reopened ? 1 : 0);
        // A reopened tile is closed so the next row starts closed again.
        if (item->isSubscribe) store->closeLocalVideo(item, 0);
    }
}

// A host open needs video permission 2, status 8 and a source the local user has. A host close
// needs permission 2 and status 40. Each row expects one call or none.
TEST_F(LocalVideoTest, HostOpensAndClosesTheCamera) {
    struct Case {
        const char* name;
        bool close;
        quint64 permission;
        qint64 status;
        const char* source;
        int calls;
    } cases[] = {
        {"open, permitted and off", false, 2, 8, "src", 1},
        {"open without video permission", false, 0, 8, "src", 0},
        {"open while on", false, 2, 40, "src", 0},
        {"open an unknown source", false, 2, 8, "other", 0},
        {"close, permitted and on", true, 2, 40, "src", 1},
        {"close when not enabled", true, 2, 8, "src", 0},
        {"close without video permission", true, 0, 40, "src", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Close rows first open the tile, so a refused close is not simply a tile that was never
        // open.
        if (c.close && !item->isSubscribe) store->openLocalVideo(item);
        source->permission = c.permission;
        source->status = c.status;
        const size_t from = engine->calls().size();
        if (c.close) store->onLocalVideoToCloseByHost(c.source);
        else store->onLocalVideoToOpenByHost(c.source);
        // The count is taken after the forced status, so the open made for close rows isn't
        // counted.
        EXPECT_EQ(count(callsSince(from), c.close ? "closeVideoWithReason src 0" : "openVideo 3 src"), c.calls);
        if (item->isSubscribe) store->closeLocalVideo(item, 0);
    }
}

// Two tiles of the local user, where the second source lacks video permission. Recovery is
// expected to open only the permitted one.
TEST_F(LocalVideoTest, RecoverOpensEveryPermittedTile) {
    auto second = std::make_shared<VideoItem>();
    second->sourceID = "src2";
    second->userInfo = store->_selfUser;
    MtgUIVideoNormalView secondView;
    second->view = &secondView;
    store->_localVideoItemArr->push_back(second);
    // Permission 0, so "src2" fails the same check the first tile passes with permission 2.
    addSource(store->_selfUser, "src2", 0, 8);  // no video permission
    engine->videoList.bound["src2"] = "cam-0";
    store->recoverLocalVideo();
    EXPECT_TRUE(item->isSubscribe);
    EXPECT_FALSE(second->isSubscribe);
    // An id no tile has. The test only requires the call to return.
    store->recoverLocalVideo("nothing");
    store->closeLocalVideo(item, 0);
}

// ---- Audio ----

TEST_F(StoreTest, LocalAudioRule) {
    // Set directly because no join happened. The rows expect bit 1 revoked to close audio with or
    // without broadcast, and bit 1 granted to open only with broadcast. Changes to other users, or
    // to bits other than 1 (1 to 5 keeps bit 1), do nothing.
    store->_selfUid = 42;
    struct Case {
        const char* name;
        qint64 uid;
        quint64 oldP, newP;
        bool broadcast;
        const char* call;
    } cases[] = {
        {"revoked", 42, 1, 0, false, "closeAudio"},
        {"revoked, broadcast", 42, 1, 0, true, "closeAudio"},
        {"granted, broadcast", 42, 0, 1, true, "openAudio"},
        {"granted quietly", 42, 0, 1, false, nullptr},
        {"audio bit unchanged", 42, 1, 5, true, nullptr},
        {"someone else", 7, 1, 0, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = engine->calls().size();
        store->onModifyPermission(c.uid, c.oldP, c.newP, c.broadcast);
        const auto calls = callsSince(from);
        // When a call is expected, it must be the only engine call the update makes.
        if (c.call) EXPECT_EQ(calls, std::vector<std::string>{c.call});
        else EXPECT_TRUE(calls.empty());
    }
}

// Remote audio subscriptions follow each user's reported status until the local user has user type
// 3. From then on they follow the live broadcast, which starts at 2 and stops at 3.
TEST_F(StoreTest, RemoteAudioFollowsStatusAndLiveBroadcast) {
    // Makes the store observe live status posts. TearDown's unregister of the store removes this
    // again.
    MtgEngineMgr::registerLiveStatusObserver();
    store->onSelfJoined(42, 1, "Me", "me", 0);
    auto a = addUser(7);
    auto b = addUser(8);
    size_t from = engine->calls().size();
    store->onRemoteAudioStatus(7, 3);
    store->onRemoteAudioStatus(8, 1);
    store->onRemoteAudioStatus(99, 3);  // nobody listed: subscribed all the same
    // Status 3 subscribes and 1 unsubscribes. A uid with no record is still subscribed.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"subscribeAudio 7", "unsubscribeAudio 8", "subscribeAudio 99"}));

    // A participant of user type 3 before the broadcast: bits change, subscriptions don't.
    store->_selfUser->userType = 3;
    // Status 16 on the local user is what puts uid 42 among those subscribed when the broadcast
    // starts.
    store->_selfUser->status = 16;
    from = engine->calls().size();
    store->onRemoteAudioStatus(8, 3);
    // User 8 was at 4 after status 1, and status 3 adds 16, the same as the {0, 3, 4 | 16} row of
    // AudioStatusBits.
    EXPECT_EQ(b->status, 4 | 16);
    EXPECT_TRUE(callsSince(from).empty());

    // The broadcast starts: everybody whose audio is on, the local user included, at once.
    MtgLiveMgr::shared().onLiveStatusChanged(2);
    // Everyone whose status carries 16 is subscribed: the local user first, then 7 and 8 in list
    // order.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"subscribeAudio 42", "subscribeAudio 7", "subscribeAudio 8"}));
    from = engine->calls().size();
    // During the broadcast a status report still subscribes that user.
    store->onRemoteAudioStatus(7, 3);
    EXPECT_EQ(callsSince(from), std::vector<std::string>{"subscribeAudio 7"});
    from = engine->calls().size();
    MtgLiveMgr::shared().onLiveStatusChanged(3);
    EXPECT_EQ(callsSince(from),
              (std::vector<std::string>{"unsubscribeAudio 42", "unsubscribeAudio 7", "unsubscribeAudio 8"}));
    // Other values on the bus are not the store's business.
    from = engine->calls().size();
    // A live status of 5 and a post without an object both leave the subscriptions alone.
    MtgUIEvent::postLiveStatus(5);
    NotificationCenter::defaultCenter().post(MtgUIEvent::onLiveStatus);
    EXPECT_TRUE(callsSince(from).empty());
    // Not of user type 3: the live status changes nothing.
    store->_selfUser->userType = 0;
    // `from` still marks the position before the bus posts, so this checks both steps made no
    // calls.
    MtgLiveMgr::shared().onLiveStatusChanged(2);
    EXPECT_TRUE(callsSince(from).empty());
    (void)a;
}

// ---- Server recording ----

TEST_F(StoreTest, ServerRecordingStartsWhenTheLocalUserFirstBecomesPresenter) {
    // Recording is asked about and started only when the local user, uid 42, becomes presenter
    // from nobody (uid 0) in a ready meeting. It starts only when findParamBool answers true.
    // Every row still records the new presenter.
    store->_selfUid = 42;
    struct Case {
        const char* name;
        qint64 oldUid, newUid;
        bool ready, enabled;
        bool asked, started;
    } cases[] = {
        {"from nobody, ready, enabled", 0, 42, true, true, true, true},
        {"from nobody, ready, switched off", 0, 42, true, false, true, false},
        {"from nobody, not ready", 0, 42, false, true, false, false},
        {"from another presenter", 7, 42, true, true, false, false},
        {"to someone else", 0, 7, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kitCalls.clear();
        store->_bMeetingReady = c.ready;
        serverRecordEnabled = c.enabled;
        store->onModifyPresenter(c.oldUid, c.newUid);
        EXPECT_EQ(store->_presenterUid, c.newUid);
        // The question must be the first kit call, made with the parameter name and default false.
        const bool asked = !kitCalls.empty() && kitCalls[0] == "findParamBool serverRecord false";
        EXPECT_EQ(asked, c.asked);
        // One call for the question plus one for the start. For example, the "switched off" row
        // expects 1.
        EXPECT_EQ(kitCalls.size(), size_t(c.asked) + size_t(c.started));
        if (!c.started) continue;
        const std::string& start = kitCalls.back();
        ASSERT_EQ(start.rfind("start ", 0), 0u);
        // The start call ends with layout type 0 as its last argument.
        ASSERT_EQ(start.substr(start.size() - 2), " 0");  // layout type 0
        // The JSON profile sits between "start " (6 characters) and the trailing " 0" (2
        // characters), hence substr(6, size - 8).
        const auto doc = nlohmann::json::parse(start.substr(6, start.size() - 8));
        EXPECT_EQ(doc["profile"]["format"], "mp4");
        EXPECT_DOUBLE_EQ(doc["profile"]["video"]["width"].get<double>(), 1280.0);
        EXPECT_DOUBLE_EQ(doc["profile"]["video"]["height"].get<double>(), 720.0);
    }
}

// Each recording event logs one debug line and sets the running flag. Start and resume set it,
// pause and stop clear it, and the rows run in that order on one store.
TEST_F(StoreTest, ServerRecordingEvents) {
    struct Case {
        std::function<void(MtgEngineMgr&)> event;
        const char* line;
        bool running;
    } cases[] = {
        {[](MtgEngineMgr& s) { s.onSvrRecordStart(); }, "debug svr record start", true},
        {[](MtgEngineMgr& s) { s.onSvrRecordPause(); }, "debug svr record pause", false},
        {[](MtgEngineMgr& s) { s.onSvrRecordResume(); }, "debug svr record resume", true},
        {[](MtgEngineMgr& s) { s.onSvrRecordStop(); }, "debug svr record stop", false},
    };
    for (const auto& c : cases) {
        logs.clear();
        c.event(*store);
        EXPECT_EQ(logs, std::vector<std::string>{c.line});
        EXPECT_EQ(store->_hasStartRecord, c.running);
    }
}

// ---- Previews ----

TEST_F(StoreTest, PreviewsAreCountedPerCamera) {
    auto& log = engine->videoList.log;
    // A stored profile of 2 makes each preview start log "start cam-0 2".
    MtgUserDefaultUtils::shared().store().setCameraProfile("cam-0", 2);
    QWidget first, second;
    // Both starts on one camera succeed with code 0, and each registers its own canvas.
    EXPECT_EQ(store->startPreview("cam-0", &first), std::make_pair(true, qint64(0)));
    EXPECT_EQ(store->startPreview("cam-0", &second), std::make_pair(true, qint64(0)));
    EXPECT_EQ(store->_cameraPreviewCanvasDictionary.size(), 2);
    // The camera is started once per canvas, so two starts are logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), "start cam-0 2"), 2);

    log.clear();
    // Stopping one of two canvases removes it, but the camera is stopped only with its last
    // canvas.
    EXPECT_TRUE(store->stopPreview("cam-0", &first));
    EXPECT_TRUE(log.empty());  // the second canvas still shows the camera
    EXPECT_EQ(engine->videoList.previews.size(), 1u);
    EXPECT_TRUE(store->stopPreview("cam-0", &second));
    EXPECT_EQ(log, std::vector<std::string>{"stop cam-0"});
    EXPECT_TRUE(engine->videoList.previews.empty());
    EXPECT_TRUE(store->_cameraPreviewCanvasDictionary.isEmpty());

    // An empty camera id is refused without starting anything, and stopping it reports false.
    EXPECT_EQ(store->startPreview("", &first), std::make_pair(false, qint64(0)));
    EXPECT_FALSE(store->stopPreview("", &first));
    // No stored profile: the canvas is registered, the camera not started, nothing remembered.
    log.clear();
    // cam-1 has no stored profile, so the start reports false with code 0 and the camera is never
    // started.
    EXPECT_EQ(store->startPreview("cam-1", &first), std::make_pair(false, qint64(0)));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(store->_cameraPreviewCanvasDictionary.isEmpty());
    EXPECT_EQ(engine->videoList.previews.size(), 1u);
    // Removes the canvas the profile-less start still registered.
    store->stopPreview("cam-1", &first);
}

// clear() removes preview canvases and forgets them, but logs no stop to the video manager.
TEST_F(StoreTest, ClearRemovesPreviewCanvasesWithoutStoppingThem) {
    MtgUserDefaultUtils::shared().store().setCameraProfile("cam-0", 2);
    QWidget view;
    store->startPreview("cam-0", &view);
    ASSERT_EQ(engine->videoList.previews.size(), 1u);
    engine->videoList.log.clear();
    store->clear();
    EXPECT_TRUE(engine->videoList.previews.empty());
    EXPECT_TRUE(engine->videoList.log.empty());
    EXPECT_TRUE(store->_cameraPreviewCanvasDictionary.isEmpty());
}

}  // namespace
