/*
 * Small standalone helpers: hashing, hex colour parsing, file sizes and trimming file names to a
 * UTF-8 byte limit.
 */
#include "AppHelpers.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "LogRedact.h"

// The digest is taken over the text's UTF-8 bytes and returned as 32 lowercase hex characters.
QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace {

// Returns −1 for anything that is not a hex digit, which is what stops scanPair.
int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// A pair read as the platform's hex scanner reads it: blanks skipped, then hex digits up to the first other.
int scanPair(const QString& pair) {
    int i = 0;
    while (i < pair.size() && pair.at(i).isSpace()) ++i;
    // For example, "1G" reads as 1 and "G1" as 0.
    int value = 0;
    for (; i < pair.size(); ++i) {
        const int d = hexDigit(pair.at(i));
        if (d < 0) break;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

// The text is uppercased and trimmed first. Only six characters, or seven with a leading '#', are
// accepted; any other length gives opaque black. "#1A2B3C" gives r = 26, g = 43, b = 60, and alpha
// is always 1.
QColor colorWithHex(const QString& text) {
    QString s = text.toUpper().trimmed();
    const bool hash = s.startsWith('#');
    if (!((s.size() == 6 && !hash) || (s.size() == 7 && hash))) return QColor::fromRgbF(0, 0, 0, 1);
    if (hash) s.remove(0, 1);
    const int r = scanPair(s.mid(0, 2)), g = scanPair(s.mid(2, 2)), b = scanPair(s.mid(4, 2));
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), 1.0f);
}

uint64_t FileUtil::fileSize(const QUrl& url) {
    const QFileInfo info(url.toLocalFile());
    // An existing empty file also returns 0, with no console line.
    if (!url.isLocalFile() || !info.exists()) {
        brelin::consoleLine("Error: The file \"" + url.fileName().toStdString() +
                            "\" couldn't be opened because there is no such file.");
        return 0;
    }
    return static_cast<uint64_t>(info.size());
}

namespace {
// The longest start of `text` whose UTF-8 form has at most `bytes` bytes, never splitting a character.
QString utf8Prefix(const QString& text, int bytes) {
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const QChar first = text.at(end);
        const bool pair =
            first.isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(first, text.at(end + 1)) : first.unicode();
        // The byte count follows UTF-8 lengths by code point. A lone surrogate counts as 3 bytes.
        // With bytes = 4, "aé€" (1 + 2 + 3 bytes) stops before "€" and gives "aé".
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes) break;
        used += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}
}  // namespace

QString fitFileName(const QString& name, int maxBytes) {
    if (name.toUtf8().size() <= maxBytes) return name;
    const qsizetype dot = name.lastIndexOf('.');
    QString extension;
    if (dot > 0 && dot < name.size() - 1) {
        extension = name.mid(dot);
        // The extension's size includes its dot, so 33 allows at most 32 bytes after it. Dropping
        // an extension that fills maxBytes leaves room for at least one byte of stem. When it is
        // dropped, the whole name, dot included, is cut at its end.
        if (extension.toUtf8().size() > 33 || extension.toUtf8().size() >= maxBytes) extension.clear();
    }
    const QString stem = extension.isEmpty() ? name : name.left(dot);
    // A 300-byte ASCII name ending in ".pdf", with maxBytes 255, keeps 251 stem bytes plus ".pdf".
    return utf8Prefix(stem, maxBytes - int(extension.toUtf8().size())) + extension;
}
