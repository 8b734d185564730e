/*
 * Draws an on/off switch as a rounded track with a shadowed knob, and animates every state change
 * with one 0-to-1 QVariantAnimation. The animation's value steps the knob frame, track fill,
 * border and opacity from the look as shown to the target look. reloadLayer() is the single entry
 * point: it snapshots the shown look, picks targets from p_onSide() and the enabled state, and
 * restarts the animation, so a change made mid-animation continues from where the knob stands.
 * Mouse, key and accessibility input change m_checked and then call p_sendAction, which announces
 * the change and calls the action; setChecked only announces. An accessibility factory, installed
 * once per process, presents the switch as a check box.
 */
#include "ui/toolbar/MtgUISWitch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "toolbar/ToolbarGeometry.h"

namespace {

// Blends each channel linearly: t 0 gives a, t 1 gives b and t 0.5 the midpoint, so callers clamp
// t for colours.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Blends position and size without clamping, so a curve value above 1 carries the knob past its
// target and back.
QRectF mix(const QRectF& a, const QRectF& b, double t) {
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                  a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

// What assistive technology sees: a check box with the switch's value.
class MtgUISWitchAccessible : public QAccessibleWidget {
public:
    explicit MtgUISWitchAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    MtgUISWitch* sw() const { return static_cast<MtgUISWitch*>(widget()); }
    // Reports the switch as checkable and passes the switch's own checked flag through as the
    // checked state.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = sw()->checked();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return sw()->checked() ? QStringLiteral("1") : QStringLiteral("0");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    // The toggle action moves the knob to the other side, so it sends the action just as a user
    // change does; a disabled switch ignores it.
    void doAction(const QString& name) override {
        if (name != toggleAction() || !sw()->isEnabled()) return;
        if (sw()->checked())
            sw()->moveLeft();
        else
            sw()->moveRight();
    }
};

QAccessibleInterface* switchAccessibleFactory(const QString& key, QObject* object) {
    // Qt asks the factory about every object; it answers only for this class's name and returns
    // null for all others, so other factories are tried.
    if (key == QLatin1String("MtgUISWitch") && object && object->isWidgetType())
        return new MtgUISWitchAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

QColor MtgUISWitch::switchKnobColor() {
    return QColor::fromRgbF(1, 1, 1, 1);
}
QColor MtgUISWitch::switchDefaultDisabledBorderColor() {
    return QColor::fromRgbF(0, 0, 0, 0.2f);
}
QColor MtgUISWitch::switchOffColor() {
    return QColor(Qt::gray);
}
QColor MtgUISWitch::switchDefaultTintColor() {
    return QColor::fromRgbF(50.0f / 255, 182.0f / 255, 3.0f / 255, 1);
}

MtgUISWitch::MtgUISWitch(QWidget* parent) : QWidget(parent) {
    // The static initialiser runs the installation once per process, however many switches are
    // built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(switchAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    tintColor = switchDefaultTintColor();
    disabledBorderColor = switchDefaultDisabledBorderColor();
    setFocusPolicy(Qt::TabFocus);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(toolbargeo::kSwitchAnimationSeconds * 1000));
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        // The knob takes the raw curve value, so it can overshoot with the curve chosen in
        // reloadLayer.
        m_knob = mix(m_knobFrom, m_knobTo, t);
        // Colours and opacity do not overshoot.
        const double c = std::clamp(t, 0.0, 1.0);
        m_trackFill = mix(m_fillFrom, m_fillTo, c);
        m_trackBorder = mix(m_borderFrom, m_borderTo, c);
        m_opacity = m_opacityFrom + (m_opacityTo - m_opacityFrom) * c;
        update();
    });
    // The shown look starts at the off colours; the reloadLayer() call below then animates from
    // there to the state's own look.
    m_trackFill = switchOffColor();
    m_trackBorder = disabledBorderColor;
    reloadLayerSize();
    reloadLayer();
}

MtgUISWitch::~MtgUISWitch() = default;

bool MtgUISWitch::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

QRectF MtgUISWitch::knobRect() const {
    return toolbargeo::switchKnobRect(size(), isActive, p_onSide());
}

void MtgUISWitch::setChecked(bool on) {
    const bool changed = on != m_checked;
    m_checked = on;
    reloadLayer();
    if (changed) p_announce();
}

