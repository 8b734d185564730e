/*
 * Runs the meeting's screen share: starting and stopping the local user's own share, and showing
 * another user's share in a scroll view that moves between a video tile and a full-screen parent.
 * The kit's callbacks reach the module through Handler, which is cleared when the module goes, and
 * notifications from the bus adjust the raised horizontal scroller. State about the current share
 * is split between the engine store's _screenShareInfo, which holds who shares and since when, and
 * the module's _current* fields, which hold what is on screen. A start always tears down any
 * earlier share before the new one is recorded, and a reset undoes view, canvas, toolbar and full
 * screen together.
 */
#include "MtgUIScreenShareImpl.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <utility>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"
#include "QuilloKitCalls.h"
#include "UserDefaults.h"
#include "ui/ant/ScreenShareGeometry.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "ui/mainUI/MeetingWindowFullScreen.h"

namespace {

// The source tag that every log line of this module carries.
const QString kSource = QStringLiteral("src/ui/ant/MtgUIScreenShareImpl");

// Builds "[app],<source>,<function>" with text appended directly, so each text passed in starts
// with its own comma.
QString line(const char* function, const QString& text) {
    return QStringLiteral("[app],") + kSource + "," + QLatin1String(function) + text;
}

// A process-wide answer for the capture-permission probe; when it holds a value,
// p_hasScreenRecordPermission returns it without looking at the platform.
std::optional<bool>& probeOverride() {
    static std::optional<bool> answer;
    return answer;
}

// Both ids must be non-zero, so an unknown sharer and an unknown self, both 0, never count as a
// match.
bool selfIsSharing() {
    const auto& store = MtgEngineMgr::shared();
    return store._screenShareInfo.uid != 0 && store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
}

// Keeps the scroll view filling its host, and takes it out of a host that is about to be deleted later (the
// views live as long as the module).
class FillHost : public QObject {
public:
    // Parented to the scroll view it watches, so it is deleted along with it; p_placeScrollView
    // installs it on the current host.
    FillHost(QWidget* child) : QObject(child), m_child(child) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A former host that still carries the filter is ignored, because only the scroll view's
        // present parent is acted on.
        if (!m_child || watched != m_child->parentWidget()) return false;
        if (event->type() == QEvent::Resize) m_child->setGeometry(static_cast<QWidget*>(watched)->rect());
        // The host is about to be deleted by a deferred delete; taking the scroll view out first
        // keeps it, its drag view and its ring from being deleted with the host.
        if (event->type() == QEvent::DeferredDelete) {
            m_child->hide();
            m_child->setParent(nullptr);
        }
        return false;
    }

private:
    QPointer<QWidget> m_child;
};

// While the local user shares, every window of ours that shows or goes is left out of the captured screen
// again (one turn later, when the window system knows it).
class ExclusionWatcher : public QObject {
public:
    // m_pending folds a burst of show, hide and close events into one update per event-loop turn.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if ((t == QEvent::Show || t == QEvent::Hide || t == QEvent::Close) && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && selfIsSharing() && !m_pending) {
            m_pending = true;
            // A zero timeout runs after the current event is handled; sharing is checked again
            // because it may have stopped in between.
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                if (selfIsSharing()) quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
            });
        }
        return false;
    }

private:
    bool m_pending = false;
};

}  // namespace

// ----- the kit's delegate: forwards to the module while it lives -----

class MtgUIScreenShareImpl::Handler : public MtgScreenShareEvHandlerDelegate {
public:
    // A raw pointer to the module; the destructor sets it to null, so a callback that arrives
    // later finds no module and does nothing.
    explicit Handler(MtgUIScreenShareImpl* m) : module(m) {}
    MtgUIScreenShareImpl* module;
    void onScreenShareStart(qint64 uid, quint64 startTime) override {
        if (module) module->onScreenShareStart(uid, startTime);
    }
    void onScreenShareStop(qint64 uid) override {
        // A stop the kit reports is treated as a normal stop, so the view reset may also leave
        // full screen.
        if (module) module->p_onScreenShareStop(uid, true);
    }
    void onFirstVideoFrame(qint64 uid, quint64 w, quint64 h) override {
        if (module) module->onFirstVideoFrame(uid, w, h);
    }
    void onScreenSizeChanged(qint64 uid, quint64 w, quint64 h, qint64 rotation) override {
        if (module) module->onScreenSizeChanged(uid, w, h, rotation);
    }
};

// ----- views -----

MtgUIScreenShareMouseDragView::MtgUIScreenShareMouseDragView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("screenShareDragView"));
    setAutoFillBackground(true);
    // Starts gray until onFirstVideoFrame calls setWaiting(false).
    setWaiting(true);
}

// Gray while no frame has arrived, black once the stream shows.
void MtgUIScreenShareMouseDragView::setWaiting(bool waiting) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, waiting ? QColor(Qt::gray) : QColor(Qt::black));
    setPalette(pal);
}

void MtgUIScreenShareMouseDragView::mousePressEvent(QMouseEvent* event) {
    // In share full screen the base handler does not run, but the delegate gets every press, move
    // and release either way.
    if (!isFullScreen) QWidget::mousePressEvent(event);
    if (mouseEventDeleagte) mouseEventDeleagte->screenShareMouseDown(event);
}

