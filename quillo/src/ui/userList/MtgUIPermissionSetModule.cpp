/*
 * Runs the participant list's permission UI: a request popover and a permission-set popover, each
 * a Qt::Popup holding one controller and shown near the pointer, plus the own-request window
 * placed over the list window. The module is the delegate of all three controllers. When the
 * request popover hides other than spontaneously, p_hide refuses the shown participant's pending
 * request. Host transfer, remote mute, kick-out and refusing check permrules::mayManage first.
 */
#include "ui/userList/MtgUIPermissionSetModule.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "MtgControlKit.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "QuilloKitCalls.h"
#include "QuilloModules.h"
#include "ui/userList/PermissionRules.h"

// ---------------------------------------------------------------- popover

MtgPermissionPopover::MtgPermissionPopover(QWidget* content, const QString& objectName)
    : QWidget(nullptr, Qt::Popup), m_content(content) {
    // The content becomes a child of the popover and is deleted with it; the popover takes the
    // content's size as it is now and keeps it fixed.
    setObjectName(objectName);
    content->setParent(this);
    content->move(0, 0);
    setFixedSize(content->size());
}

void MtgPermissionPopover::showAt(const QPoint& topLeft) {
    QPoint at = topLeft;
    // Whole on the screen it opens on.
    if (QScreen* screen = QGuiApplication::screenAt(topLeft + QPoint(width() / 2, height() / 2))) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    move(at);
    if (!isVisible()) show();
    raise();
}

void MtgPermissionPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_shown = true;
}

void MtgPermissionPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the first hide after a show reaches willClose; hides the window system sends on its own
    // do not count.
    if (!m_shown || event->spontaneous()) return;
    m_shown = false;
    if (willClose) willClose();
}

// ---------------------------------------------------------------- module

MtgUIPermissionSetModule::MtgUIPermissionSetModule() {
    // The popovers own their controllers from here on; the permission-set popover has no
    // willClose, so closing it refuses nothing.
    _selfReqWC = std::make_unique<MtgUISelfReqWC>();
    _selfReqWC->selfReqDelegate = this;
    _reqWindowSize = QSize(0, 0);
    _userReqVC = new MtgUIUserReqSetVC();
    _userReqVC->userReqSetDeleagte = this;
    _userReqPop = std::make_unique<MtgPermissionPopover>(_userReqVC, QStringLiteral("userReqPopover"));
    _userReqPop->willClose = [this] { p_hide(); };
    _userPermissionSetVC = new MtgUIUserPermissionSetVC();
    _userPermissionSetVC->userPermissionSetDeleagte = this;
    _userPermissionSetPop =
        std::make_unique<MtgPermissionPopover>(_userPermissionSetVC, QStringLiteral("userPermissionPopover"));
}

MtgUIPermissionSetModule::~MtgUIPermissionSetModule() {
    p_stopObservingListWindow();
    // Going away refuses nothing.
    _userReqPop->willClose = nullptr;
    // The delegates are cleared before the popovers, which still hold the controllers, are
    // destroyed with the members.
    if (_userReqVC) _userReqVC->userReqSetDeleagte = nullptr;
    if (_userPermissionSetVC) _userPermissionSetVC->userPermissionSetDeleagte = nullptr;
    _selfReqWC->selfReqDelegate = nullptr;
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/userList/MtgUIPermissionSetModule,deinit"));
}

QPoint MtgUIPermissionSetModule::p_mouse() const {
    // The pointer, when it is over the window the popover belongs to (a click on a row); otherwise (a
    // request that came in while the pointer was elsewhere) the middle of that window.
    const QPoint pointer = QCursor::pos();
    QWidget* top = parentWindow ? parentWindow->window() : nullptr;
    // With no parent window, or a hidden one, the raw pointer position is used.
    if (!top || !top->isVisible() || top->frameGeometry().contains(pointer)) return pointer;
    return top->frameGeometry().center();
}

void MtgUIPermissionSetModule::showUserPermissionSet(const MtgUIUserPtr& user) {
    if (!user || !parentWindow) return;
    _someoneUserInfo = user;
    // Closing first makes showAt show the popover anew rather than only move it.
    _userPermissionSetPop->close();
    _userPermissionSetVC->updateUser(_userPermissionSetPop.get(), user, _mtgControlKit);
    // To the right of the pointer, centred on it.
    const QPoint m = p_mouse();
    // Example: a pointer at (500, 400) and a popover 200 high put its top-left at (506, 298).
    _userPermissionSetPop->showAt(QPoint(m.x() + 6, m.y() - 2 - _userPermissionSetPop->height() / 2));
}

