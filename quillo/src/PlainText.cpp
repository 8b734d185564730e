/*
 * Shows outside text in Qt widgets exactly as written. Labels are switched to plain-text format.
 * Tooltips become an HTML-escaped rich-text paragraph. Every place that reads mnemonics gets its
 * ampersands doubled through mnemonicEscaped. textFromUtf8 decodes wire bytes all or nothing.
 */
#include "PlainText.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QStringDecoder>
#include <QTabWidget>
#include <QWidget>

namespace quillo {

void setPlainText(QLabel* label, const QString& text) {
    if (!label) return;
    // Forcing Qt::PlainText turns off the label's automatic rich-text detection, so a text that
    // begins like HTML shows as characters, not markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

QString plainToolTip(const QString& text) {
    // A null text, not an empty paragraph, is returned so the widget ends up with no tooltip at
    // all.
    if (text.isEmpty()) return QString();
    // A paragraph of escaped text is rich text to Qt whatever it holds, and shows the characters as written
    // (`white-space: pre-wrap` keeps runs of blanks and line breaks, long lines still wrap).
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(plainToolTip(text));
}

void setPlainToolTip(QAction* action, const QString& text) {
    if (action) action->setToolTip(plainToolTip(text));
}

QString mnemonicEscaped(const QString& text) {
    // For example, "R&D" becomes "R&&D", which Qt shows as R&D with no underlined key. Text
    // without '&', and null text, come back unchanged.
    if (text.isNull() || !text.contains(u'&')) return text;
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

void setPlainText(QAction* action, const QString& text) {
    if (action) action->setText(mnemonicEscaped(text));
}

void setPlainText(QAbstractButton* button, const QString& text) {
    if (button) button->setText(mnemonicEscaped(text));
}

void setPlainTitle(QGroupBox* box, const QString& text) {
    if (box) box->setTitle(mnemonicEscaped(text));
}

void setPlainTabText(QTabWidget* tabs, int index, const QString& text) {
    if (tabs) tabs->setTabText(index, mnemonicEscaped(text));
}

QAction* addPlainAction(QMenu* menu, const QString& text) {
    return menu ? menu->addAction(mnemonicEscaped(text)) : nullptr;
}

QString textFromUtf8(QByteArrayView bytes) {
    if (bytes.isEmpty()) return QStringLiteral("");
    // Stateless keeps nothing between calls, so a multibyte sequence cut off at the end of `bytes`
    // counts as bad input rather than being held for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) return QString();
    return out;
}

}  // namespace quillo
