// Sharing in the meeting UI on the meeting kit's fake engine and the manual clock (offscreen Qt platform):
// the floating toolbar's arithmetic, the share record and its notifications, the toolbar's roles, clicks
// and timers, viewing another participant's share, the whiteboard's pages and the sharing bridge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

#include "LocalizedString.h"
#include "MtgUIAntKitImpl.h"
#include "QuilloKitCalls.h"
#include "QuilloLanguage.h"
#include "store_fixture.h"
#include "ui/ant/MtgUIScreenShareImpl.h"
#include "ui/ant/MtgUIScreenShareToolWC.h"
#include "ui/ant/MtgUIWhiteBoardImpl.h"
#include "MtgAnnotationViews.h"
#include "ui/ant/ScreenShareGeometry.h"
#include "ui/mainUI/MeetingWindowFullScreen.h"

namespace {

using ssgeom::Frame;

// ----- the arithmetic -----

TEST(ShareGeometry, ClockShowsServerTimeWhateverTheLocalOffset) {
    struct Case {
        qint64 localNow, offset;
        quint64 start;
        const char* text;
    };
    const Case cases[] = {
        {1000, 0, 900, " 00:01:40"},        // 100 s since the start
        {1030, 30, 900, " 00:01:40"},       // local clock 30 s ahead of the server
        {970, -30, 900, " 00:01:40"},       // 30 s behind
        {1030, 30, 1001, " 00:00:00"},      // the server is still before the start
        {970, -30, 1001, " 00:00:00"},
        {100001, 0, 1, " 27:46:40"},        // hours are not wrapped
        {3724, 0, 1, " 01:02:03"},
        {1765700000, 0, 0, " 00:00:00"},    // no start time (0): no clock since 1970
    };
    for (const Case& c : cases)
        EXPECT_EQ(ssgeom::clockText(ssgeom::elapsedSeconds(c.localNow, c.offset, c.start)), QString::fromLatin1(c.text))
            << c.localNow << " " << c.offset << " " << c.start;
}

TEST(ShareGeometry, ToolbarFramesDefaultClampFurl) {
    EXPECT_EQ(ssgeom::defaultToolbarFrame(QSizeF(1440, 900)), (Frame{530, 840, 380, 58}));
    EXPECT_EQ(ssgeom::defaultToolbarFrame(std::nullopt), (Frame{-190, -60, 380, 58}));

    struct Case {
        Frame moved, expected;
    };
    const Case clamp[] = {
        {{1200, 400, 380, 58}, {1040, 400, 380, 58}},  // off the right edge: x = W - 400
        {{-30, 400, 380, 58}, {0, 400, 380, 58}},      // off the left edge
        {{100, 20, 380, 58}, {100, 58, 380, 58}},      // below its own height
        {{100, 880, 380, 58}, {100, 842, 380, 58}},    // above the top
        {{100, 400, 380, 58}, {100, 400, 380, 58}},    // inside: unchanged
        {{1200, -50, 380, 58}, {1040, -50, 380, 58}},  // only the first rule applies
    };
    for (const Case& c : clamp) EXPECT_EQ(ssgeom::clampToolbarFrame(c.moved, 1440, 900), c.expected) << c.moved.x;

    EXPECT_EQ(ssgeom::furledFrame({300, 820, 380, 58}, 900), (Frame{300, 896, 380, 58}));
    EXPECT_FALSE(ssgeom::furledFrame({300, 800, 380, 58}, 900));
    EXPECT_EQ(ssgeom::unfurledFrame({300, 896, 380, 58}, 900), (Frame{300, 842, 380, 58}));
    EXPECT_FALSE(ssgeom::unfurledFrame({300, 842, 380, 58}, 900));
    EXPECT_TRUE(ssgeom::leftThroughTop(58, 58));
    EXPECT_TRUE(ssgeom::leftThroughTop(67, 58));
    EXPECT_FALSE(ssgeom::leftThroughTop(68, 58));
    EXPECT_FALSE(ssgeom::leftThroughTop(30, 58));
    // Bottom-left frames and Qt's geometry meet at the screen's height.
    EXPECT_EQ(ssgeom::toQtRect({530, 840, 380, 58}, 900), QRect(530, 2, 380, 58));
    EXPECT_EQ(ssgeom::fromQtRect(QRect(530, 2, 380, 58), 900), (Frame{530, 840, 380, 58}));
}

TEST(ShareGeometry, ViewerSizesScrollingAndScroller) {
    EXPECT_TRUE(ssgeom::needsScrolling({2560, 1440}, {1280, 720}));
    EXPECT_FALSE(ssgeom::needsScrolling({1280, 720}, {1280, 720}));
    EXPECT_TRUE(ssgeom::needsScrolling({1000, 800}, {1280, 720}));
    EXPECT_EQ(ssgeom::rotatedResolution(1920, 1080, 90), QSizeF(1080, 1920));
    EXPECT_EQ(ssgeom::rotatedResolution(1920, 1080, 270), QSizeF(1080, 1920));
    EXPECT_EQ(ssgeom::rotatedResolution(1920, 1080, 180), QSizeF(1920, 1080));
    // 300 points right of the mouse-down point: 10 points to the left per drag event.
    EXPECT_EQ(ssgeom::dragScrollTarget({500, 200}, {300, 0}), QPointF(490, 200));
    EXPECT_EQ(ssgeom::dragScrollTarget({500, 200}, {0, 60}), QPointF(500, 202));
    for (qint64 layout : {0, 1, 3, 16}) EXPECT_TRUE(ssgeom::layoutRaisesScroller(layout)) << layout;
    for (qint64 layout : {-1, 2, 4, 17}) EXPECT_FALSE(ssgeom::layoutRaisesScroller(layout)) << layout;
    EXPECT_EQ(ssgeom::horizontalScrollerY(false, 0, 720, 15), 705);
    EXPECT_EQ(ssgeom::horizontalScrollerY(true, 0, 720, 15), 650);
    EXPECT_EQ(ssgeom::horizontalScrollerY(true, 41, 720, 15), 705);
}

// ----- the modules on the fake engine -----

class ScriptedRunner : public AlertRunner {
public:
    std::deque<std::function<int(MtgAlert&)>> answers;
    std::vector<QString> shown;

protected:
    int p_present(MtgAlert& alert, Frame&) override {
        shown.push_back(describeAlert(alert));
        if (answers.empty()) return kModalResponseAbort;
        auto fn = std::move(answers.front());
        answers.pop_front();
        return fn(alert);
    }
};

class ShareTest : public storetest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        QuilloLanguage::setSimplifiedChineseForTests(false);
        MtgUIScreenShareImpl::setCaptureProbeForTests(true);
        MtgUIScreenShareToolWC::mainScreenSize() = [] { return std::optional<QSizeF>(QSizeF(1440, 900)); };
        AlertRunner::setCurrent(&runner);
        quillokit::setCallHook([this](const QString& call) -> int64_t {
            calls.push_back(call.toStdString());
            return 0;
        });
        for (const char* name : {MtgUIEvent::onScreenShareStart, MtgUIEvent::onScreenShareStop,
                                 MtgUIEvent::SelfStartScreenShare, MtgUIEvent::showWhiteBoard,
                                 MtgUIEvent::hideWhiteBoard, MtgUIEvent::onAddWhiteBoard,
                                 MtgUIEvent::screenShareToolbarClick}) {
            NotificationCenter::defaultCenter().observe(&notes, QString::fromLatin1(name), [this](const MtgNotification& n) {
                std::string text = n.name.toStdString();
                if (n.userInfo.contains("uid")) text += " uid=" + n.userInfo.value("uid").toString().toStdString();
                if (n.userInfo.contains("timestampStart"))
                    text += " start=" + n.userInfo.value("timestampStart").toString().toStdString();
                if (n.userInfo.contains("isStart"))
                    text += std::string(" isStart=") + (n.userInfo.value("isStart").toBool() ? "true" : "false");
                if (n.object.isValid()) text += " " + n.object.toString().toStdString();
                notes.push_back(text);
            });
        }
        store->_selfUid = 1;
        store->_selfUser->uid = 1;
        store->_isOnline = true;
        MtgUserDefaultUtils::shared().store().removeObject(QStringLiteral("sSToolbarFrame"));
        MtgUserDefaultUtils::shared().store().removeObject(QStringLiteral("screenShareFullScreenStatus"));
        MtgUserDefaultUtils::shared().store().removeObject(QStringLiteral("ShowNowSpeaker"));
        control().result = 0;
    }

    void TearDown() override {
        ant.reset();
        delete meeting;
        NotificationCenter::defaultCenter().unregister(&notes);
        NotificationCenter::defaultCenter().unregister(&hooks);
        quillokit::setCallHook(nullptr);
        AlertRunner::setCurrent(nullptr);
        MtgUIScreenShareImpl::setCaptureProbeForTests(std::nullopt);
        QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
        control().result = 0;
        StoreTest::TearDown();
    }

    static kittest::FakeMtgControl& control() { return storetest::StoreFakeEngine::control(); }

    MtgUIScreenShareImpl& share() {
        if (!ant) ant = std::make_unique<MtgUIAntKitImpl>();
        return *ant->screenShare();
    }
    MtgUIWhiteBoardImpl& board() {
        if (!ant) ant = std::make_unique<MtgUIAntKitImpl>();
        return *ant->whiteBoard();
    }
    MtgUIScreenShareToolWC& toolbar() { return *share()._toolBarWC(); }

    QWidget* makeMeetingWindow() {
        meeting = new QWidget;
        meeting->setObjectName(QStringLiteral("meetingWindow"));
        meeting->resize(1280, 800);
        meeting->show();
        MeetingWindowFullScreen::watch(meeting);
        return meeting;
    }

    // A shared-screen or whiteboard tile of the video module.
    VideoItemPtr tile(qint64 uid, qint64 dataType, QSize size = QSize(1280, 720)) {
        auto item = std::make_shared<VideoItem>();
        item->dataType = dataType;
        item->isEmpetyItem = false;
        item->videoProfile = 2;
        item->userInfo = std::make_shared<MtgUIUser>();
        item->userInfo->uid = uid;
        auto* view = new MtgUIVideoNormalView(dataType);
        view->resize(size);
        view->show();
        tileViews.emplace_back(view);
        item->view = view;
        return item;
    }

    // A tile as the video module makes it: the record owns its view.
    static VideoItemPtr ownedTile(qint64 uid, qint64 dataType) {
        auto user = std::make_shared<MtgUIUser>();
        user->uid = uid;
        auto item = std::make_shared<VideoItem>(user, dataType == 1 ? "screen-default" : "whiteboard-default", dataType);
        item->videoProfile = 2;
        QWidget* view = item->view.widget();
        view->resize(1280, 720);
        view->show();
        return item;
    }

    // Runs `fn` when `name` is posted, as the video module does when it drops a shared tile.
    void onNote(const char* name, std::function<void()> fn) {
        NotificationCenter::defaultCenter().observe(&hooks, QString::fromLatin1(name), [fn](const MtgNotification&) { fn(); });
    }

    std::vector<std::string> shareCalls() { return engine->share.calls(); }
    std::vector<std::string> boardCalls() { return engine->whiteboard.calls(); }
    bool hasCall(const std::vector<std::string>& all, const std::string& c) {
        return std::find(all.begin(), all.end(), c) != all.end();
    }

    ScopedManualClock manual;
    ScriptedRunner runner;
    std::unique_ptr<MtgUIAntKitImpl> ant;
    QWidget* meeting = nullptr;
    std::vector<std::unique_ptr<QWidget>> tileViews;
    std::vector<std::string> notes;
    std::vector<std::string> calls;  // quillokit calls
    int hooks = 0;                   // the owner of onNote's observers
};

