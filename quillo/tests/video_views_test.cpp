// The video area's views painted offscreen: the tile view's placeholder, canvas, ring, name pill and audio
// icon, the ring and the level meter, and the view module placing the sorter's tiles in the float strip and
// the grids.
#include <QImage>
#include <QPushButton>

#include "QuilloViewExtensions.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "video_test_support.h"

namespace videotest {
namespace {

class VideoViews : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<MtgUIVideoNormalView>(kind); });
    }
};

MtgUIVideoNormalView* tv(const VideoItemPtr& item) {
    return static_cast<MtgUIVideoNormalView*>(item->view.get());
}

TEST_F(VideoViews, TilePlaceholderCanvasAndRing) {
    QWidget cell;
    cell.resize(640, 360);
    MtgUIVideoNormalView tile(0);
    tile._imageScall = 8;
    tile.attach(&cell, true);
    EXPECT_EQ(tile.placeholderRect(), QRectF(297.5, 157.5, 45, 45));
    EXPECT_EQ(tile.borderWidth(), 0);
    EXPECT_EQ(tile.audioLabel()->font().pixelSize(), systemFontPixels(16));
    tile.attach(&cell, false);
    EXPECT_EQ(tile.borderWidth(), 0.5);
    EXPECT_EQ(tile.audioLabel()->font().pixelSize(), systemFontPixels(12));
    // The canvas: made once, inserted once, below the pill; taken out and put back as the same object.
    QWidget* canvas = tile.videoView();
    EXPECT_EQ(tile.videoView(), canvas);
    EXPECT_EQ(tile.children().count(canvas), 1);
    const auto order = [&](QObject* a, QObject* b) { return tile.children().indexOf(a) < tile.children().indexOf(b); };
    EXPECT_TRUE(order(canvas, tile.nameSpace()));
    // On an empty canvas the ring lies on the tile above the canvas; over a rendered view, above that view.
    tile.startLoadingAnimation(true);
    ASSERT_TRUE(tile.aniView());
    EXPECT_EQ(tile.aniView()->parentWidget(), canvas);
    tile.dropLoadingRing();
    auto* rendered = new QWidget(canvas);
    tile.startLoadingAnimation(true);
    EXPECT_EQ(tile.aniView()->parentWidget(), canvas);
    EXPECT_GT(canvas->children().indexOf(tile.aniView()), canvas->children().indexOf(rendered));
    EXPECT_TRUE(tile.aniView()->isStartAnimate());
    tile.stopLoadingAnimation();
    EXPECT_FALSE(tile.aniView());
    EXPECT_TRUE(tile.isVideoViewDetached());
    EXPECT_EQ(tile.videoView(), canvas);
    EXPECT_TRUE(order(canvas, tile.nameSpace()));
    // A ring asked for on a tile without a parent: none.
    MtgUIVideoNormalView loose(0);
    loose.startLoadingAnimation(true);
    EXPECT_FALSE(loose.aniView());
    // Shared content: canvas behind the placeholder and the status text, no pill, fonts 16 and 20.
    MtgUIVideoNormalView screen(1);
    EXPECT_FALSE(screen.nameSpace());
    screen.attach(&cell, false);
    EXPECT_EQ(screen.audioLabel()->font().pixelSize(), systemFontPixels(16));
    EXPECT_EQ(screen.audioLabel()->text(), localizedString("video_normal_audioLabel_text_screen_sharing"));
    QWidget* shared = screen.videoView();
    EXPECT_EQ(screen.children().indexOf(shared), 0);
    screen.attach(&cell, true);
    EXPECT_EQ(screen.audioLabel()->font().pixelSize(), systemFontPixels(20));
    // The empty tile hides its icon; a camera shows it.
    MtgUIVideoNormalView empty(-1);
    EXPECT_TRUE(empty.audioIconBg()->isHidden());
    EXPECT_FALSE(tile.audioIconBg()->isHidden());
}

