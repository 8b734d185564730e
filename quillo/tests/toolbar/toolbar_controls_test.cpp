// The toolbar's controls: their geometry as tables, and their input, hover and animation behaviour
// offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "LocalizedString.h"
#include "QuilloClock.h"
#include "toolbar/ToolbarGeometry.h"
#include "toolbar_test_support.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUIImageButton.h"
#include "ui/toolbar/MtgUISWitch.h"
#include "ui/toolbar/ToolbarSmallViews.h"

using namespace toolbargeo;

namespace {

// Each component is compared on its own with the same tolerance and tagged with its name, so a
// failure says which edge is off. The default 1e-3 fits the three-decimal expected values such as
// 23.485.
void expectRect(const QRectF& r, double x, double y, double w, double h, double eps = 1e-3) {
    EXPECT_NEAR(r.x(), x, eps) << "x";
    EXPECT_NEAR(r.y(), y, eps) << "y";
    EXPECT_NEAR(r.width(), w, eps) << "width";
    EXPECT_NEAR(r.height(), h, eps) << "height";
}

// Only a KeyPress is built, with no release. sendEvent delivers it straight to the widget's event
// handler instead of queueing it, so its effect can be checked on the next line.
void key(QWidget* w, int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

// ----- pure tables -----

TEST(ToolbarGeometry, ReqOriginPlacementAndCover) {
    // One row per raw origin value: the frame the request animation should take inside a 32 x 32
    // button, and whether that origin puts a cover over the button.
    struct Case {
        int raw;
        QRectF frame;  // in a 32 x 32 button, lower-left origin
        bool cover;
    };
    // The edge bars sit flush with a side: raw 4 starts at x 28 = 32 - 4. The two centred ones
    // start at 14 = (32 - 4) / 2, and only those cover. The frames for raw 4 and 6 are the ones
    // the button test later expects for ReqOrigin::right and ReqOrigin::levelCenter.
    const Case cases[] = {
        {1, {6, 28, 20, 4}, false}, {2, {0, 6, 4, 20}, false}, {3, {6, 0, 20, 4}, false},
        {4, {28, 6, 4, 20}, false}, {5, {14, 6, 4, 20}, true}, {6, {6, 14, 20, 4}, true},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with the raw value being checked.
        SCOPED_TRACE(c.raw);
        const auto origin = reqOriginFromRawValue(c.raw);
        // ASSERT rather than EXPECT, because the next lines dereference the optional. A failure
        // ends the whole test.
        ASSERT_TRUE(origin);
        EXPECT_EQ(reqAnimationFrame(*origin, QSizeF(32, 32)), c.frame);
        EXPECT_EQ(reqOriginCovers(*origin), c.cover);
    }
    // 0 and 7 sit just outside the accepted 1 to 6 range and give no origin. The status parse
    // rejects 201 but maps 401 to DOWN.
    EXPECT_FALSE(reqOriginFromRawValue(0));
    EXPECT_FALSE(reqOriginFromRawValue(7));
    EXPECT_FALSE(buttonStatusFromRawValue(201));
    EXPECT_EQ(buttonStatusFromRawValue(401), BUTTONSTATUS::DOWN);
}

TEST(ToolbarGeometry, DotCentresRunAlongTheBar) {
    // Vertical bar 4 x 20: the dots sit on the centre line x = 2, 8 apart, with dot 0 at the
    // largest y (18). Horizontal bar 20 x 4: they run left to right along y = 2.
    const auto v = reqDotCentres(ReqOrigin::right, QSizeF(4, 20));
    EXPECT_EQ(v[0], QPointF(2, 18));
    EXPECT_EQ(v[1], QPointF(2, 10));
    EXPECT_EQ(v[2], QPointF(2, 2));
    const auto h = reqDotCentres(ReqOrigin::levelCenter, QSizeF(20, 4));
    EXPECT_EQ(h[0], QPointF(2, 2));
    EXPECT_EQ(h[2], QPointF(18, 2));
}

TEST(ToolbarGeometry, WaveClipFollowsTheLevel) {
    // The expectations fit (0.67 - 0.005 * level) * height. Level 0 in 100 gives 67 and level 100
    // gives 17, so a louder level moves the clip line up.
    EXPECT_NEAR(waveClipY(0, 100), 67.0, 1e-4);
    EXPECT_NEAR(waveClipY(100, 100), 17.0, 1e-4);
    // The factor is single precision, the product double.
    EXPECT_EQ(waveClipY(37, 32), double(0.67f - 0.005f * 37.0f) * 32.0);
}

TEST(ToolbarGeometry, Cells) {
    // Title cell in 60 x 56: the icon square of side 56/1.8, the title from 0.52 of the width.
    const QRectF bounds(0, 0, 60, 56);
    expectRect(titleCellImageRect(bounds), (60 - 56 / 1.8) / 2, 5, 56 / 1.8, 56 / 1.8);
    EXPECT_NEAR(titleCellImageRect(bounds).x(), 14.444, 1e-3);
    // The title rect starts at y 31.2 = 0.52 * 60 and is equally tall, so it reaches past the
    // 56-high bounds.
    expectRect(titleCellTitleRect(bounds), 0, 31.2, 60, 31.2);
    // Image-button cell 32 high with a 13-high title.
    expectRect(imageButtonCellImageRect(32), 10, 8.5, 15, 15);
    expectRect(imageButtonCellTitleRect(32, QSizeF(50, 13)), 27, 9.5, 50, 13);
}

TEST(ToolbarGeometry, SwitchKnob) {
    const QSizeF track(40, 24);
    // The second flag widens the knob and the third moves it right. At rest the knob is 38 / 1.618
    // ≈ 23.485 wide inside the 1-pixel inset. On the right side its x is 40 - 1 - width, which
    // gives 15.515, or 11.464 when widened to 27.536.
    expectRect(switchKnobRect(track, false, false), 1, 1, 23.485, 22);
    expectRect(switchKnobRect(track, false, true), 15.515, 1, 23.485, 22);
    expectRect(switchKnobRect(track, true, true), 11.464, 1, 27.536, 22);
    expectRect(switchKnobRect(track, true, false), 1, 1, 27.536, 22);
}

TEST(ToolbarGeometry, TextDyRingAndVolumeLayout) {
    // The three results fit (height - font rounded up) / 2: 17.3 and 18 both give (30 - 18) / 2 =
    // 6, and a 10-high frame gives -4.
    EXPECT_EQ(textFieldDy(30, 17.3), 6.0);
    EXPECT_EQ(textFieldDy(30, 18), 6.0);
    EXPECT_EQ(textFieldDy(10, 17.3), -4.0);  // smaller than the font: the frame grows
    // The text band is inset 1 on each side, 13 down and 14 high. A width of 41.7 is cut to 41
    // first, giving 39.
    expectRect(durationRingTextRect(40), 1, 13, 38, 14);
    expectRect(durationRingTextRect(41.7), 1, 13, 39, 14);  // the width taken whole
    const double pi = std::numbers::pi;
    // The end angle fits pi/2 - 2*pi*progress: it starts at the top and falls by a quarter turn
    // for every 0.25 of progress.
    EXPECT_NEAR(durationRingEndAngle(0), pi / 2, 1e-6);
    EXPECT_NEAR(durationRingEndAngle(0.25f), 0, 1e-6);
    EXPECT_NEAR(durationRingEndAngle(0.5f), -pi / 2, 1e-6);
    EXPECT_NEAR(durationRingEndAngle(1.0f), -3 * pi / 2, 1e-6);
    // For 40 x 160 the text takes y 5 to 25 and the slider y 30 to 155, leaving 5 at the bottom.
    const auto layout = voiceShowLayout(QSizeF(40, 160));
    expectRect(layout.text, 0, 5, 40, 20);
    expectRect(layout.slider, 0, 30, 40, 125);
    // The network level is clamped to the range 0 to 5.
    EXPECT_EQ(clampedNetLevel(-3), 0);
    EXPECT_EQ(clampedNetLevel(3), 3);
    EXPECT_EQ(clampedNetLevel(99), 5);
}

// ----- buttons -----

TEST(MtgUIButtonTest, RequestAnimationOneTickerAfterTwoStartsAndCoverByOrigin) {
    toolbartest::app();
    // The scoped manual clock lets the test step time by hand with advance() and read
    // pendingCount(), so the dot steps are counted without real waiting.
    ScopedManualClock clock;
    {
        MtgUIButton button;
        button.resize(32, 32);
        button.startReqAnimation(ReqOrigin::levelCenter);
        EXPECT_TRUE(button.needsOverLayer);
        EXPECT_EQ(button._reqAnimationView->superview(), &button);
        EXPECT_EQ(button._reqAnimationView->geometry(), QRect(6, 14, 20, 4));
        // A second start on the same button moves the existing dot view instead of adding a
        // ticker. The pending count stays 1 and one view is running.
        button.startReqAnimation(ReqOrigin::right);  // moved; the cover goes
        EXPECT_FALSE(button.needsOverLayer);
        EXPECT_EQ(button._reqAnimationView->geometry(), QRect(28, 6, 4, 20));
        EXPECT_EQ(clock.clock.pendingCount(), 1);
        EXPECT_EQ(ReqAnimationView::runningViewCount(), 1);

        // All dim for the first step, then the bright dot walks 1, 2, 0.
        auto* dots = button._reqAnimationView;
        EXPECT_NEAR(dots->colorArray[0].alphaF(), 0.5, 1e-3);
        // After 1, 2 and 0 the index wraps back to 1, so the walk repeats modulo the three dots.
        const int expected[] = {1, 2, 0, 1};
        for (int lit : expected) {
            clock.clock.advance(kReqStepMs);
            EXPECT_EQ(dots->circleIndex, lit);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(dots->colorArray[i].alphaF(), i == lit ? 1.0 : 0.5, 1e-3);
        }

        // A second button shares the ticker.
        MtgUIButton other;
        // The other button is never resized, because only the shared ticker and the running count
        // are checked here.
        other.startReqAnimation(ReqOrigin::verticalCenter);
        EXPECT_EQ(clock.clock.pendingCount(), 1);
        EXPECT_EQ(ReqAnimationView::runningViewCount(), 2);
        // Stopping detaches the dot view from the button and drops the count to 1. The ticker
        // keeps running for the other button.
        button.stopReqAnimation();
        EXPECT_EQ(button._reqAnimationView->superview(), nullptr);
        EXPECT_EQ(ReqAnimationView::runningViewCount(), 1);
        clock.clock.advance(kReqStepMs);
        // One more step leaves the stopped view at 1, where the loop left it.
        EXPECT_EQ(dots->circleIndex, 1);  // stopped: no more steps
    }
    // Destroyed buttons leave the ticker stopped.
    EXPECT_EQ(ReqAnimationView::runningViewCount(), 0);
    EXPECT_EQ(clock.clock.pendingCount(), 0);
}

TEST(MtgUIButtonTest, CoverIsTransparentWithHideCover) {
    toolbartest::app();
    ScopedManualClock clock;
    for (bool hideCover : {false, true}) {
        MtgUIButton button;
        button.resize(20, 20);
        button.isHideCover = hideCover;
        button.startReqAnimation(ReqOrigin::levelCenter);
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // Hiding the dot view keeps only the cover painted, so pixel (1, 1) shows the cover alone.
        button._reqAnimationView->hide();  // only the cover under the dots
        // Only DrawChildren is passed, without DrawWindowBackground, so the white fill stays
        // wherever the button paints nothing.
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor corner = image.pixelColor(1, 1);
        if (hideCover)
            EXPECT_EQ(corner, QColor(Qt::white));
        else
            EXPECT_NEAR(corner.red(), 102, 2);  // white under black at 0.6
        button.stopReqAnimation();
    }
}

TEST(MtgUIButtonTest, HoverClosureOnlyWhileEnabledAndTracked) {
    toolbartest::app();
    MtgUIButton button;
    std::vector<bool> heard;
    button.trackAreaBlock = [&](bool in) { heard.push_back(in); };
    // Before addTrackArea the closure hears nothing, even on an enter.
    toolbartest::enter(&button);
    EXPECT_TRUE(heard.empty()) << "no tracking area yet";
    button.addTrackArea();
    button.setImageNamed(QStringLiteral("ovui_toolbar_icon_Mic_wave"));
    toolbartest::enter(&button);
    EXPECT_TRUE(button.isHighlighted());
    toolbartest::leave(&button);
    EXPECT_FALSE(button.isHighlighted());
    toolbartest::enter(&button);
    // Disabling while the pointer is inside silences the closure. Neither the following leave nor
    // the re-enter adds to heard, which keeps the three entries from the enters and leave before
    // it.
    button.setEnabled(false);  // disabled while inside: the exit is not reported
    toolbartest::leave(&button);
    toolbartest::enter(&button);
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
}

TEST(MtgUIButtonTest, TitleColourKeepsFontAndDisabledTitleUsesPlaceholder) {
    toolbartest::app();
    MtgUIButton button;
    QFont font = button.font();
    font.setPointSize(17);
    button.setFont(font);
    // Setting the title colour must leave the 17-point font untouched.
    setTitleColor(&button, Qt::red);
    EXPECT_EQ(titleColorOf(&button), QColor(Qt::red));
    EXPECT_EQ(button.font().pointSize(), 17);

    // Drawn title colour: its own while enabled, the placeholder colour when disabled.
    MtgTitleButton title;
    setTitleColor(&title, Qt::red);
    title.setText(QStringLiteral("WWWWWWWW"));
    title.resize(60, 56);
    // Scans for an exact pixel match over a black background. The run of wide W glyphs gives solid
    // glyph interiors, where the unblended colour can appear.
    auto hasColour = [](QWidget& w, const QColor& c) {
        QImage image(w.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == c) return true;
        return false;
    };
    // The title button draws its title white even after being given red. Once disabled, no white
    // pixel is left.
    EXPECT_TRUE(hasColour(title, Qt::white)) << "a title button's title is white whatever it was given";
    EXPECT_FALSE(hasColour(title, Qt::red));
    title.setEnabled(false);
    EXPECT_FALSE(hasColour(title, Qt::white)) << "disabled: the secondary colour";

    // MtgUIButton: its own colour while enabled, the placeholder colour when disabled.
    button.setText(QStringLiteral("WWWWWWWW"));
    button.resize(80, 26);
    QPalette pal = button.palette();
    // A green placeholder colour makes the disabled title colour recognisable in the render.
    pal.setColor(QPalette::PlaceholderText, Qt::green);
    button.setPalette(pal);
    EXPECT_TRUE(hasColour(button, Qt::red));
    button.setEnabled(false);
    EXPECT_FALSE(hasColour(button, Qt::red));
    EXPECT_TRUE(hasColour(button, Qt::green));
}

TEST(MtgUIImageButtonTest, SelectedHoverAndDown) {
    toolbartest::app();
    MtgUIImageButton button;
    button.resize(120, 32);
    std::vector<BUTTONSTATUS> heard;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        // Checked inside the clicked handler: clicked fires before DOWN reaches the status
        // closure.
        EXPECT_TRUE(heard.empty()) << "the action goes before DOWN";
    });
    button.addTrackArea();
    toolbartest::enter(&button);
    // Tracking alone gives no hover background; a status closure must be set first.
    EXPECT_EQ(button.backgroundColor().alpha(), 0) << "no closure: no hover look";
    button.trackAreaBlock = [&](BUTTONSTATUS s) { heard.push_back(s); };
    toolbartest::enter(&button);
    EXPECT_EQ(button.backgroundColor(), MtgUIImageButton::hoverBackgroundColor());
    toolbartest::leave(&button);
    EXPECT_EQ(button.backgroundColor().alpha(), 0);

