// Meeting rights across processes: dravon_peer participants of a meeting made through the devserver's meeting
// service, one of them an ordinary participant writing what only the host or an assistant may write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Site key given to each peer process as --site-key and used to sign the meeting-creation request,
// so the peers and the meeting they join are on one site.
constexpr const char* kSiteKey = "site-security";

// One dravon_peer process per participant: commands go out as JSON through Answer, and its events
// come back as the parsed lines of its own .jsonl file, which the helpers search from a line index
// so that only events after a known point count.
struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    std::string name;
    // Stays 0 until Join copies it from the joinMeeting event.
    uint32_t uid = 0;
    // The peer writes events to NAME.jsonl and stderr to NAME.err in dir, so peers of one test
    // need different names or their files collide.
    Peer(const fs::path& dir, const std::string& name_, const std::string& service) : name(name_) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    // Sends quit with a 5-second wait and then waits for the exit; the answer is not checked, so a
    // peer that no longer answers still reaches WaitExit.
    ~Peer() {
        if (!process) return;
        Answer({{"op", "quit"}}, 5000);
        process->WaitExit();
    }
    // Gives the tests the process helpers directly, as in (*p)->WaitForOp or neo->WaitForOp.
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    std::optional<json> Answer(const json& cmd, int timeoutMs = 15000) { return process->Answer(cmd, timeoutMs); }
    // Forces op to "edu" on the caller's command and returns the answer's ret, or -999 when no
    // answer came within the default 15 seconds or it had no ret.
    int Edu(json cmd) {
        cmd["op"] = "edu";
        auto a = Answer(cmd);
        return a ? a->value("ret", -999) : -999;
    }
    // Has the peer write a record at path with the given type and JSON body through the recordRaw
    // op; ret 0 means this peer wrote it, not that other participants act on it.
    int Raw(const std::string& path, int type, const json& record) {
        auto a = Answer({{"op", "recordRaw"}, {"path", path}, {"type", type}, {"json", record}});
        return a ? a->value("ret", -999) : -999;
    }
    // Waits for an event named ev that also satisfies match, scanning lines from index from; with
    // the default 0, events logged before the call also satisfy it.
    std::optional<json> EventWhere(const std::string& ev, const std::function<bool(const json&)>& match,
                                   size_t from = 0, int timeoutMs = 20000) {
        return process->WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, timeoutMs, from);
    }
    // Counts matching lines already logged without waiting, so a count of 0 only means something
    // once a later event has been seen.
    size_t Count(const std::string& ev, size_t from = 0) {
        size_t n = 0;
        const auto lines = process->Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("ev", "") == ev) ++n;
        return n;
    }
    // Returns 0 once meetingReady follows; -1 when the join op fails or answers a nonzero ret, -2
    // without a joinMeeting event in 20 s, that event's own nonzero result, or -3 without
    // meetingReady.
    int Join(uint64_t meetingId) {
        // Line count taken before the join is sent, so events logged earlier cannot satisfy the
        // waits below.
        const size_t from = process->Lines().size();
        auto a = Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}});
        if (!a || a->value("ret", -1) != 0) return -1;
        auto joined = process->WaitFor([](const json& j) { return j.value("ev", "") == "joinMeeting"; }, 20000, from);
        if (!joined) return -2;
        if (joined->value("result", -1) != 0) return joined->value("result", -1);
        // Set before waiting for meetingReady, so callers can compare it with the uids in
        // modifyHost events.
        uid = joined->value("uid", 0u);
        return process->WaitFor([](const json& j) { return j.value("ev", "") == "meetingReady"; }, 20000, from) ? 0
                                                                                                               : -3;
    }
};

// Creates a meeting over the devserver's REST API with a request signed from kSiteKey and the
// local time; returns the meeting id, or 0 when the reply is not a JSON object with code 200.
uint64_t CreateMeeting(const std::string& service, std::string* hostPwd = nullptr) {
    mtg::MtgCreateMeetingParams p;
    p.userName = "hanna";
    p.userDisplayName = "hanna";
    p.meetingTopic = "Rights";
    RestClient::Response r = RestClient::post(service + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType,
                                              mtg::MtgJsonCreateMeeting(mtg::MtgSign(kSiteKey, mtg::MtgLocalTime()), p));
    // Parsing without exceptions turns a malformed body into a discarded value that fails
    // is_object, so the function returns 0 instead of throwing.
    json reply = json::parse(r.body, nullptr, false);
    if (!reply.is_object() || reply.value("code", 0) != 200) return 0;
    if (hostPwd) *hostPwd = reply.value("hostPwd", "");
    return reply.value("meetingId", uint64_t{0});
}

}  // namespace

