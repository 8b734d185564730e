#include "AppSettings.h"

#include <QHash>
#include <QStandardPaths>

UserDefaults& AppSettings::defaults() {
    static UserDefaults* store = new UserDefaults(defaultsFilePath());
    return *store;
}

QString AppSettings::defaultsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/brelinmac-settings.json";
}

QString AppSettings::text(const QString& key) {
    const auto v = defaults().object(key);
    if (!v || !v->is_string()) return QString();
    return QString::fromStdString(v->get<std::string>());
}

void AppSettings::setText(const QString& key, const QString& value) {
    defaults().setString(key, value);
    defaults().synchronize();
}

void AppSettings::remove(const QString& key) {
    defaults().removeObject(key);
    defaults().synchronize();
}

QString appString(const char* key) {
    static const QHash<QString, QString> table = {
        {"login_title", "Brelin Meeting"},
        {"siteSet", "Meeting Site..."},
        {"about", "About Brelin Meeting"},
        {"help", "Brelin Meeting Help"},
        {"quit", "Quit Brelin Meeting"},
        {"confirm", "OK"},
        {"cancel", "Cancel"},
        {"lostNet", "The meeting site cannot be reached. Check the network and the site's address."},
        {"retry", "Retry"},
        {"noSite", "No meeting site is set. Start the application with --site URL."},
    };
    return table.value(QString::fromLatin1(key), QString::fromLatin1(key));
}
