// The permission popovers, the own request window and the kick-out sheet offscreen, over the participant
// list module with a recording control kit: panel layouts and switch rules as tables, the request panel by
// sources and language, a request's life in the own request window, which participant each panel acts on,
// the kick-out sheet, and every action refused to a plain participant.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgToken.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "QuilloLanguage.h"
#include "ui/userList/MtgUIPermissionSetModule.h"
#include "ui/userList/PermissionRules.h"
#include "../userlist_support.h"

using namespace userlisttest;

namespace {

// Sheets are kept, not shown; the test answers them.
class SheetRunner : public AlertRunner {
public:
    // Pairs a sheet's alert with the completion that finishes it; the completion runs only when
    // the test calls answer().
    struct Sheet {
        MtgAlertPtr alert;
        std::function<void(int)> completion;
    };
    // Pending sheets, oldest first; answer() always resolves the newest one.
    std::vector<Sheet> sheets;
    // Needs at least one pending sheet, since it reads back() before popping. The sheet is removed
    // before its completion runs, so a completion that begins another sheet leaves exactly that
    // new sheet pending.
    void answer(int code) {
        // Copied out, not referenced, because pop_back destroys the stored element whose
        // completion is about to run.
        auto s = sheets.back();
        sheets.pop_back();
        s.completion(code);
    }

protected:
    // Records the sheet instead of showing it; the parent widget is ignored, so sheets.size()
    // counts how many sheets the code under test began.
    void p_beginSheet(const MtgAlertPtr& alert, QWidget*, std::function<void(int)> completion) override {
        sheets.push_back({alert, std::move(completion)});
    }
};

// The source name is "name-" plus the id, which is why the panel tests expect a second device
// label reading "name-s1". The permission and requested-permission values are stored unchanged.
MtgUIUserVideoPtr source(const QString& id, quint64 permission = 0, quint64 req = 0) {
    auto v = std::make_shared<MtgUIUserVideo>();
    v->sourceID = id;
    v->sourceName = "name-" + id;
    v->permission = permission;
    v->reqPermission = req;
    return v;
}

// Distance of a widget's bottom edge above its parent's bottom edge.
int offsetOf(const QWidget* w) { return w->parentWidget()->height() - (w->geometry().bottom() + 1); }

// Each test gets a fresh module and kit in which the local user, uid 100, starts as host. Kit
// calls are recorded in control->calls, engine calls in engine, and sheets in sheets.
class PermTest : public ::testing::Test {
protected:
    // Creates the process's one QApplication. argc and argv are static because QApplication keeps
    // referring to them for its whole life. The guard stops a second suite from constructing
    // another one.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_uiperm_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    // Order matters: the hook and the alert runner are installed before the module exists, so
    // nothing it does early escapes the recorders. perm is read only after the meeting is joined.
    void SetUp() override {
        setStore(100, 100);
        MtgEngineMgr::shared()._mtgToken = std::make_shared<MtgToken>();
        // Every engine call except updateExcludeShareFilter is recorded, so expectations on engine
        // list only the calls a test provokes.
        MtgUIUserListUIModule::setEngineCallHook([this](const QString& call) {
            if (call != "updateExcludeShareFilter") engine << call;
        });
        // Makes every sheet the code begins land in sheets.sheets. Because sheets is declared
        // before kit, it outlives the kit that may refer to it.
        AlertRunner::setCurrent(&sheets);
        control = std::make_shared<RecordingControlKit>();
        control->hostUid_ = 100;
        // The raw module pointer is taken before ownership moves into the kit. It stays valid only
        // while kit lives, which is why TearDown resets kit first.
        auto m = std::make_unique<MtgUIUserListUIModule>(control);
        module = m.get();
        kit = std::make_unique<MtgUIUserListKitImpl>(control, std::move(m));
        kit->onJoinMeeting(100, 1, "Me", "me", 0);
        // The manual clock is moved on after joining, here and in join(), before any row is read.
        clock.clock.advance(1000);
        // Assumes the module's permission set module is a MtgUIPermissionSetModule; the tests
        // reach its popovers and controllers through this pointer.
        perm = static_cast<MtgUIPermissionSetModule*>(module->_permissionSetModule.get());
    }
    // The kit, and with it the module and its popovers, goes first, while the alert runner and the
    // hook are still installed. The language override and the store are then reset. The shared
    // self user's sources are cleared because the own request window test puts cameras on it and
    // that user outlives the fixture.
    void TearDown() override {
        kit.reset();
        AlertRunner::setCurrent(nullptr);
        MtgUIUserListUIModule::setEngineCallHook(nullptr);
        QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
        setStore(0, 0);
        MtgEngineMgr::shared()._selfUser->vctVideoInfo.clear();
    }
    // Returns the participant as the list holds him, found through his row index. His name "User
    // <uid>" is what the moving-rows test matches on.
    MtgUIUserPtr join(qint64 uid, quint8 type = 0, quint8 client = 1) {
        kit->onUserJoin(uid, client, QStringLiteral("User %1").arg(uid), "u", type);
        clock.clock.advance(1000);
        return module->userAtRow(kit->indexOfUser(uid));
    }
    // The local user is a plain participant from here on.
    void becomePlain() {
        // Store and kit change together: the local user stays 100 and the host becomes 5.
        setStore(100, 5);
        control->hostUid_ = 5;
    }

