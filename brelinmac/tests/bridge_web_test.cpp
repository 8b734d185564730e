// The bridge in a real web page (offscreen WebEngine): the devserver's site page with qlnjsbridge.js. One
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

#include "DevServerProcess.h"
#include "bridge/WKTessamir.h"

using Json = nlohmann::json;
using namespace brelin;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        registerBridgeScheme();
        auto* a = new QApplication(argc, argv);
        QCoreApplication::setApplicationName("brelinmac");
        return a;
    }();
    return *instance;
}

bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
const std::string kTricky = "it's \"q\" back\\slash nl\n cr\r ls\xE2\x80\xA8 ps\xE2\x80\xA9 \xC3\xA9 \xF0\x9F\x98\x80 %41 &amp;";
const char* kTrickyJs = R"JS("it's \"q\" back\\slash nl\n cr\r ls\u2028 ps\u2029 \u00e9 \ud83d\ude00 %41 &amp;")JS";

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
    js(page, QString("QLNJSBridge.callHandler('echo', %1, function (r) { window.replies.push({handlerName: 'echo', data: r}); });")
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
    bridge->callHandler("exitMeeting", Json(kTricky), [&](const BridgeValue& r) { pageReply = r, replied = true; });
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
