// The library's own resources (texts, images) and the lookup of localised text.
#pragma once

#include <QHash>
#include <QString>

class QIcon;
class QPixmap;

// The resources compiled into Quillo (Qt resource prefix ":/quillo"), not the application's.
// Texts come from the default table "strings/Localizable.json" (a JSON object of key -> text);
// images are "images/<name>.png" or line images "images/<name>.svg", with names beginning "ovui_".
class QuilloResourceBundle {
public:
    // Text of the key in the default table; a null QString when the table lacks the key.
    QString localizedText(const QString& key) const;
    bool hasText(const QString& key) const { return _table.contains(key); }
    int textCount() const { return static_cast<int>(_table.size()); }
    QStringList textKeys() const { return _table.keys(); }

    // Resource path of an image by name (":/quillo/images/<name>.png", else ".svg"); empty when the bundle
    // lacks it.
    QString imagePath(const QString& name) const;
    QPixmap image(const QString& name) const;  // null pixmap when absent

    // Why the table could not be read; empty when it was read.
    const QString& loadError() const { return _loadError; }

private:
    friend const QuilloResourceBundle& resourceBundle();
    QuilloResourceBundle();

    QHash<QString, QString> _table;
    QString _loadError;
};

// The process-wide bundle, made once on first use (safe from any thread) and never released.
const QuilloResourceBundle& resourceBundle();

// An image file (PNG, or SVG drawn at the size it declares); a null pixmap when it is missing or unreadable.
QPixmap loadImageFile(const QString& path);

// The key's text from the bundle's default table, the key itself when the table lacks it. When `arg` is
// not empty the text is a pattern: every "%@" (or "%1$@") becomes `arg` as it is (a '%' inside `arg`
// stays a '%') and "%%" becomes "%"; other '%' sequences are kept as written. With an empty `arg` the
// text is returned unchanged.
QString localizedString(const QString& key, const QString& arg = QString());

// Formats `pattern` with one object argument as described above (exposed for the views that build
// their texts in place).
QString formatWithObject(const QString& pattern, const QString& arg);
