// The video area's floating video list window, its hide buttons over the float strip and its audio-only
// placeholder.
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "ui/audioAndVideo/MtgVideoTileParts.h"
#include "ui/toolbar/MtgUIButton.h"
#include "video/MtgVideoKitCalls.h"

using videolist::VideoListBtnType;

namespace {

// Returns the stored value only when the key exists and holds a boolean. A missing key or any
// other type gives `fallback`, so "ShowNowSpeaker" counts as true until something stores it.
bool storedBool(const char* key, bool fallback) {
    const auto v = UserDefaults::standard().object(QString::fromLatin1(key));
    return v && v->is_boolean() ? v->template get<bool>() : fallback;
}

// Each write is followed at once by `synchronize`, so a later `storedBool` reads the new value.
void storeBool(const char* key, bool value) {
    UserDefaults::standard().setBool(QString::fromLatin1(key), value);
    UserDefaults::standard().synchronize();
}

// A missing or non-integer "videoListSelectIndex" reaches `clampSelectIndex` as an empty optional.
// In this file mode 0 is the hide button, mode 1 is the one-tile mode, and other modes come from
// `int(type)`.
int storedMode() {
    const auto v = UserDefaults::standard().object(QStringLiteral("videoListSelectIndex"));
    std::optional<qint64> raw;
    if (v && v->is_number_integer()) raw = v->template get<qint64>();
    return videolist::clampSelectIndex(raw);
}

void storeMode(int mode) {
    UserDefaults::standard().setInteger(QStringLiteral("videoListSelectIndex"), mode);
    UserDefaults::standard().synchronize();
}


// With no primary screen this returns an empty QRect. The frame-placing methods check `isEmpty`
// and then leave the window where it is.
QRect screenRect() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

}  // namespace

// Counts entries that are non-null, not placeholders (`isEmpetyItem`) and whose `dataType` is not
// 1. Example: [tile, placeholder, dataType 1, tile] gives 2. No array gives 0.
int MtgUIAudioAndVideoView::realTileCount() const {
    if (!_videoUserArr) return 0;
    int n = 0;
    for (const auto& t : *_videoUserArr)
        if (t && !t->isEmpetyItem && t->dataType != 1) ++n;
    return n;
}

// ----- geometry of the list window -----

QRectF MtgUIAudioAndVideoView::p_listFrame() const {
    // Takes the window geometry relative to the primary screen's origin and passes it, with the
    // screen height, to `fromScreenRect`. `p_placeListFrame` does the reverse through
    // `toScreenRect`. With no window the result is an empty rect.
    const QRect screen = screenRect();
    if (!_videoListWC) return {};
    const QRect g = _videoListWC->geometry();
    return videolist::fromScreenRect(QRectF(g.x() - screen.x(), g.y() - screen.y(), g.width(), g.height()), screen.height());
}

void MtgUIAudioAndVideoView::p_placeListFrame(const QRectF& frame) {
    if (!_videoListWC) return;
    const QRect screen = screenRect();
    const QRectF r = videolist::toScreenRect(frame, screen.height());
    // x, y and width are rounded, while height is rounded up, so the height is never less than the
    // computed one.
    _videoListWC->placeFrame(QRect(int(std::lround(r.x())) + screen.x(), int(std::lround(r.y())) + screen.y(),
                                   int(std::lround(r.width())), int(std::ceil(r.height()))));
    // A new frame changes the window width, so the top bar is stretched across it and its
    // right-hand buttons are placed again.
    if (_topBar) {
        _topBar->setGeometry(0, 0, _videoListWC->width(), int(videolist::videoListTopBarHeight));
        _topBar->layoutRightButtons();
    }
    // Same spot as `addDragIcon`: 5 px left of the window edge and 25 px above its bottom.
    if (_dragIcon) _dragIcon->move(-5, _videoListWC->height() - 25);
    // The tiles follow the new frame without a data reload.
    layoutCollection(_layoutType, false);
}

