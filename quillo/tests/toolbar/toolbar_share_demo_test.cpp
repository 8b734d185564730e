// The meeting toolbar around a screen share, with the pointer moved through the X server as a person moves it:
// two quillo_demos, each on an Xvfb with a window manager of its own, in one devserver meeting: Ann the host,
// who chooses the layout (the meeting follows it) and shares, and Bob, who follows her layout and views her
// share. In each layout of the
// table, before the share, while it runs (Bob) and after it stopped (both), the bar comes to the front when
// the pointer moves over the window, hides when it rests over the video, and comes back on the next move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "WindowManager.h"
#include "XPointer.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

namespace {

using Json = nlohmann::json;
using quillodemotest::waitFor;

struct Person {
    std::string name;
    std::unique_ptr<tyxtest::XvfbServer> display;
    std::unique_ptr<quillodemotest::WindowManager> wm;
    std::unique_ptr<tyxtest::XPointer> pointer;
    std::unique_ptr<quillodemotest::DemoProcess> demo;

    // The meeting window's frame on the screen.
    Json window() {
        for (const auto& w : demo->ask("windows").value("windows", Json::array()))
            if (w.value("name", "") == "meetingWindow") return w;
        return nullptr;
    }
    Json bar() { return demo->ask("toolbar"); }
};

// Where the pointer rests over the video (left of the tips in the middle) and where it moves on to.
struct Spots {
    int restX = 0, restY = 0, onX = 0, onY = 0;
};

Spots spotsOf(const Json& w) {
    const int x = w.value("x", 0), y = w.value("y", 0), h = w.value("height", 0);
    return {x + 150, y + h / 2, x + 170, y + h - 130};
}

// The control of the bar with that tag, or null.
Json controlOf(const Json& bar, int tag) {
    for (const auto& c : bar.value("controls", Json::array()))
        if (c.value("tag", -1) == tag) return c;
    return nullptr;
}

}  // namespace

