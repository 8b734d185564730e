#include "ui/LayoutCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QWidget>
#include <cmath>

#include "QuilloViewExtensions.h"

namespace {

QString nameOf(const QWidget* w) {
    if (!w->objectName().isEmpty()) return w->objectName();
    return QString::fromLatin1(w->metaObject()->className());
}

// A control's name with the names of its parents up to the window, so that the report finds it.
QString pathOf(const QWidget* w) {
    QString path = nameOf(w);
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
            path = p->objectName() + QLatin1Char('/') + path;
            break;
        }
    return path;
}

bool isRich(const QLabel* l) {
    return l->textFormat() == Qt::RichText ||
           (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

double plainWidth(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    double widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// What one control shows: its text, the width that text needs and the width it gets, and where it is drawn
// inside the control (for the overlap look). False for a control without text.
struct Shown {
    QString text;
    double needed = 0;
    double room = 0;
    bool elidesOnPurpose = false;
    QRect drawn;  // in the parent's coordinates
};

// Where a one-line label draws a text `needed` wide: by its alignment inside its contents, in its parent's
// coordinates (a wide label with a short text covers only the text).
QRect labelTextRect(const QLabel* l, double needed) {
    const QRect cr = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    const QSize size(int(std::ceil(std::min(needed, double(cr.width())))), cr.height());
    return QStyle::alignedRect(l->layoutDirection(),
                               QStyle::visualAlignment(l->layoutDirection(), l->alignment()), size, cr)
        .translated(l->pos());
}

bool shownText(QWidget* w, Shown& s) {
    s.elidesOnPurpose = w->property("elidesOnPurpose").toBool();
    DrawnText note;
    if (drawnText(w, note)) {
        if (note.text.isEmpty()) return false;
        s.text = note.text;
        s.needed = QFontMetricsF(note.font).horizontalAdvance(note.text);
        s.room = note.room;
        s.elidesOnPurpose = s.elidesOnPurpose || note.elidesOnPurpose;
        s.drawn = w->geometry();
        if (auto* l = qobject_cast<QLabel*>(w)) s.drawn = labelTextRect(l, s.needed);
        return true;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty() || (l->pixmap().isNull() == false)) return false;
        s.text = l->text();
        const QRect cr = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->wordWrap()) {
            // A wrapped text is cut when its lines need more height than the label has.
            s.needed = l->heightForWidth(l->width());
            s.room = l->height();
            s.drawn = l->geometry();
            return true;
        }
        if (isRich(l)) {
            QTextDocument doc;
            doc.setDefaultFont(l->font());
            doc.setDocumentMargin(0);
            doc.setHtml(l->text());
            s.needed = doc.idealWidth();
        } else {
            s.needed = plainWidth(l->font(), l->text());
        }
        s.room = cr.width() - std::max(0, l->indent());
        s.drawn = labelTextRect(l, s.needed);
        return true;
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->currentText().isEmpty()) return false;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.currentText = c->currentText();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        s.text = c->currentText();
        s.needed = QFontMetricsF(c->font()).horizontalAdvance(s.text);
        if (!c->itemIcon(c->currentIndex()).isNull()) s.needed += c->iconSize().width() + 4;
        s.room = field.width();
        s.drawn = c->geometry();
        return true;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        s.drawn = b->geometry();
        if (b->text().isEmpty()) {
            s.text.clear();
            return true;  // an image button: no text, but a control for the overlap look
        }
        s.text = b->text();
        s.text.remove(QLatin1Char('&'));
        s.needed = plainWidth(b->font(), s.text);
        QRect contents = b->rect();
        if (auto* p = qobject_cast<QPushButton*>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(p);
            opt.text = p->text();
            opt.icon = p->icon();
            opt.iconSize = p->iconSize();
            if (p->isFlat()) opt.features |= QStyleOptionButton::Flat;
            contents = p->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, p);
            if (!p->icon().isNull()) s.needed += p->iconSize().width() + 4;
        } else if (auto* cb = qobject_cast<QCheckBox*>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(cb);
            opt.text = cb->text();
            contents = cb->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, cb);
        } else if (auto* rb = qobject_cast<QRadioButton*>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(rb);
            opt.text = rb->text();
            contents = rb->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, rb);
        }
        s.room = contents.width();
        return true;
    }
    return false;
}

bool visibleControl(const QWidget* w) {
    return w->isVisible() && w->width() > 0 && w->height() > 0;
}

// A control found in a window: where it draws, in the window's coordinates and inside every parent's bounds
// (a row scrolled out of its list draws nothing).
struct Placed {
    QWidget* widget = nullptr;
    Shown shown;
    QRect drawn;
};

