// The meeting window's answers to the meeting's events, with the alerts answered by a script: the close
// confirmation, join failures, leave, close and disconnect, the reconnect window's countdown, removal of a
// participant, and a join accepted while the previous meeting's window is still closing.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "quillo_main_support.h"

using namespace quillomain;

namespace {

class WindowTest : public MainFixture {
protected:
    void SetUp() override {
        MainFixture::SetUp();
        startMeeting();
        mainModule()->onJoinMeeting(42, 1, "Ann", "ann", 0, 0);
        journal().clear();
    }
    static void becomeHost() {
        MtgEngineMgr::shared()._hostUid = MtgEngineMgr::shared()._selfUid;
    }
    static QString alertText(const char* key, bool industry = false) {
        return localizedString(key, industry ? industryTypeWording() : QString());
    }
    std::string alertLine(const char* key, std::initializer_list<const char*> buttons, bool industry = false,
                          bool industryButtons = false) {
        MtgAlert a;
        a.messageText = alertText(key, industry);
        for (const char* b : buttons) a.addButtonWithTitle(localizedString(b, industryButtons ? industryTypeWording() : QString()));
        return "alert " + describeAlert(a).toStdString();
    }
    bool torn() const { return !linesWith("app uiDestroyed").empty(); }
};

TEST_F(WindowTest, CloseAsParticipantAsksAndCancelKeepsEverything) {
    runner.answer(1001);
    QuilloKit::shared().roomWindowController()->performClose();
    EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine("alert_isLeaveMeeting", {"confirm", "cancel"}, true)});
    EXPECT_TRUE(meetingWindow()->isVisible());
    EXPECT_EQ(engineCount("leaveMeeting"), 0u);
    // Confirmed: the leave goes to the engine; its answer closes the window and ends the UI.
    runner.answer(1000);
    QuilloKit::shared().roomWindowController()->performClose();
    EXPECT_EQ(engineCount("leaveMeeting"), 1u);
    EXPECT_TRUE(spinUntil([&] { return torn(); }));
    EXPECT_EQ(linesWith("app left"), std::vector<std::string>{"app left 0"});
}

TEST_F(WindowTest, CloseAsHost) {
    struct Case {
        int answer;
        size_t leaves, closes;
    } cases[] = {{1002, 0, 0}, {1001, 0, 1}, {1000, 1, 0}};
    for (const auto& c : cases) {
        becomeHost();
        journal().clear();
        const size_t leaves = engineCount("leaveMeeting"), closes = engineCount("closeMeeting");
        runner.answer(c.answer);
        QuilloKit::shared().roomWindowController()->performClose();
        EXPECT_EQ(linesWith("alert"),
                  std::vector<std::string>{alertLine("alert_host_close_meeting",
                                                     {"alert_host_close_meeting_btn_left",
                                                      "alert_host_close_meeting_btn_close", "cancel"},
                                                     false, true)})
            << c.answer;
        EXPECT_EQ(engineCount("leaveMeeting") - leaves, c.leaves) << c.answer;
        EXPECT_EQ(engineCount("closeMeeting") - closes, c.closes) << c.answer;
        if (c.leaves) {
            EXPECT_TRUE(spinUntil([&] { return torn(); }));
        } else {
            settle();
            EXPECT_FALSE(torn());
            EXPECT_TRUE(meetingWindow()->isVisible());
        }
    }
}

// The meeting window's questions name it as their window, so that they open over it wherever it stands.
TEST_F(WindowTest, QuestionsBelongToTheMeetingWindow) {
    std::vector<QWidget*> owners;
    auto record = [&](int answer) {
        runner.answerWith([&owners, answer](MtgAlert& a) {
            owners.push_back(a.window.data());
            return answer;
        });
    };
    record(1001);  // "Leave the meeting?": cancel
    QuilloKit::shared().roomWindowController()->performClose();
    becomeHost();
    record(1002);  // leave, or end for everyone: cancel
    QuilloKit::shared().roomWindowController()->performClose();
    record(AlertRunner::kModalResponseAbort);  // "Try again?": closed without an answer
    viewController()->connectTimeout();
    settle();
    ASSERT_EQ(owners.size(), 3u) << ::testing::PrintToString(runner.shown);
    for (QWidget* owner : owners) EXPECT_EQ(owner, meetingWindow());
}

