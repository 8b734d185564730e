// The bridge in a real web page (offscreen WebEngine): the devserver's site page with qlnjsbridge.js; and the
// application's launch, which needs the web engine too. One
// page load carries the cases: the page's queue through a hidden frame and inline in the address, texts
// that need escaping both ways, one user-agent token after two loads; then a page of another origin, which
// the bridge neither serves nor writes to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QWebEngineProfile>
#include <chrono>
#include <functional>

#include "AppDelegate.h"
#include "AppSettings.h"
#include "DevServerProcess.h"
#include "HttpManager.h"
#include "NotificationCenter.h"
#include "bridge/WKTessamir.h"
#include "ui/mainUI/MeetingWindowController.h"

using Json = nlohmann::json;
using namespace brelin;

namespace {

// The application object goes before the process exits, as the program's own main() lets it go: the web
// engine's threads are then stopped in order. Left to the exit, Qt's and Chromium's globals are destroyed
// while those threads still run, which crashes now and then after every test has passed.
class AppTeardown : public ::testing::Environment {
public:
    explicit AppTeardown(QApplication* app) : m_app(app) {}
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        destroyWebProfile();
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app;
};

QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        registerBridgeScheme();
        auto* a = new QApplication(argc, argv);
        QCoreApplication::setApplicationName("brelinmac");
        ::testing::AddGlobalTestEnvironment(new AppTeardown(a));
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

QVariant js(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) { result = v, done = true; });
    spinUntil([&] { return done; });
    return result;
}

// Texts that need escaping on every road: quotes, backslash, line ends, U+2028/U+2029, non-ASCII.
const std::string kTricky =
    "it's \"q\" back\\slash nl\n cr\r ls\xE2\x80\xA8 ps\xE2\x80\xA9 \xC3\xA9 \xF0\x9F\x98\x80 %41 &amp;";
const char* kTrickyJs =
    R"JS("it's \"q\" back\\slash nl\n cr\r ls\u2028 ps\u2029 \u00e9 \ud83d\ude00 %41 &amp;")JS";

}  // namespace

TEST(BridgeInPage, QueueInlineEscapingUserAgentAndOrigin) {
    app();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"})) << server.Error();
    const int port = server.Port("http");
    const QUrl site("http://127.0.0.1:" + QString::number(port) + "/");

    auto* page = new BridgePage(brelinWebProfile());
    auto bridge = WKTessamir::bridgeForWebView(page);
    std::vector<Json> echoed, overLoads;
    bridge->registerHandler("echo", [&](const BridgeValue& d, const ResponseCallback& respond) {
        echoed.push_back(d.value_or(Json("none")));
        respond(d);
    });
    bridge->registerHandler("overLoad", [&](const BridgeValue& d, const ResponseCallback& respond) {
        overLoads.push_back(d.value_or(Json()));
        respond(Json("loaded"));
    });
    int finished = 0;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { ++finished; });
    bridge->setUserAgent(site);
    bridge->setUserAgent(site);
    ASSERT_TRUE(spinUntil([&] { return !overLoads.empty(); })) << "the page never reached the bridge";
    EXPECT_TRUE(bridge->servesCurrentPage());

    // One token, after the platform's default.
    const QString ua = js(page, "navigator.userAgent").toString();
    EXPECT_EQ(ua.count("OrvantaBrowsingService"), 1) << ua.toStdString();
    EXPECT_EQ(ua, WKTessamir::defaultUserAgent() + " OrvantaBrowsingService");

    // Page to native through the hidden frame, and the reply back.
    js(page, QString("QLNJSBridge.callHandler('echo', %1, function (r) { window.replies.push({handlerName: "
                     "'echo', data: r}); });")
                 .arg(kTrickyJs));
    ASSERT_TRUE(spinUntil([&] { return echoed.size() == 1; }));
    EXPECT_EQ(echoed[0], Json(kTricky));
    ASSERT_TRUE(spinUntil([&] { return js(page, "window.replies.length").toInt() == 2; }));
    EXPECT_EQ(js(page, "window.replies[1].data").toString().toStdString(), kTricky);

    // The queue inline in the address: two messages in one navigation, one without data.
    js(page, QString("QLNJSBridge.inline = true; QLNJSBridge.callHandler('echo', {t: %1, n: [1, 2]});"
                     "QLNJSBridge.inline = false;")
                 .arg(kTrickyJs));
    ASSERT_TRUE(spinUntil([&] { return echoed.size() == 2; }));
    EXPECT_EQ(echoed[1], Json({{"t", kTricky}, {"n", {1, 2}}}));
    js(page, "QLNJSBridge.inline = true; QLNJSBridge.callHandler('echo'); QLNJSBridge.inline = false;");
    ASSERT_TRUE(spinUntil([&] { return echoed.size() == 3; }));
    EXPECT_EQ(echoed[2], Json("none"));

    // Native to page: the text arrives as sent, and the page's reply comes back.
    BridgeValue pageReply;
    bool replied = false;
    bridge->callHandler("exitMeeting", Json(kTricky),
                        [&](const BridgeValue& r) { pageReply = r, replied = true; });
    ASSERT_TRUE(spinUntil([&] { return replied; }));
    EXPECT_EQ(pageReply, BridgeValue(Json("exitMeeting done")));
    const QString received = js(page, "JSON.stringify(window.received)").toString();
    const Json got = Json::parse(received.toStdString(), nullptr, false);
    ASSERT_TRUE(got.is_array() && !got.empty()) << received.toStdString();
    EXPECT_EQ(got.back(), Json({{"handlerName", "exitMeeting"}, {"data", kTricky}}));

    // A page of another origin (the same server under another name): its messages are not served and
    // nothing is written into it.
    const size_t before = overLoads.size();
    finished = 0;
    page->load(QUrl("http://localhost:" + QString::number(port) + "/"));
    ASSERT_TRUE(spinUntil([&] { return finished > 0; }));
    EXPECT_FALSE(bridge->servesCurrentPage());
    js(page, "QLNJSBridge.callHandler('echo', 'from elsewhere');");
    bridge->callHandler("exitMeeting", Json("not for you"));
    // Give both roads time to happen if they were open.
    spinUntil([] { return false; }, 1500);
    EXPECT_EQ(overLoads.size(), before);
    EXPECT_EQ(echoed.size(), 3u);
    EXPECT_EQ(js(page, "window.received.length").toInt(), 0);

    bridge.reset();
    delete page;
    destroyWebProfile();
}

