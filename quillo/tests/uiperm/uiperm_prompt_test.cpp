// The request prompt in its modal window (offscreen): each way out of the modal run, the message set before
// or after the view exists, a second press, and a teardown while the run is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"
#include "ui/toolbar/reqpermission/ReqPermissionViewController.h"

namespace {

class PromptTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_uiperm_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        wc = std::make_unique<BaseModelWindowController>();
        prompt = new ReqPermissionViewController();
        prompt->setMessageStringValue(localizedString("toolbar_audio_alert_msg_request"));
        prompt->sureAction = [this] { ++sent; };
        wc->setContentViewController(prompt);
    }
    // Runs the window modally; `during` runs inside the run. Returns false when the run did not end.
    bool runModal(std::function<void()> during) {
        bool ended = false;
        QTimer::singleShot(0, [during] { during(); });
        // A run that never ends fails the test instead of hanging it.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { AlertRunner::current().abortModal(); });
        guard.start(20000);
        const int answer = AlertRunner::current().runModalForWindow(wc->window());
        ended = answer == AlertRunner::kModalResponseStop;
        EXPECT_EQ(AlertRunner::current().modalDepth(), 0);
        return ended;
    }

    std::unique_ptr<BaseModelWindowController> wc;
    QPointer<ReqPermissionViewController> prompt;
    int sent = 0;
};

TEST_F(PromptTest, ChromeAndLayout) {
    QWidget* w = wc->window();
    EXPECT_FALSE(wc->isResizable());
    EXPECT_EQ(w->size(), QSize(ReqPermissionViewController::kWidth, ReqPermissionViewController::kHeight));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(prompt->messageTextField()->text(), localizedString("toolbar_audio_alert_msg_request"));
    EXPECT_EQ(prompt->sureButton()->text(), localizedString("confirm"));
    EXPECT_EQ(prompt->cancelButton()->text(), localizedString("cancel"));
    EXPECT_TRUE(prompt->sureButton()->hasTrackArea());
    // Buttons 80 wide either side of the centre, 15 above the bottom; the message 80% wide, 23 high.
    const QRect sure = prompt->sureButton()->geometry(), cancel = prompt->cancelButton()->geometry();
    EXPECT_EQ(sure.width(), 80);
    EXPECT_EQ(sure.x() + 40, w->width() / 2 - 45);
    EXPECT_EQ(cancel.x() + 40, w->width() / 2 + 45);
    EXPECT_EQ(sure.bottom() + 1, w->height() - 15);
    EXPECT_EQ(prompt->messageTextField()->height(), 23);
    EXPECT_EQ(prompt->messageTextField()->width(), int(w->width() * 0.8));
}

TEST_F(PromptTest, MessageSetLaterOrNever) {
    prompt->setMessageStringValue("later");
    EXPECT_EQ(prompt->messageTextField()->text(), "later");
    ReqPermissionViewController bare;
    EXPECT_TRUE(bare.messageTextField()->text().isEmpty());
}

TEST_F(PromptTest, EachWayOutEndsTheRun) {
    struct Case {
        const char* name;
        std::function<void(PromptTest*)> act;
        int sent;
        int cancelled;
    };
    int cancelled = 0;
    const std::vector<Case> cases = {
        {"confirm", [](PromptTest* t) { t->prompt->sureButton()->click(); }, 1, 0},
        {"confirm twice", [](PromptTest* t) { t->prompt->p_btnSure(); t->prompt->p_btnSure(); }, 1, 0},
        {"cancel", [](PromptTest* t) { t->prompt->cancelButton()->click(); }, 0, 1},
        {"close button", [](PromptTest* t) { t->wc->window()->close(); }, 0, 0},
        {"teardown", [](PromptTest* t) { t->wc->close(); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sent = 0;
        cancelled = 0;
        prompt->cancelAction = [&cancelled] { ++cancelled; };
        EXPECT_TRUE(runModal([this, &c] { c.act(this); }));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_FALSE(wc->window()->isVisible());
    }
}

TEST_F(PromptTest, ControllerDestroyedDuringTheRunEndsIt) {
    EXPECT_TRUE(runModal([this] { wc.reset(); }));
    EXPECT_FALSE(prompt);  // the window took the prompt with it
    EXPECT_EQ(sent, 0);
}

TEST_F(PromptTest, ClosedWindowLeavesAnOuterRunAlone) {
    // A prompt closed earlier and closed again (as the toolbar does at leave) must not end a later run.
    auto other = std::make_unique<BaseModelWindowController>();
    other->setContentViewController(new ReqPermissionViewController());
    EXPECT_TRUE(runModal([this, &other] {
        other->close();                   // not shown: ends nothing
        other->window()->close();         // nor through the window itself
        EXPECT_EQ(AlertRunner::current().modalDepth(), 1);
        prompt->p_btnSure();
    }));
    EXPECT_EQ(sent, 1);
}

TEST_F(PromptTest, NoWindowRunsTheClosureOnly) {
    ReqPermissionViewController alone;
    int n = 0;
    alone.sureAction = [&n] { ++n; };
    alone.p_btnSure();
    EXPECT_EQ(n, 1);
}

}  // namespace
