#include "FloatingWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace {
// The offscreen platform of the tests has no stacking order (and warns on each raise).
void raiseWindow(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

QList<FloatingWindow*>& registry() {
    static QList<FloatingWindow*> list;
    return list;
}
}  // namespace

FloatingWindow::FloatingWindow(const QString& objectName, Qt::WindowFlags extraFlags)
    : QWidget(nullptr, Qt::Tool | extraFlags) {
    setObjectName(objectName);
    registry().append(this);
}

FloatingWindow::~FloatingWindow() {
    registry().removeAll(this);
    if (m_parent) m_parent->removeEventFilter(this);
}

void FloatingWindow::attachTo(QWidget* parentWindow) {
    QWidget* top = parentWindow ? parentWindow->window() : nullptr;
    if (top == this) top = nullptr;
    if (top == m_parent) return;
    if (m_parent) m_parent->removeEventFilter(this);
    m_parent = top;
    if (m_parent) {
        m_parentPos = m_parent->geometry().topLeft();
        m_parent->installEventFilter(this);
    }
    applyTransientParent();
    if (m_parent && isVisible()) raiseWindow(this);
}

void FloatingWindow::detach() { attachTo(nullptr); }

void FloatingWindow::applyTransientParent() {
    if (!windowHandle()) return;  // set when the native window is made (showEvent)
    QWindow* parentHandle = m_parent ? m_parent->windowHandle() : nullptr;
    windowHandle()->setTransientParent(parentHandle);
}

void FloatingWindow::setFloatingLevel(bool onTop) {
    if (isFloatingLevel() == onTop) return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // hides a shown window
    if (shown) {
        show();
        raiseWindow(this);
    }
}

bool FloatingWindow::isFloatingLevel() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

QList<FloatingWindow*> FloatingWindow::windows() { return registry(); }

FloatingWindow* FloatingWindow::find(const QString& objectName) {
    for (FloatingWindow* w : registry())
        if (w->objectName() == objectName) return w;
    return nullptr;
}

QList<FloatingWindow*> FloatingWindow::attachedTo(const QWidget* parent) {
    QList<FloatingWindow*> out;
    for (FloatingWindow* w : registry())
        if (parent && w->m_parent == parent->window()) out.append(w);
    return out;
}

bool FloatingWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_parent) {
        switch (event->type()) {
        case QEvent::Move: {
            const QPoint now = m_parent->geometry().topLeft();
            const QPoint delta = now - m_parentPos;
            m_parentPos = now;
            if (!delta.isNull()) move(pos() + delta);
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::Show:
            // Without a window manager nothing keeps a transient window above its parent.
            if (isVisible()) raiseWindow(this);
            break;
        case QEvent::WinIdChange:
            applyTransientParent();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingWindow::showEvent(QShowEvent* event) {
    applyTransientParent();
    if (m_parent) m_parentPos = m_parent->geometry().topLeft();
    QWidget::showEvent(event);
}

void FloatingWindow::keyPressEvent(QKeyEvent* event) {
    if (m_closesOnEscape && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FloatingWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit willClose();
}

void FloatingWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) emit becameActive();
    QWidget::changeEvent(event);
}
