// The now-speaking strip over the meeting window's grid, under Xvfb with a window manager: a host quillo_demo
// with the strip on and three dravon_peer cameras, one of them talking. In every grid layout the strip names
// the talker and lies over no tile's top, where the tiles' names are; a screenshot shows it.
#include <gtest/gtest.h>

#include <QRect>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "video_demo_support.h"

using nlohmann::json;

// Starts a virtual display with a window manager, a dev server and a host demo with the strip on,
// then joins three camera peers and lets the last one talk. For layout values 3, 7 and 9 it waits
// until the strip names "peer2" and checks that the strip's rectangle meets no tile's top band.
TEST(QuilloSpeakerDemo, TheStripLiesOverNoTilesName) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    // When the virtual display does not come up, the test is skipped rather than failed.
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    // The third argument 1 overwrites any value already in this test process's environment; the
    // host gets the same setting again in its own environment list.
    setenv("OVRTC_TRANSPORT", "network", 1);
    // The process id keeps concurrent runs from sharing a directory.
    const std::string dir = ::testing::TempDir() + "/quillo-speaker-demo-" + std::to_string(getpid());
    // The && chain stops at the first failing step, so the assertion fails unless the old
    // directory is removed, the host home "h" is created and the directory is limited to its
    // owner.
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/h && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    // The server keeps its data inside the temporary directory; on failure its error text is
    // printed.
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    // HOME and XDG_CONFIG_HOME point into the temporary directory, so the demo's settings stay out
    // of the real home; its output goes to host.out, which the later waits read.
    quillodemotest::DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--create", "Speakers", "--user", "host",
                                      "--name", "Hana Host", "--now-speaking"},
                                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                      "OVRTC_TRANSPORT=network", "HOME=" + dir + "/h", "XDG_CONFIG_HOME=" + dir + "/h/config"},
                                     dir + "/host.out", true);
    // Waits until exactly one onMeetingReady line appears; the host's output is printed if it
    // never does.
    ASSERT_TRUE(quillodemotest::waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    uint64_t meetingId = 0;
    // rfind with position 0 only tests the "created " prefix; substr(8) skips those eight
    // characters. If several lines match, the last one wins.
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    // An id still at 0 means no "created " line was seen.
    ASSERT_NE(meetingId, 0u) << host.output();
    // Each peer is named "peer" plus its index and gets (i + 1) * 100000 as its number, e.g.
    // 300000 for peer2.
    std::vector<quillodemotest::CameraPeer> peers(3);
    for (size_t i = 0; i < peers.size(); ++i)
        ASSERT_TRUE(quillodemotest::startCameraPeer(peers[i], dir, service, meetingId, "peer" + std::to_string(i),
                                                    int64_t(i + 1) * 100000, false));
    // Returns the reply's "tiles" array, or an empty array when there is no reply or no such key,
    // so callers can take size() without checks.
    const auto tiles = [&] {
        const auto a = host.command("tiles", "tiles", 20);
        return a && a->contains("tiles") ? (*a)["tiles"] : json::array();
    };
    // Four is the number of participants: the host and its three peers.
    ASSERT_TRUE(quillodemotest::waitFor([&] { return tiles().size() >= 4; }, 60)) << host.output();

    // The third peer talks: the host lets it, it opens its synthetic microphone.
    mtgtest::DravonPeerProcess& talker = *peers[2].process;
    // The talker first selects the synthetic microphone and waits for the echo of that operation.
    talker.Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
    ASSERT_TRUE(talker.WaitFor([](const json& j) { return j.value("op", "") == "selectRecord"; }, 10000));
    // The host grants the talker's uid audio with "perm <uid> audio on".
    host.command("perm " + std::to_string(peers[2].uid) + " audio on", "perm", 20);
    // Missing fields fall back to "" or 0, so only a modifyPermission event for this uid with the
    // low bit of "new" set matches.
    ASSERT_TRUE(talker.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == peers[2].uid && (j.value("new", 0u) & 1);
    }, 15000));
    // The microphone is opened only once the permission event has arrived.
    talker.Send({{"op", "media"}, {"call", "openAudio"}});
    host.command("userlist", "userlist", 20);  // the participant list goes again

    // Layouts two, four and nine.
    for (const int layout : {3, 7, 9}) {
        // Every failure inside this pass is labelled with its layout value.
        SCOPED_TRACE("layout " + std::to_string(layout));
        const auto chosen = host.command("layout " + std::to_string(layout), "layout", 20);
        // The layout command must echo the same value back; -1 stands for a missing field.
        ASSERT_TRUE(chosen && chosen->value("layout", -1) == layout) << host.output();
        json strip;
        // strip stays null until a reply is shown and its text contains "peer2"; only then is it
        // an object and the wait ends.
        ASSERT_TRUE(quillodemotest::waitFor([&] {
            const auto a = host.command("speakers", "speakers", 20);
            if (a && a->value("shown", false) && a->value("text", "").find("peer2") != std::string::npos) strip = *a;
            return strip.is_object();
        }, 120)) << "the strip does not name the talker";
        // The reply's rect array is read as x, y, width and height.
        const QRect s(strip["rect"][0], strip["rect"][1], strip["rect"][2], strip["rect"][3]);
        int placed = 0;
        for (const json& t : tiles()) {
            // Tiles without a rect array or with an empty rectangle are not on screen and are
            // skipped.
            if (!t["rect"].is_array()) continue;
            const QRect r(t["rect"][0], t["rect"][1], t["rect"][2], t["rect"][3]);
            if (r.isEmpty()) continue;
            ++placed;
            // A name lies in the tile's top 45 points (10 below its top, as tall as its pill).
            EXPECT_FALSE(s.intersects(QRect(r.x(), r.y(), r.width(), 45))) << t.dump() << " under " << strip.dump();
        }
        // At least two placed tiles are required, so the overlap check cannot pass on an empty
        // grid.
        EXPECT_GE(placed, 2);
        // Saves one screenshot per layout, e.g. grid7.png; its reply is not checked.
        host.command("shot " + dir + "/grid" + std::to_string(layout) + ".png", "shot", 20);
    }
}

