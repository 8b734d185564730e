// The screen-share module of the meeting UI: the local user's own share (start command with its capture
// check and confirmation, start, stop), the engine's share start and stop events with the meeting-wide
// share record, and the view of another participant's shared screen (a scroll view around the canvas the
// engine draws into, fitted or at native size, in its tile or over the whole meeting, scrolled by
// dragging). It owns the floating share toolbar. Main thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QScrollArea>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "AlertRunner.h"
#include "MtgScreenShareKit.h"
#include "QuilloClock.h"
#include "QuilloModules.h"
#include "VideoItem.h"
#include "ui/ant/MtgUIScreenShareToolWC.h"

class MtgScreenShareMouseDeleagte {
public:
    virtual ~MtgScreenShareMouseDeleagte() = default;
    virtual void screenShareMouseDown(QMouseEvent* event) = 0;
    virtual void screenShareMouseDragged(QMouseEvent* event) = 0;
    virtual void screenShareMouseUp(QMouseEvent* event) = 0;
};

// The canvas of a viewed share; it passes mouse events to its delegate (and to the base class, except in
// full-screen mode).
class MtgUIScreenShareMouseDragView : public QWidget {
public:
    explicit MtgUIScreenShareMouseDragView(QWidget* parent = nullptr);
    MtgScreenShareMouseDeleagte* mouseEventDeleagte = nullptr;
    bool isFullScreen = false;
    // Gray until the first frame, clear afterwards.
    void setWaiting(bool waiting);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The scroll view around the canvas: a picture smaller than the view is centred; the horizontal scroll bar
// can be lifted over the meeting toolbar.
class HighScrollerScrollView : public QScrollArea {
public:
    explicit HighScrollerScrollView(QWidget* parent = nullptr);
    bool isNeedRaiseScroller = false;
    // Places the horizontal scroll bar after the base layout.
    void tile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

// The loading ring shown until the first frame of a viewed share arrives.
class ShareLoadingRing : public QWidget {
public:
    explicit ShareLoadingRing(QWidget* parent = nullptr);
    bool isStartAnimate() const { return m_animate; }
    void setStartAnimate(bool animate);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_animate = false;
    int m_angle = 0;
    QuilloTimer m_timer;
};

class MtgUIScreenShareImpl : public MtgUIScreenShareKit, public MtgScreenShareMouseDeleagte {
public:
    MtgUIScreenShareImpl();
    ~MtgUIScreenShareImpl() override;

    // ---- MtgUIScreenShareKit ----
    void startScreenShare() override;
    void p_stopScreenShare() override;
    void p_resetScreenShareView(bool leaveFullScreen) override;
    void p_onUserLeaveForStream(qint64 uid) override;
    void onJoinOnlyAudio(bool joinOnlyAuido) override;
    MtgUIScreenShareToolWC* toolBarWC() override { return _toolBarWC(); }

    void p_closeScreenShareAlert();
    // A lost connection ends the own share with the rest of the meeting's state; once the meeting is ready
    // again after the rejoin it is shared again, as the cameras are opened again. Not when the meeting holds
    // another share or a whiteboard by then, or the screen cannot be captured any more.
    void onDisconnectWhileSharing(bool sharing) { _shareAgainWhenReady = sharing; }
    void shareAgainIfDue();
    // A shared-screen tile was added (true) or removed (false) by the video module.
    void onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe);

    // ---- the screen-share kit's events ----
    void onScreenShareStart(qint64 uid, quint64 startTime);
    void p_onScreenShareStop(qint64 uid, bool noramlStopScreenShare);
    void onFirstVideoFrame(qint64 uid, quint64 width, quint64 height);
    void onScreenSizeChanged(qint64 uid, quint64 width, quint64 height, qint64 rotation);

    // ---- the toolbar's tags 4 to 8 ----
    void p_onToolbarClick(EScreenShareToolbarTag tag);

    // ---- drag to scroll ----
    void screenShareMouseDown(QMouseEvent* event) override;
    void screenShareMouseDragged(QMouseEvent* event) override;
    void screenShareMouseUp(QMouseEvent* event) override;
    // The same with positions in the scroll view (tests; the mouse events convert and call these).
    void p_mouseDownAt(QPointF scrollViewPos, int clickCount);
    void p_mouseDraggedTo(QPointF scrollViewPos);

    // Whether this session can capture its screen: an X11 display, or the synthetic capturer asked for.
    // Tests force the answer.
    static bool p_hasScreenRecordPermission();
    static void setCaptureProbeForTests(std::optional<bool> answer);

    // ---- state: what the module keeps between events ----
    bool _bCurrentScreenShareIsFull = false;
    bool _bBeforeScreenShareIsFull = false;
    std::optional<EScreenShareToolbarTag> _currentToolbarScreenStreamFitTag;
    QPointer<MtgUIScreenShareMouseDragView> _forScreenStreamDragView;
    QPointer<QWidget> _screenShareFullScreenParent;
    QPointer<QWidget> _screenShareNormalParent;
    QPointer<HighScrollerScrollView> _scrollView;
    QPointF _draggingPoint;
    QPointF _origin;
    QSizeF _screenShareStreamResolution;
    std::optional<qint64> _currentScreenShareUid;
    quint64 _currentScreenShareStartTime = 0;
    VideoItemPtr _currentScreenShareVideoItem;
    qint64 _oldCurrentScreenShareUid = 0;
    quint64 _oldCurrentScreenShareStartTime = 0;
    qint64 _layoutType = -1;
    QPointer<ShareLoadingRing> _aniView;
    MtgAlertPtr _alert;

    MtgUIScreenShareToolWC* _toolBarWC();

private:
    bool _shareAgainWhenReady = false;
    class Handler;
    void p_startScreenShare();
    void p_reopenScreenShare(qint64 uid, quint64 startTime);
    // Ends the subscription and removes the canvas of the share whose canvas is registered (if any).
    void p_removeCanvas();
    void p_initScreenShareViews();
    void p_showToolbarAtStoredFrame();
    void p_addScreenStreamView(QWidget* parentView, qint64 uid, qint64 profile, bool isSubscribe);
    void p_subscribeShare(bool subscribe, qint64 uid, qint64 profile);
    void p_setScreenShareFullScreen(bool full);
    void p_fitScreenStreamToWindow();
    void p_showScreenStreamNativeSize();
    void p_updateScrollerStyle();
    void p_stopRing();
    void p_placeScrollView(QWidget* host);
    void p_scrollerLayoutChanged(bool raise);
    static quint64 p_nowSeconds();

    std::unique_ptr<MtgUIScreenShareToolWC> m_toolBar;
    std::shared_ptr<Handler> m_handler;
    std::unique_ptr<QObject> m_windowWatcher;
    std::optional<qint64> m_canvasUid;
    QPointer<QObject> m_fillHost;  // keeps the scroll view filling its host  // the share whose canvas the engine holds  // keeps our own windows out of our share
};
