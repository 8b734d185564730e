// Three dravon_peer processes in one meeting of the devserver's meeting service: the roster a late joiner
// sees, a rename and a kick-out by the host, host commands of an ordinary participant that change nothing,
// chat with the channel's sender, application data in both forms and statistics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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

constexpr const char* kSiteKey = "site-roster";

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;
    Peer(const fs::path& dir, const std::string& name, const std::string& service) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    int Run(const json& cmd, int timeoutMs = 15000) {
        const size_t from = process->Lines().size();
        if (!process->Send(cmd)) return -999;
        auto line = process->WaitFor(
            [&](const json& j) { return j.value("op", "") == cmd.value("op", "") && j.contains("ret"); }, timeoutMs,
            from);
        return line ? line->value("ret", -999) : -999;
    }
    // The first event `ev` for which `match` holds.
    std::optional<json> Event(const std::string& ev, const std::function<bool(const json&)>& match = nullptr,
                              int timeoutMs = 20000) {
        return process->WaitFor(
            [&](const json& j) { return j.is_object() && j.value("ev", "") == ev && (!match || match(j)); }, timeoutMs);
    }
    size_t Count(const std::string& ev) {
        size_t n = 0;
        for (const auto& j : process->Lines()) n += j.is_object() && j.value("ev", "") == ev;
        return n;
    }
    // Joins the meeting through the service and waits until the room is ready.
    void Join(uint64_t meetingId, const std::string& name) {
        ASSERT_TRUE(process->WaitForOp("init", 30000));
        ASSERT_EQ(Run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}}), 0);
        auto joined = Event("joinMeeting");
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->value("result", -1), 0) << joined->dump();
        uid = joined->value("uid", 0u);
        ASSERT_NE(uid, 0u);
        ASSERT_TRUE(Event("meetingReady"));
    }
};

bool HasMeetingService(const std::string& base) {
    RestClient::Response r = RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, "{}");
    return r.code > 0 && r.code != 404;
}