// A participant who stops talking leaves both now-speaking strips: the host's and a guest's, whether the host
// muted it from the participant list, it muted itself, or it left.
TEST(QuilloSpeakerDemo, ASilencedTalkerLeavesBothStrips) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    setenv("OVRTC_TRANSPORT", "network", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-silenced-" + std::to_string(getpid());
    // Creates separate homes: "h" for the host and "g" for the guest.
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/h " + dir + "/g && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    // Builds a child's environment around the given home, so host and guest each keep their own
    // settings.
    const auto env = [&](const std::string& home) {
        return std::vector<std::string>{"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                        "OVRTC_TRANSPORT=network", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/config"};
    };
    quillodemotest::DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--create", "Silenced", "--user", "host",
                                      "--name", "Hana Host", "--now-speaking"},
                                     env(dir + "/h"), dir + "/host.out", true);
    ASSERT_TRUE(quillodemotest::waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    uint64_t meetingId = 0;
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << host.output();
    // The guest joins the host's meeting with the id parsed above and has its own strip on.
    quillodemotest::DemoProcess guest({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                                       "--user", "guest", "--name", "Gil Guest", "--now-speaking"},
                                      env(dir + "/g"), dir + "/guest.out", true);
    ASSERT_TRUE(quillodemotest::waitFor([&] { return guest.count("onMeetingReady") == 1; }, 60)) << guest.output();

    struct Box {
        const char* who;
        quillodemotest::DemoProcess& demo;
    };
    // Pairs each process with the label used in failure messages.
    const std::vector<Box> boxes{{"host", host}, {"guest", guest}};
    // True only when a reply came back, the strip is shown and its text contains the name; a
    // missing reply counts as not naming it.
    const auto names = [](quillodemotest::DemoProcess& demo, const std::string& name) {
        const auto a = demo.command("speakers", "speakers", 20);
        return a && a->value("shown", false) && a->value("text", "").find(name) != std::string::npos;
    };

    enum class Silence { hostMutesFromList, mutesItself, leaves };
    // Each case's name is also its peer's name, which names() then looks for in the strips.
    const struct {
        const char* name;
        Silence how;
    } cases[] = {
        {"talker-muted", Silence::hostMutesFromList},
        {"talker-self", Silence::mutesItself},
        {"talker-gone", Silence::leaves},
    };
    // base is raised before each use, so the three peers get 200000, 300000 and 400000.
    int64_t base = 100000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case joins a fresh peer, declared inside the loop body.
        quillodemotest::CameraPeer peer;
        ASSERT_TRUE(quillodemotest::startCameraPeer(peer, dir, service, meetingId, c.name, base += 100000, false));
        mtgtest::DravonPeerProcess& talker = *peer.process;
        talker.Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
        ASSERT_TRUE(talker.WaitFor([](const json& j) { return j.value("op", "") == "selectRecord"; }, 10000));
        // The perm command is resent until its reply carries no "error" field, because the host
        // may not know the new peer yet.
        ASSERT_TRUE(quillodemotest::waitFor([&] {
            const auto a = host.command("perm " + std::to_string(peer.uid) + " audio on", "perm", 20);
            return a && !a->contains("error");
        }, 60)) << host.output();
        ASSERT_TRUE(talker.WaitFor([&](const json& j) {
            return j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == peer.uid && (j.value("new", 0u) & 1);
        }, 15000));
        talker.Send({{"op", "media"}, {"call", "openAudio"}});
        host.command("userlist", "userlist", 20);  // the participant list goes again
        // Both the host's and the guest's strips must name the talker before it is silenced.
        for (const Box& b : boxes)
            ASSERT_TRUE(quillodemotest::waitFor([&] { return names(b.demo, c.name); }, 120))
                << b.who << "'s strip does not name the talker";

        switch (c.how) {
        case Silence::hostMutesFromList: {
            json click;
            // Resends the row click until a reply reports acted; when the list is not shown, the
            // participant list is sent again before the next try.
            ASSERT_TRUE(quillodemotest::waitFor([&] {
                auto a = host.command("click-row-mic " + std::to_string(peer.uid), "click-row-mic", 20);
                if (a && a->value("error", "") == "the list is not shown") host.command("userlist", "userlist", 20);
                if (a && a->value("acted", false)) click = *a;
                return click.is_object();
            }, 60)) << host.output();
            // Waits for the permission event for this uid with the low bit of "new" cleared.
            ASSERT_TRUE(talker.WaitFor([&](const json& j) {
                return j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == peer.uid &&
                       !(j.value("new", 0u) & 1);
            }, 30000)) << "the talker was not muted: " << click.dump();
            // Without the right to speak the application closes its microphone.
            talker.Send({{"op", "media"}, {"call", "closeAudio"}});
            break;
        }
        case Silence::mutesItself:
            talker.Send({{"op", "media"}, {"call", "closeAudio"}});
            break;
        case Silence::leaves:
            talker.Send({{"op", "leave"}});
            break;
        }
        // EXPECT rather than ASSERT, so a stale strip on one side still lets the other side and
        // the later cases run.
        for (const Box& b : boxes)
            EXPECT_TRUE(quillodemotest::waitFor([&] { return !names(b.demo, c.name); }, 60))
                << b.who << "'s strip still names the silenced talker";
    }
}
