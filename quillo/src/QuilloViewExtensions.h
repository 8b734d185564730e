// Two small helpers every view of the application and the library may use: a background colour that any
// widget carries, and scrolling a scroll area back to its top.
#pragma once

#include <QColor>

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
