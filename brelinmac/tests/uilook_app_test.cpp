// The application's own windows as a new user meets them: brelinmac under Xvfb with a window manager (openbox
// when installed), a participant with a long name joining the ready meeting from the site's page, the chat
// panel open with its receiver chosen. After each step the layout check ("uicheck") looks at every visible
// window: cut texts, overlapping controls, windows off their screen. Screenshots go to the test's output folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QRect>
#include <fstream>
#include <cstdlib>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

using Json = nlohmann::json;
using brelintest::AppProcess;

TEST(UiLookApp, TheApplicationsWindowsShowTheirTextWhole) {
    tyxtest::XvfbServer xvfb("1440x900x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    const std::string home = QDir::homePath().toStdString() + "/uilook";
    ASSERT_EQ(system(("mkdir -p " + home + "/run && chmod 700 " + home + " " + home + "/run").c_str()), 0);
    const std::string shots = UILOOK_SHOT_DIR;
    ASSERT_EQ(system(("mkdir -p " + shots).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", home + "/data", "--ready-meeting", "Quarterly planning review"}))
        << server.Error();
    const Json ready = server.NextLine();
    ASSERT_TRUE(ready.contains("meetingId")) << ready.dump();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    // Three sites stored before, so that the site panel's list has rows to show.
    ASSERT_EQ(system(("mkdir -p " + home + "/.config/brelinmac").c_str()), 0);
    std::ofstream(home + "/.config/brelinmac/brelinmac-settings.json")
        << Json{{"version", 1},
                {"settings", {{"siteList", {"https://meet.example", "https://video.example.org", "http://127.0.0.1:1"}}}}}
               .dump();
    const char* lsan = std::getenv("LSAN_OPTIONS");
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"},
                   {"LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":exitcode=0", "DISPLAY=" + xvfb.Name(),
                    "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + home,
                    "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + home + "/run",
                    "QTWEBENGINE_DISABLE_SANDBOX=1", "LANG=C.UTF-8", "LANGUAGE=en"},
                   home + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();

    std::vector<std::string> problems;
    auto look = [&](const std::string& step, const std::string& shot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto check = app.ask({{"cmd", "uicheck"}}, "uicheck");
        if (!check) {
            problems.push_back("no layout check after " + step);
            return;
        }
        for (const auto& p : (*check)["problems"]) problems.push_back("after " + step + ": " + p.get<std::string>());
        if (!shot.empty()) {
            const auto saved = app.ask({{"cmd", "shot"}, {"path", shots + "/app-" + shot + ".png"}}, "shot");
            if (!saved || !(*saved)["saved"].get<bool>()) problems.push_back("no screenshot after " + step);
        }
    };
    look("the page", "page");

    // The site panel with its list of stored sites open: the list lies between the address and the buttons.
    {
        const auto panel = app.ask({{"cmd", "sitePanel"}, {"do", "open"}, {"list", true}}, "sitePanel");
        ASSERT_TRUE(panel && (*panel)["shown"] == true) << app.why();
        const auto rect = [](const Json& r) {
            return r.is_array() ? QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()) : QRect();
        };
        const QRect list = rect((*panel)["list"]);
        EXPECT_EQ((*panel)["rows"].size(), 4u) << panel->dump();
        EXPECT_FALSE(list.isEmpty()) << panel->dump();
        for (const char* button : {"ok", "cancel"}) {
            const QRect b = rect((*panel)[button]);
            EXPECT_FALSE(b.isEmpty()) << button << " is not shown: " << panel->dump();
            EXPECT_FALSE(list.intersects(b)) << "the open list covers " << button << ": " << panel->dump();
            EXPECT_TRUE(rect((*panel)["card"]).contains(b)) << button << " lies outside the card: " << panel->dump();
        }
        look("the site panel's list", "site-list");
        const auto closed = app.ask({{"cmd", "sitePanel"}, {"do", "close"}}, "sitePanel");
        EXPECT_TRUE(closed && (*closed)["shown"] == false);
    }
    app.send({{"cmd", "pageJoin"},
              {"meetingId", ready["meetingId"]},
              {"displayName", "Maximiliana Alexandrova-Featherstonehaugh"},
              {"userName", ready["hostName"]}});
    const auto joined = app.waitEv("meetingJoined", 60);
    ASSERT_TRUE(joined && (*joined)["errorCode"] == 0) << app.why();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the join's tips have gone
    look("the join", "meeting");
    const auto opened = app.ask({{"cmd", "toggleChat"}}, "toggleChat");
    ASSERT_TRUE(opened && (*opened)["open"] == true) << app.why();
    app.ask({{"cmd", "chatReceiver"}, {"uid", 0}}, "chatReceiver");
    look("the chat", "chat");

    std::string all;
    for (const auto& p : problems) all += p + "\n";
    std::printf("uilook: screenshots in %s\n", shots.c_str());
    EXPECT_TRUE(problems.empty()) << all;
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(40), 0) << app.why();
}
