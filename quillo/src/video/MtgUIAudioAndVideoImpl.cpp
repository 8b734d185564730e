/*
 * Keeps the video tiles' stream subscriptions and canvases in step with the meeting. Permission
 * and camera-status events add, update or remove tiles in `_videoSortModule`, and a one-second
 * timer started by onMeetingReady walks the tile list, subscribing or unsubscribing each tile
 * according to what the collection shows. Requests to the media library go through `_calls`, and
 * each change is passed on to the delegate while it is still alive. The tile flags isSubscribe and
 * isAddCanvas record what was asked for and are checked before each request; dataType 0 tiles are
 * cameras, 1 use the AS notifications and 2 the whiteboard ones.
 */
#include "video/MtgUIAudioAndVideoImpl.h"

#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "video/MtgVideoLayout.h"

namespace {

const char kFile[] = "quillo/src/video/MtgUIAudioAndVideoImpl.cpp";

QString remoteColor() {
    return localizedString(QStringLiteral("video_normal_canva_remote_color"));
}

// Any tile of the local user except a whiteboard counts, type 1 included, so the passes leave all
// of them alone; a self uid of 0 matches nothing.
bool isLocalCamera(const VideoItem& item) {
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    return item.dataType != 2 && self != 0 && item.uid() == self;
}

// The first video entry of `user` with this source, or null for a null user or no match.
MtgUIUserVideoPtr videoEntry(const MtgUIUserPtr& user, const QString& sourceID) {
    if (!user) return nullptr;
    for (const auto& v : user->vctVideoInfo)
        if (v && v->sourceID == sourceID) return v;
    return nullptr;
}

// A whole number from a notification value (an integral double counts); nothing for anything else.
std::optional<qint64> wholeNumber(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return std::nullopt;
    // An integral double such as 3.0 gives 3 and 3.5 gives nothing; strings and bools give nothing
    // even when their text is a number.
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: case QMetaType::Float: {
        const double d = v.toDouble();
        if (d != qint64(d)) return std::nullopt;
        return qint64(d);
    }
    default: return std::nullopt;
    }
}

}  // namespace

MtgUIAudioAndVideoImpl::MtgUIAudioAndVideoImpl(MtgVideoKitCalls* calls, MtgVideoAreaFactory makeArea)
    : _calls(calls ? *calls : MtgVideoKitCalls::library()), _videoSortModule(std::move(makeArea)) {
    NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(MtgUIEvent::setVideoDisplayShowConfig),
                                                [this](const MtgNotification& n) { p_applyDisplayNameStyle(n.userInfo); });
    p_registerShareObservers();
    _videoSortModule.exitAudioOnlyByLocal = [this] { p_exitAudioOnlyByLocal(); };
    _videoSortModule.sharedTileLeaving = [this](const VideoItemPtr& item) { p_unsubscribeStream(item); };
}

MtgUIAudioAndVideoImpl::~MtgUIAudioAndVideoImpl() {
    NotificationCenter::defaultCenter().unregister(this);
    _timer.stop();
    MtgLogLocal::debug(QStringLiteral("[app],%1,deinit").arg(QLatin1String(kFile)));
}

// ----- life cycle -----

void MtgUIAudioAndVideoImpl::onMeetingReady() {
    _videoSortModule.onMeetingReady(_syncLayout);
    // The right-click closure holds only a weak copy of `_alive`, so once that owner is released a
    // late click does nothing instead of reaching this object.
    const std::weak_ptr<int> alive = _alive;
    _videoSortModule.videoItemRightClickedClosure = [this, alive](MtgUIVideoMenuItemId id, const VideoItemPtr& item) {
        if (!alive.expired()) onVideoItemRightClicked(id, item);
    };
    // From here p_timer runs every second until p_clearData or the destructor stops it.
    _timer.startRepeating(1000, [this] { p_timer(); });
}

