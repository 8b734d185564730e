// The main module's dispatch of the user's commands (meeting toolbar, floating screen-share toolbar,
// now-speaker switch), of its modules' reports, of the peers' application messages and of the become-host
// password result. Main thread only, except onMessage (engine thread, hands over at once).
#include <QMetaObject>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "QuilloJson.h"
#include "QuilloKit.h"
#include "QuilloKitCalls.h"
#include "QuilloMainModule.h"
#include "ui/ant/MtgUIScreenShareToolWC.h"

namespace {
// Bit values given to add/removeGlobalPermission by the toggles below. The same constant is added
// for the "all" choice and removed for the "only host" choice.
constexpr quint64 kWhiteBoardPermission = 8;
constexpr quint64 kScreenSharePermission = 16;

// These twelve tags are the layouts that onToolbarItemClick sends to the video sorter. Any other
// tag, or a value that names no EBtnTag, returns false.
bool isLayoutTag(qint64 tag) {
    switch (static_cast<EBtnTag>(tag)) {
        case EBtnTag::floatLayout:
        case EBtnTag::oneLayout:
        case EBtnTag::twoLayout:
        case EBtnTag::threeLayout:
        case EBtnTag::left4Right1:
        case EBtnTag::fourLayout:
        case EBtnTag::sixLayout:
        case EBtnTag::nineLayout:
        case EBtnTag::sixteenLayout:
        case EBtnTag::twentyFiveLayout:
        case EBtnTag::thirtysixLayout:
        case EBtnTag::autoLayout:
            return true;
        default:
            return false;
    }
}

// The meeting window as the value of the chat notification (an invalid value without one).
QVariant meetingWindowValue() {
    QWidget* window = MtgEngineMgr::shared().meetingWindow();
    return window ? QVariant::fromValue(window) : QVariant();
}

// The "action" of a peer message as text: a number becomes its decimal text; absent or null: empty.
QString actionText(const nlohmann::ordered_json& json) {
    // Examples: {"action":"stopScreenShare"} gives stopScreenShare, {"action":42} gives 42, and
    // {"action":true} gives true through dump(). A top-level array or scalar gives empty text,
    // which _onPeerMessage ignores.
    if (!json.is_object()) return {};
    auto it = json.find("action");
    if (it == json.end() || it->is_null()) return {};
    if (it->is_string()) return quillo::toQString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
    return quillo::toQString(it->dump());
}
}  // namespace

// ----- meeting toolbar -----

void QuilloMainModule::onToolbarItemClick(qint64 tag, QObject* sender) {
    (void)sender;
    auto& store = MtgEngineMgr::shared();
    // A layout is handled before the switch: the sorter takes it, with false as the second
    // argument, and the local user becomes syncer. Without a video module nothing happens. With a
    // video module but no sorter, the syncer is still set.
    if (isLayoutTag(tag)) {
        if (!_videoModule) return;
        if (auto* sort = _videoModule->videoSortModule()) sort->setVideoLayoutType(tag, false);
        store.setSelfAsSyncer();
        return;
    }
    switch (static_cast<EBtnTag>(tag)) {
        case EBtnTag::avset:
            if (_settingModule) _settingModule->showSetWindow(true);
            break;
        case EBtnTag::eMeetingInfo:
            if (_moreModule) _moreModule->showMeetingInfoWindow();
            break;
        case EBtnTag::eUserlist:
            if (_userListModule) _userListModule->showUserList();
            break;
        case EBtnTag::eScreenShare:
            if (auto* ss = _screenShareModule()) ss->startScreenShare();
            break;
        case EBtnTag::canCreateWhiteboardOnlyHost:
            // "Only host" turns the bit off and "All" turns it on. true is passed as the kit's
            // only flag, and the kit's result is not checked.
            quillokit::removeGlobalPermission(store.mtgControlKit(), kWhiteBoardPermission, true);
            break;
        case EBtnTag::canCreateWhiteboardAll:
            quillokit::addGlobalPermission(store.mtgControlKit(), kWhiteBoardPermission, true);
            break;
        case EBtnTag::canShareScreenOnlyHost:
            quillokit::removeGlobalPermission(store.mtgControlKit(), kScreenSharePermission, true);
            break;
        case EBtnTag::canShareScreenAll:
            quillokit::addGlobalPermission(store.mtgControlKit(), kScreenSharePermission, true);
            break;
        case EBtnTag::eMeetingChat:
            if (delegate) delegate->onNotification(ENOTIFICATION::showChat, meetingWindowValue());
            break;
        case EBtnTag::eShowVideoPreview:
            if (_camerasPreviewModule) _camerasPreviewModule->showPreviewWindow();
            break;
        case EBtnTag::eDoubleTap:
            // Flips the stats view between hidden and shown. A double tap with no stats module or
            // no stats view does nothing.
            if (_statsModule && _statsModule->statsView) {
                QWidget* view = _statsModule->statsView;
                view->setHidden(!view->isHidden());
            }
            break;
        case EBtnTag::beHost:
            if (_moreModule) _moreModule->p_beHost();
            break;
        case EBtnTag::aboutUS:
            if (delegate) delegate->onNotification(ENOTIFICATION::aboutUs, QString(""));
            break;
        default:
            break;  // the toolbar handles the others itself
    }
}

