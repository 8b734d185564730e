// The video controller's poor-network handling and audio-only mode, its shared-screen and whiteboard tiles,
// and its full-screen, join and host hooks.
#include <QApplication>
#include <functional>
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qevent.h>
#include <QWidget>
#include <QWindow>

#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoLayout.h"

namespace {

// Tags the log lines of this file with its path.
const char kFile[] = "quillo/src/video/MtgUIAudioAndVideoNetwork.cpp";

// True only when both uids are nonzero and equal, so before the local uid or a sharer is known,
// nobody counts as sharing.
bool selfIsSharing() {
    const auto& store = MtgEngineMgr::shared();
    return store._screenShareInfo.uid != 0 && store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
}

// A zero uid counts as unset on every side, so with no local uid this is false even if the host or
// presenter uid is also zero.
bool selfIsHostOrPresenter() {
    const auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid;
    if (self == 0) return false;
    return (store._hostUid != 0 && store._hostUid == self) || (store._presenterUid != 0 && store._presenterUid == self);
}

// The tile of the local-video list at `i`, or none once the list shrank below it.
VideoItemPtr localTileAt(qint64 i) {
    const auto& local = *MtgEngineMgr::shared()._localVideoItemArr;
    if (i < 0 || i >= qint64(local.size())) return nullptr;
    return std::as_const(local)[size_t(i)];
}

// Any missing or non-boolean stored value counts as false; p_showLinearVert4 uses this to choose
// between hiding the collection and showing the video list window.
bool screenShareVideoScreenStatus() {
    const auto v = MtgUserDefaultUtils::shared().store().object(rawValue(MtgUserDefaultKey::userDefaultKeyScreenShareVideoScreenStatus));
    return v && v->is_boolean() && v->template get<bool>();
}

// Hears the application's top-level windows: reports the meeting window's full-screen changes and, while the
// local user shares the screen, refreshes the share's exclusion list once per main-loop turn after any of our
// windows was shown, hidden or re-parented (so a window no caller refreshed for never shows in the share).
class FullScreenWatcher : public QObject {
public:
    // `owner` is not owned and must outlive the filter; `refresh` is the call that updates the
    // share's exclusion filter.
    FullScreenWatcher(MtgUIAudioAndVideoImpl* owner, std::function<void()> refresh)
        : _owner(owner), _refresh(std::move(refresh)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only these events matter; the type is read before anything of `watched`, which for other events may be
        // any object of the process (WebEngine's included) or one being destroyed.
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::ParentChange &&
            type != QEvent::WindowStateChange)
            return false;
        // Skips non-widget objects such as bare QWindows; the static_cast below is valid only
        // after this check.
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        // Only top-level windows count, and only while sharing. `_pending` folds a burst into one
        // queued refresh: five windows shown in one turn queue a single call. The queued lambda
        // checks sharing again because the share may have ended before it runs.
        if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::ParentChange) && w->isWindow() &&
            selfIsSharing() && !_pending) {
            _pending = true;
            QMetaObject::invokeMethod(this, [this] {
                _pending = false;
                if (selfIsSharing()) _refresh();
            }, Qt::QueuedConnection);
        }
        // The full-screen part looks only at window-state changes of top-level windows.
        if (type != QEvent::WindowStateChange || !w->isWindow()) return false;
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the full-screen bit is compared, so a change such as maximising that leaves this
        // bit as it was is ignored. The owner gets the window's objectName, which it matches
        // against "meetingWindow".
        const bool was = change->oldState() & Qt::WindowFullScreen;
        const bool is = w->windowState() & Qt::WindowFullScreen;
        if (was == is) return false;
        if (is) _owner->p_ncWindwoDidFull(w->objectName());
        else _owner->p_ncWindwoDidExitFull(w->objectName());
        // Always false, so every event still reaches its target.
        return false;
    }

private:
    // Not owned.
    MtgUIAudioAndVideoImpl* _owner;
    std::function<void()> _refresh;
    // True from the moment a refresh is queued until it runs.
    bool _pending = false;
};

}  // namespace

// ----- poor network -----