// Back in the video area the tiles lie just above the main view, where they were before they left: the views
// the meeting window keeps over the video area (its toolbar above all) stay over them.
void MtgUIAudioAndVideoView::p_stackCollectionAboveFullView() {
    if (!_videoCollection || !_parent) return;
    // `children()` runs bottom first, so the first widget after the full view is the lowest one
    // above it.
    const QObjectList& siblings = _parent->children();  // in stacking order, bottom first
    const qsizetype full = _fullView && _fullView->parentWidget() == _parent ? siblings.indexOf(_fullView.data()) : -1;
    // If the full view is missing or not a child of `_parent`, the collection just goes on top.
    if (full < 0) {
        _videoCollection->raise();
        return;
    }
    for (qsizetype i = full + 1; i < siblings.size(); ++i) {
        auto* above = qobject_cast<QWidget*>(siblings.at(i));
        if (above && above != _videoCollection) {
            _videoCollection->stackUnder(above);
            return;
        }
    }
    // Nothing other than the collection lies above the full view, so raising keeps it above the
    // full view.
    _videoCollection->raise();
}

void MtgUIAudioAndVideoView::p_moveCollectionTo(QWidget* container) {
    if (!_videoCollection) return;
    // Reparenting hides a QWidget, so the collection is shown again. With a null container it
    // stays hidden and parentless.
    _videoCollection->setParent(container);
    if (container) _videoCollection->show();
}

// ----- showing and closing -----

void MtgUIAudioAndVideoView::showVideoListWindow(std::function<void(bool)> closure) {
    const auto& store = MtgEngineMgr::shared();
    // True only when both uids are non-zero and equal, so an unset uid never counts as sharing
    // one's own screen.
    const bool ownShare = store._screenShareInfo.uid != 0 && store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
    if (ownShare && QGuiApplication::platformName() != QLatin1String("xcb")) {
        // Only X11 lets us keep our windows out of the shared picture: the tiles stay hidden instead.
        if (_isShowListWindow || (_videoListWC && _videoListWC->isVisible())) closeVideoListWindow(false);
        if (!isCollectionHidden()) {
            setCollectionHidden(true);
            updateHideButtons();
        }
        return;
    }
    // No real tiles and the now-speaking strip turned off leaves nothing to show. The list closes
    // with the tiles kept hidden.
    const int n = realTileCount();
    if (n == 0 && !storedBool("ShowNowSpeaker", true)) {
        closeVideoListWindow(true);
        return;
    }
    // A second call while the window is visible closes it, so this method toggles the list.
    if (_videoListWC && _videoListWC->isVisible()) {
        closeVideoListWindow(true);
        return;
    }
    // The closure gets false here and true from `closeVideoListWindow`, but only on a close that
    // returns the tiles to the video area.
    CloseVideoListClosure = std::move(closure);
    if (CloseVideoListClosure) CloseVideoListClosure(false);
    _isShowListWindow = true;
    // The window is built once at 256×174 and reused. Its callbacks hold a QPointer to this view,
    // so they do nothing after the view is destroyed.
    if (!_videoListWC) {
        _videoListWC = std::make_unique<MtgUIVideoListWindowController>();
        _videoListWC->resize(256, 174);
        QPointer<MtgUIAudioAndVideoView> self(this);
        _videoListWC->userResized = [self](const QSize&) {
            if (!self) return;
            self->keepVideoListInBounds();
            self->layoutCollection(self->_layoutType, false);
            if (self->_videoCollection) self->_videoCollection->reloadData();
        };
        _videoListWC->userMoved = [self] {
            if (self && self->_isShowListWindow) self->keepVideoListInBounds();
        };
        // These connections use `this` as context, so Qt drops them when this view is destroyed.
        connect(_videoListWC.get(), &FloatingWindow::becameActive, this, [this] { p_videoListBecameMain(); });
        connect(_videoListWC.get(), &FloatingWindow::willClose, this, [this] {
            // The window's own close: the tiles stay hidden.
            if (_isShowListWindow) closeVideoListWindow(true);
        });
    }
    MtgUIVideoListWindowController* w = _videoListWC.get();
    // The move, positioning, attaching and share-filter update run only when the collection isn't
    // already inside the window. A repeated call skips to raising it.
    if (_videoCollection && _videoCollection->parentWidget() != w) {
        p_moveCollectionTo(w);
        positionVideoListWindow();
        if (videoAreaDetached()) w->detach();
        else w->attachTo(MtgEngineMgr::shared().meetingWindow());
        w->setFloatingLevel(true);
        w->show();
        MtgVideoKitCalls::library().updateExcludeShareFilter();
    }
    w->show();
    w->raise();
    w->activateWindow();
    QPointer<MtgUIAudioAndVideoView> self(this);
    // Reassigned on each open, so hovering over the window drives the top bar's auto-hide.
    w->trackAreaClosure = [self](bool inside) {
        if (self) self->onVideoListTrackArea(inside);
    };
    if (isCollectionHidden()) {
        setCollectionHidden(false);
        updateHideButtons();
    }
    // Stored false on open and true on a close that keeps the tiles hidden.
    storeBool("screenShareVideoScreenStatus", false);
    installTopBar(w);
    if (_isShowSpeakerViewWindow) {
        showSpeakerWindow();
        if (_speakerView) {
            _speakerView->show();
            _speakerView->raise();
        }
    }
    if (_topBar) _topBar->setHideButtonVisible(speakerShown());
    // The top bar hides 3 s after opening unless the pointer enters the window, in which case
    // `onVideoListTrackArea` cancels the hide.
    _hideTopBarTimer.start(3000, [self] {
        if (self) self->p_hideVideoListToolBarAction();
    });
    // Laid out for the window's size first, then reloaded so the tiles draw at that size.
    layoutCollection(_layoutType, false);
    if (_videoCollection) _videoCollection->reloadData();
}

