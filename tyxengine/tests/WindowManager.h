// A window manager (openbox) on an X display while the object lives, for tests whose windows need frames,
// stacking and focus as a desktop gives them. Nothing runs when openbox is not installed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tyxtest {

// A window manager on the display while it lives (none when openbox is not installed).
class WindowManager {
public:
    explicit WindowManager(const std::string& display) {
        if (access("/usr/bin/openbox", X_OK) != 0) return;
        std::string arg0 = "/usr/bin/openbox", arg1 = "--sm-disable";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) envText.push_back(*e);
        envText.push_back("DISPLAY=" + display);
        std::vector<char*> env;
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv, env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~WindowManager() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    bool running() const { return m_pid > 0; }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t m_pid = -1;
};

}  // namespace tyxtest
