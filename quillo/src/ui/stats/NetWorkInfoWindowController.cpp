/*
 * Builds the network-information tool window and its translucent content view, and decides where
 * the window sits relative to the meeting window. open centres the window over the meeting window
 * and lets the caller's closure put the report view into the content. It then shows the window
 * free in full screen or when there is no meeting window, and attached to the meeting window
 * otherwise. The window's becameActive and willClose signals drive windowDidBecomeKey and
 * windowWillClose, which apply that rule again on each activation and detach on close.
 */
#include "NetWorkInfoWindowController.h"

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"

NetWorkInfoViewController::NetWorkInfoViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("netWorkInfoView");
    setAttribute(Qt::WA_StyledBackground);
    // The sidebar material: a light translucent backdrop.
    setStyleSheet("#netWorkInfoView { background: rgba(236, 238, 242, 235); }");
}

// The report view handed in by open is a direct child named "scrollView". It is hidden and
// unparented before Qt deletes this view's children, so it is not destroyed with this view.
NetWorkInfoViewController::~NetWorkInfoViewController() {
    // The report's scroll view belongs to the statistics module: it outlives this view.
    for (QWidget* child : findChildren<QWidget*>("scrollView", Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
    }
}

NetWorkInfoWindowController::NetWorkInfoWindowController()
    : m_window(std::make_unique<FloatingWindow>("netWorkInfoWindow", Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                                         Qt::WindowCloseButtonHint)) {
    m_window->setFixedSize(kWidth, kHeight);
    m_window->setWindowTitle(QString());
    m_window->setClosesOnEscape(true);
    networkInfoVC = new NetWorkInfoViewController(m_window.get());
    networkInfoVC->setGeometry(0, 0, kWidth, kHeight);
    connect(m_window.get(), &FloatingWindow::becameActive, this, &NetWorkInfoWindowController::windowDidBecomeKey);
    connect(m_window.get(), &FloatingWindow::willClose, this, &NetWorkInfoWindowController::windowWillClose);
}

NetWorkInfoWindowController::~NetWorkInfoWindowController() {
    // Disconnects first, so a signal sent while m_window is being destroyed after this body cannot
    // reach a controller that is already partly torn down.
    m_window->disconnect(this);
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void NetWorkInfoWindowController::showWindow() {
    m_window->show();
    m_window->raise();
}

void NetWorkInfoWindowController::open(QWidget* meetingWindow, const std::function<void(QWidget*)>& statsViewClosure) {
    if (meetingWindow) {
        const QRect m = meetingWindow->frameGeometry();
        // Centres on the meeting window's frame. For example, a 1200 x 800 frame at (100, 50) puts
        // the 460 x 560 window at (470, 170).
        m_window->move(m.x() + (m.width() - kWidth) / 2, m.y() + (m.height() - kHeight) / 2);
    }
    if (statsViewClosure) statsViewClosure(networkInfoVC);
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen || !meetingWindow) {
        m_window->detach();
        showWindow();
    } else {
        m_window->attachTo(meetingWindow);
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
}

void NetWorkInfoWindowController::windowDidBecomeKey() {
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen) {
        if (m_window->isAttached()) m_window->detach();
        showWindow();
        return;
    }
    // Outside full screen, an attached window is detached and then attached again to the same
    // parent. A window that is not attached is left as it is.
    if (QWidget* parent = m_window->attachedParent()) {
        m_window->detach();
        m_window->attachTo(parent);
    }
}

void NetWorkInfoWindowController::windowWillClose() { m_window->detach(); }
