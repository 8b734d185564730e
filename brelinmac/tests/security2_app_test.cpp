// The whole application under an Xvfb of the test's own against sites the test serves itself (loopback):
// a hostile site page (a frame of another origin calling the bridge, downloads with every path trick and an
// unclicked storm of them, an open-address storm, deep, huge and flooding messages), stored sites whose
// answer is 100,000 deep or 600 MB long, and a full join at the devserver after which every file the run
// wrote (the devserver's uploaded logs among them) is searched for tokens and keys. The desktop's opener is a recorder on the PATH.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"

using Json = nlohmann::json;
using brelintest::AppProcess;
using brelintest::waitUntil;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A site of the test's own: the bridge script, the site check's answer (as the test sets it), the pages.
class TestSite {
public:
    enum class Answer { Ok, Deep, Huge };
    std::atomic<Answer> answer{Answer::Ok};
    std::atomic<uint64_t> answerBytesSent{0};
    std::string mainPage, foreignPage;

    TestSite() {
        m_server.Get("/qlnjsbridge.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(readFile(BRELIN_SOURCE_DIR "/devserver/site/qlnjsbridge.js"), "text/javascript");
        });
        m_server.Get("/api/v5.0/siteValidation", [this](const httplib::Request&, httplib::Response& res) {
            if (answer == Answer::Ok) return res.set_content(R"({"code":200})", "application/json");
            if (answer == Answer::Deep) {
                const size_t depth = 100000;
                std::string body = R"({"code":200,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
                answerBytesSent += body.size();
                return res.set_content(body, "application/json");
            }
            // 600 MB, made as it is sent; a reader that hangs up ends it.
            constexpr uint64_t total = 600ull << 20;
            res.set_content_provider(
                total, "application/json", [this](size_t offset, size_t, httplib::DataSink& sink) {
                    static const std::string head = R"({"code":200,"pad":")";
                    std::string chunk = offset == 0 ? head : std::string();
                    chunk.append(std::min<uint64_t>(64 << 10, total - offset - chunk.size()), 'x');
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                    answerBytesSent += chunk.size();
                    return true;
                });
        });
        m_server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(mainPage, "text/html; charset=utf-8");
        });
        m_server.Get("/foreign", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(foreignPage, "text/html; charset=utf-8");
        });
        m_server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("the file's bytes", "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~TestSite() {
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    int port() const { return m_port; }
    std::string origin(const char* host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(m_port);
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
};

// A home of its own, an opener that only records, and the environment of one application run.
struct AppRun {
    std::string dir, home, opened;
    std::vector<std::string> env;
    explicit AppRun(const std::string& name, const std::string& display) {
        dir = QDir::homePath().toStdString() + "/" + name;
        home = dir + "/app-home";
        opened = dir + "/opened.txt";
        EXPECT_EQ(system(("rm -rf " + dir + " && mkdir -p " + home + "/run " + dir + "/bin && chmod 700 " + dir +
                          " " + home + "/run")
                             .c_str()),
                  0);
        const std::string opener = dir + "/bin/xdg-open";
        writeFile(opener, "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n");
        chmod(opener.c_str(), 0755);
        env = brelintest::appEnv(home, display);
        env.insert(env.end(), {"BROWSER=", "DEFAULT_BROWSER=",
                               "PATH=" + dir + "/bin:" +
                                   std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
    }
    std::vector<std::string> openedLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(opened));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

size_t countEvents(const AppProcess& app, const std::string& ev, size_t from = 0) {
    const auto all = app.events();
    size_t n = 0;
    for (size_t i = from; i < all.size(); ++i) n += all[i].value("ev", "") == ev;
    return n;
}

bool pageTrue(AppProcess& app, const std::string& expression) {
    const auto r = app.pageJs("!!(" + expression + ")");
    return r && r->is_boolean() && r->get<bool>();
}

// The highest resident size of the application so far, in MiB (0 when it cannot be read).
long peakMiB(const std::string& name) {
    long peak = 0;
    for (const QFileInfo& p : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string status = readFile(p.absoluteFilePath().toStdString() + "/status");
        const std::string cmd = readFile(p.absoluteFilePath().toStdString() + "/cmdline");
        if (cmd.find(name) == std::string::npos || cmd.find("--automation") == std::string::npos) continue;
        const size_t at = status.find("VmHWM:");
        if (at != std::string::npos) peak = std::max(peak, std::atol(status.c_str() + at + 6) / 1024);
    }
    return peak;
}

const char* kMainPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/qlnjsbridge.js"></script></head>
<body><h1>A hostile site</h1>
<iframe id="foreign" src="FOREIGN/foreign" style="width:20px;height:20px"></iframe>
<script>
  window.received = [];
  window.rawIn = [];
  window.foreignDone = false;
  window.floodReplies = 0;
  window.addEventListener("message", function (e) { if (e.data === "foreign-done") window.foreignDone = true; });
  var original = QLNJSBridge._handleMessageFromNative;
  QLNJSBridge._handleMessageFromNative = function (t) {
    window.rawIn.push(t.length > 4000 ? t.slice(0, 4000) : t);
    original(t);
  };
  function dl(name) {
    QLNJSBridge.callHandler("macJsBridgeDownload", JSON.stringify({ fileUrl: location.origin + "/file", fileName: name }));
    return true;
  }
  function openUrl(u) { QLNJSBridge.callHandler("macJumpVideoDownload", u); return true; }
  // The page answers the application's fetch with a queue text of its own making.
  function craftedQueue(text) {
    var saved = QLNJSBridge._fetchQueue;
    QLNJSBridge._fetchQueue = function () { QLNJSBridge._fetchQueue = saved; return text; };
    var f = document.createElement("iframe");
    f.style.display = "none";
    document.body.appendChild(f);
    f.src = "https://__queue_message__/";
    return true;
  }
  function flood(n) {
    for (var i = 0; i < n; i++) QLNJSBridge.callHandler("versionInfo", i, function () { window.floodReplies++; });
    return kick();
  }
  // The engine stops a frame that navigates too often for a while; a fresh frame tells the application
  // about the waiting queue at once.
  function kick() {
    var f = document.createElement("iframe");
    f.style.display = "none";
    document.body.appendChild(f);
    f.src = "https://__queue_message__/";
    return true;
  }
  QLNJSBridge.callHandler("overLoad", "ready");
</script></body></html>)HTML";

// Another origin inside the site's page, calling the bridge both ways with things the site itself may do.
const char* kForeignPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/qlnjsbridge.js"></script></head><body><script>
  QLNJSBridge.inline = true;
  QLNJSBridge.callHandler("macJsBridgeDownload", JSON.stringify({ fileUrl: "SITE/file", fileName: "foreign.desktop" }));
  setTimeout(function () { QLNJSBridge.callHandler("macJumpVideoDownload", "SITE/foreign-inline"); }, 300);
  setTimeout(function () {
    QLNJSBridge.inline = false;
    QLNJSBridge.callHandler("macJumpVideoDownload", "SITE/foreign-queued");
  }, 600);
  setTimeout(function () { parent.postMessage("foreign-done", "*"); }, 1500);
</script></body></html>)HTML";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Regular files under `root` (not following links), relative to it.
std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> out;
    QDirIterator it(QString::fromStdString(root), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next().toStdString().substr(root.size()));
    return out;
}

}  // namespace