    button.setSelected(true);
    EXPECT_EQ(button.backgroundColor(), MtgUIImageButton::selectedBackgroundColor());
    EXPECT_EQ(titleColorOf(&button), QColor(Qt::white));
    // While selected, hovering keeps the selected background instead of the hover one.
    toolbartest::enter(&button);  // selected keeps its look
    EXPECT_EQ(button.backgroundColor(), MtgUIImageButton::selectedBackgroundColor());
    // A repeated setSelected(true) leaves the corner radius at 8. Deselecting clears both the
    // background alpha and the radius.
    button.setSelected(true);
    EXPECT_EQ(button.cornerRadius(), 8);
    button.setSelected(false);
    EXPECT_EQ(button.backgroundColor().alpha(), 0);
    EXPECT_EQ(button.cornerRadius(), 0);

    toolbartest::click(&button, QPointF(10, 10));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(heard, std::vector<BUTTONSTATUS>{BUTTONSTATUS::DOWN});
    button.setEnabled(false);
    toolbartest::click(&button, QPointF(10, 10));
    // A disabled button reports no further status on click.
    EXPECT_EQ(heard.size(), 1u);
}

// ----- switch -----

TEST(MtgUISWitchTest, ClickDragKeysAndDisabled) {
    toolbartest::app();
    MtgUISWitch sw;
    sw.resize(40, 24);
    int sent = 0;
    sw.setAction([&](MtgUISWitch* s) {
        EXPECT_EQ(s, &sw);
        ++sent;
    });
    // Press widens the knob; a click without a drag toggles and sends once.
    toolbartest::mouse(&sw, QEvent::MouseButtonPress, QPointF(5, 12));
    EXPECT_TRUE(sw.isActive);
    EXPECT_NEAR(sw.knobRect().width(), 27.536, 1e-3);
    toolbartest::mouse(&sw, QEvent::MouseButtonRelease, QPointF(5, 12));
    EXPECT_TRUE(sw.checked());
    EXPECT_EQ(sent, 1);
    EXPECT_NEAR(sw.knobRect().x(), 15.515, 1e-3);

    // A drag ending in the same half changes nothing; one ending in the other half changes once.
    toolbartest::mouse(&sw, QEvent::MouseButtonPress, QPointF(30, 12));
    toolbartest::mouse(&sw, QEvent::MouseMove, QPointF(5, 12));
    toolbartest::mouse(&sw, QEvent::MouseMove, QPointF(35, 12));
    toolbartest::mouse(&sw, QEvent::MouseButtonRelease, QPointF(35, 12));
    EXPECT_TRUE(sw.checked());
    EXPECT_EQ(sent, 1);
    // A drag from the right half released at x 5 turns the switch off and sends once. hasDragged
    // is cleared after the release.
    toolbartest::mouse(&sw, QEvent::MouseButtonPress, QPointF(30, 12));
    toolbartest::mouse(&sw, QEvent::MouseMove, QPointF(5, 12));
    toolbartest::mouse(&sw, QEvent::MouseButtonRelease, QPointF(5, 12));
    EXPECT_FALSE(sw.checked());
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(sw.hasDragged);

    // Arrows only move towards the other side; space toggles.
    key(&sw, Qt::Key_Left);
    EXPECT_EQ(sent, 2);
    key(&sw, Qt::Key_Right);
    EXPECT_TRUE(sw.checked());
    key(&sw, Qt::Key_Right);
    EXPECT_EQ(sent, 3);
    key(&sw, Qt::Key_Space);
    EXPECT_FALSE(sw.checked());
    EXPECT_EQ(sent, 4);

    // Setting the value in code sends nothing but brings the look along.
    sw.setChecked(true);
    EXPECT_EQ(sent, 4);
    EXPECT_TRUE(sw.isAnimating());

    // Disabled: no mouse, no keys, no action; the value stays.
    sw.setEnabled(false);
    toolbartest::click(&sw, QPointF(5, 12));
    key(&sw, Qt::Key_Left);
    key(&sw, Qt::Key_Space);
    // The moveLeft call itself is also ignored while disabled.
    sw.moveLeft();
    EXPECT_TRUE(sw.checked());
    EXPECT_EQ(sent, 4);
}

