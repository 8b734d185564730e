/*
 * A flat push button that draws its own optional rounded background, an optional 15 × 15 icon and
 * a centred single-line title. It passes the pointer entering, leaving and releasing a press to
 * the owner's trackAreaBlock closure. Entering and leaving are reported only while tracArea is on,
 * the button is enabled and selected is false. A finished press is reported whenever the button is
 * enabled and the closure is set. The owner supplies the background through the dynamic properties
 * "background" and "cornerRadius".
 */
#include "MtgUIUserListCustomButton.h"
#include "QuilloViewExtensions.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

// The reverse of the enum's raw values: 200, 400 and 401 map back to their cases, and any other
// number, such as 300, gives nullopt.
std::optional<MtgUIUserListCustomButton::BUTTONSTATUS> MtgUIUserListCustomButton::statusFromRawValue(int raw) {
    switch (raw) {
        case 200: return BUTTONSTATUS::ENTERED;
        case 400: return BUTTONSTATUS::EXITED;
        case 401: return BUTTONSTATUS::DOWN;
        default: return std::nullopt;
    }
}

MtgUIUserListCustomButton::MtgUIUserListCustomButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

// For a 200 × 36 button this gives (50, 10.5, 15, 15), so the image starts 50 left of the centre
// line whatever the title's width.
QRectF MtgUIUserListCustomButton::imageRectForBounds(double w, double h) {
    return QRectF(w * 0.5 - 50, (h - 15) * 0.5, 15, 15);
}

// For 200 × 36 bounds and a 60 × 14 title this gives (70, 11, 60, 14).
QRectF MtgUIUserListCustomButton::titleRectForBounds(double w, double h, QSizeF titleSize) {
    return QRectF(w * 0.5 - titleSize.width() * 0.5, (h - titleSize.height()) * 0.5, titleSize.width(),
                  titleSize.height());
}

void MtgUIUserListCustomButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Nothing is reported when the closure is empty, so an owner that never sets it only gets
    // plain button behaviour.
    if (tracArea && isEnabled() && !selected && trackAreaBlock) trackAreaBlock(BUTTONSTATUS::ENTERED);
}

void MtgUIUserListCustomButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (tracArea && isEnabled() && !selected && trackAreaBlock) trackAreaBlock(BUTTONSTATUS::EXITED);
}

void MtgUIUserListCustomButton::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the base handler runs, because that handler ends the press; only a release that
    // finishes a press on this button counts below.
    const bool wasDown = isDown();
    QPushButton::mouseReleaseEvent(event);  // the click is tracked and the action sent
    if (!wasDown || !isEnabled()) return;
    if (!icon().isNull()) setDown(false);
    // Unlike entering and leaving, this is reported even while tracArea is off or selected is
    // true.
    if (trackAreaBlock) trackAreaBlock(BUTTONSTATUS::DOWN);
}

void MtgUIUserListCustomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The owner's background colour and corner radius (properties "background" and "cornerRadius").
    const QColor bg = property("background").value<QColor>();
    // An unset property yields an invalid colour, and then no background is drawn; while pressed,
    // darker(115) divides the colour's brightness by 1.15.
    if (bg.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? bg.darker(115) : bg);
        // An unset radius reads as 0, which gives square corners.
        const double r = property("cornerRadius").toDouble();
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    const QRectF bounds = rect();
    if (!icon().isNull()) {
        const QRectF ir = imageRectForBounds(bounds.width(), bounds.height());
        icon().paint(&p, ir.toRect());
    }
    const QSizeF titleSize = fontMetrics().size(Qt::TextSingleLine, text());
    const QRectF tr = titleRectForBounds(bounds.width(), bounds.height(), titleSize);
    p.setPen(palette().color(QPalette::ButtonText));
    p.setFont(font());
    // The width passed is what lies right of the title's left edge: for a 200-wide button and a
    // title starting at 70, that is 130.
    noteDrawnText(this, text(), font(), bounds.width() - std::max(0.0, tr.left()));
    p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, text());
}
