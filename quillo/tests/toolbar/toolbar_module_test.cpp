// The toolbar module: its rules as tables, and the bar built offscreen by role and meeting options.
#include <gtest/gtest.h>

#include <QMenu>
#include <QScreen>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "QuilloLanguage.h"
#include "toolbar/ToolbarRules.h"
#include "toolbar_test_support.h"
#include "ui/LayoutCheck.h"
#include "ui/toolbar/MtgUIToolbarModule.h"

using namespace toolbarrules;

// ----- rules -----

TEST(ToolbarRules, CentreRowsByRoleAndOptions) {
    using E = CentreElement;
    // Each case pairs the four flags of a CentreRowInput with the row it must produce. From the
    // table, all flags off gives the four-element row; the third flag alone adds handsUp; the
    // first two together with the third add chat and screenShare; setting the fourth as well drops
    // handsUp again.
    struct Case {
        CentreRowInput in;
        std::vector<E> row;
    };
    const Case cases[] = {
        {{false, false, false, false}, {E::ring, E::userlist, E::videoLayout, E::more}},
        {{true, true, true, false},
         {E::ring, E::userlist, E::chat, E::videoLayout, E::screenShare, E::handsUp, E::more}},
        {{true, true, true, true}, {E::ring, E::userlist, E::chat, E::videoLayout, E::screenShare, E::more}},
        {{false, false, true, false}, {E::ring, E::userlist, E::videoLayout, E::handsUp, E::more}},
    };
    for (const Case& c : cases) EXPECT_EQ(centreRowElements(c.in), c.row);
    // The row's width grows by 87 per element, plus 57 for the last cell: 3 × 87 + 57 = 318 for
    // four elements, and 6 × 87 + 57 = 579 for seven.
    EXPECT_EQ(centreRowWidth(4), 318);
    EXPECT_EQ(centreRowWidth(7), 579);
    // Element 0, the ring, is a smaller 42-wide square set 7 down. Each later cell is 57 square at
    // x = index × 87, so element 3 sits at 261, half a pixel above the top.
    EXPECT_EQ(centreRowElementFrame(0), QRectF(0, 7, 42, 42));
    EXPECT_EQ(centreRowElementFrame(3), QRectF(261, -0.5, 57, 57));
    // The set-up arrow starts at the share cell's right edge: element 4 is at 4 × 87 = 348, and
    // 348 + 57 = 405. The arrow is a 16-square 11.5 down.
    EXPECT_EQ(screenShareSetupFrame(centreRowElementFrame(4)), QRectF(348 + 57, 11.5, 16, 16));
    // hasChatButton is true when the second and third flags are both set, or when only the fourth
    // is set. With the third flag off and no fourth, the second alone is not enough.
    EXPECT_TRUE(hasChatButton(false, true, true, false));
    EXPECT_FALSE(hasChatButton(false, true, false, false));
    EXPECT_TRUE(hasChatButton(false, false, false, true));
}

