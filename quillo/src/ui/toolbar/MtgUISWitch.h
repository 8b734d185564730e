// The library's on/off switch: a pill-shaped track with a white knob that slides left (off) or right (on).
// The user toggles it by clicking, dragging the knob, the left and right arrow keys and the space bar; each
// change the user makes is sent once through the action. Owners set the value with setChecked() (which
// redraws and sends nothing). A disabled switch draws at half opacity and ignores mouse and keyboard alike.
// Main thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <functional>

class QVariantAnimation;

class MtgUISWitch : public QWidget {
    Q_OBJECT
public:
    explicit MtgUISWitch(QWidget* parent = nullptr);
    ~MtgUISWitch() override;

    // The value: true is on (knob right). Setting it brings the look along (animated) and sends nothing.
    bool checked() const { return m_checked; }
    void setChecked(bool on);

    QColor tintColor;            // track fill and border when on
    QColor disabledBorderColor;  // track border when off
    bool isActive = false;       // the mouse button is down on the switch
    bool hasDragged = false;     // the current press has moved the mouse
    bool isDraggingTowardsOn = false;

    // The user's changes; none set: changes still show, nothing is sent.
    void setAction(std::function<void(MtgUISWitch*)> action) { m_action = std::move(action); }

    // Brings the look to the value, the drag state and the enabled state over 0.4 s (an overshooting
    // curve unless dragging).
    void reloadLayer();
    // Re-lays the knob at once (frame changes).
    void reloadLayerSize();
    // The knob's frame for the current state, lower-left origin.
    QRectF knobRect() const;

    void moveLeft();
    void moveRight();

    // The look as it stands (tests): the knob's frame on screen (lower-left origin), the opacity, the fill.
    QRectF shownKnobRect() const { return isAnimating() ? m_knob : knobRect(); }
    double shownOpacity() const { return m_opacity; }
    QColor shownTrackColor() const { return m_trackFill; }
    bool isAnimating() const;

    static QColor switchKnobColor();
    static QColor switchDefaultDisabledBorderColor();
    static QColor switchOffColor();
    static QColor switchDefaultTintColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool p_onSide() const { return hasDragged ? isDraggingTowardsOn : m_checked; }
    void p_sendAction();
    void p_announce();

    bool m_checked = false;
    std::function<void(MtgUISWitch*)> m_action;
    QVariantAnimation* m_animation = nullptr;
    // Shown look and the animation's end points.
    QRectF m_knob, m_knobFrom, m_knobTo;
    QColor m_trackFill, m_trackBorder, m_fillFrom, m_fillTo, m_borderFrom, m_borderTo;
    double m_opacity = 1, m_opacityFrom = 1, m_opacityTo = 1;
};
