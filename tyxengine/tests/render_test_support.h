// Helpers of the video view tests: I420 frames with chosen planes, one QApplication per process, and an
// Xvfb server of the test's own for what needs a real display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tyx/TyxTypes.h"

extern char** environ;

namespace rendertest {

// One I420 frame: its bytes and format. Rows may be padded (strides larger than the planes) and the
// buffer holds exactly what the planes need, so any read beyond them is a read out of bounds.
struct Frame {
    std::vector<uint8_t> bytes;
    tyx::TyxVideoFormat format;
    int width = 0, height = 0;
    uint8_t* y() { return bytes.data() + format.planeOffset[0]; }
    uint8_t* u() { return bytes.data() + format.planeOffset[1]; }
    uint8_t* v() { return bytes.data() + format.planeOffset[2]; }
    int cw() const { return (width + 1) / 2; }
    int ch() const { return (height + 1) / 2; }
    // Sets one luma sample / one chroma pair.
    void setY(int x, int row, uint8_t value) { y()[size_t(row) * format.planeStride[0] + x] = value; }
};

// A frame of uniform Y, U, V; `pad` extra bytes per row (filled with `padValue`) on every plane.
inline Frame makeFrame(int w, int h, uint8_t Y, uint8_t U, uint8_t V, int pad = 0, uint8_t padValue = 0xEE,
                       int64_t ts = 0) {
    Frame f;
    f.width = w;
    f.height = h;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int sy = w + pad, sc = cw + pad;
    f.format.width = w;
    f.format.height = h;
    f.format.type = tyx::kVideoTypeI420;
    f.format.planeStride[0] = sy;
    f.format.planeStride[1] = sc;
    f.format.planeStride[2] = sc;
    f.format.planeOffset[0] = 0;
    f.format.planeOffset[1] = sy * h;
    f.format.planeOffset[2] = sy * h + sc * ch;
    f.format.timeStampNs = ts;
    // The last row of the V plane ends at its last sample: no padding after it.
    const size_t total = size_t(sy) * h + size_t(sc) * ch + size_t(sc) * (ch - 1) + cw;
    f.bytes.assign(total, padValue);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f.y()[size_t(r) * sy + c] = Y;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            f.u()[size_t(r) * sc + c] = U;
            f.v()[size_t(r) * sc + c] = V;
        }
    return f;
}

// Full-range BT.601, as both views convert.
inline void expectedRgb(int Y, int U, int V, int& r, int& g, int& b) {
    const double u = U - 128.0, v = V - 128.0;
    auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x + 0.5); };
    r = clamp(Y + 1.403 * v);
    g = clamp(Y - 0.344 * u - 0.714 * v);
    b = clamp(Y + 1.770 * u);
}

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tyx_render_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` or the time is up.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An X server of the test's own: `Xvfb -displayfd`, stopped by the destructor.
class XvfbProcess {
public:
    ~XvfbProcess() { stop(); }
    bool start(const char* screen = "1600x1200x24") {
        int fds[2];
        if (pipe(fds) != 0) return false;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, argv.data(), environ);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = 0;
            return false;
        }
        std::string out;
        pollfd p{fds[0], POLLIN, 0};
        while (out.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        close(fds[0]);
        if (out.find('\n') == std::string::npos) return stop(), false;
        m_display = ":" + out.substr(0, out.find('\n'));
        return true;
    }
    const std::string& display() const { return m_display; }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

}  // namespace rendertest
