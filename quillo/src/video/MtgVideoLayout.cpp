/*
 * Implements the header's pure layout arithmetic on plain numbers and the tile list. Layout values
 * map to position counts, grid capacities and subscription profiles. `gridFrames` cuts an area
 * into truncated integer cells for each capacity. The collection helpers count items and map item
 * indexes back to list indexes, skipping placeholders and shared screens in the vertical line and
 * list index 0 in the float layout. The rest sizes and colours a tile's drawing.
 */
#include "video/MtgVideoLayout.h"

#include <algorithm>
#include <cmath>

namespace mtgvideo {

// pipLayout, twoLayout and floatLayout differ here; top1Bottom4, thirdteen, auto and any unknown
// value all give 16, while float and default give 0.
qint64 positionsForLayout(qint64 layout) {
    switch (layout) {
    case floatLayout: return 0;
    case oneLayout: return 1;
    case pipLayout: return 2;
    case twoLayout: return 2;
    case threeLayout: return 3;
    case left4Right1: return 5;
    case top1Bottom4: return 16;
    case fourLayout: return 4;
    case sixLayout: return 6;
    case nineLayout: return 9;
    case thirdteenLayout: return 16;
    case sixteenLayout: return 16;
    case twentyFiveLayout: return 25;
    case linearVert4Layout: return 4;
    case thirtysixLayout: return 36;
    case fortynineLayout: return 49;
    case autoLayout: return 16;
    case defaultLayout: return 0;
    default: return 16;
    }
}

// Example: 7 tiles fall into nineLayout, 10 into sixteenLayout. Zero gives defaultLayout, and a
// negative count gives sixteenLayout like fifty or more.
qint64 autoLayoutForCount(qint64 n) {
    if (n < 0) return sixteenLayout;
    if (n == 0) return defaultLayout;
    if (n == 1) return oneLayout;
    if (n == 2) return twoLayout;
    if (n == 3) return threeLayout;
    if (n == 4) return fourLayout;
    if (n == 5) return left4Right1;
    if (n == 6) return sixLayout;
    if (n <= 9) return nineLayout;
    if (n <= 16) return sixteenLayout;
    if (n <= 25) return twentyFiveLayout;
    if (n <= 36) return thirtysixLayout;
    if (n <= 49) return fortynineLayout;
    return sixteenLayout;  // fifty and more: sixteen shown, the rest beyond the positions
}

// Accepts only the exact raw values of SplitCount's enumerators, so the cast is always to a named
// value; 7 or 10, for example, give nullopt.
std::optional<SplitCount> splitCountFromRaw(int raw) {
    switch (raw) {
    case -1: case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 16: case 25: case 36: case 49:
        return SplitCount(raw);
    default: return std::nullopt;
    }
}

// Float, pip, top1Bottom4, thirdteen, auto and default map to `undefine`, which makes `gridFrames`
// return nothing; the vertical line counts as four.
SplitCount splitCountForLayout(qint64 layout) {
    switch (layout) {
    case oneLayout: return SplitCount::one;
    case twoLayout: return SplitCount::two;
    case threeLayout: return SplitCount::three;
    case left4Right1: return SplitCount::five;
    case fourLayout: return SplitCount::four;
    case sixLayout: return SplitCount::six;
    case nineLayout: return SplitCount::nine;
    case sixteenLayout: return SplitCount::sixteen;
    case twentyFiveLayout: return SplitCount::twentyFive;
    case linearVert4Layout: return SplitCount::four;
    case thirtysixLayout: return SplitCount::thirtySix;
    case fortynineLayout: return SplitCount::fortyNine;
    default: return SplitCount::undefine;
    }
}

// Returns exactly `count` rectangles (0 when negative). Capacity cells past `count` are dropped,
// and entries the layout does not fill stay zero rectangles: nine cells with count 12 leave
// entries 9 to 11 at {0,0,0,0}.
std::optional<std::vector<TileRect>> gridFrames(qint64 layoutType, SplitCount split, bool hasTiles, double w,
                                                double h, int count) {
    if (!hasTiles || layoutType == floatLayout || layoutType == linearVert4Layout) return std::nullopt;
    if (split == SplitCount::undefine || split == SplitCount::zero) return std::nullopt;
    std::vector<TileRect> rects(size_t(std::max(count, 0)));
    auto put = [&](int i, int x, int y, int rw, int rh) {
        if (i < count) rects[size_t(i)] = {x, y, rw, rh};
    };
    // Each cell is the truncated k-th of the area, so leftover pixels stay unused on the right and
    // bottom. Example: 1000 x 600 with k = 3 gives 333 x 200 cells, cell 4 at (333,200).
    auto grid = [&](int k) {
        const int c = int(std::trunc(w * (1.0 / k)));
        const int r = int(std::trunc(h * (1.0 / k)));
        for (int row = 0; row < k; ++row)
            for (int col = 0; col < k; ++col) put(row * k + col, col * c, row * r, c, r);
    };
    switch (split) {
    case SplitCount::one: grid(1); break;
    case SplitCount::two: {
        const int a = int(std::trunc(w * 0.5)), hh = int(std::trunc(h));
        put(0, 0, 0, a, hh);
        put(1, a, 0, a, hh);
        break;
    }
    // One tile centred on top and two below. Example: 1000 x 600 gives a = 500 and b = 300, so the
    // top tile sits at (250,0).
    case SplitCount::three: {
        const int a = int(std::trunc(w * 0.5)), b = int(std::trunc(h * 0.5));
        put(0, a / 2, 0, a, b);
        put(1, 0, b, a, b);
        put(2, a, b, a, b);
        break;
    }
    case SplitCount::four: grid(2); break;
    // The large tile takes the right four fifths at full height, and four tiles stack down the
    // left fifth. Example: w = 1000 gives f = 200 and a big tile at x = 200, 800 wide.
    case SplitCount::five: {
        const int f = int(std::trunc(w / 5)), q = int(std::trunc(h * 0.25)), hh = int(std::trunc(h));
        put(0, f, 0, 4 * f, hh);
        for (int i = 1; i <= 4; ++i) put(i, 0, (i - 1) * q, f, q);
        break;
    }
    // A 3 x 3 grid whose top-left 2 x 2 block is tile 0, with tiles 1 and 2 down the right and 3
    // to 5 along the bottom row.
    case SplitCount::six: {
        const int t = int(std::trunc(w / 3)), u = int(std::trunc(h / 3));
        put(0, 0, 0, 2 * t, 2 * u);
        put(1, 2 * t, 0, t, u);
        put(2, 2 * t, u, t, u);
        put(3, 0, 2 * u, t, u);
        put(4, t, 2 * u, t, u);
        put(5, 2 * t, 2 * u, t, u);
        break;
    }
    case SplitCount::nine: grid(3); break;
    case SplitCount::sixteen: grid(4); break;
    case SplitCount::twentyFive: grid(5); break;
    case SplitCount::thirtySix: grid(6); break;
    case SplitCount::fortyNine: grid(7); break;
    default: break;
    }
    return rects;
}

// Null entries are not subtracted, so they still count as line tiles.
int lineTileCount(const MtgVideoItemList& list) {
    int n = int(list.size());
    for (const auto& item : list) {
        if (!item) continue;
        if (item->isEmpetyItem) --n;
        if (item->dataType == 1) --n;
    }
    return n;
}

int collectionItemCount(qint64 layoutType, SplitCount split, const MtgVideoItemList& list) {
    if (list.empty()) return 0;
    if (layoutType == linearVert4Layout) return lineTileCount(list);
    // In the float layout list index 0 is not a collection item, hence one fewer.
    if (layoutType == floatLayout) return int(list.size()) - 1;
    // A grid would count its capacity even past the list's end; it counts no item the list has no entry for
    // (the sorter pads the list with placeholders to the capacity, so a full grid counts the same).
    (void)split;
    return int(list.size());
}

// For the vertical line it walks the list and skips null, placeholder and shared-screen entries.
// Example: [A, placeholder, B] maps item 1 to index 2. In the float layout item 0 maps to index 1;
// an index past the list gives -1.
int listIndexForItem(qint64 layoutType, int item, const MtgVideoItemList& list) {
    if (item < 0) return -1;
    if (layoutType == linearVert4Layout) {
        int seen = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& v = list[i];
            if (!v || v->isEmpetyItem || v->dataType == 1) continue;
            if (seen++ == item) return int(i);
        }
        return -1;
    }
    const int index = layoutType == floatLayout ? item + 1 : item;
    return index < int(list.size()) ? index : -1;
}

