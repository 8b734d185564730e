// The layout check and the font scale it relies on, offscreen: a cut label, a name elided on purpose, a
// button drawn by hand, overlapping controls (siblings or not) and a window off its screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <QTimer>

#include "AlertRunner.h"
#include "QuilloViewExtensions.h"
#include "ui/ElidingLabel.h"
#include "ui/LayoutCheck.h"
#include "ui/toolbar/MtgUIButton.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "uilook_check_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* a = qobject_cast<QApplication*>(QCoreApplication::instance());
        return a ? a : new QApplication(argc, argv);
    }();
    return *instance;
}

QStringList problemsOf(QWidget& window) {
    QStringList out;
    for (const LayoutProblem& p : layoutProblems(&window)) out << p.describe();
    return out;
}

// A small window in the middle of the screen, shown.
struct Window : QWidget {
    Window() {
        setObjectName("testWindow");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        setGeometry(screen.center().x() - 150, screen.center().y() - 100, 300, 200);
    }
};

}  // namespace

TEST(UiLookFontScale, PointsOfTheLayoutsBecomePixelsByOneScale) {
    app();
    // 13 points is the 12-pixel default font; every size keeps the same ratio, rounded; nonsense stays sane.
    const struct {
        double points;
        int pixels;
    } cases[] = {{13, 12}, {10, 9}, {12, 11}, {14, 13}, {16, 15}, {20, 18}, {26, 24}, {0, 1}, {-5, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(systemFontPixels(c.points), c.pixels) << c.points;
        EXPECT_EQ(systemFontOfSize(c.points).pixelSize(), c.pixels) << c.points;
    }
    EXPECT_EQ(systemFontPixels(std::numeric_limits<double>::quiet_NaN()), 12);
    EXPECT_EQ(systemFontOfSize(15, QFont::Bold).weight(), QFont::Bold);
}

TEST(UiLookCheck, ReportsCutTextsButNotNamesElidedOnPurpose) {
    app();
    Window w;
    auto* cut = new QLabel(QStringLiteral("Test microphone level now"), &w);
    cut->setObjectName("cutLabel");
    cut->setGeometry(10, 10, 60, 20);
    auto* fits = new QLabel(QStringLiteral("OK"), &w);
    fits->setObjectName("fitLabel");
    fits->setGeometry(10, 40, 60, 20);
    auto* name = new ElidingLabel(&w);
    name->setObjectName("nameLabel");
    name->setText(QStringLiteral("Maximiliana Alexandrova-Featherstonehaugh"));
    name->setGeometry(10, 70, 80, 20);
    auto* button = new QPushButton(QStringLiteral("Show videos and leave audio only"), &w);
    button->setObjectName("cutButton");
    button->setGeometry(10, 100, 70, 26);
    w.show();
    QCoreApplication::processEvents();

    const QStringList found = problemsOf(w);
    ASSERT_EQ(found.size(), 2) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].startsWith("testWindow: cutLabel cuts \"Test microphone level now\": needs ")) << found[0].toStdString();
    EXPECT_TRUE(found[1].startsWith("testWindow: cutButton cuts")) << found[1].toStdString();
    // The name is drawn cut with "…", whole in its text.
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(name->text(), QStringLiteral("Maximiliana Alexandrova-Featherstonehaugh"));
    EXPECT_LE(QFontMetricsF(name->font()).horizontalAdvance(name->shownText()), 80);

    // Made wide enough, the label is no longer reported.
    cut->setGeometry(10, 10, 280, 20);
    EXPECT_EQ(problemsOf(w).size(), 1);
}

TEST(UiLookCheck, ReadsWhatHandDrawnButtonsDrew) {
    app();
    Window w;
    auto* b = new MtgUIButton(&w);
    b->setObjectName("drawnButton");
    b->setText(QStringLiteral("Meeting information"));
    b->setGeometry(10, 10, 40, 20);
    w.show();
    b->repaint();  // the button tells what it drew when it paints
    QStringList found = problemsOf(w);
    ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].contains("drawnButton cuts \"Meeting information\"")) << found[0].toStdString();
    b->setGeometry(10, 10, 280, 20);
    b->repaint();
    EXPECT_TRUE(problemsOf(w).isEmpty());
}

TEST(UiLookCheck, ReportsOverlappingSiblingsByTheTextTheyDraw) {
    app();
    Window w;
    auto* follow = new QLabel(QStringLiteral("Follow the host's layout"), &w);
    follow->setObjectName("followLabel");
    follow->setGeometry(10, 10, 250, 20);
    auto* free = new QLabel(QStringLiteral("Free view"), &w);
    free->setObjectName("freeLabel");
    free->setGeometry(10, 20, 250, 20);
    // A wide label whose right-aligned text ends before a button on its left half: no overlap.
    auto* right = new QLabel(QStringLiteral("60%"), &w);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->setGeometry(10, 100, 250, 20);
    auto* left = new QPushButton(QStringLiteral("Go"), &w);
    left->setGeometry(10, 100, 60, 20);
    w.show();
    QCoreApplication::processEvents();
    const QStringList found = problemsOf(w);
    ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].startsWith("testWindow: followLabel / freeLabel overlap by ")) << found[0].toStdString();
}

