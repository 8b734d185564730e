// A viewer's way out of a full-screen share, with the pointer moved and clicked through the X server as a person
// does it: quillo_demo (Bob) on an Xvfb with a window manager views the shared screen of a meeting-core peer
// (Pia). In the first share the meeting window goes full screen by itself; in a later one Bob presses the share
// bar's "Full screen". In each, Bob opens the participant list from the share bar and from the meeting toolbar
// and closes it with its ×: the share bar and the floating video list stay above the full-screen meeting window
// (the window manager's stacking order, and the bar's red button on the screen where the pointer meets it),
// and one click on "Exit full screen" leaves full screen. The bar, once dragged aside, comes up there again in
// the later share and in Bob's own share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XPointer.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

namespace {

using nlohmann::json;
using quillodemotest::waitFor;

// Where a name stands in the window manager's order (bottom to top), -1 when it is not there.
int indexOf(const json& order, const std::string& name) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == name) return int(i);
    return -1;
}

QRect rectOf(const json& r) {
    if (!r.is_object()) return {};
    return QRect(r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0));
}

// Share of the region's pixels near the colour.
double shareNear(const QImage& image, const QRect& region, QColor colour, int tolerance) {
    size_t n = 0, all = 0;
    for (int y = std::max(0, region.top()); y <= std::min(image.height() - 1, region.bottom()); ++y)
        for (int x = std::max(0, region.left()); x <= std::min(image.width() - 1, region.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            n += std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                         std::abs(c.blue() - colour.blue()) <= tolerance
                     ? 1
                     : 0;
        }
    return all ? double(n) / double(all) : 0;
}

struct Viewer {
    std::unique_ptr<quillodemotest::DemoProcess> demo;
    std::unique_ptr<tyxtest::XPointer> hand;
    std::string dir;
    int shots = 0;

    json place(const std::string& name) { return demo->ask("place " + name); }
    // A click with the pointer on the widget of that name once it is on the screen where the pointer meets it;
    // false when it does not come.
    bool clickOn(const std::string& name) {
        json p;
        if (!waitFor([&] { return (p = place(name))["at"].is_array() && p.value("inFront", false); }, 10)) return false;
        hand->glide(p["at"][0].get<int>(), p["at"][1].get<int>());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hand->click();
        return true;
    }
    bool shown(const std::string& name) {
        for (const auto& w : demo->ask("windows").value("windows", json::array()))
            if (w.value("name", "") == name) return true;
        return false;
    }
    json share() { return demo->ask("sharestate"); }
    // Brings the meeting toolbar up with the pointer (it comes while the pointer moves over the window) and clicks
    // its "Participants" once; empty when clicked, else why not.
    std::string clickToolbarParticipants() {
        json control;
        const bool reached = waitFor(
            [&] {
                hand->glide(700, 500);
                hand->glide(640, 780);
                const json bar = demo->ask("toolbar");
                for (const auto& c : bar.value("controls", json::array()))
                    if (c.value("tag", -1) == 105) control = c;
                return bar.value("visible", false) && bar.value("onTop", false) && control["at"].is_array();
            },
            20);
        if (!reached) return "the meeting toolbar does not come up: " + control.dump();
        hand->glide(control["at"][0].get<int>(), control["at"][1].get<int>());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hand->click();
        return {};
    }
    bool fullScreen() {
        const json s = share();
        return s["meetingWindow"].value("fullScreen", false) && demo->ask("stacking").value("meetingFullScreen", false);
    }

    // What the screen shows of the share bar and the video list over the full-screen meeting window; empty when
    // both are above it and the bar's "Exit full screen" is where the pointer meets it.
    std::string barAndListOnTop(const char* when) {
        std::string error;
        json order, exit;
        const bool ok = waitFor(
            [&] {
                order = demo->ask("stacking")["order"];
                exit = place("ssFullScreenButton");
                const int meeting = indexOf(order, "meetingWindow");
                return meeting >= 0 && indexOf(order, "screenShareToolBarWindow") > meeting &&
                       indexOf(order, "videoListWindow") > meeting && exit.value("inFront", false);
            },
            10);
        if (!ok) error += std::string(when) + ": stacking " + order.dump() + ", \"Exit full screen\" " + exit.dump() + "\n";
        // On the screen: the button's red where the pointer meets it.
        const std::string file = dir + "/bob-" + std::to_string(++shots) + ".png";
        demo->ask("shot " + file);
        const QImage shot(QString::fromStdString(file));
        if (exit["at"].is_array()) {
            const QRect around(exit["at"][0].get<int>() - 55, exit["at"][1].get<int>() - 8, 110, 16);
            const double red = shareNear(shot, around, QColor(255, 0, 0), 40);
            if (red < 0.3) error += std::string(when) + ": the screen shows no red button there (" + std::to_string(red) + ") " + file + "\n";
        }
        return error;
    }
};


// Pia, a meeting-core peer, makes a meeting and is in it; Bob (quillo_demo, on an Xvfb of its own with a window
// manager) joins it. Skipped where Xvfb or the X test extension's library is missing.
class QuilloShareFullScreenDemo : public ::testing::Test {
protected:
    void Open(const std::string& name) {
        display = std::make_unique<tyxtest::XvfbServer>("1400x900x24");
        if (!display->Started()) GTEST_SKIP() << "Xvfb is not installed";
        wm = std::make_unique<quillodemotest::WindowManager>(display->Name());
        bob.hand = std::make_unique<tyxtest::XPointer>(display->Name());
        if (!bob.hand->ok()) GTEST_SKIP() << "the X test extension's library is not installed";
        bob.dir = ::testing::TempDir() + "/quillo-share-" + name + "-" + std::to_string(getpid());
        const std::string& dir = bob.dir;
        ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/bob && chmod 700 " + dir).c_str()), 0);
        removeWhenPassed.dir = dir;
        server = std::make_unique<devserver::testing::DevServerProcess>();
        ASSERT_TRUE(server->Start({"--data-dir", dir + "/data"})) << server->Error();
        const std::string service = "http://127.0.0.1:" + std::to_string(server->Port("http"));

        setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
        setenv("BRELIN_SYNTHETIC_SCREEN", "640x360", 1);
        pia = std::make_unique<mtgtest::DravonPeerProcess>(
            dir + "/pia.jsonl", std::vector<std::string>{"--site-key", "quillo-demo", "--server", service},
            dir + "/pia.err");
        ASSERT_TRUE(pia->WaitForOp("init", 30000));
        ASSERT_TRUE(pia->Answer({{"op", "create"}, {"topic", "Share"}, {"displayName", "Pia"}, {"userName", "pia"}}));
        auto meeting = pia->WaitForEvent("createMeeting", 30000);
        ASSERT_TRUE(meeting);
        const uint64_t meetingId = meeting->value("meetingId", uint64_t{0});
        pia->Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Pia"}, {"userName", "pia"}});
        ASSERT_TRUE(pia->WaitForEvent("meetingReady", 60000));

        const std::string home = dir + "/bob";
        bob.demo = std::make_unique<quillodemotest::DemoProcess>(
            std::vector<std::string>{QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                                     "--user", "bob", "--name", "Bob"},
            std::vector<std::string>{"DISPLAY=" + display->Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                     "BRELIN_SCREEN_CAPTURER=synthetic", "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CACHE_HOME=" + home + "/cache"},
            dir + "/bob.out", true);
        ASSERT_TRUE(waitFor([&] { return bob.demo->has("onMeetingReady"); }, 90)) << bob.demo->output();
    }

    // The folder goes last, once everything in it has ended, and only when the test passed.
    struct RemoveWhenPassed {
        std::string dir;
        ~RemoveWhenPassed() {
            if (!dir.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
        }
    } removeWhenPassed;
    std::unique_ptr<tyxtest::XvfbServer> display;
    std::unique_ptr<quillodemotest::WindowManager> wm;
    std::unique_ptr<devserver::testing::DevServerProcess> server;
    std::unique_ptr<mtgtest::DravonPeerProcess> pia;
    Viewer bob;
};

}  // namespace

TEST_F(QuilloShareFullScreenDemo, TheShareBarStaysAboveTheFullScreenWindowAndExitsItInOneClick) {
    Open("fullscreen");
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string& dir = bob.dir;
    mtgtest::DravonPeerProcess& pia = *this->pia;

    auto shareStarts = [&]() -> json {
        auto started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
        if (!started || started->value("ret", -1) != 0) return nullptr;
        return bob.demo->askUntil(
            "sharestate", [](const json& s) { return s["view"].value("attached", false) && s["toolbar"].value("visible", false); }, 60);
    };
    auto shareStops = [&] {
        pia.Answer({{"op", "shareStop"}});
        return bob.demo->askUntil("sharestate", [](const json& s) { return !s["record"].value("isExist", true); }, 30);
    };

    // The participant list opened from the share bar or from the meeting toolbar, closed with its ×.
    struct Opening {
        const char* name;
        bool fromShareBar;
    };
    const Opening openings[] = {{"the participant list from the share bar", true},
                                {"the participant list from the meeting toolbar", false}};
    auto openAndClose = [&](const Opening& o) -> std::string {
        if (o.fromShareBar) {
            // The white bar shows while the pointer is over the bar.
            const json s = bob.share();
            const QRect bar = rectOf(s["toolbar"]["geometry"]);
            bob.hand->glide(bar.center().x(), bar.bottom() - 8);
            if (!waitFor([&] { return bob.share()["toolbar"].value("whiteBar", false); }, 10)) return "the share bar's white bar does not show";
            if (!bob.clickOn("ssUserListButton")) return "no participant button on the share bar";
        } else {
            if (std::string why = bob.clickToolbarParticipants(); !why.empty()) return why;
        }
        if (!waitFor([&] { return bob.shown("userListWindow"); }, 15)) return "the click opened no participant list";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const json close = bob.place("userListClose");
        if (!bob.clickOn("userListClose")) return "the participant list has no ×";
        if (!waitFor([&] { return !bob.shown("userListWindow"); }, 15)) {
            const std::string file = dir + "/bob-list-open.png";
            bob.demo->ask("shot " + file);
            return "the × did not close the list: " + close.dump() + " " + file;
        }
        // Whatever the window manager does when the list goes is done by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return "";
    };
    auto casesInFullScreen = [&](const std::string& share) {
        ASSERT_TRUE(waitFor([&] { return bob.fullScreen(); }, 30)) << share << ": not in full screen " << bob.share().dump();
        const json list = bob.demo->askUntil("videolist", [](const json& j) { return j.value("open", false); }, 30);
        ASSERT_TRUE(list.value("open", false)) << share << ": no floating video list " << list.dump();
        EXPECT_EQ(bob.barAndListOnTop((share + ", at first").c_str()), "");
        for (const Opening& o : openings) {
            SCOPED_TRACE(share + ", " + o.name);
            const std::string opened = openAndClose(o);
            ASSERT_EQ(opened, "");
            EXPECT_EQ(bob.barAndListOnTop((share + ", " + o.name + " closed").c_str()), "");
        }
        // One click on "Exit full screen" leaves full screen.
        ASSERT_TRUE(bob.clickOn("ssFullScreenButton"));
        EXPECT_TRUE(waitFor([&] {
            const json s = bob.share();
            return !s["meetingWindow"].value("fullScreen", true) && !bob.demo->ask("stacking").value("meetingFullScreen", true);
        }, 20)) << share << ": \"Exit full screen\" left no full screen " << bob.share().dump();
    };

    // ---- the first share opens full screen by itself ----
    json s = shareStarts();
    ASSERT_TRUE(s.is_object() && s["view"].value("attached", false)) << s.dump() << bob.demo->output();
    casesInFullScreen("the first share");

    // Bob drags the bar aside by its name strip.
    const QRect first = rectOf(bob.share()["toolbar"]["geometry"]);
    const json strip = bob.place("ssTimeLabel");
    ASSERT_TRUE(strip["at"].is_array());
    bob.hand->glide(strip["at"][0].get<int>(), strip["at"][1].get<int>());
    bob.hand->press();
    bob.hand->glide(strip["at"][0].get<int>() - 300, strip["at"][1].get<int>() + 250, 20);
    bob.hand->release();
    QRect left;
    ASSERT_TRUE(waitFor([&] { return (left = rectOf(bob.share()["toolbar"]["geometry"])).topLeft() == first.topLeft() + QPoint(-300, 250); }, 10))
        << "the bar did not follow the drag: " << first.x() << "," << first.y() << " -> " << left.x() << "," << left.y();
    s = shareStops();
    ASSERT_FALSE(s["toolbar"].value("visible", true)) << s.dump();

    // ---- a later share: the bar where Bob left it, full screen from its button ----
    s = shareStarts();
    ASSERT_TRUE(s.is_object() && s["view"].value("attached", false)) << s.dump();
    EXPECT_EQ(rectOf(s["toolbar"]["geometry"]), left) << "the later share's bar is not where Bob left it: " << s.dump();
    ASSERT_FALSE(bob.fullScreen()) << "Bob left full screen in the first share";
    ASSERT_TRUE(bob.clickOn("ssFullScreenButton"));
    casesInFullScreen("a later share");
    s = shareStops();

    // ---- Bob's own share: his bar where he left it ----
    bob.demo->ask("share");
    s = bob.demo->askUntil("sharestate", [](const json& j) { return j["toolbar"].value("visible", false) && j["toolbar"].value("running", false); }, 30);
    EXPECT_EQ(rectOf(s["toolbar"]["geometry"]), left) << "Bob's own bar is not where he left it: " << s.dump();
    bob.demo->ask("sstool 6");
    EXPECT_TRUE(waitFor([&] { return !bob.share()["record"].value("isExist", true); }, 30));
}

// A click or a drag on a window that moves itself (the floating video list, the share bar) and then one click on
// the meeting toolbar's "Participants": the first click opens the list. A quick click whose press the application
// takes when the button is already up starts no move of the window manager's that would swallow the next click;
// a real drag still moves the window.
TEST_F(QuilloShareFullScreenDemo, TheFirstClickAfterAClickOrADragOnAMovingWindowOpensTheParticipantList) {
    Open("click");
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string& dir = bob.dir;
    mtgtest::DravonPeerProcess& pia = *this->pia;

    // Pia shares; Bob views it in the full screen the share opened, with the floating video list over it.
    auto started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
    ASSERT_TRUE(started && started->value("ret", -1) == 0);
    ASSERT_TRUE(bob.demo->askUntil("sharestate", [](const json& s) { return s["view"].value("attached", false) && s["toolbar"].value("visible", false); }, 60)
                    .is_object());
    ASSERT_TRUE(waitFor([&] { return bob.fullScreen(); }, 30));
    ASSERT_TRUE(bob.demo->askUntil("videolist", [](const json& j) { return j.value("open", false); }, 30).value("open", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The video list's frame on the screen ([x, y, width, height]).
    auto listFrame = [&]() -> QRect {
        const json r = bob.demo->ask("videolist")["rect"];
        return r.is_array() && r.size() == 4 ? QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()) : QRect();
    };
    // Where a press on the window's own background lands: the middle of the video list's top bar, the bar's name strip.
    auto grip = [&](bool videoList) -> QPoint {
        if (videoList) {
            const QRect g = listFrame();
            return g.isEmpty() ? QPoint() : QPoint(g.center().x(), g.top() + 15);
        }
        const QRect bar = rectOf(bob.share()["toolbar"]["geometry"]);
        bob.hand->glide(bar.center().x(), bar.bottom() - 8);
        if (!waitFor([&] { return bob.share()["toolbar"].value("whiteBar", false); }, 10)) return {};
        const json strip = bob.place("ssTimeLabel");
        return strip["at"].is_array() ? QPoint(strip["at"][0].get<int>(), strip["at"][1].get<int>()) : QPoint();
    };
    auto frame = [&](bool videoList) {
        return videoList ? listFrame() : rectOf(bob.share()["toolbar"]["geometry"]);
    };
    // One click on the toolbar's "Participants": the list's window comes up without a second click.
    auto participantsInOneClick = [&]() -> std::string {
        if (std::string why = bob.clickToolbarParticipants(); !why.empty()) return why;
        if (!waitFor([&] { return bob.shown("userListWindow"); }, 6)) {
            const std::string file = dir + "/bob-lost-click-" + std::to_string(++bob.shots) + ".png";
            bob.demo->ask("shot " + file);
            return "the first click on \"Participants\" opened no list " + file;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!bob.clickOn("userListClose")) return "the participant list has no ×";
        if (!waitFor([&] { return !bob.shown("userListWindow"); }, 15)) return "the × did not close the list";
        return "";
    };

    struct Case {
        const char* name;
        bool videoList;
        bool drag;
    };
    const Case cases[] = {{"a quick click on the floating video list", true, false},
                          {"a drag of the floating video list", true, true},
                          {"a quick click on the share bar", false, false},
                          {"a drag of the share bar", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = grip(c.videoList);
        ASSERT_FALSE(at.isNull()) << "no place to take the window by";
        bob.hand->glide(at.x(), at.y());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const QRect before = frame(c.videoList);
        if (c.drag) {
            bob.hand->press();
            bob.hand->glide(at.x() - 120, at.y() - 80, 20);
            bob.hand->release();
            EXPECT_TRUE(waitFor([&] { return frame(c.videoList).topLeft() != before.topLeft(); }, 10))
                << "the drag did not move the window";
        } else {
            // Press and release reach the server together: the application takes the press when the button is up.
            bob.hand->press();
            bob.hand->release();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(frame(c.videoList).topLeft(), before.topLeft()) << "a click moved the window";
        }
        EXPECT_EQ(participantsInOneClick(), "");
    }
}
