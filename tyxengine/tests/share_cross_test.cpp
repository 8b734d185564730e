// Screen sharing between whole engines in separate processes (tyx_demo) through the devserver: the share
// reaches the other participant with rising frame numbers and stops, a late joiner sees a running share,
// the sharer leaving ends it, and the share's statistics reach the server log.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string MakeTempDir(const char* tag) {
    std::string pattern = ::testing::TempDir() + "share_" + tag + "_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    return dir ? dir : "";
}

// One tyx_demo with its own home folder (its own server-log files), commands on stdin, lines to a file.
class Participant {
public:
    // `screen` ("WxH") sizes the sharer's synthetic screen (1280x720 by default).
    Participant(const std::string& service, const std::string& room, unsigned uid, bool share,
                const std::string& screen = "") {
        m_home = MakeTempDir("home");
        m_out = m_home + "/out.jsonl";
        std::vector<std::string> args{TYX_DEMO_BINARY, "--service", service, "--room-name", room,
                                      "--uid", std::to_string(uid), "--name", "p" + std::to_string(uid)};
        if (share) {
            args.push_back("--share");
            args.push_back("synthetic");
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
        }
        env.push_back("HOME=" + m_home);
        env.push_back("BRELIN_SCREEN_CAPTURER=synthetic");
        if (!screen.empty()) env.push_back("BRELIN_SYNTHETIC_SCREEN=" + screen);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~Participant() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

    bool Started() const { return m_pid > 0; }
    void Command(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(m_stdin, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    std::vector<json> Events(const std::string& ev) const {
        std::vector<json> out;
        std::ifstream in(m_out);
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("ev", "") == ev) out.push_back(j);
        }
        return out;
    }
    // The demo's answers to one command ({"op":..,"ret":..}).
    std::vector<json> Answers(const std::string& op) const {
        std::vector<json> out;
        std::ifstream in(m_out);
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("op", "") == op && !j.contains("ev")) out.push_back(j);
        }
        return out;
    }
    bool WaitForAnswer(const std::string& op, std::chrono::seconds limit = 60s) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!Answers(op).empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool WaitFor(const std::string& ev, std::chrono::seconds limit = 60s, size_t count = 1) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Events(ev).size() >= count) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string Dump() const {
        std::ifstream in(m_out);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_home;
    std::string m_out;
};

class ShareCross : public ::testing::Test {
protected:
    void SetUp() override {
        m_logDir = MakeTempDir("logs");
        ASSERT_TRUE(server.Start({"--log-dir", m_logDir})) << server.Error();
        service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    }
    // Whether any upload kept by the server holds a record with this action.
    bool LogHas(const std::string& action) const {
        DIR* d = opendir(m_logDir.c_str());
        if (!d) return false;
        bool found = false;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(m_logDir + "/" + e->d_name);
            std::stringstream s;
            s << in.rdbuf();
            if (s.str().find("\"action\":\"" + action + "\"") != std::string::npos) found = true;
        }
        closedir(d);
        return found;
    }
    devserver::testing::DevServerProcess server;
    std::string service;
    std::string m_logDir;
};

// The synthetic screen's frame numbers B printed for A's share, in arrival order.
std::vector<int64_t> FrameNumbers(const Participant& p) {
    std::vector<int64_t> numbers;
    for (auto& l : p.Events("shareFrame")) numbers.push_back(l.value("frameNumber", int64_t{-1}));
    return numbers;
}

// Frames the program makes itself, shared through an external capturer: announced under "/as" like a
// captured share, so the other participant sees it start, gets its frames, and sees it stop.
TEST_F(ShareCross, AnExternalSourceShareIsAnnouncedSeenAndStopped) {
    Participant a(service, "share-ext", 7, false);
    Participant b(service, "share-ext", 8, false);
    ASSERT_TRUE(a.Started() && b.Started());
    ASSERT_TRUE(a.WaitFor("roomReady")) << a.Dump();
    ASSERT_TRUE(b.WaitFor("roomReady")) << b.Dump();
    a.Command(R"({"op":"extShare","width":640,"height":360})");
    ASSERT_TRUE(a.WaitForAnswer("extShare")) << a.Dump();
    EXPECT_EQ(a.Answers("extShare")[0].value("ret", -1), 0);
    ASSERT_TRUE(b.WaitFor("screenShareStart")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStart")[0].value("uid", 0u), 7u);
    ASSERT_TRUE(b.WaitFor("shareFrame", 60s, 3)) << b.Dump();
    auto numbers = FrameNumbers(b);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]);
    EXPECT_GE(numbers.front(), 1) << "the source's own pattern frames";

    a.Command(R"({"op":"unshare"})");
    ASSERT_TRUE(a.WaitForAnswer("unshare")) << a.Dump();
    EXPECT_EQ(a.Answers("unshare")[0].value("ret", -1), 0) << "the share stops like a captured one";
    ASSERT_TRUE(b.WaitFor("screenShareStop")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStop")[0].value("uid", 0u), 7u);
    // A second external share gets the next share id and is seen again.
    a.Command(R"({"op":"extShare","width":320,"height":180})");
    ASSERT_TRUE(b.WaitFor("screenShareStart", 60s, 2)) << b.Dump();
}

