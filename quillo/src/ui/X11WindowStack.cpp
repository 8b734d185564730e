/*
 * Reads the X11 window manager's view of this application's windows over the native XCB connection
 * that Qt already holds, rather than opening a display of its own. Each query looks up an atom,
 * then reads a root or window property of 32-bit values from the server. Off the xcb platform, or
 * when an atom or property is missing, the queries return an empty list or false instead of
 * failing.
 */
#include "X11WindowStack.h"

#include <QApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace x11stack {
namespace {

xcb_connection_t* stackConnection() {
    // The connection exists only under the xcb platform plugin, so any other platform gets null
    // here, and every caller returns its empty result.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t stackAtom(xcb_connection_t* c, const char* name) {
    // only_if_exists is 1, so an atom the server has never interned comes back as XCB_ATOM_NONE
    // rather than being created; a failed request gives a null reply and also yields NONE.
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// A property of 32-bit values (window ids or atoms).
QList<quint32> stackValues(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    QList<quint32> out;
    if (property == XCB_ATOM_NONE) return out;
    // Reads from offset 0 at most 4096 32-bit units, so a longer list is cut to its first 4096
    // entries.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    // A reply whose type differs from the one asked for, or a missing property, has a format other
    // than 32, and the result stays empty.
    if (r && r->format == 32) {
        const auto* v = static_cast<const quint32*>(xcb_get_property_value(r));
        // The value length is in bytes, so 12 bytes gives 3 entries.
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n; ++i) out.append(v[i]);
    }
    free(r);
    return out;
}

}  // namespace

QList<Entry> stacking() {
    QList<Entry> out;
    xcb_connection_t* c = stackConnection();
    if (!c) return out;
    // Only the first screen of the setup is read, so its root window's stacking list stands for
    // the whole display.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return out;
    const QList<quint32> ids = stackValues(c, screen->root, stackAtom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (quint32 id : ids) {
        Entry e{QString(), WId(id)};
        // A window that is not one of ours keeps an empty name; when several top-levels match an
        // id, the last one in Qt's list gives the name.
        for (QWidget* w : tops)
            if (w->windowHandle() && w->internalWinId() == WId(id)) e.name = w->objectName();
        out.append(e);
    }
    return out;
}

bool fullScreenState(const QWidget* window) {
    xcb_connection_t* c = stackConnection();
    if (!c || !window || !window->internalWinId()) return false;
    const xcb_atom_t full = stackAtom(c, "_NET_WM_STATE_FULLSCREEN");
    // Full screen means the window's _NET_WM_STATE atom list contains the fullscreen atom; a
    // server that lacks that atom answers false.
    return full != XCB_ATOM_NONE &&
           stackValues(c, xcb_window_t(window->internalWinId()), stackAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM).contains(full);
}

}  // namespace x11stack
