// The meeting lock, the host password, the lock screen, the sorted user list and the live layout across
// processes: dravon_peer participants of a meeting made through the devserver's meeting service, with an
// assistant and a live user chosen at creation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-classroom";

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    std::string name;
    uint32_t uid = 0;
    Peer(const fs::path& dir, const std::string& name_, const std::string& service) : name(name_) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    ~Peer() {
        if (!process) return;
        Answer({{"op", "quit"}}, 5000);
        process->WaitExit();
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    std::optional<json> Answer(const json& cmd, int timeoutMs = 15000) { return process->Answer(cmd, timeoutMs); }
    int Edu(json cmd) {
        cmd["op"] = "edu";
        auto a = Answer(cmd);
        return a ? a->value("ret", -999) : -999;
    }
    json State() {
        auto a = Answer({{"op", "ctrl"}, {"call", "state"}});
        return a ? *a : json();
    }
    std::optional<json> EventWhere(const std::string& ev, const std::function<bool(const json&)>& match,
                                   size_t from = 0, int timeoutMs = 15000) {
        return process->WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, timeoutMs, from);
    }
    size_t Count(const std::string& ev, size_t from = 0) {
        size_t n = 0;
        const auto lines = process->Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("ev", "") == ev) ++n;
        return n;
    }
    // The join's result (0 joined and ready).
    int Join(uint64_t meetingId) {
        const size_t from = process->Lines().size();
        auto a = Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}});
        if (!a || a->value("ret", -1) != 0) return -1;
        auto joined = process->WaitFor([](const json& j) { return j.value("ev", "") == "joinMeeting"; }, 20000, from);
        if (!joined) return -2;
        if (joined->value("result", -1) != 0) return joined->value("result", -1);
        uid = joined->value("uid", 0u);
        return process->WaitFor([](const json& j) { return j.value("ev", "") == "meetingReady"; }, 20000, from) ? 0
                                                                                                               : -3;
    }
};

bool HasMeetingService(const std::string& base) {
    RestClient::Response r = RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, "{}");
    return r.code > 0 && r.code != 404;
}

// A meeting whose host is "hanna", with the user types given by user name; `hostPwd` gets the host password
// the service tells its creator.
uint64_t CreateMeeting(const std::string& service, const json& userTypes, std::string* hostPwd = nullptr) {
    mtg::MtgCreateMeetingParams p;
    p.userName = "hanna";
    p.userDisplayName = "hanna";
    p.meetingTopic = "Class";
    json body = json::parse(mtg::MtgJsonCreateMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), p));
    body["userTypes"] = userTypes;
    RestClient::Response r = RestClient::post(service + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, body.dump());
    json reply = json::parse(r.body, nullptr, false);
    if (!reply.is_object() || reply.value("code", 0) != 200) return 0;
    if (hostPwd) *hostPwd = reply.value("hostPwd", "");
    return reply.value("meetingId", uint64_t{0});
}

std::string Base(const devserver::testing::DevServerProcess& server) {
    return "http://127.0.0.1:" + std::to_string(server.Port("http"));
}

}  // namespace