// ----- floating screen-share toolbar -----

void QuilloMainModule::onScreenShareToolbarClick(const MtgNotification& note) {
    auto& store = MtgEngineMgr::shared();
    // A note without an integer object becomes -1, which matches no floating-toolbar tag and falls
    // through to the default.
    const std::optional<qint64> tag = MtgUIEvent::intObject(note);
    switch (static_cast<EScreenShareToolbarTag>(tag.value_or(-1))) {
        case EScreenShareToolbarTag::ssToolbarUserlist:
            if (_userListModule) _userListModule->showUserList();
            break;
        case EScreenShareToolbarTag::ssToolbarVideoLayout:
            if (_videoModule && _videoModule->videoSortModule() && _videoModule->videoSortModule()->_viewManager)
                _videoModule->videoSortModule()->_viewManager->showVideoListWindow();
            break;
        case EScreenShareToolbarTag::ssToolbarHandsUp:
            // Toggles from the local user's state: a raised hand goes down, and anything else goes
            // up, including when there is no local user yet.
            if (store._selfUser && store._selfUser->isHandUp)
                quillokit::handsDown(store.mtgControlKit());
            else
                quillokit::handsUp(store.mtgControlKit());
            break;
        case EScreenShareToolbarTag::ssToolbarScreenChat:
            if (delegate) delegate->onNotification(ENOTIFICATION::showChat, meetingWindowValue());
            break;
        default:
            break;
    }
    // Whatever was pressed, the windows left out of the local share may have changed.
    quillokit::updateExcludeShareFilter(store.mtgScreenShareKit());
}

// ----- settings -----

void QuilloMainModule::setShowNowSpeaker(bool show) {
    // The now-speaker choice goes both to the video module's window and to the floating share
    // toolbar's video button, which keeps the two in step.
    if (_videoModule) _videoModule->showNowSpeakerWindow(show);
    if (auto* ss = _screenShareModule()) {
        if (auto* toolbar = ss->toolBarWC()) toolbar->updateVideoBtn(show);
    }
}

void QuilloMainModule::onVideoRenderModeChanged(qint64 renderMode) {
    // The new render mode is applied alike to the meeting's tiles and to the camera preview.
    if (_videoModule) _videoModule->setRenderMode(renderMode);
    if (_camerasPreviewModule) _camerasPreviewModule->updateRenderMode(renderMode);
}

void QuilloMainModule::onSpeakerSelectionChanged() {
    if (_toolbarModule) _toolbarModule->updateLoudSpeakerButton();
}

// ----- video module reports -----

void QuilloMainModule::p_notifyJoinOnlyAuido(bool joinOnlyAuido) {
    if (auto* ss = _screenShareModule()) ss->onJoinOnlyAudio(joinOnlyAuido);
}

void QuilloMainModule::_reportShareTile(const VideoItemPtr& item, bool isSubscribe) {
    // Shared by the four screen-share and whiteboard reports. Only a non-null tile whose dataType
    // is 1 or 2 reaches the ant module, and isSubscribe tells subscribe from unsubscribe.
    if (!item || (item->dataType != 1 && item->dataType != 2) || !_antModule) return;
    _antModule->onReciveViewChanged(item, isSubscribe);
}

void QuilloMainModule::p_notifySubscribeAS(const VideoItemPtr& item) {
    _reportShareTile(item, true);
}

void QuilloMainModule::p_notifyUnsubscribeAS(const VideoItemPtr& item) {
    _reportShareTile(item, false);
}

void QuilloMainModule::p_notifySubscribeWb(const VideoItemPtr& item) {
    _reportShareTile(item, true);
}

void QuilloMainModule::p_notifyUnsubscribeWb(const VideoItemPtr& item) {
    _reportShareTile(item, false);
}

void QuilloMainModule::p_subscribeVideo(const VideoItemPtr& item, qint64 profile, qint64 renderMode) {
    (void)profile, (void)renderMode;
    // Stream subscriptions go to the stats module keyed by owner uid, source id and data type. A
    // tile without user info is dropped.
    if (!item || !item->userInfo || !_statsModule) return;
    _statsModule->onSubscribeStream(item->userInfo->uid, item->sourceID, item->dataType);
}

