// The whole application under an Xvfb of the test's own, with a dravon_peer as host: the site's page loads,
// the page's join opens the meeting window (a screenshot shows it), both see each other, the host ends the
// meeting and the main window comes back with the page told "exitMeeting"; in a meeting the host made next,
// the application joins by number from the page's form and quits, and the host sees it leave. Nothing the
// application or the peer wrote holds a meeting key or a password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"

extern char** environ;

using Json = nlohmann::json;

namespace {

using brelintest::AppProcess;
using brelintest::waitUntil;

double share(const QImage& image, QRgb colour) {
    if (image.isNull()) return 0;
    size_t n = 0, all = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++all)
            n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    return double(n) / double(all);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The leak reports of the application's own code, one line each: a block whose innermost frame outside the
// system's libraries is the application's. Leaks of the libraries under it are theirs to show in their own
// tests; blocks of a library unloaded before the check (the GL driver) name no code at all.
std::string leaksOfTheApplication(const std::string& err) {
    static const std::regex ownName(
        R"re( in (ViewController|ContentWebView|AppDelegate|WKTessamir|BridgePage|brelin::|HttpManager|PlistFileManager|MUILog|SingleInstance|Automation|AppSettings|MessageManager))re");
    std::string found;
    size_t at = 0;
    while ((at = err.find("leak of ", at)) != std::string::npos) {
        size_t end = err.find("\n\n", at);
        if (end == std::string::npos) end = err.size();
        const std::string block = err.substr(at, end - at);
        at = end;
        size_t line = block.find("\n    #1 ");
        while (line != std::string::npos) {
            const size_t stop = block.find('\n', line + 1);
            const std::string frame =
                block.substr(line + 1, stop == std::string::npos ? std::string::npos : stop - line - 1);
            line = stop == std::string::npos ? std::string::npos : stop;
            if (frame.find("(/lib/") != std::string::npos || frame.find("(/usr/lib/") != std::string::npos ||
                frame.find("<unknown module>") != std::string::npos)
                continue;
            if (std::regex_search(frame, ownName)) found += frame + "\n";
            break;
        }
    }
    return found;
}

}  // namespace