TEST_F(WindowTest, JoinRefusedByTheRoomEndsTheMeeting) {
    struct Case {
        qint64 result;
        const char* key;
        bool industry;
    } cases[] = {{207, "alert_RoomMaxAttendeesInRoom", false}, {208, "RoomIsClosed", true}};
    for (const auto& c : cases) {
        if (!mainModule()) startMeeting();
        journal().clear();
        runner.answer(1000);
        mainModule()->onJoinMeeting(42, 1, "", "", 0, c.result);
        EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine(c.key, {"confirm"}, c.industry)});
        EXPECT_TRUE(torn()) << c.result;
        EXPECT_EQ(engineCount("rejoinMeeting"), 0u);
        settle();
    }
}

// The reconnect window runs its own modal loop: what the tests check while it is up runs from a timer
// inside that loop.
TEST_F(WindowTest, OtherJoinFailuresRejoinOnceAndShowTheReconnectWindow) {
    QPointer<MeetingViewController> vc = viewController();
    mainModule()->onJoinMeeting(42, 1, "", "", 0, 205);
    EXPECT_EQ(engineCount("rejoinMeeting"), 1u);
    EXPECT_TRUE(vc->isRejoinForDisConnect());
    EXPECT_TRUE(vc->connectWC()->isCounting());
    // A second failure while rejoining starts nothing new.
    mainModule()->onJoinMeeting(42, 1, "", "", 0, 500);
    EXPECT_EQ(engineCount("rejoinMeeting"), 1u);
    // The window opens after the handler returned; a join result of 0 inside its loop closes it.
    bool shown = false;
    int depth = 0;
    QTimer::singleShot(40, [&] {
        shown = vc->connectWC()->isWindowVisible();
        depth = runner.modalDepth();
        mainModule()->onJoinMeeting(42, 1, "", "", 0, 0);
    });
    ASSERT_TRUE(spinUntil([&] { return depth != 0 && runner.modalDepth() == 0; }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(depth, 1);
    ASSERT_TRUE(vc);
    EXPECT_FALSE(vc->connectWC()->isWindowVisible());
    EXPECT_FALSE(vc->isRejoinForDisConnect());
    EXPECT_FALSE(vc->connectWC()->isCounting());
    EXPECT_EQ(vc->connectWC()->timeLable()->text(), "10s");
    const size_t rejoins = engineCount("rejoinMeeting");
    settle(200);
    EXPECT_EQ(engineCount("rejoinMeeting"), rejoins);  // no tick after it
    EXPECT_FALSE(torn());
}

TEST_F(WindowTest, Join205AfterTheUserCancelledDoesNothing) {
    viewController()->isSelfLeaveMeeting = true;
    mainModule()->onJoinMeeting(42, 1, "", "", 0, 205);
    settle();
    EXPECT_EQ(engineCount("rejoinMeeting"), 0u);
    EXPECT_TRUE(linesWith("alert").empty());
    EXPECT_FALSE(torn());
}

TEST_F(WindowTest, RemovedByTheHost) {
    runner.answer(1000);
    mainModule()->onLeaveMeeting(209);
    EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine("beKickOut", {"confirm"}, true)});
    EXPECT_TRUE(torn());
}

TEST_F(WindowTest, OtherLeaveClosesAtOnce) {
    mainModule()->onLeaveMeeting(0);
    EXPECT_TRUE(linesWith("alert").empty());
    EXPECT_TRUE(torn());
}

TEST_F(WindowTest, ClosedMeeting) {
    // As participant: told, then closed on "confirm".
    runner.answer(1000);
    mainModule()->onCloseMeeting(0);
    EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine("alert_hostCloseMeetingForMac", {"confirm"}, true)});
    EXPECT_TRUE(torn());
    // As host: closed at once.
    settle();
    startMeeting();
    mainModule()->onJoinMeeting(42, 1, "", "", 0, 0);
    becomeHost();
    journal().clear();
    mainModule()->onCloseMeeting(0);
    EXPECT_TRUE(linesWith("alert").empty());
    EXPECT_TRUE(torn());
}

