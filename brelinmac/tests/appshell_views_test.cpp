// The site panel, the lost-network view and the About window, offscreen, against the devserver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <signal.h>

#include <chrono>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>

#include "AboutUSWindowController.h"
#include "AppDelegate.h"
#include "AppSettings.h"
#include "DevServerProcess.h"
#include "SiteManager.h"
#include "ViewController.h"
#include "ui/LoadingCircleView.h"
#include "ui/switchSite/LostIntnetView.h"
#include "ui/switchSite/SetSite.h"

using Json = nlohmann::json;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* a = new QApplication(argc, argv);
        QCoreApplication::setApplicationName("brelinmac");
        return a;
    }();
    return *instance;
}

bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void typeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(w, &press);
}

struct RecordingDelegate : SwitchSiteDelegate {
    int finished = 0, cancelled = 0;
    void switchSiteDidFinish() override { ++finished; }
    void switchSiteDidCancel() override { ++cancelled; }
};

struct LostNetRecorder : LostNetDelegate {
    int retries = 0, checks = 0;
    void lostNetRetry() override { ++retries; }
    void lostNetCheckSite() override { ++checks; }
};

QString stringListOf(const char* key) {
    const auto v = AppSettings::defaults().object(key);
    QStringList out;
    if (v && v->is_array())
        for (const auto& e : *v) out << QString::fromStdString(e.get<std::string>());
    return out.join(',');
}

}  // namespace

TEST(SitePanel, ConfirmValidatesStoresAndReportsErrors) {
    app();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"})) << server.Error();
    const QString hostPort = "127.0.0.1:" + QString::number(server.Port("http"));

    auto& d = AppSettings::defaults();
    d.removeObject("siteKey");
    d.setObject("siteList", Json::array({"https://a.example", "https://b.example", "https://c.example",
                                         "https://d.example", "https://e.example"}));
    QWidget host;
    host.resize(900, 600);
    host.show();
    auto* panel = new SetSite(&host);
    panel->setGeometry(host.rect());
    panel->show();
    RecordingDelegate delegate;
    panel->switchSiteDelegate = &delegate;
    EXPECT_EQ(panel->card()->geometry(), QRect((900 - 343) / 2, (600 - 166) / 2, 343, 166));

    // Blank text: the red border, no request.
    typeText(panel->siteTextField(), "   ");
    pressReturn(panel->siteTextField());
    EXPECT_EQ(panel->siteTextField()->borderColor(), QColor("#EC1B12"));
    EXPECT_FALSE(panel->validating());
    QEnterEvent enterEvent(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(panel->siteTextField(), &enterEvent);
    EXPECT_EQ(panel->siteTextField()->borderWidth(), 2);

    // Typing searches the recent sites (case-sensitive); an empty text closes the drop-down.
    panel->siteTextField()->clear();
    typeText(panel->siteTextField(), "b.ex");
    EXPECT_EQ(panel->dropDownRows(), QStringList{"https://b.example"});
    EXPECT_EQ(panel->dropDownHeight(), 36);
    panel->siteTextField()->clear();
    typeText(panel->siteTextField(), "B.EX");
    EXPECT_TRUE(panel->dropDownRows().isEmpty());
    EXPECT_EQ(panel->dropDownHeight(), 0);

    // An unreachable site: spinner, then the error panel; retry validates again; the close button removes it.
    panel->siteTextField()->setText("127.0.0.1:1");
    pressReturn(panel->siteTextField());
    EXPECT_EQ(SiteManager::shared()._mySite, "http://127.0.0.1:1");
    EXPECT_TRUE(panel->validating());
    ASSERT_TRUE(spinUntil([&] { return panel->errorShown(); }));
    EXPECT_FALSE(panel->validating());
    EXPECT_TRUE(d.storedObject("siteKey") == std::nullopt);
    panel->siteTextFieldDidClick("retryStr");
    EXPECT_TRUE(panel->validating());
    ASSERT_TRUE(spinUntil([&] { return !panel->validating(); }));
    EXPECT_TRUE(panel->errorShown());
    panel->siteTextFieldDidClick("checkSiteStr");
    EXPECT_FALSE(panel->errorShown());
    EXPECT_EQ(panel->siteTextField()->text(), "127.0.0.1:1");
    EXPECT_EQ(delegate.finished, 0);

    // The devserver's site: stored in front of the four oldest, the panel goes, the owner is told.
    panel->siteTextField()->setText("  " + hostPort + "\t");
    pressReturn(panel->siteTextField());
    ASSERT_TRUE(spinUntil([&] { return delegate.finished == 1; }));
    EXPECT_EQ(AppSettings::text("siteKey"), "http://" + hostPort);
    EXPECT_EQ(
        stringListOf("siteList"),
        "http://" + hostPort + ",https://b.example,https://c.example,https://d.example,https://e.example");
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->errorShown());

    // Cancel tells the owner and stores nothing.
    auto* second = new SetSite(&host);
    second->switchSiteDelegate = &delegate;
    EXPECT_EQ(second->siteTextField()->text(), "http://" + hostPort);
    second->siteTextField()->setText("other.example");
    second->p_cancle();
    EXPECT_EQ(delegate.cancelled, 1);
    EXPECT_EQ(AppSettings::text("siteKey"), "http://" + hostPort);
}

