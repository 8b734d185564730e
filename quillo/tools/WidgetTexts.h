// Every text the widgets of this process show, and how Qt reads it: the walker of the hostile-text checks
// (quillo_demo's "text-walk", brelinmac's automation and the widget tests use it).
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <vector>

namespace widgettexts {

// Where Qt may read a text: as rich text ("label", "tooltip"), with mnemonics ("action", "title" of group
// boxes and tabs, "button" whose mnemonic becomes its shortcut), or plainly ("item", "window").
struct Shown {
    QString where;  // class and object name of the widget
    QString kind;
    QString text;
    bool rich = false;  // Qt renders the text as HTML
    QString shortcut;   // a button's shortcut (a mnemonic taken from its text)
};

inline void add(std::vector<Shown>& out, const QString& where, const QString& kind, const QString& text,
                bool rich = false, const QString& shortcut = QString()) {
    out.push_back(Shown{where, kind, text, rich, shortcut});
}

inline QString nameOf(const QObject* o) {
    return QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('#') + o->objectName();
}

inline void addActions(const QWidget* w, std::vector<Shown>& out) {
    for (const QAction* a : w->actions()) {
        if (a->isSeparator()) continue;
        if (!a->text().isEmpty())
            add(out, nameOf(w) + QStringLiteral("/action"), QStringLiteral("action"), a->text());
        // An action's own tooltip (not the one made from its text) is shown as a tooltip.
        const QString tip = a->toolTip();
        if (!tip.isEmpty() && Qt::mightBeRichText(tip))
            add(out, nameOf(w) + QStringLiteral("/action"), QStringLiteral("tooltip"), tip, true);
    }
}

// Every widget of the process, shown or hidden (a hidden one is shown later with what it holds now).
inline std::vector<Shown> collect() {
    std::vector<Shown> out;
    for (QWidget* w : QApplication::allWidgets()) {
        const QString where = nameOf(w);
        if (!w->toolTip().isEmpty())
            add(out, where, QStringLiteral("tooltip"), w->toolTip(), Qt::mightBeRichText(w->toolTip()));
        if (w->isWindow() && !w->windowTitle().isEmpty())
            add(out, where, QStringLiteral("window"), w->windowTitle());
        if (auto* l = qobject_cast<QLabel*>(w)) {
            const bool rich = l->textFormat() == Qt::RichText ||
                              (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
            if (!l->text().isEmpty()) add(out, where, QStringLiteral("label"), l->text(), rich);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (!b->text().isEmpty())
                add(out, where, QStringLiteral("button"), b->text(), false, b->shortcut().toString());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (!g->title().isEmpty()) add(out, where, QStringLiteral("title"), g->title());
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                add(out, where, QStringLiteral("title"), t->tabText(i));
                const QString tip = t->tabToolTip(i);
                if (!tip.isEmpty()) add(out, where, QStringLiteral("tooltip"), tip, Qt::mightBeRichText(tip));
            }
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            if (QAbstractItemModel* m = v->model()) {
                for (int r = 0; r < std::min(m->rowCount(), 1000); ++r) {
                    const QModelIndex i = m->index(r, 0);
                    const QString text = i.data(Qt::DisplayRole).toString();
                    if (!text.isEmpty()) add(out, where, QStringLiteral("item"), text);
                    const QString tip = i.data(Qt::ToolTipRole).toString();
                    if (!tip.isEmpty())
                        add(out, where, QStringLiteral("tooltip"), tip, Qt::mightBeRichText(tip));
                }
            }
        }
        if (auto* menu = qobject_cast<QMenu*>(w); menu && !menu->title().isEmpty())
            add(out, where, QStringLiteral("action"), menu->title());
        addActions(w, out);
    }
    return out;
}

// Tags that our own views never show as markup: seen in a text Qt renders as HTML, they come from outside.
inline bool holdsForeignMarkup(const QString& text) {
    for (const char* tag : {"<img", "<h1", "<table", "<style", "<script"})
        if (text.contains(QLatin1String(tag), Qt::CaseInsensitive)) return true;
    return false;
}

// What is wrong with one shown text, given the outside texts (`needles`) that were put into the views;
// empty when nothing is. `seen` counts the needles found shown (raw, mnemonic-escaped or HTML-escaped).
inline QString fault(const Shown& s, const QStringList& needles, std::vector<int>* seen = nullptr) {
    if ((s.kind == QLatin1String("label") || s.kind == QLatin1String("tooltip")) && s.rich &&
        holdsForeignMarkup(s.text))
        return QStringLiteral("rendered as rich text");
    const bool mnemonicPlace = s.kind == QLatin1String("action") || s.kind == QLatin1String("title");
    for (int n = 0; n < needles.size(); ++n) {
        const QString& needle = needles[n];
        QString doubled = needle;
        doubled.replace(u'&', QStringLiteral("&&"));
        const bool raw = s.text.contains(needle);
        const bool escaped = (mnemonicPlace || s.kind == QLatin1String("button")) && needle.contains(u'&')
                                 ? s.text.contains(doubled)
                                 : s.rich && s.text.contains(needle.toHtmlEscaped());
        if (seen && (raw || escaped)) ++(*seen)[size_t(n)];
        if (!raw || escaped) continue;
        if (s.rich && (needle.contains(u'<') || needle.contains(u'&')))
            return QStringLiteral("read as HTML: ") + needle.left(40);
        if (mnemonicPlace && needle.contains(u'&')) return QStringLiteral("single & read as a mnemonic");
        if (s.kind == QLatin1String("button") && needle.contains(u'&') && !s.shortcut.isEmpty())
            return QStringLiteral("a mnemonic shortcut from the name: ") + s.shortcut;
    }
    return QString();
}

// The walk as a JSON answer: {"texts": N, "faults": [{where, kind, why, text}], "seen": [count per needle]}.
inline nlohmann::json walkJson(const QStringList& needles) {
    std::vector<int> seen(size_t(needles.size()), 0);
    nlohmann::json faults = nlohmann::json::array();
    const auto all = collect();
    for (const auto& s : all) {
        const QString why = fault(s, needles, &seen);
        if (why.isEmpty()) continue;
        faults.push_back({{"where", s.where.toStdString()},
                          {"kind", s.kind.toStdString()},
                          {"why", why.toStdString()},
                          {"text", s.text.left(160).toStdString()}});
    }
    return {{"texts", all.size()}, {"faults", faults}, {"seen", seen}};
}

// Shows the tooltip of every visible widget in turn, as resting the pointer on it does; how many showed.
// Widgets deleted by the events run between two tips (a toast's timer, a closed pop-up) are passed over.
inline int showAllTips() {
    int shown = 0;
    const QWidgetList widgets = QApplication::allWidgets();
    const std::vector<QPointer<QWidget>> all(widgets.begin(), widgets.end());
    for (const QPointer<QWidget>& w : all) {
        if (!w || !w->isVisible() || w->toolTip().isEmpty()) continue;
        QToolTip::showText(w->mapToGlobal(w->rect().center()), w->toolTip(), w);
        QCoreApplication::processEvents();
        shown += QToolTip::isVisible() ? 1 : 0;
        QToolTip::hideText();
    }
    return shown;
}

}  // namespace widgettexts
