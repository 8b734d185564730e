// The toolbar module's menus, meeting-style pop-over wiring, own click actions, auto-hide and meeting clock.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloLanguage.h"
#include "UserDefaults.h"
#include "ui/stats/NetWorkInfoWindowController.h"
#include "ui/toolbar/MtgUIToolbarModule.h"
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"
#include "ui/toolbar/reqpermission/ReqPermissionViewController.h"
#include "ui/tools/MtgUITipManager.h"

using namespace toolbaractions;

namespace {

const char kTag[] = "tag";

// Reads back the tag stored under kTag. A null object gives -1, and an object that never had the
// property set gives 0, because an invalid QVariant converts to 0.
qint64 tagOf(const QObject* o) {
    return o ? o->property(kTag).toLongLong() : -1;
}

}  // namespace

// ----- seams -----

ToolbarEngineCalls ToolbarEngineCalls::kits() {
    // Each callback looks its kit up again every time it is called, not once when it is built, so
    // a kit that appears later is still used. With no kit, a setter does nothing and a getter
    // returns nullopt, so callers can tell "no answer" apart from a real value of 0.
    ToolbarEngineCalls c;
    auto control = [] { return MtgEngineMgr::shared().mtgControlKit(); };
    auto audio = [] { return MtgEngineMgr::shared().audioDeviceKit(); };
    c.setMeetingSyncType = [control](qint64 t) {
        if (auto k = control()) k->setMeetingSyncType(t);
    };
    c.meetingSyncType = [control]() -> std::optional<qint64> {
        if (auto k = control()) return k->meetingSyncType();
        return std::nullopt;
    };
    c.setFollowPresenterType = [control](qint64 t) {
        if (auto k = control()) k->setFollowPresenterType(t);
    };
    c.followPresenterType = [control]() -> std::optional<qint64> {
        if (auto k = control()) return k->followPresenterType();
        return std::nullopt;
    };
    c.lockMeeting = [control](bool lock) {
        // true locks the meeting and false unlocks it, both through the same control kit.
        if (auto k = control()) lock ? k->lockMeeting() : k->unlockMeeting();
    };
    // The bool result reports whether a control kit existed, not whether the hand state changed.
    c.hands = [control](bool up) {
        auto k = control();
        if (!k) return false;
        up ? k->handsUp() : k->handsDown();
        return true;
    };
    c.addPermission = [control](qint64 uid, quint64 p) {
        if (auto k = control()) k->addPermission(uid, p);
    };
    c.addVideoPermission = [control](qint64 uid, const QString& id) {
        if (auto k = control()) k->addVideoPermission(uid, id);
    };
    c.reqPermission = [control](quint64 p) {
        if (auto k = control()) k->reqPermission(p);
    };
    c.reqVideoPermission = [control](const QString& id) {
        if (auto k = control()) k->reqVideoPermission(id);
    };
    // Audio goes through the MtgEngineKit singleton, not the control kit the other callbacks use.
    c.audio = [](bool open) {
        if (auto* kit = MtgEngineKit::shareInstance()) open ? kit->openAudio() : kit->closeAudio();
    };
    c.recoverLocalVideo = [](const QString& id) { MtgEngineMgr::shared().recoverLocalVideo(id); };
    // Nothing happens when the local video array is missing or has no item whose sourceID matches.
    // Only the first match is closed, and the loop returns right after the call.
    c.closeLocalVideo = [](const QString& id) {
        auto& mgr = MtgEngineMgr::shared();
        if (!mgr._localVideoItemArr) return;
        for (const auto& item : *mgr._localVideoItemArr) {
            if (item && item->sourceID == id) {
                // Passes a local copy rather than the loop's element, so the argument does not
                // alias an entry of the array being iterated while closeLocalVideo runs.
                const VideoItemPtr keep = item;
                mgr.closeLocalVideo(keep, 0);
                return;
            }
        }
    };
    // A volume counts as read only when the kit call returns 0. Any other result, or no kit, gives
    // nullopt, so a failed read is never mistaken for volume 0.
    c.playbackDeviceVolume = [audio]() -> std::optional<quint64> {
        auto k = audio();
        quint64 v = 0;
        if (k && k->playbackDeviceVolume(&v) == 0) return v;
        return std::nullopt;
    };
    c.setPlaybackDeviceMute = [audio](bool mute) {
        if (auto k = audio()) k->setPlaybackDeviceMute(mute);
    };
    // first is the server's current timestamp and second is the meeting open timestamp, both taken
    // from the same kit in one call.
    c.serverAndOpenTimestamps = [control]() -> std::optional<std::pair<quint64, quint64>> {
        if (auto k = control()) return std::make_pair(k->curServerTimestamp(), k->mtgOpenTimestamp());
        return std::nullopt;
    };
    return c;
}

// Function-local static, built on first use and shared after that. showTip forwards to the tip
// manager. runRequestPrompt starts null, so p_requestPrompt builds its own prompt window unless
// something assigns this hook.
ToolbarPromptSeam& ToolbarPromptSeam::shared() {
    static ToolbarPromptSeam seam{
        [](const QString& text, TipImageType image, TipOrigin origin, double seconds) {
            MtgUITipManager::shared().showTip(text, image, origin, seconds);
        },
        nullptr};
    return seam;
}

// ----- layout menus -----