// A bar of any width from the narrowest the window allows up: the row keeps the fixed places while it fits
// centred, then moves, narrows its gaps and the right group's, and last leaves the ring out; nothing ever
// lies over anything else.
TEST(ToolbarRules, BarAtEveryWidthKeepsItsControlsApart) {
    // 20 + 138 + 20 + 125 = 303 is taken up on the left before the centre row may begin.
    const double left = 20 + 138 + 20 + 125;  // information and meeting-style buttons
    // Seven cells as in the full participant row. Cell 4, the share button, is 63 wide and carries
    // 18 more for its arrow, so spacing must count that trailing part as well.
    std::vector<BarRowElement> row(7);
    row[0].isRing = true;
    row[4].width = 63;
    row[4].trailing = 18;  // the share button's set-up arrow
    const double minimum = barMinimumWidth(left, row);
    EXPECT_LT(minimum, 955) << "a half-screen window holds the whole bar";
    // Every whole width from the minimum to 1920 is checked. The centre row must keep
    // kGroupClearance from the left group and from the sixth right-group frame (index 5). Visible
    // cells must not overlap, and the last must end within the row's width, with one pixel allowed
    // for rounding. Right frames 1 and 2 must not overlap. ringShown must agree with xs[0], where
    // a negative x marks a hidden cell.
    for (double width = minimum; width <= 1920; width += 1) {
        const BarLayout bar = barLayout(width, left, row);
        SCOPED_TRACE(width);
        ASSERT_GE(bar.centreX, left + kGroupClearance);
        ASSERT_LE(bar.centreX + bar.centreWidth,
                  rightGroupFrame(5, width, bar.rightGap).x() - kGroupClearance);
        // Starting at -1 lets a first visible cell at x 0 pass the ordering check.
        double end = -1;
        for (size_t i = 0; i < row.size(); ++i) {
            if (bar.xs[i] < 0) continue;
            ASSERT_GE(bar.xs[i], end) << "element " << i;
            end = bar.xs[i] + row[i].width + row[i].trailing;
        }
        ASSERT_LE(end, bar.centreWidth + 1);
        ASSERT_GE(rightGroupFrame(1, width, bar.rightGap).x(),
                  rightGroupFrame(2, width, bar.rightGap).right());
        ASSERT_EQ(bar.ringShown, bar.xs[0] >= 0);
    }
    // Wide: the fixed places, centred, 87 apart, the right group 16 apart.
    const BarLayout wide = barLayout(1920, left, row);
    // A gap of 30 beside a 57 cell gives the 87 step, so xs[3] = 3 × 87 = 261.
    EXPECT_EQ(wide.centreGap, 30);
    EXPECT_EQ(wide.rightGap, 16);
    EXPECT_EQ(wide.centreX, (1920 - wide.centreWidth) / 2);
    EXPECT_EQ(wide.xs[3], 261);
    // Narrow: the ring goes last, after every gap has narrowed.
    const BarLayout narrow = barLayout(minimum, left, row);
    // At the minimum width the ring is already gone and both gaps are at their floors, so hiding
    // the ring is the last step of narrowing.
    EXPECT_FALSE(narrow.ringShown);
    EXPECT_EQ(narrow.centreGap, kMinCentreGap);
    EXPECT_EQ(narrow.rightGap, kMinRightGap);
}

