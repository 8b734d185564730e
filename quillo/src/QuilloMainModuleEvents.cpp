// The main module's participant, media, permission and role events: the store records the change first,
// then the feature modules hear it in a fixed order, then a tip, a bus notification or the application's
// callback follows where one belongs. A module that does not exist is skipped. Main thread only.
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/ant/MtgUIScreenShareToolWC.h"

#include <utility>

namespace {
// These masks test single bits of the global, per-user, per-source and request permission values
// passed to the handlers below. kStatusOpen is the audio status value that shows a tile's
// microphone icon as on.
constexpr quint64 kAudioBit = 1;
constexpr quint64 kVideoBit = 2;
constexpr quint64 kWhiteBoardBit = 8;
constexpr quint64 kScreenShareBit = 0x10;
constexpr qint64 kStatusOpen = 3;

// Compares only the chosen bit and ignores the others. Example: old 0b11, new 0b01, bit kVideoBit
// (2) gives 2 != 0, so true. The same values with kAudioBit give 1 == 1, so false.
bool changed(quint64 oldBits, quint64 newBits, quint64 bit) {
    return (oldBits & bit) != (newBits & bit);
}

// A source id as an optional value is written in the log: Optional("id"), or nil.
QString optionalText(const QString& text) {
    // Only a null string logs as nil. An empty but non-null source id logs as Optional("").
    return text.isNull() ? QStringLiteral("nil") : QStringLiteral("Optional(\"%1\")").arg(text);
}

// Returns false for a null user. Null video entries are skipped, and the search stops at the first
// source whose id matches.
bool hasSource(const MtgUIUserPtr& user, const QString& sourceID) {
    if (!user) return false;
    for (const auto& video : user->vctVideoInfo)
        if (video && video->sourceID == sourceID) return true;
    return false;
}
}  // namespace

// ----- helpers -----

bool QuilloMainModule::_selfIsHost() const {
    const auto& store = MtgEngineMgr::shared();
    // Both ids must be non-zero. Otherwise two unset ids (0 == 0) would count the local user as
    // host.
    return store._selfUid != 0 && store._hostUid != 0 && store._selfUid == store._hostUid;
}

// Gives back an empty vector when the video module or its sort module is absent. Callers can
// therefore loop over the result without checking either module.
std::vector<VideoItemPtr> QuilloMainModule::_tilesOf(qint64 uid) const {
    std::vector<VideoItemPtr> tiles;
    if (!_videoModule) return tiles;
    const MtgVideoSort* sort = _videoModule->videoSortModule();
    if (!sort) return tiles;
    return sort->_videoItemArr.tilesOf(uid);
}

MtgUIScreenShareKit* QuilloMainModule::_screenShareModule() const {
    // Null when there is no ant module. Callers test the pointer before use.
    return _antModule ? _antModule->ssModule() : nullptr;
}

void QuilloMainModule::_tip(const char* key, TipImageType image) {
    // The key is looked up through localizedString before display. Every tip in this file is shown
    // at the top origin with the same final argument.
    MtgUITipManager::shared().showTip(localizedString(key), image, TipOrigin::top, 5);
}

// ----- participants -----

void QuilloMainModule::onUserJoin(qint64 uid, quint8 clientType, const QString& displayName,
                                  const QString& userName, quint8 userType) {
    // The store is updated first. The user list, stats and the delegate then hear the join in that
    // order.
    MtgEngineMgr::shared().onUserJoin(uid, clientType, displayName, userName, userType);
    if (_userListModule) _userListModule->onUserJoin(uid, clientType, displayName, userName, userType);
    if (_statsModule) _statsModule->onUserJoin(uid, displayName);
    if (delegate) delegate->onUserJoined(uid, displayName, userName);
}

// The cause reaches only the delegate. The store and the modules get just the uid.
void QuilloMainModule::onUserLeave(qint64 uid, qint64 cause) {
    MtgEngineMgr::shared().onUserLeave(uid);
    if (_userListModule) _userListModule->onUserLeave(uid);
    if (auto* ss = _screenShareModule()) ss->p_onUserLeaveForStream(uid);
    if (_videoModule && _videoModule->videoSortModule()) _videoModule->videoSortModule()->onUserLeave(uid);
    if (_statsModule) _statsModule->onUserLeave(uid);
    if (delegate) delegate->onUserLeft(uid, cause);
}