    // Declared first, so it is constructed before, and destroyed after, every other member.
    ScopedManualClock clock;
    SheetRunner sheets;
    QStringList engine;
    std::shared_ptr<RecordingControlKit> control;
    MtgUIUserListUIModule* module = nullptr;
    MtgUIPermissionSetModule* perm = nullptr;
    // Declared last, so it is destroyed first among the members, before the control kit and the
    // recorders it uses.
    std::unique_ptr<MtgUIUserListKitImpl> kit;
};

// One popover and one controller are reused across all rows of the table, so each show must lay
// the panel out again for the new participant and source count.
TEST_F(PermTest, PermissionPanelLayoutByKindAndSources) {
    struct Case {
        const char* name;
        qint64 uid;
        quint8 type;
        int sources;
        int height, audio, host;
        bool ordinaryRows, rename, kick;
    };
    // Heights grow with sources by different steps: ordinary 340 to 395 (+55), host 180 to 285
    // (+105), assistant 270 to 335 for three sources (+65).
    const std::vector<Case> cases = {
        {"host, 1 source", 100, 0, 1, 180, 60, 20, false, false, false},
        {"host, 2 sources", 100, 0, 2, 285, 100, 60, false, false, false},
        {"assistant, 0", 7, 2, 0, 270, 150, 105, false, true, true},
        {"assistant, 3", 7, 2, 3, 335, 150, 105, false, true, true},
        {"ordinary, 1", 8, 0, 1, 340, 215, 175, true, true, true},
        {"ordinary, 2", 8, 0, 2, 395, 215, 175, true, true, true},
    };
    // uid 7 joins with type 2 and uid 8 with the default type, matching the assistant and ordinary
    // cases.
    join(7, 2);
    join(8);
    auto* vc = perm->userPermissionSetVC();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = module->userAtRow(kit->indexOfUser(c.uid));
        ASSERT_TRUE(u);
        u->vctVideoInfo.clear();
        for (int i = 0; i < c.sources; ++i) u->vctVideoInfo.push_back(source(QString("s%1").arg(i), i == 0 ? 2 : 0));
        perm->showUserPermissionSet(u);
        EXPECT_TRUE(perm->userPermissionSetPop()->isVisible());
        // The width is fixed at 280; only the height depends on kind and sources.
        EXPECT_EQ(perm->userPermissionSetPop()->size(), QSize(280, c.height));
        EXPECT_EQ(offsetOf(vc->_setAudioLabel), c.audio);
        EXPECT_EQ(offsetOf(vc->_setHostLabel), c.host);
        EXPECT_EQ(vc->_setWhiteboardLabel->isVisibleTo(vc), c.ordinaryRows);
        EXPECT_EQ(vc->_setScreenShareSwitch->isVisibleTo(vc), c.ordinaryRows);
        if (c.ordinaryRows) {
            // For an ordinary participant these offsets are the same with one source or two, and
            // so is the audio offset of 215. The extra height therefore sits above the audio row.
            EXPECT_EQ(offsetOf(vc->_setWhiteboardLabel), 135);
            EXPECT_EQ(offsetOf(vc->_setScreenShareLabel), 95);
        }
        EXPECT_EQ(vc->_modifyDisplayNameBtn->isVisibleTo(vc), c.rename);
        EXPECT_EQ(vc->_kickOutBtn->isVisibleTo(vc), c.kick);
        // Video row: a placeholder without sources; one switch on the label's row; two source rows.
        EXPECT_EQ(vc->_fakeVideoSwitch->isVisibleTo(vc), c.sources == 0);
        EXPECT_EQ(vc->_videoSwitchOne->isVisibleTo(vc), c.sources >= 1);
        EXPECT_EQ(vc->_videoSwitchTwo->isVisibleTo(vc), c.sources >= 2);
        EXPECT_EQ(vc->_deviceLabelOne->isVisibleTo(vc), c.sources >= 2);
        EXPECT_EQ(vc->_setVideoLabel->property("dimmed").toBool(), c.sources == 0);
        if (c.sources >= 1) {
            EXPECT_TRUE(vc->_videoSwitchOne->checked());
            // With two sources, switch one moves onto the first device label's row; with one, it
            // stays on the video label's row. The 1 pixel tolerance allows for rounding of the
            // centres.
            const QWidget* row = c.sources >= 2 ? vc->_deviceLabelOne.data() : vc->_setVideoLabel.data();
            EXPECT_NEAR(vc->_videoSwitchOne->geometry().center().y(), row->geometry().center().y(), 1);
        }
        if (c.sources >= 2) {
            EXPECT_EQ(vc->_deviceLabelTwo->text(), "name-s1");
        }
    }
    // The own entry when not host: rename but no kick-out.
    control->hostUid_ = 5;
    // Host moves to 5 in both the kit and the store before the own entry is shown.
    setStore(100, 5);
    perm->showUserPermissionSet(module->userAtRow(kit->indexOfUser(100)));
    EXPECT_TRUE(vc->_modifyDisplayNameBtn->isVisibleTo(vc));
    EXPECT_FALSE(vc->_kickOutBtn->isVisibleTo(vc));
}

