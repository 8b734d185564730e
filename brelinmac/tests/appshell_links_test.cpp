// The link roads of the whole application under an Xvfb of the test's own, with a dravon_peer as host: a
// second start hands the running application a join link with "api=1", which joins; a link during the meeting
// asks the rejoin question (answered "cancel": the meeting goes on, the site page stays closed); the host ends the meeting and the
// application exits 0. Then a start with the site's web short link <site>/j/<number> joins through the page.
// A link made without names joins each application with the name it keeps. A link of a locked meeting is
// refused as such, and joins once the meeting is unlocked.
// A new installation stores the default site; a join link of another site, agreed to, switches the stored
// one.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"

using brelintest::AppProcess;
using brelintest::appEnv;
using Json = nlohmann::json;

namespace {
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string post(const std::string& url, const std::string& body) {
    const std::string cmd =
        "curl -s -X POST -H 'Content-Type: application/json' -d '" + body + "' '" + url + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[1024];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(BrelinmacLinks, JoinLinkHandOverRejoinQuestionApiExitAndShortLink) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/links";
    const std::string home = dir + "/app-home";
    ASSERT_EQ(system(("mkdir -p " + home + "/run && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Ready meeting"}))
        << server.Error();
    const Json ready = server.NextLine();
    const uint64_t readyId = ready.value("meetingId", uint64_t(0));
    ASSERT_NE(readyId, 0u) << ready.dump();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    mtgtest::DravonPeerProcess peer(dir + "/peer.out", {"--site-key", "test", "--server", site, "--stay"},
                                    dir + "/peer.err");
    ASSERT_TRUE(peer.Send(
        {{"op", "join"}, {"meetingId", readyId}, {"displayName", "Hanna Host"}, {"userName", "host"}}));
    ASSERT_TRUE(peer.WaitForEvent("joinMeeting", 30000)) << readFile(dir + "/peer.err");

    const std::vector<std::string> env = appEnv(home, xvfb.Name());
    {
        AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"}, env, dir + "/app.out");
        ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();
        ASSERT_TRUE(app.ask({{"cmd", "rejoinAnswer"}, {"answer", "cancel"}}, "rejoinAnswer"));

        // A link the service does not know: the application says why it joins nothing, and stays.
        AppProcess stale({BRELINMAC_BINARY, "ovmtg5://join?v=1&site=" + site + "&accessCode=00aa"}, env,
                         dir + "/stale.out");
        EXPECT_EQ(stale.waitExit(60), 0) << stale.why();
        const auto refused = app.waitEv("error", 60);
        ASSERT_TRUE(refused) << app.why();
        EXPECT_EQ((*refused)["error"], "joinLink: unknown or expired accessCode");

        const Json made = Json::parse(
            post(site + "/site/link", "{\"meetingId\":\"" + std::to_string(readyId) +
                                          "\",\"displayName\":\"Gil Guest\",\"userName\":\"gil\",\"hostPwd\":\"" +
                                          ready.value("hostPwd", "") + "\"}"),
            nullptr, false);
        const std::string link = made.value("link", "");
        ASSERT_EQ(link.rfind("ovmtg5://join?v=1&site=" + site + "&accessCode=", 0), 0u) << made.dump();

        // The host locks the meeting: the link is refused as a locked meeting's, not as an unknown one; once
        // the host unlocks it, the same link joins (below).
        const auto lockStatus = [&](bool locked) {
            const size_t from = peer.Lines().size();
            const auto r = peer.Answer({{"op", "edu"}, {"call", locked ? "lockMeeting" : "unlockMeeting"}});
            return r && r->value("ret", -1) == 0 &&
                   peer.WaitFor(
                       [&](const Json& j) {
                           return j.value("ev", "") == "lockMeetingStatus" &&
                                  j.value("locked", !locked) == locked;
                       },
                       30000, from);
        };
        ASSERT_TRUE(lockStatus(true)) << readFile(dir + "/peer.out");
        const size_t beforeLocked = app.events().size();
        AppProcess lockedStart({BRELINMAC_BINARY, link}, env, dir + "/locked.out");
        EXPECT_EQ(lockedStart.waitExit(60), 0) << lockedStart.why();
        const auto locked = app.waitEv("error", 60, beforeLocked);
        ASSERT_TRUE(locked) << app.why();
        EXPECT_EQ((*locked)["error"], "joinLink: meeting locked");
        const std::string lockedText = locked->value("shown", "");
        EXPECT_NE(lockedText.find("is locked"), std::string::npos) << lockedText;
        EXPECT_EQ(lockedText.find("expired"), std::string::npos) << lockedText;
        ASSERT_TRUE(lockStatus(false)) << readFile(dir + "/peer.out");

        // A second start hands the link over and ends at once.
        AppProcess second({BRELINMAC_BINARY, link + "&api=1"}, env, dir + "/second.out");
        EXPECT_EQ(second.waitExit(60), 0) << second.why();
        const auto joined = app.waitEv("meetingJoined", 60);
        ASSERT_TRUE(joined) << app.why();
        EXPECT_EQ((*joined)["errorCode"], 0);
        ASSERT_TRUE(peer.WaitFor(
            [](const Json& j) {
                return j.value("ev", "") == "userJoin" && j.value("displayName", "") == "Gil Guest";
            },
            30000));

        // Another link during the meeting, a join link of this very meeting or the site's web short link of it:
        // the rejoin question; "cancel" keeps the meeting, in front, and the site page stays closed.
        ASSERT_TRUE(app.windowVisible("meetingWindow"));
        ASSERT_FALSE(app.windowVisible("loginWindow"));
        int round = 0;
        for (const std::string& again : {link, site + "/j/" + std::to_string(readyId)}) {
            SCOPED_TRACE(again);
            const size_t before = app.events().size();
            AppProcess third({BRELINMAC_BINARY, again}, env, dir + "/third" + std::to_string(round++) + ".out");
            EXPECT_EQ(third.waitExit(60), 0) << third.why();
            ASSERT_TRUE(app.waitEv("rejoinAlert", 30, before)) << app.why();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            for (const auto& e : app.events()) EXPECT_NE(e.value("ev", ""), "meetingLeft") << app.why();
            EXPECT_TRUE(app.windowVisible("meetingWindow"));
            EXPECT_FALSE(app.windowVisible("loginWindow"));
        }

        // The host ends the meeting: a meeting of an "api=1" link ends the application with 0.
        ASSERT_TRUE(peer.Answer({{"op", "close"}}));
        EXPECT_EQ(app.waitExit(60), 0) << app.why();
    }

    // A second meeting of the host; a start with its web short link joins through the site's page.
    const size_t peerFrom = peer.Lines().size();
    ASSERT_TRUE(peer.Send(
        {{"op", "create"}, {"topic", "Second"}, {"displayName", "Hanna Host"}, {"userName", "host"}}));
    const auto created =
        peer.WaitFor([](const Json& j) { return j.value("ev", "") == "createMeeting"; }, 30000, peerFrom);
    ASSERT_TRUE(created && (*created)["result"] == 0) << readFile(dir + "/peer.out");
    const uint64_t secondId = (*created)["meetingId"].get<uint64_t>();
    ASSERT_TRUE(peer.Send(
        {{"op", "join"}, {"meetingId", secondId}, {"displayName", "Hanna Host"}, {"userName", "host"}}));
    ASSERT_TRUE(
        peer.WaitFor([](const Json& j) { return j.value("ev", "") == "joinMeeting"; }, 30000, peerFrom));
    // The page's form has no name yet: it asks for one instead of joining as anybody.
    const std::string shortLink = site + "/j/" + std::to_string(secondId);
    {
        AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation", shortLink}, env, dir + "/app2.out");
        ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();
        ASSERT_TRUE(brelintest::waitUntil(
            [&] {
                return app.pageJs("document.getElementById('status').textContent") ==
                       "Type your name, then press Join.";
            },
            60))
            << app.why();
        for (const auto& e : app.events()) EXPECT_NE(e.value("ev", ""), "meetingJoined") << app.why();
        EXPECT_EQ(app.pageJs("document.getElementById('meetingId').value"), std::to_string(secondId));
        app.pageJs("document.getElementById('displayName').value = 'Wim Web';"
                   " document.getElementById('joinButton').click(); true");
        const auto joined = app.waitEv("meetingJoined", 90);
        ASSERT_TRUE(joined) << app.why();
        EXPECT_EQ((*joined)["errorCode"], 0);
        app.send({{"cmd", "quit"}});
        EXPECT_EQ(app.waitExit(30), 0) << app.why();
    }
    // The next start's form has the name typed last time: the link joins at once, with it.
    const size_t seenFrom = peer.Lines().size();
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation", shortLink}, env, dir + "/app3.out");
    const auto joined = app.waitEv("meetingJoined", 90);
    ASSERT_TRUE(joined) << app.why();
    EXPECT_EQ((*joined)["errorCode"], 0);
    EXPECT_TRUE(peer.WaitFor(
        [](const Json& j) { return j.value("ev", "") == "userJoin" && j.value("displayName", "") == "Wim Web"; },
        30000, seenFrom));
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(30), 0) << app.why();
}

