#include "ui/audioAndVideo/NoScrollerScrollView.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

NoScrollerScrollView::NoScrollerScrollView(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("noScrollerScrollView"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    // Nothing of the view paints: the main tile shows between and behind the strip's thumbnails.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void NoScrollerScrollView::setContentView(QWidget* content) {
    setWidget(content);
    content->setAutoFillBackground(false);  // the scroll area fills its widget's background by default
}

NoScrollerScrollView::~NoScrollerScrollView() {
    if (_animation) _animation->stop();
}

void NoScrollerScrollView::wheelEvent(QWheelEvent* event) {
    const QPointF d = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 8.0;
    if (dropsWheel(d.x(), d.y()) || !canScroll) {
        event->accept();  // dropped: neither this view nor its parents scroll
        return;
    }
    if (_animation) _animation->stop();
    // A horizontal swipe moves the strip by its own amount (Qt maps wheels to the vertical bar otherwise).
    if (d.x() != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(std::lround(d.x())));
    if (d.y() != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - int(std::lround(d.y())));
    event->accept();
    _liveScrollEnd.start(liveScrollEndMs, [this] {
        if (liveScrollEnded) liveScrollEnded();
    });
}

void NoScrollerScrollView::animateTo(Qt::Orientation orientation, int value) {
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    if (_animation) _animation->stop();
    const int end = value;  // the bar keeps it inside its range
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(200);
    animation->setStartValue(bar->value());
    animation->setEndValue(end);
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
