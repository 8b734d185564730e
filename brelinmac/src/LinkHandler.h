// The desktop entry that makes this program the handler of "ovmtg5" links: a per-user copy for a build tree
// ($XDG_DATA_HOME/applications/brelinmac.desktop, Exec the absolute path of this binary), made the default
// with xdg-mime.
#pragma once

#include <QString>

// The entry's text for the program at binaryPath.
QString linkHandlerDesktopEntry(const QString& binaryPath);
// Writes the entry and asks xdg-mime to make it the default; false (and the reason) on failure.
bool registerLinkHandler(const QString& binaryPath, QString* written, QString* error);
