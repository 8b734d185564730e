// Two applications (own HOMEs) under an Xvfb of the test's own join the ready meeting from the site's page:
// Ann's message to everybody and her private one reach Bob's chat page, while a third participant polling
// the chat service gets only the first; Bob downloads Ann's upload byte-equal, the second time as
// "name(1).ext". The host renames Bob, then herself: the renamed one's texts and files, and what is sent to it
// in private, carry the new name on both sides. A screenshot shows Ann's chat panel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <regex>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "RawSession.h"
#include "XvfbServer.h"

using Json = nlohmann::json;
using brelintest::AppProcess;
using brelintest::appEnv;
using brelintest::waitUntil;

namespace {

// One HTTP/1.0 exchange on loopback; the body of the answer.
std::string http(int port, const std::string& method, const std::string& path, const std::string& body = "") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = method + " " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
            char buf[4096];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
        }
    }
    close(fd);
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


std::optional<Json> chatJs(AppProcess& app, const std::string& js) {
    auto r = app.ask({{"cmd", "chatJs"}, {"js", js}}, "chatJs");
    return r ? std::optional<Json>((*r)["result"]) : std::nullopt;
}

bool chatLogHas(AppProcess& app, const std::string& text) {
    const auto r = chatJs(app, "JSON.stringify(window.chatLog || [])");
    return r && r->is_string() && r->get<std::string>().find(text) != std::string::npos;
}

}  // namespace

