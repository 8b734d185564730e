/*
 * Writes a per-user desktop entry that starts this binary for ovmtg5 links, then makes it the
 * default handler through xdg-mime.
 */
#include "LinkHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

QString linkHandlerDesktopEntry(const QString& binaryPath) {
    // Exec quoting of the desktop entry format: the path in double quotes, with \, ", ` and $ escaped.
    QString quoted = binaryPath;
    // Backslash is escaped first, so the backslashes added for the other characters are not
    // escaped again by this loop.
    for (const char* c : {"\\", "\"", "`", "$"}) quoted.replace(c, QString("\\") + c);
    // Every backslash is then doubled, as a second layer of escaping over the Exec quoting: /a$b
    // becomes /a\$b and then /a\\$b.
    quoted.replace("\\", "\\\\");
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Brelin Meeting (build tree)\n"
               "Exec=\"%1\" %u\n"
               "Icon=brelinmac\n"
               "Terminal=false\n"
               "NoDisplay=true\n"
               "MimeType=x-scheme-handler/ovmtg5;\n")
        .arg(quoted);
}

bool registerLinkHandler(const QString& binaryPath, QString* written, QString* error) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        if (error) *error = "no applications folder";
        return false;
    }
    const QString path = QDir(dir).filePath("brelinmac.desktop");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(linkHandlerDesktopEntry(binaryPath).toUtf8()) < 0 ||
        !file.commit()) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    // The path is reported from here on, so the caller learns of the written entry even when the
    // xdg-mime steps fail.
    if (written) *written = path;
    const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    if (xdgMime.isEmpty()) {
        if (error) *error = "xdg-mime is not installed";
        return false;
    }
    QProcess proc;
    proc.start(xdgMime, {"default", "brelinmac.desktop", "x-scheme-handler/ovmtg5"});
    // A run that does not end within 30 seconds, crashes or exits non-zero fails, and its error
    // output becomes the reason.
    if (!proc.waitForFinished(30000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (error)
            *error = "xdg-mime failed: " + QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
        return false;
    }
    const QString update = QStandardPaths::findExecutable("update-desktop-database");
    // This refresh runs only when the tool exists, and its result is not checked.
    if (!update.isEmpty()) QProcess::execute(update, {dir});
    return true;
}
