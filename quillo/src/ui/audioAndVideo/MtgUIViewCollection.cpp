/*
 * Places the tiles of one collection (a sideways strip, a vertical line or a grid) in a scroll
 * view, with one cell widget per item and each record's tile view set into its cell. reloadData
 * resizes the cell list to numberOfItems, takes frames from itemFrames, hands stray tiles back to
 * their records and routes each tile's callbacks to the collection's own. For paging, the state is
 * copied into an MtgCollectionPaging value, changed there and written back by p_apply, which also
 * starts scroll animations and reports which directions can scroll. Tiles are detached before
 * cells are deleted, so no record's tile is freed with a cell.
 */
#include "ui/audioAndVideo/MtgUIViewCollection.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

#include "MtgEngineMgr.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"

using namespace mtgvideo;

namespace {

// The camera-closed flag of a tile: its source's entry in the store has the poor-network bit.
bool closedByNetwork(const VideoItem& item) {
    // A missing user, or no entry with the tile's sourceID, counts as not closed; the first
    // matching entry decides.
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(item.uid());
    if (!user) return false;
    for (const auto& v : user->vctVideoInfo)
        if (v && v->sourceID == item.sourceID) return (v->status & 1) != 0;
    return false;
}

}  // namespace

// The content widget starts without a parent and is handed to the scroll view; the starting
// geometry is only provisional, since resizeEvent places everything again.
MtgUIViewCollection::MtgUIViewCollection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("videoCollection"));
    _scrollView = new NoScrollerScrollView(this);
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("videoCollectionContent"));
    _scrollView->setContentView(_content);
    _scrollView->setGeometry(rect());
    _scrollView->liveScrollEnded = [this] { p_liveScrollEnded(); };
}

MtgUIViewCollection::~MtgUIViewCollection() {
    // Runs before QWidget's destructor deletes the cells, so the tile views inside them survive
    // with their records.
    detachTileViews(this);
}

void MtgUIViewCollection::reloadLayout(qint64 type) {
    _layoutType = type;
    // The strip has no split count; the line layout recomputes its first visible tile from the
    // current offset at once.
    _splitCount = type == floatLayout ? SplitCount::undefine : splitCountForLayout(type);
    if (type == linearVert4Layout) pageCount();
}

int MtgUIViewCollection::numberOfItems() const {
    if (!_videoUserArr) return 0;
    // A null list gives 0, and a negative count from collectionItemCount is clamped to 0.
    return std::max(0, collectionItemCount(_layoutType, _splitCount, *_videoUserArr));
}

QWidget* MtgUIViewCollection::cellAt(int item) const {
    return (item >= 0 && item < int(_cells.size())) ? _cells[size_t(item)] : nullptr;
}

QRect MtgUIViewCollection::itemFrame(int item) const {
    // All frames are recomputed on every call; an out-of-range item gives an empty QRect.
    const std::vector<QRect> frames = itemFrames();
    return (item >= 0 && item < int(frames.size())) ? frames[size_t(item)] : QRect();
}

std::vector<QRect> MtgUIViewCollection::itemFrames() const {
    const int count = numberOfItems();
    std::vector<QRect> frames(static_cast<size_t>(count));
    if (!_videoUserArr || count == 0) return frames;
    const MtgVideoItemList& list = *_videoUserArr;
    // gridFrames answers only for grid layouts; the others fall through to the fixed-size
    // placement below.
    if (auto grid = gridFrames(_layoutType, _splitCount, !list.empty(), width(), height(), count)) {
        for (int i = 0; i < count; ++i) {
            const TileRect r = (*grid)[size_t(i)];
            frames[size_t(i)] = QRect(r.x, r.y, r.w, r.h);
        }
        return frames;
    }
    const QSize size = collectionItemSize(_layoutType, list, _layoutWidth, _listVideoOne, this->size());
    // Tiles per row for the plain grid, guarded against zero widths: a 1000-wide view with
    // 300-wide tiles gives 3, so item 4 lands at x 300 in the second row.
    const int perRow = std::max(1, width() / std::max(1, size.width()));
    for (int item = 0; item < count; ++item) {
        if (_layoutType == floatLayout)
            frames[size_t(item)] = QRect(item * size.width(), 0, size.width(), size.height());
        else if (_layoutType == linearVert4Layout)
            frames[size_t(item)] = QRect(0, item * size.height(), size.width(), size.height());
        else
            frames[size_t(item)] = QRect((item % perRow) * size.width(), (item / perRow) * size.height(), size.width(),
                                         size.height());
    }
    return frames;
}