void MtgUIPermissionSetModule::showUserReqSet(const MtgUIUserPtr& user) {
    if (!user || !parentWindow) return;
    _someoneUserInfo = user;
    // This popover is not closed first: closing would run p_hide and refuse the request of the
    // participant shown before.
    _userReqVC->updateUser(_userReqPop.get(), user, _mtgControlKit);
    // Above the pointer; a shown popover moves there.
    const QPoint m = p_mouse();
    // Example: a pointer at (500, 400) and a 240 x 120 popover give (378, 270).
    _userReqPop->showAt(QPoint(m.x() - 2 - _userReqPop->width() / 2, m.y() - 10 - _userReqPop->height()));
}

void MtgUIPermissionSetModule::updatePopover() {
    if (_userPermissionSetPop->isVisible() && _userPermissionSetVC->user()) {
        // Each popover is refreshed only while shown, for the participant its controller already
        // holds.
        _userPermissionSetVC->updateUser(_userPermissionSetPop.get(), _userPermissionSetVC->user(), _mtgControlKit);
    }
    if (_userReqPop->isVisible() && _userReqVC->user()) {
        _userReqVC->updateUser(_userReqPop.get(), _userReqVC->user(), _mtgControlKit);
    }
}

void MtgUIPermissionSetModule::updateUserReqSet() {
    if (_userReqPop->isVisible()) _userReqVC->p_updateState();
}

void MtgUIPermissionSetModule::onModifyDisplayName() {
    if (_userPermissionSetPop->isVisible()) _userPermissionSetVC->p_updateState();
    if (_userReqPop->isVisible()) _userReqVC->p_updateState();
}

void MtgUIPermissionSetModule::onUserLeave(qint64 uid) {
    // Each popover closes when it shows the participant who left; the request popover's closing refuses
    // what is still pending.
    if (_userReqVC->user() && _userReqVC->user()->uid == uid) _userReqPop->close();
    if (_userPermissionSetVC->user() && _userPermissionSetVC->user()->uid == uid) _userPermissionSetPop->close();
}

void MtgUIPermissionSetModule::closeUserReqPopover() { _userReqPop->close(); }
void MtgUIPermissionSetModule::closePermissionPopover() { _userPermissionSetPop->close(); }

void MtgUIPermissionSetModule::p_hide() {
    const auto& user = _userReqVC->user();
    // Reached on each non-spontaneous hide, including closeUserReqPopover and onUserLeave; it
    // refuses only when a participant is shown, a refuse callback is set and the role permits.
    if (!user || !refuseUserReq) return;
    if (!permrules::mayManage("refuse requests")) return;
    refuseUserReq(user->uid);
}

// ---------------------------------------------------------------- own request window

void MtgUIPermissionSetModule::updateSelfReqWindow() {
    const auto& self = MtgEngineMgr::shared()._selfUser;
    if (!self) return;
    const auto& sources = self->vctVideoInfo;
    const int n = int(sources.size());
    // The size depends only on the count of the own user's video sources; the first two go to the
    // window, null standing for an absent one.
    _reqWindowSize = permrules::selfReqWindowSize(n);
    _selfReqWC->updateSources(n >= 1 ? sources[0] : nullptr, n >= 2 ? sources[1] : nullptr);
    // Keeps its lower-left corner: grows or shrinks at the top.
    const QRect g = _selfReqWC->geometry();
    // Example: a window at y 500, 200 high, growing to 260 moves to y 440, so its bottom stays at
    // 700.
    _selfReqWC->setGeometry(g.x(), g.y() + g.height() - _reqWindowSize.height(), _reqWindowSize.width(),
                            _reqWindowSize.height());
}

void MtgUIPermissionSetModule::toggleSelfReqWindow(QWidget* window, const MtgUIUserPtr& user) {
    _selfUserInfo = user;
    if (_selfReqWC->isVisible()) {
        _selfReqWC->close();
        p_stopObservingListWindow();
        return;
    }
    if (!window) return;
    // The size is computed here only while empty; afterwards only updateSelfReqWindow changes it.
    if (_reqWindowSize.isEmpty()) updateSelfReqWindow();
    if (user) {
        _selfReqWC->updateAudioButton(*user);
        _selfReqWC->updateVideoButtons(*user);
    }
    QWidget* w = window->window();
    const QRect list = w->frameGeometry();
    const QSize size = _reqWindowSize;
    // Centred over the list window, its lower edge 73 above the list window's lower edge.
    const int x = list.x() + (list.width() - size.width()) / 2;
    const int bottom = list.y() + list.height() - 73;
    // Example: a list window at (0, 0), 400 x 800, and a 300 x 200 window give x 50, bottom 727
    // and top 527.
    _selfReqWC->setGeometry(x, bottom - size.height(), size.width(), size.height());
    _selfReqWC->attachTo(w);
    _selfReqWC->show();
    _selfReqWC->raise();
    _selfReqWC->activateWindow();
    // An earlier connection is dropped first so only one closes the window; a list window that is
    // not a FloatingWindow is not watched.
    p_stopObservingListWindow();
    if (auto* floating = qobject_cast<FloatingWindow*>(w)) {
        m_listWindowClose = connect(floating, &FloatingWindow::willClose, this, [this] { closeSelfReqWindow(); });
    }
}