// ----- the own share -----

TEST_F(ShareTest, OwnStartInOrderAtTheDefaultFrameOnServerTime) {
    QWidget* w = makeMeetingWindow();
    control().result = 1'700'000'100;  // the server's clock (every control answer for this step)
    share();
    control().result = 0;
    control().result = 1'700'000'100;
    share().startScreenShare();
    control().result = 0;

    EXPECT_FALSE(w->isVisible()) << "the meeting window is hidden while the own screen is shared";
    EXPECT_EQ(store->_screenShareInfo, (MtgShareDataInfo{true, 1, 0, 1'700'000'100}));
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStart uid=1 start=1700000100", "SelfStartScreenShare isStart=true"}));
    EXPECT_TRUE(hasCall(shareCalls(), "startScreenShare 3 {0,0,0,0} 4 1"));
    EXPECT_TRUE(hasCall(calls, "updateExcludeShareFilter"));
    std::optional<QRectF> stored = MtgUserDefaultUtils::shared().ssToolbarFrame();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, QRectF(530, 840, 380, 58));
    EXPECT_TRUE(toolbar().window()->isVisible());
    EXPECT_EQ(toolbar().window()->objectName(), QStringLiteral("screenShareToolBarWindow"));
    EXPECT_EQ(toolbar().window()->geometry(), QRect(530, 2, 380, 58));
    EXPECT_TRUE(toolbar().sharerIsLocalUser());
    EXPECT_EQ(toolbar()._quitFullScreenBtn->property("ssTag").toLongLong(), 6) << "the sharer's button quits the share";
    EXPECT_TRUE(toolbar()._screenShareModeBtn->isHidden());

    // A window of ours that shows during the share is left out of it too.
    calls.clear();
    QWidget panel;
    panel.setObjectName(QStringLiteral("laterPanel"));
    panel.show();
    ASSERT_TRUE(kittest::spinUntil([&] { return hasCall(calls, "updateExcludeShareFilter"); }));

    // Pressing share again while sharing does nothing at all.
    const size_t before = shareCalls().size();
    notes.clear();
    share().startScreenShare();
    EXPECT_EQ(shareCalls().size(), before);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(runner.shown.empty());

    // The quit-share button stops it: kit stop, window back, the two notifications.
    toolbar().p_fullScreenBtnAction();
    EXPECT_TRUE(hasCall(shareCalls(), "stopScreenShare"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=1", "SelfStartScreenShare isStart=false"}));
    EXPECT_FALSE(store->_screenShareInfo.isExist);
    EXPECT_FALSE(toolbar().window()->isVisible());
    EXPECT_FALSE(toolbar()._bStartScreenshare);
}

TEST_F(ShareTest, OwnStartUsesTheLocalClockOnlyWithoutServerTimeAndAStoredFrame) {
    MtgUserDefaultUtils::shared().setSSToolbarFrame(100, 300, 380, 58);
    manual.clock.setWallMs(1'234'567'000);
    share().startScreenShare();
    EXPECT_EQ(store->_screenShareInfo.startTime, 1'234'567u);
    EXPECT_EQ(toolbar().frame(), (Frame{100, 300, 380, 58}));
}

TEST_F(ShareTest, ConfirmationWhileAnotherShareOrAWhiteboard) {
    share().onScreenShareStart(7, 500);
    runner.answers.push_back([](MtgAlert&) { return AlertRunner::kFirstButton + 1; });  // cancel
    notes.clear();
    share().startScreenShare();
    ASSERT_EQ(runner.shown.size(), 1u);
    EXPECT_EQ(store->_screenShareInfo.uid, 7);
    EXPECT_TRUE(notes.empty());

    runner.answers.push_back([](MtgAlert&) { return AlertRunner::kFirstButton; });
    share().startScreenShare();
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=7", "onScreenShareStart uid=1 start=1700000000",
                                               "SelfStartScreenShare isStart=true"}));
    EXPECT_TRUE(std::count(kitCalls.begin(), kitCalls.end(), "unsubscribeScreenShare 7") == 1);
    EXPECT_EQ(store->_screenShareInfo.uid, 1);

    // A whiteboard open asks too.
    share().p_stopScreenShare();
    share().p_resetScreenShareView(true);
    store->_whiteBoardInfo = {true, 0, 5, 0};
    share().startScreenShare();
    EXPECT_EQ(runner.shown.size(), 3u);
}

TEST_F(ShareTest, WithoutCaptureOnlyTheAlertAndItsFirstButtonOnlyClosesIt) {
    QWidget* w = makeMeetingWindow();
    MtgUIScreenShareImpl::setCaptureProbeForTests(false);
    runner.answers.push_back([](MtgAlert&) { return AlertRunner::kFirstButton; });
    share().startScreenShare();
    ASSERT_EQ(runner.shown.size(), 1u);
    EXPECT_TRUE(runner.shown[0].contains(QStringLiteral("X11"))) << runner.shown[0].toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(store->_screenShareInfo.isExist);
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(hasCall(shareCalls(), "startScreenShare 3 {0,0,0,0} 4 1"));
}

TEST_F(ShareTest, LeavingWithTheConfirmationUpClosesItAndNothingStarts) {
    share().onScreenShareStart(7, 500);
    runner.answers.push_back([this](MtgAlert& alert) {
        ant->onLeaveMeeting();
        EXPECT_FALSE(alert.windowVisible());
        return AlertRunner::kFirstButton;  // whatever the alert said last, the loop ended aborted
    });
    notes.clear();
    share().startScreenShare();
    EXPECT_EQ(store->_screenShareInfo.uid, 7) << "the other share stays recorded";
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "SelfStartScreenShare isStart=true"), 0);
    EXPECT_FALSE(hasCall(shareCalls(), "startScreenShare 3 {0,0,0,0} 4 1"));
}

