/*
 * Small toolbar widgets that paint themselves. The text fields draw one elided line inside a frame
 * that BaseTextFieldCell insets equally at top and bottom from the contents rectangle. The
 * read-only field accepts every mouse and context-menu event, so none of them reaches its parent.
 * The background bar, the mouse tracker and the table row react to the pointer entering, moving or
 * leaving, through closures set by their owner or through palette changes. The badge and the
 * duration ring only paint and let mouse events pass through to what lies beneath.
 */
#include "ui/toolbar/ToolbarSmallViews.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "toolbar/ToolbarGeometry.h"
#include "QuilloViewExtensions.h"

// ----- BaseTextFieldCell, BaseTextField, CanEditTextField -----

double BaseTextFieldCell::fontBoundingHeight(const QFont& font) {
    // Ascent plus descent in fractional pixels: this is the h that textFieldDy compares with the
    // frame height.
    return QFontMetricsF(font).height();
}

QRectF BaseTextFieldCell::centredFrame(const QRectF& frame, const QFont& font) {
    // The same dy trims the top and the bottom, so the band stays centred on the frame's middle.
    // Example: if textFieldDy gives 3 for a 24-high frame, the band runs from y+3 to y+21.
    const double dy = toolbargeo::textFieldDy(frame.height(), fontBoundingHeight(font));
    return frame.adjusted(0, dy, 0, -dy);
}

BaseTextField::BaseTextField(QWidget* parent) : QLabel(parent) {
    // Markup in names or messages is shown literally. No wrapping matches the TextSingleLine
    // drawing in paintEvent.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString BaseTextField::shownText() const {
    // The drawing frame keeps contentsRect's width, so this elision matches the line that
    // paintEvent draws.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void BaseTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF frame = BaseTextFieldCell::centredFrame(QRectF(contentsRect()), font());
    p.setFont(font());
    // A disabled field uses the Disabled colour group of its foreground role, so palette changes
    // still apply.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // Only the label's horizontal alignment is used. Vertical placement comes from the centred
    // frame plus AlignTop, and with no horizontal flag set the text goes left.
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    // Passes the full text, not shownText(), together with the width it is elided to and the
    // widget's elidesOnPurpose property.
    noteDrawnText(this, text(), font(), contentsRect().width(), property("elidesOnPurpose").toBool());
    p.drawText(frame, (h ? h : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine, shownText());
}

CanEditTextField::CanEditTextField(QWidget* parent) : BaseTextField(parent) {
    // No interaction, focus or context menu. Together with the handlers below, which accept every
    // event, clicks and drags stop at this field instead of reaching its parent.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void CanEditTextField::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void CanEditTextField::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void CanEditTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void CanEditTextField::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void CanEditTextField::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

// ----- ToolbarBottomEffectView -----

ToolbarBottomEffectView::ToolbarBottomEffectView(QWidget* parent) : QWidget(parent) {
    // Mouse events the bar leaves unaccepted are still not passed to its parent; the handlers
    // below accept them all anyway.
    setAttribute(Qt::WA_NoMousePropagation);
    // The bar is opaque and paints all of itself: the tiles under it are not drawn there, and a new frame under
    // it does not repaint it. A translucent bar was repainted with every frame of every tile it covered, each
    // time a large blend that Qt's raster engine hands to its thread pool: about half of the meeting window's
    // wakeups with three cameras.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor ToolbarBottomEffectView::fillColor() {
    return QColor(22, 23, 27);
}

void ToolbarBottomEffectView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole rect is filled on every paint, because WA_OpaquePaintEvent means Qt does not clear
    // the area first.
    p.fillRect(rect(), fillColor());
}

void ToolbarBottomEffectView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Only the pointer leaving is reported, always with true, and only when the closure is set.
    if (trackBlock) trackBlock(true);
}

void ToolbarBottomEffectView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void ToolbarBottomEffectView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void ToolbarBottomEffectView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void ToolbarBottomEffectView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// ----- MtgUIBageView -----

MtgUIBageView::MtgUIBageView(QWidget* parent) : QWidget(parent) {
    // Pointer events go to whatever lies beneath the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MtgUIBageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Qt::red));
    // The radius is 8 on both axes, so a 16x16 badge draws as a full circle and a wider one as a
    // pill.
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ----- MtgMouseParentView -----

MtgMouseParentView::MtgMouseParentView(QWidget* parent) : QWidget(parent) {}

void MtgMouseParentView::addTrackArea() {
    // Tracking stays off until this is called, because both handlers check _trankAre.
    // setMouseTracking makes Qt deliver moves even when no button is held.
    _trankAre = true;
    setMouseTracking(true);
}

void MtgMouseParentView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // The base handler runs first, then the closure gets the same event; nothing here accepts or
    // ignores it.
    if (_trankAre && trackBlock) trackBlock(event);
}

void MtgMouseParentView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (_trankAre && trackBlock) trackBlock(event);
}

// ----- ToolBarTableRowView -----

ToolBarTableRowView::ToolBarTableRowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    textLable = new QLabel(this);
    textLable->setTextFormat(Qt::PlainText);
    // The label has a fixed geometry that does not follow the row's size.
    textLable->setGeometry(10, 10, 200, 30);
}

void ToolBarTableRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // textLable is a QPointer, so a deleted label reads as null and the colouring is skipped.
    if (!textLable) return;
    // Copies the label's palette and changes only WindowText, so its other roles are kept.
    QPalette pal = textLable->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    textLable->setPalette(pal);
}

void ToolBarTableRowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!textLable) return;
    QPalette pal = textLable->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    textLable->setPalette(pal);
}

// ----- MtgUIMeetingDurationCircleView -----

MtgUIMeetingDurationCircleView::MtgUIMeetingDurationCircleView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MtgUIMeetingDurationCircleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    const QPointF c(w / 2, h / 2);
    // The radius comes from the width alone and the ring is centred on the view. For a 40x40 view,
    // r = 18 and the ring spans 2 to 38 on both axes.
    const double r = w / 2 - 2;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.setBrush(Qt::NoBrush);
    // The dim half-alpha track is always drawn, whatever the progress.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.5), 1));
    p.drawEllipse(ring);
    // An unset progress skips the arc and an unset content skips the text, so each can be hidden
    // on its own.
    if (progress) {
        // From the top, clockwise to the end angle (angles measured anticlockwise, as drawArc takes them).
        const double end = toolbargeo::durationRingEndAngle(*progress);
        const double span = end - std::numbers::pi / 2;
        p.setPen(QPen(Qt::white, 1));
        // drawArc takes sixteenths of a degree, anticlockwise from 3 o'clock, so 90*16 starts the
        // arc at the top. A negative span sweeps clockwise: end = 0 gives span -pi/2, which is
        // -1440, a quarter turn down to 3 o'clock.
        p.drawArc(ring, 90 * 16, int(std::lround(span * 180 / std::numbers::pi * 16)));
    }
    if (content) {
        // The text rectangle is derived from the width alone and then converted by toTopDown using
        // the view height.
        const QRectF textRect = toolbargeo::toTopDown(toolbargeo::durationRingTextRect(w), h);
        const QFont f = systemFontOfSize(9);
        p.setFont(f);
        p.setPen(Qt::white);
        noteDrawnText(this, *content, f, textRect.width());
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, *content);
    }
}
