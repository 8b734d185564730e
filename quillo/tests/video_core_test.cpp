// The video core without widgets: the layout arithmetic, the tile record, the sorter's layouts, inserts and
// removals with the exact view calls, and the controller's subscription passes on scripted engine calls and
// the manual clock.
#include "video_test_support.h"
#include "video/MtgVideoLayout.h"

using namespace mtgvideo;

namespace videotest {
namespace {

// ----- arithmetic -----

TEST(VideoLayoutMath, AutomaticLayoutAndPositions) {
    const std::vector<std::pair<qint64, qint64>> autoCases = {
        {-3, 11}, {0, 17}, {1, 1}, {2, 3}, {3, 4}, {4, 7}, {5, 5}, {6, 8}, {7, 9}, {9, 9}, {10, 11},
        {16, 11}, {17, 12}, {25, 12}, {26, 14}, {36, 14}, {37, 15}, {49, 15}, {50, 11}, {1000, 11}};
    for (auto [count, layout] : autoCases) EXPECT_EQ(autoLayoutForCount(count), layout) << count;
    const std::vector<std::pair<qint64, qint64>> positions = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 5}, {6, 16}, {7, 4}, {8, 6}, {9, 9}, {10, 16},
        {11, 16}, {12, 25}, {13, 4}, {14, 36}, {15, 49}, {16, 16}, {17, 0}, {18, 16}, {-1, 16}};
    for (auto [layout, p] : positions) EXPECT_EQ(positionsForLayout(layout), p) << layout;
    EXPECT_EQ(splitCountForLayout(13), SplitCount::four);
    EXPECT_EQ(splitCountForLayout(2), SplitCount::undefine);
    EXPECT_EQ(splitCountFromRaw(7), std::nullopt);
    EXPECT_EQ(splitCountFromRaw(25), SplitCount::twentyFive);
}

TEST(VideoLayoutMath, GridFrames) {
    using R = TileRect;
    auto frames = [](SplitCount s, double w, double h, int count, qint64 layout = 9) {
        return gridFrames(layout, s, true, w, h, count);
    };
    EXPECT_EQ(*frames(SplitCount::four, 1280, 720, 5),
              (std::vector<R>{{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}, {0, 0, 0, 0}}));
    const auto nine = *frames(SplitCount::nine, 1000, 600, 9);
    EXPECT_EQ(nine[0], (R{0, 0, 333, 200}));
    EXPECT_EQ(nine[2], (R{666, 0, 333, 200}));  // one point left free at the right
    EXPECT_EQ(nine[8], (R{666, 400, 333, 200}));
    EXPECT_EQ(*frames(SplitCount::three, 1001, 601, 3), (std::vector<R>{{250, 0, 500, 300}, {0, 300, 500, 300}, {500, 300, 500, 300}}));
    EXPECT_EQ(*frames(SplitCount::five, 1000, 600, 5),
              (std::vector<R>{{200, 0, 800, 600}, {0, 0, 200, 150}, {0, 150, 200, 150}, {0, 300, 200, 150}, {0, 450, 200, 150}}));
    const auto six = *frames(SplitCount::six, 900, 600, 7);
    EXPECT_EQ(six[0], (R{0, 0, 600, 400}));
    EXPECT_EQ(six[1], (R{600, 0, 300, 200}));
    EXPECT_EQ(six[4], (R{300, 400, 300, 200}));
    EXPECT_EQ(six[6], (R{0, 0, 0, 0}));
    // Twelve items of a nine grid: the last three get empty frames.
    EXPECT_EQ((*frames(SplitCount::nine, 900, 900, 12))[11], (R{0, 0, 0, 0}));
    // The flow placement stays.
    EXPECT_FALSE(gridFrames(9, SplitCount::nine, false, 900, 900, 3));
    EXPECT_FALSE(gridFrames(0, SplitCount::nine, true, 900, 900, 3));
    EXPECT_FALSE(gridFrames(13, SplitCount::four, true, 900, 900, 3));
    EXPECT_FALSE(gridFrames(2, SplitCount::undefine, true, 900, 900, 3));
}

class VideoCollectionMath : public VideoFixture {};

