// The video list window's geometry as tables, its top bar's buttons, the list window in its modes and the
// hide buttons and audio-only placeholder of the video area, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QScreen>
#include <QStandardPaths>

#include "MtgEngineMgr.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloClock.h"
#include "UserDefaults.h"
#include "VideoItem.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgVideoListGeometry.h"
#include "ui/toolbar/MtgUIButton.h"

using namespace videolist;

namespace {

class VideoFloatViews : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_videofloat_views";
        static char* argv[] = {name, nullptr};
        QStandardPaths::setTestModeEnabled(true);
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
};

// ----- geometry -----

TEST_F(VideoFloatViews, ListSizes) {
    struct Case {
        const char* name;
        int mode, tiles;
        double width;
        bool speaker;
        QSizeF expect;
    };
    const std::vector<Case> first = {
        {"one, nothing stored, 256 wide", 1, 2, 256, false, {256, 174}},
        {"normal, six tiles, now-speaking shown", 2, 6, 256, true, {256, 631}},
        {"normal, three tiles", 2, 3, 300, false, {256, 462}},
        {"hide", 0, 3, 400, false, {256, 30}},
    };
    for (const auto& c : first) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstSize(c.mode, c.tiles, c.width, std::nullopt, c.speaker), c.expect);
    }
    EXPECT_EQ(firstSize(1, 2, 256, QSizeF(400, 255), false), QSizeF(400, 255));  // the stored one-mode size
    const std::vector<Case> resized = {
        {"one, 800 wide", 1, 1, 800, false, {549, 30 + 308.8125}},
        {"one, 200 wide", 1, 1, 200, false, {256, 174}},
        {"normal, three tiles", 2, 3, 256, false, {256, 462}},
    };
    for (const auto& c : resized) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resizeSize(c.mode, c.tiles, c.width, c.speaker, true), c.expect);
    }
    EXPECT_EQ(resizeSize(2, 3, 256, false, false), QSizeF(256, 30));  // no tiles shown: the bar alone
    // The user's resizing in the one mode, and the stored sizes.
    EXPECT_EQ(oneModeSize(100, false), QSizeF(256, 174));
    EXPECT_EQ(oneModeSize(100, true), QSizeF(256, 199));
    EXPECT_EQ(oneModeSize(1000, false), QSizeF(549, 338.8125));
    EXPECT_EQ(clampOneFrame(QSizeF(5000, 3), false), QSizeF(549, 338.8125));
    EXPECT_EQ(clampOneFrame(QSizeF(qQNaN(), 3), false), std::nullopt);
    for (auto [stored, mode] : std::vector<std::pair<std::optional<qint64>, int>>{
             {std::nullopt, 1}, {0, 0}, {2, 2}, {3, 1}, {-1, 1}, {99999, 1}})
        EXPECT_EQ(clampSelectIndex(stored), mode);
}

