// The participant list in quillo_demo under an Xvfb of the test's own: the host's list is open while three
// dravon_peers join (one of them an assistant by the meeting's "userTypes"), raise a hand and ask for audio,
// get audio from the host's click on their row, open and close their microphone, and one leaves; after
// each step the rows the demo prints are the ones expected, and a screenshot shows the list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "quillo_demo_support.h"
#include "site/SiteSecret.h"

namespace {

using json = nlohmann::json;

// quillo_demo with a pipe on its standard input for the list's commands.
struct Demo : quillodemotest::DemoProcess {
    Demo(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {
        setStopGrace(5000);
    }
    // Its output with long lines cut short.
    std::string output() const {
        std::string all;
        for (const auto& l : lines()) all += l.substr(0, 400) + "\n";
        return all;
    }
    // Sends one command line and waits for its answer.
    std::optional<json> command(const std::string& line) {
        return DemoProcess::command(line, line.substr(0, line.find(' ')), 15);
    }
};

using quillodemotest::waitFor;

// One signed JSON request to the devserver's meeting service on loopback.
json service(int port, const std::string& name, json body) {
    const int64_t nonce = int64_t(getpid()) * 1000 + 7;
    const int64_t curTime = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const std::string secret = brelin::SiteSecretFromEnvironment();
    const QByteArray token = QCryptographicHash::hash(
        QByteArray::fromStdString(secret + std::to_string(nonce) + std::to_string(curTime)), QCryptographicHash::Md5);
    body["siteKey"] = "quillo-demo";
    body["nonce"] = nonce;
    body["curTime"] = curTime;
    body["siteToken"] = token.toHex().toStdString();
    body["site"] = 1;
    const std::string payload = body.dump();
    const std::string request = "POST /api/v5.0/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(payload.size()) + "\r\n\r\n" + payload;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[8192];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, size_t(n));
        }
    }
    if (fd >= 0) close(fd);
    const size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? json() : json::parse(answer.substr(head + 4), nullptr, false);
}

// A row of the printed list: "kind uid hand mark mic" with the image names shortened.
std::string rowText(const json& r) {
    auto image = [](const json& v) {
        if (!v.is_string()) return std::string("-");
        std::string s = v.get<std::string>();
        for (const char* p : {"ovui_userlist_btn_microphone_", "ovui_userlist_btn_camera_"})
            if (s.rfind(p, 0) == 0) s = s.substr(std::string(p).size());
        return s;
    };
    return r.value("kind", "?") + " " + r.value("name", "?") + (r.value("hand", false) ? " hand" : "") +
           (r.value("mark", false) ? " mark" : "") + " mic:" + image(r["mic"]);
}

std::vector<std::string> rowTexts(Demo& demo) {
    std::vector<std::string> out;
    if (auto answer = demo.command("rows"))
        for (const auto& r : (*answer)["rows"]) out.push_back(rowText(r));
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "  " + x + "\n";
    return s;
}

