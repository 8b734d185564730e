/*
 * Runs the meeting's video area inside a parent widget: a background view for the float layout's
 * main tile, a collection of tiles over it, and the now-speaking and failover floating windows.
 * The item list _videoUserArr is shared with the collection. In the float layout, item 0 is shown
 * in the background view, so collection positions are list indexes minus one. Nothing is laid out
 * until setParent gives a parent. Resizes arrive through an application-wide event filter, and
 * tile gestures are forwarded to the public closures.
 */
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloKitCalls.h"
#include "UserDefaults.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"

using namespace mtgvideo;

namespace {

MtgUIVideoNormalView* tileView(const VideoItemPtr& item) {
    // Null when there is no item, no view, or the view's widget is not a normal tile, so every
    // caller returns early on null.
    return item && item->view ? dynamic_cast<MtgUIVideoNormalView*>(item->view->widget()) : nullptr;
}

bool closedByNetwork(const VideoItem& item) {
    // Bit 1 of the status of the user's video info with the same source decides the result. With
    // no such user or no matching source, the result is false.
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(item.uid());
    if (!user) return false;
    for (const auto& v : user->vctVideoInfo)
        if (v && v->sourceID == item.sourceID) return (v->status & 1) != 0;
    return false;
}

bool audioOpen(const MtgUIUserPtr& user) {
    // Bit 16 of the user's status marks audio as open. A null user counts as closed.
    return user && (user->status & 16);
}

}  // namespace

// ----- MtgVideoBgView -----

MtgVideoBgView::MtgVideoBgView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("videoFullView"));
    auto* image = new QLabel(this);
    image->setPixmap(quilloImage(QStringLiteral("ovui_views_main_bg_mac")));
    // The label lets the mouse through, so the background image never takes clicks.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    _imageView = image;
}

MtgVideoBgView::~MtgVideoBgView() {
    // Tiles parented here are passed to detachTileViews before QWidget's destructor deletes the
    // remaining children.
    detachTileViews(this);
}

void MtgVideoBgView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), colorWithHex(QStringLiteral("#3F454A")));
}

void MtgVideoBgView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The image is centred at its device-independent size: in an 800x600 view, a 200x100 image
    // sits at (300, 250).
    const QSize s = static_cast<QLabel*>(_imageView)->pixmap().deviceIndependentSize().toSize();
    _imageView->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    // Direct-child tiles are the float layout's main tile, which fills the whole background.
    for (auto* tile : findChildren<MtgUIVideoNormalView*>(Qt::FindDirectChildrenOnly)) tile->setGeometry(rect());
}

// ----- MtgUIAudioAndVideoView -----

MtgUIAudioAndVideoView::MtgUIAudioAndVideoView() {
    NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(MtgUIEvent::toolbarHiddenOrShow),
                                                [this](const MtgNotification& n) { onToolbarHiddenOrShow(n.object); });
    // Our windows' resizes, whichever window: the meeting window's settle the float strip.
    if (qApp) qApp->installEventFilter(this);
}

// Filters, the timer and notifications are dropped first, so no resize or callback reaches the
// widgets deleted below. The top bar is deleted only when it has no parent, because a parent would
// delete it.
MtgUIAudioAndVideoView::~MtgUIAudioAndVideoView() {
    if (qApp) qApp->removeEventFilter(this);
    _settledReload.stop();
    NotificationCenter::defaultCenter().unregister(this);
    if (_parent) _parent->removeEventFilter(this);
    delete _videoCollection.data();
    delete _fullView.data();
    for (auto& b : _hideBtns) delete b.data();
    delete _audioOnlyView.data();
    if (_topBar && !_topBar->parentWidget()) delete _topBar.data();
}

