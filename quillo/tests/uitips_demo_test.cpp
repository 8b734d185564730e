// quillo_demo as a guest under an Xvfb of the test's own, with two dravon_peers: the host, who takes and
// gives the guest's microphone right six times (the guest's tips list shows five bubbles at the top of its
// meeting window), and a second participant; both send microphone and camera, which the guest's
// statistics report (written by --stats-out each second) and its network information window (--netinfo)
// show.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "quillo_demo_support.h"
#include "XvfbServer.h"

namespace {

using nlohmann::json;

using quillodemotest::waitFor;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The demo's answer to a stdin command: its last JSON line with that "cmd".
std::optional<json> answer(const quillodemotest::DemoProcess& demo, const std::string& cmd) {
    const auto lines = demo.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->empty() || (*it)[0] != '{') continue;
        json j = json::parse(*it, nullptr, false);
        if (j.is_object() && j.value("cmd", "") == cmd) return j;
    }
    return std::nullopt;
}

std::optional<json> ask(quillodemotest::DemoProcess& demo, const std::string& line, const std::string& cmd) {
    const size_t had = demo.lines().size();
    if (!demo.send(line)) return std::nullopt;
    std::optional<json> got;
    waitFor([&] {
        if (demo.lines().size() <= had) return false;
        got = answer(demo, cmd);
        return got.has_value();
    }, 20);
    return got;
}

bool dark(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)).lightness() < 30; }

struct Peer {
    Peer(const std::string& dir, const std::string& name, const std::string& service)
        : process(dir + "/" + name + ".jsonl", {"--site-key", "quillo-demo", "--server", service},
                  dir + "/" + name + ".err") {}
    int run(const json& cmd) {
        auto a = process.Answer(cmd, 20000);
        return a ? a->value("ret", -1) : -1;
    }
    std::optional<json> event(const std::string& ev, const std::function<bool(const json&)>& match, int ms = 30000) {
        return process.WaitFor([&](const json& j) { return j.value("ev", "") == ev && match(j); }, ms);
    }
    // Microphone and camera on (the synthetic devices).
    void sendMedia(const std::string& name) {
        EXPECT_EQ(run({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}}), 0);
        EXPECT_EQ(run({{"op", "selectCamera"}, {"deviceId", "synthetic-camera-0"}, {"sourceId", "cam"}, {"name", name}}), 0);
        // The meeting's rights reach a new participant a moment after its join: until then the microphone
        // answers "no right" (10000), and is asked again.
        int opened = run({{"op", "media"}, {"call", "openAudio"}});
        for (int i = 0; opened == 10000 && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            opened = run({{"op", "media"}, {"call", "openAudio"}});
        }
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(run({{"op", "media"}, {"call", "openVideo"}, {"sourceId", "cam"}, {"profile", 4}}), 0);
    }
    mtgtest::DravonPeerProcess process;
};

