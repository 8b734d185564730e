// The display-mode tip of the floating screen-share toolbar ("Show the shared screen fitted to the window…") as a
// viewer meets it under Xvfb with a window manager: it shows when a peer's share starts and goes a few seconds
// later on its own, at once when the share ends (the toolbar goes) or when the viewer clicks elsewhere, as a
// popover of the toolbar does.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

namespace {

using nlohmann::json;

struct Viewer : quillodemotest::DemoProcess {
    Viewer(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {}
};

}  // namespace

TEST(QuilloShareTipDemo, TheDisplayModeTipGoes) {
    tyxtest::XvfbServer viewerX("1600x1000x24");
    if (!viewerX.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(viewerX.Name());
    const std::string dir = ::testing::TempDir() + "/quillo-share-tip-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/v && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
    setenv("BRELIN_SYNTHETIC_SCREEN", "640x360", 1);
    mtgtest::DravonPeerProcess pia(dir + "/pia.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                   dir + "/pia.err");
    ASSERT_TRUE(pia.WaitForOp("init", 30000));
    ASSERT_TRUE(pia.Answer({{"op", "create"}, {"topic", "Tip"}, {"displayName", "Pia"}, {"userName", "pia"}}));
    auto meeting = pia.WaitForEvent("createMeeting", 30000);
    ASSERT_TRUE(meeting);
    const uint64_t meetingId = meeting->value("meetingId", uint64_t{0});
    pia.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Pia"}, {"userName", "pia"}});
    ASSERT_TRUE(pia.WaitForEvent("meetingReady", 60000));

    Viewer viewer({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "vic",
                   "--name", "Vic"},
                  {"DISPLAY=" + viewerX.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir + "/v",
                   "XDG_CONFIG_HOME=" + dir + "/v/config", "BRELIN_SCREEN_CAPTURER=synthetic"},
                  dir + "/viewer.out");
    ASSERT_TRUE(viewer.waitLine("onMeetingReady", 60)) << viewer.output();
    const auto tipShown = [&] {
        const auto w = viewer.command("windows", "windows", 20);
        return w && w->dump().find("screenShareModeTip") != std::string::npos;
    };
    const auto toolbarShown = [&] {
        const auto state = viewer.command("sharestate", "sharestate", 20);
        return state && state->contains("toolbar") && (*state)["toolbar"].value("visible", false);
    };
    // Each shape starts a share of the peer, meets the tip it shows, then leaves it, ends the share or clicks.
    enum class Then { Wait, ShareEnds, ClickElsewhere };
    const struct {
        const char* name;
        Then then;
    } shapes[] = {{"left alone", Then::Wait}, {"the share ends", Then::ShareEnds}, {"a click elsewhere", Then::ClickElsewhere}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
        ASSERT_TRUE(started && started->value("ret", -1) == 0);
        ASSERT_TRUE(quillodemotest::waitFor(toolbarShown, 60)) << viewer.output();
        // The tip shows at the start; on a busy machine it may have gone of its own before it is looked at.
        const bool seen = tipShown();
        switch (shape.then) {
            case Then::Wait:
                EXPECT_TRUE(seen) << "the tip shows at the share's start";
                EXPECT_TRUE(quillodemotest::waitFor([&] { return !tipShown(); }, 30)) << "the tip stays";
                break;
            case Then::ShareEnds:
                ASSERT_TRUE(pia.Answer({{"op", "shareStop"}}));
                ASSERT_TRUE(quillodemotest::waitFor([&] { return !toolbarShown(); }, 30));
                EXPECT_FALSE(tipShown()) << "the tip stays after the toolbar went";
                break;
            case Then::ClickElsewhere:
                viewer.command("press 200 300", "press", 20);
                EXPECT_FALSE(tipShown()) << "the tip stays after a click elsewhere";
                break;
        }
        const std::string shot = dir + "/after-" + std::to_string(int(shape.then)) + ".png";
        viewer.command("shot " + shot, "shot", 20);
        if (toolbarShown()) {
            ASSERT_TRUE(pia.Answer({{"op", "shareStop"}}));
            ASSERT_TRUE(quillodemotest::waitFor([&] { return !toolbarShown(); }, 30));
        }
    }
}
