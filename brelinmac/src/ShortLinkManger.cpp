/*
 * Singleton holding the callbacks for a pending short link stored in the "shortURL" setting.
 * checkPendingShortURL reports _isJoinMeeting when a link waits, and resolveShortURL compares the
 * link's site with currentSite through appshell::sameSite. Both read the setting on each call and
 * leave it where it is.
 */
#include "ShortLinkManger.h"

#include "AppSettings.h"
#include "SiteManager.h"

ShortLinkManger& ShortLinkManger::shared() {
    static ShortLinkManger instance;
    return instance;
}

QString ShortLinkManger::currentSite() {
    const QString mine = SiteManager::shared()._mySite;
    if (!mine.isNull()) return mine;
    const QString stored = AppSettings::text("siteKey");
    // A null stored value becomes an empty string, so callers never get a null site.
    return stored.isNull() ? QString("") : stored;
}

void ShortLinkManger::checkPendingShortURL(std::function<void(bool)> callback) {
    _shortLinkJoinCallBack = std::move(callback);
    // The callback is stored even when no link waits, replacing any earlier one.
    if (AppSettings::text("shortURL").isNull()) return;
    if (_shortLinkJoinCallBack) _shortLinkJoinCallBack(_isJoinMeeting);
}

void ShortLinkManger::resolveShortURL(std::function<void(const QString&, bool)> callback) {
    const QString link = AppSettings::text("shortURL");
    if (link.isNull()) return;
    _urlStringCallBack = std::move(callback);
    const std::string text = link.toStdString();
    if (appshell::sameSite(text, currentSite().toStdString()))
        _urlStringCallBack(link, true);
    else
        _urlStringCallBack(QString::fromStdString(appshell::shortLinkPrefix(text)), false);
}
