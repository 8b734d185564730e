// Two tyx_videowall --join windows through the devserver, under an Xvfb of the test's own: each one's picture
// shows the other's synthetic camera, its frame-number bar code read back from the picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "ovrtc/MirovaTesting.h"
#include "render/TyxVideoGeometry.h"
#include "render_test_support.h"

namespace {

// One tyx_videowall process; its stdout goes to a file.
class WallProcess {
public:
    // argv[0] must be a full path, because posix_spawn does no PATH search; if spawning fails
    // m_pid stays -1, the destructor does nothing and shot() keeps returning null until the
    // caller's deadline runs out.
    WallProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                const std::string& out)
        : m_out(out) {
        // The child gets the test's whole environment with extraEnv appended after it; the extra
        // entries are added, not swapped in for inherited ones of the same name.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.push_back(*e);
        for (const auto& e : extraEnv) envText.push_back(e);
        // The vectors are copied so data() yields writable char pointers; argText and envText must
        // outlive posix_spawn, which reads argv and env through those pointers.
        std::vector<std::string> argText = args;
        std::vector<char*> argv, env;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only stdout (fd 1) is redirected, truncated and created with mode 0600, so shot() and
        // output() can read it back, while stderr still goes to the test's own stderr.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Stdin reads /dev/null so the child never waits on the terminal.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // Shutdown asks with SIGTERM, polls every 10 ms up to 500 times (about 5 s), then sends
    // SIGKILL and does a blocking waitpid so the child is reaped.
    ~WallProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // The last line carrying "screenshot" that shows a remote picture and the own one, if one came.
    nlohmann::json shot() const {
        // The whole file is reread on each call, since the child keeps appending to it while the
        // test polls.
        std::ifstream in(m_out);
        std::string line;
        nlohmann::json last;
        while (std::getline(in, line)) {
            // Parsing without exceptions turns a malformed or half-written last line into a
            // discarded value, which fails is_object() and is skipped.
            auto j = nlohmann::json::parse(line, nullptr, false);
            // On this non-const object, j["remotes"] adds a null member when it is missing, and a
            // null counts as empty, so such lines are rejected; a null result means no line
            // qualified yet.
            if (j.is_object() && j.contains("screenshot") && !j["remotes"].empty() && j.contains("local"))
                last = j;
        }
        return last;
    }
    std::string output() const {
        std::ifstream in(m_out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

// The frame number of the camera picture shown in `rect` (fit mode) of the screenshot.
// A mirrored picture is flipped back first.
int64_t readPicture(const QImage& shot, const QRect& rect, int frameW, int frameH, bool mirrored = false) {
    // Gives the offset and size of the frame's picture inside rect when the frame is fitted into
    // it; l.x and l.y are relative to the rect's corner.
    const tyx::TyxVideoPixelLayout l = tyx::TyxComputePixelLayout(rect.width(), rect.height(), frameW, frameH,
                                                                  0, tyx::kVideoRenderModeFit, false);
    // An empty layout yields -1, the same kind of negative result the callers treat as unreadable.
    if (l.empty()) return -1;
    // The cropped picture is scaled back to the camera frame's own size with nearest-neighbour
    // sampling and made RGB32, so each pixel() is a plain QRgb.
    QImage picture = shot.copy(rect.x() + l.x, rect.y() + l.y, l.width, l.height)
                         .scaled(frameW, frameH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    // Flips left to right only.
    if (mirrored) picture = picture.mirrored(true, false);
    std::vector<uint8_t> luma(size_t(frameW) * frameH);
    for (int y = 0; y < frameH; ++y)
        for (int x = 0; x < frameW; ++x) {
            const QRgb p = picture.pixel(x, y);
            // Integer luma with weights 299/587/114 per thousand: white (255,255,255) gives 255,
            // pure red (255,0,0) gives 76245/1000 = 76.
            luma[size_t(y) * frameW + x] = uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    // Rows are packed, so the stride equals frameW; the tests treat any negative result as an
    // unreadable picture.
    return ovrtc::testctl::readFrameNumber(luma.data(), frameW, frameH, frameW);
}

TEST(FacadeWall, TwoWindowsThroughTheDevserverSeeEachOther) {
    rendertest::XvfbProcess xvfb;
    // Without an X server there is nothing to render into, so the test is skipped rather than
    // failed.
    if (!xvfb.start("1600x1200x24")) GTEST_SKIP() << "no Xvfb";
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string dir = ::testing::TempDir();
    // The process id keeps the room name and the output files apart when several runs share a
    // machine.
    const std::string tag = std::to_string(getpid());
    // HOME points into the temp dir, so anything the wall writes under the home directory stays
    // out of the user's own.
    const std::vector<std::string> env{"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + dir,
                                       "OVRTC_REAL_DEVICES=0"};
    struct Who {
        std::string name;
        int uid;
        int base;
    };
    // The number bases lie 1,000,000 apart and each check accepts only base to base+100000, so one
    // side's frame numbers can never pass as the other's.
    const Who who[2] = {{"Ann", 21, 1000000}, {"Ben", 22, 2000000}};
    std::vector<std::unique_ptr<WallProcess>> walls;
    for (int i = 0; i < 2; ++i) {
        const std::string file = dir + "facade_wall_" + who[i].name + "_" + tag;
        // The windows sit at x 0 and x 640 on the 1600-wide screen, each 640 wide, so they do not
        // overlap.
        walls.push_back(std::make_unique<WallProcess>(std::vector<std::string>{TYX_VIDEOWALL_BINARY,
                                                                               "--join",
                                                                               service,
                                                                               "--room",
                                                                               "wall-" + tag,
                                                                               "--name",
                                                                               who[i].name,
                                                                               "--uid",
                                                                               std::to_string(who[i].uid),
                                                                               "--number-base",
                                                                               std::to_string(who[i].base),
                                                                               "--position",
                                                                               std::to_string(i * 640) + ",0",
                                                                               "--window",
                                                                               "640x400",
                                                                               "--screenshot",
                                                                               file + ".png",
                                                                               "--after-ms",
                                                                               "1500",
                                                                               "--stay"},
                                                      env, file + ".jsonl"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both windows are polled every 100 ms for up to 60 s, until each has written a line that
    // shot() accepts.
    while (std::chrono::steady_clock::now() < deadline &&
           (walls[0]->shot().is_null() || walls[1]->shot().is_null()))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json j = walls[i]->shot();
        ASSERT_TRUE(j.is_object()) << who[i].name << " made no screenshot:\n" << walls[i]->output();
        EXPECT_EQ(j.value("self", 0), who[i].uid);
        // Exactly one remote is expected, and it must be the other window.
        ASSERT_EQ(j["remotes"].size(), 1u) << j.dump();
        const auto& remote = j["remotes"][0];
        const Who& other = who[1 - i];
        EXPECT_EQ(remote.value("uid", 0), other.uid);
        // The image path is taken from the JSON line rather than rebuilt from the file name.
        const QImage shot(QString::fromStdString(j.value("screenshot", "")));
        ASSERT_FALSE(shot.isNull());
        // A rect is [x, y, width, height] in screenshot pixels, and frame is [width, height] of
        // the camera picture.
        const auto& r = remote["rect"];
        const int64_t number =
            readPicture(shot, QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()),
                        remote["frame"][0].get<int>(), remote["frame"][1].get<int>());
        // The other's camera counts from its own base.
        EXPECT_GE(number, other.base) << who[i].name << " sees " << number;
        EXPECT_LT(number, other.base + 100000) << who[i].name << " sees " << number;
        // The own camera shows mirrored: flipped back, its numbers are the own base's.
        ASSERT_TRUE(j.contains("local")) << j.dump();
        const auto& l = j["local"]["rect"];
        const QRect localRect(l[0].get<int>(), l[1].get<int>(), l[2].get<int>(), l[3].get<int>());
        const int lw = j["local"]["frame"][0].get<int>(), lh = j["local"]["frame"][1].get<int>();
        const int64_t own = readPicture(shot, localRect, lw, lh, true);
        EXPECT_GE(own, who[i].base) << who[i].name << " sees itself as " << own;
        EXPECT_LT(own, who[i].base + 100000) << who[i].name << " sees itself as " << own;
        // The unflipped read must fail, which shows the local picture really is drawn mirrored and
        // the flip above is what makes it readable.
        EXPECT_LT(readPicture(shot, localRect, lw, lh, false), 0) << "the own picture is not mirrored";
        // The screenshot is deleted only when nothing in the test has failed so far, so a failing
        // run leaves it for inspection; the jsonl files are always left.
        if (!HasFailure())
            std::remove(j.value("screenshot", "").c_str());
        else
            std::cerr << "screenshot kept: " << j.value("screenshot", "") << "\n";
    }
}

// A participant shares its (synthetic) screen: the window shows it, its frame number readable.
TEST(FacadeWall, AWindowShowsASharedScreen) {
    rendertest::XvfbProcess xvfb;
    if (!xvfb.start("1600x1200x24")) GTEST_SKIP() << "no Xvfb";
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string dir = ::testing::TempDir();
    const std::string tag = std::to_string(getpid());
    const std::string room = "share-" + tag;
    const std::vector<std::string> env{"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + dir,
                                       "OVRTC_REAL_DEVICES=0"};
    // The sharer is the demo binary and gets no DISPLAY of its own; its output file only captures
    // its stdout and is never read.
    WallProcess sharer({TYX_DEMO_BINARY, "--service", service, "--room-name", room, "--uid", "31", "--name",
                        "Sharer", "--share", "synthetic"},
                       {"HOME=" + dir, "OVRTC_REAL_DEVICES=0"}, dir + "facade_share_demo_" + tag + ".jsonl");
    const std::string file = dir + "facade_share_wall_" + tag;
    // Without --stay and with a 4000 ms delay, the share has longer to arrive before the
    // screenshot is taken.
    WallProcess wall({TYX_VIDEOWALL_BINARY, "--join", service, "--room", room, "--name", "Viewer", "--uid",
                      "32", "--window", "800x600", "--screenshot", file + ".png", "--after-ms", "4000"},
                     env, file + ".jsonl");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // shot() also needs a non-empty remotes list and a local entry, so this waits until the sharer
    // shows up as a remote as well.
    while (std::chrono::steady_clock::now() < deadline && wall.shot().is_null())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const nlohmann::json j = wall.shot();
    ASSERT_TRUE(j.is_object()) << "no screenshot:\n" << wall.output();
    ASSERT_TRUE(j.contains("share")) << j.dump() << "\n" << wall.output();
    const auto& share = j["share"];
    EXPECT_EQ(share.value("uid", 0), 31);
    const QImage shot(QString::fromStdString(j.value("screenshot", "")));
    ASSERT_FALSE(shot.isNull());
    const auto& r = share["rect"];
    const int64_t number =
        readPicture(shot, QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()),
                    share["frame"][0].get<int>(), share["frame"][1].get<int>());
    // The sharer was given no number base, so only readability is checked, not a range.
    EXPECT_GE(number, 0) << "the shared screen's frame number is not readable";
    if (!HasFailure())
        std::remove(j.value("screenshot", "").c_str());
    else
        std::cerr << "screenshot kept: " << j.value("screenshot", "") << "\n";
}

}  // namespace