TEST_F(ShareTest, EngineStartsStaleEqualAndZero) {
    struct Case {
        quint64 recorded, incoming;
        bool replaces;
    };
    const Case cases[] = {{200, 100, false}, {200, 200, true}, {200, 300, true}, {200, 0, true}, {0, 0, true}};
    for (const Case& c : cases) {
        share().onScreenShareStart(7, c.recorded);
        notes.clear();
        share().onScreenShareStart(9, c.incoming);
        if (c.replaces) {
            EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=7",
                                                       "onScreenShareStart uid=9 start=" + std::to_string(c.incoming)}))
                << c.recorded << " " << c.incoming;
            EXPECT_EQ(store->_screenShareInfo, (MtgShareDataInfo{true, 9, 0, c.incoming}));
        } else {
            EXPECT_TRUE(notes.empty());
            EXPECT_EQ(store->_screenShareInfo.uid, 7);
        }
        share().p_onScreenShareStop(store->_screenShareInfo.uid, true);
        EXPECT_FALSE(store->_screenShareInfo.isExist);
    }
}

TEST_F(ShareTest, EngineStartForAnotherWhileSharingStopsTheOwnShareFirst) {
    share().startScreenShare();
    notes.clear();
    share().onScreenShareStart(9, store->_screenShareInfo.startTime);
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=1", "SelfStartScreenShare isStart=false",
                                               "onScreenShareStart uid=9 start=1700000000"}));
    EXPECT_TRUE(hasCall(shareCalls(), "stopScreenShare"));
    EXPECT_EQ(store->_screenShareInfo.uid, 9);
    EXPECT_FALSE(toolbar().sharerIsLocalUser());
}

TEST_F(ShareTest, StopForAnotherUidAndEventsThroughTheKitBridge) {
    share();
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onScreenShareStart(7, 123);
    });
    ASSERT_TRUE(kittest::spinUntil([&] { return store->_screenShareInfo.uid == 7; }));
    notes.clear();
    share().p_onScreenShareStop(8, true);  // not the recorded share
    EXPECT_TRUE(notes.empty());
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) { h->onScreenShareStop(7); });
    ASSERT_TRUE(kittest::spinUntil([&] { return !store->_screenShareInfo.isExist; }));
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=7"}));
}

TEST_F(ShareTest, LeaveWhileSharingStopsTheShare) {
    share().startScreenShare();
    notes.clear();
    ant->onLeaveMeeting();
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=1", "SelfStartScreenShare isStart=false"}));
    EXPECT_TRUE(hasCall(shareCalls(), "stopScreenShare"));
    EXPECT_FALSE(toolbar().window()->isVisible());
}

// A lost connection stops the own share with the rest of the meeting's state; the meeting ready again after
// the rejoin shares it again, unless the meeting was left, holds another share by then, or the screen cannot
// be captured any more. A share being viewed is not the own one to share again.
TEST_F(ShareTest, TheOwnShareEndedByALostConnectionIsSharedAgainWhenTheMeetingIsReady) {
    const std::string start = "startScreenShare 3 {0,0,0,0} 4 1";
    const auto otherStarts = [this] {
        engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
            h->onScreenShareStart(7, 123);
        });
        ASSERT_TRUE(kittest::spinUntil([&] { return store->_screenShareInfo.uid == 7; }));
    };
    struct Case {
        const char* name;
        bool ownShare;
        std::function<void()> lose;       // instead of the lost connection
        std::function<void()> meanwhile;  // before the meeting is ready again
        bool sharedAgain;
    };
    const std::vector<Case> cases{
        {"the own share", true, nullptr, nullptr, true},
        {"left instead", true, [this] { ant->onLeaveMeeting(); }, nullptr, false},
        {"another share meanwhile", true, nullptr, otherStarts, false},
        {"no capture any more", true, nullptr,
         [] { MtgUIScreenShareImpl::setCaptureProbeForTests(false); }, false},
        {"viewing another's share", false, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtgUIScreenShareImpl::setCaptureProbeForTests(true);
        if (c.ownShare) {
            share().startScreenShare();
        } else {
            otherStarts();
        }
        const auto starts = [&] {
            const auto all = shareCalls();
            return std::count(all.begin(), all.end(), start);
        };
        const auto before = starts();
        if (c.lose) {
            c.lose();
        } else {
            ant->onDisconnect();
        }
        store->_screenShareInfo = {};  // the store's reset at a lost connection
        EXPECT_FALSE(store->_screenShareInfo.isExist);
        if (c.meanwhile) c.meanwhile();
        notes.clear();
        ant->screenShareOnMeetingReady();
        EXPECT_EQ(starts(), before + (c.sharedAgain ? 1 : 0));
        EXPECT_EQ(store->_screenShareInfo.uid == 1, c.sharedAgain);
        if (c.sharedAgain) {
            EXPECT_EQ(notes.back(), "SelfStartScreenShare isStart=true");
        }
        ant->screenShareOnMeetingReady();  // once only
        EXPECT_EQ(starts(), before + (c.sharedAgain ? 1 : 0));
        ant->onLeaveMeeting();
        store->_screenShareInfo = {};
    }
}

// ----- the toolbar -----

