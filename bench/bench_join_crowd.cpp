// bench_join_crowd: one light participant of a room, for the room-join benchmark (which runs one process per
// participant: the shared data tree library holds one participant per conference in a process).
//
//   bench_join_crowd --service http://127.0.0.1:HTTP --room-name NAME --uid U
//
// The participant asks the collaboration service for a room token, joins the data tree through the shared
// data tree library and publishes its roster entry the way the engine does, and joins the media relay named
// by the token with its microphone and camera announced (no frames are sent).
// Prints {"ready":U} once it is in both rooms ({"error":...} and exit code 1 on a failure), then stays
// until its standard input closes or SIGTERM.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "oxem/oxem.h"
#include "ovrtc/MirovaTransport.h"
#include "ovrtc/MirovaWire.h"
#include "pdu/TyxPdu.h"
#include "room/RoomToken.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/RestClient.h"

using nlohmann::json;
using namespace ovrtc;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

void Print(const json& j) {
    std::string line = j.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int Fail(const std::string& why) {
    Print({{"error", why}});
    return 1;
}

struct Participant {
    uint32_t uid = 0;
    std::string name;
    std::string serverIp, mediaIp, roomKey;
    std::string mediaTicket;  // what the relay admits this room and uid with
    uint64_t roomId = 0;
    uint32_t siteId = 10;
    uint64_t conf = 0;
    int mediaFd = -1;
    std::string mediaIn;  // bytes of a partial frame from the relay
    bool mediaJoined = false;
};

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_dataJoined = false;
bool g_dataFailed = false;

// On the library thread, after the join: the roster entry, as a joined engine writes its own.
void WriteRoster(Participant* p, uint64_t conf) {
    tyx::CTyxPduRoster pdu(p->uid, p->name.c_str());
    pdu.SetExtendedData("{}");
    auto* block = new CRtMessageBlock(pdu.Length());
    int ret = pdu.Encode(*block);
    if (ret == 0) {
        OxemUpdate rec;
        rec.data_type = OXEM_DATA_TYPE_BINARY;
        rec.action = OXEM_ACTION_CREATE;
        rec.attrib = 2;
        rec.priority = 0;
        rec.path = "/roster/" + std::to_string(p->uid);
        rec.uid = p->uid;
        rec.param_dw = 0;
        rec.param_dw2 = 0xFFFFFFFF;
        rec.param_dw3 = 0;
        rec.param_w = 0;
        rec.param_bs = block;  // the record owns it now
        ret = oxem_conf_modify(conf, &rec);
    } else {
        block->DestroyChained();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    (ret == 0 ? g_dataJoined : g_dataFailed) = true;
    g_cv.notify_all();
}

// Runs inside oxem_heartbeat on the library thread; the write follows once the heartbeat is done.
int OnConference(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t, void*) {
    auto* p = static_cast<Participant*>(user);
    if (msg != OXEM_MSG_TYPE_JOINED) return 0;
    if (p1 != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_dataFailed = true;
        g_cv.notify_all();
        return 0;
    }
    RtPostToThread(CRtThreadManager::GetCurrentThread(), [p, conf] { WriteRoster(p, conf); });
    return 0;
}

bool ParseHostPort(const std::string& text, std::string& host, std::string& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

int Connect(const std::string& hostPort) {
    std::string host, port;
    if (!ParseHostPort(hostPort, host, port)) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

bool SendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what the relay sent; false when the connection ended. Frames are parsed only to see the join's answer.
bool DrainMedia(Participant& p) {
    char buf[16384];
    ssize_t n = ::recv(p.mediaFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (p.mediaJoined) return true;  // the rest is other participants' news
    p.mediaIn.append(buf, static_cast<size_t>(n));
    while (p.mediaIn.size() >= 4) {
        uint32_t len = wire::ReadLength(reinterpret_cast<const uint8_t*>(p.mediaIn.data()));
        if (!wire::LengthOk(len)) return false;
        if (p.mediaIn.size() < 4 + len) break;
        wire::Message m;
        if (wire::Decode(reinterpret_cast<const uint8_t*>(p.mediaIn.data()) + 4, len, false, m) &&
            m.type == wire::kJoined) {
            if (m.code != 0) return false;
            p.mediaJoined = true;
            p.mediaIn.clear();
            return true;
        }
        p.mediaIn.erase(0, 4 + len);
    }
    return true;
}

bool GetToken(const std::string& service, const std::string& roomName, Participant& p, std::string& why) {
    json body{{"appKey", "bench"}, {"appToken", ""}, {"curTime", ""},      {"devId", "bench-crowd"},
              {"displayName", p.name}, {"nonce", ""}, {"roomName", roomName}, {"userId", p.uid}};
    RestClient::Response r = RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
    json reply = json::parse(r.body, nullptr, false);
    if (r.code != 200 || !reply.is_object() || !reply.contains("token") || !reply["token"].is_string()) {
        why = "web join answered " + std::to_string(r.code);
        return false;
    }
    json token = json::parse(tyx::TyxBase64Decode(reply["token"].get<std::string>()), nullptr, false);
    if (!token.is_object()) {
        why = "token is not JSON";
        return false;
    }
    try {
        p.serverIp = token.value("serverIp", "");
        p.mediaIp = token.value("mediaIp", p.serverIp);
        p.roomKey = token.value("roomKey", "");
        p.roomId = token.value("roomId", uint64_t{0});
        p.mediaTicket = token.value("mediaTicket", "");
        p.siteId = token.value("appId", 10u);
    } catch (const std::exception& e) {
        why = std::string("bad token: ") + e.what();
        return false;
    }
    if (p.serverIp.empty() || p.roomKey.empty() || p.roomId == 0) {
        why = "token lacks the server, the room or its key";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string service, roomName = "bench";
    Participant p;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--service") service = v;
        else if (a == "--room-name") roomName = v;
        else if (a == "--uid") p.uid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else return Fail("unknown argument " + a);
    }
    if (service.empty() || p.uid == 0) return Fail("bad arguments");
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    p.name = "crowd-" + std::to_string(p.uid);
    std::string why;
    if (!GetToken(service, roomName, p, why)) return Fail(why);

    // The data tree: the library on its own thread. The heartbeat only hands this participant its news, so a
    // slow one keeps fifty of these processes from taking the cores the measured engine runs on.
    CRtThread* thread = nullptr;
    CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "crowd");
    CRtTimerWrapper heartbeat;
    int started = RtRunOnThreadSyn(thread, [&] {
        if (oxem_init(0) != 0) return -1;
        heartbeat.Schedule([] { oxem_heartbeat(); }, CRtTimeValue::FromMsec(50));
        p.conf = oxem_conf_join(p.serverIp.c_str(), OnConference, &p, p.siteId, roomName.c_str(), p.roomId, p.uid,
                                p.name.c_str(), p.roomKey.c_str());
        return p.conf != 0 ? 0 : -1;
    });
    int exitCode = 0;
    if (started != 0) {
        exitCode = Fail("the data tree join could not start");
    } else {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_dataJoined || g_dataFailed; }) ||
            g_dataFailed)
            exitCode = Fail("the data tree join or the roster entry failed");
    }

    // The media relay: join, announce a microphone and a camera.
    if (exitCode == 0) {
        p.mediaFd = Connect(p.mediaIp);
        if (p.mediaFd < 0) exitCode = Fail("cannot reach the media relay at " + p.mediaIp);
    }
    if (exitCode == 0) {
        wire::Message m;
        m.type = wire::kJoin;
        m.roomId = p.roomId;
        m.uid = p.uid;
        m.roomName = roomName;
        m.name = p.name;
        m.ticket = p.mediaTicket;
        bool ok = SendAll(p.mediaFd, wire::Encode(m));
        m = {};
        m.type = wire::kPublish;
        m.kind = static_cast<uint8_t>(ovrtc::StreamKind::Audio);
        m.profile = ovrtc::kVideoProfileMinimum;
        ok = ok && SendAll(p.mediaFd, wire::Encode(m));
        m.kind = static_cast<uint8_t>(ovrtc::StreamKind::Video);
        m.source = tyx::kDefaultVideoSource;
        m.profile = ovrtc::kVideoProfile480P;
        ok = ok && SendAll(p.mediaFd, wire::Encode(m));
        if (!ok) exitCode = Fail("the media relay closed the connection");
    }

    // Keeps the relay connection drained and alive (the relay drops a silent connection).
    auto lastPing = std::chrono::steady_clock::now();
    bool announced = false;
    while (exitCode == 0 && !g_stop) {
        pollfd fds[2] = {{p.mediaFd, POLLIN, 0}, {0, POLLIN, 0}};
        poll(fds, 2, 200);
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !DrainMedia(p)) {
            exitCode = Fail("the media relay connection ended");
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char c[256];
            if (read(0, c, sizeof c) <= 0) break;
        }
        if (!announced && p.mediaJoined) {
            Print({{"ready", p.uid}});
            announced = true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now - lastPing > std::chrono::seconds(2)) {
            lastPing = now;
            wire::Message ping;
            ping.type = wire::kPing;
            SendAll(p.mediaFd, wire::Encode(ping));
        }
    }

    if (p.mediaFd >= 0) close(p.mediaFd);
    RtRunOnThreadSyn(thread, [&] {
        heartbeat.Cancel();
        if (p.conf) oxem_conf_leave(p.conf, 2);
        oxem_shutdown();
        return 0;
    });
    thread->Stop();
    thread->Join(5000);
    thread->Destory(0);
    return exitCode;
}
