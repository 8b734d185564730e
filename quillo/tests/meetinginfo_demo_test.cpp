// quillo_demo under an Xvfb of the test's own, with a dravon_peer guest, in a live meeting of the devserver:
// as host its meeting information window shows the host rows and the meeting link's QR code (read back from a
// screenshot by zbarimg), and its rename from the participant list reaches the guest while the host's row
// draws the new name whole (also after the list is opened again); a guest's forged rename of the host changes
// nothing; once the guest took the host role, the window is a participant's (507 x 220, no password in any
// widget) and the rename dialog sends nothing; the host password typed into the become-host dialog brings
// the role back. No output or log of the demo or the peer holds a password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "site/SiteSecret.h"

using nlohmann::json;

namespace {

// quillo_demo with its standard input in our hands; its output lines collected in a file.
struct Demo : quillodemotest::DemoProcess {
    Demo(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {
        setStopGrace(10000);
    }
    // Sends a command line and waits for its JSON answer (a discarded value when none came).
    json run(const std::string& line, int seconds = 20) {
        return command(line, line.substr(0, line.find(' ')), seconds).value_or(json(json::value_t::discarded));
    }
};

using quillodemotest::waitFor;

// A signed request to the meeting service, as the application makes it; its JSON answer.
json callService(const std::string& service, const std::string& name, json body) {
    static int argc = 1;
    static char app[] = "quillo_meetinginfo_demo_tests";
    static char* argv[] = {app, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const qint64 nonce = QRandomGenerator::system()->bounded(0x7fffffff);
    const qint64 curTime = QDateTime::currentSecsSinceEpoch();
    const std::string secret = brelin::SiteSecretFromEnvironment();
    body["siteKey"] = "quillo-demo";
    body["nonce"] = nonce;
    body["curTime"] = curTime;
    body["siteToken"] = QCryptographicHash::hash(
                            QByteArray::fromStdString(secret + std::to_string(nonce) + std::to_string(curTime)),
                            QCryptographicHash::Md5)
                            .toHex()
                            .toStdString();
    body["site"] = 1;
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(service + "/api/v5.0/" + name)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(20000);
    QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const json answer = json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return answer;
}

// What zbarimg reads in an image file (empty when nothing).
std::string zbarRead(const std::string& file) {
    const QString zbar = QStandardPaths::findExecutable("zbarimg");
    if (zbar.isEmpty()) {
        ADD_FAILURE() << "zbarimg is missing (Debian package zbar-tools, scripts/install-deps.sh)";
        return {};
    }
    QProcess p;
    p.start(zbar, {"--raw", "-q", QString::fromStdString(file)});
    if (!p.waitForFinished(60000)) return {};
    return p.readAllStandardOutput().trimmed().toStdString();
}

// The files under `folder` (and the single files) whose bytes hold `secret`.
std::vector<std::string> filesHolding(const std::vector<std::string>& places, const std::string& secret) {
    std::vector<std::string> found;
    auto check = [&](const QString& path) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(QByteArray::fromStdString(secret)))
            found.push_back(path.toStdString());
    };
    for (const auto& place : places) {
        const QString p = QString::fromStdString(place);
        if (QFileInfo(p).isFile()) {
            check(p);
            continue;
        }
        QDirIterator it(p, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) check(it.next());
    }
    return found;
}

// The test's folder stays for a look after a failure only; it goes after every process of the test ended.
struct RemoveWhenPassed {
    std::string dir;
    ~RemoveWhenPassed() {
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
    }
};

// The demo's own X display and folders.
std::vector<std::string> demoEnv(const std::string& display, const std::string& dir) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir + "/demo-home",
            "XDG_CONFIG_HOME=" + dir + "/demo-home/config", "XDG_DATA_HOME=" + dir + "/demo-home/data",
            "XDG_CACHE_HOME=" + dir + "/demo-home/cache"};
}

