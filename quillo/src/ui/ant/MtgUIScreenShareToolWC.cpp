/*
 * Builds and drives the floating toolbar shown during a screen share: a frameless, always-on-top
 * window with a white bar of buttons (user list, chat with an unread badge, video, split screen,
 * hands up, display-mode menu) above a name bar that holds the sharer's name, a running share
 * clock and the full-screen or stop button. The controller creates the window lazily through
 * window(), fills it for one sharer in start(), ticks the clock each second and clears it in
 * reset(). Clicks leave as raw tags 0 to 9, through toolbarClick or the UI event bus. Pointer
 * timers hide the white bar and furl the window to the screen's top, and moves are clamped and
 * stored for the next share. It also follows the meeting window's full-screen changes and
 * rearranges the other top-level windows around a share.
 */
#include "MtgUIScreenShareToolWC.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <cstring>
#include <xcb/xcb.h>

#include "LocalizedString.h"
#include "QuilloViewExtensions.h"
#include "ui/ElidingLabel.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloKitCalls.h"
#include "QuilloLanguage.h"
#include "UserDefaults.h"
#include "ui/mainUI/MeetingWindowFullScreen.h"
#include "ui/toolbar/ToolbarSmallViews.h"

// The tips module's toast view is the tip's content once it is part of the library.
#if __has_include("ui/ant/MtgUIShareScreenToastVC.h")
#include "ui/ant/MtgUIShareScreenToastVC.h"
// Without the toast header this macro stays undefined, shareScreenToastMaker() returns an empty
// function, and the tip falls back to a plain label.
#define QUILLO_HAS_SHARE_SCREEN_TOAST 1
#endif

namespace {

// The display-mode tip goes as a popover of the toolbar would: with the toolbar's window (the share ended, the
// toolbar closed) and at the first press of the mouse anywhere outside the tip.
class ModeTipCloser : public QObject {
public:
    // The closer is a QObject child of the tip, so it is deleted with the tip; the
    // application-wide filter then stops with it.
    ModeTipCloser(QWidget* tip, QWidget* toolbar) : QObject(tip), m_tip(tip), m_toolbar(toolbar) {
        qApp->installEventFilter(this);
    }

protected:
    // The tip is hidden when the toolbar window hides, or when any mouse press lands in a widget
    // whose top-level window is not the tip. Returning false means no event is ever consumed, so
    // the press still reaches its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // While the tip is gone or hidden, every event passes through untouched, which keeps this
        // app-wide filter cheap.
        if (!m_tip || !m_tip->isVisible()) return false;
        const bool toolbarGone = event->type() == QEvent::Hide && m_toolbar && watched == m_toolbar.data();
        const bool pressElsewhere = event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
                                    static_cast<QWidget*>(watched)->window() != m_tip.data();
        if (toolbarGone || pressElsewhere) m_tip->hide();
        return false;
    }

private:
    // QPointer members become null if the tip or the toolbar window is destroyed first, so the
    // filter never touches a deleted widget.
    QPointer<QWidget> m_tip;
    QPointer<QWidget> m_toolbar;
};

const char* const kFullScreenStatus = "screenShareFullScreenStatus";
const char* const kShowNowSpeaker = "ShowNowSpeaker";

// Reads a stored flag: a missing key, or a value that is not a boolean, yields the fallback.
bool storedBool(const char* key, bool fallback) {
    std::optional<UserDefaults::Value> v = MtgUserDefaultUtils::shared().store().object(QString::fromLatin1(key));
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Writes the flag and synchronizes at once, so the value persists even if the process ends before
// a later save.
void setStoredBool(const char* key, bool value) {
    UserDefaults& store = MtgUserDefaultUtils::shared().store();
    store.setBool(QString::fromLatin1(key), value);
    store.synchronize();
}

struct Look {
    const char* title;
    const char* image;
};
// Maps a full-screen-button tag to its caption key and image name: 5 is "quit full screen", 6 is
// "stop sharing", and 4 or any other value is "full screen".
Look lookFor(qint64 tag) {
    switch (tag) {
        case 5: return {"screenShare_btn_quitFullScreen", "ovui_screenShare_btn_quit_fullSreen"};
        case 6: return {"screenShare_btn_quitScreenShare", "ovui_screenShare_btn_quit_share"};
        default: return {"screenShare_btn_fullScreen", "ovui_screenShare_btn_fullSreen"};
    }
}

}  // namespace

// ----- the full-screen button -----

MtgUIScreenButton::MtgUIScreenButton(QWidget* parent) : QPushButton(parent) {
    // Flat, with no focus, so a click on the button never takes the keyboard from the shared or
    // meeting window.
    setFlat(true);
    setIconSize(QSize(15, 15));
    setFocusPolicy(Qt::NoFocus);
}

// ----- the window -----

ScreenShareToolbarWindow::ScreenShareToolbarWindow()
    : FloatingWindow(QStringLiteral("screenShareToolBarWindow"),
                     Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    // Together with WindowDoesNotAcceptFocus, showing the toolbar never activates it and never
    // steals focus from the window being shared.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Over the meeting window in full screen too, whichever window has the keyboard.
    setKeptAboveFullScreen(true);
    // Starts at the fixed toolbar size; p_layoutBars() derives every inner geometry from the
    // window's current height and width.
    resize(int(ssgeom::kToolbarWidth), int(ssgeom::kToolbarHeight));
}

void ScreenShareToolbarWindow::enterEvent(QEnterEvent* event) {
    FloatingWindow::enterEvent(event);
    // The controller reacts by stopping its hide and furl timers and unfurling the bar.
    emit pointerEntered();
}

void ScreenShareToolbarWindow::leaveEvent(QEvent* event) {
    FloatingWindow::leaveEvent(event);
    // The pointer's last position in window coordinates lets the controller tell whether it left
    // through the top edge.
    emit pointerLeft(mapFromGlobal(QCursor::pos()));
}

void ScreenShareToolbarWindow::moveEvent(QMoveEvent* event) {
    FloatingWindow::moveEvent(event);
    // m_shownAt is set only while an earlier share's X window is being shown again, and is ignored
    // during a user drag.
    if (m_shownAt && !m_dragOffset) {
        if (pos() != m_shownAt->topLeft()) {
            // Shown again, the window is reported at the screen's top-left corner while the window manager
            // still has it where it was put: no move of the bar, and not a place to keep for the next share.
            setGeometry(*m_shownAt);
            return;
        }
        // The first move that matches the intended place ends the correction phase; from then on
        // every move is reported.
        m_shownAt.reset();
    }
    // moved() drives p_ncWindwoDidMove, which clamps the frame to the screen and stores it.
    emit moved();
}