void MtgUIScreenShareMouseDragView::mouseMoveEvent(QMouseEvent* event) {
    if (!isFullScreen) QWidget::mouseMoveEvent(event);
    // Drags are forwarded only while the left button is held; moves with any other button are
    // ignored.
    if (mouseEventDeleagte && (event->buttons() & Qt::LeftButton)) mouseEventDeleagte->screenShareMouseDragged(event);
}

void MtgUIScreenShareMouseDragView::mouseReleaseEvent(QMouseEvent* event) {
    if (!isFullScreen) QWidget::mouseReleaseEvent(event);
    if (mouseEventDeleagte) mouseEventDeleagte->screenShareMouseUp(event);
}

HighScrollerScrollView::HighScrollerScrollView(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("screenShareScrollView"));
    setAlignment(Qt::AlignCenter);  // a picture smaller than the view stays in its middle
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(false);
}

// Moves the horizontal scroll bar to the height that ssgeom::horizontalScrollerY computes from the
// raise flag, the gap below the view, the view height and the bar height.
void HighScrollerScrollView::tile() {
    QScrollBar* bar = horizontalScrollBar();
    // A hidden bar, which is the case when there is no horizontal overflow, is left where it is.
    if (!bar || !bar->isVisible()) return;
    double gap = 0;
    // The gap is the distance from this view's bottom to its top window's bottom: a top window 800
    // high with the view's bottom at y 760 gives 40.
    if (QWidget* top = window(); top && top != this) gap = top->height() - mapTo(top, QPoint(0, height())).y();
    const double y = ssgeom::horizontalScrollerY(isNeedRaiseScroller, gap, height(), bar->height());
    bar->move(bar->x(), int(y));
}

void HighScrollerScrollView::resizeEvent(QResizeEvent* event) {
    // The base class lays out its bars first, so the bar is moved only after that placement.
    QScrollArea::resizeEvent(event);
    tile();
}

bool HighScrollerScrollView::viewportEvent(QEvent* event) {
    const bool r = QScrollArea::viewportEvent(event);
    // A layout request lets the scroll area place its bars again, so the raised position is
    // reapplied after it.
    if (event->type() == QEvent::LayoutRequest) tile();
    return r;
}