TEST(BrelinmacApp, PageJoinMeetingWindowHostEndsThenJoinByNumberAndQuit) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/e2e";
    const std::string home = dir + "/app-home";
    ASSERT_EQ(system(("mkdir -p " + home + "/run && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    devserver::testing::DevServerProcess server;
    // The ready meeting of scripts/run.sh, with its options.
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Ready meeting", "--ready-meeting-option",
                              "handsUp=1", "--ready-meeting-option", "desktopSharing=1", "--ready-meeting-option",
                              "showMeetingInfo=1", "--ready-meeting-option", "mcChat=1", "--ready-meeting-option",
                              "syncMode=0,1"}))
        << server.Error();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The leak checker of a sanitizer build reports instead of failing the application's exit; the check at
    // the
    // end fails on the leaks of the application's own code.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string leakOptions = "LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":exitcode=0";
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"},
                   {leakOptions, "DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0",
                    "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                    "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                    "XDG_RUNTIME_DIR=" + home + "/run", "QTWEBENGINE_DISABLE_SANDBOX=1"},
                   dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();
    const auto ready = app.pageJs("document.getElementById('meetingId').value");
    ASSERT_TRUE(ready && ready->is_string() && !ready->get<std::string>().empty()) << app.why();
    const uint64_t readyId = std::stoull(ready->get<std::string>());
    // The site's page is on the screen (its red header).
    const std::string pageShot = dir + "/page.png";
    const auto pageSaved = app.ask({{"cmd", "shot"}, {"path", pageShot}}, "shot");
    ASSERT_TRUE(pageSaved && (*pageSaved)["saved"] == true);
    EXPECT_GT(share(QImage(QString::fromStdString(pageShot)), qRgb(0xEC, 0x1B, 0x12)), 0.01);

    mtgtest::DravonPeerProcess peer(dir + "/peer.out", {"--site-key", "test", "--server", site, "--stay"},
                                    dir + "/peer.err");
    ASSERT_TRUE(peer.Send(
        {{"op", "join"}, {"meetingId", readyId}, {"displayName", "Hanna Host"}, {"userName", "host"}}));
    ASSERT_TRUE(peer.WaitForEvent("joinMeeting", 30000)) << readFile(dir + "/peer.err");

    // The page's join: the meeting window comes, the main window goes.
    app.send(
        {{"cmd", "pageJoin"}, {"meetingId", readyId}, {"displayName", "Gil Guest"}, {"userName", "gil"}});
    const auto joined = app.waitEv("meetingJoined", 60);
    ASSERT_TRUE(joined) << app.why();
    EXPECT_EQ((*joined)["errorCode"], 0);
    const auto seen = app.waitFor(
        [](const Json& j) {
            return j.value("ev", "") == "userJoined" && j.value("displayName", "") == "Hanna Host";
        },
        30);
    EXPECT_TRUE(seen) << app.why();
    EXPECT_TRUE(peer.WaitFor(
        [](const Json& j) {
            return j.value("ev", "") == "userJoin" && j.value("displayName", "") == "Gil Guest";
        },
        30000));
    EXPECT_TRUE(waitUntil(
        [&] { return app.windowVisible("meetingWindow") && !app.windowVisible("loginWindow"); }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string shot = dir + "/meeting.png";
    const auto saved = app.ask({{"cmd", "shot"}, {"path", shot}}, "shot");
    ASSERT_TRUE(saved && (*saved)["saved"] == true);
    // The meeting window (7/8 by 3/4 of the screen, centred) over the bare screen, and no site page left.
    const QImage picture(QString::fromStdString(shot));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixel(4, 4) & 0xffffff, 0u);
    EXPECT_NE(picture.pixel(picture.width() / 2, picture.height() / 2) & 0xffffff, 0u);
    EXPECT_GT(1.0 - share(picture, qRgb(0, 0, 0)), 0.5);
    EXPECT_LT(share(picture, qRgb(0xEC, 0x1B, 0x12)), 0.001) << "the site page is still on the screen";

    // A chat message to everybody, as a person would send one (its console lines are checked at the end).
    const auto chat = app.ask({{"cmd", "toggleChat"}}, "toggleChat", 30);
    ASSERT_TRUE(chat && (*chat)["open"] == true) << app.why();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto sent = app.ask({{"cmd", "chatSend"}, {"text", "hello from Gil"}}, "chatSend", 10);
            return sent && (*sent)["sent"] == true;
        },
        30))
        << app.why();

    // A share of the screen from the meeting's toolbar, and its stop from the share's own toolbar (their
    // console lines are checked at the end too).
    const uint64_t firstUid = (*joined).value("uid", uint64_t(0));
    auto sharing = [&]() -> std::optional<uint64_t> {
        const auto s = app.ask({{"cmd", "shareState"}}, "shareState", 10);
        if (!s || !(*s)["sharing"].is_number_unsigned()) return std::nullopt;
        return (*s)["sharing"].get<uint64_t>();
    };
    // A guest shares once the host allows it.
    ASSERT_TRUE(peer.Answer({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", firstUid}, {"bits", 16}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto click = app.ask({{"cmd", "toolbarClick"}, {"tag", 108}}, "toolbarClick", 10);
            return click && (*click)["clicked"] == true;
        },
        30))
        << app.why();
    EXPECT_TRUE(waitUntil([&] { return sharing() == firstUid; }, 60)) << app.why();
    app.ask({{"cmd", "shareTool"}, {"tag", 6}}, "shareTool", 10);
    EXPECT_TRUE(waitUntil([&] { return !sharing(); }, 60)) << app.why();

    // The host ends the meeting: the main window comes back and the page hears "exitMeeting".
    const size_t beforeEnd = app.events().size();
    ASSERT_TRUE(peer.Answer({{"op", "close"}}));
    ASSERT_TRUE(app.waitEv("uiDestroyed", 30, beforeEnd)) << app.why();
    EXPECT_TRUE(waitUntil(
        [&] { return app.windowVisible("loginWindow") && !app.windowVisible("meetingWindow"); }, 20));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto r =
                app.pageJs("JSON.stringify(window.received.map(function (m) { return m.handlerName; }))");
            return r && r->is_string() && r->get<std::string>().find("exitMeeting") != std::string::npos;
        },
        20))
        << app.why();
    // The host closed it: the page says the meeting ended (it asks the site, which knows).
    EXPECT_TRUE(waitUntil(
        [&] { return app.pageJs("document.getElementById('status').textContent") == "The meeting has ended."; },
        20))
        << app.pageJs("document.getElementById('status').textContent").value_or(Json()).dump();
    ASSERT_TRUE(peer.WaitFor(
        [](const Json& j) {
            return j.value("ev", "") == "leaveMeeting" || j.value("ev", "") == "closeMeeting";
        },
        30000));

    // A second meeting, made by the host; the application joins it by number from the page's form.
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
    const size_t beforeSecond = app.events().size();
    app.pageJs("document.getElementById('meetingId').value = '" + std::to_string(secondId) +
               "'; document.getElementById('displayName').value = 'Gil Guest';"
               " document.getElementById('joinButton').click(); true");
    const auto joined2 = app.waitEv("meetingJoined", 60, beforeSecond);
    ASSERT_TRUE(joined2) << app.why();
    EXPECT_EQ((*joined2)["errorCode"], 0);
    const uint64_t appUid = (*joined2)["uid"].get<uint64_t>();
    ASSERT_TRUE(peer.WaitFor(
        [&](const Json& j) {
            return j.value("ev", "") == "userJoin" && j.value("uid", uint64_t(0)) == appUid;
        },
        30000, peerFrom));

    // It leaves while the host stays: the page says so, and not that the meeting ended.
    const size_t beforeLeave = app.events().size();
    ASSERT_TRUE(app.ask({{"cmd", "leaveMeeting"}}, "leaveMeeting"));
    ASSERT_TRUE(app.waitEv("uiDestroyed", 30, beforeLeave)) << app.why();
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.pageJs("document.getElementById('status').textContent") ==
                   "You have left the meeting. The meeting goes on.";
        },
        20))
        << app.pageJs("document.getElementById('status').textContent").value_or(Json()).dump();

    // Ctrl-C: the application has left (the host saw an ordinary leave) and exits 0.
    app.signal(SIGINT);
    EXPECT_EQ(app.waitExit(30), 0) << app.why();
    const auto left = peer.WaitFor(
        [&](const Json& j) {
            return j.value("ev", "") == "userLeave" && j.value("uid", uint64_t(0)) == appUid;
        },
        30000, peerFrom);
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["cause"], 0);

    // Nothing written holds a meeting key (base64 JSON, room keys) or a password.
    const std::string all[] = {app.text(), app.text(".err"),
                               readFile(home + "/.cache/brelinmac/logs/brelinmac.log"),
                               readFile(dir + "/peer.out"), readFile(dir + "/peer.err")};
    const std::regex secret(
        R"re((eyJ[A-Za-z0-9+/=]{16,})|(s1\.[0-9]+\.[0-9]+\.)|("(meetingKey|hostPwd|meetingPwd|password|roomKey|mediaTicket|signKey|siteToken)"\s*:\s*"[^*]))re");
    for (const auto& text : all) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, secret)) << m.str();
    }
    EXPECT_FALSE(readFile(home + "/.cache/brelinmac/logs/brelinmac.log").empty());
    EXPECT_EQ(leaksOfTheApplication(app.text(".err")), "");

    // A normal run's console: the events on standard output, and on standard error only the line naming the
    // log file (a sanitizer's report aside). Everything else went to the log file.
    std::istringstream out(app.text());
    for (std::string line; std::getline(out, line);) {
        const Json j = Json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("ev")) << "not an event line: " << line;
    }
    std::istringstream err(app.text(".err"));
    std::vector<std::string> consoleLines;
    for (std::string line; std::getline(err, line);) {
        if (line.empty()) continue;
        // A sanitizer's report at the exit ends what the application itself printed (the leak checker's
        // thread that stops the others, when it fails, starts its report with a line of its own).
        if (line.rfind("==", 0) == 0 && line.find("Sanitizer") != std::string::npos) break;
        if (line.rfind("Tracer caught signal ", 0) == 0) break;
        if (line.find_first_not_of('=') == std::string::npos) continue;
        consoleLines.push_back(line);
    }
    ASSERT_EQ(consoleLines.size(), 1u) << app.why();
    EXPECT_EQ(consoleLines[0].rfind("brelinmac: log file ", 0), 0u) << consoleLines[0];
    const std::regex alarm(R"((^|[^a-z])(error|warning|fail)([^a-z]|$))", std::regex::icase);
    EXPECT_FALSE(std::regex_search(consoleLines[0], alarm)) << consoleLines[0];
}

