// The reconnect window: shown modally over the meeting while the connection is being restored. It counts
// down from 10 seconds, asks the engine to rejoin every second, and when the count runs out hands over to
// its delegate's rejoin alert; its cancel button leaves the meeting. Main thread only.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;

// The reconnect window's delegate (the meeting view controller).
class MtgConnectedDelegate {
public:
    virtual ~MtgConnectedDelegate() = default;
    virtual void connectTimeout() = 0;
    virtual void cancelConnect() = 0;
};

class MeetingConnectWindowController : public QObject {
public:
    MeetingConnectWindowController();
    ~MeetingConnectWindowController() override;

    // The delegate; it must clear itself (set null) before it goes.
    MtgConnectedDelegate* connectedDelegate = nullptr;

    // The window, built on first use.
    QWidget* window();
    bool isWindowVisible() const { return m_window && m_window->isVisible(); }
    // Closes the window (ending the modal loop that shows it).
    void close();
    void centerWindow();

    void startCountdown();
    void stopCountdown();
    void timerChanged();
    void cancle();

    // State, for checks.
    QLabel* timeLable() const { return m_timeLable; }
    QPushButton* cancleBtn() const { return m_cancleBtn; }
    std::optional<qint64> timeNum() const { return m_timeNum; }
    bool isCounting() const { return m_timer != nullptr; }

    // The countdown's tick in milliseconds (1000; tests shorten it).
    static int& tickIntervalMs();

private:
    void p_windowDidLoad();
    void p_windowWillClose();
    void p_dropTimer();

    class Window;
    QPointer<QWidget> m_window;
    QPointer<QLabel> m_timeLable;
    QTimer* m_timer = nullptr;
    std::optional<qint64> m_timeNum;
    QPointer<QPushButton> m_cancleBtn;
};
