// Video from hostile participants of a meeting against a meeting window (quillo_demo, under an Xvfb of its
// own) and a meeting core (dravon_peer) in processes of their own. The meeting has an honest camera (a
// dravon_peer at 640x360) and four hostile participants, Mallory and her friends, who joined through the site
// as anyone does and opened their cameras; their meeting cores are then stopped where they are (SIGSTOP,
// still in the meeting) and a raw client of the media relay takes each one's place there with the media
// ticket of her meeting token. For each attack of the table the raw clients of its senders (Mallory alone, or
// all four) publish their cameras again and send the attack's frames: both receivers keep showing the honest
// camera (its frames are counted by what the receivers tell, never timed), stay within a memory bound, and
// give the memory back once the streams end. One meeting serves the whole table, one attack after the other.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "HostileVideo.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "rtutil/RtUtil.h"

namespace {

using nlohmann::json;
using quillodemotest::DemoProcess;
using quillodemotest::waitFor;

// A dravon_peer in the meeting; with `camera` its synthetic camera is open at 640x360.
struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;

    std::string join(const std::string& dir, const std::string& service, uint64_t meetingId, const std::string& name,
                     bool camera, const std::string& token = std::string()) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            dir + "/" + name + ".jsonl", std::vector<std::string>{"--site-key", "quillo-demo", "--server", service},
            dir + "/" + name + ".err");
        if (!process->WaitForOp("init", 60000)) return name + ": no init";
        json join{{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}};
        if (!token.empty()) join["token"] = token;
        process->Send(join);
        const auto joined = process->WaitForEvent("joinMeeting", 90000);
        if (!joined) return name + ": did not join";
        uid = joined->value("uid", 0u);
        if (!process->WaitForEvent("meetingReady", 90000)) return name + ": no meetingReady";
        if (!camera) return "";
        process->Send({{"op", "selectCamera"}, {"deviceId", "synthetic-camera-0"}, {"sourceId", "cam"}, {"name", name}});
        if (!process->WaitFor([](const json& j) { return j.value("op", "") == "selectCamera"; }, 30000))
            return name + ": no selectCamera";
        if (!process->WaitFor(
                [&](const json& j) {
                    return j.value("ev", "") == "modifyVideoPermission" && j.value("uid", 0u) == uid &&
                           j.value("sourceId", "") == "cam" && (j.value("new", 0u) & 2);
                },
                60000))
            return name + ": no camera permission";
        const auto opened = process->Answer({{"op", "media"}, {"call", "openVideo"}, {"sourceId", "cam"}, {"profile", 2}});
        if (!opened || opened->value("ret", -1) != 0) return name + ": openVideo " + (opened ? opened->dump() : "");
        return "";
    }
    // This core's events about the video of `from`'s camera: started (status 3) or stopped (status 1).
    int videoStatus(uint32_t from, int status) const {
        int n = 0;
        for (const auto& l : process->Lines())
            n += l.value("ev", "") == "remoteVideoStatus" && l.value("uid", 0u) == from &&
                 l.value("sourceId", "") == "cam" && l.value("status", -1) == status;
        return n;
    }
    // The frames of `from`'s camera its counting view got so far.
    uint64_t framesOf(uint32_t from) const {
        uint64_t frames = 0;
        for (const auto& l : process->Lines())
            if (l.value("ev", "") == "videoFrames" && l.value("uid", 0u) == from)
                frames = std::max(frames, l.value("frames", uint64_t(0)));
        return frames;
    }
    // Subscribes `from`'s camera at 640x360 into a counting view.
    bool watch(uint32_t from) {
        const auto s = process->Answer({{"op", "subscribeVideo"}, {"uid", from}, {"profile", 2}, {"sourceId", "cam"}});
        const auto c = process->Answer({{"op", "canvas"}, {"uid", from}, {"sourceId", "cam"}});
        return s && s->value("ret", -1) == 0 && c && c->value("ret", -1) == 0;
    }
};

