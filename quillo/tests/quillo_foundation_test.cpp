// The meeting UI's clock seam, floating windows and language switch (offscreen Qt platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <memory>
#include <vector>

#include "QuilloClock.h"
#include "QuilloLanguage.h"
#include "ui/FloatingWindow.h"

namespace {

// Makes the QApplication only if none exists yet; argc and argv are static because QApplication
// keeps using them for as long as it lives, so locals would leave it with dangling references.
void ensureApp() {
    static int argc = 1;
    static char name[] = "quillo_foundation_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// The manual clock moves only when advance() is called. Due timers run in due order, and each
// callback reads nowMs() at its own due time rather than at the end of the step: the 100 ms timer
// sees 100, and the timer it arms for 50 ms later sees 150, before the 300 ms one.
TEST(QuilloClockTest, ManualClockRunsDueTimersInOrderWithTheirOwnTime) {
    ScopedManualClock scoped;
    auto& clock = scoped.clock;
    std::vector<std::pair<int, qint64>> fired;
    const qint64 t0 = clock.nowMs();
    clock.schedule(300, [&] { fired.push_back({3, clock.nowMs() - t0}); });
    clock.schedule(100, [&] {
        fired.push_back({1, clock.nowMs() - t0});
        // Armed while stepping and due within the step: runs in the same advance().
        clock.schedule(50, [&] { fired.push_back({2, clock.nowMs() - t0}); });
    });
    // Due at 1000 ms, past the 400 ms step, so it is still pending after the advance below.
    const auto late = clock.schedule(1000, [&] { fired.push_back({9, 0}); });
    clock.advance(400);
    EXPECT_EQ(fired, (std::vector<std::pair<int, qint64>>{{1, 100}, {2, 150}, {3, 300}}));
    EXPECT_EQ(clock.nowMs() - t0, 400);
    EXPECT_TRUE(clock.isScheduled(late));
    clock.cancel(late);
    // Once cancelled, even an advance well past its due time runs nothing, so fired keeps its
    // three entries.
    clock.advance(1000);
    EXPECT_EQ(fired.size(), 3u);
}

// ScopedManualClock installs the manual clock that QuilloTimer schedules on, so advance() drives
// these timers.
TEST(QuilloClockTest, RepeatingTimerAndOwnedTimerLifetimes) {
    ScopedManualClock scoped;
    int ticks = 0;
    {
        QuilloTimer timer;
        timer.startRepeating(1000, [&] { ++ticks; });
        // A 1000 ms period over 3500 ms fires at 1000, 2000 and 3000: three ticks.
        scoped.clock.advance(3500);
        EXPECT_EQ(ticks, 3);
        // Re-arming replaces the earlier timer.
        timer.start(100, [&] { ticks += 100; });
        // Only the one-shot 100 ms timer is left; it adds 100 once (3 + 100 = 103) and is inactive
        // afterwards.
        scoped.clock.advance(1000);
        EXPECT_EQ(ticks, 103);
        EXPECT_FALSE(timer.isActive());
        timer.startRepeating(10, [&] { ++ticks; });
    }  // the destructor cancels
    // The 10 ms repeating timer armed just before the scope ended would tick 100 times here; ticks
    // stays 103 and nothing is left pending.
    scoped.clock.advance(1000);
    EXPECT_EQ(ticks, 103);
    EXPECT_EQ(scoped.clock.pendingCount(), 0);

    // A repeating timer that cancels itself from its callback stops there.
    QuilloTimer self;
    self.startRepeating(10, [&] {
        ++ticks;
        self.stop();
    });
    // Just one tick in 100 ms, 103 to 104: stop() inside the callback keeps the repeating timer
    // from re-arming.
    scoped.clock.advance(100);
    EXPECT_EQ(ticks, 104);
}

// With the real clock, timers fire only as the Qt event loop runs, so the test pumps events
// itself.
TEST(QuilloClockTest, RealClockFiresOnTheEventLoop) {
    ensureApp();
    auto& clock = QuilloClock::current();
    bool fired = false;
    int repeats = 0;
    QuilloTimer once, again;
    once.start(10, [&] { fired = true; });
    again.startRepeating(5, [&] {
        if (++repeats == 3) again.stop();
    });
    // The deadline bounds the pumping loop, so a timer that never fires makes the expectations
    // fail instead of hanging the test.
    QElapsedTimer deadline;
    deadline.start();
    while ((!fired || repeats < 3) && deadline.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(fired);
    EXPECT_EQ(repeats, 3);
    EXPECT_FALSE(once.isActive());
    EXPECT_FALSE(again.isActive());
    // Only checks that wallMs gives a large, wall-clock-sized number.
    EXPECT_GT(clock.wallMs(), 1'600'000'000'000);
}

// An attached FloatingWindow is the transient child of its parent window and moves with it;
// detached, it stays where it is.
TEST(FloatingWindowTest, FollowsItsParentAndStandsFreeWhenDetached) {
    ensureApp();
    auto meeting = std::make_unique<QWidget>();
    meeting->setGeometry(100, 100, 400, 300);
    meeting->show();
    auto tips = std::make_unique<FloatingWindow>("tipsWindow", Qt::FramelessWindowHint);
    tips->setGeometry(150, 120, 100, 50);
    // The transient parent is checked only after show(), once the native window handles exist.
    tips->attachTo(meeting.get());
    tips->show();
    EXPECT_EQ(FloatingWindow::find("tipsWindow"), tips.get());
    EXPECT_EQ(FloatingWindow::attachedTo(meeting.get()), QList<FloatingWindow*>{tips.get()});
    ASSERT_TRUE(tips->windowHandle());
    EXPECT_EQ(tips->windowHandle()->transientParent(), meeting->windowHandle());

    const QPoint start = tips->pos();
    // The parent's move reaches the floating window when events are processed; it shifts by the
    // same (30, -10).
    meeting->move(meeting->pos() + QPoint(30, -10));
    QCoreApplication::processEvents();
    EXPECT_EQ(tips->pos(), start + QPoint(30, -10));

    // detach() clears the transient parent, so the parent's later move leaves tips at its last
    // position.
    tips->detach();
    EXPECT_EQ(tips->windowHandle()->transientParent(), nullptr);
    meeting->move(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tips->pos(), start + QPoint(30, -10));

    // Switching to the floating level keeps the window shown.
    tips->setFloatingLevel(true);
    EXPECT_TRUE(tips->isVisible());
    EXPECT_TRUE(tips->isFloatingLevel());

    // The parent going away frees nothing of the floating window.
    tips->attachTo(meeting.get());
    // Destroying the parent only ends the attachment; the window itself is still owned by its
    // unique_ptr.
    meeting.reset();
    EXPECT_FALSE(tips->isAttached());
    EXPECT_TRUE(tips->isVisible());
    // Destroying the window also takes its name out of find().
    tips.reset();
    EXPECT_EQ(FloatingWindow::find("tipsWindow"), nullptr);
}

// A forced value decides isSimplifiedChinese(); passing nullopt drops the override so that later
// tests see the real answer.
TEST(QuilloLanguageTest, TestsForceTheAnswer) {
    QuilloLanguage::setSimplifiedChineseForTests(true);
    EXPECT_TRUE(QuilloLanguage::isSimplifiedChinese());
    QuilloLanguage::setSimplifiedChineseForTests(false);
    EXPECT_FALSE(QuilloLanguage::isSimplifiedChinese());
    QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
}

}  // namespace