TEST(MtgUISWitchTest, AnimationSettlesOnTheKnobAndOpacity) {
    toolbartest::app();
    MtgUISWitch sw;
    sw.resize(40, 24);
    sw.setChecked(true);
    sw.setEnabled(false);
    // No manual clock here, so the animation runs on real time. The loop pumps events in slices of
    // up to 20 ms and gives up after 10 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sw.isAnimating() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(sw.isAnimating());
    // Settled checked and disabled: the knob is at 15.515, the opacity is 0.5 and the track has
    // the tint colour.
    EXPECT_NEAR(sw.shownKnobRect().x(), 15.515, 1e-3);
    EXPECT_NEAR(sw.shownOpacity(), 0.5, 1e-6);
    EXPECT_EQ(sw.shownTrackColor(), sw.tintColor);
    // A frame change re-lays the knob at once.
    sw.resize(60, 24);
    EXPECT_FALSE(sw.isAnimating());
    // Resizing re-lays the knob without animating: 60 - 58 / 1.618 - 1 ≈ 23.154, where 58 is the
    // width less the two 1-pixel insets.
    EXPECT_NEAR(sw.shownKnobRect().x(), 60 - (58 / 1.61803398875) - 1, 1e-3);
}

// ----- small views -----

TEST(ToolbarSmallViewsTest, BackgroundSwallowsClicksAndReportsLeaving) {
    toolbartest::app();
    QWidget window;
    window.resize(200, 100);
    // A parent that counts presses, to show whether the bar lets a click through to it.
    struct Catcher : QWidget {
        using QWidget::QWidget;
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };
    auto* behind = new Catcher(&window);
    behind->setGeometry(0, 0, 200, 100);
    auto* bar = new ToolbarBottomEffectView(behind);
    bar->setGeometry(0, 44, 200, 56);
    std::vector<bool> left;
    bar->trackBlock = [&](bool b) { left.push_back(b); };
    // The click and move produce no entry in left and no press on the parent. Only the leave
    // reports, with true.
    toolbartest::click(bar, QPointF(10, 10));
    toolbartest::mouse(bar, QEvent::MouseMove, QPointF(20, 10));
    EXPECT_EQ(behind->presses, 0);
    toolbartest::leave(bar);
    EXPECT_EQ(left, std::vector<bool>{true});
}

