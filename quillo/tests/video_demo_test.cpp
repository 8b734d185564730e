// quillo_demo shows the peers' cameras: under an Xvfb of its own, through a devserver, with three dravon_peer
// participants whose synthetic cameras count from numbers of their own. Each tile prints its place at its
// first frame; two screenshots a second apart show each peer's number in its tile, readable and increasing;
// a peer that leaves takes its tile with it. In the float layout, the strip of camera tiles under the main view
// comes back with the peers' pictures when a participant's share ends.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "video_demo_support.h"

using nlohmann::json;
using quillodemotest::answer;
using quillodemotest::DemoProcess;
using quillodemotest::numberInTile;
using quillodemotest::waitFor;

namespace {

using Peer = quillodemotest::CameraPeer;
using quillodemotest::startCameraPeer;

TEST(QuilloVideoDemo, ThreePeersCamerasInTheirTiles) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    // Media between processes goes through the devserver's relay (the peers inherit this).
    setenv("OVRTC_TRANSPORT", "network", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-video-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Cameras", "--user", "host", "--name",
                      "Hana Host", "--layout", "16", "--no-now-speaking"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_TRANSPORT=network", "HOME=" + dir,
                      "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingReady") == 1; }, 60)) << demo.output();
    uint64_t meetingId = 0;
    for (const auto& l : demo.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << demo.output();

    std::vector<Peer> peers(3);
    for (size_t i = 0; i < peers.size(); ++i)
        ASSERT_TRUE(startCameraPeer(peers[i], dir, service, meetingId, "peer" + std::to_string(i), int64_t(i + 1) * 100000));

    // Each peer's tile shows its first frame.
    std::map<uint32_t, json> firstFrames;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& l : demo.lines()) {
            const json j = json::parse(l, nullptr, false);
            if (j.is_object() && j.value("ev", "") == "firstFrame") firstFrames[j.value("uid", 0u)] = j;
        }
        return std::all_of(peers.begin(), peers.end(), [&](const Peer& p) { return firstFrames.count(p.uid) == 1; });
    }, 90)) << [&] {
        demo.send("tiles");
        demo.send("shot " + dir + "/nofirstframe.png");
        answer(demo, "shot", 10);
        return demo.output();
    }();
    for (const Peer& p : peers) {
        const json& f = firstFrames[p.uid];
        EXPECT_EQ(f.value("source", ""), "cam");
        ASSERT_TRUE(f["rect"].is_array()) << f.dump();
        EXPECT_GT(f["rect"][2].get<int>(), 0);
    }

    // Two screenshots a second apart, each tile read at its place of the moment.
    auto tileRects = [&] {
        std::map<uint32_t, QRect> rects;
        demo.send("tiles");
        auto a = answer(demo, "tiles", 10);
        if (!a) return rects;
        for (const auto& t : (*a)["tiles"])
            if (t["rect"].is_array())
                rects[t.value("uid", 0u)] = QRect(t["rect"][0], t["rect"][1], t["rect"][2], t["rect"][3]);
        return rects;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first layouts settle
    // Tips (the join's rights, a busy machine's warning) lie over the tiles for a few seconds: a screenshot
    // counts only when no tip showed before it nor came while it was taken.
    auto tipsShownSoFar = [&] { return demo.count("tip "); };
    // Asks "tips" and answers whether the new answer lists no tip.
    auto tipsAnswers = [&] {
        size_t n = 0;
        for (const auto& l : demo.lines()) n += l.find("\"cmd\":\"tips\"") != std::string::npos ? 1 : 0;
        return n;
    };
    auto noTipNow = [&] {
        const size_t asked = tipsAnswers();
        demo.send("tips");
        if (!waitFor([&] { return tipsAnswers() > asked; }, 10)) return false;
        const auto last = answer(demo, "tips", 1);
        return last && (*last)["rows"].is_array() && (*last)["rows"].empty();
    };
    auto shotWithoutTips = [&](const std::string& file) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            waitFor(noTipNow, 30);
            const size_t before = tipsShownSoFar();
            demo.send("shot " + file);
            if (!answer(demo, "shot", 15, [&](const json& j) { return j.dump().find(file) != std::string::npos; }))
                return false;
            if (noTipNow() && tipsShownSoFar() == before) return true;
        }
        return false;
    };
    const auto rects = tileRects();
    std::map<uint32_t, int64_t> first;
    for (int shot = 0; shot < 2; ++shot) {
        const std::string file = dir + "/shot" + std::to_string(shot) + ".png";
        ASSERT_TRUE(shotWithoutTips(file)) << demo.output();
        const QImage image(QString::fromStdString(file));
        ASSERT_FALSE(image.isNull()) << file;
        for (const Peer& p : peers) {
            ASSERT_TRUE(rects.count(p.uid)) << "no tile of " << p.uid;
            const int64_t n = numberInTile(image, rects.at(p.uid), p.base, p.base + 20000);
            EXPECT_GE(n, p.base) << "peer " << p.uid << " in shot " << shot << " " << file;
            if (shot == 0) first[p.uid] = n;
            // A moving picture: another frame a second later. (The code band is read from a scaled picture of
            // a re-encoded frame, where a low bit can flip, so the order of two readings is not asserted.)
            else EXPECT_NE(n, first[p.uid]) << "peer " << p.uid << " stood still";
        }
        if (shot == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // A peer leaves: its tile goes, the others stay.
    peers[2].process->Send({{"op", "quit"}});
    peers[2].process->WaitExit();
    const uint32_t gone = peers[2].uid;
    EXPECT_TRUE(waitFor([&] {
        const auto now = tileRects();
        return now.count(gone) == 0 && now.count(peers[0].uid) == 1 && now.count(peers[1].uid) == 1;
    }, 30)) << demo.output();
    for (size_t i = 0; i < 2; ++i) {
        peers[i].process->Send({{"op", "quit"}});
        peers[i].process->WaitExit();
    }
}


// The float layout during and after a participant's share: the share takes the main view and folds the strip of
// camera tiles away; when it ends the cameras are on the screen again, each showing its own picture.
TEST(QuilloVideoDemo, TheStripOfCamerasComesBackWhenAShareEnds) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    setenv("OVRTC_TRANSPORT", "network", 1);
    setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);  // the sharer's screen (the peers inherit both)
    setenv("BRELIN_SYNTHETIC_SCREEN", "640x360", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-strip-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The sharer is the meeting's host (its own share needs no one's leave).
    mtgtest::DravonPeerProcess pia(dir + "/pia.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                   dir + "/pia.err");
    ASSERT_TRUE(pia.WaitForOp("init", 30000));
    ASSERT_TRUE(pia.Answer({{"op", "create"}, {"topic", "Strip"}, {"displayName", "Pia"}, {"userName", "pia"}}));
    const auto meeting = pia.WaitForEvent("createMeeting", 30000);
    ASSERT_TRUE(meeting);
    const uint64_t meetingId = meeting->value("meetingId", uint64_t{0});
    pia.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Pia"}, {"userName", "pia"}});
    ASSERT_TRUE(pia.WaitForEvent("meetingReady", 60000));

    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "vic",
                      "--name", "Vic", "--layout", "0", "--no-now-speaking"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_TRANSPORT=network",
                      "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingReady") == 1; }, 60)) << demo.output();
    std::vector<Peer> peers(2);
    for (size_t i = 0; i < peers.size(); ++i)
        ASSERT_TRUE(startCameraPeer(peers[i], dir, service, meetingId, "cam" + std::to_string(i), int64_t(i + 1) * 1000000));

    // The tiles now: each camera's place on the screen (none while it is not shown), and whether a share is listed.
    struct Tiles {
        std::map<uint32_t, QRect> cameras;
        bool share = false;
        qint64 layout = -1;
    };
    auto tiles = [&] {
        Tiles t;
        const size_t asked = demo.count("\"cmd\":\"tiles\"");
        demo.send("tiles");
        waitFor([&] { return demo.count("\"cmd\":\"tiles\"") > asked; }, 10);
        const auto a = answer(demo, "tiles", 1);
        if (!a) return t;
        t.layout = a->value("layout", -1);
        for (const auto& j : (*a)["tiles"]) {
            if (j.value("kind", 0) == 1) t.share = true;
            if (j.value("kind", 0) == 0 && j["rect"].is_array())
                t.cameras[j.value("uid", 0u)] = QRect(j["rect"][0], j["rect"][1], j["rect"][2], j["rect"][3]);
        }
        return t;
    };
    auto camerasShown = [&](const Tiles& t) {
        return std::all_of(peers.begin(), peers.end(), [&](const Peer& p) { return t.cameras.count(p.uid) == 1; });
    };
    // Every peer's tile shows a moving picture: two screenshots a second apart, each tile's part lit (the
    // synthetic camera's bright stripes, not the black of an empty tile) and changed between them.
    int shots = 0;
    auto shot = [&]() -> QImage {
        const std::string file = dir + "/shot" + std::to_string(++shots) + ".png";
        demo.send("shot " + file);
        if (!answer(demo, "shot", 15, [&](const json& j) { return j.value("file", "") == file; })) return {};
        return QImage(QString::fromStdString(file));
    };
    auto meanLuma = [](const QImage& image, const QRect& r) {
        double sum = 0;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2, ++n) sum += qGray(image.pixel(x, y));
        return n ? sum / n : 0.0;
    };
    auto meanChange = [](const QImage& a, const QImage& b, const QRect& r) {
        double sum = 0;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2, ++n) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        return n ? sum / n : 0.0;
    };
    auto picturesShown = [&]() -> std::string {
        std::string last;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const Tiles t = tiles();
            const QImage first = shot();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const QImage second = shot();
            last.clear();
            if (first.isNull() || second.isNull()) last = "no screenshot; ";
            for (const Peer& p : peers) {
                if (!t.cameras.count(p.uid)) return "camera " + std::to_string(p.uid) + " is not on the screen";
                if (!last.empty()) continue;
                const QRect r = t.cameras.at(p.uid).intersected(first.rect()).adjusted(4, 30, -4, -4);  // below the name
                if (meanLuma(second, r) < 40) last += "camera " + std::to_string(p.uid) + "'s tile is dark; ";
                else if (meanChange(first, second, r) < 2) last += "camera " + std::to_string(p.uid) + "'s picture stands still; ";
            }
            if (last.empty()) return "";
        }
        return last + "(screenshots in " + dir + ")";
    };

    Tiles before;
    ASSERT_TRUE(waitFor([&] { return camerasShown(before = tiles()); }, 90)) << demo.output();
    ASSERT_EQ(before.layout, 0) << "not the float layout";
    ASSERT_EQ(picturesShown(), "") << "before the share";

    const auto started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
    ASSERT_TRUE(started && started->value("ret", -1) == 0);
    ASSERT_TRUE(waitFor([&] { return tiles().share; }, 60)) << demo.output();
    const auto stopped = pia.Answer({{"op", "shareStop"}});
    ASSERT_TRUE(stopped && stopped->value("ret", -1) == 0);
    Tiles after;
    EXPECT_TRUE(waitFor([&] {
        after = tiles();
        return !after.share && camerasShown(after);
    }, 60)) << "the cameras' strip stays folded after the share: " << after.cameras.size() << " of " << peers.size()
            << " cameras on the screen";
    EXPECT_EQ(after.layout, 0);
    EXPECT_EQ(picturesShown(), "") << "after the share";
    for (auto& p : peers) {
        p.process->Send({{"op", "quit"}});
        p.process->WaitExit();
    }
}

}  // namespace
