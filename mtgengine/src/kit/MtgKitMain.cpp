#include "MtgKitMain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QStringDecoder>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "rtutil/RtThread.h"

namespace mtgkit {

namespace {
std::mutex g_consoleMutex;
ConsoleHook g_consoleHook;
}  // namespace

// The dispatcher runs the steps of its own queue in the order they were posted. Qt only carries the
// wake-up (a queued call of `drain`): the steps, and what they capture, pass through the queue's mutex, a
// hand-over the race checker sees.
class MtgKitDispatcher : public QObject {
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
    std::deque<std::shared_ptr<Step>> m_steps;
};

namespace {
MtgKitDispatcher* theDispatcher() {
    static MtgKitDispatcher* object = [] {
        auto* o = new MtgKitDispatcher;
        o->setObjectName(QStringLiteral("MtgEngineKitDispatcher"));
        if (QCoreApplication* app = QCoreApplication::instance()) o->moveToThread(app->thread());
        return o;
    }();
    return object;
}
}  // namespace

QObject* dispatcher() {
    return theDispatcher();
}

namespace {
// The dispatcher is made on the main thread as the application starts (or at once when the library is
// loaded into a running one), so a first call from a worker never makes it there.
void makeDispatcherOnMain() {
    theDispatcher();
}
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
    auto step = std::make_shared<MtgKitDispatcher::Step>();
    step->fn = std::move(fn);
    MtgKitDispatcher* d = theDispatcher();
    d->push(step);
    QMetaObject::invokeMethod(d, "drain", Qt::QueuedConnection);
}

void runOnMainBlocking(std::function<void()> fn) {
    auto step = std::make_shared<MtgKitDispatcher::Step>();
    step->fn = std::move(fn);
    MtgKitDispatcher* d = theDispatcher();
    d->push(step);
    QMetaObject::invokeMethod(d, "drain", Qt::BlockingQueuedConnection);
    const bool done = d->finished(step);
    Q_ASSERT(done);
    (void)done;
}

void engineThreadCallRefused(const char* where) {
#ifndef NDEBUG
    std::fprintf(stderr, "%s: the object interface is called on the engine thread\n", where);
    std::abort();
#else
    (void)where;
#endif
}

namespace {
// Resizes one child to its parent's rectangle on every resize of the parent.
class FillFilter : public QObject {
public:
    FillFilter(QWidget* view, QWidget* parent) : QObject(view), m_view(view) {
        parent->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == m_view->parentWidget())
            m_view->setGeometry(m_view->parentWidget()->rect());
        return false;
    }

private:
    QWidget* m_view;
};
}  // namespace

void placeFilling(QWidget* view, QWidget* parent) {
    if (!view) return;
    if (!parent) {
        view->setGeometry(QRect());
        return;
    }
    view->setParent(parent);
    view->setGeometry(parent->rect());
    new FillFilter(view, parent);
    view->show();
}

QString kitText(const char* text) {
    if (!text) return QStringLiteral("");
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString out = decoder(QByteArrayView(text, qsizetype(std::char_traits<char>::length(text))));
    if (decoder.hasError()) return QString();
    if (out.isNull()) out = QStringLiteral("");
    return out;
}

void consoleLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (g_consoleHook) {
        g_consoleHook(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void setConsoleHook(ConsoleHook hook) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleHook = std::move(hook);
}

}  // namespace mtgkit

#include "MtgKitMain.moc"