void MtgUIAudioAndVideoImpl::p_timer() {
    if (_isJoinAudioOnly) {
        // In audio-only mode the pass does nothing without a whiteboard, and it sends no sync info
        // either.
        if (!MtgEngineMgr::shared()._whiteBoardInfo.isExist) return;
        // Audio only keeps every camera unsubscribed: the pass serves the whiteboard alone.
        const auto& list = std::as_const(_videoSortModule._videoItemArr);
        // The pass walks a copy, so delegate calls made while subscribing cannot disturb the
        // iteration.
        const std::vector<VideoItemPtr> tiles(list.begin(), list.end());
        for (const auto& item : tiles)
            if (item && item->dataType == 2) p_subscribeStream(item);
        return;
    }
    if (_videoSortModule._videoLayout == mtgvideo::floatLayout) p_refreshFloatSubscriptions();
    else p_refreshSubscriptions(_videoSortModule._videoLayout);
    p_sendMeetingSyncInfo();
}

void MtgUIAudioAndVideoImpl::p_clearData() {
    MtgLogLocal::debug(QStringLiteral("[app],%1,p_clearData()").arg(QLatin1String(kFile)));
    // The timer stops first so no pass runs over a list that is being cleared; each tile's stream
    // is released through p_releaseTileStream.
    _timer.stop();
    _recordSender.clear();
    _videoSortModule.clearAll([this](const VideoItemPtr& item) { p_releaseTileStream(item); });
    _videoSortModule.area()->closeVideoListWindow(false);
    _syncLayout.reset();
    _isJoinAudioOnly = false;
    _netSentCount = _netSentPoorTimes = _netRecvCount = _netRecvPoorTimes = _netRecvPoorToAudio = 0;
}

void MtgUIAudioAndVideoImpl::p_releaseTileStream(const VideoItemPtr& item) {
    // Only camera tiles hold a stream here: the local user's tile closes the local camera, and any
    // other tile unsubscribes and loses its canvas.
    if (!item || item->dataType != 0) return;
    const auto& self = MtgEngineMgr::shared()._selfUser;
    if (self && item->uid() == self->uid) {
        _calls.closeLocalVideo(item, 0);
        return;
    }
    p_unsubscribeVideo(item);
    p_removeCanvas(item);
}

void MtgUIAudioAndVideoImpl::p_removeCanvas(const VideoItemPtr& item) {
    // Only an existing canvas is removed; isAddCanvas is cleared even for a tile without a view.
    if (item->view) {
        if (QWidget* canvas = item->view->existingVideoView()) _calls.removeVideoCanvas(canvas);
        item->view->stopLoadingAnimation();
    }
    item->isAddCanvas = false;
}

// ----- permissions and camera status -----

void MtgUIAudioAndVideoImpl::onModifyVideoPermission(qint64 uid, const QString& sourceID, qint64 oldPermission,
                                                     qint64 newPermission, bool broadcast) {
    auto& store = MtgEngineMgr::shared();
    // True only when the video bit differs between the two values, so a repeated grant that keeps
    // the bit leaves the local camera alone.
    const bool videoBitChanged = ((oldPermission ^ newPermission) & qint64(kMtgUIPermissionVideo)) != 0;
    // Any non-zero permission counts as a grant and gets a tile, with or without the video bit.
    if (newPermission != 0) {
        const MtgUIUserPtr user = store.userForUid(uid);
        if (!user) return;
        // One tile per source: a repeated grant keeps the tile it has (and its place, count and local entry).
        VideoItemPtr item = _videoSortModule.findItem(uid, sourceID, 0);
        if (!item) {
            item = std::make_shared<VideoItem>(user, sourceID, 0);
            // A new tile takes the current render mode and the user's background state; the local
            // user's tile is also kept in the store's local list.
            item->renderMode = _renderMode;
            if (user->isEnterBackgroud && item->view) item->view->setBackground(true);
            _videoSortModule.onAddVideoPermission(uid, sourceID, item, _syncLayout);
            if (uid == store._selfUid) store._localVideoItemArr->push_back(item);
        }
        if (uid == store._selfUid && videoBitChanged && broadcast) _calls.openLocalVideo(item);
        return;
    }
    // Zero permission removes the tile of this source; a null source ID ends handling here.
    if (sourceID.isNull()) return;
    const VideoItemPtr item = _videoSortModule.findItem(uid, sourceID, 0);
    if (!item) return;
    if (uid == store._selfUid) {
        auto& local = *store._localVideoItemArr;
        if (oldPermission & qint64(kMtgUIPermissionVideo)) {
            for (const auto& l : local)
                if (l && l->sourceID == sourceID) {
                    // The copied pointer keeps the local entry alive through closeLocalVideo even
                    // if that call changes the list.
                    const VideoItemPtr keep = l;
                    _calls.closeLocalVideo(keep, 0);
                    break;
                }
        }
        // The tile is removed from the local list by pointer, whether or not a camera was closed
        // above.
        local.erase(std::remove(local.begin(), local.end(), item), local.end());
    } else {
        // A remote tile drops its subscription and canvas before the module removes it.
        if (item->isSubscribe) p_unsubscribeVideo(item);
        if (item->isAddCanvas) p_removeCanvas(item);
    }
    _videoSortModule.removeTile(item);
}

