// The library's icon buttons: MtgUIButton (hover closure, dark cover, microphone-level wave, request-pending
// dots) and the title button MtgTitleButton that shares its decorations, plus the dots' view and the title
// colour helper. Everything here is made in code and lives on the main thread.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

#include "toolbar/ToolbarGeometry.h"

class QAbstractButton;

// Recolours a button's title, keeping its font (every state; a disabled MtgUIButton or MtgTitleButton
// still draws its title in the placeholder colour).
void setTitleColor(QAbstractButton* button, const QColor& color);
// The colour a title was last given with setTitleColor (the palette's button text otherwise).
QColor titleColorOf(const QAbstractButton* button);

// Three dots on a 20 x 4 (or 4 x 20) bar; while running, the bright dot steps along every 0.3 s. All running
// views step together on one shared ticker of the meeting clock.
class ReqAnimationView : public QWidget {
    Q_OBJECT
public:
    explicit ReqAnimationView(QWidget* parent = nullptr);
    ~ReqAnimationView() override;

    QList<QColor> colorArray;  // the fill of dot 0, 1 and 2
    ReqOrigin reqOrigin = ReqOrigin::left;
    int circleIndex = 0;

    // Joins the shared ticker (again: still once). Hides QObject::startTimer(int) on purpose.
    void startTimer();
    // One step: the lit dot dims, the next one lights.
    void startAnimations();
    // Leaves the ticker and the button.
    void removeFromSuperview();
    // The button it is placed on while shown, else null.
    QWidget* superview() const { return m_attached ? parentWidget() : nullptr; }
    bool isRunning() const;
    // Places the view on `button` (shown, on top); used by the buttons' start.
    void attachTo(QWidget* button);

    // Views on the shared ticker, and whether the ticker runs (tests).
    static int runningViewCount();
    static bool tickerIsActive();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_attached = false;
};

// What MtgUIButton and MtgTitleButton share: the owner's flags, the dark cover, the level wave, the
// hover closure and the images by name.
class MtgButtonBase : public QPushButton {
    Q_OBJECT
public:
    explicit MtgButtonBase(QWidget* parent = nullptr);
    ~MtgButtonBase() override;

    ReqAnimationView* _reqAnimationView = nullptr;  // made with the button, reused by every start
    bool isVolatility = false;                      // draw the microphone-level wave
    bool isHideCover = false;                       // the cover is fully transparent
    std::optional<qint64> volumnNum = 0;            // recording level the wave follows
    std::optional<QPixmap> volatiLityImage;         // the wave image, loaded on first use
    bool selected = false;                          // kept for the owner; never read here
    bool needsOverLayer = false;                    // draw the dark cover
    bool tracArea = false;                          // hover tracking is on
    std::function<void(bool)> trackAreaBlock;       // hover: true on enter, false on exit

    // Switches hover tracking on.
    virtual void addTrackArea();
    // Asks for a redraw (the flags above do not redraw by themselves).
    void setNeedsDisplay(bool needs) {
        if (needs) update();
    }

    // Images of the library's bundle by name (an unknown name shows no image but is kept).
    void setImageNamed(const QString& name);
    void setAlternateImageNamed(const QString& name);
    const QString& imageName() const { return m_imageName; }
    const QString& alternateImageName() const { return m_alternateName; }
    bool hasImage() const { return !m_image.isNull() || !m_imageName.isEmpty(); }
    // Hover highlight (an enabled button with an image, while the pointer is over it).
    bool isHighlighted() const { return m_highlighted; }

    // A filled, rounded background behind the content (the layer background of the original look).
    void setLayerBackground(const QColor& color, double cornerRadius);
    QColor layerBackground() const { return m_background; }
    // 1: scale to fill (axes independently); 3: proportionally, up or down.
    void setImageScaling(int scaling) { m_imageScaling = scaling; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Draws the cover and the wave over what the subclass drew.
    void paintDecorations(QPainter& painter);
    void paintBackground(QPainter& painter);
    // The image for the current state (the alternate one while highlighted or pressed, when there is one).
    QPixmap currentImage() const;
    void drawImage(QPainter& painter, const QRectF& rect, const QPixmap& image) const;
    QColor titleColorForState() const;

private:
    QString m_imageName, m_alternateName;
    QPixmap m_image, m_alternate;
    bool m_highlighted = false;
    QColor m_background = Qt::transparent;
    double m_cornerRadius = 0;
    int m_imageScaling = 1;
};

// The icon button of the toolbar, the floating share toolbar, the participant rows and the panels.
class MtgUIButton : public MtgButtonBase {
    Q_OBJECT
public:
    explicit MtgUIButton(QWidget* parent = nullptr);
    // The small image-only button (the share set-up arrow).
    static MtgUIButton* buttonWithImage(const QString& imageName, QWidget* parent = nullptr);

    // Shows the request-pending dots at `origin` and starts them; the centre positions switch the cover on.
    virtual void startReqAnimation(ReqOrigin origin);
    // Stops them as the owners do: cover off, dots removed (a redraw follows).
    void stopReqAnimation();

    // 3: the image right of the title; anything else: the image fills the button, the title over it.
    void setImagePosition(int position) { m_imagePosition = position; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_imagePosition = 0;
};

// The toolbar's button with its icon above a short title.
class MtgTitleButton : public MtgButtonBase {
    Q_OBJECT
public:
    explicit MtgTitleButton(QWidget* parent = nullptr);
    // The title of a disabled title button (the secondary label colour on the dark bars it is used on).
    static QColor disabledTitleColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};
