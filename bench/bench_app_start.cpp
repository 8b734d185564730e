// Start-up of the application: from spawning brelinmac (offscreen, a site of a local devserver, a profile
// that has seen one launch before) to its first bridge round trip with the site's page ({"ev":"pageLoaded"}
// on its standard output), median of 10 starts. Beside it the floor: a process that loads the same page in
// a bare QWebEnginePage (to loadFinished), the same way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWebEnginePage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DevServerProcess.h"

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
double timeToLine(std::vector<std::string> args, const std::string& mark, bool quitByCommand) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

std::string self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void BM_AppStartToFirstRoundTrip(benchmark::State& state) {
    static bool warmed = false;
    if (!warmed) {  // the first launch (seeding, website data removed) is not the one measured
        warmed = true;
        timeToLine({BRELINMAC_BINARY, "--site", site(), "--automation"}, "\"pageLoaded\"", true);
    }
    for (auto _ : state) {
        const double s =
            timeToLine({BRELINMAC_BINARY, "--site", site(), "--automation"}, "\"pageLoaded\"", true);
        if (s < 0) {
            state.SkipWithError("no pageLoaded");
            break;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_AppStartToFirstRoundTrip)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_BareWebPageLoad(benchmark::State& state) {
    for (auto _ : state) {
        const double s = timeToLine({self(), "--bare-page", site() + "/"}, "loaded", false);
        if (s < 0) {
            state.SkipWithError("the bare page did not load");
            break;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_BareWebPageLoad)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The floor's process: a QApplication and one QWebEnginePage, until the page has loaded.
int barePage(int argc, char** argv, const char* url) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEnginePage page;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) {
        std::printf("loaded\n");
        std::fflush(stdout);
        app.quit();
    });
    page.load(QUrl(QString::fromUtf8(url)));
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare-page") == 0) return barePage(argc, argv, argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