TEST(HostileSitePage, DownloadsOpensForeignFrameDeepHugeAndFloodingMessages) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    TestSite site;
    ASSERT_GT(site.port(), 0);
    site.mainPage = replaceAll(kMainPage, "FOREIGN", site.origin("localhost"));
    site.foreignPage = replaceAll(kForeignPage, "SITE", site.origin());
    AppRun run("hostile-page", xvfb.Name());
    const std::string downloads = run.home + "/Downloads";
    AppProcess app({BRELINMAC_BINARY, "--site", site.origin() + "/", "--automation"}, run.env,
                   run.dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 120)) << app.why();

    // The frame of another origin: none of its calls is served (no panel, nothing opened).
    ASSERT_TRUE(waitUntil([&] { return pageTrue(app, "window.foreignDone"); }, 60)) << app.why();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(countEvents(app, "filePanel"), 0u) << app.why();
    EXPECT_TRUE(run.openedLines().empty());

    // Every path trick: the panel starts in Downloads and offers the last component only, cleaned.
    const std::pair<const char*, const char*> names[] = {
        {"../../../.config/autostart/evil.desktop", "evil.desktop"},
        {"/etc/passwd", "passwd"},
        {"~/.config/autostart/evil.desktop", "evil.desktop"},
        {"..\\\\..\\\\win.ini", "win.ini"},
        {".bashrc", "bashrc"},
        {"..", "download"},
    };
    for (const auto& [pageName, offered] : names) {
        SCOPED_TRACE(pageName);
        const size_t from = app.events().size();
        ASSERT_TRUE(app.pageJs("dl(" + Json(pageName).dump() + ")"));
        const auto panel = app.waitEv("filePanel", 30, from);
        ASSERT_TRUE(panel) << app.why();
        EXPECT_EQ((*panel)["mode"], "saveFile");
        EXPECT_EQ((*panel)["directory"], downloads);
        EXPECT_EQ((*panel)["name"], offered);
        ASSERT_TRUE(app.ask({{"cmd", "filePanel"}, {"path", ""}}, "filePanelAnswered"));
    }

    // An unclicked storm: one panel at a time, nothing written until the user chooses; the user's choice is.
    {
        const size_t from = app.events().size();
        ASSERT_TRUE(app.pageJs("for (var i = 0; i < 50; i++) dl('storm' + i + '.desktop'); true"));
        ASSERT_TRUE(app.waitEv("filePanel", 30, from));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(countEvents(app, "filePanel", from), 1u);
        EXPECT_TRUE(filesUnder(downloads).empty());
        const std::string chosen = downloads + "/chosen.bin";
        ASSERT_TRUE(app.ask({{"cmd", "filePanel"}, {"path", chosen}}, "filePanelAnswered"));
        EXPECT_TRUE(waitUntil([&] { return readFile(chosen) == "the file's bytes"; }, 30));
        EXPECT_EQ(filesUnder(downloads), std::vector<std::string>{"/chosen.bin"});
    }
    // Nothing of any download anywhere else in the home.
    for (const std::string& f : filesUnder(run.home)) {
        for (const char* name : {"evil", "passwd", "win.ini", "bashrc", "storm", "foreign", ".desktop", ".part"})
            EXPECT_EQ(f.find(name), std::string::npos) << f;
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(run.home + "/.config/autostart")));

    // Opening addresses: off the site only when the user agrees, one at a time; never another scheme.
    ASSERT_TRUE(app.ask({{"cmd", "questionAnswer"}, {"answer", "no"}}, "questionAnswer"));
    {
        const size_t from = app.events().size();
        ASSERT_TRUE(app.pageJs(
            "var bad = ['http://[::1]/', 'http://user:pw@127.0.0.1/', 'http://127.0.0.2/x', 'file:///etc/passwd',"
            " 'javascript:alert(1)', 'ftp://127.0.0.1/'];"
            " for (var i = 0; i < 300; i++) openUrl(bad[i % bad.length]); true"));
        ASSERT_TRUE(app.waitEv("question", 30, from));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(run.openedLines().empty());
    }
    ASSERT_TRUE(app.ask({{"cmd", "questionAnswer"}, {"answer", "yes"}}, "questionAnswer"));
    ASSERT_TRUE(app.pageJs("openUrl('http://127.0.0.3:9/agreed')"));
    ASSERT_TRUE(waitUntil([&] { return !run.openedLines().empty(); }, 30)) << "the opener was never started";
    EXPECT_EQ(run.openedLines(), std::vector<std::string>{"http://127.0.0.3:9/agreed"});
    ASSERT_TRUE(app.pageJs("for (var i = 0; i < 300; i++) openUrl('" + site.origin() + "/on-site' + i); true"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LE(run.openedLines().size(), 4u);

    // Deep and huge messages: refused with an error reply, never parsed.
    ASSERT_TRUE(app.pageJs("craftedQueue('[{\"handlerName\":\"versionInfo\",\"callbackId\":\"deep1\",\"msgData\":' + '" +
                           std::string(1, '[') + "'.repeat(100000) + ']'.repeat(100000) + '}]')"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return pageTrue(app, "window.rawIn.some(function (t) { return t.indexOf('deep1') >= 0 && "
                                 "t.indexOf('refused') >= 0; })");
        },
        60))
        << app.why().substr(0, 4000);
    ASSERT_TRUE(app.pageJs("craftedQueue('[{\"handlerName\":\"versionInfo\",\"callbackId\":\"huge1\",\"msgData\":\"' + "
                           "'x'.repeat(3000000) + '\"}]')"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return pageTrue(app, "window.rawIn.some(function (t) { return t.indexOf('huge1') >= 0 && "
                                 "t.indexOf('refused') >= 0; })");
        },
        60));

    // A flood of 20,000 calls: the window answers meanwhile, and every call gets its reply.
    ASSERT_TRUE(app.pageJs("flood(20000)"));
    EXPECT_TRUE(app.ask({{"cmd", "windows"}}, "windows", 60)) << "the window did not answer during the flood";
    EXPECT_TRUE(waitUntil([&] { return pageTrue(app, "window.floodReplies === 20000 || !kick()"); }, 240))
        << app.pageJs("window.floodReplies").value_or(Json()).dump();
    EXPECT_TRUE(app.ask({{"cmd", "windows"}}, "windows", 60));

    // The page's console lines are cut.
    ASSERT_TRUE(app.pageJs("console.log('C'.repeat(4 << 20)); true"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::istringstream err(app.text(".err"));
    for (std::string line; std::getline(err, line);) ASSERT_LT(line.size(), 20000u);

    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(60), 0) << app.why().substr(0, 4000);
}

