// quillo_demo as a child process of a test: its own environment on top of the test's, standard output and
// error into files, and its stdin commands answered by one JSON line each (DemoCommands.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillotest {

// Runs the demo with its stdin on a pipe, its standard output in the file `out` and its standard
// error in `out` plus ".err"; every reader below opens that file again from the start, so a new
// answer is found by counting matching lines before and after a write.
class DemoCommandProcess {
public:
    DemoCommandProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                       const std::string& out)
        : m_out(out) {
        // The extra variables replace those of the test's own environment.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            // The key keeps its '=', so "HOME=/a" gives "HOME=": an extra "HOME=/b" replaces it,
            // while "HOMEDIR=/c" does not.
            const std::string key = var.substr(0, var.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced = replaced || x.rfind(key, 0) == 0;
            if (!replaced) envText.push_back(var);
        }
        for (const auto& e : extraEnv) envText.push_back(e);
        // A copy, because argv needs non-const char pointers, and these strings must outlive
        // posix_spawn.
        std::vector<std::string> argText = args;
        std::vector<char*> argv, env;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC keeps the write end out of the child (dup2 onto fd 0 leaves the read end open
        // there), so closing m_stdin gives the child end of input. When the pipe fails, m_pid and
        // m_stdin stay -1 and every ask answers with a timeout.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed spawn leaves m_pid at -1, so the destructor sends no signal.
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent keeps only the write end; the child has its own copy of the read end as fd 0.
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~DemoCommandProcess() {
        // Closing stdin first gives the child end of input before it is asked to stop.
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        // Up to 500 polls of 10 ms, about 5 s, for the demo to quit on SIGTERM; then SIGKILL, and
        // the blocking waitpid reaps it.
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    DemoCommandProcess(const DemoCommandProcess&) = delete;
    DemoCommandProcess& operator=(const DemoCommandProcess&) = delete;

    std::vector<std::string> lines() const {
        std::ifstream in(m_out);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) all.push_back(l);
        return all;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string output() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }
    // Sends one command line and waits for its JSON answer ({"timeout": true} when none came in time).
    nlohmann::json ask(const std::string& line, int timeoutMs = 20000) {
        // The command name is the first word, e.g. "style-sync 2" gives "style-sync", matched
        // against each answer's "cmd".
        const std::string name = line.substr(0, line.find(' '));
        // Counted before the write, so an older answer to the same command is not taken for this
        // one.
        const size_t before = answers(name).size();
        const std::string text = line + "\n";
        // A short write is reported like a missing answer.
        if (m_stdin < 0 || write(m_stdin, text.data(), text.size()) != ssize_t(text.size()))
            return {{"timeout", true}};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<nlohmann::json> all = answers(name);
            // The newest answer, which need not be the first one after `before` when several came
            // at once.
            if (all.size() > before) return all.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {{"timeout", true}};
    }
    // The answers printed so far to the command `name` (JSON lines whose "cmd" is the name).
    std::vector<nlohmann::json> answers(const std::string& name) const {
        std::vector<nlohmann::json> found;
        for (const auto& l : lines()) {
            if (l.empty() || l[0] != '{') continue;
            // Without exceptions, a line that does not parse yields a discarded value that is not
            // an object, so it is skipped.
            nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_object() && j.value("cmd", "") == name) found.push_back(std::move(j));
        }
        return found;
    }
    // Asks `line` again until `done` holds for the answer (or the time is up); the last answer.
    nlohmann::json askUntil(const std::string& line, const std::function<bool(const nlohmann::json&)>& done,
                            int seconds) {
        // The do-while asks at least once even with zero seconds; since each ask may wait 20 s,
        // the total can go past `seconds`.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        nlohmann::json answer;
        do {
            answer = ask(line);
            // A timeout answer is an object too, so `done` must tell {"timeout": true} apart.
            if (answer.is_object() && done(answer)) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } while (std::chrono::steady_clock::now() < end);
        return answer;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

inline bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check after the deadline, so a condition that became true while sleeping still
    // counts.
    return done();
}

}  // namespace quillotest
