// quillo_demo under an Xvfb of the test's own, through a devserver: it joins a meeting (a screenshot shows
// the meeting window with the meeting number in its title line), the devserver goes away (the reconnect
// window counts down, a screenshot shows it over the meeting), comes back on the same ports with the same
// key, and the meeting is joined again. A host's layout and meeting style stay across such a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

using quillodemotest::DemoProcess;
using quillodemotest::share;
using quillodemotest::waitFor;

namespace {

// Starts the devserver on a fixed first port (so that it can come back where the clients look for it) and
// returns that port, or 0 when none of the ports tried was free.
int startOnAFixedPort(devserver::testing::DevServerProcess& server, const std::vector<std::string>& serverArgs) {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int i = 0; i < 20; ++i) {
        const int candidate = 20000 + static_cast<int>(pick() % 30000);
        std::vector<std::string> args{"--port", std::to_string(candidate)};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        if (server.Start(args)) return candidate;
    }
    return 0;
}

TEST(QuilloDemo, JoinsAndComesBackAfterTheServerDropsTheConnection) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    const std::string keyFile = dir + "/media.key";
    const std::vector<std::string> serverArgs{"--media-key-file", keyFile, "--data-dir", dir + "/data"};
    devserver::testing::DevServerProcess server;
    const int port = startOnAFixedPort(server, serverArgs);
    ASSERT_NE(port, 0) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string joinedShot = dir + "/joined.png", reconnectShot = dir + "/reconnect.png";

    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Quillo demo", "--user", "host", "--name",
                      "Hana Host", "--shot-joined", joinedShot, "--shot-reconnect", reconnectShot},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
                      "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.count("screenshot joined") == 1; }, 60)) << demo.output();
    EXPECT_EQ(demo.count("onMeetingJoined"), 1u) << demo.output();
    EXPECT_EQ(demo.count("screenshot joined " + joinedShot + " saved"), 1u);
    const QImage joined(QString::fromStdString(joinedShot));
    ASSERT_FALSE(joined.isNull());
    // The meeting window at 7/8 by 3/4 of the screen, filled by the video area (the own camera in its main
    // view, or the area's colour before the first frame): most of the screen is no longer the bare black.
    EXPECT_LT(share(joined, qRgb(0, 0, 0)), 0.5);

    // The connection drops: the reconnect window counts down over the meeting.
    server.Stop();
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingDisConnnect 0") == 1; }, 30)) << demo.output();
    ASSERT_TRUE(waitFor([&] { return demo.count("screenshot reconnect") == 1; }, 15)) << demo.output();
    EXPECT_GE(demo.count("reconnect Connecting"), 2u);
    const QImage reconnect(QString::fromStdString(reconnectShot));
    ASSERT_FALSE(reconnect.isNull());
    const QColor centre = reconnect.pixelColor(reconnect.width() / 2, reconnect.height() / 2);
    EXPECT_GT(centre.lightness(), 150);  // the light reconnect window in the middle of the dark meeting

    // The devserver comes back on its ports with its key: the rejoin succeeds and the window goes.
    {
        std::vector<std::string> args{"--port", std::to_string(port)};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        ASSERT_TRUE(server.Start(args)) << server.Error();
    }
    ASSERT_TRUE(waitFor([&] {
        const auto l = demo.lines();
        return std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("onMeetingJoined", 0) == 0 && s.size() > 2 && s.substr(s.size() - 2) == " 0"; }) == 2;
    }, 30)) << demo.output();
    ASSERT_TRUE(waitFor([&] { return demo.lines().back() == "reconnect hidden" || demo.count("onMeetingReady") == 2; }, 10))
        << demo.output();
    EXPECT_EQ(demo.count("onUiDestory"), 0u);
}

