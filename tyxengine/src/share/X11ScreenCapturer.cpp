// The X11 screen capturer: the primary monitor (or the first) of the display, through MIT-SHM when the
// server offers it, following XRandR monitor changes, and leaving excluded windows out by composing the
// other top-level windows in stacking order from their own contents (Composite extension).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "share/ScreenCapturer.h"
#include "share/ShareLog.h"

namespace tyx {

namespace {

// X errors of our own connections are counted and ignored (a window of the exclusion list may be gone by
// the time we ask about it); errors of other connections in the process go to the handler before ours.
std::mutex g_errorMutex;
// Displays opened by this file. OnXError swallows and records their errors, and g_errorMutex
// guards the set.
std::set<Display*> g_ourDisplays;
// The handler that was installed before OnXError. Errors from displays not in g_ourDisplays are
// passed on to it.
XErrorHandler g_previousHandler = nullptr;
// Last X error code seen on one of our displays. Callers set it to 0 before a request, then read
// it after a round trip (XSync, XQueryTree, XGetImage) to learn whether that request failed.
std::atomic<int> g_lastError{0};

// Runs on whatever thread Xlib reports the error from. Returning 0 makes Xlib ignore the error
// instead of exiting the process.
int OnXError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(g_errorMutex);
        if (g_ourDisplays.count(display)) {
            // An error_code of 0 is stored as 1, so any check of g_lastError != 0 still sees that
            // an error happened.
            g_lastError = event->error_code ? event->error_code : 1;
            return 0;
        }
    }
    // With no earlier handler, errors from other connections are dropped.
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void RegisterDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    // The handler is installed only when the set goes from empty to non-empty. The handler stays
    // installed after the last display unregisters, so a later registration gets OnXError back as
    // `previous`. The check keeps g_previousHandler from pointing at OnXError, which would make
    // the forward recurse forever.
    if (g_ourDisplays.empty()) {
        XErrorHandler previous = XSetErrorHandler(OnXError);
        if (previous != OnXError) g_previousHandler = previous;
    }
    g_ourDisplays.insert(display);
}

void UnregisterDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    // The handler stays installed, and errors from this display now go to the previous handler.
    g_ourDisplays.erase(display);
}

// Pixel rectangle with origin (x, y) and size w by h. It is empty when either side is zero or
// negative.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    // Example: {0,0,100,100} intersected with {50,80,100,100} gives l=50, t=80, r=100, b=100, so
    // {50,80,50,20}. Rectangles that do not overlap give an empty Rect{}.
    Rect intersect(const Rect& o) const {
        int l = std::max(x, o.x), t = std::max(y, o.y);
        int r = std::min(x + w, o.x + o.w), b = std::min(y + h, o.y + o.h);
        return r > l && b > t ? Rect{l, t, r - l, b - t} : Rect{};
    }
};

