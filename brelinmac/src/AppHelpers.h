// Small helpers of the application: the MD5 of a text, a colour from six hex digits, a file's size.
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
