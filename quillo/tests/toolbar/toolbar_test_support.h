// Helpers of the toolbar tests: one widget application (offscreen platform), pointer events sent by hand.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

namespace toolbartest {

// Returns the QApplication that already exists, or creates one on the first call. argc and argv
// are static because QApplication keeps using them for as long as it lives.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "uitoolbar_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* a = qobject_cast<QApplication*>(QCoreApplication::instance());
        return a ? a : new QApplication(argc, argv);
    }();
    return *instance;
}

inline void enter(QWidget* w) {
    // Local, window and screen positions are all (1, 1). sendEvent delivers the event
    // synchronously, so the widget's state can be checked on the next line.
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(w, &e);
}

inline void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

inline void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    // Press and move report the left button held, and release reports none. A move carries
    // NoButton as its changing button.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A press and a release at the same point, with no move between them.
inline void click(QWidget* w, QPointF at) {
    mouse(w, QEvent::MouseButtonPress, at);
    mouse(w, QEvent::MouseButtonRelease, at);
}

}  // namespace toolbartest
