// The loading ring of the camera previews (settings page, camera preview window): a turning arc drawn
// while `isStartAnimate` is set and the ring sits in a parent widget. Clearing the flag (or taking the ring
// off its parent) stops it. Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

class LoadingCircleView : public QWidget {
    Q_OBJECT
public:
    explicit LoadingCircleView(QWidget* parent = nullptr);
    bool isStartAnimate() const { return m_animate; }
    void setStartAnimate(bool animate);
    // The angle of the arc's start, in degrees (advances while turning).
    int angle() const { return m_angle; }
    // Stops the ring, takes it off its parent and deletes it later.
    static void stopAndRemove(LoadingCircleView* ring);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void p_tick();
    QTimer m_timer;
    bool m_animate = false;
    int m_angle = 0;
};
