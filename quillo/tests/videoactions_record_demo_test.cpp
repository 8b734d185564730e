// The recording shows the host's arrangement: under an Xvfb, through a devserver, a host quillo_demo creates a
// meeting with the server recording on, three dravon_peer cameras count from numbers of their own, the host
// shows the four layout and later exchanges two peers through the tile menu. The layout the host hands the
// recording puts each peer where its tile is on the host's screen, and the devserver's WebM, decoded with
// ffmpeg, shows each peer's number in its region, first as placed, then exchanged. Last, a permission taken
// through a tile's menu reaches the peer.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QRectF>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "WebmReader.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "video_demo_support.h"

using nlohmann::json;
using quillodemotest::answer;
using quillodemotest::DemoProcess;
using quillodemotest::waitFor;
namespace fs = std::filesystem;

namespace {

using Peer = quillodemotest::CameraPeer;
using quillodemotest::startCameraPeer;

// Which quarter (column + 2 * row) a rectangle's centre lies in, of the box `all`.
int quarterOf(const QRectF& r, const QRectF& all) {
    const QPointF c = r.center();
    return (c.x() >= all.center().x() ? 1 : 0) + (c.y() >= all.center().y() ? 2 : 0);
}

// The peers' quarters on the host's screen, from a "tiles" answer (the box of all four tiles).
std::map<uint32_t, int> screenQuarters(const json& tiles) {
    QRectF all;
    std::map<uint32_t, QRectF> rects;
    for (const auto& t : tiles["tiles"]) {
        if (!t["rect"].is_array()) continue;
        const QRectF r(t["rect"][0].get<double>(), t["rect"][1].get<double>(), t["rect"][2].get<double>(),
                       t["rect"][3].get<double>());
        rects[t.value("uid", 0u)] = r;
        all = all.united(r);
    }
    std::map<uint32_t, int> out;
    for (const auto& [uid, r] : rects) out[uid] = quarterOf(r, all);
    return out;
}

// The regions of the host's last recording layout by uid, in the recording's terms (fractions, y down).
std::map<uint32_t, QRectF> regionsOf(const json& record) {
    std::map<uint32_t, QRectF> out;
    for (const auto& r : record["layout"])
        out[r.value("uid", 0u)] = QRectF(r.value("x", 0.0), r.value("y", 0.0), r.value("width", 0.0), r.value("height", 0.0));
    return out;
}

// The number of the camera picture drawn in `region` of a grey picture: the picture keeps its shape inside
// the region, with black bars beside or above it; its box is where the pixels are brighter than the bars.
int64_t numberInRegion(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    if (r.width() < 16 || r.height() < 16) return -1;
    auto lit = [&](int x, int y) { return image.constScanLine(y)[x] > 48; };
    int top = r.bottom() + 1, bottom = r.top() - 1, left = r.right() + 1, right = r.left() - 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); x += 2)
            if (lit(x, y)) top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
    if (bottom - top < 8 || right - left < 16) return -1;
    const int w = std::min(right + 1, r.right()) - left + 1;
    return ovrtc::testctl::readFrameNumber(image.constScanLine(top) + left, w, bottom - top + 1,
                                           int(image.bytesPerLine()));
}

// The recording's pictures, decoded by ffmpeg two a second as grey images (the file may still grow).
std::vector<QImage> decodeRecording(const fs::path& file, const fs::path& raw) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    devserver::testing::WebmContent content;
    std::string error;
    devserver::testing::WebmReader::Read(bytes, content, error);
    const auto* video = content.Track(1);
    if (!video || video->width == 0 || video->height == 0) return {};
    const int w = int(video->width), h = int(video->height);
    const std::string cmd = "ffmpeg -nostdin -v quiet -y -i '" + file.string() + "' -vf fps=2 -f rawvideo -pix_fmt gray '" +
                            raw.string() + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());  // a file still being written ends in a part cluster: what came before counts
    std::ifstream frames(raw, std::ios::binary);
    std::vector<QImage> out;
    std::string buffer(size_t(w) * h, '\0');
    while (frames.read(buffer.data(), std::streamsize(buffer.size()))) {
        QImage image(w, h, QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), buffer.data() + size_t(y) * w, size_t(w));
        out.push_back(std::move(image));
    }
    return out;
}