// Checks the panel's rules as a pure function of a bare MtgUIUser and the host flag, with no
// widgets involved.
TEST_F(PermTest, SwitchRules) {
    using permrules::SwitchState;
    struct Case {
        const char* name;
        qint64 status;
        quint64 permission;
        quint8 client;
        bool isHost;
        SwitchState audio, host, wb, ss;
        bool muteEnabled;
        const char* muteKey;
    };
    const std::vector<Case> cases = {
        {"no microphone, right held", 0, 1, 1, false, {false, false, true}, {false, true, true}, {false, true, true},
         {false, true, true}, true, "userList_btn_relieveMute"},
        {"microphone on", 4 | 0x10, 1 | 8 | 0x10, 1, false, {true, true, true}, {false, true, true}, {true, true, true},
         {true, true, true}, true, "userList_btn_mute"},
        {"no audio right", 4, 0, 1, false, {false, true, true}, {false, true, true}, {false, true, true},
         {false, true, true}, false, "userList_btn_mute"},
        {"client 2", 4, 8 | 0x10, 2, false, {false, true, true}, {false, true, true}, {false, false, true},
         {true, true, true}, false, "userList_btn_mute"},
        {"client 5", 4, 8 | 0x10, 5, false, {false, true, true}, {false, false, true}, {false, false, true},
         {false, false, true}, false, "userList_btn_mute"},
        {"host", 4, 1, 1, true, {true, true, true}, {true, false, true}, {false, true, true}, {false, true, true}, true,
         "userList_btn_relieveMute"},
    };
    // Compares the three SwitchState fields one by one, so each table entry must match on, enabled
    // and visible.
    auto eq = [](const SwitchState& a, const SwitchState& b) {
        return a.on == b.on && a.enabled == b.enabled && a.visible == b.visible;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh user for every case, so no status, permission or client type carries over
        // between rows.
        MtgUIUser u;
        u.status = c.status;
        u.permission = c.permission;
        u.clientType = c.client;
        const auto s = permrules::permissionPanelState(u, c.isHost);
        EXPECT_TRUE(eq(s.audio, c.audio));
        EXPECT_TRUE(eq(s.host, c.host));
        EXPECT_TRUE(eq(s.whiteboard, c.wb));
        EXPECT_TRUE(eq(s.screenShare, c.ss));
        // Derived from the status instead of the table: status 0 expects the audio label dimmed,
        // while 4 and 4|0x10 expect it not dimmed.
        EXPECT_EQ(s.audioLabelDimmed, !(c.status & 4));
        EXPECT_EQ(s.muteEnabled, c.muteEnabled);
        EXPECT_EQ(s.muteTitleKey, c.muteKey);
    }
}

