/*
 * Implements the toolbar icon buttons and their request-pending dots. Every ReqAnimationView
 * shares one ticker, made on first use, that holds weak pointers. Each tick steps every live view,
 * drops destroyed ones and stops the timer once none are left. MtgButtonBase keeps images by name,
 * a hover flag and a rounded background, and paints the background, the image and the decorations.
 * MtgUIButton and MtgTitleButton call these in one order: background, then image and title, then
 * cover and wave. startReqAnimation places and sizes the dots on the button and joins the ticker;
 * stopReqAnimation and the view's destructor leave it.
 */
#include "ui/toolbar/MtgUIButton.h"
#include "QuilloViewExtensions.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>
#include <numbers>
#include <vector>

#include "LocalizedString.h"
#include "QuilloClock.h"

namespace {

// setTitleColor records the colour under this dynamic property, so titleColorOf can return it even
// after the palette has changed.
const char kTitleColorProperty[] = "mtgTitleColor";

QColor dimWhite() {
    return QColor::fromRgbF(1, 1, 1, 0.5);
}

// The one 0.3 s ticker of every running request animation. Made once, never released (it may outlive
// the application object at exit).
struct ReqTicker {
    QuilloTimer timer;
    std::vector<QPointer<ReqAnimationView>> views;

    void add(ReqAnimationView* view) {
        prune();
        // Adding a view twice keeps a single entry, so a restarted view still steps once per tick.
        // The timer is started only when it is idle.
        if (std::find(views.begin(), views.end(), view) == views.end()) views.emplace_back(view);
        if (!timer.isActive()) timer.startRepeating(toolbargeo::kReqStepMs, [this] { tick(); });
    }
    void remove(ReqAnimationView* view) {
        // Also drops entries whose views are already destroyed. An empty list stops the timer, so
        // no idle ticks are left running.
        std::erase_if(views, [view](const QPointer<ReqAnimationView>& v) { return v.isNull() || v == view; });
        if (views.empty()) timer.stop();
    }
    void prune() {
        std::erase_if(views, [](const QPointer<ReqAnimationView>& v) { return v.isNull(); });
    }
    bool contains(const ReqAnimationView* view) const {
        return std::any_of(views.begin(), views.end(), [view](const auto& v) { return v == view; });
    }
    void tick() {
        auto now = views;  // a step may start or stop views
        for (const auto& v : now)
            if (v) v->startAnimations();
        // Views destroyed during the steps are dropped after the loop, and the timer stops as soon
        // as nothing is left to animate.
        prune();
        if (views.empty()) timer.stop();
    }
};

ReqTicker& ticker() {
    static ReqTicker* t = new ReqTicker();
    return *t;
}

}  // namespace

void setTitleColor(QAbstractButton* button, const QColor& color) {
    if (!button) return;
    QPalette palette = button->palette();
    // ButtonText is set in all three colour groups, so the colour holds whether the window is
    // active or inactive.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::ButtonText, color);
    button->setPalette(palette);
    button->setProperty(kTitleColorProperty, color);
    button->update();
}

QColor titleColorOf(const QAbstractButton* button) {
    const QVariant v = button->property(kTitleColorProperty);
    // button must not be null here, unlike setTitleColor. Falls back to the palette's ButtonText
    // when setTitleColor was never called.
    return v.isValid() ? v.value<QColor>() : button->palette().color(QPalette::ButtonText);
}

// ----- ReqAnimationView -----

ReqAnimationView::ReqAnimationView(QWidget* parent) : QWidget(parent) {
    // All three dots start dim. Because a step first moves past circleIndex 0, dot 0 is not the
    // first one lit.
    colorArray = {dimWhite(), dimWhite(), dimWhite()};
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stays hidden until attachTo. It ignores the mouse, so clicks reach the button underneath.
    hide();
}

ReqAnimationView::~ReqAnimationView() {
    ticker().remove(this);
}

void ReqAnimationView::startTimer() {
    ticker().add(this);
}

bool ReqAnimationView::isRunning() const {
    return ticker().contains(this);
}

void ReqAnimationView::startAnimations() {
    // Dims the current dot, advances the index (wrapping after 2) and lights the new dot. Starting
    // from 0, successive steps light dot 1, then dot 2, then dot 0.
    if (circleIndex >= 0 && circleIndex < colorArray.size()) colorArray[circleIndex] = dimWhite();
    circleIndex = circleIndex < 2 ? circleIndex + 1 : 0;
    if (circleIndex < colorArray.size()) colorArray[circleIndex] = QColor::fromRgbF(1, 1, 1, 1.0);
    update();
}

void ReqAnimationView::removeFromSuperview() {
    ticker().remove(this);
    // Clearing m_attached makes superview() return null while the widget keeps its parent. The
    // buttons rely on this to tell a stopped view from a running one.
    m_attached = false;
    hide();
}

