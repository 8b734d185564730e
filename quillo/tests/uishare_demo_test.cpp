// Sharing across processes under Xvfb, through a devserver: a meeting-core peer shares its synthetic screen
// and quillo_demo shows it (the frame number of the synthetic picture is read back from the screen, fitted
// and at native size); the peer opens whiteboard pages and the demo follows the page it shows; a second
// quillo_demo shares its own Xvfb screen (a white root window) and the first sees it white, without the
// floating toolbar that the sharer's own screen shows.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "ovrtc/MirovaTesting.h"
#include "quillo_demo_support.h"

namespace {

using nlohmann::json;
// quillo_demo with its commands on stdin.
struct DemoCommandProcess : quillodemotest::DemoProcess {
    DemoCommandProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                       const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {}
};

// A value inside nested objects, or `fallback` when the path is missing or of another type.
template <class T>
T field(const json& j, std::initializer_list<const char*> path, T fallback) {
    // Starts at the root and follows the keys in order. A missing key, or a non-object met on the
    // way, returns `fallback` at once; for example, with s = {"view": 5}, field(s, {"view",
    // "attached"}, false) yields false because 5 is not an object.
    const json* at = &j;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return fallback;
        at = &(*at)[key];
    }
    // get<T> throws json::exception when the stored type cannot become T, such as a string read as
    // bool. Catching it turns a wrong type into `fallback`, so a malformed state makes the check
    // fail instead of throwing out of the test.
    try {
        return at->get<T>();
    } catch (const json::exception&) {
        return fallback;
    }
}

// Walks the path the same way as `field` but returns a copy of the value found, or a null json
// when the path breaks. Callers compare the result with an array or test is_object; a null equals
// no array and is no object, so the waiting predicates keep waiting.
json node(const json& j, std::initializer_list<const char*> path) {
    const json* at = &j;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return nullptr;
        at = &(*at)[key];
    }
    return *at;
}

// A non-object, such as the null from `node`, gives an empty QRect, and each missing key counts as
// 0.
QRect rectOf(const json& r) {
    if (!r.is_object()) return {};
    return QRect(r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0));
}

// Where a picture of `frame` size is drawn inside `canvas` when fitted (kept in proportion, centred).
QRect fitted(const QRect& canvas, QSize frame) {
    // The smaller ratio makes the picture fit both ways. For example, canvas (0,0,1000,700) with
    // frame 640x360 gives ratios 1.5625 and about 1.94, so scale is 1.5625, w is 1000, h is 562
    // (562.5 truncated), and the result is QRect(0, 69, 1000, 562). An empty canvas gives scale 0
    // and an empty rect.
    const double scale = std::min(double(canvas.width()) / frame.width(), double(canvas.height()) / frame.height());
    const int w = int(frame.width() * scale), h = int(frame.height() * scale);
    return QRect(canvas.x() + (canvas.width() - w) / 2, canvas.y() + (canvas.height() - h) / 2, w, h);
}

