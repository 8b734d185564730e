/*
 * Computes the floating video list window's sizes and frames as pure functions. Sizes follow the
 * mode and the tile count, and each height is the top bar, plus the speaker strip when it is
 * shown, plus a 16:9 video area or whole tiles. Frames are placed, kept inside bounds and
 * converted between bottom-left and top-left origins by flipping y against the screen height.
 */
#include "ui/audioAndVideo/MtgVideoListGeometry.h"

#include <algorithm>
#include <cmath>

namespace videolist {

QSizeF oneModeSize(double proposedWidth, bool speakerShown) {
    // A non-finite width falls back to 256 before the 256-549 bound; e.g. width 320 without the
    // speaker strip gives 320 x (180 + 30) = 320 x 210.
    const double w = std::min(kMaxWidth, std::max(kMinWidth, std::isfinite(proposedWidth) ? proposedWidth : kMinWidth));
    return {w, w * 9 * 0.0625 + base(speakerShown)};
}

QSizeF firstSize(int mode, int tiles, double currentWidth, const std::optional<QSizeF>& storedOne, bool speakerShown) {
    // Tile counts below 0 count as none and above 4 as four, so the normal mode is at most 4 x 144
    // tall plus the base.
    const int count = std::min(std::max(tiles, 0), kMostTiles);
    const double b = base(speakerShown);
    switch (mode) {
    case 0: return {kMinWidth, b};
    case 2: return {kMinWidth, b + count * kTileHeight};
    default:
        if (storedOne) return *storedOne;
        return {currentWidth, b + 9 * currentWidth * 0.0625};
    }
}

QSizeF resizeSize(int mode, int tiles, double currentWidth, bool speakerShown, bool collectionShown) {
    const int count = std::min(std::max(tiles, 0), kMostTiles);
    const double b = base(speakerShown);
    QSizeF s;
    switch (mode) {
    case 0: s = {kMinWidth, b}; break;
    case 1: {
        const double w = std::min(kMaxWidth, std::max(kMinWidth, currentWidth));
        s = {w, b + 9 * w * 0.0625};
        break;
    }
    default: s = {kMinWidth, b + count * kTileHeight}; break;
    }
    if (!collectionShown) s.setHeight(b);
    return s;
}

QRectF firstFrame(double screenWidth, const QSizeF& size) {
    return {screenWidth - size.width() - kMargin, kMargin, size.width(), size.height()};
}

QRectF topEdgeFrame(const QRectF& frame, double oldHeight, const QSizeF& size, double screenWidth) {
    // Keeps the top edge fixed with y upwards: e.g. y 100, old height 300 and new height 200 give
    // y 200.
    const double y = std::max(0.0, frame.y() + oldHeight - size.height());
    double x = frame.x();
    if (x > screenWidth - size.width()) x = screenWidth - size.width();
    return {x, y, size.width(), size.height()};
}

QRectF keepInBounds(const QRectF& f, const QRectF& b) {
    QRectF r = f;
    // Only the first edge that applies, in this order, is moved on each call.
    if (f.x() - b.x() > b.width() - f.width()) r.moveLeft(b.x() + b.width() - f.width());
    else if (b.x() > f.x()) r.moveLeft(b.x());
    else if (b.y() > f.y()) r.moveTop(b.y());
    else if (f.y() - b.y() > b.height() - f.height()) r.moveTop(b.y() + b.height() - f.height());
    return r;
}

int clampSelectIndex(const std::optional<qint64>& stored) {
    if (!stored || *stored < 0 || *stored > 2) return 1;
    return int(*stored);
}

std::optional<QSizeF> clampOneFrame(const std::optional<QSizeF>& stored, bool speakerShown) {
    if (!stored || !std::isfinite(stored->width()) || !std::isfinite(stored->height())) return std::nullopt;
    return oneModeSize(stored->width(), speakerShown);
}

QRectF toScreenRect(const QRectF& frame, double screenHeight) {
    return {frame.x(), screenHeight - frame.y() - frame.height(), frame.width(), frame.height()};
}

QRectF fromScreenRect(const QRectF& rect, double screenHeight) {
    return {rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

double topBarButtonX(int tag, double width, bool hideVisible) {
    constexpr double space = 15, wh = 16;
    // Tags 3 and 4 count from the right end, 31 apart: tag 3 sits at width - 62 and tag 4 at width
    // - 31. Without the hide button, tag 1 takes the first slot at x 15.
    if (tag >= 3) return width - (space + wh) * (5 - tag);
    const int slot = hideVisible ? tag : tag - 1;
    return space * (slot + 1) + wh * slot;
}

}  // namespace videolist