void MtgUIAudioAndVideoImpl::onNetworkQualitySend(qint64 quality) {
    // Here quality above 1 counts as good and resets both counters; 1 or below counts as poor.
    if (quality > 1) {
        _netSentCount = 0;
        _netSentPoorTimes = 0;
        return;
    }
    ++_netSentCount;
    ++_netSentPoorTimes;
    // `_netSentCount` wraps at 20, so the tip shows on the 15th poor report, then the 35th, the
    // 55th, and so on.
    if (_netSentCount == 20) {
        _netSentCount = 0;
    } else if (_netSentCount == 15) {
        // While sharing, the poor-times counter is reset at each tip, so it climbs to at most 20
        // and the close step at 30 is never reached.
        if (selfIsSharing()) {
            _netSentPoorTimes = 0;
            _calls.showTip(QStringLiteral("poorNetwork"), 5);
        } else {
            _calls.showTip(QStringLiteral("poorNetworkPauseLocalVideo"), 5);
        }
    }
    // After a close at 30 the counter runs on to 35 and restarts, so the next close needs 30 more
    // poor reports.
    if (_netSentPoorTimes == 35) {
        _netSentPoorTimes = 0;
        return;
    }
    if (_netSentPoorTimes != 30) return;
    p_closeStepForPoorSend();
}

// Closes each local camera whose entry in the self user's video info is enabled and that is not in
// the live layout. Any skipped camera resets `_netSentPoorTimes`, even when another camera is
// closed. The count is taken once, and localTileAt returns null if the list shrinks during the
// loop.
void MtgUIAudioAndVideoImpl::p_closeStepForPoorSend() {
    auto& store = MtgEngineMgr::shared();
    const qint64 count = qint64(store._localVideoItemArr->size());
    if (count == 0) {
        _netSentPoorTimes = 0;
        return;
    }
    bool closed = false;
    for (qint64 i = 0; i < count; ++i) {
        const VideoItemPtr item = localTileAt(i);
        if (!item) continue;
        const auto& self = store._selfUser;
        // A missing self user, or one without the audio-enable status bit, closes no camera.
        if (!self || !(self->status & qint64(MtgUIUserStatus::meetingUserStatusAudioEnable))) {
            _netSentPoorTimes = 0;
            continue;
        }
        MtgUIUserVideoPtr entry;
        // If two entries share a sourceID, the last one wins.
        for (const auto& v : self->vctVideoInfo)
            if (v && v->sourceID == item->sourceID) entry = v;
        if (!entry || !(entry->status & qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable)) ||
            MtgLiveMgr::shared().isLocalSourceInLiveLayout(item->sourceID)) {
            _netSentPoorTimes = 0;
            continue;
        }
        _calls.closeLocalVideo(item, 1);
        closed = true;
    }
    // One tip for all the cameras closed; if none was closed, counting starts over.
    if (closed) _calls.showTip(QStringLiteral("poorNetworkCloseLocalVideo"), 3);
    else _netSentPoorTimes = 0;
}

// The receive side treats quality above 2 as good, a looser bar than the send side's 1, and resets
// all three counters.
void MtgUIAudioAndVideoImpl::onNetworkQualityRecv(qint64 quality) {
    if (quality > 2) {
        _netRecvCount = 0;
        _netRecvPoorTimes = 0;
        _netRecvPoorToAudio = 0;
        return;
    }
    // While in audio-only mode the tip counter is held at 0, so no receive tip shows there.
    if (!_isJoinAudioOnly) ++_netRecvCount;
    else _netRecvCount = 0;
    auto* area = _videoSortModule.area();
    // Exactly one of the two staged counters grows per poor report: `_netRecvPoorTimes` while the
    // collection is shown, `_netRecvPoorToAudio` while it is hidden. Each report resets the other
    // one.
    if (area->isCollectionHidden()) {
        _netRecvPoorTimes = 0;
        if (!_isJoinAudioOnly) ++_netRecvPoorToAudio;
    } else {
        ++_netRecvPoorTimes;
        _netRecvPoorToAudio = 0;
    }
    // Same wrap as on the send side: the tip shows on the 15th poor report of each run of 20.
    if (_netRecvCount == 20) _netRecvCount = 0;
    else if (_netRecvCount == 15) _calls.showTip(QStringLiteral("poorNetworkPauseReceiveVideo"), 5);

    // First stage, after 30 poor reports with the collection shown. Host and presenter only get a
    // reset. In float layout the collection is hidden, so later reports count toward the second
    // stage; any other layout goes straight to the audio-only step. An early return here also
    // skips the second stage's check.
    if (_netRecvPoorTimes == 30) {
        if (selfIsHostOrPresenter()) {
            _netRecvPoorTimes = 0;
            return;
        }
        if (_videoSortModule._videoLayout == mtgvideo::floatLayout) _videoSortModule.hideCollectionIfShown();
        else p_switchToAudioOnlyStep(false);
    }
    // Second stage, after 30 poor reports with the collection hidden outside audio-only mode.
    if (_netRecvPoorToAudio == 30) {
        if (selfIsHostOrPresenter()) {
            _netRecvPoorToAudio = 0;
            return;
        }
        p_switchToAudioOnlyStep(true);
    }
}