// The display name given with --name is the one the others see (Qt's own "-name" option does not take it),
// and Ctrl-C (SIGINT) or SIGTERM make the demo leave the meeting before it quits: the other participant sees a
// normal leave (cause 0), not a lost connection.
TEST(QuilloDemo, ItsNameReachesTheOthersAndASignalMakesItLeave) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-demo-signal-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::vector<std::string> env{"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                       "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"};
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string tag = std::to_string(sig);
        DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Signals", "--user", "host", "--name",
                          "Hana Host"},
                         env, dir + "/demo-" + tag + ".out");
        ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingJoined") == 1; }, 60)) << demo.output();
        uint64_t meetingId = 0;
        for (const auto& l : demo.lines())
            if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
        ASSERT_NE(meetingId, 0u) << demo.output();

        mtgtest::DravonPeerProcess other(dir + "/other-" + tag + ".jsonl",
                                         {"--site-key", "quillo-demo", "--server", service}, dir + "/other-" + tag + ".err");
        ASSERT_TRUE(other.WaitForOp("init", 30000));
        other.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Otto"}, {"userName", "otto"}});
        auto host = other.WaitFor(
            [](const nlohmann::json& j) {
                return j.value("ev", "") == "userJoin" && j.value("userName", "") == "host";
            },
            60000);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->value("displayName", ""), "Hana Host");
        const uint32_t hostUid = host->value("uid", 0u);

        demo.signal(sig);
        EXPECT_EQ(demo.waitExit(30000), 0) << demo.output();
        EXPECT_EQ(demo.count("leaveMeeting 0"), 1u) << demo.output();
        auto left = other.WaitFor(
            [&](const nlohmann::json& j) { return j.value("ev", "") == "userLeave" && j.value("uid", 0u) == hostUid; },
            30000);
        ASSERT_TRUE(left);
        EXPECT_EQ(left->value("cause", -1), 0);
        other.Send({{"op", "quit"}});
        other.WaitExit();
    }
}

