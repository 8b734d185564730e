// A look over the windows on screen for the faults a person sees first: a label or button whose text is
// wider than the room it gets (and is not a name cut with "…" on purpose), two controls of a window drawn
// over each other (whatever containers hold them), a window lying off its screen. quillo_demo and the
// application's automation report it. Main thread only.
#pragma once

#include <QString>
#include <QVector>

class QWidget;

struct LayoutProblem {
    enum Kind { textCut, overlap, offScreen };
    Kind kind = textCut;
    QString window;   // the top-level window's object name (its class when it has none)
    QString control;  // the control's object name or class; for an overlap both, joined by " / "
    QString text;     // the text concerned
    int needed = 0;   // text: width it needs; overlap: overlapping width; off screen: pixels outside
    int room = 0;     // text: width it gets; overlap: overlapping height; off screen: 0
    QString describe() const;
};

// The problems of one window and of every visible control inside it.
QVector<LayoutProblem> layoutProblems(QWidget* window);
// The problems of every visible top-level window of the application.
QVector<LayoutProblem> layoutProblemsOfAllWindows();
