// Test helper: runs `devserver --port 0`, reads the ports from its JSON line and stops it again.
//
//   devserver::testing::DevServerProcess server;
//   ASSERT_TRUE(server.Start()) << server.Error();
//   int session = server.Port("session");
//   ...
//   EXPECT_EQ(server.Stop(), 0);   // also done by the destructor
//
// Clients of the media relay need the media ticket of a room join: server.JoinRoom("room", 7) does the web
// side's join (POST /api/v1/joinRoom) and gives the decoded room token ("roomId", "userId", "mediaIp",
// "mediaTicket", ...).
//
// The binary is taken from the environment variable BRELIN_DEVSERVER, else from DEVSERVER_BINARY, the
// compile definition that linking the `devserver_testing` target provides: a path inside the build folder,
// found through BRELIN_BUILD_DIR (set for every test) or else above the running program.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rtutil/RtUtil.h"

extern char** environ;

namespace devserver::testing {

class DevServerProcess {
public:
    DevServerProcess() = default;
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;
    ~DevServerProcess() { Stop(); }

    static std::string DefaultBinary() {
        if (const char* env = std::getenv("BRELIN_DEVSERVER"); env && *env) return env;
#ifdef DEVSERVER_BINARY
        const std::string inBuild = DEVSERVER_BINARY;
        if (inBuild.empty() || inBuild[0] == '/') return inBuild;
        if (const char* dir = std::getenv("BRELIN_BUILD_DIR"); dir && *dir) return std::string(dir) + "/" + inBuild;
        std::error_code ec;
        for (auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
             !ec && dir.has_relative_path(); dir = dir.parent_path())
            if (std::filesystem::exists(dir / inBuild, ec)) return (dir / inBuild).string();
        return inBuild;
#else
        return "devserver";
#endif
    }

    // Starts the server with `--port 0` and the extra arguments; waits at most timeoutMs for its JSON line.
    bool Start(const std::vector<std::string>& extraArgs = {}, int timeoutMs = 10000) {
        if (m_pid > 0) return true;
        std::vector<std::string> args{DefaultBinary(), "--port", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return _fail("pipe failed");
        pid_t pid = 0;
        int rc = 0;
        if (m_dieWithParent) {
            const pid_t parent = getpid();
            pid = fork();
            if (pid == 0) {
                // Only what is safe between fork and exec in a process with threads.
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
                if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
                execve(argv[0], argv.data(), environ);
                _exit(127);
            }
            rc = pid < 0 ? errno : 0;
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
        }
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return _fail("cannot start " + args[0]);
        }
        m_pid = pid;
        m_out = fds[0];

        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) return _fail("no JSON line from devserver in time"), Stop(), false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[512];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return _fail("devserver ended before printing its ports"), Stop(), false;
            line.append(buf, static_cast<size_t>(n));
        }
        m_rest = line.substr(line.find('\n') + 1);
        line.resize(line.find('\n'));
        m_ports = nlohmann::json::parse(line, nullptr, false);
        if (!m_ports.is_object()) return _fail("bad JSON line: " + line), Stop(), false;
        return true;
    }

    // The next JSON line the server prints after its ports (the --ready-meeting line); a discarded json when
    // none comes within timeoutMs or it is not JSON.
    nlohmann::json NextLine(int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_rest.find('\n') == std::string::npos && m_out >= 0) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            if (left <= 0) break;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) break;
            m_rest.append(buf, static_cast<size_t>(n));
        }
        const size_t end = m_rest.find('\n');
        if (end == std::string::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
        const std::string line = m_rest.substr(0, end);
        m_rest.erase(0, end + 1);
        return nlohmann::json::parse(line, nullptr, false);
    }

    // The port of a service ("session", "http", "media"), or -1.
    int Port(const std::string& name) const {
        auto it = m_ports.find(name);
        return it != m_ports.end() && it->is_number_integer() ? it->template get<int>() : -1;
    }
    const nlohmann::json& Ports() const { return m_ports; }

    // Joins `roomName` as `uid` (0: the server picks one) through the web side and returns the room token's
    // JSON object; a discarded json (is_discarded()) when the join fails.
    nlohmann::json JoinRoom(const std::string& roomName, uint64_t uid = 0) const {
        const int port = Port("http");
        if (port <= 0) return nlohmann::json(nlohmann::json::value_t::discarded);
        nlohmann::json req{{"appKey", "test"}, {"roomName", roomName}};
        if (uid) req["userId"] = uid;
        const std::string body = req.dump();
        const std::string request = "POST /api/v1/joinRoom HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 10000) > 0) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.append(buf, static_cast<size_t>(n));
            }
        }
        if (fd >= 0) close(fd);
        const size_t head = reply.find("\r\n\r\n");
        const nlohmann::json answer =
            head == std::string::npos ? nlohmann::json() : nlohmann::json::parse(reply.substr(head + 4), nullptr, false);
        if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string())
            return nlohmann::json(nlohmann::json::value_t::discarded);
        return nlohmann::json::parse(RtBase64Decode(answer["token"].get<std::string>()), nullptr, false);
    }
    pid_t Pid() const { return m_pid; }
    // The server started next is killed when the thread that starts it ends, however the process ends (a
    // signal included): for programs that may die without their destructors running.
    void DieWithParent(bool on = true) { m_dieWithParent = on; }
    const std::string& Error() const { return m_error; }

    // SIGTERM, then waits at most timeoutMs (SIGKILL after that). Returns the exit code, 0 when never
    // started or already stopped, -1 when it had to be killed or ended by a signal. The wait is long: a
    // sanitized server on a loaded machine may take seconds to end its services.
    int Stop(int timeoutMs = 30000) {
        if (m_pid <= 0) return m_lastExit;
        kill(m_pid, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pid_t r = 0;
        while ((r = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (r == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_lastExit = -1;
        } else {
            m_lastExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        m_pid = -1;
        if (m_out >= 0) close(m_out);
        m_out = -1;
        m_rest.clear();
        return m_lastExit;
    }

    // SIGKILL at once (a crash: nothing is flushed or closed by the server), then reaps it.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_lastExit = -1;
        m_pid = -1;
        if (m_out >= 0) close(m_out);
        m_out = -1;
        m_rest.clear();
    }

private:
    bool _fail(const std::string& why) {
        m_error = why;
        return false;
    }
    pid_t m_pid = -1;
    bool m_dieWithParent = false;
    int m_out = -1;
    int m_lastExit = 0;
    nlohmann::json m_ports;
    std::string m_rest;  // what was read after the ports line
    std::string m_error;
};

}  // namespace devserver::testing
