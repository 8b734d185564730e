// The push button of the meeting information views and the dialogs: it highlights while the pointer is
// over it, once its hover tracking was added (addTrackArea(), called after the button has its parent) and
// only while it is enabled. Also the one-line tip popover that points at the pointer. Main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QLabel;

class MtgMeetingInfoButton : public QPushButton {
public:
    explicit MtgMeetingInfoButton(QWidget* parent = nullptr);
    explicit MtgMeetingInfoButton(const QString& title, QWidget* parent = nullptr);

    // Gives the button its hover tracking; without it the button never highlights.
    void addTrackArea();
    bool hasTrackArea() const { return m_tracked; }
    bool isHighlighted() const { return m_highlighted; }

    // The action code its owner dispatches on (the host rows' 105 to 108).
    int tag = 0;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void p_setHighlighted(bool on);
    bool m_tracked = false;
    bool m_highlighted = false;
};

// One line of tip text in a popup under the pointer; it closes when the user clicks elsewhere. A popup is a
// window of its own: `owner` (the view that asked for it) only keeps its lifetime.
class MtgUIMeetingInfoPopoverVC : public QWidget {
public:
    explicit MtgUIMeetingInfoPopoverVC(QWidget* owner = nullptr);
    ~MtgUIMeetingInfoPopoverVC() override;

    // Shows `text` in `color` next to the pointer; `ofView` is the clicked view (its screen is used).
    void showPopover(const QString& text, QWidget* ofView, const QColor& color);
    // Closes the popup when it is shown; otherwise nothing.
    void dismissPopover();
    QLabel* tipLabel() const { return m_tipLabel; }

private:
    void p_setupTipLabel();
    QPointer<QLabel> m_tipLabel;
};