TEST_F(WindowTest, DisconnectReasons) {
    struct Case {
        qint64 reason;
        const char* key;
        bool industry;
    } cases[] = {{302, "alert_hostCloseMeetingForMac", true}, {301, "DuplicatUid", false}};
    for (const auto& c : cases) {
        if (!mainModule()) startMeeting();
        journal().clear();
        runner.answer(1000);
        mainModule()->onDisconnect(c.reason);
        EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine(c.key, {"confirm"}, c.industry)}) << c.reason;
        EXPECT_TRUE(torn()) << c.reason;
        settle();
    }
    // Another reason: nothing but the modules' teardown.
    startMeeting();
    mainModule()->onDisconnect(400);
    settle();
    EXPECT_TRUE(linesWith("alert").empty());
    EXPECT_FALSE(torn());
    EXPECT_EQ(engineCount("rejoinMeeting"), 0u);
}

TEST_F(WindowTest, DisconnectAfterTheUserChoseToLeaveCloses) {
    viewController()->isSelfLeaveMeeting = true;
    mainModule()->onDisconnect(300);
    EXPECT_TRUE(torn());
    EXPECT_EQ(engineCount("rejoinMeeting"), 0u);
}

// Disconnect 300: a rejoin at once, then one per tick; after ten ticks the rejoin alert; "cancel" ends
// the meeting. The last tick's request goes out after the answer, when the teardown has already
// destroyed the engine: the kit refuses it and nothing more reaches any engine.
TEST_F(WindowTest, ReconnectCountdownRunsOutAndTheUserGivesUp) {
    QPointer<MeetingViewController> vc = viewController();
    std::vector<QString> texts;
    bool visibleAtAlert = true;
    runner.answerWith([&](MtgAlert&) {
        visibleAtAlert = vc->connectWC()->isWindowVisible();  // closed before the alert
        texts.push_back(vc->connectWC()->timeLable()->text());
        EXPECT_EQ(engineCount("rejoinMeeting"), 10u);         // the opening one and nine ticks so far
        return 1001;
    });
    mainModule()->onDisconnect(300);
    EXPECT_EQ(engineCount("rejoinMeeting"), 1u);
    // One tick into the countdown.
    QTimer::singleShot(45, [&] {
        if (vc) texts.push_back(vc->connectWC()->timeLable()->text());
    });
    ASSERT_TRUE(spinUntil([&] { return torn(); }, 10000));
    EXPECT_FALSE(visibleAtAlert);
    EXPECT_EQ(texts, (std::vector<QString>{"9s", "10s"}));
    EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine("alert_isRejoin", {"confirm", "cancel"})});
    EXPECT_EQ(engineCount("rejoinMeeting"), 10u);
    EXPECT_FALSE(MtgEngineKit::shareInstance()->engineCreated());
    EXPECT_EQ(engineCount("leaveMeeting"), 0u);  // no leave: the teardown destroys the engine
    EXPECT_TRUE(vc.isNull());
}

TEST_F(WindowTest, RejoinAlertConfirmCountsDownAgainAndASuccessfulJoinEndsIt) {
    QPointer<MeetingViewController> vc = viewController();
    bool again = false;
    runner.answerWith([&](MtgAlert&) {
        // Once answered, the window comes back counting; the rejoin then succeeds.
        QTimer::singleShot(40, [&] {
            again = vc->connectWC()->isWindowVisible() && vc->connectWC()->isCounting() && vc->isRejoinForDisConnect() &&
                    !vc->isShowRejoinAlert();
            mainModule()->onJoinMeeting(42, 1, "", "", 0, 0);
        });
        return 1000;
    });
    mainModule()->onDisconnect(300);
    ASSERT_TRUE(spinUntil([&] { return !runner.shown.empty() && runner.modalDepth() == 0 && again; }, 10000));
    EXPECT_GE(engineCount("rejoinMeeting"), 12u);  // opening, ten ticks, the alert's own
    ASSERT_TRUE(vc);
    EXPECT_FALSE(vc->connectWC()->isWindowVisible());
    EXPECT_FALSE(vc->isRejoinForDisConnect());
    const size_t rejoins = engineCount("rejoinMeeting");
    settle(200);
    EXPECT_EQ(engineCount("rejoinMeeting"), rejoins);
    EXPECT_FALSE(torn());
}