// While a re-show correction is pending, a new frame replaces its target; otherwise nothing
// changes, because m_shownAt stays empty.
void ScreenShareToolbarWindow::placeWhileShowing(const QRect& geometry) {
    if (m_shownAt) m_shownAt = geometry;
}

// A press by the user means the position is now theirs, so the pending re-show correction is
// dropped before dragging starts.
void ScreenShareToolbarWindow::mousePressEvent(QMouseEvent* event) {
    // Moved by its background; the press goes no further.
    m_shownAt.reset();
    // The offset between the pointer and the window's top-left is kept, so the grabbed point stays
    // under the pointer. Example: a press at global (500, 300) on a window at (420, 280) keeps
    // (80, 20).
    if (event->button() == Qt::LeftButton) m_dragOffset = event->globalPosition().toPoint() - pos();
    event->accept();
}

void ScreenShareToolbarWindow::mouseMoveEvent(QMouseEvent* event) {
    // Only a drag begun with the left button moves the window; other buttons leave m_dragOffset
    // empty.
    if (m_dragOffset) move(event->globalPosition().toPoint() - *m_dragOffset);
    event->accept();
}

void ScreenShareToolbarWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Clearing the offset ends the drag, so later moves without a press do nothing.
    m_dragOffset.reset();
    event->accept();
}

namespace {

// Interns an X atom, creating it if it does not exist yet. The reply is freed here, and a failed
// request yields XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

}  // namespace

// Puts the toolbar on every virtual desktop under X11 through the EWMH sticky state; on any other
// platform, or without an X connection, it does nothing.
void ScreenShareToolbarWindow::p_stickToAllDesktops() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    // winId() forces the native window to exist, so the properties below can be written before the
    // window is mapped.
    const xcb_window_t window = xcb_window_t(winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    // Without the state atoms the window manager cannot be asked, so the window keeps its default
    // desktop.
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
    if (!isVisible()) {
        // Read by the window manager when the window maps (Qt keeps the states it does not manage itself).
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &sticky);
        // 0xFFFFFFFF is the EWMH desktop value that means all desktops.
        const uint32_t all = 0xFFFFFFFF;
        if (desktop != XCB_ATOM_NONE)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    } else {
        // A mapped window asks the window manager.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen) return;
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = state;
        ev.data.data32[0] = 1;  // add
        ev.data.data32[1] = sticky;
        ev.data.data32[3] = 1;  // from an application
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }
    // The requests are buffered by xcb; flushing sends them now rather than at the next event-loop
    // turn.
    xcb_flush(c);
}

// Reports whether _NET_WM_STATE currently lists the sticky atom; off X11, or before a native
// window exists, the answer is false.
bool ScreenShareToolbarWindow::isStickyOnAllDesktops() const {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !windowHandle()) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    // Asks for at most 64 32-bit units of the property, which is more than any usual state list.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(winId()), state, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes for format 32, so dividing by 4 gives the number of atoms.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) found = found || atoms[i] == sticky;
    }
    free(reply);
    return found;
}

// Stickiness is set twice: as properties before the first map, for the window manager to read
// while mapping, and as a client message once mapped, for managers that only honour requests.
void ScreenShareToolbarWindow::setVisible(bool visible) {
    if (visible && !isVisible()) p_stickToAllDesktops();
    FloatingWindow::setVisible(visible);
    if (visible) p_stickToAllDesktops();
}

// Under X11, a window shown again after an earlier share is reported at the screen's corner;
// recording the intended geometry lets moveEvent put it back.
void ScreenShareToolbarWindow::showEvent(QShowEvent* event) {
    // The X window of an earlier share mapped again (the first share's is new and reported where it is put).
    if (QGuiApplication::platformName() == QLatin1String("xcb") && m_shownBefore) m_shownAt = geometry();
    // The first show is never corrected: a new window is reported where it is put.
    m_shownBefore = true;
    FloatingWindow::showEvent(event);
}

// ----- the controller -----

std::optional<EScreenShareToolbarTag> MtgUIScreenShareToolWC::tagFromRaw(qint64 raw) {
    // Only raw values 0 to 9 are toolbar tags; anything else, such as the mode button's initial
    // -1, gives nullopt and is not dispatched.
    if (raw < 0 || raw > 9) return std::nullopt;
    return static_cast<EScreenShareToolbarTag>(raw);
}

// Returned by reference so the maker can be replaced; an empty function makes the tip use its
// plain label.
std::function<QWidget*(QWidget*)>& MtgUIScreenShareToolWC::shareScreenToastMaker() {
#ifdef QUILLO_HAS_SHARE_SCREEN_TOAST
    static std::function<QWidget*(QWidget*)> maker = [](QWidget* parent) -> QWidget* {
        return new MtgUIShareScreenToastVC(parent);
    };
#else
    static std::function<QWidget*(QWidget*)> maker;
#endif
    return maker;
}

// Also replaceable by reference. With no primary screen it yields nullopt, and callers then
// convert frames with a screen height of 0.
std::function<std::optional<QSizeF>()>& MtgUIScreenShareToolWC::mainScreenSize() {
    static std::function<std::optional<QSizeF>()> size = []() -> std::optional<QSizeF> {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return std::nullopt;
        return QSizeF(s->geometry().size());
    };
    return size;
}

MtgUIScreenShareToolWC::MtgUIScreenShareToolWC() {
    auto& center = NotificationCenter::defaultCenter();
    // Each observer holds a QPointer, so a notification arriving after the controller is gone does
    // nothing.
    QPointer<MtgUIScreenShareToolWC> weak(this);
    center.observe(this, QString::fromLatin1(MtgUIEvent::MessageUIHasNewMessageNotification),
                   [weak](const MtgNotification&) {
                       if (weak) weak->p_showMessageChatBageView();
                   });
    center.observe(this, QString::fromLatin1(MtgUIEvent::PresentIMChat), [weak](const MtgNotification&) {
        if (weak) weak->p_onShowMessageChat();
    });
    center.observe(this, QString::fromLatin1(MtgUIEvent::videoCountChange), [weak](const MtgNotification& note) {
        if (weak) weak->p_onVideoCountChange(note);
    });
    auto& fs = MeetingWindowFullScreen::notifier();
    // These signals carry the window going full screen; the handlers act only for the one named
    // "meetingWindow".
    connect(&fs, &MeetingWindowFullScreen::willEnterFullScreen, this, &MtgUIScreenShareToolWC::p_ncWindwoWillFull);
    connect(&fs, &MeetingWindowFullScreen::willExitFullScreen, this, &MtgUIScreenShareToolWC::p_ncWindwoWillExitFull);
    connect(&fs, &MeetingWindowFullScreen::didExitFullScreen, this, &MtgUIScreenShareToolWC::p_ncWindwoDidExitFull);
    // Registers "full screen" as the default display for a viewed share, before anything is
    // stored.
    MtgUserDefaultUtils::shared().store().registerDefaults(
        UserDefaults::Value::object({{kFullScreenStatus, true}}));
}