void MtgUIAudioAndVideoView::p_videoListBecameMain() {
    auto* w = _videoListWC.get();
    if (!w || !_isShowListWindow) return;
    // When the window becomes active, it is detached or re-attached to the meeting window,
    // following `videoAreaDetached`.
    if (videoAreaDetached()) {
        if (w->isAttached()) w->detach();
        w->show();
    } else if (QWidget* meeting = MtgEngineMgr::shared().meetingWindow()) {
        w->attachTo(meeting);  // again, ordered above it
    }
    MtgVideoKitCalls::library().updateExcludeShareFilter();
    if (_videoCollection) _videoCollection->pageCount();
}

void MtgUIAudioAndVideoView::closeVideoListWindow(bool keepHidden) {
    // Read before the flag is cleared, so closing a list that was not open posts no
    // "closeRightMenu" and skips the share-filter update.
    const bool wasOpen = _isShowListWindow || (_videoListWC && _videoListWC->isVisible());
    _isShowListWindow = false;
    if (_videoCollection && _videoListWC && _videoCollection->parentWidget() == _videoListWC.get()) p_moveCollectionTo(nullptr);
    if (_videoListWC) _videoListWC->hide();
    if (wasOpen) {
        // Queued, so the notification goes out after the current event has been handled.
        QMetaObject::invokeMethod(this, [] { NotificationCenter::defaultCenter().post(QStringLiteral("closeRightMenu")); },
                                  Qt::QueuedConnection);
    }
    // With keepHidden the collection stays parentless and folded. The closure is not called and
    // the strips are not moved back, so the tiles show again only when the list reopens.
    if (keepHidden) {
        if (!isCollectionHidden()) {
            setCollectionHidden(true);
            updateHideButtons();
        }
        storeBool("screenShareVideoScreenStatus", true);
        return;
    }
    if (CloseVideoListClosure) CloseVideoListClosure(true);
    // Returns the tiles to the video area, stacked just above the full view rather than on top.
    if (_videoCollection && _parent && _videoCollection->parentWidget() != _parent) {
        _videoCollection->setParent(_parent);
        p_stackCollectionAboveFullView();  // the arrows and the audio-only placeholder stay above it
        _videoCollection->show();
    }
    layoutCollection(_layoutType, true);
    if (_topBar) _topBar->removeTopBar();
    removeDragIcon();
    // The strips follow the meeting window again.
    QWidget* meeting = _parent ? _parent->window() : nullptr;
    // The now-speaking strip is re-attached to the meeting window with rounded corners and its own
    // frame. It stays hidden while the failover toast is shown.
    if (_isShowSpeakerViewWindow && _speakerView) {
        _speakerView->isVideolistParent = false;
        _speakerView->setFloatingLevel(false);
        _speakerView->detach();
        if (meeting) _speakerView->attachTo(meeting);
        _speakerView->updateCornerRadius();
        _speakerView->updateSpeakerWindowFrame();
        _speakerView->setVisible(!_isShowFailoverWindow);
    }
    if (_isShowFailoverWindow && _failoverView) {
        _failoverView->isVideolistParent = false;
        _failoverView->detach();
        if (meeting) _failoverView->attachTo(meeting);
        _failoverView->updateFailoverWindowFrame();
    }
    // Cleared on close. `positionVideoListWindow` sets them again on the next open.
    if (_videoListWC) {
        _videoListWC->oldHeight = 0;
        _videoListWC->oldWidth = 0;
    }
    if (wasOpen) MtgVideoKitCalls::library().updateExcludeShareFilter();
}

