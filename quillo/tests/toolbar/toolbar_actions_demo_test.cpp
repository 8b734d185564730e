// The toolbar's actions across processes under an Xvfb of the test's own: quillo_demo hosts a devserver
// meeting with a dravon_peer participant. A layout chosen from the menu makes the demo the syncer; sort
// follow chosen in the pop-over reaches the peer; the pop-over's lock refuses a second peer; the peer takes the
// host role with the password and its call roll reaches the demo's application as key 9 with its JSON; the
// demo takes the role back through its become-host dialog; the peer's live layout is read by the demo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "quillo_demo_support.h"
#include "XvfbServer.h"

namespace {

using Json = nlohmann::json;

using quillodemotest::DemoProcess;
using quillodemotest::waitFor;

std::optional<std::string> lineStarting(const DemoProcess& demo, const std::string& prefix) {
    for (const auto& l : demo.lines())
        if (l.rfind(prefix, 0) == 0) return l;
    return std::nullopt;
}

Json run(DemoProcess& demo, const std::string& line) {
    return demo.ask(line);
}

}  // namespace

TEST(ToolbarActionsDemo, LayoutSyncerSortFollowLockCallRollAndLiveLayout) {
    tyxtest::XvfbServer xvfb("1400x900x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/toolbar-actions-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/demo-home && chmod 700 " + dir).c_str()), 0);
    struct RemoveWhenPassed {
        std::string dir;
        ~RemoveWhenPassed() {
            if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
        }
    } removeWhenPassed{dir};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Actions", "--ready-meeting-option",
                              "syncMode=0,1"}))
        << server.Error();
    const Json meeting = server.NextLine();
    ASSERT_TRUE(meeting.is_object() && meeting.contains("meetingId")) << meeting.dump();
    const uint64_t meetingId = meeting["meetingId"].get<uint64_t>();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The demo joins as the meeting's creator: the host.
    DemoProcess demo(
        {QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "host", "--name",
         "Hana"},
        {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir + "/demo-home",
         "XDG_CONFIG_HOME=" + dir + "/demo-home/config", "XDG_DATA_HOME=" + dir + "/demo-home/data",
         "XDG_CACHE_HOME=" + dir + "/demo-home/cache"},
        dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return lineStarting(demo, "onMeetingReady").has_value(); }, 90)) << demo.output();
    const auto joined = lineStarting(demo, "onMeetingJoined ");
    ASSERT_TRUE(joined);
    const uint64_t demoUid = std::stoull(joined->substr(16));

    mtgtest::DravonPeerProcess peer(dir + "/peer.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/peer.err");
    ASSERT_TRUE(peer.WaitForOp("init", 30000));
    auto answer = peer.Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Gil"}, {"userName", "gil"}});
    ASSERT_TRUE(answer && answer->value("ret", -1) == 0);
    auto peerJoined = peer.WaitForEvent("joinMeeting", 30000);
    ASSERT_TRUE(peerJoined && peerJoined->value("result", -1) == 0);

    // A grid layout from the menu: the check marks move and the host becomes the syncer.
    const Json chosen = run(demo, "menu 7");
    ASSERT_TRUE(chosen.value("chosen", false)) << chosen.dump() << demo.output();
    EXPECT_EQ(chosen["layout"]["main"], (Json{false, false, true}));
    EXPECT_EQ(chosen["layout"]["sub"], (Json{false, false, true, false, false, false})) << "16 videos: six grids";
    const auto syncer = peer.WaitFor(
        [&](const Json& j) { return j.value("ev", "") == "modifySyncer" && j.value("new", uint64_t{0}) == demoUid; },
        30000);
    EXPECT_TRUE(syncer) << "the layout choice did not make the demo syncer";

    // Sort follow from the host's pop-over reaches the peer.
    EXPECT_TRUE(run(demo, "click 104").value("clicked", false));
    Json style = run(demo, "style");
    EXPECT_TRUE(style.value("shown", false)) << style.dump();
    // The host's pop-over: 120 high, at least 480 wide, wider where its row of choices needs the room.
    EXPECT_EQ(style["size"][1], 120) << style.dump();
    EXPECT_GE(style["size"][0].get<int>(), 480) << style.dump();
    EXPECT_LE(style["size"][0].get<int>(), 800) << style.dump();
    style = run(demo, "style-sync 1");
    EXPECT_TRUE(peer.WaitFor(
        [](const Json& j) { return j.value("ev", "") == "modifyMeetingSyncType" && j.value("type", -1) == 1; },
        30000))
        << style.dump();

    // The lock from the pop-over: the peer hears it and a second peer's join is refused.
    run(demo, "style-lock on");
    EXPECT_TRUE(peer.WaitFor(
        [](const Json& j) { return j.value("ev", "") == "lockMeetingStatus" && j.value("locked", false); }, 30000));
    {
        mtgtest::DravonPeerProcess late(dir + "/late.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                        dir + "/late.err");
        ASSERT_TRUE(late.WaitForOp("init", 30000));
        late.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Lee"}, {"userName", "lee"}});
        const auto refused = late.WaitFor(
            [](const Json& j) {
                return (j.value("op", "") == "join" && j.value("ret", 0) != 0) ||
                       (j.value("ev", "") == "joinMeeting" && j.value("result", 0) != 0);
            },
            30000);
        EXPECT_TRUE(refused) << "a locked meeting let a new participant in";
        late.Send({{"op", "quit"}});
        late.WaitExit();
    }
    run(demo, "style-lock off");

    // The pop-over goes when the user turns away, as the display delivers it: the pointer moved away from it
    // (3 s later), Escape, a press elsewhere in the meeting window.
    auto popoverShown = [&] { return run(demo, "style").value("shown", true); };
    ASSERT_TRUE(popoverShown());
    run(demo, "pointer 900 200");
    EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 20)) << "the pointer went away and the pop-over stayed";
    EXPECT_TRUE(run(demo, "click 104").value("clicked", false));
    ASSERT_TRUE(popoverShown());
    run(demo, "key escape");
    EXPECT_FALSE(popoverShown()) << "Escape left the pop-over open";
    EXPECT_TRUE(run(demo, "click 104").value("clicked", false));
    ASSERT_TRUE(popoverShown());
    run(demo, "press 900 200");
    EXPECT_FALSE(popoverShown()) << "a press elsewhere left the pop-over open";

    // The peer takes the host role with the host password; its call roll reaches the demo's application as
    // key 9 with its JSON.
    const std::string hostPwd = meeting.value("hostPwd", "");
    ASSERT_FALSE(hostPwd.empty());
    peer.Send({{"op", "edu"}, {"call", "checkHostPwd"}, {"password", hostPwd}});
    const uint64_t gil = peerJoined->value("uid", uint64_t{0});
    ASSERT_TRUE(peer.WaitFor(
        [&](const Json& j) { return j.value("ev", "") == "modifyHost" && j.value("new", uint64_t{0}) == gil; }, 30000));
    peer.Send({{"op", "edu"}, {"call", "startCallRoll"}, {"host", "https://roll.test/h"}, {"attendee", "https://roll.test/a"}});
    ASSERT_TRUE(waitFor([&] { return lineStarting(demo, "onNotification 9 ").has_value(); }, 30)) << demo.output();
    const Json info = Json::parse(lineStarting(demo, "onNotification 9 ")->substr(17), nullptr, false);
    ASSERT_TRUE(info.is_object()) << *lineStarting(demo, "onNotification 9 ");
    EXPECT_EQ(info.value("hostUrl", ""), "https://roll.test/h");
    EXPECT_EQ(info.value("attendeeUrl", ""), "https://roll.test/a");
    EXPECT_EQ(info.size(), 3u);

    // The demo, now a participant, takes the role back with the password typed in its become-host dialog.
    const Json behost = run(demo, "behost " + hostPwd);
    EXPECT_TRUE(behost.value("open", false)) << behost.dump();
    EXPECT_TRUE(peer.WaitFor(
        [&](const Json& j) { return j.value("ev", "") == "modifyHost" && j.value("new", uint64_t{0}) == demoUid; },
        30000))
        << demo.output();
    EXPECT_EQ(demo.output().find(hostPwd), std::string::npos) << "the host password was printed";

    // The peer's live layout is read by the demo's live manager.
    const std::string layout =
        R"({"autoCount":4,"liveType":1,"syncType":2,"layouts":[{"profileId":0,"layout":[{"uid":5,"sourceId":"cam","x":0.5}]}]})";
    peer.Send({{"op", "liveLayout"}, {"json", layout}});
    Json live;
    EXPECT_TRUE(waitFor(
        [&] {
            live = run(demo, "live");
            return live.value("autoCount", 0) == 4;
        },
        30))
        << live.dump();
    EXPECT_EQ(live.value("liveType", 0), 1);
    ASSERT_EQ(live["layout"].size(), 1u) << live.dump();
    EXPECT_EQ(live["layout"][0].value("sourceId", ""), "cam");

    // The live-room panel: a child of the meeting window whose two choices exclude each other.
    Json panel = run(demo, "live-panel auto");
    EXPECT_TRUE(panel.value("shown", false) && panel.value("attached", false)) << panel.dump();
    panel = run(demo, "live-panel diy");
    EXPECT_TRUE(panel.value("diy", false) && !panel.value("auto", true)) << panel.dump();
    EXPECT_TRUE(run(demo, "shot " + dir + "/actions.png").value("saved", false));

    peer.Send({{"op", "quit"}});
    peer.WaitExit();
}