void MtgUISWitch::reloadLayer() {
    const bool on = p_onSide();
    // The shown knob must be read before stop(). Once the animation has stopped, shownKnobRect()
    // returns the target frame, and the knob would jump instead of moving on from its current
    // place.
    m_knobFrom = shownKnobRect();
    m_animation->stop();
    m_fillFrom = m_trackFill;
    m_borderFrom = m_trackBorder;
    m_opacityFrom = m_opacity;
    m_fillTo = on ? tintColor : switchOffColor();
    m_borderTo = on ? tintColor : disabledBorderColor;
    // A disabled switch fades to half opacity.
    m_opacityTo = isEnabled() ? 1.0 : 0.5;
    m_knobTo = knobRect();
    QEasingCurve curve(QEasingCurve::Linear);
    // The control point at 1.5 lifts the curve's value past 1 before it settles, so a knob
    // snapping to a side overshoots slightly. During a drag the linear curve follows the pointer
    // without that bounce.
    if (!hasDragged) {
        curve = QEasingCurve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.25, 1.5), QPointF(0.5, 1.0), QPointF(1.0, 1.0));
    }
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

void MtgUISWitch::reloadLayerSize() {
    m_knob = m_knobTo = knobRect();
    update();
}

void MtgUISWitch::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_animation->stop();
    // A resize ends any animation and snaps colours and opacity to their targets; an end colour
    // that is not yet valid keeps the shown one.
    m_trackFill = m_fillTo.isValid() ? m_fillTo : m_trackFill;
    m_trackBorder = m_borderTo.isValid() ? m_borderTo : m_trackBorder;
    m_opacity = m_opacityTo;
    reloadLayerSize();
}

void MtgUISWitch::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Enabling or disabling the switch animates its opacity and colours to the new state.
    if (event->type() == QEvent::EnabledChange) reloadLayer();
}

void MtgUISWitch::p_sendAction() {
    p_announce();
    if (m_action) m_action(this);
}

void MtgUISWitch::p_announce() {
    // When no accessibility client is active, no event is built.
    if (!QAccessible::isActive()) return;
    QAccessible::State s;
    // The flags that are set name the states that changed, here the checked state.
    s.checked = true;
    QAccessibleStateChangeEvent event(this, s);
    QAccessible::updateAccessibility(&event);
}

void MtgUISWitch::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    // A press only marks the switch active; reloadLayer() then moves the knob to its pressed
    // frame, which knobRect() derives from isActive.
    isActive = true;
    reloadLayer();
}

void MtgUISWitch::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled() || !isActive) return;
    hasDragged = true;
    // The half of the track under the pointer decides the side: on a 50-wide switch, x 25 and
    // beyond counts as on and x 24.9 as off.
    isDraggingTowardsOn = event->position().x() >= width() / 2.0;
    reloadLayer();
}

void MtgUISWitch::mouseReleaseEvent(QMouseEvent* event) {
    if (!isEnabled() || !isActive || event->button() != Qt::LeftButton) return;
    const bool before = m_checked;
    isActive = false;
    // A drag keeps the side it ended on, while a plain click flips the value. A drag released on
    // the side it started from changes nothing and sends nothing.
    m_checked = hasDragged ? isDraggingTowardsOn : !m_checked;
    reloadLayer();
    if (m_checked != before) p_sendAction();
    hasDragged = false;
    isDraggingTowardsOn = false;
    // With the drag flags cleared, a second reloadLayer() restarts the move from the shown knob,
    // now with the overshooting curve instead of the linear drag curve.
    reloadLayer();
}

void MtgUISWitch::moveLeft() {
    // If the switch is already off or is disabled, nothing changes and nothing is sent.
    if (!isEnabled() || !m_checked) return;
    m_checked = false;
    reloadLayer();
    p_sendAction();
}

void MtgUISWitch::moveRight() {
    if (!isEnabled() || m_checked) return;
    m_checked = true;
    reloadLayer();
    p_sendAction();
}

void MtgUISWitch::keyPressEvent(QKeyEvent* event) {
    // A disabled switch takes no key at all.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left:
            moveLeft();
            break;
        case Qt::Key_Right:
            moveRight();
            break;
        case Qt::Key_Space:
            // Space always flips the value, so it always sends the action.
            m_checked = !m_checked;
            reloadLayer();
            p_sendAction();
            break;
        default:
            // Other keys, such as Tab, go to the base class, which decides whether to accept or
            // ignore them.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void MtgUISWitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const double h = height();
    // The half-pixel inset keeps the 1-wide border inside the widget and on whole pixels.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_trackBorder, 1));
    p.setBrush(m_trackFill);
    p.drawRoundedRect(track, h / 2, h / 2);
    // Knob frames are kept with a lower-left origin and are turned into Qt's top-down coordinates
    // here.
    const QRectF knob = toolbargeo::toTopDown(shownKnobRect(), h);
    const double r = knob.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.3f));  // the knob's drop shadow
    p.drawRoundedRect(knob.translated(0, 1), r, r);
    p.setBrush(switchKnobColor());
    p.drawRoundedRect(knob, r, r);
    // The focus ring is drawn last, 1 pixel inside the edge, over both the track and the knob.
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), h / 2, h / 2);
    }
}
