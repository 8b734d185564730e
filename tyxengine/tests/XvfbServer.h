// A private Xvfb for one test: started on a free display number (-displayfd), stopped by the destructor.
// Started() is false where Xvfb is not installed (or would not start three times); the tests then skip
// themselves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace tyxtest {

class XvfbServer {
public:
    // `extra`: further server arguments (e.g. "-wr", a white root window).
    explicit XvfbServer(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {}) {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        std::string binary;
        for (const char* c : candidates) {
            if (access(c, X_OK) == 0) binary = c;
        }
        if (binary.empty()) return;
        // Xvfb servers started at the same moment may pick the same free number; the one that loses exits at
        // once. It is started again then, on the next free number.
        for (int attempt = 0; attempt < 3 && m_display.empty(); ++attempt) {
            if (attempt > 0) usleep(200000);
            m_display = p_start(binary, screen, extra);
        }
        if (m_display.empty()) std::fprintf(stderr, "XvfbServer: %s is installed but did not start\n", binary.c_str());
    }
    ~XvfbServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Started() const { return !m_display.empty(); }
    const std::string& Name() const { return m_display; }

private:
    // Starts the server and returns its display name; empty, with no server left running, when it did not
    // name its display.
    std::string p_start(const std::string& binary, const std::string& screen, const std::vector<std::string>& extra) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        std::vector<std::string> args{binary, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (m_pid > 0 && poll(&p, 1, 30000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) return ":" + number;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        return {};
    }

    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace tyxtest
