// Start-up of the application: from spawning brelinmac (a site of a local devserver, a profile that has seen
// one launch before) to its first bridge round trip with the site's page ({"ev":"pageLoaded"} on its standard
// output), offscreen and on an Xvfb display, beside a bare QWebEngineView program loading the same page.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Spawns the program, waits for a line of its standard output holding `mark`; the seconds it took, or -1.
double timeToLine(std::vector<std::string> args, const std::string& mark, bool quitByCommand,
                  const std::string& platform, const std::string& display) {
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (display.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", display.c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    double seconds = -1;
    std::string text;
    while (rc == 0) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find(mark) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    if (quitByCommand) (void)!write(in[1], "{\"cmd\":\"quit\"}\n", 15);
    close(in[1]);
    if (pid > 0) {
        for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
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

// Start to the site's page on the screen (range 1: the Xvfb, through xcb) or offscreen (range 0): brelinmac
// (a profile that has seen one launch before) to its {"ev":"pageLoaded"} (the page's first bridge call, after
// its scripts ran), beside the anchor, bare_webview (one QWebEngineView loading the same page, to
// loadFinished). They take turns, which goes first changing every round, so that all meet the same load; the
// iteration time is brelinmac's. Counters: app_ms and bare_ms (medians) and their ratio; with BRELINMAC_OTHER
// (another build's binary) also other_ms and other_ratio.
void BM_StartToSitePage(benchmark::State& state) {
    const bool onDisplay = state.range(0) == 1;
    if (onDisplay && display().empty()) return state.SkipWithError("Xvfb is not installed");
    const std::string platform = onDisplay ? "xcb" : "offscreen";
    const std::string dpy = onDisplay ? display() : std::string();
    const std::vector<std::string> app{BRELINMAC_BINARY, "--site", site(), "--automation"};
    const std::vector<std::string> bare{BARE_WEBVIEW_BINARY, site() + "/"};
    static bool warmed = false;
    if (!warmed) {  // the first launch (seeding, website data removed) is not the one measured
        warmed = true;
        timeToLine(app, "\"pageLoaded\"", true, platform, dpy);
    }
    // BRELINMAC_OTHER names another brelinmac binary (an earlier build), timed in the same rounds.
    const char* other = std::getenv("BRELINMAC_OTHER");
    std::vector<std::string> otherApp = app;
    if (other) otherApp[0] = other;
    std::vector<double> appTimes, bareTimes, otherTimes;
    int round = 0;
    for (auto _ : state) {
        // Each takes its turn first in some round.
        std::vector<int> order{0, 1};
        if (other) order.push_back(2);
        std::rotate(order.begin(), order.begin() + round++ % order.size(), order.end());
        double a = -1, b = -1, o = -1;
        for (int which : order) {
            if (which == 0) a = timeToLine(app, "\"pageLoaded\"", true, platform, dpy);
            if (which == 1) b = timeToLine(bare, "loaded", false, platform, dpy);
            if (which == 2) o = timeToLine(otherApp, "\"pageLoaded\"", true, platform, dpy);
        }
        if (a < 0 || b < 0 || (other && o < 0)) {
            state.SkipWithError(b < 0 ? "the bare page did not load" : "no pageLoaded");
            break;
        }
        state.SetIterationTime(a);
        appTimes.push_back(a * 1000);
        bareTimes.push_back(b * 1000);
        if (other) otherTimes.push_back(o * 1000);
    }
    if (appTimes.empty()) return;
    state.counters["app_ms"] = median(appTimes);
    state.counters["bare_ms"] = median(bareTimes);
    state.counters["ratio"] = median(appTimes) / median(bareTimes);
    if (other) {
        state.counters["other_ms"] = median(otherTimes);
        state.counters["other_ratio"] = median(otherTimes) / median(bareTimes);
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
