// Start-up of the application beside the least a Qt WebEngine program does to show the same page, both timed
// from spawning to the same mark: the site's page finished loading (QWebEnginePage::loadFinished, which the
// application's bridge writes to its log file as "Tessamir: page load finished: URL", bare_webview to its
// output as "loaded"). brelinmac is a site of a local devserver with a profile that has seen one launch
// before; bare_webview is one QWebEngineView loading the site's page. Both run with the same environment in a
// case: on an Xvfb display of their own through xcb, or offscreen with no DISPLAY at all. The application's
// first bridge round trip with the page ({"ev":"pageLoaded"}: the page's scripts ran and called it) is
// reported beside it; the bare program has no bridge.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "XvfbServer.h"

extern char** environ;

namespace {

const std::string& site() {
    // Stopped when the program ends (and killed with it, however it ends).
    static devserver::testing::DevServerProcess server;
    static const std::string url = [] {
        server.DieWithParent();
        const std::string data = std::string(std::getenv("HOME")) + "/dev-data";
        if (!server.Start({"--data-dir", data, "--ready-meeting", "Bench"})) std::abort();
        return "http://127.0.0.1:" + std::to_string(server.Port("http"));
    }();
    return url;
}

// Spawns the program with its standard output and error on one pipe and waits until every one of `marks` has
// appeared in what it wrote there or (with `logFile`) added to that file; the seconds from the spawn to each
// mark, or an empty vector (a mark missing within a minute, or `failure` seen).
std::vector<double> timeToMarks(std::vector<std::string> args, const std::vector<std::string>& marks,
                                const std::string& failure, bool quitByCommand, const std::string& platform,
                                const std::string& display, const std::string& logFile = std::string()) {
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    pid_t pid = -1;
    // The file is written a line at a time with write(2): what the program adds shows at once. Its folder is
    // watched (the file may be turned over), where it exists already; else the file is looked at every 2 ms.
    int watch = -1;
    if (!logFile.empty() && std::filesystem::is_directory(std::filesystem::path(logFile).parent_path())) {
        watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0 && inotify_add_watch(watch, std::filesystem::path(logFile).parent_path().c_str(),
                                            IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
            close(watch);
            watch = -1;
        }
    }
    std::error_code ec;
    uintmax_t logRead = logFile.empty() ? 0 : std::filesystem::file_size(logFile, ec);
    if (ec) logRead = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    std::vector<double> seconds(marks.size(), -1);
    size_t seen = 0;
    std::string text = "\n";  // a mark may ask for the start of a line
    const auto deadline = start + std::chrono::seconds(60);
    bool open = true;
    while (rc == 0 && seen < marks.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{open ? out[0] : -1, POLLIN, 0}, {watch, POLLIN, 0}};
        const int timeout = logFile.empty() || watch >= 0 ? 1000 : 2;
        if (poll(p, 2, timeout) < 0 && errno != EINTR) break;
        if (p[0].revents) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                open = false;
            else
                text.append(buf, static_cast<size_t>(n));
        }
        if (!open && logFile.empty()) break;
        if (p[1].revents) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (!logFile.empty()) {
            std::ifstream log(logFile, std::ios::binary);
            log.seekg(0, std::ios::end);
            const auto size = static_cast<uintmax_t>(std::max<std::streamoff>(0, log.tellg()));
            if (size < logRead) logRead = 0;  // turned over to a new file
            if (size > logRead) {
                std::string added(static_cast<size_t>(size - logRead), '\0');
                log.seekg(static_cast<std::streamoff>(logRead));
                log.read(added.data(), static_cast<std::streamsize>(added.size()));
                text.append(added.data(), static_cast<size_t>(log.gcount()));
                logRead += static_cast<uintmax_t>(log.gcount());
            }
        }
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!failure.empty() && text.find(failure) != std::string::npos) break;
        for (size_t i = 0; i < marks.size(); ++i)
            if (seconds[i] < 0 && text.find(marks[i]) != std::string::npos) {
                seconds[i] = now;
                ++seen;
            }
    }
    if (quitByCommand) (void)!write(in[1], "{\"cmd\":\"quit\"}\n", 15);
    close(in[1]);
    if (pid > 0) {
        // What it writes while it ends is read and dropped, so that it never waits on a full pipe.
        for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
            pollfd p{out[0], POLLIN, 0};
            char buf[4096];
            if (poll(&p, 1, 10) > 0 && read(out[0], buf, sizeof buf) <= 0) usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    if (watch >= 0) close(watch);
    if (seen < marks.size()) return {};
    return seconds;
}