void MtgUIAudioAndVideoImpl::onLocalVideoStatus(const QString& sourceID, qint64 status) {
    if (status == 0) return;
    auto& store = MtgEngineMgr::shared();
    VideoItemPtr item;
    // The last local entry of this source wins, because the loop does not stop at a match.
    for (const auto& l : *store._localVideoItemArr)
        if (l && l->sourceID == sourceID) item = l;
    if (!item) return;
    // Status 3 while joined audio only leaves that mode: the area drops its audio-only view and
    // the delegate is told.
    if (status == 3 && _isJoinAudioOnly) {
        auto* area = _videoSortModule.area();
        area->_isJoinOnlyAudio = false;
        area->removeAudioOnlyView();
        _isJoinAudioOnly = false;
        if (auto d = _delegate.lock()) d->p_notifyJoinOnlyAuido(false);
    }
    // The close reason is 1 when the lowest status bit of the local user's video entry is set,
    // otherwise 0; with no such entry it is left as it was.
    if (const auto entry = videoEntry(store._selfUser, sourceID))
        _videoSortModule.setCloseReason(store._selfUid, sourceID, (entry->status & 1) ? 1 : 0);
}

void MtgUIAudioAndVideoImpl::onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status, qint64 cause) {
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
    if (!user) return;
    // Status 0 only refreshes the tile titles; any other status first records the close reason,
    // which is 1 only for cause 1.
    if (status == 0) {
        updateTileNames(user);
        return;
    }
    const VideoItemPtr item = _videoSortModule.findItem(uid, sourceID, 0);
    if (!item) return;
    _videoSortModule.setCloseReason(uid, sourceID, cause == 1 ? 1 : 0);
    // Status 3 gives the tile a canvas unless it is paused, which lets the next pass subscribe it;
    // any other status drops both subscription and canvas.
    if (status == 3) {
        if (!item->isPause) addRemoteVideoCanvas(item);
    } else {
        if (item->isSubscribe) p_unsubscribeVideo(item);
        if (item->isAddCanvas) p_removeCanvas(item);
    }
    updateTileNames(user);
}

void MtgUIAudioAndVideoImpl::addRemoteVideoCanvas(const VideoItemPtr& item) {
    if (!item->view) return;
    _calls.addOrUpdateVideoCanvas(item->view->videoView(), item->uid(), item->renderMode, remoteColor(), item->sourceID);
    // The flag is set whatever the library call returns; p_subscribeStream needs it before it
    // subscribes a camera tile.
    item->isAddCanvas = true;
}

// ----- the passes -----

void MtgUIAudioAndVideoImpl::p_refreshFloatSubscriptions() {
    auto* area = _videoSortModule.area();
    // Only the start of the range is used, because the strip window has a fixed size.
    const auto [first, perPage] = area->visibleRange();
    (void)perPage;
    const bool hidden = area->isCollectionHidden();
    const bool background = MtgEngineMgr::shared()._selfUser && MtgEngineMgr::shared()._selfUser->isEnterBackgroud;
    const qint64 count = qint64(_videoSortModule._videoItemArr.size());
    for (qint64 i = 0; i < count; ++i) {
        if (i >= qint64(_videoSortModule._videoItemArr.size())) break;  // the list shrank meanwhile
        // The item is copied out, so it stays valid if a request changes the list.
        const VideoItemPtr item = std::as_const(_videoSortModule._videoItemArr)[size_t(i)];
        if (!item || isLocalCamera(*item)) continue;
        // Tile 0 stays subscribed unless the local user is in the background. The others need
        // first + 1 <= i < first + 7, so first = 2 subscribes tiles 3 to 8, and a hidden
        // collection or a first of -1 unsubscribes them all.
        if (background) p_unsubscribeStream(item);
        else if (i == 0) p_subscribeStream(item);
        else if (hidden || first == -1 || i < first + 1 || i >= first + 7) p_unsubscribeStream(item);
        else p_subscribeStream(item);
    }
}

