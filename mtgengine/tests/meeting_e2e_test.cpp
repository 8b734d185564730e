// A whole meeting with dravon_peer processes and the devserver's meeting service: a host creates a meeting,
// the devserver restarts and keeps it, the host and two participants join (one through the service, one with
// a meeting token), the host closes the meeting for everyone, and no password, token or room key shows up in
// any output or log file of the run; a camera closed and opened again comes back to a viewer that subscribes
// to it again when it opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-e2e";
constexpr const char* kProxyPassword = "proxy-PASS-7319";

std::string Base(const devserver::testing::DevServerProcess& server) {
    return "http://127.0.0.1:" + std::to_string(server.Port("http"));
}

// The devserver answers the meeting service's paths (any answer but 404).
bool HasMeetingService(const std::string& base) {
    RestClient::Response r = RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, "{}");
    return r.code > 0 && r.code != 404;
}

// Waits until `done` holds, checking every 100 ms for up to `seconds`.
bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    Peer(const fs::path& dir, const std::string& name, const std::string& service) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    // Sends a command and returns its answer's "ret" (-999 when none came).
    int Run(const json& cmd, int timeoutMs = 15000) {
        const size_t from = process->Lines().size();
        if (!process->Send(cmd)) return -999;
        auto line = process->WaitFor(
            [&](const json& j) { return j.value("op", "") == cmd.value("op", "") && j.contains("ret"); }, timeoutMs,
            from);
        return line ? line->value("ret", -999) : -999;
    }
    std::optional<json> Event(const std::string& ev, int timeoutMs = 20000) {
        return process->WaitForEvent(ev, timeoutMs);
    }
};

