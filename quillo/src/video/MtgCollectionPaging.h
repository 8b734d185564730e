// MtgCollectionPaging: the paging arithmetic of the tile collection, free of views. The float strip shows five
// thumbnails of every tile but the first and pages one thumbnail at a time (`_firstVisit`); the vertical line of
// the video list shows four tiles (or one) and pages one tile at a time (`_lineFirstVisit`). The collection
// fills in the list counts and its layout before each call and performs the scrolls this model asks for.
#pragma once

#include <QtGlobal>
#include <optional>
#include <utility>

#include "video/MtgVideoLayout.h"

enum class CollectionScrollDirection : quint8 { left = 0, right = 1, up = 2, down = 3, refresh = 4 };

class MtgCollectionPaging {
public:
    // What one operation asks of the collection: scroll the strip or the line to an item, send the reports.
    struct Effects {
        std::optional<int> floatTo;
        std::optional<int> lineTo;
        bool floatReport = false;
        bool lineReport = false;
    };

    qint64 layout = mtgvideo::floatLayout;
    int count = 0;      // N: entries of the tile list
    int lineCount = 0;  // L: entries that are neither placeholders nor shared screens
    bool listVideoOne = false;
    int _firstVisit = 0;
    int _lineFirstVisit = 0;

    int perPage() const { return listVideoOne ? 1 : 4; }
    // (can go back, can go forward) of the strip; (can go up, can go down) of the line.
    std::pair<bool, bool> floatState() const;
    std::pair<bool, bool> lineState() const;
    // Whether the strip or the line would scroll to an item (the bounds of scrollFloat / scrollLine).
    bool floatScrollsTo(int item) const;
    bool lineScrollsTo(int item) const;

    Effects scroll(CollectionScrollDirection direction);
    // Snaps the strip after a hand scroll ending at `x` with thumbnails `layoutWidth` / 5 wide.
    Effects resetScroll(double x, double layoutWidth);
    // Snaps the line after a hand scroll ending at `y` in a collection `height` high.
    Effects resetLineScroll(double y, double height);
    // After the line's content or size changed: pulls `_lineFirstVisit` back into the line, scrolls there and
    // reads the first visible tile from the offset `y` at this moment.
    Effects pageCount(double y, double height);
    // (first visible list position, tiles per page); `splitRaw` is the grid capacity's raw value.
    std::pair<qint64, qint64> visibleRange(int splitRaw);

private:
    double p_lineTileHeight(double height) const { return listVideoOne ? height : height * 0.25; }
};