// Looks at every control under `parent`; `clip` is the part of the window the parent shows.
void checkChildren(QWidget* window, QWidget* parent, const QRect& clip, const QString& windowName,
                   QVector<LayoutProblem>& out, QVector<Placed>& controls) {
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || !visibleControl(w)) continue;
        const QPoint origin = parent == window ? QPoint(0, 0) : parent->mapTo(window, QPoint(0, 0));
        const QRect inner = clip.intersected(w->geometry().translated(origin));
        if (inner.isEmpty()) continue;
        Shown s;
        if (shownText(w, s)) {
            // One pixel of rounding is not a cut.
            if (!s.text.isEmpty() && s.needed > s.room + 1 && !s.elidesOnPurpose) {
                LayoutProblem p;
                p.kind = LayoutProblem::textCut;
                p.window = windowName;
                p.control = pathOf(w);
                p.text = s.text;
                p.needed = int(std::ceil(s.needed));
                p.room = int(std::floor(s.room));
                out.push_back(p);
            }
            controls.push_back({w, s, clip.intersected(s.drawn.translated(origin))});
        }
        checkChildren(window, w, inner, windowName, out, controls);
    }
}

// Two controls of one window drawn over each other, whichever parents they have: a row of buttons in a
// container of its own laid over the buttons beside it covers them as much as a sibling would. A control and
// what it holds (a badge on its button) are not two controls side by side.
void checkOverlaps(const QVector<Placed>& controls, const QString& windowName, QVector<LayoutProblem>& out) {
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            const Placed& a = controls[i];
            const Placed& b = controls[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            const QRect both = a.drawn.intersected(b.drawn);
            if (both.width() < 2 || both.height() < 2) continue;
            LayoutProblem p;
            p.kind = LayoutProblem::overlap;
            p.window = windowName;
            p.control = pathOf(a.widget) + QStringLiteral(" / ") + pathOf(b.widget);
            p.text = a.shown.text + QStringLiteral(" / ") + b.shown.text;
            p.needed = both.width();
            p.room = both.height();
            out.push_back(p);
        }
}

}  // namespace

QString LayoutProblem::describe() const {
    switch (kind) {
        case textCut:
            return QStringLiteral("%1: %2 cuts \"%3\": needs %4 px, gets %5").arg(window, control, text).arg(needed).arg(room);
        case overlap:
            return QStringLiteral("%1: %2 overlap by %3 x %4 px (\"%5\")").arg(window, control).arg(needed).arg(room).arg(text);
        case offScreen:
            return QStringLiteral("%1 lies %2 px off its screen").arg(window).arg(needed);
    }
    return {};
}

QVector<LayoutProblem> layoutProblems(QWidget* window) {
    QVector<LayoutProblem> out;
    if (!window || !window->isVisible()) return out;
    const QString name = nameOf(window);
    // The screen a window belongs on: its parent window's, or its own.
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : window;
    QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // A window furled past the screen's top edge on purpose (the share toolbar, until the pointer comes back)
    // says so with the property "furledToTop".
    if (screen && !(window->windowType() == Qt::ToolTip) && !window->property("furledToTop").toBool()) {
        // A window with a mask shows only its mask (the tips window is a large clear square around its rows).
        const QRect area = screen->geometry();
        const QRect r = window->mask().isEmpty()
                            ? window->frameGeometry()
                            : window->mask().boundingRect().translated(window->geometry().topLeft());
        const int outside = std::max(0, area.left() - r.left()) + std::max(0, r.right() - area.right()) +
                            std::max(0, area.top() - r.top()) + std::max(0, r.bottom() - area.bottom());
        if (outside > 0) {
            LayoutProblem p;
            p.kind = LayoutProblem::offScreen;
            p.window = name;
            p.control = name;
            p.needed = outside;
            out.push_back(p);
        }
    }
    // A title the window manager has to cut (it elides in the middle: "Brelin… eeting").
    if (const int needed = windowTitleWidthNeeded(window); needed > window->frameGeometry().width()) {
        LayoutProblem p;
        p.kind = LayoutProblem::textCut;
        p.window = name;
        p.control = QStringLiteral("window title");
        p.text = window->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName()
                                                 : window->windowTitle();
        p.needed = needed;
        p.room = window->frameGeometry().width();
        out.push_back(p);
    }
    QVector<Placed> controls;
    checkChildren(window, window, window->rect(), name, out, controls);
    checkOverlaps(controls, name, out);
    return out;
}

QVector<LayoutProblem> layoutProblemsOfAllWindows() {
    QVector<LayoutProblem> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Desktop)
            out += layoutProblems(w);
    return out;
}