MtgUIScreenShareToolWC::~MtgUIScreenShareToolWC() {
    // Observers go first, so no notification reaches a half-destroyed controller.
    NotificationCenter::defaultCenter().unregister(this);
    // The window and its buttons go quietly: no filter, signal or hover closure reaches this controller
    // while they are destroyed.
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    // Hover closures are dropped before the buttons die with the window, so no hover callback can
    // run during teardown.
    for (MtgUIButton* b : {_userListBtn.data(), _videoBtn.data(), _screenShareModeBtn.data(), _handsUpBtn.data(),
                           _chatBtn.data(), _splitScreenBtn.data()})
        if (b) b->trackAreaBlock = nullptr;
    // The tip and the menu are top-level objects without a parent, so they are deleted here
    // explicitly; deleting a null QPointer's data is a no-op.
    delete m_tipContent.data();
    delete _screenShareModeMenu.data();
    delete m_window.data();
    MtgLogLocal::debug(QStringLiteral("[app],src/ui/ant/MtgUIScreenShareToolWC,deinit"));
}

// Every public entry point that needs the widgets calls this first; the window and its bars exist
// only after it.
ScreenShareToolbarWindow* MtgUIScreenShareToolWC::window() {
    if (!m_window) windowDidLoad();
    return m_window;
}

void MtgUIScreenShareToolWC::windowDidLoad() {
    m_window = new ScreenShareToolbarWindow;
    connect(m_window, &ScreenShareToolbarWindow::pointerEntered, this, &MtgUIScreenShareToolWC::mouseEntered);
    connect(m_window, &ScreenShareToolbarWindow::pointerLeft, this, &MtgUIScreenShareToolWC::mouseExited);
    connect(m_window, &ScreenShareToolbarWindow::moved, this, &MtgUIScreenShareToolWC::p_ncWindwoDidMove);
    m_window->installEventFilter(this);
    // The bars are built once; a second windowDidLoad on a new window skips this setup.
    if (!_whiteView) {
        p_setupWhiteBar();
        p_setupNameBar();
    }
    // The video button starts enabled only on the local user's own share with more than one video.
    if (_videoBtn) _videoBtn->setEnabled(sharerIsLocalUser() && _videoCount > 1);
    p_layoutBars();
}

// Sets the named image, and shows the fallback sign as text only when the bundle has no such
// image.
void MtgUIScreenShareToolWC::p_setButtonImage(MtgUIButton* button, const QString& image, const QString& fallback) {
    button->setImageNamed(image);
    // Without the image in the bundle a sign stands in for it.
    button->setText(resourceBundle().image(image).isNull() ? fallback : QString());
}

void MtgUIScreenShareToolWC::p_setupWhiteBar() {
    _whiteView = new QWidget(m_window);
    _whiteView->setObjectName(QStringLiteral("ssToolbarWhiteBar"));
    _whiteView->setAttribute(Qt::WA_StyledBackground);
    _whiteView->setStyleSheet(QStringLiteral("#ssToolbarWhiteBar { background: rgba(246,246,246,235); border-radius: 5px; }"));

    // Each button carries its tag in "ssTag" and its sign in "fallbackText"; its hover closure
    // holds weak pointers to both the controller and the button.
    auto makeButton = [this](const char* name, qint64 tag, const char* tip, const QString& fallback) {
        auto* b = new MtgUIButton(_whiteView);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("ssTag", tag);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(20, 20));
        if (tip) b->setToolTip(localizedString(QString::fromLatin1(tip)));
        b->setProperty("fallbackText", fallback);
        b->addTrackArea();
        QPointer<MtgUIScreenShareToolWC> weak(this);
        QPointer<MtgUIButton> self(b);
        b->trackAreaBlock = [weak, self](bool hover) {
            if (weak && self) weak->p_hover(self, hover);
        };
        return b;
    };
    // The mode button starts with tag -1, which tagFromRaw rejects; start() sets it to 7.
    _screenShareModeBtn = makeButton("ssModeButton", -1, "screenShare_tips_more", QStringLiteral("▾"));
    p_setButtonImage(_screenShareModeBtn, QStringLiteral("ovui_screenShare_btn_mode_hover"), QStringLiteral("▾"));
    // The menu pops up 15 px left of and 10 px below the button, with its first item as the active
    // one; an empty menu is never shown.
    connect(_screenShareModeBtn, &QPushButton::clicked, this, [this] {
        if (_screenShareModeMenu && _screenShareModeBtn && !_screenShareModeMenu->actions().isEmpty())
            _screenShareModeMenu->popup(_screenShareModeBtn->mapToGlobal(QPoint(-15, _screenShareModeBtn->height() + 10)),
                                        _screenShareModeMenu->actions().first());
    });
    // Created without a parent widget, so the destructor deletes it.
    _screenShareModeMenu = new QMenu(QString::fromUtf8("菜单1"));
    _screenShareModeMenu->setObjectName(QStringLiteral("ssModeMenu"));
    // Tag 7 shows the share fitted to the window and 8 at its native size; 7 is checked at first,
    // and the two act as an exclusive pair.
    for (auto [key, tag] : {std::pair{"screenShare_btn_displayByWindow", 7}, std::pair{"screenShare_btn_displayByOriginal", 8}}) {
        QAction* a = _screenShareModeMenu->addAction(localizedString(QString::fromLatin1(key)));
        a->setCheckable(true);
        a->setChecked(tag == 7);
        a->setData(tag);
        connect(a, &QAction::triggered, this, [this, a] { p_changeScreenShareModeWithItem(a); });
    }

    _userListBtn = makeButton("ssUserListButton", 0, "screenShare_tips_userlist", QStringLiteral("☰"));
    _chatBtn = makeButton("ssChatButton", 9, "screenShare_tips_chat", QStringLiteral("✉"));
    _messageChatBageView = new MtgUIBageView(_whiteView);
    _messageChatBageView->setObjectName(QStringLiteral("ssChatBadge"));
    _messageChatBageView->setFixedSize(5, 5);
    _messageChatBageView->hide();
    _videoBtn = makeButton("ssVideoButton", 1, "screenShare_tips_video", QStringLiteral("▣"));
    _splitScreenBtn = makeButton("ssSplitScreenButton", 2, nullptr, QStringLiteral("◫"));
    _splitScreenBtn->hide();
    _handsUpBtn = makeButton("ssHandsUpButton", 3, "screenShare_tips_handsUp", QStringLiteral("✋"));
    _handsUpBtn->hide();
    // Each button gets its normal image and an "imageBase" that p_hover later extends with
    // "_hover" or "_normal".
    for (auto [btn, name] : {std::pair{_userListBtn.data(), "userList"}, std::pair{_chatBtn.data(), "chat"},
                             std::pair{_videoBtn.data(), "video"}, std::pair{_splitScreenBtn.data(), "splitScreen"},
                             std::pair{_handsUpBtn.data(), "handsUp"}}) {
        p_setButtonImage(btn, QStringLiteral("ovui_screenShare_btn_%1_normal").arg(QLatin1String(name)),
                         btn->property("fallbackText").toString());
        btn->setProperty("imageBase", QStringLiteral("ovui_screenShare_btn_%1").arg(QLatin1String(name)));
        QPointer<MtgUIButton> b(btn);
        // The click reads the tag stored on the button, so the handler needs no per-button code.
        connect(btn, &QPushButton::clicked, this, [this, b] {
            if (b) whiteBarBtnAction(b->property("ssTag").toLongLong());
        });
    }
}

