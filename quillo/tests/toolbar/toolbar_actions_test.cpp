// The toolbar's menus, pop-over wiring, own click actions, auto-hide and clock: the rules as tables, then the
// module offscreen with its engine calls, tips and prompt recorded.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include "AlertRunner.h"

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "QuilloLanguage.h"
#include "MtgUserDefaultUtils.h"
#include "UserDefaults.h"
#include "toolbar/ToolbarActionRules.h"
#include "toolbar_test_support.h"
#include "ui/stats/NetWorkInfoWindowController.h"
#include "ui/toolbar/MtgUIToolbarModule.h"
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"
#include "ui/toolbar/reqpermission/ReqPermissionViewController.h"

using namespace toolbaractions;

// ----- rules -----

TEST(ToolbarActionRules, GridItemsByVideoNumber) {
    // Each pair is a meeting's video number and the number of grid items its layout sub-menu gets.
    // The accepted numbers 1, 2, 4, 6, 9, 16, 25 and 36 give 1 to 8 items in that order. Any other
    // number gives none, whether zero, a negative, one in between such as 3, or one beyond the
    // table such as 49.
    const std::pair<qint64, int> cases[] = {{1, 1}, {2, 2}, {4, 3}, {6, 4}, {9, 5}, {16, 6},
                                            {25, 7}, {36, 8}, {0, 0}, {3, 0}, {49, 0}, {-16, 0}};
    // Streaming the number names the failing case, since the loop has no other index.
    for (auto [number, count] : cases) EXPECT_EQ(gridItemCountForVideoNumber(number), count) << number;
    // The sixth grid item carries tag 11. With video number 9 the sub-menu holds only five items,
    // so a later layout type of 11 checks no sub item.
    EXPECT_EQ(gridLayoutItems()[5].tag, 11);
    EXPECT_EQ(mainLayoutItems()[2].tag, 18);
}

