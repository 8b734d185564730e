/*
 * The button tracks hover only after addTrackArea. While enabled, it sets its highlight on enter
 * and clears it on leave, and while highlighted it paints a translucent rounded tint over its
 * normal drawing. The popover is a popup widget that builds its label on first use, sizes itself
 * to the text and places itself just under the pointer.
 */
#include "MtgMeetingInfoButton.h"
#include "QuilloViewExtensions.h"

#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "MtgLogClasses.h"

MtgMeetingInfoButton::MtgMeetingInfoButton(QWidget* parent) : QPushButton(parent) {}

MtgMeetingInfoButton::MtgMeetingInfoButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

void MtgMeetingInfoButton::addTrackArea() {
    m_tracked = true;
    setAttribute(Qt::WA_Hover, true);
}

void MtgMeetingInfoButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (m_tracked && isEnabled()) p_setHighlighted(true);
}

void MtgMeetingInfoButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (m_tracked && isEnabled()) p_setHighlighted(false);
}

void MtgMeetingInfoButton::p_setHighlighted(bool on) {
    // Repaints only on a real change, so repeated enter or leave events cost nothing.
    if (m_highlighted == on) return;
    m_highlighted = on;
    update();
}

void MtgMeetingInfoButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!m_highlighted) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette().color(QPalette::Highlight);
    // The tint is the palette's highlight colour at a quarter opacity, inset 1 px with 4 px
    // corners, drawn over the base painting.
    tint.setAlphaF(0.25);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    p.fillPath(path, tint);
}

// ----- the tip popover -----

MtgUIMeetingInfoPopoverVC::MtgUIMeetingInfoPopoverVC(QWidget* owner) : QWidget(owner, Qt::Popup) {
    setObjectName(QStringLiteral("MtgUIMeetingInfoPopoverVC"));
}

MtgUIMeetingInfoPopoverVC::~MtgUIMeetingInfoPopoverVC() {
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MtgUIMeetingInfoPopoverVC::p_setupTipLabel() {
    m_tipLabel = new QLabel(this);
    m_tipLabel->setTextFormat(Qt::PlainText);
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setWordWrap(false);
    QFont f = m_tipLabel->font();
    f.setPixelSize(systemFontPixels(13));
    m_tipLabel->setFont(f);
}

void MtgUIMeetingInfoPopoverVC::showPopover(const QString& text, QWidget* ofView, const QColor& color) {
    if (!m_tipLabel) p_setupTipLabel();
    m_tipLabel->setText(text);
    // As wide as the label wants, never wider than the measured text + 10; 20 high.
    const int measured = QFontMetrics(m_tipLabel->font()).boundingRect(text).width();
    const int width = std::min(m_tipLabel->sizeHint().width(), measured + 10);
    m_tipLabel->setGeometry(0, 0, width, 20);
    setFixedSize(width, 20);
    QPalette pal = m_tipLabel->palette();
    pal.setColor(QPalette::WindowText, color);
    m_tipLabel->setPalette(pal);
    // Under a 15 x 15 square around the pointer, centred on it.
    const QPoint mouse = QCursor::pos(ofView && ofView->screen() ? ofView->screen() : nullptr);
    const QRect anchor(mouse.x() - 10, mouse.y() - 5, 15, 15);
    // With the pointer at 500,300 the anchor spans 490,295 to 504,309, with its centre x at 497; a
    // 60 wide popup lands at 467,310.
    move(anchor.center().x() - width / 2, anchor.bottom() + 1);
    show();
}

void MtgUIMeetingInfoPopoverVC::dismissPopover() {
    // A hidden popup is not closed again; the object itself is kept for the next showPopover.
    if (isVisible()) close();
}
