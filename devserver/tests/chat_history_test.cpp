// The chat service's history, in-process on a clock of the test's: the whole conversation is kept, in the order
// it was said, whatever a flood of senders each within its pace sends beside it; only a meeting past the far
// bound gives up the oldest messages of those who hold the most; history files of before are read once into
// the store; a page reads it all, page by page, also after a restart.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/ChatService.h"

using json = nlohmann::json;

namespace {

constexpr uint64_t kRoom = 7;
constexpr uint64_t kHost = 1, kGuest = 2;

struct Said {
    uint64_t from = 0;
    std::string content;
};

class ChatHistory : public ::testing::Test {
protected:
    std::string dir;
    std::shared_ptr<const devserver::CChatKeys> keys = devserver::CChatKeys::Generate();
    std::unique_ptr<devserver::CChatService> chat;
    std::unique_ptr<httplib::Client> client;
    asio::io_context io;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<int64_t> nowMs{0};
    size_t boundMessages = devserver::kChatHistoryMessages;
    uint64_t boundBytes = devserver::kChatHistoryBytes;
    std::vector<Said> said;  // what the service took, in the order it answered
    int chatPort = 0;

    void SetUp() override {
        ASSERT_TRUE(keys);
        dir = ::testing::TempDir() + "/chat_history_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/chat");
    }
    void TearDown() override {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Start() {
        devserver::DevOptions options;
        options.dataDir = dir;
        chat = std::make_unique<devserver::CChatService>(options, keys);
        devserver::ChatPolicy policy;
        policy.member = [](uint64_t, uint64_t uid, std::string& name, std::string&) {
            name = "p" + std::to_string(uid);
            return true;
        };
        policy.recipient = [](uint64_t, uint64_t uid, std::string& name) { return name = "p" + std::to_string(uid), true; };
        chat->SetPolicy(policy);
        chat->SetClock([this] { return start + std::chrono::milliseconds(nowMs.load()); });
        chat->SetPollWaitMs(100);
        chat->SetHistoryBounds(boundMessages, boundBytes);
        std::string error;
        const int port = chat->Start(io, "127.0.0.1", 0, error);
        ASSERT_GT(port, 0) << error;
        chatPort = port;
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_read_timeout(60, 0);
    }
    void Stop() {
        client.reset();
        if (chat) chat->Stop();
        chat.reset();
    }
    void Restart() {
        Stop();
        Start();
    }
    std::string HistoryPath(uint64_t room = kRoom) const { return dir + "/chat/" + std::to_string(room) + ".jsonl"; }

    // The send's status; the reply's retryAfterMs in `waitMs`.
    int Send(uint64_t uid, const std::string& text, int64_t* waitMs = nullptr, uint64_t to = 0, uint64_t room = kRoom) {
        json body{{"content", text}};
        if (to) body["to"] = to;
        auto r = client->Post("/chat/send?token=" + keys->ChatToken(room, uid), body.dump(), "application/json");
        if (!r) return 0;
        if (r->status == 200 && room == kRoom) said.push_back({uid, text});
        if (waitMs) *waitMs = json::parse(r->body, nullptr, false).value("retryAfterMs", int64_t{0});
        return r->status;
    }
    // Sends as soon as the sender's pace lets it (the clock moves on by what the service asks).
    void SendWhenLet(uint64_t uid, const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            int64_t wait = 0;
            const int status = Send(uid, text, &wait);
            if (status == 200) return;
            ASSERT_EQ(status, 429) << text;
            nowMs += std::max<int64_t>(wait, 1);
        }
        FAIL() << "never let in: " << text;
    }
    json Poll(uint64_t uid, uint64_t after, uint64_t room = kRoom) {
        auto r = client->Get("/chat/poll?token=" + keys->ChatToken(room, uid) + "&after=" + std::to_string(after));
        if (!r || r->status != 200) return ADD_FAILURE() << "poll after " << after, json::object();
        return json::parse(r->body);
    }
    // The whole history as a page reads it from its start, page by page; `pages` counts them.
    std::vector<Said> Read(uint64_t uid, size_t* pages = nullptr, uint64_t room = kRoom) {
        std::vector<Said> out;
        uint64_t after = 0, previous = 0;
        for (size_t page = 1;; ++page) {
            const json reply = Poll(uid, after, room);
            for (const json& m : reply.value("messages", json::array())) {
                const uint64_t seq = m.value("seq", uint64_t{0});
                EXPECT_GT(seq, previous) << "out of order: " << m.dump();
                previous = seq;
                out.push_back({m.value("from", uint64_t{0}), m.value("content", "")});
            }
            if (pages) *pages = page;
            if (!reply.value("more", false)) return out;
            EXPECT_GT(reply.value("last", uint64_t{0}), after);
            after = reply.value("last", uint64_t{0});
        }
    }
    static std::vector<std::string> Contents(const std::vector<Said>& messages) {
        std::vector<std::string> out;
        for (const Said& m : messages) out.push_back(std::to_string(m.from) + ": " + m.content);
        return out;
    }
    // The history file's lines.
    std::vector<std::string> FileLines(uint64_t room = kRoom) const {
        std::ifstream in(HistoryPath(room));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // One second of the meeting: each of `senders` sends `each` messages, then the clock moves a second on.
    void Second(uint64_t firstUid, int senders, int each, const std::string& text) {
        for (int i = 0; i < each; ++i)
            for (int s = 0; s < senders; ++s) Send(firstUid + uint64_t(s), text);
        nowMs += 1000;
    }
};

// The shapes of honest meetings beside floods of senders each within its pace (the flood's messages are the
// service's to take or refuse; the honest sender's are sent until taken): whoever reads the history later, also
// after a restart, reads everything that was taken, in the order it was said.
TEST_F(ChatHistory, TheWholeConversationIsKeptBesideFloodsOfSendersEachWithinItsPace) {
    struct Shape {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Shape> shapes{
        {"the host's 60 just before 100 senders at their share for 6 s",
         [&] {
             for (int i = 0; i < 60; ++i, nowMs += 500) SendWhenLet(kHost, "host " + std::to_string(i));
             for (int s = 0; s < 6; ++s) Second(1000, 100, 2, "flood");
         }},
        {"the host's 60, 30 s of quiet, 200 senders at their share for 3 s",
         [&] {
             for (int i = 0; i < 60; ++i, nowMs += 500) SendWhenLet(kHost, "host " + std::to_string(i));
             nowMs += 30000;
             for (int s = 0; s < 3; ++s) Second(2000, 200, 2, "flood");
         }},
        {"a guest once a second while 100 senders send once every 2 s",
         [&] {
             for (int s = 0; s < 24; ++s) {
                 for (int f = 0; f < 100; ++f)
                     if ((f + s) % 2 == 0) Send(3000 + uint64_t(f), "flood");
                 SendWhenLet(kGuest, "guest " + std::to_string(s));
                 nowMs += 1000;
             }
         }},
        {"a hello round of 1,000, then the host and a guest talk",
         [&] {
             for (uint64_t p = 0; p < 1000; ++p, nowMs += 5) SendWhenLet(10000 + p, "hi");
             for (int i = 0; i < 30; ++i, nowMs += 1000) SendWhenLet(i % 2 ? kGuest : kHost, "talk " + std::to_string(i));
         }},
        {"100 participants say 10 things each, then the host and a guest talk",
         [&] {
             for (int s = 0; s < 5; ++s) Second(20000, 100, 2, "round");
             for (int i = 0; i < 30; ++i, nowMs += 1000) SendWhenLet(i % 2 ? kGuest : kHost, "talk " + std::to_string(i));
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::filesystem::remove_all(dir + "/chat");
        said.clear();
        Start();
        shape.run();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> expected = Contents(said);
        size_t pages = 0;
        EXPECT_EQ(Contents(Read(kHost, &pages)), expected);
        EXPECT_EQ(pages, (expected.size() + devserver::kChatPageMessages - 1) / devserver::kChatPageMessages);
        Restart();
        EXPECT_EQ(Contents(Read(kGuest)), expected);
        Stop();
    }
}

// Meetings past the far bound (lowered here): the history is written anew with the oldest messages of those
// who hold the most left out, never by when anyone spoke; the newest message stays, the rest keep their
// order, and a reader after a restart reads the same.
TEST_F(ChatHistory, PastTheFarBoundTheOldestMessagesOfThoseWhoHoldTheMostGo) {
    struct Shape {
        const char* name;
        size_t messages;
        uint64_t bytes;
        std::function<void()> run;
        std::set<uint64_t> whole;  // senders all of whose messages stay
    };
    const std::string big(4000, 'x');
    const std::vector<Shape> shapes{
        {"the host's 60, then 5 senders at their share until far past the bound", 1000, 64u << 20,
         [&] {
             for (int i = 0; i < 60; ++i, nowMs += 500) SendWhenLet(kHost, "host " + std::to_string(i));
             for (int s = 0; s < 150; ++s) Second(100, 5, 2, "flood " + std::to_string(s));
         },
         {kHost}},
        {"one who spoke long ago holds the most; one speaking now holds less", 1000, 64u << 20,
         [&] {
             for (int i = 0; i < 700; ++i, nowMs += 500) SendWhenLet(kHost, "early " + std::to_string(i));
             for (int i = 0; i < 400; ++i, nowMs += 500) SendWhenLet(kGuest, "late " + std::to_string(i));
         },
         {kGuest}},
        {"the bytes: one sends long messages, another short ones beside", 100000, 256u << 10,
         [&] {
             for (int i = 0; i < 100; ++i, nowMs += 500) {
                 SendWhenLet(kHost, big + std::to_string(i));
                 SendWhenLet(kGuest, "short " + std::to_string(i));
             }
         },
         {kGuest}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::filesystem::remove_all(dir + "/chat");
        said.clear();
        boundMessages = shape.messages;
        boundBytes = shape.bytes;
        Start();
        shape.run();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<Said> kept = Read(kHost);
        EXPECT_LE(kept.size(), shape.messages);
        EXPECT_LT(kept.size(), said.size());
        EXPECT_LE(std::filesystem::file_size(HistoryPath()), shape.bytes);
        // What is kept is what was said, in its order, with each sender's oldest left out.
        std::map<uint64_t, std::vector<std::string>> sent, held;
        for (const Said& m : said) sent[m.from].push_back(m.content);
        for (const Said& m : kept) held[m.from].push_back(m.content);
        for (const auto& [uid, mine] : held) {
            ASSERT_LE(mine.size(), sent[uid].size());
            EXPECT_TRUE(std::equal(mine.begin(), mine.end(), sent[uid].end() - std::ptrdiff_t(mine.size())))
                << "sender " << uid << " lost other than its oldest";
        }
        for (uint64_t uid : shape.whole) EXPECT_EQ(held[uid], sent[uid]) << "sender " << uid;
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(Contents({kept.back()}), Contents({said.back()}));
        Restart();
        EXPECT_EQ(Contents(Read(kGuest)), Contents(kept));
        Stop();
    }
}

// Senders at once on clients of their own while the history is written anew again and again: every message
// answered is kept or is among the oldest of its sender, and those sent while a file was written are in it.
TEST_F(ChatHistory, SendsWhileTheHistoryIsWrittenAnewAreKept) {
    boundMessages = 300;
    Start();
    constexpr int kSenders = 4, kEach = 400;
    std::vector<std::vector<std::string>> sent(kSenders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t)
        threads.emplace_back([&, t] {
            httplib::Client own("127.0.0.1", chatPort);
            own.set_tcp_nodelay(true);
            own.set_read_timeout(60, 0);  // a send that starts a rewrite waits for it
            const uint64_t uid = 100 + uint64_t(t);
            for (int i = 0; i < kEach;) {
                const std::string text = std::to_string(uid) + " " + std::to_string(i);
                auto r = own.Post("/chat/send?token=" + keys->ChatToken(kRoom, uid), json{{"content", text}}.dump(),
                                  "application/json");
                if (!r || (r->status != 200 && r->status != 429)) return ADD_FAILURE() << text;
                if (r->status == 429) {
                    nowMs += 50;
                    continue;
                }
                sent[size_t(t)].push_back(text);
                ++i;
            }
        });
    for (std::thread& t : threads) t.join();
    const std::vector<Said> kept = Read(kHost);
    EXPECT_LE(kept.size(), boundMessages);
    std::map<uint64_t, std::vector<std::string>> held;
    for (const Said& m : kept) held[m.from].push_back(m.content);
    for (int t = 0; t < kSenders; ++t) {
        const std::vector<std::string>& mine = held[100 + uint64_t(t)];
        ASSERT_FALSE(mine.empty());
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), sent[size_t(t)].end() - std::ptrdiff_t(mine.size())))
            << "sender " << t << " lost other than its oldest";
    }
}

// History files written before this store, or by hand, are read once into it: lines of before (messages that
// went, the senders' places, a line cut short, lines out of order or past the counter) leave a file of
// messages only, in order, with what was kept; a file past the far bound gives up the biggest holder's oldest;
// a file of 20,000 messages from as many senders is read whole, page by page. Sends go on after the highest
// seq there was.
TEST_F(ChatHistory, HistoryFilesOfBeforeAreReadOnceIntoTheStore) {
    auto message = [](uint64_t seq, uint64_t from, const std::string& content, json extra = json::object()) {
        json m{{"seq", seq}, {"from", from}, {"name", "p"}, {"kind", "msg"}, {"to", 0}, {"toName", ""},
               {"content", content}, {"time", 1700000000000}};
        m.update(extra);
        return m.dump() + "\n";
    };
    struct Shape {
        const char* name;
        size_t bound;
        std::function<std::string()> file;
        std::vector<std::string> first;  // the first messages read ("uid: content")
        size_t count;                    // messages read
        uint64_t nextSeq;
    };
    const std::vector<Shape> shapes{
        {"the form of before", 100000,
         [&] {
             return message(1, kHost, "one", {{"rank", 3}}) + message(2, 50, "two", {{"by", 1}}) + "{\"drop\":2}\n" +
                    message(3, kGuest, "three") + "not json\n" + message(3, 50, "again three") +
                    message(uint64_t{1} << 60, 50, "past the counter") + "\n" + message(9, kHost, "nine") +
                    message(10, 50, "ten").substr(0, 20);
         },
         {"1: one", "2: three", "1: nine"}, 3, 10},
        {"past the far bound", 1000,
         [&] {
             std::string text;
             for (uint64_t i = 1; i <= 10; ++i) text += message(i, kHost, "host " + std::to_string(i));
             for (uint64_t i = 11; i <= 3000; ++i) text += message(i, 50 + i % 3, "flood");
             return text;
         },
         {"1: host 1", "1: host 2"}, 900, 3001},
        {"20,000 messages from 20,000 senders", 100000,
         [&] {
             std::string text;
             for (uint64_t i = 1; i <= 20000; ++i)
                 text += "{\"content\":\"hi\",\"from\":" + std::to_string(1000 + i) +
                         ",\"kind\":\"msg\",\"name\":\"p\",\"seq\":" + std::to_string(i) +
                         ",\"time\":1700000000000,\"to\":0,\"toName\":\"\"}\n";
             return text;
         },
         {"1001: hi", "1002: hi"}, 20000, 20001},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::filesystem::remove_all(dir + "/chat");
        std::filesystem::create_directories(dir + "/chat");
        std::ofstream(HistoryPath(), std::ios::binary) << shape.file();
        boundMessages = shape.bound;
        Start();
        // The file is read in while another meeting chats on.
        std::thread reader([&] {
            httplib::Client own("127.0.0.1", chatPort);
            own.set_read_timeout(120, 0);  // its answer waits for the whole file to be read in, slow under a sanitizer
            auto r = own.Get("/chat/poll?token=" + keys->ChatToken(kRoom, kGuest) + "&after=0");
            EXPECT_TRUE(r && r->status == 200);
        });
        EXPECT_EQ(Send(kHost, "elsewhere", nullptr, 0, 9), 200);
        reader.join();
        said.clear();
        SendWhenLet(kHost, "after");
        // Messages only, in seq order, the new one after the highest seq there was.
        const std::vector<std::string> lines = FileLines();
        ASSERT_EQ(lines.size(), shape.count + 1);
        uint64_t previous = 0;
        for (size_t i = 0; i < lines.size(); i += shape.count > 1000 ? 997 : 1) {
            const json m = json::parse(lines[i], nullptr, false);
            ASSERT_TRUE(m.is_object() && m.contains("seq") && !m.contains("drop") && !m.contains("rank")) << lines[i];
            EXPECT_GT(m["seq"].get<uint64_t>(), previous);
            previous = m["seq"].get<uint64_t>();
        }
        EXPECT_EQ(json::parse(lines.back())["seq"], shape.nextSeq);
        // Read whole from its start after a restart (a big one: its first page, and on from near its end).
        Restart();
        if (shape.count <= 1000) {
            const std::vector<std::string> read = Contents(Read(kGuest));
            ASSERT_EQ(read.size(), shape.count + 1);
            EXPECT_TRUE(std::equal(shape.first.begin(), shape.first.end(), read.begin())) << read[0];
            EXPECT_EQ(read.back(), "1: after");
        } else {
            const json first = Poll(kGuest, 0);
            ASSERT_EQ(first["messages"].size(), devserver::kChatPageMessages);
            EXPECT_TRUE(first.value("more", false));
            EXPECT_EQ(Contents({{first["messages"][0]["from"], first["messages"][0]["content"]}}), std::vector{shape.first[0]});
            const json end = Poll(kGuest, shape.nextSeq - 2);
            ASSERT_EQ(end["messages"].size(), 2u) << end.dump();
            EXPECT_EQ(end["messages"][1]["content"], "after");
            EXPECT_FALSE(end.value("more", false));
        }
        Stop();
    }
}

// Private messages are read by their two ends only, page by page as the rest; a history that cannot be written
// answers a send 500, not a success it would lose.
TEST_F(ChatHistory, PagesShowEachReaderItsOwnAndAnUnwritableHistoryRefusesSends) {
    Start();
    for (int i = 0; i < 1200; ++i, nowMs += 100) {
        const uint64_t from = 100 + uint64_t(i % 10);
        ASSERT_EQ(Send(from, "m" + std::to_string(i), nullptr, i % 3 == 0 ? kGuest : 0), 200) << i;
    }
    EXPECT_EQ(Read(kGuest).size(), 1200u);
    EXPECT_EQ(Read(kHost).size(), 800u);
    EXPECT_EQ(Read(100).size(), 120u + 720u);  // its own 120 (40 of them private) and the others' to all

    // Another meeting whose history file cannot be read or written.
    std::filesystem::create_directories(HistoryPath(8));
    EXPECT_EQ(Send(kHost, "lost?", nullptr, 0, 8), 500);
    EXPECT_TRUE(Poll(kHost, 0, 8).value("messages", json::array()).empty());
}

}  // namespace
