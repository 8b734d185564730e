// A tile's mouse: the right click asks for its menu, a double click reports its index, and a tile dragged
// onto another asks for the two to change places. Main thread only.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "VideoItem.h"
#include "video/MtgVideoTileGuard.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"

namespace {
constexpr int kDragWidth = 160;
constexpr int kDragHeight = 90;

void logNotFound() {
    MtgLogLocal::info(QStringLiteral("normal view p_findIndex error: index == -1"));
}
}  // namespace

qint64 MtgUIVideoNormalView::p_findIndex(qint64 uid, const QString& sourceID) const {
    for (size_t i = 0; i < _itemArr.size(); ++i) {
        auto item = _itemArr[i].lock();
        if (item && item->uid() == uid && item->sourceID == sourceID) return qint64(i);
    }
    logNotFound();
    return -1;
}

qint64 MtgUIVideoNormalView::p_findIndex(const QWidget* view) const {
    for (size_t i = 0; i < _itemArr.size(); ++i) {
        auto item = _itemArr[i].lock();
        if (item && view && item->view.widget() == view) return qint64(i);
    }
    logNotFound();
    return -1;
}

void MtgUIVideoNormalView::setupTrackingArea() {
    _tracking = true;
    setMouseTracking(true);
}

void MtgUIVideoNormalView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!_tracking) setupTrackingArea();
}

void MtgUIVideoNormalView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (_tracking) {
        _tracking = false;
        setMouseTracking(false);
    }
}

void MtgUIVideoNormalView::p_leftPress(QMouseEvent* event) {
    // The click count is our own: a press within the double-click interval and near the last one counts on.
    const qint64 now = QuilloClock::current().nowMs();
    const QPoint pos = event->globalPosition().toPoint();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    if (_lastPressMs >= 0 && now - _lastPressMs <= interval && (pos - _lastPressPos).manhattanLength() <= distance)
        ++_clickCount;
    else
        _clickCount = 1;
    _lastPressMs = now;
    _lastPressPos = pos;
    const qint64 i = p_findIndex(std::get<0>(identifierOwn), std::get<1>(identifierOwn));
    if (i == -1 || _clickCount < 2 || !DoubleClickedClosure) return;
    // A copy runs: the owner may place this tile again (new callbacks) while it does.
    const auto report = DoubleClickedClosure;
    report(i);
}

void MtgUIVideoNormalView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        p_leftPress(event);
    } else if (event->button() == Qt::RightButton) {
        const qint64 i = p_findIndex(std::get<0>(identifierOwn), std::get<1>(identifierOwn));
        if (i == -1) return;
        // The whiteboard tile's menu is its own (the menu builder decides; no entries, no menu).
        if (!SelectedRightClickedClosure) return;
        // A copy runs: the menu's loop may place this tile again, or drop it (its deletion waits for the menu).
        const auto report = SelectedRightClickedClosure;
        report(i, event->globalPosition().toPoint());
    }
}

void MtgUIVideoNormalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt turns the second press into this event; it is a press like any other for the count.
    if (event->button() == Qt::LeftButton) p_leftPress(event);
    event->accept();
}

void MtgUIVideoNormalView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (_clickCount != 1) return;
    const bool mayOrder = canChangeVideoOrder ? canChangeVideoOrder() : MtgEngineMgr::shared().canChangeVideoOrder();
    if (!mayOrder || _itemArr.size() < 2) return;
    _clickCount = 0;  // one drag per press
    p_startDrag();
}

void MtgUIVideoNormalView::p_startDrag() {
    const QPixmap picture = grab().scaled(kDragWidth, kDragHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull()) return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(QString::number(std::get<2>(identifierOwn)));
    drag->setMimeData(mime);
    drag->setPixmap(picture);
    drag->setHotSpot(QPoint(kDragWidth / 2, kDragHeight / 2));
    QPointer<QDrag> alive(drag);
    {
        MtgVideoTileGuard running;  // this tile outlives the drag even if its record goes meanwhile
        if (dragRunner) dragRunner(drag);
        else drag->exec(Qt::MoveAction);
    }
    // The tile itself may be gone now (its record went during the drag): touch only the drag.
    if (alive) alive->deleteLater();
}

void MtgUIVideoNormalView::contextMenuEvent(QContextMenuEvent* event) {
    // The right press opened the menu already.
    event->accept();
}

void MtgUIVideoNormalView::dragEnterEvent(QDragEnterEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void MtgUIVideoNormalView::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void MtgUIVideoNormalView::dropEvent(QDropEvent* event) {
    if (p_performDrop(event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool MtgUIVideoNormalView::p_performDrop(QObject* dragSource) {
    // Only another tile of this application is taken; the payload is not read.
    auto* source = qobject_cast<MtgUIVideoNormalView*>(dragSource);
    if (!source || source == this) return false;
    const qint64 t = p_findIndex(this);
    const qint64 d = p_findIndex(source);
    if (t == -1 || d == -1) return false;
    if (SelectedItemClosure) {
        const auto report = SelectedItemClosure;  // the exchange places this tile again
        report(t, d);
    }
    return true;
}
