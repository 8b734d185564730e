// Test support: oxem_peer processes, the in-process library with its heartbeat, and a callback recorder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxem/oxem.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"

// environ is passed to posix_spawn so that the peer process inherits the test's environment.
extern char** environ;

namespace oxemtest {

using nlohmann::json;
using Pred = std::function<bool(const json&)>;
// The default timeout in milliseconds for every WaitFor, Call and Join in these helpers.
constexpr int kWaitMs = 10000;

// Lines collected from somewhere, waited on with a timeout.
class LineLog {
public:
    void Add(json j) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(j));
        // notify_all wakes every waiter, and each one rescans from its own cursor.
        m_cv.notify_all();
    }
    // The first line at or after the cursor that matches; advances the cursor past it. Null on timeout.
    // Cursor 1 is kept apart for command answers: a callback line may be printed before the answer of the
    // command that caused it.
    json WaitFor(const Pred& pred, int timeoutMs = kWaitMs, int cursor = 0) {
        // The cursor index must be 0 or 1. Cursors only move forward, so a line matched once is
        // never matched again through the same cursor.
        size_t& m_cursor = m_cursors[cursor];
        std::unique_lock<std::mutex> lock(m_mutex);
        json found;
        // Each wakeup rescans from the cursor. For example, with lines [a, b, c], cursor 0 and a
        // predicate matching b, the call returns b and leaves the cursor at 2, so the next call
        // starts at c.
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (size_t i = m_cursor; i < m_lines.size(); ++i) {
                if (pred(m_lines[i])) {
                    found = m_lines[i];
                    m_cursor = i + 1;
                    return true;
                }
            }
            return false;
        });
        // found stays a null json when the wait times out, and callers test is_null on it.
        return found;
    }
    // Returns a copy taken under the lock and ignores both cursors.
    std::vector<json> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Counts over every line, including lines already passed by either cursor.
    size_t Count(const Pred& pred) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (auto& l : m_lines) n += pred(l) ? 1 : 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<json> m_lines;
    size_t m_cursors[2] = {0, 0};
};

inline Pred Msg(int msg, const std::string& cb = "") {
    // Missing fields default to -1 and to an empty string, so lines without "msg" never match; an
    // empty cb matches any callback tag.
    return [=](const json& j) { return j.value("msg", -1) == msg && (cb.empty() || j.value("cb", "") == cb); };
}
inline Pred Update(const std::string& path, int action, const std::string& cb = "") {
    return [=](const json& j) {
        // Only lines whose msg is 3 are searched, and one matching entry among the batch's updates
        // is enough.
        if (j.value("msg", -1) != 3 || (!cb.empty() && j.value("cb", "") != cb)) return false;
        for (auto& u : j["updates"])
            if (u["path"] == path && u["action"] == action) return true;
        return false;
    };
}
inline Pred Op(const std::string& op) {
    // Command answers are recognised by having a "ret" field and the same "op" as the command.
    return [=](const json& j) { return j.contains("ret") && j.value("op", "") == op; };
}

inline json UpdateJson(const OxemUpdate& u) {
    // A missing message block becomes empty data with len 0.
    std::string data = u.param_bs ? u.param_bs->FlattenChained() : std::string();
    return {{"type", u.data_type}, {"action", u.action}, {"attrib", u.attrib}, {"path", u.path}, {"uid", u.uid},
            {"dw", u.param_dw},    {"dw2", u.param_dw2}, {"dw3", u.param_dw3}, {"data", data}, {"len", data.size()},
            {"writer", u.writer}};
}

// A null line, meaning a timed-out wait, yields an empty string, so comparisons fail without
// throwing.
inline std::string Data(const json& j) { return j.is_null() ? std::string() : j["updates"][0].value("data", ""); }

inline std::string BuildDir() {
    const char* d = std::getenv("BRELIN_BUILD_DIR");
    return d ? d : ".";
}