// The display of the "display" cases: an Xvfb of the program's own (stopped when the program ends).
const std::string& display() {
    static tyxtest::XvfbServer xvfb("1920x1080x24");
    return xvfb.Name();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Start to the site's page, on the Xvfb through xcb (range 1) or offscreen (range 0): brelinmac (a profile
// that has seen one launch before) and the anchor, bare_webview, each to the site page's loadFinished. They
// take turns, which goes first changing every round, so that all meet the same load; each has had one launch
// before the rounds (the application's first launch seeds its profile, the bare program's fills the page's
// cache). The iteration time is brelinmac's to loadFinished. Counters (medians): app_ms and bare_ms to
// loadFinished and ratio, app/bare; app_bridge_ms, the application to its first bridge round trip with the
// page (the page's scripts call it while the page's load may still be finishing); with BRELINMAC_OTHER
// (another build's binary) also other_ms, other_ratio and other_bridge_ms.
void BM_StartToSitePage(benchmark::State& state) {
    const bool onDisplay = state.range(0) == 1;
    if (onDisplay && display().empty()) return state.SkipWithError("Xvfb is not installed");
    const std::string platform = onDisplay ? "xcb" : "offscreen";
    const std::string dpy = onDisplay ? display() : std::string();
    const std::string page = site() + "/";
    const std::vector<std::string> app{BRELINMAC_BINARY, "--site", site(), "--automation"};
    const std::vector<std::string> bare{BARE_WEBVIEW_BINARY, page};
    // The application's bridge writes every page load it sees to the application's log file (its console
    // shows it only with --debug, which changes what Chromium logs); the site's page is the one timed.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string log =
        (cache && *cache ? std::string(cache) : std::string(std::getenv("HOME")) + "/.cache") +
        "/brelinmac/logs/brelinmac.log";
    const std::vector<std::string> appMarks{"Tessamir: page load finished: " + page + "\n", "\"pageLoaded\""};
    const std::string appFailure = "Tessamir: page load failed: " + page + "\n";
    auto runApp = [&](const std::vector<std::string>& binary) {
        return timeToMarks(binary, appMarks, appFailure, true, platform, dpy, log);
    };
    auto runBare = [&] { return timeToMarks(bare, {"\nloaded"}, "\nfailed", false, platform, dpy); };
    // BRELINMAC_OTHER names another brelinmac binary (an earlier build), timed in the same rounds.
    const char* other = std::getenv("BRELINMAC_OTHER");
    std::vector<std::string> otherApp = app;
    if (other) otherApp[0] = other;
    // One launch of each before the rounds, not timed.
    runApp(app);
    runBare();
    if (other) runApp(otherApp);
    std::vector<double> appTimes, appBridge, bareTimes, otherTimes, otherBridge;
    int round = 0;
    for (auto _ : state) {
        // Each takes its turn first in some round.
        std::vector<int> order{0, 1};
        if (other) order.push_back(2);
        std::rotate(order.begin(), order.begin() + round++ % order.size(), order.end());
        std::vector<double> a, b, o;
        for (int which : order) {
            if (which == 0) a = runApp(app);
            if (which == 1) b = runBare();
            if (which == 2) o = runApp(otherApp);
        }
        if (a.empty() || b.empty() || (other && o.empty())) {
            state.SkipWithError(b.empty() ? "the bare page did not load"
                                          : "the application did not load its page and answer its bridge");
            break;
        }
        state.SetIterationTime(a[0]);
        appTimes.push_back(a[0] * 1000);
        appBridge.push_back(a[1] * 1000);
        bareTimes.push_back(b[0] * 1000);
        if (other) {
            otherTimes.push_back(o[0] * 1000);
            otherBridge.push_back(o[1] * 1000);
        }
    }
    if (appTimes.empty()) return;
    state.counters["app_ms"] = median(appTimes);
    state.counters["bare_ms"] = median(bareTimes);
    state.counters["ratio"] = median(appTimes) / median(bareTimes);
    state.counters["app_bridge_ms"] = median(appBridge);
    if (other) {
        state.counters["other_ms"] = median(otherTimes);
        state.counters["other_ratio"] = median(otherTimes) / median(bareTimes);
        state.counters["other_bridge_ms"] = median(otherBridge);
    }
}
BENCHMARK(BM_StartToSitePage)
    ->ArgName("display")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
