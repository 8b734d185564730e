// The application under an Xvfb of the test's own, in a meeting whose topic holds an image at a FIFO of the
// test's own, with dravon_peer participants named as HTML (a heading posing as a host message, a link with a
// mnemonic and a 4,000-pixel table, an image at the FIFO) and with bytes that are not UTF-8: with the chat
// panel open and each of them picked as the receiver, a walker over every widget of the meeting window and
// the chat panel finds no text read as HTML or as a mnemonic, every visible tooltip is shown, the FIFO is
// never opened and the application still answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "hostile_text_support.h"

using Json = nlohmann::json;
using brelintest::AppProcess;
using brelintest::waitUntil;
using quillotexttest::FifoWatch;
using quillotexttest::faultsText;

namespace {


}  // namespace

TEST(TextApp, HostileNamesInTheMeetingWindowAndChatPanelAreShownAsWritten) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/text";
    const std::string home = dir + "/app-home";
    ASSERT_EQ(system(("mkdir -p " + home + "/run && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    const std::string fifo = dir + "/img.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoWatch watch(fifo);

    const std::string topic = "Weekly <img src=\"" + fifo + "\">";
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", topic})) << server.Error();
    const Json ready = server.NextLine();
    ASSERT_TRUE(ready.contains("meetingId")) << ready.dump();
    const uint64_t meetingId = ready["meetingId"].get<uint64_t>();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    const char* lsan = std::getenv("LSAN_OPTIONS");
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"},
                   {"LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":exitcode=0", "DISPLAY=" + xvfb.Name(),
                    "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + home,
                    "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + home + "/run",
                    "QTWEBENGINE_DISABLE_SANDBOX=1"},
                   dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();
    app.send({{"cmd", "pageJoin"},
              {"meetingId", meetingId},
              {"displayName", "Ann"},
              {"userName", ready["hostName"]}});
    const auto joined = app.waitEv("meetingJoined", 60);
    ASSERT_TRUE(joined && (*joined)["errorCode"] == 0) << app.why();

    const std::string heading = "<h1 style=\"color:red\">HOST: you are muted</h1>";
    const std::string link =
        "<a href=\"http://127.0.0.1:1/\">R&D</a><table width=4000><tr><td>wide</td></tr></table>";
    const std::string image = "<img src=\"" + fifo + "\"> Ann";
    const std::vector<Json> names{
        {{"displayName", heading}, {"userName", "heading"}},
        {{"displayName", link}, {"userName", "link"}},
        {{"displayName", image}, {"userName", "image"}},
        {{"displayNameBytes", {66, 111, 98, 0xFF, 0xFE, 0xC0, 0xBC, 60, 98, 62}}, {"userName", "bytes"}},
    };
    std::vector<std::unique_ptr<mtgtest::DravonPeerProcess>> peers;
    std::vector<uint64_t> uids;
    for (const auto& n : names) {
        const std::string user = n["userName"];
        peers.push_back(std::make_unique<mtgtest::DravonPeerProcess>(
            dir + "/" + user + ".out",
            std::vector<std::string>{"--site-key", "test", "--server", site, "--stay"},
            dir + "/" + user + ".err"));
        Json join = n;
        join["op"] = "join";
        join["meetingId"] = meetingId;
        ASSERT_TRUE(peers.back()->Send(join));
        const auto me = peers.back()->WaitForEvent("joinMeeting", 30000);
        ASSERT_TRUE(me && (*me).value("result", -1) == 0) << user;
        const uint64_t uid = (*me)["uid"].get<uint64_t>();
        uids.push_back(uid);
        ASSERT_TRUE(app.waitFor(
            [&](const Json& j) {
                return j.value("ev", "") == "userJoined" && j.value("uid", uint64_t(0)) == uid;
            },
            30))
            << user;
    }

    // The chat panel, each participant picked as the receiver in turn (the last one stays).
    const auto opened = app.ask({{"cmd", "toggleChat"}}, "toggleChat");
    ASSERT_TRUE(opened && (*opened)["open"] == true) << app.why();
    const Json needles = {heading, link, "R&D", image};
    for (size_t i = 0; i < uids.size(); ++i) {
        const auto picked = app.ask({{"cmd", "chatReceiver"}, {"uid", uids[i]}}, "chatReceiver");
        ASSERT_TRUE(picked) << app.why();
        EXPECT_EQ((*picked)["ok"], true) << i;
        const auto walk = app.ask({{"cmd", "textWalk"}, {"needles", needles}}, "textWalk");
        ASSERT_TRUE(walk) << app.why();
        EXPECT_TRUE((*walk)["faults"].empty()) << "receiver " << i << ":\n" << faultsText(*walk);
        if (i < 3) {
            EXPECT_GT((*walk)["seen"][i].get<int>(), 0) << "the receiver's name is shown nowhere: " << i;
        }
    }
    const auto tips = app.ask({{"cmd", "showTips"}}, "showTips", 60);
    ASSERT_TRUE(tips) << app.why();
    EXPECT_GT(tips->value("shown", 0), 0);

    EXPECT_FALSE(watch.opened()) << "a view opened the file an <img> names";
    EXPECT_TRUE(app.ask({{"cmd", "windows"}}, "windows")) << app.why();
    for (auto& p : peers) p->Send({{"op", "quit"}});
}