// The peer joins the meeting as the guest Gil; its uid once the demo has seen it join (0 when it did not).
uint64_t joinGil(mtgtest::DravonPeerProcess& peer, Demo& demo, uint64_t meetingId) {
    if (!peer.WaitForOp("init", 30000)) return 0;
    auto answer = peer.Answer({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Gil"}, {"userName", "gil"}});
    if (!answer || answer->value("ret", -1) != 0) return 0;
    auto joined = peer.WaitForEvent("joinMeeting", 30000);
    if (!joined || joined->value("result", -1) != 0) return 0;
    const uint64_t uid = joined->value("uid", uint64_t{0});
    return demo.waitLine("onUserJoined " + std::to_string(uid), 30) ? uid : 0;
}

}  // namespace

TEST(MeetingInfoDemo, HostRowsQrRenameAndTheHostRoleGoingAndComingBack) {
    tyxtest::XvfbServer xvfb("1400x900x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-info-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/demo-home && chmod 700 " + dir).c_str()), 0);
    const RemoveWhenPassed removeWhenPassed{dir};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    const std::string livePwd = "live-7391";
    const json created = callService(service, "createMeeting",
                                      {{"userName", "host"}, {"userDisplayName", "Hana Host"}, {"meetingTopic", "Info"},
                                       {"hostPwd", ""}, {"liveBroadcast", 1}, {"livePwd", livePwd}});
    ASSERT_EQ(created.value("code", 0), 200) << created.dump();
    const uint64_t meetingId = created.value("meetingId", uint64_t{0});
    const std::string hostPwd = created.value("hostPwd", "");
    ASSERT_FALSE(hostPwd.empty());
    const std::string joinUrl = service + "/j/" + std::to_string(meetingId);

    Demo demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "host",
               "--name", "Hana Host"},
              demoEnv(xvfb.Name(), dir),
              dir + "/demo.out");
    const auto joined = demo.waitLine("onMeetingJoined ", 60);
    ASSERT_TRUE(joined) << demo.output();
    const uint64_t demoUid = std::stoull(joined->substr(16));
    ASSERT_TRUE(demo.waitLine("onMeetingReady", 30)) << demo.output();

    mtgtest::DravonPeerProcess peer(dir + "/peer.jsonl", {"--site-key", "site-info", "--server", service},
                                    dir + "/peer.err");
    const uint64_t gil = joinGil(peer, demo, meetingId);
    ASSERT_NE(gil, 0u) << demo.output();

    // The host's window: the host rows of a live meeting, the passwords in its widgets, the link's QR code.
    json info = demo.run("meetinginfo");
    ASSERT_TRUE(info.value("visible", false)) << info.dump();
    EXPECT_TRUE(info.value("host", false));
    EXPECT_EQ(info.value("width", 0), 595);
    EXPECT_EQ(info.value("height", 0), 290 + 4 * 50 + 109);
    EXPECT_EQ(info["hostRows"], json({"Meeting link", "Live stream address", "Live stream password",
                                      "Stream pull address"}));
    EXPECT_EQ(info["rows"].size(), 6u);
    // The meeting made without a planned start started when it was made: its start time is shown as a date.
    const std::string startTime = info.value("startTime", "");
    EXPECT_EQ(startTime.size(), std::string("yyyy-MM-dd HH:mm").size()) << info.dump();
    EXPECT_EQ(startTime.substr(0, 2), "20") << info.dump();
    std::string grouped;
    const std::string digits = std::to_string(meetingId);
    for (size_t i = 0; i < digits.size(); ++i) grouped += digits.substr(i, 1) + ((i + 1) % 3 == 0 && i + 1 < digits.size() ? " " : "");
    EXPECT_EQ(info.value("number", ""), grouped) << info.dump();
    EXPECT_TRUE(info.value("copyInvite", false));
    EXPECT_TRUE(demo.run("meetinginfo find " + hostPwd).value("found", false));
    EXPECT_TRUE(demo.run("meetinginfo find " + livePwd).value("found", false));
    EXPECT_TRUE(demo.run("meetinginfo qr").value("qr", false));
    const std::string shot = dir + "/info.png";
    EXPECT_TRUE(demo.run("shot " + shot).value("saved", false));
    EXPECT_EQ(zbarRead(shot), joinUrl);

    // The host renames the guest from the participant list (the row's "…", Rename…, Return in the field); the
    // row then draws the new name whole, also after the list is closed and opened again.
    const json list = demo.run("userlist");
    ASSERT_TRUE(list.value("shown", false)) << list.dump();
    auto drawnName = [&] {
        const json rows = demo.run("rows");
        if (rows.contains("rows"))
            for (const auto& r : rows["rows"])
                if (r.value("uid", uint64_t{0}) == gil && r["drawn"].is_string())
                    return r["drawn"].get<std::string>();
        return std::string("(not drawn)");
    };
    EXPECT_EQ(drawnName(), "Gil");
    json renamed = demo.run("rename-row " + std::to_string(gil) + " Gil2");
    EXPECT_FALSE(renamed.value("open", true)) << renamed.dump();
    EXPECT_FALSE(renamed.value("warning", true)) << renamed.dump();
    EXPECT_TRUE(peer.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyDisplayName" && j.value("uid", uint64_t{0}) == gil && j.value("new", "") == "Gil2";
    }, 20000));
    EXPECT_TRUE(waitFor([&] { return drawnName() == "Gil2"; }, 20)) << drawnName();
    const std::string listShot = dir + "/list.png";
    EXPECT_TRUE(demo.run("shotwindow userListWindow " + listShot).value("saved", false));
    EXPECT_FALSE(demo.run("userlist").value("shown", true));
    EXPECT_TRUE(demo.run("userlist").value("shown", false));
    EXPECT_EQ(drawnName(), "Gil2");
    EXPECT_FALSE(demo.run("userlist").value("shown", true));
    // The guest's own rename of the host is refused by its core; one forged past it is dropped by the demo.
    auto refused = peer.Answer({{"op", "rename"}, {"uid", demoUid}, {"name", "Pwned"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("ret", 0), 10000);
    auto forged = peer.Answer({{"op", "peerRaw"}, {"uid", demoUid}, {"json", R"({"dn":"Pwned","msgId":10})"}});
    ASSERT_TRUE(forged && forged->value("ret", -1) == 0);

    // The guest takes the host role with the host password: the demo's window becomes a participant's.
    const size_t peerFrom = peer.Lines().size();
    ASSERT_TRUE(peer.Answer({{"op", "edu"}, {"call", "checkHostPwd"}, {"password", hostPwd}}));
    ASSERT_TRUE(peer.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyHost" && j.value("new", uint64_t{0}) == gil;
    }, 30000, peerFrom));
    ASSERT_TRUE(waitFor([&] { return !demo.run("meetinginfo state").value("host", true); }, 30)) << demo.output();
    info = demo.run("meetinginfo state");
    EXPECT_EQ(info.value("width", 0), 507);
    EXPECT_EQ(info.value("height", 0), 220);
    EXPECT_EQ(info["hostRows"].size(), 0u);
    EXPECT_FALSE(info.value("copyInvite", true));
    EXPECT_FALSE(demo.run("meetinginfo find " + hostPwd).value("found", true));
    EXPECT_FALSE(demo.run("meetinginfo find " + livePwd).value("found", true));
    // As a participant its rename dialog sends nothing and stays open.
    EXPECT_TRUE(demo.run("rename " + std::to_string(gil) + " Gil3").value("open", false));

    // The host password typed into the become-host dialog brings the role back.
    const json behost = demo.run("behost " + hostPwd);
    EXPECT_TRUE(behost.value("open", false)) << behost.dump();
    EXPECT_TRUE(peer.WaitFor([&](const json& j) {
        return j.value("ev", "") == "modifyHost" && j.value("new", uint64_t{0}) == demoUid;
    }, 30000, peerFrom));
    EXPECT_TRUE(waitFor([&] { return demo.run("meetinginfo state").value("host", false); }, 30)) << demo.output();

    // Nothing reached the guest but the host's rename; the host's name never changed.
    for (const auto& j : peer.Lines()) {
        if (j.value("ev", "") != "modifyDisplayName") continue;
        EXPECT_EQ(j.value("uid", uint64_t{0}), gil) << j.dump();
        EXPECT_EQ(j.value("new", ""), "Gil2") << j.dump();
    }
    // No output or log of the demo or the peer holds a password.
    const std::vector<std::string> places{dir + "/demo.out", dir + "/demo.out.err", dir + "/demo-home",
                                          dir + "/peer.jsonl", dir + "/peer.err", std::getenv("HOME")};
    EXPECT_EQ(filesHolding(places, hostPwd), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(places, livePwd), std::vector<std::string>{});
}