// The host chooses a layout from the menu and a meeting style from the pop-over; the devserver goes (stopped
// with SIGTERM or killed with SIGKILL) and comes back on its ports and data folder, as run.sh starts it.
// After the rejoin the host is on its choice (its tiles, its menu's checks, its pop-over's style), still the
// host (and not told it became host), and the guests receive the layout and the style again (the one with the user interface shows the
// layout it follows). The rights the rejoin gives back (microphone, camera, the host's screen sharing) are
// not announced as new, at the host and at the guest with the user interface.
TEST(QuilloDemo, TheHostsMeetingOutlivesARestartOfTheServer) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-demo-layout-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    const std::vector<std::string> serverArgs{"--media-key-file", dir + "/media.key", "--data-dir",
                                              dir + "/data"};
    devserver::testing::DevServerProcess server;
    const int port = startOnAFixedPort(server, serverArgs);
    ASSERT_NE(port, 0) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--create", "Layout", "--user", "host",
                      "--name", "Hana Host"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
                      "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/host.out", true);
    ASSERT_TRUE(waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    uint64_t meetingId = 0;
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << host.output();
    mtgtest::DravonPeerProcess guest(dir + "/guest.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                     dir + "/guest.err");
    ASSERT_TRUE(guest.WaitForOp("init", 30000));
    guest.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Gil"}, {"userName", "gil"}});
    ASSERT_TRUE(guest.WaitForEvent("meetingReady", 60000));
    // A guest with the user interface too, whose tiles follow the host's layout when the style says so (on a
    // display of its own: the host's pointer stays over the host's window).
    tyxtest::XvfbServer followerXvfb("1280x800x24");
    ASSERT_TRUE(followerXvfb.Started());
    DemoProcess follower({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user",
                          "gus", "--name", "Gus Guest"},
                         {"DISPLAY=" + followerXvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                          "HOME=" + dir + "/gus", "XDG_CONFIG_HOME=" + dir + "/gus/config"},
                         dir + "/gus.out", true);
    ASSERT_TRUE(waitFor([&] { return follower.count("onMeetingReady") == 1; }, 60)) << follower.output();

    struct Row {
        const char* name;
        int menu;                // the layout menu's item: 16 Automatic, 8 the grid of six
        nlohmann::json checks;   // the main menu's checks then: floating, automatic, grids
        bool fixed;
        int style;               // the meeting style: 0 others follow the layout, 2 free (this meeting's
                                 // pop-over offers no other)
        bool kill;               // SIGKILL, else SIGTERM
    };
    const Row rows[] = {
        {"the grid of six, others follow the layout; killed", 8, {false, false, true}, true, 0, true},
        {"Automatic, free; stopped", 16, {false, true, false}, false, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t guestSet = guest.Lines().size();
        const auto chosen = host.command("menu " + std::to_string(row.menu), "menu");
        ASSERT_TRUE(chosen && chosen->value("chosen", false)) << host.output();
        int layout = -1;  // the layout the host's tiles are on
        std::string why;
        const auto onChoice = [&] {
            const auto tiles = host.command("tiles", "tiles");
            if (tiles) layout = tiles->value("layout", -1);
            const auto menu = host.command("layoutmenu", "layoutmenu");
            why = (tiles ? tiles->dump() : "no tiles answer") + " " + (menu ? menu->dump() : "no menu answer");
            return tiles && menu && layout != 0 && (row.menu == 16 || layout == row.menu) &&
                   tiles->value("fixed", !row.fixed) == row.fixed && (*menu)["layout"]["main"] == row.checks;
        };
        ASSERT_TRUE(waitFor(onChoice, 30)) << why;
        const int chosenLayout = layout;
        // The style, from the host's pop-over as the user chooses it; read back from the pop-over.
        const auto style = [&](int choose) {
            // The toolbar hides when the pointer rests: the pointer moves over the window, and the button
            // opens the pop-over (tried again when it closed meanwhile).
            nlohmann::json answer = nlohmann::json::object();
            for (int i = 0; i < 5 && answer.value("syncType", nlohmann::json()).is_null(); ++i) {
                const auto shown = [&] {
                    const auto a = host.command("style", "style");
                    return a && a->value("shown", false);
                };
                if (!shown()) {
                    host.command("pointer " + std::to_string(300 + 20 * i) + " 400", "pointer");
                    host.command("click 104", "click");
                    waitFor(shown, 3);
                }
                answer = host.command(choose < 0 ? "style" : "style-sync " + std::to_string(choose),
                                      choose < 0 ? "style" : "style-sync")
                             .value_or(nlohmann::json::object());
                if (!answer.is_object() || !answer.value("shown", false)) answer = nlohmann::json::object();  // closed meanwhile
            }
            host.command("key escape", "key");
            return answer;
        };
        const nlohmann::json chosenStyle = style(row.style);
        ASSERT_EQ(chosenStyle.value("syncType", nlohmann::json()), nlohmann::json(row.style)) << chosenStyle.dump();
        const auto guestReads = [&](size_t from) {
            const auto received = guest.WaitFor(
                [&](const nlohmann::json& j) {
                    return j.value("ev", "") == "modifyMeetingSyncLayout" && j.value("layout", -1) == chosenLayout &&
                           j.value("fixed", !row.fixed) == row.fixed;
                },
                30000, from);
            EXPECT_TRUE(received) << "the guest did not receive the host's layout " << chosenLayout;
            const auto styled = guest.WaitFor(
                [&](const nlohmann::json& j) {
                    return j.value("ev", "") == "modifyMeetingSyncType" && j.value("type", -1) == row.style;
                },
                30000, from);
            EXPECT_TRUE(styled) << "the guest did not receive the style " << row.style;
            if (row.style != 0) return;
            std::string tiles;
            EXPECT_TRUE(waitFor([&] {
                const auto t = follower.command("tiles", "tiles");
                tiles = t ? t->dump() : "no tiles answer";
                return t && t->value("layout", -1) == chosenLayout && t->value("fixed", !row.fixed) == row.fixed;
            }, 30)) << "the guest with the user interface is not on the host's layout: " << tiles;
        };
        guestReads(guestSet);

        if (row.kill)
            server.Kill();
        else
            server.Stop();
        const size_t rejoins = host.count("onMeetingReady"), followerRejoins = follower.count("onMeetingReady");
        ASSERT_TRUE(waitFor([&] { return host.count("onMeetingDisConnnect 0") == rejoins; }, 30)) << host.output();
        ASSERT_TRUE(guest.WaitFor([](const nlohmann::json& j) { return j.value("ev", "") == "disconnect"; }, 60000,
                                  guestSet));
        const size_t hostFrom = host.lines().size(), guestFrom = guest.Lines().size();
        const size_t followerFrom = follower.lines().size();
        bool restarted = false;
        for (int i = 0; i < 50 && !restarted; ++i) {
            std::vector<std::string> args{"--port", std::to_string(port)};
            args.insert(args.end(), serverArgs.begin(), serverArgs.end());
            restarted = server.Start(args);
            if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(restarted) << server.Error();
        ASSERT_TRUE(waitFor([&] { return host.count("onMeetingReady") == rejoins + 1; }, 60)) << host.output();
        ASSERT_TRUE(waitFor([&] { return follower.count("onMeetingReady") == followerRejoins + 1; }, 60))
            << follower.output();
        EXPECT_TRUE(waitFor([&] { return onChoice() && layout == chosenLayout; }, 30)) << why;
        const nlohmann::json keptStyle = style(-1);
        EXPECT_EQ(keptStyle.value("syncType", nlohmann::json()), nlohmann::json(row.style)) << keptStyle.dump();
        guestReads(guestFrom);
        EXPECT_TRUE(onChoice()) << why;  // and stays there
        // Still the host, and never told otherwise: neither that it lost the role nor that it became host.
        size_t told = 0, lost = 0;
        const auto lines = host.lines();
        for (size_t i = hostFrom; i < lines.size(); ++i) {
            told += lines[i].find("You are now the host") != std::string::npos ? 1 : 0;
            lost += lines[i].find("You are no longer the host") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(told, 0u) << "the host was told it became the host";
        EXPECT_EQ(lost, 0u);
        // The rejoin gave the host and the guest with the user interface their microphone and camera back (their
        // own rows show both allowed again), and the host its screen sharing with the role: none of it is news
        // to tell, nor was anything taken.
        for (DemoProcess* demo : {&host, &follower}) {
            const bool isHost = demo == &host;
            SCOPED_TRACE(isHost ? "host" : "guest");
            std::string self;
            for (const auto& l : demo->lines())
                if (l.rfind("onMeetingJoined ", 0) == 0 && l.size() > 2 && l.compare(l.size() - 2, 2, " 0") == 0)
                    self = l.substr(16, l.size() - 18);
            ASSERT_FALSE(self.empty()) << demo->output();
            std::string rows;
            EXPECT_TRUE(waitFor([&] {
                const auto answer = demo->command("rows", "rows");
                rows = answer ? answer->dump() : "no rows answer";
                if (!answer || !answer->contains("rows")) return false;
                for (const auto& row : (*answer)["rows"])
                    if (std::to_string(row.value("uid", 0LL)) == self)
                        return row.value("mic", "").rfind("ovui_userlist_btn_microphone_active", 0) == 0 &&
                               row.value("camera", "").rfind("ovui_userlist_btn_camera_active", 0) == 0;
                return false;
            }, 30)) << "the rejoin did not give the microphone and camera back: " << rows;
            const auto lines = demo->lines();
            const size_t from = isHost ? hostFrom : followerFrom;
            for (size_t i = from; i < lines.size(); ++i) {
                if (lines[i].rfind("tip ", 0) != 0) continue;
                for (const char* news : {"You may now use your microphone", "You may now use your camera",
                                         "You may now share your screen", "took away your",
                                         "You may no longer share your screen"})
                    EXPECT_EQ(lines[i].find(news), std::string::npos) << lines[i];
            }
        }
    }
    guest.Send({{"op", "quit"}});
    guest.WaitExit();
}

}  // namespace

// The meeting window's questions open centred over it, wherever it stands on the screen (a window moved aside
// keeps its questions over it), and whole on the screen when the window hangs past an edge: a guest's "Leave
// the meeting?", the host's leave-or-end question, and the host's "try again?" after the reconnect window gave
// up. Real windows on an Xvfb with a window manager; the question's frame read back as the screen has it.
TEST(QuilloDemo, TheMeetingWindowsQuestionsOpenOverIt) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    const std::string dir = ::testing::TempDir() + "/quillo-demo-questions-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Questions"})) << server.Error();
    const nlohmann::json meeting = server.NextLine();
    ASSERT_TRUE(meeting.is_object() && meeting.contains("meetingId")) << meeting.dump();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::vector<std::string> env{"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                       "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"};
    const QRect screen(0, 0, 1280, 800);
    auto frameOf = [](const nlohmann::json& a) {
        return a.is_array() && a.size() == 4 ? QRect(a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>())
                                             : QRect();
    };
    auto meetingFrame = [&](DemoProcess& demo) {
        for (const auto& w : demo.ask("windows").value("windows", nlohmann::json::array()))
            if (w.value("name", "") == "meetingWindow")
                return QRect(w.value("x", 0), w.value("y", 0), w.value("width", 0), w.value("height", 0));
        return QRect();
    };
    // The question `text` is on the screen: centred over the meeting window when that lies on the screen
    // whole, else over what of it does, and whole on the screen. An empty answer when all holds.
    auto questionOver = [&](DemoProcess& demo, const std::string& text) -> std::string {
        nlohmann::json q;
        if (!waitFor([&] { return (q = demo.ask("question")).value("shown", false) && q.value("text", "") == text; }, 40))
            return "no question \"" + text + "\": " + q.dump();
        // The window manager frames it first: its frame settles a moment after it is shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        q = demo.ask("question");
        const QRect box = frameOf(q["frame"]), window = meetingFrame(demo);
        // Centred over the window, then kept whole on the screen; the window manager's title bar, added once the
        // question is on the screen, may shift it by its height.
        QPoint expected = window.center() - QPoint(box.width() / 2, box.height() / 2);
        expected.setX(std::max(std::min(expected.x(), screen.right() + 1 - box.width()), 0));
        expected.setY(std::max(std::min(expected.y(), screen.bottom() + 1 - box.height()), 0));
        std::string error;
        if (box.isEmpty() || window.isEmpty()) error += "no frame; ";
        if (!screen.contains(box)) error += "the question is not whole on the screen; ";
        if ((box.topLeft() - expected).manhattanLength() > 30) error += "the question is not centred over the meeting window; ";
        if (screen.contains(window) && !window.contains(box)) error += "the question is not inside the meeting window; ";
        auto place = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                   std::to_string(r.height());
        };
        if (!error.empty()) error += "question " + place(box) + ", window " + place(window);
        demo.ask("question dismiss");
        if (!waitFor([&] { return !demo.ask("question").value("shown", true); }, 10)) error += "; it stayed up";
        return error;
    };
    struct Place {
        const char* name;
        int dx, dy;
    };
    // Moves from where the window opened (centred at 7/8 by 3/4 of the screen), one after the other.
    const Place places[] = {{"where it opened", 0, 0}, {"moved to the top left", -140, -90}, {"moved to the bottom right", 300, 200}};
    auto askEverywhere = [&](DemoProcess& demo, const std::string& question) {
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            ASSERT_TRUE(demo.ask("movemeeting " + std::to_string(place.dx) + " " + std::to_string(place.dy)).value("ok", false));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(demo.ask("closemeeting").value("closing", false));
            EXPECT_EQ(questionOver(demo, question), "");
            EXPECT_EQ(demo.count("onUiDestory"), 0u) << "nothing chosen: the meeting goes on";
        }
    };
    const std::string meetingId = std::to_string(meeting["meetingId"].get<uint64_t>());
    DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--meeting", meetingId, "--user", "host", "--name", "Hana"},
                     env, dir + "/host.out", true);
    ASSERT_TRUE(waitFor([&] { return host.has("onMeetingReady"); }, 60)) << host.output();
    {
        SCOPED_TRACE("host");
        askEverywhere(host, "Do you want to leave, or end it for everyone?");
    }
    {
        SCOPED_TRACE("guest");
        DemoProcess guest({QUILLO_DEMO_BINARY, "--server", service, "--meeting", meetingId, "--user", "gus", "--name", "Gus"},
                          env, dir + "/guest.out", true);
        ASSERT_TRUE(waitFor([&] { return guest.has("onMeetingReady"); }, 60)) << guest.output();
        askEverywhere(guest, "Leave the meeting?");
    }
    // The service goes and stays away: the host's reconnect window gives up and asks whether to try again.
    SCOPED_TRACE("host, the connection lost");
    ASSERT_TRUE(host.ask("movemeeting -300 -150").value("ok", false));
    server.Stop();
    EXPECT_EQ(questionOver(host, "The connection could not be restored. Try again?"), "");
}
