// The video demo tests' readings of quillo_demo: its answers and the synthetic cameras' numbers in its tiles.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DravonPeerProcess.h"
#include "ovrtc/MirovaTesting.h"
#include "quillo_demo_support.h"

namespace quillodemotest {

// A dravon_peer in the meeting with its synthetic camera open, its frames numbered from `base`.
struct CameraPeer {
    std::unique_ptr<mtgtest::DravonPeerProcess> process;
    uint32_t uid = 0;
    int64_t base = 0;
};

// Starts `name` (its output in dir/NAME.jsonl and .err), joins the meeting, numbers its camera's frames from
// `base` and opens the camera once its video permission arrives. `grantsOwnCamera`: an assistant the meeting's
// camera permission passes over grants its own.
inline ::testing::AssertionResult startCameraPeer(CameraPeer& p, const std::string& dir, const std::string& service,
                                                  uint64_t meetingId, const std::string& name, int64_t base,
                                                  bool grantsOwnCamera = false) {
    using nlohmann::json;
    auto fail = [&](const std::string& what) { return ::testing::AssertionFailure() << name << ": " << what; };
    p.base = base;
    p.process = std::make_unique<mtgtest::DravonPeerProcess>(
        dir + "/" + name + ".jsonl", std::vector<std::string>{"--site-key", "quillo-demo", "--server", service},
        dir + "/" + name + ".err");
    if (!p.process->WaitForOp("init", 30000)) return fail("no init");
    p.process->Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", name}, {"userName", name}});
    const auto joined = p.process->WaitForEvent("joinMeeting", 60000);
    if (!joined) return fail("did not join");
    p.uid = joined->value("uid", 0u);
    if (!p.process->WaitForEvent("meetingReady", 60000)) return fail("no meetingReady");
    p.process->Send({{"op", "media"}, {"call", "cameraFrameNumber"}, {"next", base}});
    const auto numbered = p.process->WaitFor([](const json& j) { return j.value("call", "") == "cameraFrameNumber"; }, 10000);
    if (!numbered || numbered->value("ret", -1) != 0) return fail("cameraFrameNumber " + (numbered ? numbered->dump() : ""));
    p.process->Send({{"op", "selectCamera"}, {"deviceId", "synthetic-camera-0"}, {"sourceId", "cam"}, {"name", name}});
    if (!p.process->WaitFor([](const json& j) { return j.value("op", "") == "selectCamera"; }, 10000))
        return fail("no selectCamera");
    if (grantsOwnCamera)
        p.process->Send({{"op", "ctrl"}, {"call", "addVideoPermission"}, {"uid", p.uid}, {"sourceId", "cam"}});
    if (!p.process->WaitFor([&](const json& j) {
            return j.value("ev", "") == "modifyVideoPermission" && j.value("uid", 0u) == p.uid &&
                   j.value("sourceId", "") == "cam" && (j.value("new", 0u) & 2);
        }, 30000))
        return fail("no camera permission");
    p.process->Send({{"op", "media"}, {"call", "openVideo"}, {"sourceId", "cam"}, {"profile", 4}});
    const auto opened = p.process->WaitFor([](const json& j) { return j.value("call", "") == "openVideo"; }, 10000);
    if (!opened || opened->value("ret", -1) != 0) return fail("openVideo " + (opened ? opened->dump() : ""));
    return ::testing::AssertionSuccess();
}

// The last JSON line of the demo that answers `cmd` and satisfies `ok`, waiting up to `seconds`.
inline std::optional<nlohmann::json> answer(
    DemoProcess& demo, const std::string& cmd, int seconds,
    const std::function<bool(const nlohmann::json&)>& ok = [](const nlohmann::json&) { return true; }) {
    std::optional<nlohmann::json> found;
    waitFor([&] {
        const auto lines = demo.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const nlohmann::json j = nlohmann::json::parse(*it, nullptr, false);
            if (j.is_object() && j.value("cmd", "") == cmd && ok(j)) {
                found = j;
                return true;
            }
        }
        return false;
    }, seconds);
    return found;
}

// The number a synthetic camera drew, read in the tile's part of a screenshot: the video may be letter- or
// pillarboxed inside the tile, so margins are tried (every `marginStep` pixels), and the reading within
// [low, high) that most of them agree on counts.
inline int64_t numberInTile(const QImage& shot, const QRect& tile, int64_t low, int64_t high, int marginStep = 1) {
    const QRect r = tile.intersected(shot.rect());
    if (r.width() < 64 || r.height() < 32) return -1;
    const QImage part = shot.copy(r).convertToFormat(QImage::Format_RGB32);
    std::vector<uint8_t> luma(size_t(part.width()) * part.height());
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            const QRgb p = part.pixel(x, y);
            luma[size_t(y) * part.width() + x] = uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    std::map<int64_t, int> votes;
    for (int top = 0; top < part.height() / 4; top += marginStep)
        for (int left = 0; left < part.width() / 5; left += marginStep) {
            const int w = part.width() - 2 * left, h = part.height() - 2 * top;
            const int64_t n = ovrtc::testctl::readFrameNumber(luma.data() + size_t(top) * part.width() + left, w, h,
                                                              part.width());
            if (n >= low && n < high) ++votes[n];
        }
    int64_t best = -1;
    int most = 0;
    for (auto [n, count] : votes)
        if (count > most) best = n, most = count;
    return best;
}

}  // namespace quillodemotest