TEST(MtgClassroomAcrossProcesses, LockHostPasswordAndForgedLockScreen) {
    mtgtest::TempHome dir{"mtg_classroom_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir.path / "data").string()})) << server.Error();
    const std::string service = Base(server);
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";
    std::string pwd;
    const uint64_t meetingId = CreateMeeting(service, {{"asa", 2}}, &pwd);
    ASSERT_NE(meetingId, 0u);

    Peer host(dir.path, "hanna", service), ann(dir.path, "ann", service), asa(dir.path, "asa", service);
    for (Peer* p : {&host, &ann, &asa}) ASSERT_TRUE((*p)->WaitForOp("init", 30000));
    ASSERT_EQ(host.Join(meetingId), 0);
    ASSERT_TRUE(host.EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == host.uid; }));
    ASSERT_EQ(ann.Join(meetingId), 0);
    ASSERT_EQ(asa.Join(meetingId), 0);

    // The host locks the meeting: everyone sees the lock bit, a newcomer is refused.
    const size_t annFrom = ann->Lines().size(), asaFrom = asa->Lines().size();
    ASSERT_EQ(host.Edu({{"call", "lockMeeting"}}), 0);
    ASSERT_TRUE(host.EventWhere("lockMeeting", [](const json& j) { return j.value("result", -1) == 0; }));
    for (auto [p, from] : {std::pair{&host, size_t{0}}, std::pair{&ann, annFrom}, std::pair{&asa, asaFrom}})
        EXPECT_TRUE(p->EventWhere("lockMeetingStatus", [](const json& j) { return j.value("locked", false); }, from))
            << p->name;
    // An ordinary participant may not unlock it.
    EXPECT_EQ(ann.Edu({{"call", "unlockMeeting"}}), 10000);
    {
        Peer neo(dir.path, "neo", service);
        ASSERT_TRUE(neo->WaitForOp("init", 30000));
        EXPECT_NE(neo.Join(meetingId), 0);
    }
    // The assistant unlocks it: the newcomer gets in.
    ASSERT_EQ(asa.Edu({{"call", "unlockMeeting"}}), 0);
    for (Peer* p : {&host, &ann, &asa})
        EXPECT_TRUE(p->EventWhere("lockMeetingStatus", [](const json& j) { return !j.value("locked", true); }))
            << p->name;
    Peer neo(dir.path, "neo", service);
    ASSERT_TRUE(neo->WaitForOp("init", 30000));
    ASSERT_EQ(neo.Join(meetingId), 0);

    // An ordinary participant's lock screen: refused before it is sent; written past the check, ignored by
    // all. The host's chat permission, written after it, shows that it was handled.
    EXPECT_EQ(ann.Edu({{"call", "lockScreen"}, {"lock", true}}), 10000);
    const size_t marks[] = {host->Lines().size(), ann->Lines().size(), asa->Lines().size(), neo->Lines().size()};
    auto forged = ann.Answer({{"op", "recordRaw"}, {"path", "/Mtg/LockScreen"}, {"type", 13}, {"json", {{"lock", true}}}});
    ASSERT_TRUE(forged);
    ASSERT_EQ(forged->value("ret", -1), 0) << forged->dump();
    ASSERT_EQ(host.Edu({{"call", "setChatPermission"}, {"permission", 2}}), 0);
    {
        size_t i = 0;
        for (Peer* p : {&host, &ann, &asa, &neo}) {
            SCOPED_TRACE(p->name);
            ASSERT_TRUE(p->EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 2; },
                                      marks[i]));
            EXPECT_EQ(p->Count("lockScreen", marks[i]), 0u);
            ++i;
        }
    }
    // The host's own lock screen reaches everyone.
    ASSERT_EQ(host.Edu({{"call", "lockScreen"}, {"lock", true}}), 0);
    for (Peer* p : {&ann, &asa, &neo})
        EXPECT_TRUE(p->EventWhere("lockScreen", [](const json& j) { return j.value("lock", false); })) << p->name;

    // A participant who was told the host password (as its creator was) takes the host role; the others
    // accept the new host.
    ASSERT_FALSE(pwd.empty());
    EXPECT_EQ(neo.Edu({{"call", "checkHostPwd"}, {"password", "wrong"}}), 0);
    ASSERT_TRUE(neo.EventWhere("checkHostPwdResult", [](const json& j) { return j.value("result", 0) != 0; }));
    const size_t hostFrom = host->Lines().size();
    auto param = [](Peer& p, const char* key) {
        auto a = p.Answer({{"op", "ctrl"}, {"call", "param"}, {"key", key}});
        return a && a->value("found", false) ? a->value("value", "") : std::string("(none)");
    };
    ASSERT_EQ(param(ann, "meetingTopic"), "Class");
    ASSERT_EQ(ann.Edu({{"call", "checkHostPwd"}, {"password", pwd}}), 0);
    ASSERT_TRUE(ann.EventWhere("checkHostPwdResult", [](const json& j) { return j.value("result", -1) == 0; }));
    for (Peer* p : {&host, &ann, &asa, &neo})
        ASSERT_TRUE(p->EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == ann.uid; },
                                  p == &host ? hostFrom : 0, 30000))
            << p->name << " " << p->State().dump();
    // Joining again with the host key is the same meeting to ann's application: one join, one ready, one
    // join of each other participant, no leave; the topic of the first join stays.
    EXPECT_EQ(ann.Count("joinMeeting"), 1u);
    EXPECT_EQ(ann.Count("meetingReady"), 1u);
    EXPECT_EQ(ann.Count("leaveMeeting"), 0u);
    for (Peer* p : {&host, &asa, &neo}) {
        size_t joins = 0;
        for (const auto& line : ann->Lines())
            if (line.value("ev", "") == "userJoin" && line.value("uid", 0u) == p->uid) ++joins;
        EXPECT_EQ(joins, 1u) << p->name;
    }
    EXPECT_EQ(param(ann, "meetingTopic"), "Class");
    EXPECT_EQ(param(ann, "isHost"), "1");
    // As host it may now lock the meeting, for the service as well; the others still may not.
    EXPECT_EQ(ann.Edu({{"call", "lockMeeting"}}), 0);
    EXPECT_TRUE(ann.EventWhere("lockMeeting", [](const json& j) { return j.value("result", -1) == 0; }));
    EXPECT_EQ(neo.Edu({{"call", "lockScreen"}, {"lock", false}}), 10000);

    // The previous host is host no more, to the servers as to everyone: it learns it from the new host's
    // record, its own host-only calls are refused before they are sent, and what it writes past that check
    // (the host record naming itself, the lock screen, the chat permission) is dropped by every peer. The
    // host's chat permission written after it shows that it was handled.
    EXPECT_TRUE(host.EventWhere("modifyHost", [&](const json& j) {
        return j.value("old", 0u) == host.uid && j.value("new", 0u) == ann.uid;
    }));
    EXPECT_EQ(host.Edu({{"call", "lockScreen"}, {"lock", false}}), 10000);
    EXPECT_EQ(host.Edu({{"call", "unlockMeeting"}}), 10000);
    const size_t after[] = {host->Lines().size(), ann->Lines().size(), asa->Lines().size(), neo->Lines().size()};
    auto setHost = host.Answer({{"op", "ctrl"}, {"call", "setHost"}, {"uid", host.uid}});
    ASSERT_TRUE(setHost);
    ASSERT_EQ(setHost->value("ret", -1), 0) << setHost->dump();
    for (auto [path, type, body] : {std::tuple{"/Mtg/LockScreen", 13, json{{"lock", false}}},
                                    std::tuple{"/Mtg/ChatPermission", 14, json{{"p", 5}}}}) {
        auto forged = host.Answer({{"op", "recordRaw"}, {"path", path}, {"type", type}, {"json", body}});
        ASSERT_TRUE(forged);
        ASSERT_EQ(forged->value("ret", -1), 0) << forged->dump();
    }
    ASSERT_EQ(ann.Edu({{"call", "setChatPermission"}, {"permission", 3}}), 0);
    {
        size_t i = 0;
        for (Peer* p : {&host, &ann, &asa, &neo}) {
            SCOPED_TRACE(p->name);
            ASSERT_TRUE(p->EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 3; },
                                      after[i], 30000));
            EXPECT_EQ(p->Count("modifyHost", after[i]), 0u) << p->State().dump();
            EXPECT_EQ(p->Count("lockScreen", after[i]), 0u);
            EXPECT_FALSE(p->EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 5; },
                                       after[i], 0));
            EXPECT_EQ(p->State().value("host", 0u), ann.uid);
            ++i;
        }
    }
    // Nor do its host commands count: a kick-out is refused before it goes, and one sent past that check is
    // dropped by the receiver (the application data sent after it shows that it was handled).
    const size_t neoFrom = neo->Lines().size();
    auto run = [](Peer& p, const json& cmd) {
        auto a = p.Answer(cmd);
        return a ? a->value("ret", -999) : -999;
    };
    EXPECT_EQ(run(host, {{"op", "kickout"}, {"uid", neo.uid}}), 10000);
    EXPECT_EQ(run(host, {{"op", "peerRaw"}, {"uid", neo.uid}, {"json", R"({"msgId":1})"}}), 0);
    EXPECT_EQ(run(host, {{"op", "message"}, {"uid", neo.uid}, {"text", "still here?"}}), 0);
    ASSERT_TRUE(neo.EventWhere("message", [&](const json& j) { return j.value("sender", 0u) == host.uid; }, neoFrom));
    EXPECT_FALSE(neo.EventWhere("leaveMeeting", [](const json&) { return true; }, neoFrom, 1000));
}

