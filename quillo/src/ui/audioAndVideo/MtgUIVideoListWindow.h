// The floating video list: its window controller (the frameless "videoListWindow" that reports the mouse
// entering and leaving, moves by its background and is resized by its lower-left corner in the one mode), its
// top bar of mode and paging buttons, and the audio-only placeholder of the video area. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/FloatingWindow.h"
#include "ui/audioAndVideo/MtgVideoListGeometry.h"

class MtgUIButton;

// The meeting's detached state: the meeting window in full screen, or the local user sharing the screen. The
// floating video windows then stand alone (the now-speaking strip on the video list) instead of following the
// meeting window.
bool videoAreaDetached();

// The bar over the list: hide, one and normal at the left, up and down at the right, 16 x 16 at y 7.
class MtgUIVideoListTopBar : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIVideoListTopBar(const QRect& frame = {}, QWidget* parent = nullptr);
    ~MtgUIVideoListTopBar() override;

    // Selects hide, one or normal (0-2); any other value changes nothing.
    void setSelectedType(int type);
    void setHideButtonVisible(bool visible);
    // Only while the bar is in a view: takes it and its buttons out.
    void removeTopBar();
    void setUpDownEnabled(bool up, bool down);
    // Makes the five buttons in `container` (its current width places up and down).
    void createButtons(QWidget* container);
    void layoutRightButtons();
    void onBtnClickWithSender(MtgUIButton* sender);

    const std::vector<MtgUIButton*>& buttons() const { return btnArr; }
    // The image a button shows for its state (for the views' tests).
    static QString imageFor(int tag, bool hovered, bool onOrEnabled);

    std::function<void(videolist::VideoListBtnType)> closure;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void p_restImage(MtgUIButton* b);
    std::vector<MtgUIButton*> btnArr;
};

// The window of the list. Moves by its background; in the one mode its width is bounded to 256-549 and its
// height follows (the size is stored in "videoListOneFrame").
class MtgUIVideoListWindowController : public FloatingWindow {
    Q_OBJECT
public:
    MtgUIVideoListWindowController();
    ~MtgUIVideoListWindowController() override;

    double oldWidth = 0;
    double oldHeight = 0;
    std::function<void(bool)> trackAreaClosure;
    // Set by the module: whether the one mode is on (resizable) and the now-speaking strip is shown.
    bool resizable = false;
    bool speakerShown = false;
    // Hears the window's size after the user resized it (bounded already).
    std::function<void(const QSize&)> userResized;
    std::function<void()> userMoved;
    // The module's own placing: neither a user's resize nor a user's move.
    void placeFrame(const QRect& frame);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _fixing = false;
    // Where the left button went down on the background, until it is up or the window manager took the drag.
    std::optional<QPoint> _pressAt;
};

// The placeholder over the whole video area in audio-only mode: icon, text and the exit button. A right
// click on it goes nowhere.
class MtgUIAudioOnlyView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIAudioOnlyView(QWidget* parent = nullptr);
    MtgUIButton* exitButton() const { return _button; }
    std::function<void()> onExit;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* _label = nullptr;
    QWidget* _icon = nullptr;
    MtgUIButton* _button = nullptr;
};
