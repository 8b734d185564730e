#include "MeetingWindowFullScreen.h"

#include <QEvent>
#include <QTimer>

#include "MtgEngineMgr.h"
#include "ui/FloatingWindow.h"

namespace {
const char* const kWatched = "quilloFullScreenWatched";
const char* const kLastFull = "quilloFullScreenLast";
// The states we asked for whose echo from the window system is still to come (a list of bools).
const char* const kEchoes = "quilloFullScreenEchoes";

void expectEcho(QWidget* window, bool full) {
    QVariantList echoes = window->property(kEchoes).toList();
    echoes.append(full);
    window->setProperty(kEchoes, echoes);
}

// A change the window system reports for a state we asked for is our own, already announced.
bool takeEcho(QWidget* window, bool full) {
    QVariantList echoes = window->property(kEchoes).toList();
    if (echoes.isEmpty() || echoes.first().toBool() != full) return false;
    echoes.removeFirst();
    window->setProperty(kEchoes, echoes);
    return true;
}
}  // namespace

MeetingWindowFullScreen& MeetingWindowFullScreen::notifier() {
    static MeetingWindowFullScreen* instance = new MeetingWindowFullScreen;
    return *instance;
}

void MeetingWindowFullScreen::watch(QWidget* window) {
    if (!window || window->property(kWatched).toBool()) return;
    window->setProperty(kWatched, true);
    window->setProperty(kLastFull, window->isFullScreen());
    window->installEventFilter(&notifier());
}

bool MeetingWindowFullScreen::isFullScreen(const QWidget* window) {
    return window && (window->windowState() & Qt::WindowFullScreen);
}

void MeetingWindowFullScreen::p_record(QWidget* window, bool full) {
    window->setProperty(kLastFull, full);
    if (window->objectName() != QLatin1String("meetingWindow")) return;
    MtgEngineMgr::shared().meetingWindowIsFullScreen = full;
    FloatingWindow::setFullScreenWindow(full ? window : nullptr);
}

void MeetingWindowFullScreen::p_postDidExit(QWidget* window) {
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, &notifier(), [guard] {
        if (guard) emit notifier().didExitFullScreen(guard);
    });
}

void MeetingWindowFullScreen::toggleFullScreen(QWidget* window) {
    if (!window) return;
    watch(window);
    MeetingWindowFullScreen& n = notifier();
    // A listener of the announcement that asks for the same switch again (it is under way) changes nothing.
    if (n.m_toggling == window) return;
    n.m_toggling = window;
    // The state last announced decides: the window system may still be echoing an earlier switch.
    if (!window->property(kLastFull).toBool()) {
        emit n.willEnterFullScreen(window);
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        if (window->isVisible()) expectEcho(window, true);
        if (!window->isVisible()) window->show();
        p_record(window, true);
    } else {
        emit n.willExitFullScreen(window);
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        if (window->isVisible()) expectEcho(window, false);
        p_record(window, false);
        p_postDidExit(window);
    }
    n.m_toggling = nullptr;
}

bool MeetingWindowFullScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        const bool full = isFullScreen(window);
        if (window == m_toggling || (event->spontaneous() && takeEcho(window, full))) {
            // ours
        } else if (full != window->property(kLastFull).toBool()) {
            // Changed from outside (the window manager): announced as it is seen.
            if (full) {
                emit willEnterFullScreen(window);
                p_record(window, true);
            } else {
                emit willExitFullScreen(window);
                p_record(window, false);
                p_postDidExit(window);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