// With no local tiles nothing happens, and with `resetToAudio` set `_netRecvPoorToAudio` then
// stays at 30. p_joinOnlyAudio returns early once the flag is set, so later cameras in the loop
// add nothing.
void MtgUIAudioAndVideoImpl::p_switchToAudioOnlyStep(bool resetToAudio) {
    const qint64 count = qint64(MtgEngineMgr::shared()._localVideoItemArr->size());
    bool tipShown = false;
    for (qint64 i = 0; i < count; ++i) {
        const VideoItemPtr item = localTileAt(i);
        if (!item) continue;
        // The reset comes before the live-layout and share checks, so the counter restarts even
        // when every camera is skipped.
        if (resetToAudio) _netRecvPoorToAudio = 0;
        if (MtgLiveMgr::shared().isLocalSourceInLiveLayout(item->sourceID)) continue;
        if (selfIsSharing()) {
            MtgLogLocal::debug(QStringLiteral("[app],i'm share screen,so not join only audio"));
            continue;
        }
        p_joinOnlyAudio();
        // One tip per step, however many cameras the step handles.
        if (!tipShown) _calls.showTip(QStringLiteral("poorNetworkToAudioOnly"), 3);
        tipShown = true;
    }
}

// ----- audio-only mode -----

void MtgUIAudioAndVideoImpl::p_joinOnlyAudio() {
    // Host and presenter never enter audio-only mode; the flag makes a second call return at once.
    if (selfIsHostOrPresenter() || _isJoinAudioOnly) return;
    _isJoinAudioOnly = true;
    p_applyAudioOnly(true);
}

// With `checkWhiteboard` set and a whiteboard present, the audio-only view is not shown, but the
// tiles are still handled. The local camera's tile (dataType 0 with the self uid) is closed, and
// every other tile is unsubscribed.
void MtgUIAudioAndVideoImpl::p_applyAudioOnly(bool checkWhiteboard) {
    if (!checkWhiteboard || !MtgEngineMgr::shared()._whiteBoardInfo.isExist) {
        auto* area = _videoSortModule.area();
        area->showAudioOnlyView();
        area->_isJoinOnlyAudio = true;
        area->updateHideButtons();
        p_notifyJoinOnlyAuido(true);
    }
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    const qint64 count = qint64(_videoSortModule._videoItemArr.size());
    for (qint64 i = 0; i < count; ++i) {
        // The count was taken before the loop, so the size is checked again on each pass.
        if (i >= qint64(_videoSortModule._videoItemArr.size())) break;  // the list shrank meanwhile
        const VideoItemPtr item = std::as_const(_videoSortModule._videoItemArr)[size_t(i)];
        if (!item) continue;
        if (item->dataType == 0 && self != 0 && item->uid() == self) _calls.closeLocalVideo(item, 1);
        else p_unsubscribeStream(item);
    }
}

// Runs after a whiteboard tile is removed: it applies audio-only mode again without the whiteboard
// check, so the view comes back and the tiles are closed or unsubscribed once more.
void MtgUIAudioAndVideoImpl::p_restoreAudioOnlyView() {
    if (!_isJoinAudioOnly) return;
    p_applyAudioOnly(false);
}

// Local video is recovered before the flag clears. The audio-only view is not removed here.
void MtgUIAudioAndVideoImpl::p_exitAudioOnlyByLocal() {
    _calls.recoverLocalVideo();
    _isJoinAudioOnly = false;
    p_notifyJoinOnlyAuido(false);
}

