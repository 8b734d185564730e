// tyx_videowall under an Xvfb of the test's own: a screenshot of the whole window shows every tile's
// camera, each tile's frame number bar code readable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QImage>
#include <iostream>

#include "ovrtc/MirovaTesting.h"
#include "render/TyxVideoGeometry.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {

// Runs a program with extra environment entries and returns its first stdout line ("" on failure).
std::string runForLine(std::vector<std::string> args, const std::vector<std::string>& extraEnv, int timeoutMs) {
    // Copies the inherited environment, leaving out every entry whose name the extra entries
    // redefine.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Matches the name together with its '=': for "DISPLAY=:5" the first 8 characters
        // "DISPLAY=" are compared, so the inherited DISPLAY is dropped but a DISPLAYX entry is
        // kept.
        for (const auto& x : extraEnv) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) envText.push_back(entry);
    }
    // The extra entries go after the filtered ones, so each overridden name appears exactly once.
    for (const auto& e : extraEnv) envText.push_back(e);
    std::vector<char*> env, argv;
    // The pointers refer into envText and args, which stay unchanged until posix_spawn has used
    // them.
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its stdout into the pipe; its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so argv[0] must be a path to the binary.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child closes stdout, instead
    // of blocking.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        pollfd p{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Reads until a newline arrives. Each poll waits only for what is left of a single overall
        // deadline.
        while (out.find('\n') == std::string::npos) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            // Stops on the deadline, on a poll error or when poll reports nothing ready in time.
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        // The child is terminated and reaped once its first line has been read, or when reading
        // gives up.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    const size_t nl = out.find('\n');
    // Output without a newline, such as a partial line, yields an empty string.
    return nl == std::string::npos ? "" : out.substr(0, nl);
}

// Reads the frame number of the camera picture shown in `tile` of the screenshot (fit mode).
int64_t readTile(const QImage& shot, const QRect& tile, int frameW, int frameH) {
    // Uses the same layout routine and fit mode the wall is started with, so the crop covers only
    // the picture and not the bars around it.
    const tyx::TyxVideoPixelLayout l = tyx::TyxComputePixelLayout(tile.width(), tile.height(), frameW, frameH, 0,
                                                                  tyx::kVideoRenderModeFit, false);
    // An empty layout yields -1, which the EXPECT_GE check reports as a failure.
    if (l.empty()) return -1;
    // Scales the crop back to the camera frame size with nearest sampling, so the reader sees bar
    // edges unblurred at the geometry they were drawn with.
    const QImage picture = shot.copy(tile.x() + l.x, tile.y() + l.y, l.width, l.height)
                               .scaled(frameW, frameH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .convertToFormat(QImage::Format_RGB32);
    std::vector<uint8_t> luma(size_t(frameW) * frameH);
    for (int y = 0; y < frameH; ++y)
        for (int x = 0; x < frameW; ++x) {
            const QRgb p = picture.pixel(x, y);
            // Integer BT.601 luma: pure white gives (299 + 587 + 114) × 255 / 1000 = 255.
            luma[size_t(y) * frameW + x] = uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    // The row stride equals frameW because luma is tightly packed.
    return ovrtc::testctl::readFrameNumber(luma.data(), frameW, frameH, frameW);
}

class VideoWallShot : public testing::TestWithParam<const char*> {};

TEST_P(VideoWallShot, SixteenTilesEachShowItsOwnCamera) {
    XvfbProcess xvfb;
    // 1600x1200 pixels at 24-bit depth.
    ASSERT_TRUE(xvfb.start("1600x1200x24"));
    // The view name and pid in the file name keep the two parameters and parallel runs from
    // sharing a screenshot.
    const std::string file = testing::TempDir() + "videowall_" + GetParam() + "_" + std::to_string(getpid()) + ".png";
    // --number-step 1000000 makes camera i start counting at i × 1000000, which the division check
    // below relies on.
    const std::string line = runForLine({TYX_VIDEOWALL_BINARY, "--tiles", "16", "--size", "640x360", "--fps", "30",
                                         "--view", GetParam(), "--mode", "fit", "--number-step", "1000000", "--after-ms",
                                         "1000", "--screenshot", file},
                                        {"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "LIBGL_ALWAYS_SOFTWARE=1"},
                                        // The wall itself waits up to a minute for its cameras before the
                                        // grab; its start (software GL, a sanitizer build) comes on top.
                                        150000);
    ASSERT_FALSE(line.empty()) << "no JSON line from tyx_videowall";
    // The non-throwing parse turns bad text into a discarded value, which is not an object and
    // fails the next check with the line shown.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    ASSERT_EQ(j["tiles"].size(), 16u) << line;
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull()) << file;
    // Camera i counts from i x 1000000: each tile shows its own camera's numbers.
    std::vector<int64_t> numbers;
    std::string seen;
    for (const auto& t : j["tiles"]) {
        // Each tile entry is [x, y, width, height] in screenshot pixels.
        const QRect tile(t[0].get<int>(), t[1].get<int>(), t[2].get<int>(), t[3].get<int>());
        numbers.push_back(readTile(shot, tile, 640, 360));
        seen += " " + std::to_string(numbers.back());
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 0) << "tile " << i << "; frame numbers:" << seen;
        // Integer division recovers the camera: tile 3 reading 3000042 gives 3. A tile showing
        // another camera's picture fails here.
        EXPECT_EQ(numbers[i] / 1000000, int64_t(i)) << "tile " << i << "; frame numbers:" << seen;
    }
    // On failure the screenshot is kept for inspection.
    if (!HasFailure()) std::remove(file.c_str());
    else std::cerr << "screenshot kept: " << file << "\n";
}

// Runs the whole test once for each view.
INSTANTIATE_TEST_SUITE_P(Views, VideoWallShot, testing::Values("canvas", "gl"));

}  // namespace
