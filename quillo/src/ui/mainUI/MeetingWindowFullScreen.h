// Full screen of the meeting window, announced before and after: Qt reports only the changed state, the
// floating share toolbar and the share view need to hear that the window is about to enter or leave full
// screen and that it has left it. toggleFullScreen() switches and announces; a change made by the window
// manager is announced too (late, as it is seen). The store's meetingWindowIsFullScreen follows the window
// named "meetingWindow". Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class MeetingWindowFullScreen : public QObject {
    Q_OBJECT
public:
    // The process-wide sender of the three signals.
    static MeetingWindowFullScreen& notifier();
    // Starts following `window`'s full-screen changes (once per window).
    static void watch(QWidget* window);
    // Enters full screen when the window is not in it, leaves it otherwise (nothing without a window).
    static void toggleFullScreen(QWidget* window);
    static bool isFullScreen(const QWidget* window);

signals:
    void willEnterFullScreen(QWidget* window);
    void willExitFullScreen(QWidget* window);
    // Posted one main-loop turn after the window left full screen.
    void didExitFullScreen(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void p_record(QWidget* window, bool full);
    static void p_postDidExit(QWidget* window);
    QWidget* m_toggling = nullptr;
};
