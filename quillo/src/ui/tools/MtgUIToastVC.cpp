/*
 * Builds the toolbar's toast. MtgUIToastVC is a fixed-height box whose single plain-text label is
 * sized to its text and centred. ToastPopover wraps one such box in a top-level window that
 * toastFrame places beside a rectangle. Placement uses the popover's current size, so callers size
 * it with setContentSize before showing it.
 */
#include "MtgUIToastVC.h"
#include "QuilloViewExtensions.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

MtgUIToastVC::MtgUIToastVC(QWidget* parent) : QWidget(parent) {
    setObjectName("MtgUIToastVC");
    resize(420, kViewHeight);
    tipLabel = new QLabel(this);
    tipLabel->setObjectName("tipLabel");
    tipLabel->setTextFormat(Qt::PlainText);  // the hands-up text carries a participant's name
    tipLabel->setAlignment(Qt::AlignCenter);
    QFont font = tipLabel->font();
    font.setPixelSize(systemFontPixels(26));
    tipLabel->setFont(font);
    tipLabel->setStyleSheet("QLabel { color: rgb(254, 244, 97); background: transparent; border: none; }");
}

// The arguments are stored so resizeEvent can lay the label out again with them. Example: a 420 x
// 74 view, maxWidth 400, height 54, dy 10 and a text 150 wide give a label at (135, 20), 150 x 54.
void MtgUIToastVC::layoutLabel(int maxWidth, int height, int dy) {
    m_maxWidth = maxWidth;
    m_height = height;
    m_dy = dy;
    const int w = std::min(maxWidth, std::min(width(), fittingLabelWidth()));
    tipLabel->setGeometry((width() - w) / 2, (this->height() - height) / 2 + dy, w, height);
}

int MtgUIToastVC::fittingLabelWidth() const {
    // Measured with the label's own font, plus 4 pixels; a new text or font takes effect only on
    // the next layoutLabel or resize.
    return QFontMetrics(tipLabel->font()).horizontalAdvance(tipLabel->text()) + 4;
}

void MtgUIToastVC::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLabel(m_maxWidth, m_height, m_dy);
}

QRect toastFrame(const QRect& anchor, const QSize& size, bool below) {
    // Example: an anchor at (100, 200), 40 x 30, and a 420 x 74 popover give x = 100 + (40 - 420)
    // / 2 = -90, and y = 230 below or 126 above; nothing here keeps it on screen.
    const int x = anchor.x() + (anchor.width() - size.width()) / 2;
    const int y = below ? anchor.y() + anchor.height() : anchor.y() - size.height();
    return QRect(QPoint(x, y), size);
}

ToastPopover::ToastPopover(MtgUIToastVC* content, bool transient, const QString& objectName)
    : QWidget(nullptr, transient ? Qt::Popup | Qt::FramelessWindowHint
                                 : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      m_content(content) {
    setObjectName(objectName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    // The dark look of the meeting's popovers.
    setStyleSheet("ToastPopover, QWidget#" + objectName + " { background: rgb(38, 40, 46); }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void ToastPopover::setContentSize(const QSize& size) {
    setFixedSize(size);
    m_content->resize(size);
}

void ToastPopover::showRelativeTo(const QRect& rect, QWidget* view, bool below) {
    const QRect global = view ? QRect(view->mapToGlobal(rect.topLeft()), rect.size()) : rect;
    showRelativeToGlobal(global, below);
}

void ToastPopover::showRelativeToGlobal(const QRect& globalRect, bool below) {
    // Uses the popover's size as it is, so setContentSize must come first; an already visible
    // popover is only moved, and raise is skipped on the offscreen platform.
    setGeometry(toastFrame(globalRect, size(), below));
    if (!isVisible()) show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
}