TEST_F(VideoCollectionMath, ItemCountsIndexesSizesAndScales) {
    MtgVideoItemList list;
    EXPECT_EQ(collectionItemCount(0, SplitCount::undefine, list), 0);
    EXPECT_EQ(collectionItemCount(9, SplitCount::nine, list), 0);
    list.push_back(camera(2));
    EXPECT_EQ(collectionItemCount(0, SplitCount::undefine, list), 0);  // float with one tile: only the main view
    EXPECT_EQ(collectionItemSize(0, list, 1000, false, {}), QSize(100, 100));
    for (int i = 3; i <= 6; ++i) list.push_back(camera(i));
    EXPECT_EQ(collectionItemCount(0, SplitCount::undefine, list), 4);
    EXPECT_EQ(listIndexForItem(0, 0, list), 1);
    EXPECT_EQ(collectionItemSize(0, list, 1001, false, {}), QSize(200, 112));
    // A nine grid counts its capacity, never more than the list holds; more tiles than positions count all.
    EXPECT_EQ(collectionItemCount(9, SplitCount::nine, list), 5);
    for (int i = 0; i < 4; ++i) list.push_back(std::make_shared<VideoItem>());
    EXPECT_EQ(collectionItemCount(9, SplitCount::nine, list), 9);
    for (int i = 0; i < 4; ++i) list.pop_back();
    for (int i = 7; i <= 13; ++i) list.push_back(camera(i));
    EXPECT_EQ(collectionItemCount(9, SplitCount::nine, list), 12);
    EXPECT_EQ(collectionItemCount(2, SplitCount::undefine, list), 12);
    // The vertical line skips shared screens and placeholders.
    MtgVideoItemList line;
    line.push_back(std::make_shared<VideoItem>(user(20), "screen-default", 1));
    line.push_back(camera(21));
    line.push_back(std::make_shared<VideoItem>());
    line.push_back(camera(22));
    line.push_back(camera(23));
    line.push_back(std::make_shared<VideoItem>());
    line.push_back(camera(24));
    EXPECT_EQ(collectionItemCount(13, SplitCount::four, line), 4);
    EXPECT_EQ(listIndexForItem(13, 0, line), 1);
    EXPECT_EQ(listIndexForItem(13, 3, line), 6);
    EXPECT_EQ(listIndexForItem(13, 4, line), -1);
    EXPECT_EQ(collectionItemSize(13, line, 0, false, {300, 800}), QSize(300, 200));
    EXPECT_EQ(collectionItemSize(13, line, 0, true, {300, 800}), QSize(300, 800));
    EXPECT_EQ(collectionImageScale(8, 0), 5);
    EXPECT_EQ(collectionImageScale(5, 0), 8);
    EXPECT_EQ(collectionImageScale(5, 1), 3);
    EXPECT_EQ(collectionImageScale(9, 0), 3);
}

TEST_F(VideoCollectionMath, ProfileByPlace) {
    VideoItem cam(user(2), "c", 0), screen(user(3), "screen-default", 1), popped(user(4), "c", 0);
    popped.isPopUp = true;
    struct Case { qint64 layout, index; const VideoItem* item; qint64 profile; };
    const std::vector<Case> cases = {
        {0, 0, &cam, 4}, {0, 1, &cam, 1}, {5, 0, &cam, 4}, {5, 3, &cam, 1}, {1, 0, &cam, 4}, {3, 1, &cam, 3},
        {4, 2, &cam, 2}, {7, 2, &cam, 2}, {9, 8, &cam, 2}, {8, 0, &cam, 3}, {8, 1, &cam, 2}, {13, 2, &cam, 1},
        {13, 2, &screen, 4}, {11, 0, &cam, 1}, {12, 0, &cam, 1}, {2, 0, &cam, 1}, {9, 5, &popped, 4}};
    for (const auto& c : cases) EXPECT_EQ(videoProfileFor(c.layout, c.index, *c.item), c.profile) << c.layout << "/" << c.index;
}

TEST(VideoDrawingMath, ColoursAndSizes) {
    const QColor grey(63, 69, 74);
    for (const char* text : {"#3F454A", "3f454a", " #3F454A\n"}) EXPECT_EQ(colorWithHex(text), grey) << text;
    for (const char* text : {"3F454", "3F454A1", "#3F454A1", "", "#"}) EXPECT_EQ(colorWithHex(text), QColor(0, 0, 0)) << text;
    EXPECT_EQ(colorWithHex("GHIJKL"), QColor(0, 0, 0));
    EXPECT_EQ(colorWithHex("#GG454A"), QColor(0, 69, 74));  // a pair that is not hexadecimal reads 0
    EXPECT_EQ(displayNameColor(DISPLAYNAMECOLOR::GREEN), QColor(0x3B, 0xFF, 0x54));
    EXPECT_EQ(placeholderFrame(640, 360, 8), QRectF(297.5, 157.5, 45, 45));
    EXPECT_DOUBLE_EQ(ringRadius(60), 10);
    EXPECT_DOUBLE_EQ(levelClipY(0.5f, 20), 14);
    EXPECT_DOUBLE_EQ(pillHeight(12), 25);
    EXPECT_DOUBLE_EQ(pillHeight(16), 26);
    EXPECT_DOUBLE_EQ(pillHeight(20), 30);
    EXPECT_DOUBLE_EQ(pillWidth(50, 400, false), 80);
    EXPECT_DOUBLE_EQ(pillWidth(500, 400, false), 280);  // never past 0.7 of the tile
    EXPECT_DOUBLE_EQ(pillWidth(500, 400, true), 30);
}