void ReqAnimationView::attachTo(QWidget* button) {
    if (parentWidget() != button) setParent(button);
    m_attached = true;
    show();
    raise();
}

int ReqAnimationView::runningViewCount() {
    // Prunes before counting, so views that have been destroyed but not yet pruned are not
    // counted.
    ticker().prune();
    return int(ticker().views.size());
}

bool ReqAnimationView::tickerIsActive() {
    return ticker().timer.isActive();
}

void ReqAnimationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const auto centres = toolbargeo::reqDotCentres(reqOrigin, size());
    for (int i = 0; i < 3; ++i) {
        const QPointF c(centres[i].x(), height() - centres[i].y());  // drawn bottom-up
        // Falls back to the dim colour for any dot past the end of colorArray.
        p.setBrush(i < colorArray.size() ? colorArray[i] : dimWhite());
        p.drawEllipse(c, toolbargeo::kReqDotRadius, toolbargeo::kReqDotRadius);
    }
}

// ----- MtgButtonBase -----

MtgButtonBase::MtgButtonBase(QWidget* parent) : QPushButton(parent) {
    _reqAnimationView = new ReqAnimationView(this);
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, false);
}

MtgButtonBase::~MtgButtonBase() = default;

void MtgButtonBase::addTrackArea() {
    tracArea = true;
    setAttribute(Qt::WA_Hover, true);
}

void MtgButtonBase::setImageNamed(const QString& name) {
    m_imageName = name;
    m_image = resourceBundle().image(name);
    update();
}

void MtgButtonBase::setAlternateImageNamed(const QString& name) {
    m_alternateName = name;
    m_alternate = resourceBundle().image(name);
    update();
}

void MtgButtonBase::setLayerBackground(const QColor& color, double cornerRadius) {
    m_background = color;
    m_cornerRadius = cornerRadius;
    update();
}

void MtgButtonBase::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Disabled or untracked buttons neither highlight nor call trackAreaBlock. hasImage also
    // accepts a bare image name, so a name that loaded no image still toggles the highlight.
    if (!tracArea || !isEnabled()) return;
    if (hasImage()) {
        m_highlighted = true;
        update();
    }
    if (trackAreaBlock) trackAreaBlock(true);
}

void MtgButtonBase::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!tracArea || !isEnabled()) return;
    if (hasImage()) {
        m_highlighted = false;
        update();
    }
    if (trackAreaBlock) trackAreaBlock(false);
}

QPixmap MtgButtonBase::currentImage() const {
    if ((m_highlighted || isDown()) && !m_alternate.isNull()) return m_alternate;
    return m_image;
}

void MtgButtonBase::drawImage(QPainter& p, const QRectF& rect, const QPixmap& image) const {
    if (image.isNull() || rect.isEmpty()) return;
    QRectF target = rect;
    // Mode 3 fits the image inside rect, keeps its aspect ratio and centres it. For example, a 32
    // x 16 image in a 20 x 20 rect draws at 20 x 10, 5 px down. Every other mode stretches the
    // image to rect.
    if (m_imageScaling == 3) {
        QSizeF s = image.deviceIndependentSize();
        s.scale(rect.size(), Qt::KeepAspectRatio);
        target = QRectF(rect.center().x() - s.width() / 2, rect.center().y() - s.height() / 2, s.width(),
                        s.height());
    }
    p.drawPixmap(target, image, QRectF(image.rect()));
    if ((m_highlighted || isDown()) && m_alternate.isNull()) {
        p.fillRect(target, QColor(0, 0, 0, 40));  // highlight without an alternate image
    }
}

QColor MtgButtonBase::titleColorForState() const {
    // A disabled title takes the placeholder colour. The Active group is read in both cases, so
    // window focus does not change the title.
    if (!isEnabled()) return palette().color(QPalette::Active, QPalette::PlaceholderText);
    return palette().color(QPalette::Active, QPalette::ButtonText);
}

void MtgButtonBase::paintBackground(QPainter& p) {
    // A fully transparent colour, which is the default, skips the fill altogether.
    if (m_background.alpha() == 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

void MtgButtonBase::paintDecorations(QPainter& p) {
    // The cover is drawn whenever needsOverLayer is set. isHideCover keeps it in place but with
    // zero alpha.
    if (needsOverLayer) p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, isHideCover ? 0.0 : 0.6));
    if (isVolatility) {
        // The wave image is loaded on first use. A missing resource leaves it unset, so the load
        // is tried again on every paint.
        if (!volatiLityImage) {
            QPixmap wave = resourceBundle().image(QStringLiteral("ovui_toolbar_icon_Mic_wave"));
            if (!wave.isNull()) volatiLityImage = wave;
        }
        if (volatiLityImage) {
            // The wave image scaled to the button: its oval clip rises with the level.
            const double w = width(), h = height();
            // An unset level counts as 0. waveClipY turns the level and the height into the oval's
            // top edge, and the full-height oval clips the wave image from there down.
            const double y = toolbargeo::waveClipY(volumnNum.value_or(0), h);
            p.save();
            QPainterPath oval;
            oval.addEllipse(QRectF(0, y, w, h));
            p.setClipPath(oval);
            p.drawPixmap(QRectF(rect()), *volatiLityImage, QRectF(volatiLityImage->rect()));
            p.restore();
        }
    }
}

