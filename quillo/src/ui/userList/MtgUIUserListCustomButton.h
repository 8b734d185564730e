// The participant list's own push button: a centred title (and a small image 50 points left of the centre
// line) that can report the pointer entering, leaving and pressing it to its owner's closure. The list uses
// one, the "ask permission" button at the bottom of the list window. Main thread only.
#pragma once

#include <QPushButton>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

class MtgUIUserListCustomButton : public QPushButton {
    Q_OBJECT
public:
    enum class BUTTONSTATUS : int { ENTERED = 200, EXITED = 400, DOWN = 401 };
    static std::optional<BUTTONSTATUS> statusFromRawValue(int raw);

    explicit MtgUIUserListCustomButton(QWidget* parent = nullptr);

    // While true, entering and leaving are not reported (a press still is).
    bool selected = false;
    // The hover tracking: off until the owner turns it on; while on, it follows the button's bounds.
    bool tracArea = false;
    std::function<void(BUTTONSTATUS)> trackAreaBlock;

    // Cell geometry for bounds W x H (origin not added): a 15 x 15 image centred vertically whose left edge
    // is 50 left of the centre line; the title centred both ways at its natural size T x U.
    static QRectF imageRectForBounds(double w, double h);
    static QRectF titleRectForBounds(double w, double h, QSizeF titleSize);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