TEST_F(ShareTest, ToolbarTagsRolesAndClicks) {
    for (qint64 raw = 0; raw <= 9; ++raw) EXPECT_EQ(qint64(*MtgUIScreenShareToolWC::tagFromRaw(raw)), raw);
    EXPECT_FALSE(MtgUIScreenShareToolWC::tagFromRaw(10));
    EXPECT_FALSE(MtgUIScreenShareToolWC::tagFromRaw(-1));

    MtgUIScreenShareToolWC wc;
    std::vector<qint64> clicked;
    wc.toolbarClick = [&](EScreenShareToolbarTag t) { clicked.push_back(qint64(t)); };
    wc.window();
    // Built: four white-bar buttons; full-screen tag 5 (the stored setting's default is true).
    EXPECT_FALSE(wc._userListBtn->isHidden());
    EXPECT_FALSE(wc._chatBtn->isHidden());
    EXPECT_FALSE(wc._videoBtn->isHidden());
    EXPECT_FALSE(wc._screenShareModeBtn->isHidden());
    EXPECT_TRUE(wc._splitScreenBtn->isHidden());
    EXPECT_TRUE(wc._handsUpBtn->isHidden());
    EXPECT_EQ(wc._quitFullScreenBtn->property("ssTag").toLongLong(), 5);

    // Viewer of participant 7 whose meeting options have no chat: chat hidden, video right of the list.
    auto msg = std::make_shared<MtgUIMsgInfo>();
    msg->hasNotify = false;
    store->_mtgToken->setMsgInfo(msg);
    wc.start(7, 0);
    EXPECT_FALSE(wc._screenShareModeBtn->isHidden());
    EXPECT_TRUE(wc._chatBtn->isHidden());
    EXPECT_EQ(wc._videoBtn->x(), wc._userListBtn->geometry().right() + 1 + 21);
    EXPECT_EQ(wc._quitFullScreenBtn->property("ssTag").toLongLong(), 4);
    EXPECT_FALSE(wc._videoBtn->isEnabled());

    // Full-screen button: 4 -> 5 and the tag goes out; 6 leaves 5.
    wc.p_fullScreenBtnAction();
    EXPECT_EQ(wc._quitFullScreenBtn->property("ssTag").toLongLong(), 5);
    wc._quitFullScreenBtn->setProperty("ssTag", qint64(6));
    wc.p_fullScreenBtnAction();
    EXPECT_EQ(clicked, (std::vector<qint64>{4, 6}));
    EXPECT_EQ(wc._quitFullScreenBtn->property("ssTag").toLongLong(), 5);

    // Display mode: the item's tag reaches toolbarClick and the button; the tip stays away at native size.
    wc.p_changeScreenShareModeWithItem(wc._screenShareModeMenu->actions().at(1));
    EXPECT_EQ(clicked.back(), 8);
    EXPECT_TRUE(wc._screenShareModeMenu->actions().at(1)->isChecked());
    EXPECT_FALSE(wc._screenShareModeMenu->actions().at(0)->isChecked());
    wc.showScreenShareModeTip();
    EXPECT_FALSE(wc._screenShareModePop);

    // White bar: the event bus road; the chat click hides the badge; an unknown tag posts nothing.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::MessageUIHasNewMessageNotification));
    EXPECT_FALSE(wc._messageChatBageView->isHidden());
    notes.clear();
    wc.whiteBarBtnAction(9);
    wc.whiteBarBtnAction(0);
    wc.whiteBarBtnAction(12);
    EXPECT_TRUE(wc._messageChatBageView->isHidden());
    EXPECT_EQ(notes, (std::vector<std::string>{"screenShareToolbarClick 9", "screenShareToolbarClick 0"}));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::MessageUIHasNewMessageNotification));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::PresentIMChat));
    EXPECT_TRUE(wc._messageChatBageView->isHidden());

    // Hands up: the click asks the kit; another participant's hand changes nothing.
    wc.whiteBarBtnAction(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"handsUp"}));
    wc.onHandsUp(1, true);
    EXPECT_EQ(wc._handsUpBtn->property("ssImage").toString(), QStringLiteral("ovui_screenShare_btn_handsUp_selected"));
    wc.onHandsUp(7, false);
    EXPECT_EQ(wc._handsUpBtn->property("ssImage").toString(), QStringLiteral("ovui_screenShare_btn_handsUp_selected"));
}

TEST_F(ShareTest, ToolbarVideoButtonAndHandsUpByRole) {
    MtgUIScreenShareToolWC wc;
    wc.start(7, 0);  // a viewer outside full screen
    MtgUIEvent::postVideoCountChange(2);
    EXPECT_EQ(wc._videoCount, 2u);
    EXPECT_FALSE(wc._videoBtn->isEnabled()) << "a viewer outside full screen keeps the button";
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MtgUIEvent::videoCountChange), QVariant(QStringLiteral("x")));
    EXPECT_EQ(wc._videoCount, 0u);

    wc.start(1, 0);  // the sharer
    EXPECT_FALSE(wc._videoBtn->isEnabled());
    MtgUIEvent::postVideoCountChange(1);
    EXPECT_FALSE(wc._videoBtn->isEnabled());
    MtgUIEvent::postVideoCountChange(2);
    EXPECT_TRUE(wc._videoBtn->isEnabled());
    MtgUIEvent::postVideoCountChange(1);
    wc.updateVideoBtn(true);
    EXPECT_TRUE(wc._videoBtn->isEnabled());

    // Hands-up button: only with the meeting option; hidden for the host.
    wc.updateHandsUpBtn();
    EXPECT_TRUE(wc._handsUpBtn->isHidden());
    ASSERT_TRUE(store->_mtgToken->parseMeetingData(QStringLiteral(R"({"option":{"handsUp":true}})")));
    ASSERT_TRUE(store->_mtgToken->paramBool(QStringLiteral("handsUp"), false));
    wc.updateHandsUpBtn();
    EXPECT_FALSE(wc._handsUpBtn->isHidden());
    store->_hostUid = 1;
    wc.updateHandsUpBtn();
    EXPECT_TRUE(wc._handsUpBtn->isHidden());
}

