// One step of the log uploader over a folder of 40,000 log files of another running process (held back:
// nothing is sent, as in a joined window whose folder holds another instance's leftovers).
//
//   BM_LogUploadStep/0   a step as it runs: the folder was looked through at the first step
//   BM_LogUploadStep/1   a step that looks through the whole folder again (what every step cost before)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "log/ServerLog.h"

namespace {

void BM_LogUploadStep(benchmark::State& state) {
    constexpr int kFiles = 40000;
    const bool everyStep = state.range(0) != 0;
    const std::string dir =
        std::filesystem::temp_directory_path() / ("bench_log_scan_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    std::string last;
    for (int i = 0; i < kFiles; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "other_info_%s_4000007.%05d.lr", date, i);
        last = dir + "/" + name;
        if (FILE* f = std::fopen(last.c_str(), "w")) {
            std::fputs("[{\"n\":1}]", f);
            std::fclose(f);
        }
    }
    // The other process runs: it holds the lock of its live (newest) file.
    const int live = open(last.c_str(), O_RDONLY);
    if (live < 0 || flock(live, LOCK_EX | LOCK_NB) != 0) return state.SkipWithError("cannot lock the live file");
    {
        auto log = std::make_unique<tyx::CServerLogImpl>(dir);
        log->setServerURI("http://127.0.0.1:9");  // never reached: every file is held back
        if (!log->start()) return state.SkipWithError("no log thread");
        RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });  // the first step looks
        for (auto _ : state) {
            RtRunOnThreadSyn(log->logThread(), [&] {
                if (everyStep) log->rescanFolder();
                log->sendLogFile();
            });
        }
        state.counters["folder_scans"] = log->folderScans();
        log->stop();
    }
    close(live);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LogUploadStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