namespace {
// The site the application has stored in its user defaults under HOME, or "" (the file is found wherever the
// configuration folder puts it).
std::string storedSite(const std::string& home) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home, ec))
        if (e.path().filename() == "brelinmac-settings.json") {
            const Json j = Json::parse(readFile(e.path().string()), nullptr, false);
            return j.is_object() && j.contains("settings") && j["settings"].is_object()
                       ? j["settings"].value("siteKey", "")
                       : "";
        }
    return "";
}
}  // namespace

// A new installation stores the site scripts/run.sh serves; a join link of another site asks once, and the
// yes makes that site the stored one, so that its next link joins without asking.
TEST(BrelinmacLinks, NewInstallationFindsItsSiteAndAnotherSitesLinkSwitchesIt) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/sites";
    const std::string fresh = dir + "/fresh-home", home = dir + "/app-home";
    ASSERT_EQ(system(("mkdir -p " + fresh + "/run " + home + "/run && chmod 700 " + dir + " " + fresh + "/run " +
                      home + "/run")
                         .c_str()),
              0);
    auto env = [&](const std::string& h) { return appEnv(h, xvfb.Name()); };
    {
        AppProcess first({BRELINMAC_BINARY, "--automation"}, env(fresh), dir + "/fresh.out");
        EXPECT_TRUE(brelintest::waitUntil([&] { return !storedSite(fresh).empty(); }, 60)) << first.why();
        EXPECT_EQ(storedSite(fresh), "http://127.0.0.1:17801");
    }

    devserver::testing::DevServerProcess mine, other;
    ASSERT_TRUE(mine.Start({"--data-dir", dir + "/mine"})) << mine.Error();
    ASSERT_TRUE(other.Start({"--data-dir", dir + "/other", "--ready-meeting", "Elsewhere"})) << other.Error();
    const Json otherReady = other.NextLine();
    const uint64_t meetingId = otherReady.value("meetingId", uint64_t(0));
    ASSERT_NE(meetingId, 0u);
    const std::string mySite = "http://127.0.0.1:" + std::to_string(mine.Port("http"));
    const std::string otherSite = "http://127.0.0.1:" + std::to_string(other.Port("http"));
    auto link = [&](const std::string& name) {
        const Json made = Json::parse(post(otherSite + "/site/link", "{\"meetingId\":\"" + std::to_string(meetingId) +
                                                                        "\",\"displayName\":\"" + name +
                                                                        "\",\"userName\":\"" + name +
                                                                        "\",\"hostPwd\":\"" +
                                                                        otherReady.value("hostPwd", "") + "\"}"),
                                      nullptr, false);
        return made.value("link", "");
    };

    AppProcess app({BRELINMAC_BINARY, "--site", mySite, "--automation"}, env(home), dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();
    ASSERT_TRUE(app.ask({{"cmd", "rejoinAnswer"}, {"answer", "confirm"}}, "rejoinAnswer"));
    EXPECT_EQ(storedSite(home), mySite);

    const std::string first = link("gil");
    ASSERT_FALSE(first.empty());
    AppProcess second({BRELINMAC_BINARY, first}, env(home), dir + "/second.out");
    EXPECT_EQ(second.waitExit(60), 0) << second.why();
    const auto asked = app.waitEv("foreignSite", 60);
    ASSERT_TRUE(asked) << app.why();
    EXPECT_EQ((*asked)["host"], otherSite.substr(std::string("http://").size()));
    const auto joined = app.waitEv("meetingJoined", 60);
    ASSERT_TRUE(joined && (*joined)["errorCode"] == 0) << app.why();
    EXPECT_EQ(storedSite(home), otherSite);

    // The next link of that site joins without the question.
    const size_t before = app.events().size();
    AppProcess third({BRELINMAC_BINARY, link("hal")}, env(home), dir + "/third.out");
    EXPECT_EQ(third.waitExit(60), 0) << third.why();
    ASSERT_TRUE(app.waitEv("meetingJoined", 90, before)) << app.why();
    size_t questions = 0;
    for (const auto& e : app.events()) questions += e.value("ev", "") == "foreignSite";
    EXPECT_EQ(questions, 1u) << app.why();
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(30), 0) << app.why();
}