// The meeting of the whole table: the window (the host, without a camera), the receiving core Cora, the
// honest camera Ben, and the hostile participants, Mallory first, whose places at the relay raw clients have
// taken. Four hostile participants, or HOSTILE_MEETING_SENDERS of them (up to twelve), which adds the attacks
// of eight and twelve senders to the table (to measure by hand: every participant costs the meeting a camera
// at first).
size_t hostileParticipants() {
    const char* v = std::getenv("HOSTILE_MEETING_SENDERS");
    return v ? size_t(std::clamp(std::atoi(v), 1, 12)) : 4;
}
struct Meeting {
    std::unique_ptr<tyxtest::XvfbServer> xvfb;
    std::unique_ptr<devserver::testing::DevServerProcess> server;
    std::unique_ptr<DemoProcess> window;
    Peer ben, cora;
    std::vector<Peer> hostile;
    std::vector<std::unique_ptr<hostilevideo::RawPublisher>> raw;
    std::string dir;
    bool skip = false;

    ~Meeting() {
        raw.clear();
        for (auto& h : hostile)
            if (h.process) h.process->Kill();  // stopped: SIGTERM would wait
    }

    // The window's tile of `uid`'s camera, as it answers "tiles".
    std::optional<json> tile(uint32_t uid) {
        const json tiles = window->ask("tiles");
        if (!tiles.contains("tiles") || !tiles["tiles"].is_array()) return std::nullopt;
        for (const auto& t : tiles["tiles"])
            if (t.value("uid", 0u) == uid && t.value("source", "") == "cam") return t;
        return std::nullopt;
    }

