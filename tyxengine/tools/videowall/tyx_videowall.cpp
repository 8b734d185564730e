// tyx_videowall: N canvas views fed by N synthetic cameras of the media engine.
//
//   tyx_videowall [--tiles N] [--size WxH] [--fps F] [--view canvas|gl] [--mode fit|fill|stretch]
//                 [--stagger-frames K] [--number-step N] [--window WxH]
//                 [--screenshot FILE --after-ms MS]   once every camera runs, wait MS more, grab the window,
//                                                     print its tiles as JSON and quit
//                 [--seconds S]                       run S seconds, print the CPU used as JSON, quit
//
//   tyx_videowall --join http://HOST:PORT --room R --name N [--uid U] [--number-base N] [--window WxH]
//                 [--position X,Y] [--screenshot FILE [--after-ms MS] [--stay]]
//     One participant of room R through the engine's object facade: joins through the collaboration service,
//     publishes its camera and microphone, shows its own camera, everyone else's and any shared screen.
//     Prints its events as JSON lines. --number-base starts its camera's frame numbers there. --screenshot
//     grabs the window MS after the first remote picture arrived, prints the remote pictures' places as JSON
//     and quits (with --stay it goes on, grabbing again every MS). Ctrl-C leaves the room.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JoinWall.h"
#include "RTCMTLNSVideoView.h"
#include "VideoWall.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: tyx_videowall [--tiles N] [--size WxH] [--fps F] [--view canvas|gl]\n"
                 "                     [--mode fit|fill|stretch] [--stagger-frames K] [--number-step N]\n"
                 "                     [--window WxH]\n"
                 "                     [--screenshot FILE --after-ms MS] [--seconds S]\n"
                 "       tyx_videowall --join http://HOST:PORT --room R --name N [--uid U] [--number-base N]\n"
                 "                     [--window WxH] [--position X,Y] [--screenshot FILE [--after-ms MS] [--stay]]\n");
}

bool parseSize(const char* text, int& w, int& h) {
    return text && std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192;
}