void QuilloMainModule::onModifyDisplayName(qint64 uid, const QString& oldDisplayName,
                                           const QString& newDisplayName) {
    auto& store = MtgEngineMgr::shared();
    // The store takes the new name before userForUid is called on the next lines. The tiles are
    // therefore renamed from the record as it stands after the change.
    store.onModifyDisplayName(uid, oldDisplayName, newDisplayName);
    if (_userListModule) _userListModule->onModifyDisplayName(uid, newDisplayName);
    if (_videoModule) _videoModule->updateTileNames(store.userForUid(uid));
    if (_antModule) _antModule->onModifyDisplayName(uid);
    if (delegate) delegate->onUserUpdate(uid, newDisplayName);
}

void QuilloMainModule::onModifyVideoSourceName(qint64 uid, const QString& sourceId, const QString& oldName,
                                               const QString& newName) {
    (void)oldName;
    auto& store = MtgEngineMgr::shared();
    // The old name is dropped. Only the source id and the new name reach the store and the user
    // list.
    store.onModifyVideoSourceName(uid, sourceId, newName);
    if (_userListModule) _userListModule->onModifyVideoSourceName(uid, sourceId, newName);
    if (_videoModule) _videoModule->updateTileNames(store.userForUid(uid));
}

void QuilloMainModule::onLocalModifyVideoSourceName(const QString& sourceId, const QString& oldName,
                                                    const QString& newName) {
    (void)oldName;
    auto& store = MtgEngineMgr::shared();
    // The local user's source name is written straight into the store's self record rather than
    // through a store method. Only the first source with a matching id is renamed. Without a self
    // record nothing is renamed, but the modules below are still told.
    if (store._selfUser) {
        for (const auto& video : store._selfUser->vctVideoInfo) {
            if (video && video->sourceID == sourceId) {
                video->sourceName = newName;
                break;
            }
        }
    }
    if (_camerasPreviewModule) _camerasPreviewModule->onLocalModifyVideoSourceName(sourceId, newName);
    if (_userListModule) _userListModule->onLocalModifyVideoSourceName(sourceId, newName);
    if (_videoModule) _videoModule->updateTileNames(store._selfUser);
}

void QuilloMainModule::onAppEnterBackground(qint64 uid, bool status) {
    MtgEngineMgr::shared().onAppEnterBackground(uid, status);
    // The user list takes the flag as 1 or 0. Each tile of the user that has a view is marked with
    // the same flag.
    if (_userListModule) _userListModule->onAppEnterBackground(uid, status ? 1 : 0);
    for (const auto& tile : _tilesOf(uid))
        if (tile->view) tile->view->setBackground(status);
}

void QuilloMainModule::onHandsUp(qint64 uid, bool status, quint64 timestamp) {
    auto& store = MtgEngineMgr::shared();
    store.onHandsUp(uid, status, timestamp);
    // The timestamp is passed on to the user list as a signed value.
    if (_userListModule) _userListModule->onHandsUp(uid, status ? 1 : 0, qint64(timestamp));
    // The toolbar button is refreshed only when the event concerns the user the toolbar shows as
    // itself.
    if (_toolbarModule && _toolbarModule->_selfUserInfo && _toolbarModule->_selfUserInfo->uid == uid)
        _toolbarModule->updateHandsUpButton();
    if (auto* ss = _screenShareModule()) {
        if (auto* toolbar = ss->toolBarWC()) toolbar->onHandsUp(uid, status);
    }
    // The local user's own raise or lower ends in a tip and returns early, so no toast names the
    // local user.
    if (uid == store._selfUid) {
        if (status)
            _tip("selfHandsUp", TipImageType::obtain);
        else
            _tip("handsDown", TipImageType::lose);
        return;
    }
    // Toasts for other participants appear only when a hand goes up. They also need a self record
    // whose userType is not 3.
    if (!status || !store._selfUser || store._selfUser->userType == 3) return;
    // A participant the store does not know (yet) raises no toast.
    const MtgUIUserPtr user = store.userForUid(uid);
    if (!user || !_toolbarModule) return;
    // The toast text is the display name followed directly by the localized "handsUp" string, with
    // no separator added.
    _toolbarModule->showHandsUpToast(user->displayName + localizedString("handsUp"));
}

void QuilloMainModule::onSendSortedUserList(qint64 code) {
    // Only code 0 gives the success tip, and only when a user list module exists. Any other code
    // is silent.
    if (code == 0 && _userListModule) _tip("userListSort_label_applySuccess", TipImageType::obtain);
}

