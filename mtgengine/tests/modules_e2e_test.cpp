// The module cores across processes: two dravon_peer processes in one room of a devserver, reaching the
// collaboration engine's features through the meeting core only: one shares the screen while the other sees
// it, a whiteboard opened and drawn on by one is seen by the other, a recording started through the meeting
// core produces its file on the devserver, and the devices are listed and selected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-modules";

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;
    Peer(const fs::path& dir, const std::string& name, const std::string& service) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    // Sends a command and returns its answer (null when none came).
    json Call(const json& cmd, int timeoutMs = 15000) {
        const size_t from = process->Lines().size();
        if (!process->Send(cmd)) return nullptr;
        auto line = process->WaitFor(
            [&](const json& j) { return j.value("op", "") == cmd.value("op", "") && (j.contains("ret") || j.contains("error")); },
            timeoutMs, from);
        return line ? *line : json();
    }
    int Run(const json& cmd, int timeoutMs = 15000) {
        json answer = Call(cmd, timeoutMs);
        return answer.is_object() ? answer.value("ret", -999) : -999;
    }
    // The first event of that name matching `match`.
    std::optional<json> Event(const std::string& ev, const std::function<bool(const json&)>& match,
                              int timeoutMs = 20000) {
        return process->WaitFor(
            [&](const json& j) { return j.is_object() && j.value("ev", "") == ev && match(j); }, timeoutMs);
    }
};

class ModulesAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("mtg_modules_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
        setenv("OVRTC_REAL_DEVICES", "0", 1);
        ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
        service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        ann = std::make_unique<Peer>(dir, "ann", service);
        bob = std::make_unique<Peer>(dir, "bob", service);
        for (auto [peer, name] : {std::pair{ann.get(), "Ann"}, std::pair{bob.get(), "Bob"}}) {
            ASSERT_TRUE((*peer)->WaitForOp("init", 30000));
            const std::string token = MeetingToken(name);
            ASSERT_FALSE(token.empty());
            ASSERT_EQ(peer->Run({{"op", "join"}, {"token", token}, {"meetingId", 4712}, {"displayName", name},
                                 {"userName", name}}),
                      0);
            auto joined = (*peer)->WaitForEvent("joinMeeting", 20000);
            ASSERT_TRUE(joined);
            ASSERT_EQ(joined->value("result", -1), 0) << joined->dump();
            peer->uid = joined->value("uid", 0u);
            ASSERT_TRUE((*peer)->WaitForEvent("meetingReady", 20000));
        }
        ASSERT_TRUE((*ann)->WaitForEvent("userJoin", 20000));
    }
    void TearDown() override {
        for (auto* p : {ann.get(), bob.get()}) {
            if (!p) continue;
            p->Run({{"op", "quit"}});
            (*p)->WaitExit();
        }
        ann.reset();
        bob.reset();
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);  // kept for a look when something failed
    }
    std::string MeetingToken(const std::string& name) {
        json body{{"appKey", kSiteKey}, {"displayName", name}, {"roomName", "4712"}, {"userId", 0}};
        RestClient::Response r = RestClient::post(service + "/api/v1/joinRoom", "application/json", body.dump());
        json reply = json::parse(r.body, nullptr, false);
        if (r.code != 200 || !reply.is_object() || !reply.contains("token")) return std::string();
        return json{{"meetingKey", reply["token"]}, {"tyxUrl", service}, {"userType", 0}}.dump();
    }
    fs::path dir;
    std::string service;
    devserver::testing::DevServerProcess server;
    std::unique_ptr<Peer> ann, bob;
};

TEST_F(ModulesAcrossProcesses, OneSharesTheScreenWhileTheOtherSeesIt) {
    ASSERT_EQ(ann->Run({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 3}}), 0);
    auto started = bob->Event("shareStart", [&](const json& j) { return j.value("uid", 0u) == ann->uid; });
    ASSERT_TRUE(started) << "Bob never saw Ann's share";
    ASSERT_EQ(bob->Run({{"op", "shareSubscribe"}, {"uid", ann->uid}}), 0);
    auto frame = bob->Event("shareFirstFrame", [&](const json& j) { return j.value("uid", 0u) == ann->uid; }, 30000);
    ASSERT_TRUE(frame) << "no picture of Ann's screen reached Bob";
    EXPECT_GT(frame->value("width", 0), 0);
    EXPECT_EQ(ann->Run({{"op", "shareStop"}}), 0);
    EXPECT_TRUE(bob->Event("shareStop", [&](const json& j) { return j.value("uid", 0u) == ann->uid; }));
    EXPECT_NE(ann->Run({{"op", "shareStop"}}), 0) << "stopping a share that is not running is refused";
}

