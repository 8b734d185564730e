// The tips window, the toasts, the share-screen notice, the statistics module's views and the network
// information window on the offscreen platform (toasts and tips on a manual clock).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "LocalizedString.h"
#include "MtgEngineMediaStats.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "MtgUIStatsImpl.h"
#include "NotificationCenter.h"
#include "QuilloLanguage.h"
#include "quillo_test_support.h"
#include "ui/ant/MtgUIShareScreenToastVC.h"
#include "ui/stats/NetWorkInfoWindowController.h"
#include "ui/tools/MtgUITipManager.h"

namespace {

// One QApplication is shared by every test in the binary; it is created on first use and never
// deleted. argc and argv are static because QApplication keeps references to them for its whole
// life.
QApplication& app() {
    static int argc = 1;
    static char name[] = "quillo_uitips_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// A module in a meeting with `users` remote cameras (uids 10, 11, ...), each reported once.
std::unique_ptr<MtgUIStatsImpl> statsWithCameras(int users) {
    auto stats = std::make_unique<MtgUIStatsImpl>();
    stats->core().onJoinMeeting(7, "Ann", 0);
    for (int i = 0; i < users; ++i) {
        stats->onUserJoin(10 + i, QString("P%1").arg(10 + i));
        // Status 3 lists each camera and the type 0 subscription sets isVideo, so every user
        // prints a video receive block.
        stats->onRemoteVideoStatus(10 + i, "cam", 3);
        stats->onSubscribeStream(10 + i, "cam", 0);
    }
    return stats;
}

// One second of reports: every camera's byte counter at `received`, then the system report.
void reportSecond(MtgUIStatsImpl& stats, int users, qint64 received, qint64 cpu) {
    // Reports go through the module's observer as shared pointers. The system report comes last
    // because it is what rebuilds the report text.
    auto observer = stats.statsObserver();
    for (int i = 0; i < users; ++i) {
        auto v = std::make_shared<MtgEngineVideoRecvStats>();
        v->uid = 10 + i;
        v->sourceID = "cam";
        v->bytesReceived = received;
        observer->onVideoRecvStats(v);
    }
    auto sys = std::make_shared<MtgEngineSystemStats>();
    sys->totalCpuUsage = cpu;
    observer->onSystemStats(sys);
}

// Press and release carry the left button as the acting button; a move carries none, and the held
// buttons are passed separately.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Posts the self-share event with its info as the third argument; only a boolean isStart changes
// the tip manager.
void postShare(const QVariantMap& info) {
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, QVariant(), info);
}

class ViewsTest : public ::testing::Test {
protected:
    // The tip manager is a singleton shared by all tests, so each test starts by emptying its
    // list, switching sharing off and dropping its window.
    void SetUp() override {
        app();
        meeting = std::make_unique<QWidget>();
        meeting->setObjectName("meetingWindow");
        meeting->setGeometry(100, 100, 1200, 800);
        meeting->show();
        auto& m = MtgUITipManager::shared();
        // Tips left by an earlier test (its clock went with it) go now.
        while (!m.tips().items().empty()) m.tips().removeTag(m.tips().items().front().tag);
        postShare({{"isStart", false}});
        // With the window dropped, the next showTip builds a new window, attached to this test's
        // meeting widget.
        m.tipWindow.reset();
    }
    void TearDown() override {
        MtgUITipManager::shared().tipWindow.reset();
        // Cleared so the shared engine manager keeps no pointer to the widget destroyed on the
        // next line.
        MtgEngineMgr::shared()._meetingWindow = nullptr;
        meeting.reset();
    }
    static MtgUITipManager& tips() { return MtgUITipManager::shared(); }
    // Finishes row animations, delivers queued events, then runs deferred deletions, so removed
    // rows are gone before rows() and the mask are read.
    static void settle() {
        tips().tipsTableView()->finishAnimations();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<QWidget> meeting;
    ScopedManualClock clock;
};

// The tips window is 720 by 720, floating and transparent for input. It is centred on the meeting
// window's frame, with its top 100 px below the frame's top.
TEST_F(ViewsTest, TipsWindowFollowsTheMeetingWindowAndIsMaskedToItsBubbles) {
    tips().showTip("Bob joined", TipImageType::obtain, TipOrigin::top, 3);
    tips().showTip("Eve left <b>the meeting</b>", TipImageType::lose, TipOrigin::top, 5);
    settle();
    TipsWindow* w = tips().tipWindow.get();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "tipsWindow");
    EXPECT_EQ(w->size(), QSize(720, 720));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->attachedParent(), meeting.get());
    EXPECT_TRUE(w->isFloatingLevel());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
    const QRect m = meeting->frameGeometry();
    EXPECT_EQ(w->pos(), QPoint(m.x() + (m.width() - 720) / 2, m.y() + 100));

