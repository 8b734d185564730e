/*
 * Builds and runs the meeting window. MeetingWindowController creates a Window widget on first
 * use, installs a MeetingViewController's view in it, and sizes and places it from the screens.
 * The view controller answers the meeting events posted on the notification bus with modal alerts,
 * drives rejoin through the reconnect window, and ends by asking its destroyUIDelegate to tear the
 * UI down. MtgUIMainUIImpl holds the joining spinner and the settings menu item. Alerts run nested
 * modal loops, so handlers recheck `this` through a QPointer after each one, and the teardown ends
 * the alerts innermost first.
 */
#include "MeetingWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloKit.h"
#include "QuilloKitCalls.h"
#include "QuilloModules.h"
#include "ui/mainUI/MeetingWindowFullScreen.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"

namespace {
// A function-local static QPointer: the stored menu reads as null once it is deleted, and both
// quilloApplicationMenu and setQuilloApplicationMenu go through it.
QPointer<QMenu>& applicationMenu() {
    static QPointer<QMenu> menu;
    return menu;
}

// A zero uid on either side gives false, so two unset uids never count as host.
bool selfIsHost() {
    const auto& store = MtgEngineMgr::shared();
    return store._selfUid != 0 && store._hostUid != 0 && store._selfUid == store._hostUid;
}

// Runs `fn` on the main thread once the current handler has returned (as long as `guard` lives).
void later(QObject* guard, std::function<void()> fn) {
    // Callers capture a raw `this` in `fn`, so this check is what stops a call into a controller
    // that was destroyed before the queued call ran.
    QPointer<QObject> g(guard);
    // Queued, so the call returns at once and `fn` runs from the event loop: the modal reconnect
    // window is not entered inside the notification handler that asked for it.
    QMetaObject::invokeMethod(
        quilloMainDispatcher(),
        [g, fn = std::move(fn)] {
            if (g) fn();
        },
        Qt::QueuedConnection);
}
}  // namespace

QMenu* quilloApplicationMenu() {
    return applicationMenu();
}

void setQuilloApplicationMenu(QMenu* menu) {
    applicationMenu() = menu;
}

// Reverse order, and replaced only when strictly larger in both dimensions. Example: start
// 1280x800 with screens [1920x1200, 2560x1080] takes 2560x1080 first; 1920x1200 is not wider, so
// the result is 2560x1080. The result depends on screen order when no screen beats the others in
// both dimensions.
QSize meetingWindowMaximumSize(QSize start, const QList<QSize>& screens) {
    QSize candidate = start;
    for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
        if (it->width() > candidate.width() && it->height() > candidate.height()) candidate = *it;
    }
    return candidate;
}

QSize meetingWindowMinimumSize(QSize screen) {
    // Example: 1280x800 gives min(800,1120) x min(560,600) = 800x560; 1024x600 gives 800 x
    // min(560,450) = 800x450.
    return QSize(std::min(800, screen.width() * 7 / 8), std::min(560, screen.height() * 3 / 4));
}

QPoint meetingWindowOpenPosition(QPoint wanted, const QList<QPoint>& others) {
    QPoint p = wanted;
    // Only exact corner matches count. The search stops after 64 steps (2048 points each way),
    // even if that spot is still taken.
    for (int guard = 0; guard < 64 && others.contains(p); ++guard) p += QPoint(32, 32);
    return p;
}

// ----- MtgUIMainUIImpl -----

MtgUIMainUIImpl::MtgUIMainUIImpl() {
    // Created without a parent: showLoading moves it into the meeting window and hideLoading takes
    // it out again. As a QPointer it reads as null if a window deletes it while it is inside.
    _Indicator = new QProgressBar;
    _Indicator->setRange(0, 0);  // a busy indicator
    _Indicator->setTextVisible(false);
    _Indicator->setObjectName("joiningIndicator");
    _Indicator->setFixedSize(_Indicator->sizeHint().boundedTo(QSize(120, 24)));
}

