/*
 * Builds the live-room panel by hand: a grey video area, a separator, two radio buttons and a
 * note. p_layout places them from the widget's size on every resize. The buttons have Qt's
 * auto-exclusivity turned off, and their click handlers check the clicked one and uncheck the
 * other. The window controller owns the fixed-size FloatingWindow holding the panel. It attaches
 * the window to the meeting window or frees it, depending on full screen, when the window is
 * shown, becomes active or closes.
 */
#include "ui/live/AliveRoomWIndowController.h"

#include <QVBoxLayout>
#include <algorithm>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "ui/toolbar/ToolbarSmallViews.h"

namespace {
// autoFillBackground is needed for the palette's Window colour to be painted on a plain QWidget.
QWidget* plainView(QWidget* parent, const QColor& colour) {
    auto* v = new QWidget(parent);
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, colour);
    v->setPalette(p);
    return v;
}
}  // namespace

AliveRoomViewController::AliveRoomViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("aliveRoomViewController"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    p_setupUI();
}

void AliveRoomViewController::p_setupUI() {
    // p_layout runs only at the end, after every child exists; its guard on aliveVideoView returns
    // if it is reached before that.
    aliveVideoView = plainView(this, Qt::gray);
    separator = plainView(this, Qt::lightGray);
    autoAliveBtn = new QRadioButton(localizedString(QStringLiteral("toolbar_Alive_autoPush")), this);
    // With auto-exclusivity off, the click handlers alone keep the pair exclusive.
    autoAliveBtn->setAutoExclusive(false);
    connect(autoAliveBtn, &QRadioButton::clicked, this, [this] { p_autoAlive(); });
    auto* field = new BaseTextField(this);
    field->setStringValue(localizedString(QStringLiteral("toolbar_alive_max_video")));
    QPalette fp = field->palette();
    fp.setColor(QPalette::WindowText, Qt::darkGray);
    field->setPalette(fp);
    note = field;
    DIYALive = new QRadioButton(localizedString(QStringLiteral("toolbar_alive_selfConf_push")), this);
    DIYALive->setAutoExclusive(false);
    connect(DIYALive, &QRadioButton::clicked, this, [this] { p_DIYAlive(); });
    p_layout();
}

void AliveRoomViewController::p_autoAlive() {
    autoAliveBtn->setChecked(true);  // the clicked choice stays on, also when clicked again
    DIYALive->setChecked(false);
}

void AliveRoomViewController::p_DIYAlive() {
    DIYALive->setChecked(true);
    autoAliveBtn->setChecked(false);
}

void AliveRoomViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

// Each row is placed from the previous one's bottom(), which is one less than y plus height, hence
// the +1. Example at 520x480: the video area is 480x364 at (20,15), since 0.76 times 480 is
// truncated. The separator then sits at y 381 and the automatic button at y 405.
void AliveRoomViewController::p_layout() {
    if (!aliveVideoView) return;
    const int w = width(), h = height();
    aliveVideoView->setGeometry(20, 15, std::max(0, w - 40), int(h * 0.76));
    separator->setGeometry(0, aliveVideoView->geometry().bottom() + 1 + 2, w, 1);
    const QSize a = autoAliveBtn->sizeHint();
    autoAliveBtn->setGeometry(20, separator->geometry().bottom() + 1 + 23, a.width(), a.height());
    // The note takes the rest of the row (200 at least).
    const int noteX = autoAliveBtn->geometry().right() + 1 + 10;
    note->setGeometry(noteX, autoAliveBtn->y() - 2, std::max(200, w - noteX - 20), 20);
    const QSize d = DIYALive->sizeHint();
    DIYALive->setGeometry(20, autoAliveBtn->geometry().bottom() + 1 + 23, d.width(), d.height());
}

AliveRoomWIndowController::AliveRoomWIndowController()
    : m_window(std::make_unique<FloatingWindow>(QStringLiteral("aliveRoomWindow"),
                                                Qt::WindowCloseButtonHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint)) {
    m_window->setFixedSize(kWidth, kHeight);  // not resizable; no minimise or zoom button
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _aliveRoomViewController = new AliveRoomViewController(m_window.get());
    layout->addWidget(_aliveRoomViewController);
    // Both connections use this; the controller owns the window, so the window cannot emit after
    // the controller is gone.
    QObject::connect(m_window.get(), &FloatingWindow::becameActive, m_window.get(), [this] { windowDidBecomeMain(); });
    QObject::connect(m_window.get(), &FloatingWindow::willClose, m_window.get(), [this] { windowWillClose(); });
}

AliveRoomWIndowController::~AliveRoomWIndowController() = default;

void AliveRoomWIndowController::showAbove(QWidget* meetingWindow) {
    m_parent = meetingWindow;
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen || !meetingWindow)
        m_window->detach();
    else
        m_window->attachTo(meetingWindow);
    // Centring happens only while the window is hidden, so a window the user moved keeps its place
    // when shown again.
    if (meetingWindow && !m_window->isVisible()) {  // first shown centred over the meeting window
        const QRect m = meetingWindow->window()->frameGeometry();
        // The window's top-left is the frame's centre minus half the fixed size. Example: a centre
        // of (960,540) gives (700,300).
        m_window->move(m.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    m_window->show();
    m_window->raise();
}

void AliveRoomWIndowController::windowDidBecomeMain() {
    QWidget* parent = m_window->attachedParent();
    // In full screen the window is freed from its parent and shown again as a free-standing
    // window.
    if (MtgEngineMgr::shared().meetingWindowIsFullScreen) {
        if (parent) m_window->detach();
        m_window->show();
        return;
    }
    if (parent) {
        m_window->detach();
        m_window->attachTo(parent);  // on top of the parent again
    }
}

void AliveRoomWIndowController::windowWillClose() {
    if (m_window->attachedParent()) m_window->detach();
}
