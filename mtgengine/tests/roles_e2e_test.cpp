// Roles, layout and permissions across processes: dravon_peer participants of one meeting made through the
// devserver's meeting service. The creator takes the host, presenter and syncer roles when the meeting is
// ready, imposes its layout, hands the host role over; a participant's forged role records are ignored by
// everyone; a newcomer who joins after the host left still gets the records.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "TempHome.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/RestClient.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSiteKey = "site-roles";

struct Peer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;
    Peer(const fs::path& dir, const std::string& name, const std::string& service) {
        process = std::make_unique<mtgtest::DravonPeerProcess>(
            (dir / (name + ".jsonl")).string(),
            std::vector<std::string>{"--site-key", kSiteKey, "--server", service}, (dir / (name + ".err")).string());
    }
    mtgtest::DravonPeerProcess* operator->() { return process.get(); }
    std::optional<json> Answer(const json& cmd, int timeoutMs = 15000) { return process->Answer(cmd, timeoutMs); }
    int Ctrl(json cmd) {
        cmd["op"] = "ctrl";
        auto a = Answer(cmd);
        return a ? a->value("ret", -999) : -999;
    }
    json State() {
        auto a = Answer({{"op", "ctrl"}, {"call", "state"}});
        return a ? *a : json();
    }
    // Waits until the state matches (the records arrive through the server).
    bool StateWhere(const std::function<bool(const json&)>& match, int timeoutMs = 10000) {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            const json s = State();
            if (match(s)) return true;
            usleep(100 * 1000);
        }
        return false;
    }
    std::optional<json> EventWhere(const std::string& ev, const std::function<bool(const json&)>& match,
                                   size_t from = 0, int timeoutMs = 15000) {
        return process->WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, timeoutMs, from);
    }
    bool Join(uint64_t meetingId, const std::string& name) {
        auto a = Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}});
        if (!a || a->value("ret", -1) != 0) return false;
        auto joined = process->WaitForEvent("joinMeeting", 20000);
        if (!joined || joined->value("result", -1) != 0) return false;
        uid = joined->value("uid", 0u);
        return process->WaitForEvent("meetingReady", 20000).has_value();
    }
};

bool HasMeetingService(const std::string& base) {
    RestClient::Response r = RestClient::post(base + mtg::kMtgApiCreateMeeting, mtg::kMtgRestContentType, "{}");
    return r.code > 0 && r.code != 404;
}

// A devserver on a fixed port, so that it comes back where the clients look for it (as scripts/run.sh starts
// it again), with the same arguments.
struct RestartableServer {
    devserver::testing::DevServerProcess server;
    std::vector<std::string> args;
    int port = 0;
    bool StartOn(int p) {
        std::vector<std::string> all{"--port", std::to_string(p)};
        all.insert(all.end(), args.begin(), args.end());
        return server.Start(all);
    }
    // On a free port below the ephemeral ones.
    bool Start() {
        std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
        for (int i = 0; i < 20 && port == 0; ++i) {
            const int candidate = 20000 + static_cast<int>(pick() % 12000);
            if (StartOn(candidate)) port = candidate;
        }
        return port != 0;
    }
    // Again on its port (which the one before may still hold for a moment).
    bool Restart() {
        for (int i = 0; i < 50; ++i) {
            if (StartOn(port)) return true;
            usleep(200 * 1000);
        }
        return false;
    }
    std::string Service() const { return "http://127.0.0.1:" + std::to_string(server.Port("http")); }
};

// The host creates a meeting and joins it, then the guest joins. The meeting's id, 0 when one step failed.
uint64_t CreateAndJoin(Peer& host, Peer& guest, const std::string& topic) {
    if (!host->WaitForOp("init", 30000) || !guest->WaitForOp("init", 30000)) return 0;
    auto created = host.Answer({{"op", "create"}, {"topic", topic}, {"displayName", "hanna"}, {"userName", "hanna"}});
    if (!created || created->value("ret", -1) != 0) return 0;
    auto createdEv = host->WaitForEvent("createMeeting", 20000);
    if (!createdEv || createdEv->value("result", -1) != 0) return 0;
    const uint64_t meetingId = createdEv->value("meetingId", uint64_t{0});
    return host.Join(meetingId, "hanna") && guest.Join(meetingId, "gil") ? meetingId : 0;
}