TEST(MeetingEndToEndTest, CreateRestartJoinCloseWithoutSecretsInTheLogs) {
    mtgtest::TempHome home{"mtg_e2e_"};
    const fs::path uploads = home.path / "uploaded";
    fs::create_directories(uploads);
    std::vector<std::string> secrets{kProxyPassword};

    auto server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--log-dir", uploads.string()})) << server->Error();
    std::string service = Base(*server);
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

    // The host creates the meeting.
    Peer host(home.path, "host", service);
    ASSERT_TRUE(host->WaitForOp("init", 30000));
    ASSERT_EQ(host.Run({{"op", "proxy"}, {"type", 0}, {"address", ""}, {"username", "u"}, {"password", kProxyPassword}}),
              0);
    ASSERT_EQ(host.Run({{"op", "create"}, {"topic", "Weekly"}, {"displayName", "Hanna"}, {"userName", "hanna"}}), 0);
    auto created = host.Event("createMeeting");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->value("result", -1), 0) << created->dump();
    const uint64_t meetingId = created->value("meetingId", uint64_t{0});
    ASSERT_NE(meetingId, 0u);

    // The devserver restarts: the meeting is still there.
    server.reset();
    server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--log-dir", uploads.string()})) << server->Error();
    service = Base(*server);
    ASSERT_EQ(host.Run({{"op", "option"}, {"type", 0}, {"text", service}}), 0);

    // The host joins through the service.
    ASSERT_EQ(host.Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hanna"}, {"userName", "hanna"}}), 0);
    auto hostJoined = host.Event("joinMeeting");
    ASSERT_TRUE(hostJoined);
    ASSERT_EQ(hostJoined->value("result", -1), 0) << hostJoined->dump();
    ASSERT_TRUE(host.Event("meetingReady"));

    // A participant joins through the service.
    Peer ann(home.path, "ann", service);
    ASSERT_TRUE(ann->WaitForOp("init", 30000));
    ASSERT_EQ(ann.Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Ann"}, {"userName", "ann"}}), 0);
    auto annJoined = ann.Event("joinMeeting");
    ASSERT_TRUE(annJoined);
    ASSERT_EQ(annJoined->value("result", -1), 0) << annJoined->dump();
    ASSERT_TRUE(ann.Event("meetingReady"));

    // Another joins with a meeting token this test asked the service for.
    const std::string joinBody =
        mtg::MtgJsonJoinMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), meetingId, "Bea", "bea", "");
    RestClient::Response r = RestClient::post(service + mtg::kMtgApiJoinMeeting, mtg::kMtgRestContentType, joinBody);
    ASSERT_EQ(r.code, 200) << r.body.size();
    json reply = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(reply.is_object());
    ASSERT_EQ(reply.value("code", 0), 200);
    const json& permissions = reply["permissionsInfo"];
    ASSERT_TRUE(permissions.is_object());
    ASSERT_TRUE(permissions.contains("meetingToken"));
    const std::string token = permissions["meetingToken"].is_string() ? permissions["meetingToken"].get<std::string>()
                                                                       : permissions["meetingToken"].dump();
    secrets.push_back(token);
    json tokenObject = json::parse(token, nullptr, false);
    ASSERT_TRUE(tokenObject.is_object());
    ASSERT_TRUE(tokenObject.contains("meetingKey"));
    secrets.push_back(tokenObject["meetingKey"].get<std::string>());

    Peer bea(home.path, "bea", service);
    ASSERT_TRUE(bea->WaitForOp("init", 30000));
    ASSERT_EQ(bea.Run({{"op", "join"}, {"token", token}, {"meetingId", meetingId}, {"displayName", "Bea"},
                       {"userName", "bea"}}),
              0);
    auto beaJoined = bea.Event("joinMeeting");
    ASSERT_TRUE(beaJoined);
    ASSERT_EQ(beaJoined->value("result", -1), 0) << beaJoined->dump();
    ASSERT_TRUE(bea.Event("meetingReady"));

    // The host password, which the service tells the host: the creator's user name joins once more through
    // the service and reads the meeting's information with its proof of identity.
    {
        const json again = json::parse(
            RestClient::post(service + mtg::kMtgApiJoinMeeting, mtg::kMtgRestContentType,
                             mtg::MtgJsonJoinMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), meetingId, "Hanna",
                                                     "hanna", ""))
                .body,
            nullptr, false);
        ASSERT_TRUE(again.is_object() && again.contains("permissionsInfo")) << again.dump();
        const json& hostToken = again["permissionsInfo"]["meetingToken"];
        const std::string url = service + mtg::kMtgApiGetMeetingInfo +
                                mtg::MtgQueryMeeting(mtg::MtgSign(kSiteKey, 0), meetingId) +
                                mtg::MtgProofPairs(hostToken.value("uid", 0u),
                                                   mtg::MtgRoomKeyOf(hostToken.value("meetingKey", "")));
        RestClient::Response info = RestClient::get(url);
        json j = json::parse(info.body, nullptr, false);
        if (j.is_object() && j.contains("meetingInfo") && j["meetingInfo"].is_array() && !j["meetingInfo"].empty() &&
            j["meetingInfo"][0].is_object()) {
            const json& first = j["meetingInfo"][0];
            if (first.contains("hostPwd") && first["hostPwd"].is_string() && !first["hostPwd"].get<std::string>().empty())
                secrets.push_back(first["hostPwd"].get<std::string>());
        }
        EXPECT_EQ(secrets.size(), 4u) << "no host password from getMeetingInfo: " << info.code;
    }

    // The host closes the meeting for everyone.
    ASSERT_EQ(host.Run({{"op", "close"}}), 0);
    for (Peer* p : {&host, &ann, &bea}) {
        auto closed = p->Event("closeMeeting");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->value("result", -1), 0) << closed->dump();
    }
    for (Peer* p : {&host, &ann, &bea}) {
        ASSERT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
    server.reset();

    // Every file of the run: the peers' outputs and standard errors, their local logs, the log records the
    // devserver kept, and whatever the devserver stored.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string text = ReadAll(entry.path());
        // The service's own store of meetings is not a log.
        if (text.rfind("SQLite format 3", 0) == 0) continue;
        for (const auto& secret : secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos)
                << "a secret (" << secret.size() << " bytes) is in " << entry.path();
        }
    }
    EXPECT_GE(files, 6u);
}