    // With `senders` hostile participants.
    std::string open(size_t senders) {
        hostile.resize(senders);
        xvfb = std::make_unique<tyxtest::XvfbServer>("1280x800x24");
        if (!xvfb->Started()) {
            skip = true;
            return "Xvfb is not installed";
        }
        setenv("OVRTC_TRANSPORT", "network", 1);
        setenv("OVRTC_REAL_DEVICES", "0", 1);
        // Under the test's own home, which the harness removes after.
        const char* home = std::getenv("HOME");
        dir = std::string(home && *home ? home : "/tmp") + "/hostile-video-meeting-" + std::to_string(getpid());
        if (system(("mkdir -p " + dir + "/config && chmod 700 " + dir).c_str()) != 0) return "no folder";
        server = std::make_unique<devserver::testing::DevServerProcess>();
        if (!server->Start({"--data-dir", dir + "/data"})) return server->Error();
        const std::string service = "http://127.0.0.1:" + std::to_string(server->Port("http"));
        window = std::make_unique<DemoProcess>(
            std::vector<std::string>{QUILLO_DEMO_BINARY, "--server", service, "--create", "Hostile", "--user", "host",
                                     "--name", "Hana Host", "--layout", "16", "--no-now-speaking"},
            std::vector<std::string>{"DISPLAY=" + xvfb->Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_SYNTHETIC_CAMERAS=0",
                                     "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
            dir + "/window.out", true);
        if (!waitFor([&] { return window->count("onMeetingReady") == 1; }, 120)) return "window not ready:\n" + window->output();
        uint64_t meetingId = 0;
        for (const auto& l : window->lines())
            if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
        if (!meetingId) return "no meeting";

        if (auto e = ben.join(dir, service, meetingId, "ben", true); !e.empty()) return e;
        if (auto e = cora.join(dir, service, meetingId, "cora", false); !e.empty()) return e;
        // The hostile participants join through the site as anyone does; the test keeps their meeting keys.
        std::vector<json> keys;
        for (size_t i = 0; i < hostile.size(); ++i) {
            const std::string name = i == 0 ? "mallory" : "mallory" + std::to_string(i + 1);
            httplib::Client web("127.0.0.1", server->Port("http"));
            const auto r = web.Post(
                "/site/join", json{{"meetingId", std::to_string(meetingId)}, {"displayName", name}}.dump(),
                "application/json");
            const json info = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
            const json token =
                info.is_object() && info.contains("permissionsInfo") && info["permissionsInfo"].is_object()
                    ? info["permissionsInfo"].value("meetingToken", json())
                    : json();
            const json key =
                token.is_object() && token.contains("meetingKey") && token["meetingKey"].is_string()
                    ? json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false)
                    : json();
            if (!key.is_object())
                return "no meeting token for " + name + ": " + (r ? r->body : std::string("no answer"));
            const std::string relay = key.value("mediaIp", "");
            if (relay.rfind("127.", 0) != 0 || relay.find(':') == std::string::npos)
                return "not a loopback relay: " + relay;
            if (auto e = hostile[i].join(dir, service, meetingId, name, true, token.dump()); !e.empty())
                return e;
            if (hostile[i].uid != key.value("userId", 0u)) return name + "'s uid is not her token's";
            keys.push_back(key);
        }

        // Both receivers show every camera.
        if (!cora.watch(ben.uid)) return "cora could not subscribe";
        for (auto& h : hostile)
            if (!cora.watch(h.uid)) return "cora could not subscribe";
        if (!waitFor(
                [&] {
                    return cora.framesOf(ben.uid) > 1 &&
                           std::all_of(hostile.begin(), hostile.end(),
                                       [&](const Peer& h) { return cora.framesOf(h.uid) > 1; });
                },
                120))
            return "no frames at cora";
        const auto showing = [&](uint32_t uid) {
            const auto t = tile(uid);
            return t && t->value("frames", 0) > 1;
        };
        if (!waitFor(
                [&] {
                    return showing(ben.uid) && std::all_of(hostile.begin(), hostile.end(),
                                                           [&](const Peer& h) { return showing(h.uid); });
                },
                120))
            return "no frames in the window:\n" + window->ask("tiles").dump();

        // Their cores stop where they are; raw clients take their places at the relay, and their cameras
        // stop.
        for (size_t i = 0; i < hostile.size(); ++i) {
            const Peer& h = hostile[i];
            const json& key = keys[i];
            const std::string relay = key.value("mediaIp", "");
            const int stopped = cora.videoStatus(h.uid, 1);
            kill(h.process->Pid(), SIGSTOP);
            raw.push_back(std::make_unique<hostilevideo::RawPublisher>(
                std::atoi(relay.substr(relay.rfind(':') + 1).c_str()), key.value("roomId", uint64_t(0)),
                h.uid, key.value("mediaTicket", ""), std::vector<std::string>{"cam"}));
            // (The raw clients kept alive meanwhile: the relay closes a client silent for a few seconds.)
            const auto keepAlive = [&](int ms) {
                for (auto& r : raw) r->drain(r == raw.back() ? ms : 0);
            };
            if (!waitFor(
                    [&] {
                        keepAlive(100);
                        return raw.back()->joinCode() >= 0;
                    },
                    30) ||
                raw.back()->joinCode() != 0)
                return "the relay did not admit the raw client: " + std::to_string(raw.back()->joinCode());
            if (!waitFor(
                    [&] {
                        keepAlive(0);
                        return cora.videoStatus(h.uid, 1) > stopped;
                    },
                    60))
                return "the camera of uid " + std::to_string(h.uid) + " did not stop";
        }
        return "";
    }
};

// What a participant's single camera can send: sizes of its own choosing, and floods; the largest pictures at
// forty a second, and in turn with the smallest; and the largest pictures from several participants at once.
std::vector<hostilevideo::Attack> attacks() {
    std::vector<hostilevideo::Attack> out;
    for (auto& a : hostilevideo::attacks()) {
        const std::string n = a.name;
        if (n == "CraftedSize" || n == "SizeChangesEveryFrame" || n == "KeyFramesOnly" || n == "DeltaFlood" ||
            n == "LargestPicturesFromFourCameras" || n == "LargestAndSmallestInTurn" ||
            (a.senders > 1 && size_t(a.senders) <= hostileParticipants()))
            out.push_back(a);
    }
    return out;
}