    const auto& rows = tips().tipsTableView()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1]->topicLable->text(), "Eve left <b>the meeting</b>");  // plain text
    EXPECT_EQ(rows[1]->topicLable->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[1]->y(), 56);
    const int textWidth = rows[0]->topicLable->width();
    // Each bubble is 185 px wider than its label, with the image at x 40 and the label at x 105;
    // the second row starts at y 56.
    EXPECT_EQ(rows[0]->tipView->size(), QSize(textWidth + 185, 40));
    EXPECT_EQ(rows[0]->topicLable->x(), 105);
    EXPECT_EQ(rows[0]->tipImageView->x(), 40);

    // The mask covers the two bubbles and nothing else.
    QRegion bubbles;
    // Each bubble rect is moved by its row's position into window coordinates before the union.
    for (auto* r : rows) bubbles += r->tipView->geometry().translated(r->pos());
    EXPECT_EQ(w->mask(), bubbles);
    EXPECT_FALSE(w->mask().contains(QPoint(5, 5)));

    // The meeting window moves: the tips window follows.
    meeting->move(meeting->pos() + QPoint(30, 40));
    QCoreApplication::processEvents();
    // The window keeps its offset, so the meeting's 30 and 40 px move shows up unchanged in its
    // position.
    EXPECT_EQ(w->pos(), QPoint(m.x() + (m.width() - 720) / 2 + 30, m.y() + 140));

    // Time up: rows go one by one, the mask with them.
    clock.clock.advance(3000);
    settle();
    EXPECT_EQ(tips().tipsTableView()->rows().size(), 1);
    EXPECT_EQ(w->mask(), tips().tipsTableView()->bubbles());
}

// Destroying the window leaves the table alive with no parent. The next tip builds a new window
// and moves the same table, rows included, into it.
TEST_F(ViewsTest, AfterTheTeardownTheNextTipMovesTheSameRowsIntoANewWindow) {
    tips().showTip("one", TipImageType::obtain, TipOrigin::top, 5);
    tips().showTip("two", TipImageType::obtain, TipOrigin::top, 5);
    settle();
    QPointer<TipTableiew> table = tips().tipsTableView();
    QPointer<MtgUITipCellView> firstRow = table->rows().front();
    QPointer<TipsWindow> old = tips().tipWindow.get();
    tips().tipWindow.reset();  // the meeting's teardown
    EXPECT_TRUE(old.isNull());
    ASSERT_FALSE(table.isNull());
    ASSERT_FALSE(firstRow.isNull());
    EXPECT_EQ(table->parentWidget(), nullptr);

    // A dropped tip still makes, attaches and places the window; tags go on counting.
    const qint64 nextTag = tips().tips().nextTag();
    tips().showTip(localizedString("handsDown"), TipImageType::lose, TipOrigin::top, 5);
    // The second handsDown is dropped as lowered twice in a row, so the tag counter rises by one
    // only.
    tips().showTip(localizedString("handsDown"), TipImageType::lose, TipOrigin::top, 5);
    ASSERT_NE(tips().tipWindow, nullptr);
    EXPECT_EQ(tips().tipWindow->attachedParent(), meeting.get());
    EXPECT_EQ(tips().tips().nextTag(), nextTag + 1);
    // The window is reset again, so the next kept tip has to rebuild it.
    tips().tipWindow.reset();
    tips().showTip("three", TipImageType::lose, TipOrigin::top, 5);
    EXPECT_EQ(tips().tips().items().back().tag, nextTag + 1);
    settle();
    ASSERT_NE(tips().tipWindow, nullptr);
    EXPECT_EQ(table->window(), tips().tipWindow.get());
    // The four rows are one, two, the first handsDown, and three.
    EXPECT_EQ(table->rows().size(), 4);
    EXPECT_EQ(table->rows().front(), firstRow.data());
    // Tips listed before the teardown still go on time.
    clock.clock.advance(5000);
    settle();
    EXPECT_TRUE(table->rows().empty());
}