TEST(MtgClassroomAcrossProcesses, SortedListAcrossARestartAndTheLiveLayout) {
    mtgtest::TempHome dir{"mtg_classroom_"};
    const std::string data = (dir.path / "data").string();
    auto server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--data-dir", data})) << server->Error();
    std::string service = Base(*server);
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";
    const uint64_t meetingId = CreateMeeting(service, {{"asa", 2}, {"liv", 3}});
    ASSERT_NE(meetingId, 0u);
    const json list = json::array({{{"userName", "asa"}, {"order", 1}}, {{"userName", "hanna"}, {"order", 2}}});

    {
        Peer host(dir.path, "hanna", service), ann(dir.path, "ann", service), liv(dir.path, "liv", service);
        for (Peer* p : {&host, &ann, &liv}) ASSERT_TRUE((*p)->WaitForOp("init", 30000));
        ASSERT_EQ(host.Join(meetingId), 0);
        ASSERT_TRUE(host.EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == host.uid; }));
        ASSERT_EQ(ann.Join(meetingId), 0);
        ASSERT_EQ(liv.Join(meetingId), 0);

        // The host's sorted list: stored by the service and shared with everyone.
        EXPECT_EQ(ann.Edu({{"call", "sendSortedUserList"}, {"list", list.dump()}}), 10000);
        ASSERT_EQ(host.Edu({{"call", "sendSortedUserList"}, {"list", list.dump()}}), 0);
        ASSERT_TRUE(host.EventWhere("sendSortedUserList", [](const json& j) { return j.value("result", -1) == 0; }));
        for (Peer* p : {&host, &ann, &liv})
            EXPECT_TRUE(p->EventWhere("querySortedUserList", [&](const json& j) {
                return json::parse(j.value("list", ""), nullptr, false) == list;
            })) << p->name;

        // The live layout: the live user adopts it as its synchronised layout, the others do not.
        const json layout = {{"layouts", json::array({{{"layout", json::array({{{"uid", ann.uid},
                                                                                  {"sourceId", "cam-ann"},
                                                                                  {"content", 0}}})}}})}};
        const size_t annFrom = ann->Lines().size();
        auto set = host.Answer({{"op", "liveLayout"}, {"json", layout.dump()}});
        ASSERT_TRUE(set);
        ASSERT_EQ(set->value("ret", -1), 0) << set->dump();
        auto followed = liv.EventWhere("modifyMeetingSyncLayout", [&](const json& j) {
            return j.contains("items") && j["items"].size() == 1 && j["items"][0].value("uid", 0u) == ann.uid;
        });
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->at("items")[0].value("sourceId", ""), "cam-ann");
        ASSERT_TRUE(ann.EventWhere("liveLayoutInfo", [](const json&) { return true; }, annFrom));
        EXPECT_EQ(ann.Count("modifyMeetingSyncLayout", annFrom), 0u);
    }

    // The devserver restarts on the same data: an assistant joining the new conference reads the list back
    // from the service and shares it.
    server.reset();
    server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--data-dir", data})) << server->Error();
    service = Base(*server);
    Peer asa(dir.path, "asa", service), ann(dir.path, "ann2", service);
    ASSERT_TRUE(asa->WaitForOp("init", 30000));
    ASSERT_TRUE(ann->WaitForOp("init", 30000));
    ASSERT_EQ(ann.Join(meetingId), 0);
    ASSERT_EQ(asa.Join(meetingId), 0);
    for (Peer* p : {&asa, &ann})
        EXPECT_TRUE(p->EventWhere("querySortedUserList", [&](const json& j) {
            return json::parse(j.value("list", ""), nullptr, false) == list;
        })) << p->name;
}