TEST(ToolbarRules, LeftGroupAndMeetingStyleLook) {
    // The style button's width and x are fixed numbers chosen by one flag. The module test's
    // language case shows the 80 width under Simplified Chinese.
    EXPECT_EQ(meetingStyleButtonWidth(true), 80);
    EXPECT_EQ(meetingStyleButtonWidth(false), 125);
    EXPECT_EQ(meetingStyleButtonX(false), 20);
    EXPECT_EQ(meetingStyleButtonX(true), 120);
    // Right-group frames count from the right edge: index 0 is at 1000 − 16 − 32 = 952, and each
    // further index is 48 to the left, so index 1 is at 904.
    EXPECT_EQ(rightGroupFrame(0, 1000), QRectF(952, 12, 32, 32));
    EXPECT_EQ(rightGroupFrame(1, 1000), QRectF(904, 12, 32, 32));
    // A host always gets the enabled "up" image, the meeting-control title and no tip. A
    // participant under sync 0 or 1 is disabled with the sync title and a follow tip; sync 2 is
    // enabled and free with a freedom tip. Any other value, such as 5, is free with no tip.
    // titleTakesIndustryWord must equal the host flag.
    struct Case {
        bool host;
        qint64 sync;
        const char* image;
        bool enabled;
        const char* title;
        std::optional<const char*> tip;
    };
    const Case cases[] = {
        {true, 0, "ovui_toolbar_icon_up", true, "toolbar_meeting_control", std::nullopt},
        {false, 0, "ovui_toolbar_icon_up_disable", false, "toolbar_syncmode_sync",
         "toolbar_meetingStyle_layoutFollow"},
        {false, 1, "ovui_toolbar_icon_up_disable", false, "toolbar_syncmode_sync",
         "toolbar_meetingStyle_sortFollow"},
        {false, 2, "ovui_toolbar_icon_up", true, "toolbar_syncmode_free", "toolbar_meetingStyle_freedom"},
        {false, 5, "ovui_toolbar_icon_up", true, "toolbar_syncmode_free", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto look = meetingStyleLook(c.host, c.sync);
        EXPECT_EQ(look.image, QString::fromLatin1(c.image));
        EXPECT_EQ(look.enabled, c.enabled);
        EXPECT_EQ(look.titleKey, QString::fromLatin1(c.title));
        EXPECT_EQ(look.titleTakesIndustryWord, c.host);
        const auto tip = meetingStyleToolTipKey(c.host, c.sync);
        EXPECT_EQ(tip.has_value(), c.tip.has_value());
        if (tip && c.tip) {
            EXPECT_EQ(*tip, QString::fromLatin1(*c.tip));
        }
    }
}

TEST(ToolbarRules, ButtonStates) {
    toolbartest::app();  // the images are read as pixmaps
    EXPECT_EQ(handsUpImage(true), QStringLiteral("ovui_toolbar_btn_Rhand_pressed"));
    EXPECT_EQ(handsUpImage(false), QStringLiteral("ovui_toolbar_btn_hand_normal"));

    // The results are dereferenced where a host look is expected, so those optionals must hold
    // values. For a guest, onlyHostItemOn must be empty, which the EXPECT_FALSE checks. The second
    // flag switches the host's check mark from the host-only item to the all item, and the third
    // flag alone enables the button for a guest.
    auto host = screenShareLook(true, false, false, true);
    EXPECT_TRUE(host.enabled && host.setupShown && *host.onlyHostItemOn && !*host.allItemOn &&
                !host.closeOpenMenu);
    host = screenShareLook(true, true, false, false);
    EXPECT_TRUE(!*host.onlyHostItemOn && *host.allItemOn);
    auto guest = screenShareLook(false, true, false, true);
    EXPECT_FALSE(guest.enabled || guest.setupShown || guest.onlyHostItemOn);
    EXPECT_TRUE(guest.closeOpenMenu);
    EXPECT_TRUE(screenShareLook(false, false, true, false).enabled);

    // Each source is three numbers. An empty list means no device. A lone {0, 0, 2} animates with
    // the unable image. {0, 2, 0} alone shows active_close, but beside {32, 0, 0} it gives
    // active_open. {32, 0, 0} alone is unable_open.
    struct VideoCase {
        std::vector<VideoSourceState> sources;
        bool animate;
        const char* image;
    };
    const VideoCase video[] = {
        {{}, false, "ovui_toolbar_btn_camera_noDevice"},
        {{{0, 0, 2}}, true, "ovui_toolbar_btn_camera_unable_open"},
        {{{0, 2, 0}, {32, 0, 0}},
         false,
         "ovui_toolbar_btn_camera_active_open"},  // permitted one, open the other
        {{{0, 2, 0}}, false, "ovui_toolbar_btn_camera_active_close"},
        {{{32, 0, 0}}, false, "ovui_toolbar_btn_camera_unable_open"},
    };
    for (const auto& c : video) {
        const auto look = videoButtonLook(c.sources);
        EXPECT_EQ(look.animate, c.animate);
        EXPECT_EQ(look.image, QString::fromLatin1(c.image));
    }

    // A status of 0 shows no device. A pending request (req 1) without permission animates and
    // leaves the wave optional empty, so the caller keeps the current wave. With permission,
    // status 4|16 is open with the wave and 4 is closed. Without permission, 4|16 is still
    // unable_close with no wave.
    struct AudioCase {
        quint64 status, permission, req;
        bool animate;
        std::optional<bool> wave;
        const char* image;
    };
    const AudioCase audio[] = {
        {0, 1, 1, false, false, "ovui_toolbar_btn_mic_ No Device"},
        {4, 0, 1, true, std::nullopt, "ovui_toolbar_btn_mic_unable_close"},  // the wave as it was
        {4 | 16, 1, 0, false, true, "ovui_toolbar_btn_mic_active_open"},
        {4, 1, 0, false, false, "ovui_toolbar_btn_mic_active_close"},
        {4 | 16, 0, 0, false, false, "ovui_toolbar_btn_mic_unable_close"},
    };
    for (const auto& c : audio) {
        const auto look = audioButtonLook(c.status, c.permission, c.req);
        EXPECT_EQ(look.animate, c.animate);
        EXPECT_EQ(look.isVolatility, c.wave);
        EXPECT_EQ(look.image, QString::fromLatin1(c.image));
    }

    // A volume of 0 on a present device selects the button, mutes, stores the zero, shows the
    // toast and uses the off image. A volume of 50 changes the look but clears selection and mute.
    EXPECT_FALSE(loudSpeakerLook(true, true, 0).changes) << "a muted device keeps the look";
    auto none = loudSpeakerLook(false, false, 50);
    EXPECT_EQ(none.image, QStringLiteral("ovui_toolbar_btn_loudspeaker_no Device"));
    EXPECT_FALSE(none.setMute || none.selected);
    auto on = loudSpeakerLook(false, true, 50);
    EXPECT_TRUE(on.changes && !*on.selected && !*on.setMute && !on.storeZeroVolume && !on.showMuteToast);
    auto zero = loudSpeakerLook(false, true, 0);
    EXPECT_TRUE(*zero.selected && *zero.setMute && zero.storeZeroVolume && zero.showMuteToast);
    EXPECT_EQ(zero.image, QStringLiteral("ovui_toolbar_btn_loudspeaker_off"));
    // A failed read is not a volume of 0.
    EXPECT_FALSE(loudSpeakerLook(false, true, std::nullopt).changes);

    // Every image the rules name is in the bundle.
    for (const char* name : {"ovui_toolbar_btn_mic_ No Device", "ovui_toolbar_btn_loudspeaker_no Device",
                             "ovui_toolbar_btn_Live set_normal", "ovui_toolbar_btn_Live set_pressed",
                             "toolBar_screenshare_setup_up", "ovui_toolbar_btn_camera_noDevice"})
        EXPECT_FALSE(resourceBundle().image(QString::fromLatin1(name)).isNull()) << name;
    // The checks probe both sides of two boundaries: 18 and 129 are accepted as tag raw values,
    // while 19 and 130 are not.
    EXPECT_TRUE(isEBtnTagRawValue(18));
    EXPECT_FALSE(isEBtnTagRawValue(19));
    EXPECT_TRUE(isEBtnTagRawValue(129));
    EXPECT_FALSE(isEBtnTagRawValue(130));
}

// ----- the bar offscreen -----

namespace {

// The engine manager is one shared object, so SetUp fixes the local user at uid 7 with host 9,
// making the user a participant, and status 4|64. TearDown undoes the token, uids, language
// override and toast seam so the next test starts the same way.
class ToolbarModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        toolbartest::app();
        auto& mgr = MtgEngineMgr::shared();
        mgr._mtgToken->reset();
        mgr._selfUid = 7;
        mgr._hostUid = 9;
        mgr._selfUser->uid = 7;
        mgr._selfUser->userType = 0;
        mgr._selfUser->status = 4 | 64;
        parentWidget = std::make_unique<QWidget>();
        parentWidget->resize(1280, 720);
        QuilloLanguage::setSimplifiedChineseForTests(false);
    }
    void TearDown() override {
        // The module is released before the widget it was parented to.
        module.reset();
        parentWidget.reset();
        auto& mgr = MtgEngineMgr::shared();
        mgr._mtgToken->reset();
        mgr._selfUid = mgr._hostUid = 0;
        QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
        ToolbarToastSeam::shared() = ToolbarToastSeam();
    }
    // The meeting data is parsed before the module exists, because createToolbar reads the options
    // from the token when it builds the row.
    void build(const char* meetingData) {
        MtgEngineMgr::shared()._mtgToken->parseMeetingData(QString::fromLatin1(meetingData));
        module = std::make_unique<MtgUIToolbarModule>();
        module->setParentView(parentWidget.get());
        module->createToolbar();
        module->setupMeetingSyncContainer();
    }
    std::vector<QRect> rowGeometry() const {
        std::vector<QRect> out;
        for (QWidget* w : module->centreRow()) out.push_back(w->geometry());
        return out;
    }

    std::unique_ptr<QWidget> parentWidget;
    std::unique_ptr<MtgUIToolbarModule> module;
};

}  // namespace