// ----- the record -----

class VideoRecord : public VideoFixture {};

TEST_F(VideoRecord, InitialisersAndTheViewItHolds) {
    const int before = FakeTile::alive();
    {
        VideoItem placeholder;
        EXPECT_TRUE(placeholder.isEmpetyItem);
        EXPECT_EQ(placeholder.dataType, -1);
        ASSERT_TRUE(placeholder.userInfo);
        EXPECT_EQ(placeholder.uid(), 0);
        EXPECT_TRUE(placeholder.sourceID.isEmpty());
        EXPECT_EQ(placeholder.videoProfile, 2);
        EXPECT_EQ(placeholder.renderMode, 3);
        ASSERT_TRUE(placeholder.view);
        EXPECT_EQ(tileOf(std::shared_ptr<VideoItem>(&placeholder, [](VideoItem*) {}))->kind, -1);

        VideoItem cam(user(5), "c1", 0);
        EXPECT_FALSE(cam.isEmpetyItem);
        EXPECT_EQ(cam.uid(), 5);
        EXPECT_EQ(cam.renderMode, 3);
        EXPECT_EQ(cam.videoProfile, 2);
        EXPECT_FALSE(cam.isPause || cam.isAddCanvas || cam.isSubscribe || cam.isFullScreen || cam.isPopUp);
        EXPECT_EQ(FakeTile::alive(), before + 2);
        // A lent view is never freed by the record.
        FakeTile lent(0);
        cam.view = &lent;
        EXPECT_EQ(FakeTile::alive(), before + 2);  // the owned one went, the lent one lives
        cam.view = nullptr;
        EXPECT_EQ(FakeTile::alive(), before + 2);
    }
    EXPECT_EQ(FakeTile::alive(), before);
    // Equal fields, different tiles.
    auto a = camera(6, "x"), b = camera(6, "x");
    EXPECT_NE(a, b);
}

TEST_F(VideoRecord, AWidgetTileFreedByQtReadsAsNone) {
    VideoItem::setTileFactory(nullptr);
    VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<MtgUIVideoNormalView>(kind); });
    auto item = camera(7);
    ASSERT_TRUE(item->view);
    auto* parent = new QWidget;
    static_cast<MtgUIVideoNormalView*>(item->view.get())->attach(parent, false);
    delete parent;  // a container that did not hand the tile back
    EXPECT_FALSE(item->view);
    item.reset();  // and the record does not free it twice
    // A container that hands its tiles back keeps them alive.
    auto kept = camera(8);
    auto* cell = new QWidget;
    static_cast<MtgUIVideoNormalView*>(kept->view.get())->attach(cell, false);
    detachTileViews(cell);
    delete cell;
    EXPECT_TRUE(kept->view);
}

// ----- the sorter: layouts -----

class VideoSorter : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        sort = std::make_unique<MtgVideoSortImpl>([this] {
            auto a = std::make_unique<FakeArea>();
            area = a.get();
            return a;
        });
    }
    void TearDown() override {
        sort.reset();
        VideoFixture::TearDown();
    }
    // `count` tiles added before ready, then ready without a received layout (float), then `layout`.
    void ready(int count, std::optional<qint64> layout = std::nullopt, qint64 firstUid = 10) {
        for (int i = 0; i < count; ++i) {
            auto t = camera(firstUid + i);
            sort->onAddVideoPermission(t->uid(), t->sourceID, t, nullptr);
        }
        sort->onMeetingReady(nullptr);
        if (layout) sort->setVideoLayoutType(*layout, false);
        journal().clear();
    }
    std::string list() const { return shape(sort->_videoItemArr); }
    std::unique_ptr<MtgVideoSortImpl> sort;
    FakeArea* area = nullptr;
};

TEST_F(VideoSorter, LayoutRequests) {
    ready(0);
    EXPECT_EQ(sort->_videoLayout, 0);
    sort->setVideoLayoutType(16, false);
    EXPECT_EQ(sort->_videoLayout, 17);
    EXPECT_EQ(sort->_currentAllVideoItem, 0);
    EXPECT_EQ(list(), "");
    EXPECT_TRUE(area->hidden);
    sort->clearAll(nullptr);

    ready(4, 9);
    EXPECT_EQ(list(), "10 11 12 13 _ _ _ _ _");
    EXPECT_TRUE(sort->_bFixLayout);
    EXPECT_FALSE(area->hidden);

    // Automatic equal to the current layout: nothing applied, no longer fixed, the request posted.
    sort->clearAll(nullptr);
    ready(8, 9);
    journal().clear();
    sort->setVideoLayoutType(16, false);
    EXPECT_FALSE(sort->_bFixLayout);
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoLayoutType 16"}));
    journal().clear();
    sort->setVideoLayoutType(9, false);
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoLayoutType 9"}));
    // Float drops every placeholder; 13 pads to four; neither shows nor hides the collection.
    area->hidden = true;
    sort->setVideoLayoutType(0, false);
    EXPECT_EQ(list(), "10 11 12 13 14 15 16 17");
    EXPECT_TRUE(area->hidden);
    sort->clearAll(nullptr);
    ready(2, 13);
    EXPECT_EQ(list(), "10 11 _ _");
    sort->setVideoLayoutType(6, false);
    EXPECT_EQ(sort->_currentAllVideoItem, 16);
    // Placeholders only at the end after any applied layout.
    EXPECT_EQ(list(), "10 11 _ _ _ _ _ _ _ _ _ _ _ _ _ _");
    // Fifty tiles take the sixteen layout and stay in the list.
    sort->clearAll(nullptr);
    ready(50, 16);
    EXPECT_EQ(sort->_videoLayout, 11);
    EXPECT_EQ(sort->_videoItemArr.size(), 50u);
}

