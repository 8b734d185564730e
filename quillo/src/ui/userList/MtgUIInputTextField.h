// The participant list's one-line text fields: MtgUIInputTextField (a line edit whose presses an owner may
// take over with a closure; without one the press edits as usual) and MtgUISearchField (the same without
// the closure; its clear button leaves the text alone). textCentringInset() is the vertical inset that puts
// one line of a font in the middle of a field. Main thread only.
#pragma once

#include <QLineEdit>
#include <functional>

// The inset of the text rectangle for a field `fieldHeight` high and a font whose bounding height is
// `fontHeight`: floor((H - ceil(B)) / 2) in single precision; negative when the font is taller.
double textCentringInset(double fieldHeight, double fontHeight);

class MtgUIInputTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit MtgUIInputTextField(QWidget* parent = nullptr);
    // Run instead of the line edit's own handling of a press, when set.
    std::function<void()> textFieldMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class MtgUISearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit MtgUISearchField(QWidget* parent = nullptr);
    // The clear button's action: changes nothing.
    void clearSearch() {}
};