void QuilloMainModule::onQuerySortedUserList(const QString& json) {
    if (_userListModule) _userListModule->onQuerySortedUserList(json);
}

// ----- roles -----

void QuilloMainModule::onModifyHost(qint64 oldUid, qint64 newUid) {
    // Holds a strong reference to this object until the method returns. The object then outlives
    // the call even if a module or the delegate drops its last other reference.
    auto keep = shared_from_this();
    auto& store = MtgEngineMgr::shared();
    // After a lost connection the meeting's records arrive anew: the host record naming the local user, who
    // held the role when the connection went, is no news to tell.
    const bool stillHost = _hostAtDisconnect && oldUid == 0 && newUid != 0 && newUid == store._selfUid;
    // Not host again: screen sharing comes back only under the meeting's allowance.
    if (_hostAtDisconnect && !stillHost && !(_toolbarModule && _toolbarModule->_hasScreenShareGloablPermission))
        _rightsAtDisconnect.screenShare = false;
    // The flag is cleared on the first host record after it was set, whatever that record says.
    // Only that one record is judged against the disconnect.
    _hostAtDisconnect = false;
    store.onModifyHost(oldUid, newUid);
    if (_userListModule) _userListModule->onModifyHost(oldUid, newUid);
    if (_videoModule) _videoModule->onModifyHost();
    if (_antModule) _antModule->onModifyHost(newUid);
    const qint64 self = store._selfUid;
    // The toolbar is rebuilt only when the local user gains or loses the host role.
    if (_toolbarModule && (self == oldUid || self == newUid)) {
        _toolbarModule->p_dismissMeetingSyncTypeView();
        _toolbarModule->updateMeetingSyncType();
        _toolbarModule->reloadCenterBottomButtons();
        _toolbarModule->cancelMenuTracking();
    }
    if (_moreModule) _moreModule->onModifyHost();
    // The bus notification goes out after every module has updated. The tips and the delegate
    // follow it.
    MtgUIEvent::postModifyHost(oldUid, newUid);
    // If oldUid and newUid both equal the local uid, both tips are shown.
    if (self == oldUid) _tip("cancelHost", TipImageType::lose);
    if (self == newUid && !stillHost) _tip("selfbeHost", TipImageType::obtain);
    if (delegate) delegate->onModifiedHost(oldUid, newUid);
}

// Order matters: the sync-type view is dismissed before the sync type is updated and the centre
// buttons are reloaded.
void QuilloMainModule::_toolbarRoleRefresh() {
    if (!_toolbarModule) return;
    _toolbarModule->updateScreenShareButton();
    _toolbarModule->updateHandsUpButton();
    _toolbarModule->p_dismissMeetingSyncTypeView();
    _toolbarModule->updateMeetingSyncType();
    _toolbarModule->reloadCenterBottomButtons();
}

void QuilloMainModule::onModifyPresenter(qint64 oldUid, qint64 newUid) {
    auto& store = MtgEngineMgr::shared();
    store.onModifyPresenter(oldUid, newUid);
    const bool involvesSelf = store._selfUid == oldUid || store._selfUid == newUid;
    // When the local user gains or loses the presenter role, the toolbar is refreshed both before
    // and after the video sort and the user list hear the change.
    if (involvesSelf) _toolbarRoleRefresh();
    if (_videoModule && _videoModule->videoSortModule()) _videoModule->videoSortModule()->onModifyPresenter(newUid);
    if (_userListModule) _userListModule->onModifyPresenter(newUid);
    if (involvesSelf) _toolbarRoleRefresh();
}

void QuilloMainModule::onModifySyncer(qint64 oldUid, qint64 newUid) {
    // Only the store records the syncer. No module, tip or delegate is told.
    MtgEngineMgr::shared().onModifySyncer(oldUid, newUid);
}

// ----- permissions and requests -----

