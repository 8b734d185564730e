/*
 * Implements the participant list's frameless line edits and the single-precision centring inset.
 */
#include "ui/userList/MtgUIInputTextField.h"

#include <QMouseEvent>
#include <cmath>

double textCentringInset(double fieldHeight, double fontHeight) {
    const float h = float(fieldHeight);
    // Example: H = 31 and B = 17.2 give floor((31 - 18) / 2) = 6; H = 10 and B = 13 give -2.
    const float b = std::ceil(float(fontHeight));
    return double(std::floor((h - b) * 0.5f));
}

MtgUIInputTextField::MtgUIInputTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void MtgUIInputTextField::mousePressEvent(QMouseEvent* event) {
    if (textFieldMouseDown) {
        textFieldMouseDown();
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

MtgUISearchField::MtgUISearchField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}
