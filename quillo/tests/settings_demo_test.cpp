// quillo_demo under an Xvfb of the test's own with two synthetic cameras, a devserver and a dravon_peer host:
// the settings window previews both cameras (frame numbers move between two grabs a second apart) and the
// microphone test lights the meter; the camera preview window shows two items that the host's refusal and
// grant of video permission move between noPermission and closeVideo; the settings file keeps the choices.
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

using nlohmann::json;

// quillo_demo with its standard input on a pipe: one command line in, one JSON answer line out.
struct DemoShell : quillodemotest::DemoProcess {
    DemoShell(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {
        setStopGrace(5000);
    }
    // Sends one command and waits for its answer (the next JSON line naming it); null when none came.
    json run(const std::string& line, int seconds = 20) {
        return command(line, line.substr(0, line.find(' ')), seconds).value_or(json());
    }
};

using quillodemotest::waitFor;

std::map<std::string, int64_t> frames(const json& settings) {
    std::map<std::string, int64_t> out;
    for (const auto& c : settings.value("cameras", json::array())) out[c.value("deviceId", "")] = c.value("frame", -1);
    return out;
}

std::map<std::string, std::string> statuses(const json& items) {
    std::map<std::string, std::string> out;
    for (const auto& i : items.value("items", json::array())) out[i.value("sourceId", "")] = i.value("status", "");
    return out;
}

TEST(SettingsDemo, PreviewsMeterAndPermissionStates) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-settings-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The host: creates the meeting and joins it.
    mtgtest::DravonPeerProcess host(dir + "/host.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/host.err");
    ASSERT_TRUE(host.WaitForOp("init", 30000));
    host.Send({{"op", "create"}, {"topic", "Settings"}, {"displayName", "Hana"}, {"userName", "hana"}});
    auto created = host.WaitFor([](const json& j) { return j.value("ev", "") == "createMeeting"; }, 60000);
    ASSERT_TRUE(created);
    const uint64_t meetingId = created->value("meetingId", uint64_t(0));
    host.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "hana"}});
    ASSERT_TRUE(host.WaitFor([](const json& j) { return j.value("ev", "") == "joinMeeting" && j.value("result", -1) == 0; },
                             60000));

    const std::string config = dir + "/config";
    DemoShell demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "gus",
                    "--name", "Gus"},
                   {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_SYNTHETIC_CAMERAS=2",
                    "HOME=" + dir, "XDG_CONFIG_HOME=" + config},
                   dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 60)) << demo.output();
    auto guest = host.WaitFor([](const json& j) { return j.value("ev", "") == "userJoin" && j.value("userName", "") == "gus"; },
                              60000);
    ASSERT_TRUE(guest);
    const uint32_t guestUid = guest->value("uid", 0u);

    // The settings window: the first camera chosen at the join, the second chosen here.
    json settings = demo.run("settings");
    ASSERT_TRUE(settings.value("visible", false)) << settings.dump() << demo.output();
    ASSERT_EQ(settings["cameraList"].size(), 2u) << settings.dump();
    const std::string first = settings["cameraList"][0].value("deviceId", "");
    const std::string second = settings["cameraList"][1].value("deviceId", "");
    EXPECT_EQ(settings.value("firstCamera", ""), first);
    EXPECT_EQ(settings.value("documentHeight", 0), 1580);
    settings = demo.run("settings second " + second);
    EXPECT_EQ(settings.value("secondCamera", ""), second) << settings.dump();
    ASSERT_EQ(settings["cameras"].size(), 2u) << settings.dump();

    // Both previews move: two grabs a second apart.
    std::map<std::string, int64_t> before;
    ASSERT_TRUE(waitFor([&] {
        settings = demo.run("settings");
        before = frames(settings);
        return before.size() == 2 && before[first] >= 0 && before[second] >= 0;
    }, 60)) << settings.dump();
    EXPECT_EQ(demo.run("shot " + dir + "/settings-1.png").value("saved", false), true);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    settings = demo.run("settings");
    const auto after = frames(settings);
    EXPECT_EQ(demo.run("shot " + dir + "/settings-2.png").value("saved", false), true);
    ASSERT_EQ(after.size(), 2u) << settings.dump();
    EXPECT_GT(after.at(first), before[first]) << settings.dump();
    EXPECT_GT(after.at(second), before[second]) << settings.dump();
    EXPECT_FALSE(QImage(QString::fromStdString(dir + "/settings-2.png")).isNull());

    // The microphone test lights the meter (pressed again should a slow machine let ten seconds pass).
    json test = demo.run("mic-test");
    EXPECT_TRUE(test.value("testing", false)) << test.dump();
    ASSERT_TRUE(waitFor([&] {
        settings = demo.run("settings");
        if (settings.value("micTest", 0) == 0) demo.run("mic-test");
        return settings.value("bars", 0) > 0;
    }, 30)) << settings.dump();

    // The preview window: two items; the host refuses then grants the first camera's video.
    json preview = demo.run("preview");
    EXPECT_TRUE(preview.value("visible", false)) << preview.dump();
    EXPECT_EQ(preview.value("height", 0), 252);
    json items;
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return statuses(items).size() == 2;
    }, 30)) << items.dump();
    std::string source;
    for (const auto& i : items["items"])
        if (i.value("deviceId", "") == first) source = i.value("sourceId", "");
    ASSERT_FALSE(source.empty()) << items.dump();
    // With the right the camera is closed, or open when the video area opened the own camera on the grant.
    const auto permitted = [](const std::string& status) { return status == "closeVideo" || status == "openVideo"; };
    EXPECT_TRUE(permitted(statuses(items)[source])) << items.dump();
    host.Send({{"op", "ctrl"}, {"call", "removeVideoPermission"}, {"uid", guestUid}, {"sourceId", source}});
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return statuses(items)[source] == "noPermission";
    }, 30)) << items.dump();
    host.Send({{"op", "ctrl"}, {"call", "addVideoPermission"}, {"uid", guestUid}, {"sourceId", source}});
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return permitted(statuses(items)[source]);
    }, 30)) << items.dump();

    // The choices are in the settings file.
    std::ifstream file(config + "/quillo_demo/quillo-settings.json");
    const json stored = json::parse(file, nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "no settings file under " << config;
    EXPECT_EQ(stored["settings"].value("firstCameraDeviceId", ""), first);
    EXPECT_EQ(stored["settings"].value("secondCameraDeviceId", ""), second);
    host.Send({{"op", "quit"}});
}

}  // namespace
