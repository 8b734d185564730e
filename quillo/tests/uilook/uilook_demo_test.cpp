// Every window and pop-over of the meeting UI as a new user meets them: a host and a guest quillo_demo with long
// names in one devserver meeting, under Xvfb with a window manager (openbox when installed), at the default
// font. After each step the demo's layout check ("uicheck") looks at every visible window: a label or button
// whose text is wider than its room (and not a name cut with "…" on purpose), two sibling controls drawn over
// each other, a window off its screen. The test fails with every problem found, each with its window, control
// and widths; screenshots of the main windows go to the test's output folder (printed at the end).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DevServerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

using nlohmann::json;
using quillodemotest::DemoProcess;
using quillodemotest::waitFor;

namespace {

const char kHostName[] = "Maximiliana Alexandrova-Featherstonehaugh";
const char kGuestName[] = "Bartholomew Quincy Worthington-Smythe the Third";

// One step of a walk: a demo command that opens (or acts on) a window, and the window to photograph after it
// ("screen" for the whole screen, empty for none), and the picture's name when the command's first word is
// not enough.
struct Step {
    std::string command;
    std::string shot;
    std::string name = {};
};

class Walker {
public:
    Walker(DemoProcess& demo, std::string who, std::string shots) : m_demo(demo), m_who(std::move(who)), m_shots(std::move(shots)) {}

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            const json answer = m_demo.ask(s.command, 30000);
            if (answer.value("timeout", false)) m_problems.push_back(m_who + ": no answer to \"" + s.command + "\"");
            // Pop-overs fade in and tips slide: the look is taken once they are still.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            look(s.command);
            if (!s.shot.empty()) shoot(s);
        }
    }
    void look(const std::string& after) {
        json check = m_demo.ask("uicheck", 30000);
        if (!check.contains("problems")) {
            m_problems.push_back(m_who + ": no layout check after \"" + after + "\"");
            return;
        }
        // A window manager answers a resize or a full screen in its own time (a busy machine's window can sit
        // one frame's title bar off the screen for a moment): a problem counts when it is still there a little
        // later.
        std::set<std::string> first;
        for (const auto& p : check["problems"]) first.insert(p.get<std::string>());
        if (!first.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            const json again = m_demo.ask("uicheck", 30000);
            if (again.contains("problems")) check = again;
        }
        for (const auto& p : check["problems"]) {
            const std::string text = p.get<std::string>();
            if (!first.count(text)) continue;
            // A window left open is looked at again after each later step: each problem once.
            if (m_seen.insert(text).second) m_problems.push_back(m_who + " after \"" + after + "\": " + text);
        }
        for (const auto& w : check.value("windows", json::array())) m_windows.insert(w.get<std::string>());
    }
    const std::vector<std::string>& problems() const { return m_problems; }
    const std::set<std::string>& windows() const { return m_windows; }

private:
    void shoot(const Step& s) {
        std::string name = s.name.empty() ? s.command.substr(0, s.command.find(' ')) : s.name;
        const std::string file = m_shots + "/" + m_who + "-" + name + ".png";
        const json saved = s.shot == "screen" ? m_demo.ask("shot " + file) : m_demo.ask("shotwindow " + s.shot + " " + file);
        if (!saved.value("saved", false)) m_problems.push_back(m_who + ": no screenshot of " + s.shot + " (" + saved.dump() + ")");
    }

    DemoProcess& m_demo;
    std::string m_who, m_shots;
    std::vector<std::string> m_problems;
    std::set<std::string> m_seen;
    std::set<std::string> m_windows;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

}  // namespace

