// Video from a hostile participant of a meeting against a meeting window (quillo_demo, under an Xvfb of its own)
// and a meeting core (dravon_peer) in processes of their own. The meeting has an honest camera (a dravon_peer at
// 640x360) and Mallory, who joined through the site as anyone does and opened her camera; her meeting core is
// then stopped where it is (SIGSTOP, still in the meeting) and a raw client of the media relay takes her place
// there with the media ticket of her meeting token. For each attack of the table the raw client publishes her
// camera again and sends the attack's frames: both receivers keep showing the honest camera (its frames are
// counted by what the receivers tell, never timed), stay within a memory bound, and give the memory back once
// the stream ends. One meeting serves the whole table, one attack after the other.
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

// The meeting of the whole table: the window (the host, without a camera), the receiving core Cora, the honest
// camera Ben, and Mallory, whose place at the relay the raw client has taken.
struct Meeting {
    std::unique_ptr<tyxtest::XvfbServer> xvfb;
    std::unique_ptr<devserver::testing::DevServerProcess> server;
    std::unique_ptr<DemoProcess> window;
    Peer ben, cora, mallory;
    std::unique_ptr<hostilevideo::RawPublisher> raw;
    std::string dir;
    bool skip = false;

    ~Meeting() {
        raw.reset();
        if (mallory.process) mallory.process->Kill();  // stopped: SIGTERM would wait
    }

    // The window's tile of `uid`'s camera, as it answers "tiles".
    std::optional<json> tile(uint32_t uid) {
        const json tiles = window->ask("tiles");
        if (!tiles.contains("tiles") || !tiles["tiles"].is_array()) return std::nullopt;
        for (const auto& t : tiles["tiles"])
            if (t.value("uid", 0u) == uid && t.value("source", "") == "cam") return t;
        return std::nullopt;
    }

    std::string open() {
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
        // Mallory joins through the site as anyone does; the test keeps her meeting token.
        httplib::Client web("127.0.0.1", server->Port("http"));
        const auto r = web.Post("/site/join",
                                json{{"meetingId", std::to_string(meetingId)}, {"displayName", "mallory"}}.dump(),
                                "application/json");
        const json info = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
        const json token = info.is_object() && info.contains("permissionsInfo") && info["permissionsInfo"].is_object()
                               ? info["permissionsInfo"].value("meetingToken", json())
                               : json();
        const json key = token.is_object() && token.contains("meetingKey") && token["meetingKey"].is_string()
                             ? json::parse(RtBase64Decode(token["meetingKey"].get<std::string>()), nullptr, false)
                             : json();
        if (!key.is_object()) return "no meeting token for mallory: " + (r ? r->body : std::string("no answer"));
        const std::string relay = key.value("mediaIp", "");
        if (relay.rfind("127.", 0) != 0 || relay.find(':') == std::string::npos) return "not a loopback relay: " + relay;
        if (auto e = mallory.join(dir, service, meetingId, "mallory", true, token.dump()); !e.empty()) return e;
        if (mallory.uid != key.value("userId", 0u)) return "mallory's uid is not her token's";

        // Both receivers show both cameras.
        if (!cora.watch(ben.uid) || !cora.watch(mallory.uid)) return "cora could not subscribe";
        if (!waitFor([&] { return cora.framesOf(ben.uid) > 1 && cora.framesOf(mallory.uid) > 1; }, 120))
            return "no frames at cora";
        if (!waitFor([&] {
                const auto b = tile(ben.uid), m = tile(mallory.uid);
                return b && m && b->value("frames", 0) > 1 && m->value("frames", 0) > 1;
            }, 120))
            return "no frames in the window:\n" + window->ask("tiles").dump();

        // Mallory's core stops where it is; the raw client takes her place at the relay, and her camera stops.
        const int stopped = cora.videoStatus(mallory.uid, 1);
        kill(mallory.process->Pid(), SIGSTOP);
        raw = std::make_unique<hostilevideo::RawPublisher>(std::atoi(relay.substr(relay.rfind(':') + 1).c_str()),
                                                           key.value("roomId", uint64_t(0)), mallory.uid,
                                                           key.value("mediaTicket", ""), std::vector<std::string>{"cam"});
        if (!waitFor([&] {
                raw->drain(100);
                return raw->joinCode() >= 0;
            }, 30) ||
            raw->joinCode() != 0)
            return "the relay did not admit the raw client: " + std::to_string(raw->joinCode());
        // (The raw client kept alive meanwhile: the relay closes a client silent for a few seconds.)
        if (!waitFor([&] {
                raw->drain();
                return cora.videoStatus(mallory.uid, 1) > stopped;
            }, 60))
            return "mallory's camera did not stop";
        return "";
    }
};

// What a participant's single camera can send: sizes of its own choosing, and floods; the largest pictures at
// forty a second, and in turn with the smallest.
std::vector<hostilevideo::Attack> attacks() {
    std::vector<hostilevideo::Attack> out;
    for (auto& a : hostilevideo::attacks()) {
        const std::string n = a.name;
        if (n == "CraftedSize" || n == "SizeChangesEveryFrame" || n == "KeyFramesOnly" || n == "DeltaFlood" ||
            n == "LargestPicturesFromFourCameras" || n == "LargestAndSmallestInTurn")
            out.push_back(a);
    }
    return out;
}

// One attack of the table: the raw client publishes Mallory's camera again and sends the attack's frames.
void attack(Meeting& m, const hostilevideo::Attack& a) {
    const uint32_t ben = m.ben.uid, mallory = m.mallory.uid;
    hostilevideo::Receiver core, window;
    core.name = "the meeting core";
    core.pid = m.cora.process->Pid();
    core.honestFrames = [&] { return m.cora.framesOf(ben); };
    const int started = m.cora.videoStatus(mallory, 3), stopped = m.cora.videoStatus(mallory, 1);
    core.hostileStarts = [&, started] { return m.cora.videoStatus(mallory, 3) - started; };
    core.hostileStops = [&, stopped] { return m.cora.videoStatus(mallory, 1) - stopped; };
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
    // The window learns of Mallory's camera as the core does; its tile binds a canvas to the stream while it is
    // on and lets it go when it stops.
    const auto tileBound = [&](bool bound) {
        const auto t = m.tile(mallory);
        return t && t->value("canvas", !bound) == bound;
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
    ASSERT_TRUE(m.raw->publish());
    hostilevideo::runAttackOn(*m.raw, a, receivers, baselines);
}

// The table in one meeting, one attack after the other.
TEST(HostileVideoInAMeeting, HonestCameraArrivesAndMemoryStaysBoundedUnderEachAttack) {
    // The table's frames are encoded before the raw client takes Mallory's place: on a slow machine (or under a
    // sanitizer) encoding them takes longer than the relay waits for a silent client.
    const auto table = attacks();
    Meeting m;
    const std::string error = m.open();
    if (m.skip) GTEST_SKIP() << error;
    ASSERT_TRUE(error.empty()) << error;
    for (const auto& a : table) {
        SCOPED_TRACE(a.name);
        attack(m, a);
    }
}

}  // namespace
