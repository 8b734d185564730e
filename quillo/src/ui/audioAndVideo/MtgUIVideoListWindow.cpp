/*
 * Provides the video list's top bar, the list's floating window and the audio-only placeholder.
 * The bar holds five buttons tagged 0-4 by their index in `kNames`. Their images come from
 * imageFor, given the tag and the hover, checked or enabled state. Clicks on the three mode
 * buttons change the selection before the closure hears the tag. The window hands a left-button
 * drag to the window manager only after the pointer has moved far enough. It bounds and stores
 * sizes the user makes in the one mode, and `_fixing` keeps its own placing and resizing from
 * being reported as the user's. The placeholder centres its children and swallows clicks.
 */
#include "ui/audioAndVideo/MtgUIVideoListWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <cmath>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUserDefaultUtils.h"
#include "ui/audioAndVideo/MtgVideoTileParts.h"
#include "ui/toolbar/MtgUIButton.h"
#include "video/MtgVideoLayout.h"

namespace {

// Both tables are indexed by a button's tag; only the mode buttons, tags 0-2, have tooltips.
const char* const kNames[5] = {"hide", "one", "normal", "up", "down"};
const char* const kTips[3] = {"video_list_toolbar_hide", "video_list_toolbar_one", "video_list_toolbar_normal"};
constexpr int kBtnWH = 16;
constexpr int kBtnY = 7;

}  // namespace

// Sharing counts only when both uids are non-zero and equal, so two unset uids never count as the
// local user sharing.
bool videoAreaDetached() {
    const auto& store = MtgEngineMgr::shared();
    const bool sharing = store._screenShareInfo.uid != 0 && store._selfUid != 0 && store._screenShareInfo.uid == store._selfUid;
    return store.meetingWindowIsFullScreen || sharing;
}

// ----- top bar -----

MtgUIVideoListTopBar::MtgUIVideoListTopBar(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("videoListTopBar"));
    setGeometry(frame);
}

MtgUIVideoListTopBar::~MtgUIVideoListTopBar() {
    closure = nullptr;
    btnArr.clear();
}

void MtgUIVideoListTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mtgvideo::colorWithHex(QStringLiteral("#EDF1F6")));
}

QString MtgUIVideoListTopBar::imageFor(int tag, bool hovered, bool onOrEnabled) {
    // Tags outside 0-4 give an empty name.
    if (tag < 0 || tag > 4) return {};
    const QString name = QString::fromLatin1(kNames[tag]);
    QString state;
    // Mode buttons show "over" on hover and otherwise "selected" or "normal" by their checked
    // state; paging buttons show "selected" on hover and otherwise "normal" or "disable" by their
    // enabled state. For example, tag 1 checked and not hovered gives
    // "ovui_videolist_btn_one_selected", and tag 3 disabled gives "ovui_videolist_btn_up_disable".
    if (tag <= 2) state = hovered ? "over" : (onOrEnabled ? "selected" : "normal");
    else state = hovered ? "selected" : (onOrEnabled ? "normal" : "disable");
    return QStringLiteral("ovui_videolist_btn_%1_%2").arg(name, state);
}

void MtgUIVideoListTopBar::p_restImage(MtgUIButton* b) {
    const int tag = b->property("tag").toInt();
    // Restores the image for the button's state without hover: checked for tags 0-2, enabled for
    // tags 3 and 4.
    b->setImageNamed(imageFor(tag, false, tag <= 2 ? b->isChecked() : b->isEnabled()));
}

void MtgUIVideoListTopBar::setSelectedType(int type) {
    // Does nothing until createButtons has made the buttons.
    if (type < 0 || type > 2 || btnArr.size() < 3) return;
    for (int i = 0; i < 3; ++i) {
        btnArr[size_t(i)]->setChecked(i == type);
        p_restImage(btnArr[size_t(i)]);
    }
}

void MtgUIVideoListTopBar::setHideButtonVisible(bool visible) {
    if (btnArr.size() < 3) return;
    btnArr[0]->setVisible(visible);
    // With the hide button hidden, only one and normal are placed again, using the other position
    // rule of topBarButtonX; the hide button keeps its old geometry.
    for (int tag = visible ? 0 : 1; tag < 3; ++tag)
        btnArr[size_t(tag)]->setGeometry(int(videolist::topBarButtonX(tag, width(), visible)), kBtnY, kBtnWH, kBtnWH);
}

