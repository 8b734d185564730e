// Data-centre probe: parallel non-blocking TCP connections, the fastest area wins.
#include "ovrtc/MirovaProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Internal.h"
#include "ProbeAreas.h"

namespace ov_probe {

// Shared between the controller and its worker thread. The thread holds its own reference, so the
// state stays valid after StopProbe detaches it.
struct ProbeController::State {
    ovrtc::detail::CallGate gate;
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

using Target = ProbeTarget;

bool splitAddress(const std::string& addr, std::string& host, std::string& port) {
    std::string a = addr;
    size_t scheme = a.find("://");
    if (scheme != std::string::npos) a = a.substr(scheme + 3);
    size_t slash = a.find('/');
    if (slash != std::string::npos) a = a.substr(0, slash);
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string::npos || close + 1 >= a.size() || a[close + 1] != ':') return false;
        host = a.substr(1, close - 1);
        port = a.substr(close + 2);
    } else {
        size_t colon = a.rfind(':');
        if (colon == std::string::npos) return false;
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    int p = std::stoi(port);
    return p > 0 && p < 65536;
}

// More candidates than this are ignored (the list comes from a server).
constexpr size_t kMaxTargets = 32;

// Once 32 targets are kept, further ones are skipped. Area names are cut to 255 bytes, and an
// empty area or an address that does not parse drops the entry.
void addTarget(std::vector<Target>& out, const std::string& area, const std::string& addr) {
    if (out.size() >= kMaxTargets) return;
    Target t;
    t.area = area.substr(0, 255);
    if (!area.empty() && splitAddress(addr, t.host, t.port)) out.push_back(t);
}

}  // namespace

std::vector<ProbeTarget> ParseProbeAreas(const std::string& text) {
    std::vector<Target> out;
    // Parsed without exceptions, so invalid JSON comes back discarded. Valid JSON that is not an
    // object also falls through to the plain form below.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
        for (auto& [area, v] : j.items()) {
            if (v.is_string()) addTarget(out, area, v.get<std::string>());
            else if (v.is_array()) {
                for (auto& e : v)
                    if (e.is_string()) addTarget(out, area, e.get<std::string>());
            } else if (v.is_object() && v.contains("addr") && v["addr"].is_string()) {
                addTarget(out, area, v["addr"].get<std::string>());
            }
        }
        return out;
    }
    // Plain form: "eu=a:1,us=b:2" yields two targets. Items without '=' are skipped.
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) addTarget(out, item.substr(0, eq), item.substr(eq + 1));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

namespace {

struct Attempt {
    int fd = -1;
    size_t target = 0;
    bool done = false;
};

}  // namespace

ProbeController::ProbeController(IProbeControllerSink* sink, const char* areas)
    : m_sink(sink), m_areas(areas ? areas : "") {}

ProbeController::~ProbeController() { StopProbe(); }

int ProbeController::StartProbe() {
    // Returns -1 when there is no sink or a probe is already running.
    if (!m_sink || m_state) return -1;
    std::vector<Target> targets = ParseProbeAreas(m_areas);
    if (targets.empty()) {
        OVRTC_LOG(ovrtc::kRtcLogWarning, "probe: no usable area in the areas text");
        return kProbeNoAreas;
    }
    auto state = std::make_shared<State>();
    m_state = state;
    IProbeControllerSink* sink = m_sink;
    uint32_t timeoutMs = m_timeoutMs;
    // The thread takes copies of the targets, sink and timeout, so it never reads the controller's
    // members.
    state->thread = std::thread([state, sink, targets, timeoutMs] {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now();
        std::vector<Attempt> attempts;
        std::string detail;
        for (size_t i = 0; i < targets.size(); ++i) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            // Only the first resolved address of each target is tried. Unresolved targets are
            // noted in detail; a target whose connect fails at once gets no entry.
            if (getaddrinfo(targets[i].host.c_str(), targets[i].port.c_str(), &hints, &res) != 0 || !res) {
                detail += targets[i].area + ":unresolved;";
                continue;
            }
            int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                int r = connect(fd, res->ai_addr, res->ai_addrlen);
                if (r == 0 || errno == EINPROGRESS) attempts.push_back(Attempt{fd, i, false});
                else close(fd);
            }
            freeaddrinfo(res);
        }
        ProbeResult result{};
        result.result = kProbeAllFailed;
        bool found = false;
        // Each round polls the pending sockets for at most 100 ms, so a stop request is noticed
        // quickly. The loop ends on the first success, on timeout, or when no attempt is pending.
        while (!state->stop.load() && !found) {
            std::vector<pollfd> fds;
            std::vector<size_t> idx;
            for (size_t k = 0; k < attempts.size(); ++k)
                if (!attempts[k].done) {
                    fds.push_back(pollfd{attempts[k].fd, POLLOUT, 0});
                    idx.push_back(k);
                }
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (fds.empty() || elapsed >= timeoutMs) break;
            int wait = static_cast<int>(std::min<int64_t>(100, timeoutMs - elapsed));
            if (poll(fds.data(), fds.size(), wait) <= 0) continue;
            for (size_t k = 0; k < fds.size(); ++k) {
                // Any event, including error or hang-up, finishes the attempt, and SO_ERROR
                // separates success from failure. Sockets ready in the same round are still
                // logged, giving detail such as "eu:12ms;us:failed;".
                if (!fds[k].revents) continue;
                Attempt& a = attempts[idx[k]];
                a.done = true;
                int err = 0;
                socklen_t len = sizeof(err);
                getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                detail += targets[a.target].area + ":" + (err ? "failed" : std::to_string(ms) + "ms") + ";";
                if (!err && !found) {
                    found = true;
                    result.result = kProbeOk;
                    result.rttMs = static_cast<uint32_t>(ms);
                    ovrtc::detail::copyText(result.area, sizeof(result.area), targets[a.target].area);
                }
            }
        }
        for (auto& a : attempts) close(a.fd);
        // A stopped probe closes its sockets but never reports a result.
        if (state->stop.load()) return;
        state->gate.call([&] { sink->OnProbeResult(result, detail.c_str()); });
    });
    return kProbeOk;
}

int ProbeController::StopProbe() {
    // Moving m_state out makes a second call return at once. The gate is closed before joining.
    // When called from the worker itself, for example inside OnProbeResult, the thread is detached
    // because a thread cannot join itself.
    std::shared_ptr<State> state = std::move(m_state);
    if (!state) return 0;
    state->stop.store(true);
    state->gate.close();
    if (state->thread.joinable()) {
        if (state->thread.get_id() == std::this_thread::get_id()) state->thread.detach();
        else state->thread.join();
    }
    return 0;
}

}  // namespace ov_probe
