// The toolbar's pop-up views: network level icons and summary, the volume pop-up, the meeting-style
// pop-over and the industry wording (offscreen).
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPushButton>
#include <QSlider>
#include <cmath>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloLanguage.h"
#include "QuilloModules.h"
#include "QuilloViewExtensions.h"
#include "toolbar/SyncTypeRules.h"
#include "toolbar_test_support.h"
#include "ui/toolbar/MtgUISyncTypeContainer.h"
#include "ui/toolbar/ToolbarPopupViews.h"

using SC = MtgUISyncModeShowControl;

// Six level images, Q0 to Q5, exist for each direction. The shown name stays empty until isUpNet
// picks a direction. The level is then bounded to the list: 9 gives the last image (Q5) and -2
// gives the first (Q0).
TEST(NetworkViews, LevelIconImageTextAndHover) {
    toolbartest::app();
    MtgUIShowNetWorkLevelView view;
    EXPECT_EQ(view.shownImageName(), QString()) << "no direction yet";
    view.isUpNet = false;
    // Before netValue is set, the down direction shows level Q0 and the rate text "0kb".
    EXPECT_EQ(view.shownImageName(), QStringLiteral("ovui_toolbar_btn_network_down_Q0"));
    EXPECT_EQ(view.netTextString, QStringLiteral("0kb"));
    ASSERT_EQ(view.netUpImageArray.size(), 6);
    for (const auto& image : view.netDownImageArray) EXPECT_FALSE(image.isNull());
    view.netValue = 9;  // clamped, never out of the list
    EXPECT_EQ(view.shownImageName(), QStringLiteral("ovui_toolbar_btn_network_down_Q5"));
    view.netValue = -2;
    EXPECT_EQ(view.shownImageName(), QStringLiteral("ovui_toolbar_btn_network_down_Q0"));
    view.resize(32, 32);
    QImage image(32, 32, QImage::Format_ARGB32);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // draws clamped without trouble

    // Records each trackAreaBlock call in order.
    std::vector<bool> heard;
    view.trackAreaBlock = [&](bool in) { heard.push_back(in); };
    // This enter comes before addTrackArea, so it must not reach the block. Only the second enter
    // and the leave give {true, false}.
    toolbartest::enter(&view);
    view.addTrackArea();
    toolbartest::enter(&view);
    toolbartest::leave(&view);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

// The rate is written under the level image, not across its bars: in the text's band only the white text
// is drawn, and the image (its green bars) lies whole above it.
TEST(NetworkViews, RateTextLiesUnderTheLevelImage) {
    toolbartest::app();
    for (bool up : {true, false}) {
        MtgUIShowNetWorkLevelView view;
        view.isUpNet = up;
        view.netValue = 5;
        view.resize(32, 32);
        // Counts strongly green pixels in rows fromRow to 31: green above 100 and at least 40 over
        // both red and blue. The black fill keeps the background from counting. withText switches
        // netTextString between "1.5mb" and none.
        const auto greenPixels = [&view](bool withText, int fromRow) {
            view.netTextString = withText ? std::optional<QString>(QStringLiteral("1.5mb")) : std::nullopt;
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(Qt::black);
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            int green = 0;
            for (int y = fromRow; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.green() > 100 && c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++green;
                }
            return green;
        };
        // The text band is the larger of 13 px and the line height of the 9-point system font,
        // rounded up. For example, a height of 11.2 gives 13, so rows 19 to 31 must hold no bars.
        const int band = int(std::ceil(std::max(13.0, QFontMetricsF(systemFontOfSize(9)).height())));
        EXPECT_GT(greenPixels(false, 0), 0) << "the full level shows green bars";
        EXPECT_GT(greenPixels(true, 0), 0) << "and still does with a rate";
        EXPECT_EQ(greenPixels(true, 32 - band), 0) << "no bar in the rate's band";
    }
}

TEST(NetworkViews, SummaryButtonAndLeaving) {
    toolbartest::app();
    QWidget parent;
    auto* panel = new MtgUIShowAbstractNetWorkInfoView(&parent);
    panel->resize(200, 160);
    panel->relayout();
    panel->detailButton()->click();  // no block: nothing
    int opened = 0;
    // Once the block is set, each click calls it once.
    panel->showDetailNetInfoBlock = [&] { ++opened; };
    panel->detailButton()->click();
    EXPECT_EQ(opened, 1);
    // In a 200 x 160 panel the button is inset 20 px on each side (200 - 40 = 160). Its bottom
    // edge is at 145, 15 px above the panel's bottom.
    EXPECT_EQ(panel->detailButton()->geometry(), QRect(20, 125, 160, 20));
    panel->setNetWorkText(QStringLiteral("<b>up</b>\ndown"));
    // Plain text means the markup and the newline are shown as written, not rendered.
    EXPECT_EQ(panel->netWorkShowText->textFormat(), Qt::PlainText);
    toolbartest::enter(panel);
    EXPECT_TRUE(panel->isMouseEnter);
    toolbartest::leave(panel);
    EXPECT_FALSE(panel->isMouseEnter);
    EXPECT_EQ(panel->parentWidget(), nullptr) << "leaving the panel removes it at once";
    // After leaving, the panel has no parent, so the test must delete it itself.
    delete panel;
}

TEST(VoiceShowView, SliderOrderSilentUpdateAndLayout) {
    toolbartest::app();
    MtgUIVoiceShowView view;
    EXPECT_EQ(view._slideTextField->text(), QStringLiteral("0"));
    EXPECT_EQ(view._voiceSlider->value(), 0);
    EXPECT_EQ(view._voiceSlider->orientation(), Qt::Vertical);

    std::vector<QString> order;
    // Only the address of target is used, as the observer's key; it is unregistered once the
    // slider checks are done.
    const int target = 0;
    // Each onVolumeChange posted records its value and the text field's content at that moment, so
    // the order check can see whether the text was already updated.
    NotificationCenter::defaultCenter().observe(
        &target, QString::fromLatin1(MtgUIEvent::onVolumeChange), [&](const MtgNotification& n) {
            order.push_back(
                QStringLiteral("event %1 text %2").arg(n.object.toInt()).arg(view._slideTextField->text()));
        });
    // updateVolume moves the slider and the text without posting onVolumeChange.
    view.updateVolume(60);
    EXPECT_EQ(view._voiceSlider->value(), 60);
    EXPECT_EQ(view._slideTextField->text(), QStringLiteral("60"));
    EXPECT_TRUE(order.empty()) << "a silent update posts nothing";

    view.slideChangedClosure = [&](QSlider* s, std::optional<qint32> v) {
        EXPECT_EQ(s, view._voiceSlider.data());
        order.push_back(QStringLiteral("closure %1").arg(v.value_or(-1)));
    };
    view._voiceSlider->setValue(35);  // as the user's drag sets it
    // The closure runs before the notification, and the text already reads 35 when the
    // notification is posted.
    EXPECT_EQ(order,
              (std::vector<QString>{QStringLiteral("closure 35"), QStringLiteral("event 35 text 35")}));
    EXPECT_EQ(view.sliderValue, 35);
    NotificationCenter::defaultCenter().unregister(&target);

    // Frames are given from the bottom and turned into Qt's top-left coordinates as y = 160 -
    // bottom - height. For example, the text field is at 160 - 5 - 20 = 135.
    view.resize(40, 160);
    view.relayout();
    EXPECT_EQ(view._slideTextField->geometry(), QRect(0, 135, 40, 20));  // (0, 5, 40, 20) from the bottom
    EXPECT_EQ(view._voiceSlider->geometry(), QRect(0, 5, 40, 125));      // (0, 30, 40, 125) from the bottom
}

TEST(SyncTypeRules, RowsByOffer) {
    struct Case {
        std::optional<SC> offer;
        std::vector<int> tags;
        bool tips;
        QStringList follow;
    };
    const QString sort = QStringLiteral("toolbar_meetingStyle_sortFollow");
    const QString layout = QStringLiteral("toolbar_meetingStyle_layoutFollow");
    // Layout offers tags 200 and 300, sort offers 100 and 300, and all offers three tags with
    // tooltips. Unknown and no offer give no buttons but both follow keys.
    const Case cases[] = {
        {SC::syncModeShowControlByLayout, {200, 300}, false, {layout}},
        {SC::syncModeShowControlBySort, {100, 300}, false, {sort}},
        {SC::syncModeShowControlAll, {100, 200, 300}, true, {sort, layout}},
        {SC::syncModeShowControlUnknow, {}, false, {sort, layout}},
        {std::nullopt, {}, false, {sort, layout}},
    };
    for (const Case& c : cases) {
        const auto row = syncrules::syncTypeRow(c.offer);
        std::vector<int> tags;
        for (const auto& b : row.buttons) {
            tags.push_back(b.tag);
            EXPECT_EQ(!b.toolTipKey.isEmpty(), c.tips);
        }
        EXPECT_EQ(tags, c.tags);
        // Only the all offer pins its last button to the right.
        EXPECT_EQ(row.lastPinnedRight, c.offer == SC::syncModeShowControlAll);
        EXPECT_EQ(syncrules::followTypeKeys(c.offer), c.follow);
    }
    // Tag 300 maps to type 2, 200 to 0 and 100 to 1. Any other tag, such as 400, maps to no type.
    EXPECT_EQ(syncrules::syncTypeForTag(300), 2);
    EXPECT_EQ(syncrules::syncTypeForTag(200), 0);
    EXPECT_EQ(syncrules::syncTypeForTag(100), 1);
    EXPECT_FALSE(syncrules::syncTypeForTag(400));
}

TEST(SyncTypeRules, Layouts) {
    syncrules::RowVisibility control;  // meeting control: follow row hidden
    control.followShown = false;
    auto l = syncrules::containerLayout(300, 150, control);
    // With the follow row hidden, the sync row takes the bottom 66 px and the lock row takes the
    // rest (150 - 66 = 84).
    EXPECT_EQ(*l.sync, QRectF(0, 84, 300, 66));
    EXPECT_EQ(*l.lock, QRectF(0, 0, 300, 84));
    EXPECT_FALSE(l.follow);
    l = syncrules::containerLayout(300, 60, control);
    EXPECT_EQ(l.lock->height(), 0) << "66 or lower: the lock row gets no height";
    syncrules::RowVisibility follow;
    follow.syncShown = false;
    follow.lockShown = false;
    // With only the follow row shown, it takes the whole container and the other rows are absent.
    l = syncrules::containerLayout(300, 80, follow);
    EXPECT_EQ(*l.follow, QRectF(0, 0, 300, 80));
    EXPECT_FALSE(l.sync);

    // With the third argument true, the label is 70 wide, the switch starts at 15 + 70 + 5 = 90, a
    // tips line sits at y 45, and there is no split line.
    auto zh = syncrules::followRowLayout(360, 80, true, false);
    EXPECT_EQ(zh.followLabel, QRectF(15, 15, 70, 20));
    EXPECT_EQ(zh.followSwitch.x(), 90);
    EXPECT_EQ(*zh.tips, QRectF(15, 45, 360, 20));
    EXPECT_FALSE(zh.splitLine);
    // With the third argument false and the fourth true, the label is 140 wide and the switch
    // starts at 15 + 140 + 5 = 160. The combo starts at 205, past the switch's right edge at
    // 198.832. A 1-px split line lies on the last row (80 - 1 = 79).
    auto other = syncrules::followRowLayout(360, 80, false, true);
    EXPECT_EQ(other.followLabel.width(), 140);
    EXPECT_EQ(other.followSwitch, QRectF(160, 15, 38.832, 24));
    EXPECT_EQ(other.combo, QRectF(205, 15, 140, 25));
    EXPECT_EQ(*other.splitLine, QRectF(0, 79, 360, 1));
    const auto lock = syncrules::lockRowLayout(300, 84);
    EXPECT_EQ(lock.lockSwitch, QRectF(110, 15, 38.832, 24));

    const std::vector<QRectF> rows{QRectF(0, 0, 300, 66)};
    // With the first argument true, the popover stays open even far outside. With it false, (10,
    // 10) lies inside the 66-px row and keeps it open, while y 80 lies below the row and closes
    // it.
    EXPECT_FALSE(syncrules::exitClosesPopover(true, QPointF(500, 500), rows));
    EXPECT_FALSE(syncrules::exitClosesPopover(false, QPointF(10, 10), rows));
    EXPECT_TRUE(syncrules::exitClosesPopover(false, QPointF(10, 80), rows));
}

TEST(SyncTypeContainerView, ClosuresStateAndExit) {
    toolbartest::app();
    // Forces the non-Simplified-Chinese wording for this test; it is restored to the default at
    // the end.
    QuilloLanguage::setSimplifiedChineseForTests(false);
    MtgUISyncTypeContainer all(SC::syncModeShowControlAll);
    auto* row = all._syncTypeView.data();
    ASSERT_TRUE(row->_sortSyncBtn && row->_layouSyncBtn && row->_freedomBtn);
    // At least as wide as the row needs, so all three buttons fit.
    all.resize(std::max(420, row->requiredWidth()), 150);
    all.showMeetingControlView();  // lays the rows out
    EXPECT_TRUE(all._followPresenterView->isHidden());
    EXPECT_FALSE(row->_freedomBtn->toolTip().isEmpty());
    EXPECT_EQ(row->_freedomBtn->geometry().right() + 1, all.width() - 15) << "free pinned 15 inside the right edge";
    // Selecting a type checks its button and unchecks the others.
    row->selectSyncType(2);
    EXPECT_TRUE(row->_freedomBtn->isChecked());
    EXPECT_FALSE(row->_sortSyncBtn->isChecked());
    row->selectSyncType(0);
    EXPECT_TRUE(row->_layouSyncBtn->isChecked());
    EXPECT_FALSE(row->_freedomBtn->isChecked());
    row->selectSyncType(7);  // not a sync type: nothing changes
    EXPECT_TRUE(row->_layouSyncBtn->isChecked());

    std::vector<qint64> picked;
    // Clicking sort sends type 1 and clicking free sends type 2, matching the tag mapping checked
    // above.
    row->_meetingSyncTypeClosure = [&](std::optional<qint64> t) { picked.push_back(t.value_or(-1)); };
    row->_sortSyncBtn->click();
    row->_freedomBtn->click();
    EXPECT_EQ(picked, (std::vector<qint64>{1, 2}));

    auto* follow = all._followPresenterView.data();
    // An index of -1 gives the first follow type rather than failing.
    EXPECT_EQ(follow->comboBoxObjectValueForItemAtIndex(-1), follow->_followTypeArray.first());
    std::vector<qint64> followTypes;
    int switched = 0;
    follow->_meetingSyncTypeClosure = [&](std::optional<qint64> t) { followTypes.push_back(t.value_or(-1)); };
    // The closure checks that the combo's visibility already matches the switch when the closure
    // runs.
    follow->_followPresenterClosure = [&](MtgUISWitch* s) {
        ++switched;
        EXPECT_EQ(follow->_meetingCombox->isHidden(), !s->checked()) << "the list's visibility goes first";
    };
    // moveRight turns the switch on and calls the closure exactly once.
    follow->_followPresenterSwitchBtn->moveRight();
    EXPECT_EQ(switched, 1);
    // Item 1 matches a follow text and sends type 0. After item 0 and its array entry are renamed,
    // item 0 matches no follow text and sends nothing.
    follow->_meetingCombox->setCurrentIndex(1);
    follow->comboBoxSelectionDidChange();
    follow->_meetingCombox->setItemText(0, QStringLiteral("something else"));
    follow->_meetingCombox->setCurrentIndex(0);
    follow->_followTypeArray[0] = QStringLiteral("something else");
    follow->comboBoxSelectionDidChange();  // neither follow text: nothing sent
    EXPECT_EQ(followTypes, std::vector<qint64>{0});

    all.setFollowPresenter(false, 5);  // an index outside the list keeps the entry
    EXPECT_FALSE(follow->_followPresenterSwitchBtn->checked());
    EXPECT_EQ(follow->_meetingCombox->currentIndex(), 0);

    int locks = 0;
    // Adds 1 when the switch is on and 10 when it is off, so a total of 1 proves one call with the
    // switch on.
    all._lockMtgView->_lockMtgClosure = [&](MtgUISWitch* s) { locks += s->checked() ? 1 : 10; };
    all._lockMtgView->_lockMtgSwitchBtn->moveRight();
    EXPECT_EQ(locks, 1);

    // Exit: the pointer in the container's own coordinates against the shown rows.
    int exits = 0;
    // Counts only the calls with true.
    all.trackAreaBlock = [&](bool b) { exits += b; };
    all.pointerExitedAt(QPointF(10, 10));  // still over the sync-type row
    EXPECT_EQ(exits, 0);
    all.pointerExitedAt(QPointF(10, 200));
    EXPECT_EQ(exits, 1);
    // While the follow-type list is open, an exit outside the rows does not call the block.
    follow->_popUpOrDismiss = true;
    all.pointerExitedAt(QPointF(10, 200));
    EXPECT_EQ(exits, 1) << "the follow-type list is open";

    // A parent gives removeFromSuperview something to detach from.
    QWidget parent;
    all.setParent(&parent);
    toolbartest::enter(&all);
    EXPECT_TRUE(all._isMouseEnted);
    // Removing clears the entered flag and the list-open flag, and detaches the container.
    all.removeFromSuperview();
    EXPECT_FALSE(all._isMouseEnted);
    EXPECT_FALSE(follow->_popUpOrDismiss);
    EXPECT_EQ(all.parentWidget(), nullptr);

    // The unknown offer has no free button; selecting type 2 must then change nothing and not
    // fail. The follow list keeps both follow entries.
    MtgUISyncTypeContainer unknown(SC::syncModeShowControlUnknow);
    EXPECT_FALSE(unknown._syncTypeView->_freedomBtn);
    unknown._syncTypeView->selectSyncType(2);
    EXPECT_EQ(unknown._followPresenterView->_followTypeArray.size(), 2);
    unknown.resize(300, 100);
    // Shown alone, the follow view fills the container.
    unknown.showFollowPresenterView();
    EXPECT_EQ(unknown._followPresenterView->geometry(), QRect(0, 0, 300, 100));
    QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
}

TEST(IndustryWording, FollowsTheMeetingData) {
    toolbartest::app();
    auto& token = MtgEngineMgr::shared()._mtgToken;
    // The shared engine manager must already hold a token whose meeting info can be edited.
    ASSERT_TRUE(token);
    token->reset();
    token->mtgInfo()->industryVersion.reset();
    // With no industry version, the meeting wording is used. Version 1 gives the education wording
    // and version 2 gives the meeting wording again.
    updateIndustryWording();
    EXPECT_EQ(industryTypeWording(), localizedString(QStringLiteral("industryTypeMeeting")));
    token->mtgInfo()->industryVersion = 1;
    updateIndustryWording();
    EXPECT_EQ(industryTypeWording(), localizedString(QStringLiteral("industryTypeEdu")));
    token->mtgInfo()->industryVersion = 2;
    updateIndustryWording();
    EXPECT_EQ(industryTypeWording(), localizedString(QStringLiteral("industryTypeMeeting")));
    // Clears the token again so later tests start from empty meeting data.
    token->reset();
}