void MtgUIScreenShareToolWC::p_setupNameBar() {
    m_nameBar = new QWidget(m_window);
    m_nameBar->setObjectName(QStringLiteral("sSToolbarNameBar"));
    m_nameBar->setAutoFillBackground(true);
    QPalette pal = m_nameBar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(27 / 255.0, 201 / 255.0, 0.2, 1.0));
    m_nameBar->setPalette(pal);

    // Labels use plain text so any markup in a peer's name is shown literally.
    auto makeLabel = [this](const char* name, Qt::Alignment align, bool aName = false) {
        // A sharer's name of any length ends in "…" where the bar's room ends.
        QLabel* l = aName ? new ElidingLabel(m_nameBar) : new QLabel(m_nameBar);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);  // the sharer's name comes from a peer
        l->setAlignment(align | Qt::AlignVCenter);
        l->setFont(systemFontOfSize(12));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(p);
        return l;
    };
    _screenShareNameLable = makeLabel("ssNameLabel", Qt::AlignRight, true);
    _screenShareTimeLable = makeLabel("ssTimeLabel", Qt::AlignLeft);

    _quitFullScreenBtn = new MtgUIScreenButton(m_nameBar);
    _quitFullScreenBtn->setObjectName(QStringLiteral("ssFullScreenButton"));
    // The button offers "quit full screen" (5) when the meeting window is full screen or the
    // stored preference says full screen, else "full screen" (4).
    const bool full = MtgEngineMgr::shared().meetingWindowIsFullScreen || storedBool(kFullScreenStatus, true);
    _quitFullScreenBtn->setProperty("ssTag", qint64(full ? 5 : 4));
    _quitFullScreenBtn->setStyleSheet(QStringLiteral("QPushButton { background: red; color: white; border: none; }"));
    p_applyLook(4);
    connect(_quitFullScreenBtn, &QPushButton::clicked, this, [this] { p_fullScreenBtnAction(); });
}

// Lays out both bars from the window size. Example with a 56 px high window: the white bar takes
// the top 32 px, the name bar the bottom 25 px, so they share one row.
void MtgUIScreenShareToolWC::p_layoutBars() {
    if (!m_window) return;
    const int w = m_window->width(), h = m_window->height();
    const int whiteH = int(h * 0.5714285714285714);
    const int nameH = int(h * 0.44642857142857145);
    if (_whiteView) _whiteView->setGeometry(0, 0, w, whiteH);
    if (m_nameBar) m_nameBar->setGeometry(0, h - nameH, w, nameH);
    const int cy = whiteH / 2;
    // Buttons are 20 x 20, centred on the white bar's middle row.
    auto place20 = [cy](QWidget* b, int x) {
        if (b) b->setGeometry(x, cy - 10, 20, 20);
    };
    place20(_userListBtn, 12);
    // Buttons run left to right with a 21 px gap. Example with chat shown and split screen hidden:
    // user list at 12, chat at 53, video at 115, hands up at 156.
    int right = 12 + 20;
    if (_chatBtn && !_chatBtn->isHidden()) {
        place20(_chatBtn, right + 21);
        right = right + 21 + 20;
    }
    // The badge sits at the chat button's top-right corner, 2 px above it, and follows the button
    // whenever the layout changes.
    if (_chatBtn && _messageChatBageView) _messageChatBageView->move(_chatBtn->geometry().right() + 1, _chatBtn->y() - 2);
    place20(_videoBtn, right + 21);
    right = right + 21 + 20;
    if (_splitScreenBtn && !_splitScreenBtn->isHidden()) {
        place20(_splitScreenBtn, right + 21);
        right = right + 21 + 20;
    }
    place20(_handsUpBtn, right + 21);
    // The mode button is pinned 92 px from the right edge, whatever the buttons on the left do.
    if (_screenShareModeBtn) _screenShareModeBtn->setGeometry(w - 66 - 26, cy - 10, 26, 20);
    if (m_nameBar) {
        const int ny = m_nameBar->height() / 2 + 1 - 10;
        // The name is at most 120 px wide, with 4 px of slack over its natural width; a longer
        // name is elided.
        const int nameW = _screenShareNameLable ? std::min(120, _screenShareNameLable->sizeHint().width() + 4) : 0;
        if (_screenShareNameLable) _screenShareNameLable->setGeometry(1, ny, nameW, 20);
        // A blank's width between the sharer's name and the caption: "Ann is sharing 00:01:02".
        const int gap = nameW > 0 && _screenShareTimeLable
                            ? _screenShareTimeLable->fontMetrics().horizontalAdvance(QLatin1Char(' '))
                            : 0;
        // The caption fills what is left before the 123 px full-screen button at the right.
        // Example: w = 300, nameW = 60, gap = 3 gives a width of 113 from x = 64.
        if (_screenShareTimeLable)
            _screenShareTimeLable->setGeometry(1 + nameW + gap, ny, w - 123 - 1 - nameW - gap, 20);
        if (_quitFullScreenBtn) _quitFullScreenBtn->setGeometry(w - 123, 0, 123, m_nameBar->height());
    }
}