void MtgUIAudioAndVideoImpl::p_refreshSubscriptions(qint64 layout) {
    if (_videoSortModule._videoItemArr.empty()) return;
    auto* area = _videoSortModule.area();
    const auto [first, perPage] = area->visibleRange();
    const bool hidden = area->isCollectionHidden();
    const qint64 count = qint64(_videoSortModule._videoItemArr.size());
    for (qint64 i = 0; i < count; ++i) {
        if (i >= qint64(_videoSortModule._videoItemArr.size())) break;
        const VideoItemPtr item = std::as_const(_videoSortModule._videoItemArr)[size_t(i)];
        if (!item || isLocalCamera(*item)) continue;
        // With the collection hidden, an isPopUp tile is subscribed and a paused one unsubscribed.
        // A camera tile without a canvas reaches p_subscribeStream, which then asks for nothing,
        // and a tile with a canvas is unsubscribed.
        if (hidden) {
            if (item->isPopUp) p_subscribeStream(item);
            else if (item->isPause) p_unsubscribeStream(item);
            else if (!item->isAddCanvas) p_subscribeStream(item);
            else p_unsubscribeStream(item);
            continue;
        }
        // In the line layout, type 1 tiles are always subscribed. Otherwise positions first to
        // first + perPage are subscribed; for example, first 2 with four per page subscribes 2 to
        // 6.
        if (layout == mtgvideo::linearVert4Layout && item->dataType == 1) p_subscribeStream(item);
        else if (first == -1 || i < first) p_unsubscribeStream(item);
        else if (i < first + 1 + perPage) p_subscribeStream(item);
        else p_unsubscribeStream(item);
    }
}

qint64 MtgUIAudioAndVideoImpl::p_videoProfile(const VideoItemPtr& item) const {
    // The profile depends on the layout and the tile's position, so moving a tile can change what
    // p_subscribeStream asks for.
    return mtgvideo::videoProfileFor(_videoSortModule._videoLayout, _videoSortModule.indexOf(item), *item);
}

void MtgUIAudioAndVideoImpl::p_subscribeStream(const VideoItemPtr& item) {
    // Paused and isEmpetyItem tiles ask for nothing, and a whiteboard tile is subscribed only
    // while full screen.
    if (item->isPause || item->isEmpetyItem) return;
    if (item->dataType == 2) {
        if (item->isFullScreen) p_notifySubscribeWb(item);
        return;
    }
    if (item->dataType == 1) {
        const qint64 profile = p_videoProfile(item);
        // A type 1 tile is notified again only when it was not subscribed or its profile changed.
        if (item->isSubscribe && profile == item->videoProfile) return;
        item->videoProfile = profile;
        p_notifySubscribeAS(item);
        return;
    }
    if (!item->isAddCanvas) return;
    // The loading animation starts only on a first subscription; a held subscription with the same
    // profile and render mode is left as it is.
    if (!item->isSubscribe && item->view) item->view->startLoadingAnimation(true);
    const qint64 profile = p_videoProfile(item);
    if (item->isSubscribe && profile == item->videoProfile && _renderMode == item->renderMode) return;
    item->videoProfile = profile;
    MtgLogServer::info(QStringLiteral("[app]p_subscribeStream(_:),uid=%1,sourceid=%2").arg(item->uid()).arg(item->sourceID));
    p_subscribeVideo(item, item->videoProfile, _renderMode);
}

