// quillo_demo's floating video list under Xvfb with a window manager (openbox when installed): three dravon_peer
// cameras; a participant's share starts, the meeting window goes full screen and the cameras move to the
// list window in the screen's lower-right corner in the strip layout; leaving full screen brings them back.
// Then quillo_demo shares its own screen: the list window shows the cameras' bar codes on that screen, and a
// dravon_kit_demo on a second display, watching the share, sees none of the list window in the shared picture.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QImage>
#include <QRect>
#include <map>
#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "video_demo_support.h"

using nlohmann::json;
using quillodemotest::DemoProcess;
using quillodemotest::numberInTile;
using quillodemotest::waitFor;
using quillodemotest::WindowManager;

namespace {

// Sends `line` and waits for its answer (the next line answering `cmd`); while the answer does not satisfy
// `ok`, asks again, until `seconds` passed.
std::optional<json> ask(DemoProcess& demo, const std::string& line, const std::string& cmd, int seconds,
                        const std::function<bool(const json&)>& ok = [](const json&) { return true; }) {
    auto answers = [&] {
        std::vector<json> out;
        for (const auto& l : demo.lines()) {
            const json j = json::parse(l, nullptr, false);
            if (j.is_object() && j.value("cmd", "") == cmd) out.push_back(j);
        }
        return out;
    };
    std::optional<json> found;
    size_t seen = answers().size();
    demo.send(line);
    waitFor([&] {
        const auto all = answers();
        if (all.size() <= seen) return false;
        seen = all.size();
        if (ok(all.back())) {
            found = all.back();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        demo.send(line);
        return false;
    }, seconds);
    return found;
}

// Where a picture of `frame` size is drawn inside `canvas` when fitted (kept in proportion, centred).
QRect fitted(const QRect& canvas, QSize frame) {
    const double scale = std::min(double(canvas.width()) / frame.width(), double(canvas.height()) / frame.height());
    const int w = int(frame.width() * scale), h = int(frame.height() * scale);
    return QRect(canvas.x() + (canvas.width() - w) / 2, canvas.y() + (canvas.height() - h) / 2, w, h);
}

// The part of the region's pixels that are white or nearly (a decoded picture's white).
double nearWhite(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    size_t n = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 3)
        for (int x = r.left(); x <= r.right(); x += 3, ++all) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 225 ? 1 : 0;
        }
    return all ? double(n) / double(all) : 0;
}

// The part of the region's pixels that are black or nearly.
double nearBlack(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    size_t n = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 3)
        for (int x = r.left(); x <= r.right(); x += 3, ++all) n += qGray(image.pixel(x, y)) < 40;
    return all ? double(n) / double(all) : 0;
}

// Whether the region shows the bar code of a camera counting from `base`. A tile fills its cell with the
// camera's picture, cropping a few pixels off its sides, so that the code may read one cell off: halved.
bool barCodeOf(const QImage& image, const QRect& region, int64_t base) {
    const int64_t n = numberInTile(image, region, base / 2, base + 20000, 1);
    return (n >= base && n < base + 20000) || (n >= base / 2 && n < base / 2 + 10000);
}

// `r`, a rectangle of a `from`-sized screen, where that screen is drawn at `picture`.
QRect mapped(const QRect& r, QSize from, const QRect& picture) {
    const double sx = double(picture.width()) / from.width(), sy = double(picture.height()) / from.height();
    return QRect(picture.x() + int(r.x() * sx), picture.y() + int(r.y() * sy), int(r.width() * sx), int(r.height() * sy));
}