TEST_F(ToolbarModuleTest, SmallestRowWithoutOptions) {
    build("{}");
    ASSERT_TRUE(module->_bottomView);
    // The bottom bar is 56 high along the bottom edge: 720 − 56 = 664.
    EXPECT_EQ(module->_bottomView->geometry(), QRect(0, 664, 1280, 56));
    ASSERT_EQ(module->centreRow().size(), 4u);
    EXPECT_EQ(module->centreRow()[0], module->_meetingDurationLabel.data());
    EXPECT_EQ(module->centreRow()[3], module->_moreBtn.data());
    // The four-element row is 318 wide and centred: (1280 − 318) / 2 = 481.
    EXPECT_EQ(module->_centBottomBtnParentView->geometry(), QRect((1280 - 318) / 2, 0, 318, 56));
    EXPECT_EQ(rowGeometry()[0], QRect(0, 7, 42, 42));
    EXPECT_EQ(rowGeometry()[3].x(), 261);
    EXPECT_FALSE(module->_messageChatBtn) << "a meeting without data has no chat button";
    EXPECT_TRUE(module->_handsupBtn->isHidden());
    EXPECT_TRUE(module->_screenShareSetupBtn->isHidden());
    // Without "showMeetingInfo" the style button starts at 20 and the information button has no size.
    EXPECT_EQ(module->_meetingInfoBtn->size(), QSize(0, 0));
    EXPECT_EQ(module->_meetingSyncTypeBtn->geometry(), QRect(20, 15, 125, 26));
    // Right group from the right edge.
    EXPECT_EQ(module->_networkDown->geometry(), QRect(1280 - 16 - 32, 12, 32, 32));
    // The setting button is index 5 of the right group: 1280 − 16 − 32 − 5 × 48 = 1280 − 6 × 48.
    EXPECT_EQ(module->_setBtn->geometry().x(), 1280 - 6 * 48);

    // A second build changes nothing.
    QPointer<ToolbarBottomEffectView> bar = module->_bottomView;
    // Calling createToolbar again must reuse the existing bar and leave exactly one effect view
    // under the parent.
    module->createToolbar();
    EXPECT_EQ(module->_bottomView, bar);
    EXPECT_EQ(parentWidget->findChildren<ToolbarBottomEffectView*>().size(), 1);
}

