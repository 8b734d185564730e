/*
 * Tip bubbles. Each MtgUITipCellView is a fixed-size row holding a rounded, half-dark bubble sized
 * to its text and icon. TipTableiew stacks the rows and slides them with position animations.
 * TipsWindow hosts the table in a frameless window that ignores input. Row movement emits
 * rowsMoved, which the window turns into a mask covering only the visible bubbles, and the window
 * hides itself when none are left. The window's destructor unparents the table so that it outlives
 * the window and the next window can take it.
 */
#include "MtgUITipViews.h"
#include "QuilloViewExtensions.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

#include "LocalizedString.h"

namespace {

// Each row slide lasts 250 ms.
constexpr int kSlideMs = 250;
constexpr int kBubbleHeight = 40;

// The drawn icon is used when the resource image is missing: a tick on one colour for success, a
// cross on another for failure.
QPixmap drawnIcon(bool success) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(success ? QColor(40, 180, 90) : QColor(230, 70, 60));
    p.drawEllipse(QRectF(1, 1, 18, 18));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (success) {
        p.drawPolyline(QPolygonF({QPointF(5.5, 10.5), QPointF(8.5, 13.5), QPointF(14.5, 6.5)}));
    } else {
        p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
        p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    }
    return pm;
}

}  // namespace

QPixmap tipIcon(TipImageType type) {
    if (type == TipImageType::none) return QPixmap();
    // Every type other than none and obtain gets the failure icon.
    const bool success = type == TipImageType::obtain;
    QPixmap pm = resourceBundle().image(success ? "ovui_tip_success_fault" : "ovui_tip_faile_fault");
    return pm.isNull() ? drawnIcon(success) : pm;
}

// ----- one row -----

MtgUITipCellView::MtgUITipCellView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Every row has the same size, and TipTableiew positions rows by kRowHeight.
    setFixedSize(kRowWidth, kRowHeight);
    tipView = new QWidget(this);
    tipView->setObjectName("tipView");
    tipView->setAttribute(Qt::WA_StyledBackground);
    tipView->setStyleSheet("#tipView { background: rgba(0, 0, 0, 51); border-radius: 5px; }");
    tipImageView = new QLabel(tipView);
    tipImageView->setFixedSize(20, 20);
    tipImageView->setAlignment(Qt::AlignCenter);
    tipImageView->setPixmap(tipIcon(TipImageType::obtain));
    topicLable = new QLabel(tipView);
    topicLable->setTextFormat(Qt::PlainText);  // tips carry participants' names
    QFont font = topicLable->font();
    font.setPixelSize(systemFontPixels(18));
    topicLable->setFont(font);
    topicLable->setStyleSheet("QLabel { color: white; background: transparent; border: none; }");
}

void MtgUITipCellView::setItem(const MessageItem& item) {
    tag = item.tag;
    const bool icon = item.imageTag != TipImageType::none;
    const int extra = icon ? 185 : 160;
    // With an icon the bubble is 25 wider and the text starts 25 further right, leaving room for
    // the icon placed at x = 40.
    const int inset = icon ? 105 : 80;
    const QFontMetrics metrics(topicLable->font());
    // A bubble never grows past the row: longer texts are cut, a raised hand's in the middle.
    const int maxText = kRowWidth - extra;
    // Two pixels of slack over the measured advance.
    int w = metrics.horizontalAdvance(item.text) + 2;
    QString shown = item.text;
    if (w > maxText) {
        shown = metrics.elidedText(item.text, item.isHandup ? Qt::ElideMiddle : Qt::ElideRight, maxText);
        w = maxText;
    }
    // Runs after eliding, so newlines in a raised hand's text become spaces in the cut text.
    if (item.isHandup) shown.replace('\n', ' ');
    topicLable->setText(shown);
    topicLable->setToolTip(QString());
    const int bubble = w + extra;
    // A text measuring 200 gives w = 202 and, with an icon, a 387-wide bubble centred in the row.
    tipView->setGeometry((kRowWidth - bubble) / 2, (kRowHeight - kBubbleHeight) / 2, bubble, kBubbleHeight);
    tipImageView->setGeometry(40, (kBubbleHeight - 20) / 2, 20, 20);
    tipImageView->setPixmap(icon ? tipIcon(item.imageTag) : QPixmap());
    tipImageView->setVisible(icon);
    topicLable->setGeometry(inset, 0, w, kBubbleHeight);
}

// ----- the table -----

TipTableiew::TipTableiew(QWidget* parent) : QWidget(parent) {
    setObjectName("tipsTableView");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // it takes no clicks
    // The table is square and as large as the window that hosts it.
    setFixedSize(TipsWindow::kSize, TipsWindow::kSize);
}

TipTableiew::~TipTableiew() {
    // Stops any running slide so no animation moves a row after the table is gone.
    for (auto& a : m_animations)
        if (a) a->stop();
}