void MtgUIAudioAndVideoImpl::p_notifyJoinOnlyAuido(bool joinOnlyAuido) {
    MtgLogLocal::info(QStringLiteral("[app],%1,p_notifyJoinOnlyAuido(joinOnlyAuido:),joinOnlyAuido=%2")
                          .arg(QLatin1String(kFile), joinOnlyAuido ? "true" : "false"));
    // A delegate that is already gone is skipped without notice.
    if (auto d = _delegate.lock()) d->p_notifyJoinOnlyAuido(joinOnlyAuido);
}

// ----- shared screen and whiteboard tiles -----

void MtgUIAudioAndVideoImpl::p_registerShareObservers() {
    auto& nc = NotificationCenter::defaultCenter();
    using Handler = void (MtgUIAudioAndVideoImpl::*)(qint64, qint64, const QString&);
    // Binds the share kind (1 for the screen, 2 for the whiteboard) and the default source id to
    // each notification. The `source` literals live for the whole program, so capturing the
    // pointer is sound.
    const auto on = [this, &nc](const char* name, qint64 kind, const char* source, Handler handler) {
        nc.observe(this, QString::fromLatin1(name), [this, kind, source, handler](const MtgNotification& n) {
            p_onShareNotification(n.userInfo, kind, QString::fromLatin1(source), handler);
        });
    };
    on(MtgUIEvent::onScreenShareStart, 1, "screen-default", &MtgUIAudioAndVideoImpl::addShareTile);
    on(MtgUIEvent::onScreenShareStop, 1, "screen-default", &MtgUIAudioAndVideoImpl::removeShareTile);
    on(MtgUIEvent::showWhiteBoard, 2, "whiteboard-default", &MtgUIAudioAndVideoImpl::addShareTile);
    nc.observe(this, QString::fromLatin1(MtgUIEvent::hideWhiteBoard), [this](const MtgNotification&) { p_onHideWhiteBoard(); });
    nc.observe(this, QString::fromLatin1(MtgUIEvent::onAddWhiteBoard), [this](const MtgNotification&) { p_onAddWhiteBoard(); });
    // The meeting window's full screen, from its window-state changes.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        _fullScreenWatcher = std::make_unique<FullScreenWatcher>(this, [this] { _calls.updateExcludeShareFilter(); });
        app->installEventFilter(_fullScreenWatcher.get());
    }
}

// The uid is read only from an integer variant. A string such as "42", a double or a missing key
// leaves 0, and the handler still runs with 0.
void MtgUIAudioAndVideoImpl::p_onShareNotification(const QVariantMap& userInfo, qint64 dataType, const QString& sourceID,
                                                   void (MtgUIAudioAndVideoImpl::*handler)(qint64, qint64, const QString&)) {
    qint64 uid = 0;
    const QVariant v = userInfo.value(QStringLiteral("uid"));
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        uid = v.toLongLong();
        break;
    default: break;
    }
    (this->*handler)(dataType, uid, sourceID);
}