void MtgUIAudioAndVideoImpl::p_subscribeVideo(const VideoItemPtr& item, qint64 profile, qint64 renderMode) {
    // A changed render mode re-adds the canvas first, and the new mode is stored even if that call
    // fails.
    if (renderMode != item->renderMode) {
        const int64_t ret = item->view ? _calls.addOrUpdateVideoCanvas(item->view->videoView(), item->uid(), renderMode,
                                                                       remoteColor(), item->sourceID)
                                       : -1;
        MtgLogLocal::info(QStringLiteral("[app],%1,p_subscribeVideo(item:profile:renderMode:),addVideoCanvas,ret=%2,uid=%3,"
                                         "sourceid=%4,curRenderMode=%5,oldRenderMode=%6")
                              .arg(QLatin1String(kFile)).arg(ret).arg(item->uid()).arg(item->sourceID)
                              .arg(renderMode).arg(item->renderMode));
        item->renderMode = renderMode;
    }
    const int64_t ret = _calls.subscribeVideo(item->uid(), profile, item->sourceID);
    MtgLogLocal::info(QStringLiteral("[app],%1,p_subscribeVideo(item:profile:renderMode:),subscribeVideo,uid=%2,"
                                     "sourceid=%3,profile=%4,ret=%5")
                          .arg(QLatin1String(kFile)).arg(item->uid()).arg(item->sourceID).arg(item->videoProfile).arg(ret));
    if (ret != 0) return;  // the next pass tries again
    item->isSubscribe = true;
    item->videoProfile = profile;
    // The delegate hears only of a subscription the library accepted.
    if (auto d = _delegate.lock()) d->p_subscribeVideo(item, profile, renderMode);
}

void MtgUIAudioAndVideoImpl::p_unsubscribeStream(const VideoItemPtr& item) {
    if (item->isEmpetyItem) return;
    // Whiteboard and type 1 tiles go through their notifications, which act only while the tile
    // has a canvas; a camera tile is unsubscribed only when subscribed.
    if (item->dataType == 2) {
        p_notifyUnsubscribeWb(item);
    } else if (item->dataType == 1) {
        p_notifyUnsubscribeAS(item);
    } else if (item->isSubscribe) {
        MtgLogServer::info(QStringLiteral("[app]p_unsubscribeStream(_:),uid=%1,sourceid=%2").arg(item->uid()).arg(item->sourceID));
        p_unsubscribeVideo(item);
    }
}

void MtgUIAudioAndVideoImpl::p_unsubscribeVideo(const VideoItemPtr& item) {
    if (!item->isSubscribe) return;
    const int64_t ret = _calls.unsubscribeVideo(item->uid(), item->sourceID);
    MtgLogLocal::info(QStringLiteral("[app],%1,p_unsubscribeVideo(item:),uid=%2,sourceid=%3,ret=%4")
                          .arg(QLatin1String(kFile)).arg(item->uid()).arg(item->sourceID).arg(ret));
    // Whatever the answer, the tile holds no subscription afterwards (a stream that stopped took it along):
    // counted as held, the stream that comes back would never be asked for again.
    item->isSubscribe = false;
    if (auto d = _delegate.lock()) d->p_unsubscribeVideo(item);
}

void MtgUIAudioAndVideoImpl::p_notifySubscribeAS(const VideoItemPtr& item) {
    MtgLogLocal::info(QStringLiteral("[app],%1,p_notifySubscribeAS(item:),uid=%2,pop=%3")
                          .arg(QLatin1String(kFile)).arg(item->uid()).arg(item->isPopUp ? "true" : "false"));
    // No library call is made for type 1 tiles: both flags are set and the delegate is told.
    item->isAddCanvas = true;
    item->isSubscribe = true;
    if (auto d = _delegate.lock()) d->p_notifySubscribeAS(item);
}

void MtgUIAudioAndVideoImpl::p_notifyUnsubscribeAS(const VideoItemPtr& item) {
    // The isAddCanvas checks here and in the two whiteboard methods below make a repeated
    // notification a no-op.
    if (!item->isAddCanvas) return;
    MtgLogLocal::info(QStringLiteral("[app],%1,p_notifyUnsubscribeAS(item:),uid=%2").arg(QLatin1String(kFile)).arg(item->uid()));
    item->isSubscribe = false;
    item->isAddCanvas = false;
    if (auto d = _delegate.lock()) d->p_notifyUnsubscribeAS(item);
}

void MtgUIAudioAndVideoImpl::p_notifySubscribeWb(const VideoItemPtr& item) {
    if (item->isAddCanvas) return;
    MtgLogLocal::info(QStringLiteral("[app],%1,p_notifySubscribeWb(item:),uid=%2").arg(QLatin1String(kFile)).arg(item->uid()));
    item->isAddCanvas = true;
    if (auto d = _delegate.lock()) d->p_notifySubscribeWb(item);
}