// A visible window is hidden when no real tiles remain and no speaker strip is shown; otherwise it
// is resized. A list that is flagged open but not visible reopens once the count is exactly 1.
void MtgUIAudioAndVideoView::updateVideoListWindow() {
    if (!_videoListWC) return;
    const int n = realTileCount();
    if (_videoListWC->isVisible()) {
        if (n == 0 && !speakerShown()) {
            p_moveCollectionTo(nullptr);
            _videoListWC->hide();
        } else {
            resizeVideoList();
        }
    } else if (_isShowListWindow && n == 1) {
        showVideoListWindow(nullptr);
    }
}

void MtgUIAudioAndVideoView::positionVideoListWindow() {
    if (!_videoListWC) return;
    // Hide mode is kept only while the speaker strip is shown. Otherwise it becomes mode 1, both
    // stored and selected in the top bar.
    int m = storedMode();
    if (m == 0 && !speakerShown()) {
        if (_topBar) _topBar->setSelectedType(1);
        storeMode(1);
        m = 1;
    }
    const int n = realTileCount();
    _listVideoCount = std::min(n, videolist::kMostTiles);
    // Zero real tiles folds the collection and fixes the window's size with no drag icon; any
    // tiles unfold it.
    if (n > 0 && isCollectionHidden()) {
        setCollectionHidden(false);
        updateHideButtons();
    } else if (n == 0 && !isCollectionHidden()) {
        setCollectionHidden(true);
        updateHideButtons();
        _videoListWC->resizable = false;
        removeDragIcon();
    }
    auto& defaults = MtgUserDefaultUtils::shared();
    // The stored one-mode size, after `clampOneFrame`, feeds `firstSize`. When nothing is stored
    // in mode 1, the computed size is registered below.
    const auto stored = videolist::clampOneFrame(defaults.videoListOneFrame(), speakerShown());
    const QSizeF size = videolist::firstSize(m, n, _videoListWC->width(), stored, speakerShown());
    _videoListLayoutType = VideoListBtnType(m);
    if (_videoCollection) _videoCollection->_listVideoOne = m == 1;
    if (m == 1) {
        if (!stored) defaults.registerVideoListOneFrame(size.width(), size.height());
        _videoListWC->resizable = true;
        addDragIcon();
    } else {
        _videoListWC->resizable = false;
    }
    const QRect screen = screenRect();
    if (!screen.isEmpty()) {
        // Placed from `firstFrame`, and the size is remembered as `oldHeight`/`oldWidth` for the
        // next `topEdgeFrame`.
        p_placeListFrame(videolist::firstFrame(screen.width(), size));
        _videoListWC->oldHeight = size.height();
        _videoListWC->oldWidth = size.width();
    }
    _videoListWC->setFloatingLevel(true);
}