TEST_F(VideoViews, StatusTextsAndBackground) {
    QWidget cell;
    cell.resize(320, 180);
    MtgUIVideoNormalView tile(0);
    tile.attach(&cell, false);
    tile.setBackground(true);
    tile._isReasonCloseLocal = true;
    tile.updateLayout();
    EXPECT_EQ(tile.imageName(), "ovui_video_background_bg_mac");
    EXPECT_EQ(tile.audioLabel()->text(), localizedString("video_normal_audioLabel_text_reason_close_video_main"));
    EXPECT_FALSE(tile.audioLabel()->isHidden());
    tile.setBackground(false);
    EXPECT_TRUE(tile.audioLabel()->isHidden());  // until the next layout
    EXPECT_EQ(tile.imageName(), "ovui_video_logo_nor_close_mac");
    MtgUIVideoNormalView board(2);
    board.attach(&cell, false);
    EXPECT_EQ(board.imageName(), "ovui_video_whiteboard_default_bg");
}

TEST_F(VideoViews, RingAndLevelMeter) {
    QWidget host;
    CircleView ring;
    ring.resize(60, 60);
    EXPECT_DOUBLE_EQ(ring.radius(), 10);
    ring.startAnimation();  // no parent: not started
    EXPECT_FALSE(ring.isStartAnimate());
    ring.stopAnimation();
    ring.setParent(&host);
    ring.startAnimation();
    ring.startAnimation();
    EXPECT_TRUE(ring.isStartAnimate());
    const double before = ring.angle();
    clock.clock.advance(400);
    EXPECT_NE(ring.angle(), before);  // it turns while started
    ring.stopAnimation();
    EXPECT_FALSE(ring.parentWidget());
    const double stopped = ring.angle();
    clock.clock.advance(400);
    EXPECT_EQ(ring.angle(), stopped);

    MtgNSVideoImageView meter;
    meter.resize(14, 20);
    meter.coverImage = QPixmap(14, 20);
    meter.level = 0.5f;
    EXPECT_DOUBLE_EQ(meter.coverClipY(), 14);
    EXPECT_EQ(meter.coverClipRect(), QRectF(0, -14, 14, 20));
}

TEST_F(VideoViews, NamePillAndAudioIcon) {
    QWidget cell;
    cell.resize(400, 300);
    MtgUIVideoNormalView tile(0);
    tile.attach(&cell, false);
    // An empty title hides the pill.
    tile.updateNameButton();
    EXPECT_TRUE(tile.nameSpace()->isHidden());
    tile.setName("<b>Ann</b>");
    EXPECT_EQ(tile.nameBtn()->text(), "<b>Ann</b>");  // never read as rich text
    for (auto [font, height] : std::vector<std::pair<float, int>>{{12, 25}, {16, 26}, {20, 30}}) {
        tile.setNameStyle(DISPLAYNAMEPOSITION::LEFTTOP, font, DISPLAYNAMECOLOR::WHITE);
        tile.updateNameButton();
        EXPECT_EQ(tile.nameSpace()->height(), height) << font;
        EXPECT_EQ(tile.nameSpace()->pos(), QPoint(10, 10));
    }
    EXPECT_FALSE(tile.nameSpace()->isHidden());
    tile.setNameStyle(DISPLAYNAMEPOSITION::RIGHTBOTTOM, 16, DISPLAYNAMECOLOR::GREEN);
    tile.updateNameButton();
    const QRect pill = tile.nameSpace()->geometry();
    EXPECT_EQ(pill.right() + 1, 400 - 10);
    EXPECT_EQ(pill.bottom() + 1, 300 - 10);
    EXPECT_EQ(tile._displayNameColor, QColor(0x3B, 0xFF, 0x54));
    tile.setName(QString(200, 'W'));
    tile.updateNameButton();
    EXPECT_EQ(tile.nameSpace()->width(), 280);  // 0.7 of the tile
    tile._isHideDisplayName = true;
    tile.updateNameButton();
    EXPECT_EQ(tile.nameSpace()->width(), 30);
    EXPECT_TRUE(tile.nameBtn()->isHidden());

    auto u = user(9);
    struct Case { bool open, permitted; const char* icon; bool wave; };
    for (const Case& c : {Case{true, true, "ovui_main_video_ic_audioSpeak", true}, Case{false, true, "ovui_main_video_ic_audioClose", false},
                          Case{true, false, "ovui_main_video_ic_audioNoPermission", true},
                          Case{false, false, "ovui_main_video_ic_audioNoPermission", false}}) {
        u->permission = c.permitted ? kMtgUIPermissionAudio : 0;
        tile.updateAudioIcon(u, c.open);
        EXPECT_EQ(tile.audioIconBg()->imageName(), c.icon) << c.open << c.permitted;
        EXPECT_EQ(tile.audioIconBg()->isWave, c.wave);
    }
    // Shared content ignores the icon.
    MtgUIVideoNormalView screen(1);
    screen.updateAudioIcon(u, true);
    screen.updateNameButton();
}