void TipTableiew::insertRow(int row, const MessageItem& item) {
    auto* cell = new MtgUITipCellView(this);
    cell->setItem(item);
    // Out-of-range rows go to the nearest end.
    row = std::clamp(row, 0, int(m_rows.size()));
    m_rows.insert(row, cell);
    // The new row starts one row height above its slot and slides down into place; a row inserted
    // at 0 starts at y = -kRowHeight.
    cell->move(0, (row - 1) * MtgUITipCellView::kRowHeight);
    cell->show();
    // Every row is slid to i * kRowHeight; a row already there returns early in p_slide.
    for (int i = 0; i < m_rows.size(); ++i) p_slide(m_rows[i], i * MtgUITipCellView::kRowHeight, false);
    emit rowsMoved();
}

void TipTableiew::removeRow(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    MtgUITipCellView* cell = m_rows.takeAt(row);
    // The cell is taken out of the list first so the others close up. It slides up one row height
    // and is deleted when its slide finishes.
    p_slide(cell, cell->y() - MtgUITipCellView::kRowHeight, true);
    for (int i = 0; i < m_rows.size(); ++i) p_slide(m_rows[i], i * MtgUITipCellView::kRowHeight, false);
    emit rowsMoved();
}

void TipTableiew::p_slide(MtgUITipCellView* cell, int toY, bool leaving) {
    // A row already moving is taken from where it is now.
    for (auto& a : m_animations)
        if (a && a->targetObject() == cell) a->stop();
    // A leaving cell always gets an animation, so its finished handler always runs and deletes the
    // cell.
    if (!leaving && cell->y() == toY) return;
    // The animation is parented to the cell, so deleting the cell also deletes its animation.
    auto* anim = new QPropertyAnimation(cell, "pos", cell);
    anim->setDuration(kSlideMs);
    anim->setStartValue(cell->pos());
    anim->setEndValue(QPoint(0, toY));
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // Every animation frame reports rowsMoved, so the window mask follows the moving bubbles.
    connect(anim, &QPropertyAnimation::valueChanged, this, &TipTableiew::rowsMoved);
    if (leaving) {
        connect(anim, &QPropertyAnimation::finished, cell, [this, cell] {
            cell->hide();
            cell->deleteLater();
            emit rowsMoved();
        });
    }
    m_animations.removeAll(nullptr);
    m_animations.append(anim);
    // Deletes itself once stopped, including when a later p_slide stops it.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

bool TipTableiew::animating() const {
    for (const auto& a : m_animations)
        if (a && a->state() == QAbstractAnimation::Running) return true;
    return false;
}

void TipTableiew::finishAnimations() {
    // Works on a copy, because jumping an animation to its end finishes it and runs its handlers
    // during the loop.
    const auto all = m_animations;
    for (const auto& a : all)
        if (a) a->setCurrentTime(a->duration());
}

QRegion TipTableiew::bubbles() const {
    QRegion region;
    for (const auto* child : findChildren<MtgUITipCellView*>(Qt::FindDirectChildrenOnly)) {
        // Hidden cells, such as leaving rows whose slide has ended, add nothing to the mask.
        if (child->isHidden()) continue;
        // The bubble's geometry is moved into table coordinates by the row's position.
        region += child->tipView->geometry().translated(child->pos());
    }
    return region;
}

// ----- the window -----

TipsWindow::TipsWindow()
    : FloatingWindow("tipsWindow", Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kSize, kSize);
}

TipsWindow::~TipsWindow() {
    // The table and its rows live on with the tips list: take them out before Qt frees the children.
    if (m_table) {
        m_table->disconnect(this);
        m_table->hide();
        // Removing the table from the window's children keeps it alive when the window is deleted.
        m_table->setParent(nullptr);
    }
}

void TipsWindow::setTable(TipTableiew* table) {
    // Setting the same table again is a no-op, which avoids a duplicate rowsMoved connection.
    if (m_table == table) return;
    if (m_table) m_table->disconnect(this);
    m_table = table;
    if (!table) return;
    table->setParent(this);
    // Centred horizontally at the top; with the table as wide as the window, x is 0.
    table->move((kSize - table->width()) / 2, 0);
    table->show();
    connect(table, &TipTableiew::rowsMoved, this, &TipsWindow::updateMask);
    updateMask();
}

void TipsWindow::updateMask() {
    // Without a compositing manager the transparent part would paint black over the meeting window.
    const QRegion region = m_table ? m_table->bubbles().translated(m_table->pos()) : QRegion();
    if (region.isEmpty()) {
        // Nothing to show: even a one-pixel mask would leave a dot over the meeting window. The next tip
        // shows the window again.
        setMask(QRegion(0, 0, 1, 1));
        hide();
        return;
    }
    // Only the bubbles stay visible and painted; everything else in the window is cut away.
    setMask(region);
}