TEST_F(PermTest, PermissionPanelSwitchesCallTheKit) {
    auto u = join(8);
    u->status = 4;
    // Source "a" has permission 0 and "b" has 2. The first video switch therefore acts on "a" and
    // the second on "b".
    u->vctVideoInfo = {source("a"), source("b", 2)};
    perm->showUserPermissionSet(u);
    auto* vc = perm->userPermissionSetVC();
    vc->p_videoChange1(true);
    vc->p_videoChange2(false);
    vc->p_audioChange(true);
    vc->p_wbChange(true);
    vc->p_screenShareChange(false);
    // Each switch maps to one kit call on uid 8: audio adds 1, whiteboard adds 8, and screen share
    // off removes 16, in the order pressed.
    EXPECT_EQ(control->calls, (QStringList{"addVideoPermission 8 a", "removeVideoPermission 8 b", "addPermission 8 1",
                                           "addPermission 8 8", "removePermission 8 16"}));
    control->calls.clear();
    // Host transfer: presenter first, then host; the popover closes.
    vc->p_hostChange(true);
    // The presenter is set before the host, and both are recorded before the popover is checked as
    // closed.
    EXPECT_EQ(control->calls, (QStringList{"setPresenter 8", "setHost 8"}));
    EXPECT_FALSE(perm->userPermissionSetPop()->isVisible());
    // Mute: a remote participant through the remote calls, never forced; the own microphone directly.
    u->status = 4 | 0x10;
    perm->showUserPermissionSet(u);
    vc->p_mute();
    auto self = module->userAtRow(kit->indexOfUser(100));
    // Status 4 on the local user makes the same mute button call "openAudio" on the engine.
    self->status = 4;
    perm->showUserPermissionSet(self);
    vc->p_mute();
    EXPECT_EQ(engine, (QStringList{"closeRemoteAudio 8 0", "openAudio"}));
    // Rename posts the participant to the meeting window.
    MtgUIUserPtr renamed;
    QObject target;
    NotificationCenter::defaultCenter().observe(&target, MtgUIEvent::modifyDisplayName,
                                                [&](const MtgNotification& n) { renamed = n.object.value<MtgUIUserPtr>(); });
    perm->showUserPermissionSet(u);
    vc->p_modifyDisplayName();
    NotificationCenter::defaultCenter().unregister(&target);
    // The notification carries the same shared participant pointer that the popover was opened
    // for.
    EXPECT_EQ(renamed, u);
}

