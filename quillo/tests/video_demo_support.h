// The video demo tests' readings of quillo_demo: its answers and the synthetic cameras' numbers in its tiles.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovrtc/MirovaTesting.h"
#include "quillo_demo_support.h"

namespace quillodemotest {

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