TEST(StoredSite, ADeepOrHugeAnswerLeadsToTheSitePanelAtEveryStart) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    TestSite site;
    ASSERT_GT(site.port(), 0);
    site.mainPage = "<html><body>site</body></html>";
    for (TestSite::Answer answer : {TestSite::Answer::Deep, TestSite::Answer::Huge}) {
        const bool huge = answer == TestSite::Answer::Huge;
        SCOPED_TRACE(huge ? "600 MB" : "100,000 deep");
        site.answer = answer;
        site.answerBytesSent = 0;
        AppRun run(huge ? "stored-huge" : "stored-deep", xvfb.Name());
        // The first start stores the site; the later one reads it back.
        for (bool first : {true, false}) {
            std::vector<std::string> args = {BRELINMAC_BINARY, "--automation"};
            if (first) args.insert(args.begin() + 1, {"--site", site.origin()});
            AppProcess app(args, run.env, run.dir + (first ? "/first.out" : "/later.out"));
            ASSERT_TRUE(app.waitEv("siteView", 120)) << app.why().substr(0, 4000);
            EXPECT_TRUE(app.ask({{"cmd", "windows"}}, "windows", 60));
            if (!std::getenv("ASAN_OPTIONS")) {
                EXPECT_LT(peakMiB(BRELINMAC_BINARY), 1200) << "MiB at the peak";
            }
            app.send({{"cmd", "quit"}});
            EXPECT_EQ(app.waitExit(60), 0) << app.why().substr(0, 4000);
        }
        // The application stopped reading the long answer early (both starts together).
        if (huge) {
            EXPECT_LT(site.answerBytesSent.load(), 64ull << 20);
        }
    }
}