// chooseLayoutItem handles a choice made from the menus. Picking sub item tag 3 ("two") checks the
// third main entry, the grid parent, and only the second sub item. Picking main tag 16 checks the
// second main entry and clears every sub mark.
TEST(ToolbarActionRules, CheckMarks) {
    LayoutChecks c{{true, false, false}, std::vector<bool>(5, false)};
    chooseLayoutItem(c, 3);  // "two"
    EXPECT_EQ(c.main, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(c.sub, (std::vector<bool>{false, true, false, false, false}));
    chooseLayoutItem(c, 16);
    EXPECT_EQ(c.main, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(c.sub, std::vector<bool>(5, false));

    // Each row gives the layout type the meeting reports, the check marks expected afterwards and
    // whether the layout button goes off.
    struct Case {
        qint64 type;
        std::vector<bool> main, sub;
        bool disable;
    };
    // Types 11 and 15 check only the grid parent, with no sub item among five. Type 9 also checks
    // the fifth sub item. Type 17 clears all marks and turns the button off. An unknown 42 clears
    // all marks but leaves the button on.
    const Case cases[] = {
        {0, {true, false, false}, std::vector<bool>(5, false), false},
        {11, {false, false, true}, std::vector<bool>(5, false), false},  // sixteen: not in a sub-menu of five
        {9, {false, false, true}, {false, false, false, false, true}, false},
        {15, {false, false, true}, std::vector<bool>(5, false), false},
        {17, {false, false, false}, std::vector<bool>(5, false), true},
        {42, {false, false, false}, std::vector<bool>(5, false), false},
    };
    for (const Case& k : cases) {
        // Every row starts from all marks set and the button not yet decided, so the expectations
        // also prove which marks are cleared.
        LayoutChecks f{{true, true, true}, std::vector<bool>(5, true)};
        followLayoutType(f, k.type);
        EXPECT_EQ(f.main, k.main) << k.type;
        EXPECT_EQ(f.sub, k.sub) << k.type;
        EXPECT_EQ(f.disableButton, k.disable) << k.type;
    }
}

// The decision says three things: whether the layout button is on, whether an open layout menu
// closes, and whether the floating layout is chosen for the user.
TEST(ToolbarActionRules, LayoutButtonMoreMenuAndSetupRadios) {
    struct Case {
        LayoutButtonInput in;
        bool enabled, close, floating;
    };
    // The trailing comments name the one flag each row sets. Among the rows whose second value is
    // 1, only the bare row forces floating. No token or layoutAutoAndFixed keeps the button on.
    // Floating already on, a share in full screen or sharing oneself turns it off without choosing
    // floating again.
    const Case cases[] = {
        {{true, 0, true, false, false, false, false, false}, true, true, false},
        {{false, 0, true, false, false, false, false, true}, false, true, false},
        {{false, 0, true, false, false, false, false, false}, false, false, false},
        {{false, 1, false, false, false, false, false, false}, true, false, false},  // no token
        {{false, 1, true, true, false, false, false, false}, true, false, false},    // layoutAutoAndFixed
        {{false, 1, true, false, false, false, false, false}, false, false, true},   // forced floating
        {{false, 2, true, false, true, false, false, false}, false, false, false},   // floating already on
        {{false, 1, true, false, false, true, false, false}, false, false, false},   // share in full screen
        {{false, 1, true, false, false, false, true, false}, false, false, false},   // sharing oneself
        {{false, 2, true, false, false, false, false, false, false}, false, false, false},  // host not known yet
    };
    // The loop compares the three outputs field by field, so a row can fail on one output alone.
    for (const Case& c : cases) {
        const auto d = layoutButtonDecision(c.in);
        EXPECT_EQ(d.enabled, c.enabled);
        EXPECT_EQ(d.closeLayoutMenu, c.close);
        EXPECT_EQ(d.chooseFloating, c.floating);
    }
    // 126 is become host and 127 is about us, the tags that beHost and aboutUS send to the owner
    // below. Become host appears only when the flag is set and the two uids differ. Two zero uids
    // still list it, so an unknown host of 0 does not count as the local user.
    EXPECT_EQ(moreMenuTags(7, 9, true), (std::vector<qint64>{126, 127}));
    EXPECT_EQ(moreMenuTags(7, 9, false), (std::vector<qint64>{127}));
    EXPECT_EQ(moreMenuTags(9, 9, true), (std::vector<qint64>{127}));
    EXPECT_EQ(moreMenuTags(0, 0, true), (std::vector<qint64>{126, 127}));
    // For a screen-share setup radio tag, this gives the index of the partner item to uncheck. 113
    // pairs with item 0, while 112 and 110 pair with item 1. 104, the sync-type button's tag, is
    // no radio and gets nullopt.
    EXPECT_EQ(setupRadioPartnerIndex(113), 0);
    EXPECT_EQ(setupRadioPartnerIndex(112), 1);
    EXPECT_EQ(setupRadioPartnerIndex(110), 1);
    EXPECT_EQ(setupRadioPartnerIndex(104), std::nullopt);
}

// Pop-over sizes by role: 120 by 480 for the host, narrowed to 360 by the fourth flag in the
// second call, 60 by 440 in the meeting-control style, and 90 by 330 in the follow-presenter
// style.
TEST(ToolbarActionRules, PopoverFollowAndDevices) {
    const auto host = popoverLayout(true, 7, 7, false);
    EXPECT_EQ(std::tie(host.height, host.width), std::make_tuple(120, 480));
    EXPECT_EQ(popoverLayout(true, 7, 0, true).width, 360);
    const auto presenter = popoverLayout(false, 7, 7, false);
    EXPECT_EQ(std::tie(presenter.height, presenter.width), std::make_tuple(60, 440));
    EXPECT_EQ(presenter.style, PopoverStyle::meetingControl);
    const auto other = popoverLayout(false, 0, 0, true);
    EXPECT_EQ(std::tie(other.height, other.width), std::make_tuple(90, 330));
    EXPECT_EQ(other.style, PopoverStyle::followPresenter);

    // The second argument is the kit's meeting sync type, as the closure test shows. Turning the
    // switch on gives follow type 1, or 0 when the sync type is 0. Turning it off gives 2 whatever
    // the sync type.
    EXPECT_EQ(followPresenterTypeForSwitch(true, 2), 1);
    EXPECT_EQ(followPresenterTypeForSwitch(true, 0), 0);
    EXPECT_EQ(followPresenterTypeForSwitch(false, 1), 2);
    // The default offer "0" lists only layout follow: following by sort still selects that one entry.
    EXPECT_EQ(followTypeIndex(1, {"L"}, "S", "L"), 0);
    // With both entries offered, type 1 selects the sort entry at index 0 and type 0 the layout
    // entry at index 1. Type 2 falls back to index 0.
    EXPECT_EQ(followTypeIndex(1, {"S", "L"}, "S", "L"), 0);
    EXPECT_EQ(followTypeIndex(0, {"S", "L"}, "S", "L"), 1);
    EXPECT_EQ(followTypeIndex(2, {"S", "L"}, "S", "L"), 0);

    using D = DeviceAction;
    // Fields follow addCamera's order: status, permission, request. Status 32 marks a camera that
    // is on, permission 2 a granted one and request 2 a pending request.
    const CameraSource on{32, 2, 0}, off{0, 2, 0}, none{0, 0, 0}, asked{0, 0, 2};
    // A false first argument or an empty source list gives the no-device toast before anything
    // else is looked at.
    EXPECT_EQ(cameraAction(false, {on}, false), D::noDeviceToast);
    EXPECT_EQ(cameraAction(true, {}, true), D::noDeviceToast);
    // Two sources open the preview instead of toggling; the dispatch test sees this as owner tags
    // 118 and 119.
    EXPECT_EQ(cameraAction(true, {on, off}, false), D::showPreview);
    EXPECT_EQ(cameraAction(true, {on}, false), D::toggleOff);
    EXPECT_EQ(cameraAction(true, {off}, true), D::toggleOn);
    // The third argument stands for the local user being host. A host without permission grants it
    // to themselves instead of asking.
    EXPECT_EQ(cameraAction(true, {none}, true), D::grantSelf);
    EXPECT_EQ(cameraAction(true, {asked}, false), D::requestingToast);
    EXPECT_EQ(cameraAction(true, {none}, false), D::requestDialog);
    // Bit 4 of the status marks a microphone and bit 16 an open one. Without bit 4 the toast wins
    // even with permission 1.
    EXPECT_EQ(microphoneAction(true, 0, 1, 0, false), D::noDeviceToast);
    EXPECT_EQ(microphoneAction(true, 4, 0, 0, true), D::grantSelf);
    EXPECT_EQ(microphoneAction(true, 4 | 16, 1, 0, false), D::toggleOff);
    EXPECT_EQ(microphoneAction(true, 4, 1, 0, false), D::toggleOn);
    // A pending request (fourth argument 1) only tells the user it is pending. With none pending,
    // a participant gets the request dialog.
    EXPECT_EQ(microphoneAction(true, 4, 0, 1, false), D::requestingToast);
    EXPECT_EQ(microphoneAction(true, 4, 0, 0, false), D::requestDialog);
}

// The bar covers y 664 to 720, so (600, 700) lies on it and (600, 300) lies above it.
TEST(ToolbarActionRules, AutoHideAndClock) {
    const QRectF bar(0, 664, 1280, 56), pop(20, 544, 440, 120);
    // Each call starts from the pointer and the bar alone, and the tweak adds exactly one
    // condition to test.
    auto stays = [&](QPointF p, auto tweak) {
        AutoHideInput in;
        in.point = p;
        in.bar = bar;
        tweak(in);
        return toolbarStays(in);
    };
    EXPECT_TRUE(stays({600, 700}, [](AutoHideInput&) {}));
    EXPECT_FALSE(stays({600, 300}, [](AutoHideInput&) {}));
    // An open menu keeps the bar wherever the pointer is.
    EXPECT_TRUE(stays({600, 300}, [](AutoHideInput& in) { in.menuShown = true; }));
    // A pop-over keeps the bar until the pointer has entered it. After that, leaving it lets the
    // bar hide unless the follow list is still open.
    EXPECT_TRUE(stays({600, 300}, [&](AutoHideInput& in) { in.popover = pop; }));  // not yet entered
    EXPECT_FALSE(stays({600, 300}, [&](AutoHideInput& in) {
        in.popover = pop;
        in.popoverEntered = true;
    }));
    EXPECT_TRUE(stays({600, 300}, [&](AutoHideInput& in) {
        in.popover = pop;
        in.popoverEntered = true;
        in.followListOpen = true;
    }));
    // Both rectangles contain (600, 300): the volume one spans x 590 to 620 and y 290 to 435, the
    // summary one x 500 to 680 and y 200 to 384.
    EXPECT_TRUE(stays({600, 300}, [](AutoHideInput& in) { in.volume = QRectF(590, 290, 30, 145); }));
    EXPECT_TRUE(stays({600, 300}, [](AutoHideInput& in) { in.summary = QRectF(500, 200, 180, 184); }));
    // Without a bar rectangle the bar never stays, even for a point inside its old area.
    EXPECT_FALSE(stays({600, 700}, [](AutoHideInput& in) { in.bar.reset(); }));

    // now and diff are local seconds and local-minus-server seconds; start is the server's opening
    // time. The face shows hours:minutes elapsed in server time, and progress is the second within
    // the current minute over 60.
    struct Case {
        qint64 now, diff;
        quint64 start;
        const char* text;
        float progress;
    };
    const qint64 t = 1'700'000'000;
    // Worked row one: 3725 s is 1 h 2 min 5 s, giving "01:02" and 5/60. Row two takes the 1000 s
    // off now first. In row three, now - diff gives t, and t - (t - 300) = 300 s, giving "00:05".
    // An opening after server now clamps to zero. 360059 s is 100 h 0 min 59 s.
    const Case cases[] = {
        {t, 0, quint64(t - 3725), "01:02", 5 / 60.0f},
        {t, 1000, quint64(t - 1000 - 3725), "01:02", 5 / 60.0f},  // local clock 1000 s ahead
        {t - 600, -600, quint64(t - 300), "00:05", 0},            // local clock 600 s behind
        {t, 0, quint64(t + 50), "00:00", 0},                      // server before the opening
        {t, 0, quint64(t - 360000 - 59), "100:00", 59 / 60.0f},   // hours beyond two digits
    };
    // EXPECT_FLOAT_EQ allows for rounding in the float division behind progress.
    for (const Case& c : cases) {
        const auto face = clockFace(c.now, c.diff, c.start);
        EXPECT_EQ(face.content, QString::fromLatin1(c.text));
        EXPECT_FLOAT_EQ(face.progress, c.progress);
    }
    // Each %@ is filled in order once. Text that is put in is not scanned again, so "%@1" and
    // "2%d" come out as they are.
    EXPECT_EQ(fillAtPlaces("up %@ down %@ cpu %@ mem %@", {"%@1", "2%d", "3", "4"}), "up %@1 down 2%d cpu 3 mem 4");
    // Values beyond the last %@ are dropped.
    EXPECT_EQ(fillAtPlaces("%@ only", {"a", "b"}), "a only");
}

// ----- the module offscreen -----

namespace {

// The fixture makes the local user a participant: uid 7, host 9, no presenter, sync type 2, no
// permissions or cameras. It reroutes the toolbar's tips, request prompts and mute toasts into
// lists. build() then swaps every engine call for a recorder.
class ToolbarActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        toolbartest::app();
        auto& mgr = MtgEngineMgr::shared();
        // The engine manager is one shared instance whose fields outlive a test. SetUp therefore
        // sets each field it relies on, and TearDown resets them again.
        mgr._mtgToken->reset();
        mgr._selfUid = 7;
        mgr._hostUid = 9;
        mgr._presenterUid = 0;
        mgr._syncType = 2;
        mgr._selfUser->uid = 7;
        mgr._selfUser->userType = 0;
        // Status 4 | 64: the dispatch steps show that 64 alone gives the no-microphone tip and 4
        // alone the no-speaker tip. So 4 marks a microphone and 64 a speaker.
        mgr._selfUser->status = 4 | 64;
        mgr._selfUser->permission = 0;
        mgr._selfUser->reqPermission = 0;
        mgr._selfUser->isHandUp = false;
        mgr._selfUser->vctVideoInfo.clear();
        parentWidget = std::make_unique<QWidget>();
        parentWidget->resize(1280, 720);
        // The language is fixed so tr() and the toolbar resolve the same strings. nullopt in
        // TearDown drops the override.
        QuilloLanguage::setSimplifiedChineseForTests(false);
        // A tip is recorded as its text, " lose " or " obtain " for the image, then its seconds.
        // Steps below therefore expect suffixes such as " lose 2".
        ToolbarPromptSeam::shared().showTip = [this](const QString& text, TipImageType image, TipOrigin, double s) {
            tips.push_back(text + (image == TipImageType::lose ? " lose " : " obtain ") + QString::number(s));
        };
        // The prompt is recorded and confirmed only while confirmPrompt is set. Clearing it stands
        // for the user cancelling.
        ToolbarPromptSeam::shared().runRequestPrompt = [this](const QString& text, const std::function<void()>& sure) {
            prompts.push_back(text);
            if (confirmPrompt) sure();
        };
        ToolbarToastSeam::shared().showMuteToast = [this](QWidget*, const QRect&) { ++muteToasts; };
        // The notification's object is true when the bar hides and false when it shows again, as
        // the auto-hide test reads it.
        NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(MtgUIEvent::toolbarHiddenOrShow),
                                                    [this](const MtgNotification& n) {
                                                        hiddenEvents.push_back(n.object.toBool());
                                                    });
    }
    void TearDown() override {
        // Unregistering comes first, so a notification posted during teardown cannot reach a
        // callback that captures the fixture.
        NotificationCenter::defaultCenter().unregister(this);
        // The module is destroyed while the parent view it was given still exists.
        module.reset();
        parentWidget.reset();
        auto& mgr = MtgEngineMgr::shared();
        mgr._mtgToken->reset();
        mgr._selfUid = mgr._hostUid = mgr._presenterUid = 0;
        mgr._selfUser->vctVideoInfo.clear();
        mgr._syncType = 2;
        QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
        // Default-constructed seams carry no hooks, so the next test starts from the toolbar's own
        // behaviour.
        ToolbarToastSeam::shared() = ToolbarToastSeam();
        ToolbarPromptSeam::shared() = ToolbarPromptSeam();
    }
    // The meeting data is parsed into the token before the module exists. Options such as
    // videoNumber are then in place when createToolbar builds the menus. The parent view is set
    // before createToolbar, and the sync pop-over is set up after it.
    void build(const char* meetingData) {
        MtgEngineMgr::shared()._mtgToken->parseMeetingData(QString::fromLatin1(meetingData));
        module = std::make_unique<MtgUIToolbarModule>();
        auto& c = module->engineCalls;
        auto rec = [this](QString s) { calls.push_back(s); };
        c.setMeetingSyncType = [rec](qint64 t) { rec("sync " + QString::number(t)); };
        // The getters read the fixture fields at call time, so a test can change kitSyncType
        // between closure calls.
        c.meetingSyncType = [this] { return std::optional<qint64>(kitSyncType); };
        c.setFollowPresenterType = [rec](qint64 t) { rec("follow " + QString::number(t)); };
        c.followPresenterType = [this] { return std::optional<qint64>(kitFollowType); };
        c.lockMeeting = [rec](bool l) { rec(l ? "lock" : "unlock"); };
        c.hands = [rec](bool up) {
            rec(up ? "handsUp" : "handsDown");
            return true;
        };
        // Each recorder writes the call and its arguments as one string, giving expectations such
        // as "addPermission 7 1".
        c.addPermission = [rec](qint64 uid, quint64 p) { rec(QString("addPermission %1 %2").arg(uid).arg(p)); };
        c.addVideoPermission = [rec](qint64 uid, const QString& id) { rec(QString("addVideoPermission %1 %2").arg(uid).arg(id)); };
        c.reqPermission = [rec](quint64 p) { rec(QString("reqPermission %1").arg(p)); };
        c.reqVideoPermission = [rec](const QString& id) { rec("reqVideoPermission " + id); };
        c.audio = [rec](bool open) { rec(open ? "openAudio" : "closeAudio"); };
        c.recoverLocalVideo = [rec](const QString& id) { rec("recover " + id); };
        c.closeLocalVideo = [rec](const QString& id) { rec("close " + id); };
        c.playbackDeviceVolume = [this] { return deviceVolume; };
        c.setPlaybackDeviceMute = [rec](bool m) { rec(m ? "mute" : "unmute"); };
        c.serverAndOpenTimestamps = [this] { return stamps; };
        // Menus are recorded instead of shown, as the title, ":", then the text of the action the
        // menu opens at (empty when none).
        module->popUpMenu = [this](QMenu* menu, QAction* at, QWidget*, QPoint) {
            popped.push_back(menu->title() + ":" + (at ? at->text() : QString()));
        };
        // Tags sent to the toolbar's owner are collected here; DispatchByTagRoleAndDevice compares
        // them per step.
        module->toolbarItemClick = [this](qint64 tag, QObject*) { tags.push_back(tag); };
        module->setParentView(parentWidget.get());
        module->createToolbar();
        module->setupMeetingSyncContainer();
    }
    // Adds a camera source for uid 7. Arguments follow CameraSource's order, so status 32,
    // permission 2 and request 2 carry the same meanings as in the rules table.
    void addCamera(const char* id, qint64 status, quint64 permission, quint64 req) {
        auto v = std::make_shared<MtgUIUserVideo>();
        v->uid = 7;
        v->sourceID = QString::fromLatin1(id);
        v->status = status;
        v->permission = permission;
        v->reqPermission = req;
        MtgEngineMgr::shared()._selfUser->vctVideoInfo.push_back(v);
    }
    // The click handler gets its button from the sender's "tag" property, so a bare QObject with
    // that property stands for the button.
    void clickTag(EBtnTag tag) {
        QObject sender;
        sender.setProperty("tag", qint64(tag));
        module->onClickWithSender(&sender);
    }
    // Localized lookup keeps expectations tied to the language fixed in SetUp instead of literal
    // text.
    static QString tr(const char* key) { return localizedString(QString::fromLatin1(key)); }

    std::unique_ptr<QWidget> parentWidget;
    std::unique_ptr<MtgUIToolbarModule> module;
    std::vector<qint64> tags;
    QStringList calls, tips, prompts, popped;
    std::vector<bool> hiddenEvents;
    int muteToasts = 0;
    bool confirmPrompt = true;
    qint64 kitSyncType = 2, kitFollowType = 2;
    std::optional<quint64> deviceVolume = 40;
    std::optional<std::pair<quint64, quint64>> stamps;
};

}  // namespace

