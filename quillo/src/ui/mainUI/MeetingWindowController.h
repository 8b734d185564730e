// The meeting window: its controller (title, frame, size limits), its content view controller (the close
// confirmation, the answers to the meeting's life-cycle events with alerts, rejoin and the reconnect
// window, the removal confirmation, the change-display-name window, and last the request to tear the
// meeting UI down), and the small main-UI object (the joining spinner, the settings menu item).
// Main thread only.
#pragma once

#include <QAction>
#include <QObject>
#include <QProgressBar>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "AlertRunner.h"
#include "MeetingConnectWindowController.h"
#include "MtgUIUser.h"

class MtgUIDestroyUIDelegate;
class ModifyDNWindowController;
class QMenu;
struct MtgNotification;

// The application menu the settings item goes into (the application sets it; none: no item).
QMenu* quilloApplicationMenu();
void setQuilloApplicationMenu(QMenu* menu);

class MtgUIMainUIKit {
public:
    virtual ~MtgUIMainUIKit() = default;
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;
    virtual void addSetMenu() = 0;
    virtual void removeSetMenu() = 0;
};

class MtgUIMainUIImpl : public QObject, public MtgUIMainUIKit {
public:
    MtgUIMainUIImpl();
    ~MtgUIMainUIImpl() override;
    void showLoading() override;
    void hideLoading() override;
    void addSetMenu() override;
    void removeSetMenu() override;
    void p_showSetView();

    bool hasAddSetMenu() const { return _hasAddSetMenu; }
    QAction* setMenuItem() const { return m_setItem; }
    QProgressBar* indicator() const { return _Indicator; }

private:
    bool _hasAddSetMenu = false;
    QPointer<QProgressBar> _Indicator;
    QPointer<QAction> m_setItem;
    QPointer<QMenu> m_setMenu;
};

class MeetingViewController : public QObject, public MtgConnectedDelegate {
public:
    MeetingViewController();
    ~MeetingViewController() override;

    // The content view (the window holds it once installed).
    QWidget* view() const { return m_view; }

    std::weak_ptr<MtgUIDestroyUIDelegate> destroyUIDelegate;

    // Window delegate.
    bool windowShouldClose();
    void windowWillClose();
    void windowDidChangeScreen();

    void p_showConnect();
    void p_closeMeetingWindow();
    void connectTimeout() override;
    void cancelConnect() override;
    void showLoading();
    void hideLoading();

    void dismissAlerts();
    void hideConnectWindow();
    void closeModifyDNWindow();

    // The meeting this controller served has ended and a new one took the window's place: it stops
    // listening to the meeting's events (an alert still up stays until answered).
    void detachFromMeeting();
    // The teardown: every alert this controller started that is still up ends (as aborted), and the
    // reconnect window closes, whatever modal loops run above them.
    void endAlerts();

    // State, for checks.
    MtgUIMainUIKit* mainUIModule() const { return _mainUIModule.get(); }
    MeetingConnectWindowController* connectWC() const { return _connectWC.get(); }
    bool isSelfLeaveMeeting = false;
    bool isRejoinForDisConnect() const { return _isRejoinForDisConnect; }
    bool isShowRejoinAlert() const { return _isShowRejoinAlert; }
    ModifyDNWindowController* modifyDNWindowController();

private:
    void p_onJoinMeeting(qint64 result);
    void p_onLeaveMeeting(qint64 reason);
    void p_onCloseMeeting();
    void p_onDisconnectMeeting(qint64 reason);
    void p_onModifyDisplayName(const MtgUIUserPtr& user);
    void p_onKickout(const MtgUIUserPtr& user);
    void p_onModifyHost(const MtgNotification& note);
    void p_rejoin();
    void p_leaveStep();
    void p_showConnectLater();
    // Runs `alert` (kept in `slot`) and answers whether its first button was chosen.
    int p_run(MtgAlertPtr& slot, MtgAlertPtr alert);
    static MtgAlertPtr p_alert(const QString& text, std::initializer_list<QString> buttons);
    static void p_dismiss(const MtgAlertPtr& alert);

    QPointer<QWidget> m_view;
    std::unique_ptr<MtgUIMainUIKit> _mainUIModule;
    std::unique_ptr<MeetingConnectWindowController> _connectWC;
    bool _isRejoinForDisConnect = false;
    bool _isShowRejoinAlert = false;
    MtgAlertPtr _connectAlert;
    MtgAlertPtr _meetingAlert;
    MtgAlertPtr _kickOutAlert;
    std::vector<std::weak_ptr<MtgAlert>> m_startedAlerts;  // every alert put up, for the teardown
    std::unique_ptr<ModifyDNWindowController> m_modifyDNWindowController;
};

class MeetingWindowController {
public:
    MeetingWindowController();
    ~MeetingWindowController();

    // Loads the window on first use and shows it.
    void showWindow();
    // Closes the window (without asking the content view controller).
    void close();
    QWidget* window();
    MeetingViewController* contentViewController() const { return m_content.get(); }

    // The close button: asks the content view controller first.
    void performClose();
    // Enters or leaves full screen, announced by MeetingWindowFullScreen's signals (will enter, will exit,
    // did exit); the store's meetingWindowIsFullScreen follows.
    void toggleFullScreen();

private:
    class Window;
    void windowDidLoad();
    void p_endAlerts();
    void setupWindow();

    QPointer<QWidget> m_window;
    std::unique_ptr<MeetingViewController> m_content;
};

// The largest screen size: starting from `start`, every screen from the last to the first that is both
// wider and taller than the candidate becomes the candidate.
QSize meetingWindowMaximumSize(QSize start, const QList<QSize>& screens);

// The smallest size the user may shrink the meeting window to on a screen of `screen` size: room for the
// toolbar's buttons and a video, never more than the size it opens at (7/8 x 3/4 of the screen).
QSize meetingWindowMinimumSize(QSize screen);

// Where a new meeting window opens: `wanted`, moved down and right by 32 points while another meeting
// window's top-left corner is already there.
QPoint meetingWindowOpenPosition(QPoint wanted, const QList<QPoint>& others);
