// Permissions across processes, under an Xvfb of the test's own: quillo_demo creates the meeting (host) and
// two dravon_peers join. Bob asks for audio: the mark shows and the request panel's switch grants it (Bob
// hears it); Cleo asks for her camera and the host closes the request panel: Cleo's request is refused; an
// order applied in the sort window reaches both peers; the host removes Bob after the sheet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "quillo_demo_support.h"
#include "XvfbServer.h"

namespace {

using nlohmann::json;

using quillodemotest::waitFor;

// The demo's answer to one command line (the next JSON line naming it), or nothing within 20 seconds.
std::optional<json> ask(quillodemotest::DemoProcess& demo, const std::string& line) {
    return demo.command(line, line.substr(0, line.find(' ')), 20);
}

struct Peer {
    Peer(const std::string& dir, const std::string& name, const std::string& service)
        : process(dir + "/" + name + ".jsonl", {"--site-key", "quillo-demo", "--server", service},
                  dir + "/" + name + ".err") {}
    int run(const json& cmd) {
        auto a = process.Answer(cmd, 20000);
        return a ? a->value("ret", -1) : -1;
    }
    std::optional<json> event(const std::string& ev, const std::function<bool(const json&)>& match, size_t from = 0) {
        return process.WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, 30000, from);
    }
    mtgtest::DravonPeerProcess process;
};

// Whether the host's list shows the request mark on `uid`'s row.
bool marked(quillodemotest::DemoProcess& demo, int64_t uid) {
    auto rows = ask(demo, "rows");
    if (!rows) return false;
    for (const auto& r : (*rows)["rows"])
        if (r.value("uid", int64_t(0)) == uid) return r.value("mark", false);
    return false;
}

