// The chat: a burst of 1,000 join notices into an open notices tab (rows measured once per width), chat page
// sends of 1 KB and 1 MB through the bridge's core, and the progress cap of a transfer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include "ChatViews.h"
#include "MessageManager.h"
#include "QuilloClock.h"
#include "bridge/TessamirBase.h"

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

void BM_BridgeSend(benchmark::State& state) {
    CorePage page;
    MUIJavascriptBridgeManager bridge;
    bridge.muiJsbridge = &page;
    const QString content(int(state.range(0)), QChar('x'));
    for (auto _ : state) bridge.callSendMessage(content, 0, 42, "Bob \"the\" <receiver>");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BridgeSend)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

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
                                               ChatProgress p, std::function<void(const QString&)>,
                                               ChatFailure) override {
            progress = p;
            struct T : ChatTask {
                void cancel() override {}
            };
            return std::make_shared<T>();
        }
    } transfers;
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
}
BENCHMARK(BM_ProgressCap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