void MtgUIAudioAndVideoView::setParent(QWidget* parent) {
    // A null or unchanged parent is ignored, so repeated calls do not rebuild the views.
    if (!parent || parent == _parent) return;
    if (_parent) _parent->removeEventFilter(this);
    delete _videoCollection.data();
    delete _fullView.data();
    _parent = parent;
    _fullView = new MtgVideoBgView(parent);
    _fullView->setGeometry(parent->rect());
    _fullView->show();
    // The new collection shares the item list; raise keeps it above the background view created
    // just before.
    _videoCollection = new MtgUIViewCollection(parent);
    _videoCollection->_videoUserArr = _videoUserArr;
    p_wireCollection();
    _videoCollection->raise();
    _videoCollection->show();
    setupHideButtons();
    parent->installEventFilter(this);
    layoutCollection(_layoutType, true);
}

// ----- the user's gestures on the tiles -----

void MtgUIAudioAndVideoView::p_wireCollection() {
    // Every callback checks the QPointer, so a gesture after this module is gone does nothing.
    QPointer<MtgUIAudioAndVideoView> self(this);
    _videoCollection->collectionViewDidSwaped = [self](qint64 from, qint64 to) {
        if (self) self->p_reportSwap(from, to);
    };
    _videoCollection->collectionViewItemRightMenuClicked = [self](qint64 i, QPoint at) {
        if (self) self->p_reportRightClick(i, at);
    };
    _videoCollection->collectionViewItemDoubleClicked = [self](qint64 i) {
        if (self) self->p_reportDoubleClick(i);
    };
}

void MtgUIAudioAndVideoView::p_wireFullViewTile(MtgUIVideoNormalView* tile) {
    const MtgVideoItemList& list = std::as_const(*_videoUserArr);
    tile->_itemArr.assign(list.begin(), list.end());
    QPointer<MtgUIAudioAndVideoView> self(this);
    tile->SelectedItemClosure = [self](qint64 t, qint64 d) {
        if (!self) return;
        // The main tile indexes the whole list while the collection skips item 0, so both indexes
        // drop by one: a move from 0 to 2 is reported as -1 to 1.
        if (self->_layoutType == floatLayout) --t, --d;
        self->p_reportSwap(t, d);
    };
    tile->SelectedRightClickedClosure = [self](qint64 i, QPoint at) {
        if (self) self->p_reportRightClick(i, at);
    };
    tile->DoubleClickedClosure = [self](qint64 i) {
        if (self) self->p_reportDoubleClick(i);
    };
}

// Copies run: a gesture's handler may replace the callbacks (a new meeting) while it runs.
void MtgUIAudioAndVideoView::p_reportSwap(qint64 from, qint64 to) {
    if (const auto report = CollectionViewDidSwapedClosure) report(from, to);
}

void MtgUIAudioAndVideoView::p_reportRightClick(qint64 index, QPoint at) {
    if (const auto report = CollectionViewItemRightMenuClicked) report(index, at);
}

void MtgUIAudioAndVideoView::p_reportDoubleClick(qint64 index) {
    if (const auto report = CollectionViewItemDoubleClicked) report(index);
}

