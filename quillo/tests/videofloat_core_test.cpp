// The video controller's poor-network steps and audio-only mode, its shared-screen and whiteboard tiles and
// its full-screen, join and host hooks, on the video core's fakes.
#include <gtest/gtest.h>

#include "MtgLiveMgr.h"
#include "MtgUserDefaultUtils.h"
#include "UserDefaults.h"
#include "video/MtgVideoLayout.h"
#include "video_test_support.h"

using namespace videotest;

namespace {

// Fake area that writes the audio-only view calls and the list window call into the journal, so a
// test can count them with seen(); the hide buttons update does nothing.
class FloatArea : public FakeArea {
public:
    void showAudioOnlyView() override { note("showAudioOnlyView"); }
    void removeAudioOnlyView() override { note("removeAudioOnlyView"); }
    void updateHideButtons() override {}
    using FakeArea::showVideoListWindow;
    // Only this overload of showVideoListWindow is replaced; the using line above keeps the base's
    // other overloads visible instead of hiding them.
    void showVideoListWindow(std::function<void(bool)>) override { note("showVideoListWindow"); }
};

class FloatCalls : public FakeCalls {
public:
    // The seconds are cut to a whole number, so a tip of 5.0 seconds is written as "tip <key> 5".
    void showTip(const QString& key, double seconds) override {
        note("tip " + key.toStdString() + " " + n(qint64(seconds)));
    }
    void recoverLocalVideo() override { note("store recoverLocalVideo"); }
    // Always reports success, after noting the call.
    bool setSelfAsSyncer() override {
        note("store setSelfAsSyncer");
        return true;
    }
    // Answers only the "sortAudioPriority" key from sortAudio; every other key gets the caller's
    // default back.
    bool findParamBool(const QString& key, bool def) override { return key == "sortAudioPriority" ? sortAudio : def; }
    bool sortAudio = false;
};

// Delegate that writes the join-only-audio notices as "notify true" or "notify false". Both
// unsubscribe hooks forward to one callback when it is set, so a test can look at the sorter at
// the moment it is told.
class Delegate : public MtgUIAudioAndVideoDelegate {
public:
    void p_notifyJoinOnlyAuido(bool on) override { note(std::string("notify ") + (on ? "true" : "false")); }
    void p_notifyUnsubscribeAS(const VideoItemPtr& item) override { if (unsubscribed) unsubscribed(item); }
    void p_notifyUnsubscribeWb(const VideoItemPtr& item) override { if (unsubscribed) unsubscribed(item); }
    std::function<void(const VideoItemPtr&)> unsubscribed;
};

// Resets the live manager, the stored screen-share setting and the full-screen flag before
// building the controller, so each test and each case's TearDown and SetUp pair starts from the
// same state.
class VideoFloatCore : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        MtgLiveMgr::shared().reset();
        MtgUserDefaultUtils::shared().store().removeObject("screenShareVideoScreenStatus");
        MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
        // The factory keeps a raw pointer to the area it makes while the controller owns it; area
        // is usable only while video lives.
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls, [this] {
            auto a = std::make_unique<FloatArea>();
            area = a.get();
            return a;
        });
        video->setDelegate(delegate);
    }
    void TearDown() override {
        // The controller, and with it the area, goes before the live manager is reset and the
        // fixture is torn down.
        video.reset();
        MtgLiveMgr::shared().reset();
        MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
        VideoFixture::TearDown();
    }
    MtgVideoSortImpl& sort() { return video->sorter(); }
    // The local camera "cam" (microphone on, camera sending), `remotes` remote cameras, ready, `layout`.
    void meeting(int remotes, qint64 layout, bool localCamera = true) {
        auto self = MtgEngineMgr::shared()._selfUser;
        self->status = qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
        auto entry = std::make_shared<MtgUIUserVideo>();
        entry->sourceID = "cam";
        entry->status = qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable);
        self->vctVideoInfo = {entry};
        MtgEngineMgr::shared()._userListArr->push_back(self);
        if (localCamera) video->onModifyVideoPermission(kSelf, "cam", 0, 2, false);
        for (int i = 0; i < remotes; ++i) {
            user(100 + i);
            video->onModifyVideoPermission(100 + i, "cam", 0, 2, false);
            video->onRemoteVideoStatus(100 + i, "cam", 3, 0);
        }
        video->onMeetingReady();
        sort().setVideoLayoutType(layout, false);
        journal().clear();
    }
    // rfind(prefix, 0) == 0 is a starts-with test: it keeps the journal lines that begin with
    // prefix, in order.
    std::vector<std::string> seen(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : journal())
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }
    // Sends level 1 by default. PoorSendingTipsThenClosesTheCamera adds one level 3 after its poor
    // levels and then expects both send counters back at 0.
    void send(int times, qint64 level = 1) {
        for (int i = 0; i < times; ++i) video->onNetworkQualitySend(level);
    }
    void recv(int times, qint64 level = 2) {
        for (int i = 0; i < times; ++i) video->onNetworkQualityRecv(level);
    }
    // The store names the sharer before the start event is posted, so the handler can find it.
    // user(uid) makes the sharer a known user; without it no tile appears, as uid 999999 shows.
    void share(qint64 uid) {
        auto& store = MtgEngineMgr::shared();
        store._screenShareInfo.isExist = true;
        store._screenShareInfo.uid = uid;
        user(uid);
        MtgUIEvent::postScreenShareStart(uid, 0);
    }
    // The share info is cleared before the stop event, so the handler does not see the share as
    // still there.
    void stopShare(qint64 uid) {
        MtgEngineMgr::shared()._screenShareInfo = {};
        MtgUIEvent::postScreenShareStop(uid);
    }

    FloatCalls calls;
    FloatArea* area = nullptr;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
};

