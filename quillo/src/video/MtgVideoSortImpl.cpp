/*
 * Keeps the ordered tile list behind the video area and keeps the view module in step with it. The
 * constructor picks the view: a given factory, else the default widget view in a widget
 * application, else NullVideoArea. It then hands the view a pointer to the list. Until
 * onMeetingReady, added and removed tiles only change the list; after it, each change is matched
 * by view calls. Grid layouts pad the list with placeholder tiles up to positionsForLayout, while
 * _currentRealVideoItem counts the real tiles and is posted on each change.
 */
#include "video/MtgVideoSortImpl.h"

#include <QApplication>
#include <algorithm>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "QuilloKitCalls.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "video/MtgVideoLayout.h"

using namespace mtgvideo;

namespace {

const char kFile[] = "quillo/src/video/MtgVideoSortImpl.cpp";

QString tf(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// dataType 1 and 2 count as shared content; 0 is a camera tile.
bool isShared(const VideoItem& item) {
    return item.dataType == 1 || item.dataType == 2;
}

// A view module that shows nothing: the sorter's when there is no widget application.
class NullVideoArea : public MtgVideoAreaSink {
public:
    // Keeps only the layout type and the hidden flag, so code reading _layoutType or
    // isCollectionHidden sees the last values set. visibleRange is an empty range.
    void updateLayout(qint64 type) override { _layoutType = type; }
    void insertVideoItem(qint64) override {}
    void reloadVideoItem(qint64) override {}
    void deleteItems(qint64) override {}
    void reloadItems(qint64) override {}
    void refreshFullViewTile() override {}
    void reloadAll(qint64) override {}
    void clearData() override { _layoutType = 0; }
    void updateTileTitle(const VideoItemPtr&) override {}
    bool isCollectionHidden() const override { return _hidden; }
    void setCollectionHidden(bool hidden) override { _hidden = hidden; }
    std::pair<qint64, qint64> visibleRange() override { return {0, -1}; }

private:
    bool _hidden = false;
};

}  // namespace

MtgVideoAreaFactory& MtgVideoSortImpl::defaultAreaFactory() {
    static MtgVideoAreaFactory factory = [] { return std::make_unique<MtgUIAudioAndVideoView>(); };
    return factory;
}

MtgVideoSortImpl::MtgVideoSortImpl(MtgVideoAreaFactory makeArea) {
    // A given factory wins. The default factory is used only when the running application is a
    // QApplication, and a factory that returns null also ends with NullVideoArea.
    if (makeArea) _area = makeArea();
    else if (defaultAreaFactory() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        _area = defaultAreaFactory()();
    if (!_area) _area = std::make_unique<NullVideoArea>();
    // The area reads the list through this pointer, so the list must outlive _area; the destructor
    // resets _area in its body, before any member is destroyed.
    _area->_videoUserArr = &_videoItemArr;
    _viewManager = _area.get();
}

MtgVideoSortImpl::~MtgVideoSortImpl() {
    p_log("deinit", QString());
    // The records may outlive the sorter elsewhere (the store's local list): their views leave the area first.
    _viewManager = nullptr;
    _area.reset();
}

void MtgVideoSortImpl::p_log(const char* operation, const QString& text) const {
    MtgLogLocal::debug(QStringLiteral("[app],%1,%2%3").arg(QLatin1String(kFile), QLatin1String(operation), text));
}

qint64 MtgVideoSortImpl::indexOf(const VideoItemPtr& item) const {
    if (!item) return -1;
    const auto& items = _videoItemArr.items();
    const auto it = std::find(items.begin(), items.end(), item);
    return it == items.end() ? -1 : qint64(it - items.begin());
}

// ----- wiring -----

void MtgVideoSortImpl::setParent(QWidget* parent) {
    _area->setParent(parent);
    _area->CollectionViewDidSwapedClosure = [this](qint64 from, qint64 to) {
        auto& store = MtgEngineMgr::shared();
        if (!store.canChangeVideoOrder()) return;
        store.setSelfAsSyncer();
        // In the float layout the view's collection starts at list index 1, as p_deleteFromView
        // also assumes, so both indices are shifted before the bounds check.
        if (_videoLayout == 0) ++from, ++to;
        const qint64 n = qint64(_videoItemArr.size());
        if (from < 0 || to < 0 || from >= n || to >= n) return;  // a stale gesture: the list changed meanwhile
        exchangeItems(from, to, true, true);
    };
    _area->exitAudioOnlyByLocal = [this] {
        if (exitAudioOnlyByLocal) exitAudioOnlyByLocal();
    };
    // The menu and fold closures run only while _alive, held by this sorter, still exists.
    std::weak_ptr<int> alive = _alive;
    _area->CollectionViewItemRightMenuClicked = [this, alive](qint64 index, QPoint at) {
        if (!alive.expired()) p_rightMenu(index, at);
    };
    _area->CollectionViewItemDoubleClicked = [](qint64) {};
    _area->collectionFoldedByUser = [this, alive] {
        // A fold by the user drops the remembered state, so restoreFoldAfterShare then leaves the
        // strip as the user set it.
        if (!alive.expired()) _collectionHiddenBeforeShare.reset();
    };
}

void MtgVideoSortImpl::showCollectionIfHidden() {
    if (!_area->isCollectionHidden()) return;
    _area->setCollectionHidden(false);
    _area->updateHideButtons();
}

void MtgVideoSortImpl::hideCollectionIfShown() {
    if (_area->isCollectionHidden()) return;
    _area->setCollectionHidden(true);
    _area->updateHideButtons();
}

void MtgVideoSortImpl::noteFoldBeforeShare() {
    // Records once per share: only when nothing is remembered yet and no shared tile is in the
    // list. The value is true only for a float layout with the strip hidden.
    if (_collectionHiddenBeforeShare || hasSharedTile()) return;
    // Any other layout shows the strip when it comes back to the float layout.
    _collectionHiddenBeforeShare = _videoLayout == mtgvideo::floatLayout && _area->isCollectionHidden();
}

void MtgVideoSortImpl::restoreFoldAfterShare() {
    // Waits until the last shared tile is gone. The remembered value is dropped even when the
    // layout is no longer float.
    if (!_collectionHiddenBeforeShare || hasSharedTile()) return;
    const bool hidden = *_collectionHiddenBeforeShare;
    _collectionHiddenBeforeShare.reset();
    if (_videoLayout != mtgvideo::floatLayout) return;  // a grid shows or hides the collection by its tile count
    if (hidden) hideCollectionIfShown();
    else showCollectionIfHidden();
}

bool MtgVideoSortImpl::hasSharedTile() const {
    for (const auto& item : _videoItemArr.items())
        if (item && !item->isEmpetyItem && (item->dataType == 1 || item->dataType == 2)) return true;
    return false;
}

void MtgVideoSortImpl::clearAll(const std::function<void(const VideoItemPtr&)>& each) {
    _bFixLayout = false;
    _videoLayoutBeforeFullScreenShare = 0;
    _videoSyncLayoutDuringScreenShare = 0;
    _bFixSyncLayoutDuringScreenShare = false;
    _videoLayoutBeforeScreenShare = 0;
    _bFixLayoutBeforeScreenShare = false;
    // The callback gets a copy of the list, so it may change _videoItemArr without disturbing the
    // loop.
    const MtgVideoItemList::Items tiles = _videoItemArr.items();
    if (each)
        for (const auto& tile : tiles)
            if (tile) each(tile);
    _videoItemArr.clear();
    // The share ended with the meeting: the next one starts with the strip as the user left it before.
    if (_collectionHiddenBeforeShare) _area->setCollectionHidden(*_collectionHiddenBeforeShare);
    _collectionHiddenBeforeShare.reset();
    _area->reloadAll(_videoLayout);
    _area->clearData();
    // With the counters at zero and _meetingReady false, later tiles only join the list until the
    // next onMeetingReady. _videoLayout itself is kept.
    _currentRealVideoItem = 0;
    _currentAllVideoItem = 0;
    _meetingReady = false;
    _bShowVideoCollectionBeforeScreenShareFullScreen = false;
}

// ----- layout -----

void MtgVideoSortImpl::setVideoLayoutType(qint64 layout, bool forceLayout) {
    MtgUIEvent::postVideoLayoutType(layout);
    // The requested layout is posted even when nothing changes. autoLayout unfixes the layout and
    // resolves to autoLayoutForCount of the real tiles; any explicit layout other than float fixes
    // it.
    qint64 real = layout;
    if (layout == autoLayout) {
        _bFixLayout = false;
        real = autoLayoutForCount(_currentRealVideoItem);
    } else {
        _bFixLayout = layout != floatLayout;
    }
    p_log("setVideoLayoutType", QStringLiteral(",layout=%1,videoLayout=%2,realVideoLayout=%3,fixLayout=%4, forceLayout=%5")
                                    .arg(layout).arg(_videoLayout).arg(real).arg(tf(_bFixLayout), tf(forceLayout)));
    if (real == _videoLayout && !forceLayout) return;
    _videoLayout = real;
    applyLayout(real);
    // Float and linearVert4 leave the strip as it is; grids show it while any real tile exists.
    if (real == floatLayout || real == linearVert4Layout) return;
    if (_currentRealVideoItem > 0) showCollectionIfHidden();
    else hideCollectionIfShown();
}

void MtgVideoSortImpl::applyLayout(qint64 layout) {
    // Placeholders are removed back to front so the indices still to visit stay valid; then,
    // outside float, the list is padded to positionsForLayout. If that gives 4 and 3 real tiles
    // remain, one placeholder is appended, while a longer list is not cut. Float leaves
    // _currentAllVideoItem as it was.
    for (qint64 i = qint64(_videoItemArr.size()) - 1; i >= 0; --i) {
        const VideoItemPtr& item = std::as_const(_videoItemArr)[size_t(i)];
        if (item && item->isEmpetyItem) _videoItemArr.erase(_videoItemArr.cbegin() + i);
    }
    if (layout != floatLayout) {
        _currentAllVideoItem = positionsForLayout(layout);
        while (qint64(_videoItemArr.size()) < _currentAllVideoItem) _videoItemArr.push_back(std::make_shared<VideoItem>());
    }
    _area->updateLayout(layout);
}

void MtgVideoSortImpl::saveLayoutBeforeFullScreenShare() {
    // Saves the layout to return to after the share: 0 from linearVert4, the current layout when
    // it is fixed, otherwise autoLayout, or floatLayout when the current layout is 0.
    if (_videoLayout == linearVert4Layout) _videoLayoutBeforeFullScreenShare = 0;
    else if (_bFixLayout) _videoLayoutBeforeFullScreenShare = _videoLayout;
    else _videoLayoutBeforeFullScreenShare = _videoLayout != 0 ? autoLayout : floatLayout;
}

void MtgVideoSortImpl::onMeetingReady(const std::shared_ptr<MtgSyncLayout>& syncLayout) {
    auto& store = MtgEngineMgr::shared();
    _meetingReady = true;
    MtgUIEvent::postVideoCountChange(_currentRealVideoItem);
    const bool hasScreen = store._screenShareInfo.isExist;
    const QString received = syncLayout ? QStringLiteral(",fixlayout=%1,syncLayout=%2")
                                              .arg(tf(syncLayout->bLayoutFixed)).arg(syncLayout->layout)
                                        : QStringLiteral(",fixlayout=false,syncLayout=none");
    p_log("onMeetingReady", QStringLiteral(",before setvideolayout,hasscreen=%1,layout=%2").arg(tf(hasScreen)).arg(_videoLayout) + received);
    // With a running screen share the layout is linearVert4 in a full-screen window, else float.
    // Without a share, a fixed received layout goes through validSyncLayout (-1 means float), an
    // unfixed one gives autoLayout unless it is 0, and no received layout gives float.
    qint64 first = floatLayout;
    if (hasScreen) {
        _videoLayout = store.meetingWindowIsFullScreen ? linearVert4Layout : floatLayout;
        first = _videoLayout;
    } else {
        _videoLayout = floatLayout;
        if (syncLayout) {
            if (syncLayout->bLayoutFixed)
                first = syncLayout->layout == -1 ? qint64(floatLayout) : validSyncLayout(syncLayout->layout);
            else first = syncLayout->layout != 0 ? autoLayout : floatLayout;
        }
    }
    // Forced, so applyLayout runs even when first equals the layout just assigned.
    setVideoLayoutType(first, true);
    p_log("onMeetingReady", QStringLiteral(",after setvideolayout,layout=%1").arg(_videoLayout) + received);
    // When following a received layout, the order is handed to sortWhenReceiveSyncLayout;
    // otherwise resortAll places every tile by its own order.
    if (syncLayout && store.isFollowSyncLayout()) {
        _area->reloadAll(_videoLayout);
        sortWhenReceiveSyncLayout(syncLayout);
    } else {
        resortAll();
    }
    _area->showSpeakerWindow();
    // The floating windows stay out of a shared screen.
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

// ----- adding and removing -----

void MtgVideoSortImpl::onAddVideoPermission(qint64 uid, const QString& sourceID, const VideoItemPtr& item,
                                            const std::shared_ptr<MtgSyncLayout>& syncInfo) {
    (void)uid, (void)sourceID;
    if (!item) return;
    ++_currentRealVideoItem;
    // Before the meeting is ready, tiles are appended with no view call; onMeetingReady sorts them
    // later.
    if (!_meetingReady) {
        _videoItemArr.push_back(item);
        return;
    }
    MtgUIEvent::postVideoCountChange(_currentRealVideoItem);
    if (_videoLayout != floatLayout && _videoLayout != linearVert4Layout) {
        if (_currentRealVideoItem > 0) showCollectionIfHidden();
        else hideCollectionIfShown();
    }
    const auto& store = MtgEngineMgr::shared();
    const bool selfIsHost = store._selfUid != 0 && store._selfUid == store._hostUid;
    // The host, and anyone not following the received layout, place tiles by their own order;
    // others use the received layout's position.
    qint64 p = (selfIsHost || !store.isFollowSyncLayout()) ? targetIndex(*item) : syncPosition(*item, syncInfo);
    p = std::clamp<qint64>(p, 0, qint64(_videoItemArr.size()));
    p_log("onAddVideoPermission", QStringLiteral(",insertPos,%1").arg(p));
    if (_videoLayout == floatLayout) {
        _videoItemArr.insert(_videoItemArr.cbegin() + p, item);
        _area->insertVideoItem(p);
        return;
    }
    // In a grid the new tile takes the first placeholder's slot, or pushes the tiles in between
    // toward it. Example with [A, B, ph, ph] and e 2: p 2 replaces the placeholder. p 1 inserts to
    // [A, X, B, ph, ph] and erases index 3. p 3 inserts to [A, B, ph, X, ph] and erases index 2.
    // Both inserts end with one placeholder.
    const auto [placeholder, e] = firstPlaceholder();
    if (!placeholder) {
        // With no free slot the list grows and the layout is chosen again, automatic unless fixed.
        _videoItemArr.insert(_videoItemArr.cbegin() + p, item);
        _area->insertVideoItem(p);
        setVideoLayoutType(_bFixLayout ? _videoLayout : qint64(autoLayout), false);
        return;
    }
    if (_bFixLayout) setVideoLayoutType(_videoLayout, false);
    if (p == e) {
        _videoItemArr[size_t(p)] = item;
        _area->reloadVideoItem(p);
    } else if (p < e) {
        _videoItemArr.insert(_videoItemArr.cbegin() + p, item);
        _area->insertVideoItem(p);
        _videoItemArr.erase(_videoItemArr.cbegin() + e + 1);
        p_deleteFromView(e + 1);
    } else {
        _videoItemArr.insert(_videoItemArr.cbegin() + p, item);
        _area->insertVideoItem(p);
        _videoItemArr.erase(_videoItemArr.cbegin() + e);
        p_deleteFromView(e);
    }
}

void MtgVideoSortImpl::p_deleteFromView(qint64 p) {
    // View positions follow the view's own layout type, not _videoLayout. In float the collection
    // omits the full-view tile, so list index p is collection index p-1. Removing index 0 drops
    // the collection's first item, whose tile has just moved into the full view, and refreshes
    // that view.
    if (_area->_layoutType != floatLayout) {
        _area->deleteItems(p);
    } else if (p > 0) {
        _area->deleteItems(p - 1);
    } else {
        if (!_videoItemArr.empty()) _area->deleteItems(0);
        _area->refreshFullViewTile();
    }
}

void MtgVideoSortImpl::removeTile(const VideoItemPtr& item) {
    const qint64 p = indexOf(item);
    if (p < 0) return;  // not one of ours: nothing to count down
    --_currentRealVideoItem;
    if (!_meetingReady) {
        _videoItemArr.erase(_videoItemArr.cbegin() + p);
        return;
    }
    if (_videoLayout != floatLayout && _videoLayout != linearVert4Layout) {
        if (_currentRealVideoItem > 0) showCollectionIfHidden();
        else hideCollectionIfShown();
    }
    MtgUIEvent::postVideoCountChange(_currentRealVideoItem);
    removeItem(item);
}

void MtgVideoSortImpl::removeItem(const VideoItemPtr& item) {
    if (indexOf(item) < 0) return;
    // Shared content goes back to its module before its tile leaves the list.
    if (item && isShared(*item) && sharedTileLeaving) sharedTileLeaving(item);
    // The lookup repeats after sharedTileLeaving because that callback may change the list.
    const qint64 p = indexOf(item);
    if (p < 0) return;
    if (_videoLayout == floatLayout) {
        _videoItemArr.erase(_videoItemArr.cbegin() + p);
        p_deleteFromView(p);
        return;
    }
    // In a fixed grid, a tile beyond the layout's positions is erased; otherwise it becomes a
    // placeholder so the other tiles keep their places.
    if (_bFixLayout) {
        if (_currentAllVideoItem < qint64(_videoItemArr.size())) {
            _videoItemArr.erase(_videoItemArr.cbegin() + p);
            p_deleteFromView(p);
        } else {
            _videoItemArr[size_t(p)] = std::make_shared<VideoItem>();
            const auto& token = MtgEngineMgr::shared()._mtgToken;
            // With the token's layoutTrim flag, the placeholders within the layout's positions are
            // removed and re-added at the end, which moves the real tiles forward; then the whole
            // view reloads.
            if (token && token->paramBool(QStringLiteral("layoutTrim"), false)) {
                const qint64 top = std::min(_currentAllVideoItem, qint64(_videoItemArr.size())) - 1;
                for (qint64 i = top; i >= 0; --i) {
                    const VideoItemPtr& at = std::as_const(_videoItemArr)[size_t(i)];
                    if (at && at->isEmpetyItem) _videoItemArr.erase(_videoItemArr.cbegin() + i);
                }
                while (qint64(_videoItemArr.size()) < _currentAllVideoItem)
                    _videoItemArr.push_back(std::make_shared<VideoItem>());
                _area->reloadAll(_videoLayout);
            } else {
                _area->reloadVideoItem(p);
            }
        }
        if (_currentRealVideoItem == 0)
            p_log("removeItem", QStringLiteral(",defaultLayout,videoLayout=%1,fixLayout=%2").arg(_videoLayout).arg(tf(_bFixLayout)));
        return;
    }
    // In an automatic grid, if the layout for the list's size equals the one for the real count, a
    // placeholder is appended and the tile erased, keeping the length. Otherwise the tile becomes
    // a placeholder and applyLayout rebuilds the padding for layout r.
    const qint64 a = autoLayoutForCount(qint64(_videoItemArr.size()));
    const qint64 r = autoLayoutForCount(_currentRealVideoItem);
    auto placeholder = std::make_shared<VideoItem>();
    if (a == r) {
        _videoItemArr.push_back(placeholder);
        _area->insertVideoItem(_currentAllVideoItem);
        _videoItemArr.erase(_videoItemArr.cbegin() + p);
        p_deleteFromView(p);
        return;
    }
    _videoItemArr[size_t(p)] = placeholder;
    if (p < _currentAllVideoItem) _area->reloadVideoItem(p);
    p_log("removeItem", QStringLiteral(",layout=%1,videoLayout=%2,fixLayout=%3").arg(r).arg(_videoLayout).arg(tf(_bFixLayout)));
    _videoLayout = r;
    applyLayout(r);
}

void MtgVideoSortImpl::onUserLeave(qint64 uid) {
    // The count drops once here for all of the user's real tiles, because removeItem does not
    // count. The tiles are copied first because removing them changes the list.
    std::vector<VideoItemPtr> tiles;
    for (const auto& tile : _videoItemArr.tilesOf(uid))
        if (!tile->isEmpetyItem) tiles.push_back(tile);  // placeholders belong to nobody
    _currentRealVideoItem -= qint64(tiles.size());
    MtgUIEvent::postVideoCountChange(_currentRealVideoItem);
    for (const auto& tile : tiles) {
        if (_meetingReady) {
            removeItem(tile);
        } else {
            const qint64 p = indexOf(tile);
            if (p >= 0) _videoItemArr.erase(_videoItemArr.cbegin() + p);
        }
    }
}

VideoItemPtr MtgVideoSortImpl::findItem(qint64 uid, const QString& sourceID, qint64 dataType) const {
    // Any dataType 2 tile matches whatever the uid, and a dataType 1 tile of the uid matches
    // whatever its source. Other types need the exact sourceID.
    if (dataType == 2) {
        for (const auto& tile : _videoItemArr)
            if (tile && tile->dataType == 2) return tile;
        return nullptr;
    }
    for (const auto& tile : _videoItemArr.tilesOf(uid)) {
        if (dataType == 1 && tile->dataType == 1) return tile;
        if (dataType != 1 && tile->dataType == dataType && tile->sourceID == sourceID) return tile;
    }
    return nullptr;
}

std::pair<VideoItemPtr, qint64> MtgVideoSortImpl::firstPlaceholder() const {
    for (size_t i = 0; i < _videoItemArr.size(); ++i)
        if (_videoItemArr[i] && _videoItemArr[i]->isEmpetyItem) return {_videoItemArr[i], qint64(i)};
    return {nullptr, -1};
}

// ----- ordering -----

bool MtgVideoSortImpl::p_isPresenterTile(const VideoItem& item) const {
    const qint64 presenter = MtgEngineMgr::shared()._presenterUid;
    // A uid of 0 is never the presenter, even when no presenter is set.
    return item.uid() != 0 && presenter != 0 && item.uid() == presenter;
}

qint64 MtgVideoSortImpl::targetIndex(const VideoItem& item) const {
    const auto& list = _videoItemArr;
    if (list.empty()) return 0;
    // Shared content leads: dataType 1 goes to 0, and dataType 2 goes to 0, or to 1 behind a
    // running screen share.
    if (item.dataType == 1) return 0;
    if (item.dataType == 2) return MtgEngineMgr::shared()._screenShareInfo.isExist ? 1 : 0;
    const bool presenter = p_isPresenterTile(item);
    qint64 i = 0;
    if (!_isAudioSortPriority) {
        // Without audio priority, an ordinary tile takes the first placeholder or the end. A
        // presenter tile goes after the leading shared tiles and after the presenter's tiles with
        // other sources, stopping at the first other user's tile or at its own source.
        if (!presenter) {
            const qint64 e = firstPlaceholder().second;
            return e >= 0 ? e : qint64(list.size());
        }
        for (const auto& t : list) {
            if (!t) continue;
            if (isShared(*t)) ++i;
            else if (t->uid() != item.uid()) return i;
            else if (t->sourceID == item.sourceID) return i;
            else ++i;
        }
        return i;
    }
    // With audio priority, a presenter tile goes to 0 when the list does not start with the
    // presenter. Otherwise its index counts only the presenter's own tiles met before its source.
    if (presenter) {
        bool examined = false;
        for (const auto& t : list) {
            if (!t || isShared(*t) || t->uid() != item.uid()) continue;
            if (!examined) {
                examined = true;
                const qint64 first = list.front() ? list.front()->uid() : 0;
                if (first == 0 || first != MtgEngineMgr::shared()._presenterUid) return 0;
            }
            if (t->sourceID == item.sourceID) return i;
            ++i;
        }
        return i;
    }
    // Other tiles go after shared, presenter and permission-bit-1 tiles, skip their own user's
    // tiles, and stop at the first tile of anyone else. Example: in [share, P, B] with B lacking
    // bit 1, share and P give i 2, and B returns 2.
    for (const auto& t : list) {
        if (!t) continue;
        if (isShared(*t) || p_isPresenterTile(*t)) ++i;
        else if (t->uid() == item.uid()) continue;
        else if (t->userInfo && (t->userInfo->permission & 1)) ++i;
        else return i;
    }
    return i;
}

qint64 MtgVideoSortImpl::syncPosition(const VideoItem& item, const std::shared_ptr<MtgSyncLayout>& syncLayout) const {
    if (syncLayout) {
        const auto& subs = syncLayout->vctSyncSubItem;
        for (size_t k = 0; k < subs.size(); ++k) {
            const auto& sub = subs[k];
            // A match needs the same uid and dataType and an equal, non-null sourceID. Its index k
            // in the received list is used only while k is at most the list's size.
            if (!sub || sub->uid != item.uid() || sub->dataType != item.dataType || sub->sourceID.isNull()) continue;
            if (sub->sourceID != item.sourceID) continue;
            if (k <= _videoItemArr.size()) return qint64(k);
            break;
        }
    }
    // Shared content the received layout does not place yet goes where our own order puts it (first): at the
    // end of the list it would stay behind the hidden strip of the float layout, shown nowhere, until a layout
    // that names it arrives (a syncer that publishes none never sends one).
    if (isShared(item)) return targetIndex(item);
    const qint64 e = firstPlaceholder().second;
    return e >= 0 ? e : qint64(_videoItemArr.size());
}

void MtgVideoSortImpl::exchangeItems(qint64 i, qint64 j, bool reloadFirst, bool reloadSecond) {
    const qint64 n = qint64(_videoItemArr.size());
    if (i < 0 || j < 0 || i >= n || j >= n) return;
    std::swap(_videoItemArr[size_t(i)], _videoItemArr[size_t(j)]);
    // linearVert4 reloads the whole view. In float, a swap touching index 0 refreshes the
    // full-view tile, or reloads the collection's item 0 when the view is in another layout.
    if (_videoLayout == linearVert4Layout) {
        _area->reloadAll(linearVert4Layout);
        return;
    }
    if ((i == 0 || j == 0) && _videoLayout == floatLayout) {
        if (_area->_layoutType != floatLayout) _area->reloadItems(0);
        else _area->refreshFullViewTile();
    }
    if (reloadFirst) _area->reloadVideoItem(i);
    if (reloadSecond) _area->reloadVideoItem(j);
}

void MtgVideoSortImpl::resortAll() {
    // Shared, presenter and permission-bit-1 tiles are taken out and reinserted one by one at
    // targetIndex, measured against the list built so far, in their earlier relative order. The
    // rest, null entries included, keep their order.
    std::vector<VideoItemPtr> lead;
    MtgVideoItemList::Items rest;
    for (const auto& t : _videoItemArr) {
        const bool leads = t && (isShared(*t) || p_isPresenterTile(*t) || (t->userInfo && (t->userInfo->permission & 1)));
        (leads ? lead : rest).push_back(t);
    }
    _videoItemArr = std::move(rest);
    for (const auto& t : lead) {
        const qint64 p = std::clamp<qint64>(targetIndex(*t), 0, qint64(_videoItemArr.size()));
        _videoItemArr.insert(_videoItemArr.cbegin() + p, t);
    }
    _area->reloadAll(_videoLayout);
}

// ----- tile indicators -----

void MtgVideoSortImpl::setCloseReason(qint64 uid, const QString& sourceID, qint64 status) {
    for (const auto& tile : _videoItemArr.tilesOf(uid)) {
        if (tile->sourceID != sourceID || !tile->view) continue;
        // Only status 1 sets the local close reason; any other value clears it. Tiles without a
        // view are skipped.
        tile->view->setReasonCloseLocal(status == 1);
        tile->view->scheduleLayout();
    }
}

// level is divided by 100 with no clamp, so 75 gives 0.75. Placeholders and tiles without a view
// are skipped.
void MtgVideoSortImpl::updateAudioLevel(qint64 uid, qint64 level) {
    for (const auto& tile : _videoItemArr.tilesOf(uid))
        if (tile->view && !tile->isEmpetyItem) tile->view->setAudioLevel(float(double(level) / 100.0));
}

void MtgVideoSortImpl::onUserFirstVideoFrame(qint64 uid, const QString& sourceID) {
    // A null sourceID matches nothing. Only camera tiles (dataType 0) react, and firstFrameShown
    // runs even for a tile without a view.
    if (sourceID.isNull()) return;
    for (const auto& tile : _videoItemArr.tilesOf(uid)) {
        if (tile->dataType != 0 || tile->sourceID != sourceID) continue;
        if (tile->view) tile->view->dropLoadingRing();
        if (firstFrameShown) firstFrameShown(tile);
    }
}