bool MtgUIAudioAndVideoView::eventFilter(QObject* watched, QEvent* event) {
    // A parent resize re-fits the background, the placeholder and the collection without reloading
    // the collection's layout.
    if (watched == _parent && event->type() == QEvent::Resize) {
        if (_fullView) _fullView->setGeometry(_parent->rect());
        // The audio-only placeholder covers the video area at every size (full screen, maximised).
        if (_audioOnlyView && _audioOnlyView->parentWidget() == _parent)
            _audioOnlyView->setGeometry(_parent->rect());
        layoutCollection(_layoutType, false);
        if (_videoCollection) _videoCollection->reloadData();
    }
    // The filter is installed on the application, so it sees a resize of every window, not only
    // the parent's.
    if (event->type() == QEvent::Resize && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        onWindowDidResize(static_cast<QWidget*>(watched));
    return false;
}

// ----- resizes of our windows -----

void MtgUIAudioAndVideoView::onWindowDidResize(QWidget* window) {
    if (_parent && window == _parent->window()) p_floatReloadWhenParentSizeChanged();
}

void MtgUIAudioAndVideoView::p_floatReloadWhenParentSizeChanged() {
    if (!_parent) return;
    if (_isShowSpeakerViewWindow && _speakerView) _speakerView->updateSpeakerWindowFrame();
    if (_isShowFailoverWindow && _failoverView) {
        _failoverView->isVideolistParent = _layoutType == linearVert4Layout;
        _failoverView->updateFailoverWindowFrame();
    }
    // Only the float strip depends on the window's size, and its full reload is deferred 800 ms
    // through _settledReload.
    if (_layoutType == floatLayout) _settledReload.start(800, [this] { p_reloadAllWhenFrameChanged(); });
}

void MtgUIAudioAndVideoView::p_reloadAllWhenFrameChanged() {
    layoutCollection(_layoutType, false);
    reloadAll(_layoutType);
    if (_videoCollection) _videoCollection->resetScroll();
}

// ----- the now-speaking and failover windows -----

// A close asked of the window itself (window manager, keyboard), not our hiding it: the video list window
// closes with its tiles kept hidden, and the closing window stops following its parent.
static void closeListWithWindow(MtgUIAudioAndVideoView* module, FloatingWindow* window) {
    // Connected with the module as context, so the connection ends when the module is destroyed.
    QObject::connect(window, &FloatingWindow::willClose, module, [module, window] {
        module->closeVideoListWindow(true);
        window->detach();
    });
}

MtgUISpeakerViewWindowController* MtgUIAudioAndVideoView::speakerView() {
    // Created on first use, and wired to close with the list window only once.
    if (!_speakerView) {
        _speakerView = std::make_unique<MtgUISpeakerViewWindowController>(QStringLiteral("audioSpeakerWindow"));
        closeListWithWindow(this, _speakerView.get());
    }
    return _speakerView.get();
}

MtgUISpeakerViewWindowController* MtgUIAudioAndVideoView::failoverView() {
    if (!_failoverView) {
        _failoverView = std::make_unique<MtgUISpeakerViewWindowController>(QStringLiteral("failoverViewWindow"));
        closeListWithWindow(this, _failoverView.get());
    }
    return _failoverView.get();
}

void MtgUIAudioAndVideoView::showSpeakerWindow() {
    const auto choice = UserDefaults::standard().object(QStringLiteral("ShowNowSpeaker"));
    // Shown only when the ShowNowSpeaker default holds a boolean true; a missing or non-boolean
    // value leaves the window hidden.
    if (!choice || !choice->is_boolean() || !choice->get<bool>()) return;
    if (!_parent) return;
    auto* view = speakerView();
    // Detached first, so a repeated call moves the window instead of stacking attachments.
    view->detach();
    // Detached (full screen, own share): on the video list window while it is shown.
    const bool onList = videoAreaDetached() && _isShowListWindow && _videoListWC && _videoListWC->isVisible();
    view->attachTo(onList ? static_cast<QWidget*>(_videoListWC.get()) : _parent->window());
    view->isVideolistParent = onList;
    view->setFloatingLevel(onList);  // over the list window, which floats above every window
    view->updateCornerRadius();
    _isShowSpeakerViewWindow = true;
    resizeVideoList();
    view->trackAreaClosure = [self = QPointer<MtgUIAudioAndVideoView>(this)](bool inside) {
        if (self) self->onVideoListTrackArea(inside);
    };
    view->updateSpeakerWindowFrame();
    view->setSpeakerName({});
    p_relayoutUnderSpeakerStrip();
    if (_videoCollection) _videoCollection->scroll(CollectionScrollDirection::refresh);
    // The failover notice takes the place while it is shown.
    view->setVisible(!_isShowFailoverWindow);
    // The share exclusion filter is recomputed now that this window may have appeared.
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

void MtgUIAudioAndVideoView::closeSpeakerWindow() {
    if (!_isShowSpeakerViewWindow) return;
    if (_speakerView) {
        _speakerView->hide();
        _speakerView->detach();
    }
    _isShowSpeakerViewWindow = false;
    if (_isShowListWindow) resizeVideoList();  // the list loses the strip
    p_relayoutUnderSpeakerStrip();
}

void MtgUIAudioAndVideoView::p_relayoutUnderSpeakerStrip() {
    // Only the grid branch of layoutCollection reads the strip's 35-point offset, so the other
    // layouts have nothing to redo.
    if (!_videoCollection || _layoutType == floatLayout || _layoutType == linearVert4Layout) return;
    layoutCollection(_layoutType, false);
    _videoCollection->reloadData();
}

void MtgUIAudioAndVideoView::setSpeakerName(const std::vector<AudioUser>& users) {
    if (_speakerView) _speakerView->setSpeakerName(users);
}

void MtgUIAudioAndVideoView::showFailoverWindow() {
    auto* view = failoverView();
    view->detach();
    _isShowFailoverWindow = true;
    // Detached, the failover notice stands alone and the now-speaking strip stays visible;
    // otherwise the notice sits on the meeting window and the strip is hidden while it shows.
    if (videoAreaDetached()) {
        // Stands alone at the screen's top right; the now-speaking strip keeps its place.
        view->isVideolistParent = true;
        if (_isShowSpeakerViewWindow && _speakerView) _speakerView->show();
    } else {
        view->isVideolistParent = false;
        if (_isShowSpeakerViewWindow && _speakerView) _speakerView->hide();
        if (_parent) view->attachTo(_parent->window());
    }
    view->updateFailoverWindowFrame();
    view->show();
}

void MtgUIAudioAndVideoView::closeFailoverWindow() {
    if (_failoverView) {
        _failoverView->hide();
        _failoverView->detach();
    }
    _isShowFailoverWindow = false;
    // Closing the notice gives its place back to the now-speaking strip when that strip is meant
    // to be shown.
    if (_isShowSpeakerViewWindow && _speakerView) _speakerView->show();
}

void MtgUIAudioAndVideoView::layoutCollection(qint64 type, bool reload) {
    if (!_videoCollection || !_parent) return;
    // Three placements are possible: inside the video list window, as a bottom strip in the float
    // layout, or as a grid over the whole parent.
    const int W = _parent->width(), H = _parent->height();
    QWidget* holder = _videoCollection->parentWidget();
    if (type == linearVert4Layout && holder && holder != _parent) {
        // In the video list window: below its top bar (and the now-speaking strip).
        const int t = int(videolist::base(speakerShown()));
        _videoCollection->setGeometry(0, t, holder->width(), std::max(0, holder->height() - t));
    } else if (type == floatLayout) {
        // A strip 16:9 high for a fifth of the width: W = 1000 gives h = 112, so with the toolbar
        // shown in a 700-high parent the strip's top is at 532.
        const double w = W / 5.0;
        const int h = int(w * 9 * 0.0625);
        const int b = _isShowToolbar ? 56 : 0;
        _videoCollection->setGeometry(0, H - b - h, W, h);
        _videoCollection->_layoutWidth = W;
        _videoCollection->scrollView()->canScroll = true;
    } else {
        // The grid starts under the now-speaking strip while the strip lies over the meeting window, as the video
        // list leaves it room: the strip would cover the names at the top of the tiles.
        const int t = _isShowSpeakerViewWindow && _speakerView && !_speakerView->isVideolistParent ? 35 : 0;
        _videoCollection->setGeometry(0, t, W, std::max(0, H - t));
        _videoCollection->scrollView()->canScroll = false;
    }
    // Resizes pass false, so only layout changes rebuild the collection's layout.
    if (reload) _videoCollection->reloadLayout(type);
}

void MtgUIAudioAndVideoView::updateLayout(qint64 type) {
    // _layoutType is stored first, because layoutCollection's helpers and reloadAll's own check
    // read it.
    _layoutType = type;
    layoutCollection(type, true);
    reloadAll(type);
    updateHideButtons();
    // The floating strips follow the layout: the failover notice stands alone in the strip layout.
    if (_isShowSpeakerViewWindow && _speakerView) _speakerView->updateSpeakerWindowFrame();
    if (_isShowFailoverWindow && _failoverView) {
        _failoverView->isVideolistParent = type == linearVert4Layout;
        _failoverView->updateFailoverWindowFrame();
    }
}

void MtgUIAudioAndVideoView::reloadAll(qint64 type) {
    if (!_videoUserArr) return;
    // The fewer-than-7 check reads the stored layout, while the tile refresh below uses the type
    // passed in.
    if (_layoutType == floatLayout && _videoUserArr->size() < 7) layoutCollection(floatLayout, true);
    updateHideButtons();
    if (type == floatLayout) refreshFullViewTile();
    else if (type != linearVert4Layout && !_videoUserArr->empty()) refreshTile(0);
    // Outside the float layout the main view holds no tile.
    if (type != floatLayout && _fullView) detachTileViews(_fullView);
    if (_videoCollection) _videoCollection->reloadData();
}

void MtgUIAudioAndVideoView::insertVideoItem(qint64 i) {
    if (i < 0 || !_videoUserArr || _videoUserArr->empty()) return;
    // List indexes become collection positions: in the float layout, index 3 is position 2. A new
    // item 0 takes over the main view, and the previous first item enters the collection at 0 only
    // when there are at least two items.
    if (_layoutType != floatLayout) {
        insertItems(i);
    } else if (i > 0) {
        insertItems(i - 1);
    } else {
        if (_videoUserArr->size() >= 2) insertItems(0);
        refreshFullViewTile();
    }
}

void MtgUIAudioAndVideoView::insertItems(qint64 position) {
    if (_videoCollection) _videoCollection->reloadData();
    refreshTile(position);
    if (_layoutType == floatLayout && _videoUserArr->size() < 7) layoutCollection(floatLayout, true);
    updateHideButtons();
    updateVideoListWindow();
}

void MtgUIAudioAndVideoView::deleteItems(qint64 position) {
    (void)position;
    if (_layoutType == floatLayout && _videoUserArr && _videoUserArr->size() < 7) layoutCollection(floatLayout, true);
    updateHideButtons();
    if (_videoCollection) _videoCollection->reloadData();
    updateVideoListWindow();
}

void MtgUIAudioAndVideoView::reloadVideoItem(qint64 i) {
    if (i < 0 || !_videoUserArr || _videoUserArr->empty()) return;
    // Same index mapping as insertVideoItem; in the float layout a nonzero index needs more than
    // one item.
    if (_layoutType != floatLayout) reloadItems(i);
    else if (i == 0) refreshFullViewTile();
    else if (_videoUserArr->size() > 1) reloadItems(i - 1);
}

void MtgUIAudioAndVideoView::reloadItems(qint64 position) {
    if (_videoCollection) _videoCollection->reloadData();
    refreshTile(position);
    updateVideoListWindow();
}

void MtgUIAudioAndVideoView::refreshFullViewTile() {
    if (!_fullView || !_videoUserArr) return;
    // With an empty list, the background view is left without tiles.
    if (_videoUserArr->empty()) {
        detachTileViews(_fullView);
        return;
    }
    const VideoItemPtr item = _videoUserArr->front();
    MtgUIVideoNormalView* tile = tileView(item);
    // Tiles of other items are unparented, so only the first item's tile stays in the main view.
    for (auto* other : _fullView->findChildren<MtgUIVideoNormalView*>(Qt::FindDirectChildrenOnly))
        if (other != tile) other->setParent(nullptr);
    if (!tile) return;
    tile->_imageScall = 8;
    item->isFullScreen = true;
    tile->attach(_fullView, true);
    updateTileTitle(item);
    // The identifier pairs the item's uid and source with 0 in the third slot.
    tile->identifierOwn = {item->uid(), item->sourceID, 0};
    p_wireFullViewTile(tile);
    tile->_isReasonCloseLocal = closedByNetwork(*item);
    tile->updateAudioIcon(item->userInfo, audioOpen(item->userInfo));
}

void MtgUIAudioAndVideoView::refreshTile(qint64 p) {
    if (!_videoUserArr) return;
    qint64 i = p;
    if (_layoutType == floatLayout) {
        // Float positions are shifted past the main item: with 3 items, only positions 0 and 1
        // exist, and they map to indexes 1 and 2.
        if (p > qint64(_videoUserArr->size()) - 2) return;
        i = p + 1;
    }
    if (i < 0 || i >= qint64(_videoUserArr->size())) return;
    const VideoItemPtr item = std::as_const(*_videoUserArr)[size_t(i)];
    MtgUIVideoNormalView* tile = tileView(item);
    if (!tile) return;
    tile->_imageScall = 3;
    const VideoItemPtr& first = _videoUserArr->front();
    // The first item's own stream, when its data type is 0, gets a larger scale: 8 for
    // left4Right1, 5 for the six layout, and 8 in the float layout after its main tile is
    // refreshed. Every other tile keeps 3.
    if (first && item->uid() == first->uid() && item->sourceID == first->sourceID && first->dataType == 0) {
        if (_layoutType == left4Right1) tile->_imageScall = 8;
        else if (_layoutType == sixLayout) tile->_imageScall = 5;
        else if (_layoutType == floatLayout) {
            refreshFullViewTile();
            tile->_imageScall = 8;
        }
    }
    item->isFullScreen = false;
    updateTileTitle(item);
    tile->updateAudioIcon(item->userInfo, audioOpen(item->userInfo));
}

void MtgUIAudioAndVideoView::clearData() {
    _layoutType = floatLayout;
    // Everything returns to the float layout, which is also the layout a new meeting starts from.
    if (_videoCollection) _videoCollection->reloadLayout(floatLayout);
    // The placeholder goes without leaving audio only on the local user's behalf (nothing is reopened).
    if (_audioOnlyView) {
        _audioOnlyView->hide();
        _audioOnlyView->setParent(nullptr);
    }
    _isJoinOnlyAudio = false;
    // A missing list is treated like a short one, and the strip is laid out anyway.
    if (!_videoUserArr || _videoUserArr->size() < 7) layoutCollection(floatLayout, true);
    updateHideButtons();
    updateHideButtons();
    if (_videoListWC) {
        // Zero sizes make the list window forget its previous size.
        _videoListWC->oldHeight = 0;
        _videoListWC->oldWidth = 0;
    }
    _isChangeVideoListLayoutTypeByClickBtn = false;
    if (_topBar) _topBar->removeTopBar();
    closeSpeakerWindow();
    closeVideoListWindow(false);
    closeFailoverWindow();
    if (_videoCollection) _videoCollection->reloadData();
}

void MtgUIAudioAndVideoView::updateTileTitle(const VideoItemPtr& item) {
    if (!item || !item->view) return;
    QString name = item->view->name();
    if (const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(item->uid())) {
        // With at most one video stream the display name is used. Otherwise it is the display name
        // plus the matching source's name, for example "A" and "cam" give "A_cam". If no stream
        // matches, the view's own name stays.
        if (user->vctVideoInfo.size() < 2) {
            name = user->displayName;
        } else {
            for (const auto& v : user->vctVideoInfo)
                if (v && v->uid == item->uid() && v->sourceID == item->sourceID)
                    name = user->displayName + "_" + v->sourceName;
        }
    }
    item->view->setName(name);
    item->view->scheduleLayout();
}

bool MtgUIAudioAndVideoView::isCollectionHidden() const {
    // Without a collection, the area reports itself as not hidden.
    return _videoCollection ? _videoCollection->isHidden() : false;
}

void MtgUIAudioAndVideoView::setCollectionHidden(bool hidden) {
    if (_videoCollection) _videoCollection->setHidden(hidden);
}

std::pair<qint64, qint64> MtgUIAudioAndVideoView::visibleRange() {
    // {0, -1} stands for an empty range when there is no collection.
    if (!_videoCollection) return {0, -1};
    return _videoCollection->visibleRange();
}

void MtgUIAudioAndVideoView::onToolbarHiddenOrShow(const QVariant& object) {
    // Only a boolean payload counts. True means the toolbar is hidden, hence the negation. Only
    // the float strip moves, because it keeps 56 points free for the toolbar.
    if (object.metaType().id() != QMetaType::Bool) return;
    _isShowToolbar = !object.toBool();
    if (_layoutType == floatLayout) {
        layoutCollection(floatLayout, false);
        if (_videoCollection) _videoCollection->reloadData();
        updateHideButtons();
    }
}