void QuilloMainModule::onModifyGlobalPermission(quint64 oldPermission, quint64 newPermission) {
    MtgEngineMgr::shared().onModifyGlobalPermission(oldPermission, newPermission);
    // The kept screen-share right is cleared only when the new global value lacks the bit, the
    // user was not host at disconnect, and the user is not host now.
    if (!(newPermission & kScreenShareBit) && !_hostAtDisconnect && !_selfIsHost())
        _rightsAtDisconnect.screenShare = false;  // a guest's screen sharing does not come back without it
    // The user list takes the new value as a signed integer. The old value is not passed to it.
    if (_userListModule) _userListModule->onModifyGlobalPermission(qint64(newPermission));
    if (!_toolbarModule) return;
    // The new value is the engine's current one: the flags follow it even when the old value is not the
    // last one seen (the engine starts again from 0 unannounced when it rejoins with the host password).
    const bool wb = newPermission & kWhiteBoardBit;
    // Example: old and new both carry kWhiteBoardBit, so changed() is false. If the toolbar flag
    // is still false after an engine restart from 0, it is set true and the button is refreshed
    // anyway.
    if (changed(oldPermission, newPermission, kWhiteBoardBit) || _toolbarModule->_hasWbSharePermission != wb) {
        _toolbarModule->_hasWbSharePermission = wb;
        _toolbarModule->updateScreenShareButton();
    }
    const bool share = newPermission & kScreenShareBit;
    // When both bits move in one event, updateScreenShareButton runs twice.
    if (changed(oldPermission, newPermission, kScreenShareBit) ||
        _toolbarModule->_hasScreenShareGloablPermission != share) {
        _toolbarModule->_hasScreenShareGloablPermission = share;
        _toolbarModule->updateScreenShareButton();
    }
}

void QuilloMainModule::onModifyGlobalPresenterPermission(quint64 oldPermission, quint64 newPermission) {
    // Only logged. No store, module or toolbar state changes.
    MtgLogLocal::info(QStringLiteral("[app],onModifyGlobalPresenterPermission,old=%1,new=%2,ignored")
                          .arg(oldPermission)
                          .arg(newPermission));
}

void QuilloMainModule::onModifyPermission(qint64 uid, quint64 oldPermission, quint64 newPermission,
                                          bool broadcast) {
    auto& store = MtgEngineMgr::shared();
    // The store records the change before any module reads from it.
    store.onModifyPermission(uid, oldPermission, newPermission, broadcast);
    if (_userListModule) _userListModule->onModifyPermission(uid, qint64(oldPermission), qint64(newPermission));
    const bool audioChanged = changed(oldPermission, newPermission, kAudioBit);
    if (audioChanged && _videoModule) {
        if (auto* sort = _videoModule->videoSortModule()) sort->onModifyPermission(uid);
        for (const auto& tile : _tilesOf(uid)) {
            if (!tile->view) continue;
            // The icon state comes from the tile's user status flag, not from the permission
            // value. Each tile is assumed to carry a userInfo.
            const bool enabled = tile->userInfo->status & qint64(MtgUIUserStatus::meetingUserStatusAudioEnable);
            tile->view->updateAudioIcon(tile->userInfo, enabled);
        }
    }
    if (audioChanged && _toolbarModule && _toolbarModule->_selfUserInfo && _toolbarModule->_selfUserInfo->uid == uid)
        _toolbarModule->updateAudioButton();
    // Everything below applies only to the local user.
    if (uid != store._selfUid) return;
    if (audioChanged) {
        // std::exchange reads the kept audio right and clears it in one step. A right kept across
        // a rejoin suppresses exactly one grant tip. Example: kept true and the bit is granted
        // gives no tip and the flag becomes false, so a later grant tips. Losing the bit always
        // tips.
        const bool keptAcrossRejoin = std::exchange(_rightsAtDisconnect.audio, false);
        if (!(newPermission & kAudioBit))
            _tip("cancelAudioPremission", TipImageType::lose);
        else if (!keptAcrossRejoin)
            _tip("toast_beAudioPremission", TipImageType::obtain);
    }
    // A whiteboard change shows no tip. It sets the whiteboard module's flag and notifies its
    // state, then updates the toolbar flag and button.
    if (changed(oldPermission, newPermission, kWhiteBoardBit)) {
        const bool allowed = newPermission & kWhiteBoardBit;
        if (_antModule) {
            if (auto* wb = _antModule->wbModule()) {
                wb->_isHasSharePermission = allowed;
                wb->p_notifyWhiteBoardState();
            }
        }
        if (_toolbarModule) {
            _toolbarModule->_hasWbSharePermission = allowed;
            _toolbarModule->updateScreenShareButton();
        }
    }
    if (changed(oldPermission, newPermission, kScreenShareBit)) {
        const bool allowed = newPermission & kScreenShareBit;
        // Every change of the bit uses up the kept right. A grant that was kept stays silent. A
        // cancel always tips, and both the grant and cancel tips use the obtain image.
        const bool keptAcrossRejoin = std::exchange(_rightsAtDisconnect.screenShare, false);
        if (!(allowed && keptAcrossRejoin))
            _tip(allowed ? "toast_beScreenSharePremission" : "toast_cancelScreenSharePremission",
                 TipImageType::obtain);
        if (_toolbarModule) {
            _toolbarModule->_hasScreenSharePermission = allowed;
            _toolbarModule->updateScreenShareButton();
        }
    }
}