// Sets the caption, icon and tooltip for a tag. "ssLook" records the look shown, which can differ
// from "ssTag", the action a click will send.
void MtgUIScreenShareToolWC::p_applyLook(qint64 tag) {
    if (!_quitFullScreenBtn) return;
    const Look look = lookFor(tag);
    _quitFullScreenBtn->setText(localizedString(QString::fromLatin1(look.title)));
    const QPixmap pm = resourceBundle().image(QString::fromLatin1(look.image));
    _quitFullScreenBtn->setIcon(pm.isNull() ? QIcon() : QIcon(pm));
    _quitFullScreenBtn->setToolTip(_quitFullScreenBtn->text());
    _quitFullScreenBtn->setProperty("ssLook", tag);
}

void MtgUIScreenShareToolWC::showWindow() {
    ScreenShareToolbarWindow* w = window();
    w->show();
    p_layoutBars();
}

void MtgUIScreenShareToolWC::close() {
    if (m_window) m_window->close();
}

// Frames use bottom-left coordinates and are flipped against the primary screen's height. The
// pending re-show target is updated before setGeometry, so the correction and the new place agree.
void MtgUIScreenShareToolWC::setFrame(const ssgeom::Frame& f) {
    const std::optional<QSizeF> screen = mainScreenSize()();
    const double H = screen ? screen->height() : 0;
    window()->placeWhileShowing(ssgeom::toQtRect(f, H));
    window()->setGeometry(ssgeom::toQtRect(f, H));
    // Furled to the top, the bar lies past the screen's edge on purpose (the layout check reads this).
    window()->setProperty("furledToTop", ssgeom::unfurledFrame(f, H).has_value());
    p_layoutBars();
}

// The inverse of setFrame's conversion, read from the window's current geometry.
ssgeom::Frame MtgUIScreenShareToolWC::frame() {
    const std::optional<QSizeF> screen = mainScreenSize()();
    return ssgeom::fromQtRect(window()->geometry(), screen ? screen->height() : 0);
}

// Compares the toolbar's own sharer with the local user; zero on either side counts as no match,
// so after reset() this is false.
bool MtgUIScreenShareToolWC::sharerIsLocalUser() const {
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    return _screenShareUid && *_screenShareUid != 0 && self != 0 && *_screenShareUid == self;
}

// Unlike sharerIsLocalUser, this reads the engine's meeting-wide share record rather than the
// toolbar's sharer.
bool MtgUIScreenShareToolWC::p_localUserIsSharing() {
    const auto& store = MtgEngineMgr::shared();
    return store._screenShareInfo.uid != 0 && store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
}

bool MtgUIScreenShareToolWC::p_showNowSpeaker() const { return storedBool(kShowNowSpeaker, false); }

// ----- a share on the toolbar -----

void MtgUIScreenShareToolWC::start(qint64 uid, quint64 startTime) {
    // The window, and with it every button used below, must exist first.
    window();
    auto& store = MtgEngineMgr::shared();
    _whiteView->show();
    _screenShareUid = uid;
    _screenShareDisplayName.reset();
    // The user list may not exist yet; the name then stays empty and nameLabelText() returns an
    // empty string.
    if (MtgUIUserPtr user = store._userListArr ? store.userForUid(uid) : nullptr) _screenShareDisplayName = user->displayName;
    _bStartScreenshare = true;
    _startScreenShareTimestamp = startTime;
    std::shared_ptr<MtgControlObj> control = store.mtgControlKit();
    _serverTimeStamp = control ? control->curServerTimestamp() : 0;
    // The local clock's lead over the server in seconds. Example: local 1000 s against server 990
    // s gives 10, which lets the clock count from the server's start time on local time.
    _localAndServerTimestampDValue = QuilloClock::current().wallMs() / 1000 - qint64(_serverTimeStamp);
    p_startSSTimeCount();
    p_startSSTimer();
    QPointer<MtgUIScreenShareToolWC> weak(this);
    // Without a pointer entering within 5 s, the white bar hides and the toolbar furls to the
    // screen's top.
    _mouseExitedTimer.start(5000, [weak] {
        if (!weak) return;
        if (weak->_whiteView) weak->_whiteView->hide();
        weak->p_furlToTop();
    });

    // Controls by role.
    const bool own = sharerIsLocalUser();
    // The display-mode menu applies only to viewing another participant's share, so the sharer
    // does not get it.
    _screenShareModeBtn->setVisible(!own);
    std::shared_ptr<MtgToken> token = store._mtgToken;
    if (token) {
        const auto& msg = token->msgInfo();
        // Chat is hidden when the token allows neither chat nor notifications, unless live chat
        // questions are allowed during a live session.
        if (msg && !msg->hasChat && !msg->hasNotify && (!msg->hasLiveChatAsk || !msg->hasLive)) _chatBtn->hide();
    }
    updateHandsUpBtn();
    _videoBtn->setEnabled(false);
    // The video button works only on one's own share or in full screen, and only when there is
    // more than one video or the current speaker is shown.
    if (own || _isFullScreen) _videoBtn->setEnabled(_videoCount > 1 || p_showNowSpeaker());
    // The sharer's button means "stop sharing" (6); a viewer's means quit full screen (5) or full
    // screen (4), following the meeting window.
    if (own) p_applyLook(6), _quitFullScreenBtn->setProperty("ssTag", qint64(6));
    else {
        const qint64 look = store.meetingWindowIsFullScreen ? 5 : 4;
        p_applyLook(look);
        _quitFullScreenBtn->setProperty("ssTag", look);
    }
    // Every new share starts in the fitted mode: the first item is checked and the button's tag is
    // 7.
    const QList<QAction*> items = _screenShareModeMenu->actions();
    for (int i = 0; i < items.size(); ++i) items[i]->setChecked(i == 0);
    _screenShareModeBtn->setProperty("ssTag", qint64(7));
    p_layoutBars();
}

// Recomputes the elapsed time and rewrites the name and caption, then lays out again, since the
// name's width can change.
void MtgUIScreenShareToolWC::p_startSSTimeCount() {
    const qint64 now = QuilloClock::current().wallMs() / 1000;
    const quint64 elapsed = ssgeom::elapsedSeconds(now, _localAndServerTimestampDValue, _startScreenShareTimestamp);
    if (_screenShareNameLable) _screenShareNameLable->setText(nameLabelText());
    if (_screenShareTimeLable)
        _screenShareTimeLable->setText(localizedString(QStringLiteral("screenShare_label_inScreenShare")) +
                                       ssgeom::clockText(elapsed));
    p_layoutBars();
}