TEST_F(ShareTest, ToolbarClockHideFurlAndTip) {
    control().result = 5000;  // server now
    MtgUIScreenShareToolWC wc;
    manual.clock.setWallMs(5030'000);  // local clock 30 s ahead
    store->_userListArr->push_back(std::make_shared<MtgUIUser>());
    store->_userListArr->back()->uid = 7;
    store->_userListArr->back()->displayName = QStringLiteral("<b>Ann</b>");
    wc.start(7, 4900);
    control().result = 0;
    EXPECT_EQ(wc._localAndServerTimestampDValue, 30);
    EXPECT_EQ(wc.clockLabelText(), localizedString(QStringLiteral("screenShare_label_inScreenShare")) + " 00:01:40");
    EXPECT_EQ(wc._screenShareNameLable->text(), QStringLiteral("<b>Ann</b>"));
    EXPECT_EQ(wc._screenShareNameLable->textFormat(), Qt::PlainText);
    manual.clock.advance(1000);
    EXPECT_EQ(wc.clockLabelText(), localizedString(QStringLiteral("screenShare_label_inScreenShare")) + " 00:01:41");

    // The tip shows and goes after 5 s.
    wc.setFrame({530, 840, 380, 58});
    wc.showWindow();
    wc.showScreenShareModeTip();
    ASSERT_TRUE(wc._screenShareModePop);
    EXPECT_TRUE(wc._screenShareModePop->isVisible());
    EXPECT_EQ(wc._screenShareModePop->size(), QSize(280, 72));

    // 5 s after the start: white bar hidden, toolbar furled (it sits near the top); the tip 5 s after it showed.
    manual.clock.advance(4000);
    EXPECT_TRUE(wc._screenShareModePop->isVisible());
    EXPECT_TRUE(wc._whiteView->isHidden());
    EXPECT_EQ(wc.frame(), (Frame{530, 896, 380, 58}));
    manual.clock.advance(1000);
    EXPECT_FALSE(wc._screenShareModePop->isVisible());
    // The pointer comes back: unfurled and the white bar shown.
    wc.mouseEntered();
    EXPECT_EQ(wc.frame(), (Frame{530, 842, 380, 58}));
    EXPECT_FALSE(wc._whiteView->isHidden());
    // Leaving through the top edge: only the hide.
    wc.mouseExited(QPoint(100, -3));
    manual.clock.advance(5000);
    EXPECT_TRUE(wc._whiteView->isHidden());
    EXPECT_EQ(wc.frame(), (Frame{530, 842, 380, 58}));
    // Leaving through the bottom: furled after 3 s.
    wc.mouseExited(QPoint(100, 70));
    manual.clock.advance(3000);
    EXPECT_EQ(wc.frame(), (Frame{530, 896, 380, 58}));

    // Reset: clock stopped and cleared; the white bar as it was.
    wc.reset();
    EXPECT_FALSE(wc._mtTimer.isActive());
    EXPECT_EQ(wc._startScreenShareTimestamp, 0u);
    EXPECT_EQ(wc._screenShareUid, 0);
    EXPECT_TRUE(wc._whiteView->isHidden());
}

TEST_F(ShareTest, ToolbarMovesAreClampedAndStored) {
    MtgUIScreenShareToolWC wc;
    wc.setFrame({530, 840, 380, 58});
    wc.showWindow();
    wc.window()->setGeometry(ssgeom::toQtRect({1200, 400, 380, 58}, 900));
    wc.p_ncWindwoDidMove();
    EXPECT_EQ(wc.frame(), (Frame{1040, 400, 380, 58}));
    EXPECT_EQ(*MtgUserDefaultUtils::shared().ssToolbarFrame(), QRectF(1040, 400, 380, 58));
    // The move the furl causes is neither corrected nor stored.
    wc.window()->setGeometry(ssgeom::toQtRect({300, 830, 380, 58}, 900));
    wc.p_ncWindwoDidMove();
    wc.p_furlToTop();
    QCoreApplication::processEvents();
    EXPECT_EQ(wc.frame(), (Frame{300, 896, 380, 58}));
    EXPECT_EQ(*MtgUserDefaultUtils::shared().ssToolbarFrame(), QRectF(300, 830, 380, 58));
}

TEST_F(ShareTest, MeetingWindowFullScreenAndChildWindows) {
    QWidget* w = makeMeetingWindow();
    FloatingWindow tips(QStringLiteral("tipsWindow"));
    FloatingWindow videoList(QStringLiteral("videoListWindow"));
    FloatingWindow unnamed(QString{});
    FloatingWindow settings(QStringLiteral("avSetWindow"));
    for (FloatingWindow* f : {&tips, &videoList, &unnamed}) f->attachTo(w);
    settings.show();

    MtgUIScreenShareToolWC wc;
    std::vector<qint64> clicked;
    wc.toolbarClick = [&](EScreenShareToolbarTag t) { clicked.push_back(qint64(t)); };
    wc.start(7, 0);
    store->_screenShareInfo = {true, 7, 0, 0};
    MeetingWindowFullScreen::toggleFullScreen(w);
    EXPECT_TRUE(store->meetingWindowIsFullScreen);
    EXPECT_TRUE(wc._isFullScreen);
    EXPECT_EQ(clicked, (std::vector<qint64>{4}));
    EXPECT_EQ(wc._quitFullScreenBtn->property("ssTag").toLongLong(), 5);
    EXPECT_TRUE(tips.isAttached());
    EXPECT_FALSE(videoList.isAttached());
    EXPECT_FALSE(unnamed.isAttached());
    EXPECT_FALSE(settings.isVisible());
    EXPECT_EQ(MtgUserDefaultUtils::shared().store().object(QStringLiteral("screenShareFullScreenStatus")), UserDefaults::Value(true));

    MeetingWindowFullScreen::toggleFullScreen(w);
    EXPECT_EQ(clicked, (std::vector<qint64>{4, 5}));
    ASSERT_TRUE(kittest::spinUntil([&] { return clicked.size() == 3; }));  // did exit, one turn later
    EXPECT_EQ(clicked.back(), 5);
    EXPECT_FALSE(store->meetingWindowIsFullScreen);
    EXPECT_EQ(MtgUserDefaultUtils::shared().store().object(QStringLiteral("screenShareFullScreenStatus")), UserDefaults::Value(false));

    // The participant list floats during the own share and comes back at the reset.
    FloatingWindow list(QStringLiteral("userListWindow"));
    list.show();
    adjustFloatingWindowsForShare();
    EXPECT_FALSE(list.isVisible()) << "closed with the meeting's dialogs";
    list.show();
    setWindowsFloatingLevel(QStringLiteral("userListWindow"), true);
    EXPECT_TRUE(list.isFloatingLevel());
    wc.reset();
    EXPECT_FALSE(list.isFloatingLevel());
}

// ----- viewing a shared screen -----

TEST_F(ShareTest, ViewingFitNativeDragRotationAndReset) {
    makeMeetingWindow();
    auto content = std::make_unique<QWidget>();
    share();
    ant->setParentView(content.get());
    share().onScreenShareStart(7, 100);
    EXPECT_TRUE(std::find(kitCalls.begin(), kitCalls.end(), "addOrUpdateVideoCanvas <view> 7 1 ") != kitCalls.end() ||
                std::any_of(kitCalls.begin(), kitCalls.end(), [](const std::string& c) { return c.rfind("addOrUpdateVideoCanvas <view> 7 1", 0) == 0; }));
    MtgUserDefaultUtils::shared().store().setBool(QStringLiteral("screenShareFullScreenStatus"), false);
    VideoItemPtr item = tile(7, 1);
    ant->onReciveViewChanged(item, true);
    EXPECT_TRUE(hasCall(shareCalls(), "subscribeScreenShare 7 2"));
    HighScrollerScrollView* scroll = share()._scrollView;
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->parentWidget(), item->view.widget());
    EXPECT_EQ(scroll->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_TRUE(share()._aniView->isStartAnimate());
    EXPECT_TRUE(toolbar().window()->isVisible());

    share().onFirstVideoFrame(7, 2560, 1440);
    EXPECT_FALSE(share()._aniView->isStartAnimate());
    toolbar().p_changeScreenShareModeWithItem(toolbar()._screenShareModeMenu->actions().at(1));  // native
    EXPECT_EQ(share()._forScreenStreamDragView->size(), QSize(2560, 1440));
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

    // Drag: 300 points right of the mouse-down point scrolls 10 to the left; a double click starts nothing.
    scroll->horizontalScrollBar()->setValue(500);
    share().p_mouseDownAt({100, 100}, 1);
    share().p_mouseDraggedTo({400, 100});
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 490);
    share().p_mouseDownAt({0, 0}, 2);
    EXPECT_EQ(share()._draggingPoint, QPointF(100, 100));

    // Rotation swaps; at native size the canvas follows.
    share().onScreenSizeChanged(7, 1280, 2000, 90);
    EXPECT_EQ(share()._screenShareStreamResolution, QSizeF(2000, 1280));
    EXPECT_EQ(share()._forScreenStreamDragView->size(), QSize(2000, 1280));

    // Back to fit: the canvas takes the visible area, scroll bars as needed.
    toolbar().p_changeScreenShareModeWithItem(toolbar()._screenShareModeMenu->actions().at(0));
    EXPECT_EQ(share()._forScreenStreamDragView->size(), scroll->viewport()->size());
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // Tile removed and back: unsubscribed, then subscribed again in the same tile.
    ant->onReciveViewChanged(item, false);
    EXPECT_TRUE(hasCall(shareCalls(), "unsubscribeScreenShare 7"));
    EXPECT_EQ(scroll->parentWidget(), nullptr);
    ant->onReciveViewChanged(item, true);
    EXPECT_EQ(scroll->parentWidget(), item->view.widget());

    // Full screen: over the meeting content, the tile marked popped up.
    toolbar()._quitFullScreenBtn->setProperty("ssTag", qint64(4));
    toolbar().p_fullScreenBtnAction();
    EXPECT_EQ(scroll->parentWidget(), content.get());
    EXPECT_TRUE(item->isPopUp);
    EXPECT_TRUE(store->meetingWindowIsFullScreen);

    // Tag 6 as a viewer: no own share; the reset ends the subscription and the canvas too.
    kitCalls.clear();
    share().p_onToolbarClick(EScreenShareToolbarTag::ssToolbarExitScreenScreen);
    EXPECT_TRUE(std::find(kitCalls.begin(), kitCalls.end(), "unsubscribeScreenShare 7") != kitCalls.end());
    EXPECT_TRUE(std::find(kitCalls.begin(), kitCalls.end(), "removeCanvas <view>") != kitCalls.end());
    EXPECT_EQ(scroll->parentWidget(), nullptr);
    EXPECT_FALSE(store->meetingWindowIsFullScreen) << "the full screen entered for the share is left";
    EXPECT_EQ(share()._currentScreenShareUid, 0);
    EXPECT_FALSE(toolbar().window()->isVisible());
}

