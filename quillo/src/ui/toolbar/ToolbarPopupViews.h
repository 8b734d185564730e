// The toolbar's network level icons and their summary panel, and the volume pop-up of the loudspeaker
// button. They only show what they are given and report the pointer through closures; the toolbar module
// makes them, feeds them and decides when the panels come and go. Made in code, main thread only.
#pragma once

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QSlider;

// Takes a panel out of the view it is shown in (it stays alive for its owner to show again).
void removeFromSuperview(QWidget* view);

// The send ("up") or receive ("down") quality icon: the level's image with the rate across its lower edge.
class MtgUIShowNetWorkLevelView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIShowNetWorkLevelView(QWidget* parent = nullptr);
    ~MtgUIShowNetWorkLevelView() override;

    std::optional<bool> isUpNet;         // set by the owner right after construction
    std::optional<qint64> netValue = 0;  // 0-5 (clamped when drawn)
    std::optional<QString> netTextString = QStringLiteral("0kb");
    bool tracArea = false;                     // hover tracking is on
    std::function<void(bool)> trackAreaBlock;  // true on enter, false on exit
    QList<QPixmap> netUpImageArray;
    QList<QPixmap> netDownImageArray;

    void addTrackArea();
    // The image name drawn for the current values (empty while the direction is unset).
    QString shownImageName() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The summary text with a line spacing of its own.
class MtgUINetWorkTextLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    double lineSpacing = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The network summary shown while the pointer rests on a level icon, with a button to the details.
class MtgUIShowAbstractNetWorkInfoView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIShowAbstractNetWorkInfoView(QWidget* parent = nullptr);

    bool isMouseEnter = false;
    std::function<void()> showDetailNetInfoBlock;
    QPointer<MtgUINetWorkTextLabel> netWorkShowText;

    void setNetWorkText(const QString& text);
    void p_showMoreInfo();
    QPushButton* detailButton() const { return m_button; }
    // Lays the text and the button out for the current size (also on every resize).
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPushButton* m_button = nullptr;
};

// The loudspeaker's volume pop-up: a vertical slider 0-100 with the value under it. The user's moves go
// first to the closure, then to the whole library as "onVolumeChange"; updateVolume() moves it silently.
class MtgUIVoiceShowView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIVoiceShowView(QWidget* parent = nullptr);

    bool isMouseEnter = false;
    std::optional<qint32> sliderValue = 0;
    std::function<void(QSlider*, std::optional<qint32>)> slideChangedClosure;
    QPointer<QSlider> _voiceSlider;
    QPointer<QLabel> _slideTextField;

    void updateVolume(qint32 volume);
    void p_slideChangedWithSlider(QSlider* slider);
    // Lays the slider and the text out for the current size (also on every resize).
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_updating = false;
};
