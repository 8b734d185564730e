#include "MtgKitMain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdio>
#include <mutex>

namespace mtgkit {

namespace {
std::mutex g_consoleMutex;
ConsoleHook g_consoleHook;
}  // namespace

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

