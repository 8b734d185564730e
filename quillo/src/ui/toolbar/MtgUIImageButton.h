// A selectable text button with a small icon on its left (settings tabs, meeting-information and sorting
// rows): no background, a dark rounded one while hovered, a blue one with a white title while selected.
// Clicks reach the closure as BUTTONSTATUS::DOWN. Made in code, main thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <functional>

#include "toolbar/ToolbarGeometry.h"

class MtgUIImageButton : public QPushButton {
    Q_OBJECT
public:
    explicit MtgUIImageButton(QWidget* parent = nullptr);

    bool _selected = false;
    bool tracArea = false;                            // hover tracking is on
    std::function<void(BUTTONSTATUS)> trackAreaBlock;  // click callback; also enables the hover look

    void setSelected(bool selected);
    void addTrackArea();

    void setImageNamed(const QString& name);
    const QString& imageName() const { return m_imageName; }
    // The look (tests and owners): background colour and corner radius of the rounded background.
    QColor backgroundColor() const { return m_background; }
    double cornerRadius() const { return m_cornerRadius; }
    bool isHighlighted() const { return m_highlighted; }

    static QColor selectedBackgroundColor();  // 0, 95/255, 1
    static QColor hoverBackgroundColor();     // 70/255, 75/255, 89/255, 0.7
    static QColor labelColor();               // the title when not selected

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void p_setLook(const QColor& background, double radius, const QColor& title);

    QString m_imageName;
    QPixmap m_image;
    QColor m_background = Qt::transparent;
    double m_cornerRadius = 0;
    bool m_highlighted = false;
    bool m_pressed = false;
};
