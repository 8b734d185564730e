// The chat service of a running devserver against participants that flood it and a history file left damaged:
// what the honest participants said is kept, and pages read on.
#include <gtest/gtest.h>
#include <httplib.h>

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

#include "DevServerProcess.h"
#include "RawSession.h"
#include "chat/ChatService.h"

using json = nlohmann::json;

namespace {

struct Member {
    std::string name;
    uint64_t uid = 0;
    std::string token;
    json info;                                    // the join answer's permissionsInfo
    std::shared_ptr<rawclient::Session> session;  // present in the meeting's conference while it is held
};

class ChatHostile : public ::testing::Test {
protected:
    devserver::testing::DevServerProcess server;
    std::string dir;
    std::vector<std::string> args;
    uint64_t meetingId = 0;
    std::string hostName;
    std::unique_ptr<httplib::Client> chat;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("chat_hostile_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // One key file: a restarted devserver takes the room keys it gave before.
        args = {"--data-dir", dir + "/data", "--media-key-file", dir + "/media.key"};
        std::vector<std::string> first = args;
        first.insert(first.end(), {"--ready-meeting", "Chat"});
        ASSERT_TRUE(server.Start(first)) << server.Error();
        const json ready = server.NextLine();
        ASSERT_TRUE(ready.contains("meetingId")) << ready.dump();
        meetingId = ready["meetingId"].get<uint64_t>();
        hostName = ready.value("hostName", "");
        Connect();
    }
    void TearDown() override {
        chat.reset();
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Connect() {
        chat = std::make_unique<httplib::Client>("127.0.0.1", server.Port("chat"));
        chat->set_keep_alive(true);
        chat->set_tcp_nodelay(true);
        chat->set_read_timeout(60, 0);
        chat->set_write_timeout(60, 0);
    }
    // Stopped and started again on its data folder (the same meeting): the members enter again.
    bool Restart(std::vector<Member*> members, bool kill = false) {
        chat.reset();
        if (kill) server.Kill();
        else if (server.Stop() != 0) return false;
        if (!server.Start(args)) return false;
        Connect();
        for (Member* m : members)
            if (!(m->session = rawclient::EnterMeeting(server.Port("session"), m->info))) return false;
        return true;
    }
    // The file of the history of the member's meeting.
    std::string HistoryPath(const Member& m) const {
        const json room =
            json::parse(RtBase64Decode(m.info["meetingToken"].value("meetingKey", std::string())));
        return dir + "/data/chat/" + std::to_string(room.value("roomId", uint64_t{0})) + ".jsonl";
    }

    Member Join(const std::string& name, bool host = false) {
        httplib::Client web("127.0.0.1", server.Port("http"));
        json body{{"meetingId", std::to_string(meetingId)}, {"displayName", name}};
        if (host) body["userName"] = hostName;
        auto r = web.Post("/site/join", body.dump(), "application/json");
        Member m;
        m.name = name;
        if (!r || r->status != 200) return ADD_FAILURE() << "join " << name, m;
        m.info = json::parse(r->body)["permissionsInfo"];
        m.uid = m.info["meetingToken"]["uid"].get<uint64_t>();
        const std::string url = m.info.value("chatUrl", "");
        m.token = url.substr(url.find("token=") + 6);
        m.session = rawclient::EnterMeeting(server.Port("session"), m.info);
        EXPECT_TRUE(m.session) << name;
        return m;
    }
    // The send's status (0: no answer); the reply's body in `reply`.
    int Send(const Member& from, const std::string& text, json* reply = nullptr) {
        auto r =
            chat->Post("/chat/send?token=" + from.token, json{{"content", text}}.dump(), "application/json");
        if (r && reply) *reply = json::parse(r->body, nullptr, false);
        return r ? r->status : 0;
    }
    // Sends as soon as the member's pace lets it (waiting what the service asks); false past a generous
    // deadline.
    bool SendWhenLet(const Member& from, const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            json reply;
            const int status = Send(from, text, &reply);
            if (status == 200) return true;
            if (status != 429) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.value("retryAfterMs", 100)));
        }
        return false;
    }
    json Poll(const Member& who, uint64_t after) {
        auto r = chat->Get("/chat/poll?token=" + who.token + "&after=" + std::to_string(after));
        if (!r || r->status != 200) return ADD_FAILURE() << "poll after " << after, json::object();
        return json::parse(r->body);
    }
    // The contents of the whole history as a page reads it from its start, page by page.
    std::multiset<std::string> History(const Member& who) {
        std::multiset<std::string> contents;
        for (uint64_t after = 0;;) {
            const json page = Poll(who, after);
            for (const json& m : page.value("messages", json::array())) contents.insert(m.value("content", ""));
            if (!page.value("more", false)) return contents;
            after = page.value("last", after);
        }
    }
    // Rounds of at least a second in which each flooder sends `perFlooder` messages (no more than its share
    // lets through), and the honest member, when there is one, sends one, `prefix` and the round: however
    // slowly a loaded machine runs them, each flooder sends more than the honest member. The flood's messages
    // taken; the statuses of the honest member's sends in `honestStatuses`.
    int Flood(const std::vector<Member>& flooders, int perFlooder, int rounds, const Member* honest = nullptr,
              const std::string& prefix = "", std::vector<int>* honestStatuses = nullptr) {
        int taken = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            for (const Member& f : flooders)
                for (int i = 0; i < perFlooder; ++i) taken += Send(f, "flood") == 200;
            if (honest) honestStatuses->push_back(Send(*honest, prefix + std::to_string(round)));
            std::this_thread::sleep_until(next);
        }
        return taken;
    }
};

}  // namespace