TEST(QuilloVideoActionsDemo, TheRecordingShowsTheHostsArrangementAndItsExchange) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    setenv("OVRTC_TRANSPORT", "network", 1);
    const std::string dir = ::testing::TempDir() + "/quillo-videoactions-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    DemoProcess host({QUILLO_DEMO_BINARY, "--server", service, "--create", "Recorded", "--option", "serverRecord=1",
                      "--user", "host", "--name", "Hana Host", "--layout", "7", "--no-now-speaking"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_TRANSPORT=network",
                      "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                     dir + "/host.out", true);
    ASSERT_TRUE(waitFor([&] { return host.count("onMeetingReady") == 1; }, 60)) << host.output();
    uint64_t meetingId = 0;
    for (const auto& l : host.lines())
        if (l.rfind("created ", 0) == 0) meetingId = std::stoull(l.substr(8));
    ASSERT_NE(meetingId, 0u) << host.output();

    std::vector<Peer> peers(3);
    std::map<uint32_t, int64_t> base;
    for (size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(startCameraPeer(peers[i], dir, service, meetingId, "peer" + std::to_string(i), int64_t(i + 1) * 100000));
        base[peers[i].uid] = peers[i].base;
    }

    // The host's four tiles (its own camera and the peers') on the screen, and its recording layout naming
    // each peer in the quarter where the host shows it.
    json tiles;
    auto placedAsOnScreen = [&](std::map<uint32_t, int>& quarters, std::map<uint32_t, QRectF>& regions) {
        host.send("tiles");
        auto t = answer(host, "tiles", 5, [](const json& j) {
            if (!j["tiles"].is_array() || j["tiles"].size() != 4 || j.value("layout", -1) != 7) return false;
            for (const auto& x : j["tiles"])
                if (!x["rect"].is_array()) return false;
            return true;
        });
        if (!t) return false;
        tiles = *t;
        quarters = screenQuarters(tiles);
        host.send("record");
        auto r = answer(host, "record", 5, [](const json& j) { return j.value("recording", false); });
        if (!r) return false;
        regions = regionsOf(*r);
        for (const auto& p : peers) {
            if (!quarters.count(p.uid) || !regions.count(p.uid)) return false;
            if (quarterOf(regions[p.uid], QRectF(0, 0, 1, 1)) != quarters[p.uid]) return false;
        }
        return true;
    };
    std::map<uint32_t, int> quarters;
    std::map<uint32_t, QRectF> regions;
    ASSERT_TRUE(waitFor([&] { return placedAsOnScreen(quarters, regions); }, 90))
        << "the recording layout does not follow the screen: " << tiles.dump() << "\n" << host.output();

    // The devserver's recording shows each peer's number in its region.
    fs::path file;
    auto recordingShows = [&](const std::map<uint32_t, QRectF>& where, size_t from, size_t& seen) {
        for (const auto& e : fs::directory_iterator(dir + "/data/recordings"))
            if (e.path().extension() == ".webm") file = e.path();
        if (file.empty()) return false;
        const auto frames = decodeRecording(file, dir + "/frames.gray");
        seen = frames.size();
        for (size_t f = from; f < frames.size(); ++f) {
            const QImage& image = frames[f];
            bool all = true;
            for (const auto& p : peers) {
                const QRectF r = where.at(p.uid);
                const QRect px(int(r.x() * image.width()), int(r.y() * image.height()), int(r.width() * image.width()),
                               int(r.height() * image.height()));
                const int64_t n = numberInRegion(image, px);
                if (n < p.base || n >= p.base + 50000) {
                    all = false;
                    break;
                }
            }
            if (all) return true;
        }
        return false;
    };
    size_t seen = 0;
    EXPECT_TRUE(waitFor([&] { return recordingShows(regions, 0, seen); }, 60))
        << "the peers are not where the host shows them in " << file << " (" << seen << " pictures)";

    // The host exchanges two peers through the tile menu: the recording follows.
    std::vector<size_t> listIndex;
    for (size_t i = 0; i < tiles["tiles"].size(); ++i)
        if (base.count(tiles["tiles"][i].value("uid", 0u))) listIndex.push_back(i);
    ASSERT_GE(listIndex.size(), 2u);
    const uint32_t a = tiles["tiles"][listIndex[0]].value("uid", 0u), b = tiles["tiles"][listIndex[1]].value("uid", 0u);
    host.send("tilemenu " + std::to_string(listIndex[0]) + " exchange " + std::to_string(listIndex[1]));
    const auto menu = answer(host, "tilemenu", 15);
    ASSERT_TRUE(menu && menu->value("ok", false) && menu->value("chosen", false)) << host.output();
    const size_t before = seen;
    std::map<uint32_t, int> quartersAfter;
    std::map<uint32_t, QRectF> regionsAfter;
    ASSERT_TRUE(waitFor([&] {
        return placedAsOnScreen(quartersAfter, regionsAfter) && quartersAfter[a] == quarters[b] &&
               quartersAfter[b] == quarters[a];
    }, 30)) << "the exchange is not in the recording layout: " << tiles.dump();
    EXPECT_TRUE(waitFor([&] { return recordingShows(regionsAfter, before, seen); }, 60))
        << "the exchanged peers are not in their new places in " << file;

    // A menu action reaches the other side: the host takes a peer's camera permission through its tile's menu.
    const Peer& target = peers[2];
    size_t targetIndex = 0;
    for (size_t i = 0; i < tiles["tiles"].size(); ++i)
        if (tiles["tiles"][i].value("uid", 0u) == target.uid) targetIndex = i;
    const size_t from = target.process->Lines().size();
    host.send("tilemenu " + std::to_string(targetIndex) + " 8");
    const auto taken = answer(host, "tilemenu", 15, [](const json& j) { return j.contains("chosen"); });
    ASSERT_TRUE(taken && taken->value("chosen", false)) << host.output();
    EXPECT_TRUE(target.process->WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyVideoPermission" && j.value("uid", 0u) == target.uid &&
               j.value("sourceId", "") == "cam" && !(j.value("new", 0u) & 2);
    }, 30000, from)) << "the peer kept its camera permission";

    for (auto& p : peers) {
        p.process->Send({{"op", "quit"}});
        p.process->WaitExit();
    }
}

}  // namespace
