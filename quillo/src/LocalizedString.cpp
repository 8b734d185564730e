/*
 * Loads the library's text table, finds its images, and expands a one-argument pattern into
 * localised text. The bundle's constructor reads a JSON object from the compiled-in resources into
 * a hash. resourceBundle builds that bundle lazily on first use. localizedString reads through it,
 * falls back to the key, then passes the text to formatWithObject. Image lookup turns a bare name
 * into a PNG resource path, else an SVG one, and loadImageFile draws SVGs into a pixmap itself.
 */
#include "LocalizedString.h"

#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void quilloInitResources() {
    // The resources of a shared library register themselves when it is loaded; asking again is harmless
    // and keeps a static build working.
    Q_INIT_RESOURCE(quillo);
}

// Any failure leaves _table empty and _loadError set, so every later lookup misses and
// localizedString hands back keys as text.
QuilloResourceBundle::QuilloResourceBundle() {
    quilloInitResources();
    QFile file(QStringLiteral(":/quillo/strings/Localizable.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        _loadError = QStringLiteral("text table missing from the library's resources");
    } else {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            _loadError = QStringLiteral("text table unreadable: ") + err.errorString();
        } else {
            const QJsonObject obj = doc.object();
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                // Values that are not strings (numbers, objects, null) are skipped rather than
                // converted, so their keys count as absent.
                if (it.value().isString()) _table.insert(it.key(), it.value().toString());
            }
        }
    }
    if (!_loadError.isEmpty()) qWarning().noquote() << "[app],QuilloResourceBundle," << _loadError;
}

QString QuilloResourceBundle::localizedText(const QString& key) const {
    const auto it = _table.constFind(key);
    return it == _table.constEnd() ? QString() : it.value();
}

QString QuilloResourceBundle::imagePath(const QString& name) const {
    // A name is a plain file name of the bundle, never a path into other resources.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\')) return {};
    // PNG is tried before SVG, so when both files exist for a name the PNG path wins.
    for (const char* ext : {".png", ".svg"}) {
        const QString path = QStringLiteral(":/quillo/images/") + name + QLatin1String(ext);
        if (QFile::exists(path)) return path;
    }
    return {};
}

QPixmap QuilloResourceBundle::image(const QString& name) const {
    const QString path = imagePath(name);
    return path.isEmpty() ? QPixmap() : loadImageFile(path);
}

QPixmap loadImageFile(const QString& path) {
    // Anything not ending in .svg, in any case, goes straight to QPixmap's own loader.
    if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) return QPixmap(path);
    // Line images are drawn at the size the file declares, as the PNG images are.
    QSvgRenderer renderer(path);
    const QSize size = renderer.defaultSize();
    // An SVG that parses but declares no usable size gives an empty QSize and so a null pixmap,
    // not a zero-sized image.
    if (!renderer.isValid() || size.isEmpty()) return QPixmap();
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    // The painter is ended before returning, because the pixmap is still its paint device until
    // then.
    p.end();
    return pm;
}

const QuilloResourceBundle& resourceBundle() {
    // A function-local static is initialised exactly once, even when several threads call first at
    // the same time. Keeping the object on the heap leaves the returned reference valid during
    // static destruction.
    static const QuilloResourceBundle* bundle = new QuilloResourceBundle();  // never released
    return *bundle;
}

QString formatWithObject(const QString& pattern, const QString& arg) {
    QString out;
    out.reserve(pattern.size() + arg.size());
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        // A '%' as the last character cannot start a placeholder, so it is copied; e.g. "50%"
        // stays "50%".
        if (c != u'%' || i + 1 >= n) {
            out += c;
            continue;
        }
        const QChar next = pattern[i + 1];
        if (next == u'@') {
            out += arg;
            ++i;
        } else if (next == u'%') {
            out += u'%';
            ++i;
        } else if (next == u'1' && i + 3 < n && pattern[i + 2] == u'$' && pattern[i + 3] == u'@') {
            out += arg;
            i += 3;
        } else {
            out += c;  // not a placeholder of ours: kept as written
        }
    }
    return out;
}

QString localizedString(const QString& key, const QString& arg) {
    QString text = resourceBundle().localizedText(key);
    // This tests isNull, not isEmpty: a key present with an empty text returns that empty text,
    // and only a missing key falls back to the key.
    if (text.isNull()) text = key;
    // With an empty arg the text is not scanned, so "%%" stays two characters here, unlike when an
    // argument is given.
    if (arg.isEmpty()) return text;
    return formatWithObject(text, arg);
}
