/*
 * Implements QuilloKit, the singleton that builds one meeting UI stack per join and tears it down.
 * createUISDK starts the engine and makes the main module. joinMeeting opens a fresh
 * MeetingWindowController and passes its view and the meeting data to the main module. The main
 * module reports back through the MainModuleDelegate methods, which forward to the application's
 * weakly held QuilloDelegate. Each window gets its own MeetingTeardown, so a window left from an
 * earlier meeting closes without tearing down the current one.
 */
#include "QuilloKit.h"

#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgLogClasses.h"
#include "QuilloMainModule.h"
#include "QuilloModules.h"
#include "ui/mainUI/MeetingWindowController.h"

bool enotificationFromRaw(qint64 raw, ENOTIFICATION* key) {
    // For example, 5 gives showChat, while 14 gives false and leaves *key untouched. A null key
    // still validates.
    if (raw < 0 || raw > 13) return false;
    if (key) *key = static_cast<ENOTIFICATION>(raw);
    return true;
}

// The teardown request of one meeting's window: only the meeting that window was opened for is torn down
// by it. A window whose meeting ended and whose place a new join took closes alone.
class QuilloKit::MeetingTeardown : public MtgUIDestroyUIDelegate {
public:
    MeetingTeardown(QuilloKit* kit, MeetingWindowController* window) : m_kit(kit), m_window(window) {}
    void destroyUI() override { m_kit->p_destroyUIFor(m_window); }

private:
    QuilloKit* m_kit;
    MeetingWindowController* m_window;
};

QuilloKit& QuilloKit::shared() {
    static QuilloKit* kit = new QuilloKit;  // lives for the rest of the process
    return *kit;
}

QuilloKit::~QuilloKit() = default;

QString QuilloKit::version() {
    return MtgEngineKit::shareInstance()->version();
}

ERETURNCODE QuilloKit::createUISDK(const QString& appKey) {
    // Refused while a meeting UI is up, so the main module is never replaced under a live window.
    if (_bHasShowUI) return ERETURNCODE::failure;
    MtgEngineKit::shareInstance()->create(appKey);
    MtgLogLocal::info("quillo version:" + QString::number(quilloVersionNumber, 'f', 1));
    _uIMainModule = QuilloMainModule::create();
    // This link is the path by which every report of the main module reaches the kit.
    _uIMainModule->delegate = this;
    return ERETURNCODE::success;
}

ERETURNCODE QuilloKit::destroyUISDK() {
    // This only reports whether a main module exists; the actual teardown happens in destroyUI().
    return _uIMainModule ? ERETURNCODE::success : ERETURNCODE::failure;
}

ERETURNCODE QuilloKit::joinMeeting(QWidget* parentViewController, const QString& meetingData, const QString& userName,
                                   const QString& displayName, qint64 meetingID, const QString& meetingPwd,
                                   const QString& option) {
    (void)parentViewController, (void)userName, (void)displayName, (void)meetingID, (void)meetingPwd, (void)option;
    if (_bHasShowUI) return ERETURNCODE::failure;
    if (!_uIMainModule) return ERETURNCODE::failure;
    // From here until leave, close or destroyUI clears the flag, further joins and setOption calls
    // fail.
    _bHasShowUI = true;
    if (_roomWindowController) {
        // The previous meeting's window is still closing (an alert waits for its answer): it stays with its
        // own meeting and closes alone once answered; this meeting gets a window of its own and starts from
        // a clean state (the part of the old teardown that does not touch the engine runs now).
        MeetingWindowController* old = _roomWindowController.get();
        if (MeetingViewController* vc = old->contentViewController()) vc->detachFromMeeting();
        if (old->window()) old->window()->setObjectName("closingMeetingWindow");
        // The old window keeps its own MeetingTeardown. When its alert is answered, that teardown
        // reaches p_destroyUIFor with the old window, which is matched in this list.
        m_closingWindows.push_back({std::move(_roomWindowController), std::move(m_teardown)});
        MtgLiveMgr::shared().reset();
        MtgEngineMgr::shared().clear();
        MtgUITipManager::shared().tipWindow.reset();
    }
    _roomWindowController = std::make_unique<MeetingWindowController>();
    // The teardown is bound to this window's pointer, so a later request can tell which meeting's
    // window sent it.
    m_teardown = std::make_shared<MeetingTeardown>(this, _roomWindowController.get());
    _roomWindowController->showWindow();
    QWidget* window = _roomWindowController->window();
    window->setObjectName("meetingWindow");
    MeetingViewController* content = _roomWindowController->contentViewController();
    if (content) content->destroyUIDelegate = m_teardown;
    window->raise();
    window->activateWindow();
    const int r = _uIMainModule->joinMeeting(content ? content->view() : nullptr, meetingData);
    // A result of 1 counts as failure. The fresh window and the engine are torn down at once, and
    // the application hears onUiDestory.
    if (r == 1) {
        destroyUI();
        return ERETURNCODE::failure;
    }
    return ERETURNCODE::success;
}