// The application's launch in the same process (offscreen): the first launch seeds the site and marks itself,
// the menus, join links, the reopen while sharing, quit; a later launch with an empty site shows the site
// message and asks nothing.
TEST(AppLaunch, FirstLaunchMenusLinksReopenAndQuit) {
    app();
    EXPECT_EQ(PlistFileManager::shared().value("firstLaunch"), Json(""));
    std::vector<QString> posted;
    NotificationCenter::defaultCenter().observe(&posted, "shortLinkJoin",
                                                [&](const MtgNotification& n) { posted.push_back(n.name); });
    {
        AppDelegate delegate;
        delegate.launch();
        EXPECT_EQ(AppSettings::text("siteKey"), AppSettings::defaultSite());
        EXPECT_EQ(AppSettings::defaults().object("siteList").value_or(UserDefaults::Value()).dump(),
                  Json::array({AppSettings::defaultSite().toStdString()}).dump());
        EXPECT_EQ(PlistFileManager::shared().value("firstLaunch"), Json("1"));
        QMainWindow* w = delegate.mainWindow();
        ASSERT_TRUE(spinUntil([&] { return w->isVisible(); }, 5000));
        EXPECT_EQ(w->objectName(), "loginWindow");
        EXPECT_GE(w->width(), 1200);
        EXPECT_GE(w->height(), 704);
        EXPECT_EQ(w->minimumSize(), QSize(1200, 704));
        // The site item at index 4 of the application menu, a separator after it; the menu is the meeting
        // UI's too.
        const auto items = delegate.applicationMenu()->actions();
        ASSERT_GT(items.size(), 5);
        EXPECT_EQ(items[4]->text(), appString("siteSet"));
        EXPECT_TRUE(items[5]->isSeparator());
        EXPECT_EQ(quilloApplicationMenu(), delegate.applicationMenu());

        // Join links: the scheme exactly, "accessCode" in the text, the first of several.
        delegate.openURLs({"OVMTG5://h/j?accessCode=1"});
        delegate.openURLs({"ovmtg5://h/j?code=1"});
        delegate.openURLs({});
        EXPECT_TRUE(posted.empty());
        EXPECT_TRUE(AppSettings::text("joinShortURL").isNull());
        delegate.openURLs({"ovmtg5://h/j?accessCode=1", "ovmtg5://h/j?accessCode=2"});
        EXPECT_EQ(posted.size(), 1u);
        EXPECT_EQ(AppSettings::text("joinShortURL"), "ovmtg5://h/j?accessCode=1");

        // Nothing comes forward while the local user shares the screen.
        NotificationCenter::defaultCenter().post("SelfStartScreenShare", QVariant(), {{"isStart", true}});
        EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
        NotificationCenter::defaultCenter().post("SelfStartScreenShare", QVariant(), {{"isStart", false}});
        EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));

        // Quit outside a meeting: the link keys go at once.
        AppSettings::setText("shortURL", "https://127.0.0.1/s/1");
        delegate.terminate();
        EXPECT_TRUE(AppSettings::text("shortURL").isNull());
        EXPECT_TRUE(AppSettings::text("joinShortURL").isNull());
    }
    NotificationCenter::defaultCenter().unregister(&posted);

    // A later launch with an empty site: the site message, no check, nothing seeded.
    AppSettings::setText("siteKey", "");
    {
        AppDelegate delegate;
        delegate.launch();
        auto* siteView = delegate.viewController()->findChild<SetSite*>("siteView");
        ASSERT_TRUE(siteView);
        EXPECT_TRUE(spinUntil([&] { return siteView->isVisible(); }, 5000));
        EXPECT_EQ(AppSettings::text("siteKey"), "");
        EXPECT_FALSE(delegate.viewController()->lostNetShown());
    }
    destroyWebProfile();
}