void MtgUIViewCollection::reloadData() {
    const int count = numberOfItems();
    // Surplus cells go from the back, and each one hands its tiles back before it is deleted.
    while (int(_cells.size()) > count) {
        QWidget* cell = _cells.back();
        _cells.pop_back();
        detachTileViews(cell);
        delete cell;
    }
    while (int(_cells.size()) < count) {
        auto* cell = new QWidget(_content);
        _cells.push_back(cell);
    }
    const std::vector<QRect> frames = itemFrames();
    p_sizeContent(frames);
    for (int item = 0; item < count; ++item) {
        QWidget* cell = _cells[size_t(item)];
        const QRect frame = frames[size_t(item)];
        // An empty frame means the item has no place in the current layout.
        if (frame.isEmpty()) {
            // Past the grid: not shown (whatever it holds stays hidden with it).
            if (!cell->isHidden()) cell->hide();
            continue;
        }
        cell->setGeometry(frame);
        if (cell->isHidden()) cell->show();
        // Cell position and list position can differ by layout; a negative index leaves the cell
        // without a tile, and the loop below then empties it.
        const int f = listIndexForItem(_layoutType, item, *_videoUserArr);
        const VideoItemPtr entry = f >= 0 ? std::as_const(*_videoUserArr)[size_t(f)] : nullptr;
        auto* tile = entry && entry->view ? dynamic_cast<MtgUIVideoNormalView*>(entry->view->widget()) : nullptr;
        // A cell shows one tile: one that moved elsewhere or left the list goes back to its record.
        for (auto* other : cell->findChildren<MtgUIVideoNormalView*>(Qt::FindDirectChildrenOnly))
            if (other != tile) other->setParent(nullptr);
        if (!tile) continue;
        const int scale = collectionImageScale(_layoutType, f);
        const bool closed = closedByNetwork(*entry);
        // Only a change of image scale or of the network-closed flag makes a tile that stays in
        // its cell lay out again.
        const bool changed = tile->_imageScall != scale || tile->_isReasonCloseLocal != closed;
        tile->_imageScall = scale;
        tile->_isReasonCloseLocal = closed;
        // The third element is the list position; a drag started from this tile carries it as its
        // text.
        tile->identifierOwn = {entry->uid(), entry->sourceID, f};
        p_wireTile(tile);
        // A tile that comes from another cell, or from the large view, is moved here without a
        // border.
        if (tile->parentWidget() != cell || tile->_isFullScreen) {
            tile->attach(cell, false);  // lays the tile out at once
        } else {
            tile->setGeometry(cell->rect());
            // A tile that stays in its cell as it was needs no new layout.
            if (changed) tile->scheduleLayout();
        }
    }
}

void MtgUIViewCollection::p_wireTile(MtgUIVideoNormalView* tile) {
    const MtgVideoItemList& list = std::as_const(*_videoUserArr);
    // The tile gets weak copies of the whole list, so the indices its callbacks report are list
    // positions.
    tile->_itemArr.assign(list.begin(), list.end());
    QPointer<MtgUIViewCollection> self(this);
    tile->SelectedItemClosure = [self](qint64 t, qint64 d) {
        if (!self) return;
        // In the strip, list positions are shifted down by one before they are reported: tiles at
        // 3 and 5 report (2, 4).
        if (self->_layoutType == floatLayout) --t, --d;
        if (self->collectionViewDidSwaped) {
            // A copy runs, as in the tile's handlers, so the receiver may rewire callbacks while
            // it runs.
            const auto report = self->collectionViewDidSwaped;
            report(t, d);
        }
    };
    tile->SelectedRightClickedClosure = [self](qint64 i, QPoint at) {
        if (!self || !self->collectionViewItemRightMenuClicked) return;
        const auto report = self->collectionViewItemRightMenuClicked;
        report(i, at);
    };
    tile->DoubleClickedClosure = [self](qint64 i) {
        if (!self || !self->collectionViewItemDoubleClicked) return;
        const auto report = self->collectionViewItemDoubleClicked;
        report(i);
    };
}

void MtgUIViewCollection::p_sizeContent(const std::vector<QRect>& frames) {
    // The content is at least the view's size and grows to cover every shown frame. For example, a
    // strip of 5 tiles 200 wide in a 600-wide view gives content 1000 wide and the view's height.
    QRect all(QPoint(0, 0), size());
    for (const QRect& f : frames)
        if (!f.isEmpty()) all = all.united(f);
    // Only the strip scrolls sideways and only the line up and down.
    if (_layoutType != floatLayout) all.setWidth(width());
    if (_layoutType != linearVert4Layout) all.setHeight(height());
    _content->resize(all.size());
}