TEST(PermDemo, HostAnswersRequestsOrdersAndRemoves) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/uiperm-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    quillodemotest::DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Perm", "--user", "hana",
                                  "--name", "Hana"},
                                 {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                  "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                                 dir + "/demo.out", true);
    int64_t meetingId = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& l : demo.lines())
            if (l.rfind("created ", 0) == 0) meetingId = std::stoll(l.substr(8));
        return meetingId > 0 && demo.count("onMeetingReady") > 0;
    }, 60)) << demo.output();

    Peer bob(dir, "bob", service), cleo(dir, "cleo", service);
    int64_t bobUid = 0, cleoUid = 0;
    for (auto [peer, name, uid] : {std::tuple{&bob, "Bob", &bobUid}, std::tuple{&cleo, "Cleo", &cleoUid}}) {
        ASSERT_TRUE(peer->process.WaitForOp("init", 30000));
        ASSERT_EQ(peer->run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}}), 0);
        auto joined = peer->process.WaitForEvent("joinMeeting", 30000);
        ASSERT_TRUE(joined && joined->value("result", -1) == 0);
        *uid = joined->value("uid", int64_t(0));
    }
    auto shown = ask(demo, "userlist");
    ASSERT_TRUE(shown && shown->value("shown", false)) << demo.output();

    // Bob's microphone gets audio from the meeting's audio for all; the permission popover takes it away.
    ASSERT_EQ(bob.run({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}}), 0);
    ASSERT_TRUE(bob.event("modifyPermission", [&](const json& j) {
        return j.value("uid", int64_t(0)) == bobUid && (j.value("new", 0u) & 1u);
    }));
    size_t bobMark = bob.process.Lines().size();
    auto off = ask(demo, "perm " + std::to_string(bobUid) + " audio off");
    ASSERT_TRUE(off && off->value("popover", false)) << demo.output();
    ASSERT_TRUE(bob.event("modifyPermission", [&](const json& j) {
        return j.value("uid", int64_t(0)) == bobUid && !(j.value("new", 0u) & 1u);
    }, bobMark)) << demo.output();
    // He asks for it again; the mark shows; the request panel's switch grants it.
    bobMark = bob.process.Lines().size();
    ASSERT_EQ(bob.run({{"op", "media"}, {"call", "reqPermission"}, {"bits", 1}}), 0);
    ASSERT_TRUE(waitFor([&] { return marked(demo, bobUid); }, 30)) << demo.output();
    auto panel = ask(demo, "req-panel " + std::to_string(bobUid) + " audio on");
    ASSERT_TRUE(panel && panel->value("audioMark", false)) << demo.output();
    ASSERT_TRUE(bob.event("modifyPermission", [&](const json& j) {
        return j.value("uid", int64_t(0)) == bobUid && (j.value("new", 0u) & 1u);
    }, bobMark)) << demo.output();
    ASSERT_TRUE(ask(demo, "req-panel-close"));

    // Cleo asks for her camera; closing the request panel refuses it.
    ASSERT_EQ(cleo.run({{"op", "selectCamera"}, {"deviceId", "synthetic-camera-0"}, {"sourceId", "cam"}, {"name", "Cam"}}), 0);
    ASSERT_TRUE(cleo.event("modifyVideoPermission", [&](const json& j) {
        return j.value("uid", int64_t(0)) == cleoUid && (j.value("new", 0u) & 2u);
    }));
    // The camera holds video from the meeting's video for all: the popover takes it away first.
    const size_t cleoOn = cleo.process.Lines().size();
    ASSERT_TRUE(waitFor([&] {
        ask(demo, "perm " + std::to_string(cleoUid) + " video1 off");
        return cleo.process.WaitFor([&](const json& j) {
            return j.value("ev", "") == "modifyVideoPermission" && j.value("uid", int64_t(0)) == cleoUid &&
                   !(j.value("new", 0u) & 2u);
        }, 2000, cleoOn).has_value();
    }, 40)) << demo.output();
    ASSERT_EQ(cleo.run({{"op", "media"}, {"call", "reqVideoPermission"}, {"sourceId", "cam"}, {"auto", false}}), 0);
    ASSERT_TRUE(cleo.event("modifyReqVideoPermission", [&](const json& j) { return j.value("new", 0u) & 2u; }));
    ASSERT_TRUE(waitFor([&] {
        auto p = ask(demo, "req-panel " + std::to_string(cleoUid));
        return p && p->value("videoMark", false);
    }, 30)) << demo.output();
    const size_t cleoMark = cleo.process.Lines().size();
    ASSERT_TRUE(ask(demo, "req-panel-close"));
    ASSERT_TRUE(cleo.event("modifyReqVideoPermission", [&](const json& j) { return !(j.value("new", 0u) & 2u); },
                           cleoMark))
        << demo.output();

    // The order Cleo, Bob applied in the sort window reaches both peers.
    ASSERT_TRUE(ask(demo, "sort-drag " + std::to_string(bobUid) + " 0"));
    auto dragged = ask(demo, "sort-drag " + std::to_string(cleoUid) + " 0");
    ASSERT_TRUE(dragged) << demo.output();
    EXPECT_EQ((*dragged)["sorted"], json::array({cleoUid, bobUid}));
    auto applied = ask(demo, "sort-apply");
    ASSERT_TRUE(applied && applied->value("applied", false)) << demo.output();
    for (Peer* p : {&bob, &cleo}) {
        auto list = p->event("querySortedUserList", [&](const json& j) {
            const json doc = json::parse(j.value("list", ""), nullptr, false);
            return doc.is_array() && doc.size() == 2 && doc[0].value("uid", int64_t(0)) == cleoUid &&
                   doc[1].value("uid", int64_t(0)) == bobUid;
        });
        EXPECT_TRUE(list) << demo.output();
    }

    // Bob removed after the sheet; cancelling first removes nobody.
    auto kept = ask(demo, "kick " + std::to_string(bobUid) + " no");
    ASSERT_TRUE(kept && kept->value("sheet", false)) << demo.output();
    auto kicked = ask(demo, "kick " + std::to_string(bobUid) + " yes");
    ASSERT_TRUE(kicked && kicked->value("sheet", false)) << demo.output();
    EXPECT_TRUE(bob.process.WaitFor([](const json& j) {
        const std::string ev = j.value("ev", "");
        return ev == "kickOut" || ev == "leaveMeeting";
    }, 30000)) << demo.output();

    const std::string shot = dir + "/perm.png";
    ask(demo, "perm " + std::to_string(cleoUid) + " wb on");
    auto saved = ask(demo, "shot " + shot);
    EXPECT_TRUE(saved && saved->value("saved", false));
    for (Peer* p : {&bob, &cleo}) {
        p->process.Send({{"op", "quit"}});
        p->process.WaitExit();
    }
}