void QuilloMainModule::onModifyVideoPermission(qint64 uid, const QString& sourceID, quint64 oldPermission,
                                               quint64 newPermission, bool broadcast) {
    auto& store = MtgEngineMgr::shared();
    store.onModifyVideoPermission(uid, sourceID, oldPermission, newPermission, broadcast);
    if (_userListModule) _userListModule->onModifyVideoPermission(uid, sourceID, qint64(newPermission));
    // The video module gets the old and new values and the broadcast flag. The user list gets only
    // the new value.
    if (_videoModule) _videoModule->onModifyVideoPermission(uid, sourceID, qint64(oldPermission),
                                                            qint64(newPermission), broadcast);
    // The toolbar video button is refreshed only for the toolbar's own user, and only when the
    // video bit actually changes.
    if (_toolbarModule && _toolbarModule->_selfUserInfo && _toolbarModule->_selfUserInfo->uid == uid &&
        changed(oldPermission, newPermission, kVideoBit))
        _toolbarModule->updateVideoButton();
    if (_camerasPreviewModule) _camerasPreviewModule->onModifyVideoPermission(uid, sourceID);
    // For the local user a tip follows on every event for the source, whether or not the video bit
    // moved.
    if (uid == store._selfUid) {
        // removeAll both tests and uses up the kept right for this source. A second grant of the
        // same source therefore tips.
        const bool keptAcrossRejoin = _rightsAtDisconnect.cameras.removeAll(sourceID) > 0;
        if (!(newPermission & kVideoBit))
            _tip("cancleVideoPremission", TipImageType::lose);
        else if (!keptAcrossRejoin)
            _tip("toast_beVideoPremission", TipImageType::obtain);
    }
}

void QuilloMainModule::_keepRightsAtDisconnect() {
    // Everything is cleared first, so a missing self record leaves no right kept.
    _rightsAtDisconnect = {};
    const auto& self = MtgEngineMgr::shared()._selfUser;
    if (!self) return;
    // Each kept right stands for one grant that the permission handlers will not announce, because
    // the user already had it.
    _rightsAtDisconnect.audio = self->permission & kAudioBit;
    // Screen sharing counts as kept only if the local user held the bit and it would come back:
    // either the user is host, or the toolbar holds the global allowance.
    const bool shareComesBack =
        _selfIsHost() || (_toolbarModule && _toolbarModule->_hasScreenShareGloablPermission);
    _rightsAtDisconnect.screenShare = (self->permission & kScreenShareBit) && shareComesBack;
    // Only sources whose own permission carries kVideoBit are listed. Each is later removed once
    // by a permission event or a failed open.
    for (const auto& video : self->vctVideoInfo)
        if (video && (video->permission & kVideoBit)) _rightsAtDisconnect.cameras << video->sourceID;
}

void QuilloMainModule::onModifyReqPermission(qint64 uid, quint64 oldReqPermission, quint64 newReqPermission) {
    auto& store = MtgEngineMgr::shared();
    store.onModifyReqPermission(uid, oldReqPermission, newReqPermission);
    if (_userListModule) _userListModule->onModifyReqPermission(uid, qint64(newReqPermission));
    // The audio button follows the request bit only for the toolbar's own user, and only when that
    // bit changes.
    if (_toolbarModule && _toolbarModule->_selfUserInfo && _toolbarModule->_selfUserInfo->uid == uid &&
        changed(oldReqPermission, newReqPermission, kAudioBit))
        _toolbarModule->updateAudioButton();
    // A non-host local user gets the requesting tip on every event whose new request value carries
    // the audio bit, even if the bit was already set.
    if (!_selfIsHost() && uid == store._selfUid && (newReqPermission & kAudioBit))
        _tip("toolbar_audio_requesting", TipImageType::obtain);
}

