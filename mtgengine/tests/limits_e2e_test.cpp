// dravon_peer processes in meetings of the devserver's meeting service made with small broadcast limits: the
// conference server's count limiters decide between participants that ask at once, refusals reach the host
// and the assistants, freed slots go to whoever asks next or waits at the head of the queue (also when the
// holder's process is killed), and the host's commands to another participant's microphone and camera.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "site/SiteSecret.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-limits";

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    std::string name;
    fs::path dir;
    uint32_t uid = 0;
    Peer(const fs::path& d, const std::string& n, const std::string& service) : name(n), dir(d) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service},
            (dir / (name + ".err")).string());
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    // Sends a command and waits for its answer line: generously, as a busy machine's peer answers late.
    json Call(const json& cmd, int timeoutMs = 60000) {
        const size_t from = process->Lines().size();
        if (!process->Send(cmd)) return json{{"ret", -999}};
        auto line = process->WaitFor(
            [&](const json& j) {
                return j.value("op", "") == cmd.value("op", "") &&
                       j.value("call", "") == cmd.value("call", "") &&
                       (j.contains("ret") || j.contains("error"));
            },
            timeoutMs, from);
        return line ? *line : json{{"ret", -999}};
    }
    int Run(const json& cmd) { return Call(cmd).value("ret", -999); }
    int Media(json cmd) {
        cmd["op"] = "media";
        return Run(cmd);
    }
    int Ctrl(json cmd) {
        cmd["op"] = "ctrl";
        return Run(cmd);
    }
    std::optional<json> Event(const std::string& ev, const std::function<bool(const json&)>& match = nullptr,
                              int timeoutMs = 30000) {
        return process->WaitFor(
            [&](const json& j) { return j.is_object() && j.value("ev", "") == ev && (!match || match(j)); },
            timeoutMs);
    }
    size_t Count(const std::string& ev, const std::function<bool(const json&)>& match = nullptr) {
        size_t n = 0;
        for (const auto& j : process->Lines())
            n += j.is_object() && j.value("ev", "") == ev && (!match || match(j));
        return n;
    }
    // The own audio permission as the last event about it says.
    bool HoldsAudio() {
        bool holds = false;
        for (const auto& j : process->Lines())
            if (j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == uid)
                holds = (j.value("new", 0u) & 1) != 0;
        return holds;
    }
    void Join(uint64_t meetingId) {
        ASSERT_TRUE(process->WaitForOp("init", 30000));
        ASSERT_EQ(Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}}),
                  0);
        auto joined = Event("joinMeeting");
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->value("result", -1), 0) << joined->dump();
        uid = joined->value("uid", 0u);
        ASSERT_TRUE(Event("meetingReady"));
    }
    // Waits until this participant knows `host` as the meeting's host.
    void SeesHost(uint32_t host) {
        ASSERT_TRUE(Event("modifyHost", [&](const json& j) { return j.value("new", 0u) == host; })) << name;
    }
    std::string Log() {
        std::ifstream in(dir / (name + ".err"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

bool HasMeetingService(const std::string& base) {
    RestClient::Response r =
        RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, "{}");
    return r.code > 0 && r.code != 404;
}

// A meeting made directly with the service's options (the client's createMeeting sends none): its id.
uint64_t CreateMeeting(const std::string& base, const json& options) {
    const int32_t nonce = 4711;
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    json body{{"userName", "host"},
              {"userDisplayName", "host"},
              {"meetingTopic", "Limits"},
              {"hostPwd", ""},
              {"siteKey", kSiteKey},
              {"nonce", nonce},
              {"curTime", now},
              {"siteToken", mtg::MtgSiteToken(brelin::SiteSecretFromEnvironment(), nonce, now)},
              {"site", 1}};
    body.update(options);
    RestClient::Response r =
        RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, body.dump());
    json answer = json::parse(r.body, nullptr, false);
    EXPECT_EQ(answer.value("code", 0), 200) << r.body;
    return answer.value("meetingId", uint64_t{0});
}

class LimitsAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OVRTC_REAL_DEVICES", "0", 1);
        ASSERT_TRUE(server.Start()) << server.Error();
        service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";
    }
    // Starts and joins the named participants, the host first; everybody waits to know the host.
    std::vector<std::unique_ptr<Peer>> Start(uint64_t meetingId, const std::vector<std::string>& names) {
        std::vector<std::unique_ptr<Peer>> peers;
        for (const auto& n : names) peers.push_back(std::make_unique<Peer>(home.path, n, service));
        for (auto& p : peers) {
            p->Join(meetingId);
            if (::testing::Test::HasFatalFailure()) return peers;
        }
        for (auto& p : peers) {
            p->SeesHost(peers[0]->uid);
            for (auto& other : peers) {
                if (other == p) continue;
                EXPECT_TRUE(
                    p->Event("userJoin", [&](const json& j) { return j.value("uid", 0u) == other->uid; }))
                    << p->name << " sees " << other->name;
            }
        }
        return peers;
    }

    mtgtest::TempHome home{"mtg_limits_"};
    devserver::testing::DevServerProcess server;
    std::string service;
};