// Sizes the open list from its mode and tile count, keeping it anchored through `topEdgeFrame`
// with the previous height.
void MtgUIAudioAndVideoView::resizeVideoList() {
    // A closed list keeps its size (a hidden window's width would overwrite the stored one-mode size).
    if (!_videoListWC || !_videoListWC->isVisible()) return;
    const int n = realTileCount();
    _listVideoCount = std::min(n, videolist::kMostTiles);
    const int mode = int(_videoListLayoutType);
    // `resizeVideoListForOne` sets this flag, so the first resize that follows in mode 1 is
    // skipped and the chosen one-mode size is kept.
    if (mode == 1 && _isChangeVideoListLayoutTypeByClickBtn) {
        _isChangeVideoListLayoutTypeByClickBtn = false;
        return;
    }
    bool shown = true;
    // Only in this layout does visibility depend on the count and mode. Example: 3 tiles in mode 0
    // gives shown = false and folds the collection. In other layouts `shown` stays true.
    if (_layoutType == mtgvideo::linearVert4Layout) {
        shown = n > 0 && mode != 0;
        if (shown && isCollectionHidden()) {
            setCollectionHidden(false);
            updateHideButtons();
        } else if (!shown && !isCollectionHidden()) {
            setCollectionHidden(true);
            updateHideButtons();
        }
    }
    const QSizeF size = videolist::resizeSize(mode, n, _videoListWC->width(), speakerShown(), shown);
    // Mode 1 with tiles shown stores the size as the one-mode frame and allows dragging. Otherwise
    // the size is fixed, the count reads 1 in mode 1, and it reads 0 in mode 0 (below).
    if (mode == 1 && shown) {
        MtgUserDefaultUtils::shared().setVideoListOneFrame(size.width(), size.height());
        _videoListWC->resizable = true;
        addDragIcon();
    } else {
        if (mode == 1) _listVideoCount = 1;
        _videoListWC->resizable = false;
        removeDragIcon();
    }
    if (mode == 0) _listVideoCount = 0;
    const QRect screen = screenRect();
    if (!screen.isEmpty())
        p_placeListFrame(videolist::topEdgeFrame(p_listFrame(), _videoListWC->oldHeight, size, screen.width()));
    _videoListWC->oldHeight = size.height();
    _videoListWC->oldWidth = size.width();
    _isChangeVideoListLayoutTypeByClickBtn = false;
}

void MtgUIAudioAndVideoView::resizeVideoListForOne() {
    if (!_videoListWC) return;
    const auto stored = videolist::clampOneFrame(MtgUserDefaultUtils::shared().videoListOneFrame(), speakerShown());
    // Without a stored one-mode frame, the current width is kept with height
    // `base(speakerShown())`.
    QSizeF size = stored ? *stored : QSizeF(_videoListWC->width(), videolist::base(speakerShown()));
    const int n = realTileCount();
    if (n > 0 && isCollectionHidden()) {
        setCollectionHidden(false);
        updateHideButtons();
    } else if (n == 0) {
        if (!isCollectionHidden()) {
            setCollectionHidden(true);
            updateHideButtons();
        }
        size.setHeight(videolist::base(speakerShown()));
    }
    // Makes the next `resizeVideoList` in mode 1 return early, so this size isn't replaced.
    _isChangeVideoListLayoutTypeByClickBtn = true;
    const QRect screen = screenRect();
    if (!screen.isEmpty())
        p_placeListFrame(videolist::topEdgeFrame(p_listFrame(), _videoListWC->oldHeight, size, screen.width()));
    _videoListWC->oldHeight = size.height();
    _videoListWC->oldWidth = size.width();
    _videoListWC->resizable = n > 0;
    addDragIcon();
}

void MtgUIAudioAndVideoView::keepVideoListInBounds() {
    if (!_videoListWC) return;
    const QRect screen = screenRect();
    if (screen.isEmpty()) return;
    QRectF bounds(0, 0, screen.width(), screen.height());
    // An attached window is kept within its parent's frame, converted the same way as
    // `p_listFrame`. A free window is kept within the whole screen.
    if (QWidget* p = _videoListWC->attachedParent()) {
        const QRect g = p->frameGeometry();
        bounds = videolist::fromScreenRect(QRectF(g.x() - screen.x(), g.y() - screen.y(), g.width(), g.height()), screen.height());
    }
    const QRectF now = p_listFrame();
    const QRectF fixed = videolist::keepInBounds(now, bounds);
    // The frame is placed again only if `keepInBounds` changed it, which avoids a re-layout on
    // each move inside the bounds.
    if (fixed != now) p_placeListFrame(fixed);
}