void MtgUIVideoListTopBar::removeTopBar() {
    // A bar without a parent is left as it is, buttons included.
    if (!parentWidget()) return;
    setParent(nullptr);
    // The buttons belong to the container given to createButtons, so they are deleted explicitly
    // here.
    for (auto* b : btnArr) delete b;
    btnArr.clear();
}

void MtgUIVideoListTopBar::setUpDownEnabled(bool up, bool down) {
    if (btnArr.size() < 5) return;
    btnArr[3]->setEnabled(up);
    btnArr[4]->setEnabled(down);
    p_restImage(btnArr[3]);
    p_restImage(btnArr[4]);
}

void MtgUIVideoListTopBar::createButtons(QWidget* container) {
    const int w = container->width();
    for (int tag = 0; tag < 5; ++tag) {
        auto* b = new MtgUIButton(container);
        b->setProperty("tag", tag);
        b->setObjectName(QStringLiteral("videoListBtn_%1").arg(QLatin1String(kNames[tag])));
        b->setCheckable(tag <= 2);
        // The first image shows the mode buttons unchecked and the paging buttons enabled.
        b->setImageNamed(imageFor(tag, false, tag > 2));
        b->setImageScaling(3);
        b->setFocusPolicy(Qt::NoFocus);
        QPointer<MtgUIVideoListTopBar> self(this);
        // On hover the button shows its hovered image; when the pointer leaves, it gets back its
        // state image. The guarded bar pointer makes this a no-op after the bar is gone.
        b->trackAreaBlock = [self, b, tag](bool inside) {
            if (!self) return;
            if (inside) b->setImageNamed(imageFor(tag, true, true));
            else self->p_restImage(b);
        };
        b->addTrackArea();
        if (tag <= 2) b->setToolTip(localizedString(QString::fromLatin1(kTips[tag])));
        b->setGeometry(int(videolist::topBarButtonX(tag, w)), kBtnY, kBtnWH, kBtnWH);
        connect(b, &QPushButton::clicked, this, [this, b] { onBtnClickWithSender(b); });
        btnArr.push_back(b);
        b->show();
    }
}

void MtgUIVideoListTopBar::layoutRightButtons() {
    if (btnArr.size() < 5) return;
    for (int tag = 3; tag < 5; ++tag)
        btnArr[size_t(tag)]->setGeometry(int(videolist::topBarButtonX(tag, width())), kBtnY, kBtnWH, kBtnWH);
}

void MtgUIVideoListTopBar::onBtnClickWithSender(MtgUIButton* sender) {
    const int tag = sender->property("tag").toInt();
    // A mode click updates the checked states and images before the closure runs; paging clicks
    // are only reported.
    if (tag >= 0 && tag <= 2) setSelectedType(tag);
    if (closure) closure(videolist::VideoListBtnType(tag));
}

// ----- list window -----

MtgUIVideoListWindowController::MtgUIVideoListWindowController()
    : FloatingWindow(QStringLiteral("videoListWindow"), Qt::FramelessWindowHint) {
    // The window paints an opaque background of its own in paintEvent.
    setAttribute(Qt::WA_TranslucentBackground, false);
    setMouseTracking(true);
    // Standing free over the meeting window in full screen, whichever window has the keyboard.
    setKeptAboveFullScreen(true);
}

MtgUIVideoListWindowController::~MtgUIVideoListWindowController() {
    MtgLogLocal::debug(QStringLiteral("[app],quillo/src/ui/audioAndVideo/MtgUIVideoListWindow.cpp,deinit"));
}

void MtgUIVideoListWindowController::enterEvent(QEnterEvent* event) {
    if (trackAreaClosure) trackAreaClosure(true);
    FloatingWindow::enterEvent(event);
}

void MtgUIVideoListWindowController::leaveEvent(QEvent* event) {
    if (trackAreaClosure) trackAreaClosure(false);
    FloatingWindow::leaveEvent(event);
}

void MtgUIVideoListWindowController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mtgvideo::colorWithHex(QStringLiteral("#3F454A")));
}

void MtgUIVideoListWindowController::mousePressEvent(QMouseEvent* event) {
    // Presses other than the left button, and presses before the native window exists, go to the
    // base class.
    if (event->button() != Qt::LeftButton || !windowHandle()) return FloatingWindow::mousePressEvent(event);
    // The window manager is handed the drag only once the pointer moves with the button held: a press read after
    // a quick click's release would leave it moving the window until the next click, which it would take.
    _pressAt = event->position().toPoint();
}

