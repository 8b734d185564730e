// The live-room panel and its window: how the meeting is pushed to the live broadcast, automatically or with a
// self-configured layout. The panel only records the choice in its two radio buttons; nothing is sent to the
// engine. The window is a fixed-size child of the meeting window (close button only) that stands free while
// the meeting window is in full screen. Nothing in the toolbar places the live button; quillo_demo's
// "live-panel" opens it. Main thread only.
#pragma once

#include <QPointer>
#include <QRadioButton>
#include <QWidget>
#include <memory>

#include "ui/FloatingWindow.h"

class AliveRoomViewController : public QWidget {
    Q_OBJECT
public:
    explicit AliveRoomViewController(QWidget* parent = nullptr);

    QPointer<QWidget> aliveVideoView;  // the grey preview area
    QPointer<QRadioButton> DIYALive;   // self-configured push
    QPointer<QRadioButton> autoAliveBtn;
    QPointer<QWidget> separator;
    QPointer<QWidget> note;

    void p_autoAlive();
    void p_DIYAlive();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_setupUI();
    void p_layout();
};

class AliveRoomWIndowController {
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 480;

    AliveRoomWIndowController();
    ~AliveRoomWIndowController();

    FloatingWindow* window() const { return m_window.get(); }
    AliveRoomViewController* aliveRoomViewController() const { return _aliveRoomViewController; }
    // Shown as a child above `meetingWindow` (free while the meeting window is in full screen).
    void showAbove(QWidget* meetingWindow);
    // The window became active: free in full screen, else attached again above its parent.
    void windowDidBecomeMain();
    // Closing detaches it from its parent.
    void windowWillClose();

private:
    std::unique_ptr<FloatingWindow> m_window;
    QPointer<AliveRoomViewController> _aliveRoomViewController;
    QPointer<QWidget> m_parent;
};
