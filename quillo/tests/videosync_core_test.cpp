// The video area's ordering rules, the synchronised layout both ways (with values no honest syncer sends),
// the paging arithmetic of the tile collection and the speaker, level and failover relays, on the video
// core's fakes.
#include <gtest/gtest.h>

#include "QuilloKitCalls.h"
#include "video/MtgCollectionPaging.h"
#include "video/MtgVideoLayout.h"
#include "video_test_support.h"

using namespace videotest;
using namespace mtgvideo;

namespace {

class SyncArea : public FakeArea {
public:
    bool isShowSpeakerViewWindow() const override { return speakerShown; }
    void setSpeakerName(const std::vector<AudioUser>& users) override {
        std::string s = "speakers";
        for (const auto& u : users) s += " " + u.name.toStdString();
        note(s);
    }
    void showFailoverWindow() override { note("showFailoverWindow"); }
    void closeFailoverWindow() override { note("closeFailoverWindow"); }
    bool speakerShown = false;
};

class SyncCalls : public FakeCalls {
public:
    int64_t setMeetingSyncInfo(const MtgSyncLayout& layout) override {
        sent.push_back(std::make_shared<MtgSyncLayout>(layout));
        return result;
    }
    std::vector<std::shared_ptr<MtgSyncLayout>> sent;
    int64_t result = 0;
};

std::shared_ptr<MtgSyncSubItem> sub(qint64 uid, const QString& source, qint64 type, int pos) {
    auto s = std::make_shared<MtgSyncSubItem>();
    s->uid = uid;
    s->sourceID = source;
    s->dataType = type;
    s->pos = quint8(pos);
    return s;
}

std::shared_ptr<MtgSyncLayout> layoutOf(qint64 value, bool fixed, std::vector<std::shared_ptr<MtgSyncSubItem>> subs) {
    auto l = std::make_shared<MtgSyncLayout>();
    l->layout = value;
    l->bLayoutFixed = fixed;
    l->vctSyncSubItem = std::move(subs);
    return l;
}

class SyncSorter : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        sort = std::make_unique<MtgVideoSortImpl>([this] {
            auto a = std::make_unique<SyncArea>();
            area = a.get();
            return a;
        });
        quillokit::setCallHook([](const QString& call) {
            note("kit " + call.toStdString());
            return int64_t(0);
        });
    }
    void TearDown() override {
        quillokit::setCallHook(nullptr);
        sort.reset();
        MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
        VideoFixture::TearDown();
    }
    // Cameras of uids `uids` (each "cam") added before ready, then ready with `received`.
    void ready(std::vector<qint64> uids, const std::shared_ptr<MtgSyncLayout>& received = nullptr) {
        for (qint64 uid : uids) {
            auto t = camera(uid);
            sort->onAddVideoPermission(uid, "cam", t, nullptr);
        }
        sort->onMeetingReady(received);
        journal().clear();
    }
    // The list without any ordering: tiles put in place as given.
    void place(std::vector<VideoItemPtr> tiles) {
        sort->_videoItemArr = MtgVideoItemList::Items(std::move(tiles));
        sort->_meetingReady = true;
        journal().clear();
    }
    VideoItemPtr screen(qint64 uid) { return std::make_shared<VideoItem>(user(uid), "screen-default", 1); }
    VideoItemPtr board(qint64 uid) { return std::make_shared<VideoItem>(user(uid), "whiteboard-default", 2); }
    // Follow the syncer (another participant): layout and order, or the order only.
    void follow(bool orderOnly) {
        auto& store = MtgEngineMgr::shared();
        store._syncerUid = 99;
        store._syncType = orderOnly ? 1 : 0;
    }
    std::string list() const { return shape(sort->_videoItemArr); }
    bool has(const std::string& line) const {
        return std::find(journal().begin(), journal().end(), line) != journal().end();
    }
    std::unique_ptr<MtgVideoSortImpl> sort;
    SyncArea* area = nullptr;
};

// ----- ordering -----