// Twenty participants each sending within its own share (two a second, together past the meeting's pace) and
// a guest sending one a second beside them: every one of the guest's 60 messages goes in, and the history
// keeps the whole conversation.
TEST_F(ChatHostile, AFloodOfSendersEachWithinItsShareLeavesTheGuestsMessagesKept) {
    std::vector<Member> flooders;
    for (int i = 0; i < 20; ++i) flooders.push_back(Join("flooder " + std::to_string(i)));
    const Member guest = Join("Guest");
    std::vector<int> statuses;
    const int floodTaken = Flood(flooders, 2, 60, &guest, "guest ", &statuses);
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << "guest message " << i;
    // The flood went well past what is kept.
    EXPECT_GT(floodTaken, 2000);

    const std::multiset<std::string> kept = History(guest);
    EXPECT_EQ(kept.count("flood"), static_cast<size_t>(floodTaken));
    EXPECT_EQ(kept.size(), static_cast<size_t>(floodTaken) + 60);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(kept.count("guest " + std::to_string(i)), 1u) << i;
}

// The host says 60 things; then twelve participants send two a second each, together within the meeting's
// pace (so the meeting is never past it), more than a thousand messages: the host's 60 are all kept, and all
// the rest.
TEST_F(ChatHostile, CalmSendersAtTheMeetingsPaceLeaveTheHostsEarlierMessagesKept) {
    const Member host = Join("Host", true);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(SendWhenLet(host, "host " + std::to_string(i))) << i;
    std::vector<Member> senders;
    for (int i = 0; i < 12; ++i) senders.push_back(Join("sender " + std::to_string(i)));
    const int floodTaken = Flood(senders, 2, 50);
    EXPECT_GT(floodTaken, 1000);

    const std::multiset<std::string> kept = History(host);
    EXPECT_EQ(kept.size(), static_cast<size_t>(floodTaken) + 60);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(kept.count("host " + std::to_string(i)), 1u) << i;
}