TEST_F(ShareCross, ShareReachesTheOtherWithRisingFramesThenStops) {
    Participant a(service, "share-1", 7, true);
    Participant b(service, "share-1", 8, false);
    ASSERT_TRUE(a.Started() && b.Started());
    ASSERT_TRUE(a.WaitFor("shareStart")) << a.Dump();
    EXPECT_EQ(a.Events("shareStart")[0].value("ret", -1), 0);
    ASSERT_TRUE(b.WaitFor("screenShareStart")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStart")[0].value("uid", 0u), 7u);
    EXPECT_GT(b.Events("screenShareStart")[0].value("startTime", 0ull), 0ull) << "the sharer's server time";
    ASSERT_TRUE(b.WaitFor("shareFrame", 60s, 3)) << b.Dump();
    auto numbers = FrameNumbers(b);
    ASSERT_GE(numbers.size(), 3u);
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 0) << "a readable synthetic screen frame";
        if (i > 0) {
            EXPECT_GT(numbers[i], numbers[i - 1]);
        }
    }
    auto first = b.Events("shareFirstFrame");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].value("width", 0u), 1280u);
    EXPECT_EQ(first[0].value("height", 0u), 720u);

    // Both sides' statistics reach the server log.
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!(LogHas("sssend") && LogHas("ssrecv")) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(LogHas("sssend"));
    EXPECT_TRUE(LogHas("ssrecv"));

    a.Command(R"({"op":"unshare"})");
    ASSERT_TRUE(b.WaitFor("screenShareStop")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStop")[0].value("uid", 0u), 7u);
    EXPECT_EQ(b.Events("screenShareStop").size(), 1u) << "one stop for the information and the media stop";
    // A second share gets the next share id and reaches B again.
    a.Command(R"({"op":"share"})");
    ASSERT_TRUE(b.WaitFor("screenShareStart", 60s, 2)) << b.Dump();
}

TEST_F(ShareCross, LateJoinerSeesTheRunningShareAndTheSharerLeavingEndsIt) {
    // A 1920x1080 screen shared at 720p: the picture is scaled to 1280x720 before it is sent.
    Participant a(service, "share-2", 17, true, "1920x1080");
    ASSERT_TRUE(a.WaitFor("shareFirstFrame")) << a.Dump();
    EXPECT_EQ(a.Events("shareFirstFrame")[0].value("width", 0u), 1280u);
    Participant b(service, "share-2", 18, false);
    ASSERT_TRUE(b.WaitFor("screenShareStart")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStart")[0].value("uid", 0u), 17u);
    ASSERT_TRUE(b.WaitFor("shareFrame", 60s, 2)) << b.Dump();
    auto frames = b.Events("shareFrame");
    EXPECT_GT(frames.back().value("frames", 0), frames.front().value("frames", 0));
    EXPECT_EQ(frames.back().value("width", 0), 1280);
    EXPECT_EQ(frames.back().value("height", 0), 720);

    // A's leave ends its media streams, removes its share information and takes it off the roster, and B may
    // get these in any order (a leave that reaches the media server as a drop brings the media stop without
    // notification): B sees the share stop once.
    a.Command(R"({"op":"leave"})");
    ASSERT_TRUE(b.WaitFor("screenShareStop")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStop")[0].value("uid", 0u), 17u);
    ASSERT_TRUE(b.WaitFor("userLeave")) << b.Dump();
    EXPECT_EQ(b.Events("screenShareStop").size(), 1u) << b.Dump();
}

}  // namespace
