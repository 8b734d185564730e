// Two whole engines in separate processes (tyx_demo --service) through the devserver: each joins through the
// collaboration service, publishes its synthetic camera and microphone and receives the other's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"

extern char** environ;

namespace {

using nlohmann::json;

// One tyx_demo process; its JSON lines are collected into a file read back by the test.
class DemoProcess {
public:
    DemoProcess(const std::string& service, unsigned uid, const std::string& name, const std::string& out)
        : m_out(out) {
        std::vector<std::string> args{TYX_DEMO_BINARY, "--service", service, "--room-name", "cross",
                                      "--uid", std::to_string(uid), "--name", name};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~DemoProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::vector<json> Lines() const {
        std::vector<json> lines;
        FILE* f = std::fopen(m_out.c_str(), "r");
        if (!f) return lines;
        char buf[8192];
        while (std::fgets(buf, sizeof buf, f)) {
            json j = json::parse(buf, nullptr, false);
            if (!j.is_discarded()) lines.push_back(j);
        }
        std::fclose(f);
        return lines;
    }
    // The highest frame number seen of the other participant's camera, -1 when none yet.
    int64_t LastFrameNumber() const {
        int64_t n = -1;
        for (auto& l : Lines())
            if (l.value("ev", "") == "videoFrame") n = std::max<int64_t>(n, l.value("frameNumber", -1));
        return n;
    }
    unsigned MaxAudioLevel() const {
        unsigned level = 0;
        for (auto& l : Lines())
            if (l.value("ev", "") == "audioLevel") level = std::max(level, l.value("level", 0u));
        return level;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

}  // namespace

TEST(EngineCrossProcess, TwoEnginesSeeAndHearEachOther) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    std::string dir = ::testing::TempDir();
    setenv("HOME", dir.c_str(), 1);  // the engines' log and temporary folders go under the test's folder
    DemoProcess ann(service, 1, "Ann", dir + "/tyx-cross-ann.jsonl");
    DemoProcess ben(service, 2, "Ben", dir + "/tyx-cross-ben.jsonl");
    // Each receives the other's camera with its frame counter moving on, and hears its tone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int64_t annFirst = -1, benFirst = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        if (annFirst < 0) annFirst = ann.LastFrameNumber();
        if (benFirst < 0) benFirst = ben.LastFrameNumber();
        if (annFirst >= 0 && benFirst >= 0 && ann.LastFrameNumber() > annFirst + 30 &&
            ben.LastFrameNumber() > benFirst + 30 && ann.MaxAudioLevel() > 0 && ben.MaxAudioLevel() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ann.LastFrameNumber(), annFirst + 30);
    EXPECT_GT(ben.LastFrameNumber(), benFirst + 30);
    EXPECT_GT(ann.MaxAudioLevel(), 0u);
    EXPECT_GT(ben.MaxAudioLevel(), 0u);
}