TEST_F(ShareTest, FullScreenEnteredForTheShareIsLeftAtTheResetOnlyThen) {
    struct Case {
        bool fullBefore, online, leave;
        bool fullAfter;
    };
    const Case cases[] = {
        {false, true, true, false},   // entered for the share: left
        {true, true, true, true},     // already full screen before the share: stays
        {false, false, true, true},   // offline: stays
        {false, true, false, true},   // the caller keeps full screen
    };
    QWidget* w = makeMeetingWindow();
    auto content = std::make_unique<QWidget>();
    share();
    ant->setParentView(content.get());
    for (const Case& c : cases) {
        // The viewer last watched outside full screen.
        MtgUserDefaultUtils::shared().store().setBool(QStringLiteral("screenShareFullScreenStatus"), false);
        if (c.fullBefore != store->meetingWindowIsFullScreen) MeetingWindowFullScreen::toggleFullScreen(w);
        store->_isOnline = c.online;
        share().onScreenShareStart(7, 100);
        VideoItemPtr item = tile(7, 1);
        ant->onReciveViewChanged(item, true);
        // In full screen already the share attaches full screen, whatever the setting says.
        EXPECT_EQ(share()._bCurrentScreenShareIsFull, c.fullBefore);
        if (!c.fullBefore) share().p_onToolbarClick(EScreenShareToolbarTag::ssToolbarFullScreen);
        EXPECT_TRUE(store->meetingWindowIsFullScreen);
        EXPECT_EQ(share()._scrollView->parentWidget(), content.get());
        share().p_onScreenShareStop(7, c.leave);
        EXPECT_EQ(store->meetingWindowIsFullScreen, c.fullAfter) << c.fullBefore << c.online << c.leave;
        QCoreApplication::processEvents();
    }
}

TEST_F(ShareTest, AudioOnlyAndTheSharerLeaving) {
    share().onScreenShareStart(7, 100);
    VideoItemPtr item = tile(7, 1);
    ant->onReciveViewChanged(item, true);
    kitCalls.clear();
    share().onJoinOnlyAudio(true);
    EXPECT_EQ(kitCalls, (std::vector<std::string>{"unsubscribeScreenShare 7", "removeCanvas <view>"}));
    EXPECT_EQ(share()._oldCurrentScreenShareUid, 7);
    EXPECT_EQ(share()._scrollView->parentWidget(), nullptr);
    share().onJoinOnlyAudio(false);
    EXPECT_EQ(share()._currentScreenShareUid, 7);
    EXPECT_EQ(share()._oldCurrentScreenShareUid, 0);
    EXPECT_EQ(toolbar()._screenShareUid, 7);
    EXPECT_EQ(kitCalls.back().rfind("addOrUpdateVideoCanvas <view> 7 1", 0), 0u);

    notes.clear();
    share().p_onUserLeaveForStream(8);
    EXPECT_TRUE(notes.empty());
    share().p_onUserLeaveForStream(7);
    EXPECT_EQ(notes, (std::vector<std::string>{"onScreenShareStop uid=7"}));
    EXPECT_FALSE(store->_screenShareInfo.isExist);
}

TEST_F(ShareTest, ViewsOutliveATileTheVideoAreaDeletesLater) {
    MtgUserDefaultUtils::shared().store().setBool(QStringLiteral("screenShareFullScreenStatus"), false);
    share().onScreenShareStart(7, 100);
    VideoItemPtr item = tile(7, 1);
    ant->onReciveViewChanged(item, true);
    ASSERT_EQ(share()._scrollView->parentWidget(), item->view.widget());
    VideoItemPtr board = tile(0, 2);
    ant->onReciveViewChanged(board, true);
    ASSERT_EQ(ant->whiteBoard()->_whiteBoardView->parentWidget(), board->view.widget());
    for (auto& v : tileViews) v.release()->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(!item->view && !board->view);
    ASSERT_TRUE(share()._scrollView);
    ASSERT_TRUE(share()._forScreenStreamDragView);
    EXPECT_EQ(share()._scrollView->parentWidget(), nullptr);
    ASSERT_TRUE(ant->whiteBoard()->_whiteBoardView);
    // The next tile takes the same views.
    VideoItemPtr again = tile(7, 1);
    share().p_resetScreenShareView(false);
    share().onScreenShareStart(7, 200);
    ant->onReciveViewChanged(again, true);
    EXPECT_EQ(share()._scrollView->parentWidget(), again->view.widget());
}

TEST_F(ShareTest, ASecondShareShowsInItsTileAfterTheFirstEndedThere) {
    // The share ends while shown in its tile and the video area drops the tile at once: either it lets the
    // tile's record go (the module's hold is then the last one) or it deletes the tile's view itself.
    for (const bool areaDeletesView : {false, true}) {
        SCOPED_TRACE(areaDeletesView ? "the area deletes the tile's view" : "the module holds the last record");
        MtgUserDefaultUtils::shared().store().setBool(QStringLiteral("screenShareFullScreenStatus"), false);
        share().onScreenShareStart(7, 100);
        VideoItemPtr first = ownedTile(7, 1);
        ant->onReciveViewChanged(first, true);
        ASSERT_EQ(share()._scrollView->parentWidget(), first->view.widget());
        QPointer<QWidget> firstView = first->view.widget();
        onNote(MtgUIEvent::onScreenShareStop, [&] {
            if (areaDeletesView) delete firstView.data();
            else first.reset();
        });
        share().p_onScreenShareStop(7, true);
        NotificationCenter::defaultCenter().unregister(&hooks);
        first.reset();
        ASSERT_TRUE(firstView.isNull()) << "the tile is gone";
        ASSERT_TRUE(share()._scrollView) << "the scroll view went with the tile";
        ASSERT_TRUE(share()._forScreenStreamDragView) << "the canvas went with the tile";
        EXPECT_EQ(share()._scrollView->parentWidget(), nullptr);

        // The next share draws into the module's canvas, shown in its own tile.
        kitCalls.clear();
        share().onScreenShareStart(8, 200);
        EXPECT_TRUE(std::any_of(kitCalls.begin(), kitCalls.end(), [](const std::string& c) {
            return c.rfind("addOrUpdateVideoCanvas <view> 8 1", 0) == 0;
        })) << "no canvas bound for the second share";
        VideoItemPtr second = ownedTile(8, 1);
        ant->onReciveViewChanged(second, true);
        ASSERT_EQ(share()._scrollView->parentWidget(), second->view.widget());
        EXPECT_TRUE(share()._forScreenStreamDragView->isVisible());
        share().p_onScreenShareStop(8, true);
    }
}

// ----- whiteboard -----