TEST_F(WindowTest, SuccessfulJoinAbortsTheRejoinAlert) {
    QPointer<MeetingViewController> vc = viewController();
    runner.answerWith([&](MtgAlert& alert) {
        EXPECT_TRUE(alert.windowVisible());
        mainModule()->onJoinMeeting(42, 1, "", "", 0, 0);  // arrives while the alert is up
        EXPECT_FALSE(alert.windowVisible());
        return 1001;  // overtaken: the loop was aborted
    });
    mainModule()->onDisconnect(300);
    ASSERT_TRUE(spinUntil([&] { return !runner.shown.empty() && runner.modalDepth() == 0; }, 10000));
    settle(100);
    EXPECT_FALSE(torn());
    ASSERT_TRUE(vc);
    EXPECT_TRUE(vc->isShowRejoinAlert());  // stays until a rejoin alert is next answered
    EXPECT_FALSE(vc->isRejoinForDisConnect());
}

TEST_F(WindowTest, CancelInTheReconnectWindowLeaves) {
    QPointer<MeetingViewController> vc = viewController();
    mainModule()->onDisconnect(300);
    QTimer::singleShot(40, [&] {
        if (vc) vc->connectWC()->cancleBtn()->click();
    });
    ASSERT_TRUE(spinUntil([&] { return torn(); }));
    EXPECT_EQ(engineCount("leaveMeeting"), 1u);
    EXPECT_TRUE(spinUntil([&] { return runner.modalDepth() == 0; }));
}

TEST_F(WindowTest, HostChangeDismissesAlertsOnlyWhenItConcernsUs) {
    struct Case {
        qint64 oldUid, newUid;
        bool dismissed;
    } cases[] = {{1, 2, false}, {42, 2, true}, {1, 42, true}};
    for (const auto& c : cases) {
        size_t leaves = engineCount("leaveMeeting");
        runner.answerWith([&](MtgAlert&) {
            MtgUIEvent::postModifyHost(c.oldUid, c.newUid);
            return 1000;
        });
        QuilloKit::shared().roomWindowController()->performClose();
        EXPECT_EQ(engineCount("leaveMeeting") - leaves, c.dismissed ? 0u : 1u) << c.oldUid << " " << c.newUid;
        if (!c.dismissed) {
            ASSERT_TRUE(spinUntil([&] { return torn(); }));
            settle();
            startMeeting();
            mainModule()->onJoinMeeting(42, 1, "Ann", "ann", 0, 0);
        }
    }
}

TEST_F(WindowTest, RemovingAParticipantNeedsConfirmationAndTheRight) {
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 77;
    struct Case {
        bool host;
        int answer;
        bool sent;
    } cases[] = {{true, 1000, true}, {true, 1001, false}, {false, 1000, false}};
    for (const auto& c : cases) {
        MtgEngineMgr::shared()._hostUid = c.host ? 42 : 5;
        journal().clear();
        runner.answer(c.answer);
        MtgUIEvent::postUserAction(MtgUIEvent::kickout, user);
        EXPECT_EQ(linesWith("alert"), std::vector<std::string>{alertLine("alert_isKickOut", {"confirm", "cancel"}, true)});
        EXPECT_EQ(linesWith("kit kickOut 77").size(), c.sent ? 1u : 0u) << c.host << c.answer;
        EXPECT_EQ(linesWith("kit updateExcludeShareFilter").size(), 1u);
    }
}