MtgUIMainUIImpl::~MtgUIMainUIImpl() {
    // The menu item goes before the object does, because the QAction is owned by the menu, not by
    // this object.
    removeSetMenu();
    delete _Indicator.data();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MtgUIMainUIImpl::showLoading() {
    QWidget* window = MtgEngineMgr::shared().meetingWindow();
    if (!window || !_Indicator) return;
    // Parented and centred on each show, using the window's size at that moment. Example: a
    // 1280x800 window and a 120x24 indicator put it at (580,388).
    _Indicator->setParent(window);
    _Indicator->move((window->width() - _Indicator->width()) / 2, (window->height() - _Indicator->height()) / 2);
    _Indicator->raise();
    _Indicator->show();
}

void MtgUIMainUIImpl::hideLoading() {
    if (!_Indicator) return;
    _Indicator->hide();
    // Taken out of the window so that the window's destruction does not delete it.
    _Indicator->setParent(nullptr);
}

void MtgUIMainUIImpl::addSetMenu() {
    // The flag is set even when no application menu exists yet, so a later call adds nothing until
    // removeSetMenu clears it.
    if (_hasAddSetMenu) return;
    _hasAddSetMenu = true;
    QMenu* menu = quilloApplicationMenu();
    if (!menu) return;
    auto* item = new QAction(localizedString("toolbar_Set"), menu);
    connect(item, &QAction::triggered, this, [this] { p_showSetView(); });
    // At index 6 of the application menu, or last when the menu is shorter.
    const auto actions = menu->actions();
    // Example: with 9 actions the new item goes before actions[6] and takes index 6. With 6 or
    // fewer, the null position appends it.
    menu->insertAction(actions.size() > 6 ? actions.at(6) : nullptr, item);
    m_setItem = item;
    m_setMenu = menu;
}

void MtgUIMainUIImpl::removeSetMenu() {
    if (!_hasAddSetMenu) return;
    _hasAddSetMenu = false;
    // The item this object inserted, wherever it is now; never another item of the application.
    if (m_setMenu && m_setItem) m_setMenu->removeAction(m_setItem);
    // Removing it from the menu does not free it (the menu is its parent), so it is deleted here.
    delete m_setItem.data();
    m_setItem = nullptr;
    m_setMenu = nullptr;
}

void MtgUIMainUIImpl::p_showSetView() {
    MtgUIEvent::postShowSetView();
}

// ----- MeetingViewController -----

MeetingViewController::MeetingViewController() {
    // Parentless until the window's layout adopts it. The destructor deletes it only while it is
    // still parentless.
    m_view = new QWidget;
    m_view->setObjectName("meetingContentView");
    _mainUIModule = std::make_unique<MtgUIMainUIImpl>();
    _connectWC = std::make_unique<MeetingConnectWindowController>();
    // A raw pointer; the destructor clears it before the reconnect controller is reset.
    _connectWC->connectedDelegate = this;
    isSelfLeaveMeeting = false;
    _isRejoinForDisConnect = false;
    _isShowRejoinAlert = false;
    _mainUIModule->addSetMenu();

    auto& bus = NotificationCenter::defaultCenter();
    QPointer<MeetingViewController> self(this);
    // Each handler ignores a notification whose payload does not decode, and onCloseMeeting needs
    // the int even though it discards it. The spinner is hidden for every join result before that
    // result is handled.
    bus.observe(this, MtgUIEvent::onJoinMeeting, [self](const MtgNotification& n) {
        auto r = MtgUIEvent::intObject(n);
        if (!self || !r) return;
        self->hideLoading();
        self->p_onJoinMeeting(*r);
    });
    bus.observe(this, MtgUIEvent::onLeaveMeeting, [self](const MtgNotification& n) {
        if (auto r = MtgUIEvent::intObject(n); self && r) self->p_onLeaveMeeting(*r);
    });
    bus.observe(this, MtgUIEvent::onCloseMeeting, [self](const MtgNotification& n) {
        if (auto r = MtgUIEvent::intObject(n); self && r) self->p_onCloseMeeting();
    });
    bus.observe(this, MtgUIEvent::onDisconnectMeeting, [self](const MtgNotification& n) {
        if (auto r = MtgUIEvent::intObject(n); self && r) self->p_onDisconnectMeeting(*r);
    });
    bus.observe(this, MtgUIEvent::modifyDisplayName, [self](const MtgNotification& n) {
        if (auto u = MtgUIEvent::userObject(n); self && u) self->p_onModifyDisplayName(u);
    });
    bus.observe(this, MtgUIEvent::kickout, [self](const MtgNotification& n) {
        if (auto u = MtgUIEvent::userObject(n); self && u) self->p_onKickout(u);
    });
    bus.observe(this, MtgUIEvent::onModifyHost, [self](const MtgNotification& n) {
        if (self) self->p_onModifyHost(n);
    });
}

MeetingViewController::~MeetingViewController() {
    // Unregistered first, so no event reaches a controller that is half torn down.
    NotificationCenter::defaultCenter().unregister(this);
    if (m_modifyDNWindowController) m_modifyDNWindowController->close();
    if (_connectWC) {
        // The delegate is cleared and the countdown stopped before destruction, so the countdown
        // cannot reach this controller through the delegate.
        _connectWC->connectedDelegate = nullptr;
        _connectWC->stopCountdown();
    }
    _connectWC.reset();
    if (_mainUIModule) {
        _mainUIModule->removeSetMenu();
        _mainUIModule->hideLoading();
    }
    _mainUIModule.reset();
    // The view belongs to the window once installed; alone it is ours.
    if (m_view && !m_view->parent()) delete m_view.data();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

// Only the bus subscription ends. Open alerts, windows and flags are left as they are.
void MeetingViewController::detachFromMeeting() {
    NotificationCenter::defaultCenter().unregister(this);
}

ModifyDNWindowController* MeetingViewController::modifyDNWindowController() {
    if (!m_modifyDNWindowController) m_modifyDNWindowController = std::make_unique<ModifyDNWindowController>();
    return m_modifyDNWindowController.get();
}

// Buttons are added in list order: the first is AlertRunner::kFirstButton, the second kFirstButton
// + 1, and so on.
MtgAlertPtr MeetingViewController::p_alert(const QString& text, std::initializer_list<QString> buttons) {
    auto alert = std::make_shared<MtgAlert>();
    alert->messageText = text;
    for (const auto& b : buttons) alert->addButtonWithTitle(b);
    return alert;
}

// Several callers pass a local slot, so those alerts can be found only through m_startedAlerts.
// Expired entries are pruned first, so the list holds only alerts that are still alive. runModal
// blocks in a nested loop until the alert is answered or aborted, and the controller may be gone
// when it returns.
int MeetingViewController::p_run(MtgAlertPtr& slot, MtgAlertPtr alert) {
    slot = alert;
    std::erase_if(m_startedAlerts, [](const std::weak_ptr<MtgAlert>& a) { return a.expired(); });
    m_startedAlerts.push_back(alert);
    // The meeting window's questions open over it.
    if (m_view && m_view->window() != m_view) alert->window = m_view->window();
    return AlertRunner::current().runModal(*alert);
}

void MeetingViewController::endAlerts() {
    // Innermost first: the most recent alert was put up inside the loops of the earlier ones.
    for (auto it = m_startedAlerts.rbegin(); it != m_startedAlerts.rend(); ++it)
        if (MtgAlertPtr alert = it->lock(); alert && alert->windowVisible()) alert->closeWindow();
    // The list is cleared after the closes, and only then is the reconnect window hidden.
    m_startedAlerts.clear();
    hideConnectWindow();
}

// A null or finished alert is a no-op. Otherwise the running modal loop is aborted before the
// window closes.
void MeetingViewController::p_dismiss(const MtgAlertPtr& alert) {
    if (alert && alert->windowVisible()) {
        AlertRunner::current().abortModal();
        alert->closeWindow();
    }
}

void MeetingViewController::showLoading() {
    if (_mainUIModule) _mainUIModule->showLoading();
}

void MeetingViewController::hideLoading() {
    if (_mainUIModule) _mainUIModule->hideLoading();
}

void MeetingViewController::p_showConnectLater() {
    later(this, [this] { p_showConnect(); });
}

// 0 is success: the rejoin flag clears, the rejoin alert's loop is aborted and its window closed
// if it is up, and the reconnect window is hidden.
void MeetingViewController::p_onJoinMeeting(qint64 r) {
    if (r == 0) {
        _isRejoinForDisConnect = false;
        if (_isShowRejoinAlert) {
            AlertRunner::current().abortModal();
            if (_connectAlert) _connectAlert->closeWindow();
        }
        hideConnectWindow();
        return;
    }
    MtgLogLocal::info("[app] alert for onJoinMeeting failed,result:" + QString::number(r));
    QPointer<MeetingViewController> self(this);
    // 207 puts up the maximum-attendees alert and 208 the room-closed one. Both hide the reconnect
    // window first, and only the confirm button closes the meeting; an aborted alert leaves it
    // open.
    if (r == 207 || r == 208) {
        auto alert = r == 207 ? p_alert(localizedString("alert_RoomMaxAttendeesInRoom"), {localizedString("confirm")})
                              : p_alert(localizedString("RoomIsClosed", industryTypeWording()),
                                        {localizedString("confirm")});
        hideConnectWindow();
        MtgAlertPtr slot;
        const int answer = p_run(slot, alert);
        if (self && answer == AlertRunner::kFirstButton) p_closeMeetingWindow();
        return;
    }
    // Any other failure starts one rejoin: it is skipped for 205 while self is leaving, and while
    // a rejoin is already under way. Order: rejoin request, flag, countdown, then the reconnect
    // window on the next event-loop turn.
    if (r == 205 && isSelfLeaveMeeting) return;
    if (_isRejoinForDisConnect) return;
    MtgEngineKit::shareInstance()->rejoinMeeting();
    _isRejoinForDisConnect = true;
    if (_connectWC) _connectWC->startCountdown();
    p_showConnectLater();
}

void MeetingViewController::p_showConnect() {
    // The close confirmation is aborted first, so the reconnect window does not run inside its
    // loop.
    if (_meetingAlert && _meetingAlert->windowVisible()) {
        AlertRunner::current().abortModal();
        _meetingAlert->closeWindow();
    }
    if (!_connectWC) return;
    QPointer<MeetingViewController> self(this);
    // Blocks until the reconnect window is closed. Centring runs only after that loop returns, and
    // only if both objects still exist.
    AlertRunner::current().runModalForWindow(_connectWC->window());
    if (self && _connectWC) _connectWC->centerWindow();
}

void MeetingViewController::p_onLeaveMeeting(qint64 reason) {
    QPointer<MeetingViewController> self(this);
    closeModifyDNWindow();
    // 209 puts up the removal alert over dismissed alerts; every other reason closes straight
    // away. isSelfLeaveMeeting is reset afterwards either way.
    if (reason == 209) {
        dismissAlerts();
        MtgAlertPtr slot;
        const int answer =
            p_run(slot, p_alert(localizedString("beKickOut", industryTypeWording()), {localizedString("confirm")}));
        if (self && answer == AlertRunner::kFirstButton) p_closeMeetingWindow();
    } else {
        p_closeMeetingWindow();
    }
    if (self) isSelfLeaveMeeting = false;
}

void MeetingViewController::p_onCloseMeeting() {
    QPointer<MeetingViewController> self(this);
    closeModifyDNWindow();
    // The host closed the meeting, so the window goes with no alert. Everyone else gets the
    // host-closed alert, with earlier alerts dismissed first.
    if (selfIsHost()) {
        p_closeMeetingWindow();
        return;
    }
    dismissAlerts();
    MtgAlertPtr slot;
    const int answer = p_run(
        slot, p_alert(localizedString("alert_hostCloseMeetingForMac", industryTypeWording()), {localizedString("confirm")}));
    if (self && answer == AlertRunner::kFirstButton) p_closeMeetingWindow();
}

void MeetingViewController::p_onDisconnectMeeting(qint64 reason) {
    QPointer<MeetingViewController> self(this);
    closeModifyDNWindow();
    // 300 is not checked against a rejoin already under way: each one requests another rejoin and
    // calls startCountdown again. While self is leaving, it closes the window instead.
    if (reason == 300) {
        if (!isSelfLeaveMeeting) {
            MtgEngineKit::shareInstance()->rejoinMeeting();
            _isRejoinForDisConnect = true;
            dismissAlerts();
            if (_connectWC) {
                _connectWC->startCountdown();
                _connectWC->centerWindow();
            }
            p_showConnectLater();
        } else {
            p_closeMeetingWindow();
            if (self) isSelfLeaveMeeting = false;
        }
        return;
    }
    // 302 dismisses other alerts and shows the host-closed text; 301 shows the duplicate-uid text
    // over whatever is up. Any other reason is ignored.
    if (reason == 302 || reason == 301) {
        if (reason == 302) dismissAlerts();
        const QString text = reason == 302 ? localizedString("alert_hostCloseMeetingForMac", industryTypeWording())
                                           : localizedString("DuplicatUid");
        MtgAlertPtr slot;
        const int answer = p_run(slot, p_alert(text, {localizedString("confirm")}));
        if (self && answer == AlertRunner::kFirstButton) p_closeMeetingWindow();
    }
}

void MeetingViewController::connectTimeout() {
    QPointer<MeetingViewController> self(this);
    // Set so that a successful join while this alert is up (p_onJoinMeeting) can abort it.
    _isShowRejoinAlert = true;
    if (_connectWC) _connectWC->close();
    auto alert = p_alert(localizedString("alert_isRejoin"), {localizedString("confirm"), localizedString("cancel")});
    if (_connectWC) _connectWC->centerWindow();
    const int answer = p_run(_connectAlert, alert);
    if (!self) return;
    // Confirm restarts the countdown and the rejoin. Cancel marks a self leave and closes the
    // window. An aborted alert matches neither button and leaves the flags as they are.
    if (answer == AlertRunner::kFirstButton) {
        if (_connectWC) _connectWC->startCountdown();
        MtgEngineKit::shareInstance()->rejoinMeeting();
        _isRejoinForDisConnect = true;
        _isShowRejoinAlert = false;
        dismissAlerts();
        p_showConnectLater();
    } else if (answer == AlertRunner::kFirstButton + 1) {
        _isShowRejoinAlert = false;
        isSelfLeaveMeeting = true;
        p_closeMeetingWindow();
    }
}

void MeetingViewController::cancelConnect() {
    // isSelfLeaveMeeting makes the leave's follow-up events close the window rather than rejoin: a
    // 300 disconnect closes, and a 205 join result is ignored.
    hideConnectWindow();
    MtgEngineKit::shareInstance()->leaveMeeting();
    isSelfLeaveMeeting = true;
    p_closeMeetingWindow();
}

// Returns false on every path; the window only goes through the teardown. The host's buttons are:
// first leave, second close the meeting for everyone (spinner, then closeMeeting), third cancel.
bool MeetingViewController::windowShouldClose() {
    QPointer<MeetingViewController> self(this);
    if (selfIsHost()) {
        const QString word = industryTypeWording();
        auto alert = p_alert(localizedString("alert_host_close_meeting"),
                             {localizedString("alert_host_close_meeting_btn_left", word),
                              localizedString("alert_host_close_meeting_btn_close", word), localizedString("cancel")});
        const int answer = p_run(_meetingAlert, alert);
        if (!self) return false;
        if (answer == AlertRunner::kFirstButton + 1) {
            showLoading();
            MtgEngineKit::shareInstance()->closeMeeting();
        } else if (answer == AlertRunner::kFirstButton) {
            p_leaveStep();
        }
        return false;
    }
    auto alert = p_alert(localizedString("alert_isLeaveMeeting", industryTypeWording()),
                         {localizedString("confirm"), localizedString("cancel")});
    const int answer = p_run(_meetingAlert, alert);
    if (self && answer == AlertRunner::kFirstButton) p_leaveStep();
    return false;
}

void MeetingViewController::p_leaveStep() {
    showLoading();
    // A non-zero result from leaveMeeting dismisses the open alerts and the reconnect window.
    if (MtgEngineKit::shareInstance()->leaveMeeting() != 0) dismissAlerts();
}

void MeetingViewController::windowWillClose() {
    // Ends a modal loop still running when the window really closes.
    AlertRunner::current().stopModal();
}

void MeetingViewController::windowDidChangeScreen() {
    QWidget* window = m_view ? m_view->window() : nullptr;
    if (!window) return;
    QList<QSize> sizes;
    for (QScreen* s : QGuiApplication::screens()) sizes << s->size();
    // The start is the window's current size, so the maximum changes only for a screen larger in
    // both dimensions. Example: a 1120x600 window moving to a 2560x1440 screen gets a 2560x1440
    // maximum.
    const QSize size = meetingWindowMaximumSize(window->size(), sizes);
    if (size != window->size()) window->setMaximumSize(size);
}

void MeetingViewController::p_onModifyHost(const MtgNotification& note) {
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    const auto oldUid = MtgUIEvent::intInfo(note, MtgUIEvent::kOldUid);
    const auto newUid = MtgUIEvent::intInfo(note, MtgUIEvent::kNewUid);
    // The close confirmation's buttons depend on selfIsHost, so open alerts are dismissed when
    // self gains or loses the host role.
    if ((oldUid && *oldUid == self) || (newUid && *newUid == self)) dismissAlerts();
}

void MeetingViewController::p_onModifyDisplayName(const MtgUIUserPtr& user) {
    ModifyDNWindowController* wc = modifyDNWindowController();
    QWidget* window = wc->window();
    // A null or already visible window only has its user replaced. Otherwise new content is
    // installed, and the window becomes a top-level tool window (full screen, own screen share, or
    // no meeting window) or a tool child of the meeting window.
    if (!window || window->isVisible()) {
        if (wc->contentViewController()) wc->contentViewController()->setUser(user);
    } else {
        auto* content = new ModifyDNViewController;
        wc->setContentViewController(content);
        content->setUser(user);
        const auto& store = MtgEngineMgr::shared();
        const bool ownShare = store._screenShareInfo.uid != 0 && store._screenShareInfo.uid == store._selfUid;
        QWidget* meeting = MtgEngineMgr::shared().meetingWindow();
        if (store.meetingWindowIsFullScreen || ownShare || !meeting) {
            window->setParent(nullptr, Qt::Tool);
        } else {
            // A child window ordered above the meeting window.
            window->setParent(meeting, Qt::Tool);
        }
        wc->showWindow();
    }
    if (window) {
        window->raise();
        window->activateWindow();
        // Recentred on its screen's available area every time, even when it was already open.
        if (QScreen* s = window->screen()) window->move(s->availableGeometry().center() - window->rect().center());
    }
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

void MeetingViewController::p_onKickout(const MtgUIUserPtr& user) {
    QPointer<MeetingViewController> self(this);
    MtgLogLocal::info(QString("[app]") + "init(nibName:bundle:)" + ",alert for remote kick out");
    auto alert = p_alert(localizedString("alert_isKickOut", industryTypeWording()),
                         {localizedString("confirm"), localizedString("cancel")});
    const int answer = p_run(_kickOutAlert, alert);
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
    // The role is checked after the answer, because it may change while the alert is up.
    if (self && answer == AlertRunner::kFirstButton && MtgEngineMgr::shared().isSelfHostOrAssist()) {
        quillokit::kickOut(MtgEngineMgr::shared().mtgControlKit(), user->uid);
    }
}

// The rejoin alert (_connectAlert) is not touched here.
void MeetingViewController::dismissAlerts() {
    p_dismiss(_meetingAlert);
    p_dismiss(_kickOutAlert);
    hideConnectWindow();
}

void MeetingViewController::hideConnectWindow() {
    if (_connectWC && _connectWC->isWindowVisible()) {
        _connectWC->stopCountdown();
        _connectWC->close();
    }
}

void MeetingViewController::closeModifyDNWindow() {
    // modifyDNWindowController() creates one on first use, so this can build a controller only to
    // close it.
    modifyDNWindowController()->close();
}

void MeetingViewController::p_closeMeetingWindow() {
    // A weak delegate: if it has expired, only the log line (with the pointer in hex) happens.
    auto delegate = destroyUIDelegate.lock();
    MtgLogLocal::debug(QString("[app],%1,p_closeMeetingWindow(),delegate=%2")
                           .arg(__FILE__)
                           .arg(quintptr(delegate.get()), 0, 16));
    if (delegate) delegate->destroyUI();
}

// ----- MeetingWindowController -----

// The meeting window: its close button asks the content view controller; a close by the controller does not.
class MeetingWindowController::Window : public QWidget {
public:
    explicit Window(MeetingWindowController* owner) : m_owner(owner) {}
    // `forced` makes closeEvent accept without asking. `inCloseEvent` marks a close-button alert
    // still running, so the destructor defers deletion.
    bool forced = false;
    bool inCloseEvent = false;
    MeetingWindowController* m_owner;

protected:
    void closeEvent(QCloseEvent* event) override {
        MeetingViewController* content = m_owner ? m_owner->contentViewController() : nullptr;
        // A user close is refused and passed to windowShouldClose. `self` guards the flag reset in
        // case the window went during that alert's loop.
        if (!forced && content) {
            event->ignore();
            inCloseEvent = true;
            QPointer<Window> self(this);
            content->windowShouldClose();  // always "no": only the teardown closes the window
            if (self) inCloseEvent = false;
            return;
        }
        // A forced close, or one with no content, is accepted; windowWillClose then stops any
        // modal loop.
        event->accept();
        if (content) content->windowWillClose();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        // m_lastScreen starts null, so the first move always reports a screen change.
        if (screen() != m_lastScreen) {
            m_lastScreen = screen();
            if (MeetingViewController* c = m_owner ? m_owner->contentViewController() : nullptr) {
                c->windowDidChangeScreen();
            }
        }
    }

private:
    QScreen* m_lastScreen = nullptr;
};

MeetingWindowController::MeetingWindowController() = default;

MeetingWindowController::~MeetingWindowController() {
    // Alerts end first so their loops unwind. m_owner is cleared so events raised during the
    // teardown never reach this controller.
    p_endAlerts();
    Window* w = static_cast<Window*>(m_window.data());
    if (w) {
        w->forced = true;
        w->m_owner = nullptr;
        w->hide();
    }
    // The content first (its view lives in the window), then the window. A window whose close button is
    // still being answered (the teardown runs inside the alert's loop) goes once that handler returned.
    m_content.reset();
    if (w && w->inCloseEvent)
        w->deleteLater();
    else
        delete w;
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

QWidget* MeetingWindowController::window() {
    // Built on first use, and with it the content view controller.
    if (!m_window) windowDidLoad();
    return m_window;
}

void MeetingWindowController::showWindow() {
    window()->show();
}

void MeetingWindowController::p_endAlerts() {
    if (m_content) m_content->endAlerts();
}

void MeetingWindowController::close() {
    // Closing the window from inside its own close handling (an alert of the close button is up) would not
    // reach its close event: the alerts of the meeting end here, whichever way the window goes.
    p_endAlerts();
    if (!m_window) return;
    auto* w = static_cast<Window*>(m_window.data());
    // Set only around this close and cleared afterwards, so the close button asks again if the
    // window is shown later.
    w->forced = true;
    w->close();
    w->forced = false;
}

void MeetingWindowController::performClose() {
    // An unforced close: closeEvent refuses it and asks windowShouldClose.
    if (m_window) m_window->close();
}

void MeetingWindowController::windowDidLoad() {
    auto* w = new Window(this);
    // Set before the content is created, because setupWindow reads m_window. watch installs the
    // full-screen event filter on the window.
    m_window = w;
    m_content = std::make_unique<MeetingViewController>();
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content->view());
    setupWindow();
    MeetingWindowFullScreen::watch(w);
}

void MeetingWindowController::toggleFullScreen() {
    MeetingWindowFullScreen::toggleFullScreen(m_window);
}

void MeetingWindowController::setupWindow() {
    QWidget* w = m_window;
    w->setWindowTitle(localizedString("login_title"));
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With no screens, 1280x800 stands in for the first screen.
    const QSize first = screens.isEmpty() ? QSize(1280, 800) : screens.first()->size();
    QList<QSize> sizes;
    for (QScreen* s : screens) sizes << s->size();
    w->setMaximumSize(meetingWindowMaximumSize(first, sizes));
    // 7/8 x 3/4 of the first screen, opened at (1/16, 1/8), which centres it. Example: 1920x1080
    // gives 1680x810 at (120,135), with a minimum of 800x560.
    const int width = first.width() * 7 / 8, height = first.height() * 3 / 4;
    w->setMinimumSize(meetingWindowMinimumSize(first));
    QList<QPoint> others;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && dynamic_cast<Window*>(top) && top->isVisible()) others << top->pos();
    const QPoint at = meetingWindowOpenPosition(QPoint(first.width() / 16, first.height() / 8), others);
    w->setGeometry(at.x(), at.y(), width, height);
}