void MtgUIAudioAndVideoImpl::addShareTile(qint64 dataType, qint64 uid, const QString& sourceID) {
    auto& store = MtgEngineMgr::shared();
    auto& sorter = _videoSortModule;
    // The whiteboard tile gets a fresh user object and is registered under that object's uid. In
    // float layout the collection is hidden once the tile is in.
    if (dataType == 2) {
        if (sorter.findItem(uid, sourceID, 2)) return;
        sorter.noteFoldBeforeShare();
        auto item = std::make_shared<VideoItem>(std::make_shared<MtgUIUser>(), sourceID, 2);
        sorter.onAddVideoPermission(item->uid(), sourceID, item, _syncLayout);
        if (sorter._videoLayout == mtgvideo::floatLayout && !sorter.area()->isCollectionHidden())
            sorter.hideCollectionIfShown();
        return;
    }
    // Kinds other than 1 and 2 are ignored.
    if (dataType != 1) return;
    const MtgUIUserPtr user = store.userForUid(uid);
    if (!user) {
        // A sharer we do not know of yet gets no tile: the tile would carry nobody's name and uid.
        MtgLogLocal::info(QStringLiteral("[app],%1,addShareTile(dataType:uid:sourceID:),unknown sharer,uid=%2")
                              .arg(QLatin1String(kFile)).arg(uid));
        return;
    }
    if (sorter.findItem(uid, sourceID, 1)) return;  // one shared-screen tile per sharer
    sorter.noteFoldBeforeShare();
    auto item = std::make_shared<VideoItem>(user, sourceID, 1);
    // The layout and its fixed flag are recorded before the tile is added, so removeShareTile can
    // pick the layout to return to.
    sorter._videoLayoutBeforeScreenShare = sorter._videoLayout;
    sorter._bFixLayoutBeforeScreenShare = sorter._bFixLayout;
    sorter.onAddVideoPermission(uid, sourceID, item, _syncLayout);
    if (sorter._videoLayout == mtgvideo::floatLayout && !sorter.area()->isCollectionHidden())
        sorter.hideCollectionIfShown();
    const bool selfSharing = store._selfUid != 0 && uid == store._selfUid;
    // A full-screen meeting window or a share by the local user uses the linear vertical layout
    // and clears the layout kept during sync. Otherwise the float layout is used.
    if (store.meetingWindowIsFullScreen || selfSharing) {
        sorter.saveLayoutBeforeFullScreenShare();
        sorter._videoSyncLayoutDuringScreenShare = 0;
        sorter._bFixSyncLayoutDuringScreenShare = false;
        p_showLinearVert4();
    } else {
        sorter.setVideoLayoutType(mtgvideo::floatLayout, false);
    }
    // A remote share while in audio-only mode shows the audio-only view again, without closing or
    // unsubscribing any tiles.
    if (!selfSharing && _isJoinAudioOnly) {
        auto* area = sorter.area();
        area->showAudioOnlyView();
        area->_isJoinOnlyAudio = true;
        area->updateHideButtons();
        p_notifyJoinOnlyAuido(true);
    }
}

void MtgUIAudioAndVideoImpl::p_showLinearVert4() {
    if (screenShareVideoScreenStatus()) _videoSortModule.hideCollectionIfShown();
    else _videoSortModule.area()->showVideoListWindow([](bool) {});
    _videoSortModule.setVideoLayoutType(mtgvideo::linearVert4Layout, false);
}

void MtgUIAudioAndVideoImpl::removeShareTile(qint64 dataType, qint64 uid, const QString& sourceID) {
    auto& sorter = _videoSortModule;
    // Removing a whiteboard restores the fold and applies audio-only mode again if it is on.
    if (dataType == 2) {
        const VideoItemPtr item = sorter.findItem(uid, sourceID, 2);
        if (!item) return;
        sorter.removeTile(item);
        sorter.restoreFoldAfterShare();
        p_restoreAudioOnlyView();
        return;
    }
    if (dataType != 1) return;
    const VideoItemPtr item = sorter.findItem(uid, sourceID, 1);
    if (!item) return;
    sorter.removeTile(item);
    // Layout to return to: a fixed layout from before the share comes back as it was. An unfixed
    // nonzero one becomes autoLayout, and a zero (none recorded) becomes floatLayout.
    qint64 recover = mtgvideo::floatLayout;
    if (sorter._bFixLayoutBeforeScreenShare) recover = sorter._videoLayoutBeforeScreenShare;
    else if (sorter._videoLayoutBeforeScreenShare != 0) recover = mtgvideo::autoLayout;
    if (sorter._videoLayout == mtgvideo::linearVert4Layout) {
        p_hideLinearVert4(recover);
    } else {
        sorter.setVideoLayoutType(recover, false);
        // Outside the linear layout, the local user also claims the syncer role.
        _calls.setSelfAsSyncer();
    }
    // All share-time state is cleared, so the next share starts fresh.
    sorter._videoLayoutBeforeFullScreenShare = 0;
    sorter._videoLayoutBeforeScreenShare = 0;
    sorter._bFixLayoutBeforeScreenShare = false;
    sorter._videoSyncLayoutDuringScreenShare = 0;
    sorter._bFixSyncLayoutDuringScreenShare = false;
    sorter.restoreFoldAfterShare();
}