QSize collectionItemSize(qint64 layoutType, const MtgVideoItemList& list, double layoutWidth, bool listVideoOne,
                         QSize collectionSize) {
    // A float strip holding only its first entry gets 100 x 100; otherwise each item is a fifth of
    // the width at 16:9 with integer division. Example: width 1280 gives 256 x 144.
    if (layoutType == floatLayout) {
        if (list.size() == 1) return {100, 100};
        const int w = int(std::trunc(layoutWidth / 5));
        return {w, w * 9 / 16};
    }
    if (layoutType == linearVert4Layout) {
        // The line shows at most four items per column height; `listVideoOne` forces one. Example:
        // height 600 with 3 line tiles gives 200 per item. No line tiles falls back to 100 x 100.
        int b = std::min(lineTileCount(list), 4);
        if (b >= 2 && listVideoOne) b = 1;
        if (b <= 0) return {100, 100};
        return {collectionSize.width(), collectionSize.height() / b};
    }
    return {100, 100};
}

// Only the large first tile of the six and left4Right1 layouts gets a larger divisor; every other
// cell uses 3.
int collectionImageScale(qint64 layoutType, int index) {
    if (index == 0 && layoutType == sixLayout) return 5;
    if (index == 0 && layoutType == left4Right1) return 8;
    return 3;
}

