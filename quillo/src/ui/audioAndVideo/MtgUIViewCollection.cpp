#include "ui/audioAndVideo/MtgUIViewCollection.h"

#include <QResizeEvent>
#include <algorithm>

#include "MtgEngineMgr.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"

using namespace mtgvideo;

namespace {

// The camera-closed flag of a tile: its source's entry in the store has the poor-network bit.
bool closedByNetwork(const VideoItem& item) {
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(item.uid());
    if (!user) return false;
    for (const auto& v : user->vctVideoInfo)
        if (v && v->sourceID == item.sourceID) return (v->status & 1) != 0;
    return false;
}

}  // namespace

MtgUIViewCollection::MtgUIViewCollection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("videoCollection"));
}

MtgUIViewCollection::~MtgUIViewCollection() {
    detachTileViews(this);
}

void MtgUIViewCollection::reloadLayout(qint64 type) {
    _layoutType = type;
    _splitCount = type == floatLayout ? SplitCount::undefine : splitCountForLayout(type);
}

int MtgUIViewCollection::numberOfItems() const {
    if (!_videoUserArr) return 0;
    return std::max(0, collectionItemCount(_layoutType, _splitCount, *_videoUserArr));
}

QWidget* MtgUIViewCollection::cellAt(int item) const {
    return (item >= 0 && item < int(_cells.size())) ? _cells[size_t(item)] : nullptr;
}

QRect MtgUIViewCollection::itemFrame(int item) const {
    const std::vector<QRect> frames = itemFrames();
    return (item >= 0 && item < int(frames.size())) ? frames[size_t(item)] : QRect();
}

std::vector<QRect> MtgUIViewCollection::itemFrames() const {
    const int count = numberOfItems();
    std::vector<QRect> frames(static_cast<size_t>(count));
    if (!_videoUserArr || count == 0) return frames;
    const MtgVideoItemList& list = *_videoUserArr;
    if (auto grid = gridFrames(_layoutType, _splitCount, !list.empty(), width(), height(), count)) {
        for (int i = 0; i < count; ++i) {
            const TileRect r = (*grid)[size_t(i)];
            frames[size_t(i)] = QRect(r.x, r.y, r.w, r.h);
        }
        return frames;
    }
    const QSize size = collectionItemSize(_layoutType, list, _layoutWidth, _listVideoOne, this->size());
    const int perRow = std::max(1, width() / std::max(1, size.width()));
    for (int item = 0; item < count; ++item) {
        if (_layoutType == floatLayout)
            frames[size_t(item)] = QRect((item - _firstVisit) * size.width(), 0, size.width(), size.height());
        else if (_layoutType == linearVert4Layout)
            frames[size_t(item)] = QRect(0, (item - _lineFirstVisit) * size.height(), size.width(), size.height());
        else
            frames[size_t(item)] = QRect((item % perRow) * size.width(), (item / perRow) * size.height(), size.width(),
                                         size.height());
    }
    return frames;
}

void MtgUIViewCollection::reloadData() {
    const int count = numberOfItems();
    while (int(_cells.size()) > count) {
        QWidget* cell = _cells.back();
        _cells.pop_back();
        detachTileViews(cell);
        delete cell;
    }
    while (int(_cells.size()) < count) {
        auto* cell = new QWidget(this);
        _cells.push_back(cell);
    }
    const std::vector<QRect> frames = itemFrames();
    for (int item = 0; item < count; ++item) {
        QWidget* cell = _cells[size_t(item)];
        const QRect frame = frames[size_t(item)];
        if (frame.isEmpty()) {
            // Past the grid: not shown (whatever it holds stays hidden with it).
            if (!cell->isHidden()) cell->hide();
            continue;
        }
        cell->setGeometry(frame);
        if (cell->isHidden()) cell->show();
        const int f = listIndexForItem(_layoutType, item, *_videoUserArr);
        const VideoItemPtr entry = f >= 0 ? std::as_const(*_videoUserArr)[size_t(f)] : nullptr;
        auto* tile = entry && entry->view ? dynamic_cast<MtgUIVideoNormalView*>(entry->view->widget()) : nullptr;
        // A cell shows one tile: one that moved elsewhere or left the list goes back to its record.
        for (auto* other : cell->findChildren<MtgUIVideoNormalView*>(Qt::FindDirectChildrenOnly))
            if (other != tile) other->setParent(nullptr);
        if (!tile) continue;
        const int scale = collectionImageScale(_layoutType, f);
        const bool closed = closedByNetwork(*entry);
        const bool changed = tile->_imageScall != scale || tile->_isReasonCloseLocal != closed;
        tile->_imageScall = scale;
        tile->_isReasonCloseLocal = closed;
        tile->identifierOwn = {entry->uid(), entry->sourceID, f};
        if (tile->parentWidget() != cell || tile->_isFullScreen) {
            tile->attach(cell, false);  // lays the tile out at once
        } else {
            tile->setGeometry(cell->rect());
            // A tile that stays in its cell as it was needs no new layout.
            if (changed) tile->scheduleLayout();
        }
    }
}

void MtgUIViewCollection::p_place() {
    const std::vector<QRect> frames = itemFrames();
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
    if (_layoutType == linearVert4Layout) return {_lineFirstVisit, _listVideoOne ? 1 : 4};
    if (_layoutType == floatLayout) return {_firstVisit, qint64(int(_splitCount))};
    _firstVisit = 0;
    return {0, qint64(int(_splitCount))};
}