// One oxem_peer process.
class Peer {
public:
    Peer() {
        std::string bin = OXEM_PEER_BINARY;
        int in[2], out[2];
        // The child receives the read end of `in` as stdin and the write end of `out` as stdout.
        // The parent closes those ends below, so the reader sees end-of-file once the child exits.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {bin.data(), nullptr};
        if (posix_spawn(&m_pid, bin.c_str(), &fa, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        // The reader thread starts before the ready wait, since the "ready" line arrives through
        // it.
        m_reader = std::thread([this] { _read(); });
        EXPECT_TRUE(lines.WaitFor([](const json& j) { return j.contains("ready"); }).value("ready", false));
    }
    ~Peer() { Kill(SIGTERM); }

    void Send(const json& cmd) {
        std::string s = cmd.dump() + "\n";
        // After Kill has closed stdin, commands are dropped silently.
        if (m_in >= 0) (void)!write(m_in, s.data(), s.size());
    }
    // Sends and waits for the command's answer; returns "ret" (or -9999 on timeout).
    int Call(const json& cmd) {
        // The answer is searched for on cursor 1, so callback lines printed before it stay
        // available to waits on cursor 0.
        Send(cmd);
        json r = lines.WaitFor(Op(cmd.value("op", "")), kWaitMs, 1);
        return r.is_null() ? -9999 : r.value("ret", -9999);
    }
    int Join(int port, uint64_t conf, uint64_t uid, int timeoutMs = kWaitMs) {
        int rc = Call({{"op", "join"}, {"servers", "127.0.0.1:" + std::to_string(port)}, {"conf", conf}, {"uid", uid}});
        if (rc != 0) return rc;
        // The join result is message 1; its p1, which is 0 on success, becomes the return value,
        // and -9999 means it never arrived.
        json r = lines.WaitFor(Msg(1), timeoutMs);
        return r.is_null() ? -9999 : r.value("p1", -9999);
    }
    void Kill(int sig) {
        if (m_pid <= 0) return;
        // A polite stop first: quit is sent, stdin is closed, and the process is polled for up to
        // 200 × 10 ms, about 2 s, before SIGKILL.
        if (sig == SIGTERM && m_in >= 0) {
            Send({{"op", "quit"}});
            close(m_in);
            m_in = -1;
            for (int i = 0; i < 200 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        if (m_in >= 0) close(m_in);
        m_in = -1;
        // The reader is joined before m_out is closed, so its read never runs on a closed
        // descriptor.
        if (m_reader.joinable()) m_reader.join();
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }
    LineLog lines;

private:
    void _read() {
        std::string buf;
        char chunk[4096];
        for (;;) {
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return;
            buf.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                // Parsing does not throw, and a line that fails to parse is dropped. A partial
                // line waits in buf for the next chunk and is discarded at end-of-file.
                json j = json::parse(buf.substr(0, nl), nullptr, false);
                buf.erase(0, nl + 1);
                if (!j.is_discarded()) lines.Add(std::move(j));
            }
        }
    }
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::thread m_reader;
};

// The library in this process, on its own thread with a 1 ms heartbeat.
class InProcess {
public:
    InProcess() {
        // Runs oxem_init and schedules the 1 ms heartbeat on the library thread, synchronously;
        // initResult keeps oxem_init's return value.
        CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "oxemlib");
        initResult = Run([this] {
            int r = oxem_init(0);
            heartbeat.Schedule([] { oxem_heartbeat(); }, CRtTimeValue::FromMsec(1));
            return r;
        });
    }
    ~InProcess() {
        // The heartbeat is cancelled and the library shut down on its own thread before that
        // thread is stopped and joined, with a 5000 ms limit.
        Run([this] {
            heartbeat.Cancel();
            oxem_shutdown();
            return 0;
        });
        thread->Stop();
        thread->Join(5000);
        thread->Destory(0);
    }
    template <class F>
    int Run(F&& fn) {
        // Blocks until fn has run on the library thread and returns fn's int.
        return RtRunOnThreadSyn(thread, std::forward<F>(fn));
    }
    static int Callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t p2, void* data) {
        // user is a pair made by User: the owning InProcess and a tag that is recorded as "cb".
        auto* self = static_cast<std::pair<InProcess*, std::string>*>(user);
        json j{{"cb", self->second}, {"conf", conf}, {"msg", msg}, {"p1", p1}, {"p2", p2}};
        if ((msg == 3 || msg == 10 || msg == 11) && data) {
            json list = json::array();
            auto* r = static_cast<OxemUpdate*>(data);
            // Messages 10 and 11 carry a single update, while message 3 carries a batch of p2
            // updates.
            for (uint64_t i = 0; i < (msg == 3 ? p2 : 1); ++i) list.push_back(UpdateJson(r[i]));
            j["updates"] = list;
        } else if ((msg == 4 || msg == 5) && data) {
            j["data"] = static_cast<CRtMessageBlock*>(data)->FlattenChained();
        } else if (msg == 6 && data) {
            j["data"] = static_cast<const char*>(data);
        }
        self->first->lines.Add(std::move(j));
        return 0;
    }
    void* User(const std::string& name) {
        // unique_ptr keeps each pair at a fixed address as the vector grows, so the pointer given
        // to the library stays valid for this object's lifetime.
        users.push_back(std::make_unique<std::pair<InProcess*, std::string>>(this, name));
        return users.back().get();
    }
    uint64_t Join(int port, uint64_t conf, uint64_t uid) {
        std::string servers = "127.0.0.1:" + std::to_string(port);
        void* u = User("join");
        uint64_t h = 0;
        Run([&] {
            // The callback tag is "join", so lines routed to no registered prefix carry cb "join".
            h = oxem_conf_join(servers.c_str(), Callback, u, 1, "site", conf, uid, "", "key");
            return 0;
        });
        return h;
    }
    int Modify(uint64_t conf, uint8_t type, uint8_t action, const std::string& path, const std::string& data = "",
               uint8_t attrib = 0, uint32_t dw = 0, uint32_t dw2 = 0) {
        OxemUpdate u;
        u.data_type = type;
        u.action = action;
        u.attrib = attrib;
        u.path = path;
        u.param_dw = dw;
        u.param_dw2 = dw2;
        // param_bs is set only for non-empty data. u lives on this stack frame, which is safe
        // because Run waits for the call to finish.
        if (!data.empty()) u.param_bs = CRtMessageBlock::FromBytes(data.data(), data.size());
        return Run([&] { return oxem_conf_modify(conf, &u); });
    }

    CRtThread* thread = nullptr;
    CRtTimerWrapper heartbeat;
    int initResult = -1;
    LineLog lines;
    std::vector<std::unique_ptr<std::pair<InProcess*, std::string>>> users;
};

}  // namespace oxemtest