// Closing a panel frees every view it made, the error text included, whether or not it showed an error.
TEST(SitePanel, ClosedPanelLeavesNoViewBehind) {
    app();
    auto errorTexts = [] {
        int n = 0;
        for (QWidget* w : QApplication::allWidgets()) n += w->objectName() == "siteErrorText";
        return n;
    };
    const int before = errorTexts();
    QWidget host;
    host.resize(900, 600);
    for (int i = 0; i < 3; ++i) {
        auto* panel = new SetSite(&host);
        EXPECT_EQ(errorTexts(), before + 1);
        delete panel;
        EXPECT_EQ(errorTexts(), before) << "panel " << i;
    }
}

TEST(LostNetwork, ShownWhileTheSiteIsDownAndGoneWhenItIsBack) {
    app();
    // The buttons do nothing without a delegate; a right click does nothing.
    {
        LostIntnetView view;
        view.resize(900, 600);
        view.retry();
        view.checkSite();
        LostNetRecorder rec;
        view._lostNetDelegate = &rec;
        view.retryButton()->click();
        view.checkButton()->click();
        EXPECT_EQ(rec.retries, 1);
        EXPECT_EQ(rec.checks, 1);
        // The fixed texts, whatever the language: the sentence (79 bytes) with the buttons over its blanks,
        // retry before the "or", site settings after it, all on the sentence's line.
        const QString text = view.textField()->text();
        EXPECT_EQ(text.toUtf8(), QByteArray("\xe8\xbf\x9e\xe6\x8e\xa5\xe5\xa4\xb1\xe8\xb4\xa5, \xe8\xaf\xb7\xe6\xa3\x80"
                                            "\xe6\x9f\xa5\xe7\xbd\x91\xe7\xbb\x9c\xe8\xbf\x9e\xe6\x8e\xa5,          \xe6\x88\x96"
                                            "                              "));
        EXPECT_EQ(text.toUtf8().size(), 79);
        EXPECT_EQ(view.retryButton()->text(), QString::fromUtf8("\xe9\x87\x8d\xe8\xaf\x95"));
        EXPECT_EQ(view.checkButton()->text(), QString::fromUtf8("\xe7\xab\x99\xe7\x82\xb9\xe8\xae\xbe\xe7\xbd\xae"));
        EXPECT_EQ(view.retryButton()->parentWidget(), view.textField());
        EXPECT_EQ(view.textField()->width(), 600);
        const QFontMetrics fm(view.textField()->font());
        const int textLeft = (600 - fm.horizontalAdvance(text)) / 2;
        const int orLeft = textLeft + fm.horizontalAdvance(text.left(text.indexOf(QString::fromUtf8("\xe6\x88\x96"))));
        const int orRight = orLeft + fm.horizontalAdvance(QString::fromUtf8("\xe6\x88\x96"));
        const int commaRight = textLeft + fm.horizontalAdvance(text.left(text.lastIndexOf(QLatin1Char(',')) + 1));
        EXPECT_LE(commaRight, view.retryButton()->x());
        EXPECT_LE(view.retryButton()->geometry().right(), orLeft);
        EXPECT_LE(orRight, view.checkButton()->x());
        EXPECT_LE(view.checkButton()->geometry().right(), textLeft + fm.horizontalAdvance(text));
        EXPECT_EQ(view.retryButton()->y(), view.checkButton()->y());
    }

    auto server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"}))
        << server->Error();
    AppSettings::setText("siteKey", "http://127.0.0.1:" + QString::number(server->Port("http")));
    EXPECT_EQ(server->Stop(), 0);

    ViewController vc;
    vc.resize(1000, 700);
    vc.show();
    vc.lostNetRetry();
    ASSERT_TRUE(spinUntil([&] { return vc.lostNetShown(); }));
    EXPECT_EQ(vc.lostNetView()->geometry(), vc.rect());

    // The site panel from the view's second button, then the site is back.
    vc.lostNetView()->checkButton()->click();
    ASSERT_TRUE(vc.siteView());
    EXPECT_TRUE(vc.siteView()->isVisible());
    vc.siteView()->p_cancle();

    server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"}))
        << server->Error();
    AppSettings::setText("siteKey", "http://127.0.0.1:" + QString::number(server->Port("http")));
    vc.lostNetView()->retryButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !vc.lostNetShown(); }));

    // The page's process dies under it (as when memory runs short): the view says the page stopped, and Retry
    // brings the page back.
    ASSERT_TRUE(spinUntil([&] { return vc.pageReady() && vc.webView()->page()->renderProcessPid() > 0; }));
    ASSERT_TRUE(vc.lostNetView());
    EXPECT_EQ(vc.lostNetView()->textField()->text(), LostIntnetView::sentence());
    ASSERT_EQ(::kill(pid_t(vc.webView()->page()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(spinUntil([&] { return vc.lostNetShown(); }));
    EXPECT_FALSE(vc.pageReady());
    // It names the page that stopped, not the network, and keeps Retry.
    EXPECT_EQ(vc.lostNetView()->textField()->text(), LostIntnetView::pageStoppedSentence());
    EXPECT_TRUE(vc.lostNetView()->retryButton()->isVisible());
    vc.lostNetView()->retryButton()->click();
    EXPECT_TRUE(spinUntil([&] { return !vc.lostNetShown() && vc.pageReady(); }));
}

// The meeting window's More -> About shows the About window; Help opens the help page of the site in use, and
// the devserver answers it.
TEST(AppShell, MeetingAboutAndTheSitesHelp) {
    app();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"})) << server.Error();
    const QString site = "http://127.0.0.1:" + QString::number(server.Port("http"));
    AppSettings::setText("siteKey", site);
    AppDelegate delegate;
    delegate.launch();

    EXPECT_EQ(AppDelegate::helpAddress(), QUrl(site + "/help"));
    QNetworkAccessManager net;
    std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(AppDelegate::helpAddress())));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("Brelin Meeting Help"));
    const QString kept = SiteManager::shared()._mySite;
    struct Case {
        const char* site;
        QString help;
    } cases[] = {
        {"https://meet.example/", "https://meet.example/help"},
        {"https://meet.example/base?x=1#y", "https://meet.example/base/help"},
    };
    for (const auto& c : cases) {
        SiteManager::shared()._mySite = c.site;
        EXPECT_EQ(AppDelegate::helpAddress().toString(), c.help) << c.site;
    }
    // A site that is no web address: the build's own help address, never one made of that text.
    SiteManager::shared()._mySite = "ftp://meet.example";
    const QUrl fallback = AppDelegate::helpAddress();
    EXPECT_TRUE(fallback.scheme() == "http" || fallback.scheme() == "https") << fallback.toString().toStdString();
    EXPECT_NE(fallback.host(), "meet.example");
    SiteManager::shared()._mySite = kept;

    auto aboutShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ahoutWindow" && w->isVisible()) return true;
        return false;
    };
    EXPECT_FALSE(aboutShown());
    delegate.viewController()->meetingDelegate()->onNotification(int(ENOTIFICATION::aboutUs), QString(""));
    EXPECT_TRUE(aboutShown());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "ahoutWindow") w->close();
}