// ----- top bar and drag icon -----

void MtgUIAudioAndVideoView::installTopBar(QWidget* contentView) {
    // The bar is created once. It is rebuilt only when it moves to another content view: old parts
    // removed, buttons created, full width, `videoListTopBarHeight` high.
    if (!_topBar) _topBar = new MtgUIVideoListTopBar();
    if (_topBar->parentWidget() != contentView) {
        _topBar->removeTopBar();
        _topBar->setParent(contentView);
        _topBar->setGeometry(0, 0, contentView->width(), int(videolist::videoListTopBarHeight));
        _topBar->createButtons(_topBar);
        _topBar->show();
    }
    _topBar->raise();
    // Each install selects the stored mode again and points the bar's buttons at this view through
    // a QPointer.
    _topBar->setSelectedType(storedMode());
    QPointer<MtgUIAudioAndVideoView> self(this);
    _topBar->closure = [self](VideoListBtnType type) {
        if (self) self->onVideoListTopBarButton(type);
    };
}

void MtgUIAudioAndVideoView::addDragIcon() {
    // Only while the list is open. The label is made once with the window as parent and ignores
    // the mouse, so drags at that corner reach the window.
    if (!_isShowListWindow || !_videoListWC) return;
    if (!_dragIcon) {
        _dragIcon = new QLabel(_videoListWC.get());
        _dragIcon->setObjectName(QStringLiteral("videoListDragIcon"));
        _dragIcon->setPixmap(quilloImage(QStringLiteral("ovui_videolist_drag")));
        _dragIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _dragIcon->setParent(_videoListWC.get());
    _dragIcon->setGeometry(-5, _videoListWC->height() - 25, 30, 30);
    _dragIcon->raise();
    _dragIcon->show();
}

void MtgUIAudioAndVideoView::removeDragIcon() {
    // Only hidden, so a later `addDragIcon` reuses the same label.
    if (_dragIcon) _dragIcon->hide();
}

void MtgUIAudioAndVideoView::onVideoListTopBarButton(VideoListBtnType type) {
    // Lays the tiles out for the new list size, then reloads them through `reloadAll`.
    const auto relayout = [this] {
        layoutCollection(_layoutType, false);
        reloadAll(_layoutType);
    };
    switch (type) {
    // Hide folds the tiles, resizes to hide mode, disables the scroll arrows and stores mode 0.
    case VideoListBtnType::hide:
        if (_videoCollection) _videoCollection->_listVideoOne = false;
        if (!isCollectionHidden()) {
            setCollectionHidden(true);
            updateHideButtons();
        }
        _videoListLayoutType = type;
        resizeVideoList();
        if (_topBar) _topBar->setUpDownEnabled(false, false);
        relayout();
        storeMode(0);
        break;
    case VideoListBtnType::one:
    case VideoListBtnType::normal:
        if (_videoCollection) _videoCollection->_listVideoOne = type == VideoListBtnType::one;
        if (isCollectionHidden()) {
            setCollectionHidden(false);
            updateHideButtons();
        }
        _videoListLayoutType = type;
        // One mode takes its stored frame; normal mode sizes from the tile count. The chosen type
        // is stored for the next open.
        if (type == VideoListBtnType::one) resizeVideoListForOne();
        else resizeVideoList();
        relayout();
        storeMode(int(type));
        break;
    // The arrows only scroll the collection; the mode and size stay as they are.
    case VideoListBtnType::up:
        if (_videoCollection) _videoCollection->scroll(CollectionScrollDirection::up);
        break;
    case VideoListBtnType::down:
        if (_videoCollection) _videoCollection->scroll(CollectionScrollDirection::down);
        break;
    }
}

void MtgUIAudioAndVideoView::onVideoListTrackArea(bool inside) {
    // Entering shows the bar and cancels a pending hide. Leaving restarts the 3 s countdown to
    // hiding it.
    _hideTopBarTimer.stop();
    if (inside) {
        if (_topBar) _topBar->show();
        return;
    }
    QPointer<MtgUIAudioAndVideoView> self(this);
    _hideTopBarTimer.start(3000, [self] {
        if (self) self->p_hideVideoListToolBarAction();
    });
}

void MtgUIAudioAndVideoView::p_hideVideoListToolBarAction() {
    if (_topBar) _topBar->hide();
}

// ----- hide buttons -----

void MtgUIAudioAndVideoView::setupHideButtons() {
    if (!_parent) return;
    // Tags 0, 1 and 2 are left, middle and right. The middle one reads down while the tiles show
    // and up while they are folded.
    static const char* const images[3] = {"ovui_video_hide_btn_left_normal", "ovui_video_hide_btn_down_normal",
                                          "ovui_video_hide_btn_right_normal"};
    for (int tag = 0; tag < 3; ++tag) {
        // Deleting a null QPointer target does nothing, so a repeated setup replaces the three
        // buttons without leaking the old ones.
        delete _hideBtns[size_t(tag)].data();
        auto* b = new MtgUIButton(_parent);
        b->setObjectName(QStringLiteral("videoHideBtn%1").arg(tag));
        b->setImageNamed(QString::fromLatin1(images[tag]));
        b->setFocusPolicy(Qt::NoFocus);
        b->addTrackArea();
        QPointer<MtgUIAudioAndVideoView> self(this);
        b->trackAreaBlock = [self, b, tag](bool inside) {
            if (!self) return;
            const bool hidden = self->isCollectionHidden();
            static const char* const names[3] = {"left", "", "right"};
            // Hover swaps each image between its hover and normal variant. The middle button's
            // direction is read at hover time, so it matches the current fold state.
            const QString dir = tag == 1 ? (hidden ? "up" : "down") : QString::fromLatin1(names[tag]);
            b->setImageNamed(QStringLiteral("ovui_video_hide_btn_%1_%2").arg(dir, inside ? "hover" : "normal"));
        };
        connect(b, &QPushButton::clicked, this, [this, tag] { p_hideBtnsClick(tag); });
        b->hide();
        _hideBtns[size_t(tag)] = b;
    }
    if (!_videoCollection) return;
    QPointer<MtgUIAudioAndVideoView> self(this);
    // The collection reports whether it can scroll left or right. The side buttons are enabled or
    // disabled and use the disabled image to match.
    _videoCollection->enableToScorll = [self](bool left, bool right) {
        if (!self || !self->_hideBtns[0] || !self->_hideBtns[2]) return;
        self->_hideBtns[0]->setEnabled(left);
        self->_hideBtns[0]->setImageNamed(left ? "ovui_video_hide_btn_left_normal" : "ovui_video_hide_btn_left_disable");
        self->_hideBtns[2]->setEnabled(right);
        self->_hideBtns[2]->setImageNamed(right ? "ovui_video_hide_btn_right_normal" : "ovui_video_hide_btn_right_disable");
    };
    _videoCollection->lineEnableToScorll = [self](bool up, bool down) {
        // Up/down scroll state reaches the list's top bar only while the list window is open.
        if (self && self->_isShowListWindow && self->_topBar) self->_topBar->setUpDownEnabled(up, down);
    };
}

void MtgUIAudioAndVideoView::updateHideButtons() {
    if (!_hideBtns[0] || !_hideBtns[1] || !_hideBtns[2]) return;
    const qint64 count = _videoUserArr ? qint64(_videoUserArr->size()) : 0;
    // The buttons show only in the float layout, with more than one entry, not in audio-only mode
    // and with the collection inside the video area. Otherwise all three are hidden.
    if (_layoutType != mtgvideo::floatLayout || count <= 1 || _isJoinOnlyAudio || !_videoCollection ||
        _videoCollection->parentWidget() != _parent) {
        for (auto& b : _hideBtns) if (b) b->hide();
        return;
    }
    // A missing image falls back to 40×16.
    const QSize image = quilloImage(QStringLiteral("ovui_video_hide_btn_up_normal")).size().isEmpty()
                            ? QSize(40, 16)
                            : quilloImage(QStringLiteral("ovui_video_hide_btn_up_normal")).deviceIndependentSize().toSize();
    const bool hidden = isCollectionHidden();
    for (auto& b : _hideBtns) b->resize(image);
    _hideBtns[1]->show();
    _hideBtns[0]->setVisible(!hidden);
    _hideBtns[2]->setVisible(!hidden);
    if (hidden) {
        // A folded strip leaves only the middle button at the left edge, above the 56 px toolbar
        // when it shows. Example: parent 600 high, image 16 gives y = 600 − 56 − 16 = 528.
        const int bottom = _isShowToolbar ? 56 : 0;
        _hideBtns[1]->move(0, _parent->height() - bottom - image.height());
        _hideBtns[1]->setImageNamed(QStringLiteral("ovui_video_hide_btn_up_normal"));
    } else {
        _hideBtns[1]->setImageNamed(QStringLiteral("ovui_video_hide_btn_down_normal"));
        const int y = _videoCollection->y() - image.height();
        // Unfolded, the three buttons sit in a row just above the strip's top, at x = 0, w and 2w.
        for (int i = 0; i < 3; ++i) _hideBtns[size_t(i)]->move(i * image.width(), y);
        // Makes the collection report its left/right state through `enableToScorll` again.
        _videoCollection->scroll(CollectionScrollDirection::refresh);  // the left and right states
    }
    for (auto& b : _hideBtns) b->raise();
}

void MtgUIAudioAndVideoView::p_hideBtnsClick(int tag) {
    if (!_videoCollection) return;
    if (tag == 0 || tag == 2) {
        _videoCollection->scroll(tag == 0 ? CollectionScrollDirection::left : CollectionScrollDirection::right);
        return;
    }
    if (tag != 1) return;
    const bool willShow = isCollectionHidden();
    // A 0.2 s push: from the bottom as the strip comes, towards it as it goes.
    const QRect end = _videoCollection->geometry();
    setCollectionHidden(!willShow);
    if (willShow) {
        // The strip slides up from one strip height lower to its resting place over 200 ms. The
        // animation is parented to the collection and deletes itself when it stops.
        auto* anim = new QPropertyAnimation(_videoCollection.data(), "pos", _videoCollection);
        anim->setDuration(200);
        anim->setStartValue(QPoint(end.x(), end.y() + end.height()));
        anim->setEndValue(end.topLeft());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    updateHideButtons();
    // The fold is reported only here, after a user click.
    if (const auto report = collectionFoldedByUser) report();
}

// ----- audio-only placeholder -----

void MtgUIAudioAndVideoView::showAudioOnlyView() {
    // The view is created once. Its exit action removes it through a QPointer, so nothing happens
    // after this view is gone.
    if (!_audioOnlyView) {
        _audioOnlyView = new MtgUIAudioOnlyView();
        QPointer<MtgUIAudioAndVideoView> self(this);
        _audioOnlyView->onExit = [self] {
            if (self) self->removeAudioOnlyView();
        };
    }
    // It covers the whole video area and is raised above the tiles and buttons.
    if (_parent && _audioOnlyView->parentWidget() != _parent) _audioOnlyView->setParent(_parent);
    if (_parent) _audioOnlyView->setGeometry(_parent->rect());
    _audioOnlyView->raise();
    _audioOnlyView->show();
}

void MtgUIAudioAndVideoView::removeAudioOnlyView() {
    if (_audioOnlyView) {
        _audioOnlyView->hide();
        // Detached as well as hidden, so it no longer sits among `_parent`'s children.
        _audioOnlyView->setParent(nullptr);
    }
    _isJoinOnlyAudio = false;
    // Back from audio-only in the float layout with fewer than 7 entries, the collection is laid
    // out with type 0 and reloaded.
    if (_layoutType == mtgvideo::floatLayout && _videoUserArr && _videoUserArr->size() < 7) layoutCollection(0, true);
    updateHideButtons();
    if (exitAudioOnlyByLocal) exitAudioOnlyByLocal();
}