TEST(UiTipsDemo, GuestShowsFiveTipBubblesAndTheStatisticsOfTwoSenders) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/uitips-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    Peer host(dir, "hana", service);
    ASSERT_TRUE(host.process.WaitForOp("init", 30000));
    ASSERT_EQ(host.run({{"op", "create"}, {"topic", "Tips"}, {"displayName", "Hana"}, {"userName", "hana"}}), 0);
    auto created = host.process.WaitForEvent("createMeeting", 30000);
    ASSERT_TRUE(created && created->value("result", -1) == 0);
    const uint64_t meetingId = created->value("meetingId", uint64_t{0});
    ASSERT_EQ(host.run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "hana"}}), 0);
    ASSERT_TRUE(host.process.WaitForEvent("joinMeeting", 30000));

    const std::string statsFile = dir + "/stats.txt";
    quillodemotest::DemoProcess demo(
        {QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "gus", "--name",
         "Gus Guest", "--stats-out", statsFile, "--netinfo"},
        {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_TRANSPORT=network",
         "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
        dir + "/demo.out", true);
    auto guest = host.event("userJoin", [](const json& j) { return j.value("userName", "") == "gus"; }, 60000);
    ASSERT_TRUE(guest) << demo.output();
    const uint64_t guestUid = guest->value("uid", uint64_t{0});
    ASSERT_TRUE(waitFor([&] { return demo.count("netinfo shown") == 1; }, 60)) << demo.output();

    Peer ben(dir, "ben", service);
    ASSERT_TRUE(ben.process.WaitForOp("init", 30000));
    ASSERT_EQ(ben.run({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Ben"}, {"userName", "ben"}}), 0);
    auto benJoin = host.event("userJoin", [](const json& j) { return j.value("userName", "") == "ben"; });
    ASSERT_TRUE(benJoin);
    const uint64_t benUid = benJoin->value("uid", uint64_t{0});
    EXPECT_EQ(host.run({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", benUid}, {"bits", 1}}), 0);
    host.sendMedia("Hana");
    ben.sendMedia("Ben");

    // The statistics: both senders listed, their sound received.
    std::string report;
    ASSERT_TRUE(waitFor([&] {
        report = readFile(statsFile);
        std::smatch m;
        static const std::regex down("audio down =  ([0-9]+)kbps");
        return report.find("recvDisplayName = Hana") != std::string::npos &&
               report.find("recvDisplayName = Ben") != std::string::npos && std::regex_search(report, m, down) &&
               std::stoll(m[1]) > 0;
    }, 60)) << report;
    EXPECT_NE(report.find("[remoteUser info]"), std::string::npos);
    EXPECT_NE(report.find("[summary]\nsent = "), std::string::npos);

    // The microphone right taken and given six times: six tips, five rows on show. The guest holds the right
    // first (a grant it already has answers "already in place", 10002, and shows no tip).
    {
        const size_t tips = demo.count("tip ");
        const int granted = host.run({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", guestUid}, {"bits", 1}});
        ASSERT_TRUE(granted == 0 || granted == 10002) << granted;
        if (granted == 0) {
            ASSERT_TRUE(waitFor([&] { return demo.count("tip ") > tips; }, 20)) << demo.output();
        }
    }
    const size_t tipsBefore = demo.count("tip ");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(host.run({{"op", "ctrl"}, {"call", i % 2 ? "addPermission" : "removePermission"}, {"uid", guestUid},
                            {"bits", 1}}),
                  0);
        const size_t want = tipsBefore + size_t(i) + 1;
        ASSERT_TRUE(waitFor([&] { return demo.count("tip ") >= want; }, 20)) << demo.output();
    }
    // The sixth tip found five rows on show (the oldest pushed out).
    const auto lines = demo.lines();
    std::string lastTip;
    for (const auto& l : lines)
        if (l.rfind("tip ", 0) == 0) lastTip = l;
    EXPECT_NE(lastTip.find(" rows=5 "), std::string::npos) << demo.output();
    // Once the rows stopped sliding, the window is masked to five bubbles.
    std::optional<json> tips;
    ASSERT_TRUE(waitFor([&] {
        tips = ask(demo, "tips", "tips");
        return tips && !tips->value("animating", true);
    }, 20)) << demo.output();
    ASSERT_EQ((*tips)["rows"].size(), 5u) << tips->dump();
    EXPECT_EQ((*tips).value("bubbles", 0), 5) << tips->dump();
    const json win = (*tips)["window"], meeting = (*tips)["meetingWindow"];
    EXPECT_EQ(win.value("y", 0), meeting.value("y", 0) + 100);
    EXPECT_EQ(win.value("x", 0) + 360, meeting.value("x", 0) + meeting.value("width", 0) / 2);

    const std::string shot = dir + "/tips.png";
    auto shotAnswer = ask(demo, "shot " + shot, "shot");
    ASSERT_TRUE(shotAnswer && shotAnswer->value("saved", false)) << demo.output();
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    // Five dark bubbles 56 points apart at the top of the meeting window, light between them, none below.
    const int cx = win.value("x", 0) + 360, top = win.value("y", 0);
    // (The light side of the samples is taken right of the report's text lines in the network window.)
    for (int row = 0; row < 5; ++row) {
        EXPECT_TRUE(dark(image, cx, top + 56 * row + 11)) << "row " << row;
        EXPECT_FALSE(dark(image, cx + 180, top + 56 * row + 52)) << "gap below row " << row;
    }
    EXPECT_FALSE(dark(image, cx + 180, top + 56 * 5 + 11));
    // The network information window stands over the meeting window with its light backdrop.
    auto windows = ask(demo, "windows", "windows");
    ASSERT_TRUE(windows);
    json netinfo;
    for (const auto& w : (*windows)["windows"])
        if (w.value("name", "") == "netWorkInfoWindow") netinfo = w;
    ASSERT_TRUE(netinfo.is_object()) << windows->dump();
    const QColor backdrop(image.pixel(netinfo.value("x", 0) + 5, netinfo.value("y", 0) + netinfo.value("height", 0) - 5));
    EXPECT_GT(backdrop.lightness(), 200);

    for (Peer* p : {&host, &ben}) p->process.Send({{"op", "quit"}});
}

}  // namespace