// ----- the sorter: adding and removing, with the view calls -----

TEST_F(VideoSorter, AddingFillsTheFirstFreePlaceholder) {
    ready(7, 16);
    EXPECT_EQ(sort->_videoLayout, 9);
    auto t = camera(50);
    sort->onAddVideoPermission(50, "cam", t, nullptr);
    EXPECT_EQ(list(), "10 11 12 13 14 15 16 50 _");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 8", "reload 7"}));
    // The tenth real tile finds no placeholder: inserted, then the automatic layout grows to sixteen.
    sort->onAddVideoPermission(51, "cam", camera(51), nullptr);
    journal().clear();
    sort->onAddVideoPermission(52, "cam", camera(52), nullptr);
    EXPECT_EQ(sort->_videoLayout, 11);
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 10", "insert 9", "post videoLayoutType 16",
                                                   "updateLayout 11"}));
    EXPECT_EQ(sort->_videoItemArr.size(), 16u);
}

TEST_F(VideoSorter, AddingBeforeAPlaceholderAndInTheFloatLayout) {
    // The presenter goes in front of the placeholder's cell: inserted there, the placeholder deleted.
    ready(2, 7);
    MtgEngineMgr::shared()._presenterUid = 60;
    sort->onAddVideoPermission(60, "cam", camera(60), nullptr);
    EXPECT_EQ(list(), "60 10 11 _");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 3", "post videoLayoutType 7", "insert 0",
                                                   "delete 3"}));
    sort->clearAll(nullptr);
    ready(2);  // float
    sort->onAddVideoPermission(61, "cam", camera(61), nullptr);
    EXPECT_EQ(list(), "10 11 61");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 3", "insert 2"}));
}

TEST_F(VideoSorter, RemovingFromFixedAndAutomaticLayouts) {
    // Fixed four, full: the tile's cell becomes a placeholder.
    ready(4, 7);
    const VideoItemPtr second = sort->_videoItemArr[1];
    sort->removeTile(second);
    EXPECT_EQ(list(), "10 _ 12 13");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 3", "reload 1"}));
    // With "layoutTrim" the real tiles close up to the front.
    sort->clearAll(nullptr);
    auto token = std::make_shared<MtgToken>();
    token->setMtgParmDic(nlohmann::json{{"layoutTrim", true}});
    MtgEngineMgr::shared()._mtgToken = token;
    ready(4, 7);
    sort->removeTile(sort->_videoItemArr[1]);
    EXPECT_EQ(list(), "10 12 13 _");
    EXPECT_EQ(journal().back(), "reloadAll 7");
    MtgEngineMgr::shared()._mtgToken.reset();

    // Automatic five: four real tiles take layout 7, no placeholder left.
    sort->clearAll(nullptr);
    ready(5, 16);
    EXPECT_EQ(sort->_videoLayout, 5);
    sort->removeTile(sort->_videoItemArr[2]);
    EXPECT_EQ(sort->_videoLayout, 7);
    EXPECT_EQ(list(), "10 11 13 14");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 4", "reload 2", "updateLayout 7"}));

    // Automatic nine with eight real: a placeholder appended, the cell deleted.
    sort->clearAll(nullptr);
    ready(8, 16);
    sort->removeTile(sort->_videoItemArr[3]);
    EXPECT_EQ(list(), "10 11 12 14 15 16 17 _ _");
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 7", "insert 9", "delete 3"}));

    // The last tile of an automatic layout: layout 17, hidden; of a fixed one: the layout stays.
    sort->clearAll(nullptr);
    ready(1, 16);
    sort->removeTile(sort->_videoItemArr[0]);
    EXPECT_EQ(sort->_videoLayout, 17);
    EXPECT_TRUE(area->hidden);
    EXPECT_EQ(list(), "");
    sort->clearAll(nullptr);
    ready(1, 7);
    sort->removeTile(sort->_videoItemArr[0]);
    EXPECT_EQ(sort->_videoLayout, 7);
    EXPECT_EQ(list(), "_ _ _ _");

    // Float: the main tile goes, the strip's first tile takes its place.
    sort->clearAll(nullptr);
    ready(3);
    area->_layoutType = 0;
    sort->removeTile(sort->_videoItemArr[0]);
    EXPECT_EQ(journal(), (std::vector<std::string>{"post videoCountChange 2", "delete 0", "refreshFullViewTile"}));
    // A tile the list does not hold changes nothing.
    journal().clear();
    sort->removeTile(camera(99));
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(sort->_currentRealVideoItem, 2);
}

