// Meeting rights across processes: dravon_peer participants of a meeting made through the devserver's meeting
// service, one of them an ordinary participant writing what only the host or an assistant may write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-security";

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
    int Raw(const std::string& path, int type, const json& record) {
        auto a = Answer({{"op", "recordRaw"}, {"path", path}, {"type", type}, {"json", record}});
        return a ? a->value("ret", -999) : -999;
    }
    std::optional<json> EventWhere(const std::string& ev, const std::function<bool(const json&)>& match,
                                   size_t from = 0, int timeoutMs = 20000) {
        return process->WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, timeoutMs, from);
    }
    size_t Count(const std::string& ev, size_t from = 0) {
        size_t n = 0;
        const auto lines = process->Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("ev", "") == ev) ++n;
        return n;
    }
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

uint64_t CreateMeeting(const std::string& service) {
    mtg::MtgCreateMeetingParams p;
    p.userName = "hanna";
    p.userDisplayName = "hanna";
    p.meetingTopic = "Rights";
    RestClient::Response r = RestClient::post(service + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType,
                                              mtg::MtgJsonCreateMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), p));
    json reply = json::parse(r.body, nullptr, false);
    if (!reply.is_object() || reply.value("code", 0) != 200) return 0;
    return reply.value("meetingId", uint64_t{0});
}

}  // namespace

// Classroom records an ordinary participant forged past its own client's check: ignored by those present and
// by every later joiner (its snapshot meets the same writer rule); the host's records reach the late joiner.
TEST(MtgSecurityAcrossProcesses, ForgedClassroomRecordsReachNoLateJoiner) {
    mtgtest::TempHome dir{"mtg_security_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir.path / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const uint64_t meetingId = CreateMeeting(service);
    ASSERT_NE(meetingId, 0u);

    Peer host(dir.path, "hanna", service), ann(dir.path, "ann", service);
    for (Peer* p : {&host, &ann}) ASSERT_TRUE((*p)->WaitForOp("init", 30000));
    ASSERT_EQ(host.Join(meetingId), 0);
    ASSERT_TRUE(host.EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == host.uid; }));
    ASSERT_EQ(ann.Join(meetingId), 0);

    // Ann's forgeries: a lock screen, a call roll naming a page of hers, a lesson state.
    ASSERT_EQ(ann.Raw("/Mtg/LockScreen", 13, {{"lock", true}}), 0);
    ASSERT_EQ(ann.Raw("/Mtg/CallRoll", 10, {{"state", 2}, {"hu", "https://evil.invalid/h"}, {"au", "https://evil.invalid/a"},
                                            {"suid", host.uid}}),
              0);
    ASSERT_EQ(ann.Raw("/Mtg/MtgState", 12, {{"state", 1}, {"ts", 77}}), 0);
    // The host's own record, written after them: once it is seen, the forgeries were handled.
    ASSERT_EQ(host.Edu({{"call", "setChatPermission"}, {"permission", 2}}), 0);
    ASSERT_TRUE(host.EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 2; }));
    for (const char* ev : {"lockScreen", "callRollStart", "meetingState"}) EXPECT_EQ(host.Count(ev), 0u) << ev;

    Peer neo(dir.path, "neo", service);
    ASSERT_TRUE(neo->WaitForOp("init", 30000));
    ASSERT_EQ(neo.Join(meetingId), 0);
    ASSERT_TRUE(neo.EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 2; }))
        << "the host's record reaches the late joiner";
    for (const char* ev : {"lockScreen", "callRollStart", "callRollHostOpen", "meetingState"})
        EXPECT_EQ(neo.Count(ev), 0u) << ev;
}
