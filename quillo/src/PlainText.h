// One way to put text from outside (participants' names, meeting topics, server and page messages) into a
// widget: it is shown exactly as written, never read as HTML, a link or a keyboard mnemonic.
//
// Qt reads a tooltip, and a label left in Qt::AutoText, as rich text when it looks like HTML: an <img> there
// loads a local file (a FIFO blocks the window, /dev/zero eats all memory), a heading or a table takes over
// the view. Menus, buttons, actions, tab titles and group boxes take a single `&` as a mnemonic mark.
#pragma once

#include <QByteArrayView>
#include <QString>

class QAbstractButton;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QTabWidget;
class QWidget;

namespace quillo {

// A label in plain-text format showing `text` (null shows nothing). Labels that show outside text use these.
void setPlainText(QLabel* label, const QString& text);
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// The tooltip that shows `text` literally (HTML-escaped inside a rich-text paragraph, so both wrapping and
// the characters `<`, `>`, `&`, quotes survive). Empty or null text gives an empty text: no tooltip.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);
void setPlainToolTip(QAction* action, const QString& text);

// `text` with every `&` doubled, for places that read mnemonics (menus, actions, buttons, check boxes, tab
// titles, group boxes). Null stays null.
QString mnemonicEscaped(const QString& text);
void setPlainText(QAction* action, const QString& text);
void setPlainText(QAbstractButton* button, const QString& text);
void setPlainTitle(QGroupBox* box, const QString& text);
void setPlainTabText(QTabWidget* tabs, int index, const QString& text);
QAction* addPlainAction(QMenu* menu, const QString& text);

// Bytes from the wire as text: a null text when they are not UTF-8 (never a crash, never a partly decoded
// text); empty bytes give an empty, non-null text.
QString textFromUtf8(QByteArrayView bytes);

}  // namespace quillo