// The view module with the real sorter: the float strip under the main tile, then a grid of four.
TEST_F(VideoViews, AreaPlacesTheTilesOfTheSorter) {
    QWidget content;
    content.resize(1280, 776);
    content.show();
    MtgVideoSortImpl sort;
    sort.setParent(&content);
    auto* area = static_cast<MtgUIAudioAndVideoView*>(sort.area());
    std::vector<VideoItemPtr> tiles;
    for (qint64 uid = 10; uid < 14; ++uid) {
        auto t = camera(uid);
        tiles.push_back(t);
        sort.onAddVideoPermission(uid, "cam", t, nullptr);
    }
    sort.onMeetingReady(nullptr);
    // Float: the first tile fills the main view, the others are 256 x 144 thumbnails above the toolbar.
    EXPECT_EQ(tv(tiles[0])->parentWidget(), area->fullView());
    EXPECT_TRUE(tv(tiles[0])->imageView()->isVisible()) << "float";
    EXPECT_TRUE(tiles[0]->isFullScreen);
    EXPECT_EQ(area->collection()->geometry(), QRect(0, 776 - 56 - 144, 1280, 144));
    const QRect second(tv(tiles[1])->mapTo(&content, QPoint()), tv(tiles[1])->size());
    EXPECT_EQ(second, QRect(0, 576, 256, 144));
    NotificationCenter::defaultCenter().post(MtgUIEvent::toolbarHiddenOrShow, QVariant(true));
    EXPECT_EQ(area->collection()->geometry(), QRect(0, 776 - 144, 1280, 144));
    NotificationCenter::defaultCenter().post(MtgUIEvent::toolbarHiddenOrShow, QVariant(false));
    // A grid of four over the whole area.
    content.resize(1280, 720);
    sort.setVideoLayoutType(7, false);
    for (int i = 0; i < 4; ++i) {
        const QRect r(tv(tiles[i])->mapTo(&content, QPoint()), tv(tiles[i])->size());
        EXPECT_EQ(r, QRect((i % 2) * 640, (i / 2) * 360, 640, 360)) << i;
    }
    EXPECT_TRUE(area->fullView()->findChildren<MtgUIVideoNormalView*>().isEmpty());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tv(tiles[i])->isVisible()) << i;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tv(tiles[i])->imageView()->isVisible()) << i;
    EXPECT_EQ(tv(tiles[0])->imageView()->geometry(), QRect(260, 120, 120, 120));
    // A tile removed from a fixed grid leaves a placeholder tile in its cell.
    sort.removeTile(tiles[1]);
    auto placeholder = sort._videoItemArr[1];
    EXPECT_TRUE(placeholder->isEmpetyItem);
    EXPECT_EQ(QRect(tv(placeholder)->mapTo(&content, QPoint()), tv(placeholder)->size()), QRect(640, 0, 640, 360));
    EXPECT_FALSE(tv(tiles[1])->parentWidget());  // handed back to its record
    const QImage shot = content.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (qEnvironmentVariableIsSet("VIDEO_VIEWS_SHOT")) shot.save(qEnvironmentVariable("VIDEO_VIEWS_SHOT"));
    // The area going first hands every tile back; the records still hold their views.
    sort.clearAll(nullptr);
    EXPECT_TRUE(tiles[0]->view);
}

}  // namespace
}  // namespace videotest