// Uses a monotonic clock, so changes to the wall clock do not skew the capture duration or the
// two-second monitor poll.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class X11ScreenCapturer : public IScreenCapturer {
public:
    // Takes ownership of `display`, which the destructor closes. SHM, RandR 1.5 and Composite 0.2
    // or later are each used only when the server offers them.
    explicit X11ScreenCapturer(Display* display) : m_display(display) {
        RegisterDisplay(display);
        m_root = DefaultRootWindow(display);
        int major = 0, minor = 0, eventBase = 0, errorBase = 0;
        Bool pixmaps = False;
        m_hasShm = XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
        if (XRRQueryExtension(display, &m_rrEventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)) {
            // XRRGetMonitors needs RandR 1.5. Below that, the whole screen becomes the only
            // source.
            m_hasRandr = major > 1 || (major == 1 && minor >= 5);
        }
        m_hasComposite = XCompositeQueryExtension(display, &eventBase, &errorBase) &&
                         XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
        if (!m_hasShm) SHARE_WARN("X server without MIT-SHM: the screen is read with XGetImage (slower)");
        if (!m_hasRandr) SHARE_WARN("X server without XRandR 1.5: the whole screen is captured as one monitor");
        // Asks for screen, CRTC and output change events, so _monitorsChanged can see monitor
        // changes as they happen.
        if (m_hasRandr) {
            XRRSelectInput(display, m_root,
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        }
        // The primary monitor is placed first by _listSources, so it becomes the initial
        // selection.
        _refreshSources();
        if (!m_sources.empty()) SelectSource(m_sources.front().id);
    }

    // The SHM image is detached and freed while the connection is still open, because detaching
    // needs the server. The display is unregistered before it is closed.
    ~X11ScreenCapturer() override {
        _freeImage();
        UnregisterDisplay(m_display);
        XCloseDisplay(m_display);
    }

    // Only stores the callback. Each frame comes from one CaptureFrame call.
    void Start(Callback* callback) override { m_callback = callback; }

    // The pointer is kept, not copied, so the caller's array must stay valid while captures run. A
    // null pointer clears the list.
    void SetExcludedWindow(const uint64_t* windowIds, int count) override {
        m_excluded = windowIds;
        m_excludedCount = windowIds ? count : 0;
    }

    bool GetSourceList(std::vector<Source>* sources) override {
        if (!sources) return false;
        *sources = m_sources;
        return true;
    }

    // Ids are list positions assigned by _listSources, so after a refresh the same id can name
    // another monitor. The selected size also becomes what GetScreenSize reports.
    bool SelectSource(int64_t id) override {
        for (auto& s : m_sources) {
            if (s.id == id) {
                m_selected = Rect{s.x, s.y, s.width, s.height};
                m_selectedId = id;
                m_firstWidth = static_cast<uint32_t>(s.width);
                m_firstHeight = static_cast<uint32_t>(s.height);
                return true;
            }
        }
        return false;
    }

    // Returns false until some source has been selected.
    bool GetScreenSize(uint32_t& width, uint32_t& height) override {
        if (m_firstWidth == 0 || m_firstHeight == 0) return false;
        width = m_firstWidth;
        height = m_firstHeight;
        return true;
    }

    const char* Name() const override { return "x11"; }

    // Order of steps: follow any monitor change, clip the selection to the root window, read the
    // pixels, paint over excluded windows, then report. frame.data points into m_frame and stays
    // valid only until the next CaptureFrame.
    void CaptureFrame() override {
        int64_t start = NowMs();
        if (_monitorsChanged()) {
            std::vector<Source> before = m_sources;
            _refreshSources();
            // After a change, the selection goes back to the first source (the primary monitor),
            // whatever was chosen before.
            if (!m_sources.empty()) SelectSource(m_sources.front().id);
            SHARE_INFO("monitors changed: " << m_sources.size() << " monitor(s), capturing " << m_selected.w << "x"
                                            << m_selected.h << "+" << m_selected.x << "+" << m_selected.y);
        }
        // Clips to the current root size. Example: selection {1920,0,1920,1080} on a root that
        // shrank to 1920x1080 gives an empty area, which is reported as a permanent error.
        Rect screen{0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                    DisplayHeight(m_display, DefaultScreen(m_display))};
        Rect area = m_selected.intersect(screen);
        if (area.empty()) {
            _report(Result::ERROR_PERMANENT, nullptr);
            return;
        }
        if (!_grab(area)) {
            _report(Result::ERROR_PERMANENT, nullptr);
            return;
        }
        if (m_excluded && m_excludedCount > 0) _hideExcluded(area);
        DesktopFrame frame;
        frame.width = area.w;
        frame.height = area.h;
        // Four bytes per pixel with no row padding, because _blit packs rows tightly into m_frame.
        frame.stride = area.w * 4;
        frame.data = m_frame.data();
        // This is how long the capture took, not when it happened.
        frame.captureTimeMs = NowMs() - start;
        _report(Result::SUCCESS, &frame);
    }

private:
    void _report(Result result, const DesktopFrame* frame) {
        if (m_callback) m_callback->OnCaptureResult(result, frame);
    }

    // Drains the X events; true when XRandR reported a change, or the periodic look finds the monitors
    // differ (a server that reports monitor changes without events).
    bool _monitorsChanged() {
        // Every queued event is read, even without RandR, so the queue never grows.
        // XRRUpdateConfiguration keeps Xlib's cached screen size, which DisplayWidth reads, up to
        // date.
        bool changed = false;
        while (XPending(m_display) > 0) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            if (!m_hasRandr) continue;
            XRRUpdateConfiguration(&ev);
            // RRNotify is the event type for CRTC and output change notifications.
            if (ev.type == m_rrEventBase + RRScreenChangeNotify || ev.type == m_rrEventBase + RRNotify) changed = true;
        }
        int64_t now = NowMs();
        // The server is polled at most every 2000 ms, and only when no event has already signalled
        // a change.
        if (!changed && now - m_lastMonitorCheck >= 2000) {
            m_lastMonitorCheck = now;
            std::vector<Source> current = _listSources();
            // Compares geometry and name rather than ids, because ids are just positions in the
            // list.
            changed = current.size() != m_sources.size() ||
                      !std::equal(current.begin(), current.end(), m_sources.begin(), [](const Source& a, const Source& b) {
                          return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                                 a.title == b.title;
                      });
        }
        return changed;
    }

    std::vector<Source> _listSources() {
        std::vector<Source> list;
        int screen = DefaultScreen(m_display);
        if (m_hasRandr) {
            int count = 0;
            // Passing True asks for active monitors only.
            XRRMonitorInfo* monitors = XRRGetMonitors(m_display, m_root, True, &count);
            for (int i = 0; monitors && i < count; ++i) {
                Source s;
                char* name = monitors[i].name != None ? XGetAtomName(m_display, monitors[i].name) : nullptr;
                s.title = name ? name : "";
                if (name) XFree(name);
                s.x = monitors[i].x;
                s.y = monitors[i].y;
                s.width = monitors[i].width;
                s.height = monitors[i].height;
                // Monitors with a zero or negative size are skipped.
                if (s.width <= 0 || s.height <= 0) continue;
                if (monitors[i].primary) {
                    // The primary monitor goes to the front, so it gets id 0.
                    list.insert(list.begin(), s);
                } else {
                    list.push_back(s);
                }
            }
            if (monitors) XRRFreeMonitors(monitors);
        }
        // Without RandR, or with no usable monitor, the whole default screen at (0,0) is the only
        // source.
        if (list.empty()) {
            Source s;
            s.title = "screen";
            s.width = DisplayWidth(m_display, screen);
            s.height = DisplayHeight(m_display, screen);
            list.push_back(s);
        }
        // Ids are assigned after ordering, so each id equals the source's index.
        for (size_t i = 0; i < list.size(); ++i) list[i].id = static_cast<int64_t>(i);
        return list;
    }

    void _refreshSources() {
        m_sources = _listSources();
        // Restarts the poll timer so _monitorsChanged does not list the monitors again right after
        // a refresh.
        m_lastMonitorCheck = NowMs();
    }

    void _freeImage() {
        if (!m_image) return;
        if (m_shmAttached) {
            // The server must detach, with XSync waiting for it, before the process unmaps the
            // segment with shmdt.
            XShmDetach(m_display, &m_shmInfo);
            XSync(m_display, False);
        }
        XDestroyImage(m_image);  // frees the XImage, not the segment's bytes
        // (char*)-1 is the value shmat returns on failure, so there is nothing to unmap in that
        // case.
        if (m_shmInfo.shmaddr && m_shmInfo.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_shmInfo.shmaddr);
        m_shmInfo = XShmSegmentInfo{};
        m_image = nullptr;
        m_shmAttached = false;
    }

    // An MIT-SHM image of the given size; false (and SHM off for good) when the server refuses it.
    bool _shmImage(int w, int h) {
        // The image is reused while the size stays the same, so steady capture does not build a
        // new segment for every frame.
        if (m_image && m_image->width == w && m_image->height == h) return true;
        _freeImage();
        int screen = DefaultScreen(m_display);
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                  ZPixmap, nullptr, &m_shmInfo, w, h);
        if (!m_image) return _dropShm("XShmCreateImage failed");
        // The segment holds h rows of bytes_per_line each, including any padding the server adds
        // at the end of a row.
        m_shmInfo.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * h, IPC_CREAT | 0600);
        if (m_shmInfo.shmid < 0) return _dropShm("shmget failed");
        m_shmInfo.shmaddr = m_image->data = static_cast<char*>(shmat(m_shmInfo.shmid, nullptr, 0));
        if (m_shmInfo.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
            m_image->data = nullptr;
            return _dropShm("shmat failed");
        }
        m_shmInfo.readOnly = False;
        // Cleared before the attach. The XSync that follows makes sure any refusal has arrived
        // through OnXError before g_lastError is read.
        g_lastError = 0;
        XShmAttach(m_display, &m_shmInfo);
        XSync(m_display, False);
        // Marked for removal right after attaching, so the segment is freed once both the process
        // and the server detach, even if the process dies.
        shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (g_lastError != 0) return _dropShm("XShmAttach refused (a remote display?)");
        m_shmAttached = true;
        return true;
    }

    // Turns off m_hasShm, so every later grab uses XGetImage. data is set to null before
    // XDestroyImage so that Xlib does not free the shared-memory pointer.
    bool _dropShm(const char* why) {
        SHARE_WARN("MIT-SHM not usable (" << why << "): the screen is read with XGetImage (slower)");
        m_shmAttached = false;
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
            m_image = nullptr;
        }
        if (m_shmInfo.shmaddr && m_shmInfo.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_shmInfo.shmaddr);
        m_shmInfo = XShmSegmentInfo{};
        m_hasShm = false;
        return false;
    }

    // Copies a 32-bit ZPixmap image (or part of it) into the frame at (dx, dy).
    void _blit(const XImage* image, int sx, int sy, int w, int h, int dx, int dy, int frameWidth) {
        // Source rows follow bytes_per_line, while destination rows are frameWidth*4 bytes.
        // Example: dx=10, dy=5, frameWidth=100 gives a destination offset of (5*100+10)*4 = 2040
        // bytes.
        for (int row = 0; row < h; ++row) {
            const char* src = image->data + static_cast<size_t>(sy + row) * image->bytes_per_line + sx * 4;
            uint8_t* dst = m_frame.data() + (static_cast<size_t>(dy + row) * frameWidth + dx) * 4;
            std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        }
    }

    bool _grab(const Rect& area) {
        // Resized to area.w*area.h*4 bytes on every frame, so a change of size is followed right
        // away.
        m_frame.resize(static_cast<size_t>(area.w) * area.h * 4);
        if (m_hasShm && _shmImage(area.w, area.h)) {
            g_lastError = 0;
            // A read fails when the call returns false or an error was recorded during it.
            if (XShmGetImage(m_display, m_root, m_image, area.x, area.y, AllPlanes) && g_lastError == 0) {
                if (m_image->bits_per_pixel != 32) return _badDepth(m_image->bits_per_pixel);
                _blit(m_image, 0, 0, area.w, area.h, 0, 0, area.w);
                return true;
            }
            // Falls back to XGetImage for this frame and, since SHM is now off, for every later
            // frame.
            _dropShm("XShmGetImage failed");
        }
        g_lastError = 0;
        XImage* image = XGetImage(m_display, m_root, area.x, area.y, static_cast<unsigned>(area.w),
                                  static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
        // A null image makes CaptureFrame report a permanent error.
        if (!image) return false;
        bool ok = image->bits_per_pixel == 32;
        if (ok) {
            _blit(image, 0, 0, area.w, area.h, 0, 0, area.w);
        } else {
            _badDepth(image->bits_per_pixel);
        }
        XDestroyImage(image);
        return ok;
    }

    bool _badDepth(int bpp) {
        // Logged only once, however many frames fail for this reason.
        if (!m_depthLogged) SHARE_ERROR("screen pixels are " << bpp << " bits, only 32-bit screens are captured");
        m_depthLogged = true;
        return false;
    }

    bool _isExcluded(Window w) const {
        for (int i = 0; i < m_excludedCount; ++i) {
            // Only the low 32 bits are compared, since X window ids fit in 32 bits.
            if ((m_excluded[i] & 0xFFFFFFFFu) == (static_cast<uint64_t>(w) & 0xFFFFFFFFu)) return true;
        }
        return false;
    }

    // The child of the root that holds `w` (a window manager's frame around a client), or None.
    Window _topLevel(Window w) {
        // Walks up the parent chain at most 64 levels. A failed query, such as for a window
        // already destroyed, gives None.
        for (int depth = 0; depth < 64 && w != None; ++depth) {
            Window root = None, parent = None, *children = nullptr;
            unsigned count = 0;
            g_lastError = 0;
            if (!XQueryTree(m_display, w, &root, &parent, &children, &count) || g_lastError != 0) return None;
            if (children) XFree(children);
            // A window whose parent is the root is the top-level window. A parent of None means
            // `w` is the root itself, which also gives None.
            if (parent == m_root || parent == None) return parent == m_root ? w : None;
            w = parent;
        }
        return None;
    }

    // Repaints the areas of on-screen excluded windows with what lies beneath them.
    void _hideExcluded(const Rect& area) {
        // Collects the top-level windows that hold excluded windows, so that a window manager's
        // frame is hidden together with its client.
        std::set<Window> excludedTops;
        for (int i = 0; i < m_excludedCount; ++i) {
            Window top = _topLevel(static_cast<Window>(m_excluded[i] & 0xFFFFFFFFu));
            if (top != None) excludedTops.insert(top);
        }
        if (excludedTops.empty()) return;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        // XQueryTree lists the root's children from the bottom of the stacking order to the top.
        if (!XQueryTree(m_display, m_root, &root, &parent, &children, &count)) return;
        struct Top {
            Window id;
            Rect inside;  // the window's contents, in root coordinates
            Rect outer;   // with its border
            bool excluded;
        };
        std::vector<Top> tops;  // bottom to top
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            g_lastError = 0;
            if (!XGetWindowAttributes(m_display, children[i], &a) || g_lastError != 0) continue;
            // Unmapped and InputOnly windows show nothing, so they neither hide anything nor get
            // painted.
            if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
            Top t;
            t.id = children[i];
            t.inside = Rect{a.x + a.border_width, a.y + a.border_width, a.width, a.height};
            t.outer = Rect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
            // A window counts as excluded if it holds an excluded window or is listed itself.
            t.excluded = excludedTops.count(children[i]) > 0 || _isExcluded(children[i]);
            tops.push_back(t);
        }
        if (children) XFree(children);
        std::vector<Rect> holes;
        for (auto& t : tops) {
            if (!t.excluded) continue;
            Rect r = t.outer.intersect(area);
            if (!r.empty()) holes.push_back(r);
        }
        if (holes.empty()) return;
        // m_redirected keeps this to one redirect request per capturer.
        if (m_hasComposite && !m_redirected) {
            // From now on every top-level window keeps its own contents off screen, so what an excluded window
            // covers can be read from the windows beneath it. The server paints the screen as before.
            XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
            XSync(m_display, False);
            m_redirected = true;
        }
        if (!m_hasComposite && !m_compositeLogged) {
            SHARE_WARN("X server without Composite: excluded windows are blanked instead of showing what lies beneath");
            m_compositeLogged = true;
        }
        // Each hole is first filled with black. Then every non-excluded window is painted over it
        // from bottom to top, so higher windows cover lower ones, just as they do on screen.
        for (const Rect& hole : holes) {
            // The desktop beneath every window: black.
            for (int row = 0; row < hole.h; ++row) {
                uint8_t* dst = m_frame.data() + (static_cast<size_t>(hole.y - area.y + row) * area.w + (hole.x - area.x)) * 4;
                std::memset(dst, 0, static_cast<size_t>(hole.w) * 4);
            }
            if (!m_hasComposite) continue;
            for (auto& t : tops) {
                if (t.excluded) continue;
                // The inside rectangle leaves out the border, so border pixels inside a hole stay
                // black. XGetImage takes coordinates relative to the window's inside origin.
                Rect part = t.inside.intersect(hole);
                if (part.empty()) continue;
                g_lastError = 0;
                XImage* image = XGetImage(m_display, t.id, part.x - t.inside.x, part.y - t.inside.y,
                                          static_cast<unsigned>(part.w), static_cast<unsigned>(part.h), AllPlanes,
                                          ZPixmap);
                if (!image) continue;
                // Parts with a read error or a depth other than 32 bits stay black.
                if (g_lastError == 0 && image->bits_per_pixel == 32) {
                    _blit(image, 0, 0, part.w, part.h, part.x - area.x, part.y - area.y, area.w);
                }
                XDestroyImage(image);
            }
        }
    }

    Display* m_display;
    Window m_root = None;
    Callback* m_callback = nullptr;
    bool m_hasShm = false;
    bool m_hasRandr = false;
    bool m_hasComposite = false;
    bool m_redirected = false;
    bool m_compositeLogged = false;
    bool m_depthLogged = false;
    int m_rrEventBase = 0;
    int64_t m_lastMonitorCheck = 0;
    std::vector<Source> m_sources;
    Rect m_selected;
    int64_t m_selectedId = -1;
    std::atomic<uint32_t> m_firstWidth{0};
    std::atomic<uint32_t> m_firstHeight{0};
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shmInfo{};
    bool m_shmAttached = false;
    std::vector<uint8_t> m_frame;
    const uint64_t* m_excluded = nullptr;
    int m_excludedCount = 0;
};

}  // namespace

std::unique_ptr<IScreenCapturer> CreateX11ScreenCapturer(const char* displayName) {
    // A null name falls back to the DISPLAY environment variable. An empty or missing name, or a
    // display that fails to open, gives nullptr. On success the capturer owns the connection.
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    return std::make_unique<X11ScreenCapturer>(display);
}

}  // namespace tyx