TEST_F(VideoFloatViews, ListPlaces) {
    EXPECT_EQ(firstFrame(1920, {256, 174}), QRectF(1920 - 306, 50, 256, 174));
    // The top edge stays: 500 + 318 - 462 = 356; never below the screen's bottom.
    EXPECT_EQ(topEdgeFrame({100, 500, 256, 318}, 318, {256, 462}, 1920), QRectF(100, 356, 256, 462));
    EXPECT_EQ(topEdgeFrame({100, 100, 256, 318}, 318, {256, 462}, 1920), QRectF(100, 0, 256, 462));
    EXPECT_EQ(topEdgeFrame({1800, 100, 256, 318}, 318, {256, 318}, 1920).x(), 1920 - 256);
    // Keep in bounds: the first edge passed is the only one mended.
    const QRectF parent(100, 100, 1000, 800);
    struct Case {
        const char* name;
        QRectF frame, expect;
    };
    for (const Case& c : {Case{"right and bottom: only x", {884, 60, 256, 174}, {844, 60, 256, 174}},
                          Case{"left", {50, 300, 256, 174}, {100, 300, 256, 174}},
                          Case{"bottom", {300, 60, 256, 174}, {300, 100, 256, 174}},
                          Case{"top", {300, 800, 256, 174}, {300, 726, 256, 174}},
                          Case{"inside", {300, 300, 256, 174}, {300, 300, 256, 174}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepInBounds(c.frame, parent), c.expect);
    }
    EXPECT_EQ(toScreenRect({10, 50, 256, 174}, 1080), QRectF(10, 1080 - 224, 256, 174));
    EXPECT_EQ(fromScreenRect(toScreenRect({10, 50, 256, 174}, 1080), 1080), QRectF(10, 50, 256, 174));
}

// ----- top bar -----

TEST_F(VideoFloatViews, TopBarButtons) {
    QWidget host;
    MtgUIVideoListTopBar bar(QRect(0, 0, 300, 30), &host);
    bar.createButtons(&bar);
    const auto& b = bar.buttons();
    ASSERT_EQ(b.size(), 5u);
    const int xs[5] = {15, 46, 77, 238, 269};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[size_t(i)]->geometry(), QRect(xs[i], 7, 16, 16)) << i;
    bar.setSelectedType(1);
    EXPECT_TRUE(b[1]->isChecked());
    EXPECT_EQ(b[1]->imageName(), "ovui_videolist_btn_one_selected");
    EXPECT_EQ(b[0]->imageName(), "ovui_videolist_btn_hide_normal");
    EXPECT_EQ(b[2]->imageName(), "ovui_videolist_btn_normal_normal");
    bar.setSelectedType(4);
    EXPECT_TRUE(b[1]->isChecked());
    // Clicks: down reports without selecting; one selects, then reports.
    std::vector<VideoListBtnType> heard;
    bar.closure = [&](VideoListBtnType t) {
        heard.push_back(t);
        if (t == VideoListBtnType::one) {
            EXPECT_TRUE(bar.buttons()[1]->isChecked());  // selected first
        }
    };
    bar.setSelectedType(2);
    b[4]->click();
    EXPECT_TRUE(b[2]->isChecked());
    b[1]->click();
    EXPECT_EQ(heard, (std::vector<VideoListBtnType>{VideoListBtnType::down, VideoListBtnType::one}));
    // Up and down states; a disabled button ignores the pointer.
    bar.setUpDownEnabled(false, true);
    EXPECT_EQ(b[3]->imageName(), "ovui_videolist_btn_up_disable");
    EXPECT_EQ(b[4]->imageName(), "ovui_videolist_btn_down_normal");
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(b[3], &enter);
    EXPECT_EQ(b[3]->imageName(), "ovui_videolist_btn_up_disable");
    QApplication::sendEvent(b[4], &enter);
    EXPECT_EQ(b[4]->imageName(), "ovui_videolist_btn_down_selected");
    // The hide button.
    bar.setHideButtonVisible(false);
    EXPECT_TRUE(b[0]->isHidden());
    EXPECT_EQ(b[1]->x(), 15);
    EXPECT_EQ(b[2]->x(), 46);
    bar.setHideButtonVisible(true);
    EXPECT_FALSE(b[0]->isHidden());
    EXPECT_EQ(b[1]->x(), 46);
    EXPECT_EQ(b[2]->x(), 77);
    // Without a superview removeTopBar keeps the buttons.
    MtgUIVideoListTopBar loose(QRect(0, 0, 300, 30));
    loose.createButtons(&loose);
    loose.removeTopBar();
    EXPECT_EQ(loose.buttons().size(), 5u);
    bar.removeTopBar();
    EXPECT_TRUE(bar.buttons().empty());
}

// ----- the video area's module -----