class BoardTest : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        store->mtgWBShareKit()->onJoinRoomSuccess(1);
    }
    // Pages 10, 20, 30 arrived after meeting ready; the shown one chosen.
    void threePages(quint64 shown) {
        board().onMeetingReady();
        for (quint64 id : {10, 20, 30}) board().onWhiteboardAdd(id == 10 ? 1 : 2, id, QString(), true);
        auto info = std::make_shared<MtgSyncInfo>();
        info->docID = shown;
        board().p_onMtgSyncInfo(info);
    }
};

TEST_F(BoardTest, PagesRemovedFirstLastBeforeTheShownAndUnknown) {
    struct Case {
        quint64 shown, removed;
        quint64 nowShown;
        qint64 index;
    };
    const Case cases[] = {
        {10, 10, 20, 1},  // the shown page at 1 of 3: the new first
        {30, 30, 20, 2},  // the shown page at 3 of 3: the one at 2
        {30, 10, 30, 2},  // a page before the shown one: index back by one, same page
        {10, 30, 10, 1},  // a page after it: nothing moves
        {20, 99, 20, 2},  // unknown: nothing changes
    };
    for (const Case& c : cases) {
        board().p_clearData();
        threePages(c.shown);
        ASSERT_EQ(board()._currentWbId, c.shown);
        board().p_onWhiteboardRemove(c.removed);
        EXPECT_EQ(board()._currentWbId, c.nowShown) << c.shown << " " << c.removed;
        EXPECT_EQ(board()._wbIndex, c.index) << c.shown << " " << c.removed;
        EXPECT_EQ(board()._allPageIds[size_t(board()._wbIndex - 1)], *board()._currentWbId);
        EXPECT_EQ(board()._totalWBIndex, c.removed == 99 ? 3 : 2);
    }
}

TEST_F(BoardTest, ShowHideAndTheRecord) {
    board().onWhiteboardAdd(2, 10, QString(), true);  // before meeting ready: only recorded
    EXPECT_TRUE(notes.empty());
    board().onMeetingReady();
    EXPECT_EQ(notes, (std::vector<std::string>{"showWhiteBoard uid=0"}));
    EXPECT_EQ(store->_whiteBoardInfo, (MtgShareDataInfo{true, 0, 10, 0}));
    EXPECT_TRUE(hasCall(boardCalls(), "addCanvas"));
    EXPECT_TRUE(hasCall(boardCalls(), "setCanvasWhiteboard 10 \"#000000\""));
    board().onWhiteboardAdd(2, 20, QString(), true);
    EXPECT_EQ(notes.back(), "onAddWhiteBoard uid=0");
    EXPECT_EQ(board()._currentWbId, 10u) << "a further page leaves the shown one";

    // The tile: subscribed twice stays in the tile; unsubscribed leaves it hidden.
    VideoItemPtr item = tile(0, 2);
    ant->onReciveViewChanged(item, true);
    ant->onReciveViewChanged(item, true);
    EXPECT_EQ(board()._whiteBoardView->parentWidget(), item->view.widget());
    EXPECT_FALSE(board()._whiteBoardView->isHidden());
    ant->onReciveViewChanged(item, false);
    EXPECT_EQ(board()._whiteBoardView->parentWidget(), nullptr);
    EXPECT_TRUE(board()._whiteBoardView->isHidden());

    notes.clear();
    board().p_onWhiteboardRemove(10);
    board().p_onWhiteboardRemove(20);
    EXPECT_EQ(notes, (std::vector<std::string>{"hideWhiteBoard uid=0"}));
    EXPECT_EQ(store->_whiteBoardInfo, MtgShareDataInfo{});
    EXPECT_FALSE(board()._hasInitWB);
    board().onWhiteboardAdd(2, 40, QString(), true);
    EXPECT_EQ(notes.back(), "showWhiteBoard uid=0");
}

TEST_F(BoardTest, TheNextWhiteboardBindsTheCanvasAfterTheLastTileWentWithIt) {
    board().onMeetingReady();
    board().onWhiteboardAdd(2, 10, QString(), true);
    VideoItemPtr item = ownedTile(0, 2);
    ant->onReciveViewChanged(item, true);
    ASSERT_EQ(board()._whiteBoardView->parentWidget(), item->view.widget());
    // The video area drops the whiteboard tile when the last page goes: its record was the last hold.
    QPointer<QWidget> view = item->view.widget();
    onNote(MtgUIEvent::hideWhiteBoard, [&] { item.reset(); });
    board().p_onWhiteboardRemove(10);
    ASSERT_TRUE(view.isNull());
    ASSERT_TRUE(board()._whiteBoardView) << "the canvas went with the tile";

    notes.clear();
    board().onWhiteboardAdd(2, 20, QString(), true);
    EXPECT_EQ(notes, (std::vector<std::string>{"showWhiteBoard uid=0"}));
    EXPECT_TRUE(board()._annotationKit) << "the new whiteboard has no canvas";
    VideoItemPtr next = ownedTile(0, 2);
    ant->onReciveViewChanged(next, true);
    EXPECT_EQ(board()._whiteBoardView->parentWidget(), next->view.widget());
    EXPECT_TRUE(board()._whiteBoardView->isVisible());
}

// What a tile shows: the shares of near-white and of strongly red / blue pixels.
struct Look {
    double white = 0, red = 0, blue = 0;
};
Look look(QWidget* w) {
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Look l;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230) ++l.white;
            if (qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90) ++l.red;
            if (qBlue(c) > 150 && qRed(c) < 90 && qGreen(c) < 90) ++l.blue;
        }
    }
    const double n = double(image.width()) * image.height();
    return {l.white / n, l.red / n, l.blue / n};
}

std::string pixelAt(QWidget* w, QPoint p) {
    return QColor(w->grab(QRect(p, QSize(1, 1))).toImage().pixel(0, 0)).name().toStdString();
}

