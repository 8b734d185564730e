// NoScrollerScrollView: the scroll view of the tile collection. It never shows a scroll bar, drops wheel turns
// that only go up or down (a plain mouse wheel never scrolls the collection; a horizontal swipe scrolls the
// float strip), scrolls by hand only while `canScroll` is set, and reports the end of a hand scroll a short
// while after its last step. Programmatic scrolls animate the scroll bar's value. Main thread only.
#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <cmath>
#include <functional>

#include "QuilloClock.h"

class NoScrollerScrollView : public QScrollArea {
public:
    explicit NoScrollerScrollView(QWidget* parent = nullptr);
    ~NoScrollerScrollView() override;

    bool canScroll = true;
    // The scrolled widget, drawn without a background of its own.
    void setContentView(QWidget* content);
    // Told once a hand scroll ended (no wheel step for `liveScrollEndMs`).
    std::function<void()> liveScrollEnded;
    static constexpr int liveScrollEndMs = 150;

    // Whether a wheel event is one the view drops (vertical only).
    static bool dropsWheel(double dx, double dy) { return std::abs(dy) >= 0.01 && dx == 0; }
    // Animates the horizontal or vertical scroll bar to `value`.
    void animateTo(Qt::Orientation orientation, int value);
    // The running or last animation (none before the first).
    QPropertyAnimation* animation() const { return _animation; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<QPropertyAnimation> _animation;
    QuilloTimer _liveScrollEnd;
};
