// Small helpers of the application: the MD5 of a text, a colour from six hex digits, a file's size, a file
// name cut to what a file system takes.
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <cstdint>

QString md5Hex(const QString& text);
QColor colorWithHex(const QString& text);

class FileUtil {
public:
    // The file's size in bytes; 0 (and one "Error: " console line) when it cannot be read.
    static uint64_t fileSize(const QUrl& url);
};

// The longest file name (in bytes of its UTF-8 form) the file systems take.
constexpr int kMaxFileNameBytes = 255;
// `name` (one path component) cut to at most `maxBytes` bytes of UTF-8: its stem is shortened at a character
// boundary and its extension (".pdf": a last dot that neither starts nor ends the name, with at most 32 bytes
// after it) is kept; a name without one is cut at its end. A name that fits is given back as it is.
QString fitFileName(const QString& name, int maxBytes = kMaxFileNameBytes);
