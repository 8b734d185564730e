// The devserver's chat service as clients see it: join data with the chat address and file service, messages
// to everybody and in private with long-polls, questions, the upload's sign and bounds, downloads by token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "DevServerProcess.h"
#include "RawSession.h"
#include "chat/ChatKeys.h"
#include "rtutil/RtUtil.h"

using json = nlohmann::json;

namespace {

struct Member {
    std::string name;
    uint64_t uid = 0;
    std::string chatUrl, token, signKey, download, upload;
    std::shared_ptr<rawclient::Session> session;  // present in the meeting's conference while it is held
};

std::string TokenOf(const std::string& url) {
    const auto at = url.find("token=");
    return at == std::string::npos ? std::string() : url.substr(at + 6);
}

class ChatService : public ::testing::Test {
protected:
    devserver::testing::DevServerProcess server;
    std::string dir;
    std::unique_ptr<httplib::Client> chat;
    uint64_t meetingId = 0;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("chat_service_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(server.Start({"--data-dir", dir + "/data", "--ready-meeting", "Chat"})) << server.Error();
        const json ready = server.NextLine();
        ASSERT_TRUE(ready.contains("meetingId")) << ready.dump();
        meetingId = ready["meetingId"].get<uint64_t>();
        ASSERT_GT(server.Port("chat"), 0);
        chat = std::make_unique<httplib::Client>("127.0.0.1", server.Port("chat"));
        chat->set_read_timeout(60, 0);
        chat->set_write_timeout(60, 0);
    }
    void TearDown() override {
        chat.reset();
        EXPECT_EQ(server.Stop(), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    Member Join(const std::string& name) {
        httplib::Client web("127.0.0.1", server.Port("http"));
        auto r = web.Post("/site/join",
                          json{{"meetingId", std::to_string(meetingId)}, {"displayName", name}}.dump(),
                          "application/json");
        Member m;
        m.name = name;
        if (!r || r->status != 200) return ADD_FAILURE() << "join " << name, m;
        const json info = json::parse(r->body)["permissionsInfo"];
        m.uid = info["meetingToken"]["uid"].get<uint64_t>();
        EXPECT_EQ(info["meetingToken"]["permissions"]["mcChat"], "1");
        m.chatUrl = info["chatUrl"];
        m.token = TokenOf(m.chatUrl);
        m.signKey = info["sorvConfig"]["signKey"];
        m.download = info["sorvConfig"]["download"];
        m.upload = info["sorvConfig"]["upload"];
        // The chat takes only participants present in the meeting's conference.
        m.session = rawclient::EnterMeeting(server.Port("session"), info);
        EXPECT_TRUE(m.session);
        return m;
    }
    static std::string PathOf(const std::string& url) {
        const auto at = url.find("/chat");
        return url.substr(at);
    }
    httplib::Result Send(const Member& from, const json& body) {
        return chat->Post("/chat/send?token=" + from.token, body.dump(), "application/json");
    }
    json Poll(const Member& who, uint64_t after) {
        auto r = chat->Get("/chat/poll?token=" + who.token + "&after=" + std::to_string(after));
        if (!r || r->status != 200) return ADD_FAILURE() << "poll", json();
        return json::parse(r->body);
    }
    // A multipart upload of `size` bytes of a pattern, with the given fields.
    httplib::Result Upload(const Member& m, const std::map<std::string, std::string>& fields, uint64_t size,
                           const std::string& token = "") {
        const std::string b = "----chatboundary7";
        std::string head;
        for (const auto& [k, v] : fields)
            head += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
        head += "--" + b +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n";
        const std::string tail = "\r\n--" + b + "--\r\n";
        const uint64_t total = head.size() + size + tail.size();
        return chat->Post(
            PathOf(m.upload).substr(0, PathOf(m.upload).find('?')) +
                "?token=" + (token.empty() ? m.token : token),
            total,
            [=](size_t offset, size_t length, httplib::DataSink& sink) {
                std::string chunk;
                const size_t n = std::min<size_t>(length, 256 * 1024);
                for (size_t i = 0; i < n; ++i) {
                    const uint64_t at = offset + i;
                    if (at < head.size())
                        chunk += head[at];
                    else if (at < head.size() + size)
                        chunk += char('a' + (at - head.size()) % 23);
                    else
                        chunk += tail[at - head.size() - size];
                }
                return sink.write(chunk.data(), chunk.size());
            },
            "multipart/form-data; boundary=" + b);
    }
    static std::map<std::string, std::string> Fields(const std::string& name, const std::string& signKey) {
        const std::string sign = devserver::Md5Hex("bizCode=upload_file&orginFileName=" + name + signKey);
        return {{"bizCode", "upload_file"}, {"orginFileName", name}, {"sign", sign}};
    }
};

TEST_F(ChatService, MessagesReachWhoMaySeeThem) {
    const Member ann = Join("Ann"), bob = Join("Bob"), cy = Join("Cy");
    EXPECT_NE(ann.token, bob.token);
    // The page is served; the bridge's script beside it.
    auto page = chat->Get(PathOf(ann.chatUrl));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("textContent"), std::string::npos);
    EXPECT_EQ(chat->Get("/chat/qlnjsbridge.js")->status, 200);

    // Cy waits first: the message to everybody wakes it.
    json cyFirst;
    std::thread waiter([&] {
        httplib::Client own("127.0.0.1", server.Port("chat"));  // a client serves one request at a time
        own.set_read_timeout(60, 0);
        auto r = own.Get("/chat/poll?token=" + cy.token + "&after=0");
        if (r && r->status == 200) cyFirst = json::parse(r->body);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(Send(ann, {{"content", "hello <b>all</b>"}, {"name", "Ann"}})->status, 200);
    waiter.join();
    ASSERT_EQ(cyFirst["messages"].size(), 1u);
    EXPECT_EQ(cyFirst["messages"][0]["content"], "hello <b>all</b>");
    EXPECT_EQ(cyFirst["messages"][0]["from"], ann.uid);  // the token's uid, whatever the body says

    ASSERT_EQ(Send(ann, {{"content", "psst"}, {"to", bob.uid}, {"toName", "Bob"}})->status, 200);
    ASSERT_EQ(Send(bob, {{"content", "why?"}, {"kind", "question"}})->status, 200);
    const json b = Poll(bob, 0), c = Poll(cy, cyFirst["last"].get<uint64_t>()), a = Poll(ann, 0);
    EXPECT_EQ(b["messages"].size(), 3u);
    ASSERT_EQ(c["messages"].size(), 1u);  // not the private one
    EXPECT_EQ(c["messages"][0]["kind"], "question");
    EXPECT_EQ(a["messages"].size(), 3u);  // the sender sees its own private message

    struct Bad {
        const char* name;
        std::string token;
        std::string body;
        int status;
    };
    const std::string forged =
        ann.token.substr(0, ann.token.size() - 1) + (ann.token.back() == '0' ? "1" : "0");
    const std::vector<Bad> bad{
        {"forged token", forged, json{{"content", "x"}}.dump(), 403},
        {"no token", "", json{{"content", "x"}}.dump(), 403},
        {"too long", ann.token, json{{"content", std::string(4097, 'x')}}.dump(), 400},
        {"not json", ann.token, "{", 400},
        {"bad kind", ann.token, json{{"content", "x"}, {"kind", "html"}}.dump(), 400},
        {"empty", ann.token, json{{"content", ""}}.dump(), 400},
        {"foreign file", ann.token, json{{"file", {{"sorvId", "00"}, {"token", "f1.1.00.x"}}}}.dump(), 403},
    };
    for (const auto& tc : bad) {
        auto r = chat->Post("/chat/send?token=" + tc.token, tc.body, "application/json");
        ASSERT_TRUE(r) << tc.name;
        EXPECT_EQ(r->status, tc.status) << tc.name;
    }
    EXPECT_EQ(Send(ann, {{"content", std::string(4096, 'y')}})->status, 200);
    EXPECT_EQ(chat->Get("/chat/poll?token=" + forged)->status, 403);
}

// A participant renamed in the meeting: its page gives the service the new name, and from then on what it sends
// and what is sent to it in private carry that name, for every reader; what came before keeps the old one.
TEST_F(ChatService, ARenamedParticipantIsNamedSoInWhatItSendsAndGets) {
    const Member ann = Join("Ann"), bob = Join("Bob"), cy = Join("Cy");
    const auto nick = [&](const Member& m, const std::string& body) {
        auto r = chat->Post("/chat/nick?token=" + m.token, body, "application/json");
        return r ? r->status : 0;
    };
    ASSERT_EQ(Send(bob, {{"content", "before"}})->status, 200);
    ASSERT_EQ(nick(bob, json{{"name", "Robert"}}.dump()), 200);
    struct Case {
        const Member* from;
        json body;
        const char* name;    // the sender's name as the readers get it
        const char* toName;  // the recipient's, for a private message
    };
    const Case cases[] = {
        {&bob, {{"content", "to all"}, {"name", "Bob"}}, "Robert", ""},
        {&bob, {{"content", "a question"}, {"kind", "question"}}, "Robert", ""},
        {&bob, {{"content", "to ann"}, {"to", ann.uid}, {"toName", "x"}}, "Robert", "Ann"},
        {&ann, {{"content", "to bob"}, {"to", bob.uid}, {"toName", "Bob"}}, "Ann", "Robert"},
        {&cy, {{"content", "from cy"}}, "Cy", ""},
    };
    for (const Case& c : cases) ASSERT_EQ(Send(*c.from, c.body)->status, 200) << c.body.dump();
    // Renamed again, with a name a message of the same sender claims to be somebody else's.
    ASSERT_EQ(nick(bob, json{{"name", "Bobby \u00e9"}}.dump()), 200);
    ASSERT_EQ(Send(bob, {{"content", "again"}, {"name", "Ann"}})->status, 200);
    for (const Member* reader : {&ann, &bob, &cy}) {
        std::map<std::string, json> got;
        const json polled = Poll(*reader, 0);
        for (const json& m : polled["messages"]) got[m.value("content", "")] = m;
        SCOPED_TRACE(reader->name);
        EXPECT_EQ(got["before"]["name"], "Bob");
        EXPECT_EQ(got["again"]["name"], "Bobby \u00e9");
        for (const Case& c : cases) {
            const std::string content = c.body["content"];
            const bool seen = !c.body.contains("to") || reader == c.from || reader->uid == c.body["to"];
            ASSERT_EQ(got.count(content), seen ? 1u : 0u) << content << " " << polled.dump();
            if (!seen) continue;
            EXPECT_EQ(got[content]["name"], c.name) << content;
            EXPECT_EQ(got[content]["toName"], c.toName) << content;
        }
    }
    // What the service refuses, and the name it keeps then.
    const struct {
        const char* what;
        std::string token, body;
        int status;
    } bad[] = {
        {"no token", "", json{{"name", "Mallory"}}.dump(), 403},
        {"not a participant's token", "c1.1.1.0123456789abcdef", json{{"name", "Mallory"}}.dump(), 403},
        {"no name", bob.token, "{}", 400},
        {"an empty name", bob.token, json{{"name", ""}}.dump(), 400},
        {"a name that is no text", bob.token, json{{"name", 7}}.dump(), 400},
        {"a name too long", bob.token, json{{"name", std::string(257, 'n')}}.dump(), 400},
        {"a body too long", bob.token, json{{"name", std::string(5000, 'n')}}.dump(), 413},
        {"no JSON", bob.token, "name=Mallory", 400},
        {"a name given twice", bob.token, R"({"name":"A","name":"B"})", 400},
    };
    for (const auto& b : bad) {
        auto r = chat->Post("/chat/nick?token=" + b.token, b.body, "application/json");
        ASSERT_TRUE(r) << b.what;
        EXPECT_EQ(r->status, b.status) << b.what;
    }
    ASSERT_EQ(Send(bob, {{"content", "last"}})->status, 200);
    EXPECT_EQ(Poll(cy, 0)["messages"].back()["name"], "Bobby \u00e9");
}

TEST_F(ChatService, UploadSignBoundsAndDownload) {
    const Member ann = Join("Ann"), bob = Join("Bob");
    EXPECT_EQ(ann.signKey, bob.signKey);  // one key a meeting
    // Wrong sign: refused, nothing kept.
    auto fields = Fields("a.txt", ann.signKey);
    fields["sign"][0] = fields["sign"][0] == 'a' ? 'b' : 'a';
    auto r = Upload(ann, fields, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(json::parse(r->body)["code"], 403);
    // A forged chat token: refused.
    r = Upload(ann, Fields("a.txt", ann.signKey), 10, "c1.1.2.00");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);

    // The largest file the client sends is taken; one byte more is refused.
    r = Upload(ann, Fields("big.bin", ann.signKey), 104'858'623);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json reply = json::parse(r->body);
    EXPECT_EQ(reply["code"], 0);
    const std::string id = reply["data"]["sorvFileId"], fileToken = reply["data"]["token"];
    r = Upload(ann, Fields("bigger.bin", ann.signKey), 104'858'624);
    EXPECT_TRUE(!r || r->status == 413);
    // Stored for its owner only; only the accepted file is left.
    size_t stored = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/data/chat-files")) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (e.path().extension() == ".meta") continue;  // its description, for a restarted devserver
        ++stored;
        EXPECT_EQ(uint64_t(st.st_size), 104'858'623u);
    }
    EXPECT_EQ(stored, 1u);

    // Bob downloads it by its token, byte for byte; a wrong token or id gets nothing.
    uint64_t got = 0;
    bool same = true;
    auto d = chat->Get("/chat/file/" + id + "?token=" + fileToken + "&v=1.0&big.bin",
                       [&](const char* data, size_t n) {
                           for (size_t i = 0; i < n; ++i)
                               same = same && data[i] == char('a' + (got + i) % 23);
                           got += n;
                           return true;
                       });
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
    EXPECT_EQ(got, 104'858'623u);
    EXPECT_TRUE(same);
    EXPECT_EQ(chat->Get("/chat/file/" + id + "?token=" + fileToken + "x")->status, 403);
    EXPECT_EQ(chat->Get("/chat/file/" + std::string(32, 'a') + "?token=" + fileToken)->status, 404);
    // A file message names the file with its token; its size is the stored one.
    ASSERT_EQ(Send(ann, {{"file", {{"sorvId", id}, {"token", fileToken}, {"fileName", "big.bin"}}}})->status,
              200);
    const json b = Poll(bob, 0);
    ASSERT_EQ(b["messages"].size(), 1u);
    EXPECT_EQ(b["messages"][0]["file"]["fileSize"], 104'858'623u);
    // Multipart is taken on the upload route only.
    httplib::Client web("127.0.0.1", server.Port("http"));
    auto other = chat->Post("/chat/send?token=" + ann.token, "--b\r\n\r\n--b--\r\n",
                            "multipart/form-data; boundary=b");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 415);
}

}  // namespace
