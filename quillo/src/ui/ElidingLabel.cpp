/*
 * Draws the label's text on one line, cut with an ellipsis at the right to the width its margins
 * leave, while QLabel still holds the whole text.
 */
#include "ui/ElidingLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The layout check reads this property and does not report a cut text here.
    setProperty("elidesOnPurpose", true);
}

QString ElidingLabel::shownText() const {
    // A label narrower than its two margins gives zero room instead of a negative width.
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.setFont(font());
    p.drawText(r, int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine, shownText());
}