// The "done" button: its whole face in the selection colour with the white title, whatever the pointer
// does; its cell's title and image places.
TEST(SiteControls, DoneButtonAndItsCell) {
    app();
    ConfigBackButton button;
    button.setText("ignored");
    button.resize(120, 40);
    auto face = [&button] {
        QImage image(button.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        button.render(&image);
        return image;
    };
    const QImage before = face();
    const QColor fill = SetInputTextField::selectedControlColor();
    EXPECT_EQ(before.pixelColor(2, 2), fill);
    EXPECT_EQ(before.pixelColor(117, 37), fill);
    int white = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) white += before.pixelColor(x, y).lightness() > 200;
    EXPECT_GT(white, 5) << "no title drawn";
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_EQ(face(), before);
    EXPECT_FALSE(button.isDown());

    EXPECT_EQ(ConfigButtonCell::titleRect(QRectF(0, 0, 200, 40), QSizeF(30, 12)), QRectF(85, 100, 30, 12));
    EXPECT_EQ(ConfigButtonCell::titleRect(QRectF(0, 0, 20, 40), QSizeF(30, 12)), QRectF(-5, 100, 30, 12));
    EXPECT_EQ(ConfigButtonCell::imageRect(QRectF(0, 0, 200, 40)), QRectF(10, 12.5, 15, 15));
    EXPECT_EQ(ConfigButtonCell::imageRect(QRectF(0, 0, 10, 5)), QRectF(10, -5, 15, 15));
}

