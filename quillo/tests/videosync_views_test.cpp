// The video area's views for paging, speakers and resizes, offscreen: truncatedName and the strip windows'
// frames, the collection's wheel filter and paging, the now-speaking and failover windows over the meeting
// window, and a burst of resizes settling in one reload.
#include <QScrollBar>
#include <QWheelEvent>

#include "UserDefaults.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgUISpeakerViewWindowController.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "video_test_support.h"

namespace videotest {
namespace {

using namespace speakerview;
using namespace mtgvideo;

TEST(SpeakerText, TruncatedNameCountsCharactersAsTheyAreSeen) {
    struct Case {
        QString name;
        int max;
        QString shown;
    };
    const QString latin30 = QString(30, QChar('a'));
    const QString cjk6 = QStringLiteral("张三李四王五");
    const QString emoji22 = QString::fromUtf8("😀").repeated(22);
    const std::vector<Case> cases = {
        {latin30, 22, QString(22, QChar('a')) + "..."},
        {cjk6, 11, QStringLiteral("张三李四王...")},
        {QStringLiteral("abcdefghijk"), 11, QStringLiteral("abcdefghijk")},  // exactly as wide: whole
        {QStringLiteral("张三李"), 6, QStringLiteral("张三李")},
        {emoji22, 22, emoji22},                                              // four bytes count 1
        {emoji22 + QString::fromUtf8("😀"), 22, emoji22 + "..."},
        {QString::fromUtf8("éééééé"), 6, QString::fromUtf8("éééééé")},      // two bytes count 1
        {QString::fromUtf8("ééééééé"), 6, QString::fromUtf8("éééééé...")},
        {QString(), 6, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(truncatedName(c.name, c.max), c.shown) << c.name.toStdString();
    // The text: the width by the number of speakers, "; " after each name.
    EXPECT_EQ(speakerText("Speaking: ", {{1, latin30, 0}}), "Speaking: " + QString(22, QChar('a')) + "...");
    EXPECT_EQ(speakerText("S: ", {{1, cjk6, 0}, {2, "Bo", 0}}), QStringLiteral("S: 张三李四王...; Bo"));
    EXPECT_EQ(speakerText("S: ", {{1, "abcdefg", 0}, {2, "b", 0}, {3, "c", 0}}), "S: abcdef...; b; c");
    EXPECT_EQ(speakerText("S: ", {}), "S: ");
}

TEST(SpeakerText, WindowFramesInBottomLeftTerms) {
    const BLRect parent{100, 50, 800, 600};
    EXPECT_EQ(speakerWindowFrame(parent, false, 22, 300), (BLRect{335, 593, 350, 35}));
    EXPECT_EQ(speakerWindowFrame(parent, false, 0, 300), (BLRect{335, 615, 350, 35}));  // title hidden: at the top
    EXPECT_EQ(speakerWindowFrame(parent, true, 22, 300), (BLRect{100, 595, 800, 25}));  // under the list's top bar
    EXPECT_EQ(failoverWindowFrame(parent, false, 22, 300, {1920, 1080}), (BLRect{342.5, 593, 325, 35}));
    const BLRect corner{1920 - 315 - 44, 1080 - 107, 325, 35};
    EXPECT_EQ(failoverWindowFrame(parent, true, 22, 300, {1920, 1080}), corner);
    EXPECT_EQ(failoverWindowFrame(std::nullopt, false, 22, 300, {1920, 1080}), corner);
}

class SyncViews : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<MtgUIVideoNormalView>(kind); });
        content.resize(1280, 776);
        content.show();
    }
    void TearDown() override {
        sort.reset();
        UserDefaults::standard().removeObject("ShowNowSpeaker");
        VideoFixture::TearDown();
    }
    void meeting(int count) {
        sort = std::make_unique<MtgVideoSortImpl>();
        sort->setParent(&content);
        area = static_cast<MtgUIAudioAndVideoView*>(sort->area());
        for (int i = 0; i < count; ++i) {
            auto t = camera(10 + i);
            sort->onAddVideoPermission(10 + i, "cam", t, nullptr);
        }
        sort->onMeetingReady(nullptr);
    }
    QWidget content;
    std::unique_ptr<MtgVideoSortImpl> sort;
    MtgUIAudioAndVideoView* area = nullptr;
};

void wheel(QWidget* target, QPoint pixels) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixels, pixels * 8 / 15, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

TEST_F(SyncViews, FloatStripPagesSnapsAndDropsVerticalWheels) {
    meeting(10);
    MtgUIViewCollection* c = area->collection();
    std::vector<std::pair<bool, bool>> reports;
    c->enableToScorll = [&](bool back, bool forward) { reports.push_back({back, forward}); };
    NoScrollerScrollView* view = c->scrollView();
    QScrollBar* bar = view->horizontalScrollBar();
    ASSERT_EQ(bar->maximum(), 9 * 256 - 1280);  // nine thumbnails of 256, five to the width
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (int i = 0; i < 5; ++i) c->scroll(CollectionScrollDirection::right);
    EXPECT_EQ(c->_firstVisit, 4);
    EXPECT_EQ(reports.back(), std::make_pair(true, false));
    ASSERT_TRUE(view->animation());
    EXPECT_EQ(view->animation()->endValue().toInt(), 4 * 256);
    view->animation()->stop();
    EXPECT_EQ(sort->area()->visibleRange(), std::make_pair(qint64(4), qint64(-1)));
    // A plain wheel turn is dropped; a sideways swipe scrolls and snaps to the nearest thumbnail once it ends.
    bar->setValue(0);
    wheel(view->viewport(), QPoint(0, -120));
    EXPECT_EQ(bar->value(), 0);
    clock.clock.advance(1000);
    EXPECT_EQ(c->_firstVisit, 4);  // no hand scroll ended
    wheel(view->viewport(), QPoint(-300, 0));
    wheel(view->viewport(), QPoint(-110, 0));
    EXPECT_EQ(bar->value(), 410);  // 1.6 thumbnails
    clock.clock.advance(100);
    EXPECT_EQ(c->_firstVisit, 4);
    clock.clock.advance(100);
    EXPECT_EQ(c->_firstVisit, 2);
    EXPECT_EQ(view->animation()->endValue().toInt(), 2 * 256);
    // Outside the float layout the view does not scroll by hand.
    view->animation()->stop();
    sort->setVideoLayoutType(nineLayout, false);
    EXPECT_FALSE(view->canScroll);
    const int before = bar->value();
    wheel(view->viewport(), QPoint(-300, 0));
    EXPECT_EQ(bar->value(), before);
}