TEST_F(ToolbarModuleTest, FullRowForAParticipantAndHostDropsHandsUp) {
    // The options come as 1, true and "1"; all three must count as on.
    build(R"({"showMeetingInfo": 1, "desktopSharing": true, "handsUp": "1", "mcChat": 1})");
    ASSERT_EQ(module->centreRow().size(), 7u);
    // A title wider than its 57-wide cell widens the cell, and the information button grows with its title.
    const auto titleWidth = [](QAbstractButton* b) {
        return QFontMetricsF(b->font()).horizontalAdvance(b->text());
    };
    // A cell is max(57, ceil(title) + 4) wide. For example, a title 60.3 wide gives 65, so
    // shareWide is 8, the row becomes 587 and the more button moves to 530.
    const int shareWide = int(std::max(57.0, std::ceil(titleWidth(module->_screenShareBtn)) + 4)) - 57;
    const int infoWidth = int(meetingInfoButtonWidth(titleWidth(module->_meetingInfoBtn)));
    EXPECT_EQ(module->_centBottomBtnParentView->width(), 579 + shareWide);
    const std::vector<QWidget*> expected{
        module->_meetingDurationLabel, module->_userlistBtn, module->_messageChatBtn, module->_videoLayoutBtn,
        module->_screenShareBtn,       module->_handsupBtn,  module->_moreBtn};
    EXPECT_EQ(module->centreRow(), expected);
    EXPECT_EQ(rowGeometry()[6].x(), 522 + shareWide);
    EXPECT_EQ(module->_meetingInfoBtn->geometry(), QRect(20, 15, infoWidth, 26));
    EXPECT_EQ(module->_meetingSyncTypeBtn->geometry().x(), 20 + infoWidth + 20);
    EXPECT_FALSE(module->_screenShareSetupBtn->isVisibleTo(parentWidget.get()))
        << "a participant has no set-up arrow";
    // As a participant, the share button is present but disabled.
    EXPECT_FALSE(module->_screenShareBtn->isEnabled());
    // No engine: the meeting counts as free, so a participant may open the pop-over.
    EXPECT_TRUE(module->_meetingSyncTypeBtn->isEnabled());
    EXPECT_EQ(module->_meetingSyncTypeBtn->text(), localizedString(QStringLiteral("toolbar_syncmode_free")));

    // The local user becomes host: the next reload drops the hands-up button, the share gets its arrow.
    MtgEngineMgr::shared()._hostUid = 7;
    module->reloadCenterBottomButtons();
    EXPECT_EQ(module->centreRow().size(), 6u);
    EXPECT_TRUE(module->_handsupBtn->isHidden());
    EXPECT_FALSE(module->_screenShareSetupBtn->isHidden());
    EXPECT_TRUE(module->_screenShareBtn->isEnabled());
    const QRect share = module->_screenShareBtn->geometry();
    EXPECT_EQ(module->_screenShareSetupBtn->geometry(), QRect(share.x() + share.width(), 29, 16, 16));
}