// "audioNumber" 2: three participants take their microphones at once under the global permission.
TEST_F(LimitsAcrossProcesses, AudioLimitDecidesBetweenThreeAndAFreedSlotGoesToTheNextAsker) {
    const uint64_t id = CreateMeeting(service, {{"audioNumber", 2}, {"userTypes", {{"asst", 2}}}});
    ASSERT_NE(id, 0u);
    auto peers = Start(id, {"host", "asst", "ann", "bob", "cat"});
    ASSERT_FALSE(HasFatalFailure());
    Peer& host = *peers[0];
    Peer& asst = *peers[1];
    std::vector<Peer*> guests{peers[2].get(), peers[3].get(), peers[4].get()};

    for (Peer* g : guests) ASSERT_TRUE((*g)->Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}}));
    Peer* refused = nullptr;
    std::vector<Peer*> holders;
    for (Peer* g : guests) {
        auto answer = (*g)->WaitFor(
            [&](const json& j) {
                const std::string ev = j.value("ev", "");
                return ev == "localOpenAudioResult" ||
                       (ev == "modifyPermission" && j.value("uid", 0u) == g->uid && (j.value("new", 0u) & 1));
            },
            30000);
        ASSERT_TRUE(answer) << g->name;
        if (answer->value("ev", "") == "modifyPermission")
            holders.push_back(g);
        else
            refused = g;
    }
    ASSERT_EQ(holders.size(), 2u) << "exactly two hold audio";
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(
        refused->Event("localOpenAudioResult", [](const json& j) { return j.value("error", 0) == 1; }));
    for (Peer* p : {&host, &asst})
        EXPECT_TRUE(p->Event("remoteOpenAudioResult", [&](const json& j) {
            return j.value("uid", 0u) == refused->uid;
        })) << p->name;
    // The refused participant told nobody else, and every core counts the same two holders.
    for (Peer* g : holders) EXPECT_EQ(g->Count("remoteOpenAudioResult"), 0u);
    for (auto& p : peers) {
        json counts;
        for (int i = 0; i < 100; ++i) {
            counts = p->Call({{"op", "media"}, {"call", "counts"}});
            if (counts.value("audio", 0u) == 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(counts.value("audio", 0u), 2u) << p->name;
    }

    // The host takes the permission from one holder; the refused participant raises a hand and is granted.
    Peer& dropped = *holders[0];
    EXPECT_EQ(host.Ctrl({{"call", "removePermission"}, {"uid", dropped.uid}, {"bits", 1}}), 0);
    ASSERT_TRUE(dropped.Event("modifyPermission", [&](const json& j) {
        return j.value("uid", 0u) == dropped.uid && (j.value("old", 0u) & 1) && !(j.value("new", 0u) & 1);
    }));
    auto raised = [&](const json& j) {
        return j.value("uid", 0u) == refused->uid && j.value("new", 0u) == 1;
    };
    auto lowered = [&](const json& j) {
        return j.value("uid", 0u) == refused->uid && j.value("old", 0u) == 1 && j.value("new", 1u) == 0;
    };
    // The first hand is refused by the host (message 15): it comes down everywhere.
    EXPECT_EQ(refused->Media({{"call", "reqPermission"}, {"bits", 1}}), 0);
    EXPECT_EQ(refused->Media({{"call", "reqPermission"}, {"bits", 1}}), 10002);
    ASSERT_TRUE(host.Event("modifyReqPermission", raised));
    // The assistant refuses what its own roster shows, so it waits for the raised hand as well.
    ASSERT_TRUE(asst.Event("modifyReqPermission", raised));
    EXPECT_EQ(asst.Media({{"call", "refuseReqPermission"}, {"uid", refused->uid}, {"bits", 1}}), 0);
    ASSERT_TRUE(refused->Event("modifyReqPermission", lowered));
    ASSERT_TRUE(host.Event("modifyReqPermission", lowered));
    EXPECT_EQ(holders[1]->Media({{"call", "refuseReqPermission"}, {"uid", refused->uid}, {"bits", 1}}),
              10000);
    // Raised again, and granted.
    EXPECT_EQ(refused->Media({{"call", "reqPermission"}, {"bits", 1}}), 0);
    ASSERT_TRUE(host.Event("modifyReqPermission", [&](const json& j) {
        return raised(j) && host.Count("modifyReqPermission", raised) == 2;
    }));
    EXPECT_EQ(host.Ctrl({{"call", "addPermission"}, {"uid", refused->uid}, {"bits", 1}}), 0);
    ASSERT_TRUE(refused->Event("modifyPermission", [&](const json& j) {
        return j.value("uid", 0u) == refused->uid && (j.value("new", 0u) & 1);
    }));
    // The grant took the request down.
    EXPECT_TRUE(host.Event("modifyReqPermission", [&](const json& j) {
        return j.value("uid", 0u) == refused->uid && j.value("new", 1u) == 0;
    }));

    // Two hold again, on the server too: the host's grant to the one it took audio from is refused.
    const size_t before = host.Count("remoteOpenAudioResult");
    EXPECT_EQ(host.Ctrl({{"call", "addPermission"}, {"uid", dropped.uid}, {"bits", 1}}), 0);
    ASSERT_TRUE(dropped.Event("localOpenAudioResult"));
    for (int i = 0; i < 200 && host.Count("remoteOpenAudioResult") == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host.Count("remoteOpenAudioResult"), before + 1);
    EXPECT_FALSE(dropped.HoldsAudio());
    EXPECT_TRUE(refused->HoldsAudio());
    EXPECT_TRUE(holders[1]->HoldsAudio());

    for (auto& p : peers) {
        EXPECT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

// "videoNumber" 1: a camera waiting under the global permission, then one asked to be served first, get
// the slot when it frees, the second time because the holder's process was killed.
TEST_F(LimitsAcrossProcesses, VideoQueueGetsTheSlotWhenItFreesAlsoFromAKilledHolder) {
    const uint64_t id = CreateMeeting(service, {{"videoNumber", 1}});
    ASSERT_NE(id, 0u);
    auto peers = Start(id, {"host", "ann", "bob"});
    ASSERT_FALSE(HasFatalFailure());
    Peer& host = *peers[0];
    Peer& ann = *peers[1];
    Peer& bob = *peers[2];
    auto videoGranted = [](Peer& p) {
        return [&p](const json& j) {
            return j.value("uid", 0u) == p.uid && j.value("sourceId", "") == "cam" &&
                   (j.value("new", 0u) & 2) && !(j.value("old", 0u) & 2);
        };
    };

    EXPECT_EQ(ann.Run({{"op", "selectCamera"},
                       {"deviceId", "synthetic-camera-0"},
                       {"sourceId", "cam"},
                       {"name", "Ann"}}),
              0);
    ASSERT_TRUE(ann.Event("modifyVideoPermission", videoGranted(ann)));
    ASSERT_TRUE(bob.Event("modifyVideoPermission", videoGranted(ann)));
    EXPECT_EQ(bob.Run({{"op", "selectCamera"},
                       {"deviceId", "synthetic-camera-0"},
                       {"sourceId", "cam"},
                       {"name", "Bob"}}),
              0);
    // Bob waits: status 4 for him and for the others.
    ASSERT_TRUE(bob.Event("localVideoStatus", [](const json& j) { return j.value("status", 0) == 4; }));
    ASSERT_TRUE(ann.Event("remoteVideoStatus", [&](const json& j) {
        return j.value("uid", 0u) == bob.uid && j.value("status", 0) == 4;
    }));
    EXPECT_EQ(bob.Count("modifyVideoPermission", videoGranted(bob)), 0u);

    // The host takes Ann's camera permission: Bob, at the head of the queue, takes the slot.
    EXPECT_EQ(host.Ctrl({{"call", "removeVideoPermission"}, {"uid", ann.uid}, {"sourceId", "cam"}}), 0);
    ASSERT_TRUE(bob.Event("modifyVideoPermission", videoGranted(bob)));
    // The host grants against its own roster: it waits to see Ann's camera without the permission.
    ASSERT_TRUE(host.Event("modifyVideoPermission", [&](const json& j) {
        return j.value("uid", 0u) == ann.uid && j.value("sourceId", "") == "cam" && (j.value("old", 0u) & 2) &&
               !(j.value("new", 0u) & 2);
    }));

    // The host grants Ann again, to be served first: refused for now, the host hears of it, Ann waits.
    EXPECT_EQ(
        host.Ctrl({{"call", "addVideoPermission"}, {"uid", ann.uid}, {"sourceId", "cam"}, {"firstly", true}}),
        0);
    ASSERT_TRUE(
        ann.Event("localOpenVideoResult", [](const json& j) { return j.value("sourceId", "") == "cam"; }));
    ASSERT_TRUE(
        host.Event("remoteOpenVideoResult", [&](const json& j) { return j.value("uid", 0u) == ann.uid; }));

    // Bob's process dies holding the slot: the server gives the unit back and Ann gets it.
    bob.process->Kill();
    ASSERT_TRUE(ann.Event("userLeave", [&](const json& j) { return j.value("uid", 0u) == bob.uid; }));
    ASSERT_TRUE(ann.Event("modifyVideoPermission", videoGranted(ann)));
    EXPECT_TRUE(host.Event("modifyVideoPermission", videoGranted(ann)));

    for (Peer* p : {&host, &ann}) {
        EXPECT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

// The host opens and closes a participant's microphone and camera; an ordinary participant's commands,
// made through its core or forged, change nothing. (A close is sent by the host's core only while it sees
// the target's stream on, which needs the media servers' report of the stream as well; the closes are sent
// here as the host's core would send them, and their bytes are checked by mtg_limits_tests.)
TEST_F(LimitsAcrossProcesses, HostCommandsAParticipantsMediaAndAnOrdinaryOneIsIgnored) {
    const uint64_t id = CreateMeeting(service, json::object());
    ASSERT_NE(id, 0u);
    auto peers = Start(id, {"host", "ann", "bob"});
    ASSERT_FALSE(HasFatalFailure());
    Peer& host = *peers[0];
    Peer& ann = *peers[1];
    Peer& bob = *peers[2];
    auto audio = [&](bool held) {
        return [&, held](const json& j) {
            return j.value("uid", 0u) == ann.uid && ((j.value("old", 0u) & 1) != 0) == !held &&
                   ((j.value("new", 0u) & 1) != 0) == held;
        };
    };
    auto video = [&](bool held) {
        return [&, held](const json& j) {
            return j.value("uid", 0u) == ann.uid && ((j.value("old", 0u) & 2) != 0) == !held &&
                   ((j.value("new", 0u) & 2) != 0) == held;
        };
    };
    auto hostSends = [&](const std::string& text) {
        return host.Run({{"op", "peerRaw"}, {"uid", ann.uid}, {"json", text}});
    };

    EXPECT_EQ(ann.Run({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}}), 0);
    EXPECT_EQ(ann.Run({{"op", "selectCamera"},
                       {"deviceId", "synthetic-camera-0"},
                       {"sourceId", "cam"},
                       {"name", "Ann"}}),
              0);
    ASSERT_TRUE(host.Event("modifyPermission", audio(true)));
    ASSERT_TRUE(host.Event("modifyVideoPermission", video(true)));

    // An ordinary participant: its core refuses, and the commands it forges are dropped by Ann's.
    EXPECT_EQ(bob.Media({{"call", "openRemoteAudio"}, {"uid", ann.uid}}), 10000);
    EXPECT_EQ(bob.Media({{"call", "openRemoteVideo"}, {"uid", ann.uid}, {"sourceId", "cam"}}), 10000);
    EXPECT_EQ(bob.Run({{"op", "peerRaw"}, {"uid", ann.uid}, {"json", R"({"af":true,"msgId":5})"}}), 0);
    EXPECT_EQ(bob.Run({{"op", "peerRaw"}, {"uid", ann.uid}, {"json", R"({"msgId":9,"vId":"cam"})"}}), 0);

    // Microphone: opened by the host (2), closed (3), the permission withdrawn (5), opened although Ann
    // held no permission (4: she asks for a slot herself).
    EXPECT_EQ(host.Media({{"call", "openRemoteAudio"}, {"uid", ann.uid}, {"force", false}}), 0);
    ASSERT_TRUE(
        ann.Event("localAudioToOpenByHost", [&](const json& j) { return j.value("uid", 0u) == host.uid; }));
    ASSERT_TRUE(ann.Event("localAudioStatus", [](const json& j) { return j.value("status", 0) == 3; }));
    EXPECT_EQ(hostSends(R"({"af":false,"msgId":3})"), 0);
    ASSERT_TRUE(
        ann.Event("localAudioToCloseByHost", [&](const json& j) { return j.value("uid", 0u) == host.uid; }));
    ASSERT_TRUE(ann.Event("localAudioStatus", [&](const json& j) { return j.value("status", 0) == 1; }));
    EXPECT_EQ(hostSends(R"({"af":true,"msgId":5})"), 0);
    ASSERT_TRUE(host.Event("modifyPermission", audio(false)));
    EXPECT_EQ(host.Media({{"call", "openRemoteAudio"}, {"uid", ann.uid}, {"force", false}}), 10000);
    EXPECT_EQ(host.Media({{"call", "openRemoteAudio"}, {"uid", ann.uid}, {"force", true}}), 0);
    ASSERT_TRUE(ann.Event("modifyPermission", [&](const json& j) {
        return audio(true)(j) && ann.Count("modifyPermission", audio(true)) == 2;
    }));

    // Camera: the host asks Ann to open it (6) and her window does; the permission withdrawn (9); opened
    // again although the camera held no permission (8: Ann asks for the slot herself).
    EXPECT_EQ(
        host.Media({{"call", "openRemoteVideo"}, {"uid", ann.uid}, {"sourceId", "cam"}, {"profile", 4}}), 0);
    ASSERT_TRUE(
        ann.Event("localVideoToOpenByHost", [](const json& j) { return j.value("sourceId", "") == "cam"; }));
    EXPECT_EQ(ann.Media({{"call", "openVideo"}, {"sourceId", "cam"}, {"profile", 4}}), 0);
    ASSERT_TRUE(ann.Event("localVideoStatus", [](const json& j) { return j.value("status", 0) == 3; }));
    // The host sees Ann's camera on; once it is off again the host may ask for it to be opened.
    auto annCam = [&](int status) {
        return [&, status](const json& j) {
            return j.value("uid", 0u) == ann.uid && j.value("sourceId", "") == "cam" && j.value("status", 0) == status;
        };
    };
    ASSERT_TRUE(host.Event("remoteVideoStatus", annCam(3)));
    const size_t offBefore = host.Count("remoteVideoStatus", annCam(1));
    EXPECT_EQ(hostSends(R"({"msgId":9,"vId":"cam"})"), 0);
    ASSERT_TRUE(host.Event("modifyVideoPermission", video(false)));
    // Her window closes the camera that lost its permission; the host sees it off.
    EXPECT_EQ(ann.Media({{"call", "closeVideo"}, {"sourceId", "cam"}}), 0);
    ASSERT_TRUE(host.Event("remoteVideoStatus", [&](const json& j) {
        return annCam(1)(j) && host.Count("remoteVideoStatus", annCam(1)) > offBefore;
    }));
    EXPECT_EQ(
        host.Media({{"call", "openRemoteVideo"}, {"uid", ann.uid}, {"sourceId", "cam"}, {"profile", 4}}), 0);
    ASSERT_TRUE(host.Event("modifyVideoPermission", [&](const json& j) {
        return video(true)(j) && host.Count("modifyVideoPermission", video(true)) == 2;
    }));
    EXPECT_EQ(host.Media({{"call", "closeRemoteVideo"}, {"uid", ann.uid}}), 3) << "no source id";

    // Bob's forgeries changed nothing: each permission was lost once, to the host.
    EXPECT_EQ(ann.Count("modifyPermission", audio(false)), 1u);
    EXPECT_EQ(ann.Count("modifyVideoPermission", video(false)), 1u);
    EXPECT_NE(ann.Log().find("host command dropped"), std::string::npos);

    for (auto& p : peers) {
        EXPECT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

}  // namespace