// Video number 9 gives five grid items, matching the rules table's {9, 5}. Floating starts
// checked.
TEST_F(ToolbarActionsTest, LayoutMenuFollowsVideoNumberChoicesAndEvents) {
    build(R"({"meetingToken": {"option": {"videoNumber": 9}}})");
    ASSERT_TRUE(module->_videoSubLayoutMenu);
    ASSERT_EQ(module->_videoSubLayoutMenu->actions().size(), 5);
    EXPECT_EQ(module->_videoSubLayoutMenu->actions()[4]->text(), tr("toolbar_videoLayout_nine"));
    EXPECT_EQ(module->layoutChecks().main, (std::vector<bool>{true, false, false}));

    // Choosing a sub item tells the owner its tag (3) and moves the marks as chooseLayoutItem
    // does.
    module->p_videoLayoutProfileWithItem(module->_videoSubLayoutMenu->actions()[1]);  // "two"
    EXPECT_EQ(tags, (std::vector<qint64>{3}));
    EXPECT_EQ(module->layoutChecks().main, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(module->layoutChecks().sub, (std::vector<bool>{false, true, false, false, false}));

    // Type 11 lies beyond the five sub items, so only the grid parent stays checked.
    MtgUIEvent::postVideoLayoutType(11);
    EXPECT_EQ(module->layoutChecks().main, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(module->layoutChecks().sub, std::vector<bool>(5, false));
    EXPECT_TRUE(module->_videoLayoutBtn->isEnabled());
    // Type 17 turns the button off, as in the followLayoutType table.
    MtgUIEvent::postVideoLayoutType(17);
    EXPECT_FALSE(module->_videoLayoutBtn->isEnabled());

    // The layout button opens the main menu on its fixed-grid item.
    clickTag(EBtnTag::eVideoLayout);
    // The main menu opens at its fixed-grid ("stated") item, following the checked grid parent.
    EXPECT_EQ(popped, QStringList{"Menu:" + tr("toolbar_videoLayout_stated")});
}

// 10 is not in the grid table, so the sub-menu stays empty.
TEST_F(ToolbarActionsTest, OddVideoNumberAndForcedFloating) {
    build(R"({"meetingToken": {"option": {"videoNumber": 10}}})");
    EXPECT_TRUE(module->_videoSubLayoutMenu->actions().isEmpty());
    // Layout 16 is reported first, so floating is not yet on when the button is updated.
    MtgUIEvent::postVideoLayoutType(16);
    // A participant in sort follow without "layoutAutoAndFixed": the button goes off, floating is chosen.
    module->updateVideoLayoutButton(1);
    EXPECT_FALSE(module->_videoLayoutBtn->isEnabled());
    // Forcing floating reaches the owner as tag 0 and checks the first main entry.
    EXPECT_EQ(tags, (std::vector<qint64>{0}));
    EXPECT_EQ(module->layoutChecks().main, (std::vector<bool>{true, false, false}));
    module->updateVideoLayoutButton(1);  // floating already on: not chosen again
    EXPECT_EQ(tags.size(), 1u);
    // The local user shares: only the button goes off.
    MtgUIEvent::postVideoLayoutType(16);
    MtgEngineMgr::shared()._screenShareInfo.uid = 7;
    module->updateVideoLayoutButton(1);
    MtgEngineMgr::shared()._screenShareInfo.uid = 0;
    // No second tag: the own share turns the button off without choosing floating.
    EXPECT_EQ(tags.size(), 1u);
    // As host the button comes back on, as in the decision table's first row.
    MtgEngineMgr::shared()._hostUid = 7;
    module->updateVideoLayoutButton(0);
    EXPECT_TRUE(module->_videoLayoutBtn->isEnabled());
}

// reqHost 1 lets a participant see become host: moreMenuTags(7, 9, true) gives two entries.
TEST_F(ToolbarActionsTest, MoreAndSetupMenus) {
    build(R"({"meetingToken": {"option": {"reqHost": 1}}})");
    clickTag(EBtnTag::eMeetingMore);
    ASSERT_TRUE(module->_moreMenu);
    EXPECT_EQ(module->_moreMenu->actions().size(), 2);
    // The more menu pops up at its about-us item.
    EXPECT_EQ(popped.back(), "subMenu:" + tr("toolbar_aboutUS"));
    module->_moreMenu->actions()[0]->trigger();  // become host reaches the owner as 126
    // 115 is the more button's own tag reaching the owner on the click; 126 comes from the
    // triggered entry.
    EXPECT_EQ(tags, (std::vector<qint64>{115, 126}));
    // The user is now host, so moreMenuTags(7, 7, ...) leaves only about us.
    MtgEngineMgr::shared()._hostUid = 7;
    clickTag(EBtnTag::eMeetingMore);
    EXPECT_EQ(module->_moreMenu->actions().size(), 1) << "the host never sees become host";

    tags.clear();
    clickTag(EBtnTag::eScreenShareSetup);
    ASSERT_TRUE(module->_screenShareSetupMenu);
    const auto items = module->_screenShareSetupMenu->actions();
    // Without a global share permission, the host-only item 0 is checked.
    EXPECT_FALSE(items[1]->isChecked());  // no global permission: only the host
    EXPECT_TRUE(items[0]->isChecked());
    // Tag 113 pairs with index 0 in setupRadioPartnerIndex, so checking item 1 unchecks item 0.
    items[1]->trigger();
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    // 109 comes from the setup button's click and 113 from the triggered item.
    EXPECT_EQ(tags, (std::vector<qint64>{109, 113}));
}

// handsUp 1 in the meeting options turns on hand raising, which the eHandsUp steps need.
TEST_F(ToolbarActionsTest, DispatchByTagRoleAndDevice) {
    build(R"({"meetingToken": {"option": {"handsUp": 1}}})");
    // setUp changes state before the click. The steps run in order and build on each other, so
    // each row assumes the state left by the rows above it.
    struct Step {
        std::function<void()> setUp;
        EBtnTag tag;
        std::vector<qint64> owner;
        QStringList calls, tips, prompts;
    };
    auto& self = *MtgEngineMgr::shared()._selfUser;
    const QString lose = " lose 2", obtain = " obtain 5";
    // Lose tips last 2 seconds and obtain tips 5, as the " lose 2" and " obtain 5" suffixes
    // record.
    const Step steps[] = {
        {[] {}, EBtnTag::avset, {102}, {}, {}, {}},
        {[] {}, EBtnTag::eUserlist, {105}, {}, {}, {}},
        {[] {}, EBtnTag::eHandsUp, {114}, {"handsUp"}, {}, {}},
        {[&] { self.isHandUp = true; }, EBtnTag::eHandsUp, {114}, {"handsDown"}, {}, {}},
        {[] {}, EBtnTag::eVideo, {118}, {}, {tr("toolbar_no_video_device") + lose}, {}},
        {[&] {
             // Two cameras, the second with permission 2, so the click opens the preview (tags 118
             // and 119).
             addCamera("c1", 0, 0, 0);
             addCamera("c2", 0, 2, 0);
         },
         EBtnTag::eVideo, {118, 119}, {}, {}, {}},
        {[&] {
             // Clears the two cameras of the step before, so only c1 remains, with a request
             // pending.
             self.vctVideoInfo.clear();
             addCamera("c1", 0, 0, 2);
         },
         EBtnTag::eVideo, {118}, {}, {tr("toolbar_video_requesting") + obtain}, {}},
        {[&] { self.vctVideoInfo[0]->reqPermission = 0; }, EBtnTag::eVideo, {118}, {"reqVideoPermission c1"}, {},
         {tr("toolbar_video_alert_msg_request")}},
        {[&] { self.vctVideoInfo[0]->permission = 2; }, EBtnTag::eVideo, {118}, {"recover c1"}, {}, {}},
        {[&] { self.vctVideoInfo[0]->status = 32; }, EBtnTag::eVideo, {118}, {"close c1"}, {}, {}},
        {[&] { MtgEngineMgr::shared()._hostUid = 7; self.vctVideoInfo[0]->permission = 0; }, EBtnTag::eVideo, {118},
         {"addVideoPermission 7 c1"}, {}, {}},
        {[] {}, EBtnTag::eAudio, {121}, {"addPermission 7 1"}, {}, {}},  // host: grants, does not open
        {[&] { MtgEngineMgr::shared()._hostUid = 9; self.reqPermission = 1; }, EBtnTag::eAudio, {121}, {},
         {tr("toolbar_audio_requesting") + obtain}, {}},
        {[&] { self.reqPermission = 0; }, EBtnTag::eAudio, {121}, {"reqPermission 1"}, {},
         {tr("toolbar_audio_alert_msg_request")}},
        {[&] { self.permission = 1; self.status = 4 | 16 | 64; }, EBtnTag::eAudio, {121}, {"closeAudio"}, {}, {}},
        {[&] { self.status = 64; }, EBtnTag::eAudio, {121}, {}, {tr("toolbar_no_micphone_device") + lose}, {}},
        {[&] { self.status = 4; }, EBtnTag::eLoudSpeaker, {122}, {}, {tr("toolbar_no_speaker_device") + lose}, {}},
        {[] {}, EBtnTag::beHost, {126}, {}, {}, {}},
        {[] {}, EBtnTag::aboutUS, {127}, {}, {}, {}},
    };
    // i names the failing step in the messages.
    int i = 0;
    for (const Step& s : steps) {
        tags.clear();
        calls.clear();
        tips.clear();
        prompts.clear();
        s.setUp();
        clickTag(s.tag);
        // The prompt is posted, not run inside the click. It appears only once sendPostedEvents
        // runs below.
        EXPECT_TRUE(prompts.isEmpty()) << "the prompt waits for the click to return, step " << i;
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(tags, s.owner) << "step " << i;
        EXPECT_EQ(calls, s.calls) << "step " << i;
        EXPECT_EQ(tips, s.tips) << "step " << i;
        EXPECT_EQ(prompts, s.prompts) << "step " << i;
        ++i;
    }
    // Cancelling the prompt sends nothing; a toolbar gone before the prompt runs shows nothing.
    confirmPrompt = false;
    calls.clear();
    prompts.clear();
    // Back to a participant with a microphone and no permission, so the audio click asks for
    // permission.
    self.permission = 0;
    self.status = 4 | 64;
    clickTag(EBtnTag::eAudio);
    QCoreApplication::sendPostedEvents();
    // The prompt appeared and was cancelled, so no reqPermission went out.
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_TRUE(calls.isEmpty());
    // A second click posts another prompt, but the module is destroyed before posted events run.
    // The count stays 1.
    clickTag(EBtnTag::eAudio);
    module.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(prompts.size(), 1);
}

// The device volume stub returns 40, so unmuting has a volume to restore.
TEST_F(ToolbarActionsTest, LoudSpeakerAndVolumeEvents) {
    build("{}");
    clickTag(EBtnTag::eLoudSpeaker);  // mute
    EXPECT_TRUE(module->_loudSpeakerBtn->selected);
    EXPECT_EQ(muteToasts, 1);
    EXPECT_EQ(calls, QStringList{"mute"});
    // Muting also stores a playback volume of 0 in the user defaults.
    EXPECT_EQ(MtgUserDefaultUtils(UserDefaults::standard()).audioPlaybackVolume(), 0u);
    clickTag(EBtnTag::eLoudSpeaker);  // back to the device's volume
    EXPECT_FALSE(module->_loudSpeakerBtn->selected);
    EXPECT_EQ(MtgUserDefaultUtils(UserDefaults::standard()).audioPlaybackVolume(), 40u);
    // Two unmutes: restoring the volume raises a volume event that unmutes, and then the click
    // itself does.
    EXPECT_EQ(calls, (QStringList{"mute", "unmute", "unmute"}));  // the volume event, then the click
    // Muted and the volume cannot be read: nothing changes.
    clickTag(EBtnTag::eLoudSpeaker);
    deviceVolume.reset();
    calls.clear();
    clickTag(EBtnTag::eLoudSpeaker);
    EXPECT_TRUE(module->_loudSpeakerBtn->selected);
    EXPECT_TRUE(calls.isEmpty());

    // Volume events: 0 right after a positive volume mutes once.
    calls.clear();
    muteToasts = 0;
    MtgUIEvent::postVolumeChange(30);
    MtgUIEvent::postVolumeChange(0);
    MtgUIEvent::postVolumeChange(0);
    EXPECT_EQ(muteToasts, 1);
    EXPECT_EQ(calls, (QStringList{"unmute", "mute"}));
    EXPECT_TRUE(module->_loudSpeakerBtn->selected);
}

// With the manual clock, the pop-over's timers fire only on advance(). Build defaults make the
// user a participant, so the pop-over is 440 by 90.
TEST_F(ToolbarActionsTest, PopoverByRoleClosuresAndLock) {
    ScopedManualClock clock;
    build("{}");
    auto* button = module->_meetingSyncTypeBtn.data();
    auto* pop = module->_meetingSyncContainer.data();
    // Showing means reparenting into the meeting view. The pop-over's bottom touches the bar's
    // top, and its left edge lines up with the button.
    button->click();
    ASSERT_EQ(pop->parentWidget(), parentWidget.get());
    EXPECT_EQ(pop->size(), QSize(440, 90));
    EXPECT_EQ(pop->geometry().bottom() + 1, module->_bottomView->geometry().top());
    EXPECT_EQ(pop->x(), button->x());
    EXPECT_EQ(button->imageName(), QStringLiteral("ovui_toolbar_icon_down"));
    EXPECT_FALSE(resourceBundle().image(QStringLiteral("ovui_toolbar_icon_down")).isNull());
    // A second click hides it by taking its parent away, and the icon turns back up.
    button->click();
    EXPECT_EQ(pop->parentWidget(), nullptr);
    EXPECT_EQ(button->imageName(), QStringLiteral("ovui_toolbar_icon_up"));

    // Leaving starts 3 s; a second leave restarts them.
    button->click();
    // The first leave starts 3 s at 0. The second at 2000 restarts them, so 4000 is still open and
    // 5000 closes.
    pop->trackAreaBlock(true);
    clock.clock.advance(2000);
    pop->trackAreaBlock(true);
    clock.clock.advance(2000);
    EXPECT_EQ(pop->parentWidget(), parentWidget.get());
    clock.clock.advance(1000);
    EXPECT_EQ(pop->parentWidget(), nullptr);
    EXPECT_FALSE(button->isChecked());

    // The closures' kit calls.
    auto* follow = pop->_followPresenterView.data();
    // The kit's sync type is read at each call. With 2 the switch on gives "follow 1", with 0 it
    // gives "follow 0", and off gives "follow 2".
    kitSyncType = 2;
    follow->_followPresenterSwitchBtn->setChecked(true);
    follow->_followPresenterClosure(follow->_followPresenterSwitchBtn);
    kitSyncType = 0;
    follow->_followPresenterClosure(follow->_followPresenterSwitchBtn);
    follow->_followPresenterSwitchBtn->setChecked(false);
    follow->_followPresenterClosure(follow->_followPresenterSwitchBtn);
    // A null sender yields "follow 2", the same as a switch turned off.
    follow->_followPresenterClosure(nullptr);
    // The follow view's own sync closure with 1 sends "follow 1".
    follow->_meetingSyncTypeClosure(1);
    pop->_syncTypeView->_meetingSyncTypeClosure(0);
    // nullopt sends nothing, which accounts for the six recorded calls.
    pop->_syncTypeView->_meetingSyncTypeClosure(std::nullopt);
    EXPECT_EQ(calls, (QStringList{"follow 1", "follow 0", "follow 2", "follow 2", "follow 1", "sync 0"}));

    // An incoming lock state sets the switch without a request; the user's switch sends one.
    calls.clear();
    // Only the user's switch closure sends a request.
    module->setLockMeetingStatus(true);
    EXPECT_TRUE(pop->_lockMtgView->_lockMtgSwitchBtn->checked());
    EXPECT_TRUE(calls.isEmpty());
    pop->_lockMtgView->_lockMtgClosure(pop->_lockMtgView->_lockMtgSwitchBtn);
    EXPECT_EQ(calls, QStringList{"lock"});

    // The host opens the 120-high control pop-over.
    MtgEngineMgr::shared()._hostUid = 7;
    button->setEnabled(true);
    button->click();
    EXPECT_EQ(pop->size(), QSize(480, 120));
}

// The pop-over goes when the user turns away from it, as the meeting window delivers it: 3 s after the pointer
// went away from a pop-over it never entered (not when it goes into it), at once on Escape, on a press outside it
// and its button, and when the local share starts; a press inside it or a move between it and its button keeps it.
TEST_F(ToolbarActionsTest, PopoverClosesWhenTheUserTurnsAway) {
    ScopedManualClock clock;
    build("{}");
    // winId() creates the native window, so windowHandle() exists and events can go to it like the
    // display's.
    parentWidget->winId();
    QWindow* window = parentWidget->windowHandle();
    ASSERT_TRUE(window);
    auto* button = module->_meetingSyncTypeBtn.data();
    auto* pop = module->_meetingSyncContainer.data();
    auto shown = [&] { return pop->parentWidget() != nullptr; };
    // Points are in parent coordinates, and the global point is mapped from them. A press holds
    // the left button, a release names it without holding it, and a move has none.
    auto send = [&](QEvent::Type type, QPoint at) {
        const QPointF local(at), global(parentWidget->mapToGlobal(at));
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, global, b, type == QEvent::MouseButtonPress ? b : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    };
    auto escape = [&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        return QCoreApplication::sendEvent(window, &e);
    };
    // Clicks only when hidden, since a click on an open pop-over would close it.
    auto open = [&] {
        if (!shown()) button->click();
        ASSERT_TRUE(shown());
    };
    const QPoint away(900, 200);
    open();
    const QPoint inPop = pop->geometry().center();
    const QPoint onButton = button->mapTo(parentWidget.get(), button->rect().center());
    // The gap point sits at the button's x, halfway between the pop-over's bottom and the button's
    // top.
    const QPoint gap(onButton.x(), (pop->geometry().bottom() + button->mapTo(parentWidget.get(), QPoint()).y()) / 2);

    // Between the button and the pop-over nothing starts; away from both, 3 s.
    send(QEvent::MouseMove, onButton);
    send(QEvent::MouseMove, gap);
    clock.clock.advance(5000);
    EXPECT_TRUE(shown());
    send(QEvent::MouseMove, away);
    clock.clock.advance(2900);
    EXPECT_TRUE(shown());
    // The 3 s run from the first move away: 2900 + 100 closes it despite this later move.
    send(QEvent::MouseMove, away + QPoint(5, 5));  // further moves do not push the 3 s on
    clock.clock.advance(100);
    EXPECT_FALSE(shown());
    EXPECT_EQ(button->imageName(), QStringLiteral("ovui_toolbar_icon_up"));

    // Away, then into the pop-over before the 3 s are up: it stays.
    open();
    // Away starts the countdown, and entering the pop-over 1 s later stops it for good.
    send(QEvent::MouseMove, away);
    clock.clock.advance(1000);
    send(QEvent::MouseMove, inPop);
    clock.clock.advance(5000);
    EXPECT_TRUE(shown());

    // Escape closes it and is used up.
    EXPECT_TRUE(escape());
    EXPECT_FALSE(shown());
    EXPECT_FALSE(button->isChecked());

    // A press inside or on the bar's other controls: inside keeps it, elsewhere closes it.
    open();
    // A press and release inside keep it. A press on the bar's centre, away from its button,
    // closes it.
    send(QEvent::MouseButtonPress, inPop);
    send(QEvent::MouseButtonRelease, inPop);
    EXPECT_TRUE(shown());
    const QPoint onBar = module->_bottomView->geometry().center();
    send(QEvent::MouseButtonPress, onBar);
    EXPECT_FALSE(shown());
    open();
    send(QEvent::MouseButtonPress, away);
    EXPECT_FALSE(shown());

    // The local share started (from the share menu or anywhere else) closes it; its stop does nothing.
    open();
    // The false event (a stop) leaves it open; the start closes it and stops its leave timer.
    MtgUIEvent::postSelfStartScreenShare(false);
    EXPECT_TRUE(shown());
    MtgUIEvent::postSelfStartScreenShare(true);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(module->isMeetingSyncTimerRunning());
}

// Sync type 1 with follow type 1 makes the button read "sync" and go off, closes the open pop-over
// and checks the follow switch. Type 2 brings back "free", the button and an unchecked switch.
TEST_F(ToolbarActionsTest, SyncTypeRefreshForAParticipant) {
    build("{}");
    auto* button = module->_meetingSyncTypeBtn.data();
    button->click();
    ASSERT_TRUE(module->_meetingSyncContainer->parentWidget());
    MtgEngineMgr::shared()._syncType = 1;
    kitFollowType = 1;
    module->updateMeetingSyncType();
    EXPECT_EQ(button->text(), tr("toolbar_syncmode_sync"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(module->_meetingSyncContainer->parentWidget(), nullptr);
    EXPECT_TRUE(module->_meetingSyncContainer->_followPresenterView->_followPresenterSwitchBtn->checked());
    MtgEngineMgr::shared()._syncType = 2;
    kitFollowType = 2;
    module->updateMeetingSyncType();
    EXPECT_EQ(button->text(), tr("toolbar_syncmode_free"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(module->_meetingSyncContainer->_followPresenterView->_followPresenterSwitchBtn->checked());
}

TEST_F(ToolbarActionsTest, AutoHideAfterFiveSecondsAndBackOnMove) {
    ScopedManualClock clock;
    build("{}");
    // Over the bar no hide timer starts.
    module->onMouseMoved(QPointF(600, 700));  // over the bar
    EXPECT_FALSE(module->isToolbarHiddenTimerRunning());
    module->onMouseMoved(QPointF(600, 300));
    // Hiding comes exactly at 5000 ms, and the notification reports true.
    clock.clock.advance(4999);
    EXPECT_FALSE(module->_bottomView->isHidden());
    clock.clock.advance(1);
    EXPECT_TRUE(module->_bottomView->isHidden());
    EXPECT_EQ(hiddenEvents, std::vector<bool>{true});
    // Any move shows the bar again and posts false.
    module->onMouseMoved(QPointF(600, 300));
    EXPECT_FALSE(module->_bottomView->isHidden());
    EXPECT_EQ(hiddenEvents, (std::vector<bool>{true, false}));
    // Each move restarts the five seconds without a timer of its own.
    const int pending = clock.clock.pendingCount();
    for (int i = 0; i < 3; ++i) {
        clock.clock.advance(3000);
        module->onMouseMoved(QPointF(610 + i, 300));
        EXPECT_EQ(clock.clock.pendingCount(), pending);
    }
    clock.clock.advance(4999);
    EXPECT_FALSE(module->_bottomView->isHidden());
    clock.clock.advance(1);
    EXPECT_TRUE(module->_bottomView->isHidden());
    // This move shows the bar again. The two pops bring the record back to two, so the later size
    // check sees any new event.
    module->onMouseMoved(QPointF(600, 300));
    hiddenEvents.pop_back();
    hiddenEvents.pop_back();
    // An open pop-over (not yet entered) keeps the bar.
    module->_meetingSyncTypeBtn->click();
    ASSERT_TRUE(module->_meetingSyncContainer->parentWidget());
    EXPECT_FALSE(module->_meetingSyncContainer->_isMouseEnted);
    module->onMouseMoved(QPointF(600, 300));
    EXPECT_FALSE(module->isToolbarHiddenTimerRunning());
    clock.clock.advance(10000);
    EXPECT_EQ(hiddenEvents.size(), 2u);
    EXPECT_FALSE(module->_bottomView->isHidden());
    ASSERT_TRUE(module->_toolbarMouserView);
    // The mouse view spans the whole meeting view, so moves over any part reach the toolbar.
    EXPECT_EQ(module->_toolbarMouserView->geometry(), parentWidget->rect());
    // Moves reach the handler at the meeting window, whatever child lies under the pointer.
    module->p_dismissMeetingSyncTypeView();
    parentWidget->winId();
    ASSERT_TRUE(parentWidget->windowHandle());
    const QPointF over(600, 300);
    QMouseEvent move(QEvent::MouseMove, over, parentWidget->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(parentWidget->windowHandle(), &move);
    EXPECT_TRUE(module->isToolbarHiddenTimerRunning());
    clock.clock.advance(5000);
    EXPECT_TRUE(module->_bottomView->isHidden());
}

// The wall clock is set to local seconds in milliseconds, so the module reads local time from the
// manual clock.
TEST_F(ToolbarActionsTest, MeetingClockInServerTime) {
    ScopedManualClock clock;
    const qint64 local = 1'700'000'000;
    clock.clock.setWallMs(local * 1000);
    // The pair is server time then opening time: server 600 s ahead, opened 300 s before server
    // now.
    stamps = std::make_pair(quint64(local + 600), quint64(local + 600 - 300));  // local 600 s behind
    build("{}");
    module->p_initMeetingTimeStamp();
    // Local minus server is -600, and the label starts at 300 s, "00:05".
    EXPECT_EQ(module->_localAndServerTimestampDValue, -600);
    EXPECT_EQ(module->_meetingDurationLabel->content, QStringLiteral("00:05"));
    // 300 + 3725 = 4025 s, which is 1 h 7 min 5 s, giving "01:07" and 5/60.
    clock.clock.advance(3600 * 1000 + 125 * 1000);
    EXPECT_EQ(module->_meetingDurationLabel->content, QStringLiteral("01:07"));
    EXPECT_FLOAT_EQ(*module->_meetingDurationLabel->progress, 5 / 60.0f);
    EXPECT_TRUE(module->_meetingDurationLabel->toolTip().endsWith(QStringLiteral("01:07")));
    module->clearData();
    clock.clock.advance(60 * 1000);
    // After clearData advancing a minute leaves the label unchanged.
    EXPECT_EQ(module->_meetingDurationLabel->content, QStringLiteral("01:07")) << "the clock stops at teardown";
}

TEST_F(ToolbarActionsTest, RequestPromptRunsModallyAfterTheClickAndEndsAtTeardown) {
    // A null seam makes the toolbar run its own request window, so the modal run happens.
    ToolbarPromptSeam::shared().runRequestPrompt = nullptr;  // the real prompt
    build("{}");
    QTimer guard;  // a run that never ends fails the test instead of hanging it
    guard.setSingleShot(true);
    // Aborting the modal run ends the prompt, which lets the test go on to its checks.
    QObject::connect(&guard, &QTimer::timeout, [] { AlertRunner::current().abortModal(); });
    guard.start(20000);
    // Confirm: the request goes out, the prompt stays in its field until the next one.
    QTimer::singleShot(10, [this] {  // a timer (not a posted call): it fires inside the prompt's run
        // The timer fires inside the modal run, where the controller and its prompt exist.
        auto* wc = module->_reqAudioPermissionWindowController.get();
        ASSERT_NE(wc, nullptr);
        auto* prompt = qobject_cast<ReqPermissionViewController*>(wc->contentViewController());
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->messageStringValue(), tr("toolbar_audio_alert_msg_request"));
        prompt->p_btnSure();
    });
    clickTag(EBtnTag::eAudio);
    // The click returns before any run starts; the run begins from posted events.
    EXPECT_EQ(AlertRunner::current().modalDepth(), 0) << "no modal run inside the click";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, QStringList{"reqPermission 1"});
    EXPECT_EQ(AlertRunner::current().modalDepth(), 0);

    // The meeting ends while the video prompt is up: the run ends, the toolbar is gone, nothing is sent.
    calls.clear();
    // A camera without permission makes the video click open the request prompt.
    addCamera("c1", 0, 0, 0);
    QTimer::singleShot(10, [this] {
        // Depth 1 shows the timer fires inside the prompt's run. Destroying the module there must
        // end the run.
        EXPECT_EQ(AlertRunner::current().modalDepth(), 1);
        module.reset();
    });
    clickTag(EBtnTag::eVideo);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(AlertRunner::current().modalDepth(), 0);
    EXPECT_FALSE(module);
    // Neither a video request nor anything else went out after the module was gone.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ToolbarActionsTest, SummaryDetailOpensTheNetworkWindowWithTheStatisticsView) {
    build("{}");
    QWidget* statsView = nullptr;
    // The closure receives the statistics view handed to the network window.
    module->_statsViewClosure = [&](QWidget* view) { statsView = view; };
    module->showNetworkSummary();
    ASSERT_TRUE(module->_netWorkShowView->parentWidget());
    ASSERT_TRUE(module->_netWorkShowView->showDetailNetInfoBlock);
    // The detail block closes the summary and opens the network window with the statistics view.
    module->_netWorkShowView->showDetailNetInfoBlock();
    EXPECT_EQ(module->_netWorkShowView->parentWidget(), nullptr) << "the summary goes";
    ASSERT_TRUE(module->netInfoWindowController());
    EXPECT_NE(statsView, nullptr);
    EXPECT_TRUE(module->netInfoWindowController()->window()->isVisible());
    // Reused on the next opening; closed when the meeting ends.
    auto* first = module->netInfoWindowController();
    // Opening again keeps the same controller.
    module->p_showNetInfoWindow();
    EXPECT_EQ(module->netInfoWindowController(), first);
    module->clearData();
    // clearData hides the network window.
    EXPECT_FALSE(first->window()->isVisible());
}
