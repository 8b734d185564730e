// The toolbar across processes under an Xvfb of the test's own: a devserver meeting made with the toolbar's
// options on, a dravon_peer host and a quillo_demo participant driven through its stdin commands. The
// screenshot shows the bar with its seven-element row; the host takes the microphone permission away and
// grants it again; the host hands its role to the demo and the hands-up button leaves the row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"

extern char** environ;

namespace {

using Json = nlohmann::json;

// quillo_demo with a pipe on its stdin for commands; its stdout goes to a file.
class DemoProcess {
public:
    DemoProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                const std::string& out)
        : m_out(out) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string key = var.substr(0, var.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced = replaced || x.rfind(key, 0) == 0;
            if (!replaced) envText.push_back(var);
        }
        envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argText = args;
        std::vector<char*> argv, env;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~DemoProcess() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 300 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(m_out);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) all.push_back(l);
        return all;
    }
    bool has(const std::string& prefix) const {
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string output() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }
    // Runs a command; its JSON answer (the next line with that "cmd"), or nothing within `seconds`.
    std::optional<Json> command(const std::string& line, const std::string& cmd, int seconds = 20) {
        const size_t from = lines().size();
        const std::string text = line + "\n";
        if (m_stdin < 0 || write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto all = lines();
            for (size_t i = from; i < all.size(); ++i) {
                Json j = Json::parse(all[i], nullptr, false);
                if (j.is_object() && j.value("cmd", "") == cmd) return j;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::string imageOfTag(const Json& toolbar, int tag) {
    for (const auto& c : toolbar.value("controls", Json::array()))
        if (c.value("tag", -1) == tag) return c.value("image", "");
    return {};
}

TEST(ToolbarDemo, RowByOptionsMicrophoneByPermissionHandsUpByRole) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/toolbar-demo-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start(
        {"--data-dir", dir + "/data", "--ready-meeting", "Toolbar", "--ready-meeting-option", "handsUp=1",
         "--ready-meeting-option", "desktopSharing=1", "--ready-meeting-option", "showMeetingInfo=1",
         "--ready-meeting-option", "mcChat=1", "--ready-meeting-option", "syncMode=0,1"}))
        << server.Error();
    const Json meeting = server.NextLine();
    ASSERT_TRUE(meeting.is_object() && meeting.contains("meetingId")) << meeting.dump();
    const uint64_t meetingId = meeting["meetingId"].get<uint64_t>();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The host: the meeting's creator name.
    mtgtest::DravonPeerProcess host(dir + "/host.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/host.err");
    ASSERT_TRUE(host.WaitForOp("init", 30000));
    host.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "host"}});
    ASSERT_TRUE(host.WaitFor(
        [](const Json& j) { return j.value("op", "") == "join" && j.value("ret", -1) == 0; }, 60000));

    DemoProcess demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId),
                      "--user", "ann", "--name", "Ann"},
                     {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
                      "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/share"},
                     dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 90)) << demo.output();
    const auto ann = host.WaitFor(
        [](const Json& j) { return j.value("ev", "") == "userJoin" && j.value("userName", "") == "ann"; },
        30000);
    ASSERT_TRUE(ann);
    const uint64_t annUid = ann->value("uid", uint64_t{0});

    // A participant's row with every option on: ring, participants, chat, layout, share, hands up, more.
    auto bar = demo.command("toolbar", "toolbar");
    ASSERT_TRUE(bar) << demo.output();
    EXPECT_TRUE(bar->value("visible", false));
    EXPECT_EQ((*bar)["row"], (Json{"ring", 105, 116, 106, 108, 114, 115})) << bar->dump();
    const std::string shot = dir + "/toolbar.png";
    const auto shotAnswer = demo.command("shot " + shot, "shot");
    ASSERT_TRUE(shotAnswer && shotAnswer->value("saved", false)) << demo.output();
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    // The bar: a band of dark pixels (darker than the meeting's content, lighter than the black screen
    // around the window) across the bottom of the meeting window.
    int bandRows = 0;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        int dark = 0, all = 0;
        for (int x = 0; x < image.width(); x += 8, ++all) {
            const int l = image.pixelColor(x, y).lightness();
            dark += l > 12 && l < 56 ? 1 : 0;
        }
        if (dark * 2 > all) ++bandRows;
    }
    EXPECT_GE(bandRows, 30) << "no toolbar band in " << shot;

    // The host takes the microphone permission away, then grants it: the image leaves "unable".
    host.Send({{"op", "ctrl"}, {"call", "removePermission"}, {"uid", annUid}, {"bits", 1}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && imageOfTag(*bar, 121).find("unable") != std::string::npos;
        },
        30))
        << (bar ? bar->dump() : demo.output());
    host.Send({{"op", "ctrl"}, {"call", "addPermission"}, {"uid", annUid}, {"bits", 1}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && !imageOfTag(*bar, 121).empty() &&
                   imageOfTag(*bar, 121).find("unable") == std::string::npos;
        },
        30))
        << (bar ? bar->dump() : demo.output());

    // The host makes the demo host: the hands-up button leaves the row, the share button gets its arrow.
    host.Send({{"op", "ctrl"}, {"call", "setHost"}, {"uid", annUid}});
    EXPECT_TRUE(waitFor(
        [&] {
            bar = demo.command("toolbar", "toolbar");
            return bar && (*bar)["row"] == Json{"ring", 105, 116, 106, 108, 115};
        },
        30))
        << (bar ? bar->dump() : demo.output());

    // A click reaches the main module as its tag; a hidden control is not clicked.
    const auto clicked = demo.command("click 105", "click");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(clicked->value("clicked", false)) << clicked->dump();
    const auto hidden = demo.command("click 114", "click");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->value("error", ""), "hidden");

    host.Send({{"op", "quit"}});
    host.WaitExit();
}

}  // namespace
