// The video area's arithmetic, free of views: layout positions and the automatic layout by tile count, the
// grid capacity of a layout, the tile rectangles of the grid layouts, the tile collection's item count, index
// mapping, item sizes and image scales, the subscription profile of a tile's place, and the colours and sizes
// of a tile's drawing. Rectangles are in the collection's own coordinates (origin top left, y down).
#pragma once

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

#include "MtgUserDefaultUtils.h"
#include "VideoItem.h"

namespace mtgvideo {

// The synchronised layout values the video area uses.
enum Layout : qint64 {
    floatLayout = 0, oneLayout = 1, pipLayout = 2, twoLayout = 3, threeLayout = 4, left4Right1 = 5,
    top1Bottom4 = 6, fourLayout = 7, sixLayout = 8, nineLayout = 9, thirdteenLayout = 10, sixteenLayout = 11,
    twentyFiveLayout = 12, linearVert4Layout = 13, thirtysixLayout = 14, fortynineLayout = 15, autoLayout = 16,
    defaultLayout = 17,
};

// A layout value from another participant: itself inside 0-17, the automatic layout otherwise.
qint64 validSyncLayout(qint64 layout);
// Tile positions of a layout (16 for any value outside 0-17; float sets none and reads 0).
qint64 positionsForLayout(qint64 layout);
// The layout chosen automatically for `count` real tiles.
qint64 autoLayoutForCount(qint64 count);

// The grid capacity of a layout (`SplitCount`).
enum class SplitCount : int {
    undefine = -1, zero = 0, one = 1, two = 2, three = 3, four = 4, five = 5, six = 6, nine = 9, sixteen = 16,
    twentyFive = 25, thirtySix = 36, fortyNine = 49,
};
std::optional<SplitCount> splitCountFromRaw(int raw);
SplitCount splitCountForLayout(qint64 layout);

struct TileRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const TileRect&) const = default;
};

// The frames of `count` collection items of a grid in an area of w x h; nothing when the layout keeps the
// flow placement (no list, an empty list, the float strip, the vertical line, `undefine` or `zero`).
std::optional<std::vector<TileRect>> gridFrames(qint64 layoutType, SplitCount split, bool hasTiles, double w,
                                                double h, int count);

// Line tiles: entries that are neither placeholders nor shared screens.
int lineTileCount(const MtgVideoItemList& list);
// The number of items the collection reports for the list in a layout (never more than the list holds).
int collectionItemCount(qint64 layoutType, SplitCount split, const MtgVideoItemList& list);
// The list index a collection item shows (-1 when there is none).
int listIndexForItem(qint64 layoutType, int item, const MtgVideoItemList& list);
// The flow size of a collection item.
QSize collectionItemSize(qint64 layoutType, const MtgVideoItemList& list, double layoutWidth, bool listVideoOne,
                         QSize collectionSize);
// The placeholder divisor of the tile at list index `index` in a collection cell.
int collectionImageScale(qint64 layoutType, int index);

// The subscription profile of a tile at list index `index` in the sorter's layout.
qint64 videoProfileFor(qint64 layout, qint64 index, const VideoItem& item);

// The centred placeholder square of a tile drawn in w x h with divisor `imageScale` (origin bottom left as
// the tile's drawing; symmetric, so the same in either convention).
QRectF placeholderFrame(double w, double h, int imageScale);
// Radius of a loading ring `height` high.
double ringRadius(double height);
// Where the level meter clips its cover image (from the bottom) for a cover `coverHeight` high.
double levelClipY(float level, double coverHeight);
// The name pill's height for a font size.
double pillHeight(double fontSize);
// The name pill's width for a title `textWidth` wide in a tile `tileWidth` wide: the icon's 25 points and the
// title, at most 0.7 of the tile; 30 when the name is hidden.
double pillWidth(double textWidth, double tileWidth, bool nameHidden);

// "#RRGGBB" or "RRGGBB" (case and surrounding blanks ignored; a pair that is not hexadecimal reads 0); any
// other text gives opaque black.
QColor colorWithHex(const QString& text);
QColor displayNameColor(DISPLAYNAMECOLOR color);

}  // namespace mtgvideo