ShareLoadingRing::ShareLoadingRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("screenShareLoadingRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Calling it again with the same state does nothing, so the timer is never started twice.
void ShareLoadingRing::setStartAnimate(bool animate) {
    if (m_animate == animate) return;
    m_animate = animate;
    if (animate) {
        QPointer<ShareLoadingRing> self(this);
        // 12 degrees every 50 ms turns the ring once in 30 ticks, or 1.5 s; the guard keeps a late
        // tick from touching a deleted ring.
        m_timer.startRepeating(50, [self] {
            if (!self) return;
            self->m_angle = (self->m_angle + 12) % 360;
            self->update();
        });
    } else {
        m_timer.stop();
    }
}

void ShareLoadingRing::paintEvent(QPaintEvent*) {
    // A stopped ring paints nothing, even while it is still shown.
    if (!m_animate) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 255, 255, 200), 6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The arc is inset 20 px on each side, so at 200 by 200 it fits a 160 by 160 square.
    const QRectF r = QRectF(rect()).adjusted(20, 20, -20, -20);
    // Qt measures arcs in sixteenths of a degree; the start angle grows negative as m_angle grows,
    // which turns the arc clockwise, and the 270-degree span leaves a 90-degree gap.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

// ----- the module -----

MtgUIScreenShareImpl::MtgUIScreenShareImpl() : m_handler(std::make_shared<Handler>(this)) {
    // The ring has no parent until p_addScreenStreamView puts it on the drag view.
    _aniView = new ShareLoadingRing;
    auto& store = MtgEngineMgr::shared();
    // Without a kit no handler is registered, and no kit callbacks reach this module.
    if (auto kit = store.mtgScreenShareKit()) kit->setEventHandler(m_handler);
    p_initScreenShareViews();
    auto& bus = NotificationCenter::defaultCenter();
    bus.observe(this, QString::fromLatin1(MtgUIEvent::toolbarHiddenOrShow), [this](const MtgNotification& note) {
        const std::optional<bool> hidden = MtgUIEvent::boolObject(note);
        // The scroller is raised only when the toolbar is known to be shown and the layout raises
        // it; a note without a bool lowers it.
        p_scrollerLayoutChanged(hidden && !*hidden && ssgeom::layoutRaisesScroller(_layoutType));
    });
    bus.observe(this, QString::fromLatin1(MtgUIEvent::videoLayoutType), [this](const MtgNotification& note) {
        // A note without a number keeps the layout type that was stored before, but the scroller
        // is still recomputed from it.
        if (std::optional<qint64> layout = MtgUIEvent::intObject(note)) _layoutType = *layout;
        p_scrollerLayoutChanged(ssgeom::layoutRaisesScroller(_layoutType));
    });
    m_windowWatcher = std::make_unique<ExclusionWatcher>();
    // Installed on the application, so the watcher sees the events of every window.
    if (qApp) qApp->installEventFilter(m_windowWatcher.get());
}

MtgUIScreenShareImpl::~MtgUIScreenShareImpl() {
    // Cleared first, so a kit callback during teardown cannot reach a module that is half
    // destroyed.
    m_handler->module = nullptr;
    if (qApp && m_windowWatcher) qApp->removeEventFilter(m_windowWatcher.get());
    NotificationCenter::defaultCenter().unregister(this);
    if (_alert && _alert->windowVisible()) _alert->closeWindow();
    // The drag view is the scroll view's widget and the ring may be its child, so this delete can
    // take both with it; the deletes after it are for views that stand on their own.
    delete _scrollView.data();  // holds the drag view and the ring
    delete _forScreenStreamDragView.data();
    delete _aniView.data();
    MtgLogLocal::debug(QStringLiteral("[app],") + kSource + ",deinit");
}

MtgUIScreenShareToolWC* MtgUIScreenShareImpl::_toolBarWC() {
    // Made on first use; every click on it is routed to p_onToolbarClick.
    if (!m_toolBar) {
        m_toolBar = std::make_unique<MtgUIScreenShareToolWC>();
        m_toolBar->toolbarClick = [this](EScreenShareToolbarTag tag) { p_onToolbarClick(tag); };
    }
    return m_toolBar.get();
}

void MtgUIScreenShareImpl::p_initScreenShareViews() {
    _forScreenStreamDragView = new MtgUIScreenShareMouseDragView;
    _forScreenStreamDragView->mouseEventDeleagte = this;
    _scrollView = new HighScrollerScrollView;
    // A widget that is resizable follows the viewport; p_showScreenStreamNativeSize turns this
    // off.
    lendToTiles(_scrollView);  // it lives as long as the module, whichever tile shows it
    _scrollView->setWidget(_forScreenStreamDragView);
    _scrollView->setWidgetResizable(true);
    // FillHost is a child of the scroll view and does nothing until p_placeScrollView installs it
    // on a host.
    m_fillHost = new FillHost(_scrollView);
    _currentScreenShareUid = 0;
    _currentScreenShareStartTime = 0;
    // Each new session starts in fit mode.
    _currentToolbarScreenStreamFitTag = EScreenShareToolbarTag::ssToolbarScreenStreamFitCenter;
    _toolBarWC();
}

bool MtgUIScreenShareImpl::p_hasScreenRecordPermission() {
    // The test override always wins over the platform check.
    if (probeOverride()) return *probeOverride();
    // Under xcb capture is taken as allowed; elsewhere only the environment variable's value
    // "synthetic" allows it.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return true;
    return qgetenv("BRELIN_SCREEN_CAPTURER") == "synthetic";
}

void MtgUIScreenShareImpl::setCaptureProbeForTests(std::optional<bool> answer) { probeOverride() = answer; }

quint64 MtgUIScreenShareImpl::p_nowSeconds() {
    // The share's start is on the server's clock, like the starts the engine reports for other sharers.
    if (auto control = MtgEngineMgr::shared().mtgControlKit()) {
        // A zero server time counts as unknown, so the local clock is used instead.
        if (const quint64 server = control->curServerTimestamp()) return server;
    }
    const qint64 local = QuilloClock::current().wallMs() / 1000;
    // Local milliseconds become whole seconds, so 1500 ms gives 1; a clock that is zero or
    // negative gives 0.
    return local > 0 ? quint64(local) : 0;
}

// ----- the own share -----

void MtgUIScreenShareImpl::startScreenShare() {
    auto& store = MtgEngineMgr::shared();
    if (!p_hasScreenRecordPermission()) {
        MtgLogLocal::info(QStringLiteral("[app]startScreenShare(),alert for no record Screen permission "));
        MtgAlert alert;
        alert.messageText = localizedString(QStringLiteral("toolbar_alert_screen_share_permission_pre")) +
                            QGuiApplication::applicationDisplayName() +
                            localizedString(QStringLiteral("toolbar_alert_screen_share_permission_last"));
        alert.addButtonWithTitle(localizedString(QStringLiteral("confirm")));
        alert.addButtonWithTitle(localizedString(QStringLiteral("cancel")));
        // No share follows in either case: the alert only informs, and the method returns whatever
        // the answer.
        AlertRunner::current().runModal(alert);  // either answer only closes it
        return;
    }
    // Already sharing: a second start does nothing.
    if (selfIsSharing()) return;
    // Only an existing screen share or whiteboard leads to the confirmation; with neither, the
    // share starts at once.
    if (!store._screenShareInfo.isExist && !store._whiteBoardInfo.isExist) {
        // fall through to the start
    } else {
        MtgLogLocal::info(QStringLiteral("[app]startScreenShare(),alert for has screen share "));
        auto alert = std::make_shared<MtgAlert>();
        alert->messageText = localizedString(QStringLiteral("alert_isScreenShare"));
        alert->addButtonWithTitle(localizedString(QStringLiteral("confirm")));
        alert->addButtonWithTitle(localizedString(QStringLiteral("cancel")));
        _alert = alert;
        const int answer = AlertRunner::current().runModal(*alert);
        // Only the first button, confirm, goes on; cancel or any other close ends here.
        if (answer != AlertRunner::kFirstButton) return;
        // The meeting may have ended while the alert was up.
        if (!MtgEngineMgr::shared().mtgScreenShareKit() || selfIsSharing()) return;
    }
    // The meeting window gets out of the way of the capture: it leaves full screen if it is in it,
    // and otherwise it hides.
    if (QWidget* meeting = store.meetingWindow()) {
        if (store.meetingWindowIsFullScreen) MeetingWindowFullScreen::toggleFullScreen(meeting);
        else meeting->hide();
    }
    p_startScreenShare();
}

void MtgUIScreenShareImpl::shareAgainIfDue() {
    // The flag is cleared whatever happens next, so a rejoin can share again at most once.
    if (!std::exchange(_shareAgainWhenReady, false)) return;
    auto& store = MtgEngineMgr::shared();
    if (selfIsSharing() || !store.mtgScreenShareKit()) return;
    // No automatic share over another share or a whiteboard, or without capture permission.
    if (store._screenShareInfo.isExist || store._whiteBoardInfo.isExist || !p_hasScreenRecordPermission()) {
        MtgLogLocal::info(QStringLiteral("[app]shareAgainIfDue(),the own share is not shared again"));
        return;
    }
    MtgLogLocal::info(QStringLiteral("[app]shareAgainIfDue(),shared again after the rejoin"));
    if (QWidget* meeting = store.meetingWindow()) {
        if (store.meetingWindowIsFullScreen) MeetingWindowFullScreen::toggleFullScreen(meeting);
        else meeting->hide();
    }
    p_startScreenShare();
}

void MtgUIScreenShareImpl::p_startScreenShare() {
    auto& store = MtgEngineMgr::shared();
    // A share the store still records is stopped as a normal stop before this one replaces it.
    if (store._screenShareInfo.isExist) {
        MtgLogLocal::info(line("p_startScreenShare()", QStringLiteral(",startScreenShare,old screen not stop, uid=%1,now to call onScreenShareStop")
                                                          .arg(store._screenShareInfo.uid)));
        p_onScreenShareStop(store._screenShareInfo.uid, true);
    }
    MtgLogLocal::info(QStringLiteral("[app],startScreenShare"));
    const quint64 now = p_nowSeconds();
    _currentScreenShareUid = store._selfUid;
    // The store records the own share, with its start on the server clock, before the start is
    // posted, so everything reading the store afterwards sees the new sharer.
    store._screenShareInfo = {true, store._selfUid, 0, now};
    MtgUIEvent::postScreenShareStart(*_currentScreenShareUid, now);
    auto kit = store.mtgScreenShareKit();
    if (kit) kit->startScreenShare(3, QRectF(), 4, 1);
    MtgUIScreenShareToolWC* toolbar = _toolBarWC();
    toolbar->start(store._selfUid, now);
    p_showToolbarAtStoredFrame();
    adjustFloatingWindowsForShare();
    // Called after the toolbar and floating windows are placed, so the exclusion covers the
    // windows as they now are.
    quillokit::updateExcludeShareFilter(kit);
    MtgUIEvent::postSelfStartScreenShare(true);
}

void MtgUIScreenShareImpl::p_showToolbarAtStoredFrame() {
    MtgUserDefaultUtils& defaults = MtgUserDefaultUtils::shared();
    ssgeom::Frame frame;
    // The stored frame wins; only without one is the default for the main screen computed, and it
    // is saved at once so later shows reuse it.
    if (std::optional<QRectF> stored = defaults.ssToolbarFrame()) {
        frame = {stored->x(), stored->y(), stored->width(), stored->height()};
    } else {
        frame = ssgeom::defaultToolbarFrame(MtgUIScreenShareToolWC::mainScreenSize()());
        defaults.setSSToolbarFrame(frame.x, frame.y, frame.w, frame.h);
    }
    MtgUIScreenShareToolWC* toolbar = _toolBarWC();
    toolbar->setFrame(frame);
    toolbar->showWindow();
    toolbar->showScreenShareModeTip();
}

void MtgUIScreenShareImpl::p_stopScreenShare() {
    auto& store = MtgEngineMgr::shared();
    // A stop without an own share is only logged.
    if (!selfIsSharing()) {
        MtgLogLocal::info(line("p_stopScreenShare()", QStringLiteral(",not startScreenShare")));
        return;
    }
    MtgLogLocal::info(line("p_stopScreenShare()", QStringLiteral(",stopScreenShare")));
    if (auto kit = store.mtgScreenShareKit()) kit->stopScreenShare();
    QWidget* meeting = store.meetingWindow();
    if (meeting) {
        meeting->show();
        meeting->raise();
        meeting->activateWindow();
    }
    // The stop posts the uid the module tracked, or 0 when none is tracked.
    MtgUIEvent::postScreenShareStop(_currentScreenShareUid.value_or(0));
    store._screenShareInfo = {};
    MtgUIEvent::postSelfStartScreenShare(false);
    // Child windows are detached only after the meeting window is shown again and the share state
    // is cleared.
    if (meeting) detachMeetingChildWindows(meeting);
}

void MtgUIScreenShareImpl::p_closeScreenShareAlert() {
    if (_alert && _alert->windowVisible()) _alert->closeWindow();
}

// ----- engine events -----

void MtgUIScreenShareImpl::onScreenShareStart(qint64 uid, quint64 startTime) {
    auto& store = MtgEngineMgr::shared();
    // Whether the meeting window was in full screen before this share is remembered, so that
    // p_resetScreenShareView can leave it as the user had it.
    _bBeforeScreenShareIsFull = store.meetingWindowIsFullScreen;
    MtgLogLocal::info(line("onScreenShareStart(_:startTime:)", QStringLiteral(",uid=%1,time=%2").arg(uid).arg(startTime)));
    if (store._screenShareInfo.isExist) {
        const MtgShareDataInfo old = store._screenShareInfo;
        // A start of 0 carries no time to compare: it is never taken for an older share.
        if (startTime != 0 && startTime < old.startTime) {
            MtgLogLocal::info(line("onScreenShareStart(_:startTime:)",
                                   QStringLiteral(",onScreenShareStart,do nothing,old uid=%1,startTime=%2,new uid=%3,startTime=%4")
                                       .arg(old.uid).arg(old.startTime).arg(uid).arg(startTime)));
            return;
        }
        if (old.uid != 0 && store._selfUid != 0 && old.uid == store._selfUid) {
            MtgLogLocal::info(line("onScreenShareStart(_:startTime:)",
                                   QStringLiteral(",old screen not stop, uid=%1,now to call stopScreenShare").arg(old.uid)));
            // When the share being replaced is the own one, it is stopped at the kit and its view
            // and toolbar are reset.
            p_stopScreenShare();
            p_resetScreenShareView(true);
        } else {
            MtgLogLocal::info(line("onScreenShareStart(_:startTime:)",
                                   QStringLiteral(",old screen not stop, uid=%1,now to call onScreenShareStop").arg(old.uid)));
            // A replaced share of another user is stopped as an abnormal stop, so the reset keeps
            // the meeting in full screen for the new share.
            p_onScreenShareStop(old.uid, false);
        }
        store._screenShareInfo = {};
    }
    MtgUIEvent::postScreenShareStart(uid, startTime);
    // The store is set only after the old share is cleared, so p_reopenScreenShare attaches the
    // canvas for the new uid.
    store._screenShareInfo = {true, uid, 0, startTime};
    p_reopenScreenShare(uid, startTime);
}

void MtgUIScreenShareImpl::p_removeCanvas() {
    // The uid is cleared before the engine call, so the same canvas is never removed twice.
    if (!m_canvasUid) return;
    const qint64 uid = *m_canvasUid;
    m_canvasUid.reset();
    MtgEngineMgr::shared().removeScreenShareCanvas(uid, _forScreenStreamDragView);
}

void MtgUIScreenShareImpl::p_reopenScreenShare(qint64 uid, quint64 startTime) {
    // Any previous canvas goes first, so the drag view shows one share's canvas at a time.
    p_removeCanvas();
    MtgEngineMgr::shared().addScreenShareCanvas(uid, _forScreenStreamDragView);
    m_canvasUid = uid;
    _currentScreenShareUid = uid;
    _currentScreenShareStartTime = startTime;
    _toolBarWC()->start(uid, startTime);
}

void MtgUIScreenShareImpl::p_onScreenShareStop(qint64 uid, bool noramlStopScreenShare) {
    auto& store = MtgEngineMgr::shared();
    // A stop for a uid the store does not hold as sharer, such as a share that was already
    // replaced, is ignored.
    if (uid != store._screenShareInfo.uid) {
        MtgLogLocal::info(line("p_onScreenShareStop(_:noramlStopScreenShare:)",
                               QStringLiteral(",old screen has stop, uid=%1").arg(store._screenShareInfo.uid)));
        return;
    }
    MtgLogLocal::info(line("p_onScreenShareStop(_:noramlStopScreenShare:)", QStringLiteral(",uid=%1").arg(uid)));
    MtgUIEvent::postScreenShareStop(uid);
    store._screenShareInfo = {};
    p_removeCanvas();
    // The normal flag becomes leaveFullScreen for the reset.
    p_resetScreenShareView(noramlStopScreenShare);
    // A stopped share is also forgotten for the audio-only switch, so returning to video does not
    // reopen it.
    _oldCurrentScreenShareUid = 0;
    _oldCurrentScreenShareStartTime = 0;
}

// ----- viewing -----

void MtgUIScreenShareImpl::onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe) {
    if (!item) return;
    MtgLogLocal::debug(line("onReciveViewChanged(item:isSubscribe:)",
                            QStringLiteral(",_screenShareNormalParent=%1, isSubscribe=%2")
                                .arg(_screenShareNormalParent ? _screenShareNormalParent->objectName() : QStringLiteral("nil"),
                                     isSubscribe ? QStringLiteral("true") : QStringLiteral("false"))));
    const qint64 uid = item->userInfo ? item->userInfo->uid : 0;
    // The first item, before any normal parent exists, sets up the view in the item's widget;
    // items after that only subscribe or unsubscribe.
    if (!_screenShareNormalParent) {
        _currentScreenShareVideoItem = item;
        p_addScreenStreamView(item->view.widget(), uid, item->videoProfile, isSubscribe);
        return;
    }
    p_subscribeShare(isSubscribe, uid, item->videoProfile);
    // On subscribe the stored full-screen state is applied again, which puts the scroll view back
    // into the matching parent.
    if (isSubscribe) p_setScreenShareFullScreen(_bCurrentScreenShareIsFull);
    else if (_scrollView) _scrollView->setParent(nullptr), _scrollView->hide();
}