void MtgUIPermissionSetModule::closeSelfReqWindow() {
    if (!_selfReqWC->isVisible()) return;
    _selfReqWC->close();
    p_stopObservingListWindow();
}

void MtgUIPermissionSetModule::p_stopObservingListWindow() {
    // A default Connection tests false, so this skips when nothing is connected, and the reset
    // makes a second call do nothing.
    if (m_listWindowClose) disconnect(m_listWindowClose);
    m_listWindowClose = {};
}

void MtgUIPermissionSetModule::updateSelfReqAudio(const MtgUIUserPtr& user) {
    if (user) _selfReqWC->updateAudioButton(*user);
}

void MtgUIPermissionSetModule::updateSelfReqVideo(const MtgUIUserPtr& user) {
    if (user) _selfReqWC->updateVideoButtons(*user);
}

// ---------------------------------------------------------------- host transfer, mute, kick-out

void MtgUIPermissionSetModule::UserPermissionSet_setHost() {
    const auto user = _userPermissionSetVC->user();
    if (!user || !permrules::mayManage("host transfer")) return;
    if (_mtgControlKit) {
        // The participant becomes presenter, then host; the popover closes even when no control
        // kit is set.
        _mtgControlKit->setPresenter(user->uid);
        _mtgControlKit->setHost(user->uid);
    }
    _userPermissionSetPop->close();
}

void MtgUIPermissionSetModule::UserPermissionSet_mute() {
    const auto user = _userPermissionSetVC->user();
    if (!user) return;
    const qint64 selfUid = MtgEngineMgr::shared()._selfUid;
    const bool on = user->status & permrules::kStatusAudioEnable;
    // The audio status bit chooses the direction. The own user toggles its own microphone with no
    // permission check; a uid of 0 is never taken for the own user.
    if (user->uid != 0 && user->uid == selfUid) {
        if (on) MtgUIUserListUIModule::runEngineCall(QStringLiteral("closeAudio"), [] { MtgEngineKit::shareInstance()->closeAudio(); });
        else MtgUIUserListUIModule::runEngineCall(QStringLiteral("openAudio"), [] { MtgEngineKit::shareInstance()->openAudio(); });
        return;
    }
    if (!permrules::mayManage("mute")) return;
    const qint64 uid = user->uid;
    if (on) {
        // Other participants are muted or unmuted only by a role that may manage mute, passing
        // false as the second argument.
        MtgUIUserListUIModule::runEngineCall(QStringLiteral("closeRemoteAudio %1 0").arg(uid),
                                             [uid] { MtgEngineKit::shareInstance()->closeRemoteAudio(uid, false); });
    } else {
        MtgUIUserListUIModule::runEngineCall(QStringLiteral("openRemoteAudio %1 0").arg(uid),
                                             [uid] { MtgEngineKit::shareInstance()->openRemoteAudio(uid, false); });
    }
}

void MtgUIPermissionSetModule::UserPermissionSet_kickOut() {
    // The flag stops a second sheet while one is up; the sheet's answer clears it.
    if (_isClickKickBtn) return;
    const auto user = _userPermissionSetVC->user();
    if (!user || !parentWindow || !permrules::mayManage("kick out")) return;
    _isClickKickBtn = true;
    MtgLogLocal::info(QStringLiteral("[app]UserPermissionSet_kickOut(),alert for kick out "));
    auto alert = std::make_shared<MtgAlert>();
    alert->messageText = localizedString(QStringLiteral("alert_isKickOut"), industryTypeWording());
    alert->addButtonWithTitle(localizedString(QStringLiteral("confirm")));
    alert->addButtonWithTitle(localizedString(QStringLiteral("cancel")));
    // The participant is the one the sheet was opened for, whatever is opened meanwhile.
    const qint64 uid = user->uid;
    QPointer<MtgUIPermissionSetModule> self(this);
    // The QPointer makes a late answer do nothing once the module is gone. Buttons were added
    // confirm, then cancel, so kFirstButton confirms and kFirstButton + 1 cancels.
    AlertRunner::current().beginSheet(alert, parentWindow->window(), [self, uid](int r) {
        if (!self) return;
        self->_isClickKickBtn = false;
        self->_isKickAlert = true;
        if (r == AlertRunner::kFirstButton + 1) {
            self->_isKickAlert = false;
        } else if (r == AlertRunner::kFirstButton) {
            self->_isKickAlert = false;
            // The role may have gone while the sheet was up.
            if (self->_mtgControlKit && permrules::mayManage("kick out")) self->_mtgControlKit->kickOut(uid);
            self->_userPermissionSetPop->close();
        }
    });
    // This engine call is made as the sheet begins, not after its answer.
    MtgUIUserListUIModule::runEngineCall(QStringLiteral("updateExcludeShareFilter"), [] {
        quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
    });
}
