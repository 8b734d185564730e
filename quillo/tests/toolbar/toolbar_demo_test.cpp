// The toolbar across processes under an Xvfb of the test's own: a devserver meeting made with the toolbar's
// options on, a dravon_peer host and a quillo_demo participant driven through its stdin commands. The
// screenshot shows the bar with its seven-element row; the host takes the microphone permission away and
// grants it again; the host hands its role to the demo and the hands-up button leaves the row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

namespace {

using Json = nlohmann::json;

// quillo_demo with a pipe on its stdin for commands; its stdout goes to a file.
struct DemoProcess : quillodemotest::DemoProcess {
    DemoProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                const std::string& out)
        : quillodemotest::DemoProcess(args, extraEnv, out, true) {}
};

using quillodemotest::waitFor;

std::string imageOfTag(const Json& toolbar, int tag) {
    for (const auto& c : toolbar.value("controls", Json::array()))
        if (c.value("tag", -1) == tag) return c.value("image", "");
    return {};
}

TEST(ToolbarDemo, RowByOptionsMicrophoneByPermissionHandsUpByRole) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/toolbar-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start(
        {"--data-dir", dir + "/data", "--ready-meeting", "Toolbar", "--ready-meeting-option", "handsUp=1",
         "--ready-meeting-option", "desktopSharing=1", "--ready-meeting-option", "showMeetingInfo=1",
         "--ready-meeting-option", "mcChat=1", "--ready-meeting-option", "syncMode=0,1"}))
        << server.Error();
    const Json meeting = server.NextLine();
    ASSERT_TRUE(meeting.is_object() && meeting.contains("meetingId")) << meeting.dump();
    const uint64_t meetingId = meeting["meetingId"].get<uint64_t>();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The host: the meeting's creator name.
    mtgtest::DravonPeerProcess host(dir + "/host.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/host.err");
    ASSERT_TRUE(host.WaitForOp("init", 30000));
    host.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "host"}});
    ASSERT_TRUE(host.WaitFor(
        [](const Json& j) { return j.value("op", "") == "join" && j.value("ret", -1) == 0; }, 60000));

    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                      "--user", "ann", "--name", "Ann"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
                      "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/share"},
                     dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 90)) << demo.output();
    const auto ann = host.WaitFor(
        [](const Json& j) { return j.value("ev", "") == "userJoin" && j.value("userName", "") == "ann"; },
        30000);
    ASSERT_TRUE(ann);
    const uint64_t annUid = ann->value("uid", uint64_t{0});

    // A participant's row with every option on: ring, participants, chat, layout, share, hands up, more.
    auto bar = demo.command("toolbar", "toolbar");
    ASSERT_TRUE(bar) << demo.output();
    EXPECT_TRUE(bar->value("visible", false));
    EXPECT_EQ((*bar)["row"], (Json{"ring", 105, 116, 106, 108, 114, 115})) << bar->dump();
    const std::string shot = dir + "/toolbar.png";
    const auto shotAnswer = demo.command("shot " + shot, "shot");
    ASSERT_TRUE(shotAnswer && shotAnswer->value("saved", false)) << demo.output();
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    // The bar: a band of dark pixels (darker than the meeting's content, lighter than the black screen
    // around the window) across the bottom of the meeting window.
    int bandRows = 0;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        int dark = 0, all = 0;
        for (int x = 0; x < image.width(); x += 8, ++all) {
            const int l = image.pixelColor(x, y).lightness();
            dark += l > 12 && l < 56 ? 1 : 0;
        }
        if (dark * 2 > all) ++bandRows;
    }
    EXPECT_GE(bandRows, 30) << "no toolbar band in " << shot;

    // The host takes the microphone permission away, then grants it: the image leaves "unable".
    host.Send({{"op", "ctrl"}, {"call", "removePermission"}, {"uid", annUid}, {"bits", 1}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && imageOfTag(*bar, 121).find("unable") != std::string::npos;
        },
        30))
        << (bar ? bar->dump() : demo.output());
    host.Send({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", annUid}, {"bits", 1}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && !imageOfTag(*bar, 121).empty() &&
                   imageOfTag(*bar, 121).find("unable") == std::string::npos;
        },
        30))
        << (bar ? bar->dump() : demo.output());

    // The host makes the demo host: the hands-up button leaves the row, the share button gets its arrow.
    host.Send({{"op", "ctrl"}, {"call", "setHost"}, {"uid", annUid}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && (*bar)["row"] == Json{"ring", 105, 116, 106, 108, 115};
        },
        30))
        << (bar ? bar->dump() : demo.output());

    // A click reaches the main module as its tag; a hidden control is not clicked.
    const auto clicked = demo.command("click 105", "click");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(clicked->value("clicked", false)) << clicked->dump();
    const auto hidden = demo.command("click 114", "click");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->value("error", ""), "hidden");

    host.Send({{"op", "quit"}});
    host.WaitExit();
}

}  // namespace