TEST_F(SyncSorter, PresenterChangeMovesThePresentersCameras) {
    auto& store = MtgEngineMgr::shared();
    // No audio priority: [screen of 2, 3, P=4, 5]: the presenter's camera goes behind the screen (one exchange).
    place({screen(2), camera(3), camera(4), camera(5)});
    store._presenterUid = 4;
    sort->onModifyPresenter(4);
    EXPECT_EQ(list(), "S2 4 3 5");
    EXPECT_EQ(journal(), (std::vector<std::string>{"reload 2", "reload 1"}));
    // The tile at 0 already the new presenter's (his shared screen included): nothing moves.
    place({screen(4), camera(3), camera(4)});
    sort->onModifyPresenter(4);
    EXPECT_EQ(list(), "S4 3 4");
    EXPECT_TRUE(journal().empty());
    // Audio priority: the presenter's camera goes in front of the screen; in float that refreshes the main view.
    sort->_isAudioSortPriority = true;
    place({screen(2), camera(3), camera(4)});
    sort->onModifyPresenter(4);
    EXPECT_EQ(list(), "4 3 S2");
    EXPECT_EQ(journal(), (std::vector<std::string>{"refreshFullViewTile", "reload 2", "reload 0"}));
    // Presenter changes reorder even while following the syncer; not before ready.
    follow(false);
    place({camera(3), camera(5)});
    store._presenterUid = 5;
    sort->onModifyPresenter(5);
    EXPECT_EQ(list(), "5 3");
    place({camera(3), camera(4)});
    sort->_meetingReady = false;
    store._presenterUid = 4;
    sort->onModifyPresenter(4);
    EXPECT_EQ(list(), "3 4");
}

TEST_F(SyncSorter, PermissionAndWhiteboardResortsOnlyWhenNotFollowing) {
    auto& store = MtgEngineMgr::shared();
    store._syncerUid = kSelf;  // the syncer orders locally
    sort->_isAudioSortPriority = true;
    user(7, "A", true);
    auto t = camera(8);
    auto tScreen = screen(8);
    place({screen(2), camera(7), camera(9), t});
    user(8)->permission |= kMtgUIPermissionAudio;
    sort->onModifyPermission(8);
    EXPECT_EQ(list(), "S2 7 8 9");  // T exchanged with B, who may not speak
    // The user's shared screen moves too (its target is 0).
    place({camera(7), tScreen});
    sort->onModifyPermission(8);
    EXPECT_EQ(list(), "S8 7");
    // Without audio priority, or while following: nothing.
    sort->_isAudioSortPriority = false;
    place({screen(2), camera(7), camera(9), t});
    sort->onModifyPermission(8);
    EXPECT_EQ(list(), "S2 7 9 8");
    sort->_isAudioSortPriority = true;
    follow(false);
    sort->onModifyPermission(8);
    EXPECT_EQ(list(), "S2 7 9 8");
    // New whiteboard: first without a screen share, behind it with one; never while following.
    place({camera(3), screen(2), board(5)});
    sort->resortWhiteboards();
    EXPECT_EQ(list(), "3 S2 W");
    store._syncerUid = kSelf;
    sort->resortWhiteboards();
    EXPECT_EQ(list(), "W S2 3");
    store._screenShareInfo.isExist = true;
    place({screen(2), camera(3), board(5)});
    sort->resortWhiteboards();
    EXPECT_EQ(list(), "S2 W 3");
}

TEST_F(SyncSorter, ResortAllAndExchangeReloads) {
    user(1, "A", true);
    // [A (may speak), B, screen of C] without audio priority: [screen, B, A].
    place({camera(11), camera(12), screen(13)});
    user(11)->permission |= kMtgUIPermissionAudio;
    sort->resortAll();
    EXPECT_EQ(list(), "S13 12 11");
    EXPECT_EQ(journal(), (std::vector<std::string>{"reloadAll 0"}));
    // Layout 13: one full reload, never single tiles.
    sort->_videoLayout = linearVert4Layout;
    journal().clear();
    sort->exchangeItems(0, 2, true, true);
    EXPECT_EQ(journal(), (std::vector<std::string>{"reloadAll 13"}));
    // Float, index 0 with the module in another layout: the main view's item is reloaded.
    sort->_videoLayout = floatLayout;
    area->_layoutType = nineLayout;
    journal().clear();
    sort->exchangeItems(1, 0, true, false);
    EXPECT_EQ(journal(), (std::vector<std::string>{"reloadItems 0", "reload 1"}));
    // Indexes outside the list are refused whole.
    journal().clear();
    for (auto [i, j] : std::vector<std::pair<qint64, qint64>>{{-1, 0}, {0, 3}, {5, 1}}) sort->exchangeItems(i, j, true, true);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(list(), "12 11 S13");
}

// ----- received layout -----