class VideoFloatModule : public VideoFloatViews {
protected:
    void SetUp() override {
        UserDefaults::standard().removeObject("videoListSelectIndex");
        UserDefaults::standard().removeObject("videoListOneFrame");
        UserDefaults::standard().removeObject("screenShareVideoScreenStatus");
        auto& store = MtgEngineMgr::shared();
        store._screenShareInfo = {};
        store.meetingWindowIsFullScreen = false;
        parent.resize(1000, 600);
        module._videoUserArr = &list;
        module.setParent(&parent);
    }
    void add(int count) {
        for (int i = 0; i < count; ++i) {
            auto u = std::make_shared<MtgUIUser>();
            u->uid = 100 + qint64(list.size());
            list.push_back(std::make_shared<VideoItem>(u, "cam", 0));
        }
    }
    ScopedManualClock clock;
    QWidget parent;
    MtgVideoItemList list;
    MtgUIAudioAndVideoView module;
};

TEST_F(VideoFloatModule, ListWindowOpensInTheCornerAndClosesBack) {
    add(3);
    module.updateLayout(mtgvideo::linearVert4Layout);
    module.showVideoListWindow(nullptr);
    auto* w = module.videoListWindow();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->objectName(), "videoListWindow");
    EXPECT_EQ(module.collection()->parentWidget(), w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One mode by default: 256 x 174, 50 from the right and the bottom; the size registered, not stored.
    EXPECT_EQ(w->geometry(), QRect(screen.right() + 1 - 306, screen.bottom() + 1 - 50 - 174, 256, 174));
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoListOneFrame(), QSizeF(256, 174));
    EXPECT_FALSE(UserDefaults::standard().storedObject("videoListOneFrame"));
    ASSERT_TRUE(module.topBar());
    EXPECT_TRUE(module.topBar()->buttons()[1]->isChecked());
    // Normal mode with three tiles: 462 high, the top edge kept.
    module.topBar()->buttons()[2]->click();
    EXPECT_EQ(w->size(), QSize(256, 462));
    // Keeping the top edge would put it below the screen: it sits on the bottom edge instead.
    EXPECT_EQ(w->geometry().bottom(), screen.bottom());
    EXPECT_EQ(UserDefaults::standard().object("videoListSelectIndex")->get<int>(), 2);
    // The top bar hides 3 s after the mouse left; coming back in time keeps it.
    module.onVideoListTrackArea(false);
    clock.clock.advance(2000);
    module.onVideoListTrackArea(true);
    clock.clock.advance(5000);
    EXPECT_FALSE(module.topBar()->isHidden());
    module.onVideoListTrackArea(false);
    clock.clock.advance(3000);
    EXPECT_TRUE(module.topBar()->isHidden());
    // A second show closes it with the tiles hidden.
    module.showVideoListWindow(nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(module.isCollectionHidden());
    EXPECT_TRUE(UserDefaults::standard().object("screenShareVideoScreenStatus")->get<bool>());
    // Closing for good returns the tiles to the video area.
    module.showVideoListWindow(nullptr);
    module.closeVideoListWindow(false);
    EXPECT_EQ(module.collection()->parentWidget(), &parent);
    EXPECT_FALSE(w->isVisible());
}

