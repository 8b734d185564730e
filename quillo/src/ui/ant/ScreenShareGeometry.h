// The arithmetic of the screen-share windows, free of widgets so that it is checked number by number: the
// floating toolbar's frames (bottom-left screen coordinates, y upwards, as the stored frame keeps them), its
// clock, and the viewer's canvas sizes, scrolling and scroller placement.
#pragma once

#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <optional>

namespace ssgeom {

// A frame with its origin at the bottom left of the screen (y upwards).
struct Frame {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Frame&) const = default;
};

inline constexpr double kToolbarWidth = 380;
inline constexpr double kToolbarHeight = 58;

// Where the toolbar goes when no frame is stored: centred near the top of the first screen (its size;
// none: no screen at all).
Frame defaultToolbarFrame(std::optional<QSizeF> firstScreen);
// The toolbar moved to `f` on a main screen of W x H: brought back by the first rule that applies.
Frame clampToolbarFrame(Frame f, double W, double H);
// Furling: only a 4-point strip stays on screen when the toolbar is near the top (else nothing).
std::optional<Frame> furledFrame(Frame f, double H);
// Unfurling when the pointer comes back to a furled toolbar (else nothing).
std::optional<Frame> unfurledFrame(Frame f, double H);
// The pointer left the window through its top edge (its y in the window, bottom-left, minus the height).
bool leftThroughTop(double pointerY, double h);

// Bottom-left frame <-> Qt's top-left geometry on a screen of height H.
QRect toQtRect(Frame f, double H);
Frame fromQtRect(const QRect& r, double H);

// The sharing clock: elapsed server seconds since `start` ("server now" = local now - offset; 0 before the
// start) and its " hh:mm:ss" text (hours not wrapped).
quint64 elapsedSeconds(qint64 localNow, qint64 offset, quint64 start);
QString clockText(quint64 elapsed);

// Viewer: a size change with a rotation of 90 or 270 swaps width and height.
QSizeF rotatedResolution(double width, double height, qint64 rotation);
// The picture needs scrolling (scroll bars always on) when the canvas exceeds the view either way.
bool needsScrolling(QSizeF canvas, QSizeF view);
// Drag to scroll: the new scroll position from the visible origin and the pointer's offset from the
// mouse-down point (Qt's top-left coordinates: x against the drag, y with it).
QPointF dragScrollTarget(QPointF visibleOrigin, QPointF offset);
// Layouts (synchronised layout types) for which the horizontal scroller is lifted over the toolbar.
bool layoutRaisesScroller(qint64 layout);
// The horizontal scroller's top in a scroll view of height `boundsH`: at the bottom, or lifted 70 points
// when asked and the view's bottom is within 40 points of the window's bottom.
double horizontalScrollerY(bool raise, double bottomGap, double boundsH, double scrollerH);

}  // namespace ssgeom