TEST_F(SyncSorter, ReceivedLayoutAdoptedOrOrderOnly) {
    follow(false);
    ready({10, 11, 12, 13});
    // Unfixed 9 is an automatic request: the count decides (four tiles: the four layout).
    sort->sortWhenReceiveSyncLayout(layoutOf(9, false, {sub(13, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, autoLayoutForCount(4));
    EXPECT_EQ(list(), "13 11 12 10");
    sort->sortWhenReceiveSyncLayout(layoutOf(9, true, {sub(10, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, nineLayout);
    EXPECT_EQ(sort->_videoSyncLayoutDuringScreenShare, nineLayout);
    EXPECT_TRUE(sort->_bFixSyncLayoutDuringScreenShare);
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, {sub(11, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, floatLayout);
    // [A (unknown), B, C] at 0, 1, 2: B to 0, C to 1 (unknown sources close up).
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, {sub(77, "cam", 0, 0), sub(12, "cam", 0, 1), sub(13, "cam", 0, 2)}));
    EXPECT_EQ(list(), "12 13 11 10");
    // A target at or past the visible count is skipped; the rest apply.
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, {sub(10, "cam", 0, 7), sub(11, "cam", 0, 0)}));
    EXPECT_EQ(list(), "11 13 12 10");
    // Order only: the offset in the list counts, `pos` and the layout value do not.
    follow(true);
    sort->sortWhenReceiveSyncLayout(layoutOf(9, true, {sub(77, "x", 0, 40), sub(12, "cam", 0, 40), sub(10, "cam", 0, 40)}));
    EXPECT_EQ(list(), "12 10 11 13");
    EXPECT_EQ(sort->_videoLayout, floatLayout);
    EXPECT_EQ(sort->_videoSyncLayoutDuringScreenShare, floatLayout);  // order-only keeps the share pair
    // The local sharer keeps its layout value, only the order follows.
    follow(false);
    auto& store = MtgEngineMgr::shared();
    store._screenShareInfo = {true, kSelf, 1, 0};
    sort->sortWhenReceiveSyncLayout(layoutOf(9, true, {sub(13, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, floatLayout);
    EXPECT_EQ(list(), "13 10 11 12");
    // Another's share in a full-screen window: order only as well.
    store._screenShareInfo = {true, 5, 1, 0};
    store.meetingWindowIsFullScreen = true;
    sort->sortWhenReceiveSyncLayout(layoutOf(4, true, {sub(11, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, floatLayout);
    EXPECT_EQ(list(), "11 10 13 12");
    // Nothing at all: no layout, an empty list, a participant who does not follow.
    journal().clear();
    sort->sortWhenReceiveSyncLayout(nullptr);
    sort->sortWhenReceiveSyncLayout(layoutOf(9, true, {}));
    store._syncerUid = kSelf;
    sort->sortWhenReceiveSyncLayout(layoutOf(9, true, {sub(13, "cam", 0, 0)}));
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(list(), "11 10 13 12");
}

TEST_F(SyncSorter, HostileReceivedLayoutsLeaveAValidList) {
    follow(false);
    ready({10, 11, 12, 13});
    const std::string before = list();
    // A fixed 99 is not a layout: it stands for the automatic one.
    sort->sortWhenReceiveSyncLayout(layoutOf(99, true, {sub(10, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, autoLayoutForCount(4));
    EXPECT_EQ(sort->_videoSyncLayoutDuringScreenShare, autoLayout);
    sort->sortWhenReceiveSyncLayout(layoutOf(-5, true, {sub(10, "cam", 0, 0)}));
    EXPECT_EQ(sort->_videoLayout, autoLayoutForCount(4));
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, {sub(10, "cam", 0, 0)}));
    ASSERT_EQ(sort->_videoLayout, floatLayout);
    EXPECT_EQ(list(), before);
    // Negative targets (two unknown sources skipped before a `pos` of 0 or 1) never reach an exchange.
    journal().clear();
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, {sub(70, "a", 0, 0), sub(71, "b", 0, 0), sub(13, "cam", 0, 1),
                                                         sub(12, "cam", 0, 0)}));
    EXPECT_EQ(list(), before);
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoLayoutType 0"}));  // no reload: no exchange
    // 300 sub-items: past 256 they are ignored; unknown uids, absent sources and null entries change nothing.
    std::vector<std::shared_ptr<MtgSyncSubItem>> many;
    for (int i = 0; i < 300; ++i) many.push_back(sub(1000 + i, "cam", 0, i % 256));
    many[3] = nullptr;
    many[5] = sub(11, QString(), 0, 0);
    many[280] = sub(13, "cam", 0, 0);
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, many));
    EXPECT_EQ(list(), before);
    many[280] = sub(13, "cam", 0, 0);
    sort->sortWhenReceiveSyncLayout(layoutOf(0, false, many));
    EXPECT_EQ(sort->_videoItemArr.size(), 4u);
    // Order only: the same hostile list, still a valid one.
    follow(true);
    sort->sortWhenReceiveSyncLayout(layoutOf(77, true, many));
    EXPECT_EQ(list(), before);
    EXPECT_EQ(sort->_videoLayout, floatLayout);
}

TEST_F(SyncSorter, FirstLayoutAtReadyWithAReceivedOne) {
    struct Case {
        qint64 value;
        bool fixed;
        bool share, fullScreen;
        qint64 layout;
    };
    const std::vector<Case> cases = {
        {-1, true, false, false, floatLayout},
        {-1, false, false, false, autoLayoutForCount(3)},
        {9, true, false, false, nineLayout},
        {0, false, false, false, floatLayout},
        {99, true, false, false, autoLayoutForCount(3)},  // outside the table: automatic
        {9, true, true, true, linearVert4Layout},
        {9, true, true, false, nineLayout},  // float at first, then the received one adopted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " fixed " << c.fixed << " share " << c.share);
        auto& store = MtgEngineMgr::shared();
        store._screenShareInfo = {c.share, c.share ? 5 : 0, 0, 0};
        store.meetingWindowIsFullScreen = c.fullScreen;
        follow(false);
        ready({10, 11, 12}, layoutOf(c.value, c.fixed, {sub(12, "cam", 0, 0)}));
        EXPECT_EQ(sort->_videoLayout, c.layout);
        EXPECT_EQ(sort->_videoItemArr.front()->uid(), 12);
        sort->clearAll(nullptr);
    }
    // No received layout: float, ordered by resortAll (the audio-permitted first).
    MtgEngineMgr::shared()._screenShareInfo = {};
    MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
    user(12, "speaks", true);
    ready({10, 11, 12});
    EXPECT_EQ(sort->_videoLayout, floatLayout);
    EXPECT_EQ(list(), "10 11 12");  // no audio priority: behind the others
}

// ----- speakers, levels, failover -----

TEST_F(SyncSorter, SpeakerLevelAndFailoverRelays) {
    user(20, "Ann");
    user(21, "Bo");
    ready({20, 21});
    sort->onActiveSpeaker({20, 404, 21});
    EXPECT_TRUE(journal().empty());  // window closed: kept only
    ASSERT_EQ(sort->_audioUserArr.size(), 2u);
    EXPECT_EQ(sort->_audioUserArr[1].name, "Bo");
    area->speakerShown = true;
    sort->onActiveSpeaker({404, 21});
    sort->onActiveSpeaker({});
    EXPECT_EQ(journal(), (std::vector<std::string>{"speakers Bo", "speakers"}));
    // Two cameras and a shared screen: all three level icons; 100 is 1.0.
    auto second = camera(20, "cam2");
    sort->onAddVideoPermission(20, "cam2", second, nullptr);
    auto shared = screen(20);
    sort->onAddVideoPermission(20, "screen-default", shared, nullptr);
    sort->updateAudioLevel(20, 100);
    for (const auto& t : sort->_videoItemArr.tilesOf(20)) EXPECT_FLOAT_EQ(tileOf(t)->level, 1.0f);
    EXPECT_FLOAT_EQ(tileOf(sort->findItem(21, "cam", 0))->level, 0.0f);
    sort->updateAudioLevel(20, 0);
    EXPECT_FLOAT_EQ(tileOf(second)->level, 0.0f);
    // The close reason on every tile of the source, whatever its kind, with its delayed layout.
    sort->setCloseReason(20, "cam2", 1);
    EXPECT_TRUE(tileOf(second)->closed);
    EXPECT_EQ(tileOf(second)->layouts, 1);
    // Failover: 0 shows, 1 closes, each refreshing the share filter; 2 does nothing.
    journal().clear();
    sort->onMeetingFailover(0);
    sort->onMeetingFailover(1);
    sort->onMeetingFailover(2);
    EXPECT_EQ(journal(), (std::vector<std::string>{"showFailoverWindow", "kit updateExcludeShareFilter",
                                                   "closeFailoverWindow", "kit updateExcludeShareFilter"}));
}

// ----- sent layout -----

class SyncController : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls, [this] {
            auto a = std::make_unique<SyncArea>();
            area = a.get();
            return a;
        });
        MtgEngineMgr::shared()._syncerUid = kSelf;
    }
    void TearDown() override {
        video.reset();
        MtgEngineMgr::shared().meetingWindowIsFullScreen = false;
        VideoFixture::TearDown();
    }
    MtgVideoSortImpl& sort() { return video->sorter(); }
    void meeting(int count, qint64 layout) {
        for (int i = 0; i < count; ++i) {
            user(100 + i);
            video->onModifyVideoPermission(100 + i, "cam", 0, 2, false);
        }
        video->onMeetingReady();
        sort().setVideoLayoutType(layout, false);
        calls.sent.clear();
    }
    std::string positions() const {
        std::string s;
        for (const auto& sub : calls.sent.back()->vctSyncSubItem) s += (s.empty() ? "" : " ") + n(sub->uid) + "@" + n(sub->pos);
        return s;
    }
    SyncCalls calls;
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
    SyncArea* area = nullptr;
};

TEST_F(SyncController, TheSyncerPublishesOnTheTick) {
    meeting(3, nineLayout);
    clock.clock.advance(1000);
    ASSERT_EQ(calls.sent.size(), 1u);
    const auto& l = *calls.sent.back();
    EXPECT_EQ(l.layout, nineLayout);
    EXPECT_TRUE(l.bLayoutFixed);
    EXPECT_EQ(positions(), "100@0 101@1 102@2");
    for (const auto& s : l.vctSyncSubItem) {
        EXPECT_EQ(s->sourceID, "cam");
        EXPECT_EQ(s->dataType, 0);
        EXPECT_FALSE(s->fullScreen);
    }
    EXPECT_EQ(sort()._currentAllVideoItem, 9);
    ASSERT_TRUE(video->_syncLayout);
    EXPECT_TRUE(video->_syncLayout->isEqualContent(calls.sent.back().get()));
    const auto published = video->_syncLayout;
    // A refused send keeps the last layout.
    calls.result = 10002;
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(video->_syncLayout, published);
    // A placeholder at 1 of 4 in the four layout: positions 0, 2, 3.
    calls.result = 0;
    sort().setVideoLayoutType(fourLayout, false);
    ASSERT_EQ(sort()._videoItemArr.size(), 4u);
    sort()._videoItemArr[3] = camera(103);
    sort()._videoItemArr[1] = std::make_shared<VideoItem>();
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(positions(), "100@0 102@2 103@3");
    // The default layout publishes nothing; not the syncer (the host included): no send at all.
    sort()._videoLayout = defaultLayout;
    video->p_sendMeetingSyncInfo();
    EXPECT_TRUE(calls.sent.back()->vctSyncSubItem.empty());
    const size_t sends = calls.sent.size();
    MtgEngineMgr::shared()._syncerUid = 50;
    MtgEngineMgr::shared()._hostUid = kSelf;
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(calls.sent.size(), sends);
}

// A lost connection clears the tiles and the synchronised layout, whoever published it; the rejoined meeting
// starts from the layout the meeting gives back (the service keeps it), and its syncer publishes it again.
TEST_F(SyncController, AfterALostConnectionTheLayoutComesBackFromTheMeeting) {
    const auto rejoin = [&](const std::shared_ptr<MtgSyncLayout>& kept) {
        video->p_clearData();
        EXPECT_TRUE(sort()._videoItemArr.empty());
        EXPECT_FALSE(video->_syncLayout);
        for (int i = 0; i < 3; ++i) video->onModifyVideoPermission(100 + i, "cam", 0, 2, false);
        calls.sent.clear();
        video->onModifyMeeting(kept);  // the meeting's records arrive before it is ready
        video->onMeetingReady();
    };
    struct Case {
        qint64 chosen, shown;
        bool fixed;
    };
    for (const Case c : {Case{autoLayout, threeLayout, false}, Case{nineLayout, nineLayout, true}}) {
        SCOPED_TRACE(c.chosen);
        meeting(3, c.chosen);
        clock.clock.advance(1000);
        ASSERT_EQ(calls.sent.size(), 1u);
        const auto kept = calls.sent.back();
        rejoin(kept);
        EXPECT_EQ(sort()._videoLayout, c.shown);
        EXPECT_EQ(sort()._bFixLayout, c.fixed);
        clock.clock.advance(1000);
        // Published again only where it differs from what the meeting holds (the engine answers 10002 then).
        ASSERT_LE(calls.sent.size(), 1u);
        if (!calls.sent.empty()) {
            EXPECT_TRUE(calls.sent.back()->isEqualContent(kept.get()));
        }
        EXPECT_EQ(positions(), "100@0 101@1 102@2");
        video->p_clearData();
        EXPECT_FALSE(video->_syncLayout);
    }
    // Received from another syncer: the same.
    MtgEngineMgr::shared()._syncerUid = 50;
    meeting(3, floatLayout);
    const auto received = layoutOf(nineLayout, true, {sub(100, "cam", 0, 0)});
    video->onModifyMeeting(received);
    ASSERT_TRUE(video->_syncLayout);
    rejoin(received);
    EXPECT_EQ(sort()._videoLayout, nineLayout);
    EXPECT_TRUE(sort()._bFixLayout);
}

TEST_F(SyncController, LayoutPairDuringAShareAndTheFloatBound) {
    meeting(2, nineLayout);
    auto& store = MtgEngineMgr::shared();
    sort()._videoSyncLayoutDuringScreenShare = fourLayout;
    sort()._bFixSyncLayoutDuringScreenShare = false;
    store._screenShareInfo = {true, 50, 1, 0};
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(calls.sent.back()->layout, nineLayout);
    store.meetingWindowIsFullScreen = true;
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(calls.sent.back()->layout, fourLayout);
    EXPECT_FALSE(calls.sent.back()->bLayoutFixed);
    store.meetingWindowIsFullScreen = false;
    store._screenShareInfo = {true, kSelf, 1, 0};
    video->p_sendMeetingSyncInfo();
    EXPECT_EQ(calls.sent.back()->layout, fourLayout);
    store._screenShareInfo = {};
    // Float with 300 tiles: the first 256 positions, no wrap.
    sort().setVideoLayoutType(floatLayout, false);
    for (int i = 0; i < 298; ++i) sort()._videoItemArr.push_back(camera(1000 + i));
    video->p_sendMeetingSyncInfo();
    const auto& subs = calls.sent.back()->vctSyncSubItem;
    ASSERT_EQ(subs.size(), 256u);
    EXPECT_EQ(subs.back()->pos, 255);
    EXPECT_EQ(sort()._currentAllVideoItem, 300);
}

// A further whiteboard page moves the whiteboard tile alone: the cameras keep their places (and so does the
// order the syncer publishes), whoever may speak.
TEST_F(SyncController, ANewWhiteboardPageMovesOnlyTheWhiteboard) {
    meeting(4, nineLayout);
    for (qint64 uid : {101, 103}) user(uid)->permission |= kMtgUIPermissionAudio;
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    const VideoItemPtr board = sort().findItem(0, "whiteboard-default", 2);
    ASSERT_TRUE(board);
    // The user put the whiteboard behind the cameras.
    MtgVideoItemList::Items order;
    for (qint64 uid : {100, 101, 102, 103}) order.push_back(sort()._videoItemArr.tilesOf(uid).front());
    order.push_back(board);
    while (order.size() < sort()._videoItemArr.size()) order.push_back(std::make_shared<VideoItem>());
    sort()._videoItemArr = order;
    ASSERT_EQ(shape(sort()._videoItemArr), "100 101 102 103 W _ _ _ _");
    MtgUIEvent::postWhiteBoard(MtgUIEvent::onAddWhiteBoard);
    EXPECT_EQ(shape(sort()._videoItemArr), "W 101 102 103 100 _ _ _ _");
    clock.clock.advance(1000);
    ASSERT_FALSE(calls.sent.empty());
    EXPECT_EQ(positions(), "0@0 101@1 102@2 103@3 100@4");
}

// ----- paging -----

TEST(CollectionPaging, FloatStrip) {
    MtgCollectionPaging p;
    p.count = 6;  // five thumbnails: nothing to page
    auto e = p.scroll(CollectionScrollDirection::right);
    EXPECT_EQ(p._firstVisit, 0);
    EXPECT_TRUE(e.floatReport);
    EXPECT_EQ(p.floatState(), std::make_pair(false, false));
    p.count = 10;
    EXPECT_EQ(p.floatState(), std::make_pair(false, true));
    for (int i = 1; i <= 4; ++i) {
        e = p.scroll(CollectionScrollDirection::right);
        EXPECT_EQ(e.floatTo, i);
    }
    e = p.scroll(CollectionScrollDirection::right);
    EXPECT_EQ(p._firstVisit, 4);
    EXPECT_FALSE(e.floatTo);
    EXPECT_EQ(p.floatState(), std::make_pair(true, false));
    p._firstVisit = 0;
    e = p.scroll(CollectionScrollDirection::left);
    EXPECT_EQ(p._firstVisit, 0);
    EXPECT_EQ(p.floatState(), std::make_pair(false, true));
    // Snapping: 1.6 thumbnails to 2, 1.4 to 1 (width 1000: thumbnails of 200).
    struct Snap {
        double x;
        int first;
    };
    for (const Snap s : {Snap{320, 2}, Snap{280, 1}, Snap{0, 0}, Snap{100, 0}, Snap{101, 1}}) {
        p.resetScroll(s.x, 1000);
        EXPECT_EQ(p._firstVisit, s.first) << s.x;
    }
    p._firstVisit = 3;
    EXPECT_FALSE(p.resetScroll(320, 0).floatReport);  // no width: nothing
    EXPECT_EQ(p._firstVisit, 3);
    // The bounds of scrollFloat: past N - 6 from 7 on, never below 0, never outside the strip's layout.
    p.count = 12;
    EXPECT_TRUE(p.floatScrollsTo(6));
    EXPECT_FALSE(p.floatScrollsTo(7));
    EXPECT_FALSE(p.floatScrollsTo(-1));
    p.layout = nineLayout;
    EXPECT_FALSE(p.floatScrollsTo(0));
    EXPECT_FALSE(p.scroll(CollectionScrollDirection::right).floatTo);
}

TEST(CollectionPaging, VerticalLineAndVisibleRange) {
    MtgCollectionPaging p;
    p.layout = linearVert4Layout;
    p.count = 7;
    p.lineCount = 5;
    EXPECT_EQ(p.scroll(CollectionScrollDirection::down).lineTo, 1);
    EXPECT_FALSE(p.scroll(CollectionScrollDirection::down).lineTo);
    EXPECT_EQ(p._lineFirstVisit, 1);
    EXPECT_EQ(p.lineState(), std::make_pair(true, false));
    p.listVideoOne = true;
    for (int i = 0; i < 6; ++i) p.scroll(CollectionScrollDirection::down);
    EXPECT_EQ(p._lineFirstVisit, 4);
    EXPECT_EQ(p.visibleRange(4), std::make_pair(qint64(4), qint64(1)));
    p.scroll(CollectionScrollDirection::up);
    EXPECT_EQ(p._lineFirstVisit, 3);
    // Snapping drops the remainder: 1.9 tiles from the top is tile 1 (four tiles of 100 in 400).
    p.listVideoOne = false;
    p.resetLineScroll(190, 400);
    EXPECT_EQ(p._lineFirstVisit, 1);
    EXPECT_FALSE(p.resetLineScroll(-5, 400).lineReport);
    // The line shrank below the first visible tile: pulled back to L - 1 before it scrolls.
    p._lineFirstVisit = 6;
    p.lineCount = 3;
    auto e = p.pageCount(200, 400);
    EXPECT_EQ(e.lineTo, 2);
    EXPECT_EQ(p._lineFirstVisit, 2);  // from the offset at this moment
    EXPECT_TRUE(e.lineReport);
    // Refresh in a grid: both reports, both (false, false); the grid's range resets the strip.
    p.layout = nineLayout;
    p._firstVisit = 3;
    e = p.scroll(CollectionScrollDirection::refresh);
    EXPECT_TRUE(e.floatReport && e.lineReport);
    EXPECT_EQ(p.floatState(), std::make_pair(false, false));
    EXPECT_EQ(p.lineState(), std::make_pair(false, false));
    EXPECT_EQ(p.visibleRange(9), std::make_pair(qint64(0), qint64(9)));
    EXPECT_EQ(p._firstVisit, 0);
    p.layout = floatLayout;
    p._firstVisit = 2;
    EXPECT_EQ(p.visibleRange(-1), std::make_pair(qint64(2), qint64(-1)));
}

}  // namespace
