/*
 * Draws a flat push button in one of three looks (clear, hover or selected), each made of an
 * optional rounded background, an icon from the resource bundle and a left-aligned, elided title.
 * Every look change goes through p_setLook, which stores the background and corner radius, sets
 * the title colour and repaints. Selection wins over hover: enter and leave change nothing while
 * _selected is true. Hover is tracked only after addTrackArea() and only while trackAreaBlock is
 * set. A completed press reports BUTTONSTATUS::DOWN to trackAreaBlock after the base class has
 * handled the click.
 */
#include "ui/toolbar/MtgUIImageButton.h"
#include "QuilloViewExtensions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "LocalizedString.h"
#include "ui/toolbar/MtgUIButton.h"

// NoFocus keeps keyboard focus off the button, and the title starts in the palette's window-text
// colour to match the clear look.
MtgUIImageButton::MtgUIImageButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setTitleColor(this, labelColor());
}

QColor MtgUIImageButton::selectedBackgroundColor() {
    return QColor::fromRgbF(0, 95.0 / 255, 1, 1);
}
QColor MtgUIImageButton::hoverBackgroundColor() {
    return QColor::fromRgbF(70.0 / 255, 75.0 / 255, 89.0 / 255, 0.7);
}
QColor MtgUIImageButton::labelColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

void MtgUIImageButton::p_setLook(const QColor& background, double radius, const QColor& title) {
    m_background = background;
    m_cornerRadius = radius;
    setTitleColor(this, title);
    update();
}

void MtgUIImageButton::setSelected(bool selected) {
    // Setting the same value again returns early, so a hover look shown on an unselected button is
    // not reset.
    if (selected == _selected) return;
    _selected = selected;
    if (selected)
        p_setLook(selectedBackgroundColor(), 8, Qt::white);
    else
        p_setLook(Qt::transparent, 0, labelColor());
}

void MtgUIImageButton::addTrackArea() {
    tracArea = true;
    // WA_Hover makes Qt deliver the enter and leave events that switch the hover look on and off.
    setAttribute(Qt::WA_Hover, true);
}

void MtgUIImageButton::setImageNamed(const QString& name) {
    m_imageName = name;
    m_image = resourceBundle().image(name);
    update();
}

void MtgUIImageButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // The hover look needs tracking switched on, an enabled and unselected button, and a callback
    // set.
    if (!tracArea || !isEnabled() || _selected || !trackAreaBlock) return;
    p_setLook(hoverBackgroundColor(), 8, labelColor());
}

void MtgUIImageButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!tracArea || !isEnabled() || _selected || !trackAreaBlock) return;
    p_setLook(Qt::transparent, 0, labelColor());
}

void MtgUIImageButton::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    QPushButton::mousePressEvent(event);
}

void MtgUIImageButton::mouseReleaseEvent(QMouseEvent* event) {
    // The press ends here: the button's own click (its action) goes first, then the closure hears DOWN.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    QPushButton::mouseReleaseEvent(event);
    // A release with no press seen by this button, or a release on a disabled button, sends
    // nothing.
    if (!wasPressed || !isEnabled()) return;
    if (!m_image.isNull()) m_highlighted = false;
    if (trackAreaBlock) trackAreaBlock(BUTTONSTATUS::DOWN);
}

void MtgUIImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A fully transparent background, as the clear look uses, skips the fill entirely.
    if (m_background.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        p.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    }
    const double h = height();
    if (!m_image.isNull())
        p.drawPixmap(toolbargeo::imageButtonCellImageRect(h), m_image, QRectF(m_image.rect()));
    const QSizeF titleSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
    QRectF titleRect = toolbargeo::imageButtonCellTitleRect(h, titleSize);
    // The title may use all the room to the button's right edge: a rectangle of exactly the text's advance
    // can round a pixel short and elide a title that fits.
    titleRect.setRight(double(width()));
    noteDrawnText(this, text(), font(), titleRect.width(), property("elidesOnPurpose").toBool());
    // A disabled button draws its title in the placeholder-text colour, whatever colour the
    // current look set.
    p.setPen(isEnabled() ? titleColorOf(this) : palette().color(QPalette::Active, QPalette::PlaceholderText));
    p.setFont(font());
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, int(titleRect.width())));
}
