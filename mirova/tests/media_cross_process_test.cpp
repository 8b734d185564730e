// Engines in separate processes (mirova_participant) meeting in a room of the devserver's media relay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One mirova_participant process; its JSON lines are read as they come.
class Participant {
public:
    // Joins the room "cross" through the devserver's web side at httpPort (which hands out the media ticket).
    Participant(int httpPort, int uid, std::vector<std::string> extra)
        : Participant(std::vector<std::string>{"--join", "http://127.0.0.1:" + std::to_string(httpPort), "--room-name",
                                               "cross", "--uid", std::to_string(uid)},
                      extra) {}
    Participant(std::vector<std::string> args, const std::vector<std::string>& extra) {
        args.insert(args.begin(), MIROVA_PARTICIPANT_BINARY);
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~Participant() {
        stop(SIGTERM);
        if (m_out >= 0) close(m_out);
    }
    bool started() const { return m_pid > 0; }
    void stop(int sig) {
        if (m_pid <= 0) return;
        kill(m_pid, sig);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // Reads lines until pred accepts one or the time is up.
    bool waitLine(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t nl;
            while ((nl = m_buf.find('\n')) != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                json j = json::parse(line, nullptr, false);
                if (j.is_object()) {
                    m_lines.push_back(j);
                    if (pred(j)) return true;
                }
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || m_out < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }
    bool waitEvent(const std::string& event, std::chrono::milliseconds limit = 10s) {
        return waitLine([&](const json& j) { return j.value("event", "") == event; }, limit);
    }
    // The next video status line about `uid`.
    json nextVideo(int uid, std::chrono::milliseconds limit = 5s) {
        json found;
        waitLine(
            [&](const json& j) {
                if (j.value("status", "") != "video" || j.value("uid", 0) != uid) return false;
                found = j;
                return true;
            },
            limit);
        return found;
    }
    json nextAudio(std::chrono::milliseconds limit = 5s) {
        json found;
        waitLine(
            [&](const json& j) {
                if (j.value("status", "") != "audio") return false;
                found = j;
                return true;
            },
            limit);
        return found;
    }
    std::string dump() const {
        std::string s;
        for (auto& l : m_lines)
            if (!l.contains("status")) s += l.dump() + "\n";
        return s;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buf;
    std::vector<json> m_lines;
};

// Frames keep arriving at `p` from `uid`: the pattern's frame counter goes up.
void expectFramesFlowing(Participant& p, int uid) {
    json first;
    for (int i = 0; i < 50 && (first.is_null() || first.value("lastFrame", -1) < 0); ++i) first = p.nextVideo(uid);
    ASSERT_FALSE(first.is_null()) << p.dump();
    ASSERT_GE(first.value("lastFrame", -1), 0) << first.dump();
    json later;
    for (int i = 0; i < 10; ++i) {
        later = p.nextVideo(uid);
        if (later.value("lastFrame", -1) > first.value("lastFrame", -1) + 2) break;
    }
    EXPECT_GT(later.value("lastFrame", -1), first.value("lastFrame", -1) + 2) << later.dump();
    EXPECT_GT(later.value("frames", 0), first.value("frames", 0));
    EXPECT_EQ(later.value("width", 0), 320);
    EXPECT_EQ(later.value("height", 0), 180);
}

class MediaCrossProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
        m_port = m_server.Port("http");
        ASSERT_GT(m_port, 0);
    }
    devserver::testing::DevServerProcess m_server;
    int m_port = 0;
};

TEST_F(MediaCrossProcess, VideoAndToneReachTheSubscriber) {
    Participant a(m_port, 1, {"--publish", "--tone", "8000"});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart")) << b.dump();
    expectFramesFlowing(b, 1);
    // The tone's level arrives at the speaker (Opus keeps it within a few percent).
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        json s = b.nextAudio();
        int peak = s.value("speakerPeak", 0);
        heard = peak > 6500 && peak < 9500 && s.value("speakerSamples", 0) > 0;
    }
    EXPECT_TRUE(heard);
}

TEST_F(MediaCrossProcess, EngineWithoutAValidTicketFailsItsJoin) {
    const auto token = m_server.JoinRoom("cross", 1);
    ASSERT_TRUE(token.is_object());
    const std::string relay = token.value("mediaIp", ""), room = std::to_string(token.value("roomId", uint64_t{0}));
    // uid 1's ticket shown as uid 2, and no ticket at all: the relay refuses, the engine reports the join refused.
    for (const std::string& ticket : {token.value("mediaTicket", ""), std::string()}) {
        Participant p({"--server", relay, "--room", room, "--uid", "2", "--ticket", ticket}, {});
        EXPECT_TRUE(p.waitLine([](const json& j) {
            return j.value("event", "") == "joined" && j.value("result", 0) == -102;
        })) << p.dump();
    }
}

TEST_F(MediaCrossProcess, KilledSubscriberDoesNotDisturbTheOthers) {
    Participant a(m_port, 1, {"--publish"});
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    Participant c(m_port, 3, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart"));
    ASSERT_TRUE(c.waitEvent("videoStart"));
    expectFramesFlowing(b, 1);
    b.stop(SIGKILL);
    EXPECT_TRUE(a.waitLine([](const json& j) {
        return j.value("event", "") == "userLeave" && j.value("uid", 0) == 2 && j.value("cause", 0) == 1;
    })) << a.dump();
    expectFramesFlowing(c, 1);
}

TEST_F(MediaCrossProcess, RelayKilledGivesTheLostConnectionCodes) {
    Participant a(m_port, 1, {"--publish"});
    ASSERT_TRUE(a.waitEvent("published")) << a.dump();
    Participant b(m_port, 2, {"--subscribe"});
    ASSERT_TRUE(b.waitEvent("videoStart"));
    kill(m_server.Pid(), SIGKILL);
    auto lost = [](int reason) {
        return [reason](const json& j) {
            return j.value("event", "") == "connection" && j.value("state", "") == "disconnected" &&
                   j.value("reason", 0) == reason;
        };
    };
    EXPECT_TRUE(a.waitLine(lost(-218), 5s)) << a.dump();
    EXPECT_TRUE(b.waitLine(lost(-218), 5s)) << b.dump();
    // Nothing comes back within the reconnect window: lost for good.
    EXPECT_TRUE(a.waitLine(lost(-204), 15s)) << a.dump();
    EXPECT_TRUE(b.waitLine(lost(-204), 15s)) << b.dump();
}

}  // namespace
