/*
 * Gives access to one UserDefaults store, created on the first defaults() call, and to the
 * visible-text table. Reads return a null QString unless the stored value is a JSON string. Every
 * write or removal is followed by a synchronize call, so callers have no separate save step.
 * appString resolves a key against a Simplified Chinese table when that language is active, then
 * against the English table, and finally falls back to the key itself.
 */
#include "AppSettings.h"

#include <QHash>
#include <QStandardPaths>

#include "QuilloLanguage.h"

// The store is allocated once, on the first call, and never deleted, so it lives until the process
// ends. Its file path is therefore taken only once.
UserDefaults& AppSettings::defaults() {
    static UserDefaults* store = new UserDefaults(defaultsFilePath());
    return *store;
}

QString AppSettings::defaultsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/brelinmac-settings.json";
}

QString AppSettings::text(const QString& key) {
    const auto v = defaults().object(key);
    // A missing key and a non-string JSON value, such as a number or a boolean, both give a null
    // QString.
    if (!v || !v->is_string()) return QString();
    // The stored std::string is read as UTF-8.
    return QString::fromStdString(v->get<std::string>());
}

// Each call writes and synchronizes at once, so many calls in a row mean many synchronizations.
void AppSettings::setText(const QString& key, const QString& value) {
    defaults().setString(key, value);
    defaults().synchronize();
}

void AppSettings::remove(const QString& key) {
    defaults().removeObject(key);
    defaults().synchronize();
}

QString appString(const char* key) {
    // Both tables are built on the first call and reused afterwards. Keys are case-sensitive, so
    // "retry" and "Retry" are separate entries.
    static const QHash<QString, QString> table = {
        {"login_title", "Brelin Meeting"},
        {"siteSet", "Meeting Site..."},
        {"about", "About Brelin Meeting"},
        {"help", "Brelin Meeting Help"},
        {"quit", "Quit Brelin Meeting"},
        {"showMainWindow", "Show Main Window"},
        {"confirm", "OK"},
        {"cancel", "Cancel"},
        {"lostNet", "The meeting site cannot be reached. Check the network and the site's address."},
        {"retry", "Retry"},
        {"noSite", "No meeting site is set. Start the application with --site URL."},
        {"checkNetworkConnection", "Connection failed. Check your network connection, then "},
        {"Retry", "Retry"},
        {"or", " or "},
        {"checkSiteSettings", "check the site settings"},
        {"shortLinkToAnotherMeeting", "You are in a meeting. Leave it and join the meeting of the link?"},
        {"toolbar_aboutUS_verson", "Version "},
        {"toolbar_aboutUS_company", "Brelin Meeting"},
        {"toolbar_aboutUS_marlowenAddress", "Brelin Meeting client for Linux"},
        {"toolbar_aboutUS_callUS", "Contact us"},
        {"toolbar_aboutUS_callMe", "We answer on working days."},
        {"toolbar_aboutUS_copyRight", "Copyright \u00A9 Brelin Meeting. All rights reserved."},
        {"updateTitle", "Software Update"},
        {"updateAvailable", "A new version is available:"},
        {"updateReady", "The new version has been downloaded and checked."},
        {"Install", "Install"},
        {"joinOtherSite", "The link joins a meeting at another site. Send its access code to"},
        {"yourName", "Your name in the meeting:"},
        {"linkFailed",
         "The join link could not be followed. Check the link and the meeting site, then open it again."},
        {"linkRefused",
         "The meeting site did not accept this join link: it is unknown or has expired. Ask for a new link."},
        {"linkLocked",
         "The meeting of this join link is locked: nobody can join it now. Open the same link again once the "
         "host has unlocked it."},
        {"switchToOtherSite", "The link leads to another site. Make it the meeting site:"},
        {"openOtherAddress", "The page asks to open an address outside the site:"},
    };
    // Simplified Chinese where the system asks for it: the texts that have a Chinese wording.
    static const QHash<QString, QString> chinese = {
        {"checkNetworkConnection", QString::fromUtf8("连接失败, 请检查网络连接, ")},
        {"Retry", QString::fromUtf8("重试")},
        {"or", QString::fromUtf8(" 或 ")},
        {"checkSiteSettings", QString::fromUtf8("站点设置")},
        {"linkFailed", QString::fromUtf8("无法打开入会链接。请检查链接和会议站点, 然后再次打开。")},
        {"linkRefused", QString::fromUtf8("会议站点不接受此入会链接: 链接不存在或已过期。请索取新的链接。")},
        {"linkLocked",
         QString::fromUtf8("此入会链接的会议已锁定, 现在无法加入。请在主持人解锁后再次打开同一链接。")},
    };
    const QString name = QString::fromLatin1(key);
    // The language is checked on every call, so the choice follows the current result of
    // isSimplifiedChinese.
    if (QuilloLanguage::isSimplifiedChinese()) {
        const auto it = chinese.find(name);
        if (it != chinese.end()) return *it;
    }
    // An unknown key returns the key itself, so a misspelt key shows up as raw text instead of an
    // empty label.
    return table.value(name, name);
}