// Only the source at index 1 requests video (2), so the second row shows a request flag and the
// first row never does.
TEST_F(PermTest, RequestPanelBySourcesAndLanguage) {
    auto u = join(8);
    struct Case {
        const char* name;
        int sources;
        qint64 status;
        QSize size;
    };
    // A third source adds no height: two and three sources both give 360 by 239, and zero or one
    // give 180.
    const std::vector<Case> cases = {
        {"none, no microphone", 0, 0, {360, 180}},
        {"one", 1, 4, {360, 180}},
        {"two", 2, 4, {360, 239}},
        {"three", 3, 4, {360, 239}},
    };
    auto* vc = perm->userReqVC();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u->status = c.status;
        // The audio request flag must show even in the first case, where status 0 leaves the
        // switch disabled.
        u->reqPermission = 1;  // asked for audio, even without a microphone
        u->permission = 1;
        u->vctVideoInfo.clear();
        for (int i = 0; i < c.sources; ++i) u->vctVideoInfo.push_back(source(QString("s%1").arg(i), 0, i == 1 ? 2 : 0));
        perm->showUserReqSet(u);
        EXPECT_EQ(perm->userReqPop()->size(), c.size);
        EXPECT_TRUE(vc->_audioReqFlag->isVisibleTo(vc));
        // The switch is enabled and on exactly when the status is 4, although permission is 1 in
        // every case.
        EXPECT_EQ(vc->_audioSwitch->isEnabled(), c.status == 4);
        EXPECT_EQ(vc->_audioSwitch->checked(), c.status == 4);
        EXPECT_EQ(vc->_fakeVideoSwitch->isVisibleTo(vc), c.sources == 0);
        EXPECT_EQ(vc->_videoLabel->property("dimmed").toBool(), c.sources == 0);
        EXPECT_EQ(vc->_videoSwitchOne->isVisibleTo(vc), c.sources >= 1);
        EXPECT_EQ(vc->_deviceLabelOne->isVisibleTo(vc), c.sources >= 2);
        EXPECT_EQ(vc->_videoReqFlagTwo->isVisibleTo(vc), c.sources >= 2);
        EXPECT_FALSE(vc->_videoReqFlagOne->isVisibleTo(vc));
        if (c.sources == 1) {
            EXPECT_NEAR(vc->_videoSwitchOne->geometry().center().y(), vc->_videoLabel->geometry().center().y(), 1);
        }
        if (c.sources >= 2) {
            EXPECT_EQ(vc->_deviceLabelTwo->text(), "name-s1");
        }
    }
    // The default-language geometry is read from the controller the loop used.
    EXPECT_EQ(vc->_nameLabel->geometry(), QRect(64, 8, 63, 20));
    EXPECT_EQ(vc->_requestLabel->width(), 170);
    QuilloLanguage::setSimplifiedChineseForTests(true);
    // Built after the language switch, so its constructor lays the labels out for Simplified
    // Chinese. TearDown clears the override.
    MtgUIUserReqSetVC zh;
    EXPECT_EQ(zh._nameLabel->x(), 104);
    EXPECT_EQ(zh._requestLabel->geometry(), QRect(167, 8, 84, 20));
}

// The request popover opens at the pointer over the meeting's window, else over the middle of that window
// (never in a corner of the screen).
TEST_F(PermTest, RequestPopoverOpensOverItsWindow) {
    // The window spans x 300 to 900 and y 200 to 600 on screen.
    QWidget window;
    window.setGeometry(300, 200, 600, 400);
    window.show();
    const QPointer<QWidget> before = perm->parentWindow;
    perm->parentWindow = &window;
    auto u = join(7);
    u->reqPermission = 1;
    // The pointer is outside the window, so the popover must land over the window instead of at
    // the pointer. Some platforms cannot move the pointer, hence the skip.
    QCursor::setPos(2, 2);
    if (QCursor::pos() != QPoint(2, 2)) GTEST_SKIP() << "the platform does not move the pointer";
    perm->showUserReqSet(u);
    const QRect pop = perm->userReqPop()->geometry();
    EXPECT_TRUE(window.frameGeometry().contains(pop.center())) << pop.x() << "," << pop.y();
    // The pointer is now inside the window, so the popover centres on it 2 pixels to the left.
    // With the request popover's width of 360, that is 600 - 2 - 180 = 418.
    QCursor::setPos(600, 500);
    perm->showUserReqSet(u);
    EXPECT_EQ(perm->userReqPop()->x(), 600 - 2 - perm->userReqPop()->width() / 2);
    perm->userReqPop()->close();
    perm->parentWindow = before;
}

