// One whole-engine participant in another process (tyx_demo --service): it joins through the collaboration
// service, publishes its synthetic camera and microphone, subscribes to everyone; its JSON lines are
// collected into a file read back by the test. Needs TYX_DEMO_BINARY.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tyxtest {

class DemoProcess {
public:
    DemoProcess(const std::string& service, unsigned uid, const std::string& name, const std::string& out,
                const std::string& roomName = "cross")
        : m_out(out) {
        std::vector<std::string> args{TYX_DEMO_BINARY, "--service", service, "--room-name", roomName,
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
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    std::vector<nlohmann::json> Lines() const {
        std::vector<nlohmann::json> lines;
        FILE* f = std::fopen(m_out.c_str(), "r");
        if (!f) return lines;
        char buf[8192];
        while (std::fgets(buf, sizeof buf, f)) {
            nlohmann::json j = nlohmann::json::parse(buf, nullptr, false);
            if (!j.is_discarded()) lines.push_back(j);
        }
        std::fclose(f);
        return lines;
    }
    // Lines of event `ev`, of participant `uid` when not 0.
    std::vector<nlohmann::json> Events(const std::string& ev, unsigned uid = 0) const {
        std::vector<nlohmann::json> out;
        for (auto& l : Lines())
            if (l.value("ev", "") == ev && (uid == 0 || l.value("uid", 0u) == uid)) out.push_back(l);
        return out;
    }
    // The highest frame number seen of a participant's camera (any participant when uid is 0), -1 when none.
    int64_t LastFrameNumber(unsigned uid = 0) const {
        int64_t n = -1;
        for (auto& l : Events("videoFrame", uid)) n = std::max<int64_t>(n, l.value("frameNumber", -1));
        return n;
    }
    unsigned MaxAudioLevel() const {
        unsigned level = 0;
        for (auto& l : Events("audioLevel")) level = std::max(level, l.value("level", 0u));
        return level;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

}  // namespace tyxtest
