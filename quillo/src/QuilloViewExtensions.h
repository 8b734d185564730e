// Small helpers every view of the application and the library may use: a background colour that any
// widget carries, and scrolling a scroll area back to its top.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;
class QAbstractScrollArea;

// Paints `color` behind the widget (the widget fills its background from then on). A clear colour is kept
// as clear. Nothing happens for a null widget.
void setBackgroundColor(QWidget* view, const QColor& color);
// The colour last given with setBackgroundColor(); white for a widget that was never given one (also when
// it fills its background by other means) and for a null widget.
QColor backgroundColor(const QWidget* view);
// Shows the top-left of the content. A QScrollArea without a content widget is left alone.
void scrollToTop(QAbstractScrollArea* scrollView);

// A menu item's text as the title of the window it opens: without the "…" (or "...") that says a window
// follows.
QString windowTitleOfMenuItem(const QString& menuText);
// The width a window with a title bar needs for its title whole beside the window manager's icon and
// buttons (the application's name for a window without a title of its own); 0 for a window without a title
// bar (frameless, pop-ups, tool tips).
int windowTitleWidthNeeded(const QWidget* window);
// Makes a dialog at least that wide from the moment it is shown (one with a layout through its layout, which
// sizes it). Called before the first show.
void keepWindowTitleWhole(QWidget* window);

// The system font at `size` points of our layouts, as pixels. The layouts are measured in points of one
// pixel each, for a system font of 13 points whose letters are narrower than the Linux sans fonts: one scale,
// 12/13, turns every size into pixels so that 13 points is the 12-pixel default font of X11 and each text
// keeps the room it was laid out for. (Qt's own points would be a third larger on a 96-per-inch screen.)
QFont systemFontOfSize(double size, QFont::Weight weight = QFont::Normal);
// The pixel size systemFontOfSize() gives for `size` points (at least 1).
int systemFontPixels(double size);

// A widget that paints one line of text itself tells what it drew: the text before any eliding, the font,
// the width the text had, and whether cutting it there with "…" is meant (a participant's name, which can be
// any length). The layout check of quillo_demo reads it back; a widget never told reads as none.
struct DrawnText {
    QString text;
    QFont font;
    double room = 0;
    bool elidesOnPurpose = false;
};
void noteDrawnText(QWidget* view, const QString& text, const QFont& font, double room, bool elidesOnPurpose = false);
bool drawnText(const QWidget* view, DrawnText& out);