// A history file damaged while the devserver was stopped: its last line cut short in a write, or a seq at the
// top of the counter (or past what a page counts exactly). The two messages sent after the next start are
// kept across another restart, in seq order after what was there, and a page that reads on from the last seq
// it saw gets the next message.
TEST_F(ChatHostile, ADamagedHistoryFileLosesNoMessageSentAfterIt) {
    Member host = Join("Host", true);
    ASSERT_TRUE(SendWhenLet(host, "before"));
    const std::string path = HistoryPath(host);
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
    };
    auto topSeq = [&](uint64_t seq) {
        return [&, seq](std::string& text) {
            text += json{{"seq", seq}, {"from", host.uid}, {"name", "Host"},   {"kind", "msg"},
                         {"to", 0},    {"toName", ""},     {"content", "top"}, {"time", 1700000000000}}
                        .dump() +
                    "\n";
        };
    };
    const std::vector<Damage> cases{
        {"last line cut short",
         [&](std::string& text) {
             // A message whose line the devserver was writing when it stopped: half of it is there.
             const std::string line = json{{"seq", 999}, {"from", host.uid}, {"content", "cut"}}.dump();
             text += line.substr(0, line.size() / 2);
         }},
        {"seq at the top of the counter", topSeq(UINT64_MAX)},
        {"seq past what a page counts exactly", topSeq((uint64_t{1} << 53) + 1)},
    };
    std::set<std::string> said{"before"};
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        ASSERT_EQ(server.Stop(), 0);
        {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(text.empty()) << path;
            damage.apply(text);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        }
        ASSERT_TRUE(Restart({&host})) << server.Error();
        const std::string first = std::string(damage.name) + " 1", second = std::string(damage.name) + " 2";
        ASSERT_TRUE(SendWhenLet(host, first));
        ASSERT_TRUE(SendWhenLet(host, second));
        said.insert({first, second});

        ASSERT_TRUE(Restart({&host})) << server.Error();
        const json page = Poll(host, 0);
        std::set<std::string> contents;
        uint64_t previous = 0;
        for (const json& m : page["messages"]) {
            contents.insert(m.value("content", ""));
            const uint64_t seq = m.value("seq", uint64_t{0});
            EXPECT_GT(seq, previous) << m.dump();
            EXPECT_LE(seq, uint64_t{1} << 53) << m.dump();  // what the page's script counts exactly
            previous = seq;
        }
        EXPECT_EQ(contents, said) << page.dump();
        const uint64_t last = page.value("last", uint64_t{0});
        EXPECT_EQ(last, previous);

        // The page reads on from the last seq it saw: the next message reaches it.
        json next;
        std::thread reader([&] {
            httplib::Client own("127.0.0.1", server.Port("chat"));
            own.set_read_timeout(60, 0);
            auto r = own.Get("/chat/poll?token=" + host.token + "&after=" + std::to_string(last));
            if (r && r->status == 200) next = json::parse(r->body, nullptr, false);
        });
        const std::string third = std::string(damage.name) + " 3";
        EXPECT_TRUE(SendWhenLet(host, third));
        said.insert(third);
        reader.join();
        ASSERT_TRUE(next.is_object());
        ASSERT_EQ(next["messages"].size(), 1u) << next.dump();
        EXPECT_EQ(next["messages"][0]["content"], third);
    }
}

// Every message a send was answered for is in the history after the devserver stops, however it stops (SIGTERM,
// or kill -9 right after the answers), with flood senders and the host sending at once from several clients;
// the page then reads on after the last seq it saw.
TEST_F(ChatHostile, NothingAnsweredIsLostWhenTheDevserverStopsOrIsKilled) {
    Member host = Join("Host", true);
    Member guest = Join("Guest");
    std::vector<Member> flooders;
    for (int i = 0; i < 4; ++i) flooders.push_back(Join("flooder " + std::to_string(i)));
    std::vector<Member*> present{&host, &guest};
    for (Member& f : flooders) present.push_back(&f);
    std::multiset<std::string> said;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kill -9" : "SIGTERM");
        const std::string tag = kill ? "killed " : "stopped ";
        std::vector<std::thread> senders;
        std::vector<std::multiset<std::string>> taken(flooders.size());
        for (size_t f = 0; f < flooders.size(); ++f)
            senders.emplace_back([&, f] {
                httplib::Client own("127.0.0.1", server.Port("chat"));
                own.set_read_timeout(60, 0);
                for (int i = 0; i < 30; ++i) {
                    const std::string text = tag + flooders[f].name + " " + std::to_string(i);
                    auto r = own.Post("/chat/send?token=" + flooders[f].token, json{{"content", text}}.dump(),
                                      "application/json");
                    if (r && r->status == 200) taken[f].insert(text);
                }
            });
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(SendWhenLet(host, tag + "host " + std::to_string(i)));
            said.insert(tag + "host " + std::to_string(i));
        }
        for (std::thread& t : senders) t.join();
        for (const auto& t : taken) said.insert(t.begin(), t.end());
        ASSERT_TRUE(Restart(present, kill)) << server.Error();
        EXPECT_EQ(History(guest), said);
    }
}
