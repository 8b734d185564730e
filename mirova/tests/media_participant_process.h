// One mirova_participant process for the tests that start engines in processes of their own; its JSON lines are
// read as they come.
#pragma once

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

// Passed to posix_spawn, so the child inherits the test process's environment.
extern char** environ;

namespace mirovatest {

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
    // argv points into args, which is not changed after it is built, so the pointers stay valid
    // through the spawn.
    Participant(std::vector<std::string> args, const std::vector<std::string>& extra) {
        args.insert(args.begin(), MIROVA_PARTICIPANT_BINARY);
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // If pipe2 fails, m_pid and m_out both stay -1, started() is false, and waitLine returns
        // false at once.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 gives the child a copy of the pipe as stdout without O_CLOEXEC, while both original
        // ends close on exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // posix_spawn returns an error number instead of setting m_pid, so -1 is what marks a
        // failed start.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so read returns 0 once the child exits and waitLine
        // stops instead of waiting out its limit.
        close(fds[1]);
        m_out = fds[0];
    }
    ~Participant() {
        stop(SIGTERM);
        if (m_out >= 0) close(m_out);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Up to 500 checks 10 ms apart (about 5 s) give the child time to exit on sig; after that it
    // is killed with SIGKILL and reaped with a blocking wait. m_pid = -1 makes later calls,
    // including the destructor's, do nothing.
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
            // Only complete lines are parsed; a partial line stays in m_buf, and so do lines after
            // a match, for the next call. Lines that are not JSON objects are dropped. Every
            // object is kept in m_lines, including those pred rejects.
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
            // A poll timeout or error loops back to the time check, which then returns false once
            // the limit has passed.
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            // 0 is end of file, meaning the child closed stdout or exited; a read error also ends
            // the wait.
            if (n <= 0) return false;
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }
    bool waitEvent(const std::string& event, std::chrono::milliseconds limit = 10s) {
        return waitLine([&](const json& j) { return j.value("event", "") == event; }, limit);
    }
    // The next video status line about `uid`.
    json nextVideo(int uid, std::chrono::milliseconds limit = 5s) {
        // On timeout, found stays a null json. Video lines for other uids are used up by this call
        // and are not seen by later waits.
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
    // Lines with a "status" key are left out, so only events and other messages appear in failure
    // output.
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

}  // namespace mirovatest