bool parseInt(const char* text, int lo, int hi, int& out) {
    if (!text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::atomic<bool> g_quit{false};
void onQuitSignal(int) {
    g_quit = true;
}

// The window's own picture, whatever other windows lie over it.
// Written beside the file and renamed over it: a reader never sees half a picture.
bool grabTo(QWidget& window, const std::string& file) {
    const QPixmap shot = window.grab();
    const std::string part = file + ".part";
    return !shot.isNull() && shot.save(QString::fromStdString(part), "PNG") &&
           std::rename(part.c_str(), file.c_str()) == 0;
}

int runJoin(int argc, char** argv) {
    tyxwall::JoinWallOptions options;
    int windowW = 960, windowH = 600, afterMs = 2000, posX = -1, posY = -1;
    std::string screenshot;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--join")
            ok = next != nullptr, options.service = QString::fromUtf8(next ? next : ""), ++i;
        else if (a == "--room")
            ok = next && *next, options.room = QString::fromUtf8(next ? next : ""), ++i;
        else if (a == "--name")
            ok = next && *next, options.name = QString::fromUtf8(next ? next : ""), ++i;
        else if (a == "--uid") {
            int uid = 0;
            ok = parseInt(next, 1, 2147483647, uid), options.uid = uint32_t(uid), ++i;
        } else if (a == "--number-base") {
            int base = 0;
            ok = parseInt(next, 0, 2000000000, base), options.numberBase = base, ++i;
        } else if (a == "--window")
            ok = parseSize(next, windowW, windowH), ++i;
        else if (a == "--position")
            ok = next && std::sscanf(next, "%d,%d", &posX, &posY) == 2, ++i;
        else if (a == "--screenshot")
            ok = next != nullptr, screenshot = next ? next : "", ++i;
        else if (a == "--after-ms")
            ok = parseInt(next, 0, 600000, afterMs), ++i;
        else if (a == "--stay")
            stay = true;
        else
            ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (options.service.isEmpty() || options.room.isEmpty() || options.name.isEmpty()) {
        usage();
        return 2;
    }
    // Without --uid every process picks its own.
    if (options.uid == 0) options.uid = uint32_t(100000 + getpid() % 900000);
    signal(SIGINT, onQuitSignal);
    signal(SIGTERM, onQuitSignal);

    QApplication app(argc, argv);
    int rc = 0;
    {
        tyxwall::JoinWall wall(options);
        wall.resize(windowW, windowH);
        if (posX >= 0 && posY >= 0) wall.move(posX, posY);
        wall.show();
        std::string error;
        if (!wall.start(&error)) {
            std::fprintf(stderr, "tyx_videowall: %s\n", error.c_str());
            wall.stop();
            return 1;
        }
        QTimer quitTimer;
        QObject::connect(&quitTimer, &QTimer::timeout, &app, [&] {
            if (g_quit) app.exit(0);
        });
        quitTimer.start(100);
        if (!screenshot.empty()) {
            auto* waitTimer = new QTimer(&wall);
            QObject::connect(waitTimer, &QTimer::timeout, &wall, [&, waitTimer] {
                if (wall.remoteShown().empty()) return;
                waitTimer->stop();
                // A shared screen that started but shows no picture yet is waited for (up to 30 s), so the
                // picture holds what the window is about to show.
                auto grab = [&, waits = 0]() mutable {
                    if (wall.shareStarting() && waits < 150) {
                        ++waits;
                        return false;
                    }
                    waits = 0;
                    if (!grabTo(wall, screenshot)) {
                        std::fprintf(stderr, "tyx_videowall: cannot write %s\n", screenshot.c_str());
                        app.exit(1);
                        return true;
                    }
                    std::string remotes;
                    for (const auto& r : wall.remoteShown()) {
                        if (!remotes.empty()) remotes += ",";
                        remotes += "{\"uid\":" + std::to_string(r.uid) + ",\"rect\":[" +
                                   std::to_string(r.rect.x()) + "," + std::to_string(r.rect.y()) + "," +
                                   std::to_string(r.rect.width()) + "," + std::to_string(r.rect.height()) +
                                   "],\"frame\":[" + std::to_string(r.width) + "," +
                                   std::to_string(r.height) + "]}";
                    }
                    std::string extra;
                    tyxwall::JoinWall::Shown shown{};
                    if (wall.localShown(&shown))
                        extra += ",\"local\":{\"uid\":" + std::to_string(shown.uid) + ",\"rect\":[" +
                                 std::to_string(shown.rect.x()) + "," + std::to_string(shown.rect.y()) + "," +
                                 std::to_string(shown.rect.width()) + "," +
                                 std::to_string(shown.rect.height()) + "],\"frame\":[" +
                                 std::to_string(shown.width) + "," + std::to_string(shown.height) +
                                 "],\"mirror\":true}";
                    if (wall.shareShown(&shown))
                        extra += ",\"share\":{\"uid\":" + std::to_string(shown.uid) + ",\"rect\":[" +
                                 std::to_string(shown.rect.x()) + "," + std::to_string(shown.rect.y()) + "," +
                                 std::to_string(shown.rect.width()) + "," +
                                 std::to_string(shown.rect.height()) + "],\"frame\":[" +
                                 std::to_string(shown.width) + "," + std::to_string(shown.height) + "]}";
                    std::printf("{\"screenshot\":\"%s\",\"self\":%u,\"remotes\":[%s]%s}\n",
                                screenshot.c_str(), wall.selfUid(), remotes.c_str(), extra.c_str());
                    std::fflush(stdout);
                    if (!stay) app.exit(0);
                    return true;
                };
                QTimer::singleShot(afterMs, &wall, [&wall, afterMs, stay, grab]() mutable {
                    // Tried every 200 ms until a grab was made, then again every afterMs with --stay.
                    auto* retry = new QTimer(&wall);
                    QObject::connect(retry, &QTimer::timeout, &wall, [retry, afterMs, stay, grab]() mutable {
                        if (!grab()) return;
                        if (!stay) {
                            retry->stop();
                            return;
                        }
                        retry->setInterval(std::max(afterMs, 500));
                    });
                    if (grab()) {
                        if (!stay) return;
                        retry->start(std::max(afterMs, 500));
                    } else {
                        retry->start(200);
                    }
                });
            });
            waitTimer->start(50);
        }
        rc = app.exec();
        wall.stop();
        // The facade's teardown step runs on the main thread's queue.
        QCoreApplication::processEvents();
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--join") == 0) {
            setenv("OVRTC_REAL_DEVICES", "0", 0);
            return runJoin(argc, argv);
        }
    // Only the synthetic cameras are shown; the machine's devices stay out unless asked for.
    setenv("OVRTC_REAL_DEVICES", "0", 0);
    tyxwall::VideoWallOptions options;
    int windowW = 1280, windowH = 760, afterMs = 3000, seconds = 0;
    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--tiles") ok = parseInt(next, 1, 400, options.tiles), ++i;
        else if (a == "--size") ok = parseSize(next, options.width, options.height), ++i;
        else if (a == "--fps") ok = parseInt(next, 1, 240, options.fps), ++i;
        else if (a == "--view") ok = next && (!std::strcmp(next, "canvas") || !std::strcmp(next, "gl")), options.gl = next && !std::strcmp(next, "gl"), ++i;
        else if (a == "--mode") {
            ok = next && (!std::strcmp(next, "fit") || !std::strcmp(next, "fill") || !std::strcmp(next, "stretch"));
            if (ok) options.mode = !std::strcmp(next, "fit") ? 1 : !std::strcmp(next, "fill") ? 3 : 2;
            ++i;
        } else if (a == "--stagger-frames") ok = parseInt(next, 0, 100000, options.staggerFrames), ++i;
        else if (a == "--number-step") {
            int step = 0;
            ok = parseInt(next, 0, 100000000, step), options.numberStep = static_cast<uint32_t>(step), ++i;
        } else if (a == "--window") ok = parseSize(next, windowW, windowH), ++i;
        else if (a == "--screenshot") ok = next != nullptr, screenshot = next ? next : "", ++i;
        else if (a == "--after-ms") ok = parseInt(next, 0, 600000, afterMs), ++i;
        else if (a == "--seconds") ok = parseInt(next, 1, 3600, seconds), ++i;
        else ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }

    QApplication app(argc, argv);
    tyxwall::VideoWall wall(options);
    wall.resize(windowW, windowH);
    wall.show();
    std::string error;
    if (!wall.start(&error)) {
        std::fprintf(stderr, "tyx_videowall: %s\n", error.c_str());
        return 1;
    }

    if (!screenshot.empty()) {
        // Every camera started and showing, then the pause asked for, then the grab (a minute at most).
        auto* waitTimer = new QTimer(&wall);
        const double waitStart = wallSeconds();
        QObject::connect(waitTimer, &QTimer::timeout, &wall, [&, waitTimer, waitStart, afterMs] {
            if (!wall.allCamerasRunning(30) && wallSeconds() - waitStart < 60) return;
            waitTimer->stop();
            QTimer::singleShot(afterMs, &wall, [&] {
                QScreen* screen = wall.screen();
                const QPixmap shot = screen ? screen->grabWindow(wall.winId()) : wall.grab();
                if (shot.isNull() || !shot.save(QString::fromStdString(screenshot), "PNG")) {
                    std::fprintf(stderr, "tyx_videowall: cannot write %s\n", screenshot.c_str());
                    app.exit(1);
                    return;
                }
                std::string tiles;
                for (const QRect& r : wall.tileRects()) {
                    if (!tiles.empty()) tiles += ",";
                    tiles += "[" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
                             std::to_string(r.width()) + "," + std::to_string(r.height()) + "]";
                }
                std::printf("{\"screenshot\":\"%s\",\"frame\":[%d,%d],\"mode\":%d,\"view\":\"%s\",\"tiles\":[%s]}\n",
                            screenshot.c_str(), options.width, options.height, wall.renderMode(),
                            wall.usesGl() ? "gl" : "canvas", tiles.c_str());
                std::fflush(stdout);
                app.exit(0);
            });
        });
        waitTimer->start(20);
    } else if (seconds > 0) {
        // One second to settle, then the measured span.
        struct Span {
            double cpu = 0, wall = 0;
            uint64_t drawNs = 0, frames = 0;
        };
        auto* start = new Span;
        QTimer::singleShot(1000, &wall, [&, start] {
            *start = {cpuSeconds(), wallSeconds(), tyx::RTCMTLNSVideoView::drawNanoseconds(), wall.framesProduced()};
            QTimer::singleShot(seconds * 1000, &wall, [&, start] {
                const double cpu = cpuSeconds() - start->cpu, span = wallSeconds() - start->wall;
                const double draw = double(tyx::RTCMTLNSVideoView::drawNanoseconds() - start->drawNs) / 1e9;
                std::printf("{\"tiles\":%d,\"frame\":[%d,%d],\"fps\":%d,\"view\":\"%s\",\"seconds\":%.2f,"
                            "\"cpu_share\":%.4f,\"draw_share\":%.4f,\"camera_frames_per_second\":%.1f}\n",
                            options.tiles, options.width, options.height, options.fps, wall.usesGl() ? "gl" : "canvas",
                            span, cpu / span, draw / span, double(wall.framesProduced() - start->frames) / span);
                std::fflush(stdout);
                delete start;
                app.exit(0);
            });
        });
    }
    const int rc = app.exec();
    wall.stop();
    return rc;
}
