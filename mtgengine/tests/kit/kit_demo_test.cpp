// dravon_kit_demo as two processes against a devserver: one creates a meeting, the other joins it by id;
// each sees the other arrive, gives it a canvas, shows its own camera's preview, and ends cleanly.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "KitDemoProcess.h"

namespace fs = std::filesystem;
using kitdemo::Demo;

namespace {

// Ann has to outlive Bob's whole visit (his start, join, four seconds in the meeting and his leave). A sanitizer
// build on a loaded machine starts a process several times slower, so Ann stays longer there.
#if defined(BRELIN_SANITIZED)
constexpr int kAnnStaysMs = 30000;
#else
constexpr int kAnnStaysMs = 9000;
#endif

// The preview shows the camera's frames: the preview area of the grab is not one flat colour.
bool previewHasPicture(const std::string& file) {
    QImage image(QString::fromStdString(file));
    if (image.isNull()) return false;
    const QRect area(20, 60, 300, 400);
    std::set<QRgb> colours;
    for (int y = area.top(); y < area.bottom() && y < image.height(); y += 7)
        for (int x = area.left(); x < area.right() && x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size() > 20;
}

TEST(KitDemoTest, TwoWindowsMeetThroughTheDevserver) {
    const fs::path dir = fs::temp_directory_path() / ("kit_demo_" + std::to_string(getpid()));
    fs::create_directories(dir);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string ann_png = (dir / "ann.png").string(), bob_png = (dir / "bob.png").string();

    Demo ann("--server " + service +
             " --create Weekly --name Ann --user ann --quit-after " + std::to_string(kAnnStaysMs) +
             " --screenshot " + ann_png);
    auto created = ann.waitFor("^onCreateMeeting ([0-9]+) 0$");
    ASSERT_FALSE(created.empty()) << ann.output();
    const std::string meetingId = created[1];
    auto annJoined = ann.waitFor("^onJoinMeeting ([0-9]+) .* 0$");
    ASSERT_FALSE(annJoined.empty()) << ann.output();
    const std::string annUid = annJoined[1];

    Demo bob("--server " + service + " --meeting " + meetingId +
             " --name Bob --user bob --quit-after 4000 --screenshot " + bob_png);
    auto bobJoined = bob.waitFor("^onJoinMeeting ([0-9]+) .* 0$");
    ASSERT_FALSE(bobJoined.empty()) << bob.output();
    const std::string bobUid = bobJoined[1];

    // Each gets the other as a participant and gives it a canvas.
    EXPECT_FALSE(ann.waitFor("^onUserJoin " + bobUid + " .*Bob").empty()) << ann.output();
    EXPECT_FALSE(bob.waitFor("^onUserJoin " + annUid + " .*Ann").empty()) << bob.output();
    EXPECT_FALSE(ann.waitFor("^addOrUpdateVideoCanvas " + bobUid).empty());
    EXPECT_FALSE(bob.waitFor("^addOrUpdateVideoCanvas " + annUid).empty());

    EXPECT_EQ(bob.wait(), 0) << bob.output();
    EXPECT_FALSE(ann.waitFor("^onUserLeave " + bobUid).empty()) << ann.output();
    EXPECT_EQ(ann.wait(), 0) << ann.output();
    for (Demo* d : {&ann, &bob}) {
        EXPECT_FALSE(d->waitFor("^screenshot .* saved$").empty());
        EXPECT_FALSE(d->waitFor("^leaveMeeting -> 0$").empty());
        EXPECT_FALSE(d->waitFor("^destroy -> 0$").empty());
    }
    EXPECT_TRUE(previewHasPicture(ann_png));
    EXPECT_TRUE(previewHasPicture(bob_png));
    server.Stop();
    fs::remove_all(dir);
}

// Ctrl-C (SIGINT) or SIGTERM on a demo in a meeting: it leaves, then quits; the other sees a normal leave
// (cause 0), not a lost connection.
TEST(KitDemoTest, ASignalMakesTheDemoLeaveBeforeItQuits) {
    const fs::path dir = fs::temp_directory_path() / ("kit_demo_signal_" + std::to_string(getpid()));
    fs::create_directories(dir);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", (dir / "data").string()})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    Demo ann("--server " + service + " --create Signals --name Ann --user ann --quit-after " +
             std::to_string(3 * kAnnStaysMs));
    auto created = ann.waitFor("^onCreateMeeting ([0-9]+) 0$");
    ASSERT_FALSE(created.empty()) << ann.output();
    const std::string meetingId = created[1];
    ASSERT_FALSE(ann.waitFor("^onJoinMeeting ([0-9]+) .* 0$").empty()) << ann.output();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string name = sig == SIGINT ? "Bob" : "Cid";
        Demo other("--server " + service + " --meeting " + meetingId + " --name " + name + " --user " + name);
        auto joined = other.waitFor("^onJoinMeeting ([0-9]+) .* 0$");
        ASSERT_FALSE(joined.empty()) << other.output();
        const std::string uid = joined[1];
        ASSERT_FALSE(ann.waitFor("^onUserJoin " + uid + " ").empty()) << ann.output();
        ASSERT_TRUE(other.signal(sig));
        EXPECT_EQ(other.wait(), 0) << other.output();
        EXPECT_FALSE(other.waitFor("^leaveMeeting -> 0$").empty()) << other.output();
        EXPECT_FALSE(ann.waitFor("^onUserLeave " + uid + " 0$").empty()) << ann.output();
    }
    ASSERT_TRUE(ann.signal(SIGTERM));
    EXPECT_EQ(ann.wait(), 0) << ann.output();
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
