/*
 * Widget helpers built on Qt dynamic properties and event filters. The background colour and the
 * drawn-text record are each stored in a property on the widget and read back from it. For the
 * title width, the title is measured, and then one filter per window widens the window once, at
 * its first show. The scroll and font helpers have no state.
 */
#include "QuilloViewExtensions.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
// backgroundColor() reads only this property, never the palette, so colours set by other means
// read as white.
constexpr char kBackgroundProperty[] = "quilloBackgroundColor";
}

void setBackgroundColor(QWidget* view, const QColor& color) {
    if (!view) return;
    // Without auto-fill, a plain QWidget does not paint its palette's Window role.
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

QString windowTitleOfMenuItem(const QString& menuText) {
    QString title = menuText.trimmed();
    // The text is trimmed first and only one suffix is removed. For example, "Open ... " becomes
    // "Open ...", then "Open ", then "Open".
    if (title.endsWith(QChar(0x2026)))
        title.chop(1);
    else if (title.endsWith(QLatin1String("...")))
        title.chop(3);
    return title.trimmed();
}

int windowTitleWidthNeeded(const QWidget* window) {
    if (!window || !window->isWindow()) return 0;
    const Qt::WindowType type = window->windowType();
    // Only top-level windows, dialogs and sheets with a frame have a title bar to fit.
    if ((type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet) ||
        window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return 0;
    QString title = window->windowTitle();
    // "[*]" is Qt's placeholder for the modified mark and is not drawn as text.
    title.remove(QLatin1String("[*]"));
    if (title.isEmpty()) title = QGuiApplication::applicationDisplayName();
    // The title bar's font is the window manager's: the application's bold font is as wide or wider. Its
    // icon on the left and three buttons on the right take about 120 pixels with their spacing.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    constexpr int kTitleBarChrome = 120;
    // For example, a title measuring 180.2 pixels gives 181 + 120 = 301.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + kTitleBarChrome;
}

namespace {

// keepWindowTitleWhole() looks for a direct child with this object name, so a window gets at most
// one filter.
const char kTitleRoomName[] = "quilloTitleRoom";

void giveTitleRoom(QWidget* window) {
    const int needed = windowTitleWidthNeeded(window);
    if (needed <= 0) return;
    // With a layout the layout gives the smallest size: it gets an empty item that wide.
    if (QLayout* layout = window->layout()) {
        const QMargins m = layout->contentsMargins();
        // The layout adds its own left and right margins. With 301 needed and 9-pixel margins, the
        // spacer is 283 wide; max() keeps it from going negative.
        auto* room = new QSpacerItem(std::max(0, needed - m.left() - m.right()), 0, QSizePolicy::Fixed,
                                     QSizePolicy::Minimum);
        if (auto* grid = qobject_cast<QGridLayout*>(layout))
            grid->addItem(room, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        else
            layout->addItem(room);
        // Recomputes the layout's minimum size now, before the resize below reads the width.
        layout->activate();
    } else if (window->minimumWidth() < needed) {
        window->setMinimumWidth(needed);
    }
    // Only widens the window; the height is kept.
    if (window->width() < needed) window->resize(needed, window->height());
}

// Gives a window the width of its title when it is shown: a dialog builds its layout as late as that (an
// input dialog), and a message box fixes its size from its layout then.
class TitleRoom : public QObject {
public:
    // Parented to the window, so it is deleted with it.
    explicit TitleRoom(QWidget* window) : QObject(window) {
        setObjectName(QString::fromLatin1(kTitleRoomName));
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) give(static_cast<QWidget*>(watched));
        // Returning false lets the Show event reach the window.
        return false;
    }
    void give(QWidget* window) {
        // Only the first show counts: each call would add another spacer.
        if (m_given) return;
        m_given = true;
        giveTitleRoom(window);
    }

private:
    bool m_given = false;
};

}  // namespace

void keepWindowTitleWhole(QWidget* window) {
    if (!window || !window->isWindow() ||
        window->findChild<QObject*>(QString::fromLatin1(kTitleRoomName), Qt::FindDirectChildrenOnly))
        return;
    auto* room = new TitleRoom(window);
    // A window that is already visible has had its Show event, so the room is given now.
    if (window->isVisible()) room->give(window);
}

void scrollToTop(QAbstractScrollArea* scrollView) {
    if (!scrollView) return;
    if (auto* area = qobject_cast<QScrollArea*>(scrollView); area && !area->widget()) return;
    // Out-of-range values are clamped by the scroll bars, so a short content simply stays at its top.
    scrollView->verticalScrollBar()->setValue(scrollView->verticalScrollBar()->minimum());
    scrollView->horizontalScrollBar()->setValue(scrollView->horizontalScrollBar()->minimum());
}

int systemFontPixels(double size) {
    // NaN or infinity gives the default 12 pixels.
    if (!std::isfinite(size)) return 12;
    // Sizes are capped at 1000 points, scaled by 12/13, rounded and kept at least 1. For example,
    // 13 gives 12, 26 gives 24, 0 gives 1 and 1000 gives 923.
    return std::max(1, int(std::lround(std::min(size, 1000.0) * 12.0 / 13.0)));
}

QFont systemFontOfSize(double size, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(systemFontPixels(size));
    f.setWeight(weight);
    return f;
}

namespace {
constexpr char kDrawnTextProperty[] = "quilloDrawnText";
}

void noteDrawnText(QWidget* view, const QString& text, const QFont& font, double room, bool elidesOnPurpose) {
    if (!view) return;
    QVariantMap m;
    m.insert(QStringLiteral("text"), text);
    m.insert(QStringLiteral("font"), font);
    m.insert(QStringLiteral("room"), room);
    m.insert(QStringLiteral("elides"), elidesOnPurpose);
    const QVariant value(m);
    // Setting a dynamic property sends a change event, so an unchanged record is not set again.
    if (view->property(kDrawnTextProperty) != value) view->setProperty(kDrawnTextProperty, value);
}

bool drawnText(const QWidget* view, DrawnText& out) {
    if (!view) return false;
    const QVariant v = view->property(kDrawnTextProperty);
    if (!v.isValid()) return false;
    // Missing keys read as empty text, a default font, 0 and false.
    const QVariantMap m = v.toMap();
    out.text = m.value(QStringLiteral("text")).toString();
    out.font = m.value(QStringLiteral("font")).value<QFont>();
    out.room = m.value(QStringLiteral("room")).toDouble();
    out.elidesOnPurpose = m.value(QStringLiteral("elides")).toBool();
    return true;
}
