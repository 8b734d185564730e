// The application's settings: its user defaults ("brelinmac-settings.json" in the configuration folder),
// the build's settings (the default site, the version) and its visible texts.
#pragma once

#include <QString>

#include "UserDefaults.h"

#ifndef BRELIN_DEFAULT_SITE
#define BRELIN_DEFAULT_SITE "http://127.0.0.1:17801"
#endif

class AppSettings {
public:
    // The application's user defaults.
    static UserDefaults& defaults();
    static QString defaultsFilePath();
    // The build's "DefaultSite".
    static QString defaultSite() { return QStringLiteral(BRELIN_DEFAULT_SITE); }
    // A text under a key of the defaults; null when none is stored (or not a text).
    static QString text(const QString& key);
    static void setText(const QString& key, const QString& value);
    static void remove(const QString& key);
};

// The application's visible text of a key of its string table.
QString appString(const char* key);
