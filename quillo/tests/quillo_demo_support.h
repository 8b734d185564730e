// quillo_demo as a process of a test: its arguments and environment, its output lines, its input, signals.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "WindowManager.h"

extern char** environ;

namespace quillodemotest {

using tyxtest::WindowManager;

class DemoProcess {
public:
    // With `withStdin` the demo reads the lines given to send(); otherwise its input is empty.
    DemoProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out,
                bool withStdin = false)
        : m_out(out) {
        // The extra variables replace those of the test's own environment (the first of two would count).
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string key = var.substr(0, var.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced = replaced || x.rfind(key, 0) == 0;
            if (!replaced) envText.push_back(var);
        }
        for (const auto& e : extraEnv) envText.push_back(e);
        std::vector<std::string> argText = args;
        std::vector<char*> argv, env;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fds[2] = {-1, -1};
        if (withStdin && pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
            posix_spawn_file_actions_addclose(&fa, fds[1]);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (fds[0] >= 0) close(fds[0]);
        m_stdin = fds[1];
    }
    // One command line to the demo's input; false when it could not be written whole.
    bool send(const std::string& line) {
        if (m_stdin < 0) return false;
        const std::string text = line + "\n";
        return write(m_stdin, text.data(), text.size()) == ssize_t(text.size());
    }
    ~DemoProcess() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < m_stopGraceMs / 10 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // The answers printed so far to the command `name` (JSON lines whose "cmd" is the name).
    std::vector<nlohmann::json> answers(const std::string& name) const {
        std::vector<nlohmann::json> found;
        for (const auto& l : lines()) {
            if (l.empty() || l[0] != '{') continue;
            nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
            if (j.is_object() && j.value("cmd", "") == name) found.push_back(std::move(j));
        }
        return found;
    }
    // Sends one command line and waits for its JSON answer ({"timeout": true} when none came in time).
    nlohmann::json ask(const std::string& line, int timeoutMs = 20000) {
        const std::string name = line.substr(0, line.find(' '));
        const size_t before = answers(name).size();
        if (!send(line)) return {{"timeout", true}};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<nlohmann::json> all = answers(name);
            if (all.size() > before) return all.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {{"timeout", true}};
    }
    // Asks `line` again until `done` holds for the answer (or the time is up); the last answer.
    nlohmann::json askUntil(const std::string& line, const std::function<bool(const nlohmann::json&)>& done,
                            int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        nlohmann::json answer;
        do {
            answer = ask(line);
            if (answer.is_object() && done(answer)) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } while (std::chrono::steady_clock::now() < end);
        return answer;
    }
    // Sends one command line; its JSON answer: the first line after those already printed whose "cmd" is
    // `cmd`, or nothing within `seconds`.
    std::optional<nlohmann::json> command(const std::string& line, const std::string& cmd, int seconds = 20) {
        const size_t from = lines().size();
        if (!send(line)) return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto all = lines();
            for (size_t i = from; i < all.size(); ++i) {
                nlohmann::json j = nlohmann::json::parse(all[i], nullptr, false);
                if (j.is_object() && j.value("cmd", "") == cmd) return j;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    // The first line from `from` on that begins with `prefix`, waiting up to `seconds`.
    std::optional<std::string> waitLine(const std::string& prefix, int seconds, size_t from = 0) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const auto all = lines();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].rfind(prefix, 0) == 0) return all[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(m_out);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) all.push_back(l);
        return all;
    }
    bool has(const std::string& prefix) const { return count(prefix) > 0; }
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
    pid_t pid() const { return m_pid; }
    // How long the end of the test gives the demo to quit on SIGTERM before it is killed.
    void setStopGrace(int ms) { m_stopGraceMs = ms; }
    void signal(int sig) {
        if (m_pid > 0) kill(m_pid, sig);
    }
    // The exit status once ended within `ms`, else -1.
    int waitExit(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stopGraceMs = 3000;
};


inline bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Share of the picture's pixels with this colour.
inline double share(const QImage& image, QRgb colour) {
    if (image.isNull()) return 0;
    size_t n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    return double(n) / double((image.height() / 4) * (image.width() / 4));
}

}  // namespace quillodemotest