TEST_F(VideoSorter, LeavingBeforeAndAfterReady) {
    auto cam = camera(20), screen = std::make_shared<VideoItem>(user(20), "screen-default", 1);
    sort->onAddVideoPermission(20, "cam", cam, nullptr);
    sort->onAddVideoPermission(21, "cam", camera(21), nullptr);
    EXPECT_TRUE(journal().empty());  // before ready: no notification, no view call
    ready(0);
    sort->setVideoLayoutType(7, false);
    sort->onAddVideoPermission(20, "screen-default", screen, nullptr);
    EXPECT_EQ(list(), "S20 20 21 _");
    journal().clear();
    sort->onUserLeave(20);
    EXPECT_EQ(sort->_currentRealVideoItem, 1);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "post videoCountChange 1"), 1);
    EXPECT_EQ(list(), "_ _ 21 _");
    // Placeholders belong to nobody: a leave of uid 0 takes none of them.
    sort->onUserLeave(0);
    EXPECT_EQ(list(), "_ _ 21 _");
    EXPECT_EQ(sort->_currentRealVideoItem, 1);
    // Lookups.
    auto board = std::make_shared<VideoItem>(user(30), "whiteboard-default", 2);
    sort->onAddVideoPermission(30, "whiteboard-default", board, nullptr);
    EXPECT_EQ(sort->findItem(77, "anything", 2), board);
    EXPECT_EQ(sort->findItem(21, "cam", 0), sort->_videoItemArr[sort->indexOf(sort->findItem(21, "cam", 0))]);
    EXPECT_EQ(sort->findItem(21, "other", 0), nullptr);
}

TEST_F(VideoSorter, TargetIndexAndTheFirstLayout) {
    auto& store = MtgEngineMgr::shared();
    // [screen of A, B, P1, C] with P the presenter: P1 belongs at 1.
    ready(0, 0);
    auto screen = std::make_shared<VideoItem>(user(2), "screen-default", 1);
    sort->_videoItemArr.push_back(screen);
    sort->_videoItemArr.push_back(camera(3));
    auto p1 = camera(4);
    sort->_videoItemArr.push_back(p1);
    sort->_videoItemArr.push_back(camera(5));
    store._presenterUid = 4;
    EXPECT_EQ(sort->targetIndex(*p1), 1);
    EXPECT_EQ(sort->targetIndex(*camera(6)), 4);  // nobody special, no placeholder: the end
    auto board = std::make_shared<VideoItem>(user(0), "whiteboard-default", 2);
    EXPECT_EQ(sort->targetIndex(*board), 0);
    store._screenShareInfo.isExist = true;
    EXPECT_EQ(sort->targetIndex(*board), 1);
    store._screenShareInfo.isExist = false;
    // Audio priority: [screen, A (may speak), T, B (may not)]: T stays at 2; [screen, A, B, T]: T goes to 2.
    store._presenterUid = 0;
    sort->_isAudioSortPriority = true;
    sort->_videoItemArr.clear();
    user(7, "A", true);
    sort->_videoItemArr.push_back(screen);
    sort->_videoItemArr.push_back(camera(7));
    auto t = camera(8);
    sort->_videoItemArr.push_back(camera(9));
    EXPECT_EQ(sort->targetIndex(*t), 2);
    store._presenterUid = 8;
    EXPECT_EQ(sort->targetIndex(*t), 0);  // the presenter's camera goes in front of the screen
    store._presenterUid = 0;
    sort->_isAudioSortPriority = false;

    // Tiles added before ready are sorted at ready: the audio-permitted and the shared first.
    sort->clearAll(nullptr);
    sort->_videoItemArr.clear();
    user(41, "speaks", true);
    for (qint64 uid : {40, 41}) {
        auto c = camera(uid);
        sort->onAddVideoPermission(uid, "cam", c, nullptr);
    }
    auto share = std::make_shared<VideoItem>(user(42), "screen-default", 1);
    sort->onAddVideoPermission(42, "screen-default", share, nullptr);
    journal().clear();
    sort->onMeetingReady(nullptr);
    EXPECT_EQ(list(), "S42 40 41");
    EXPECT_EQ(sort->_videoLayout, 0);
    EXPECT_EQ(journal().front(), "post videoCountChange 3");
    EXPECT_NE(std::find(journal().begin(), journal().end(), "showSpeakerWindow"), journal().end());
    // A received fixed layout is the first one; a non-fixed one asks for the automatic layout.
    auto received = std::make_shared<MtgSyncLayout>();
    received->layout = 9;
    received->bLayoutFixed = true;
    sort->onMeetingReady(received);
    EXPECT_EQ(sort->_videoLayout, 9);
    received->bLayoutFixed = false;
    sort->onMeetingReady(received);
    EXPECT_EQ(sort->_videoLayout, 4);  // three real tiles
}

