// The window of the meeting information window and of the rename and become-host dialogs: a tool window
// without minimise and zoom buttons, at a fixed size, that keeps itself in front of the meeting window
// whenever it becomes the active window (or stands alone while the meeting window is in full screen), and
// leaves its parent when it closes. Main thread only.
#pragma once

#include <functional>

#include "ui/FloatingWindow.h"

class QLineEdit;

class MtgDialogWindow : public FloatingWindow {
public:
    explicit MtgDialogWindow(const QString& objectName);

    // Called once the close was accepted, before the window leaves its parent.
    std::function<void()> onWillClose;

    // The key-window rule, also run on every activation.
    void windowDidBecomeKey();
    // Shows the window alone while the meeting window is in full screen (or there is none), else attached
    // above the meeting window; then activates and centres it.
    void showAboveMeetingWindow();
    // Closes the window when it is shown and leaves the meeting window.
    void closeAndDetach();
    // The window it stands above: the window it follows, else its parent widget; null when alone.
    QWidget* parentWindow() const;
    // Centres the window on its screen.
    void centre();
};

// The one-field dialogs' layout (rename, become host) in a content view of `size`: the field centred, 0.8 of
// the width and 23 high; confirm and cancel 55 wide at the bottom right, 15 apart.
void layoutOneFieldDialog(const QSize& size, QLineEdit* field, QWidget* confirm, QWidget* cancel);
