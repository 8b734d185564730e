// One meeting core in another process (dravon_peer), for tests with several participants. Commands go to
// its stdin as JSON lines; its JSON lines are collected into a file the test reads back.
//
//   mtgtest::DravonPeerProcess peer(outPath, {"--site-key", "k"});
//   peer.Send({{"op", "version"}});
//   auto line = peer.WaitFor([](const json& j) { return j.value("op", "") == "version"; });
//
// The binary is DRAVON_PEER_BINARY (a compile definition of the test) unless the environment names another
// in BRELIN_DRAVON_PEER.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mtgtest {

class DravonPeerProcess {
public:
    // `err`, when given, receives the peer's standard error (else it shares the test's).
    DravonPeerProcess(const std::string& out, const std::vector<std::string>& extraArgs = {},
                      const std::string& err = "")
        : m_out(out) {
        const char* env = std::getenv("BRELIN_DRAVON_PEER");
#ifdef DRAVON_PEER_BINARY
        std::string binary = env ? env : DRAVON_PEER_BINARY;
#else
        std::string binary = env ? env : "dravon_peer";
#endif
        std::vector<std::string> args{binary};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~DravonPeerProcess() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    DravonPeerProcess(const DravonPeerProcess&) = delete;
    DravonPeerProcess& operator=(const DravonPeerProcess&) = delete;

    // Ends the process at once, as a crash would: no leave, its sockets closed by the system.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool Started() const {
        return m_pid > 0;
    }
    pid_t Pid() const { return m_pid; }

    // Writes one raw line (a newline is added).
    bool SendRaw(const std::string& line) {
        if (m_stdin < 0) return false;
        std::string l = line + "\n";
        size_t done = 0;
        while (done < l.size()) {
            ssize_t n = write(m_stdin, l.data() + done, l.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const nlohmann::json& cmd) {
        return SendRaw(cmd.dump());
    }
    // Closes stdin: the peer leaves and ends.
    void CloseInput() {
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
    }
    // Waits for the process to end; its exit status, or -1 on time-out.
    int WaitExit(int timeoutMs = 10000) {
        for (int waited = 0; m_pid > 0 && waited < timeoutMs; waited += 10) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Every line printed so far; each that is not JSON becomes {"raw": text}.
    std::vector<nlohmann::json> Lines() const {
        std::vector<nlohmann::json> lines;
        FILE* f = std::fopen(m_out.c_str(), "r");
        if (!f) return lines;
        std::string line;
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c != '\n') {
                line.push_back(static_cast<char>(c));
                continue;
            }
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            lines.push_back(j.is_discarded() ? nlohmann::json{{"raw", line}} : j);
            line.clear();
        }
        std::fclose(f);
        return lines;
    }
    // The n-th line (0 the first) at or after line `from` that matches, waiting up to timeoutMs.
    std::optional<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                                          int timeoutMs = 10000, size_t from = 0) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            auto lines = Lines();
            for (size_t i = from; i < lines.size(); ++i)
                if (match(lines[i])) return lines[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    // Sends a command and waits for its answer: the next line of the same "op" with a "ret" or an "error".
    std::optional<nlohmann::json> Answer(const nlohmann::json& cmd, int timeoutMs = 15000) {
        const size_t from = Lines().size();
        if (!Send(cmd)) return std::nullopt;
        return WaitFor(
            [&](const nlohmann::json& j) {
                return j.is_object() && j.value("op", "") == cmd.value("op", "") &&
                       (j.contains("ret") || j.contains("error"));
            },
            timeoutMs, from);
    }
    std::optional<nlohmann::json> WaitForOp(const std::string& op, int timeoutMs = 10000,
                                            size_t from = 0) const {
        return WaitFor([&](const nlohmann::json& j) { return j.is_object() && j.value("op", "") == op; },
                       timeoutMs, from);
    }
    std::optional<nlohmann::json> WaitForEvent(const std::string& ev, int timeoutMs = 10000,
                                               size_t from = 0) const {
        return WaitFor([&](const nlohmann::json& j) { return j.is_object() && j.value("ev", "") == ev; },
                       timeoutMs, from);
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

}  // namespace mtgtest