ERETURNCODE QuilloKit::leaveMeeting() {
    if (_uIMainModule) MtgEngineKit::shareInstance()->leaveMeeting();
    return ERETURNCODE::success;
}

ERETURNCODE QuilloKit::closeMeeting() {
    if (_uIMainModule) MtgEngineKit::shareInstance()->closeMeeting();
    return ERETURNCODE::success;
}

ERETURNCODE QuilloKit::setOption(QuilloOptionType key, const QVariant& value) {
    return setOption(static_cast<qint64>(key), value);
}

ERETURNCODE QuilloKit::setOption(qint64 rawKey, const QVariant& value) {
    if (_bHasShowUI) return ERETURNCODE::failure;
    // Only the serverUri key is accepted, and it is passed to the engine as option 0.
    if (!_uIMainModule || rawKey != static_cast<qint64>(QuilloOptionType::serverUri)) return ERETURNCODE::failure;
    MtgEngineKit::shareInstance()->setOption(0, value);
    return ERETURNCODE::success;
}

QString QuilloKit::getErrorMsg(ERRORCODE errorCode) {
    (void)errorCode;
    return QString("");
}

// ----- reports of the main module -----

void QuilloKit::onMeetingJoined(qint64 uid, qint64 errorCode) {
    if (auto d = meetingDelegate()) d->onMeetingJoined(uid, errorCode);
}

void QuilloKit::onMeetingLeft(ERRORCODE) {
    // Clearing the flag lets the next joinMeeting through. The application is always sent noError,
    // whatever arrived.
    _bHasShowUI = false;
    if (auto d = meetingDelegate()) d->onMeetingLeft(ERRORCODE::noError);
}

void QuilloKit::onCloseMeeting(ERRORCODE) {
    _bHasShowUI = false;
    if (auto d = meetingDelegate()) d->onCloseMeeting(ERRORCODE::noError);
}

void QuilloKit::onMeetingDisConnnect(ERRORCODE) {
    // Unlike leave and close, a disconnect leaves _bHasShowUI set.
    if (auto d = meetingDelegate()) d->onMeetingDisConnnect(ERRORCODE::noError);
}

void QuilloKit::onUserJoined(qint64 uid, const QString& userDisplayName, const QString& userName) {
    if (auto d = meetingDelegate()) d->onUserJoined(uid, userDisplayName, userName);
}

void QuilloKit::onUserUpdate(qint64 uid, const QString& userDisplayName) {
    if (auto d = meetingDelegate()) d->onUserUpdate(uid, userDisplayName);
}

void QuilloKit::onUserLeft(qint64 uid, qint64 cause) {
    if (auto d = meetingDelegate()) d->onUserLeft(uid, cause);
}

void QuilloKit::onModifiedHost(qint64 oldHostUid, qint64 newHostUid) {
    if (auto d = meetingDelegate()) d->onModifiedHost(oldHostUid, newHostUid);
}

void QuilloKit::onMeetingReady() {
    if (auto d = meetingDelegate()) d->onMeetingReady();
}

void QuilloKit::onNotification(ENOTIFICATION key, const QVariant& value) {
    // The key is passed as its raw integer, which the application can map back with
    // enotificationFromRaw.
    if (auto d = meetingDelegate()) d->onNotification(static_cast<int>(key), value);
}

// ----- teardown -----

void QuilloKit::p_destroyUIFor(MeetingWindowController* window) {
    // A request from the current meeting's window gets the full teardown.
    if (window && window == _roomWindowController.get()) return destroyUI();
    // A window of an earlier meeting: it closes and goes; the current meeting is not touched.
    for (auto it = m_closingWindows.begin(); it != m_closingWindows.end(); ++it) {
        // A window found in neither place is ignored, so a repeated request does nothing.
        if (it->window.get() != window) continue;
        // The entry is taken out of the list before close(), and the window controller is
        // destroyed when `old` leaves scope at the return.
        ClosingWindow old = std::move(*it);
        m_closingWindows.erase(it);
        old.window->close();
        MtgLogLocal::info("[app],destroyUI(),closed the window of an earlier meeting");
        return;
    }
}

void QuilloKit::destroyUI() {
    if (_roomWindowController) _roomWindowController->close();
    // The engine managers and the tip window are reset only when a main module was made. The
    // engine itself is destroyed in every case.
    if (_uIMainModule) {
        MtgLiveMgr::shared().reset();
        MtgEngineMgr::shared().clear();
        MtgUITipManager::shared().tipWindow.reset();
    }
    MtgEngineKit::shareInstance()->destroy();
    _bHasShowUI = false;
    _roomWindowController.reset();
    m_teardown.reset();
    // The application hears onUiDestory after the window and teardown are gone. The main module is
    // released last.
    if (auto d = meetingDelegate()) d->onUiDestory();
    _uIMainModule.reset();
}
