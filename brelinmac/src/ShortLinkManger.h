// The shared state of the two link roads: join links ("ovmtg5://join?...&site=...&accessCode=...") and web
// short links (<site>/j/<code>, waiting under "shortURL").
#pragma once

#include <QString>
#include <functional>

#include "AppShellRules.h"

class ShortLinkManger {
public:
    static ShortLinkManger& shared();

    static appshell::JoinLink parseJoinLink(const QString& link) {
        return appshell::parseJoinLink(link.toStdString());
    }
    // Calls back at once with _isJoinMeeting when a short link waits.
    void checkPendingShortURL(std::function<void(bool isJoinMeeting)> callback);
    // A waiting short link: (link, true) for the current site, (the link's site, false) for another.
    void resolveShortURL(std::function<void(const QString& text, bool isSameSite)> callback);
    // The current site: SiteManager's, else "siteKey", else empty.
    static QString currentSite();

    bool _isJoinMeeting = false;

private:
    std::function<void(bool)> _shortLinkJoinCallBack;
    std::function<void(const QString&, bool)> _urlStringCallBack;
};
