/*
 * Wraps the floating window as a dialog that closes on Escape. On each activation it either stands
 * alone while the meeting window is full screen, or leaves and follows its parent again so it
 * stays above it. Closing runs onWillClose, then detaches and unparents the window. A shared
 * helper lays out the one-field dialogs.
 */
#include "MtgDialogWindow.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>

#include "MtgEngineMgr.h"

namespace {
void raiseUnlessOffscreen(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}
}  // namespace

MtgDialogWindow::MtgDialogWindow(const QString& objectName)
    : FloatingWindow(objectName, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setClosesOnEscape(true);
    connect(this, &FloatingWindow::becameActive, this, [this] { windowDidBecomeKey(); });
    connect(this, &FloatingWindow::willClose, this, [this] {
        if (onWillClose) onWillClose();
        detach();
        // setParent drops the window flags unless they are passed again, so the window keeps its
        // title and close button.
        if (parentWidget()) setParent(nullptr, windowFlags());
    });
}

QWidget* MtgDialogWindow::parentWindow() const {
    if (attachedParent()) return attachedParent();
    return parentWidget();
}

void MtgDialogWindow::windowDidBecomeKey() {
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen) {
        if (!parentWindow()) return;
        detach();
        if (parentWidget()) {
            setParent(nullptr, windowFlags());  // hides it
            show();
        }
        return;
    }
    if (QWidget* parent = parentWindow(); parent && attachedParent()) {
        // Leaving and following again orders it above the parent's other windows.
        detach();
        attachTo(parent);
    }
    if (parentWindow() && isVisible()) raiseUnlessOffscreen(this);
}

void MtgDialogWindow::showAboveMeetingWindow() {
    QWidget* meeting = MtgEngineMgr::shared().meetingWindow();
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen || !meeting) {
        detach();
    } else {
        attachTo(meeting);
    }
    show();
    raiseUnlessOffscreen(this);
    activateWindow();
    centre();
}

void MtgDialogWindow::closeAndDetach() {
    if (isVisible()) close();
    detach();
}

void MtgDialogWindow::centre() {
    // For a 1440 x 900 available area at 0,0 and a 340 x 140 window, the centres are 719,449 and
    // 169,69, so the window moves to 550,380.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void layoutOneFieldDialog(const QSize& size, QLineEdit* field, QWidget* confirm, QWidget* cancel) {
    const int w = size.width(), h = size.height();
    const int fieldWidth = int(w * 0.8);
    field->setGeometry((w - fieldWidth) / 2, (h - 23) / 2, fieldWidth, 23);
    const int buttonHeight = std::max(24, confirm->sizeHint().height());
    // In a 320 x 130 view with 24 high buttons, the field is 256 wide at 32,53, confirm is at
    // 250,91 and cancel is at 180,91.
    confirm->setGeometry(w - 15 - 55, h - 15 - buttonHeight, 55, buttonHeight);
    cancel->setGeometry(confirm->x() - 15 - 55, h - 15 - buttonHeight, 55, buttonHeight);
}