// A new installation started by the join link of a devserver on another port goes straight to the link's site:
// the build's default site is neither stored nor asked for first (no lost-network view under the question or
// after the join), the link's site is the one kept and its page is the one shown. An application whose kept
// site is down loses its lost-network view once it agreed to the link's site.
TEST(BrelinmacLinks, NewInstallationStartedByALinkReachesTheLinksSite) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/linksite";
    const std::string home = dir + "/fresh-home";
    ASSERT_EQ(system(("mkdir -p " + home + "/run && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    devserver::testing::DevServerProcess other;
    ASSERT_TRUE(other.Start({"--data-dir", dir + "/other", "--ready-meeting", "Elsewhere"})) << other.Error();
    const Json ready = other.NextLine();
    const uint64_t meetingId = ready.value("meetingId", uint64_t(0));
    ASSERT_NE(meetingId, 0u);
    const std::string otherSite = "http://127.0.0.1:" + std::to_string(other.Port("http"));
    ASSERT_NE(otherSite, "http://127.0.0.1:17801");
    const Json made = Json::parse(post(otherSite + "/site/link", "{\"meetingId\":\"" + std::to_string(meetingId) +
                                                                     "\",\"hostPwd\":\"" + ready.value("hostPwd", "") +
                                                                     "\"}"),
                                  nullptr, false);
    const std::string link = made.value("link", "");
    ASSERT_FALSE(link.empty()) << made.dump();

    AppProcess app({BRELINMAC_BINARY, "--automation", link}, appEnv(home, xvfb.Name()), dir + "/app.out");
    const auto joined = app.waitEv("meetingJoined", 90);
    ASSERT_TRUE(joined && (*joined)["errorCode"] == 0) << app.why();
    const auto page = app.waitEv("pageLoaded", 90);
    ASSERT_TRUE(page) << app.why();
    EXPECT_EQ((*page)["url"], otherSite + "/") << app.why();
    EXPECT_EQ(storedSite(home), otherSite);
    for (const auto& e : app.events()) {
        EXPECT_NE(e.value("ev", ""), "lostNet") << app.why();
        EXPECT_NE(e.value("ev", ""), "siteView") << app.why();
    }
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(30), 0) << app.why();

    // With a kept site that does not answer, its lost-network view shows until the link's site, agreed to,
    // answers; then that site's page shows, behind the meeting too.
    const std::string down = dir + "/down-home";
    ASSERT_EQ(system(("mkdir -p " + down + "/run && chmod 700 " + down + "/run").c_str()), 0);
    AppProcess kept({BRELINMAC_BINARY, "--site", "http://127.0.0.1:9", "--automation", link},
                    appEnv(down, xvfb.Name()), dir + "/kept.out");
    ASSERT_TRUE(kept.waitEv("lostNet", 60)) << kept.why();
    const auto back = kept.waitEv("lostNetGone", 90);
    ASSERT_TRUE(back) << kept.why();
    const auto shown = kept.waitEv("pageLoaded", 90);
    ASSERT_TRUE(shown) << kept.why();
    EXPECT_EQ((*shown)["url"], otherSite + "/") << kept.why();
    EXPECT_EQ(storedSite(down), otherSite);
    kept.send({{"cmd", "quit"}});
    EXPECT_EQ(kept.waitExit(30), 0) << kept.why();
}

// A link made without names: two applications, each with the name it keeps, and one that keeps none (asked),
// follow the same link and the host sees three participants with their own names.
TEST(BrelinmacLinks, ANamelessLinkJoinsEachApplicationWithItsStoredName) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/nameless";
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Ready meeting"})) << server.Error();
    const Json ready = server.NextLine();
    const uint64_t readyId = ready.value("meetingId", uint64_t(0));
    ASSERT_NE(readyId, 0u) << ready.dump();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    mtgtest::DravonPeerProcess peer(dir + "/peer.out", {"--site-key", "test", "--server", site, "--stay"},
                                    dir + "/peer.err");
    ASSERT_TRUE(peer.Send(
        {{"op", "join"}, {"meetingId", readyId}, {"displayName", "Hanna Host"}, {"userName", "host"}}));
    ASSERT_TRUE(peer.WaitForEvent("joinMeeting", 30000)) << readFile(dir + "/peer.err");

    const Json made = Json::parse(
        post(site + "/site/link", "{\"meetingId\":\"" + std::to_string(readyId) + "\",\"hostPwd\":\"" +
                                      ready.value("hostPwd", "") + "\"}"),
        nullptr, false);
    const std::string link = made.value("link", "");
    ASSERT_FALSE(link.empty()) << made.dump();

    // The third keeps no name: it is asked once (the automation takes the suggested system user's name).
    std::vector<std::unique_ptr<AppProcess>> apps;
    std::string asked;
    for (const std::string name : {"Ada Apple", "Bo Berg", ""}) {
        const std::string home = dir + "/" + (name.empty() ? "none" : name.substr(0, 2)) + "-home";
        ASSERT_EQ(system(("mkdir -p " + home + "/run " + home + "/.config/brelinmac && chmod 700 " + home + "/run")
                             .c_str()),
                  0);
        if (!name.empty())
            std::ofstream(home + "/.config/brelinmac/brelinmac-settings.json")
                << Json{{"settings", {{"displayName", name}}}}.dump();
        const std::vector<std::string> env = appEnv(home, xvfb.Name());
        apps.push_back(std::make_unique<AppProcess>(std::vector<std::string>{BRELINMAC_BINARY, "--site", site,
                                                                             "--automation", link},
                                                    env, home + "/app.out"));
        const auto joined = apps.back()->waitEv("meetingJoined", 90);
        ASSERT_TRUE(joined) << apps.back()->why();
        EXPECT_EQ((*joined)["errorCode"], 0);
        // A stored name is used as it is: only the application without one asks.
        size_t questions = 0;
        for (const auto& e : apps.back()->events())
            if (e.value("ev", "") == "displayNameAsked") {
                ++questions;
                asked = e.value("suggested", "");
            }
        EXPECT_EQ(questions, name.empty() ? 1u : 0u) << apps.back()->text();
        if (name.empty()) {
            ASSERT_FALSE(asked.empty());
            // The answer is kept with a user name of this installation.
            const Json kept = Json::parse(readFile(home + "/.config/brelinmac/brelinmac-settings.json"), nullptr, false);
            ASSERT_TRUE(kept.is_object() && kept.contains("settings")) << kept.dump();
            EXPECT_EQ(kept["settings"].value("displayName", ""), asked);
            EXPECT_FALSE(kept["settings"].value("userName", "").empty()) << kept.dump();
        }
    }
    std::map<std::string, Json> seen;
    ASSERT_TRUE(peer.WaitFor(
        [&](const Json& j) {
            if (j.value("ev", "") == "userJoin") seen[j.value("displayName", "")] = j.value("uid", Json());
            return seen.count("Ada Apple") && seen.count("Bo Berg") && seen.count(asked);
        },
        60000))
        << readFile(dir + "/peer.out");
    EXPECT_NE(seen["Ada Apple"], seen["Bo Berg"]);
    EXPECT_NE(seen["Ada Apple"], seen[asked]);
    EXPECT_NE(seen["Bo Berg"], seen[asked]);
    EXPECT_FALSE(seen.count("Guest"));
    for (auto& app : apps) {
        app->send({{"cmd", "quit"}});
        EXPECT_EQ(app->waitExit(30), 0) << app->why();
    }
}
