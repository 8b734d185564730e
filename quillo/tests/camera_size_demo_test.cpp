// The own camera is sent at the size the meeting's clarity asks: quillo_demo hosts a devserver meeting (whose
// meeting data names the clarity "1280*720") with its synthetic camera, under an Xvfb of its own; a dravon_peer
// watches that camera at the largest profile and reports the size of the frames it decodes.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"

using nlohmann::json;
using quillodemotest::DemoProcess;
using quillodemotest::waitFor;

namespace {

std::string linesOf(const mtgtest::DravonPeerProcess& peer) {
    std::string text;
    for (const json& j : peer.Lines()) text += j.dump() + "\n";
    return text;
}

TEST(QuilloCameraSize, TheOwnCameraReachesAPeerAtTheMeetingsClarity) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    setenv("OVRTC_TRANSPORT", "network", 1);  // media between the processes goes through the devserver's relay
    const std::string dir = ::testing::TempDir() + "/quillo-camera-size-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Clarity", "--user", "host", "--name",
                      "Hana Host"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                      "OVRTC_TRANSPORT=network", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingReady") == 1; }, 60)) << demo.output();
    uint64_t meetingId = 0;
    for (const auto& l : demo.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << demo.output();

    mtgtest::DravonPeerProcess peer(dir + "/peer.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/peer.err");
    ASSERT_TRUE(peer.WaitForOp("init", 30000));
    peer.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Watcher"}, {"userName", "watcher"}});
    ASSERT_TRUE(peer.WaitForEvent("meetingReady", 60000)) << linesOf(peer);
    const auto host = peer.WaitFor([](const json& j) {
        return j.value("ev", "") == "userJoin" && j.value("displayName", "") == "Hana Host";
    }, 30000);
    ASSERT_TRUE(host) << linesOf(peer);
    const uint32_t hostUid = host->value("uid", 0u);
    // The host's camera, once it is on: the peer asks for it at 1920x1080, the largest profile, so that what
    // arrives is the size the host's encoder was opened at. Only a camera that sends (status 3, its stream
    // started) can be subscribed; the camera's first state (1) says only that the device is there.
    const auto opened = peer.WaitFor([&](const json& j) {
        return j.value("ev", "") == "remoteVideoStatus" && j.value("uid", 0u) == hostUid &&
               !j.value("sourceId", "").empty() && j.value("status", -1) == 3;
    }, 60000);
    ASSERT_TRUE(opened) << linesOf(peer) << demo.output();
    const auto subscribed =
        peer.Answer({{"op", "subscribeVideo"}, {"uid", hostUid}, {"profile", 4}, {"sourceId", (*opened)["sourceId"]}});
    ASSERT_TRUE(subscribed && subscribed->value("ret", -1) == 0) << (subscribed ? subscribed->dump() : "no answer");

    // Every frame size the peer reports for that camera, over a few seconds of frames (an encoder that
    // starts small and grows shows here too).
    const auto sizes = [&] {
        std::vector<std::pair<int, int>> seen;
        for (const json& j : peer.Lines()) {
            const std::string ev = j.value("ev", "");
            if ((ev == "userFirstVideoFrame" || ev == "userVideoSizeChanged") && j.value("uid", 0u) == hostUid)
                seen.emplace_back(j.value("width", 0), j.value("height", 0));
        }
        return seen;
    };
    ASSERT_TRUE(waitFor([&] { return !sizes().empty(); }, 60)) << linesOf(peer);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto seen = sizes();
    for (const auto& [w, h] : seen) {
        EXPECT_LE(w, 1280) << "a frame of " << w << "x" << h;
        EXPECT_LE(h, 720) << "a frame of " << w << "x" << h;
    }
    EXPECT_EQ(seen.back(), std::make_pair(1280, 720)) << linesOf(peer);
    // The window opened the camera at the clarity's profile (3: 1280x720). The media engine caps a simulcast
    // camera at 720p by itself, which alone would hide a client that took 1080p (4) for want of a clarity.
    std::ifstream file(dir + "/config/quillo_demo/quillo-settings.json");
    const json stored = json::parse(file, nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "no settings file";
    EXPECT_EQ(stored["cameraProfiles"].value("synthetic-camera-0", -1), 3) << stored.dump();
    peer.Send({{"op", "quit"}});
}

}  // namespace