// quillo_demo as a plain participant: a non-host peer's kick-out and grant leave it as it is, and its own
// switch and kick-out commands send nothing (the host and the other peer hear nothing of them).
TEST(PermDemo, ParticipantChangesNothing) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/uiperm-guest-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    Peer host(dir, "hana", service), bob(dir, "bob", service);
    ASSERT_TRUE(host.process.WaitForOp("init", 30000));
    ASSERT_EQ(host.run({{"op", "create"}, {"topic", "Guest"}, {"displayName", "Hana"}, {"userName", "hana"}}), 0);
    auto created = host.process.WaitForEvent("createMeeting", 30000);
    ASSERT_TRUE(created && created->value("result", -1) == 0);
    const int64_t meetingId = created->value("meetingId", int64_t(0));
    ASSERT_EQ(host.run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "hana"}}), 0);
    auto joined = host.process.WaitForEvent("joinMeeting", 30000);
    ASSERT_TRUE(joined);
    const int64_t hostUid = joined->value("uid", int64_t(0));
    ASSERT_TRUE(bob.process.WaitForOp("init", 30000));
    ASSERT_EQ(bob.run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Bob"}, {"userName", "bob"}}), 0);
    joined = bob.process.WaitForEvent("joinMeeting", 30000);
    ASSERT_TRUE(joined);
    const int64_t bobUid = joined->value("uid", int64_t(0));

    quillodemotest::DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                                  "--user", "gus", "--name", "Gus"},
                                 {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                  "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                                 dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingReady") > 0; }, 60)) << demo.output();
    auto gusJoin = bob.event("userJoin", [](const json& j) { return j.value("displayName", "") == "Gus"; });
    ASSERT_TRUE(gusJoin);
    const int64_t gusUid = gusJoin->value("uid", int64_t(0));

    // Bob, not host, tries to remove Gus and to give him the whiteboard: refused where they start.
    EXPECT_NE(bob.run({{"op", "kickout"}, {"uid", gusUid}}), 0);
    EXPECT_NE(bob.run({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", gusUid}, {"bits", 8}}), 0);

    // Gus's own commands reach nobody.
    const size_t hostMark = host.process.Lines().size(), bobMark = bob.process.Lines().size();
    auto p = ask(demo, "perm " + std::to_string(bobUid) + " wb on");
    ASSERT_TRUE(p) << demo.output();
    ask(demo, "perm " + std::to_string(hostUid) + " audio off");
    auto k = ask(demo, "kick " + std::to_string(bobUid) + " yes");
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->value("sheet", true));
    ask(demo, "req-panel " + std::to_string(bobUid) + " audio on");
    ask(demo, "req-panel-close");
    // A round trip through the meeting after them: anything they had sent would have arrived first.
    ASSERT_EQ(bob.run({{"op", "handsUp"}}), 0);
    ASSERT_TRUE(host.event("handsUpStatus", [&](const json& j) { return j.value("uid", int64_t(0)) == bobUid; }, hostMark));
    for (Peer* peer : {&host, &bob}) {
        const auto lines = peer->process.Lines();
        for (size_t i = peer == &host ? hostMark : bobMark; i < lines.size(); ++i) {
            const json& j = lines[i];
            const std::string ev = j.is_object() ? j.value("ev", "") : "";
            EXPECT_TRUE(ev != "modifyPermission" && ev != "kickOut" && ev != "leaveMeeting" &&
                        ev != "modifyReqPermission")
                << j.dump();
        }
    }
    EXPECT_EQ(demo.count("onLeaveMeeting"), 0u) << demo.output();
    for (Peer* peer : {&host, &bob}) {
        peer->process.Send({{"op", "quit"}});
        peer->process.WaitExit();
    }
}

}  // namespace