void QuilloMainModule::onModifyReqVideoPermission(qint64 uid, const QString& sourceID, quint64 oldReqPermission,
                                                  quint64 newReqPermission) {
    auto& store = MtgEngineMgr::shared();
    store.onModifyReqVideoPermission(uid, sourceID, oldReqPermission, newReqPermission);
    if (_userListModule) _userListModule->onModifyReqVideoPermission(uid, sourceID, qint64(newReqPermission));
    // As with audio: only the toolbar's own user, and only when the request video bit changes.
    if (_toolbarModule && _toolbarModule->_selfUserInfo && _toolbarModule->_selfUserInfo->uid == uid &&
        changed(oldReqPermission, newReqPermission, kVideoBit))
        _toolbarModule->updateVideoButton();
    if (_camerasPreviewModule) _camerasPreviewModule->onModifyReqVideoPermission(uid, sourceID);
    // The tip repeats on each event whose new request value carries the video bit, for a non-host
    // local user.
    if (!_selfIsHost() && uid == store._selfUid && (newReqPermission & kVideoBit))
        _tip("toolbar_video_requesting", TipImageType::obtain);
}

void QuilloMainModule::onModifyMeetingAntPermission(bool allowed, qint64 dataType) {
    // Only dataType 2 is forwarded to the whiteboard module. Any other value, or a missing ant
    // module, ends the call.
    if (dataType != 2 || !_antModule) return;
    if (auto* wb = _antModule->wbModule()) wb->onModifyMeetingAntPermission(allowed);
}

// ----- media results and status -----

void QuilloMainModule::onLocalOpenAudioResult(qint64 result) {
    MtgLogLocal::info(QString("[app],") + "onLocalOpenAudioResult(_:)" + ",reslut=" + QString::number(result));
    // Any non-zero result drops the kept audio right, so a later grant shows its tip.
    if (result != 0) _rightsAtDisconnect.audio = false;  // not given back: a later grant is news
    // Only result 1, and only while the local user is host, shows the tip and reloads the user
    // list.
    if (_selfIsHost() && result == 1) {
        _tip("toast_audioFull", TipImageType::lose);
        if (_userListModule) _userListModule->reloadUserList();
    }
}

void QuilloMainModule::onRemoteOpenAudioResult(qint64 uid, qint64 result) {
    MtgLogLocal::info(QString("[app],") + "onRemoteOpenAudioResult(_:result:)" + ",uid=" + QString::number(uid) +
                      ",result=" + QString::number(result));
    // Same rule as the local result, but no kept right is touched here.
    if (_selfIsHost() && result == 1) {
        _tip("toast_audioFull", TipImageType::lose);
        if (_userListModule) _userListModule->reloadUserList();
    }
}

void QuilloMainModule::onLocalOpenVideoResult(const QString& sourceId, qint64 result) {
    MtgLogLocal::info(QString("[app],") + "onLocalOpenVideoResult(_:result:)" + ",souceId=" +
                      optionalText(sourceId) + ",result=" + QString::number(result));
    // A failed open uses up this source's kept right. An id not in the list leaves it unchanged.
    if (result != 0) _rightsAtDisconnect.cameras.removeAll(sourceId);
    // The tip needs the local record to own this source as well. An unknown source id stays
    // silent.
    if (_selfIsHost() && result == 1 && hasSource(MtgEngineMgr::shared()._selfUser, sourceId)) {
        _tip("toast_videoFull", TipImageType::lose);
        if (_userListModule) _userListModule->reloadUserList();
    }
}

void QuilloMainModule::onRemoteOpenVideoResult(qint64 uid, const QString& sourceId, qint64 result) {
    MtgLogLocal::info(QString("[app],") + "onRemoteOpenVideoResult(_:sourceID:result:)" + ",uid=" +
                      QString::number(uid) + ",souceId=" + optionalText(sourceId) +
                      ",result=" + QString::number(result));
    // The remote user must be known to the store and must own the source before result 1 shows the
    // tip to a host.
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
    if (user && _selfIsHost() && result == 1 && hasSource(user, sourceId)) {
        _tip("toast_videoFull", TipImageType::lose);
        if (_userListModule) _userListModule->reloadUserList();
    }
}