TEST_F(VideoSorter, SwapsAndIndicators) {
    ready(3);
    auto& store = MtgEngineMgr::shared();
    store._presenterUid = kSelf;  // the presenter may change the order
    user(kSelf);
    sort->setParent(nullptr);
    area->CollectionViewDidSwapedClosure(-1, 1);  // float: the main tile and the strip's second
    EXPECT_EQ(list(), "12 11 10");
    journal().clear();
    area->CollectionViewDidSwapedClosure(5, 0);  // stale: nothing
    EXPECT_TRUE(journal().empty());
    store._presenterUid = 0;
    // The first frame drops the ring; the close reason and the audio level reach the tile.
    auto tile = sort->_videoItemArr[0];
    tileOf(tile)->ringOn = true;
    sort->onUserFirstVideoFrame(12, QString());
    EXPECT_TRUE(tileOf(tile)->ringOn);
    sort->onUserFirstVideoFrame(12, "cam");
    EXPECT_FALSE(tileOf(tile)->ringOn);
    sort->setCloseReason(12, "cam", 1);
    EXPECT_TRUE(tileOf(tile)->closed);
    EXPECT_EQ(tileOf(tile)->layouts, 1);
    sort->updateAudioLevel(12, 50);
    EXPECT_FLOAT_EQ(tileOf(tile)->level, 0.5f);
}

// ----- the controller -----

class VideoController : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls, [this] {
            auto a = std::make_unique<FakeArea>();
            area = a.get();
            return a;
        });
    }
    void TearDown() override {
        video.reset();
        VideoFixture::TearDown();
    }
    MtgVideoSortImpl& sort() { return video->sorter(); }
    // `count` remote cameras with canvases bound (status 3), then ready and `layout`.
    void meeting(int count, qint64 layout, qint64 firstUid = 100) {
        for (int i = 0; i < count; ++i) {
            user(firstUid + i);
            video->onModifyVideoPermission(firstUid + i, "cam", 0, 2, false);
            video->onRemoteVideoStatus(firstUid + i, "cam", 3, 0);
        }
        video->onMeetingReady();
        sort().setVideoLayoutType(layout, false);
        // As the collection answers: the first page of a grid, its capacity per page.
        area->range = {0, qint64(splitCountForLayout(sort()._videoLayout))};
        journal().clear();
    }
    std::vector<std::string> kitCalls() const {
        std::vector<std::string> out;
        for (const auto& s : journal())
            if (s.rfind("kit ", 0) == 0) out.push_back(s);
        return out;
    }
    std::vector<qint64> subscribedIndexes() {
        std::vector<qint64> out;
        for (size_t i = 0; i < sort()._videoItemArr.size(); ++i)
            if (sort()._videoItemArr[i]->isSubscribe) out.push_back(qint64(i));
        return out;
    }
    void tick() { clock.clock.advance(1000); }

    FakeCalls calls;
    FakeArea* area = nullptr;
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
};

