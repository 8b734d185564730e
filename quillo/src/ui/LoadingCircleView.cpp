/*
 * Turns a ring on a timer: each 40 ms tick advances the start angle and repaints, and paintEvent
 * draws a faint full circle with a bright quarter arc.
 */
#include "ui/LoadingCircleView.h"

#include <QPainter>
#include <QPen>

LoadingCircleView::LoadingCircleView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With 12 degrees a tick, one turn takes 30 ticks, or 1.2 s.
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, &LoadingCircleView::p_tick);
}

void LoadingCircleView::setStartAnimate(bool animate) {
    m_animate = animate;
    if (animate) m_timer.start();
    else m_timer.stop();
    update();
}

void LoadingCircleView::stopAndRemove(LoadingCircleView* ring) {
    if (!ring) return;
    ring->setStartAnimate(false);
    ring->hide();
    // Without a parent p_tick stops turning, even if a tick arrives before deletion.
    ring->setParent(nullptr);
    ring->deleteLater();
}

void LoadingCircleView::p_tick() {
    if (!parentWidget()) return;  // off its view: nothing turns
    m_angle = (m_angle + 12) % 360;
    update();
}

void LoadingCircleView::paintEvent(QPaintEvent*) {
    if (!m_animate) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 4 px on each side for the 4 px pen.
    const int side = qMin(width(), height()) - 8;
    if (side <= 0) return;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(QColor(255, 255, 255, 60), 4));
    p.drawEllipse(box);
    p.setPen(QPen(QColor(255, 255, 255), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt takes angles in sixteenths of a degree; the negated start turns the arc clockwise as
    // m_angle grows.
    p.drawArc(box, -m_angle * 16, 90 * 16);
}