TEST_F(ModulesAcrossProcesses, AWhiteboardOpenedAndDrawnOnByOneIsSeenByTheOther) {
    json opened = ann->Call({{"op", "wbOpen"}, {"name", "plan"}});
    ASSERT_EQ(opened.value("ret", -1), 0) << opened.dump();
    const uint64_t id = opened.value("id", uint64_t{0});
    ASSERT_NE(id, 0u);
    auto added = bob->Event("whiteboardAdd", [&](const json& j) { return j.value("id", uint64_t{0}) == id; });
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value("uid", 0u), ann->uid);
    EXPECT_EQ(added->value("name", ""), "plan");
    ASSERT_EQ(bob->Run({{"op", "wbShow"}, {"id", id}}), 0);
    ASSERT_EQ(ann->Run({{"op", "wbDraw"}, {"uid", ann->uid}, {"points", {{10, 10}, {20, 30}, {40, 35}}}}), 0);
    auto stroke = bob->Event("strokeAdd", [&](const json& j) {
        return j.value("doc", uint64_t{0}) == id && j.value("uid", 0u) == ann->uid;
    });
    ASSERT_TRUE(stroke) << "Bob never saw Ann's stroke";
    json list = bob->Call({{"op", "wbList"}});
    EXPECT_EQ(list.value("ret", -1), 0);
    EXPECT_EQ(list["ids"], json::array({id}));
    // Bad arguments are refused with an error, nothing drawn.
    EXPECT_EQ(ann->Run({{"op", "wbDraw"}, {"uid", ann->uid}, {"points", {{1, "x"}}}}), 3);
    EXPECT_TRUE(ann->Call({{"op", "wbShow"}, {"id", "seven"}}).contains("error"));
}

TEST_F(ModulesAcrossProcesses, ARecordingStartedThroughTheMeetingCoreProducesItsFile) {
    ASSERT_EQ(ann->Run({{"op", "recordStart"}, {"profile", ""}, {"layout", 1}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) ASSERT_TRUE(p->Event("svrRecordStart", [](const json&) { return true; }));
    EXPECT_NE(ann->Run({{"op", "recordStart"}, {"profile", ""}, {"layout", 1}}), 0) << "already recording";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(bob->Run({{"op", "recordStop"}}), 0);
    for (Peer* p : {ann.get(), bob.get()}) ASSERT_TRUE(p->Event("svrRecordStop", [](const json&) { return true; }));
    json list;
    for (int i = 0; i < 50; ++i) {
        RestClient::Response r =
            RestClient::get("http://127.0.0.1:" + std::to_string(server.Port("record")) + "/recordings");
        list = json::parse(r.body, nullptr, false);
        if (list.is_array() && !list.empty() && list[0].value("size", 0) > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(list.is_array() && list.size() == 1u) << list;
    const fs::path file = dir / "data" / "recordings" / list[0].value("name", "");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_GT(fs::file_size(file), 0u);
}

TEST_F(ModulesAcrossProcesses, DevicesAreListedAndSelectedThroughTheCores) {
    json devices = ann->Call({{"op", "devices"}});
    ASSERT_EQ(devices.value("ret", -1), 0) << devices.dump();
    ASSERT_TRUE(devices["record"].is_array());
    ASSERT_TRUE(devices["playback"].is_array());
    ASSERT_TRUE(devices["cameras"].is_array());
    if (!devices["record"].empty()) {
        const std::string mic = devices["record"][0].value("id", "");
        EXPECT_EQ(ann->Run({{"op", "selectRecord"}, {"deviceId", mic}}), 0);
        EXPECT_EQ(ann->Call({{"op", "devices"}}).value("selectedRecord", ""), mic);
    }
    EXPECT_NE(ann->Run({{"op", "selectRecord"}, {"deviceId", "no-such-microphone"}}), 0);
    if (!devices["cameras"].empty()) {
        const std::string cam = devices["cameras"][0].value("id", "");
        EXPECT_EQ(ann->Run({{"op", "selectCamera"}, {"deviceId", cam}, {"sourceId", "cam0"}, {"name", "Front"}}), 0);
        EXPECT_EQ(ann->Run({{"op", "selectCamera"}, {"deviceId", cam}, {"name", "Front"}}), 0);
    }
    EXPECT_TRUE(ann->Call({{"op", "selectRecord"}, {"deviceId", 7}}).contains("error"));
}

}  // namespace