// The request popover's switch and its refusal on close act on its own participant, whatever popover was
// opened after it.
TEST_F(PermTest, EachPanelActsOnItsOwnParticipant) {
    auto a = join(7);
    auto b = join(8);
    a->status = b->status = 4;
    a->reqPermission = 1;
    a->vctVideoInfo = {source("ca", 0, 2)};
    // Both popovers can be up at once, so each controller must keep its own participant instead of
    // the last one shown.
    perm->showUserReqSet(a);
    perm->showUserPermissionSet(b);
    EXPECT_TRUE(perm->userReqPop()->isVisible());
    perm->userReqVC()->p_audioChange(true);
    perm->userReqVC()->p_videoChange1(true);
    perm->userPermissionSetVC()->p_audioChange(false);
    // The request switches act on 7, including source "ca", and the permission switch acts on 8.
    EXPECT_EQ(control->calls, (QStringList{"addPermission 7 1", "addVideoPermission 7 ca", "removePermission 8 1"}));
    control->calls.clear();
    // Opening the request popover again moves it and refuses nothing; closing it refuses A's requests.
    perm->showUserReqSet(a);
    EXPECT_TRUE(control->calls.isEmpty());
    perm->userReqPop()->close();
    // Closing refuses every pending request of 7: audio (1) and the video of "ca", the one source
    // with a request.
    EXPECT_EQ(control->calls, (QStringList{"refuseReqPermission 7 1", "refuseReqVideoPermission 7 ca"}));
    control->calls.clear();
    // A participant who leaves: only the popovers showing him close.
    perm->showUserReqSet(a);
    perm->showUserPermissionSet(b);
    // uid 9 is shown in neither popover, so neither closes.
    perm->onUserLeave(9);
    EXPECT_TRUE(perm->userReqPop()->isVisible());
    perm->onUserLeave(7);
    EXPECT_FALSE(perm->userReqPop()->isVisible());
    EXPECT_TRUE(perm->userPermissionSetPop()->isVisible());
    // Closing because 7 left refuses his requests just as a manual close does.
    EXPECT_EQ(control->calls, (QStringList{"refuseReqPermission 7 1", "refuseReqVideoPermission 7 ca"}));
    perm->onUserLeave(8);
    EXPECT_FALSE(perm->userPermissionSetPop()->isVisible());
}

// Popovers opened from a row on screen act on the participant the row showed, while others join, leave and
// move rows around them (and a row's buttons, found where the participant now stands, act on him too).
TEST_F(PermTest, PopoversKeepTheirParticipantWhileRowsMove) {
    // The local user is made host before the list is shown, so the row buttons are live.
    kit->onModifyHost(0, 100);
    kit->showUserList();
    for (qint64 uid = 20; uid < 26; ++uid) join(uid);
    // Gives 23 an audio status and a pending audio request, so his row shows the request mark that
    // is clicked next.
    kit->onRemoteAudioStatus(23, 3);
    kit->onModifyReqPermission(23, 1);
    clock.clock.advance(1000);
    auto* row = module->revealRow(kit->indexOfUser(23));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->userInfo->uid, 23);
    // Opens the request popover from the row on screen. The row widget may later show someone
    // else.
    row->reqMarkBtn->click();
    ASSERT_TRUE(perm->userReqPop()->isVisible());
    const QString shownName = perm->userReqVC()->_nameLabel->text();
    EXPECT_TRUE(shownName.startsWith("User 23")) << shownName.toStdString();
    row->moreBtn->click();  // the permission popover too
    ASSERT_TRUE(perm->userPermissionSetPop()->isVisible());

    // Rows come and go above and below, hands move others to the top, names change order.
    kit->onUserLeave(20);
    // Two users above 23 leave and two others join with names that sort first. 24 raises a hand,
    // and 25 is renamed, so 23's index changes.
    kit->onUserLeave(21);
    kit->onUserJoin(30, 1, "Aaron", "u", 0);
    kit->onUserJoin(31, 1, "Aby", "u", 0);
    kit->onHandsUp(24, 1, 3);
    kit->onModifyDisplayName(25, "Aa");
    clock.clock.advance(1000);
    // Forces the row layout now, so reused row widgets take their new participants before the
    // checks.
    module->layoutCellsNow();
    ASSERT_TRUE(perm->userReqPop()->isVisible());
    EXPECT_EQ(perm->userReqVC()->user()->uid, 23);
    EXPECT_EQ(perm->userReqVC()->_nameLabel->text(), shownName);
    control->calls.clear();
    perm->userReqVC()->p_audioChange(true);
    perm->userPermissionSetVC()->p_audioChange(true);
    // Both popovers still act on 23 after the churn.
    EXPECT_EQ(control->calls, (QStringList{"addPermission 23 1", "addPermission 23 1"}));

    control->calls.clear();
    // The row is looked up again by 23's current index; its own button must also act on 23.
    row = module->revealRow(kit->indexOfUser(23));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->userInfo->uid, 23);
    row->audioPermissionBtn->click();
    EXPECT_EQ(control->calls, QStringList{"addPermission 23 1"});
}

