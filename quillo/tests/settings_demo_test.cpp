// quillo_demo under an Xvfb of the test's own with two synthetic cameras, a devserver and a dravon_peer host:
// the settings window previews both cameras (frame numbers move between two grabs a second apart) and the
// microphone test lights the meter; the camera preview window shows two items that the host's refusal and
// grant of video permission move between noPermission and closeVideo; the settings file keeps the choices.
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

using nlohmann::json;

// quillo_demo with its standard input on a pipe: one command line in, one JSON answer line out.
class DemoShell {
public:
    DemoShell(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out)
        : m_out(out) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e, key = var.substr(0, var.find('=') + 1);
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
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~DemoShell() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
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
    std::string output() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }
    bool has(const std::string& prefix) const {
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Sends one command and waits for its answer (the next JSON line naming it).
    json run(const std::string& line, int seconds = 20) {
        const size_t from = lines().size();
        const std::string text = line + "\n";
        if (write(m_stdin, text.data(), text.size()) != ssize_t(text.size())) return json();
        const std::string name = line.substr(0, line.find(' '));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto all = lines();
            for (size_t i = from; i < all.size(); ++i) {
                auto j = json::parse(all[i], nullptr, false);
                if (j.is_object() && j.value("cmd", "") == name) return j;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return json();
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

std::map<std::string, int64_t> frames(const json& settings) {
    std::map<std::string, int64_t> out;
    for (const auto& c : settings.value("cameras", json::array())) out[c.value("deviceId", "")] = c.value("frame", -1);
    return out;
}

std::map<std::string, std::string> statuses(const json& items) {
    std::map<std::string, std::string> out;
    for (const auto& i : items.value("items", json::array())) out[i.value("sourceId", "")] = i.value("status", "");
    return out;
}

TEST(SettingsDemo, PreviewsMeterAndPermissionStates) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-settings-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    // The host: creates the meeting and joins it.
    mtgtest::DravonPeerProcess host(dir + "/host.jsonl", {"--site-key", "quillo-demo", "--server", service},
                                    dir + "/host.err");
    ASSERT_TRUE(host.WaitForOp("init", 30000));
    host.Send({{"op", "create"}, {"topic", "Settings"}, {"displayName", "Hana"}, {"userName", "hana"}});
    auto created = host.WaitFor([](const json& j) { return j.value("ev", "") == "createMeeting"; }, 60000);
    ASSERT_TRUE(created);
    const uint64_t meetingId = created->value("meetingId", uint64_t(0));
    host.Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", "Hana"}, {"userName", "hana"}});
    ASSERT_TRUE(host.WaitFor([](const json& j) { return j.value("ev", "") == "joinMeeting" && j.value("result", -1) == 0; },
                             60000));

    const std::string config = dir + "/config";
    DemoShell demo({QUILLO_DEMO_BINARY, "--server", service, "--meeting", std::to_string(meetingId), "--user", "gus",
                    "--name", "Gus"},
                   {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "OVRTC_SYNTHETIC_CAMERAS=2",
                    "HOME=" + dir, "XDG_CONFIG_HOME=" + config},
                   dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 60)) << demo.output();
    auto guest = host.WaitFor([](const json& j) { return j.value("ev", "") == "userJoin" && j.value("userName", "") == "gus"; },
                              60000);
    ASSERT_TRUE(guest);
    const uint32_t guestUid = guest->value("uid", 0u);

    // The settings window: the first camera chosen at the join, the second chosen here.
    json settings = demo.run("settings");
    ASSERT_TRUE(settings.value("visible", false)) << settings.dump() << demo.output();
    ASSERT_EQ(settings["cameraList"].size(), 2u) << settings.dump();
    const std::string first = settings["cameraList"][0].value("deviceId", "");
    const std::string second = settings["cameraList"][1].value("deviceId", "");
    EXPECT_EQ(settings.value("firstCamera", ""), first);
    EXPECT_EQ(settings.value("documentHeight", 0), 1580);
    settings = demo.run("settings second " + second);
    EXPECT_EQ(settings.value("secondCamera", ""), second) << settings.dump();
    ASSERT_EQ(settings["cameras"].size(), 2u) << settings.dump();

    // Both previews move: two grabs a second apart.
    std::map<std::string, int64_t> before;
    ASSERT_TRUE(waitFor([&] {
        settings = demo.run("settings");
        before = frames(settings);
        return before.size() == 2 && before[first] >= 0 && before[second] >= 0;
    }, 60)) << settings.dump();
    EXPECT_EQ(demo.run("shot " + dir + "/settings-1.png").value("saved", false), true);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    settings = demo.run("settings");
    const auto after = frames(settings);
    EXPECT_EQ(demo.run("shot " + dir + "/settings-2.png").value("saved", false), true);
    ASSERT_EQ(after.size(), 2u) << settings.dump();
    EXPECT_GT(after.at(first), before[first]) << settings.dump();
    EXPECT_GT(after.at(second), before[second]) << settings.dump();
    EXPECT_FALSE(QImage(QString::fromStdString(dir + "/settings-2.png")).isNull());

    // The microphone test lights the meter (pressed again should a slow machine let ten seconds pass).
    json test = demo.run("mic-test");
    EXPECT_TRUE(test.value("testing", false)) << test.dump();
    ASSERT_TRUE(waitFor([&] {
        settings = demo.run("settings");
        if (settings.value("micTest", 0) == 0) demo.run("mic-test");
        return settings.value("bars", 0) > 0;
    }, 30)) << settings.dump();

    // The preview window: two items; the host refuses then grants the first camera's video.
    json preview = demo.run("preview");
    EXPECT_TRUE(preview.value("visible", false)) << preview.dump();
    EXPECT_EQ(preview.value("height", 0), 252);
    json items;
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return statuses(items).size() == 2;
    }, 30)) << items.dump();
    std::string source;
    for (const auto& i : items["items"])
        if (i.value("deviceId", "") == first) source = i.value("sourceId", "");
    ASSERT_FALSE(source.empty()) << items.dump();
    // With the right the camera is closed, or open when the video area opened the own camera on the grant.
    const auto permitted = [](const std::string& status) { return status == "closeVideo" || status == "openVideo"; };
    EXPECT_TRUE(permitted(statuses(items)[source])) << items.dump();
    host.Send({{"op", "ctrl"}, {"call", "removeVideoPermission"}, {"uid", guestUid}, {"sourceId", source}});
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return statuses(items)[source] == "noPermission";
    }, 30)) << items.dump();
    host.Send({{"op", "ctrl"}, {"call", "addVideoPermission"}, {"uid", guestUid}, {"sourceId", source}});
    ASSERT_TRUE(waitFor([&] {
        items = demo.run("preview-items");
        return permitted(statuses(items)[source]);
    }, 30)) << items.dump();

    // The choices are in the settings file.
    std::ifstream file(config + "/quillo_demo/quillo-settings.json");
    const json stored = json::parse(file, nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "no settings file under " << config;
    EXPECT_EQ(stored["settings"].value("firstCameraDeviceId", ""), first);
    EXPECT_EQ(stored["settings"].value("secondCameraDeviceId", ""), second);
    host.Send({{"op", "quit"}});
}

}  // namespace