TEST(MtgRolesAcrossProcesses, HostHandOverForgedRolesLayoutAndANewcomerAfterTheHostLeft) {
    mtgtest::TempHome dir{"mtg_roles_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

    Peer host(dir.path, "hanna", service);
    ASSERT_TRUE(host->WaitForOp("init", 30000));
    auto created = host.Answer({{"op", "create"}, {"topic", "Roles"}, {"displayName", "hanna"}, {"userName", "hanna"}});
    ASSERT_TRUE(created && created->value("ret", -1) == 0);
    auto createdEv = host->WaitForEvent("createMeeting", 20000);
    ASSERT_TRUE(createdEv && createdEv->value("result", -1) == 0);
    const uint64_t meetingId = createdEv->value("meetingId", uint64_t{0});
    ASSERT_TRUE(host.Join(meetingId, "hanna"));

    // The creator takes the three roles when its meeting is ready.
    ASSERT_TRUE(host.StateWhere([&](const json& s) {
        return s.value("host", 0u) == host.uid && s.value("presenter", 0u) == host.uid &&
               s.value("syncer", 0u) == host.uid && s.value("syncType", -1) == 1;
    })) << host.State().dump();

    Peer ann(dir.path, "ann", service);
    Peer bob(dir.path, "bob", service);
    ASSERT_TRUE(ann->WaitForOp("init", 30000));
    ASSERT_TRUE(bob->WaitForOp("init", 30000));
    ASSERT_TRUE(ann.Join(meetingId, "ann"));
    ASSERT_TRUE(bob.Join(meetingId, "bob"));
    for (Peer* p : {&ann, &bob})
        ASSERT_TRUE(p->StateWhere([&](const json& s) {
            return s.value("host", 0u) == host.uid && s.value("syncer", 0u) == host.uid;
        })) << p->State().dump();

    // An ordinary participant's forged role records: written (no check before the write), dropped by all.
    EXPECT_EQ(ann.Ctrl({{"call", "setHost"}, {"uid", ann.uid}}), 0);
    EXPECT_EQ(ann.Ctrl({{"call", "setPresenter"}, {"uid", ann.uid}}), 0);
    EXPECT_EQ(ann.Ctrl({{"call", "addGlobalPermission"}, {"bits", 16}, {"onlyCurrent", true}}), 10000);
    // The host's next change arrives after the forged ones: once it is seen, the forged ones were handled.
    ASSERT_EQ(host.Ctrl({{"call", "setShareDataPermission"}, {"type", 1}, {"allowed", true}}), 0);
    for (Peer* p : {&host, &ann, &bob}) {
        ASSERT_TRUE(p->StateWhere([](const json& s) { return s.value("shareSs", false); })) << p->State().dump();
        const json s = p->State();
        EXPECT_EQ(s.value("host", 0u), host.uid) << s.dump();
        EXPECT_EQ(s.value("presenter", 0u), host.uid) << s.dump();
    }

    // The syncer's layout is imposed on the others.
    const size_t annFrom = ann->Lines().size(), bobFrom = bob->Lines().size();
    json layout = {{"call", "setMeetingSyncInfo"}, {"layout", 4}, {"fixed", true},
                   {"items", json::array({{{"uid", ann.uid}, {"sourceId", "cam0"}, {"dataType", 0}, {"pos", 1}}})}};
    ASSERT_EQ(host.Ctrl(layout), 0);
    for (auto [p, from] : {std::pair{&ann, annFrom}, std::pair{&bob, bobFrom}}) {
        auto ev = p->EventWhere("modifyMeetingSyncLayout", [](const json& j) { return j.value("layout", 0) == 4; },
                                from);
        ASSERT_TRUE(ev);
        EXPECT_TRUE(ev->value("fixed", false));
        ASSERT_EQ(ev->at("items").size(), 1u);
        EXPECT_EQ(ev->at("items")[0].value("uid", 0u), ann.uid);
        EXPECT_EQ(ev->at("items")[0].value("pos", 0), 1);
    }
    // A layout from a participant who is not the syncer is refused before it is written.
    EXPECT_EQ(bob.Ctrl(layout), 10000);

    // The host hands the role over; the new host changes the global permission for everyone.
    ASSERT_EQ(host.Ctrl({{"call", "setHost"}, {"uid", ann.uid}}), 0);
    for (Peer* p : {&host, &ann, &bob})
        ASSERT_TRUE(p->EventWhere("modifyHost", [&](const json& j) {
            return j.value("old", 0u) == host.uid && j.value("new", 0u) == ann.uid;
        })) << p->State().dump();
    // A participant's forged host record is still dropped while the new host is present.
    EXPECT_EQ(bob.Ctrl({{"call", "setHost"}, {"uid", bob.uid}}), 0);
    ASSERT_EQ(ann.Ctrl({{"call", "addGlobalPermission"}, {"bits", 8}, {"onlyCurrent", true}}), 0);
    for (Peer* p : {&host, &bob})
        ASSERT_TRUE(p->EventWhere("modifyGlobalPermission", [](const json& j) { return j.value("new", 0) == 15; }));
    for (Peer* p : {&host, &ann, &bob}) EXPECT_EQ(p->State().value("host", 0u), ann.uid);

    // The host leaves; a newcomer still gets the records as the server kept them: the hosts wrote their copies
    // back over the forged ones.
    ASSERT_EQ(ann.Answer({{"op", "leave"}})->value("ret", -1), 0);
    ASSERT_TRUE(bob->WaitForEvent("userLeave", 20000));
    Peer cid(dir.path, "cid", service);
    ASSERT_TRUE(cid->WaitForOp("init", 30000));
    ASSERT_TRUE(cid.Join(meetingId, "cid"));
    ASSERT_TRUE(cid.StateWhere([&](const json& s) {
        return s.value("host", 0u) == ann.uid && s.value("presenter", 0u) == host.uid && s.value("shareSs", false) &&
               s.value("syncType", -1) == 1;
    })) << cid.State().dump();
    EXPECT_TRUE(cid.EventWhere("modifyGlobalPermission", [](const json& j) { return j.value("new", 0) == 15; }));
    // Its own first-ready creates found the records in place and reset nothing.
    for (Peer* p : {&bob, &cid}) {
        const json s = p->State();
        EXPECT_TRUE(s.value("shareSs", false)) << s.dump();
        EXPECT_EQ(s.value("syncType", -1), 1) << s.dump();
    }

    for (Peer* p : {&host, &bob, &cid}) {
        p->Answer({{"op", "quit"}});
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
    ann.Answer({{"op", "quit"}});
    ann->WaitExit();
}

// The lines at error level ("[0] ...") a peer wrote to its standard error.
std::vector<std::string> ErrorLines(const fs::path& err) {
    std::vector<std::string> lines;
    std::ifstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[0]", 0) == 0) lines.push_back(line);
    return lines;
}

// An ordinary meeting in either join order: the meeting's host (who joins with the creator's user name) and a
// guest join, the host holds its roles and the records everyone made at the start agree, both leave, and
// neither logs a line at error level from the join to the end: the one who comes second does not try to create
// the records in place, the guest does not try to create what the host writes, and the host does not drop its
// own changes made before its host record came back from the server.
TEST(MtgRolesAcrossProcesses, JoinAndLeaveInEitherOrderLogNoErrorAndTheHostKeepsItsRecords) {
    mtgtest::TempHome dir{"mtg_roles_"};
    for (bool hostFirst : {true, false}) {
        SCOPED_TRACE(hostFirst ? "the host joins first" : "the guest joins first");
        const fs::path run = dir.path / (hostFirst ? "host-first" : "guest-first");
        fs::create_directories(run);
        devserver::testing::DevServerProcess server;
        ASSERT_TRUE(server.Start({})) << server.Error();
        const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

        Peer host(run, "hanna", service), guest(run, "gil", service);
        ASSERT_TRUE(host->WaitForOp("init", 30000));
        ASSERT_TRUE(guest->WaitForOp("init", 30000));
        auto created =
            host.Answer({{"op", "create"}, {"topic", "Order"}, {"displayName", "hanna"}, {"userName", "hanna"}});
        ASSERT_TRUE(created && created->value("ret", -1) == 0);
        auto createdEv = host->WaitForEvent("createMeeting", 20000);
        ASSERT_TRUE(createdEv && createdEv->value("result", -1) == 0);
        const uint64_t meetingId = createdEv->value("meetingId", uint64_t{0});

        // The second joins as soon as the server has taken the first: both meet the start of the meeting.
        const std::pair<Peer*, std::string> order[2] = {
            hostFirst ? std::pair{&host, std::string("hanna")} : std::pair{&guest, std::string("gil")},
            hostFirst ? std::pair{&guest, std::string("gil")} : std::pair{&host, std::string("hanna")}};
        for (const auto& [p, name] : order) {
            auto a = p->Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}});
            ASSERT_TRUE(a && a->value("ret", -1) == 0);
            auto joined = (*p)->WaitForEvent("joinMeeting", 20000);
            ASSERT_TRUE(joined && joined->value("result", -1) == 0);
            p->uid = joined->value("uid", 0u);
        }
        for (const auto& [p, name] : order) ASSERT_TRUE((*p)->WaitForEvent("meetingReady", 20000)) << name;
        for (Peer* p : {&host, &guest}) {
            EXPECT_TRUE(p->StateWhere([&](const json& s) {
                return s.value("host", 0u) == host.uid && s.value("presenter", 0u) == host.uid &&
                       s.value("syncer", 0u) == host.uid && s.value("syncType", -1) == 1 && s.value("antWb", false);
            })) << p->State().dump();
            EXPECT_TRUE(p->EventWhere("modifyGlobalPermission", [](const json& j) { return j.value("new", 0) == 7; }));
        }

        // The guest leaves, then the host: a normal leave (cause 0) for the one who stays.
        ASSERT_EQ(guest.Answer({{"op", "leave"}})->value("ret", -1), 0);
        EXPECT_TRUE(host.EventWhere("userLeave", [&](const json& j) {
            return j.value("uid", 0u) == guest.uid && j.value("cause", -1) == 0;
        }));
        ASSERT_EQ(host.Answer({{"op", "leave"}})->value("ret", -1), 0);
        ASSERT_TRUE(host->WaitForEvent("leaveMeeting", 20000));
        for (Peer* p : {&host, &guest}) {
            p->Answer({{"op", "quit"}});
            EXPECT_EQ((*p)->WaitExit(), 0);
        }
        for (const char* name : {"hanna", "gil"}) {
            const auto errors = ErrorLines(run / (std::string(name) + ".err"));
            EXPECT_TRUE(errors.empty()) << name << " logged at error level:\n" << [&] {
                std::string all;
                for (const auto& e : errors) all += e + "\n";
                return all;
            }();
        }
    }
}