TEST_F(VideoController, FloatPassSubscribesTheMainTileAndSixStripTiles) {
    meeting(9, 0);
    area->range = {0, -1};
    tick();
    EXPECT_EQ(subscribedIndexes(), (std::vector<qint64>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sort()._videoItemArr[0]->videoProfile, 4);
    EXPECT_EQ(sort()._videoItemArr[1]->videoProfile, 1);
    EXPECT_TRUE(tileOf(sort()._videoItemArr[1])->ringOn);
    // Nothing changed: no engine call.
    journal().clear();
    tick();
    EXPECT_TRUE(kitCalls().empty());
    // F -1: only the main tile.
    area->range = {-1, -1};
    tick();
    EXPECT_EQ(subscribedIndexes(), (std::vector<qint64>{0}));
    // The strip hidden: the same.
    area->range = {2, -1};
    area->hidden = true;
    tick();
    EXPECT_EQ(subscribedIndexes(), (std::vector<qint64>{0}));
}

TEST_F(VideoController, GridPassSubscribesPagePlusOne) {
    meeting(12, 13);
    auto screen = std::make_shared<VideoItem>(user(300), "screen-default", 1);
    sort()._videoItemArr.insert(sort()._videoItemArr.cend(), screen);
    area->range = {4, 4};
    tick();
    EXPECT_EQ(subscribedIndexes(), (std::vector<qint64>{4, 5, 6, 7, 8, 12}));
    EXPECT_EQ(screen->videoProfile, 4);  // a shared screen in layout 13, wherever it stands
    // A layout the collection does not arrange subscribes nothing.
    sort().setVideoLayoutType(2, false);
    area->range = {0, -1};
    tick();
    EXPECT_TRUE(std::all_of(sort()._videoItemArr.begin(), sort()._videoItemArr.end(),
                            [](const VideoItemPtr& t) { return !t->isSubscribe || t->dataType == 1; }));
}

TEST_F(VideoController, HiddenCollectionPausedAndPoppedTiles) {
    meeting(3, 7);
    area->hidden = true;
    auto popped = sort()._videoItemArr[0], paused = sort()._videoItemArr[1];
    popped->isPopUp = true;
    paused->isPause = true;
    tick();
    EXPECT_TRUE(popped->isSubscribe);
    EXPECT_EQ(popped->videoProfile, 4);
    EXPECT_FALSE(paused->isSubscribe);
    EXPECT_FALSE(sort()._videoItemArr[2]->isSubscribe);  // canvas bound, collection hidden
    // A paused tile binds no canvas on status 3 and the pass never subscribes it.
    paused->isAddCanvas = false;
    video->onRemoteVideoStatus(paused->uid(), "cam", 3, 0);
    EXPECT_FALSE(paused->isAddCanvas);
    area->hidden = false;
    area->range = {0, 4};
    tick();
    EXPECT_FALSE(paused->isSubscribe);
}

TEST_F(VideoController, AFailedSubscribeIsRetriedNextTick) {
    meeting(1, 1);
    calls.subscribeResult = 105;
    tick();
    EXPECT_FALSE(sort()._videoItemArr[0]->isSubscribe);
    EXPECT_EQ(kitCalls(), (std::vector<std::string>{"kit subscribe 100 cam p4"}));
    calls.subscribeResult = 0;
    journal().clear();
    tick();
    EXPECT_TRUE(sort()._videoItemArr[0]->isSubscribe);
    EXPECT_EQ(kitCalls(), (std::vector<std::string>{"kit subscribe 100 cam p4"}));
    // A render-mode change re-binds the canvas at the next subscription that needs it.
    video->setRenderMode(2);
    EXPECT_EQ(kitCalls().back(), "kit canvas 100 cam mode 2");
    // A close status unsubscribes and unbinds.
    journal().clear();
    video->onRemoteVideoStatus(100, "cam", 1, 1);
    EXPECT_EQ(kitCalls(), (std::vector<std::string>{"kit unsubscribe 100 cam", "kit removeCanvas"}));
    EXPECT_TRUE(tileOf(sort()._videoItemArr[0])->closed);  // cause 1: a poor network
}

TEST_F(VideoController, ACameraTurnedOffAndOnIsSubscribedAgainWhateverTheUnsubscribeAnswered) {
    meeting(1, 1);
    tick();
    const VideoItemPtr tile = sort()._videoItemArr[0];
    ASSERT_TRUE(tile->isSubscribe);
    // 0: ended; 6: the engine had already ended it with the stream's stop; 203: the room went meanwhile.
    for (int64_t answer : {0, 6, 203}) {
        SCOPED_TRACE(answer);
        calls.unsubscribeResult = answer;
        video->onRemoteVideoStatus(100, "cam", 1, 0);
        EXPECT_FALSE(tile->isSubscribe);
        EXPECT_FALSE(tile->isAddCanvas);
        video->onRemoteVideoStatus(100, "cam", 3, 0);
        journal().clear();
        tick();
        EXPECT_TRUE(tile->isSubscribe);
        EXPECT_EQ(kitCalls(), (std::vector<std::string>{"kit subscribe 100 cam p4"}));
    }
}

TEST_F(VideoController, PermissionEventsMakeOneTilePerSource) {
    auto& store = MtgEngineMgr::shared();
    video->onMeetingReady();
    sort().setVideoLayoutType(16, false);
    journal().clear();
    // The local camera: opened only when the video bit changes with broadcast.
    video->onModifyVideoPermission(kSelf, "front", 0, 2, false);
    EXPECT_EQ(store._localVideoItemArr->size(), 1u);
    EXPECT_TRUE(kitCalls().empty());
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "store openLocalVideo front"), 0);
    // A repeated grant keeps the tile, its count and its local entry; the opening rule still applies.
    video->onModifyVideoPermission(kSelf, "front", 0, 2, true);
    EXPECT_EQ(store._localVideoItemArr->size(), 1u);
    EXPECT_EQ(sort()._currentRealVideoItem, 1);
    EXPECT_EQ(shape(sort()._videoItemArr), "1");
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "store openLocalVideo front"), 1);
    journal().clear();
    video->onModifyVideoPermission(kSelf, "front", 2, 2, true);  // the bit unchanged: no opening
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "store openLocalVideo front"), 0);
    // The pass leaves local tiles alone.
    tick();
    EXPECT_TRUE(kitCalls().empty());
    // Unknown participants make no tile; a withdrawal without a source changes nothing.
    video->onModifyVideoPermission(555, "cam", 0, 2, false);
    video->onModifyVideoPermission(kSelf, QString(), 2, 0, false);
    EXPECT_EQ(sort()._currentRealVideoItem, 1);
    // Withdrawn: the camera closed, the local entry and the tile gone.
    video->onModifyVideoPermission(kSelf, "front", 2, 0, false);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "store closeLocalVideo front 0"), 1);
    EXPECT_TRUE(store._localVideoItemArr->empty());
    EXPECT_EQ(sort()._currentRealVideoItem, 0);
    // A participant in the background gets the background placeholder.
    auto away = user(120);
    away->isEnterBackgroud = true;
    video->onModifyVideoPermission(120, "cam", 0, 2, false);
    EXPECT_TRUE(tileOf(sort().findItem(120, "cam", 0))->background);
}

