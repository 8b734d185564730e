#include "MeetingConnectWindowController.h"
#include "QuilloViewExtensions.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "AlertRunner.h"
#include "LocalizedString.h"
#include "MtgEngineKit.h"

// A window without title bar, movable by its background; its close ends the modal loop showing it.
class MeetingConnectWindowController::Window : public QWidget {
public:
    explicit Window(MeetingConnectWindowController* owner)
        : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && m_owner) m_owner->p_windowWillClose();
    }
    void mousePressEvent(QMouseEvent* e) override {
        m_drag = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - m_drag);
    }

private:
    QPointer<MeetingConnectWindowController> m_owner;
    QPoint m_drag;
};

int& MeetingConnectWindowController::tickIntervalMs() {
    static int ms = 1000;
    return ms;
}

MeetingConnectWindowController::MeetingConnectWindowController() {
    m_timeLable = new QLabel(QString(QChar(0x00A0)) + "10s");
    m_timeLable->setTextFormat(Qt::PlainText);
    m_timeLable->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = m_timeLable->font();
    font.setPixelSize(systemFontPixels(15));
    m_timeLable->setFont(font);
    m_cancleBtn = new QPushButton(localizedString("cancel"));
    m_cancleBtn->setDefault(true);
    m_cancleBtn->setStyleSheet("QPushButton { border-radius: 6px; }");
    connect(m_cancleBtn, &QPushButton::clicked, this, [this] { cancle(); });
}

MeetingConnectWindowController::~MeetingConnectWindowController() {
    p_dropTimer();
    if (m_window) {
        // Still on screen: closing it ends the modal loop that shows it.
        if (m_window->isVisible()) m_window->close();
        delete m_window.data();
    } else {
        delete m_timeLable.data();
        delete m_cancleBtn.data();
    }
}

QWidget* MeetingConnectWindowController::window() {
    if (!m_window) p_windowDidLoad();
    return m_window;
}

void MeetingConnectWindowController::p_windowDidLoad() {
    auto* w = new Window(this);
    w->setObjectName("meetingConnectWindow");
    w->resize(420, 150);
    auto* connecting = new QLabel(localizedString("connecting"), w);
    connecting->setTextFormat(Qt::PlainText);
    connecting->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = connecting->font();
    font.setPixelSize(systemFontPixels(15));
    connecting->setFont(font);
    // Top 75, width 0.7 of the window, height 27, left 20; the countdown right after it, 50 wide; the
    // cancel button 20 inside the bottom right corner, 65x25.
    const int labelWidth = int(w->width() * 0.7);
    connecting->setGeometry(20, 75, labelWidth, 27);
    m_timeLable->setParent(w);
    m_timeLable->setGeometry(20 + labelWidth, connecting->y(), 50, 27);
    m_cancleBtn->setParent(w);
    m_cancleBtn->setGeometry(w->width() - 20 - 65, w->height() - 20 - 25, 65, 25);
    m_window = w;
}

void MeetingConnectWindowController::centerWindow() {
    QWidget* w = window();
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) w->move(screen->availableGeometry().center() - w->rect().center());
}

void MeetingConnectWindowController::close() {
    if (m_window) m_window->close();
}

void MeetingConnectWindowController::p_windowWillClose() {
    AlertRunner::current().stopModal();
}

void MeetingConnectWindowController::p_dropTimer() {
    if (!m_timer) return;
    // The timer may be the one whose tick is running: it goes once the event loop has it back.
    m_timer->stop();
    m_timer->disconnect();
    m_timer->deleteLater();
    m_timer = nullptr;
}

void MeetingConnectWindowController::startCountdown() {
    p_dropTimer();
    m_timeNum = 10;
    m_timer = new QTimer;
    m_timer->setInterval(tickIntervalMs());
    connect(m_timer, &QTimer::timeout, this, [this] { timerChanged(); });
    m_timer->start();
}

void MeetingConnectWindowController::stopCountdown() {
    m_timeNum = 10;
    m_timeLable->setText(QString::asprintf("%llds", 10LL));
    p_dropTimer();
}

void MeetingConnectWindowController::timerChanged() {
    if (!m_timeNum) return;
    const qint64 n = *m_timeNum - 1;
    m_timeNum = n;
    m_timeLable->setText(QString::asprintf("%llds", static_cast<long long>(n)));
    if (n <= 0) {
        p_dropTimer();
        if (connectedDelegate) {
            m_timeNum = 10;
            m_timeLable->setText("10s");
            // The rejoin alert: runs modally and returns once answered.
            connectedDelegate->connectTimeout();
        }
    }
    // The rejoin request of this tick, after the alert was answered. The alert may have ended the meeting
    // and with it this controller: nothing of it is touched any more.
    MtgEngineKit::shareInstance()->rejoinMeeting();
}

void MeetingConnectWindowController::cancle() {
    if (connectedDelegate) connectedDelegate->cancelConnect();
}