void MtgUIScreenShareImpl::p_addScreenStreamView(QWidget* parentView, qint64 uid, qint64 profile, bool isSubscribe) {
    // With no share tracked, the item is not kept and nothing is shown.
    if (_currentScreenShareUid.value_or(0) == 0) {
        MtgLogLocal::debug(line("p_addScreenStreamView(parentView:uid:profile:isSubscribe:)", QStringLiteral(",_currentScreenShareUid=0")));
        _currentScreenShareVideoItem.reset();
        return;
    }
    _screenShareNormalParent = parentView;
    p_showToolbarAtStoredFrame();
    auto& store = MtgEngineMgr::shared();
    if (QWidget* meeting = store.meetingWindow()) {
        meeting->show();
        meeting->raise();
    }
    // The ring and the gray background show until the first frame arrives.
    if (_forScreenStreamDragView) _forScreenStreamDragView->setWaiting(true);
    if (_aniView && _forScreenStreamDragView) {
        if (!_aniView->parentWidget()) {
            _aniView->setParent(_forScreenStreamDragView);
            _aniView->resize(200, 200);
        }
        const QSize host = _forScreenStreamDragView->size();
        // The 200 px ring is centred on the drag view: a host of 800 by 600 puts it at (300, 200).
        _aniView->move((host.width() - 200) / 2, (host.height() - 200) / 2);
        _aniView->show();
        if (!_aniView->isStartAnimate()) _aniView->setStartAnimate(true);
    }
    bool full = store.meetingWindowIsFullScreen;
    if (!full) {
        std::optional<UserDefaults::Value> v =
            MtgUserDefaultUtils::shared().store().object(QStringLiteral("screenShareFullScreenStatus"));
        // Unless the meeting window is already in full screen, the saved preference decides; a
        // missing or non-bool value means not full.
        full = v && v->is_boolean() && v->get<bool>();
    }
    p_setScreenShareFullScreen(full);
    p_subscribeShare(isSubscribe, uid, profile);
}

