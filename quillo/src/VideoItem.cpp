#include "VideoItem.h"

#include <QPalette>

MtgUIVideoNormalView::MtgUIVideoNormalView(QWidget* parent) : QWidget(parent) {}

MtgUIVideoNormalView::~MtgUIVideoNormalView() {
    // A detached canvas view has no parent to free it.
    if (_videoView && _isVideoViewDetached) delete _videoView.data();
}

QWidget* MtgUIVideoNormalView::videoView() {
    if (!_videoView) {
        _videoView = new QWidget(this);
        _videoView->setAutoFillBackground(true);
        QPalette palette = _videoView->palette();
        palette.setColor(QPalette::Window, QColor(QStringLiteral("#3F454A")));
        _videoView->setPalette(palette);
        _videoView->setGeometry(rect());
        _isVideoViewDetached = false;
    } else if (_isVideoViewDetached) {
        _videoView->setParent(this);
        _videoView->setGeometry(rect());
        _isVideoViewDetached = false;
    }
    return _videoView;
}

void MtgUIVideoNormalView::startLoadingAnimation() {
    _isLoading = true;
}

void MtgUIVideoNormalView::stopLoadingAnimation() {
    if (!_videoView) return;
    _isLoading = false;
    if (!_isVideoViewDetached && _videoView->parentWidget() == this) {
        _videoView->setParent(nullptr);
        _isVideoViewDetached = true;
    }
}

void MtgUIVideoNormalView::updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen) {
    (void)user;
    _isAudioOpen = audioOpen;
    update();
}

void MtgUIVideoNormalView::setBackground(bool inBackground) {
    _isInBackground = inBackground;
    update();
}

// ----- the tile list -----

MtgVideoItemList& MtgVideoItemList::operator=(Items items) {
    _items = std::move(items);
    _stale = true;
    return *this;
}

void MtgVideoItemList::push_back(VideoItemPtr item) {
    const bool current = !_stale && _indexedUidChanges == MtgUIUser::uidChanges;
    const bool owned = item && item->userInfo;
    const qint64 uid = owned ? item->userInfo->uid : 0;
    _items.push_back(std::move(item));
    if (current && owned) _index[uid].push_back(_items.size() - 1);
}

void MtgVideoItemList::clear() {
    _items.clear();
    _index.clear();
    _stale = false;
    _indexedUidChanges = MtgUIUser::uidChanges;
}

void MtgVideoItemList::_rebuild() const {
    _index.clear();
    for (size_type i = 0; i < _items.size(); ++i) {
        const VideoItemPtr& item = _items[i];
        if (item && item->userInfo) _index[item->userInfo->uid].push_back(i);
    }
    _stale = false;
    _indexedUidChanges = MtgUIUser::uidChanges;
}

bool MtgVideoItemList::_lookup(qint64 uid, std::vector<VideoItemPtr>& tiles) const {
    tiles.clear();
    auto it = _index.find(uid);
    if (it == _index.end()) return true;
    tiles.reserve(it->second.size());
    for (size_type i : it->second) {
        if (i >= _items.size()) return false;
        const VideoItemPtr& item = _items[i];
        if (!item || !item->userInfo || item->userInfo->uid != uid) return false;
        tiles.push_back(item);
    }
    return true;
}

std::vector<VideoItemPtr> MtgVideoItemList::tilesOf(qint64 uid) const {
    if (_stale || _indexedUidChanges != MtgUIUser::uidChanges) _rebuild();
    std::vector<VideoItemPtr> tiles;
    if (_lookup(uid, tiles)) return tiles;
    // A tile changed in place since it was indexed: the list decides.
    _rebuild();
    _lookup(uid, tiles);
    return tiles;
}
