#include "QuilloViewExtensions.h"

#include <QAbstractScrollArea>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>

namespace {
constexpr char kBackgroundProperty[] = "quilloBackgroundColor";
}

void setBackgroundColor(QWidget* view, const QColor& color) {
    if (!view) return;
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    view->setProperty(kBackgroundProperty, QVariant::fromValue(color));
}

QColor backgroundColor(const QWidget* view) {
    if (!view) return QColor(Qt::white);
    const QVariant stored = view->property(kBackgroundProperty);
    if (!stored.isValid() || !stored.canConvert<QColor>()) return QColor(Qt::white);
    return stored.value<QColor>();
}

void scrollToTop(QAbstractScrollArea* scrollView) {
    if (!scrollView) return;
    if (auto* area = qobject_cast<QScrollArea*>(scrollView); area && !area->widget()) return;
    // Out-of-range values are clamped by the scroll bars, so a short content simply stays at its top.
    scrollView->verticalScrollBar()->setValue(scrollView->verticalScrollBar()->minimum());
    scrollView->horizontalScrollBar()->setValue(scrollView->horizontalScrollBar()->minimum());
}