TEST_F(PermTest, KickOutSheet) {
    auto a = join(7);
    auto b = join(8);
    perm->showUserPermissionSet(a);
    // The second press while a sheet is pending must not begin another one, hence exactly one
    // sheet.
    perm->UserPermissionSet_kickOut();
    perm->UserPermissionSet_kickOut();  // a second press while the sheet is up
    ASSERT_EQ(sheets.sheets.size(), 1u);
    EXPECT_EQ(sheets.sheets[0].alert->buttons.size(), 2u);
    // The second button cancels: no kit call, and the click flag is cleared.
    sheets.answer(AlertRunner::kFirstButton + 1);  // cancel
    EXPECT_TRUE(control->calls.isEmpty());
    EXPECT_FALSE(perm->isClickKickBtn());
    // A new sheet for A; B's popover opened meanwhile; confirming removes A, the one the sheet was for.
    perm->UserPermissionSet_kickOut();
    ASSERT_EQ(sheets.sheets.size(), 1u);
    // B's popover opens while A's sheet is pending; confirming must still remove A, uid 7.
    perm->showUserPermissionSet(b);
    sheets.answer(AlertRunner::kFirstButton);
    EXPECT_EQ(control->calls, (QStringList{"kickOut 7"}));
    EXPECT_FALSE(perm->userPermissionSetPop()->isVisible());
    EXPECT_FALSE(perm->isKickAlert());
    // Closed some other way: no call, the next press opens a sheet again.
    perm->showUserPermissionSet(b);
    perm->UserPermissionSet_kickOut();
    // An abort is neither button, so no kit call follows, and a later press begins a new sheet,
    // leaving one pending.
    sheets.answer(AlertRunner::kModalResponseAbort);
    EXPECT_TRUE(perm->isKickAlert());
    perm->UserPermissionSet_kickOut();
    EXPECT_EQ(sheets.sheets.size(), 1u);
    // The role lost while the sheet is up: confirming sends nothing.
    becomePlain();
    sheets.answer(AlertRunner::kFirstButton);
    EXPECT_EQ(control->calls, (QStringList{"kickOut 7"}));
}

TEST_F(PermTest, PlainParticipantCallsNothing) {
    auto a = join(7);
    a->status = 4 | 0x10;
    a->reqPermission = 1;
    a->vctVideoInfo = {source("ca", 0, 2), source("cb")};
    // Both popovers are opened while still host, then the role is dropped, so every check below
    // runs in panels that were built for a host.
    perm->showUserPermissionSet(a);
    perm->showUserReqSet(a);
    becomePlain();
    auto* p = perm->userPermissionSetVC();
    auto* r = perm->userReqVC();
    int renamed = 0;
    QObject target;
    NotificationCenter::defaultCenter().observe(&target, MtgUIEvent::modifyDisplayName,
                                                [&](const MtgNotification&) { ++renamed; });
    p->p_videoChange1(true);
    p->p_videoChange2(true);
    p->p_audioChange(true);
    p->p_wbChange(true);
    p->p_screenShareChange(true);
    p->p_mute();
    p->p_modifyDisplayName();
    p->p_kickOut();
    r->p_audioChange(true);
    r->p_videoChange1(true);
    r->p_videoChange2(true);
    perm->userReqPop()->close();  // no refusal either
    p->p_hostChange(true);
    // Module-level toggles are covered as well as the popover handlers.
    module->allAudioClicked(false);
    module->allVideoClicked(false);
    module->changeAudioPermission(a, true);
    module->changeVideoPermission(a, false);
    NotificationCenter::defaultCenter().unregister(&target);
    // Every recorder must stay empty: kit calls, engine calls, sheets and rename notifications. A
    // failure prints the calls made.
    EXPECT_TRUE(control->calls.isEmpty()) << control->calls.join(", ").toStdString();
    EXPECT_TRUE(engine.isEmpty()) << engine.join(", ").toStdString();
    EXPECT_TRUE(sheets.sheets.empty());
    EXPECT_EQ(renamed, 0);
}

