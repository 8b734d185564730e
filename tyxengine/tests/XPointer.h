// The pointer of a test's X display, moved and clicked from outside the application as a person does it: the X
// server's test extension makes the moves and the presses, so they reach the windows the way the mouse's do.
// The X libraries are opened at run time (the extension's comes with those the web engine needs), which keeps
// Xlib's macros away from Qt's headers; ok() is false where the display or a library is missing (a test then
// skips itself).
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

namespace tyxtest {

class XPointer {
public:
    explicit XPointer(const std::string& display) {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_library) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XCloseDisplay"));
        m_flush = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XFlush"));
        m_motion = reinterpret_cast<MotionFn>(dlsym(m_library, "XTestFakeMotionEvent"));
        m_button = reinterpret_cast<ButtonFn>(dlsym(m_library, "XTestFakeButtonEvent"));
        if (open && m_close && m_flush) m_display = open(display.c_str());
    }
    ~XPointer() {
        if (m_display) m_close(m_display);
        if (m_library) dlclose(m_library);
        if (m_x11) dlclose(m_x11);
    }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    bool ok() const { return m_display && m_motion && m_button; }

    // A move along a straight line in a few steps, as a hand moves it (a single jump is only an entry).
    void glide(int toX, int toY, int steps = 12) {
        if (!ok()) return;
        const int fromX = m_x, fromY = m_y;
        for (int i = 1; i <= steps; ++i) {
            moveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    // The left button pressed and, later, released where the pointer is (a drag glides between them).
    void press() {
        if (!ok()) return;
        m_button(m_display, 1, 1, 0);
        m_flush(m_display);
    }
    void release() {
        if (!ok()) return;
        m_button(m_display, 1, 0, 0);
        m_flush(m_display);
    }
    // A left click where the pointer is.
    void click() {
        if (!ok()) return;
        m_button(m_display, 1, 1, 0);
        m_flush(m_display);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        m_button(m_display, 1, 0, 0);
        m_flush(m_display);
    }

private:
    // XTestFakeMotionEvent(display, screen, x, y, delay) and XTestFakeButtonEvent(display, button, press, delay).
    using MotionFn = int (*)(void*, int, int, int, unsigned long);
    using ButtonFn = int (*)(void*, unsigned int, int, unsigned long);

    void moveTo(int x, int y) {
        m_motion(m_display, -1, x, y, 0);
        m_flush(m_display);
        m_x = x;
        m_y = y;
    }

    void* m_x11 = nullptr;
    void* m_library = nullptr;
    int (*m_close)(void*) = nullptr;
    int (*m_flush)(void*) = nullptr;
    MotionFn m_motion = nullptr;
    ButtonFn m_button = nullptr;
    void* m_display = nullptr;
    int m_x = 0, m_y = 0;
};

}  // namespace tyxtest
