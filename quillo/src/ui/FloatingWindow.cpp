/*
 * Keeps a registry of tool windows that can follow another top-level window. attachTo installs an
 * event filter on that window: each of its moves shifts this window by the same offset, and its
 * showing or activation raises this window. transientFor picks the window this one is transient
 * for, either the attached window or, for a free window kept above full screen, the shared
 * full-screen window. applyTransientParent hands that window to Qt, and on X11 writeTransientFor
 * rewrites WM_TRANSIENT_FOR on a window already shown. setFullScreenWindow walks the registry and
 * updates every free window kept above full screen.
 */
#include "FloatingWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {
// The offscreen platform of the tests has no stacking order (and warns on each raise).
void raiseWindow(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

// Holds every FloatingWindow alive, in order of construction; the constructor appends and the
// destructor removes, so the static lookups never reach a destroyed window.
QList<FloatingWindow*>& registry() {
    static QList<FloatingWindow*> list;
    return list;
}

// Shared by all windows; as a QPointer it reads as null once that window is destroyed.
QPointer<QWidget>& fullScreenWindow() {
    static QPointer<QWidget> window;
    return window;
}

// Interns the atom `name` and waits for the reply; a failed request gives XCB_ATOM_NONE.
xcb_atom_t transientAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// Qt writes a window's WM_TRANSIENT_FOR only when it maps it: a shown window tells the window manager here.
// Without a window to follow it is transient for the application's client leader again, as Qt makes it.
void writeTransientFor(QWidget* window, QWidget* parent) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->internalWinId()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const xcb_window_t self = xcb_window_t(window->internalWinId());
    // An attached parent that has no native window yet counts as no parent.
    xcb_window_t target = parent && parent->internalWinId() ? xcb_window_t(parent->internalWinId()) : xcb_window_t(XCB_WINDOW_NONE);
    if (target == xcb_window_t(XCB_WINDOW_NONE)) {
        const xcb_atom_t leader = transientAtom(c, "WM_CLIENT_LEADER");
        xcb_get_property_reply_t* r =
            leader == xcb_atom_t(XCB_ATOM_NONE)
                ? nullptr
                : xcb_get_property_reply(c, xcb_get_property(c, 0, self, leader, XCB_ATOM_WINDOW, 0, 1), nullptr);
        // Only a single 32-bit value, one 4-byte window id, is taken as the leader; any other
        // reply leaves the target empty, and the property is then deleted.
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 4)
            target = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        free(r);
    }
    if (target == xcb_window_t(XCB_WINDOW_NONE))
        xcb_delete_property(c, self, XCB_ATOM_WM_TRANSIENT_FOR);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &target);
    // Sends the requests to the server now.
    xcb_flush(c);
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
    // A window can't follow itself, so attaching to one of its own children detaches it.
    if (top == this) top = nullptr;
    if (top == m_parent) return;
    if (m_parent) m_parent->removeEventFilter(this);
    m_parent = top;
    if (m_parent) {
        // The move delta starts from the new parent's present position, so moves the parent made
        // earlier never shift this window.
        m_parentPos = m_parent->geometry().topLeft();
        m_parent->installEventFilter(this);
    }
    applyTransientParent();
    if (m_parent && isVisible()) raiseWindow(this);
    // Standing free again above a full-screen window.
    if (!m_parent && m_keptAboveFullScreen && isVisible() && transientFor()) writeTransientFor(this, transientFor());
}

void FloatingWindow::detach() { attachTo(nullptr); }

QWidget* FloatingWindow::transientFor() const {
    if (m_parent) return m_parent;
    QWidget* full = m_keptAboveFullScreen ? fullScreenWindow().data() : nullptr;
    return full && full != this && full->isVisible() ? full : nullptr;
}

void FloatingWindow::applyTransientParent() {
    if (!windowHandle()) return;  // set when the native window is made (showEvent)
    QWidget* parent = transientFor();
    windowHandle()->setTransientParent(parent ? parent->windowHandle() : nullptr);
}

void FloatingWindow::setKeptAboveFullScreen(bool kept) {
    if (m_keptAboveFullScreen == kept) return;
    m_keptAboveFullScreen = kept;
    applyTransientParent();
    if (!m_parent && isVisible()) writeTransientFor(this, transientFor());
}

void FloatingWindow::setFullScreenWindow(QWidget* window) {
    if (fullScreenWindow() == window) return;
    fullScreenWindow() = window;
    for (FloatingWindow* w : registry()) {
        // Attached windows stay transient for their parent, whichever window is full screen.
        if (!w->m_keptAboveFullScreen || w->m_parent) continue;
        w->applyTransientParent();
        if (w->isVisible()) {
            writeTransientFor(w, w->transientFor());
            raiseWindow(w);
        }
    }
}

void FloatingWindow::setFloatingLevel(bool onTop) {
    if (isFloatingLevel() == onTop) return;
    const bool shown = isVisible();
    // Showing again restores what the flag change undid, and raising puts the window back on top.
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
            // Example: the parent's content moves from (100, 50) to (130, 40), giving a delta of
            // (30, -10), and this window moves by the same.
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
    // Never consumes the parent's events.
    return QWidget::eventFilter(watched, event);
}

void FloatingWindow::showEvent(QShowEvent* event) {
    applyTransientParent();
    // The parent may have moved while this window was hidden; restarting from its present position
    // keeps that move from being applied later.
    if (m_parent) m_parentPos = m_parent->geometry().topLeft();
    QWidget::showEvent(event);
}

void FloatingWindow::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes; Shift+Escape and other combinations go to the base handler.
    if (m_closesOnEscape && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FloatingWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Emitted after the base handler, and only when nothing rejected the event.
    if (event->isAccepted()) emit willClose();
}

void FloatingWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) emit becameActive();
    QWidget::changeEvent(event);
}