// ----- MtgUIButton -----

MtgUIButton::MtgUIButton(QWidget* parent) : MtgButtonBase(parent) {}

MtgUIButton* MtgUIButton::buttonWithImage(const QString& imageName, QWidget* parent) {
    auto* button = new MtgUIButton(parent);
    button->setImageNamed(imageName);
    return button;
}

void MtgUIButton::startReqAnimation(ReqOrigin origin) {
    // Any running dots are removed first, so a restart resets their placement and their ticker
    // entry before they are attached again.
    if (_reqAnimationView->superview()) _reqAnimationView->removeFromSuperview();
    _reqAnimationView->reqOrigin = origin;
    _reqAnimationView->attachTo(this);
    // A cover left from an earlier start is cleared. Only covering origins set it again, and only
    // then does this line ask for a repaint.
    needsOverLayer = false;
    _reqAnimationView->setGeometry(
        toolbargeo::toTopDown(toolbargeo::reqAnimationFrame(origin, size()), height()).toRect());
    if (toolbargeo::reqOriginCovers(origin)) needsOverLayer = true;
    if (needsOverLayer) update();
    // Joins the ticker only after placement, so the first step already draws in the final frame.
    _reqAnimationView->startTimer();
}

void MtgUIButton::stopReqAnimation() {
    needsOverLayer = false;
    _reqAnimationView->removeFromSuperview();
    update();
}

void MtgUIButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // While the dots are attached, their frame is recomputed from the stored origin, so they
    // follow the button's new size.
    if (_reqAnimationView->superview())
        _reqAnimationView->setGeometry(
            toolbargeo::toTopDown(toolbargeo::reqAnimationFrame(_reqAnimationView->reqOrigin, size()),
                                  height())
                .toRect());
}

void MtgUIButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintBackground(p);
    const QPixmap image = currentImage();
    const QString title = text();
    const QRectF bounds(rect());
    // With no title, the image fills the bounds.
    if (title.isEmpty()) {
        drawImage(p, bounds, image);
    } else if (m_imagePosition == 3) {
        // In position 3 the image side is 60% of the height, capped at 16, and the image sits 8 px
        // from the right edge. For a 40-high button that gives a 16 x 16 image at y 12, and the
        // title is centred and elided in the width left of it.
        const double side = std::min(bounds.height() * 0.6, 16.0);
        const QRectF imageRect(bounds.right() - side - 8, (bounds.height() - side) / 2, side, side);
        p.setPen(titleColorForState());
        p.setFont(font());
        noteDrawnText(this, title, font(), bounds.width() - side - 8, property("elidesOnPurpose").toBool());
        p.drawText(bounds.adjusted(0, 0, -(side + 8), 0), Qt::AlignCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(title, Qt::ElideRight, int(bounds.width() - side - 8)));
        drawImage(p, imageRect, image);
    } else {
        // In every other position the image fills the button, and the title is drawn centred over
        // it and elided to the full width.
        drawImage(p, bounds, image);
        p.setPen(titleColorForState());
        p.setFont(font());
        noteDrawnText(this, title, font(), bounds.width(), property("elidesOnPurpose").toBool());
        p.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(title, Qt::ElideRight, int(bounds.width())));
    }
    // The cover and the wave are painted last, over both the image and the title.
    paintDecorations(p);
}

// ----- MtgTitleButton -----

QColor MtgTitleButton::disabledTitleColor() {
    return QColor::fromRgbF(1, 1, 1, 0.45f);
}

MtgTitleButton::MtgTitleButton(QWidget* parent) : MtgButtonBase(parent) {
    // Title buttons fit their image proportionally inside the image cell and start with a white
    // title.
    setImageScaling(3);
    setTitleColor(this, Qt::white);
}

void MtgTitleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintBackground(p);
    const QRectF bounds(rect());
    drawImage(p, toolbargeo::titleCellImageRect(bounds), currentImage());
    // The cell's title: white while enabled, the secondary colour of the dark bars it sits on when disabled,
    // whatever colour it was given.
    p.setPen(isEnabled() ? QColor(Qt::white) : disabledTitleColor());
    p.setFont(font());
    const QRectF titleRect = toolbargeo::titleCellTitleRect(bounds);
    noteDrawnText(this, text(), font(), titleRect.width());
    p.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, int(titleRect.width())));
    paintDecorations(p);
}
