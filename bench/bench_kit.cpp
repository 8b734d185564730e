// The meeting engine's object interface: events per second through the event bridge from the engine thread
// to a delegate on the Qt main thread (checking their order), and the latency of a kit call that goes from
// the main thread to the engine thread and back. On the kit tests' fake engine, headless.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>

#include "FakeMtgEngine.h"
#include "MtgEngineKit.h"

namespace {

QApplication* app() {
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_kit";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return instance;
}

class Counter : public MtgEngineEvHandlerDelegete {
public:
    int64_t received = 0;
    bool inOrder = true;
    void onUserJoin(qint64 uid, quint8, const QString&, const QString&, quint8) override {
        if (uid != received) inOrder = false;
        ++received;
    }
};

MtgEngineKit* kit() {
    app();
    static MtgEngineKit* k = [] {
        MtgEngineKit::setEngineFactory(&kittest::FakeMtgEngine::make, &kittest::FakeMtgEngine::destroy);
        auto* kit = MtgEngineKit::shareInstance();
        kit->create("bench");
        return kit;
    }();
    return k;
}

void BM_EventsToMainThread(benchmark::State& state) {
    auto* k = kit();
    auto counter = std::make_shared<Counter>();
    k->setEngineHandler(counter);
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        counter->received = 0;
        kittest::FakeMtgEngine::current->raise([batch](mtg::IMtgEngineEvHandler* h) {
            for (int64_t i = 0; i < batch; ++i)
                h->onUserJoin(static_cast<uint32_t>(i), mtg::kMtgClientDesktop, "guest", "g",
                              mtg::kMtgUserNormal);
        });
        while (counter->received < batch) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!counter->inOrder) state.SkipWithError("events out of order");
    state.SetItemsProcessed(state.iterations() * batch);
    k->setEngineHandler({});
}
BENCHMARK(BM_EventsToMainThread)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// main -> engine thread -> main: one forwarded kit call.
void BM_KitCallRoundTrip(benchmark::State& state) {
    auto* k = kit();
    for (auto _ : state) benchmark::DoNotOptimize(k->openAudio());
}
BENCHMARK(BM_KitCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