void MtgUIVideoListWindowController::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressAt || !(event->buttons() & Qt::LeftButton) || !windowHandle()) return FloatingWindow::mouseMoveEvent(event);
    // Movement shorter than the platform's drag distance keeps waiting for more.
    if ((event->position().toPoint() - *_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    // The lower-left corner (the drag icon) resizes in the one mode; the rest of the background moves.
    const QPoint p = *_pressAt;
    // The press is dropped before the handover, so later moves do not start a second drag.
    _pressAt.reset();
    // The 25-pixel square at the lower left resizes: with height 300, a press at (10, 290) resizes
    // when resizable, and a press at (10, 200) moves.
    if (resizable && p.x() < 25 && p.y() > height() - 25) windowHandle()->startSystemResize(Qt::BottomEdge | Qt::LeftEdge);
    else windowHandle()->startSystemMove();
}

void MtgUIVideoListWindowController::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _pressAt.reset();
    FloatingWindow::mouseReleaseEvent(event);
}

void MtgUIVideoListWindowController::placeFrame(const QRect& frame) {
    // `_fixing` makes resize and move events that arrive during setGeometry skip the user
    // handlers.
    _fixing = true;
    setGeometry(frame);
    _fixing = false;
}

void MtgUIVideoListWindowController::resizeEvent(QResizeEvent* event) {
    FloatingWindow::resizeEvent(event);
    // Sizes outside the one mode, and sizes the module set, are not bounded or stored.
    if (!resizable || _fixing) return;
    // The window manager confirming the size the module gave is no resize by the user.
    if (size() == QSize(int(std::lround(oldWidth)), int(std::ceil(oldHeight)))) return;
    // A resize the window manager made: the width stays in bounds and the height follows it.
    const QSizeF s = videolist::oneModeSize(width(), speakerShown);
    const QSize fixed(int(s.width()), int(std::ceil(s.height())));
    // The bounded size is stored and remembered before the window is resized to it, so the
    // confirming event returns early at the check above.
    MtgUserDefaultUtils::shared().setVideoListOneFrame(s.width(), s.height());
    oldWidth = s.width();
    oldHeight = s.height();
    // Resizing happens only when the bounds changed the size, and it is done under `_fixing` so
    // this handler does not run again for it.
    if (fixed != size()) {
        _fixing = true;
        resize(fixed);
        _fixing = false;
    }
    if (userResized) userResized(fixed);
}

void MtgUIVideoListWindowController::moveEvent(QMoveEvent* event) {
    FloatingWindow::moveEvent(event);
    // Moves made through placeFrame are not reported as the user's.
    if (userMoved && !_fixing) userMoved();
}

// ----- audio-only view -----

MtgUIAudioOnlyView::MtgUIAudioOnlyView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("audioOnlyView"));
    auto* label = new QLabel(localizedString(QStringLiteral("video_audio_only_label_text")), this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _label = label;
    auto* icon = new QLabel(this);
    icon->setPixmap(quilloImage(QStringLiteral("ovui_video_ic_auido_only")).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    _icon = icon;
    _button = new MtgUIButton(this);
    _button->setObjectName(QStringLiteral("exitAudioOnlyButton"));
    _button->setText(localizedString(QStringLiteral("video_exit_audio_only")));
    setTitleColor(_button, Qt::white);
    _button->setLayerBackground(QColor(51, 117, 236), 5);
    connect(_button, &QPushButton::clicked, this, [this] {
        if (onExit) onExit();
    });
}

void MtgUIAudioOnlyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mtgvideo::colorWithHex(QStringLiteral("#3F454A")));
}

void MtgUIAudioOnlyView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // For example, a 400 x 300 view puts the caption at y 140 (height 20), the 100 x 100 icon at y
    // 30 above it and the 30-high button at y 170, all centred on x 200.
    const int cx = width() / 2, cy = height() / 2;
    // The caption and the button are at least 100 wide and as wide as their texts, centred alike.
    const int labelW = std::max(100, _label->sizeHint().width() + 8);
    const int buttonW = std::max(100, _button->fontMetrics().horizontalAdvance(_button->text()) + 24);
    _label->setGeometry(cx - labelW / 2, cy - 10, labelW, 20);
    _icon->setGeometry(cx - 50, cy - 10 - 10 - 100, 100, 100);
    _button->setGeometry(cx - buttonW / 2, cy + 10 + 10, buttonW, 30);
}

void MtgUIAudioOnlyView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // nothing below the placeholder hears a click
}

void MtgUIAudioOnlyView::contextMenuEvent(QContextMenuEvent* event) {
    // The context menu event is accepted too, so a right click reaches no menu of an enclosing
    // widget.
    event->accept();
}
