// What the X11 window manager makes of the application's windows: the order in which it stacks them (its
// client list, bottom to top) and whether it shows one in full screen. Read from the window manager's own
// properties, so it tells what is on the screen, not what the widgets ask for. Nothing off X11 or without a
// window manager. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace x11stack {

struct Entry {
    QString name;   // the object name of our top-level widget, empty for a window of another client
    WId id = 0;     // the X window
};

// The managed windows of the display, bottom to top (the window manager's _NET_CLIENT_LIST_STACKING).
QList<Entry> stacking();
// Whether the window manager lists the window in full screen (_NET_WM_STATE_FULLSCREEN).
bool fullScreenState(const QWidget* window);

}  // namespace x11stack