// Starting a share detaches the tips window, and tips shown meanwhile leave it detached. Its
// position is still worked out from the meeting window.
TEST_F(ViewsTest, WhileSharingTheTipsWindowStandsFreeAndTheHandsUpToastHangsFromIt) {
    tips().showTip("before", TipImageType::obtain, TipOrigin::top, 5);
    TipsWindow* w = tips().tipWindow.get();
    ASSERT_TRUE(w->isAttached());
    postShare({{"isStart", "yes"}});  // not a boolean: nothing changes
    EXPECT_FALSE(tips().isSelfStartScreenShare());
    postShare({{"isStart", true}});
    EXPECT_TRUE(tips().isSelfStartScreenShare());
    EXPECT_FALSE(w->isAttached());
    tips().showTip("while sharing", TipImageType::obtain, TipOrigin::top, 5);
    EXPECT_FALSE(w->isAttached());
    const QRect m = meeting->frameGeometry();
    EXPECT_EQ(w->pos(), QPoint(m.x() + (m.width() - 720) / 2, m.y() + 100));

    QWidget caller;
    caller.setGeometry(0, 0, 300, 200);
    // While sharing, the hands-up toast is placed by the tips window, not by the caller's rect:
    // centred on it, with the bottoms aligned.
    tips().showHandsUpToast("Bob raised a hand", &caller, QRect(10, 10, 30, 30));
    ToastPopover* pop = tips().handsUpPop();
    EXPECT_TRUE(pop->isShown());
    const QRect g = w->geometry();
    EXPECT_EQ(pop->geometry().center().x(), g.x() + g.width() / 2);
    EXPECT_EQ(pop->geometry().bottom() + 1, g.bottom());

    // Stopping the share does not reattach the window by itself; the next tip does.
    postShare({{"isStart", false}});
    EXPECT_FALSE(w->isAttached());  // attached again by the next tip
    tips().showTip("after", TipImageType::obtain, TipOrigin::top, 5);
    EXPECT_EQ(w->attachedParent(), meeting.get());
    clock.clock.advance(3000);
}

// The mute toast is a popup placed one pixel below the button in global coordinates. While it is
// shown, a second call neither moves it nor restarts its 3 s, so it closes 1000 + 1999 + 1 ms
// after the first call.
TEST_F(ViewsTest, MuteToastIgnoresASecondCallAndClosesThreeSecondsAfterTheFirst) {
    QWidget toolbar;
    toolbar.setGeometry(200, 700, 600, 60);
    toolbar.show();
    const QRect button(100, 10, 40, 40);
    tips().showMuteToast(&toolbar, button);
    ToastPopover* pop = tips().mutePop();
    ASSERT_TRUE(pop->isShown());
    EXPECT_EQ(pop->windowType(), Qt::Popup);
    EXPECT_EQ(tips().muteVC()->tipLabel->text(), localizedString("toast_pop_mute"));
    EXPECT_EQ(pop->contentSize().height(), 40);
    const QPoint below = toolbar.mapToGlobal(button.bottomLeft()) + QPoint(0, 1);
    EXPECT_EQ(pop->geometry().top(), below.y());
    const QRect first = pop->geometry();
    clock.clock.advance(1000);
    toolbar.move(0, 0);
    tips().showMuteToast(&toolbar, button);  // shown already: the place and the timer stay
    EXPECT_EQ(pop->geometry(), first);
    clock.clock.advance(1999);
    EXPECT_TRUE(pop->isShown());
    clock.clock.advance(1);
    EXPECT_FALSE(pop->isShown());
    tips().showMuteToast(&toolbar, button);  // closed: shown again
    EXPECT_TRUE(pop->isShown());
    clock.clock.advance(3000);
}