TEST_F(BoardTest, TheBoardIsAWhitePageWithThePeersAndTheOwnStrokesPaintedInTheirColourAndWidth) {
    board().onMeetingReady();
    const uint64_t id = 0x200000001ull;
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardAdd(2, id, 1920, 1080, "plan", true);
    });
    ASSERT_TRUE(kittest::spinUntil([&] { return board()._isShowWB; }));
    VideoItemPtr item = ownedTile(0, 2);  // 1280 x 720: two thirds of the page
    ant->onReciveViewChanged(item, true);
    QWidget* tileView = item->view.widget();
    Look blank = look(tileView);
    EXPECT_GT(blank.white, 0.98) << "the tile shows the white page, not its placeholder";
    EXPECT_EQ(blank.red, 0);

    // A peer's red stroke, 30 page pixels wide (20 in the tile), grown by a second segment.
    mtg::MtgStroke s;
    s.strokeType = 1;
    s.strokeOwnerId = 2;
    s.strokeIndex = 1;
    s.attr1 = 0xff0000;
    s.attr2 = 30;
    s.points = {{300, 300, 0, 0}, {1500, 300, 0, 0}};
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) { a->onStrokeAdd(id, 1, &s); });
    mtg::MtgStroke more = s;
    more.points = {{1500, 900, 0, 0}};
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) { a->onStrokeAppend(id, 1, &more); });
    kittest::drainMain();
    // Page (900, 300) is tile (600, 200); the stroke is 20 tile pixels wide; (1000, 400) is on the appended leg.
    EXPECT_EQ(pixelAt(tileView, QPoint(600, 200)), "#ff0000");
    EXPECT_EQ(pixelAt(tileView, QPoint(600, 208)), "#ff0000") << "as wide as the stroke says";
    EXPECT_EQ(pixelAt(tileView, QPoint(600, 216)), "#ffffff") << "and no wider";
    EXPECT_EQ(pixelAt(tileView, QPoint(1000, 400)), "#ff0000") << "the appended points are drawn";
    const Look drawn = look(tileView);
    EXPECT_GT(drawn.red, 0.02);

    // The tile grows to the page's own size (the canvas follows it): the stroke scales with it.
    tileView->resize(1920, 1080);
    EXPECT_EQ(pixelAt(tileView, QPoint(900, 300)), "#ff0000");
    EXPECT_EQ(pixelAt(tileView, QPoint(900, 327)), "#ffffff");
    tileView->resize(1280, 720);

    // The own stroke: the pen with a blue brush, drawn with the mouse, goes to the engine and shows.
    auto* view = board()._whiteBoardView->findChild<MtgMacAntView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(board()._annotationKit);
    board()._annotationKit->setBrushColor(QStringLiteral("#0000ff"));
    board()._annotationKit->setBrushWidth(15);
    auto mouse = [&](QEvent::Type type, QPoint at) {
        QMouseEvent e(type, at, view->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
    };
    mouse(QEvent::MouseButtonPress, QPoint(100, 600));
    mouse(QEvent::MouseMove, QPoint(400, 600));
    mouse(QEvent::MouseMove, QPoint(700, 600));
    mouse(QEvent::MouseButtonRelease, QPoint(700, 600));
    EXPECT_EQ(pixelAt(tileView, QPoint(550, 600)), "#0000ff");
    int added = 0, appended = 0;
    kittest::onEngineThread([&] {
        for (auto& a : engine->whiteboard.annotations) added += a.second.strokesAdded, appended += a.second.pointsAppended;
    });
    EXPECT_EQ(added, 1);
    EXPECT_EQ(appended, 2);

    // Without a tool (the permission withdrawn) the mouse draws nothing.
    board()._annotationKit->setCurType(0);
    mouse(QEvent::MouseButtonPress, QPoint(100, 100));
    mouse(QEvent::MouseMove, QPoint(300, 100));
    EXPECT_EQ(pixelAt(tileView, QPoint(200, 100)), "#ffffff");

    // Removing the peer's stroke takes it off the page; a clear takes the rest.
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) { a->onStrokeRemove(id, 1, 2, 1); });
    kittest::drainMain();
    EXPECT_EQ(look(tileView).red, 0);
    EXPECT_GT(look(tileView).blue, 0);
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) { a->onRemoveAllStroke(id, 1); });
    kittest::drainMain();
    EXPECT_GT(look(tileView).white, 0.98);
}

TEST_F(BoardTest, APageReportedAgainIsListedOnce) {
    board().onMeetingReady();
    board().onWhiteboardAdd(1, 10, QString(), true);
    board().onWhiteboardAdd(2, 20, QString(), true);
    notes.clear();
    board().onWhiteboardAdd(2, 20, QString(), true);  // its size changed
    board().onWhiteboardAdd(1, 10, QString(), true);
    EXPECT_EQ(board()._allPageIds, (std::vector<quint64>{10, 20}));
    EXPECT_EQ(board()._totalWBIndex, 2);
    EXPECT_TRUE(notes.empty()) << "a known page is no new page";
    // Removing it once removes it: the whiteboard closes with the last page.
    board().p_onWhiteboardRemove(20);
    board().p_onWhiteboardRemove(10);
    EXPECT_EQ(notes, (std::vector<std::string>{"hideWhiteBoard uid=0"}));
    EXPECT_FALSE(store->_whiteBoardInfo.isExist);
}

TEST_F(BoardTest, PublishOnlyAsPresenterAndFollow) {
    threePages(10);
    EXPECT_FALSE(hasCall(boardCalls(), "setMtgSyncInfo 2 20 1 {0,0,0,0}"));
    store->_presenterUid = 1;
    auto info = std::make_shared<MtgSyncInfo>();
    info->docID = 20;
    board().p_onMtgSyncInfo(info);
    EXPECT_TRUE(hasCall(boardCalls(), "setMtgSyncInfo 2 20 1 {0,0,0,0}"));
    EXPECT_EQ(board()._saveSyncInfo->docID, 20u);
    EXPECT_EQ(board()._currentWbId, 20u);
    // A refused publish keeps the last record.
    engine->whiteboard.answer("setMtgSyncInfo", 203);
    auto other = std::make_shared<MtgSyncInfo>();
    other->docID = 30;
    board().p_onMtgSyncInfo(other);
    EXPECT_EQ(board()._currentWbId, 30u);
    EXPECT_EQ(board()._saveSyncInfo, other) << "the received record stays when the publish is refused";
    // A record naming an unknown page is only kept.
    auto unknown = std::make_shared<MtgSyncInfo>();
    unknown->docID = 77;
    board().p_onMtgSyncInfo(unknown);
    EXPECT_EQ(board()._currentWbId, 30u);
}

TEST_F(BoardTest, ToolsByRoleAndPermissionAndStrokeDeletion) {
    threePages(10);
    EXPECT_EQ(board()._curAnnoType, 1) << "the pen once the whiteboard is bound";
    board().onModifyMeetingAntPermission(false);
    EXPECT_FALSE(board()._isHasAntPermission);
    board().onModifyMeetingAntPermission(true);
    EXPECT_TRUE(board()._isHasAntPermission);
    store->_hostUid = 1;
    EXPECT_TRUE(board().p_canDeleteStroke(5)) << "the host deletes any stroke";
    store->_hostUid = 2;
    EXPECT_FALSE(board().p_canDeleteStroke(5));
    EXPECT_TRUE(board().p_canDeleteStroke(1));

    // The kit asks through its delegate.
    std::vector<bool> state;
    board()._callBack = [&](bool a, bool b) { state = {a, b}; };
    board().p_notifyWhiteBoardState();
    EXPECT_EQ(state, (std::vector<bool>{false, false}));
    store->_hostUid = 1;
    board().onModifyHost(1);
    EXPECT_EQ(state, (std::vector<bool>{true, true}));

    // Cleared at the end of the meeting: no pages, no rights until reported again, nothing posted.
    notes.clear();
    board().p_clearData();
    EXPECT_TRUE(board()._allPageIds.empty());
    EXPECT_EQ(board()._wbIndex, 1);
    EXPECT_FALSE(board()._isHasAntPermission);
    EXPECT_EQ(board()._curAnnoType, 0);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(hasCall(boardCalls(), "removeCanvas"));
}

// ----- the bridge -----

TEST_F(ShareTest, BridgeRoutesTilesAndCleansUp) {
    share();
    ant->onReciveViewChanged(tile(7, 0), true);  // a camera tile: neither module
    EXPECT_FALSE(share()._currentScreenShareVideoItem);
    EXPECT_FALSE(board()._whiteBoardView->parentWidget());

    control().result = 0;
    ant->onJoinMeeting();
    EXPECT_EQ(board()._maxPageCount, 0);

    // A rename of the sharer reaches the toolbar; one missing from the list clears the name.
    share().onScreenShareStart(7, 0);
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 7;
    user->displayName = QStringLiteral("Bo");
    store->_userListArr->push_back(user);
    ant->onModifyDisplayName(7);
    EXPECT_EQ(toolbar()._screenShareDisplayName, QStringLiteral("Bo"));
    ant->onModifyDisplayName(8);
    EXPECT_EQ(toolbar()._screenShareDisplayName, QStringLiteral("Bo"));
    store->_userListArr->clear();
    ant->onModifyDisplayName(7);
    EXPECT_FALSE(toolbar()._screenShareDisplayName);

    // Disconnect: whiteboard cleared, the share reset, the audio-only memory forgotten.
    share()._oldCurrentScreenShareUid = 7;
    ant->onDisconnect();
    EXPECT_EQ(share()._oldCurrentScreenShareUid, 0);
    EXPECT_EQ(share()._currentScreenShareUid, 0);
    EXPECT_FALSE(board()._isHasSharePermission);
    EXPECT_FALSE(toolbar()._bStartScreenshare);
}

}  // namespace
