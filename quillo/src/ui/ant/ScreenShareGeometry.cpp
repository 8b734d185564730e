/*
 * Widget-free geometry and clock arithmetic for the screen-share windows, each function a pure
 * computation on its arguments. Toolbar frames use bottom-left, y-up coordinates, and
 * toQtRect/fromQtRect convert them to and from Qt's top-left rectangles.
 */
#include "ScreenShareGeometry.h"

#include <cmath>

namespace ssgeom {

Frame defaultToolbarFrame(std::optional<QSizeF> firstScreen) {
    const double W = firstScreen ? firstScreen->width() : 0;
    const double H = firstScreen ? firstScreen->height() : 0;
    return {(W - kToolbarWidth) * 0.5, H - 60, kToolbarWidth, kToolbarHeight};
}

Frame clampToolbarFrame(Frame f, double W, double H) {
    // An else-if chain, so at most one coordinate is corrected per call, and the x rules are
    // checked before the y rules.
    if (f.x > W - f.w) f.x = W - 400;
    else if (f.x < 0) f.x = 0;
    else if (f.y < f.h) f.y = f.h;
    else if (f.y > H - f.h) f.y = H - f.h;
    return f;
}

std::optional<Frame> furledFrame(Frame f, double H) {
    // With H = 900, a toolbar at y = 850 is above 800, so it furls to y = 896, leaving its bottom
    // 4 points on screen.
    if (!(f.y > H - 100)) return std::nullopt;
    return Frame{f.x, H - 4, kToolbarWidth, kToolbarHeight};
}

std::optional<Frame> unfurledFrame(Frame f, double H) {
    // With H = 900 and h = 58, a furled toolbar at y = 896 is above 890 and comes back to y = 842.
    if (!(f.y > H - 10)) return std::nullopt;
    return Frame{f.x, H - f.h, kToolbarWidth, kToolbarHeight};
}

bool leftThroughTop(double pointerY, double h) {
    const double d = pointerY - h;
    return d >= 0 && d < 10;
}

QRect toQtRect(Frame f, double H) {
    // The y flip uses the frame's top edge: H = 900, y = 842, h = 58 gives a Qt top of 0.
    return QRect(int(std::lround(f.x)), int(std::lround(H - f.y - f.h)), int(std::lround(f.w)), int(std::lround(f.h)));
}

Frame fromQtRect(const QRect& r, double H) {
    return {double(r.x()), H - double(r.y()) - double(r.height()), double(r.width()), double(r.height())};
}

quint64 elapsedSeconds(qint64 localNow, qint64 offset, quint64 start) {
    const qint64 serverNow = localNow - offset;
    // A start of 0 is a share whose start time never came: no clock of decades.
    if (start == 0 || serverNow < 0 || quint64(serverNow) < start) return 0;
    // With local now 1000, offset 40 and start 900, server now is 960 and 60 seconds have elapsed.
    return quint64(serverNow) - start;
}

QString clockText(quint64 elapsed) {
    // 3725 seconds gives " 01:02:05".
    return QString::asprintf(" %.2d:%.2d:%.2d", int(elapsed / 3600), int((elapsed % 3600) / 60), int(elapsed % 60));
}

QSizeF rotatedResolution(double width, double height, qint64 rotation) {
    if (rotation == 90 || rotation == 270) return {height, width};
    return {width, height};
}

bool needsScrolling(QSizeF canvas, QSizeF view) {
    return canvas.width() > view.width() || canvas.height() > view.height();
}

QPointF dragScrollTarget(QPointF visibleOrigin, QPointF offset) {
    // The offset is damped by 30, so a pointer 300 points right moves the x position back by 10.
    return {visibleOrigin.x() - offset.x() / 30, visibleOrigin.y() + offset.y() / 30};
}

bool layoutRaisesScroller(qint64 layout) {
    return layout == 0 || layout == 1 || layout == 3 || layout == 16;
}

double horizontalScrollerY(bool raise, double bottomGap, double boundsH, double scrollerH) {
    if (!raise || bottomGap > 40) return boundsH - scrollerH;
    return boundsH - 70;
}

}  // namespace ssgeom