// The hands-up toast is a tool window placed above the button and centred on it. Each call
// restarts its 3 s, while showHandsUpToastAgain only moves it: calls at 0 and 2000 ms, the move at
// 4000, closed at 5000.
TEST_F(ViewsTest, HandsUpToastShowsTheLatestTextAndClosesThreeSecondsAfterIt) {
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    const QRect userlistButton(300, 500, 40, 40);
    tips().showHandsUpToast("Bob raised a hand", &parent, userlistButton);
    ToastPopover* pop = tips().handsUpPop();
    ASSERT_TRUE(tips().handsUpToastShown());
    EXPECT_EQ(pop->windowType(), Qt::Tool);  // no input grab
    EXPECT_EQ(pop->contentSize().height(), MtgUIToastVC::kViewHeight);
    const QRect anchor(parent.mapToGlobal(userlistButton.topLeft()), userlistButton.size());
    EXPECT_EQ(pop->geometry().bottom() + 1, anchor.top());  // above the button
    EXPECT_EQ(pop->geometry().center().x(), anchor.center().x());
    clock.clock.advance(2000);
    const QString wide = "Bartholomew Maximilian Featherstonehaugh-Cholmondeley <i>the third</i> raised a hand";
    tips().showHandsUpToast(wide, &parent, userlistButton);
    // Long text caps the width at 420, and the label is elided in the middle.
    EXPECT_EQ(pop->contentSize().width(), 420);
    const QString shown = tips().handsUpVC()->tipLabel->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();  // cut in the middle
    EXPECT_TRUE(shown.startsWith("Barth"));
    EXPECT_TRUE(shown.endsWith("a hand"));
    clock.clock.advance(2000);
    EXPECT_TRUE(pop->isShown());  // 4 s after the first call, 2 s after the second
    // The toolbar re-anchors the shown toast.
    tips().showHandsUpToastAgain(&parent, userlistButton.translated(50, 0));
    EXPECT_EQ(pop->geometry().center().x(), anchor.center().x() + 50);
    clock.clock.advance(1000);
    EXPECT_FALSE(tips().handsUpToastShown());
}

// Sizes are fixed when each view is built, so the language override can be cleared before the
// checks. The Chinese label is 40 px tall and the English one 60, both 276 wide, and the label's
// centre sits 4 px below the view's centre.
TEST_F(ViewsTest, ShareScreenNoticeIsSizedByTheLanguage) {
    QuilloLanguage::setSimplifiedChineseForTests(true);
    MtgUIShareScreenToastVC zh;
    QuilloLanguage::setSimplifiedChineseForTests(false);
    MtgUIShareScreenToastVC en;
    QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
    EXPECT_EQ(zh.label()->size(), QSize(276, 40));
    EXPECT_EQ(en.label()->size(), QSize(276, 60));
    EXPECT_EQ(en.label()->text(), localizedString("screenShareMode"));
    EXPECT_EQ(en.label()->y() + en.label()->height() / 2, en.height() / 2 + 4);
}

