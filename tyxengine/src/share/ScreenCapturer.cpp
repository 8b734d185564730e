/*
 * Implements the synthetic screen capturer and the choice of capturer that new capture threads
 * make. The synthetic capturer draws a numbered test pattern in I420, converts it to 32-bit ARGB
 * with libyuv and reports the frame to its callback before CaptureFrame returns. The choice takes
 * a process-wide factory first, read under a mutex. Without one, it follows the environment
 * variables and falls back from X11 to the synthetic screen.
 */
#include "share/ScreenCapturer.h"

#include <libyuv/convert_argb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ovrtc/MirovaTesting.h"
#include "share/ShareLog.h"

namespace tyx {

namespace {

// Guards g_factory, because SetScreenCapturerFactory may run on a thread other than the one making
// capturers.
std::mutex g_factoryMutex;
ScreenCapturerFactory g_factory;

// Monotonic milliseconds. It is used only to time one capture, so the steady clock's epoch does
// not matter.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SyntheticScreenCapturer::SyntheticScreenCapturer(int width, int height) : m_width(width), m_height(height) {}

void SyntheticScreenCapturer::SetSize(int width, int height) {
    m_width = width;
    m_height = height;
}

bool SyntheticScreenCapturer::GetSourceList(std::vector<Source>* sources) {
    if (!sources) return false;
    sources->clear();
    sources->push_back({0, "synthetic", 0, 0, m_width.load(), m_height.load()});
    return true;
}

bool SyntheticScreenCapturer::GetScreenSize(uint32_t& width, uint32_t& height) {
    width = static_cast<uint32_t>(m_width.load());
    height = static_cast<uint32_t>(m_height.load());
    return true;
}

void SyntheticScreenCapturer::CaptureFrame() {
    int64_t start = NowMs();
    int w = m_width.load(), h = m_height.load();
    // A zero or negative size cannot be drawn, so it is reported as a permanent error with no
    // frame.
    if (w <= 0 || h <= 0) {
        if (m_callback) m_callback->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
        return;
    }
    // Chroma planes are half size, rounded up. A 1281x721 screen gets 641x361 U and V planes, so
    // the buffer holds 1281*721 + 2*641*361 bytes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    m_i420.resize(static_cast<size_t>(w) * h + 2u * cw * ch);
    m_argb.resize(static_cast<size_t>(w) * h * 4);
    uint8_t* y = m_i420.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    ovrtc::testctl::drawTestPattern(y, w, h, m_frameNumber.load());
    // libyuv's ARGB is stored as bytes B, G, R, A, the order the frame contract states.
    libyuv::I420ToARGB(y, w, u, cw, v, cw, m_argb.data(), w * 4, w, h);
    ++m_frameNumber;
    DesktopFrame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = w * 4;
    frame.data = m_argb.data();
    // The time spent drawing and converting, not a wall-clock stamp.
    frame.captureTimeMs = NowMs() - start;
    // The frame lives on this stack and its pixels stay in m_argb only until the next
    // CaptureFrame, so the receiver copies during the call.
    if (m_callback) m_callback->OnCaptureResult(Result::SUCCESS, &frame);
}

std::unique_ptr<IScreenCapturer> CreateSyntheticScreenCapturer(int width, int height) {
    return std::make_unique<SyntheticScreenCapturer>(width, height);
}

void SetScreenCapturerFactory(ScreenCapturerFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::unique_ptr<IScreenCapturer> CreateScreenCapturer() {
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory runs while the lock is held, so a concurrent SetScreenCapturerFactory waits
        // for it to return.
        if (g_factory) return g_factory();
    }
    int w = 1280, h = 720;
    if (const char* size = std::getenv("BRELIN_SYNTHETIC_SCREEN")) {
        int sw = 0, sh = 0;
        // Both numbers must parse and lie in 1..8192. For example, "1920x1080" is taken, while
        // "0x720" or "1920" keeps 1280x720 and logs a warning.
        if (std::sscanf(size, "%dx%d", &sw, &sh) == 2 && sw > 0 && sh > 0 && sw <= 8192 && sh <= 8192) {
            w = sw;
            h = sh;
        } else {
            SHARE_WARN("BRELIN_SYNTHETIC_SCREEN is not WxH within 8192x8192, using 1280x720");
        }
    }
    const char* choice = std::getenv("BRELIN_SCREEN_CAPTURER");
    // Only an explicit "synthetic" skips X11. "x11" or any other value still tries the display
    // first.
    if (choice && std::strcmp(choice, "synthetic") == 0) return CreateSyntheticScreenCapturer(w, h);
    if (auto x11 = CreateX11ScreenCapturer()) return x11;
    if (choice && std::strcmp(choice, "x11") == 0) {
        SHARE_ERROR("BRELIN_SCREEN_CAPTURER=x11 but no X display opens; sharing the synthetic screen");
    } else {
        SHARE_INFO("no X display: sharing the synthetic screen " << w << "x" << h);
    }
    return CreateSyntheticScreenCapturer(w, h);
}

}  // namespace tyx