// Classroom records an ordinary participant forged past its own client's check: ignored by those present and
// by every later joiner (its snapshot meets the same writer rule); the host's records reach the late joiner.
TEST(MtgSecurityAcrossProcesses, ForgedClassroomRecordsReachNoLateJoiner) {
    mtgtest::TempHome dir{"mtg_security_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir.path / "data").string()})) << server.Error();
    // Uses the port the server reports for its http listener, since no port was given to Start.
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const uint64_t meetingId = CreateMeeting(service);
    ASSERT_NE(meetingId, 0u);

    Peer host(dir.path, "hanna", service), ann(dir.path, "ann", service);
    for (Peer* p : {&host, &ann}) ASSERT_TRUE((*p)->WaitForOp("init", 30000));
    ASSERT_EQ(host.Join(meetingId), 0);
    // hanna created the meeting; waiting for a modifyHost naming her uid makes sure she holds the
    // host role before ann writes anything.
    ASSERT_TRUE(host.EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == host.uid; }));
    ASSERT_EQ(ann.Join(meetingId), 0);

    // Ann's forgeries: a lock screen, a call roll naming a page of hers, a lesson state.
    ASSERT_EQ(ann.Raw("/Mtg/LockScreen", 13, {{"lock", true}}), 0);
    // suid names the host, so this record claims to come from the host; it has to be rejected for
    // who wrote it, not for its content.
    ASSERT_EQ(ann.Raw("/Mtg/CallRoll", 10, {{"state", 2}, {"hu", "https://evil.invalid/h"}, {"au", "https://evil.invalid/a"},
                                            {"suid", host.uid}}),
              0);
    ASSERT_EQ(ann.Raw("/Mtg/MtgState", 12, {{"state", 1}, {"ts", 77}}), 0);
    // The host's own record, written after them: once it is seen, the forgeries were handled.
    ASSERT_EQ(host.Edu({{"call", "setChatPermission"}, {"permission", 2}}), 0);
    ASSERT_TRUE(host.EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 2; }));
    // Checked only after chatPermission arrived, because ann's records were written before the
    // host's.
    for (const char* ev : {"lockScreen", "callRollStart", "meetingState"}) EXPECT_EQ(host.Count(ev), 0u) << ev;

    // neo starts only after the forgeries, so it learns the meeting's records from what it
    // receives on joining.
    Peer neo(dir.path, "neo", service);
    ASSERT_TRUE(neo->WaitForOp("init", 30000));
    ASSERT_EQ(neo.Join(meetingId), 0);
    ASSERT_TRUE(neo.EventWhere("chatPermission", [](const json& j) { return j.value("permission", 0) == 2; }))
        << "the host's record reaches the late joiner";
    for (const char* ev : {"lockScreen", "callRollStart", "callRollHostOpen", "meetingState"})
        EXPECT_EQ(neo.Count(ev), 0u) << ev;
}