// The devserver stops and comes back on its ports with its media key (as scripts/run.sh restarts it): both
// meeting cores rejoin the meeting by themselves, and the host is the host again.
TEST(MtgRolesAcrossProcesses, BothRejoinAfterTheDevServerRestarts) {
    mtgtest::TempHome dir{"mtg_roles_"};
    RestartableServer server{{}, {"--media-key-file", (dir.path / "media.key").string()}};
    ASSERT_TRUE(server.Start()) << server.server.Error();
    const std::string service = server.Service();
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

    Peer host(dir.path, "hanna", service), guest(dir.path, "gil", service);
    ASSERT_NE(CreateAndJoin(host, guest, "Restart"), 0u);

    server.server.Stop();
    for (Peer* p : {&host, &guest}) ASSERT_TRUE((*p)->WaitForEvent("disconnect", 60000));
    const size_t hostFrom = host->Lines().size(), guestFrom = guest->Lines().size();
    ASSERT_TRUE(server.Restart()) << server.server.Error();
    for (auto [p, from] : {std::pair{&host, hostFrom}, std::pair{&guest, guestFrom}}) {
        EXPECT_TRUE((*p)->WaitFor([](const json& j) { return j.value("op", "") == "rejoin"; }, 30000, from));
        EXPECT_TRUE(p->EventWhere("meetingReady", [](const json&) { return true; }, from, 60000));
    }
    for (Peer* p : {&host, &guest})
        EXPECT_TRUE(p->StateWhere([&](const json& s) { return s.value("host", 0u) == host.uid; })) << p->State().dump();
    for (Peer* p : {&host, &guest}) {
        p->Answer({{"op", "quit"}});
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

// The meeting's shared state across restarts of the devserver on its ports and data folder (as run.sh
// does), once stopped (SIGTERM) and once killed (SIGKILL, nothing flushed; quillo_demo_tests has the other
// pairs): each row is set by the host and seen by the guest, the devserver goes and comes back, and after
// both rejoined each reads the row again (host and syncer, sync type, the synchronised layout, the lock
// screen, the screen-share permission).
TEST(MtgRolesAcrossProcesses, TheMeetingsStateOutlivesARestartOfTheDevServer) {
    mtgtest::TempHome dir{"mtg_roles_"};
    RestartableServer server{{},
                             {"--media-key-file", (dir.path / "media.key").string(), "--data-dir",
                              (dir.path / "data").string()}};
    ASSERT_TRUE(server.Start()) << server.server.Error();
    const std::string service = server.Service();
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";

    Peer host(dir.path, "hanna", service), guest(dir.path, "gil", service);
    ASSERT_NE(CreateAndJoin(host, guest, "State"), 0u);
    ASSERT_TRUE(guest.StateWhere([&](const json& s) { return s.value("syncer", 0u) == host.uid; }));

    struct Row {
        const char* name;
        bool kill;  // SIGKILL, else SIGTERM
        int syncType;
        int layout;  // the user interface's values: 8 the grid of six, 16 Automatic
        bool fixed, lock, shareSs;
    };
    const Row rows[] = {
        {"a fixed grid of six, others follow the layout, screens locked, sharing allowed: stopped", false, 0, 8,
         true, true, true},
        {"Automatic, others follow the order, unlocked, sharing not allowed: killed", true, 1, 16, false, false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t set = guest->Lines().size(), hostSet = host->Lines().size();
        ASSERT_EQ(host.Ctrl({{"call", "setMeetingSyncType"}, {"type", row.syncType}}), 0);
        json layout = {{"call", "setMeetingSyncInfo"}, {"layout", row.layout}, {"fixed", row.fixed},
                       {"items", json::array({{{"uid", host.uid}, {"sourceId", "cam0"}, {"pos", 0}},
                                              {{"uid", guest.uid}, {"sourceId", "cam0"}, {"pos", 1}}})}};
        ASSERT_EQ(host.Ctrl(layout), 0);
        ASSERT_EQ(host.Answer({{"op", "edu"}, {"call", "lockScreen"}, {"lock", row.lock}})->value("ret", -1), 0);
        ASSERT_EQ(host.Ctrl({{"call", "setShareDataPermission"}, {"type", 1}, {"allowed", row.shareSs}}), 0);
        const auto reads = [&](Peer& p, size_t from) {
            const auto ev = p.EventWhere("modifyMeetingSyncLayout", [&](const json& j) {
                return j.value("layout", -1) == row.layout && j.value("fixed", !row.fixed) == row.fixed;
            }, from, 30000);
            EXPECT_TRUE(ev) << "no layout " << row.layout;
            EXPECT_TRUE(p.StateWhere([&](const json& s) {
                return s.value("host", 0u) == host.uid && s.value("syncer", 0u) == host.uid &&
                       s.value("syncType", -1) == row.syncType && s.value("shareSs", !row.shareSs) == row.shareSs;
            }, 30000)) << p.State().dump();
        };
        reads(guest, set);
        if (row.lock) {
            ASSERT_TRUE(guest.EventWhere("lockScreen", [](const json& j) { return j.value("lock", false); }, set));
        }

        if (row.kill)
            server.server.Kill();
        else
            server.server.Stop();
        for (auto [p, from] : {std::pair{&host, hostSet}, std::pair{&guest, set}})
            ASSERT_TRUE(p->EventWhere("disconnect", [](const json&) { return true; }, from, 60000));
        const size_t hostFrom = host->Lines().size(), guestFrom = guest->Lines().size();
        ASSERT_TRUE(server.Restart()) << server.server.Error();
        for (auto [p, from] : {std::pair{&host, hostFrom}, std::pair{&guest, guestFrom}})
            ASSERT_TRUE(p->EventWhere("meetingReady", [](const json&) { return true; }, from, 60000));
        for (auto [p, from] : {std::pair{&host, hostFrom}, std::pair{&guest, guestFrom}}) {
            SCOPED_TRACE(p == &host ? "at the host" : "at the guest");
            reads(*p, from);
        }
        const auto locked = guest.EventWhere("lockScreen", [](const json& j) { return j.value("lock", false); },
                                             guestFrom, row.lock ? 15000 : 1);
        EXPECT_EQ(locked.has_value(), row.lock);
    }
    // The host closes the meeting: the devserver forgets its state (what is kept for it, read in the file).
    const std::string file = (dir.path / "data" / "meeting-state.db").string();
    const auto keptRecords = [&] {
        sqlite3* db = nullptr;
        int rows = -1;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                rows = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return rows;
    };
    EXPECT_GT(keptRecords(), 0);
    ASSERT_EQ(host.Answer({{"op", "close"}})->value("ret", -1), 0);
    ASSERT_TRUE(guest.EventWhere("closeMeeting", [](const json&) { return true; }));
    bool forgotten = false;
    for (int i = 0; i < 100 && !forgotten; ++i) {
        forgotten = keptRecords() == 0;
        if (!forgotten) usleep(100 * 1000);
    }
    EXPECT_TRUE(forgotten) << keptRecords() << " records kept of a closed meeting";
    for (Peer* p : {&host, &guest}) {
        p->Answer({{"op", "quit"}});
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

// The host leaves while a guest stays and comes back (the creator's user name, a new user id): the service
// names it host again, and it takes the role from the record that still names its earlier, absent self.
TEST(MtgRolesAcrossProcesses, AReturningHostIsHostAgain) {
    mtgtest::TempHome dir{"mtg_roles_"};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir.path / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    if (!HasMeetingService(service)) GTEST_SKIP() << "this devserver has no meeting service (/api/v5.0/)";
    auto host = std::make_unique<Peer>(dir.path, "hanna", service);
    Peer guest(dir.path, "gil", service);
    ASSERT_TRUE((*host)->WaitForOp("init", 30000));
    ASSERT_TRUE(guest->WaitForOp("init", 30000));
    auto created = host->Answer({{"op", "create"}, {"topic", "Back"}, {"displayName", "hanna"}, {"userName", "hanna"}});
    ASSERT_TRUE(created && created->value("ret", -1) == 0);
    auto createdEv = (*host)->WaitForEvent("createMeeting", 20000);
    ASSERT_TRUE(createdEv && createdEv->value("result", -1) == 0);
    const uint64_t meetingId = createdEv->value("meetingId", uint64_t{0});
    ASSERT_TRUE(host->Join(meetingId, "hanna"));
    ASSERT_TRUE(guest.Join(meetingId, "gil"));
    const uint32_t first = host->uid;
    ASSERT_TRUE(guest.StateWhere([&](const json& s) { return s.value("host", 0u) == first; }));

    host->Answer({{"op", "quit"}});
    EXPECT_EQ((*host)->WaitExit(), 0);
    host.reset();
    Peer back(dir.path, "hanna-again", service);
    ASSERT_TRUE(back->WaitForOp("init", 30000));
    ASSERT_TRUE(back.Join(meetingId, "hanna"));
    ASSERT_NE(back.uid, first);
    for (Peer* p : {&back, &guest})
        EXPECT_TRUE(p->StateWhere([&](const json& s) { return s.value("host", 0u) == back.uid; }, 20000))
            << p->State().dump();
    for (Peer* p : {&back, &guest}) {
        p->Answer({{"op", "quit"}});
        EXPECT_EQ((*p)->WaitExit(), 0);
    }
}

}  // namespace