void MtgUIScreenShareImpl::p_subscribeShare(bool subscribe, qint64 uid, qint64 profile) {
    auto kit = MtgEngineMgr::shared().mtgScreenShareKit();
    if (subscribe) {
        // With no kit, the log line shows 6 as the result.
        const qint64 ret = kit ? kit->subscribeScreenShare(uid, profile) : 6;
        MtgLogLocal::debug(line("p_subscribeShare(subscribe:uid:profile:)",
                                QStringLiteral(", subscribeScreen,profile=%1,ret=%2").arg(profile).arg(ret)));
    } else {
        // An unsubscribed share will have no first frame, so the ring is stopped first.
        p_stopRing();
        const qint64 ret = kit ? kit->unsubscribeScreenShare(uid) : 6;
        MtgLogLocal::debug(line("p_subscribeShare(subscribe:uid:profile:)", QStringLiteral(",unsubscribeScreen,ret=%1").arg(ret)));
    }
}

void MtgUIScreenShareImpl::p_stopRing() {
    // The ring is taken off the drag view only when it was animating, so the next share can place
    // it again.
    if (_aniView && _aniView->isStartAnimate()) {
        _aniView->setStartAnimate(false);
        _aniView->hide();
        _aniView->setParent(nullptr);
    }
}

void MtgUIScreenShareImpl::p_placeScrollView(QWidget* host) {
    if (!_scrollView) return;
    if (_scrollView->parentWidget() != host) {
        // The fill filter moves with the scroll view: the old host stops resizing it before it
        // changes parent.
        if (QWidget* old = _scrollView->parentWidget(); old && m_fillHost) old->removeEventFilter(m_fillHost);
        _scrollView->setParent(host);
    }
    // A null host leaves the scroll view without a parent and hidden.
    if (!host) {
        _scrollView->hide();
        return;
    }
    if (m_fillHost) host->installEventFilter(m_fillHost);
    // The scroll view fills the host at once and sits above the host's other children; FillHost
    // keeps it filling on later resizes.
    _scrollView->setGeometry(host->rect());
    _scrollView->raise();
    _scrollView->show();
}