// The synthetic picture's frame number read from the part of the screenshot that shows it.
int64_t frameNumber(const QImage& shot, const QRect& picture, QSize frame) {
    // Returns -1 for a screenshot that could not be loaded or an empty picture rect. Callers read
    // -1 as "no number shows" and retry.
    if (shot.isNull() || picture.isEmpty()) return -1;
    // Scaling the cut-out back to the frame size gives one sample per frame pixel; the RGB32
    // conversion makes pixel() return plain RGB values.
    const QImage part = shot.copy(picture)
                            .scaled(frame, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    // The buffer is row-major with a stride of frame.width(), which is passed again as the last
    // argument of readFrameNumber.
    std::vector<uint8_t> luma(size_t(frame.width()) * frame.height());
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb p = part.pixel(x, y);
            // Integer luma with the 299/587/114 weights; the weights sum to 1000, so white
            // (255,255,255) gives exactly 255 and every result fits in uint8_t.
            luma[size_t(y) * frame.width() + x] = uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    return ovrtc::testctl::readFrameNumber(luma.data(), frame.width(), frame.height(), frame.width());
}

// Share of the region's pixels near the colour (each channel within `tolerance`).
double shareNear(const QImage& image, const QRect& region, QColor colour, int tolerance) {
    // Samples every second pixel in both directions, with right and bottom included. A 10x10
    // region gives 5 x 5 = 25 samples, and an empty region returns 0 instead of dividing by zero.
    size_t n = 0, all = 0;
    for (int y = region.top(); y <= region.bottom(); y += 2)
        for (int x = region.left(); x <= region.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            // A sample counts only when all three channels are within `tolerance` of the colour.
            n += std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                         std::abs(c.blue() - colour.blue()) <= tolerance
                     ? 1
                     : 0;
        }
    return all ? double(n) / double(all) : 0;
}

// The viewer's 1600x1000 screen is larger than the peer's 640x360 picture. The sharer's 1280x800
// screen is started with -wr, so its root window is white, which the check at the end expects.
TEST(QuilloShareDemo, ShowsAPeersShareFollowsItsWhiteboardAndSharesItsOwnScreen) {
    tyxtest::XvfbServer viewerX("1600x1000x24");
    tyxtest::XvfbServer sharerX("1280x800x24", {"-wr"});
    if (!viewerX.Started() || !sharerX.Started()) GTEST_SKIP() << "Xvfb is not installed";
    // The process id keeps parallel runs apart. `v` and `s` become the HOME directories of the two
    // demos, and the devserver keeps its data under `data`.
    const std::string dir = ::testing::TempDir() + "/quillo-share-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/v " + dir + "/s && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    // The devserver's HTTP port gives the service URL, which is passed to the peer and to both
    // demos.
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The peer shares a synthetic screen smaller than the demo's view, so its native size shows it whole.
    setenv("BRELIN_SCREEN_CAPTURER", "synthetic", 1);
    // Both variables are set in this process before the peer is launched, which is how the peer is
    // meant to get the 640x360 synthetic capturer.
    setenv("BRELIN_SYNTHETIC_SCREEN", "640x360", 1);
    mtgtest::DravonPeerProcess pia(dir + "/pia.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                   dir + "/pia.err");
    // The peer must report init before it takes ops. The meeting id comes from the createMeeting
    // event, not from the create answer, and the join waits for meetingReady before any share
    // starts.
    ASSERT_TRUE(pia.WaitForOp("init", 30000));
    auto created = pia.Answer({{"op", "create"}, {"topic", "Share"}, {"displayName", "Pia"}, {"userName", "pia"}});
    ASSERT_TRUE(created);
    auto meeting = pia.WaitForEvent("createMeeting", 30000);
    ASSERT_TRUE(meeting);
    const uint64_t meetingId = meeting->value("meetingId", uint64_t{0});
    ASSERT_NE(meetingId, 0u);
    pia.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Pia"}, {"userName", "pia"}});
    ASSERT_TRUE(pia.WaitForEvent("meetingReady", 60000));

    // Each demo gets its own display, HOME and config directory, so the two demos share no
    // settings. The capturer is "synthetic" for the viewer and "x11" for the sharer, which
    // captures its real Xvfb screen.
    auto demoEnv = [&](const std::string& display, const std::string& home, const char* capturer) {
        return std::vector<std::string>{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                                        "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                        std::string("BRELIN_SCREEN_CAPTURER=") + capturer};
    };
    DemoCommandProcess viewer({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user",
                               "vic", "--name", "Vic"},
                              demoEnv(viewerX.Name(), dir + "/v", "synthetic"), dir + "/viewer.out");
    // The viewer must print onMeetingReady exactly once before it is driven.
    ASSERT_TRUE(quillodemotest::waitFor([&] { return viewer.count("onMeetingReady") == 1; }, 60)) << viewer.output();

    // ---- the peer's share, fitted and at native size ----
    auto started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
    // A missing "ret" reads as -1, so only an explicit 0 passes.
    ASSERT_TRUE(started && started->value("ret", -1) == 0);
    json state = viewer.askUntil(
        "sharestate",
        [](const json& s) {
            return field(s, {"view", "attached"}, false) && node(s, {"view", "resolution"}) == json::array({640.0, 360.0}) &&
                   node(s, {"view", "canvas"}).is_object();
        },
        60);
    ASSERT_TRUE(field(state, {"view", "attached"}, false)) << state.dump() << viewer.output();
    EXPECT_EQ(field(state, {"toolbar", "name"}, std::string()), "Pia");
    EXPECT_TRUE(field(state, {"toolbar", "visible"}, false));
    EXPECT_TRUE(field(state, {"toolbar", "modeButton"}, false)) << "a viewer chooses the display mode";
    EXPECT_EQ(field(state, {"record", "isExist"}, false), true);
    const QSize frame(640, 360);
    // The synthetic frame number read from the screen in the fitted share view (-1 when none shows).
    auto fittedFrameNumber = [&] {
        int64_t number = -1;
        for (int i = 0; i < 40 && number < 0; ++i) {
            const std::string shot = dir + "/fit.png";
            viewer.ask("shot " + shot);
            state = viewer.ask("sharestate");
            number = frameNumber(QImage(QString::fromStdString(shot)), fitted(rectOf(node(state, {"view", "canvas"})), frame), frame);
            if (number < 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return number;
    };
    const int64_t fitNumber = fittedFrameNumber();
    EXPECT_GE(fitNumber, 0) << "no synthetic frame number in the fitted share view: " << state.dump();

    // The test expects the view's fit to become 8 and the canvas to take exactly the frame's
    // pixels.
    viewer.ask("sstool 8");
    state = viewer.askUntil("sharestate", [](const json& s) { return field(s, {"view", "fit"}, 0) == 8; }, 20);
    ASSERT_EQ(field(state, {"view", "fit"}, 0), 8) << state.dump();
    const QRect canvas = rectOf(node(state, {"view", "canvas"}));
    EXPECT_EQ(canvas.size(), frame) << "at native size the canvas has the picture's pixels";
    EXPECT_TRUE(rectOf(node(state, {"view", "viewport"})).contains(canvas)) << "a smaller picture shows whole, centred";
    int64_t nativeNumber = -1;
    // Waits for a number above the fitted one, so the check proves the native view shows later
    // frames rather than an old picture.
    for (int i = 0; i < 40 && nativeNumber <= fitNumber; ++i) {
        const std::string shot = dir + "/native.png";
        viewer.ask("shot " + shot);
        nativeNumber = frameNumber(QImage(QString::fromStdString(shot)), canvas, frame);
        if (nativeNumber <= fitNumber) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GT(nativeNumber, fitNumber) << "the native-size view shows later frames of the same share";

    // Back in its tile, out of full screen, when it ends: the tile goes with the share.
    viewer.ask("sstool 5");
    // Waits until the view is still attached but no longer hosted in meetingContentView.
    state = viewer.askUntil("sharestate", [](const json& s) {
        return field(s, {"view", "attached"}, false) && field(s, {"view", "host"}, std::string()) != "meetingContentView";
    }, 20);
    // The fallback equals the forbidden value, so a missing host also fails.
    ASSERT_NE(field(state, {"view", "host"}, std::string("meetingContentView")), "meetingContentView") << state.dump();
    auto stopped = pia.Answer({{"op", "shareStop"}});
    ASSERT_TRUE(stopped && stopped->value("ret", -1) == 0);
    // The fallback true keeps the wait going while the field is missing; the checks below also use
    // true, so a missing field fails them.
    state = viewer.askUntil("sharestate", [](const json& s) { return !field(s, {"record", "isExist"}, true); }, 30);
    EXPECT_FALSE(field(state, {"view", "attached"}, true)) << state.dump();
    EXPECT_FALSE(field(state, {"toolbar", "visible"}, true)) << state.dump();

    // ---- the peer shares again: its picture shows again (the first share's tile went when it ended) ----
    started = pia.Answer({{"op", "shareStart"}, {"frameRate", 15}, {"profile", 2}});
    ASSERT_TRUE(started && started->value("ret", -1) == 0);
    // A second share must bring up a new view; the first share's tile went when that share
    // stopped.
    state = viewer.askUntil(
        "sharestate",
        [](const json& s) { return field(s, {"view", "attached"}, false) && node(s, {"view", "canvas"}).is_object(); }, 60);
    ASSERT_TRUE(field(state, {"view", "attached"}, false)) << "the second share has no view: " << state.dump();
    EXPECT_GE(fittedFrameNumber(), 0) << "the second share shows no picture: " << state.dump();
    // Full screen again (the viewer's choice is kept for the shares below).
    viewer.ask("sstool 4");
    // Asks for full screen again; the host must become meetingContentView, and the picture must
    // still read back a frame number there.
    state = viewer.askUntil("sharestate", [](const json& s) {
        return field(s, {"view", "host"}, std::string()) == "meetingContentView";
    }, 20);
    EXPECT_EQ(field(state, {"view", "host"}, std::string()), "meetingContentView") << state.dump();
    EXPECT_GE(fittedFrameNumber(), 0) << "the second share shows no picture in full screen: " << state.dump();
    stopped = pia.Answer({{"op", "shareStop"}});
    ASSERT_TRUE(stopped && stopped->value("ret", -1) == 0);
    state = viewer.askUntil("sharestate", [](const json& s) { return !field(s, {"record", "isExist"}, true); }, 30);
    EXPECT_FALSE(field(state, {"view", "attached"}, true)) << state.dump();

    // ---- the presenter's whiteboard pages (in the main tile now that no share takes it) ----
    auto first = pia.Answer({{"op", "wbOpen"}, {"name", "plan"}});
    ASSERT_TRUE(first);
    // An id of 0 means the answer had none; the predicate below then waits for page 0 and times
    // out.
    const uint64_t page1 = first->value("id", uint64_t{0});
    // The viewer must show the whiteboard, with page1 current and the canvas in the tile, before
    // the second page opens.
    json wb = viewer.askUntil(
        "wb",
        [&](const json& w) {
            return field(w, {"shown"}, false) && field(w, {"current"}, uint64_t{0}) == page1 && field(w, {"canvasInTile"}, false);
        },
        30);
    EXPECT_EQ(field(wb, {"current"}, uint64_t{0}), page1) << wb.dump();
    EXPECT_TRUE(field(wb, {"canvasInTile"}, false)) << wb.dump();
    auto second = pia.Answer({{"op", "wbOpen"}, {"name", "notes"}});
    ASSERT_TRUE(second);
    const uint64_t page2 = second->value("id", uint64_t{0});
    // The answer is not checked; only the viewer's current page, polled below, shows whether the
    // sync reached it.
    pia.Answer({{"op", "wbSync"}, {"id", page2}, {"page", 1}});
    wb = viewer.askUntil("wb", [&](const json& w) { return field(w, {"current"}, uint64_t{0}) == page2; }, 30);
    EXPECT_EQ(field(wb, {"current"}, uint64_t{0}), page2) << "the demo follows the presenter's page: " << wb.dump();
    // operator[] on the non-const json yields null for a missing key, and a null's size() is 0, so
    // a missing list fails the check instead of throwing.
    EXPECT_EQ(wb["pages"].size(), 2u) << wb.dump();

    // ---- a demo shares its own (white) screen ----
    DemoCommandProcess sharer({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user",
                               "sam", "--name", "Sam"},
                              demoEnv(sharerX.Name(), dir + "/s", "x11"), dir + "/sharer.out");
    ASSERT_TRUE(quillodemotest::waitFor([&] { return sharer.count("onMeetingReady") == 1; }, 60)) << sharer.output();
    uint64_t samUid = 0;
    // rfind(..., 0) == 0 is a prefix test, and 16 is the length of "onMeetingJoined " with its
    // space. A later matching line overwrites an earlier one, and a non-numeric rest makes stoull
    // throw.
    for (const auto& l : sharer.lines())
        if (l.rfind("onMeetingJoined ", 0) == 0) samUid = std::stoull(l.substr(16));
    ASSERT_NE(samUid, 0u);
    // A whiteboard is open: the share asks first.
    sharer.ask("share");
    // With a whiteboard open, sharing first raises an alert. The test waits until the alert is a
    // string, then confirms it.
    json alert = sharer.askUntil("shareAlert", [](const json& a) { return a["alert"].is_string(); }, 20);
    ASSERT_TRUE(alert["alert"].is_string()) << alert.dump();
    sharer.ask("shareAlert confirm");
    // The share must be recorded under Sam's own uid before the toolbar and window checks.
    json own = sharer.askUntil("sharestate", [&](const json& s) { return field(s, {"record", "uid"}, uint64_t{0}) == samUid; }, 30);
    ASSERT_EQ(field(own, {"record", "uid"}, uint64_t{0}), samUid) << own.dump() << sharer.output();
    EXPECT_TRUE(field(own, {"toolbar", "visible"}, false));
    EXPECT_EQ(field(own, {"toolbar", "fullScreenTag"}, 0), 6) << "the sharer's button quits the share";
    EXPECT_TRUE(field(own, {"toolbar", "allDesktops"}, false)) << "the toolbar asks to be on every desktop";
    EXPECT_FALSE(field(own, {"meetingWindow", "visible"}, true)) << "the sharer's meeting window is hidden";
    EXPECT_TRUE(sharer.ask("shot " + dir + "/sharer.png").value("saved", false));

    // The viewer must show Sam's uid at Sam's full 1280x800 resolution.
    state = viewer.askUntil(
        "sharestate",
        [&](const json& s) {
            return field(s, {"view", "uid"}, uint64_t{0}) == samUid && node(s, {"view", "resolution"}) == json::array({1280.0, 800.0});
        },
        60);
    ASSERT_EQ(field(state, {"view", "uid"}, uint64_t{0}), samUid) << state.dump();
    viewer.ask("sstool 7");
    const QSize samScreen(1280, 800);
    // White starts at 0 and green at 1, so the loop runs until the picture is mostly white and
    // shows no toolbar green. The picture is inset by 2 px on each side to keep the border out of
    // the counts.
    double white = 0, green = 1;
    for (int i = 0; i < 40 && (white < 0.9 || green > 0); ++i) {
        const std::string shot = dir + "/own.png";
        viewer.ask("shot " + shot);
        state = viewer.ask("sharestate");
        const QImage image(QString::fromStdString(shot));
        const QRect picture = fitted(rectOf(node(state, {"view", "canvas"})), samScreen).adjusted(2, 2, -2, -2);
        // A missing screenshot or canvas skips the try without the 250 ms pause.
        if (image.isNull() || picture.isEmpty()) continue;
        white = shareNear(image, picture, Qt::white, 24);
        green = shareNear(image, picture, QColor(27, 201, 51), 30);
        if (white < 0.9 || green > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GT(white, 0.9) << "the viewer sees the sharer's white screen";
    EXPECT_EQ(green, 0) << "the sharer's floating toolbar stays out of its share";

    // Tag 6 is the one the sharer's toolbar was asserted to carry. Sending it must end Sam's share
    // on both sides and show the sharer's meeting window again.
    sharer.ask("sstool 6");
    own = sharer.askUntil("sharestate", [](const json& s) { return !field(s, {"record", "isExist"}, true); }, 30);
    EXPECT_TRUE(field(own, {"meetingWindow", "visible"}, false)) << own.dump();
    state = viewer.askUntil("sharestate", [](const json& s) { return !field(s, {"record", "isExist"}, true); }, 30);
    EXPECT_FALSE(field(state, {"record", "isExist"}, true)) << state.dump();
    // The peer is told to quit, and the test waits for it to exit before returning.
    pia.Send({{"op", "quit"}});
    pia.WaitExit();
}

}  // namespace
