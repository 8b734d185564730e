// The devserver's chat service alone, on loopback: a message sent by one HTTP client (POST /chat/send) until
// another HTTP client's waiting long-poll (GET /chat/poll) returns with it, each on a keep-alive connection
// of its own with Nagle's algorithm off. No chat page takes part: the two clients only stand where the pages'
// requests would be, so this is the service's share of a chat message, not what a participant waits for. The
// message from one real chat page to another (web views, their bridges, this service) is bench_chat's
// BM_BridgeSend.
//
// Counters: median_ms, p99_ms, min_ms, max_ms of send -> the poll's answer.
// BRELIN_DEVSERVER names another devserver binary (DevServerProcess.h), to compare two builds in one run.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "RawSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::string TokenOf(const std::string& url) {
    const auto at = url.find("token=");
    return at == std::string::npos ? std::string() : url.substr(at + 6);
}

void BM_ChatServiceSendToPoll(benchmark::State& state) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("bench_chat_service_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    devserver::testing::DevServerProcess server;
    if (!server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Chat"}))
        return state.SkipWithError(server.Error().c_str());
    const json ready = server.NextLine();
    if (!ready.contains("meetingId")) return state.SkipWithError("no meeting");
    const std::string meetingId = std::to_string(ready["meetingId"].get<uint64_t>());
    // Each client's participant is present in the meeting's conference, as the chat requires.
    std::vector<std::unique_ptr<rawclient::Session>> present;
    auto join = [&](const std::string& name) {
        httplib::Client web("127.0.0.1", server.Port("http"));
        auto r = web.Post("/site/join", json{{"meetingId", meetingId}, {"displayName", name}}.dump(),
                          "application/json");
        if (!r || r->status != 200) return std::string();
        const json info = json::parse(r->body)["permissionsInfo"];
        present.push_back(rawclient::EnterMeeting(server.Port("session"), info));
        if (!present.back()) return std::string();
        return TokenOf(info["chatUrl"].get<std::string>());
    };
    const std::string sender = join("Ann"), receiver = join("Bob");
    if (sender.empty() || receiver.empty()) return state.SkipWithError("join failed");

    httplib::Client send("127.0.0.1", server.Port("chat")), poll("127.0.0.1", server.Port("chat"));
    for (auto* c : {&send, &poll}) {
        c->set_tcp_nodelay(true);
        c->set_keep_alive(true);
        c->set_read_timeout(30, 0);
    }
    // The receiving client: one long-poll after another, each return stamped.
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t after = 0, received = 0;
    bool waiting = false, stop = false, failed = false;
    Clock::time_point arrived;
    std::thread receiving([&] {
        for (;;) {
            uint64_t mark;
            {
                std::lock_guard<std::mutex> g(mutex);
                if (stop) return;
                mark = after;
                waiting = true;
            }
            cv.notify_all();
            auto r = poll.Get("/chat/poll?token=" + receiver + "&after=" + std::to_string(mark));
            const auto now = Clock::now();
            std::lock_guard<std::mutex> g(mutex);
            waiting = false;
            const json body = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
            if (!body.is_object()) {
                failed = true;
                cv.notify_all();
                return;
            }
            after = body.value("last", after);
            if (!body["messages"].empty()) {
                ++received;
                arrived = now;
                cv.notify_all();
            }
        }
    });

    std::vector<double> times;
    for (auto _ : state) {
        uint64_t before;
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return waiting || failed; });
            before = received;
        }
        // The poll is on its way; let the service park it (and keep the sender within its pace of messages).
        std::this_thread::sleep_for(std::chrono::milliseconds(220));
        const auto start = Clock::now();
        auto r =
            send.Post("/chat/send?token=" + sender, json{{"content", "hello"}}.dump(), "application/json");
        if (!r || r->status != 200) {
            state.SkipWithError("send failed");
            break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return received > before || failed; }) ||
            failed) {
            state.SkipWithError("the message did not arrive");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(arrived - start).count();
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
    {
        std::lock_guard<std::mutex> g(mutex);
        stop = true;
    }
    // The last poll ends with the service.
    server.Stop();
    receiving.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (times.empty()) return;
    state.counters["median_ms"] = Percentile(times, 0.5);
    state.counters["p99_ms"] = Percentile(times, 0.99);
    state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_ChatServiceSendToPoll)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
