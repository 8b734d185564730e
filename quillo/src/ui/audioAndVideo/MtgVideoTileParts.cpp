#include "ui/audioAndVideo/MtgVideoTileParts.h"
#include "QuilloViewExtensions.h"

#include <QEasingCurve>
#include <QPixmapCache>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "video/MtgVideoLayout.h"

QPixmap quilloImage(const QString& name) {
    // Qt's own cache: it goes with the application (a static of ours would outlive it).
    const QString key = QStringLiteral("quillo:") + name;
    QPixmap image;
    if (!QPixmapCache::find(key, &image)) {
        image = QPixmap(QStringLiteral(":/quillo/images/%1.png").arg(name));
        QPixmapCache::insert(key, image);
    }
    return image;
}

// ----- CircleView -----

CircleView::CircleView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _angle = 2 * M_PI;
}

CircleView::~CircleView() = default;

double CircleView::radius() const {
    return mtgvideo::ringRadius(height());
}

void CircleView::startAnimation() {
    if (!parentWidget() || _isStartAnimate) return;
    _isStartAnimate = true;
    _startedMs = QuilloClock::current().nowMs();
    _turn.startRepeating(33, [this] { p_step(); });
    update();
}

void CircleView::stopAnimation() {
    if (!_isStartAnimate) return;
    _isStartAnimate = false;
    _turn.stop();
    setParent(nullptr);
}

void CircleView::p_step() {
    // Keyframes of one 1.5 s turn (eased in and out): 2π, 1.7π, π, 0 at 0, 0.5, 0.85, 1.
    const double t = double((QuilloClock::current().nowMs() - _startedMs) % 1500) / 1500.0;
    const double e = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
    const double keys[] = {0, 0.5, 0.85, 1};
    const double values[] = {2 * M_PI, 1.7 * M_PI, M_PI, 0};
    int k = 0;
    while (k < 2 && e > keys[k + 1]) ++k;
    const double f = (e - keys[k]) / (keys[k + 1] - keys[k]);
    _angle = values[k] + (values[k + 1] - values[k]) * f;
    update();
}

void CircleView::paintEvent(QPaintEvent*) {
    if (!_isStartAnimate) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = radius();
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(-_angle * 180 / M_PI);  // the layer turns counter-clockwise as seen with y up
    const QRectF circle(-r, -r, 2 * r, 2 * r);
    p.setPen(QPen(QColor(105, 105, 105), 4));
    p.drawEllipse(circle);
    QPen arc(Qt::white, 5);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // From angle 0 clockwise to 3π/2 (y up): a quarter turn, east to south on screen.
    p.drawArc(circle, 0, -90 * 16);
}

// ----- MtgNSVideoImageView -----

MtgNSVideoImageView::MtgNSVideoImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MtgNSVideoImageView::setImage(const QPixmap& image, const QString& name) {
    _image = image;
    _imageName = name;
    update();
}

double MtgNSVideoImageView::coverClipY() const {
    return mtgvideo::levelClipY(level, coverImage.isNull() ? 0 : coverImage.deviceIndependentSize().height());
}

QRectF MtgNSVideoImageView::coverClipRect() const {
    const QSizeF s = coverImage.deviceIndependentSize();
    const double y = coverClipY();
    // (0, y, w, h) measured from the bottom-left corner.
    return QRectF(0, height() - y - s.height(), s.width(), s.height());
}

void MtgNSVideoImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!_image.isNull()) p.drawPixmap(rect(), _image);
    if (!isWave || coverImage.isNull()) return;
    QPainterPath clip;
    clip.addEllipse(coverClipRect());
    p.setClipPath(clip);
    p.drawPixmap(rect(), coverImage);
}

// ----- MtgUICustomButton -----

void MtgUICustomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(titleColor);
    // A participant's name: any length, cut with "…" where the pill ends.
    noteDrawnText(this, text(), font(), width(), true);
    if (text() != _shownFor || width() != _shownWidth || font() != _shownFont) {
        _shownFor = text();
        _shownWidth = width();
        _shownFont = font();
        // One line of plain text, whatever the name holds.
        QString line = text();
        for (QChar& c : line)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        line = fontMetrics().elidedText(line, Qt::ElideRight, width());
        _shown.setTextFormat(Qt::PlainText);
        _shown.setText(line);
        _shown.prepare(QTransform(), font());
    }
    const QFontMetricsF metrics(font());
    p.drawStaticText(QPointF(0, (height() - metrics.height()) / 2), _shown);
}