using Lines = std::vector<std::string>;

// ----- poor sending -----

TEST_F(VideoFloatCore, PoorSendingTipsThenClosesTheCamera) {
    // poor is the number of level 1 sends. tips and closes are the exact journal lines expected,
    // in order.
    struct Case {
        const char* name;
        int poor;
        bool micOn, sharing, live;
        Lines tips, closes;
    };
    const std::vector<Case> cases = {
        {"29 then good", 29, true, false, false, {"tip poorNetworkPauseLocalVideo 5"}, {}},
        {"30 with the microphone on", 30, true, false, false,
         {"tip poorNetworkPauseLocalVideo 5", "tip poorNetworkCloseLocalVideo 3"}, {"store closeLocalVideo cam 1"}},
        {"30 with the microphone off", 30, false, false, false, {"tip poorNetworkPauseLocalVideo 5"}, {}},
        {"the sharer", 60, true, true, false, {"tip poorNetwork 5", "tip poorNetwork 5", "tip poorNetwork 5"}, {}},
        {"a camera in the live layout", 30, true, false, true, {"tip poorNetworkPauseLocalVideo 5"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the fixture for each case resets the counters, the journal and the store
        // changes of the case before it.
        TearDown();
        SetUp();
        meeting(1, 16);
        // Status 0 clears the audio-enable bit that meeting() set, so the microphone is off.
        if (!c.micOn) MtgEngineMgr::shared()._selfUser->status = 0;
        if (c.sharing) MtgEngineMgr::shared()._screenShareInfo = {true, kSelf, 0, 0};
        // Live status 2 with self's "cam" in the broadcast layout, the two things
        // isLocalSourceInLiveLayout needs (see VideoFloatLive).
        if (c.live) {
            MtgLiveMgr::shared()._liveStatus = 2;
            MtgLiveMgr::shared()._liveBroascastLayoutArr = {MtgLiveMgr::Item{{"uid", kSelf}, {"sourceId", "cam"}}};
        }
        send(c.poor);
        send(1, 3);
        EXPECT_EQ(seen("tip "), c.tips);
        EXPECT_EQ(seen("store closeLocalVideo"), c.closes);
        EXPECT_EQ(video->_netSentCount, 0);
        EXPECT_EQ(video->_netSentPoorTimes, 0);
    }
}

// 30 sends leave the count at 30 - 20 = 10 and 30 poor times. Five more reach 35, where the poor
// count restarts at 0. Only one close happens across all 35.
TEST_F(VideoFloatCore, PoorSendingCountersWrapAndRestart) {
    meeting(0, 16);
    send(30);
    EXPECT_EQ(video->_netSentCount, 10);  // wrapped at 20
    EXPECT_EQ(video->_netSentPoorTimes, 30);
    send(5);
    EXPECT_EQ(video->_netSentPoorTimes, 0);  // the closing step's counter restarts at 35
    EXPECT_EQ(seen("store closeLocalVideo").size(), 1u);
    // Without any local camera the closing step only restarts the count.
    TearDown();
    SetUp();
    // No local camera: at 30 the closing step restarts the poor count and closes nothing.
    meeting(1, 16, false);
    send(30);
    EXPECT_EQ(video->_netSentPoorTimes, 0);
    EXPECT_TRUE(seen("store closeLocalVideo").empty());
}

// ----- poor receiving and audio only -----

TEST_F(VideoFloatCore, PoorReceivingHidesTheStripThenSwitchesToAudioOnce) {
    // Three remote cameras in the float layout (0). The first 30 poor receives pause reception and
    // hide the strip. The second 30 switch to audio only: one tip, one notice, one audio-only view
    // and the local camera closed.
    meeting(3, 0);
    recv(30);
    EXPECT_EQ(seen("tip "), Lines{"tip poorNetworkPauseReceiveVideo 5"});
    EXPECT_TRUE(area->hidden);  // the float strip went
    EXPECT_FALSE(video->_isJoinAudioOnly);
    journal().clear();
    recv(30);
    EXPECT_TRUE(video->_isJoinAudioOnly);
    EXPECT_EQ(seen("tip poorNetworkToAudioOnly"), Lines{"tip poorNetworkToAudioOnly 3"});
    EXPECT_EQ(seen("notify"), Lines{"notify true"});
    EXPECT_EQ(seen("showAudioOnlyView").size(), 1u);
    EXPECT_EQ(seen("store closeLocalVideo"), Lines{"store closeLocalVideo cam 1"});
    // Audio only holds the receive count at 0: the pause tip does not come back.
    journal().clear();
    // While audio only lasts the receive count stays at 0, even through 40 more poor receives.
    recv(40);
    EXPECT_EQ(video->_netRecvCount, 0);
    EXPECT_TRUE(seen("tip ").empty());
    // The tick subscribes nothing while audio only lasts.
    clock.clock.advance(1000);
    EXPECT_TRUE(seen("kit subscribe").empty());
}

// Being host, being presenter, or having no local camera keeps the 60 poor receives from
// switching. hidden is set by hand between the rounds, so the second round starts with the strip
// already gone, as in the normal path.
TEST_F(VideoFloatCore, AudioOnlyIsNeverForHostPresenterOrWithoutLocalCamera) {
    struct Case {
        const char* name;
        qint64 host, presenter;
        bool localCamera;
    };
    for (const Case& c : {Case{"host", kSelf, 0, true}, Case{"presenter", 0, kSelf, true}, Case{"no camera", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        meeting(2, 16, c.localCamera);
        MtgEngineMgr::shared()._hostUid = c.host;
        MtgEngineMgr::shared()._presenterUid = c.presenter;
        recv(30);
        area->hidden = true;
        recv(30);
        video->p_joinOnlyAudio();
        // The direct call turns audio only on just for the case without a camera, where self is
        // neither host nor presenter.
        EXPECT_EQ(video->_isJoinAudioOnly, !c.localCamera);  // only the direct call, and only for a participant
        EXPECT_TRUE(seen("tip poorNetworkToAudioOnly").empty());
    }
}

// With a whiteboard tile present, the direct call closes the camera but shows no audio-only view
// and sends no notice. Both come only once the whiteboard goes.
TEST_F(VideoFloatCore, AudioOnlyWithAWhiteboardAndTheExits) {
    meeting(2, 16);
    MtgEngineMgr::shared()._whiteBoardInfo.isExist = true;
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    ASSERT_TRUE(sort().findItem(0, "whiteboard-default", 2));
    journal().clear();
    video->p_joinOnlyAudio();
    EXPECT_TRUE(seen("showAudioOnlyView").empty());
    EXPECT_TRUE(seen("notify").empty());
    EXPECT_EQ(seen("store closeLocalVideo"), Lines{"store closeLocalVideo cam 1"});
    // The tick serves the whiteboard alone: no camera comes back.
    journal().clear();
    for (int i = 0; i < 3; ++i) clock.clock.advance(1000);
    EXPECT_TRUE(seen("kit subscribe").empty());
    // The whiteboard goes: audio only is shown again.
    MtgEngineMgr::shared()._whiteBoardInfo = {};
    MtgUIEvent::postWhiteBoard(MtgUIEvent::hideWhiteBoard);
    EXPECT_FALSE(sort().findItem(0, "whiteboard-default", 2));
    EXPECT_EQ(seen("showAudioOnlyView").size(), 1u);
    EXPECT_EQ(seen("notify"), Lines{"notify true"});
    // The user leaves it: cameras recovered, told once.
    journal().clear();
    sort().exitAudioOnlyByLocal();  // what the view module's audio-only view reports when it goes
    EXPECT_FALSE(video->_isJoinAudioOnly);
    EXPECT_EQ(seen("store recoverLocalVideo").size(), 1u);
    EXPECT_EQ(seen("notify"), Lines{"notify false"});
    // Becoming host ends it too.
    video->p_joinOnlyAudio();
    journal().clear();
    MtgEngineMgr::shared()._hostUid = kSelf;
    video->onModifyHost();
    EXPECT_FALSE(video->_isJoinAudioOnly);
    EXPECT_FALSE(area->_isJoinOnlyAudio);
    EXPECT_EQ(seen("notify").back(), "notify false");
}

// ----- shared tiles -----

TEST_F(VideoFloatCore, ShareTilesAndTheLayoutThatComesBack) {
    // during is the layout while the share lasts and after is the one once it stops. An after of
    // 16 means the automatic layout, resolved through autoLayoutForCount of the real tile count.
    struct Case {
        const char* name;
        qint64 layout;
        bool fixed;
        qint64 sharer;
        qint64 during, after;
    };
    const std::vector<Case> cases = {
        {"nine unfixed gives automatic", 9, false, 200, 0, 16},
        {"nine fixed stays", 9, true, 200, 0, 9},
        {"float stays float", 0, false, 200, 0, 0},
        {"own share: the strip", 16, false, kSelf, 13, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        meeting(3, 16);
        sort().setVideoLayoutType(c.layout, false);
        // The fixed flag is set by hand after the layout call, since setVideoLayoutType(…, false)
        // alone would leave it unfixed.
        sort()._bFixLayout = c.fixed;  // as a received, unfixed layout leaves it
        journal().clear();
        share(c.sharer);
        ASSERT_TRUE(sort().findItem(c.sharer, "screen-default", 1));
        EXPECT_EQ(sort()._videoLayout, c.during);
        // The list window opens only when the share moves the layout to the strip (13), which here
        // means the own share.
        EXPECT_EQ(seen("showVideoListWindow").size(), c.during == 13 ? 1u : 0u);
        stopShare(c.sharer);
        EXPECT_FALSE(sort().findItem(c.sharer, "screen-default", 1));
        // Automatic layout (16) becomes the layout the tile count chooses.
        EXPECT_EQ(sort()._videoLayout, c.after == 16 ? mtgvideo::autoLayoutForCount(sort()._currentRealVideoItem) : c.after);
        // After the stop, the layout and fixed flag saved before the share are back at 0 and
        // false.
        EXPECT_EQ(sort()._videoLayoutBeforeScreenShare, 0);
        EXPECT_FALSE(sort()._bFixLayoutBeforeScreenShare);
    }
}

TEST_F(VideoFloatCore, ShareEdgeCases) {
    meeting(2, 16);
    // A second whiteboard adds nothing.
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    // find and rfind give the same position only when there is at most one 'W', so the second show
    // adds no tile.
    EXPECT_EQ(shape(sort()._videoItemArr).find("W") , shape(sort()._videoItemArr).rfind("W"));
    MtgUIEvent::postWhiteBoard(MtgUIEvent::hideWhiteBoard);
    // Own share with the hide setting: the strip without the list window.
    MtgUserDefaultUtils::shared().store().setBool("screenShareVideoScreenStatus", true);
    journal().clear();
    share(kSelf);
    EXPECT_EQ(sort()._videoLayout, 13);
    EXPECT_TRUE(seen("showVideoListWindow").empty());
    EXPECT_TRUE(area->hidden);
    // A stop without uid looks for uid 0 and changes nothing.
    const std::string before = shape(sort()._videoItemArr);
    // A stop event with no payload is handled as a stop for uid 0, so the tiles and the layout
    // stay as they were.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::onScreenShareStop));
    EXPECT_EQ(shape(sort()._videoItemArr), before);
    EXPECT_EQ(sort()._videoLayout, 13);
    stopShare(kSelf);
    MtgUserDefaultUtils::shared().store().removeObject("screenShareVideoScreenStatus");
    // A remote share in audio only keeps the share module in audio only.
    video->p_joinOnlyAudio();
    journal().clear();
    share(300);
    EXPECT_EQ(seen("showAudioOnlyView").size(), 1u);
    EXPECT_EQ(seen("notify"), Lines{"notify true"});
    // A sharer nobody knows gets no tile.
    journal().clear();
    MtgUIEvent::postScreenShareStart(999999, 0);
    EXPECT_FALSE(sort().findItem(999999, "screen-default", 1));
}

// The module showing shared content in a tile is told before the tile leaves the list, however it goes, so
// that it takes its view out of the tile first.
TEST_F(VideoFloatCore, SharedContentIsEndedBeforeItsTileGoes) {
    // dataType 1 is shared screen and 2 is whiteboard; end is the way the content goes.
    struct Case {
        const char* name;
        qint64 dataType;
        std::function<void()> end;
    };
    const std::vector<Case> cases = {
        {"the share stops", 1, [this] { stopShare(200); }},
        {"the sharer leaves", 1, [this] { sort().onUserLeave(200); }},
        {"the whiteboard closes", 2, [] { MtgUIEvent::postWhiteBoard(MtgUIEvent::hideWhiteBoard); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        meeting(2, 16);
        if (c.dataType == 1) share(200);
        else MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
        const VideoItemPtr tile = sort().findItem(c.dataType == 1 ? 200 : 0, "", c.dataType);
        ASSERT_TRUE(tile);
        // Subscribing shows the content in its tile, which is what makes the module need to be
        // told before the tile goes.
        if (c.dataType == 1) video->p_notifySubscribeAS(tile);  // shown in its tile
        else video->p_notifySubscribeWb(tile);
        std::vector<bool> listedWhenTold;
        // Each notice records whether the tile is still in the sorter. Exactly one notice is
        // expected, given while the tile is still listed, and afterwards the tile's canvas flag is
        // off.
        delegate->unsubscribed = [&](const VideoItemPtr& item) {
            EXPECT_EQ(item, tile);
            listedWhenTold.push_back(sort().indexOf(item) >= 0);
        };
        c.end();
        delegate->unsubscribed = nullptr;
        EXPECT_EQ(sort().indexOf(tile), -1);
        EXPECT_EQ(listedWhenTold, std::vector<bool>{true});
        EXPECT_FALSE(tile->isAddCanvas);
    }
}

// A follower whose syncer has published no layout (or one without the share) still sees the share: it goes
// first, into the float layout's main view, and the whiteboard behind it; a layout that places them wins.
TEST_F(VideoFloatCore, AFollowerWithoutALayoutPutsSharedContentFirst) {
    // Sync type 1 with syncer 500 makes self a follower, as the assert checks. No layout has been
    // published, so the fallback ordering applies.
    auto& store = MtgEngineMgr::shared();
    store._syncType = 1;
    store._syncerUid = 500;
    ASSERT_TRUE(store.isFollowSyncLayout());
    meeting(3, 0);
    share(200);
    const VideoItemPtr screen = sort().findItem(200, "screen-default", 1);
    ASSERT_TRUE(screen);
    EXPECT_EQ(sort().indexOf(screen), 0);
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    EXPECT_EQ(sort().indexOf(sort().findItem(0, "whiteboard-default", 2)), 1);
    MtgUIEvent::postWhiteBoard(MtgUIEvent::hideWhiteBoard);
    stopShare(200);

    // A published layout that places the screen third (after cams 100 and 101) wins over the
    // fallback, so syncPosition gives index 2.
    auto layout = std::make_shared<MtgSyncLayout>();
    for (qint64 uid : {qint64(100), qint64(101), qint64(200)}) {
        auto sub = std::make_shared<MtgSyncSubItem>();
        sub->uid = uid;
        sub->sourceID = uid == 200 ? "screen-default" : "cam";
        sub->dataType = uid == 200 ? 1 : 0;
        layout->vctSyncSubItem.push_back(sub);
    }
    EXPECT_EQ(sort().syncPosition(VideoItem(store.userForUid(200), "screen-default", 1), layout), 2);
}

// ----- full screen, join, host -----

TEST_F(VideoFloatCore, LeavingFullScreenDuringARemoteShare) {
    // follow selects sync type 1 with syncer 500, otherwise type 2 with no syncer. syncLayout and
    // syncFixed are what the syncer published during the share.
    struct Case {
        const char* name;
        bool follow;
        qint64 syncLayout;
        bool syncFixed;
        qint64 sharer;
        qint64 after;
    };
    const std::vector<Case> cases = {
        {"following, fixed nine", true, 9, true, 200, 9},
        {"following, unfixed eight", true, 8, false, 200, 16},
        {"following, none", true, 0, false, 200, 0},
        {"not following: the fixed layout from before full screen", false, 0, false, 200, 4},
        {"the sharer keeps the strip", false, 0, false, kSelf, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto& store = MtgEngineMgr::shared();
        store._syncType = c.follow ? 1 : 2;
        store._syncerUid = c.follow ? 500 : 0;
        meeting(3, 16);
        share(c.sharer);
        // For a remote share a fixed layout 4 is chosen during the share. Without following, this
        // is what leaving full screen brings back.
        if (c.sharer != kSelf) sort().setVideoLayoutType(4, true);
        // Only "meetingWindow" counts: the settings window leaves the full-screen flag off.
        video->p_ncWindwoDidFull("settingsWindow");  // other windows are ignored
        EXPECT_FALSE(store.meetingWindowIsFullScreen);
        video->p_ncWindwoDidFull("meetingWindow");
        EXPECT_TRUE(store.meetingWindowIsFullScreen);
        EXPECT_EQ(sort()._videoLayout, 13);
        // The sync values are set after entering full screen. Leaving it picks: fixed 9 stays 9,
        // unfixed 8 becomes the automatic layout, 0 gives float, and the own sharer keeps 13.
        sort()._videoSyncLayoutDuringScreenShare = c.syncLayout;
        sort()._bFixSyncLayoutDuringScreenShare = c.syncFixed;
        if (c.follow) {
            ASSERT_TRUE(store.isFollowSyncLayout());
        }
        video->p_ncWindwoDidExitFull("meetingWindow");
        EXPECT_FALSE(store.meetingWindowIsFullScreen);
        EXPECT_EQ(sort()._videoLayout, c.after == 16 ? mtgvideo::autoLayoutForCount(sort()._currentRealVideoItem) : c.after);
    }
}

TEST_F(VideoFloatCore, OurWindowsShownDuringTheOwnShareAreKeptOutOfIt) {
    // Events are processed before counting, because the refresh runs once per event turn rather
    // than once per window change.
    auto count = [] {
        QCoreApplication::processEvents();
        return int(std::count(journal().begin(), journal().end(), "kit updateExcludeShareFilter"));
    };
    QWidget a, b;
    a.show();
    // With nobody sharing, showing a window causes no refresh.
    EXPECT_EQ(count(), 0);  // nobody shares
    MtgEngineMgr::shared()._screenShareInfo = {true, kSelf, 0, 0};
    journal().clear();
    // A show, a hide and two re-parentings in the same turn cause one refresh.
    b.show();  // a show, a hide and a re-parenting in one turn: one refresh
    a.hide();
    QWidget child;
    child.setParent(&b);
    child.setParent(nullptr);
    EXPECT_EQ(count(), 1);
    a.show();
    EXPECT_EQ(count(), 2);
    // Once someone else shares, window changes cause no refresh.
    MtgEngineMgr::shared()._screenShareInfo = {true, 300, 0, 0};  // someone else shares
    a.hide();
    EXPECT_EQ(count(), 2);
}

// The option is read again at each join, so a second join with it off clears the priority.
TEST_F(VideoFloatCore, JoinReadsTheAudioPriorityOption) {
    calls.sortAudio = true;
    video->onJoinMeetingSuccess();
    EXPECT_TRUE(sort()._isAudioSortPriority);
    calls.sortAudio = false;
    video->onJoinMeetingSuccess();
    EXPECT_FALSE(sort()._isAudioSortPriority);
}

// Self is uid 7. The check needs live status 2 and an entry whose integer uid is 7 and whose
// sourceId matches. The manager is reset at the end so the shared state does not carry over.
TEST(VideoFloatLive, LocalSourceInTheLiveLayout) {
    auto& live = MtgLiveMgr::shared();
    MtgEngineMgr::shared()._selfUid = 7;
    live.reset();
    live._liveBroascastLayoutArr = {MtgLiveMgr::Item{{"uid", 7}, {"sourceId", "cam"}}};
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam"));  // no broadcast yet
    live._liveStatus = 2;
    EXPECT_TRUE(live.isLocalSourceInLiveLayout("cam"));
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam2"));
    // A uid given as text, an entry without a uid, and an item that is not a map each fail to
    // match, even with the right sourceId.
    live._liveBroascastLayoutArr = {MtgLiveMgr::Item{{"uid", "7"}, {"sourceId", "cam"}}, MtgLiveMgr::Item{{"sourceId", "cam"}},
                                    MtgLiveMgr::Item(5)};
    EXPECT_FALSE(live.isLocalSourceInLiveLayout("cam"));  // a text uid, a missing uid, no map
    live._liveStatus = 3;
    live.reset();
}

}  // namespace