qint64 videoProfileFor(qint64 layout, qint64 index, const VideoItem& item) {
    // A popped-up tile gets profile 4 in any layout; otherwise the layout and the tile's index
    // decide.
    if (item.isPopUp) return 4;
    switch (layout) {
    case floatLayout:
    case left4Right1: return index == 0 ? 4 : 1;
    case oneLayout: return 4;
    case twoLayout: return 3;
    case threeLayout:
    case fourLayout:
    case nineLayout: return 2;
    case sixLayout: return index == 0 ? 3 : 2;
    case linearVert4Layout: return item.dataType == 1 ? 4 : 1;
    default: return 1;
    }
}

QRectF placeholderFrame(double w, double h, int imageScale) {
    // A divisor of zero or less gives a zero-size square at the centre. Example: 300 x 150 with
    // scale 3 gives a 50-point square at (125,50).
    const double side = imageScale > 0 ? h / imageScale : 0;
    return {(w - side) / 2, (h - side) / 2, side, side};
}

double ringRadius(double height) {
    return height / 6;
}

double levelClipY(float level, double coverHeight) {
    // Level 0 clips at 0.4 of the height and level 1 at the full height; the level is not clamped.
    return (double(level) * 0.6 + 0.4) * coverHeight;
}

double pillHeight(double fontSize) {
    // Never under 25. Example: font 18 gives 28.
    return std::max(25.0, fontSize + 10);
}

double pillWidth(double textWidth, double tileWidth, bool nameHidden) {
    if (nameHidden) return 30;
    // Example: text 100 in a tile 200 wide gives min(130, 140) = 130.
    return std::min(25.0 + textWidth + 5.0, 0.7 * tileWidth);
}

QColor colorWithHex(const QString& text) {
    QString s = text.toUpper().trimmed();
    // The length check runs after upper-casing and trimming but before the '#' is removed, so a
    // 7-character text must start with '#'.
    if (!(s.size() == 6 || (s.size() == 7 && s.startsWith('#')))) return QColor(0, 0, 0);
    if (s.startsWith('#')) s.remove(0, 1);
    if (s.size() != 6) return QColor(0, 0, 0);
    auto digit = [](QChar c) {
        if (c >= '0' && c <= '9') return c.unicode() - '0';
        if (c >= 'A' && c <= 'F') return c.unicode() - 'A' + 10;
        return -1;
    };
    auto pair = [&](int at) {
        const int hi = digit(s[at]), lo = digit(s[at + 1]);
        // A bad pair reads 0 while the other pairs keep their values. Example: "12ZZ34" gives
        // (18,0,52).
        return (hi < 0 || lo < 0) ? 0 : hi * 16 + lo;
    };
    return QColor(pair(0), pair(2), pair(4));
}

// Any value not listed falls back to white.
QColor displayNameColor(DISPLAYNAMECOLOR color) {
    switch (color) {
    case DISPLAYNAMECOLOR::RED: return colorWithHex("#FF5D5D");
    case DISPLAYNAMECOLOR::YELLOW: return colorWithHex("#FFC122");
    case DISPLAYNAMECOLOR::BLUE: return colorWithHex("#44CCFF");
    case DISPLAYNAMECOLOR::GREEN: return colorWithHex("#3BFF54");
    case DISPLAYNAMECOLOR::WHITE:
    default: return colorWithHex("#FFFFFF");
    }
}

}  // namespace mtgvideo