void MtgUIToolbarModule::p_buildLayoutMenus() {
    // Builds the menus only once; every later call returns here.
    if (_videoLayoutMenu) return;
    // The signal lambdas capture a QPointer and check it first, so a signal that arrives after the
    // module is gone does nothing.
    QPointer<MtgUIToolbarModule> weak(this);
    // Reports each menu's opening and closing to menuWillOpen/menuDidClose, which track whether
    // any toolbar menu is open.
    auto watchMenu = [this, weak](QMenu* menu) {
        QObject::connect(menu, &QMenu::aboutToShow, this, [weak] {
            if (weak) weak->menuWillOpen();
        });
        QObject::connect(menu, &QMenu::aboutToHide, this, [weak] {
            if (weak) weak->menuDidClose();
        });
    };
    // Parented to the bar, so the menu is deleted together with it.
    _videoLayoutMenu = new QMenu(QStringLiteral("Menu"), _bottomView);
    _videoLayoutMenu->setObjectName(QStringLiteral("videoLayoutMenu"));
    watchMenu(_videoLayoutMenu);
    // Each item is checkable and carries its tag in kTag. It gets an icon only when its image name
    // is non-empty, which is what checking the first character for non-NUL tests.
    auto makeItem = [this, weak](const LayoutMenuItem& item) {
        auto* action = new QAction(localizedString(QString::fromLatin1(item.titleKey)), this);
        action->setCheckable(true);
        action->setProperty(kTag, item.tag);
        if (*item.image) action->setIcon(QIcon(resourceBundle().image(QString::fromLatin1(item.image))));
        // The item tagged 18 gets no triggered handler, so clicking it never reaches
        // p_videoLayoutProfileWithItem. It is the action the layout menu is placed at when it pops
        // up.
        if (item.tag != 18)
            QObject::connect(action, &QAction::triggered, this, [weak, action] {
                if (weak) weak->p_videoLayoutProfileWithItem(action);
            });
        return action;
    };
    for (const auto& item : mainLayoutItems()) _videoLayoutMenu->addAction(makeItem(item));
    // The first main item starts out checked.
    _videoLayoutMenu->actions()[0]->setChecked(true);
    _videoSubLayoutMenu = new QMenu(QStringLiteral("subMenu"), _videoLayoutMenu);
    _videoSubLayoutMenu->setObjectName(QStringLiteral("videoSubLayoutMenu"));
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    // Falls back to 16 when there is no token or no meeting data. The count of grid items is
    // derived from this number, and the first n entries of gridLayoutItems fill the submenu.
    const qint64 videoNumber =
        token && token->meetingDataDic() ? token->paramInt(QStringLiteral("videoNumber"), 16) : 16;
    const int n = gridItemCountForVideoNumber(videoNumber);
    for (int i = 0; i < n; ++i) _videoSubLayoutMenu->addAction(makeItem(gridLayoutItems()[i]));
    // The third main item opens the grid submenu.
    _videoLayoutMenu->actions()[2]->setMenu(_videoSubLayoutMenu);

    // A layout-type notification carries its value as the object. If that object does not convert
    // to an integer, ok stays false and the notification is ignored.
    NotificationCenter::defaultCenter().observe(
        this, QString::fromLatin1(MtgUIEvent::videoLayoutType), [weak](const MtgNotification& note) {
            bool ok = false;
            const qint64 type = note.object.toLongLong(&ok);
            if (weak && ok) weak->updateVideoLayoutMenuState(type);
        });
}

// Snapshot of check states in menu order. The vectors stay empty for any menu not built yet, which
// callers use to detect the "not built" case.
LayoutChecks MtgUIToolbarModule::layoutChecks() const {
    LayoutChecks checks;
    if (_videoLayoutMenu)
        for (QAction* a : _videoLayoutMenu->actions()) checks.main.push_back(a->isChecked());
    if (_videoSubLayoutMenu)
        for (QAction* a : _videoSubLayoutMenu->actions()) checks.sub.push_back(a->isChecked());
    return checks;
}

// Writes states back pairwise up to the shorter of the two lengths. Extra entries on either side
// are left untouched.
void MtgUIToolbarModule::p_applyLayoutChecks(const LayoutChecks& checks) {
    if (_videoLayoutMenu) {
        const auto main = _videoLayoutMenu->actions();
        for (qsizetype i = 0; i < main.size() && i < qsizetype(checks.main.size()); ++i)
            main[i]->setChecked(checks.main[i]);
    }
    if (_videoSubLayoutMenu) {
        const auto sub = _videoSubLayoutMenu->actions();
        for (qsizetype i = 0; i < sub.size() && i < qsizetype(checks.sub.size()); ++i)
            sub[i]->setChecked(checks.sub[i]);
    }
}

// Takes a snapshot, lets chooseLayoutItem rewrite it for the clicked tag, and applies it. It then
// reports the click through toolbarItemClick. It needs exactly three main items, so it does
// nothing before the menus are built.
void MtgUIToolbarModule::p_videoLayoutProfileWithItem(QAction* item) {
    if (!item) return;
    LayoutChecks checks = layoutChecks();
    if (checks.main.size() != 3) return;
    chooseLayoutItem(checks, tagOf(item));
    p_applyLayoutChecks(checks);
    // A checkable QAction flips its state when triggered, so clicking an item that was already
    // checked would leave it unchecked. This sets it back to checked.
    item->setChecked(true);
    if (toolbarItemClick) toolbarItemClick(tagOf(item), item);
}

void MtgUIToolbarModule::updateVideoLayoutMenuState(qint64 layoutType) {
    LayoutChecks checks = layoutChecks();
    if (checks.main.size() != 3) return;  // before the menus exist
    followLayoutType(checks, layoutType);
    p_applyLayoutChecks(checks);
    // This only ever disables the button; re-enabling it is left to updateVideoLayoutButton.
    if (checks.disableButton && _videoLayoutBtn) _videoLayoutBtn->setEnabled(false);
}

// Collects the meeting state into LayoutButtonInput and applies whatever layoutButtonDecision
// returns: enabled state, closing the menu, and choosing the floating item.
void MtgUIToolbarModule::updateVideoLayoutButton(qint64 syncType) {
    if (!_videoLayoutBtn) return;
    auto& mgr = MtgEngineMgr::shared();
    const auto& token = mgr._mtgToken;
    LayoutButtonInput in;
    in.selfHostOrAssist = mgr.isSelfHostOrAssist();
    in.syncType = syncType;
    in.hasToken = token && token->meetingDataDic();
    in.layoutAutoAndFixed = in.hasToken && token->paramBool(QStringLiteral("layoutAutoAndFixed"), false);
    // floatingItemOn is the check state of the first main layout item.
    in.floatingItemOn = _videoLayoutMenu && _videoLayoutMenu->actions()[0]->isChecked();
    in.sharedScreenFullScreen = mgr._screenShareInfo.isExist && mgr.meetingWindowIsFullScreen;
    // Requires a non-zero sharer uid, so an unset sharer and an unset self uid, both 0, do not
    // count as sharing.
    in.selfIsSharer = mgr._screenShareInfo.uid != 0 && mgr._screenShareInfo.uid == mgr._selfUid;
    in.menuShown = _isMenuShow;
    in.hostKnown = mgr._hostUid != 0;
    const auto d = layoutButtonDecision(in);
    _videoLayoutBtn->setEnabled(d.enabled);
    if (d.closeLayoutMenu && _videoLayoutMenu && _videoLayoutMenu->isVisible()) _videoLayoutMenu->close();
    // Choosing floating goes through the same path as a user click on the first item, so
    // toolbarItemClick fires as well.
    if (d.chooseFloating && _videoLayoutMenu) p_videoLayoutProfileWithItem(_videoLayoutMenu->actions()[0]);
}