void MtgUIViewCollection::p_place() {
    // On resize, existing cells and their tiles are only refitted; nothing is created, wired or
    // handed back here.
    _scrollView->setGeometry(rect());
    const std::vector<QRect> frames = itemFrames();
    p_sizeContent(frames);
    const int count = std::min(int(frames.size()), int(_cells.size()));
    for (int item = 0; item < count; ++item) {
        const QRect frame = frames[size_t(item)];
        _cells[size_t(item)]->setGeometry(frame);
        _cells[size_t(item)]->setVisible(!frame.isEmpty());
        for (auto* tile : _cells[size_t(item)]->findChildren<MtgUIVideoNormalView*>(Qt::FindDirectChildrenOnly))
            tile->setGeometry(QRect(QPoint(), frame.size()));
    }
}

void MtgUIViewCollection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_place();
}

std::pair<qint64, qint64> MtgUIViewCollection::visibleRange() {
    MtgCollectionPaging paging = p_paging();
    const auto range = paging.visibleRange(int(_splitCount));
    // Reading the range also stores the first visible tile the paging settled on.
    _firstVisit = paging._firstVisit;
    return range;
}

// ----- paging -----

MtgCollectionPaging MtgUIViewCollection::p_paging() const {
    MtgCollectionPaging paging;
    paging.layout = _layoutType;
    paging.count = _videoUserArr ? int(_videoUserArr->size()) : 0;
    paging.lineCount = _videoUserArr ? lineTileCount(*_videoUserArr) : 0;
    paging.listVideoOne = _listVideoOne;
    paging._firstVisit = _firstVisit;
    paging._lineFirstVisit = _lineFirstVisit;
    return paging;
}

void MtgUIViewCollection::p_apply(const MtgCollectionPaging& paging, const MtgCollectionPaging::Effects& effects) {
    // The first-visible positions are set before any animation starts.
    _firstVisit = paging._firstVisit;
    _lineFirstVisit = paging._lineFirstVisit;
    // The scroll targets are the frames of the items the paging chose, found at the current layout
    // size.
    if (effects.floatTo) {
        const QRect frame = itemFrame(*effects.floatTo);
        _scrollView->animateTo(Qt::Horizontal, frame.x());
    }
    if (effects.lineTo) {
        const QRect frame = itemFrame(*effects.lineTo);
        _scrollView->animateTo(Qt::Vertical, frame.y());
    }
    // The callbacks receive the back and forward, or up and down, scroll availability after the
    // change.
    if (effects.floatReport && enableToScorll) {
        const auto [back, forward] = paging.floatState();
        enableToScorll(back, forward);
    }
    if (effects.lineReport && lineEnableToScorll) {
        const auto [up, down] = paging.lineState();
        lineEnableToScorll(up, down);
    }
}

void MtgUIViewCollection::scroll(CollectionScrollDirection direction) {
    MtgCollectionPaging paging = p_paging();
    const auto effects = paging.scroll(direction);
    p_apply(paging, effects);
}

void MtgUIViewCollection::scrollFloat(int item) {
    const MtgCollectionPaging paging = p_paging();
    // Animates only when the paging says the item is not already in view.
    if (paging.floatScrollsTo(item)) _scrollView->animateTo(Qt::Horizontal, itemFrame(item).x());
}

void MtgUIViewCollection::scrollLine(int item) {
    const MtgCollectionPaging paging = p_paging();
    if (paging.lineScrollsTo(item)) _scrollView->animateTo(Qt::Vertical, itemFrame(item).y());
}

void MtgUIViewCollection::resetScroll() {
    MtgCollectionPaging paging = p_paging();
    // The paging reads the current horizontal offset against the layout width to pick the first
    // visible tile again.
    const auto effects = paging.resetScroll(_scrollView->horizontalScrollBar()->value(), _layoutWidth);
    p_apply(paging, effects);
}

void MtgUIViewCollection::resetLineScroll() {
    MtgCollectionPaging paging = p_paging();
    const auto effects = paging.resetLineScroll(_scrollView->verticalScrollBar()->value(), height());
    p_apply(paging, effects);
}

void MtgUIViewCollection::pageCount() {
    MtgCollectionPaging paging = p_paging();
    // Scroll first (step 2), then read the first tile from the offset as it is now.
    const int y = _scrollView->verticalScrollBar()->value();
    // The page height is the collection's own height.
    const auto effects = paging.pageCount(y, height());
    p_apply(paging, effects);
}

void MtgUIViewCollection::p_liveScrollEnded() {
    // Only the strip and the line scroll, so the other layouts have no paging to reset after a
    // live scroll.
    if (_layoutType != floatLayout && _layoutType != linearVert4Layout) return;
    resetScroll();
    resetLineScroll();
}