// Without the meeting service: meeting tokens made from the collaboration service's room tokens take two
// peers into one room, and a leave ends one of them.
TEST(MeetingEndToEndTest, TwoPeersJoinWithMeetingTokens) {
    mtgtest::TempHome home{"mtg_e2e_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = Base(server);
    auto meetingToken = [&](const std::string& name) {
        json body{{"appKey", kSiteKey}, {"displayName", name}, {"roomName", "4711"}, {"userId", 0}};
        RestClient::Response r = RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
        json reply = json::parse(r.body, nullptr, false);
        if (r.code != 200 || !reply.is_object() || !reply.contains("token")) return std::string();
        return json{{"meetingKey", reply["token"]}, {"tyxUrl", service}, {"userType", 0}}.dump();
    };
    Peer ann(home.path, "ann", service);
    Peer bob(home.path, "bob", service);
    std::vector<std::string> secrets;
    for (auto [peer, name] : {std::pair{&ann, "Ann"}, std::pair{&bob, "Bob"}}) {
        ASSERT_TRUE((*peer)->WaitForOp("init", 30000));
        const std::string token = meetingToken(name);
        ASSERT_FALSE(token.empty());
        secrets.push_back(json::parse(token)["meetingKey"].get<std::string>());
        ASSERT_EQ(peer->Run({{"op", "join"}, {"token", token}, {"meetingId", 4711}, {"displayName", name},
                             {"userName", name}}),
                  0);
        auto joined = peer->Event("joinMeeting");
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->value("result", -1), 0) << joined->dump();
        EXPECT_NE(joined->value("uid", 0u), 0u);
        ASSERT_TRUE(peer->Event("meetingReady"));
    }
    ASSERT_TRUE(ann->WaitForEvent("userJoin"));
    ASSERT_EQ(ann.Run({{"op", "leave"}}), 0);
    auto left = ann.Event("leaveMeeting");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("reason", -1), 0);
    EXPECT_EQ(ann.Run({{"op", "leave"}}), 203);
    for (Peer* p : {&ann, &bob}) {
        ASSERT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
    for (const auto& entry : fs::recursive_directory_iterator(home.path)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = ReadAll(entry.path());
        for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
}

// The devserver stops and comes back on its ports with its key and data: both meeting cores rejoin by
// themselves, Ann's microphone and camera are open again, her screen share is shown to Bob again (and her
// stop of it reaches him), and the meeting keeps the time it opened.
TEST(MeetingEndToEndTest, ARestartedDevServerKeepsMediaShareAndOpenTime) {
    mtgtest::TempHome home{"mtg_restart_"};
    setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
    const std::string data = (home.path / "data").string(), key = (home.path / "media.key").string();
    const auto start = [&](devserver::testing::DevServerProcess& server, int port, bool first) {
        std::vector<std::string> args{"--port", std::to_string(port), "--data-dir",
                                      data,     "--media-key-file",   key};
        if (first)
            for (const char* a : {"--ready-meeting", "Meeting", "--ready-meeting-option", "desktopSharing=1"})
                args.push_back(a);
        return server.Start(args);
    };
    devserver::testing::DevServerProcess server;
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    int port = 0;
    for (int i = 0; i < 20 && port == 0; ++i) {
        const int candidate = 20000 + static_cast<int>(pick() % 30000);
        if (start(server, candidate, true)) port = candidate;
    }
    ASSERT_NE(port, 0) << server.Error();
    const json ready = server.NextLine();
    ASSERT_TRUE(ready.is_object() && ready.contains("meetingId")) << ready.dump();
    const uint64_t meetingId = ready["meetingId"].get<uint64_t>();
    const std::string service = Base(server);

    Peer ann(home.path, "ann", service), bob(home.path, "bob", service);
    uint32_t annUid = 0;
    for (auto [peer, name, user] : {std::tuple{&ann, "Ann", ready.value("hostName", "host")},
                                    std::tuple{&bob, "Bob", std::string("bob")}}) {
        ASSERT_TRUE((*peer)->WaitForOp("init", 30000));
        ASSERT_EQ(
            peer->Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", user}}),
            0);
        auto joined = peer->Event("joinMeeting", 60000);
        ASSERT_TRUE(joined && joined->value("result", -1) == 0) << (joined ? joined->dump() : "no join");
        if (peer == &ann) annUid = joined->value("uid", 0u);
        ASSERT_TRUE(peer->Event("meetingReady", 60000));
    }
    ASSERT_EQ(ann.Run({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}}), 0);
    ASSERT_EQ(ann.Run({{"op", "selectCamera"},
                       {"deviceId", "synthetic-camera-0"},
                       {"sourceId", "cam"},
                       {"name", "Camera"}}),
              0);
    for (const char* call : {"openAudio", "openVideo"})
        ASSERT_TRUE(waitUntil(
            [&] {
                return ann.Run({{"op", "media"}, {"call", call}, {"sourceId", "cam"}, {"profile", 4}}) == 0;
            },
            60))
            << call;
    ASSERT_EQ(ann.Run({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}}), 0);
    // What Bob knows of Ann from line `from` on: her microphone open (status 3), her camera open, her share.
    const auto seesAnn = [&](size_t from, std::string& missing) {
        bool audio = false, video = false, share = false;
        const auto lines = bob->Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            const json& j = lines[i];
            if (j.value("uid", 0u) != annUid) continue;
            const std::string ev = j.value("ev", "");
            if (ev == "remoteAudioStatus") audio = j.value("status", -1) == 3;
            if (ev == "remoteVideoStatus") video = j.value("status", -1) == 3;
            if (ev == "shareStart") share = true;
            if (ev == "shareStop") share = false;
        }
        missing =
            std::string(audio ? "" : " microphone") + (video ? "" : " camera") + (share ? "" : " share");
        return missing.empty();
    };
    std::string missing;
    ASSERT_TRUE(waitUntil([&] { return seesAnn(0, missing); }, 60)) << "Bob does not see Ann's" << missing;
    const auto openTime = [&](Peer& p) {
        const size_t from = p->Lines().size();
        p->Send({{"op", "ctrl"}, {"call", "state"}});
        auto s = p->WaitFor([](const json& j) { return j.value("call", "") == "state"; }, 15000, from);
        return s ? s->value("openTime", uint64_t{0}) : 0;
    };
    const uint64_t opened = openTime(ann);
    ASSERT_NE(opened, 0u);
    EXPECT_EQ(openTime(bob), opened);

    const size_t annFrom = ann->Lines().size(), bobFrom = bob->Lines().size();
    server.Stop();
    ASSERT_TRUE(waitUntil(
        [&] {
            return ann->WaitForEvent("disconnect", 0, annFrom) && bob->WaitForEvent("disconnect", 0, bobFrom);
        },
        60));
    // Seconds later: a meeting opened anew would show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitUntil([&] { return start(server, port, false); }, 30)) << server.Error();
    for (Peer* p : {&ann, &bob})
        ASSERT_TRUE((*p)->WaitForEvent("meetingReady", 90000, p == &ann ? annFrom : bobFrom));

    EXPECT_TRUE(waitUntil([&] { return seesAnn(bobFrom, missing); }, 60))
        << "after the restart Bob does not see Ann's" << missing;
    // A failover of the media that began with the server's loss ends once the media are back.
    for (const auto& each : {std::pair{&ann, annFrom}, std::pair{&bob, bobFrom}}) {
        Peer* p = each.first;
        const size_t from = each.second;
        int state = -1;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto lines = (*p)->Lines();
                for (size_t i = from; i < lines.size(); ++i)
                    if (lines[i].value("ev", "") == "meetingFailover") state = lines[i].value("state", -1);
                return state != 0;
            },
            60))
            << (p == &ann ? "Ann" : "Bob") << " is still in the media's failover";
    }
    EXPECT_EQ(openTime(ann), opened);
    EXPECT_EQ(openTime(bob), opened);
    // Ann stops her share: it ends for her and for Bob.
    const size_t stopFrom = bob->Lines().size();
    EXPECT_EQ(ann.Run({{"op", "shareStop"}}), 0);
    EXPECT_TRUE(bob->WaitFor(
        [&](const json& j) { return j.value("ev", "") == "shareStop" && j.value("uid", 0u) == annUid; },
        30000, stopFrom));
    for (Peer* p : {&ann, &bob}) {
        EXPECT_EQ(p->Run({{"op", "quit"}}), 0);
        (*p)->WaitExit();
    }
}