// One attack of the table: the raw clients of its senders publish their cameras again and send the attack's
// frames.
void attack(Meeting& m, const hostilevideo::Attack& a) {
    ASSERT_LE(size_t(a.senders), m.raw.size());
    const uint32_t ben = m.ben.uid;
    std::vector<uint32_t> senders;
    std::vector<hostilevideo::RawPublisher*> raw, beside;  // the others kept alive at the relay
    for (size_t i = 0; i < m.raw.size(); ++i) {
        if (i < size_t(a.senders)) senders.push_back(m.hostile[i].uid);
        (i < size_t(a.senders) ? raw : beside).push_back(m.raw[i].get());
    }
    // The core's events about the senders' cameras: started (status 3) or stopped (status 1).
    const auto videoStatus = [&m, senders](int status) {
        int n = 0;
        for (uint32_t uid : senders) n += m.cora.videoStatus(uid, status);
        return n;
    };
    hostilevideo::Receiver core, window;
    core.name = "the meeting core";
    core.pid = m.cora.process->Pid();
    core.honestFrames = [&] { return m.cora.framesOf(ben); };
    const int started = videoStatus(3), stopped = videoStatus(1);
    core.hostileStarts = [&, started] { return videoStatus(3) - started; };
    core.hostileStops = [&, stopped] { return videoStatus(1) - stopped; };
    core.dump = [&] {
        std::string s;
        for (const auto& l : m.cora.process->Lines())
            if (l.value("ev", "") != "videoFrames") s += l.dump() + "\n";
        return s;
    };
    window.name = "the meeting window";
    window.pid = m.window->pid();
    window.honestFrames = [&] {
        const auto t = m.tile(ben);
        return t ? t->value("frames", uint64_t(0)) : uint64_t(0);
    };
    // The window learns of the senders' cameras as the core does; their tiles bind a canvas to each stream
    // while it is on and let it go when it stops.
    const auto tileBound = [&](bool bound) {
        return std::all_of(senders.begin(), senders.end(), [&](uint32_t uid) {
            const auto t = m.tile(uid);
            return t && t->value("canvas", !bound) == bound;
        });
    };
    window.hostileStarts = [&, tileBound] { return tileBound(true) ? core.hostileStarts() : 0; };
    window.hostileStops = [&, tileBound] { return tileBound(false) ? core.hostileStops() : 0; };
    window.dump = [&] { return m.window->ask("tiles").dump(); };

    const std::vector<hostilevideo::Receiver*> receivers{&core, &window};
    std::vector<long> baselines;
    for (const auto* r : receivers) {
        baselines.push_back(hostilevideo::statusKiB(r->pid, "VmRSS"));
        ASSERT_GT(baselines.back(), 0) << r->name;
        hostilevideo::resetPeak(r->pid);
    }
    for (auto* r : raw) ASSERT_TRUE(r->publish());
    hostilevideo::runAttackOn(raw, a, receivers, baselines, beside);
}

// The table in one meeting, one attack after the other.
TEST(HostileVideoInAMeeting, HonestCameraArrivesAndMemoryStaysBoundedUnderEachAttack) {
    // The table's frames are encoded before the raw clients take the hostile participants' places: on a slow
    // machine (or under a sanitizer) encoding them takes longer than the relay waits for a silent client.
    const auto table = attacks();
    size_t senders = 1;
    for (const auto& a : table) senders = std::max(senders, size_t(a.senders));
    Meeting m;
    const std::string error = m.open(senders);
    if (m.skip) GTEST_SKIP() << error;
    ASSERT_TRUE(error.empty()) << error;
    for (const auto& a : table) {
        SCOPED_TRACE(a.name);
        attack(m, a);
    }
}

}  // namespace
