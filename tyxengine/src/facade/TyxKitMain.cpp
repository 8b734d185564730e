#include "TyxKitMain.h"

#include <QStringDecoder>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "rtutil/RtThread.h"
#include "tyx/TyxTrace.h"

namespace tyxkit {

namespace {
std::mutex g_consoleMutex;
KitConsoleHook g_consoleHook;
}  // namespace

// The dispatcher runs the steps of its own queue in the order they were posted. Qt only carries the wake-up
// (a queued call of `drain`): the steps themselves, and what they capture, pass through the queue's mutex, a
// hand-over the race checker sees.
class TyxKitDispatcher : public QObject {
    Q_OBJECT
public:
    struct Step {
        std::function<void()> fn;
        bool done = false;
    };
    void push(const std::shared_ptr<Step>& step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(step);
    }
    // Waits for the step (after a blocking wake-up): the mutex orders its effects before the caller's reads.
    bool finished(const std::shared_ptr<Step>& step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return step->done;
    }

public slots:
    void drain() {
        for (;;) {
            std::shared_ptr<Step> step;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_steps.empty()) return;
                step = std::move(m_steps.front());
                m_steps.pop_front();
            }
            step->fn();
            std::lock_guard<std::mutex> lock(m_mutex);
            step->done = true;
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::shared_ptr<TyxKitDispatcher::Step>> m_steps;
};

namespace {
TyxKitDispatcher* theDispatcher() {
    static TyxKitDispatcher* object = [] {
        auto* o = new TyxKitDispatcher;
        o->setObjectName(QStringLiteral("KitDispatcher"));
        if (QCoreApplication* app = QCoreApplication::instance()) o->moveToThread(app->thread());
        return o;
    }();
    return object;
}
}  // namespace

QObject* dispatcher() { return theDispatcher(); }

namespace {
// The dispatcher is made on the main thread as the application starts (or at once when the library is
// loaded into a running one), so a first call from a worker never makes it there.
void makeDispatcherOnMain() { theDispatcher(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(makeDispatcherOnMain)

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool isEngineThread() {
    CRtThread* current = CRtThreadManager::GetCurrentThread();
    return current && current == CRtThreadManager::Instance()->GetDefaultNetworkThread();
}

void postToMain(std::function<void()> fn) {
    auto step = std::make_shared<TyxKitDispatcher::Step>();
    step->fn = std::move(fn);
    TyxKitDispatcher* d = theDispatcher();
    d->push(step);
    QMetaObject::invokeMethod(d, "drain", Qt::QueuedConnection);
}

void runOnMainBlocking(std::function<void()> fn) {
    auto step = std::make_shared<TyxKitDispatcher::Step>();
    step->fn = std::move(fn);
    TyxKitDispatcher* d = theDispatcher();
    d->push(step);
    QMetaObject::invokeMethod(d, "drain", Qt::BlockingQueuedConnection);
    const bool done = d->finished(step);
    Q_ASSERT(done);
    (void)done;
}

void engineThreadCallRefused(const char* head, const KitCallSite& where) {
    const char* file = where.file ? where.file : "";
    for (const char* p = file; *p; ++p)
        if (*p == '/') file = p + 1;
    const std::string line = std::string(head) + "(" + file + ":" + std::to_string(where.line) + "," +
                             (where.function ? where.function : "") + ") called on the engine thread, refused";
    tyx::trace(tyx::kTyxLogError, line.c_str(), false);
}

QString kitText(const char* text) {
    if (!text) return QStringLiteral("");
    // Stateless: a character cut at the end is an error too, not kept back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder(QByteArrayView(text, qsizetype(std::char_traits<char>::length(text))));
    if (decoder.hasError()) return QString();
    if (out.isNull()) out = QStringLiteral("");
    return out;
}

void kitConsole(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (g_consoleHook) {
        g_consoleHook(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void setKitConsoleHook(KitConsoleHook hook) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleHook = std::move(hook);
}

}  // namespace tyxkit

#include "TyxKitMain.moc"