TEST(RosterEndToEndTest, HostCommandsChatAndApplicationDataBetweenThreeParticipants) {
    mtgtest::TempHome home{"mtg_roster_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

    Peer hanna(home.path, "hanna", service);
    ASSERT_TRUE(hanna->WaitForOp("init", 30000));
    ASSERT_EQ(hanna.Run({{"op", "create"}, {"topic", "Roster"}, {"displayName", "hanna"}, {"userName", "hanna"}}), 0);
    auto created = hanna.Event("createMeeting");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->value("result", -1), 0) << created->dump();
    const uint64_t meetingId = created->value("meetingId", uint64_t{0});
    ASSERT_NO_FATAL_FAILURE(hanna.Join(meetingId, "hanna"));
    ASSERT_EQ(hanna.Run({{"op", "stats"}, {"on", true}}), 0);

    Peer ann(home.path, "ann", service);
    ASSERT_NO_FATAL_FAILURE(ann.Join(meetingId, "ann"));
    // A late joiner sees who is there, with the user names their roster data carries.
    Peer bob(home.path, "bob", service);
    ASSERT_NO_FATAL_FAILURE(bob.Join(meetingId, "bob"));
    for (auto [name, uid] : {std::pair{"hanna", hanna.uid}, {"ann", ann.uid}}) {
        auto seen = bob.Event("userJoin", [&, want = uid](const json& j) { return j.value("uid", 0u) == want; });
        ASSERT_TRUE(seen) << name;
        EXPECT_EQ(seen->value("userName", ""), name);
    }
    ASSERT_TRUE(hanna.Event("userJoin", [&](const json& j) { return j.value("uid", 0u) == bob.uid; }));
    ASSERT_TRUE(ann.Event("userJoin", [&](const json& j) { return j.value("uid", 0u) == bob.uid; }));

    // An ordinary participant may not command: its own core refuses, and commands it forges anyway are
    // dropped by the receiver.
    EXPECT_EQ(ann.Run({{"op", "kickout"}, {"uid", hanna.uid}}), 10000);
    EXPECT_EQ(ann.Run({{"op", "rename"}, {"uid", hanna.uid}, {"name", "Pwned"}}), 10000);
    EXPECT_EQ(ann.Run({{"op", "peerRaw"}, {"uid", hanna.uid}, {"json", R"({"msgId":1})"}}), 0);
    EXPECT_EQ(ann.Run({{"op", "peerRaw"}, {"uid", hanna.uid}, {"json", R"({"dn":"Pwned","msgId":10})"}}), 0);
    // A chat forged with the host's uid and name arrives as Ann's.
    EXPECT_EQ(ann.Run({{"op", "peerRaw"},
                       {"uid", bob.uid},
                       {"json", json{{"msg", "forged"}, {"msgId", 19}, {"sid", hanna.uid}, {"sn", "hanna"}}.dump()}}),
              0);
    auto forged = bob.Event("chat", [](const json& j) { return j.value("text", "") == "forged"; });
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->value("sender", 0u), ann.uid);
    EXPECT_EQ(forged->value("senderName", ""), "ann");

    // Chat and application data from Ann to Bob.
    EXPECT_EQ(ann.Run({{"op", "chat"}, {"uid", bob.uid}, {"name", "bob"}, {"text", "hello bob"}}), 0);
    auto chat = bob.Event("chat", [](const json& j) { return j.value("text", "") == "hello bob"; });
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->value("sender", 0u), ann.uid);
    EXPECT_EQ(chat->value("receiver", 0u), bob.uid);
    EXPECT_EQ(chat->value("receiverName", ""), "bob");
    EXPECT_GT(chat->value("timestamp", 0u), 1600000000u);
    EXPECT_EQ(ann.Run({{"op", "message"}, {"uid", bob.uid}, {"text", "hi"}}), 0);
    EXPECT_EQ(ann.Run({{"op", "message"}, {"uid", bob.uid}, {"bytes", {0, 255, 1}}}), 0);
    auto text = bob.Event("message", [](const json& j) { return j.contains("bytes") && j["bytes"] == json({'h', 'i', 0}); });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value("sender", 0u), ann.uid);
    EXPECT_EQ((*text)["bytes"], json({'h', 'i', 0}));
    auto bytes = bob.Event("message", [](const json& j) { return j.contains("bytes") && j["bytes"] == json({0, 255, 1}); });
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->value("sender", 0u), ann.uid);

    // The host renames Ann: Ann renames herself and everybody sees the new name.
    EXPECT_EQ(hanna.Run({{"op", "rename"}, {"uid", ann.uid}, {"name", "Annie"}}), 0);
    auto renamed = ann.Event("modifyDisplayName", [&](const json& j) { return j.value("uid", 0u) == ann.uid; });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->value("old", ""), "ann");
    EXPECT_EQ(renamed->value("new", ""), "Annie");
    for (Peer* p : {&hanna, &bob}) {
        auto seen = p->Event("modifyDisplayName", [&](const json& j) { return j.value("uid", 0u) == ann.uid; });
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->value("new", ""), "Annie");
    }

    // The host kicks Bob out: Bob leaves with 209, the others see him go.
    EXPECT_EQ(hanna.Run({{"op", "kickout"}, {"uid", bob.uid}}), 0);
    auto left = bob.Event("leaveMeeting");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("reason", -1), 209);
    ASSERT_TRUE(hanna.Event("userLeave", [&](const json& j) { return j.value("uid", 0u) == bob.uid; }));
    ASSERT_TRUE(ann.Event("userLeave", [&](const json& j) { return j.value("uid", 0u) == bob.uid; }));

    // Ann's forged kick-out and rename of the host changed nothing: the host is still in, under its name.
    EXPECT_EQ(hanna.Count("leaveMeeting"), 0u);
    EXPECT_FALSE(hanna.process->WaitFor(
        [&](const json& j) { return j.value("ev", "") == "modifyDisplayName" && j.value("uid", 0u) == hanna.uid; }, 10));
    EXPECT_EQ(ann.Count("modifyDisplayName") + bob.Count("modifyDisplayName"), 2u);  // Ann's rename only

    {
        std::ifstream in(home.path / "hanna.err");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("kickout refused"), std::string::npos) << log.size();
        EXPECT_NE(log.find("host command dropped"), std::string::npos) << log.size();
    }
    // Statistics reached the host's observer.
    EXPECT_TRUE(hanna.Event("stats", nullptr, 30000));

    for (Peer* p : {&hanna, &ann, &bob}) {
        ASSERT_EQ(p->Run({{"op", "quit"}}), 0);
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

}  // namespace