void MtgUIAudioAndVideoImpl::p_hideLinearVert4(qint64 recoverLayout) {
    auto& sorter = _videoSortModule;
    // The list window and the collection go before the layout changes.
    sorter.area()->closeVideoListWindow(false);
    sorter.hideCollectionIfShown();
    MtgLogLocal::debug(QStringLiteral("[app],%1,p_hideLinearVert4(recoverLayout:),recoverLayout=%2")
                           .arg(QLatin1String(kFile)).arg(recoverLayout));
    sorter.setVideoLayoutType(recoverLayout, false);
    // The collection comes back only if it was shown before the full-screen share and the layout
    // returned to is float, and the flag is cleared so this happens once.
    if (sorter._bShowVideoCollectionBeforeScreenShareFullScreen && sorter._videoLayout == mtgvideo::floatLayout) {
        sorter.showCollectionIfHidden();
        sorter._bShowVideoCollectionBeforeScreenShareFullScreen = false;
    }
}

void MtgUIAudioAndVideoImpl::p_onHideWhiteBoard() {
    removeShareTile(2, 0, QStringLiteral("whiteboard-default"));
}

void MtgUIAudioAndVideoImpl::p_onAddWhiteBoard() {
    // Only the whiteboard tiles move: every other tile keeps the place the participants see it in.
    _videoSortModule.resortWhiteboards();
}

// ----- full screen, join, host -----

void MtgUIAudioAndVideoImpl::p_ncWindwoDidFull(const QString& windowIdentifier) {
    // Only the window named "meetingWindow" counts. The full-screen flag is stored even with no
    // share; the layout changes only during a share.
    if (windowIdentifier != QLatin1String("meetingWindow")) return;
    auto& store = MtgEngineMgr::shared();
    store.meetingWindowIsFullScreen = true;
    if (!store._screenShareInfo.isExist) return;
    auto& sorter = _videoSortModule;
    // Collection visibility is remembered only in float layout, the one place it is restored.
    if (sorter._videoLayout == mtgvideo::floatLayout)
        sorter._bShowVideoCollectionBeforeScreenShareFullScreen = !sorter.area()->isCollectionHidden();
    sorter.saveLayoutBeforeFullScreenShare();
    p_showLinearVert4();
}

void MtgUIAudioAndVideoImpl::p_ncWindwoDidExitFull(const QString& windowIdentifier) {
    if (windowIdentifier != QLatin1String("meetingWindow")) return;
    auto& store = MtgEngineMgr::shared();
    store.meetingWindowIsFullScreen = false;
    // While the local user shares, leaving full screen keeps the linear layout.
    if (!store._screenShareInfo.isExist || selfIsSharing()) return;
    auto& sorter = _videoSortModule;
    qint64 recover;
    // When following the sync layout, a fixed sync layout comes back as it was, an unfixed nonzero
    // one becomes autoLayout, and none becomes floatLayout. Otherwise the layout saved before full
    // screen comes back.
    if (store.isFollowSyncLayout()) {
        if (sorter._bFixSyncLayoutDuringScreenShare) recover = sorter._videoSyncLayoutDuringScreenShare;
        else recover = sorter._videoSyncLayoutDuringScreenShare != 0 ? mtgvideo::autoLayout : mtgvideo::floatLayout;
    } else {
        recover = sorter._videoLayoutBeforeFullScreenShare;
    }
    p_hideLinearVert4(recover);
    sorter._videoLayoutBeforeFullScreenShare = 0;
}

void MtgUIAudioAndVideoImpl::onJoinMeetingSuccess() {
    // Read once per join, with false when the parameter is missing.
    _videoSortModule._isAudioSortPriority = _calls.findParamBool(QStringLiteral("sortAudioPriority"), false);
}

void MtgUIAudioAndVideoImpl::onModifyHost() {
    const auto& store = MtgEngineMgr::shared();
    // Acts only when the local user is now host while in audio-only mode, which p_joinOnlyAudio
    // would refuse a host. The view and flag are cleared, but local video is not recovered here.
    if (store._selfUid == 0 || store._hostUid == 0 || store._selfUid != store._hostUid || !_isJoinAudioOnly) return;
    auto* area = _videoSortModule.area();
    area->_isJoinOnlyAudio = false;
    area->removeAudioOnlyView();
    _isJoinAudioOnly = false;
    p_notifyJoinOnlyAuido(false);
}
