// The floating video list window's sizes and places, as pure functions. Frames are in bottom-left-origin
// screen coordinates (y upwards, as the window rules are written); toScreenRect converts one to Qt's
// top-left coordinates with the primary screen's height.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <optional>

namespace videolist {

// The list's modes and its top bar's paging buttons (`VideoListBtnType`).
enum class VideoListBtnType : int { hide = 0, one = 1, normal = 2, up = 3, down = 4 };

inline constexpr double videoListTopBarHeight = 30;
inline constexpr double kSpeakerStrip = 25;
inline constexpr double kMinWidth = 256;
inline constexpr double kMaxWidth = 549;
inline constexpr double kTileHeight = 144;  // 256 x 9 / 16
inline constexpr int kMostTiles = 4;
inline constexpr double kMargin = 50;

// The top bar plus the now-speaking strip while it is shown.
inline double base(bool speakerShown) {
    return videoListTopBarHeight + (speakerShown ? kSpeakerStrip : 0);
}

// The one mode's size for a proposed width: the width bounded to 256-549, the height fixed by it.
QSizeF oneModeSize(double proposedWidth, bool speakerShown);

// The size of the first opening in mode `mode` (0 hide, 1 one, 2 normal) with `tiles` real tiles, the window
// `currentWidth` wide and the stored one-mode size (none: the one mode computes it from the width).
QSizeF firstSize(int mode, int tiles, double currentWidth, const std::optional<QSizeF>& storedOne, bool speakerShown);
// The size after a change of tiles or of the now-speaking strip (`collectionShown`: the tiles are shown).
QSizeF resizeSize(int mode, int tiles, double currentWidth, bool speakerShown, bool collectionShown);

// First placement: 50 from the right and the bottom of a screen `screenWidth` wide.
QRectF firstFrame(double screenWidth, const QSizeF& size);
// The top edge stays where the last size (`oldHeight`) left it; y never below 0, x kept on the screen.
QRectF topEdgeFrame(const QRectF& frame, double oldHeight, const QSizeF& size, double screenWidth);
// After a move or resize: the first edge the window passes is corrected (right, left, bottom, top).
QRectF keepInBounds(const QRectF& frame, const QRectF& bounds);

// The stored settings as they may be used: a mode 0-2 (anything else: 1), a one-mode size whose width is
// bounded to 256-549 and whose height follows it (none when nothing usable is stored).
int clampSelectIndex(const std::optional<qint64>& stored);
std::optional<QSizeF> clampOneFrame(const std::optional<QSizeF>& stored, bool speakerShown);

// A bottom-left-origin frame on a screen `screenHeight` high, in Qt's top-left coordinates.
QRectF toScreenRect(const QRectF& frame, double screenHeight);
QRectF fromScreenRect(const QRectF& rect, double screenHeight);

// x of the top bar's button `tag` (0-4) on a bar `width` wide, with or without the hide button.
double topBarButtonX(int tag, double width, bool hideVisible = true);

}  // namespace videolist
