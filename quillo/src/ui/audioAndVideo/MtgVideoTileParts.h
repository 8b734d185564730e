// The small views a video tile is built from: the loading ring (CircleView), the audio icon that doubles as a
// level meter (MtgNSVideoImageView) and the name's button (MtgUICustomButton). Main thread only.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QStaticText>
#include <QRectF>
#include <QWidget>

#include "QuilloClock.h"

// A grey circle with a white arc on it, turning while started. It draws nothing until started.
class CircleView : public QWidget {
public:
    explicit CircleView(QWidget* parent = nullptr);
    ~CircleView() override;

    // With a parent and not yet started: started (drawn and turning).
    void startAnimation();
    // When started: stopped and taken out of its parent.
    void stopAnimation();
    bool isStartAnimate() const { return _isStartAnimate; }
    double radius() const;
    // The current rotation in radians (2π at the start of a turn down to 0 at its end).
    double angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void p_step();
    bool _isStartAnimate = false;
    double _angle = 0;
    qint64 _startedMs = 0;
    QuilloTimer _turn;
};

// An image view that can draw a cover image over its own image, clipped at the audio level, so that the icon
// works as a level meter.
class MtgNSVideoImageView : public QWidget {
public:
    explicit MtgNSVideoImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image, const QString& name);
    const QString& imageName() const { return _imageName; }
    bool isWave = false;
    QPixmap coverImage;
    float level = 0;
    // The ellipse the cover is drawn in, in the view's own coordinates (y down), and its bottom-left y.
    QRectF coverClipRect() const;
    double coverClipY() const;
    QSize sizeHint() const override { return _image.isNull() ? QSize(14, 20) : _image.deviceIndependentSize().toSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _image;
    QString _imageName;
};

// The name's button: plain text, cut with an ellipsis at its end when it does not fit.
class MtgUICustomButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QColor titleColor = Qt::white;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The name as last cut and laid out: the pill is painted again with every frame of the video under it.
    QString _shownFor;
    int _shownWidth = -1;
    QFont _shownFont;
    QStaticText _shown;
};

// An image of the library's resources by name ("ovui_..."); an empty image when there is none.
QPixmap quilloImage(const QString& name);