TEST(ToolbarShareDemo, BarHidesAndComesBackAroundAShareInEveryLayout) {
    std::vector<Person> people(2);
    people[0].name = "Ann";
    people[1].name = "Bob";
    for (auto& p : people) {
        p.display = std::make_unique<tyxtest::XvfbServer>("1400x900x24");
        if (!p.display->Started()) GTEST_SKIP() << "Xvfb is not installed";
        p.wm = std::make_unique<quillodemotest::WindowManager>(p.display->Name());
        p.pointer = std::make_unique<tyxtest::XPointer>(p.display->Name());
        if (!p.pointer->ok()) GTEST_SKIP() << "the X test extension's library is not installed";
    }
    const std::string dir = ::testing::TempDir() + "/toolbar-share-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/ann " + dir + "/bob && chmod 700 " + dir).c_str()), 0);
    struct RemoveWhenPassed {
        std::string dir;
        ~RemoveWhenPassed() {
            if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
        }
    } removeWhenPassed{dir};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Share", "--ready-meeting-option",
                              "desktopSharing=1", "--ready-meeting-option", "syncMode=0,1"}))
        << server.Error();
    const Json meeting = server.NextLine();
    ASSERT_TRUE(meeting.is_object() && meeting.contains("meetingId")) << meeting.dump();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // Ann joins as the meeting's creator (the host), Bob after her.
    const char* users[] = {"host", "bob"};
    for (size_t i = 0; i < people.size(); ++i) {
        Person& p = people[i];
        const std::string home = dir + "/" + (i == 0 ? "ann" : "bob");
        p.demo = std::make_unique<quillodemotest::DemoProcess>(
            std::vector<std::string>{QUILLO_DEMO_BINARY, "--server", service, "--meeting",
                                     std::to_string(meeting["meetingId"].get<uint64_t>()), "--user", users[i],
                                     "--name", p.name},
            std::vector<std::string>{"DISPLAY=" + p.display->Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                     "BRELIN_SCREEN_CAPTURER=synthetic", "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CACHE_HOME=" + home + "/cache"},
            home + "/demo.out", true);
        ASSERT_TRUE(waitFor([&] { return p.demo->has("onMeetingReady"); }, 90)) << p.demo->output();
    }
    Person& ann = people[0];
    Person& bob = people[1];
    // Ann has the meeting follow her layout (the meeting-style pop-over's layout follow).
    ASSERT_TRUE(ann.demo->ask("click 104").value("clicked", false));
    ASSERT_EQ(ann.demo->ask("style-sync 0").value("syncType", -1), 0);
    ann.demo->ask("key escape");

    // Each one moves the pointer over the video: the bar is shown in front of whatever the window shows; the
    // pointer rests there: the bar hides; it moves on: the bar is back in front. An empty answer when all held.
    auto followsThePointer = [&](std::vector<Person*> who) -> std::string {
        std::vector<Spots> spots;
        for (Person* p : who) {
            const Json w = p->window();
            if (!w.is_object()) return p->name + ": no meeting window";
            spots.push_back(spotsOf(w));
        }
        std::string error;
        // The pointer keeps moving as a hand looking for the bar does (a window that has only just been shown or
        // laid out may miss the first moves), never resting long enough for the bar to hide meanwhile.
        auto inFront = [&](const char* when) {
            for (size_t i = 0; i < who.size(); ++i) {
                Person* p = who[i];
                Json bar;
                bool front = false;
                for (int attempt = 0; attempt < 5 && !front; ++attempt) {
                    const int dx = attempt % 2 ? 40 : 0;
                    p->pointer->glide(spots[i].onX + dx, spots[i].onY - dx);
                    front = waitFor([&] { return (bar = p->bar()).value("visible", false) && bar.value("onTop", false); }, 1);
                }
                if (!front)
                    error += p->name + ": the bar is not in front " + when + " (shown " +
                             std::to_string(bar.value("visible", false)) + ")\n";
            }
        };
        inFront("on the first moves");
        for (size_t i = 0; i < who.size(); ++i) who[i]->pointer->glide(spots[i].restX, spots[i].restY);
        for (Person* p : who) {
            Json bar;
            if (!waitFor([&] { return !(bar = p->bar()).value("visible", true); }, 20))
                error += p->name + ": the bar stayed shown with the pointer at rest\n";
        }
        inFront("after it hid");
        return error;
    };

    struct Layout {
        int tag;
        const char* name;
    };
    const Layout layouts[] = {{0, "Floating"}, {16, "Automatic"}, {7, "a fixed grid of four"}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const Json chosen = ann.demo->ask("menu " + std::to_string(layout.tag));
        ASSERT_TRUE(chosen.value("chosen", false)) << chosen.dump();
        const Json followed = bob.demo->askUntil(
            "layoutmenu", [&](const Json& m) { return m["layout"] == chosen["layout"]; }, 30);
        ASSERT_EQ(followed["layout"], chosen["layout"]) << "Bob does not follow Ann's layout";
        EXPECT_EQ(followsThePointer({&ann, &bob}), "") << "before the share";

        // Ann presses the share button with the pointer, which stays on the bar while her window is away.
        const Json control = controlOf(ann.bar(), 108);
        ASSERT_TRUE(control["at"].is_array()) << control.dump();
        ann.pointer->glide(control["at"][0].get<int>(), control["at"][1].get<int>());
        ann.pointer->click();
        const Json viewing = bob.demo->askUntil(
            "sharestate", [](const Json& s) { return s["view"].value("attached", false); }, 60);
        ASSERT_TRUE(viewing["view"].value("attached", false)) << viewing.dump();
        EXPECT_EQ(followsThePointer({&bob}), "") << "while Ann shares";
        EXPECT_TRUE(bob.demo->ask("shot " + dir + "/bob-during-" + std::to_string(layout.tag) + ".png").value("saved", false));

        ann.demo->ask("sstool 6");
        for (Person* p : {&ann, &bob}) {
            const Json s = p->demo->askUntil(
                "sharestate",
                [](const Json& s) {
                    return !s["record"].value("isExist", true) && s["meetingWindow"].value("visible", false) &&
                           !s["meetingWindow"].value("fullScreen", true);
                },
                60);
            ASSERT_FALSE(s["record"].value("isExist", true)) << p->name << " " << s.dump();
        }
        EXPECT_EQ(followsThePointer({&ann, &bob}), "") << "after the share";
        EXPECT_TRUE(ann.demo->ask("shot " + dir + "/ann-after-" + std::to_string(layout.tag) + ".png").value("saved", false));
    }
}