void MtgUIScreenShareImpl::p_setScreenShareFullScreen(bool full) {
    const bool old = _bCurrentScreenShareIsFull;
    _bCurrentScreenShareIsFull = full;
    auto& store = MtgEngineMgr::shared();
    QWidget* meeting = store.meetingWindow();
    if (full) {
        // Going full raises the meeting window to full screen only when it is not there yet.
        if (meeting && !store.meetingWindowIsFullScreen) MeetingWindowFullScreen::toggleFullScreen(meeting);
        // The flag is set only on a change from not full; the else branch always clears it.
        if (!old && _forScreenStreamDragView) _forScreenStreamDragView->isFullScreen = true;
        if (_currentScreenShareVideoItem) {
            // A paused item shows no scroll view at all; otherwise the view goes to the
            // full-screen parent.
            if (!_currentScreenShareVideoItem->isPause) p_placeScrollView(_screenShareFullScreenParent);
            else p_placeScrollView(nullptr);
            _currentScreenShareVideoItem->isPopUp = true;
        } else {
            p_placeScrollView(nullptr);
        }
    } else {
        // The meeting window leaves full screen only when the share had been full before this
        // call, so a meeting the user made full screen stays so.
        if (meeting && old && store.meetingWindowIsFullScreen) MeetingWindowFullScreen::toggleFullScreen(meeting);
        if (_forScreenStreamDragView) _forScreenStreamDragView->isFullScreen = false;
        if (_currentScreenShareVideoItem) {
            if (!_currentScreenShareVideoItem->isPause && _screenShareNormalParent) p_placeScrollView(_screenShareNormalParent);
            else p_placeScrollView(nullptr);
            _currentScreenShareVideoItem->isPopUp = false;
        } else {
            p_placeScrollView(nullptr);
        }
    }
    // The fit mode is applied again after every move, because the scroll view's size has just
    // changed.
    if (_currentToolbarScreenStreamFitTag == EScreenShareToolbarTag::ssToolbarScreenStreamFitCenter)
        p_fitScreenStreamToWindow();
    else
        p_showScreenStreamNativeSize();
}