void MtgUIAudioAndVideoImpl::p_notifyUnsubscribeWb(const VideoItemPtr& item) {
    if (!item->isAddCanvas) return;
    MtgLogLocal::info(QStringLiteral("[app],%1,p_notifyUnsubscribeWb(item:),uid=%2").arg(QLatin1String(kFile)).arg(item->uid()));
    item->isAddCanvas = false;
    if (auto d = _delegate.lock()) d->p_notifyUnsubscribeWb(item);
}

// ----- render mode, names, styles -----

void MtgUIAudioAndVideoImpl::setRenderMode(qint64 renderMode) {
    if (renderMode == _renderMode) return;
    _renderMode = renderMode;
    const qint64 count = qint64(_videoSortModule._videoItemArr.size());
    for (qint64 i = 0; i < count && i < qint64(_videoSortModule._videoItemArr.size()); ++i) {
        const VideoItemPtr item = std::as_const(_videoSortModule._videoItemArr)[size_t(i)];
        // Only tiles with a canvas and a view are updated, and type 1 tiles never are. A camera
        // tile whose call fails keeps its old mode, so p_subscribeStream sees the difference and
        // p_subscribeVideo re-applies the mode on a later pass.
        if (!item || item->dataType == 1 || item->renderMode == renderMode || !item->isAddCanvas || !item->view) continue;
        const int64_t ret = _calls.addOrUpdateVideoCanvas(item->view->videoView(), item->uid(), renderMode,
                                                          remoteColor(), item->sourceID);
        if (ret == 0) item->renderMode = renderMode;
    }
}

void MtgUIAudioAndVideoImpl::updateTileNames(const MtgUIUserPtr& user) {
    if (!user) return;
    for (const auto& video : user->vctVideoInfo) {
        if (!video) continue;
        // Each of the user's video entries renames every tile of that user with the same source ID
        // and refreshes its title.
        for (const auto& tile : _videoSortModule._videoItemArr.tilesOf(user->uid)) {
            if (tile->sourceID != video->sourceID) continue;
            tile->sourceName = video->sourceName;
            _videoSortModule.area()->updateTileTitle(tile);
        }
    }
}

void MtgUIAudioAndVideoImpl::showNowSpeakerWindow(bool show) {
    auto* area = _videoSortModule.area();
    if (!area) return;
    if (show) area->showSpeakerWindow();
    else area->closeSpeakerWindow();
    // The share filter is updated after either change, but not when there is no area.
    _calls.updateExcludeShareFilter();
}

void MtgUIAudioAndVideoImpl::p_applyDisplayNameStyle(const QVariantMap& userInfo) {
    const auto position = wholeNumber(userInfo.value(QStringLiteral("position")));
    const auto color = wholeNumber(userInfo.value(QStringLiteral("fontColor")));
    const QVariant sizeValue = userInfo.value(QStringLiteral("fontSize"));
    bool sizeOk = false;
    const double fontSize = sizeValue.toDouble(&sizeOk);
    // The size must be held as a float, double, int or long long, so a numeric string or an
    // unsigned value is refused, although wholeNumber accepts unsigned values for position and
    // colour.
    const int sizeType = sizeValue.metaType().id();
    const bool sizeIsNumber = sizeType == QMetaType::Float || sizeType == QMetaType::Double ||
                              sizeType == QMetaType::Int || sizeType == QMetaType::LongLong;
    // A style that is not whole changes nothing.
    if (!position || *position < 0 || *position > 3 || !color || *color < 0 || *color > 4) return;
    // For example, position 2.0, colour 1 and size 12 pass, while a size of 0 or 1500 changes
    // nothing.
    if (!sizeIsNumber || !sizeOk || !(fontSize > 0) || fontSize > 1000) return;
    for (const auto& tile : _videoSortModule._videoItemArr) {
        // Type 1 tiles and tiles without a view keep their style.
        if (!tile || tile->dataType == 1 || !tile->view) continue;
        tile->view->setNameStyle(DISPLAYNAMEPOSITION(*position), float(fontSize), DISPLAYNAMECOLOR(*color));
        tile->view->updateNameButton();
    }
}