TEST(ChatApps, TwoApplicationsChatAndSwapAFile) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/e2e";
    const std::string annHome = dir + "/ann", bobHome = dir + "/bob";
    ASSERT_EQ(system(("mkdir -p " + annHome + "/run " + bobHome + "/run && chmod 700 " + dir + " " + annHome +
                      "/run " + bobHome + "/run")
                         .c_str()),
              0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Chat"})) << server.Error();
    const Json ready = server.NextLine();
    ASSERT_TRUE(ready.contains("meetingId")) << ready.dump();
    const uint64_t meetingId = ready["meetingId"].get<uint64_t>();
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port("http"));

    AppProcess ann({BRELINMAC_BINARY, "--site", site, "--automation"}, appEnv(annHome, xvfb.Name()),
                   dir + "/ann.out");
    AppProcess bob({BRELINMAC_BINARY, "--site", site, "--automation"}, appEnv(bobHome, xvfb.Name()),
                   dir + "/bob.out");
    ASSERT_TRUE(ann.waitEv("pageLoaded", 90)) << ann.why();
    ASSERT_TRUE(bob.waitEv("pageLoaded", 90)) << bob.why();
    ann.send({{"cmd", "pageJoin"},
              {"meetingId", meetingId},
              {"displayName", "Ann"},
              {"userName", ready["hostName"]}});
    const auto annJoined = ann.waitEv("meetingJoined", 60);
    ASSERT_TRUE(annJoined && (*annJoined)["errorCode"] == 0) << ann.why();
    bob.send({{"cmd", "pageJoin"}, {"meetingId", meetingId}, {"displayName", "Bob"}, {"userName", "bob"}});
    const auto bobJoined = bob.waitEv("meetingJoined", 60);
    ASSERT_TRUE(bobJoined && (*bobJoined)["errorCode"] == 0) << bob.why();
    const uint64_t bobUid = (*bobJoined)["uid"].get<uint64_t>();
    ASSERT_TRUE(ann.waitFor(
        [&](const Json& j) {
            return j.value("ev", "") == "userJoined" && j.value("uid", uint64_t(0)) == bobUid;
        },
        30));

    // A third participant that only polls the chat service.
    const Json cy =
        Json::parse(http(server.Port("http"), "POST", "/site/join",
                         Json{{"meetingId", std::to_string(meetingId)}, {"displayName", "Cy"}}.dump()),
                    nullptr, false);
    ASSERT_TRUE(cy.is_object() && cy["permissionsInfo"].contains("chatUrl")) << cy.dump();
    const std::string cyUrl = cy["permissionsInfo"]["chatUrl"];
    const std::string cyToken = cyUrl.substr(cyUrl.find("token=") + 6);
    // Present in the meeting's conference, as the chat requires.
    const auto cyIn = rawclient::EnterMeeting(server.Port("session"), cy["permissionsInfo"]);
    ASSERT_TRUE(cyIn);

    // Both chat pages have loaded and been told who they are.
    for (AppProcess* app : {&ann, &bob})
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto r =
                    chatJs(*app, "JSON.stringify(window.nativeCalls.map(function (m) { return m.action; }))");
                return r && r->is_string() && r->get<std::string>().find("initIM") != std::string::npos;
            },
            60))
            << app->why();

    const auto opened = ann.ask({{"cmd", "toggleChat"}}, "toggleChat");
    ASSERT_TRUE(opened && (*opened)["open"] == true) << ann.why();
    ASSERT_TRUE(ann.ask({{"cmd", "chatSend"}, {"text", "hello all & more"}}, "chatSend").value()["sent"] ==
                true);
    // Closed and opened again, the panel shows the same live page and sends through it.
    for (int round = 0; round < 2; ++round) {
        const auto closed = ann.ask({{"cmd", "toggleChat"}}, "toggleChat");
        ASSERT_TRUE(closed && (*closed)["open"] == false) << ann.why();
        const auto reopened = ann.ask({{"cmd", "toggleChat"}}, "toggleChat");
        ASSERT_TRUE(reopened && (*reopened)["open"] == true) << ann.why();
        EXPECT_TRUE(waitUntil([&] { return chatJs(ann, "document.visibilityState") == "visible"; }, 20))
            << "round " << round;
    }
    ASSERT_TRUE(ann.ask({{"cmd", "chatReceiver"}, {"uid", bobUid}}, "chatReceiver").value()["ok"] == true);
    ASSERT_TRUE(ann.ask({{"cmd", "chatSend"}, {"text", "for bob only"}}, "chatSend").value()["sent"] == true);
    EXPECT_TRUE(
        waitUntil([&] { return chatLogHas(bob, "hello all & more") && chatLogHas(bob, "for bob only"); }, 30))
        << bob.why();
    const Json polled = Json::parse(
        http(server.Port("chat"), "GET", "/chat/poll?token=" + cyToken + "&after=0"), nullptr, false);
    ASSERT_TRUE(polled.is_object()) << polled.dump();
    ASSERT_EQ(polled["messages"].size(), 1u) << polled.dump();
    EXPECT_EQ(polled["messages"][0]["content"], "hello all & more");

    // Ann sends a file to everybody; Bob downloads it twice.
    ASSERT_TRUE(ann.ask({{"cmd", "chatReceiver"}, {"uid", 0}}, "chatReceiver").value()["ok"] == true);
    const std::string file = annHome + "/report.pdf";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 300000; ++i) out.put(char(i * 7 % 251));
    }
    const auto started = ann.ask({{"cmd", "chatUpload"}, {"path", file}}, "chatUpload");
    ASSERT_TRUE(started && (*started)["started"] == true) << ann.why();
    ASSERT_TRUE(waitUntil([&] { return chatLogHas(bob, "report.pdf"); }, 60)) << bob.text() << ann.why();
    const auto sorv = chatJs(bob, "window.chatLog.filter(function (m) { return m.file; })[0].file.sorvId");
    ASSERT_TRUE(sorv && sorv->is_string());
    const std::string sorvId = sorv->get<std::string>();
    const std::string original = readAll(file);
    // Each download opens a save panel in Downloads offering the file's name; Bob chooses where it goes.
    for (const std::string name : {"report.pdf", "report(1).pdf"}) {
        const size_t from = bob.events().size();
        chatJs(bob,
               "window.downloads['" + sorvId +
                   "'] = ''; download(window.chatLog.filter(function (m) { return m.file; })[0].file); true");
        const auto panel = bob.waitEv("filePanel", 30, from);
        ASSERT_TRUE(panel) << bob.why();
        EXPECT_EQ((*panel)["directory"], bobHome + "/Downloads");
        EXPECT_EQ((*panel)["name"], "report.pdf");
        ASSERT_TRUE(bob.ask({{"cmd", "filePanel"}, {"path", bobHome + "/Downloads/" + name}}, "filePanelAnswered"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto s = chatJs(bob, "window.downloads['" + sorvId + "']");
                return s && *s == "success";
            },
            60))
            << name << bob.why();
        // Beside the file, Bob reads that it was downloaded.
        EXPECT_EQ(chatJs(bob, "document.getElementById('state-" + sorvId + "').textContent"), " downloaded");
        EXPECT_EQ(readAll(bobHome + "/Downloads/" + name), original) << name;
    }

    // The host renames a guest, then herself, from the participant list: what the renamed one sends (a text,
    // a file) and what is sent to it in private carry the new name in the other one's chat.
    ASSERT_TRUE(bob.ask({{"cmd", "toggleChat"}}, "toggleChat").value()["open"] == true) << bob.why();
    const uint64_t annUid = (*annJoined)["uid"].get<uint64_t>();
    const struct {
        AppProcess* renamed;
        AppProcess* other;
        uint64_t uid, otherUid;
        std::string name, home;
    } renames[] = {{&bob, &ann, bobUid, annUid, "Robert Renamed", bobHome},
                   {&ann, &bob, annUid, bobUid, "Annette \u00c5 Host", annHome}};
    // The names as a chat shows them: those of the messages with this content (or this file's name).
    const auto namesOf = [](AppProcess& app, const std::string& what, const char* field) {
        const auto r = chatJs(app, "JSON.stringify(window.chatLog.filter(function (m) { return m.content === " +
                                       Json(what).dump() + " || (m.file && m.file.fileName === " + Json(what).dump() +
                                       "); }).map(function (m) { return m." + field + "; }))");
        return r && r->is_string() ? Json::parse(r->get<std::string>(), nullptr, false) : Json();
    };
    int round = 0;
    for (const auto& r : renames) {
        SCOPED_TRACE(r.name);
        const size_t from = r.renamed->events().size();
        const auto renamed = ann.ask({{"cmd", "rename"}, {"uid", r.uid}, {"name", r.name}}, "rename");
        ASSERT_TRUE(renamed && (*renamed)["opened"] == true && (*renamed)["open"] == false) << ann.why();
        ASSERT_TRUE(r.renamed->waitFor(
            [&](const Json& j) {
                return j.value("ev", "") == "userUpdated" && j.value("uid", uint64_t(0)) == r.uid &&
                       j.value("displayName", "") == r.name;
            },
            30, from))
            << r.renamed->why();
        const std::string text = "said after rename " + std::to_string(round), secret = text + " in private";
        const std::string sent = r.home + "/after" + std::to_string(round++) + ".txt";
        std::ofstream(sent) << "a file of " << r.name;
        ASSERT_TRUE(r.renamed->ask({{"cmd", "chatReceiver"}, {"uid", 0}}, "chatReceiver").value()["ok"] == true);
        ASSERT_TRUE(r.renamed->ask({{"cmd", "chatSend"}, {"text", text}}, "chatSend").value()["sent"] == true);
        ASSERT_TRUE(r.renamed->ask({{"cmd", "chatUpload"}, {"path", sent}}, "chatUpload").value()["started"] == true);
        // The service learns the new name from the renamed one's own page, so the other writes to it once the
        // renamed one's message shows that name there.
        EXPECT_TRUE(waitUntil([&] { return namesOf(*r.other, text, "name") == Json::array({r.name}); }, 60))
            << namesOf(*r.other, text, "name").dump() << r.other->why();
        ASSERT_TRUE(r.other->ask({{"cmd", "chatReceiver"}, {"uid", r.uid}}, "chatReceiver").value()["ok"] == true);
        ASSERT_TRUE(r.other->ask({{"cmd", "chatSend"}, {"text", secret}}, "chatSend").value()["sent"] == true);
        const std::string fileName = sent.substr(sent.rfind('/') + 1);
        for (AppProcess* reader : {r.other, r.renamed}) {
            EXPECT_TRUE(waitUntil([&] { return namesOf(*reader, text, "name") == Json::array({r.name}); }, 30))
                << namesOf(*reader, text, "name").dump() << reader->why();
            EXPECT_TRUE(waitUntil([&] { return namesOf(*reader, fileName, "name") == Json::array({r.name}); }, 60))
                << namesOf(*reader, fileName, "name").dump() << reader->why();
            EXPECT_TRUE(waitUntil([&] { return namesOf(*reader, secret, "toName") == Json::array({r.name}); }, 30))
                << namesOf(*reader, secret, "toName").dump() << reader->why();
        }
        ASSERT_TRUE(r.other->ask({{"cmd", "chatReceiver"}, {"uid", 0}}, "chatReceiver").value()["ok"] == true);
    }
    // What was said before a rename keeps the name it was said under.
    EXPECT_EQ(namesOf(bob, "hello all & more", "name"), Json::array({"Ann"}));

    // Ann's panel is on the screen.
    EXPECT_TRUE(ann.windowVisible("chatWindow"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string shot = dir + "/chat.png";
    const auto saved = ann.ask({{"cmd", "shot"}, {"path", shot}}, "shot");
    ASSERT_TRUE(saved && (*saved)["saved"] == true);
    EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
    if (const char* keep = std::getenv("BRELIN_KEEP_SHOT")) QFile::copy(QString::fromStdString(shot), keep);

    // A page that has left the chat's address takes no message: the send says so and the text stays.
    chatJs(ann, "location.href = 'about:blank'; true");
    ASSERT_TRUE(waitUntil([&] { return chatJs(ann, "location.href") == "about:blank"; }, 20));
    const auto lost = ann.ask({{"cmd", "chatSend"}, {"text", "into the void"}}, "chatSend");
    ASSERT_TRUE(lost) << ann.why();
    EXPECT_EQ((*lost)["sent"], false);
    EXPECT_EQ((*lost)["input"], "into the void");

    ann.send({{"cmd", "quit"}});
    bob.send({{"cmd", "quit"}});
    EXPECT_EQ(ann.waitExit(40), 0) << ann.why();
    EXPECT_EQ(bob.waitExit(40), 0) << bob.why();
    // No chat token, sign key or file token in what the applications wrote.
    const std::regex secret(
        R"re((c1\.[0-9]+\.[0-9]+\.[0-9a-f]{16})|(f1\.[0-9]+\.[0-9a-f]+\.[0-9a-f]{16})|("signKey"\s*:\s*"[^*]))re");
    for (const std::string& text : {ann.text(), ann.text(".err"), bob.text(), bob.text(".err"),
                                    readAll(annHome + "/.cache/brelinmac/logs/brelinmac.log"),
                                    readAll(bobHome + "/.cache/brelinmac/logs/brelinmac.log")}) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, secret)) << m.str();
    }
    EXPECT_EQ(server.Stop(), 0);
}