TEST_F(WindowTest, ChangeDisplayNameWindow) {
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 7;
    user->displayName = "Ben";
    MtgUIEvent::postUserAction(MtgUIEvent::modifyDisplayName, user);
    ModifyDNWindowController* dn = viewController()->modifyDNWindowController();
    ASSERT_TRUE(dn->window()->isVisible());
    EXPECT_EQ(dn->contentViewController()->user(), user);
    EXPECT_EQ(dn->window()->parentWidget(), meetingWindow());  // a child of the meeting window
    // While it is open another participant is handed to the same content.
    auto other = std::make_shared<MtgUIUser>();
    other->displayName = "Cy";
    ModifyDNViewController* content = dn->contentViewController();
    MtgUIEvent::postUserAction(MtgUIEvent::modifyDisplayName, other);
    EXPECT_EQ(dn->contentViewController(), content);
    EXPECT_EQ(content->user(), other);
    EXPECT_EQ(linesWith("kit updateExcludeShareFilter").size(), 2u);
    // The meeting's end closes it.
    mainModule()->onLeaveMeeting(0);
    EXPECT_TRUE(torn());
}

// The host ends the meeting and while its alert waits, the application joins the next one: answering the
// old alert closes the old window only.
TEST_F(WindowTest, NewJoinWhileTheOldWindowClosesIsNotTornDown) {
    QPointer<QWidget> oldWindow = meetingWindow();
    runner.answerWith([&](MtgAlert&) {
        EXPECT_EQ(QuilloKit::shared().createUISDK("app-key"), ERETURNCODE::success);
        EXPECT_EQ(QuilloKit::shared().joinMeeting(nullptr, meetingData(5550001), "", "", 0, "", ""),
                  ERETURNCODE::success);
        return 1000;
    });
    mainModule()->onCloseMeeting(0);
    settle();
    EXPECT_FALSE(torn());
    EXPECT_TRUE(oldWindow.isNull());  // the old window is gone
    ASSERT_NE(meetingWindow(), nullptr);
    EXPECT_TRUE(meetingWindow()->isVisible());
    EXPECT_TRUE(meetingWindow()->windowTitle().endsWith(" : 555 0001"))
        << meetingWindow()->windowTitle().toStdString();
    EXPECT_TRUE(QuilloKit::shared().hasShowUI());
    EXPECT_TRUE(MtgEngineKit::shareInstance()->engineCreated());
    EXPECT_EQ(engineCount("joinMeeting {\"tyxUrl\":\"http://127.0.0.1:1\",\"meetingKey\":\"k\"} 5550001 0"), 1u);
    // The old main module went after the new one was made: the store still hears the live status, once.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(MtgUIEvent::onLiveStatus), 1);
    // The new meeting's events reach its own window only.
    mainModule()->onJoinMeeting(43, 1, "", "", 0, 0);
    runner.answer(1000);
    mainModule()->onLeaveMeeting(209);
    EXPECT_TRUE(torn());
}