QString MtgUIScreenShareToolWC::clockLabelText() const {
    return _screenShareTimeLable ? _screenShareTimeLable->text() : QString();
}

QString MtgUIScreenShareToolWC::nameLabelText() const {
    return _screenShareDisplayName ? *_screenShareDisplayName : QString(u""_qs);
}

// Ticks every second until p_stopSSTimer; the weak pointer makes a tick after destruction do
// nothing.
void MtgUIScreenShareToolWC::p_startSSTimer() {
    QPointer<MtgUIScreenShareToolWC> weak(this);
    _mtTimer.startRepeating(1000, [weak] {
        if (weak) weak->p_startSSTimeCount();
    });
}

// Zeroes the time base, so a later start computes the clock from fresh values only.
void MtgUIScreenShareToolWC::p_stopSSTimer() {
    _mtTimer.stop();
    _localAndServerTimestampDValue = 0;
    _startScreenShareTimestamp = 0;
    _serverTimeStamp = 0;
}

// Setting the sharer to 0 makes sharerIsLocalUser false; the user list window goes back from the
// floating level set for the share.
void MtgUIScreenShareToolWC::reset() {
    if (_screenShareModeMenu) _screenShareModeMenu->close();
    _screenShareUid = 0;
    _screenShareDisplayName.reset();
    _bStartScreenshare = false;
    if (_videoBtn) _videoBtn->setEnabled(false);
    p_stopSSTimer();
    setWindowsFloatingLevel(QStringLiteral("userListWindow"), false);
}

// ----- updates -----

void MtgUIScreenShareToolWC::updateVideoBtn(bool showNowSpeaker) {
    if (!_videoBtn) return;
    if (_isFullScreen || sharerIsLocalUser()) _videoBtn->setEnabled(_videoCount > 1 || showNowSpeaker);
}

void MtgUIScreenShareToolWC::p_onVideoCountChange(const MtgNotification& note) {
    const std::optional<qint64> n = MtgUIEvent::intObject(note);
    // A missing or non-positive count is stored as 0.
    _videoCount = n && *n > 0 ? quint64(*n) : 0;
    updateVideoBtn(p_showNowSpeaker());
}

// Hover wins over the raised-hand image; otherwise the image shows whether the local user's hand
// is up.
void MtgUIScreenShareToolWC::p_setHandsUpImage(bool hover) {
    if (!_handsUpBtn) return;
    const auto& store = MtgEngineMgr::shared();
    QString image = QStringLiteral("ovui_screenShare_btn_handsUp_normal");
    if (hover) image = QStringLiteral("ovui_screenShare_btn_handsUp_hover");
    else if (store._selfUser && store._selfUser->isHandUp) image = QStringLiteral("ovui_screenShare_btn_handsUp_selected");
    _handsUpBtn->setProperty("ssImage", image);
    p_setButtonImage(_handsUpBtn, image, _handsUpBtn->property("fallbackText").toString());
}

void MtgUIScreenShareToolWC::onHandsUp(qint64 uid, bool isHandsUp) {
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    // Only the local user's own hand changes the image; events for other users, or with an unknown
    // self uid, are ignored.
    if (uid == 0 || self == 0 || uid != self || !window() || !_handsUpBtn) return;
    const QString image = isHandsUp ? QStringLiteral("ovui_screenShare_btn_handsUp_selected")
                                    : QStringLiteral("ovui_screenShare_btn_handsUp_normal");
    _handsUpBtn->setProperty("ssImage", image);
    p_setButtonImage(_handsUpBtn, image, _handsUpBtn->property("fallbackText").toString());
}

void MtgUIScreenShareToolWC::updateHandsUpBtn() {
    auto& store = MtgEngineMgr::shared();
    // Without the token's "handsUp" parameter the button stays hidden as built; with it, hosts and
    // assistants still do not get it.
    if (!store._mtgToken || !store._mtgToken->paramBool(QStringLiteral("handsUp"), false)) return;
    window();
    _handsUpBtn->setHidden(store.isSelfHostOrAssist());
    p_layoutBars();
}

// A new chat message shows the badge; opening the chat hides it again.
void MtgUIScreenShareToolWC::p_showMessageChatBageView() {
    window();
    _messageChatBageView->show();
}

void MtgUIScreenShareToolWC::p_onShowMessageChat() {
    window();
    _messageChatBageView->hide();
}

// ----- clicks -----