TEST_F(PermTest, OwnRequestWindowThroughARequestsLife) {
    // The own request window is for a plain participant, so the role is dropped first.
    becomePlain();
    auto self = MtgEngineMgr::shared()._selfUser;
    auto* wc = perm->selfReqWC();
    auto* list = module->userListWC();
    list->setGeometry(100, 200, 300, 600);
    // No camera: 319 × 122, the video button disabled; centred, lower edge 73 above the list's.
    module->p_apply();
    ASSERT_TRUE(wc->isVisible());
    EXPECT_EQ(wc->objectName(), "selfReqlWindow");
    EXPECT_EQ(wc->size(), QSize(319, 122));
    const QRect lf = list->frameGeometry();
    // Centred on the list's frame. For a frame at x 100 with width 300, this is 100 + (300 - 319)
    // / 2 = 91, with integer division truncating.
    EXPECT_EQ(wc->geometry().x(), lf.x() + (lf.width() - 319) / 2);
    EXPECT_EQ(wc->geometry().bottom() + 1, lf.bottom() + 1 - 73);
    EXPECT_FALSE(wc->_reqVideoBtn1->isEnabled());

    // Audio: ask, pending, give up, ask again, granted.
    wc->_reqAudioBtn->click();
    // Each press is recorded as a kit call. The button's text and check state follow only the
    // state passed to updateSelfReqAudio.
    EXPECT_EQ(control->calls, (QStringList{"reqPermission 1"}));
    self->reqPermission = 1;
    perm->updateSelfReqAudio(self);
    EXPECT_EQ(wc->_reqAudioBtn->text(), localizedString("userList_btn_hasReq"));
    EXPECT_TRUE(wc->_reqAudioBtn->isChecked());
    // A press while the request is pending gives it up.
    wc->_reqAudioBtn->click();
    self->reqPermission = 0;
    perm->updateSelfReqAudio(self);
    EXPECT_EQ(wc->_reqAudioBtn->text(), localizedString("userList_btn_needReq"));
    wc->_reqAudioBtn->click();
    self->reqPermission = 0;
    self->permission = 1;
    // Granted: no request, but permission 1, gives the enabled text with the button checked.
    perm->updateSelfReqAudio(self);
    EXPECT_EQ(wc->_reqAudioBtn->text(), localizedString("userList_btn_reqEnable"));
    EXPECT_TRUE(wc->_reqAudioBtn->isChecked());
    wc->_reqAudioBtn->click();  // the held right's next press gives up
    EXPECT_EQ(control->calls,
              (QStringList{"reqPermission 1", "giveupReqPermission 1", "reqPermission 1", "giveupReqPermission 1"}));
    control->calls.clear();

    // Two cameras: 319 × 192 growing at the top; rows follow their sources by id.
    const int bottom = wc->geometry().bottom();
    self->vctVideoInfo = {source("c1"), source("c2")};
    perm->updateSelfReqWindow();
    EXPECT_EQ(wc->size(), QSize(319, 192));
    EXPECT_EQ(wc->geometry().bottom(), bottom);
    EXPECT_TRUE(wc->_deviceLabelTwo->isVisibleTo(wc));
    // Requests c2 through the second button. The sources are then swapped, and the second button
    // still shows c2's pending state, because rows follow sources by id and not by position.
    wc->_reqVideoBtn2->click();
    std::swap(self->vctVideoInfo[0], self->vctVideoInfo[1]);
    self->vctVideoInfo[0]->reqPermission = 2;  // c2 now first
    perm->updateSelfReqVideo(self);
    EXPECT_EQ(wc->_reqVideoBtn2->text(), localizedString("userList_btn_hasReq"));
    EXPECT_EQ(wc->_reqVideoBtn1->text(), localizedString("userList_btn_needReq"));
    // Down to the second camera alone: it becomes the first button's source.
    self->vctVideoInfo = {source("c2")};
    // Back to one camera; c2, the survivor, moves to the first button and the second button hides.
    perm->updateSelfReqWindow();
    EXPECT_EQ(wc->size(), QSize(319, 122));
    EXPECT_EQ(wc->sourceID1(), "c2");
    EXPECT_FALSE(wc->_reqVideoBtn2->isVisibleTo(wc));
    wc->_reqVideoBtn1->click();
    // Both presses, through button 2 before and button 1 now, requested c2.
    EXPECT_EQ(control->calls, (QStringList{"reqVideoPermission c2", "reqVideoPermission c2"}));

    // A press in the table closes it; the list window's closing too.
    module->userListMouseDown();
    EXPECT_FALSE(wc->isVisible());
    module->p_apply();
    ASSERT_TRUE(wc->isVisible());
    list->closeWindow();
    EXPECT_FALSE(wc->isVisible());
}

}  // namespace