TEST(ToolbarSmallViewsTest, RowLabelParentViewAndTextFields) {
    toolbartest::app();
    ToolBarTableRowView row;
    QPalette red = row.textLable->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    row.textLable->setPalette(red);
    // Hover turns the label blue and leaving turns it black, overriding the red palette set just
    // before.
    toolbartest::enter(&row);
    EXPECT_EQ(row.textLable->palette().color(QPalette::WindowText), QColor(Qt::blue));
    toolbartest::leave(&row);
    EXPECT_EQ(row.textLable->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(row.textLable->geometry(), QRect(10, 10, 200, 30));

    MtgMouseParentView tracker;
    std::vector<QEvent::Type> seen;
    tracker.trackBlock = [&](QEvent* e) { seen.push_back(e->type()); };
    // The tracker forwards nothing until addTrackArea. After that, each move and the leave reach
    // the closure in order, with their event types.
    toolbartest::mouse(&tracker, QEvent::MouseMove, QPointF(3, 3));
    EXPECT_TRUE(seen.empty()) << "not tracking before addTrackArea";
    tracker.addTrackArea();
    toolbartest::mouse(&tracker, QEvent::MouseMove, QPointF(3, 3));
    toolbartest::leave(&tracker);
    EXPECT_EQ(seen, (std::vector<QEvent::Type>{QEvent::MouseMove, QEvent::Leave}));

    BaseTextField field;
    field.resize(60, 30);
    // In a 60-wide field the long string ends in an ellipsis (U+2026). The text format is plain,
    // so the tags are not rendered as markup.
    field.setStringValue(QStringLiteral("<b>a long name that does not fit</b>"));
    EXPECT_TRUE(field.shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(field.textFormat(), Qt::PlainText);
    CanEditTextField readOnly;
    readOnly.setStringValue(QStringLiteral("fixed"));
    // After a click this field has no selection and no text interaction at all.
    toolbartest::click(&readOnly, QPointF(2, 2));
    EXPECT_FALSE(readOnly.hasSelectedText());
    EXPECT_EQ(readOnly.textInteractionFlags(), Qt::NoTextInteraction);
}

TEST(ToolbarSmallViewsTest, DurationRingAndBadgeDraw) {
    toolbartest::app();
    MtgUIMeetingDurationCircleView ring;
    ring.resize(42, 42);
    ring.progress = 0.25f;
    QImage image(42, 42, QImage::Format_ARGB32);
    image.fill(Qt::black);
    ring.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The bright quarter runs from the top clockwise to the right-hand side; the rest of the ring is dim.
    auto brightest = [&](int x0, int y0) {
        int best = 0;
        for (int y = y0 - 2; y <= y0 + 2; ++y)
            for (int x = x0 - 2; x <= x0 + 2; ++x) best = std::max(best, image.pixelColor(x, y).red());
        return best;
    };
    // (34, 8) lies 13 right and 13 up from the centre (21, 21), on the 45-degree diagonal inside
    // the top-right quarter. (8, 34) mirrors it in the dim part of the ring.
    const int quarterTopRight = brightest(21 + 13, 21 - 13);  // 45 degrees into the quarter
    const int bottomLeft = brightest(21 - 13, 21 + 13);
    EXPECT_GT(quarterTopRight, 200);
    EXPECT_GT(bottomLeft, 40);
    EXPECT_LT(bottomLeft, 160);
    MtgUIBageView badge;
    badge.resize(8, 8);
    QImage b(8, 8, QImage::Format_ARGB32);
    b.fill(Qt::black);
    badge.render(&b, QPoint(), QRegion(), QWidget::DrawChildren);
    // The badge's centre pixel is pure red.
    EXPECT_EQ(b.pixelColor(4, 4), QColor(Qt::red));
}

TEST(MtgUIButtonTest, WaveRisesWithTheLevel) {
    toolbartest::app();
    // The wave image is checked first, so the comparison below measures the clip rather than a
    // missing resource.
    ASSERT_FALSE(resourceBundle().image(QStringLiteral("ovui_toolbar_icon_Mic_wave")).isNull());
    auto wavePixels = [](qint64 level) {
        MtgUIButton button;
        button.resize(64, 64);
        button.isVolatility = true;
        button.volumnNum = level;
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Rendered onto a transparent image, so every pixel with nonzero alpha was painted by the
        // button.
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int count = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) count += image.pixelColor(x, y).alpha() > 0;
        return count;
    };
    const int quiet = wavePixels(0), loud = wavePixels(100);
    EXPECT_GT(loud, quiet);
    // With waveClipY the clip line is at 0.67 * 64 ≈ 42.9 for silence and ≈ 10.9 for level 100.
    // This explains why the loud render shows more pixels.
    EXPECT_EQ(quiet, 0);  // silence: the clip starts below the capsule of the microphone
}