// On each system report, the toolbar closure gets the sent summary, received summary, cpu and
// memory load as text. The report view is filled only while on show, and the last report goes in
// when the window opens.
TEST_F(ViewsTest, StatisticsModuleFeedsTheToolbarAndTheNetworkWindowShownTwiceHoldsOneScrollView) {
    auto stats = std::make_unique<MtgUIStatsImpl>();
    std::vector<QStringList> summaries;
    stats->_statsStreamsMacClosure = [&](const QString& a, const QString& b, const QString& c, const QString& d) {
        summaries.push_back({a, b, c, d});
    };
    stats->core().onJoinMeeting(7, "Ann", 0);
    stats->onUserJoin(9, "Bob <b>bold</b>");
    stats->onRemoteVideoStatus(9, "cam", 1);
    auto observer = stats->statsObserver();
    auto sys = std::make_shared<MtgEngineSystemStats>();
    sys->totalCpuUsage = 33;
    sys->memoryLoad = 55;
    observer->onSystemStats(sys);
    ASSERT_EQ(summaries.size(), 1u);
    // No bytes have been counted yet, so both summaries read 0kb.
    EXPECT_EQ(summaries[0], (QStringList{"0kb", "0kb", "33", "55"}));
    // Not on show: the view is left alone.
    EXPECT_TRUE(stats->statsTextView()->toPlainText().isEmpty());

    auto controller = std::make_unique<NetWorkInfoWindowController>();
    FloatingWindow* window = controller->window();
    EXPECT_EQ(window->objectName(), "netWorkInfoWindow");
    // Equal minimum and maximum sizes make the window fixed in size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    auto closure = [&](QWidget* view) { stats->setStatsView(view); };
    controller->open(meeting.get(), closure);
    EXPECT_EQ(window->attachedParent(), meeting.get());
    EXPECT_EQ(stats->scrollView()->parentWidget(), controller->networkInfoVC);
    EXPECT_EQ(stats->scrollView()->geometry(), QRect(0, 20, controller->networkInfoVC->width(),
                                                     controller->networkInfoVC->height()));
    EXPECT_EQ(stats->scrollView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The last report goes in when the window opens; names stay plain text.
    EXPECT_TRUE(stats->statsTextView()->toPlainText().contains("recvDisplayName = Bob <b>bold</b>"));
    sys->totalCpuUsage = 44;
    observer->onSystemStats(sys);
    EXPECT_TRUE(stats->statsTextView()->toPlainText().contains("totalCpuUsage = 44%"));

    window->close();
    // Closing detaches the window; reopening reuses the one scroll view instead of adding another.
    EXPECT_FALSE(window->isAttached());
    controller->open(meeting.get(), closure);
    EXPECT_EQ(controller->networkInfoVC->findChildren<QScrollArea*>().size(), 1);

    // In full screen it stands free when it becomes active.
    MtgEngineMgr::shared().meetingWindowIsFullScreen = true;
    controller->windowDidBecomeKey();
    EXPECT_FALSE(window->isAttached());
    MtgEngineMgr::shared().meetingWindowIsFullScreen = false;

    // The window goes first: the report view stays with the module.
    QPointer<QScrollArea> scroll = stats->scrollView();
    // Deleting the controller unparents the scroll view, so the module still owns it; deleting the
    // module then deletes the scroll view.
    controller.reset();
    ASSERT_FALSE(scroll.isNull());
    EXPECT_EQ(scroll->parentWidget(), nullptr);
    stats.reset();
    EXPECT_TRUE(scroll.isNull());
    // The module is gone: a report still delivered to its observer does nothing.
    observer->onSystemStats(sys);
}

// The report is rewritten every second; the view on show takes the new values in place, where the user has
// scrolled to and selected stays put, and a larger report (a newcomer) makes the view taller.
TEST_F(ViewsTest, ReportViewShowsEachNewReportAndKeepsScrollAndSelection) {
    // Forty users make the report taller than the window, so the vertical bar has room to scroll.
    constexpr int kUsers = 40;
    auto stats = statsWithCameras(kUsers);
    auto controller = std::make_unique<NetWorkInfoWindowController>();
    controller->open(meeting.get(), [&](QWidget* view) { stats->setStatsView(view); });
    // The first report, 12345 bytes against a base of 0, reads 98kbps.
    reportSecond(*stats, kUsers, 12345, 33);
    QCoreApplication::processEvents();
    MtgUIStatsReportView* view = stats->statsTextView();
    EXPECT_EQ(view->toPlainText(), stats->lagerText());
    EXPECT_TRUE(view->toPlainText().contains("videoBytesReceived = 98kbps"));
    QScrollBar* bar = stats->scrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the report outgrows the window";

    // Scroll to a participant in the middle and select its two header lines with the mouse.
    const QStringList lines = view->toPlainText().split('\n');
    const int uidLine = int(lines.indexOf("uid = 30"));
    ASSERT_GT(uidLine, 0);
    bar->setValue(view->lineRect(uidLine).top() - 40);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    const QRect from = view->lineRect(uidLine), to = view->lineRect(uidLine + 1);
    sendMouse(view, QEvent::MouseButtonPress, QPoint(0, from.center().y()), Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, QPoint(view->width() - 1, to.center().y()), Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(view->width() - 1, to.center().y()), Qt::NoButton);
    EXPECT_EQ(view->selectedText(), "uid = 30\nrecvDisplayName = P30");

    // 37345 − 12345 = 25000 bytes, which is 200kbps: the view shows the change since the last
    // report, not the counter.
    reportSecond(*stats, kUsers, 37345, 44);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->toPlainText(), stats->lagerText());
    EXPECT_TRUE(view->toPlainText().contains("videoBytesReceived = 200kbps"));
    EXPECT_TRUE(view->toPlainText().contains("totalCpuUsage = 44%"));
    EXPECT_FALSE(view->toPlainText().contains("videoBytesReceived = 98kbps"));
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(view->selectedText(), "uid = 30\nrecvDisplayName = P30");
    view->setFocus();
    // Ctrl+C copies the kept selection to the clipboard.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(view, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "uid = 30\nrecvDisplayName = P30");

    // A newcomer at the end: more lines, a taller view, the same place on screen.
    const int height = view->minimumHeight();
    stats->onUserJoin(99, "Zed");
    stats->onRemoteVideoStatus(99, "cam", 3);
    stats->onSubscribeStream(99, "cam", 0);
    // 62345 − 37345 = 25000 again, so the old cameras stay at 200kbps; the new lines come from
    // user 99.
    reportSecond(*stats, kUsers, 62345, 44);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->toPlainText(), stats->lagerText());
    EXPECT_TRUE(view->toPlainText().contains("recvDisplayName = Zed"));
    // The extra lines raise the view's minimum height, while the scroll value and the selection
    // stay.
    EXPECT_GT(view->minimumHeight(), height);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(view->selectedText(), "uid = 30\nrecvDisplayName = P30");
    controller.reset();
}