// A row of buttons in a container of its own, laid over a button of the container's parent, covers it as a
// sibling would; a badge inside a button, and a button of a list scrolled out of the list's view, do not.
TEST(UiLookCheck, ReportsOverlapsAcrossContainers) {
    app();
    Window w;
    auto* style = new QPushButton(QStringLiteral("Meeting control"), &w);
    style->setObjectName("styleButton");
    style->setGeometry(10, 10, 140, 26);
    auto* row = new QWidget(&w);
    row->setObjectName("row");
    row->setGeometry(120, 0, 200, 56);
    auto* ring = new QPushButton(row);
    ring->setObjectName("ring");
    ring->setGeometry(0, 7, 42, 42);
    auto* chat = new QPushButton(QStringLiteral("Chat"), row);
    chat->setObjectName("chat");
    chat->setGeometry(60, 0, 57, 56);
    auto* badge = new QLabel(QStringLiteral("1"), chat);
    badge->setGeometry(40, 5, 14, 14);
    auto* clip = new QWidget(&w);
    clip->setGeometry(0, 100, 300, 40);
    auto* list = new QWidget(clip);
    list->setGeometry(0, -60, 300, 100);  // scrolled: its first 60 px are above the view
    auto* hidden = new QPushButton(QStringLiteral("Remove"), list);
    hidden->setObjectName("scrolledOut");
    hidden->setGeometry(0, 0, 100, 30);
    auto* under = new QPushButton(QStringLiteral("Add"), &w);
    under->setObjectName("aboveTheList");
    under->setGeometry(0, 60, 100, 38);
    w.show();
    QCoreApplication::processEvents();
    const QStringList found = problemsOf(w);
    ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].startsWith("testWindow: styleButton / row/ring overlap by 30 x 26 px"))
        << found[0].toStdString();
}

TEST(UiLookCheck, ReportsAWindowOffItsScreen) {
    app();
    Window w;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    w.move(screen.right() - 100, screen.center().y());
    w.show();
    QCoreApplication::processEvents();
    const QStringList found = problemsOf(w);
    ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].startsWith("testWindow lies ")) << found[0].toStdString();
    w.move(screen.center() - QPoint(150, 100));
    QCoreApplication::processEvents();
    EXPECT_TRUE(problemsOf(w).isEmpty());
    // A masked window shows only its mask: a clear margin past the screen's edge is no fault, its shown part is.
    w.setMask(QRegion(0, 0, 300, 50));
    w.move(screen.center().x() - 150, screen.bottom() - 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(problemsOf(w).isEmpty());
    w.move(screen.center().x() - 150, screen.bottom() - 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(problemsOf(w).size(), 1);
    // A window furled past the top edge on purpose (the share toolbar) is where it means to be.
    w.clearMask();
    w.move(screen.center().x() - 150, screen.top() - w.height() + 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(problemsOf(w).size(), 1);
    w.setProperty("furledToTop", true);
    EXPECT_TRUE(problemsOf(w).isEmpty());
}

// A dialog narrower than its title is reported (the window manager cuts the title in its middle), and is
// made wide enough for it; a menu item's "…" is not part of the window's title.
TEST(UiLookCheck, ReportsAndMendsWindowTitlesTheTitleBarCuts) {
    app();
    const auto titleProblems = [](QWidget& w) {
        QStringList out;
        for (const QString& p : problemsOf(w))
            if (p.contains("window title")) out << p;
        return out;
    };
    QMessageBox box(QMessageBox::Question, QStringLiteral("Brelin Meeting of the long name"),
                    QStringLiteral("Leave?"), QMessageBox::Yes | QMessageBox::No);
    box.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(titleProblems(box).size(), 1) << "a short question under a long title";
    box.hide();
    keepWindowTitleWhole(&box);
    box.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(titleProblems(box).isEmpty()) << titleProblems(box).join('\n').toStdString();
    EXPECT_GE(box.width(), windowTitleWidthNeeded(&box));

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Brelin Meeting of the long name"));
    dialog.resize(120, 80);
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(titleProblems(dialog).size(), 1);
    keepWindowTitleWhole(&dialog);
    QCoreApplication::processEvents();
    EXPECT_TRUE(titleProblems(dialog).isEmpty());
    // A dialog whose layout sizes it (the name question) keeps the width as well.
    QInputDialog question;
    question.setWindowTitle(QStringLiteral("Brelin Meeting of the long name"));
    question.setLabelText(QStringLiteral("Name:"));
    keepWindowTitleWhole(&question);
    question.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(titleProblems(question).isEmpty()) << titleProblems(question).join('\n').toStdString();
    // A window without a title bar has no title to cut.
    QWidget popup(nullptr, Qt::Popup);
    popup.setWindowTitle(QStringLiteral("Brelin Meeting of the long name"));
    EXPECT_EQ(windowTitleWidthNeeded(&popup), 0);

    const std::pair<const char*, const char*> titles[] = {{"Settings\u2026", "Settings"},
                                                          {"Meeting Site...", "Meeting Site"},
                                                          {"About", "About"},
                                                          {"\u2026", ""}};
    for (const auto& [menu, title] : titles)
        EXPECT_EQ(windowTitleOfMenuItem(QString::fromUtf8(menu)), QString::fromUtf8(title)) << menu;
}

// The standard alert (the reconnect question among them) carries the application's name as its title and shows
// its question whole, on its screen: no cut text, no cut title, nothing off the screen.
TEST(UiLookCheck, AnAlertShowsItsQuestionWholeUnderTheApplicationsName) {
    app();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brelin Meeting"));
    MtgAlert alert;
    alert.messageText = QStringLiteral("The connection could not be restored. Try again?");
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            seen = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Brelin Meeting"));
            EXPECT_EQ(box->text(), alert.messageText);
            EXPECT_TRUE(problemsOf(*box).isEmpty()) << problemsOf(*box).join('\n').toStdString();
            EXPECT_TRUE(box->screen()->availableGeometry().contains(box->geometry()));
        }
        alert.closeWindow();
    });
    EXPECT_EQ(AlertRunner::current().runModal(alert), AlertRunner::kModalResponseAbort);
    EXPECT_TRUE(seen);
}