void QuilloMainModule::p_unsubscribeVideo(const VideoItemPtr& item) {
    if (!item || !item->userInfo || !_statsModule) return;
    _statsModule->onUnsubscribeStream(item->userInfo->uid, item->sourceID, item->dataType);
}

// ----- peer application messages -----

void QuilloMainModule::onMessage(qint64 uid, const char* data, qint64 len) {
    // The engine's bytes live only during this call and carry no terminator: copy exactly `len` of them.
    QByteArray bytes = (data && len > 0) ? QByteArray(data, len) : QByteArray();
    // A sender may count its terminator; a zero anywhere else makes it no text.
    if (bytes.endsWith('\0')) bytes.chop(1);
    // Worked cases: "abc\0" loses its last byte and passes as abc; "a\0b" is refused; "abc\0\0" is
    // refused too, because only one trailing zero is cut.
    if (bytes.contains('\0')) {
        MtgLogLocal::warning(QStringLiteral("[app],onMessage,uid=%1,len=%2,not text: ignored").arg(uid).arg(len));
        return;
    }
    MtgLogLocal::debug(QString("[app],") + "onMessage(_:data:len:)" + "," + QString::fromUtf8(bytes));
    QObject* mainThread = quilloMainDispatcher();
    // Without the main-thread dispatcher the message is dropped, after the debug log above.
    if (!mainThread) return;
    std::weak_ptr<QuilloMainModule> weak = weak_from_this();
    // Queued to the main thread with its own copy of the bytes and a weak pointer. A module
    // destroyed before that turn drops the message, and the JSON is parsed only on the main
    // thread.
    QMetaObject::invokeMethod(
        mainThread,
        [weak, uid, bytes] {
            if (auto m = weak.lock()) {
                QString error;
                auto json = quillo::parseJsonLimited(bytes, &error);
                if (!json) {
                    MtgLogLocal::warning(QStringLiteral("[app],onMessage,uid=%1,not JSON: %2").arg(uid).arg(error));
                    return;
                }
                m->_onPeerMessage(uid, actionText(*json));
            }
        },
        Qt::QueuedConnection);
}

// uid 0 is never in charge. Otherwise the sender qualifies as host, as presenter (only when one is
// set) or as an assistant found in the store. A uid missing from the store can pass only as host
// or presenter.
bool QuilloMainModule::_isPeerInCharge(qint64 uid) const {
    const auto& store = MtgEngineMgr::shared();
    if (uid == 0) return false;
    if (store.isHost(uid)) return true;
    if (store._presenterUid != 0 && store._presenterUid == uid) return true;
    const MtgUIUserPtr user = store.userForUid(uid);
    return user && user->isAssist();
}

void QuilloMainModule::_onPeerMessage(qint64 uid, const QString& action) {
    // Only two actions are acted on. An empty action or any other text is ignored without a log.
    if (action.isEmpty()) return;
    if (action == "callInterruptionLeft") {
        // A participant reporting its own leave: anyone may send it, the sender's uid is what is reported.
        if (delegate) delegate->onNotification(ENOTIFICATION::callInterruptionLeft, QVariant(uid));
        return;
    }
    if (action == "stopScreenShare") {
        // Only a peer in charge may stop the local share; anyone else is refused and logged.
        if (!_isPeerInCharge(uid)) {
            MtgLogLocal::warning(
                QStringLiteral("[app],onMessage,stopScreenShare from uid=%1 refused: not host, assistant or presenter")
                    .arg(uid));
            return;
        }
        if (auto* ss = _screenShareModule()) {
            ss->p_stopScreenShare();
            ss->p_resetScreenShareView(true);
        }
    }
}

// ----- become host -----

void QuilloMainModule::onCheckHostPwdResult(qint64 code) {
    MtgLogLocal::info(QString("[app],") + "[app]" + "onCheckHostPwdResult(_:)" + ",result=" + QString::number(code));
    auto keep = shared_from_this();
    // A failure code is posted unchanged, but only while a more module exists; nothing else
    // changes.
    if (code != 0) {
        if (_moreModule) MtgUIEvent::postCheckHostPwdResult(code);
        return;
    }
    auto& store = MtgEngineMgr::shared();
    // Without a local uid the host role cannot be requested, so neither setHost nor a result is
    // sent.
    if (store._selfUid == 0) {
        MtgLogLocal::warning("[app],onCheckHostPwdResult,no local uid: host not taken");
        return;
    }
    // Success is posted only after setHost returns 0 from the kit or the hook, and a non-zero
    // result ends the handler with no post. After success the presenter role is requested too, and
    // its result is not checked.
    if (quillokit::setHost(store.mtgControlKit(), store._selfUid) != 0) return;
    if (_moreModule) MtgUIEvent::postCheckHostPwdResult(0);
    quillokit::setPresenter(store.mtgControlKit(), store._selfUid);
}
