#include "MtgKitMain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdio>
#include <mutex>

#include "rtutil/RtLog.h"

namespace mtgkit {

namespace {
std::mutex g_consoleMutex;
ConsoleHook g_consoleHook;

// The utility layer's log sink that hands each engine line to the application's hook.
class EngineLogSink : public IRtLogSink {
public:
    void OnLog(int level, const char* text) override {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_hook) m_hook(level, text ? text : "");
    }
    void set(EngineLogHook hook) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_hook = std::move(hook);
    }

private:
    std::mutex m_mutex;
    EngineLogHook m_hook;
};

EngineLogSink& engineLogSink() {
    static EngineLogSink* sink = new EngineLogSink;  // lives as long as the engines' threads may write
    return *sink;
}
}  // namespace

void setEngineLogHook(EngineLogHook hook) {
    const bool on = static_cast<bool>(hook);
    engineLogSink().set(std::move(hook));
    CRtLogCenter::GetLog()->SetSink(on ? &engineLogSink() : nullptr);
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

void whenWidgetGoes(QWidget* widget, QWidget* view, std::function<void()> gone) {
    if (!widget || !view) return;
    // A widget announces its end (destroyed) before it deletes its children.
    QObject::connect(widget, &QObject::destroyed, view, [gone = std::move(gone)] { gone(); },
                     Qt::DirectConnection);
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