void MtgUIScreenShareImpl::p_fitScreenStreamToWindow() {
    if (!_scrollView || !_forScreenStreamDragView) return;
    // The fixed size from native mode is dropped, so the drag view can follow the viewport again.
    _forScreenStreamDragView->setMinimumSize(0, 0);
    _forScreenStreamDragView->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    _scrollView->setWidgetResizable(true);
    _forScreenStreamDragView->resize(_scrollView->viewport()->size());
}

void MtgUIScreenShareImpl::p_showScreenStreamNativeSize() {
    if (!_scrollView || !_forScreenStreamDragView) return;
    // The fixed size is the stream's resolution as reported by onFirstVideoFrame or
    // onScreenSizeChanged.
    const QSize native = _screenShareStreamResolution.toSize();
    _scrollView->setWidgetResizable(false);
    _forScreenStreamDragView->setFixedSize(native);
    QPalette pal = _scrollView->palette();
    // Black fills the viewport around a stream smaller than the view.
    pal.setColor(QPalette::Window, Qt::black);
    _scrollView->setPalette(pal);
    _scrollView->viewport()->setPalette(pal);
    _scrollView->viewport()->setAutoFillBackground(true);
    _scrollView->verticalScrollBar()->setValue(0);
}

void MtgUIScreenShareImpl::p_updateScrollerStyle() {
    if (!_scrollView || !_forScreenStreamDragView) return;
    const QSizeF canvas = _forScreenStreamDragView->size();
    const QSizeF view = _scrollView->size();
    // The scroll bars are forced on when ssgeom::needsScrolling finds that the canvas overflows
    // the view, and are left as needed otherwise; tile then places the raised horizontal bar.
    const Qt::ScrollBarPolicy policy = ssgeom::needsScrolling(canvas, view) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    _scrollView->setHorizontalScrollBarPolicy(policy);
    _scrollView->setVerticalScrollBarPolicy(policy);
    _scrollView->tile();
}

void MtgUIScreenShareImpl::p_scrollerLayoutChanged(bool raise) {
    if (!_scrollView) return;
    _scrollView->isNeedRaiseScroller = raise;
    // Asks for a new layout so that the bar is placed again for the new raise flag.
    _scrollView->updateGeometry();
    p_updateScrollerStyle();
}

void MtgUIScreenShareImpl::p_onToolbarClick(EScreenShareToolbarTag tag) {
    const bool meetingFull = MtgEngineMgr::shared().meetingWindowIsFullScreen;
    switch (tag) {
        case EScreenShareToolbarTag::ssToolbarFullScreen:
            p_setScreenShareFullScreen(true);
            // In share full screen the scroller is never raised.
            if (_scrollView) _scrollView->isNeedRaiseScroller = false;
            break;
        case EScreenShareToolbarTag::ssToolbarExitFullScreen:
            p_setScreenShareFullScreen(false);
            break;
        case EScreenShareToolbarTag::ssToolbarExitScreenScreen:
            p_stopScreenShare();
            p_resetScreenShareView(true);
            break;
        case EScreenShareToolbarTag::ssToolbarScreenStreamFitCenter:
            _currentToolbarScreenStreamFitTag = tag;
            p_fitScreenStreamToWindow();
            if (_scrollView) _scrollView->isNeedRaiseScroller = false;
            break;
        case EScreenShareToolbarTag::ssToolbarScreenStreamFitFull:
            _currentToolbarScreenStreamFitTag = tag;
            p_showScreenStreamNativeSize();
            // The scroller is raised in native size only outside meeting full screen, and then
            // only when the layout calls for it.
            if (!meetingFull && _scrollView) _scrollView->isNeedRaiseScroller = ssgeom::layoutRaisesScroller(_layoutType);
            break;
        default:
            // Unknown tags return here and do not restyle the scroller.
            return;
    }
    p_updateScrollerStyle();
}

void MtgUIScreenShareImpl::onFirstVideoFrame(qint64, quint64 width, quint64 height) {
    p_stopRing();
    if (_forScreenStreamDragView) _forScreenStreamDragView->setWaiting(false);
    // The resolution is kept here for p_showScreenStreamNativeSize; the fit mode does not use it.
    _screenShareStreamResolution = QSizeF(double(width), double(height));
}

void MtgUIScreenShareImpl::onScreenSizeChanged(qint64, quint64 width, quint64 height, qint64 rotation) {
    // Rotation is applied by ssgeom::rotatedResolution before storing.
    _screenShareStreamResolution = ssgeom::rotatedResolution(double(width), double(height), rotation);
    // Only a placed view in native mode is resized at once; in fit mode the new size waits until
    // native mode is chosen.
    if (_forScreenStreamDragView && _forScreenStreamDragView->parentWidget() &&
        _currentToolbarScreenStreamFitTag == EScreenShareToolbarTag::ssToolbarScreenStreamFitFull) {
        _forScreenStreamDragView->setFixedSize(_screenShareStreamResolution.toSize());
        p_updateScrollerStyle();
    }
}