void QuilloMainModule::onLocalAudioStatus(qint64 status) {
    auto& store = MtgEngineMgr::shared();
    store.onLocalAudioStatus(status);
    if (_userListModule) _userListModule->onLocalAudioStatus(status);
    // The local user's tiles show the microphone as on only when the status equals kStatusOpen.
    // Every other status shows it off.
    for (const auto& tile : _tilesOf(store._selfUid))
        if (tile->view) tile->view->updateAudioIcon(tile->userInfo, status == kStatusOpen);
    if (_toolbarModule) _toolbarModule->updateAudioButton();
    if (_statsModule) _statsModule->onLocalAudioStatus(status);
}

void QuilloMainModule::onRemoteAudioStatus(qint64 uid, qint64 status) {
    MtgEngineMgr::shared().onRemoteAudioStatus(uid, status);
    if (_userListModule) _userListModule->onRemoteAudioStatus(uid, status);
    // Same icon rule as for the local user. No toolbar button is updated for remote users.
    for (const auto& tile : _tilesOf(uid))
        if (tile->view) tile->view->updateAudioIcon(tile->userInfo, status == kStatusOpen);
    if (_statsModule) _statsModule->onRemoteAudioStatus(uid, status);
}

void QuilloMainModule::onLocalVideoStatus(const QString& sourceId, qint64 status) {
    // The store is updated first. The user list, the camera preview, the video module, the toolbar
    // and the stats follow in that order.
    MtgEngineMgr::shared().onLocalVideoStatus(sourceId, status);
    if (_userListModule) _userListModule->onLocalVideoStatus(sourceId, status);
    if (_camerasPreviewModule) _camerasPreviewModule->updateCameraList(sourceId, status);
    if (_videoModule) _videoModule->onLocalVideoStatus(sourceId, status);
    if (_toolbarModule) _toolbarModule->updateVideoButton();
    if (_statsModule) _statsModule->onLocalVideoStatus(sourceId, status);
}

void QuilloMainModule::onRemoteVideoStatus(qint64 uid, const QString& sourceId, qint64 status, qint64 cause) {
    // The cause reaches only the store and the video module. The user list and the stats get the
    // status alone.
    MtgEngineMgr::shared().onRemoteVideoStatus(uid, sourceId, status, cause);
    if (_userListModule) _userListModule->onRemoteVideoStatus(uid, sourceId, status);
    if (_videoModule) _videoModule->onRemoteVideoStatus(uid, sourceId, status, cause);
    if (_statsModule) _statsModule->onRemoteVideoStatus(uid, sourceId, status);
}

void QuilloMainModule::onLocalAudioToOpenByHost(qint64 uid, bool force) {
    (void)uid;
    // A forced unmute shows no tip. The uid is not used.
    if (!force) _tip("toast_relieveMute", TipImageType::obtain);
}

void QuilloMainModule::onLocalAudioToCloseByHost(qint64 uid, bool force) {
    (void)uid;
    // A forced mute shows no tip either.
    if (!force) _tip("muteByHost", TipImageType::lose);
}

void QuilloMainModule::onLocalVideoToOpenByHost(qint64 uid, const QString& sourceID) {
    (void)uid;
    // Only the store is told. No tip and no module update follow here.
    MtgEngineMgr::shared().onLocalVideoToOpenByHost(sourceID);
}

void QuilloMainModule::onLocalVideoToCloseByHost(qint64 uid, const QString& sourceID) {
    (void)uid;
    MtgEngineMgr::shared().onLocalVideoToCloseByHost(sourceID);
}

// ----- frames, volume, speaker, network, devices -----

void QuilloMainModule::onFirstVideoFrame(const QString& sourceId, qint64 width, qint64 height, qint64 rotation) {
    (void)rotation;
    // The camera preview hears the frame before the bus notification carries its size. The
    // rotation is dropped.
    if (_camerasPreviewModule) _camerasPreviewModule->onFirstVideoFrame(sourceId);
    MtgUIEvent::postVideoFirstFrame(sourceId, width, height);
}

void QuilloMainModule::onUserFirstVideoFrame(qint64 uid, const QString& sourceId, qint64 width, qint64 height,
                                             qint64 rotation) {
    (void)width, (void)height, (void)rotation;
    // Only the uid and the source id reach the sort module. The frame size and rotation are
    // dropped.
    if (_videoModule && _videoModule->videoSortModule())
        _videoModule->videoSortModule()->onUserFirstVideoFrame(uid, sourceId);
}