// The leak filter above: it names a leak of the application's code, and only that.
TEST(BrelinmacAppLeakFilter, NamesOnlyTheApplicationsOwnLeaks) {
    const std::string report =
        "Indirect leak of 56 byte(s) in 1 object(s) allocated from:\n"
        "    #0 0x1 in calloc (/b/brelinmac/brelinmac+0x1)\n"
        "    #1 0x2  (<unknown module>)\n\n"
        "Indirect leak of 96 byte(s) in 1 object(s) allocated from:\n"
        "    #0 0x1 in operator new(unsigned long) (/b/brelinmac/brelinmac+0x1)\n"
        "    #1 0x2 in QWidget::QWidget(QWidget*) (/lib/x86_64-linux-gnu/libQt6Widgets.so.6+0x1)\n"
        "    #2 0x3 in CameraPreviewItem::CameraPreviewItem() (/b/quillo/libQuillo.so.0+0x1)\n"
        "    #3 0x4 in ViewController::joinMeeting(QString const&) (/b/brelinmac/brelinmac+0x2)\n\n"
        "Direct leak of 24 byte(s) in 1 object(s) allocated from:\n"
        "    #0 0x1 in operator new(unsigned long) (/b/brelinmac/brelinmac+0x1)\n"
        "    #1 0x2 in QObject::QObject(QObject*) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1)\n"
        "    #2 0x3 in WKTessamir::bridgeForWebView(BridgePage*) (/b/brelinmac/brelinmac+0x3)\n";
    const std::string found = leaksOfTheApplication(report);
    EXPECT_NE(found.find("WKTessamir::bridgeForWebView"), std::string::npos) << found;
    EXPECT_EQ(found.find("ViewController"), std::string::npos) << found;
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1);
}
