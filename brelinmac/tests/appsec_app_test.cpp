// The whole application under an Xvfb of the test's own against the devserver: join links handed over one
// after another that the site refuses (each shows the application's own sentence, and together they keep one
// box, not one each), and the site page asking for upload after upload (one file panel, an error for the
// rest).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "XvfbServer.h"

using Json = nlohmann::json;
using brelintest::AppProcess;
using brelintest::waitUntil;

namespace {

// The running application's single-instance socket under its runtime folder.
std::string instanceSocket(const std::string& runtime) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(runtime, ec))
        if (e.path().filename().string().rfind("brelinmac-", 0) == 0 && e.path().extension() == ".sock")
            return e.path().string();
    return "";
}

// Hands arguments over as a second start would.
bool handOver(const std::string& socketPath, const std::vector<std::string>& args) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const std::string line = Json(args).dump() + "\n";
    ok = ok && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

size_t countEvents(const AppProcess& app, const std::function<bool(const Json&)>& match) {
    size_t n = 0;
    for (const auto& e : app.events()) n += match(e);
    return n;
}

}  // namespace

TEST(AppSecurity, RefusedLinksKeepOneBoxWithOwnSentenceAndAnUploadFloodOnePanel) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/appsec";
    const std::string home = dir + "/app-home";
    ASSERT_EQ(std::system(("mkdir -p " + home + "/run && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"}, brelintest::appEnv(home, xvfb.Name()),
                   dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 120)) << app.why();
    const std::string socketPath = instanceSocket(home + "/run");
    ASSERT_FALSE(socketPath.empty());

    // Links of access codes nobody made, handed over one after another.
    const int kLinks = 150;
    std::mt19937_64 random(79);
    const auto isLinkError = [](const Json& e) {
        return e.value("ev", "") == "error" && e.value("error", "").rfind("joinLink: ", 0) == 0;
    };
    for (int i = 0; i < kLinks; ++i) {
        char code[33];
        std::snprintf(code, sizeof code, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        ASSERT_TRUE(handOver(socketPath, {"ovmtg5://join?v=1&site=" + site + "&accessCode=" + code})) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return countEvents(app, isLinkError) >= size_t(kLinks); }, 180)) << app.why();
    // The site's own words stay in the event (and the log); the person reads the application's sentence.
    const auto refused = app.waitFor(isLinkError, 1);
    ASSERT_TRUE(refused);
    const std::string raw = refused->value("error", "").substr(std::string("joinLink: ").size());
    const std::string shown = refused->value("shown", "");
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
    const auto windows = app.ask({{"cmd", "windows"}}, "windows");
    ASSERT_TRUE(windows) << app.why();
    size_t boxes = 0;
    for (const auto& w : (*windows)["windows"]) boxes += w.value("name", "") == "linkFailure";
    EXPECT_EQ(boxes, 1u) << windows->dump();
    const auto walk = app.ask({{"cmd", "textWalk"}, {"needles", {shown, raw}}}, "textWalk");
    ASSERT_TRUE(walk) << app.why();
    EXPECT_GT((*walk)["seen"][0].get<int>(), 0) << walk->dump();
    EXPECT_EQ((*walk)["seen"][1].get<int>(), 0) << walk->dump();

    // The page asks for 50 uploads at once: one panel, 49 error replies; the panel answered, nothing waits.
    ASSERT_TRUE(app.pageJs("window.uploadReplies = []; for (var i = 0; i < 50; i++)"
                           " QLNJSBridge.callHandler('macJsBridgeUpload',"
                           " JSON.stringify({fileUrl: location.origin + '/upload', token: 't'}),"
                           " function (r) { window.uploadReplies.push(r); }); true"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto n = app.pageJs("window.uploadReplies.length");
            return n && n->is_number() && n->get<int>() >= 49;
        },
        60))
        << app.why();
    const auto replies = app.pageJs("window.uploadReplies");
    ASSERT_TRUE(replies && replies->is_array()) << app.why();
    EXPECT_EQ(replies->size(), 49u);
    for (const auto& r : *replies) EXPECT_TRUE(r.is_object() && r.contains("error")) << r.dump();
    const auto panels = [&] {
        return countEvents(app, [](const Json& e) { return e.value("ev", "") == "filePanel"; });
    };
    EXPECT_EQ(panels(), 1u) << app.why();
    const auto answered = app.ask({{"cmd", "filePanel"}, {"path", ""}}, "filePanelAnswered");
    ASSERT_TRUE(answered) << app.why();
    EXPECT_EQ((*answered)["left"], 0);

    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(60), 0) << app.why();
}