void QuilloMainModule::onRecordVolumeIndication(qint64 volume) {
    // The local volume feeds the local user's audio level, the toolbar button's meter (redrawn at
    // once) and the settings module.
    if (_videoModule && _videoModule->videoSortModule())
        _videoModule->videoSortModule()->updateAudioLevel(MtgEngineMgr::shared()._selfUid, volume);
    if (_toolbarModule && _toolbarModule->_audioBtn) {
        _toolbarModule->_audioBtn->volumnNum = volume;
        _toolbarModule->_audioBtn->setNeedsDisplay(true);
    }
    if (_settingModule) _settingModule->onRecordVolumeIndication(volume);
}

void QuilloMainModule::onUserAudioVolumeIndication(qint64 uid, qint64 volume) {
    // Remote volumes reach only the video sort module.
    if (_videoModule && _videoModule->videoSortModule()) _videoModule->videoSortModule()->updateAudioLevel(uid, volume);
}

// The speaker list goes to the sort module unchanged. Nothing happens without one.
void QuilloMainModule::onActiveSpeaker(const std::vector<quint32>& uids) {
    if (_videoModule && _videoModule->videoSortModule()) _videoModule->videoSortModule()->onActiveSpeaker(uids);
}

void QuilloMainModule::onNetworkQuality(qint64 send, qint64 recv) {
    // The values are written to the stats only when a systemStats object exists. The video module
    // and the toolbar are told either way.
    if (_statsModule && _statsModule->systemStats) {
        _statsModule->systemStats->networkSendQuality = send;
        _statsModule->systemStats->networkRecvQuality = recv;
    }
    if (_videoModule) {
        _videoModule->onNetworkQualitySend(send);
        _videoModule->onNetworkQualityRecv(recv);
    }
    if (_toolbarModule) _toolbarModule->updateNetworkQuality(send, recv);
}

void QuilloMainModule::onAudioDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) {
    // The store is told through onAudioDeviceChanged before the settings module hears the same
    // event.
    MtgEngineMgr::shared().onAudioDeviceChanged(deviceId, type, state);
    if (_settingModule) _settingModule->onAudioDeviceStateChanged(deviceId, type, state);
}

void QuilloMainModule::onVideoDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) {
    MtgEngineMgr::shared().onVideoDeviceChanged(deviceId, type, state);
    // The store always records the change. Only state 1 shows the tip.
    if (state == 1) _tip("cameraPullOut", TipImageType::lose);
}

// ----- meeting style and lock -----

void QuilloMainModule::onModifyMeetingSyncType(qint64 type) {
    // The store takes the new type first. For any type other than 2, the sort module re-sorts from
    // the video module's current layout. The toolbar updates for every type.
    MtgEngineMgr::shared().setMeetingSyncType(type);
    if (type != 2 && _videoModule && _videoModule->videoSortModule())
        _videoModule->videoSortModule()->sortWhenReceiveSyncLayout(_videoModule->_syncLayout);
    if (_toolbarModule) _toolbarModule->updateMeetingSyncType();
}

void QuilloMainModule::onModifyMeetingSyncLayout(std::shared_ptr<MtgSyncLayout> layout) {
    // The layout goes only to the video module. The store is not told here.
    if (_videoModule) _videoModule->onModifyMeeting(layout);
}

void QuilloMainModule::onModifyFollowPresenterType(qint64 type) {
    MtgEngineMgr::shared().setFollowPresenterType(type);
    // Same re-sort rule as the sync type. The toolbar receives the type itself for its layout
    // button.
    if (type != 2 && _videoModule && _videoModule->videoSortModule())
        _videoModule->videoSortModule()->sortWhenReceiveSyncLayout(_videoModule->_syncLayout);
    if (_toolbarModule) _toolbarModule->updateVideoLayoutButton(type);
}

void QuilloMainModule::onLockMeetingStatus(bool locked) {
    // The toolbar reflects the lock status exactly as reported.
    if (_toolbarModule) _toolbarModule->setLockMeetingStatus(locked);
}

void QuilloMainModule::onLockMeeting(qint64 code) {
    // A non-zero code resets the toolbar to unlocked. A zero code changes nothing here.
    if (code != 0 && _toolbarModule) _toolbarModule->setLockMeetingStatus(false);
}

void QuilloMainModule::onUnlockMeeting(qint64 code) {
    // The unlock result follows the same rule: a non-zero code sets the toolbar to unlocked.
    if (code != 0 && _toolbarModule) _toolbarModule->setLockMeetingStatus(false);
}