// If a popUpMenu hook is set, it takes over completely and receives the anchor action. The default
// path ignores the anchor action and offset.y(), and applies only offset.x().
void MtgUIToolbarModule::p_popUp(QMenu* menu, QAction* at, QWidget* button, QPoint offset) {
    if (!menu) return;
    if (popUpMenu) {
        popUpMenu(menu, at, button, offset);
        return;
    }
    // With no button the menu is placed relative to screen origin (0,0).
    const QPoint origin = button ? button->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    // The bar is at the bottom: the menu opens upwards from the button.
    menu->popup(origin + QPoint(offset.x(), -menu->sizeHint().height()));
}

void MtgUIToolbarModule::p_showScreenShareSetupMenu(QWidget* arrow) {
    // A fresh menu is built each time it is shown; it is deleted on close and again scheduled with
    // deleteLater when hidden.
    auto* menu = new QMenu(QStringLiteral("screenShareSetupMenu"), _bottomView);
    menu->setObjectName(QStringLiteral("screenShareSetupMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MtgUIToolbarModule> weak(this);
    QObject::connect(menu, &QMenu::aboutToShow, this, [weak] {
        if (weak) weak->menuWillOpen();
    });
    QObject::connect(menu, &QMenu::aboutToHide, this, [weak, menu] {
        if (!weak) return;
        weak->menuDidClose();
        menu->deleteLater();  // nothing keeps the set-up menu once it closed
    });
    // Two checkable items, tagged 112 and 113. selectScreenShareSetupMenuItemWithItem makes them
    // behave as a radio pair.
    for (auto [key, tag] : {std::pair{"toolbar_screenshare_menu_share_onlyhost", 112},
                            std::pair{"toolbar_screenshare_menu_share_all", 113}}) {
        auto* action = menu->addAction(localizedString(QString::fromLatin1(key)));
        action->setCheckable(true);
        action->setProperty(kTag, qint64(tag));
        QObject::connect(action, &QAction::triggered, this, [weak, action] {
            if (weak) weak->selectScreenShareSetupMenuItemWithItem(action);
        });
    }
    _screenShareSetupMenu = menu;
    // Runs after _screenShareSetupMenu points at the new menu and before that menu is shown.
    updateScreenShareButton();
    p_popUp(menu, menu->actions()[1], arrow, QPoint(0, -44));
}

// Radio behaviour: the clicked item is forced checked and its partner, found with
// setupRadioPartnerIndex, is unchecked. A partner index that is missing or out of range is
// skipped. The click is then reported with the item's tag.
void MtgUIToolbarModule::selectScreenShareSetupMenuItemWithItem(QAction* item) {
    if (!item) return;
    item->setChecked(true);
    if (_screenShareSetupMenu) {
        const auto partner = setupRadioPartnerIndex(tagOf(item));
        const auto actions = _screenShareSetupMenu->actions();
        if (partner && *partner < actions.size()) actions[*partner]->setChecked(false);
    }
    if (toolbarItemClick) toolbarItemClick(tagOf(item), item);
}

void MtgUIToolbarModule::p_showMoreInfoMenu() {
    auto& mgr = MtgEngineMgr::shared();
    const auto& token = mgr._mtgToken;
    const bool reqHost =
        token && token->meetingDataDic() && token->paramBool(QStringLiteral("reqHost"), false);
    // The previous menu, if any, is deleted before a new one is built, so each call shows a menu
    // built from the current self, host and reqHost values.
    delete _moreMenu.data();
    _moreMenu = new QMenu(QStringLiteral("subMenu"), _bottomView);
    _moreMenu->setObjectName(QStringLiteral("moreMenu"));
    QPointer<MtgUIToolbarModule> weak(this);
    QObject::connect(_moreMenu, &QMenu::aboutToShow, this, [weak] {
        if (weak) weak->menuWillOpen();
    });
    QObject::connect(_moreMenu, &QMenu::aboutToHide, this, [weak] {
        if (weak) weak->menuDidClose();
    });
    for (qint64 tag : moreMenuTags(mgr._selfUid, mgr._hostUid, reqHost)) {
        // Tag 126 gets the be-host wording; every other tag from moreMenuTags gets the about-us
        // wording.
        auto* action = _moreMenu->addAction(
            localizedString(tag == 126 ? QStringLiteral("toolbar_beHost") : QStringLiteral("toolbar_aboutUS")));
        action->setProperty(kTag, tag);
        QObject::connect(action, &QAction::triggered, this, [weak, action] {
            if (weak) weak->onClickWithSender(action);
        });
    }
    // Placed at the last action, 32 pixels up, but the default p_popUp applies only the x of that
    // offset.
    p_popUp(_moreMenu, _moreMenu->actions().last(), _moreBtn, QPoint(0, -32));
}

// ----- the meeting-style pop-over -----

void MtgUIToolbarModule::setupMeetingSyncContainer() {
    // Created once. Having a parent widget is what marks the pop-over as shown: show gives it one
    // and dismiss removes it, and every check below tests parentWidget().
    if (_meetingSyncContainer) return;
    _meetingSyncContainer = new MtgUISyncTypeContainer(MtgUISyncTypeContainer::currentShowControl());
    _meetingSyncContainer->setObjectName(QStringLiteral("meetingSyncContainer"));
    _meetingSyncContainer->hide();
    if (_meetingSyncTypeBtn) _meetingSyncTypeBtn->setCheckable(true);
    QPointer<MtgUIToolbarModule> weak(this);
    // Leaving the pop-over's tracked area (left == true) starts the delayed dismiss; entering it
    // does nothing here.
    _meetingSyncContainer->trackAreaBlock = [weak](bool left) {
        if (weak && left) weak->p_startMeetingSyncTimer();
    };
    if (auto* row = _meetingSyncContainer->_syncTypeView.data())
        row->_meetingSyncTypeClosure = [weak](std::optional<MtgMeetingSyncTypeValue> type) {
            if (weak && type && weak->engineCalls.setMeetingSyncType) weak->engineCalls.setMeetingSyncType(*type);
        };
    if (auto* row = _meetingSyncContainer->_followPresenterView.data()) {
        // Switch off sends followPresenterTypeForSwitch(false, 2). Switch on reads the current
        // sync type first; if that read finds no kit, nothing is sent. If no getter exists, 2 is
        // used.
        row->_followPresenterClosure = [weak](MtgUISWitch* sw) {
            if (!weak || !weak->engineCalls.setFollowPresenterType) return;
            const bool on = sw && sw->checked();
            qint64 sync = 2;
            if (on && weak->engineCalls.meetingSyncType) {
                const auto read = weak->engineCalls.meetingSyncType();
                if (!read) return;  // no control kit: nothing is sent
                sync = *read;
            }
            weak->engineCalls.setFollowPresenterType(followPresenterTypeForSwitch(on, sync));
        };
        row->_meetingSyncTypeClosure = [weak](std::optional<MtgMeetingSyncTypeValue> type) {
            if (weak && type && weak->engineCalls.setFollowPresenterType)
                weak->engineCalls.setFollowPresenterType(*type);
        };
    }
    if (auto* row = _meetingSyncContainer->_lockMtgView.data())
        row->_lockMtgClosure = [weak](MtgUISWitch* sw) {
            if (weak && weak->engineCalls.lockMeeting) weak->engineCalls.lockMeeting(sw && sw->checked());
        };
}

void MtgUIToolbarModule::p_showMeetingSyncTypeView() {
    // Stops any pending dismiss first, so a timer started earlier cannot close a pop-over that is
    // being reopened.
    p_stopMeetingSyncTimer();
    if (!_meetingSyncContainer || !_parentView || !_bottomView || !_meetingSyncTypeBtn) return;
    // Already shown: this call acts as the close half of a toggle.
    if (_meetingSyncContainer->parentWidget()) {
        p_dismissMeetingSyncTypeView();
        return;
    }
    auto& mgr = MtgEngineMgr::shared();
    const auto layout = popoverLayout(mgr.isSelfHostOrAssist(), mgr._selfUid, mgr._presenterUid,
                                      QuilloLanguage::isSimplifiedChinese());
    _meetingSyncContainer->setParent(_parentView);
    // As wide as the style row's buttons need (a wider font or a longer wording), inside the window.
    int width = layout.width;
    auto* row = _meetingSyncContainer->_syncTypeView.data();
    // Only the meeting-control style widens to the style row's required width.
    if (row && layout.style == PopoverStyle::meetingControl) width = std::max(width, row->requiredWidth());
    int left = _meetingSyncTypeBtn->mapTo(_parentView, QPoint(0, 0)).x();
    // Clamps the left edge into the window. Example: window 800 wide, pop-over 300, button at
    // x=650 gives min(650, 500) = 500. A window narrower than the pop-over gives 0.
    left = std::max(0, std::min(left, _parentView->width() - width));
    const int bottom = _bottomView->geometry().top();
    // The pop-over's bottom edge sits on the bar's top edge.
    _meetingSyncContainer->setGeometry(left, bottom - layout.height, width, layout.height);
    if (layout.style == PopoverStyle::meetingControl)
        _meetingSyncContainer->showMeetingControlView();
    else
        _meetingSyncContainer->showFollowPresenterView();
    _meetingSyncContainer->show();
    // Raised so it stays above the content views it was just placed over.
    _meetingSyncContainer->raise();
}

// Unchecks the button and removes the pop-over from its parent, which marks it as dismissed. The
// button's icon returns to "up", or to the disabled variant when the button is disabled.
void MtgUIToolbarModule::p_dismissMeetingSyncTypeView() {
    if (_meetingSyncTypeBtn) _meetingSyncTypeBtn->setChecked(false);
    if (_meetingSyncContainer && _meetingSyncContainer->parentWidget()) _meetingSyncContainer->removeFromSuperview();
    if (_meetingSyncTypeBtn)
        _meetingSyncTypeBtn->setImageNamed(_meetingSyncTypeBtn->isEnabled() ? QStringLiteral("ovui_toolbar_icon_up")
                                                                            : QStringLiteral("ovui_toolbar_icon_up_disable"));
}

// Clears the unentered flag before starting. p_meetingSyncPointerMoved depends on this order and
// sets the flag again only after calling this.
void MtgUIToolbarModule::p_startMeetingSyncTimer() {
    m_meetingSyncTimerUnentered = false;
    QPointer<MtgUIToolbarModule> weak(this);
    // Single-shot: fires once after kMeetingSyncDismissMs unless stopped first.
    m_meetingSyncTimer.start(kMeetingSyncDismissMs, [weak] {
        if (weak) weak->p_disMissDelaySyncTyperView();
    });
}

void MtgUIToolbarModule::p_stopMeetingSyncTimer() {
    m_meetingSyncTimerUnentered = false;
    m_meetingSyncTimer.stop();
}

void MtgUIToolbarModule::p_meetingSyncPointerMoved(QPointF point) {
    // A pop-over the pointer never entered has no exit of its own: it goes 3 seconds after the pointer went
    // away from it and from its button (the gap between them included), unless the pointer comes into it.
    auto* pop = _meetingSyncContainer.data();
    if (!pop || !pop->parentWidget() || !_meetingSyncTypeBtn || !_parentView) return;
    const QRectF popover(pop->geometry());
    // The flag marks a timer started because the pointer stayed away; entering the pop-over
    // cancels it.
    if (m_meetingSyncTimerUnentered && popover.contains(point)) {
        p_stopMeetingSyncTimer();
        return;
    }
    // After the pointer has entered, the pop-over's own tracked area drives the dismiss. A timer
    // already running is not restarted by further moves.
    if (pop->_isMouseEnted || m_meetingSyncTimer.isActive()) return;
    // The button's rectangle in parent-view coordinates, so it can be compared with the pop-over's
    // geometry.
    const QRectF button(QRectF(_meetingSyncTypeBtn->rect()).translated(_meetingSyncTypeBtn->mapTo(_parentView, QPoint())));
    // The united bounding rectangle also covers the gap between button and pop-over, so crossing
    // that gap does not start the timer.
    if (popover.united(button).contains(point)) return;
    p_startMeetingSyncTimer();
    m_meetingSyncTimerUnentered = true;
}

// Returns true only when the press closed the pop-over. While the follow list is popped up,
// presses are left to it.
bool MtgUIToolbarModule::p_meetingSyncPressedAt(QPointF point) {
    // A press anywhere else in the meeting window closes the pop-over; its button toggles it itself.
    auto* pop = _meetingSyncContainer.data();
    if (!pop || !pop->parentWidget() || !_meetingSyncTypeBtn || !_parentView) return false;
    if (pop->_followPresenterView && pop->_followPresenterView->_popUpOrDismiss) return false;
    const QRectF button(QRectF(_meetingSyncTypeBtn->rect()).translated(_meetingSyncTypeBtn->mapTo(_parentView, QPoint())));
    if (QRectF(pop->geometry()).contains(point) || button.contains(point)) return false;
    p_disMissDelaySyncTyperView();
    return true;
}

// Escape closes the pop-over unless the follow list is open; returns whether it closed.
bool MtgUIToolbarModule::p_meetingSyncEscape() {
    auto* pop = _meetingSyncContainer.data();
    if (!pop || !pop->parentWidget()) return false;
    if (pop->_followPresenterView && pop->_followPresenterView->_popUpOrDismiss) return false;  // the list's own
    p_disMissDelaySyncTyperView();
    return true;
}

// Shared close path for the timer, outside presses and Escape: dismisses the view, then clears the
// timer and the flag.
void MtgUIToolbarModule::p_disMissDelaySyncTyperView() {
    p_dismissMeetingSyncTypeView();
    p_stopMeetingSyncTimer();
}

// Reads the engine's stored sync type. It updates the style row, the layout button, the title and
// the style button, then mirrors the follow-presenter state.
void MtgUIToolbarModule::updateMeetingSyncType() {
    auto& mgr = MtgEngineMgr::shared();
    const qint64 s = mgr._syncType;
    if (_meetingSyncContainer && _meetingSyncContainer->_syncTypeView)
        _meetingSyncContainer->_syncTypeView->selectSyncType(s);
    updateVideoLayoutButton(s);
    const bool host = mgr.isSelfHostOrAssist();
    const auto look = toolbarrules::meetingStyleLook(host, s);
    // The industry wording is passed into the title only when the look asks for it; otherwise an
    // empty string is passed.
    setMeetingStyleTitle(localizedString(look.titleKey, look.titleTakesIndustryWord ? industryTypeWording() : QString()));
    if (_meetingSyncTypeBtn) {
        // For types 0 and 1, only a host or assistant keeps the button usable. Everyone else gets
        // a disabled button and a closed pop-over. Type 2 enables it for all; any other value
        // leaves the button as it was.
        if (s == 0 || s == 1) {
            if (host) {
                _meetingSyncTypeBtn->setEnabled(true);
                _meetingSyncTypeBtn->setImageNamed(QStringLiteral("ovui_toolbar_icon_up"));
            } else {
                _meetingSyncTypeBtn->setImageNamed(QStringLiteral("ovui_toolbar_icon_up_disable"));
                _meetingSyncTypeBtn->setEnabled(false);
                p_dismissMeetingSyncTypeView();
            }
        } else if (s == 2) {
            _meetingSyncTypeBtn->setEnabled(true);
            _meetingSyncTypeBtn->setImageNamed(QStringLiteral("ovui_toolbar_icon_up"));
        }
    }
    if (!engineCalls.followPresenterType) return;
    const auto f = engineCalls.followPresenterType();
    if (!f || !_meetingSyncContainer || !_meetingSyncContainer->_followPresenterView) return;
    const auto* row = _meetingSyncContainer->_followPresenterView.data();
    // A follow type of 2 is shown as "off". The row's index is looked up among its type array with
    // the two localized option names.
    _meetingSyncContainer->setFollowPresenter(
        *f != 2, followTypeIndex(*f, row->_followTypeArray, localizedString(QStringLiteral("toolbar_meetingStyle_sortFollow")),
                                 localizedString(QStringLiteral("toolbar_meetingStyle_layoutFollow"))));
}

void MtgUIToolbarModule::setLockMeetingStatus(bool locked) {
    if (!_meetingSyncContainer || !_meetingSyncContainer->_lockMtgView) return;
    MtgUISWitch* sw = _meetingSyncContainer->_lockMtgView->_lockMtgSwitchBtn;
    // Does nothing when the switch already shows the requested state or does not exist.
    if (!sw || sw->checked() == locked) return;
    sw->setChecked(locked);  // sends nothing back to the engine
    sw->reloadLayer();
}

// ----- own click actions -----

void MtgUIToolbarModule::p_ownAction(qint64 tag, QObject* sender) {
    // Dispatches the module's own button actions by tag; tags not listed do nothing.
    switch (static_cast<EBtnTag>(tag)) {
        case EBtnTag::eMeetingType: {
            auto* button = qobject_cast<QAbstractButton*>(sender);
            // The button's check state after the click decides whether to show or dismiss. A
            // sender that is not a button always dismisses.
            if (button && button->isChecked()) {
                p_showMeetingSyncTypeView();
                // Switches the icon to "down" only if the pop-over really became shown; the show
                // call can return early or close it instead.
                if (_meetingSyncContainer && _meetingSyncContainer->parentWidget() && _meetingSyncTypeBtn)
                    _meetingSyncTypeBtn->setImageNamed(QStringLiteral("ovui_toolbar_icon_down"));
            } else {
                p_dismissMeetingSyncTypeView();
            }
            break;
        }
        case EBtnTag::eVideoLayout:
            if (_videoLayoutMenu) {
                // Keeps the last action tagged 18. If none exists, the anchor stays null.
                QAction* fixed = nullptr;
                for (QAction* a : _videoLayoutMenu->actions())
                    if (tagOf(a) == 18) fixed = a;
                p_popUp(_videoLayoutMenu, fixed, qobject_cast<QWidget*>(sender), QPoint(0, -32));
            }
            break;
        case EBtnTag::eScreenShareSetup:
            p_showScreenShareSetupMenu(qobject_cast<QWidget*>(sender));
            break;
        case EBtnTag::eHandsUp:
            // Raises the hand when self info is missing or the hand is down, and lowers it
            // otherwise. The kit-present result is ignored.
            if (engineCalls.hands) engineCalls.hands(!(_selfUserInfo && _selfUserInfo->isHandUp));
            break;
        case EBtnTag::eMeetingMore:
            p_showMoreInfoMenu();
            break;
        case EBtnTag::eVideo:
            p_cameraClick(sender);
            break;
        case EBtnTag::eAudio:
            p_microphoneClick();
            break;
        case EBtnTag::eLoudSpeaker:
            p_loudSpeakerClick();
            break;
        default:
            break;
    }
}

// A failure shows the lose image for 2 seconds; any other toast shows the obtain image for 5
// seconds, both from the top. Without a showTip hook nothing is shown.
void MtgUIToolbarModule::p_toast(const char* key, bool failure) {
    auto& seam = ToolbarPromptSeam::shared();
    if (!seam.showTip) return;
    seam.showTip(localizedString(QString::fromLatin1(key)), failure ? TipImageType::lose : TipImageType::obtain,
                 TipOrigin::top, failure ? 2.0 : 5.0);
}

void MtgUIToolbarModule::p_cameraClick(QObject* sender) {
    // One CameraSource per video entry, with a default CameraSource for null entries. only ends up
    // as the last entry, which may be null.
    std::vector<CameraSource> sources;
    MtgUIUserVideoPtr only;
    if (_selfUserInfo)
        for (const auto& v : _selfUserInfo->vctVideoInfo) {
            sources.push_back(v ? CameraSource{quint64(v->status), v->permission, v->reqPermission} : CameraSource{});
            only = v;
        }
    const auto action = cameraAction(_selfUserInfo != nullptr, sources, MtgEngineMgr::shared().isSelfHostOrAssist());
    // Every action except the two toasts-or-preview cases uses only, so those return here when the
    // last video entry is null.
    if (action != DeviceAction::noDeviceToast && action != DeviceAction::showPreview && !only) return;
    switch (action) {
        case DeviceAction::noDeviceToast:
            p_toast("toolbar_no_video_device", true);
            break;
        case DeviceAction::showPreview:
            if (toolbarItemClick) toolbarItemClick(qint64(EBtnTag::eShowVideoPreview), sender);
            break;
        case DeviceAction::grantSelf:
            if (engineCalls.addVideoPermission) engineCalls.addVideoPermission(only->uid, only->sourceID);
            break;
        case DeviceAction::requestingToast:
            p_toast("toolbar_video_requesting", false);
            break;
        case DeviceAction::requestDialog:
            p_requestPrompt(false, only->sourceID);
            break;
        case DeviceAction::toggleOff:
            if (engineCalls.closeLocalVideo) engineCalls.closeLocalVideo(only->sourceID);
            break;
        case DeviceAction::toggleOn:
            if (engineCalls.recoverLocalVideo) engineCalls.recoverLocalVideo(only->sourceID);
            break;
        case DeviceAction::none:
            break;
    }
}

void MtgUIToolbarModule::p_microphoneClick() {
    const auto& u = _selfUserInfo;
    // With no self user, status, permission and reqPermission are all passed as 0.
    const auto action = microphoneAction(u != nullptr, u ? quint64(u->status) : 0, u ? u->permission : 0,
                                         u ? u->reqPermission : 0, MtgEngineMgr::shared().isSelfHostOrAssist());
    switch (action) {
        case DeviceAction::noDeviceToast:
            p_toast("toolbar_no_micphone_device", true);
            break;
        case DeviceAction::grantSelf:
            // Grants permission value 1 to self, the same value the audio request at reqPermission
            // sends.
            if (engineCalls.addPermission) engineCalls.addPermission(u->uid, 1);
            break;
        case DeviceAction::requestingToast:
            p_toast("toolbar_audio_requesting", false);
            break;
        case DeviceAction::requestDialog:
            p_requestPrompt(true, QString());
            break;
        case DeviceAction::toggleOff:
        case DeviceAction::toggleOn:
            // toggleOn opens audio and toggleOff closes it through the same callback.
            if (engineCalls.audio) engineCalls.audio(action == DeviceAction::toggleOn);
            break;
        default:
            break;
    }
}

void MtgUIToolbarModule::p_requestPrompt(bool audio, const QString& sourceID) {
    // Run once the click has returned: a meeting that ends while the prompt's loop runs would otherwise free
    // the toolbar under its own click handler.
    QPointer<MtgUIToolbarModule> weak(this);
    // The queued connection runs the lambda on a later pass of the event loop. The QPointer check
    // inside covers a module deleted in between.
    QMetaObject::invokeMethod(
        this,
        [weak, audio, sourceID] {
            if (!weak) return;
            const QString text = localizedString(audio ? QStringLiteral("toolbar_audio_alert_msg_request")
                                                       : QStringLiteral("toolbar_video_alert_msg_request"));
            // Sent only on confirm: reqPermission(1) for audio, or reqVideoPermission with the
            // source ID for video.
            auto sure = [weak, audio, sourceID] {
                if (!weak) return;
                if (audio) {
                    if (weak->engineCalls.reqPermission) weak->engineCalls.reqPermission(1);
                } else if (weak->engineCalls.reqVideoPermission) {
                    weak->engineCalls.reqVideoPermission(sourceID);
                }
            };
            // A runRequestPrompt hook replaces the built-in window completely.
            if (auto& seam = ToolbarPromptSeam::shared(); seam.runRequestPrompt) {
                seam.runRequestPrompt(text, sure);
                return;
            }
            // The last prompt of each kind stays until the next one or the teardown; the old one goes now.
            auto& slot = audio ? weak->_reqAudioPermissionWindowController : weak->_reqVideoPermissionWindowController;
            // Assigning a new controller to the unique_ptr destroys the previous prompt of the
            // same kind.
            slot = std::make_unique<BaseModelWindowController>();
            auto* prompt = new ReqPermissionViewController();
            prompt->setObjectName(QStringLiteral("reqPermissionPrompt"));
            prompt->setMessageStringValue(text);
            prompt->sureAction = sure;  // no cancel action: cancelling sends nothing
            slot->setContentViewController(prompt);
            QPointer<QWidget> window = slot->window();
            // The modal run starts only if the controller still has a window.
            if (window) AlertRunner::current().runModalForWindow(window);
        },
        Qt::QueuedConnection);
}

// selected means the speaker is currently muted, so a click on a selected button unmutes and a
// click on an unselected one mutes. With no self user, or a status without the speaker bit, only a
// toast is shown.
void MtgUIToolbarModule::p_loudSpeakerClick() {
    if (!_selfUserInfo || !(quint64(_selfUserInfo->status) & toolbarrules::kStatusHasSpeaker)) {
        p_toast("toolbar_no_speaker_device", true);
        return;
    }
    if (!_loudSpeakerBtn) return;
    auto& defaults = UserDefaults::standard();
    if (_loudSpeakerBtn->selected) {
        const auto volume = engineCalls.playbackDeviceVolume ? engineCalls.playbackDeviceVolume() : std::nullopt;
        // The volume read must come before anything changes; on failure the button stays muted.
        if (!volume) return;  // an unread volume changes nothing (it would read as 0)
        // The slider gets the volume capped at 100 while the defaults and the event get the raw
        // value. Example: a read of 130 shows 100 and stores 130.
        const int v = int(std::min<quint64>(*volume, 100));
        if (_voiceSlideView) _voiceSlideView->updateVolume(v);
        _loudSpeakerBtn->setImageNamed(QStringLiteral("ovui_toolbar_btn_loudspeaker_on"));
        defaults.setUnsigned(QStringLiteral("audioPlaybackVolume"), *volume);
        defaults.synchronize();
        _loudSpeakerBtn->selected = false;
        MtgUIEvent::postVolumeChange(qint64(*volume));
    } else {
        _loudSpeakerBtn->setImageNamed(QStringLiteral("ovui_toolbar_btn_loudspeaker_off"));
        if (_voiceSlideView) _voiceSlideView->updateVolume(0);
        _loudSpeakerBtn->selected = true;
        _sliderVolume = 0;  // the event below must not show the mute toast a second time
        MtgUIEvent::postVolumeChange(0);
        if (ToolbarToastSeam::shared().showMuteToast)
            ToolbarToastSeam::shared().showMuteToast(_loudSpeakerBtn, _loudSpeakerBtn->rect());
        defaults.setUnsigned(QStringLiteral("audioPlaybackVolume"), 0);
        defaults.synchronize();
    }
    // Sends the new muted state (selected) to the device after both branches have updated the
    // button.
    if (engineCalls.setPlaybackDeviceMute && _loudSpeakerBtn) engineCalls.setPlaybackDeviceMute(_loudSpeakerBtn->selected);
}

// ----- auto-hide -----

void MtgUIToolbarModule::onMouseMoved(QPointF point) {
    // A hidden bar is shown and announced; a visible one is only brought back to the front if
    // covered. The auto-hide check then runs with the bar already shown, so its frame counts.
    if (!_bottomView) return;
    if (_bottomView->isHidden()) {
        _bottomView->show();
        _bottomView->raise();
        MtgUIEvent::postToolbarHiddenOrShow(false);
    } else {
        p_keepBarInFront();
    }
    p_checkToolbarHidden(point);
    p_meetingSyncPointerMoved(point);
}

// A view laid over the content while the bar was shown (a shared screen filling the window, the tiles back
// from their floating window) would hide the bar from the pointer: the bar comes to the front again, under its
// own pop-ups.
void MtgUIToolbarModule::p_keepBarInFront() {
    // Only applies when the bar is a direct child of the parent view, since sibling order is what
    // is compared.
    if (!_parentView || _bottomView->parentWidget() != _parentView) return;
    const QObjectList& siblings = _parentView->children();  // in stacking order, bottom first
    const QRect bar = _bottomView->geometry();
    bool covered = false;
    // Looks only at siblings stacked above the bar. One that is visible, is not one of the bar's
    // own pop-ups, and overlaps the bar counts as covering it.
    for (qsizetype i = siblings.indexOf(_bottomView.data()) + 1; i < siblings.size() && !covered; ++i) {
        auto* w = qobject_cast<QWidget*>(siblings.at(i));
        covered = w && !w->isHidden() && w != _netWorkShowView && w != _voiceSlideView &&
                  w != _meetingSyncContainer && w->geometry().intersects(bar);
    }
    if (!covered) return;
    _bottomView->raise();
    // Raising the pop-ups after the bar keeps them above it.
    for (QWidget* popup : {static_cast<QWidget*>(_netWorkShowView), static_cast<QWidget*>(_voiceSlideView),
                           static_cast<QWidget*>(_meetingSyncContainer)})
        if (popup && popup->parentWidget() == _parentView) popup->raise();
}

void MtgUIToolbarModule::p_checkToolbarHidden(QPointF point) {
    AutoHideInput in;
    in.point = point;
    // A frame counts only for a widget that has a parent and is not hidden; anything else gives
    // nullopt.
    auto shownFrame = [](QWidget* w) -> std::optional<QRectF> {
        if (w && w->parentWidget() && !w->isHidden()) return QRectF(w->geometry());
        return std::nullopt;
    };
    if (_meetingSyncContainer && _meetingSyncContainer->parentWidget()) {
        in.popover = QRectF(_meetingSyncContainer->geometry());
        in.popoverEntered = _meetingSyncContainer->_isMouseEnted;
        in.followListOpen =
            _meetingSyncContainer->_followPresenterView && _meetingSyncContainer->_followPresenterView->_popUpOrDismiss;
    }
    in.volume = shownFrame(_voiceSlideView);
    in.summary = shownFrame(_netWorkShowView);
    in.bar = shownFrame(_bottomView);
    in.menuShown = _isMenuShow;
    // While toolbarStays holds, a pending hide is cancelled; otherwise the hide is started or
    // pushed back.
    if (toolbarStays(in)) {
        if (m_toolbarHiddenTimer.isActive()) m_toolbarHiddenTimer.stop();
    } else {
        p_startToolbarHiddenTimer();
    }
}

void MtgUIToolbarModule::p_startToolbarHiddenTimer() {
    // Every move off the bar only moves the due time: the one armed timer re-arms itself for what is left
    // when it fires early, so a stream of moves makes no timer per move.
    m_toolbarHideDueMs = QuilloClock::current().nowMs() + kToolbarHideDelayMs;
    // Only arms when no timer is running; a running timer picks up the new due time when it fires.
    if (!m_toolbarHiddenTimer.isActive()) p_armToolbarHiddenTimer(kToolbarHideDelayMs);
}

void MtgUIToolbarModule::p_armToolbarHiddenTimer(qint64 delayMs) {
    QPointer<MtgUIToolbarModule> weak(this);
    m_toolbarHiddenTimer.start(delayMs, [weak] {
        if (!weak) return;
        // Example: armed at t=0 with delay D, so due at D; a move at t=1000 makes it due at
        // 1000+D. When the timer fires at D, left is 1000, so it re-arms for 1000 ms instead of
        // hiding.
        const qint64 left = weak->m_toolbarHideDueMs - QuilloClock::current().nowMs();
        if (left > 0)
            weak->p_armToolbarHiddenTimer(left);
        else
            weak->p_hiddenToolbar();
    });
}

void MtgUIToolbarModule::p_hiddenToolbar() {
    if (_bottomView && !_bottomView->isHidden()) {
        _bottomView->hide();
        MtgUIEvent::postToolbarHiddenOrShow(true);
        // Menu tracking is cancelled only when the bar was actually hidden here; the timer is
        // stopped either way.
        cancelMenuTracking();
    }
    m_toolbarHiddenTimer.stop();
}

// ----- meeting clock -----

void MtgUIToolbarModule::p_initMeetingTimeStamp() {
    // Without a control kit the clock is never set up and its timer never starts.
    const auto stamps = engineCalls.serverAndOpenTimestamps ? engineCalls.serverAndOpenTimestamps() : std::nullopt;
    if (!stamps) return;
    _serverTimeStamp = stamps->first;
    _meetingStartTimeStamp = stamps->second;
    MtgLogLocal::debug(QStringLiteral("p_initMeetingTimeStamp(),_serverTimeStamp=%1,_meetingStartTimeStamp=%2")
                           .arg(_serverTimeStamp)
                           .arg(_meetingStartTimeStamp));
    // Local time in seconds, so the timestamps are compared in seconds. Example: local 1000100 and
    // server 1000000 give an offset of 100.
    const qint64 now = QuilloClock::current().wallMs() / 1000;
    _localAndServerTimestampDValue = now - qint64(_serverTimeStamp);
    // Logs an offset only when it is larger than 100 seconds in either direction.
    if (std::llabs(_localAndServerTimestampDValue) > 100)
        MtgLogLocal::debug(QStringLiteral("p_initMeetingTimeStamp(),_localAndServerTimestampDValue=%1")
                               .arg(_localAndServerTimestampDValue));
    // Draws the label at once so it does not wait a full second for the first tick.
    p_updateMeetingTimeStamp();
    p_startMeetingTimer();
}

void MtgUIToolbarModule::p_startMeetingTimer() {
    QPointer<MtgUIToolbarModule> weak(this);
    // Repeats every 1000 ms until stopMeetingClock.
    _mtTimer.startRepeating(1000, [weak] {
        if (weak) weak->p_updateMeetingTimeStamp();
    });
}

void MtgUIToolbarModule::p_updateMeetingTimeStamp() {
    if (!_meetingDurationLabel) return;
    // clockFace gets the local seconds, the local-minus-server offset and the meeting start, and
    // returns the text and the progress for the label.
    const auto face = clockFace(QuilloClock::current().wallMs() / 1000, _localAndServerTimestampDValue,
                                _meetingStartTimeStamp);
    _meetingDurationLabel->content = face.content;
    _meetingDurationLabel->setToolTip(
        localizedString(QStringLiteral("toolbar_meetinginfo_meetingDuring"), industryTypeWording()) + face.content);
    _meetingDurationLabel->progress = face.progress;
    _meetingDurationLabel->update();
}

void MtgUIToolbarModule::stopMeetingClock() {
    _mtTimer.stop();
}

// ----- network information window -----

void MtgUIToolbarModule::p_showNetInfoWindow() {
    // The summary pop-over is removed before the full window opens.
    if (_netWorkShowView) removeFromSuperview(_netWorkShowView);
    // The controller is created once and reused for every later open.
    if (!_netInfoWindowController) _netInfoWindowController = std::make_unique<NetWorkInfoWindowController>();
    auto& mgr = MtgEngineMgr::shared();
    _netInfoWindowController->open(mgr.meetingWindow(), _statsViewClosure);
    // Places relative to the active window, or the meeting window when none is active. It skips
    // placement when that window is the network window itself.
    QWidget* key = QApplication::activeWindow() ? QApplication::activeWindow() : mgr.meetingWindow();
    if (auto* w = _netInfoWindowController->window(); w && key && key != w) {
        const QRect k = key->frameGeometry();
        // Right edge on the key window's right edge, bottom edge 56 above its bottom edge.
        w->move(k.x() + k.width() - w->frameGeometry().width(), k.y() + k.height() - 56 - w->frameGeometry().height());
    }
}
