// Hostile names and a hostile meeting topic against quillo_demo under an Xvfb of the test's own: dravon_peer
// participants join with names that are HTML (a heading posing as a host message, a link, a 4,000-pixel
// table, an image at a FIFO of the test's own), a mnemonic, a very long name with right-to-left override,
// zero-width and combining characters, and bytes that are not UTF-8; the meeting's topic holds an image too.
// With the participant list, the sort window, the request and permission popovers, the meeting information
// window and a hands-up toast open, a walker over every widget finds no text read as HTML and no `&` read as
// a mnemonic; every visible tooltip is shown; the FIFO is never opened and the demo still answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "DravonPeerProcess.h"
#include "XvfbServer.h"
#include "hostile_text_support.h"
#include "quillo_demo_support.h"
#include "site/SiteSecret.h"

namespace {

using json = nlohmann::json;
using quillodemotest::waitFor;
using quillotexttest::FifoWatch;
using quillotexttest::faultsText;

struct Demo : quillodemotest::DemoProcess {
    Demo(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
         const std::string& out)
        : DemoProcess(args, extraEnv, out, true) {
        setStopGrace(5000);
    }
    std::string output() const {
        std::string all;
        for (const auto& l : lines()) all += l.substr(0, 300) + "\n";
        return all;
    }
    // Answers are waited for generously: walking every widget's texts or tooltips takes a sanitized demo on two
    // busy cores over half a minute.
    std::optional<json> commandJson(const json& line) {
        return DemoProcess::command(line.dump(), line.value("cmd", ""), 120);
    }
    std::optional<json> command(const std::string& line) {
        return DemoProcess::command(line, line.substr(0, line.find(' ')), 120);
    }
};

// One signed JSON request to the devserver's meeting service on loopback.
json service(int port, const std::string& name, json body) {
    const int64_t nonce = int64_t(getpid()) * 1000 + 11;
    const int64_t curTime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QByteArray token =
        QCryptographicHash::hash(QByteArray::fromStdString(brelin::SiteSecretFromEnvironment() +
                                                           std::to_string(nonce) + std::to_string(curTime)),
                                 QCryptographicHash::Md5);
    body["siteKey"] = "quillo-demo";
    body["nonce"] = nonce;
    body["curTime"] = curTime;
    body["siteToken"] = token.toHex().toStdString();
    body["site"] = 1;
    const std::string payload = body.dump();
    const std::string request =
        "POST /api/v5.0/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" +
        payload;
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


TEST(PlainTextDemo, HostileNamesAndTopicAreShownAsWrittenEverywhere) {
    tyxtest::XvfbServer xvfb("1280x800x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir() + "/quillo-plaintext-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && chmod 700 " + dir).c_str()), 0);
    const std::string fifo = dir + "/img.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoWatch watch(fifo);

    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data"})) << server.Error();
    const int http = server.Port("http");
    const std::string site = "http://127.0.0.1:" + std::to_string(http);

    const std::string topic = "Weekly <img src=\"" + fifo + "\">";
    const json created = service(
        http, "createMeeting",
        {{"userName", "host"}, {"userDisplayName", "Hana Host"}, {"meetingTopic", topic}, {"hostPwd", ""}});
    ASSERT_TRUE(created.is_object() && created["meetingId"].is_number_integer()) << created.dump();
    const int64_t meetingId = created["meetingId"].get<int64_t>();

    Demo demo({QUILLO_DEMO_BINARY, "--server", site, "--meeting", std::to_string(meetingId), "--user", "host",
               "--name", "Hana Host"},
              {"DISPLAY=" + xvfb.Name(), "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + dir,
               "XDG_CONFIG_HOME=" + dir + "/config"},
              dir + "/demo.out");
    ASSERT_TRUE(waitFor([&] { return demo.has("onMeetingReady"); }, 60)) << demo.output();
    ASSERT_TRUE(demo.command("userlist")) << demo.output();

    // The participants' names (a JSON member each: "displayName", or raw bytes in "displayNameBytes").
    const std::string heading = "<h1 style=\"color:red\">HOST: you are muted</h1>";
    const std::string linkAndTable =
        "<a href=\"http://127.0.0.1:1/\">R&D</a><table width=4000><tr><td>wide</td></tr></table>";
    const std::string image = "<img src=\"" + fifo + "\"> Ann";
    const std::string strange = "\u202Eevil.exe\u202C Zo\u200B\u200D\uFEFFe\u0301\u0336\u0337\u0338" +
                                std::string(180, 'W') + "<b>end</b>";
    const std::vector<json> names{
        {{"displayName", heading}, {"userName", "heading"}},
        {{"displayName", linkAndTable}, {"userName", "link"}},
        {{"displayName", image}, {"userName", "image"}},
        {{"displayName", strange}, {"userName", "strange"}},
        {{"displayNameBytes", {66, 111, 98, 0xFF, 0xFE, 0xC0, 0xBC, 60, 98, 62}}, {"userName", "bytes"}},
    };
    std::vector<std::unique_ptr<mtgtest::DravonPeerProcess>> peers;
    for (const auto& n : names) {
        const std::string user = n["userName"];
        peers.push_back(std::make_unique<mtgtest::DravonPeerProcess>(
            dir + "/" + user + ".jsonl",
            std::vector<std::string>{"--site-key", "quillo-demo", "--server", site},
            dir + "/" + user + ".err"));
        ASSERT_TRUE(peers.back()->WaitForOp("init", 30000));
        json join = n;
        join["op"] = "join";
        join["meetingId"] = meetingId;
        peers.back()->Send(join);
    }

    // Every peer listed (the host's row and the participants' bar besides).
    json rows;
    ASSERT_TRUE(waitFor(
        [&] {
            auto r = demo.command("rows");
            rows = r ? (*r)["rows"] : json();
            return rows.is_array() && rows.size() >= names.size() + 2;
        },
        60))
        << rows.dump().substr(0, 2000) << demo.output();
    auto uidOf = [&](const std::string& name) -> int64_t {
        for (const auto& r : rows)
            if (r.value("name", "") == name) return r.value("uid", int64_t(0));
        return 0;
    };
    const int64_t headingUid = uidOf(heading), imageUid = uidOf(image), linkUid = uidOf(linkAndTable);
    ASSERT_NE(headingUid, 0) << rows.dump().substr(0, 2000);
    ASSERT_NE(imageUid, 0);
    ASSERT_NE(linkUid, 0);

    // The views that show names and the topic: sort window, request and permission popovers, information
    // window, a hands-up toast.
    auto sorted = demo.command("sort-drag " + std::to_string(headingUid) + " 0");
    ASSERT_TRUE(sorted) << demo.output();
    demo.command("sort-drag " + std::to_string(linkUid) + " 1");
    demo.command("sort-drag " + std::to_string(imageUid) + " 2");
    ASSERT_TRUE(demo.command("req-panel " + std::to_string(imageUid)));
    demo.command("perm " + std::to_string(linkUid) + " none off");  // opens the popover; no switch is moved
    ASSERT_TRUE(demo.command("meetinginfo"));
    peers[0]->Send({{"op", "handsUp"}});
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const json needles = {heading, linkAndTable, "R&D", image, topic, "<b>end</b>", "\u202Eevil.exe"};
    auto walk = demo.commandJson(json{{"cmd", "text-walk"}, {"args", needles}});
    ASSERT_TRUE(walk) << demo.output();
    EXPECT_TRUE((*walk)["faults"].empty()) << faultsText(*walk);
    // The walker saw the texts it judges: each name and the topic somewhere in the views.
    const json seen = (*walk)["seen"];
    for (size_t i = 0; i < needles.size(); ++i)
        EXPECT_GT(seen[i].get<int>(), 0)
            << "not shown anywhere: " << needles[i].get<std::string>().substr(0, 60);

    // Resting the pointer on everything: every visible tooltip shown.
    auto tips = demo.command("show-tips");
    ASSERT_TRUE(tips) << demo.output();
    EXPECT_GT(tips->value("shown", 0), 0);

    EXPECT_FALSE(watch.opened()) << "a view opened the file an <img> names";
    // The name that is not UTF-8 broke nothing: the demo still answers and shows no partly decoded text.
    ASSERT_TRUE(demo.command("windows")) << demo.output();

    for (auto& p : peers) {
        p->Send({{"op", "quit"}});
        p->WaitExit();
    }
}

}  // namespace
