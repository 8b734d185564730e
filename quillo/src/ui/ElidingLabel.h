// A one-line label for a text of any length, a participant's name above all: it keeps the whole text (its
// text(), size hint and tool tips see all of it) and draws what fits, ending in "…" where it is cut. Plain
// text only. Main thread only.
#pragma once

#include <QLabel>

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    // The text as drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