// The bar of a host and of a participant with every option, from full screen down to the smallest window: no
// control over another, no title cut; half a screen is more than the smallest window.
TEST_F(ToolbarModuleTest, EveryWidthDownToTheWindowsMinimumKeepsTheBarWhole) {
    // Host 9 leaves the local user as a participant; host 7 makes uid 7 the host. Both rows must
    // fit.
    for (qint64 host : {9, 7}) {
        build(R"({"showMeetingInfo": 1, "desktopSharing": true, "handsUp": "1", "mcChat": 1})");
        MtgEngineMgr::shared()._hostUid = host;
        module->reloadCenterBottomButtons();
        // The minimum is cleared first so that what is read back afterwards was set by the module
        // from barMinimumWidth, capped at the screen's available width.
        parentWidget->setMinimumWidth(0);
        parentWidget->show();
        const int smallest = module->barMinimumWidth();
        EXPECT_LE(smallest, 955);
        // The window keeps to that width (within its screen, here the offscreen one).
        EXPECT_EQ(parentWidget->minimumWidth(),
                  std::min(smallest, parentWidget->screen()->availableGeometry().width()));
        for (int width : {1920, 1280, 955, smallest}) {
            SCOPED_TRACE(std::to_string(host) + " at " + std::to_string(width));
            // Cleared again at each width so that the module's minimum cannot hold the resize
            // above the width under test.
            parentWidget->setMinimumWidth(0);
            parentWidget->resize(width, 720);
            QCoreApplication::processEvents();
            // Only off-screen reports are tolerated; any overlap or cut title fails the test.
            for (const LayoutProblem& p : layoutProblems(parentWidget.get()))
                EXPECT_EQ(p.kind, LayoutProblem::offScreen) << p.describe().toStdString();
        }
        parentWidget->hide();
    }
}

TEST_F(ToolbarModuleTest, LanguageWidthAndMeetingStyleHover) {
    QuilloLanguage::setSimplifiedChineseForTests(true);
    build(R"({"showMeetingInfo": 1})");
    // Under Simplified Chinese the style button is 80 wide and sits after the information button
    // plus two 20 margins.
    EXPECT_EQ(module->_meetingSyncTypeBtn->geometry(),
              QRect(40 + module->_meetingInfoBtn->width(), 15, 80, 26));
    EXPECT_EQ(module->_meetingSyncTypeBtn->layerBackground(), MtgUIToolbarModule::meetingStyleBackground());
    module->_meetingSyncTypeBtn->setEnabled(true);
    toolbartest::enter(module->_meetingSyncTypeBtn);
    EXPECT_EQ(module->_meetingSyncTypeBtn->layerBackground(),
              MtgUIToolbarModule::meetingStyleHoverBackground());
    toolbartest::leave(module->_meetingSyncTypeBtn);
    EXPECT_EQ(module->_meetingSyncTypeBtn->layerBackground(), MtgUIToolbarModule::meetingStyleBackground());
}

TEST_F(ToolbarModuleTest, ClicksCarryTheirTags) {
    // The options as the meeting service gives them: inside the meeting token's "option".
    build(R"({"meetingToken": {"option": {"desktopSharing": 1, "handsUp": 1}}})");
    ASSERT_FALSE(module->_handsupBtn->isHidden());
    std::vector<qint64> tags;
    // The callback records each tag in click order. The sender must never be null.
    module->toolbarItemClick = [&](qint64 tag, QObject* sender) {
        EXPECT_NE(sender, nullptr);
        tags.push_back(tag);
    };
    module->_setBtn->click();
    module->_audioBtn->click();
    module->_userlistBtn->click();
    module->_handsupBtn->click();
    // A disabled button ignores click(), so the style button is enabled first for its tag to reach
    // the callback.
    module->_meetingSyncTypeBtn->setEnabled(true);
    module->_meetingSyncTypeBtn->click();
    QObject stray;
    stray.setProperty("tag", 77);
    module->onClickWithSender(&stray);  // not a toolbar tag
    // 102 is setting, 121 audio, 105 user list, 114 hands up and 104 meeting style; the stray
    // object's 77 never reaches the list.
    EXPECT_EQ(tags, (std::vector<qint64>{102, 121, 105, 114, 104}));
}