void MtgUIScreenShareToolWC::p_refreshExclusion() {
    // Refreshes the share kit's exclusion filter, only while this toolbar has a started share and
    // the meeting-wide record names the local user.
    if (_bStartScreenshare && p_localUserIsSharing())
        quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

// Handles white-bar clicks. Viewers' clicks first bring the meeting window forward; the sharer's
// do not, so the shared screen keeps the front.
void MtgUIScreenShareToolWC::whiteBarBtnAction(qint64 t) {
    auto& store = MtgEngineMgr::shared();
    const bool sharing = p_localUserIsSharing();
    if (!sharing) {
        if (QWidget* w = store.meetingWindow()) w->activateWindow();
    }
    // Tag 9 is chat, so the unread badge is cleared; tag 3 toggles the local user's raised hand.
    if (t == 9 && _messageChatBageView) _messageChatBageView->hide();
    if (t == 3 && store._selfUser) {
        if (store._selfUser->isHandUp) quillokit::handsDown(store.mtgControlKit());
        else quillokit::handsUp(store.mtgControlKit());
    }
    // Any tag from 0 to 9 is also posted as a UI event for other modules to act on.
    if (tagFromRaw(t)) MtgUIEvent::postScreenShareToolbarClick(t);
    // A minimized meeting window is restored only for chat (9) or the user list (0), and only when
    // the local user is not sharing.
    if (QWidget* w = store.meetingWindow(); w && w->isMinimized() && !sharing && (t == 9 || t == 0)) {
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

// Checks only the chosen item, forwards its tag (7 or 8) and stores it on the mode button, where
// showScreenShareModeTip reads it.
void MtgUIScreenShareToolWC::p_changeScreenShareModeWithItem(QAction* item) {
    if (!item || !_screenShareModeMenu) return;
    for (QAction* a : _screenShareModeMenu->actions()) a->setChecked(a == item);
    const qint64 tag = item->data().toLongLong();
    if (toolbarClick) {
        if (auto t = tagFromRaw(tag)) toolbarClick(*t);
    }
    if (_screenShareModeBtn) _screenShareModeBtn->setProperty("ssTag", tag);
    p_refreshExclusion();
}

// Sends the button's current tag and flips it to the next state: 5 becomes 4, while 4 and 6 become
// 5. Example: a sharer's click sends 6 (stop) and leaves 5.
void MtgUIScreenShareToolWC::p_fullScreenBtnAction() {
    if (!_quitFullScreenBtn) return;
    const qint64 t = _quitFullScreenBtn->property("ssTag").toLongLong();
    if (t == 5) _quitFullScreenBtn->setProperty("ssTag", qint64(4));
    else if (t == 4 || t == 6) _quitFullScreenBtn->setProperty("ssTag", qint64(5));
    // The click handler may destroy this controller, for example by ending the share, so nothing
    // touches it afterwards unless the guard still holds.
    QPointer<MtgUIScreenShareToolWC> guard(this);
    if (toolbarClick) {
        if (auto tag = tagFromRaw(t)) toolbarClick(*tag);
    }
    if (guard) p_refreshExclusion();
}

// ----- pointer, furling, tip -----

bool MtgUIScreenShareToolWC::eventFilter(QObject* watched, QEvent* event) {
    // A resize or first show of the toolbar window lays the bars out again; the event still goes
    // on to the base class.
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) p_layoutBars();
    return QObject::eventFilter(watched, event);
}

// Hovering swaps a button's image between its "_hover" and "_normal" forms; hands up has its own
// images, and the mode button keeps its own.
void MtgUIScreenShareToolWC::p_hover(MtgUIButton* b, bool hover) {
    if (b == _handsUpBtn) {
        p_setHandsUpImage(hover);
    } else if (b != _screenShareModeBtn) {
        const QString base = b->property("imageBase").toString();
        if (!base.isEmpty())
            p_setButtonImage(b, base + (hover ? u"_hover"_qs : u"_normal"_qs), b->property("fallbackText").toString());
    }
}

// On leaving, the white bar hides after 5 s; unless the pointer left through the top edge, the
// window also furls after 3 s.
void MtgUIScreenShareToolWC::mouseExited(QPoint localPos) {
    QPointer<MtgUIScreenShareToolWC> weak(this);
    _mouseExitedTimer.start(5000, [weak] {
        if (weak && weak->_whiteView) weak->_whiteView->hide();
    });
    // Bottom-left coordinates in the window: y up from its bottom edge.
    const double h = m_window ? m_window->height() : ssgeom::kToolbarHeight;
    // Example: in a 56 px window, a pointer last seen at Qt y = 50 is 6 px up from the bottom
    // edge.
    const double pointerY = h - localPos.y();
    if (ssgeom::leftThroughTop(pointerY, h)) return;
    _mouseExitedTimerForFurlToTop.start(3000, [weak] {
        if (weak) weak->p_furlToTop();
    });
}

// Furls only when ssgeom gives a furled frame that differs from the current one. The flag makes
// p_ncWindwoDidMove ignore the move this causes, so the furled place is not clamped or stored.
void MtgUIScreenShareToolWC::p_furlToTop() {
    const std::optional<QSizeF> screen = mainScreenSize()();
    const double H = screen ? screen->height() : 0;
    const ssgeom::Frame f = frame();
    if (std::optional<ssgeom::Frame> furled = ssgeom::furledFrame(f, H)) {
        if (*furled == f) return;
        _isNearScreenTop = true;
        setFrame(*furled);
    }
}

// Entering cancels both pending timers, shows the white bar and, if the bar is furled, moves it
// back to its unfurled frame.
void MtgUIScreenShareToolWC::mouseEntered() {
    _mouseExitedTimer.stop();
    _mouseExitedTimerForFurlToTop.stop();
    if (_whiteView) _whiteView->show();
    const std::optional<QSizeF> screen = mainScreenSize()();
    const double H = screen ? screen->height() : 0;
    if (std::optional<ssgeom::Frame> home = ssgeom::unfurledFrame(frame(), H)) setFrame(*home);
}

void MtgUIScreenShareToolWC::showScreenShareModeTip() {
    window();
    // No tip once the native-size mode (8) is chosen, since the tip points the user towards it.
    if (_screenShareModeBtn && _screenShareModeBtn->property("ssTag").toLongLong() == 8) return;
    // The tip points at the display-mode button: nothing to point at while it is hidden (the sharer's bar).
    if (!_screenShareModeBtn || _screenShareModeBtn->isHidden()) return;
    // The tip window is built once and reused; its content comes from the toast maker or falls
    // back to a wrapped label.
    if (!_screenShareModePop) {
        auto* pop = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        pop->setObjectName(QStringLiteral("screenShareModeTip"));
        pop->setAttribute(Qt::WA_ShowWithoutActivating);
        QWidget* content = shareScreenToastMaker() ? shareScreenToastMaker()(pop) : nullptr;
        if (!content) {
            auto* label = new QLabel(localizedString(QStringLiteral("screenShareMode")), pop);
            label->setWordWrap(true);
            label->setMargin(8);
            content = label;
        }
        m_tipContent = pop;
        _screenShareModePop = pop;
        new ModeTipCloser(pop, m_window);
        const bool zh = QuilloLanguage::isSimplifiedChinese();
        // Simplified Chinese fits in two lines, so the tip is 42 px high there and 72 px
        // otherwise, always 280 px wide.
        pop->resize(280, zh ? 42 : 72);
        content->setGeometry(pop->rect());
    }
    {
        // Above the button, or below the toolbar when there is no room above it (the toolbar sits at the top).
        const QPoint anchor = _screenShareModeBtn->mapToGlobal(QPoint(_screenShareModeBtn->width() / 2, 0));
        // The tip is centred on the button, 4 px above it; if that would start above the screen,
        // it goes 4 px below the toolbar.
        int y = anchor.y() - _screenShareModePop->height() - 4;
        if (y < 0 && m_window) y = m_window->geometry().bottom() + 4;
        _screenShareModePop->move(anchor.x() - _screenShareModePop->width() / 2, y);
    }
    _screenShareModePop->show();
    QPointer<MtgUIScreenShareToolWC> weak(this);
    // The tip hides by itself after 5 s if nothing closed it earlier.
    _closeTipTimer.start(5000, [weak] {
        if (weak && weak->_screenShareModePop && weak->_screenShareModePop->isVisible()) weak->_screenShareModePop->hide();
    });
}

// ----- window moves and the meeting window's full screen -----

void MtgUIScreenShareToolWC::p_ncWindwoDidMove() {
    // Skips exactly one move, the one caused by a furl, and clears the flag for the next move.
    if (_isNearScreenTop) {
        _isNearScreenTop = false;
        return;
    }
    if (!m_window || !m_window->isVisible()) return;
    const std::optional<QSizeF> screen = mainScreenSize()();
    const double W = screen ? screen->width() : 0, H = screen ? screen->height() : 0;
    ssgeom::Frame f = frame();
    if (screen) {
        // A frame moved partly off the screen is clamped back and the window is moved there; with
        // no primary screen no clamping is done.
        const ssgeom::Frame fixed = ssgeom::clampToolbarFrame(f, W, H);
        if (!(fixed == f)) {
            f = fixed;
            m_window->setGeometry(ssgeom::toQtRect(f, H));
        }
    }
    // The final frame is stored, so the next share opens the toolbar at the same place.
    MtgUserDefaultUtils::shared().setSSToolbarFrame(f.x, f.y, f.w, f.h);
}

void MtgUIScreenShareToolWC::p_ncWindwoWillFull(QWidget* w) {
    if (!w || w->objectName() != QLatin1String("meetingWindow")) return;
    window();
    // The button turns from "full screen" (4) to "quit full screen" (5); a running share also gets
    // the full-screen action dispatched.
    if (_quitFullScreenBtn->property("ssTag").toLongLong() == 4) {
        _quitFullScreenBtn->setProperty("ssTag", qint64(5));
        if (_bStartScreenshare && toolbarClick) toolbarClick(EScreenShareToolbarTag::ssToolbarFullScreen);
    }
    p_applyLook(5);
    _videoBtn->setEnabled(_videoCount > 1 || p_showNowSpeaker());
    _isFullScreen = true;
    // Child windows are freed from the meeting window, so they stay usable while it is in full
    // screen.
    detachMeetingChildWindows(w);
    // The preference is stored only while a share exists, so full-screen changes without a share
    // leave it alone.
    if (MtgEngineMgr::shared()._screenShareInfo.isExist) setStoredBool(kFullScreenStatus, true);
}

void MtgUIScreenShareToolWC::p_ncWindwoWillExitFull(QWidget* w) {
    if (!w || w->objectName() != QLatin1String("meetingWindow")) return;
    window();
    if (_quitFullScreenBtn->property("ssTag").toLongLong() == 5) {
        _quitFullScreenBtn->setProperty("ssTag", qint64(4));
        // Mirrors the entry path: 5 goes back to 4, and a running share gets the exit action
        // dispatched.
        if (_bStartScreenshare && toolbarClick) toolbarClick(EScreenShareToolbarTag::ssToolbarExitFullScreen);
    }
    p_applyLook(4);
    // Out of full screen, the video button stays enabled only on one's own share.
    if (sharerIsLocalUser()) _videoBtn->setEnabled(_videoCount > 1 || p_showNowSpeaker());
    else _videoBtn->setEnabled(false);
    _isFullScreen = false;
    detachMeetingChildWindows(w);
    const auto& store = MtgEngineMgr::shared();
    // Storing "not full screen" also needs the meeting to be online, so an exit caused by going
    // offline keeps the stored preference.
    if (store._screenShareInfo.isExist && store._isOnline) setStoredBool(kFullScreenStatus, false);
}

void MtgUIScreenShareToolWC::p_ncWindwoDidExitFull(QWidget* w) {
    // Once the meeting window has left full screen during a share, a sharer's meeting window is
    // hidden, and the exit action is dispatched again.
    if (!w || w->objectName() != QLatin1String("meetingWindow") || !_bStartScreenshare) return;
    if (sharerIsLocalUser()) w->hide();
    if (toolbarClick) toolbarClick(EScreenShareToolbarTag::ssToolbarExitFullScreen);
}

// ----- the other windows around a share -----

void detachMeetingChildWindows(QWidget* meeting) {
    // Windows named in "keep" stay attached to the meeting window; every listed window in
    // "closing" is closed when visible.
    static const QStringList keep = {QStringLiteral("tipsWindow"), QStringLiteral("audioSpeakerWindow"),
                                     QStringLiteral("failoverViewWindow"), QStringLiteral("_NS:9")};
    static const QStringList closing = {QStringLiteral("meetingInfoWindow"),  QStringLiteral("avSetWindow"),
                                        QStringLiteral("modifyDNWindow"),     QStringLiteral("userListWindow"),
                                        QStringLiteral("beHostWindow"),       QStringLiteral("netWorkInfoWindow"),
                                        QStringLiteral("previewVideoWindow"), QStringLiteral("userListSortWindow")};
    if (meeting) {
        // Floating windows attached to the meeting window are detached, except those kept.
        for (FloatingWindow* child : FloatingWindow::attachedTo(meeting))
            if (!keep.contains(child->objectName())) child->detach();
        // Windows made as Qt children of the meeting window stand free with their place kept.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == meeting || !top->isWindow() || top->parentWidget() != meeting) continue;
            if (keep.contains(top->objectName()) || qobject_cast<FloatingWindow*>(top)) continue;
            const bool shown = top->isVisible();
            const QRect g = top->geometry();
            // setParent hides the widget and resets its position, so the geometry is restored and
            // a shown window is shown again.
            top->setParent(nullptr, top->windowFlags());
            top->setGeometry(g);
            if (shown) top->show();
        }
    }
    // This closing pass runs even without a meeting window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isWindow() && closing.contains(top->objectName()) && top->isVisible()) top->close();
    }
}

// Sets the level of every top-level window with this object name. Floating windows use their own
// setting; others toggle stays-on-top only when it differs, since changing flags hides the window.
void setWindowsFloatingLevel(const QString& objectName, bool floating) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != objectName) continue;
        if (auto* fw = qobject_cast<FloatingWindow*>(top)) {
            fw->setFloatingLevel(floating);
        } else if (top->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != floating) {
            const bool shown = top->isVisible();
            top->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
            if (shown) top->show();
        }
    }
}

// Prepares the windows for a share: detaches the meeting window's children and lifts the user list
// window, which reset() lowers again.
void adjustFloatingWindowsForShare() {
    if (QWidget* meeting = MtgEngineMgr::shared().meetingWindow()) detachMeetingChildWindows(meeting);
    setWindowsFloatingLevel(QStringLiteral("userListWindow"), true);
}