TEST_F(VideoController, TickClearAndNames) {
    meeting(2, 7);
    // Audio-only without a whiteboard: the tick does nothing.
    video->_isJoinAudioOnly = true;
    tick();
    EXPECT_TRUE(kitCalls().empty());
    video->_isJoinAudioOnly = false;
    tick();
    EXPECT_EQ(kitCalls().size(), 2u);
    // Two cameras of one user: each tile takes its own source's name.
    auto u = user(200, "Two");
    for (const char* s : {"a", "b"}) {
        auto v = std::make_shared<MtgUIUserVideo>();
        v->uid = 200;
        v->sourceID = s;
        v->sourceName = QString("name-") + s;
        u->vctVideoInfo.push_back(v);
        video->onModifyVideoPermission(200, s, 0, 2, false);
    }
    video->updateTileNames(u);
    EXPECT_EQ(sort().findItem(200, "a", 0)->sourceName, "name-a");
    EXPECT_EQ(sort().findItem(200, "b", 0)->sourceName, "name-b");
    video->updateTileNames(nullptr);
    // Clearing twice is harmless; the timer stops.
    journal().clear();
    video->p_clearData();
    EXPECT_FALSE(video->timerRunning());
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "kit unsubscribe 100 cam"), 1);
    EXPECT_TRUE(sort()._videoItemArr.empty());
    journal().clear();
    video->p_clearData();
    EXPECT_TRUE(kitCalls().empty());
    tick();
    EXPECT_TRUE(kitCalls().empty());
}

TEST_F(VideoController, DisplayNameStyle) {
    meeting(1, 7);
    auto screen = std::make_shared<VideoItem>(user(300), "screen-default", 1);
    sort()._videoItemArr.push_back(screen);
    MtgUIEvent::postVideoDisplayShowConfig(DISPLAYNAMEPOSITION::RIGHTBOTTOM, 20, DISPLAYNAMECOLOR::GREEN);
    auto cam = tileOf(sort()._videoItemArr[0]);
    EXPECT_EQ(cam->position, DISPLAYNAMEPOSITION::RIGHTBOTTOM);
    EXPECT_EQ(cam->color, DISPLAYNAMECOLOR::GREEN);
    EXPECT_FLOAT_EQ(cam->font, 20);
    EXPECT_EQ(tileOf(sort()._videoItemArr[1])->nameRedraws, 1);  // a placeholder is restyled too
    EXPECT_EQ(tileOf(screen)->nameRedraws, 0);
    // Missing or out-of-range values change nothing.
    const std::vector<QVariantMap> bad = {
        {{"position", 9}, {"fontColor", 1}, {"fontSize", 12.0}},
        {{"position", 1}, {"fontColor", -1}, {"fontSize", 12.0}},
        {{"position", 1}, {"fontColor", 1}},
        {{"position", "1"}, {"fontColor", 1}, {"fontSize", 12.0}},
        {{"position", 1}, {"fontColor", 1}, {"fontSize", "big"}},
    };
    for (const auto& info : bad) {
        NotificationCenter::defaultCenter().post(MtgUIEvent::setVideoDisplayShowConfig, QVariant(), info);
        EXPECT_EQ(cam->position, DISPLAYNAMEPOSITION::RIGHTBOTTOM);
        EXPECT_EQ(cam->nameRedraws, 1);
    }
    // The now-speaking switch.
    journal().clear();
    video->showNowSpeakerWindow(true);
    EXPECT_EQ(journal(), (std::vector<std::string>{"showSpeakerWindow", "kit updateExcludeShareFilter"}));
}

}  // namespace
}  // namespace videotest
