/*
 * Computes toolbar control geometry from sizes alone. It parses raw enum values, flips bottom-up
 * rectangles to top-down, and places the request-pending bar and its dots, the wave clip, the cell
 * icons and titles, the switch knob, the text inset, the duration ring and the network image.
 * There is no state: each result depends only on its arguments. The caller applies each result in
 * the coordinate convention given for that control.
 */
#include "ToolbarGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace toolbargeo {

std::optional<ReqOrigin> reqOriginFromRawValue(qint64 raw) {
    // Only 1 to 6, the defined values, map; anything else is rejected rather than cast.
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<ReqOrigin>(raw);
}

std::optional<BUTTONSTATUS> buttonStatusFromRawValue(qint64 raw) {
    switch (raw) {
        case 200:
            return BUTTONSTATUS::ENTERED;
        case 400:
            return BUTTONSTATUS::EXITED;
        case 401:
            return BUTTONSTATUS::DOWN;
        default:
            return std::nullopt;
    }
}

// Flips y about the parent's height, so applying it twice gives back the original. For example, a
// 10-high rectangle at y 0 in a 56-high parent lands at y 46.
QRectF toTopDown(const QRectF& r, double parentHeight) {
    return QRectF(r.x(), parentHeight - r.y() - r.height(), r.width(), r.height());
}

bool reqOriginCovers(ReqOrigin origin) {
    return origin == ReqOrigin::verticalCenter || origin == ReqOrigin::levelCenter;
}

bool reqOriginIsVertical(ReqOrigin origin) {
    return origin == ReqOrigin::left || origin == ReqOrigin::right || origin == ReqOrigin::verticalCenter;
}

// A 20 x 4 bar (4 x 20 for the vertical origins) hugs the named edge, centred along it. In
// lower-left coordinates, top puts it at y h - 4 and bottom at y 0.
QRectF reqAnimationFrame(ReqOrigin origin, QSizeF button) {
    const double longSide = 20, shortSide = 4;
    const double w = button.width(), h = button.height();
    switch (origin) {
        case ReqOrigin::top:
            return QRectF((w - longSide) / 2, h - shortSide, longSide, shortSide);
        case ReqOrigin::bottom:
            return QRectF((w - longSide) / 2, 0, longSide, shortSide);
        case ReqOrigin::left:
            return QRectF(0, (h - longSide) / 2, shortSide, longSide);
        case ReqOrigin::right:
            return QRectF(w - shortSide, (h - longSide) / 2, shortSide, longSide);
        case ReqOrigin::verticalCenter:
            return QRectF((w - shortSide) / 2, (h - longSide) / 2, shortSide, longSide);
        case ReqOrigin::levelCenter:
            return QRectF((w - longSide) / 2, (h - shortSide) / 2, longSide, shortSide);
    }
    // Reached only for a value outside the enum, giving an empty rectangle.
    return {};
}

std::array<QPointF, 3> reqDotCentres(ReqOrigin origin, QSizeF bar) {
    const double w = bar.width(), h = bar.height();
    // The dots sit 2 in from each end, one radius, so they touch the bar's ends. The vertical
    // order runs top to bottom in lower-left coordinates.
    if (reqOriginIsVertical(origin)) return {QPointF(w / 2, h - 2), QPointF(w / 2, h / 2), QPointF(w / 2, 2)};
    return {QPointF(2, h / 2), QPointF(w / 2, h / 2), QPointF(w - 2, h / 2)};
}

double waveClipY(qint64 volume, double imageHeight) {
    // A louder volume raises the clip: 0 gives 0.67 H, 100 gives 0.17 H, and 134 gives 0.
    const float factor = 0.67f - 0.005f * static_cast<float>(volume);
    return static_cast<double>(factor) * imageHeight;
}

QRectF titleCellImageRect(const QRectF& bounds) {
    // The icon's side is the shorter bound divided by 1.8, centred across and 5 below the top.
    const double s = std::min(bounds.width(), bounds.height()) / 1.8;
    return QRectF((bounds.width() - s) / 2, 5, s, s);
}

QRectF titleCellTitleRect(const QRectF& bounds) {
    const double w = bounds.width();
    // Both the title's y and its height are 0.52 of the width, not of the height.
    return QRectF(bounds.x(), 0.52 * w, w, 0.52 * w);
}

QRectF imageButtonCellImageRect(double height) {
    return QRectF(10, (height - 15) / 2, 15, 15);
}

QRectF imageButtonCellTitleRect(double height, QSizeF titleSize) {
    // 27 is the icon's 10 inset plus its 15 width plus 2 of spacing.
    return QRectF(15 + 10 + 2, (height - titleSize.height()) / 2, titleSize.width(), titleSize.height());
}

QRectF switchKnobRect(QSizeF track, bool active, bool on) {
    const double w = track.width(), h = track.height();
    // The knob's width is the usable track divided by 1.38 while pressed, and by the golden ratio
    // otherwise, so it widens under the mouse. It keeps a 1 inset from the edges.
    const double k = (w - 2) / (active ? 1.38 : 1.61803398875);
    return QRectF(on ? w - k - 1 : 1, 1, k, h - 2);
}

double textFieldDy(double frameHeight, double fontHeight) {
    const float h = static_cast<float>(frameHeight);
    // The arithmetic stays in float. For example, H 22 and h 13.2 give ceil 14, then floor(4.0) =
    // 4.
    const float f = std::ceil(static_cast<float>(fontHeight));
    return static_cast<double>(std::floor((h - f) * 0.5f));
}

double durationRingEndAngle(float progress) {
    const double pi = std::numbers::pi;
    // Angles are in radians: progress 0 gives pi/2 (the top), 0.25 gives 0, and beyond that the
    // angle turns negative, reaching -3pi/2 at 1.
    if (progress < 0.25f) return static_cast<double>(0.5f - 2.0f * progress) * pi;
    return static_cast<double>(progress - 0.25f) * (-2.0 * pi);
}

QRectF durationRingTextRect(double frameWidth) {
    // The width is truncated to an integer, so the integer division rounds y down. For example,
    // width 41.7 gives y 13 and a text width of 39.
    const qint64 w = static_cast<qint64>(frameWidth);
    return QRectF(1, static_cast<double>((w - 14) / 2), static_cast<double>(w - 2), 14);
}

int clampedNetLevel(qint64 level) {
    return static_cast<int>(std::clamp<qint64>(level, 0, 5));
}

VoiceShowLayout voiceShowLayout(QSizeF popup) {
    return {QRectF(0, 5, popup.width(), 20), QRectF(0, 30, popup.width(), popup.height() - 35)};
}

QRectF netLevelImageRect(QSizeF view, double textHeight) {
    // The side is clamped at 0, so a view shorter than its text gets an empty square.
    const double side = std::max(0.0, std::min(view.width(), view.height() - textHeight));
    return QRectF((view.width() - side) / 2, 0, side, side);
}

}  // namespace toolbargeo
