// The meeting site's own page, served at "/" of the http port: a join form that asks POST /site/join for a
// meeting's data and hands it to the application through the web-page bridge (qlnjsbridge.js).
#pragma once

#include <string>

namespace devserver {

// The page, with the ready meeting's number filled in (empty: none) and the token of the site's file routes.
std::string SiteIndexPage(const std::string& readyMeetingId, const std::string& fileToken = std::string());
// The bridge's page side.
const std::string& SiteBridgeScript();
// The site's help page (/help), which the application's Help opens.
const std::string& SiteHelpPage();

}  // namespace devserver
