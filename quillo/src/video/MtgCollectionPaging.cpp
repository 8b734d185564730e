/*
 * Keeps the paging counters of the tile collection's float strip and vertical line, and turns each
 * button scroll, hand scroll or content change into Effects: an item to scroll to and which
 * reports to send. Each operation first checks that `layout` is the one it pages, so the other
 * list's counter is left as it was. floatState and lineState use the same forward and back bounds
 * as scroll.
 */
#include "video/MtgCollectionPaging.h"

#include <cmath>

using namespace mtgvideo;

std::pair<bool, bool> MtgCollectionPaging::floatState() const {
    const bool on = layout == floatLayout;
    // With N = 8 the strip can go forward from `_firstVisit` 0 and 1 and stops at 2, since 2 + 5 <
    // 7 fails.
    return {on && _firstVisit > 0, on && count > 6 && _firstVisit + 5 < count - 1};
}

std::pair<bool, bool> MtgCollectionPaging::lineState() const {
    const bool on = layout == linearVert4Layout;
    const int p = perPage();
    // Down holds while `_lineFirstVisit` < L - p: with L = 6 and four per page it stops at 2.
    return {on && lineCount >= 2 && _lineFirstVisit > 0, on && lineCount >= p + 1 && _lineFirstVisit + p - 1 < lineCount - 1};
}

bool MtgCollectionPaging::floatScrollsTo(int item) const {
    if (item < 0 || layout != floatLayout) return false;
    // Items below 7 always scroll; from 7 on only items up to N - 6 do, so N = 10 scrolls to 6 but
    // not to 7.
    return !(item >= 7 && item > count - 6);
}

bool MtgCollectionPaging::lineScrollsTo(int item) const {
    if (item < 0 || layout != linearVert4Layout || lineCount == 0) return false;
    const int p = perPage();
    return !(item >= p && item > lineCount - p);
}

MtgCollectionPaging::Effects MtgCollectionPaging::scroll(CollectionScrollDirection direction) {
    Effects e;
    switch (direction) {
    case CollectionScrollDirection::left:
        if (layout == floatLayout && _firstVisit > 0) {
            --_firstVisit;
            if (floatScrollsTo(_firstVisit)) e.floatTo = _firstVisit;
        }
        // The report is asked for even when the counter did not move.
        e.floatReport = true;
        break;
    case CollectionScrollDirection::right:
        if (layout == floatLayout && count > 6 && _firstVisit + 5 < count - 1) {
            ++_firstVisit;
            if (floatScrollsTo(_firstVisit)) e.floatTo = _firstVisit;
        }
        e.floatReport = true;
        break;
    case CollectionScrollDirection::up:
        if (layout == linearVert4Layout && lineCount > 1 && _lineFirstVisit > 0) {
            --_lineFirstVisit;
            if (lineScrollsTo(_lineFirstVisit)) e.lineTo = _lineFirstVisit;
        }
        e.lineReport = true;
        break;
    case CollectionScrollDirection::down: {
        const int p = perPage();
        if (layout == linearVert4Layout && lineCount >= p + 1 && _lineFirstVisit + p - 1 < lineCount - 1) {
            ++_lineFirstVisit;
            if (lineScrollsTo(_lineFirstVisit)) e.lineTo = _lineFirstVisit;
        }
        e.lineReport = true;
        break;
    }
    case CollectionScrollDirection::refresh:
        e.floatReport = e.lineReport = true;
        break;
    }
    return e;
}

MtgCollectionPaging::Effects MtgCollectionPaging::resetScroll(double x, double layoutWidth) {
    Effects e;
    if (count < 2 || layout != floatLayout) return e;
    const double s = layoutWidth / 5;
    if (!(s > 0) || !std::isfinite(x)) return e;
    const double q = x / s;
    // Rounds to the nearest thumbnail: width 500 gives s = 100, and x = 260 gives k = 2, then 3
    // because the 60 left over is past half.
    int k = int(std::floor(q));
    if (std::fmod(x, s) > s * 0.5) ++k;
    // A negative offset floors below zero and is clamped to 0.
    _firstVisit = std::max(0, k);
    if (floatScrollsTo(_firstVisit)) e.floatTo = _firstVisit;
    e.floatReport = true;
    return e;
}

MtgCollectionPaging::Effects MtgCollectionPaging::resetLineScroll(double y, double height) {
    Effects e;
    if (count < 1 || layout != linearVert4Layout) return e;
    const double t = p_lineTileHeight(height);
    if (!(t > 0) || y < 0 || !std::isfinite(y)) return e;
    // Truncates rather than rounds: height 400 with four per page gives tiles 100 high, and y =
    // 250 gives 2.
    _lineFirstVisit = int(y / t);
    if (lineScrollsTo(_lineFirstVisit)) e.lineTo = _lineFirstVisit;
    e.lineReport = true;
    return e;
}

MtgCollectionPaging::Effects MtgCollectionPaging::pageCount(double y, double height) {
    Effects e;
    if (count < 1 || layout != linearVert4Layout) return e;
    // Only a counter past L is pulled back, to L - 1, and the scroll target uses that value. The
    // offset read below then replaces the counter but not the target.
    if (lineCount < _lineFirstVisit) _lineFirstVisit = lineCount - 1;
    if (lineScrollsTo(_lineFirstVisit)) e.lineTo = _lineFirstVisit;
    const double t = p_lineTileHeight(height);
    if (!(t > 0) || y < 0 || !std::isfinite(y)) return e;
    _lineFirstVisit = int(y / t);
    e.lineReport = true;
    return e;
}

std::pair<qint64, qint64> MtgCollectionPaging::visibleRange(int splitRaw) {
    if (layout == linearVert4Layout) return {_lineFirstVisit, perPage()};
    if (layout == floatLayout) return {_firstVisit, splitRaw};
    // Any other layout resets the strip's counter, so a return to the float layout starts at the
    // first thumbnail.
    _firstVisit = 0;
    return {0, splitRaw};
}