// An alert of the meeting window is up in its own nested loop (the standard runner: a real message box)
// when the meeting ends without asking it: the teardown ends the alert, its loop returns, and nothing of
// the meeting is left on screen. Shown for the close button's confirmation (asked from inside the window's
// close handling) and for the removal confirmation.
TEST_F(WindowTest, TheTeardownEndsEveryAlertTheMeetingStarted) {
    struct Case {
        const char* name;
        std::function<void()> putUp;
    } cases[] = {
        {"close confirmation", [] { QuilloKit::shared().roomWindowController()->performClose(); }},
        {"removal confirmation",
         [] {
             auto user = std::make_shared<MtgUIUser>();
             user->uid = 77;
             MtgUIEvent::postUserAction(MtgUIEvent::kickout, user);
         }},
    };
    AlertRunner::setCurrent(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!QuilloKit::shared().roomWindowController()) {
            ASSERT_EQ(QuilloKit::shared().createUISDK("app-key"), ERETURNCODE::success);
            ASSERT_EQ(QuilloKit::shared().joinMeeting(nullptr, meetingData(5550002), "", "", 0, "", ""),
                      ERETURNCODE::success);
            mainModule()->onJoinMeeting(42, 1, "Ann", "ann", 0, 0);
        }
        journal().clear();
        QPointer<QWidget> window = meetingWindow();
        auto visibleBoxes = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++n;
            return n;
        };
        bool sawBox = false;
        // Inside the alert's loop: the meeting is left (no alert of its own), which tears the UI down.
        QTimer::singleShot(0, [&] {
            if (!spinUntil([&] { return visibleBoxes() > 0; }, 10000)) return;
            sawBox = true;
            mainModule()->onLeaveMeeting(0);
        });
        // Should the teardown not end the alert, it is answered after a while so the test fails, not hangs.
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->buttons().last()->click();
        });
        fallback.start(20000);
        c.putUp();  // returns once the alert's loop has ended
        const bool endedByTeardown = fallback.isActive();
        fallback.stop();
        EXPECT_TRUE(sawBox);
        EXPECT_TRUE(endedByTeardown) << "the alert outlived the meeting";
        EXPECT_TRUE(torn());
        EXPECT_EQ(AlertRunner::current().modalDepth(), 0);
        EXPECT_EQ(visibleBoxes(), 0);
        settle();
        EXPECT_TRUE(window.isNull()) << "the meeting window is gone";
        EXPECT_EQ(QuilloKit::shared().roomWindowController(), nullptr);
        EXPECT_EQ(engineCount("leaveMeeting"), 0u);
    }
}

TEST_F(WindowTest, WindowGeometry) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QSize s = screen->size();
    // Opens at 7/8 x 3/4 of the screen, and the user may shrink it to a minimum that keeps the toolbar.
    EXPECT_EQ(meetingWindow()->minimumSize(), meetingWindowMinimumSize(s));
    EXPECT_EQ(meetingWindow()->size(), QSize(s.width() * 7 / 8, s.height() * 3 / 4));
    EXPECT_EQ(meetingWindowMinimumSize(QSize(1920, 1080)), QSize(800, 560));
    EXPECT_EQ(meetingWindowMinimumSize(QSize(640, 480)), QSize(560, 360));
    // A second window opens offset from the first, a third from both.
    const QPoint p(100, 80);
    EXPECT_EQ(meetingWindowOpenPosition(p, {}), p);
    EXPECT_EQ(meetingWindowOpenPosition(p, {QPoint(0, 0)}), p);
    EXPECT_EQ(meetingWindowOpenPosition(p, {p}), QPoint(132, 112));
    EXPECT_EQ(meetingWindowOpenPosition(p, {QPoint(132, 112), p}), QPoint(164, 144));
    EXPECT_EQ(meetingWindowMaximumSize(QSize(800, 600), {QSize(1920, 1080), QSize(1024, 768), QSize(2560, 1440)}),
              QSize(2560, 1440));
    EXPECT_EQ(meetingWindowMaximumSize(QSize(1920, 1080), {QSize(2560, 900), QSize(1000, 2000)}), QSize(1920, 1080));
}

// The reconnect window on its own: the first tick, a restart, a stop.
TEST(ReconnectWindow, TicksRestartAndStop) {
    MainFixture::SetUpTestSuite();
    MeetingConnectWindowController wc;
    QWidget* w = wc.window();
    EXPECT_FALSE(w->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(wc.timeLable()->text(), QString(QChar(0x00A0)) + "10s");
    EXPECT_EQ(wc.cancleBtn()->text(), localizedString("cancel"));
    wc.startCountdown();
    EXPECT_EQ(wc.timeNum(), 10);
    QTimer::singleShot(45, [] {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (wc.timeNum() == 10 && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(wc.timeLable()->text(), "9s");
    wc.startCountdown();  // restarts at 10 with one timer
    EXPECT_EQ(wc.timeNum(), 10);
    wc.stopCountdown();
    EXPECT_EQ(wc.timeLable()->text(), "10s");
    EXPECT_FALSE(wc.isCounting());
    const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < later) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(wc.timeLable()->text(), "10s");
    EXPECT_EQ(wc.timeNum(), 10);
}

}  // namespace
