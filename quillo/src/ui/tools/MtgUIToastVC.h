// The toasts of the toolbar: a dark box with one centred label (MtgUIToastVC), shown in a popover placed
// beside a caller's rectangle (ToastPopover). Main thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QLabel;

// The toast's content: its root view is the popover's content, `tipLabel` its only label.
class MtgUIToastVC : public QWidget {
public:
    static constexpr int kViewHeight = 74;  // the hands-up popover's height (its label fits below the centre)

    explicit MtgUIToastVC(QWidget* parent = nullptr);

    QLabel* tipLabel = nullptr;
    // Lays the label out: at most `maxWidth` wide, `height` high, centred, its centre `dy` below the view's.
    void layoutLabel(int maxWidth, int height, int dy);
    // The label's width for its text (as "size to fit").
    int fittingLabelWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_maxWidth = 400, m_height = 54, m_dy = 10;
};

// Where a popover goes for an anchor rectangle (global coordinates, y downwards): `below` puts its top at
// the rectangle's bottom, else its bottom at the rectangle's top; centred horizontally on the rectangle.
QRect toastFrame(const QRect& anchor, const QSize& size, bool below);

// A popover: a top-level window holding one toast. `transient` ones close when the user clicks elsewhere
// (a Qt::Popup); the others take neither focus nor input and close only when told.
class ToastPopover : public QWidget {
public:
    ToastPopover(MtgUIToastVC* content, bool transient, const QString& objectName);

    MtgUIToastVC* contentViewController() const { return m_content; }
    void setContentSize(const QSize& size);
    QSize contentSize() const { return size(); }
    // Shows (or moves) the popover beside `rect` of `view` (`below`: under it, else above it).
    void showRelativeTo(const QRect& rect, QWidget* view, bool below);
    void showRelativeToGlobal(const QRect& globalRect, bool below);
    bool isShown() const { return isVisible(); }

private:
    MtgUIToastVC* m_content;
};