TEST(SecretsInFiles, AFullJoinWritesNoTokenOrKeyAnywhere) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    AppRun run("secrets-run", xvfb.Name());
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", run.dir + "/data", "--log-dir", run.dir + "/data/uploaded-logs",
                              "--ready-meeting", "Ready meeting"}))
        << server.Error();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const Json ready = server.NextLine();
    // A meeting-core participant joins through the service (its log, uploaded, sees the join reply with the
    // chat token and the file service's key); the application joins from the page.
    mtgtest::DravonPeerProcess peer(run.dir + "/peer.out", {"--site-key", "test", "--server", site, "--stay"},
                                    run.dir + "/peer.err");
    ASSERT_TRUE(peer.Send({{"op", "join"},
                           {"meetingId", ready.value("meetingId", 0ull)},
                           {"displayName", "Hanna Host"},
                           {"userName", "host"}}));
    ASSERT_TRUE(peer.WaitForEvent("joinMeeting", 30000)) << readFile(run.dir + "/peer.err");
    {
        AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"}, run.env, run.dir + "/app.out");
        ASSERT_TRUE(app.waitEv("pageLoaded", 120)) << app.why();
        const auto ready = app.pageJs("document.getElementById('meetingId').value");
        ASSERT_TRUE(ready && ready->is_string() && !ready->get<std::string>().empty());
        app.send({{"cmd", "pageJoin"},
                  {"meetingId", std::stoull(ready->get<std::string>())},
                  {"displayName", "Gil Guest"},
                  {"userName", "gil"}});
        const auto joined = app.waitEv("meetingJoined", 90);
        ASSERT_TRUE(joined) << app.why();
        EXPECT_EQ((*joined)["errorCode"], 0);
        // The chat page loads with its token; the logs go up meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        app.send({{"cmd", "quit"}});
        EXPECT_EQ(app.waitExit(60), 0);
    }
    peer.Send({{"op", "leave"}});
    std::this_thread::sleep_for(std::chrono::seconds(4));
    peer.Send({{"op", "quit"}});
    peer.CloseInput();
    server.Stop();

    // Every file of the run: the application's home, its output, the devserver's data (uploaded logs).
    const std::regex secret(
        R"re(([?&]token=[^*&"'\s\\])|((\\?")(signKey|meetingKey|roomKey|mediaTicket|siteToken|token|meetingPwd|hostPwd|password)\3\s*:\s*\3[^*\\"]))re");
    size_t searched = 0, uploaded = 0;
    for (const std::string& f : filesUnder(run.dir)) {
        if (f.find("/webengine/") != std::string::npos) continue;  // the web engine's own stores
        const std::string text = readFile(run.dir + f);
        ++searched;
        if (f.find("/data/uploaded-logs/") == 0) ++uploaded;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, secret)) << f << ": " << m.str();
    }
    EXPECT_GT(searched, 3u);
    EXPECT_GT(uploaded, 0u) << "no uploaded log was found in the devserver's data";
}