void MtgUIScreenShareImpl::onJoinOnlyAudio(bool joinOnlyAuido) {
    // Nothing to do when no share is tracked now and none was put aside before.
    if (_currentScreenShareUid.value_or(0) == 0 && _oldCurrentScreenShareUid == 0) return;
    MtgLogLocal::debug(line("onJoinOnlyAudio(joinOnlyAuido:)",
                            QStringLiteral(",onJoinOnlyAudio=%1").arg(joinOnlyAuido ? "true" : "false")));
    if (joinOnlyAuido) {
        const qint64 tracked = _currentScreenShareUid.value_or(0);
        if (tracked == 0) return;
        // The current share is put aside, so that returning from audio-only can reopen it with its
        // start time.
        _oldCurrentScreenShareUid = tracked;
        _oldCurrentScreenShareStartTime = _currentScreenShareStartTime;
        p_removeCanvas();
        p_resetScreenShareView(true);
    } else if (_oldCurrentScreenShareUid != 0) {
        // Returning to video reopens the share that was put aside and then forgets it, so it opens
        // only once.
        p_reopenScreenShare(_oldCurrentScreenShareUid, _oldCurrentScreenShareStartTime);
        _oldCurrentScreenShareUid = 0;
        _oldCurrentScreenShareStartTime = 0;
    }
}

void MtgUIScreenShareImpl::p_onUserLeaveForStream(qint64 uid) {
    // Only the user whose share is tracked counts; other users leaving are ignored.
    if (uid != _currentScreenShareUid.value_or(0)) return;
    MtgLogLocal::info(line("p_onUserLeaveForStream(uid:)", QStringLiteral(",user leave, uid=%1,now to call onScreenShareStop").arg(uid)));
    p_onScreenShareStop(uid, true);
}

void MtgUIScreenShareImpl::p_resetScreenShareView(bool leaveFullScreen) {
    MtgUIScreenShareToolWC* toolbar = _toolBarWC();
    toolbar->reset();
    toolbar->close();
    _currentScreenShareStartTime = 0;
    auto& store = MtgEngineMgr::shared();
    QWidget* meeting = store.meetingWindow();
    // Full screen is left only when online, when asked to, and when the meeting window was not in
    // full screen before the share began.
    if (meeting && store.meetingWindowIsFullScreen && store._isOnline && leaveFullScreen && !_bBeforeScreenShareIsFull)
        MeetingWindowFullScreen::toggleFullScreen(meeting);
    const qint64 tracked = _currentScreenShareUid.value_or(0);
    // For the own share the reset only stops sharing and clears the uid; the viewing state below
    // is left as it is.
    if (tracked != 0 && store._selfUid != 0 && tracked == store._selfUid) {
        p_stopScreenShare();
        _currentScreenShareUid = 0;
        return;
    }
    // A viewed share that is reset ends its subscription and its canvas (they would stay otherwise).
    p_removeCanvas();
    // The full-screen flags are cleared, so the next share starts from what the meeting window is
    // doing then.
    _bCurrentScreenShareIsFull = false;
    _bBeforeScreenShareIsFull = false;
    p_stopRing();
    // Out of the tile before the tile's record is let go: the record may be the last that holds the tile.
    p_placeScrollView(nullptr);
    _screenShareNormalParent = nullptr;
    _currentScreenShareVideoItem.reset();
    _currentScreenShareUid = 0;
    _currentScreenShareStartTime = 0;
    _currentToolbarScreenStreamFitTag = EScreenShareToolbarTag::ssToolbarScreenStreamFitCenter;
    if (_forScreenStreamDragView) {
        _forScreenStreamDragView->isFullScreen = false;
        _forScreenStreamDragView->setWaiting(true);
    }
    // The view returns to fit mode with its size constraints cleared, ready for the next share.
    p_fitScreenStreamToWindow();
    _draggingPoint = QPointF();
    _origin = QPointF();
    _screenShareStreamResolution = QSizeF();
}

// ----- drag to scroll -----

void MtgUIScreenShareImpl::p_mouseDownAt(QPointF pos, int clickCount) {
    // A double click does not start a drag.
    if (clickCount > 1) return;
    _draggingPoint = pos;
}

void MtgUIScreenShareImpl::p_mouseDraggedTo(QPointF pos) {
    if (!_scrollView) return;
    // The offset is measured from the press: a press at (100, 100) and a move to (130, 90) give
    // (30, -10), which ssgeom::dragScrollTarget applies to the current bar values.
    _origin = pos - _draggingPoint;
    const QPointF v(_scrollView->horizontalScrollBar()->value(), _scrollView->verticalScrollBar()->value());
    const QPointF target = ssgeom::dragScrollTarget(v, _origin);
    _scrollView->horizontalScrollBar()->setValue(int(target.x()));
    _scrollView->verticalScrollBar()->setValue(int(target.y()));
}

void MtgUIScreenShareImpl::screenShareMouseDown(QMouseEvent* event) {
    if (!_scrollView || !_forScreenStreamDragView) return;
    const int clicks = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    // Points are mapped into scroll-view coordinates, which stay put while the content scrolls
    // beneath them, so the press point remains a fixed reference.
    p_mouseDownAt(_forScreenStreamDragView->mapTo(_scrollView, event->position().toPoint()), clicks);
}

void MtgUIScreenShareImpl::screenShareMouseDragged(QMouseEvent* event) {
    if (!_scrollView || !_forScreenStreamDragView) return;
    p_mouseDraggedTo(_forScreenStreamDragView->mapTo(_scrollView, event->position().toPoint()));
}

// Releasing clears the press point; the next drag begins from the next press.
void MtgUIScreenShareImpl::screenShareMouseUp(QMouseEvent*) { _draggingPoint = QPointF(); }