// While nobody can see the report (the view hidden by a double tap, the window minimised) new reports only
// wait; the latest goes in as the report shows again.
TEST_F(ViewsTest, ReportViewWaitsWhileHiddenOrMinimisedAndCatchesUpOnShow) {
    // There are two ways of hiding the report; each case builds its own module and controller, so
    // nothing carries over.
    struct Case {
        const char* name;
        std::function<void(MtgUIStatsImpl&, QWidget& window)> hide, show;
    };
    const Case cases[] = {
        {"view hidden", [](MtgUIStatsImpl& s, QWidget&) { s.statsView->hide(); },
         [](MtgUIStatsImpl& s, QWidget&) { s.statsView->show(); }},
        {"window minimised", [](MtgUIStatsImpl&, QWidget& w) { w.showMinimized(); },
         [](MtgUIStatsImpl&, QWidget& w) { w.showNormal(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stats = statsWithCameras(3);
        auto controller = std::make_unique<NetWorkInfoWindowController>();
        controller->open(meeting.get(), [&](QWidget* view) { stats->setStatsView(view); });
        reportSecond(*stats, 3, 12345, 33);
        MtgUIStatsReportView* view = stats->statsTextView();
        ASSERT_TRUE(view->toPlainText().contains("totalCpuUsage = 33%"));

        c.hide(*stats, *controller->window());
        // Two reports arrive while the report is hidden; the view keeps the one from before, with
        // 33% and 98kbps.
        reportSecond(*stats, 3, 37345, 44);
        reportSecond(*stats, 3, 62345, 55);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->toPlainText().contains("totalCpuUsage = 33%"));
        EXPECT_TRUE(view->toPlainText().contains("videoBytesReceived = 98kbps"));

        c.show(*stats, *controller->window());
        QCoreApplication::processEvents();
        // On show, the latest report, with 55%, replaces it in one go.
        EXPECT_EQ(view->toPlainText(), stats->lagerText());
        EXPECT_TRUE(view->toPlainText().contains("totalCpuUsage = 55%"));
        controller.reset();
    }
}

// The module compares the event's uid with the engine manager's self uid, set to 7 here. Share
// start and stop events reach it through the default notification center.
TEST_F(ViewsTest, ShareEventsOfTheBusReachTheStatistics) {
    MtgEngineMgr::shared()._selfUser->uid = 7;
    MtgUIStatsImpl stats;
    stats.core().onJoinMeeting(7, "Me", 0);
    // A remote entry for uid 0 is listed first, so an event whose uid reads as 0 has an entry to
    // mark.
    stats.onRemoteVideoStatus(0, "cam", 1);
    auto& bus = NotificationCenter::defaultCenter();
    bus.post("onScreenShareStart", QVariant(), {{"uid", QString("7")}});  // no integer: uid 0
    EXPECT_TRUE(stats.core().findRemote(0)->isScreenShare);
    EXPECT_FALSE(stats.core().localSendStats->isScreenShare);
    bus.post("onScreenShareStart", QVariant(), {{"uid", qint64(7)}});
    EXPECT_TRUE(stats.core().localSendStats->isScreenShare);
    // An event with no uid also reads as 0 and clears the remote flag.
    bus.post("onScreenShareStop", QVariant(), {});
    EXPECT_FALSE(stats.core().findRemote(0)->isScreenShare);
    bus.post("onScreenShareStop", QVariant(), {{"uid", 7}});
    EXPECT_FALSE(stats.core().localSendStats->isScreenShare);
    stats.isStart = true;
    // onLeaveMeeting(1) keeps isStart; only 0 clears it, matching the core, where only 0 empties
    // the lists.
    stats.onLeaveMeeting(1);
    EXPECT_TRUE(stats.isStart);
    stats.onLeaveMeeting(0);
    EXPECT_FALSE(stats.isStart);
    // The engine manager is shared, so the self uid is put back for later tests.
    MtgEngineMgr::shared()._selfUser->uid = 0;
}

}  // namespace
