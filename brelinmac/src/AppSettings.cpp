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
        {"checkNetworkConnection", "The site could not be checked. "},
        {"Retry", "Retry"},
        {"or", " or "},
        {"checkSiteSettings", "check the site address"},
        {"shortLinkToAnotherMeeting", "You are in a meeting. Leave it and join the meeting of the link?"},
        {"toolbar_aboutUS_verson", "Version "},
        {"toolbar_aboutUS_company", "Brelin Meeting"},
        {"toolbar_aboutUS_marlowenAddress", "Brelin Meeting client for Linux"},
        {"toolbar_aboutUS_telephone", "Telephone: +00 000 000 000"},
        {"toolbar_aboutUS_Email", "E-mail: support@brelin.invalid"},
        {"toolbar_aboutUS_marlowen_Ecode", "Post code: 000000"},
        {"toolbar_aboutUS_callUS", "Contact us"},
        {"toolbar_aboutUS_callMe", "We answer on working days."},
        {"toolbar_aboutUS_copyRight", "Copyright \u00A9 Brelin Meeting. All rights reserved."},
        {"updateTitle", "Software Update"},
        {"updateAvailable", "A new version is available:"},
        {"updateReady", "The new version has been downloaded and checked."},
        {"Install", "Install"},
        {"joinOtherSite", "The link joins a meeting at another site. Send its access code to"},
        {"switchToOtherSite", "The link leads to another site. Make it the meeting site:"},
        {"openOtherAddress", "The page asks to open an address outside the site:"},
    };
    return table.value(QString::fromLatin1(key), QString::fromLatin1(key));
}