// Closing the now-speaking or the failover window itself closes the video list with its tiles hidden, as the
// list window's own close does; hiding them from the module touches the list not at all.
TEST_F(VideoFloatModule, ClosingTheSpeakerOrFailoverWindowClosesTheList) {
    UserDefaults::standard().setBool("ShowNowSpeaker", true);
    add(2);
    module.updateLayout(mtgvideo::linearVert4Layout);
    module.showVideoListWindow(nullptr);
    module.showSpeakerWindow();
    auto* list = module.videoListWindow();
    ASSERT_TRUE(list && list->isVisible());
    module.closeSpeakerWindow();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(module.isCollectionHidden());
    for (const bool failover : {false, true}) {
        SCOPED_TRACE(failover ? "failover" : "now speaking");
        if (!list->isVisible()) module.showVideoListWindow(nullptr);
        UserDefaults::standard().setBool("screenShareVideoScreenStatus", false);
        FloatingWindow* w = failover ? static_cast<FloatingWindow*>(module.failoverView())
                                     : static_cast<FloatingWindow*>(module.speakerView());
        if (failover) module.showFailoverWindow();
        else module.showSpeakerWindow();
        if (!failover) module.setSpeakerName({{1, "Ann", 0}});  // the strip shows while someone speaks
        ASSERT_TRUE(w->isVisible());
        ASSERT_TRUE(w->isAttached());
        EXPECT_TRUE(w->close());
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->isAttached());
        EXPECT_FALSE(list->isVisible());
        EXPECT_FALSE(module._isShowListWindow);
        EXPECT_TRUE(module.isCollectionHidden());
        EXPECT_TRUE(UserDefaults::standard().object("screenShareVideoScreenStatus")->get<bool>());
    }
    UserDefaults::standard().removeObject("ShowNowSpeaker");
}

TEST_F(VideoFloatModule, OneModeResizingIsBounded) {
    add(2);
    module.updateLayout(mtgvideo::linearVert4Layout);
    module.showVideoListWindow(nullptr);
    auto* w = module.videoListWindow();
    ASSERT_TRUE(w && w->resizable);
    for (auto [proposed, expect] : std::vector<std::pair<int, QSize>>{{100, {256, 174}}, {1000, {549, 339}}}) {
        w->resize(proposed, 50);
        EXPECT_EQ(w->size(), expect);
    }
    EXPECT_EQ(MtgUserDefaultUtils::shared().videoListOneFrame(), QSizeF(549, 338.8125));
    // A stored size out of bounds is clamped before use.
    module.closeVideoListWindow(false);
    MtgUserDefaultUtils::shared().setVideoListOneFrame(3000, 10);
    module.showVideoListWindow(nullptr);
    EXPECT_EQ(w->size(), QSize(549, 339));
}

TEST_F(VideoFloatModule, HideButtonsAndTheAudioOnlyView) {
    add(1);
    module.updateLayout(mtgvideo::floatLayout);
    const auto& b = module.hideButtons();
    ASSERT_TRUE(b[0] && b[1] && b[2]);
    EXPECT_TRUE(b[0]->isHidden() && b[1]->isHidden() && b[2]->isHidden());  // one tile
    add(3);
    module.updateHideButtons();
    EXPECT_FALSE(b[0]->isHidden() || b[1]->isHidden() || b[2]->isHidden());
    EXPECT_EQ(b[1]->imageName(), "ovui_video_hide_btn_down_normal");
    EXPECT_EQ(b[0]->imageName(), "ovui_video_hide_btn_left_disable");
    EXPECT_FALSE(b[0]->isEnabled());
    // The middle button toggles the strip; twice returns to the start.
    b[1]->click();
    EXPECT_TRUE(module.isCollectionHidden());
    EXPECT_TRUE(b[0]->isHidden());
    EXPECT_EQ(b[1]->imageName(), "ovui_video_hide_btn_up_normal");
    b[1]->click();
    EXPECT_FALSE(module.isCollectionHidden());
    EXPECT_FALSE(b[0]->isHidden());
    // Any other layout hides them.
    module.updateLayout(mtgvideo::nineLayout);
    EXPECT_TRUE(b[1]->isHidden());
    module.updateLayout(mtgvideo::floatLayout);
    // Audio only: placeholder once, buttons hidden; the exit button leaves it and reports.
    int exits = 0;
    module.exitAudioOnlyByLocal = [&] { ++exits; };
    module._isJoinOnlyAudio = true;
    module.showAudioOnlyView();
    module.showAudioOnlyView();
    module.updateHideButtons();
    EXPECT_EQ(parent.findChildren<MtgUIAudioOnlyView*>().size(), 1);
    EXPECT_TRUE(b[1]->isHidden());
    ASSERT_TRUE(module.audioOnlyView());
    EXPECT_EQ(module.audioOnlyView()->geometry(), parent.rect());
    // Full screen or maximised: the placeholder follows the video area.
    parent.show();
    parent.resize(parent.width() + 300, parent.height() + 200);
    EXPECT_EQ(module.audioOnlyView()->geometry(), parent.rect());
    module.audioOnlyView()->exitButton()->click();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(module._isJoinOnlyAudio);
    EXPECT_FALSE(b[1]->isHidden());
    EXPECT_FALSE(module.audioOnlyView()->parentWidget());
}

