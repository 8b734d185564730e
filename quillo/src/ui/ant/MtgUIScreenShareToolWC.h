// The floating screen-share toolbar: a small frameless window that every participant sees while a screen is
// shared (the sharer while the meeting window is hidden, a viewer beside the shared screen). Its white bar
// holds the participant-list, chat (with an unread badge), video-list, split-screen (never shown) and
// hands-up buttons and the display-mode button with its menu; its green name bar shows the sharer's name,
// the sharing clock in server time and the red full-screen / quit-share button.
//
// White-bar clicks go to the main module as "screenShareToolbarClick" events; the name-bar button and the
// display-mode menu call `toolbarClick`, which the screen-share module sets. The white bar hides itself 5 s
// after a start or after the pointer leaves, and the window furls to the top edge 3 s after the pointer
// leaves; every timer runs on QuilloClock. Main thread only.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "QuilloClock.h"
#include "QuilloModules.h"
#include "ui/FloatingWindow.h"
#include "ui/ant/ScreenShareGeometry.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/ToolbarSmallViews.h"

class QLabel;
class QPushButton;

// The name bar's full-screen button (image left of its title).
class MtgUIScreenButton : public QPushButton {
public:
    explicit MtgUIScreenButton(QWidget* parent = nullptr);
};

// The window of the toolbar: frameless, above other windows, never focused, dragged by its background.
class ScreenShareToolbarWindow : public FloatingWindow {
    Q_OBJECT
public:
    ScreenShareToolbarWindow();
    // Shown on every desktop of an X11 session (_NET_WM_STATE_STICKY).
    void setVisible(bool visible) override;
    bool isStickyOnAllDesktops() const;
    // A new place given while the window is being shown (until the window system has reported it there).
    void placeWhileShowing(const QRect& geometry);

signals:
    void pointerEntered();
    void pointerLeft(QPoint localPos);
    void moved();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void p_stickToAllDesktops();
    std::optional<QPoint> m_dragOffset;
    // Where the window was put when shown, until a move reports it there.
    std::optional<QRect> m_shownAt;
    bool m_shownBefore = false;
};

class MtgUIScreenShareToolWC : public QObject {
    Q_OBJECT
public:
    // `EScreenShareToolbarTag` from a raw value: nothing above 9 or below 0.
    static std::optional<EScreenShareToolbarTag> tagFromRaw(qint64 raw);

    MtgUIScreenShareToolWC();
    ~MtgUIScreenShareToolWC() override;

    // The window (made and built on first use).
    ScreenShareToolbarWindow* window();
    // Shows the window at its frame; close() hides it.
    void showWindow();
    void close();
    // The frame in bottom-left screen coordinates of the main screen.
    void setFrame(const ssgeom::Frame& frame);
    ssgeom::Frame frame();

    // A share on the toolbar: start (own share: local uid and start; remote: the engine's start, both in
    // server seconds), reset between shares.
    void start(qint64 uid, quint64 startTime);
    void reset();
    void p_startSSTimeCount();
    void showScreenShareModeTip();

    // Updates pushed in by other modules.
    virtual void updateVideoBtn(bool showNowSpeaker);
    virtual void onHandsUp(qint64 uid, bool isHandsUp);
    void updateHandsUpBtn();
    void p_onVideoCountChange(const MtgNotification& note);
    void p_showMessageChatBageView();
    void p_onShowMessageChat();

    // Clicks (the controls call these; tests too).
    void whiteBarBtnAction(qint64 tag);
    void p_changeScreenShareModeWithItem(QAction* item);
    void p_fullScreenBtnAction();

    // Pointer and window events.
    void mouseEntered();
    void mouseExited(QPoint localPos);
    void p_furlToTop();
    void p_ncWindwoDidMove();
    void p_ncWindwoWillFull(QWidget* window);
    void p_ncWindwoWillExitFull(QWidget* window);
    void p_ncWindwoDidExitFull(QWidget* window);

    // Set by the screen-share module; receives tags 4 to 8.
    std::function<void(EScreenShareToolbarTag)> toolbarClick;

    // State (read by the screen-share module, the bridge and tests).
    std::optional<QString> _screenShareDisplayName;
    std::optional<qint64> _screenShareUid = 0;
    qint64 _localAndServerTimestampDValue = 0;
    quint64 _startScreenShareTimestamp = 0;
    quint64 _serverTimeStamp = 0;
    bool _bStartScreenshare = false;
    bool _isFullScreen = false;
    bool _isNearScreenTop = false;
    quint64 _videoCount = 0;

    QPointer<QWidget> _whiteView;
    QPointer<MtgUIButton> _userListBtn;
    QPointer<MtgUIButton> _videoBtn;
    QPointer<MtgUIButton> _screenShareModeBtn;
    QPointer<MtgUIButton> _handsUpBtn;
    QPointer<MtgUIScreenButton> _quitFullScreenBtn;
    QPointer<MtgUIButton> _chatBtn;
    QPointer<MtgUIButton> _splitScreenBtn;
    QPointer<QMenu> _screenShareModeMenu;
    QPointer<QLabel> _screenShareNameLable;
    QPointer<QLabel> _screenShareTimeLable;
    QPointer<MtgUIBageView> _messageChatBageView;
    QPointer<QWidget> _screenShareModePop;  // the display-mode tip

    QuilloTimer _mouseExitedTimer;
    QuilloTimer _mouseExitedTimerForFurlToTop;
    QuilloTimer _closeTipTimer;
    QuilloTimer _mtTimer;

    // The content of the display-mode tip: the tips module's toast view when it provides one, else a label.
    static std::function<QWidget*(QWidget* parent)>& shareScreenToastMaker();
    // The main screen's size (none: no screen); tests set their own.
    static std::function<std::optional<QSizeF>()>& mainScreenSize();

    bool sharerIsLocalUser() const;
    QString clockLabelText() const;
    QString nameLabelText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void p_setupWhiteBar();
    void p_setupNameBar();
    void p_layoutBars();
    void p_applyLook(qint64 tag);
    void p_setHandsUpImage(bool hover);
    void p_hover(MtgUIButton* button, bool hover);
    bool p_showNowSpeaker() const;
    void p_startSSTimer();
    void p_stopSSTimer();
    void p_refreshExclusion();
    static bool p_localUserIsSharing();
    static void p_setButtonImage(MtgUIButton* button, const QString& image, const QString& fallback);

    QPointer<ScreenShareToolbarWindow> m_window;
    QPointer<QWidget> m_nameBar;
    QPointer<QWidget> m_tipContent;
};

// Puts the application's windows in order around a share: the meeting window's child windows (all but the
// tips, now-speaking and failover windows) stand free, and the dialogs and panels named below close.
void detachMeetingChildWindows(QWidget* meetingWindow);
// At the own share's start: the above for the meeting window, then the participant list floats.
void adjustFloatingWindowsForShare();
// Puts every window named `objectName` on the floating level or back to the normal one.
void setWindowsFloatingLevel(const QString& objectName, bool floating);
