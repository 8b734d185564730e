// The X11 capturer against a private Xvfb: excluded windows leave no trace and show what lies beneath
// them, and a monitor change is followed. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "XvfbServer.h"
#include "share/ScreenCapturer.h"

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using tyx::DesktopFrame;
using tyx::IScreenCapturer;

struct Grab : IScreenCapturer::Callback {
    void OnCaptureResult(IScreenCapturer::Result r, const DesktopFrame* f) override {
        result = r;
        if (!f) return;
        width = f->width;
        height = f->height;
        pixels.assign(f->data, f->data + static_cast<size_t>(f->stride) * f->height);
    }
    // 0xRRGGBB at (x, y).
    uint32_t At(int x, int y) const {
        const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    int Count(uint32_t colour, int x0, int y0, int w, int h) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += At(x, y) == colour;
        return n;
    }
    // A binary PPM for looking at what was captured.
    void Save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int i = 0; i < width * height; ++i) {
            const uint8_t* p = pixels.data() + static_cast<size_t>(i) * 4;
            char rgb[3] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
            out.write(rgb, 3);
        }
    }
    IScreenCapturer::Result result = IScreenCapturer::Result::ERROR_TEMPORARY;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
        display = XOpenDisplay(xvfb.Name().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Window MakeWindow(int x, int y, int w, int h) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0;
        Window win = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(display, win);
        XSync(display, False);
        return win;
    }
    void Paint(Window win, unsigned long colour, int w, int h) {
        GC gc = XCreateGC(display, win, 0, nullptr);
        XSetForeground(display, gc, colour);
        XFillRectangle(display, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(display, gc);
        XSync(display, False);
    }
    tyxtest::XvfbServer xvfb;
    Display* display = nullptr;
};

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

TEST_F(X11Capture, ExcludedWindowShowsWhatLiesBeneath) {
    auto capturer = tyx::CreateX11ScreenCapturer(xvfb.Name().c_str());
    ASSERT_NE(capturer, nullptr);
    Grab grab;
    capturer->Start(&grab);
    // A green window, and a red one above it that also reaches past it.
    Window green = MakeWindow(100, 100, 400, 300);
    Window red = MakeWindow(300, 200, 300, 200);
    auto paint = [&] {
        Paint(green, kGreen, 400, 300);
        Paint(red, kRed, 300, 200);
    };
    paint();
    capturer->CaptureFrame();
    ASSERT_EQ(grab.result, IScreenCapturer::Result::SUCCESS);
    ASSERT_EQ(grab.width, 1920);
    ASSERT_EQ(grab.height, 1080);
    EXPECT_EQ(grab.Count(kRed, 300, 200, 300, 200), 300 * 200) << "without exclusion the red window is seen";

    const uint64_t excluded[] = {0xABCD000000000000ull | red};  // compared on the low 32 bits
    capturer->SetExcludedWindow(excluded, 1);
    capturer->CaptureFrame();
    paint();  // what a window shows after it is first kept off screen
    std::this_thread::sleep_for(50ms);
    capturer->CaptureFrame();
    ASSERT_EQ(grab.result, IScreenCapturer::Result::SUCCESS);
    grab.Save(::testing::TempDir() + "share_x11_excluded.ppm");
    EXPECT_EQ(grab.Count(kRed, 0, 0, 1920, 1080), 0) << "no pixel of the excluded window";
    // Beneath the red window: the green one where they overlap, the (black) desktop elsewhere.
    EXPECT_EQ(grab.Count(kGreen, 300, 200, 200, 200), 200 * 200);
    EXPECT_EQ(grab.Count(0x000000, 500, 200, 100, 200), 100 * 200);
    // The rest of the green window is there as before.
    EXPECT_EQ(grab.Count(kGreen, 100, 100, 400, 100), 400 * 100);

    // The list emptied: the window is seen again.
    capturer->SetExcludedWindow(nullptr, 0);
    capturer->CaptureFrame();
    EXPECT_EQ(grab.Count(kRed, 300, 200, 300, 200), 300 * 200);

    // A window that is not on screen (or no longer exists) excludes nothing.
    const uint64_t gone[] = {0x7FFFFFF};
    capturer->SetExcludedWindow(gone, 1);
    capturer->CaptureFrame();
    EXPECT_EQ(grab.result, IScreenCapturer::Result::SUCCESS);
    EXPECT_EQ(grab.Count(kRed, 300, 200, 300, 200), 300 * 200);
}

TEST_F(X11Capture, FollowsTheFirstMonitorWhenMonitorsChange) {
    int major = 0, minor = 0;
    if (!XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 5)) GTEST_SKIP() << "no XRandR 1.5";
    auto capturer = tyx::CreateX11ScreenCapturer(xvfb.Name().c_str());
    ASSERT_NE(capturer, nullptr);
    Grab grab;
    capturer->Start(&grab);
    capturer->CaptureFrame();
    ASSERT_EQ(grab.width, 1920);

    // A new primary monitor on part of the screen, with a green window in its corner.
    Window green = MakeWindow(100, 50, 40, 30);
    Paint(green, kGreen, 40, 30);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, "SHARE-TEST", False);
    monitor->primary = True;
    monitor->automatic = False;
    monitor->x = 100;
    monitor->y = 50;
    monitor->width = 800;
    monitor->height = 600;
    monitor->mwidth = 200;
    monitor->mheight = 150;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XSync(display, False);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (grab.width != 800 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        capturer->CaptureFrame();
    }
    EXPECT_EQ(grab.width, 800);
    EXPECT_EQ(grab.height, 600);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(capturer->GetScreenSize(w, h));
    EXPECT_EQ(w, 800u);
    if (grab.width == 800) {
        EXPECT_EQ(grab.Count(kGreen, 0, 0, 40, 30), 40 * 30) << "the monitor's own area";
    }

    XRRDeleteMonitor(display, DefaultRootWindow(display), monitor->name);
    XSync(display, False);
    XRRFreeMonitors(monitor);
    deadline = std::chrono::steady_clock::now() + 5s;
    while (grab.width != 1920 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        capturer->CaptureFrame();
    }
    EXPECT_EQ(grab.width, 1920);
}

TEST(X11CaptureNoDisplay, NoDisplayGivesNoCapturer) {
    EXPECT_EQ(tyx::CreateX11ScreenCapturer(":4096"), nullptr);
    EXPECT_EQ(tyx::CreateX11ScreenCapturer(""), nullptr);
}

}  // namespace