// The host role moved with the host password; the devserver is then killed and started again on its ports and
// data folder, more than once. Both meeting cores rejoin and keep the host the servers vouch for: the demoted
// creator's stale claim from its first meeting token never takes the role back.
TEST(MtgSecurityAcrossProcesses, ADemotedHostIsNotHostAgainAfterARestart) {
    mtgtest::TempHome dir{"mtg_security_"};
    // The data folder and media key file are passed on every start, so the restarted server reads
    // the same stored state.
    const std::vector<std::string> keep{"--data-dir", (dir.path / "data").string(), "--media-key-file",
                                        (dir.path / "media.key").string()};
    devserver::testing::DevServerProcess server;
    // Seeded from pid and time so that runs in parallel tend to try different ports.
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    int port = 0;
    // Up to 20 random ports; the first one the server starts on is kept and reused on each
    // restart, because the peers reconnect to the same address.
    for (int i = 0; i < 20 && port == 0; ++i) {
        // pick() % 12000 is in 0..11999, so candidates lie in 20000..31999.
        const int candidate = 20000 + static_cast<int>(pick() % 12000);  // below the ephemeral ports
        std::vector<std::string> args{"--port", std::to_string(candidate)};
        args.insert(args.end(), keep.begin(), keep.end());
        if (server.Start(args)) port = candidate;
    }
    ASSERT_NE(port, 0) << server.Error();
    std::vector<std::string> args{"--port", std::to_string(port)};
    args.insert(args.end(), keep.begin(), keep.end());
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    std::string hostPwd;
    const uint64_t meetingId = CreateMeeting(service, &hostPwd);
    ASSERT_NE(meetingId, 0u);

    Peer hanna(dir.path, "hanna", service), gil(dir.path, "gil", service);
    for (Peer* p : {&hanna, &gil}) ASSERT_TRUE((*p)->WaitForOp("init", 30000));
    ASSERT_EQ(hanna.Join(meetingId), 0);
    ASSERT_EQ(gil.Join(meetingId), 0);
    // gil, an ordinary participant, takes the host role with the password returned when the
    // meeting was created.
    ASSERT_EQ(gil.Edu({{"call", "checkHostPwd"}, {"password", hostPwd}}), 0);
    ASSERT_TRUE(gil.EventWhere("checkHostPwdResult", [](const json& j) { return j.value("result", -1) == 0; }));
    for (Peer* p : {&hanna, &gil})
        ASSERT_TRUE(p->EventWhere("modifyHost", [&](const json& j) { return j.value("new", 0u) == gil.uid; }, 0, 30000))
            << p->name;

    // Reads the host uid from the peer's control state; 0 when no answer comes or the answer has
    // no host field.
    auto hostOf = [](Peer& p) {
        auto a = p.Answer({{"op", "ctrl"}, {"call", "state"}});
        return a ? a->value("host", 0u) : 0u;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round + 1));
        // Both peers must report the disconnect before the restart, so the meetingReady awaited
        // next belongs to the rejoin.
        server.Kill();
        for (Peer* p : {&hanna, &gil}) ASSERT_TRUE((*p)->WaitForEvent("disconnect", 60000)) << p->name;
        const size_t hannaFrom = hanna->Lines().size(), gilFrom = gil->Lines().size();
        bool restarted = false;
        // Start is retried up to 50 times, 200 ms apart, about 10 seconds in all.
        for (int i = 0; i < 50 && !restarted; ++i) {
            restarted = server.Start(args);
            if (!restarted) usleep(200 * 1000);
        }
        ASSERT_TRUE(restarted) << server.Error();
        for (auto [p, from] : {std::pair{&hanna, hannaFrom}, std::pair{&gil, gilFrom}})
            ASSERT_TRUE(p->EventWhere("meetingReady", [](const json&) { return true; }, from, 60000)) << p->name;
        // Both settle on gil, and stay there.
        for (Peer* p : {&hanna, &gil}) {
            bool settled = false;
            // Polls up to 100 times at 100 ms, about 10 seconds, for the peer to report gil as
            // host.
            for (int i = 0; i < 100 && !settled; ++i) {
                settled = hostOf(*p) == gil.uid;
                if (!settled) usleep(100 * 1000);
            }
            EXPECT_TRUE(settled) << p->name << " sees host " << hostOf(*p);
        }
        // A second check after two more seconds catches a host change that arrives after the first
        // agreement.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (Peer* p : {&hanna, &gil}) EXPECT_EQ(hostOf(*p), gil.uid) << p->name;
        // The ex-host never claimed the role after the restart.
        const auto lines = hanna->Lines();
        // Starts at the index taken before the restart, so hanna's host events from the first
        // meeting are not counted.
        for (size_t i = hannaFrom; i < lines.size(); ++i) {
            const json& line = lines[i];
            EXPECT_FALSE(line.value("ev", "") == "modifyHost" && line.value("new", 0u) == hanna.uid) << line.dump();
        }
    }
}