TEST(UserListDemo, HostWatchesThreePeersInTheList) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-userlist-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const int http = server.Port("http");
    const std::string site = "http://127.0.0.1:" + std::to_string(http);

    // The meeting, with "asst" an assistant.
    const json created = service(http, "createMeeting",
                                 {{"userName", "host"}, {"userDisplayName", "Hana Host"}, {"meetingTopic", "List"},
                                  {"hostPwd", ""}, {"userTypes", {{"asst", 2}}}});
    ASSERT_TRUE(created.is_object() && created["meetingId"].is_number_integer()) << created.dump();
    const int64_t meetingId = created["meetingId"].get<int64_t>();

    Demo demo({QUILLO_DEMO_BINARY, "--server", site, "--meeting", std::to_string(meetingId), "--user", "host",
               "--name", "Hana Host"},
              {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
               "XDG_CONFIG_HOME=" + dir + "/config"},
              dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 60)) << demo.output();
    auto shown = demo.command("userlist");
    ASSERT_TRUE(shown) << demo.output();
    EXPECT_TRUE(shown->value("shown", false));

    // Three peers: Bob, Cleo and the assistant Ada.
    struct PeerName { const char* user; const char* name; };
    const std::vector<PeerName> names{{"bob", "Bob"}, {"cleo", "Cleo"}, {"asst", "Ada"}};
    std::vector<std::unique_ptr<mtgtest::DravonPeerProcess>> peers;
    for (const auto& s : names) {
        peers.push_back(std::make_unique<mtgtest::DravonPeerProcess>(
            dir + "/" + s.user + ".jsonl", std::vector<std::string>{"--site-key", "quillo-demo", "--server", site},
            dir + "/" + s.user + ".err"));
        ASSERT_TRUE(peers.back()->WaitForOp("init", 30000));
        peers.back()->Send({{"op", "join"}, {"meetingId", meetingId}, {"displayName", s.name}, {"userName", s.user}});
    }
    auto& bob = *peers[0];
    auto& cleo = *peers[1];
    std::vector<std::string> rows;
    auto rowsAre = [&](const std::vector<std::string>& expected) {
        return waitFor([&] { return (rows = rowTexts(demo)) == expected; }, 30);
    };
    const std::string unable = "mic:unable_normal", closed = "mic:active_closed_normal";
    ASSERT_TRUE(rowsAre({"host Hana Host " + closed, "assistBar Assistants mic:-", "assistant Ada mic:-",
                         "participantBar Participants mic:-", "participant Bob mic:-", "participant Cleo mic:-"}))
        << joined(rows) << demo.output();

    // Cleo raises her hand and goes above Bob, who asks for audio.
    cleo.Send({{"op", "handsUp"}});
    ASSERT_TRUE(bob.Answer({{"op", "media"}, {"call", "reqPermission"}, {"bits", 1}}));
    ASSERT_TRUE(rowsAre({"host Hana Host " + closed, "assistBar Assistants mic:-", "assistant Ada mic:-",
                         "participantBar Participants mic:-", "participant Cleo hand mic:-",
                         "participant Bob mark mic:-"}))
        << joined(rows);

    // Cleo's microphone appears (with the meeting's audio on for all, she holds audio at once); the host
    // takes her audio away and gives it back from her row.
    cleo.Send({{"op", "selectRecord"}, {"deviceId", "synthetic-mic-0"}});
    auto cleoRowIs = [&](const std::string& mic) {
        return waitFor([&] { return (rows = rowTexts(demo)).size() == 6 && rows[4] == "participant Cleo hand " + mic; },
                       30);
    };
    ASSERT_TRUE(cleoRowIs(closed)) << joined(rows);
    const int64_t cleoUid = [&] {
        auto answer = demo.command("rows");
        return answer ? (*answer)["rows"][4].value("uid", int64_t(0)) : int64_t(0);
    }();
    auto click = demo.command("click-row-mic " + std::to_string(cleoUid));
    ASSERT_TRUE(click);
    EXPECT_TRUE(click->value("acted", false)) << click->dump();
    ASSERT_TRUE(cleoRowIs(unable)) << joined(rows);
    const size_t mark = cleo.Lines().size();
    click = demo.command("click-row-mic " + std::to_string(cleoUid));
    ASSERT_TRUE(click && click->value("acted", false));
    ASSERT_TRUE(cleo.WaitFor([](const json& j) {
        return j.value("ev", "") == "modifyPermission" && (j.value("new", 0u) & 1u) && !(j.value("old", 0u) & 1u);
    }, 30000, mark));
    ASSERT_TRUE(cleoRowIs(closed)) << joined(rows);

    // She opens and closes her microphone; the right stays with her.
    auto opened = cleo.Answer({{"op", "media"}, {"call", "openAudio"}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("ret", -1), 0);
    ASSERT_TRUE(cleo.WaitFor([](const json& j) { return j.value("ev", "") == "localAudioStatus" && j.value("status", 0) == 3; },
                             30000));
    auto closedAnswer = cleo.Answer({{"op", "media"}, {"call", "closeAudio"}});
    ASSERT_TRUE(closedAnswer);
    EXPECT_EQ(closedAnswer->value("ret", -1), 0);
    ASSERT_TRUE(waitFor([&] { return (rows = rowTexts(demo)).size() == 6 && rows[4] == "participant Cleo hand " + closed; },
                        30))
        << joined(rows);

    // Bob leaves.
    bob.Send({{"op", "leave"}});
    ASSERT_TRUE(rowsAre({"host Hana Host " + closed, "assistBar Assistants mic:-", "assistant Ada mic:-",
                         "participantBar Participants mic:-", "participant Cleo hand " + closed}))
        << joined(rows);

    // The leave's re-sort redraws the whole list (the participants' count with it) within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string shot = dir + "/userlist.png";
    auto saved = demo.command("shot " + shot);
    ASSERT_TRUE(saved && saved->value("saved", false));
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    // The light list window in the middle of the dark meeting.
    EXPECT_GT(image.pixelColor(image.width() / 2, image.height() / 2 + 150).lightness(), 200);

    for (auto& p : peers) {
        p->Send({{"op", "quit"}});
        p->WaitExit();
    }
}

}  // namespace