// A meeting that ends (or a connection that drops) leaves the video area bare: no audio-only placeholder over
// the next meeting's video, no failover notice, no list window; the local camera is not reopened for it.
TEST_F(VideoFloatModule, ClearingTheMeetingClearsThePlaceholderAndTheFloatingWindows) {
    UserDefaults::standard().setBool("ShowNowSpeaker", true);
    parent.show();
    add(2);
    module.updateLayout(mtgvideo::linearVert4Layout);
    module.showVideoListWindow(nullptr);
    module.showSpeakerWindow();
    module._isJoinOnlyAudio = true;
    module.showAudioOnlyView();
    module.showFailoverWindow();
    int exits = 0;
    module.exitAudioOnlyByLocal = [&] { ++exits; };
    ASSERT_TRUE(module.audioOnlyView()->isVisible());
    ASSERT_TRUE(module.failoverView()->isVisible());

    module.clearData();
    EXPECT_FALSE(module.audioOnlyView() && module.audioOnlyView()->parentWidget()) << "the placeholder stays";
    EXPECT_TRUE(parent.findChildren<MtgUIAudioOnlyView*>().isEmpty());
    EXPECT_FALSE(module._isJoinOnlyAudio);
    EXPECT_FALSE(module.failoverView()->isVisible()) << "the failover notice stays";
    EXPECT_FALSE(module._isShowFailoverWindow);
    EXPECT_FALSE(module.speakerView()->isVisible());
    EXPECT_FALSE(module.videoListWindow()->isVisible());
    EXPECT_EQ(module.collection()->parentWidget(), &parent);
    EXPECT_EQ(module._layoutType, mtgvideo::floatLayout);
    EXPECT_EQ(exits, 0);
    UserDefaults::standard().removeObject("ShowNowSpeaker");
}

// A layout change places the now-speaking strip and the failover notice again: the notice stands alone at the
// screen's corner in the strip layout and comes back over the meeting window after it.
TEST_F(VideoFloatModule, ALayoutChangePlacesTheFloatingStripsAgain) {
    UserDefaults::standard().setBool("ShowNowSpeaker", true);
    parent.show();
    add(2);
    module.updateLayout(mtgvideo::floatLayout);
    module.showSpeakerWindow();
    auto* speaker = module.speakerView();
    const QRect placed = speaker->geometry();
    speaker->move(placed.topLeft() + QPoint(40, 40));  // out of place
    module.updateLayout(mtgvideo::nineLayout);
    EXPECT_EQ(speaker->geometry(), placed);

    module.showFailoverWindow();
    auto* failover = module.failoverView();
    const QRect overMeeting = failover->geometry();
    module.updateLayout(mtgvideo::linearVert4Layout);
    EXPECT_TRUE(failover->isVideolistParent);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // 34 from the screen's right edge, 72 from its top.
    EXPECT_NEAR(failover->geometry().right() + 1, screen.right() + 1 - 34, 1);
    EXPECT_EQ(failover->geometry().top(), screen.top() + 72);
    module.updateLayout(mtgvideo::floatLayout);
    EXPECT_FALSE(failover->isVideolistParent);
    EXPECT_EQ(failover->geometry(), overMeeting);
    UserDefaults::standard().removeObject("ShowNowSpeaker");
}

}  // namespace