TEST_F(ToolbarModuleTest, HoverPopupsStayWhenReenteredWithinASecond) {
    // The manual clock drives the delayed removals. Leaving at 0 schedules removal for 1000.
    // Re-entering at 500 means the removal at 1100 finds the pointer back and keeps the view.
    // Leaving again at 1100 removes it at 2100, exactly 1000 after the leave.
    ScopedManualClock clock;
    build("{}");
    auto* summary = module->_netWorkShowView.data();
    module->onNetworkLevelHover(true);
    EXPECT_EQ(summary->parentWidget(), parentWidget.get());
    // The summary is 180 by 184 in the bottom-right corner, above the 56-high bar: y = 720 − 56 −
    // 184 = 480.
    EXPECT_EQ(summary->geometry(), QRect(1280 - 180, 720 - 56 - 184, 180, 184));
    module->onNetworkLevelHover(false);
    clock.clock.advance(500);
    module->onNetworkLevelHover(true);  // back on an icon
    clock.clock.advance(600);           // the first removal runs and finds the pointer back
    EXPECT_EQ(summary->parentWidget(), parentWidget.get());
    module->onNetworkLevelHover(false);
    clock.clock.advance(999);
    EXPECT_EQ(summary->parentWidget(), parentWidget.get());
    clock.clock.advance(1);
    EXPECT_EQ(summary->parentWidget(), nullptr);

    // The volume pop-up replaces the summary, and the reverse.
    module->onNetworkLevelHover(true);
    // Only one of the two pop-ups is attached at a time; opening either detaches the other.
    module->onLoudSpeakerHover(true);
    EXPECT_EQ(summary->parentWidget(), nullptr);
    EXPECT_EQ(module->_voiceSlideView->parentWidget(), parentWidget.get());
    EXPECT_EQ(module->_voiceSlideView->size(), QSize(30, 145));
    module->onLoudSpeakerHover(false);
    module->_voiceSlideView->isMouseEnter = true;  // the pointer moved onto the pop-up
    clock.clock.advance(1000);
    EXPECT_EQ(module->_voiceSlideView->parentWidget(), parentWidget.get());
    module->onNetworkLevelHover(true);
    EXPECT_EQ(module->_voiceSlideView->parentWidget(), nullptr);

    // No speaker: no volume pop-up.
    MtgEngineMgr::shared()._selfUser->status = 4;
    module->onLoudSpeakerHover(true);
    EXPECT_EQ(module->_voiceSlideView->parentWidget(), nullptr);
    module->onNetworkLevelHover(false);
    module.reset();  // pending removals die with the module
    clock.clock.advance(2000);
}

TEST_F(ToolbarModuleTest, BadgeAndHandsUpToastFollowTheRow) {
    build(R"({"mcChat": 1, "handsUp": 1})");
    // A new-message post shows the 8 square badge at (45, 5). Presenting the chat hides it, and
    // any reload of the row hides it as well.
    ASSERT_TRUE(module->_messageChatBageView);
    auto& bus = NotificationCenter::defaultCenter();
    bus.post(QString::fromLatin1(MtgUIEvent::MessageUIHasNewMessageNotification));
    EXPECT_FALSE(module->_messageChatBageView->isHidden());
    EXPECT_EQ(module->_messageChatBageView->geometry(), QRect(45, 5, 8, 8));
    bus.post(QString::fromLatin1(MtgUIEvent::PresentIMChat));
    EXPECT_TRUE(module->_messageChatBageView->isHidden());
    module->showMessageChatBageView();
    module->reloadCenterBottomButtons();
    EXPECT_TRUE(module->_messageChatBageView->isHidden()) << "a reload hides the badge";

    bool shown = false;
    std::vector<QRect> anchors;
    // The seam's hooks are replaced with recorders. TearDown puts a default seam back.
    auto& seam = ToolbarToastSeam::shared();
    seam.isHandsUpToastShown = [&] { return shown; };
    seam.reshowHandsUpToast = [&](QWidget* view, const QRect& r) {
        EXPECT_EQ(view, parentWidget.get());
        anchors.push_back(r);
    };
    seam.showHandsUpToast = [&](const QString& text, QWidget*, const QRect& r) {
        EXPECT_EQ(text, QStringLiteral("Ann raised a hand"));
        anchors.push_back(r);
        shown = true;
    };
    // A reload only re-anchors a toast that is already shown, so nothing is recorded yet.
    module->reloadCenterBottomButtons();
    EXPECT_TRUE(anchors.empty()) << "no toast shown: nothing moves";
    module->showHandsUpToast(QStringLiteral("Ann raised a hand"));
    ASSERT_EQ(anchors.size(), 1u);
    // Becoming host drops the hands-up cell and narrows the row. The shown toast must be
    // re-anchored to the user-list button's 57 square, mapped into the parent's coordinates.
    MtgEngineMgr::shared()._hostUid = 7;  // host: hands-up leaves the row, the row narrows
    module->reloadCenterBottomButtons();
    ASSERT_GE(anchors.size(), 2u);
    EXPECT_NE(anchors.back().x(), anchors.front().x());
    EXPECT_EQ(anchors.back(),
              QRect(module->_userlistBtn->mapTo(parentWidget.get(), QPoint()), QSize(57, 57)));
}