TEST(UiLookDemo, EveryWindowOfAHostAndAGuestShowsItsTextWhole) {
    tyxtest::XvfbServer xvfb("1920x1080x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    const std::string dir = ::testing::TempDir() + "/quillo-uilook-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    const std::string shots = UILOOK_SHOT_DIR;
    ASSERT_EQ(system(("mkdir -p " + shots).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::vector<std::string> env = {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                          "OVRTC_TRANSPORT=network", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                                          "LANG=C.UTF-8", "LANGUAGE=en"};
    DemoProcess host(
        {QUILLO_DEMO_BINARY, "--server", service, "--create",
         "Quarterly planning review of the long project name", "--user", "host", "--name", kHostName,
         "--option", "handsUp=1", "--option", "desktopSharing=1", "--option", "showMeetingInfo=1"},
        env, dir + "/host.out", true);
    ASSERT_TRUE(waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    std::string meetingId;
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = l.substr(8);
    ASSERT_FALSE(meetingId.empty()) << host.output();
    DemoProcess guest({QUILLO_DEMO_BINARY, "--server", service, "--meeting", meetingId, "--user", "guest", "--name", kGuestName},
                      env, dir + "/guest.out", true);
    ASSERT_TRUE(waitFor([&] { return guest.count("onMeetingReady") == 1; }, 60)) << guest.output();
    std::string guestUid;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& l : host.lines())
            if (l.rfind("onUserJoined ", 0) == 0 && l.find(kGuestName) != std::string::npos)
                guestUid = l.substr(13, l.find(' ', 13) - 13);
        return !guestUid.empty();
    }, 30)) << host.output();
    // The tips of the join have gone (they slide out, later on a busy machine).
    auto tipsShown = [](DemoProcess& demo) {
        const json check = demo.ask("uicheck", 30000);
        for (const auto& w : check.value("windows", json::array()))
            if (w.is_string() && w.get<std::string>() == "tipsWindow") return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return !tipsShown(host) && !tipsShown(guest); }, 90)) << host.output();

    Walker hostWalk(host, "host", shots), guestWalk(guest, "guest", shots);
    // The meeting window at full screen, at the smallest size it allows, and at half the screen (where the
    // rest of the walk happens): every control of the toolbar whole and apart from the others at each. The
    // two windows then lie side by side, each on its half of the screen.
    const auto sizes = [](const std::string& half) {
        return std::vector<Step>{{"meetingsize full", "screen", "size-full"},
                                 {"meetingsize min", "screen", "size-min"},
                                 {"meetingsize 955 1000 " + half + " 40", "screen", "size-half"}};
    };
    hostWalk.run(sizes("0"));
    guestWalk.run(sizes("960"));
    hostWalk.run({
        {"windows", "meetingWindow"},
        {"userlist", "userListWindow"},
        {"perm " + guestUid + " audio on", ""},
        {"userlist", ""},
        {"settings", "avSetWindow"},
        {"settings tab 4", "avSetWindow", "settings-microphone"},
        {"settings tab 6", "avSetWindow", "settings-help"},
        {"meetinginfo", "meetingInfoWindow"},
        {"meetinginfo qr", ""},
        {"style", "screen"},
        {"netinfo", "screen"},
        {"live-panel", ""},
        {"preview", ""},
        {"speakers show", ""},
        {"sort-drag " + guestUid + " 0", "screen"},
        {"videolist normal", ""},
        {"share", ""},
        {"sstool 0", "screen"},
    });
    guestWalk.run({
        {"windows", "meetingWindow"},
        {"userlist", "userListWindow"},
        {"settings", ""},
        {"meetinginfo", "meetingInfoWindow"},
        {"style", ""},
        {"netinfo", ""},
        {"selfreq audio", "screen"},
        {"prompt audio", "screen"},
        {"prompt cancel", ""},
    });

    std::vector<std::string> problems = hostWalk.problems();
    problems.insert(problems.end(), guestWalk.problems().begin(), guestWalk.problems().end());
    std::string seen;
    for (const auto& w : hostWalk.windows()) seen += " host:" + w;
    for (const auto& w : guestWalk.windows()) seen += " guest:" + w;
    std::printf("uilook: screenshots in %s\nuilook: windows looked at:%s\n", shots.c_str(), seen.c_str());
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // The walk reached the windows it opens.
    for (const char* w : {"meetingWindow", "userListWindow", "avSetWindow", "meetingInfoWindow"}) {
        EXPECT_TRUE(hostWalk.windows().count(w)) << "host never showed " << w << ";" << seen;
        EXPECT_TRUE(guestWalk.windows().count(w) || std::string(w) == "avSetWindow") << "guest never showed " << w;
    }
}