TEST_F(SyncViews, TheStripScrollViewLetsTheMainTileShowThrough) {
    meeting(0);
    MtgUIViewCollection* c = area->collection();
    ASSERT_EQ(c->geometry(), QRect(0, 776 - 56 - 144, 1280, 144));
    // No tile in the strip: the area's background shows where the strip lies.
    const QImage shot = content.grab().toImage();
    EXPECT_EQ(shot.pixelColor(1000, 776 - 56 - 20).name(), QColor("#3f454a").name());
}

// Counts the settled reloads of the area.
class CountingArea : public MtgUIAudioAndVideoView {
public:
    void p_reloadAllWhenFrameChanged() override {
        ++reloads;
        MtgUIAudioAndVideoView::p_reloadAllWhenFrameChanged();
    }
    int reloads = 0;
};

TEST_F(SyncViews, ThreeResizesGiveOneSettledReload) {
    CountingArea* counting = nullptr;
    sort = std::make_unique<MtgVideoSortImpl>([&] {
        auto a = std::make_unique<CountingArea>();
        counting = a.get();
        return a;
    });
    sort->setParent(&content);
    for (int i = 0; i < 3; ++i) sort->onAddVideoPermission(10 + i, "cam", camera(10 + i), nullptr);
    sort->onMeetingReady(nullptr);
    for (int w : {1000, 1100, 1200}) {
        content.resize(w, 700);
        QCoreApplication::processEvents();
        clock.clock.advance(300);
    }
    EXPECT_EQ(counting->reloads, 0);
    clock.clock.advance(500);
    EXPECT_EQ(counting->reloads, 1);
    EXPECT_EQ(counting->collection()->_layoutWidth, 1200);
    // In a grid a resize reloads nothing later.
    sort->setVideoLayoutType(fourLayout, false);
    content.resize(900, 700);
    QCoreApplication::processEvents();
    clock.clock.advance(2000);
    EXPECT_EQ(counting->reloads, 1);
}

TEST_F(SyncViews, NowSpeakingAndFailoverWindowsOverTheMeetingWindow) {
    UserDefaults::standard().setBool("ShowNowSpeaker", true);
    user(10, "Ann");
    user(11, QString(30, QChar('b')));
    meeting(2);
    auto* speaker = static_cast<MtgUISpeakerViewWindowController*>(FloatingWindow::find("audioSpeakerWindow"));
    ASSERT_TRUE(speaker);
    EXPECT_FALSE(speaker->isVisible()) << "nobody speaks yet: no empty strip";
    EXPECT_TRUE(area->_isShowSpeakerViewWindow);
    EXPECT_EQ(speaker->attachedParent(), &content);
    EXPECT_TRUE(speaker->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // Centred under the title bar (none without a window manager), 35 high.
    const QRect g = speaker->geometry();
    EXPECT_EQ(g.height(), 35);
    EXPECT_EQ(g.top(), content.geometry().top());  // the frame's top plus the title allowance
    EXPECT_NEAR(g.left() + (g.width() - 20) / 2.0, content.frameGeometry().center().x() + 0.5, 2);
    sort->onActiveSpeaker({10, 11, 404});
    EXPECT_TRUE(speaker->isVisible());
    EXPECT_EQ(speaker->tipLabel()->text(), localizedString("video_audio_now_speaking") + "Ann; " + QString(11, QChar('b')) + "...");
    EXPECT_EQ(speaker->tipLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(speaker->geometry(), g);  // names never move the window
    // Failover: its notice takes the place of the speakers, and gives it back.
    sort->onMeetingFailover(0);
    auto* failover = static_cast<MtgUISpeakerViewWindowController*>(FloatingWindow::find("failoverViewWindow"));
    ASSERT_TRUE(failover);
    EXPECT_TRUE(failover->isVisible());
    EXPECT_FALSE(speaker->isVisible());
    EXPECT_EQ(failover->tipLabel()->text(), localizedString("video_toast_failover"));
    ASSERT_TRUE(failover->tipImage());
    EXPECT_FALSE(failover->tipImage()->pixmap().isNull()) << "the library lacks its failover icon";
    sort->onMeetingFailover(1);
    EXPECT_FALSE(failover->isVisible());
    EXPECT_TRUE(speaker->isVisible());
    // The meeting's end closes the now-speaking window.
    sort->clearAll(nullptr);
    EXPECT_FALSE(speaker->isVisible());
    EXPECT_FALSE(area->_isShowSpeakerViewWindow);
}

TEST_F(SyncViews, NowSpeakingStaysClosedWhenNotChosen) {
    UserDefaults::standard().setBool("ShowNowSpeaker", false);
    meeting(1);
    EXPECT_FALSE(area->_isShowSpeakerViewWindow);
    auto* speaker = FloatingWindow::find("audioSpeakerWindow");
    EXPECT_TRUE(!speaker || !speaker->isVisible());
}

}  // namespace
}  // namespace videotest