TEST_F(ToolbarModuleTest, ButtonUpdatesFollowTheLocalUser) {
    ScopedManualClock clock;
    build(R"({"desktopSharing": 1, "handsUp": 1})");
    auto& self = *MtgEngineMgr::shared()._selfUser;
    // The hands-up image follows isHandUp: pressed while the hand is up.
    self.isHandUp = true;
    module->updateHandsUpButton();
    EXPECT_EQ(module->_handsupBtn->imageName(), QStringLiteral("ovui_toolbar_btn_Rhand_pressed"));
    self.isHandUp = false;
    module->clearData();  // lowers the look too
    EXPECT_EQ(module->_handsupBtn->imageName(), QStringLiteral("ovui_toolbar_btn_hand_normal"));

    // Speaker and microphone bits are on and a request is pending without permission. The button
    // shows unable_close, attaches the request animation and leaves isVolatility untouched.
    self.status = 4 | 16;
    self.reqPermission = 1;
    module->_audioBtn->isVolatility = true;
    module->updateAudioButton();
    EXPECT_EQ(module->_audioBtn->imageName(), QStringLiteral("ovui_toolbar_btn_mic_unable_close"));
    EXPECT_EQ(module->_audioBtn->_reqAnimationView->superview(), module->_audioBtn.data());
    EXPECT_TRUE(module->_audioBtn->isVolatility) << "a pending request keeps the wave as it was";
    self.reqPermission = 0;
    self.permission = 1;  // granted
    module->updateAudioButton();
    EXPECT_EQ(module->_audioBtn->imageName(), QStringLiteral("ovui_toolbar_btn_mic_active_open"));
    EXPECT_EQ(module->_audioBtn->_reqAnimationView->superview(), nullptr);

    // With no video sources the camera shows no device. A source with reqPermission 2 starts the
    // waiting animation.
    self.vctVideoInfo.clear();
    module->updateVideoButton();
    EXPECT_EQ(module->_videoBtn->imageName(), QStringLiteral("ovui_toolbar_btn_camera_noDevice"));
    auto camera = std::make_shared<MtgUIUserVideo>();
    camera->reqPermission = 2;
    self.vctVideoInfo.push_back(camera);
    module->updateVideoButton();
    EXPECT_TRUE(module->_videoBtn->_reqAnimationView->isRunning());
    self.vctVideoInfo.clear();
    self.permission = 0;
    self.status = 4 | 64;
    module.reset();  // its running dots leave the manual clock's ticker before the clock goes
    EXPECT_EQ(clock.clock.pendingCount(), 0);
}

TEST_F(ToolbarModuleTest, NetworkLevelsAndSummaryText) {
    build("{}");
    // Up and down levels are shown as Q images.
    module->updateNetworkQuality(5, 1);
    EXPECT_EQ(module->_networkUp->shownImageName(), QStringLiteral("ovui_toolbar_btn_network_up_Q5"));
    EXPECT_EQ(module->_networkDown->shownImageName(), QStringLiteral("ovui_toolbar_btn_network_down_Q1"));
    // Levels are clamped to 0 through 5, so 9 shows Q5 and −4 shows Q0.
    module->updateNetworkQuality(9, -4);  // clamped
    EXPECT_EQ(module->_networkUp->shownImageName(), QStringLiteral("ovui_toolbar_btn_network_up_Q5"));
    EXPECT_EQ(module->_networkDown->shownImageName(), QStringLiteral("ovui_toolbar_btn_network_down_Q0"));
    // The second part is the literal "%@". The summary fills its template with each part once and
    // does not fill a part's own placeholder, so "%@" must appear exactly once.
    module->showNetworkInfo(QStringLiteral("12kb"), QStringLiteral("%@"), QStringLiteral("7%"),
                            QStringLiteral("40%"));
    EXPECT_EQ(module->_networkUp->netTextString, QStringLiteral("12kb"));
    EXPECT_EQ(module->_networkDown->netTextString, QStringLiteral("%@"));
    const QString text = module->_netWorkShowView->netWorkShowText->text();
    EXPECT_TRUE(text.contains(QStringLiteral("12kb")) && text.contains(QStringLiteral("7%")) &&
                text.contains(QStringLiteral("40%")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("%@")), 1)
        << "a part's own \"%@\" is not filled in: " << text.toStdString();
}