// Under a window manager (openbox), each dialog of the meeting opens with the keyboard: the window manager makes
// it the active window, a field in it takes what is typed, and Escape closes it. The host opens each dialog; the
// rename dialog also as the participant list opens it for a guest (the row's "…", Rename… in its popover).
TEST(MeetingInfoDemo, DialogsTakeTheKeyboardAndCloseOnEscape) {
    tyxtest::XvfbServer xvfb("1400x900x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    quillodemotest::WindowManager wm(xvfb.Name());
    if (!wm.running()) GTEST_SKIP() << "openbox is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-dialog-keys-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/demo-home && chmod 700 " + dir).c_str()), 0);
    const RemoveWhenPassed removeWhenPassed{dir};
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const json created = callService(service, "createMeeting",
                                      {{"userName", "host"}, {"userDisplayName", "Hana Host"}, {"meetingTopic", "Keys"},
                                       {"hostPwd", ""}});
    ASSERT_EQ(created.value("code", 0), 200) << created.dump();
    const uint64_t meetingId = created.value("meetingId", uint64_t{0});
    Demo demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "host",
               "--name", "Hana Host"},
              demoEnv(xvfb.Name(), dir),
              dir + "/demo.out");
    const auto joined = demo.waitLine("onMeetingJoined ", 60);
    ASSERT_TRUE(joined) << demo.output();
    const std::string self = joined->substr(16);
    ASSERT_TRUE(demo.waitLine("onMeetingReady", 30)) << demo.output();
    // A guest to rename from the participant list.
    mtgtest::DravonPeerProcess peer(dir + "/peer.jsonl", {"--site-key", "site-keys", "--server", service},
                                    dir + "/peer.err");
    const uint64_t gilUid = joinGil(peer, demo, meetingId);
    ASSERT_NE(gilUid, 0u) << demo.output();
    const std::string gil = std::to_string(gilUid);

    const auto shown = [&](const std::string& name) {
        for (const json& w : demo.run("windows").value("windows", json::array()))
            if (w.value("name", "") == name) return true;
        return false;
    };
    const struct {
        const char* open;    // the command that opens it
        const char* window;  // its window
        const char* field;   // the control that takes the typing (none: the window itself)
        bool fromList;       // opened from the participant list's window, as Rename… is
    } dialogs[] = {
        {"meetinginfo", "meetingInfoWindow", nullptr, false},
        {"settings", "avSetWindow", nullptr, false},
        {"netinfo", "netWorkInfoWindow", nullptr, false},
        {"behost", "beHostWindow", "hostPWDTextField", false},
        {"rename-open", "modifyDNWindow", "displayNameTextField", false},
        {"rename-row", "modifyDNWindow", "displayNameTextField", true},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(std::string(d.window) + (d.fromList ? " from the list" : ""));
        if (d.fromList) {
            ASSERT_TRUE(demo.run("userlist").value("shown", false));
            EXPECT_TRUE(waitFor([&] { return demo.run("windows").value("active", json()) == "userListWindow"; }, 20))
                << demo.run("windows").dump();
        }
        const std::string open = d.open;
        const std::string line = open == "rename-open" ? open + " " + self : open == "rename-row" ? open + " " + gil + " --open" : open;
        demo.run(line);
        ASSERT_TRUE(waitFor([&] { return shown(d.window); }, 20)) << demo.output();
        EXPECT_TRUE(waitFor([&] { return demo.run("windows").value("active", json()) == d.window; }, 20))
            << demo.run("windows").dump();
        EXPECT_EQ(demo.run("windows").value("popup", json()), json()) << "a popup keeps the keyboard";
        if (d.field) {
            EXPECT_EQ(demo.run("windows").value("focus", json()), d.field);
            EXPECT_EQ(demo.run("keyboard Zed").value("to", json()), d.field);
        }
        EXPECT_TRUE(demo.run("keyboard escape").value("to", json()).is_string());
        EXPECT_TRUE(waitFor([&] { return !shown(d.window); }, 20)) << d.window << " stays after Escape";
        if (d.fromList && demo.run("windows").dump().find("userListWindow") != std::string::npos) demo.run("userlist");
    }
}