TEST(AboutWindow, RowsAndVersion) {
    app();
    AboutUSWindowController about;
    EXPECT_EQ(about.objectName(), "ahoutWindow");
    const int heights[] = {153, 126, 63, 46};
    int y = 0;
    for (int row = 0; row < 4; ++row) {
        ASSERT_TRUE(about.rowView(row));
        EXPECT_EQ(about.rowView(row)->geometry(), QRect(0, y, about.width(), heights[row])) << row;
        y += heights[row];
    }
    EXPECT_EQ(AboutUSWindowController::heightOfRow(4), 0);
    const auto* version = about.findChild<QLabel*>("aboutVersion");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), appString("toolbar_aboutUS_verson") + QStringLiteral(BRELIN_APP_VERSION));
    // Row 2 shows two fields, row 3 one.
    const auto shown = [&](int row) {
        int n = 0;
        for (QLabel* l : static_cast<ABoutUSTableRowView*>(about.rowView(row))->_textFieldArray)
            n += l->isVisibleTo(&about) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(shown(1), 2);  // the product and its line; no made-up telephone, e-mail or post code
    EXPECT_EQ(shown(2), 2);
    EXPECT_EQ(shown(3), 1);
}

// The open list of stored sites lies inside the card under the address; the card grows to hold it and OK and
// Cancel move below it, so that the list covers neither; a panel too low for every row shows those that fit.
TEST(SitePanel, TheOpenListCoversNeitherButton) {
    app();
    const QStringList sites{"https://a.example", "https://b.example", "https://c.example", "https://d.example",
                            "https://e.example"};
    auto& d = AppSettings::defaults();
    d.setString("siteKey", "https://a.example");
    d.setObject("siteList", Json::array({"https://a.example", "https://b.example", "https://c.example",
                                         "https://d.example", "https://e.example"}));
    struct Case {
        const char* name;
        QSize panel;
        QString typed;  // empty: a click on the address opens the whole list
        int rows;
    };
    const std::vector<Case> cases = {
        {"the whole list", {900, 600}, "", 5},
        {"the whole list in the smallest main window", {1200, 704}, "", 5},
        {"a search", {900, 600}, "d.ex", 1},
        {"a low panel shows the rows that fit", {900, 330}, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.resize(c.panel);
        host.show();
        auto* panel = new SetSite(&host);
        panel->setGeometry(host.rect());
        panel->show();
        const QRect closedCard = panel->card()->geometry();
        if (c.typed.isEmpty()) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(panel->siteTextField(), &press);
        } else {
            panel->siteTextField()->clear();
            typeText(panel->siteTextField(), c.typed);
        }
        ASSERT_EQ(panel->dropDownRows().size(), c.rows);
        EXPECT_EQ(panel->dropDownRows(), sites.mid(c.typed.isEmpty() ? 0 : 3, c.rows));
        // Where each shows in the panel.
        const auto inPanel = [&](QWidget* w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        const QRect list = inPanel(panel->dropDown());
        EXPECT_EQ(list.height(), c.rows * 36);
        EXPECT_TRUE(panel->rect().contains(inPanel(panel->card()))) << "the card leaves the panel";
        EXPECT_GE(list.top(), inPanel(panel->siteTextField()).bottom()) << "the list covers the address";
        for (QWidget* button : {static_cast<QWidget*>(panel->configButton()), static_cast<QWidget*>(panel->cancelButton())}) {
            const QRect b = inPanel(button);
            EXPECT_FALSE(list.intersects(b)) << button->objectName().toStdString() << " is covered";
            EXPECT_TRUE(inPanel(panel->card()).contains(b));
            EXPECT_EQ(panel->childAt(b.center()), button) << "something lies over " << button->objectName().toStdString();
        }
        // The address stays where the user clicked it (the card moves up only when the panel is too low).
        if (c.panel.height() >= 600) {
            EXPECT_EQ(panel->card()->y(), closedCard.y());
        }
        // A click beside the card closes the list and the card is as it was.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &press);
        EXPECT_TRUE(panel->dropDownRows().isEmpty());
        EXPECT_EQ(panel->card()->geometry(), closedCard);
    }
}
