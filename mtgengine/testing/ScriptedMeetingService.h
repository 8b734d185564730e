// A scripted meeting service for the meeting core's tests: an HTTP server on 127.0.0.1 (any free port) in
// the test process that records every request and answers each path with the replies a test queued for it
// (or a default). A reply can be held until the test releases it, to order replies against other events.
//
//   mtgtest::ScriptedMeetingService service;
//   service.script("/api/v5.0/joinMeeting", {200, R"({"code":401,"msg":"no"})"});
//   service.script("/api/v5.0/createMeeting", {200, "{}", /*hold=*/true});
//   ... service.waitRequests(1); service.release(); ...
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mtgtest {

struct ScriptedReply {
    int status = 200;
    std::string body;
    bool hold = false;  // answered only after release()
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;  // the raw text after '?', "" when none
    std::string body;
    std::string contentType;
};

// One thread per connection, joined at shutdown: the hand-over of each connection is then visible to the race
// checker (the library's own pool is built without its instrumentation).
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back(std::move(fn));
    }
    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

class ScriptedMeetingService {
public:
    ScriptedMeetingService() {
        m_server.new_task_queue = [] { return new ThreadPerConnection; };
        m_server.set_keep_alive_max_count(1);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { _handle(req, res); };
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_server.Delete(".*", handler);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Bound and listening: connections wait in the backlog until the loop takes them.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() reaches only a server that is already listening: an early stop would be lost and the join
        // below wait for ever, so the loop is running before anyone can stop it.
        for (int i = 0; m_port > 0 && i < 60000 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedMeetingService() {
        release();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    ScriptedMeetingService(const ScriptedMeetingService&) = delete;
    ScriptedMeetingService& operator=(const ScriptedMeetingService&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    // Queues a reply for the next request to `path`; without one queued the path's default answers (or 404).
    void script(const std::string& path, ScriptedReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued[path].push_back(std::move(reply));
    }
    void setDefault(const std::string& path, ScriptedReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_defaults[path] = std::move(reply);
    }
    // Lets every reply held so far (and every later one marked hold) go.
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_releases;
        }
        m_cv.notify_all();
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // Waits until at least n requests arrived.
    bool waitRequests(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_seen.size() >= n; });
    }
    // Waits until at least n requests to `path` arrived (other requests may come in between).
    bool waitRequestsTo(const std::string& path, size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t count = 0;
            for (const auto& r : m_seen) count += r.path == path;
            return count >= n;
        });
    }

private:
    void _handle(const httplib::Request& req, httplib::Response& res) {
        ScriptedReply reply{404, R"({"code":404,"msg":"not scripted"})"};
        std::unique_lock<std::mutex> lock(m_mutex);
        SeenRequest seen;
        seen.method = req.method;
        seen.path = req.path;
        const size_t q = req.target.find('?');
        seen.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        seen.body = req.body;
        seen.contentType = req.get_header_value("Content-Type");
        m_seen.push_back(seen);
        auto& queue = m_queued[req.path];
        if (!queue.empty()) {
            reply = queue.front();
            queue.pop_front();
        } else if (auto it = m_defaults.find(req.path); it != m_defaults.end()) {
            reply = it->second;
        }
        m_cv.notify_all();
        if (reply.hold) {
            const int at = m_releases;
            m_cv.wait(lock, [&] { return m_releases != at || m_stopping; });
        }
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    }

    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::deque<ScriptedReply>> m_queued;
    std::map<std::string, ScriptedReply> m_defaults;
    std::vector<SeenRequest> m_seen;
    int m_releases = 0;
    bool m_stopping = false;
};

}  // namespace mtgtest
