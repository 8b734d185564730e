// brelinmac --automation as a child process of a test: commands on its stdin, JSON events read back from its
// stdout (kept in a file), an environment of the test's choosing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brelintest {

using Json = nlohmann::json;

// An application's environment: its own home and XDG folders under `home`, on the X display `display`; a
// sanitizer's leak report does not fail its exit (the suites' leak checks are their own). The session bus is
// one that isn't there: without an address the D-Bus library forks to start one (dbus-launch), and a fork of
// a many-threaded address-checked process can hang in the child, and the application with it.
inline std::vector<std::string> appEnv(const std::string& home, const std::string& display) {
    const char* lsan = std::getenv("LSAN_OPTIONS");
    return {"LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":exitcode=0",
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb",
            "OVRTC_REAL_DEVICES=0",
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_STATE_HOME=" + home + "/.local/state",
            "XDG_RUNTIME_DIR=" + home + "/run",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/run/no-session-bus",
            "QTWEBENGINE_DISABLE_SANDBOX=1"};
}

class AppProcess {
public:
    AppProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out)
        : m_out(out) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string key = var.substr(0, var.find('=') + 1);
            bool replaced = false;
            for (const auto& x : env) replaced = replaced || x.rfind(key, 0) == 0;
            if (!replaced) envText.push_back(var);
        }
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<std::string> argText = args;
        std::vector<char*> argv, envp;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~AppProcess() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // A signal to the application, as a terminal's Ctrl-C (SIGINT) sends one.
    void signal(int sig) {
        if (m_pid > 0) kill(m_pid, sig);
    }
    bool send(const Json& cmd) {
        const std::string line = cmd.dump() + "\n";
        return m_stdin >= 0 && write(m_stdin, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    std::string text(const std::string& suffix = "") const {
        std::ifstream in(m_out + suffix);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // What a failure message needs: the events and the console, then the last lines of the log the console
    // names (the application writes its diagnostic lines there unless --debug is given).
    std::string why() const {
        const std::string err = text(".err");
        std::string out = text();
        if (out.size() > 20000) out = "…" + out.substr(out.size() - 20000);
        std::string all = out + err;
        const std::string mark = "log file ";
        const size_t at = err.find(mark);
        if (at != std::string::npos) {
            const size_t start = at + mark.size();
            const size_t end = err.find(" (", start);
            std::ifstream in(err.substr(start, end == std::string::npos ? std::string::npos : end - start));
            std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (log.size() > 12000) log = "…" + log.substr(log.size() - 12000);
            all += "--- the log's last lines ---\n" + log;
        }
        // Still running (a wait ran out): where each of its threads is, when gdb is there to tell.
        if (m_pid > 0 && ::kill(m_pid, 0) == 0 && std::system("command -v gdb >/dev/null 2>&1") == 0) {
            const std::string cmd = "timeout 60 gdb -p " + std::to_string(m_pid) +
                                    " -batch -ex 'thread apply all bt 12' 2>/dev/null | grep '^#\\|^Thread'";
            std::string stacks;
            if (FILE* p = ::popen(cmd.c_str(), "r")) {
                char buf[4096];
                for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0 && stacks.size() < 24000;)
                    stacks.append(buf, n);
                ::pclose(p);
            }
            all += "--- its threads now ---\n" + stacks;
        }
        return all;
    }
    std::vector<Json> events() const {
        std::vector<Json> all;
        std::ifstream in(m_out);
        for (std::string l; std::getline(in, l);) {
            Json j = Json::parse(l, nullptr, false);
            if (j.is_object() && j.contains("ev")) all.push_back(j);
        }
        return all;
    }
    // The first event at or after index `from` that matches, waiting up to `seconds`.
    std::optional<Json> waitFor(const std::function<bool(const Json&)>& match, int seconds,
                                size_t from = 0) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const auto all = events();
            for (size_t i = from; i < all.size(); ++i)
                if (match(all[i])) return all[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    std::optional<Json> waitEv(const std::string& ev, int seconds, size_t from = 0) const {
        return waitFor([&](const Json& j) { return j.value("ev", "") == ev; }, seconds, from);
    }
    // Sends a command and waits for its answer (the next event of that name).
    std::optional<Json> ask(const Json& cmd, const std::string& ev, int seconds = 30) {
        const size_t from = events().size();
        if (!send(cmd)) return std::nullopt;
        return waitEv(ev, seconds, from);
    }
    std::optional<Json> pageJs(const std::string& script) {
        auto r = ask({{"cmd", "pageJs"}, {"js", script}}, "pageJs");
        return r ? std::optional<Json>((*r)["result"]) : std::nullopt;
    }
    bool windowVisible(const std::string& name) {
        auto w = ask({{"cmd", "windows"}}, "windows");
        if (!w) return false;
        for (const auto& x : (*w)["windows"])
            if (x.value("name", "") == name && x.value("visible", false)) return true;
        return false;
    }
    int waitExit(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

inline bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return done();
}

}  // namespace brelintest