// A viewer that bound a view to the host's camera and subscribed to it gets the camera back after every stop
// and start of the stream by subscribing again once the camera is open (dravon_peer does so by itself, with
// the view bound again, as the meeting window does): the camera closed for a while and opened again, closed
// and opened at once (quicker than the relay's key-frame pace), and a change of its profile. Frames are
// counted in the viewer's view.
TEST(MeetingEndToEndTest, ACameraClosedAndOpenedAgainComesBackToAViewerThatSubscribesOnItsStart) {
    mtgtest::TempHome home{"mtg_camera_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--ready-meeting", "Meeting"})) << server.Error();
    const json ready = server.NextLine();
    ASSERT_TRUE(ready.is_object() && ready.contains("meetingId")) << ready.dump();
    const uint64_t meetingId = ready["meetingId"].get<uint64_t>();
    const std::string service = Base(server);

    Peer ann(home.path, "ann", service), bob(home.path, "bob", service);
    uint32_t annUid = 0;
    for (auto [peer, name, user] : {std::tuple{&ann, "Ann", ready.value("hostName", "host")},
                                    std::tuple{&bob, "Bob", std::string("bob")}}) {
        ASSERT_TRUE((*peer)->WaitForOp("init", 30000));
        ASSERT_EQ(peer->Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", user}}),
                  0);
        auto joined = peer->Event("joinMeeting", 60000);
        ASSERT_TRUE(joined && joined->value("result", -1) == 0) << (joined ? joined->dump() : "no join");
        if (peer == &ann) annUid = joined->value("uid", 0u);
        ASSERT_TRUE(peer->Event("meetingReady", 60000));
    }
    ASSERT_EQ(ann.Run({{"op", "selectCamera"}, {"deviceId", "synthetic-camera-0"}, {"sourceId", "cam"}, {"name", "Camera"}}),
              0);
    const auto open = [&](int profile) {
        return ann.Run({{"op", "media"}, {"call", "openVideo"}, {"sourceId", "cam"}, {"profile", profile}});
    };
    // The permission may reach Ann a little after her join.
    ASSERT_TRUE(waitUntil([&] { return open(4) == 0; }, 60));

    // Bob's status events of Ann's camera from line `from` on: true once the last one is `status`.
    const auto cameraStatus = [&](size_t from, int status) {
        int last = -1;
        const auto lines = bob->Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("ev", "") == "remoteVideoStatus" && lines[i].value("uid", 0u) == annUid &&
                lines[i].value("sourceId", "") == "cam")
                last = lines[i].value("status", -1);
        return last == status;
    };
    // The frames Bob's view counted so far (its reports come at the first frame and every 24th).
    const auto frames = [&] {
        uint64_t n = 0;
        for (const auto& j : bob->Lines())
            if (j.value("ev", "") == "videoFrames" && j.value("uid", 0u) == annUid) n = std::max(n, j.value("frames", uint64_t{0}));
        return n;
    };
    const auto framesGrow = [&](uint64_t from) { return waitUntil([&] { return frames() >= from + 48; }, 60); };
    // Bob's subscriptions made again from line `from` on, each with its view bound again: their answers.
    const auto resubscribed = [&](size_t from) {
        std::vector<std::string> answers;
        const auto lines = bob->Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("ev", "") == "videoResubscribed" && lines[i].value("uid", 0u) == annUid &&
                lines[i].value("sourceId", "") == "cam")
                answers.push_back(std::to_string(lines[i].value("canvas", -1)) + "," +
                                  std::to_string(lines[i].value("ret", -1)));
        return answers;
    };

    ASSERT_TRUE(waitUntil([&] { return cameraStatus(0, 3); }, 60)) << "Bob does not see Ann's camera open";
    ASSERT_EQ(bob.Run({{"op", "canvas"}, {"uid", annUid}, {"sourceId", "cam"}}), 0);
    ASSERT_EQ(bob.Run({{"op", "subscribeVideo"}, {"uid", annUid}, {"profile", 4}, {"sourceId", "cam"}}), 0);
    ASSERT_TRUE(framesGrow(0)) << "Bob's view got " << frames() << " frames of Ann's camera";

    // {pause between close and open in ms}: closed for a while, closed and opened at once.
    for (int pauseMs : {1500, 0}) {
        SCOPED_TRACE(pauseMs);
        const size_t from = bob->Lines().size();
        ASSERT_EQ(ann.Run({{"op", "media"}, {"call", "closeVideo"}, {"sourceId", "cam"}}), 0);
        if (pauseMs > 0) {
            ASSERT_TRUE(waitUntil([&] { return cameraStatus(from, 1); }, 30)) << "Bob does not see the camera close";
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        const uint64_t before = frames();
        ASSERT_TRUE(waitUntil([&] { return open(4) == 0; }, 30));
        ASSERT_TRUE(waitUntil([&] { return cameraStatus(from, 3); }, 30)) << "Bob does not see the camera open again";
        ASSERT_TRUE(waitUntil([&] { return !resubscribed(from).empty(); }, 30))
            << "Bob does not subscribe again";
        for (const std::string& answer : resubscribed(from)) EXPECT_EQ(answer, "0,0");
        EXPECT_TRUE(framesGrow(before)) << "Bob's view got " << frames() - before << " frames after the reopen";
    }
    // The camera's profile changes while it is open, down and up again: the pictures go on.
    for (int profile : {2, 4}) {
        SCOPED_TRACE(profile);
        const uint64_t before = frames();
        ASSERT_EQ(open(profile), 0);
        EXPECT_TRUE(framesGrow(before)) << "Bob's view got " << frames() - before << " frames after the change";
    }
    for (Peer* p : {&ann, &bob}) {
        EXPECT_EQ(p->Run({{"op", "quit"}}), 0);
        (*p)->WaitExit();
    }
}

}  // namespace
