// One whiteboard participant in another process: tyx_demo --service --no-media with its own HOME, driven by
// JSON commands on its standard input, its lines read back from its output file. Needs TYX_DEMO_BINARY.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tyxtest {

using nlohmann::json;
using Pred = std::function<bool(const json&)>;
namespace fs = std::filesystem;

class Demo {
public:
    // `media`: it publishes its synthetic camera and microphone and subscribes to everyone's.
    Demo(const std::string& service, const std::string& room, unsigned uid, const fs::path& home, bool media = false)
        : m_out((home / ("demo-" + std::to_string(uid) + ".out")).string()) {
        fs::create_directories(home);
        std::vector<std::string> args{TYX_DEMO_BINARY,     "--service", service,
                                      "--room-name",       room,        "--uid",
                                      std::to_string(uid), "--name",    "u" + std::to_string(uid)};
        if (!media) args.push_back("--no-media");
        // The engine's scratch folder (pictures from peers) is in the cache folder of this home.
        std::vector<std::string> env{"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                     "XDG_STATE_HOME=" + (home / ".local/state").string(), "OVRTC_REAL_DEVICES=0"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 &&
                std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0)
                env.push_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        m_in = in[1];
    }
    ~Demo() { Stop(); }
    void Stop() {
        if (m_pid <= 0) return;
        Send({{"op", "quit"}});
        for (int i = 0; i < 1000 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        close(m_in);
    }
    void Send(const json& cmd) {
        std::string s = cmd.dump() + "\n";
        (void)!write(m_in, s.data(), s.size());
    }
    std::vector<json> Lines() const {
        std::vector<json> lines;
        std::ifstream f(m_out);
        std::string line;
        while (std::getline(f, line)) {
            json j = json::parse(line, nullptr, false);
            if (!j.is_discarded()) lines.push_back(j);
        }
        return lines;
    }
    std::vector<json> All(const Pred& p) const {
        std::vector<json> out;
        for (auto& l : Lines())
            if (p(l)) out.push_back(l);
        return out;
    }
    // The first line from `from` on that matches, waiting at most ms; null on time-out.
    json Wait(const Pred& p, int ms = 15000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (auto& l : Lines())
                if (p(l)) return l;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return json();
    }
    // Sends a command and waits for its answer (the n-th answer of that op).
    json Call(const json& cmd) {
        std::string op = cmd.value("op", "");
        size_t before =
            All([&](const json& l) { return l.value("op", "") == op && l.contains("ret"); }).size();
        Send(cmd);
        json r;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            auto answers = All([&](const json& l) { return l.value("op", "") == op && l.contains("ret"); });
            if (answers.size() > before) return answers[before];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r;
    }
    // A join is a web call, a signalling join and a media connection: on a loaded machine running sanitizer
    // builds of the demo and the server it takes well beyond the usual wait.
    bool Joined() const { return !Wait(Ev("roomReady"), 60000).is_null(); }

    static Pred Ev(const std::string& ev, std::function<bool(const json&)> more = nullptr) {
        return [=](const json& l) { return l.value("ev", "") == ev && (!more || more(l)); };
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_in = -1;
};

}  // namespace tyxtest
