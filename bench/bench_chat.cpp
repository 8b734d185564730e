// The chat: a burst of 1,000 join notices into an open notices tab (rows measured once per width), a chat
// message from one application's input to another's through the real path (bridge, chat page, the devserver's
// chat service, the other page, its bridge), the encoding of 1 KB and 1 MB sends in the bridge's core, and the
// progress cap of a transfer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "ChatViews.h"
#include "DevServerProcess.h"
#include "FileChooser.h"
#include "LogRedact.h"
#include "MUILog.h"
#include "MessageManager.h"
#include "QuilloClock.h"
#include "RawSession.h"
#include "bridge/TessamirBase.h"
#include "bridge/WKTessamir.h"

namespace {

// The bridge's core behind the chat page: messages serialised and escaped into scripts, which go nowhere.
class CorePage : public ChatPage, public brelin::TessamirBaseDelegate {
public:
    CorePage() { m_base.setDelegate(this); }
    void registerHandler(const std::string& name, brelin::BridgeHandler h) override {
        m_base.registerHandler(name, h);
    }
    void callHandler(const std::string& name, const brelin::BridgeValue& data,
                     brelin::ResponseCallback cb) override {
        m_base.sendData(data, std::move(cb), name);
    }
    void load(const QUrl&) override {}
    void _evaluateJavascript(const std::string& script) override {
        bytes += script.size();
        ++messages;
    }
    size_t bytes = 0, messages = 0;

private:
    brelin::TessamirBase m_base;
};

brelin::ConfigOption chatOption() {
    brelin::ConfigOption o;
    o.chatPermission = 1;
    o.askPermission = 2;
    o.hasSystemNotifyPermission = 1;
    o.chatUrl = "http://127.0.0.1:9/chat/";
    return o;
}

void BM_JoinNoticeBurst(benchmark::State& state) {
    auto& m = MessageManager::shared();
    MessageManager::Environment env;
    env.makeWindow = makeChatPanel;
    m.setEnvironment(env);
    for (auto _ : state) {
        state.PauseTiming();
        m.configure(chatOption());
        m.onMeetingJoined(1);
        m.onMeetingReady();
        m.presentChatWindow(nullptr);
        if (auto* panel = dynamic_cast<ChatPanel*>(m.windowController.get()))
            panel->findChild<QToolButton*>("chatTab_systemNotifi")->click();
        QApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            m.userJoined(QString::number(100 + i), "Participant " + QString::number(i));
        QApplication::processEvents();  // the list lays its rows out and paints
        state.PauseTiming();
        m.onMeetingLeft();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["notices"] = 1000;
    m.setEnvironment({});
}
BENCHMARK(BM_JoinNoticeBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the bridge's core does with a send (the message serialised and escaped into a script), without a page.
void BM_BridgeEncode(benchmark::State& state) {
    CorePage page;
    MUIJavascriptBridgeManager bridge;
    bridge.muiJsbridge = &page;
    const QString content(int(state.range(0)), QChar('x'));
    for (auto _ : state) bridge.callSendMessage(content, 0, 42, "Bob \"the\" <receiver>");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BridgeEncode)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// The other participant's chat page as the application runs it (a page of the application's web profile with
// its bridge, in a web view that is not shown), reporting the page's calls. The view gives the page the size
// the application's page has (a page without a view is laid out at 0x0: one character a line).
class ReceiverPage : public ChatPage, public MUIJavascriptBridgeDelegate {
public:
    ReceiverPage()
        : m_view(std::make_unique<QWebEngineView>()),
          m_page(new BridgePage(brelinWebProfile(), m_view.get())),
          m_bridge(WKTessamir::bridgeForWebView(m_page)) {
        m_view->setPage(m_page);
        manager.muiJsbridge = this;
        manager.javascriptBridgeDelegate = this;
        manager.registerHandlers();
    }
    ~ReceiverPage() override { m_bridge.reset(); }
    void registerHandler(const std::string& name, brelin::BridgeHandler h) override {
        m_bridge->registerHandler(name, std::move(h));
    }
    void callHandler(const std::string& name, const brelin::BridgeValue& data, brelin::ResponseCallback cb) override {
        m_bridge->callHandler(name, data, std::move(cb));
    }
    void load(const QUrl& url) override { m_bridge->setUserAgent(url); }

    void onNewMessageAttention(ConversationType) override {
        ++attentions;
        arrived.start();
    }
    void onDownloadFile(const QString&, const QString&, const QString&, uint64_t) override {}
    void onCancelDownloadFile(const QString&, const QString&) override {}
    void onCancelUploadFile(const QString&, const QString&) override {}
    void onOpenFile(const QString&) override {}
    void onJsOverLoad() override {
        manager.callInitIM(uid, "Bob", false, false);  // the page starts its long-poll
        ready = true;
    }

    MUIJavascriptBridgeManager manager;
    QString uid;
    bool ready = false;
    int attentions = 0;
    QElapsedTimer arrived;

private:
    std::unique_ptr<QWebEngineView> m_view;  // owns the page
    BridgePage* m_page;
    std::unique_ptr<WKTessamir> m_bridge;
};

// Runs the event loop as the application does, asleep between events (a loop that spins would take one of the
// cores the pages, the bridges and the devserver share), until `done` or `ms` milliseconds.
bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms + 1);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Ann's input bar sends (MessageManager::sendMessage, her chat page in its web view, as the application makes
// it) until Bob's application hears of the message (his page's "newAttention" through his bridge): the
// bridge into Ann's page, her page's POST to the devserver's chat service, Bob's waiting long-poll, his page,
// his bridge. Both pages run in this process, on its main thread, as in two applications.
// Counters: median_ms, p99_ms, min_ms, max_ms; bridge_rtt_median_ms: a call into Ann's page and its answer
// (measured between the sends), the bridge's own share.
void BM_BridgeSend(benchmark::State& state) {
    using nlohmann::json;
    QTemporaryDir dir;
    devserver::testing::DevServerProcess server;
    if (!server.Start({"--data-dir", (dir.path() + "/data").toStdString(), "--ready-meeting", "Chat"}))
        return state.SkipWithError(server.Error().c_str());
    const json ready = server.NextLine();
    if (!ready.contains("meetingId")) return state.SkipWithError("no meeting");
    std::vector<std::unique_ptr<rawclient::Session>> present;  // the chat takes participants present only
    auto join = [&](const std::string& name) {
        httplib::Client web("127.0.0.1", server.Port("http"));
        auto r = web.Post("/site/join",
                          json{{"meetingId", std::to_string(ready["meetingId"].get<uint64_t>())}, {"displayName", name}}.dump(),
                          "application/json");
        if (!r || r->status != 200) return json();
        json info = json::parse(r->body, nullptr, false).value("permissionsInfo", json());
        if (!info.is_object() || !info.contains("chatUrl")) return json();
        present.push_back(rawclient::EnterMeeting(server.Port("session"), info));
        return present.back() ? info : json();
    };
    const json ann = join("Ann"), bob = join("Bob");
    if (ann.is_null() || bob.is_null()) return state.SkipWithError("join failed");
    auto uidOf = [](const json& info) { return info["meetingToken"].value("uid", int64_t(0)); };

    auto& m = MessageManager::shared();
    installChatEnvironment();
    m.siteAddress = QString("http://127.0.0.1:%1").arg(server.Port("http"));
    m.configure(brelin::ConfigOption::fromJoinData(ann));
    m.onMeetingJoined(uidOf(ann));
    ReceiverPage receiver;
    receiver.uid = QString::number(uidOf(bob));
    receiver.load(QUrl(QString::fromStdString(bob["chatUrl"].get<std::string>())));
    if (!runUntil([&] { return m.jsIMOverLoad && m.webView && m.webView->canDeliver() && receiver.ready; }, 60000)) {
        m.onMeetingLeft();
        return state.SkipWithError("the chat pages did not load");
    }
    const QString text(int(state.range(0)), QChar('x'));
    std::vector<double> times, roundTrips;
    for (auto _ : state) {
        // Bob's poll is parked again, and Ann stays within the service's pace (5 messages a second).
        runUntil([] { return false; }, 220);
        const int before = receiver.attentions;
        QElapsedTimer sent;
        sent.start();
        if (!m.sendMessage(text, "0", QString())) {
            state.SkipWithError("not sent");
            break;
        }
        if (!runUntil([&] { return receiver.attentions > before; }, 10000)) {
            state.SkipWithError("the message did not arrive");
            break;
        }
        const double ms = double(sent.nsecsElapsed() - receiver.arrived.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
        // Beside it, one bare round trip of Ann's bridge (a call into her page and its answer), not timed.
        bool answered = false;
        QElapsedTimer call;
        call.start();
        m.webView->callHandler("callJsBridge", nlohmann::json(R"({"action":"isIMOpen","parameters":{"openBool":false}})"),
                               [&](const brelin::BridgeValue&) { answered = true; });
        if (runUntil([&] { return answered; }, 10000)) roundTrips.push_back(double(call.nsecsElapsed()) / 1e6);
    }
    m.onMeetingLeft();
    m.webView.reset();
    m.setEnvironment({});
    if (times.empty()) return;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    if (!roundTrips.empty()) state.counters["bridge_rtt_median_ms"] = percentile(roundTrips, 0.5);
}
BENCHMARK(BM_BridgeSend)->Arg(16)->Arg(1024)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10,000 progress reports of one download within one second reach the page at most 11 times.
void BM_ProgressCap(benchmark::State& state) {
    struct Transfers : ChatTransfers {
        ChatProgress progress;
        std::shared_ptr<ChatTask> uploadFile(const QString&, ChatProgress,
                                             std::function<void(const nlohmann::json&)>,
                                             ChatFailure) override {
            return nullptr;
        }
        std::shared_ptr<ChatTask> downloadFile(const QString&, const QString&, const QString&, const QString&,
                                               uint64_t, ChatProgress p, std::function<void(const QString&)>,
                                               ChatFailure) override {
            progress = p;
            struct T : ChatTask {
                void cancel() override {}
            };
            return std::make_shared<T>();
        }
    } transfers;
    // The save panel answers at once with a file of a scratch folder.
    struct AtOnce : FileChooser {
        QTemporaryDir dir;
        void choose(QWidget*, const Request& r, Done done) override {
            done({QUrl::fromLocalFile(dir.filePath(r.suggestedName))});
        }
    } chooser;
    FileChooser::setCurrent(&chooser);
    CorePage* page = nullptr;
    auto& m = MessageManager::shared();
    MessageManager::Environment env;
    env.transfers = &transfers;
    env.makePage = [&page] {
        auto p = std::make_unique<CorePage>();
        page = p.get();
        return p;
    };
    m.setEnvironment(env);
    size_t sent = 0;
    for (auto _ : state) {
        ScopedManualClock clock;
        m.configure(chatOption());
        m.onMeetingJoined(1);
        m.onDownloadFile("s1", "t", "a.bin", 10000);
        const size_t before = page->messages;
        for (uint64_t i = 1; i <= 10000; ++i) {
            clock.clock.advance(i % 10 == 0 ? 1 : 0);
            transfers.progress(i, 10000);
        }
        sent = page->messages - before;
        m.onMeetingLeft();
    }
    state.counters["pageMessages"] = double(sent);
    m.setEnvironment({});
    FileChooser::setCurrent(nullptr);
}
BENCHMARK(BM_ProgressCap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // Chromium's sandbox cannot run for root
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerBridgeScheme();
    QApplication app(argc, argv);
    // The application's and the bridge's log lines would drown the figures.
    MUILog::shared().setConsoleEnabled(false);
    brelin::setConsoleSink([](const std::string&) {});
    brelin::TessamirBase::setLogSink([](const std::string&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MessageManager::shared().webView.reset();
    destroyWebProfile();
    return 0;
}
