/*
 * Makes tile views through a replaceable factory, holds each record's view, and keeps the video
 * area's ordered tile list with an index by uid. The VideoItem constructors call makeTile, which
 * asks the factory kept in a function-local static. The default factory makes an
 * MtgUIVideoNormalView only under a QApplication and otherwise returns null. MtgVideoTileRef frees
 * only the views it owns, and a QPointer lets it see a widget view deleted elsewhere as null.
 * MtgVideoItemList rebuilds its index when it is marked stale or when MtgUIUser::uidChanges has
 * moved since the last build.
 */
#include "VideoItem.h"

#include "video/MtgVideoTileGuard.h"

#include <QApplication>

namespace {

MtgVideoTileFactory& factorySlot() {
    static MtgVideoTileFactory factory = [](qint64 dataType) -> std::unique_ptr<MtgVideoTileSink> {
        // Views need a widget application; a core without one keeps its records view-less.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        return std::make_unique<MtgUIVideoNormalView>(dataType);
    };
    return factory;
}

MtgVideoTileRef makeTile(qint64 dataType) {
    const MtgVideoTileFactory& factory = factorySlot();
    // An empty factory, or one returning null, yields a record without a view.
    return factory ? MtgVideoTileRef(factory(dataType)) : MtgVideoTileRef();
}

}  // namespace

QWidget* MtgVideoTileRef::widget() const {
    MtgVideoTileSink* tile = get();
    return tile ? tile->widget() : nullptr;
}

MtgVideoTileRef& MtgVideoTileRef::operator=(MtgVideoTileRef&& other) noexcept {
    // Without this check, _release would free the tile and the copies below would then bring back
    // a dangling pointer.
    if (this == &other) return *this;
    _release();
    _tile = other._tile;
    _widget = other._widget;
    _isWidget = other._isWidget;
    _owned = other._owned;
    // The source is emptied so that its destructor frees nothing.
    other._tile = nullptr;
    other._widget = nullptr;
    other._isWidget = false;
    other._owned = false;
    return *this;
}

void MtgVideoTileRef::_set(MtgVideoTileSink* tile, bool owned) {
    _tile = tile;
    _owned = owned && tile;
    QWidget* widget = tile ? tile->widget() : nullptr;
    // _isWidget records that a widget existed at set time, so get() returns null once the QPointer
    // has cleared.
    _isWidget = widget != nullptr;
    _widget = widget;
}

void MtgVideoTileRef::_release() {
    MtgVideoTileSink* tile = get();
    // Lent tiles are only forgotten, never deleted.
    if (_owned && tile) {
        // A widget leaves its parent as it goes; one under a running tile menu or drag goes after it.
        if (QWidget* w = tile->widget(); w && MtgVideoTileGuard::active()) MtgVideoTileGuard::release(w);
        else delete tile;
    }
    _tile = nullptr;
    _widget = nullptr;
    _isWidget = false;
    _owned = false;
}

// Placeholders also go through the factory, so they get a view for kind -1 when the factory makes
// one.
VideoItem::VideoItem() : userInfo(std::make_shared<MtgUIUser>()), view(makeTile(-1)), isEmpetyItem(true) {}

VideoItem::VideoItem(MtgUIUserPtr user, const QString& source, qint64 kind)
    : sourceID(source),
      dataType(kind),
      userInfo(user ? std::move(user) : std::make_shared<MtgUIUser>()),
      view(makeTile(kind)) {}

void VideoItem::setTileFactory(MtgVideoTileFactory factory) {
    // Affects only records made after the call; existing views are kept.
    factorySlot() = std::move(factory);
}

const MtgVideoTileFactory& VideoItem::tileFactory() {
    return factorySlot();
}

// ----- the tile list -----

MtgVideoItemList& MtgVideoItemList::operator=(Items items) {
    // Replaces every item, so the index is marked stale rather than updated.
    _items = std::move(items);
    _stale = true;
    return *this;
}

void MtgVideoItemList::push_back(VideoItemPtr item) {
    // The index is extended only when it is current. The new position is the largest, which keeps
    // each uid's positions ascending. Otherwise the next tilesOf rebuilds it.
    const bool current = !_stale && _indexedUidChanges == MtgUIUser::uidChanges;
    const bool owned = item && item->userInfo;
    // Items without userInfo are appended but never indexed.
    const qint64 uid = owned ? item->userInfo->uid : 0;
    _items.push_back(std::move(item));
    if (current && owned) _index[uid].push_back(_items.size() - 1);
}

void MtgVideoItemList::clear() {
    _items.clear();
    _index.clear();
    _stale = false;
    // An empty list matches an empty index exactly, so the index is marked current.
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
        // A stored position that no longer holds a tile of this uid fails the lookup. For example,
        // the index holds {7: [0]} and item 0's userInfo is replaced by a user with uid 8;
        // tilesOf(7) then rebuilds.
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