TEST(QuilloVideoFloatDemo, FullScreenDuringAShareMovesTheCamerasToTheListWindow) {
    // The sharer's root window is white: its shared picture shows white wherever none of its windows is.
    tyxtest::XvfbServer xvfb("1280x800x24", {"-wr"});
    tyxtest::XvfbServer viewerX("1400x2000x24");
    if (!xvfb.Started() || !viewerX.Started()) GTEST_SKIP() << "Xvfb is not installed";
    WindowManager wm(xvfb.Name());
    setenv("OVRTC_TRANSPORT", "network", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-videofloat-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--create", "Float", "--user", "host", "--name",
                      "Hana Host", "--layout", "16"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_TRANSPORT=network",
                      "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "BRELIN_SCREEN_CAPTURER=x11"},
                     dir + "/demo.out", true);
    ASSERT_TRUE(waitFor([&] { return demo.count("onMeetingReady") == 1; }, 60)) << demo.output();
    uint64_t meetingId = 0;
    for (const auto& l : demo.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << demo.output();

    // Each peer's camera counts from its own base, so that a bar code read anywhere names its camera.
    std::vector<quillodemotest::CameraPeer> peers(3);
    std::vector<uint32_t> uids;
    std::map<uint32_t, int64_t> base;
    for (size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(quillodemotest::startCameraPeer(peers[i], dir, service, meetingId, "peer" + std::to_string(i),
                                                    int64_t(2 * i + 1) * 1000000));
        base[peers[i].uid] = peers[i].base;
        uids.push_back(peers[i].uid);
    }
    ASSERT_TRUE(waitFor([&] {
        size_t frames = 0;
        for (const auto& l : demo.lines()) frames += l.find("\"firstFrame\"") != std::string::npos ? 1 : 0;
        return frames >= 3;
    }, 90)) << demo.output();

    // Somebody speaks, so that the now-speaking strip shows (it stays hidden while nobody does): the host gives
    // the first peer its microphone through the permission popover, and the peer opens its tone.
    mtgtest::DravonPeerProcess& talker = *peers[0].process;
    talker.Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
    ASSERT_TRUE(talker.WaitFor([](const json& j) { return j.value("op", "") == "selectRecord"; }, 10000));
    ASSERT_TRUE(ask(demo, "perm " + std::to_string(peers[0].uid) + " audio on", "perm", 10)) << demo.output();
    ASSERT_TRUE(talker.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyPermission" && j.value("uid", 0u) == peers[0].uid && (j.value("new", 0u) & 1);
    }, 15000));
    talker.Send({{"op", "media"}, {"call", "openAudio"}});
    const auto mic = talker.WaitFor([](const json& j) { return j.value("call", "") == "openAudio"; }, 10000);
    ASSERT_TRUE(mic && mic->value("ret", -1) == 0) << (mic ? mic->dump() : "no answer");
    ask(demo, "userlist", "userlist", 10);  // the list the switch opened goes again
    ASSERT_TRUE(ask(demo, "speakers show", "speakers", 10)) << demo.output();

    // The now-speaking strip follows the meeting window and stays above it. Measured from the meeting window's
    // content area: its frame as Qt reports it changes once Qt learns the window manager's frame extents.
    auto windowRects = [&] {
        std::map<std::string, QRect> rects;
        demo.send("windows");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto lines = demo.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const json j = json::parse(*it, nullptr, false);
            if (!j.is_object() || !j.contains("windows")) continue;
            for (const auto& w : j["windows"])
                rects[w.value("name", "")] = QRect(w.value("x", 0), w.value("y", 0), w.value("width", 0), w.value("height", 0));
            break;
        }
        if (auto content = ask(demo, "meetingcontent", "meetingcontent", 10); content && (*content)["rect"].is_array()) {
            const auto& r = (*content)["rect"];
            rects["meetingContent"] = QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
        }
        return rects;
    };
    // Settled first: two answers a second apart agree (the window manager's frame moves the strip once).
    std::map<std::string, QRect> before, previous;
    ASSERT_TRUE(waitFor([&] {
        previous = before;
        before = windowRects();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return before.count("meetingContent") && before.count("audioSpeakerWindow") && before == previous;
    }, 40)) << demo.output();
    const QPoint offset = before["audioSpeakerWindow"].topLeft() - before["meetingContent"].topLeft();
    ASSERT_TRUE(ask(demo, "movemeeting 40 30", "movemeeting", 10));
    std::map<std::string, QRect> after;
    EXPECT_TRUE(waitFor([&] {
        after = windowRects();
        const QPoint now = after["audioSpeakerWindow"].topLeft() - after["meetingContent"].topLeft();
        return after["meetingContent"].topLeft() != before["meetingContent"].topLeft() &&
               (now - offset).manhattanLength() <= 2;
    }, 30)) << "meeting " << before["meetingContent"].x() << "," << before["meetingContent"].y() << " -> "
            << after["meetingContent"].x() << "," << after["meetingContent"].y() << "; strip "
            << before["audioSpeakerWindow"].x() << "," << before["audioSpeakerWindow"].y() << " -> "
            << after["audioSpeakerWindow"].x() << "," << after["audioSpeakerWindow"].y();
    {
        const std::string file = dir + "/moved.png";
        ASSERT_TRUE(ask(demo, "shot " + file, "shot", 20));
        const QImage shot(QString::fromStdString(file));
        const QRect strip = after["audioSpeakerWindow"];
        ASSERT_FALSE(shot.isNull());
        // Above the meeting window: the strip's own dark background is what the screen shows there.
        const QRgb p = shot.pixel(strip.right() - 3, strip.center().y());
        EXPECT_LT(qGray(p), 60) << file;
    }

    // A participant's share: the float layout, no list window.
    auto started = ask(demo, "sharetile start " + std::to_string(uids[0]), "sharetile", 20);
    ASSERT_TRUE(started && started->value("layout", -1) == 0) << demo.output();
    // Full screen: the strip layout, the list window opens in the screen's lower-right corner.
    ASSERT_TRUE(ask(demo, "fullscreen on", "fullscreen", 10));
    auto list = ask(demo, "videolist", "videolist", 60, [](const json& j) {
        return j.value("layout", -1) == 13 && j.value("open", false) && j["rect"].is_array() && j.value("fullScreen", false);
    });
    ASSERT_TRUE(list) << demo.output();
    EXPECT_EQ(list->value("tiles", 0), 4);  // our own camera and the peers'; the share is no tile of the list
    EXPECT_EQ(list->value("mode", -1), 1);  // one tile by default
    const auto& r = (*list)["rect"];
    // One 256 x 144 tile under the 30-point bar, and the 25-point now-speaking strip while it is shown.
    const int height = 174 + (list->value("speaker", false) ? 25 : 0);
    EXPECT_EQ(r[0].get<int>(), 1280 - 50 - 256) << list->dump();
    EXPECT_EQ(r[1].get<int>(), 800 - 50 - height) << list->dump();
    EXPECT_EQ(r[2].get<int>(), 256);
    EXPECT_EQ(r[3].get<int>(), height);
    const std::string file = dir + "/fullscreen.png";
    ASSERT_TRUE(ask(demo, "shot " + file, "shot", 20));
    const QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());
    // The list window is drawn there: its lower part holds the tile, not the full-screen background.
    const QImage corner = shot.copy(QRect(r[0].get<int>(), r[1].get<int>() + height - 144, 256, 144));
    EXPECT_LT(quillodemotest::share(corner, shot.pixel(10, 10)), 0.9) << file;

    // Leaving full screen: the cameras come back into the meeting window in the float layout.
    ASSERT_TRUE(ask(demo, "fullscreen off", "fullscreen", 10));
    auto back = ask(demo, "videolist", "videolist", 60, [](const json& j) {
        return j.value("layout", -1) == 0 && !j.value("open", true) && j["rect"].is_null() && !j.value("fullScreen", true);
    });
    EXPECT_TRUE(back) << demo.output();
    // The share ends: the layout by tile count again; reports of the network are taken.
    auto stopped = ask(demo, "sharetile stop " + std::to_string(uids[0]), "sharetile", 20);
    ASSERT_TRUE(stopped);
    EXPECT_NE(stopped->value("layout", -1), 13);
    EXPECT_TRUE(ask(demo, "netquality 6 6", "netquality", 10, [](const json& j) { return j.value("ok", false); }));

    // Our own share: the cameras float in the list window (the strip layout) until the share ends.
    demo.send("share");
    ask(demo, "shareAlert confirm", "shareAlert", 5, [](const json& j) { return j.value("answered", false) || j.contains("alert"); });
    auto own = ask(demo, "videolist", "videolist", 60, [](const json& j) {
        return j.value("layout", -1) == 13 && j.value("open", false) && j["rect"].is_array();
    });
    ASSERT_TRUE(own) << demo.output();

    // The list window in its normal mode shows the peers' bar codes on our screen; a kit demo on another
    // display watches our share: the list window is not in the shared picture (our white screen is).
    ASSERT_TRUE(ask(demo, "videolist normal", "videolist", 20, [](const json& j) { return j.value("mode", -1) == 2; }))
        << demo.output();
    DemoProcess kit({DRAVON_KIT_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--name",
                     "Kim", "--user", "kim", "-geometry", "1400x2000+0+0"},
                    {"DISPLAY=" + viewerX.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                     "OVRTC_TRANSPORT=network", "HOME=" + dir + "/kit", "XDG_CONFIG_HOME=" + dir + "/kit/config"},
                    dir + "/kit.out", true);
    ASSERT_TRUE(waitFor([&] { return kit.has("onScreenShareFirstVideoFrame "); }, 60)) << kit.output();
    const QSize screen(1280, 800);
    std::map<uint32_t, QRect> shown;  // the peers' tiles whose bar codes our screen shows
    std::map<uint32_t, double> lit;  // of each such tile's place in the shared picture, the part not dark
    double white = 0;
    // The shared picture may lag our screen on a busy machine (a frame from before the list window stood
    // there): it is read again until it shows what the screen shows now, or the attempts run out.
    const auto camerasShowInTheShare = [&] {
        for (const auto& [uid, part] : lit)
            if (part >= 0.1) return true;
        return lit.size() != shown.size();
    };
    for (int attempt = 0; attempt < 40 && (shown.size() < 3 || white < 0.8 || camerasShowInTheShare()); ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto tiles = ask(demo, "tiles", "tiles", 10);
        const std::string ours = dir + "/own-share.png";
        if (!tiles || !ask(demo, "shot " + ours, "shot", 20)) continue;
        const QImage screenShot(QString::fromStdString(ours));
        shown.clear();
        lit.clear();
        for (const auto& t : (*tiles)["tiles"]) {
            const uint32_t uid = t.value("uid", 0u);
            if (!base.count(uid) || !t["rect"].is_array()) continue;
            const QRect r(t["rect"][0], t["rect"][1], t["rect"][2], t["rect"][3]);
            if (barCodeOf(screenShot, r, base[uid])) shown[uid] = r;
        }
        const size_t seen = kit.count("shot ");
        const std::string theirs = dir + "/kit-" + std::to_string(attempt) + ".png";
        kit.send("shot " + theirs);
        if (!waitFor([&] { return kit.count("shot ") > seen && kit.count("share canvas ") > 0; }, 20)) continue;
        QRect canvas;
        for (const auto& l : kit.lines()) {
            int uid = 0, x = 0, y = 0, w = 0, h = 0;
            if (std::sscanf(l.c_str(), "share canvas %d %d %d %d %d", &uid, &x, &y, &w, &h) == 5) canvas = QRect(x, y, w, h);
        }
        const QImage shared(QString::fromStdString(theirs));
        if (shared.isNull() || canvas.isEmpty()) continue;
        const QRect picture = fitted(canvas, screen);
        // The screen's lower left holds none of our windows: white when the shared picture is there.
        white = nearWhite(shared, QRect(picture.x(), picture.center().y(), picture.width() / 2, picture.height() / 2));
        for (const auto& [uid, r] : shown) lit[uid] = 1 - nearBlack(shared, mapped(r, screen, picture));
    }
    EXPECT_EQ(shown.size(), 3u) << "the list window shows the peers' bar codes on our screen: " << demo.output();
    EXPECT_GT(white, 0.8) << "the kit demo shows our shared screen: " << kit.output();
    // Where the list window stands, the shared picture shows what lies beneath it (nothing: dark), not the
    // cameras' pictures with their bar codes (a re-encoded, rescaled code is no reliable reading: its pictures
    // are looked for instead).
    ASSERT_EQ(lit.size(), shown.size());
    for (const auto& [uid, part] : lit) EXPECT_LT(part, 0.1) << "camera " << uid << " shows in our share: " << dir;
    kit.send("quit");
    ASSERT_TRUE(ask(demo, "sstool 6", "sstool", 10));
    EXPECT_TRUE(ask(demo, "videolist", "videolist", 60, [](const json& j) {
        return j.value("layout", -1) != 13 && !j.value("open", true);
    })) << demo.output();
    for (auto& p : peers) {
        p.process->Send({{"op", "quit"}});
        p.process->WaitExit();
    }
    (void)wm.running();
}

}  // namespace
