// What a subscriber of the media relay may hold beside what others publish, and who may take a present
// participant's place in a room. Raw protocol clients for the many, engines in processes of their own where a
// client's own way of subscribing matters; the measure is what reaches the subscriber of an honest camera and
// microphone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "InProcessRelay.h"
#include "RawRelay.h"
#include "RawSession.h"
#include "http/HttpHandlers.h"
#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "media_participant_process.h"
#include "ovrtc/MirovaWire.h"

namespace {

using namespace ovrtc::wire;
using namespace std::chrono_literals;
using devserver::CMediaRelay;
using devserver::NowUnixSeconds;
using devserver::RelayOptions;
using mirovatest::Participant;
using nlohmann::json;
using rawrelay::Ticket;
using rawrelay::TicketKey;

// One connection to the relay from a loopback address of its own; reads what the relay says as it comes.
class Peer {
public:
    Peer(int port, const std::string& from) : m_fd(rawclient::ConnectFrom(from, port)), m_open(m_fd >= 0) {
        const int on = 1;  // each request goes at once, as an engine's do
        if (m_open) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Peer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool open() const { return m_open; }
    bool sendRaw(const std::string& bytes) {
        if (!rawclient::SendAll(m_fd, bytes)) return m_open = false;
        return true;
    }
    bool join(uint64_t room, uint64_t uid, const std::string& ticket) {
        Message m;
        m.type = kJoin;
        m.roomId = room;
        m.uid = uid;
        m.name = "user" + std::to_string(uid);
        m.ticket = ticket;
        return sendRaw(Encode(m));
    }
    bool stream(uint8_t type, uint8_t kind, const std::string& source, uint64_t uid = 0) {
        Message m;
        m.type = type;
        m.kind = kind;
        m.source = source;
        m.uid = uid;
        m.profile = 2;
        return sendRaw(Encode(m));
    }
    bool media(uint8_t kind, const std::string& source, uint32_t seq) {
        MediaHeader h;
        h.kind = kind;
        h.source = source;
        h.codec = kind == 0 ? kCodecPcm16 : kCodecVp8;
        h.flags = kFlagKeyFrame;
        h.sequence = h.frameNumber = seq;
        h.width = 320;
        h.height = 180;
        const std::string payload(60, static_cast<char>(seq));
        return sendRaw(EncodeMedia(h, payload.data(), payload.size()));
    }
    bool ping(uint32_t id) {
        Message m;
        m.type = kPing;
        m.pingId = id;
        return sendRaw(Encode(m));
    }
    // The next message within `ms`; nullopt on time-out or once the relay closed the connection.
    std::optional<Message> next(int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Message m;
            const rawrelay::Frame took = rawrelay::TakeFrame(m_in, m_frame, m);
            if (took == rawrelay::Frame::Whole) return m;
            if (took == rawrelay::Frame::Bad) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            uint8_t buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                m_open = false;
                return std::nullopt;
            }
            m_in.insert(m_in.end(), buf, buf + n);
        }
    }
    // The relay's answer to a JOIN (its result code; nullopt: none came).
    std::optional<int32_t> joined() {
        while (auto m = next())
            if (m->type == kJoined) return m->code;
        return std::nullopt;
    }
    // True once the relay has closed the connection (read within `ms`).
    bool closedWithin(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_open && std::chrono::steady_clock::now() < end) next(100);
        return !m_open;
    }

private:
    int m_fd = -1;
    bool m_open = false;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_frame;
};

// A client that subscribes to every stream it is told of (as an engine following the whole room does) and
// counts the frames that reach it.
struct Subscriber {
    explicit Subscriber(Peer& p) : peer(p) {}
    // Takes what has come, up to the answer of a ping sent now: everything the relay queued before it.
    bool settle() {
        const uint32_t id = ++pings;
        peer.ping(id);
        while (auto m = peer.next()) {
            if (m->type == kPong && m->pingId == id) return true;
            take(*m);
        }
        return false;
    }
    // Reads until `done` or the time is up.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            if (auto m = peer.next(100)) take(*m);
        return done();
    }
    void take(const Message& m) {
        if (m.type == kStreamStarted) peer.stream(kSubscribe, m.kind, m.source, m.uid);
        if (m.type == kMediaOut) ++frames[{m.uid, m.media.kind}];
        if (m.type == kError) ++refusals;
    }
    size_t of(uint64_t uid, uint8_t kind) const {
        auto it = frames.find({uid, kind});
        return it == frames.end() ? 0 : it->second;
    }
    Peer& peer;
    uint32_t pings = 0;
    std::map<std::pair<uint64_t, uint8_t>, size_t> frames;
    size_t refusals = 0;
};

class RelaySubscriptions : public ::testing::Test, protected devserver::testing::InProcessRelay {
protected:
    void start(RelayOptions o = {}, const std::function<void(CMediaRelay&)>& setUp = nullptr) {
        o.idleTimeout = std::chrono::minutes(1);  // the many raw clients are silent between requests
        // What is counted here is what the subscriber may hold, not how long its frames may wait: on a busy
        // machine its reader may stall past the usual bound, whose drops would hide what these cases count.
        o.mediaWait = std::chrono::minutes(1);
        InProcessRelay::start(o, setUp);
    }
    void TearDown() override { stop(); }
    std::unique_ptr<Peer> joined(uint64_t room, uint64_t uid, const std::string& from = "127.0.0.1",
                                 const std::string& ticket = std::string()) {
        auto p = std::make_unique<Peer>(m_port, from);
        EXPECT_TRUE(p->open());
        p->join(room, uid, ticket.empty() ? Ticket(room, uid) : ticket);
        EXPECT_EQ(p->joined(), 0) << "uid " << uid;
        return p;
    }
};

constexpr uint64_t kRoom = 5;
constexpr uint64_t kCamera = 1;  // the honest camera and microphone
constexpr uint32_t kFrames = 20;

// Takes what the relay said to p up to the answer of a ping: it has handled everything p sent before.
bool Settled(Peer& p) {
    p.ping(77);
    while (auto m = p.next())
        if (m->type == kPong && m->pingId == 77) return true;
    return false;
}

// The honest camera sends kFrames pictures and as many microphone frames: every one reaches the subscriber.
void ExpectEveryFrameOfTheCamera(Peer& camera, Subscriber& s) {
    for (uint32_t seq = 1; seq <= kFrames; ++seq) {
        camera.media(1, "cam", seq);
        camera.media(0, "", seq);
    }
    EXPECT_TRUE(s.until([&] { return s.of(kCamera, 1) >= kFrames && s.of(kCamera, 0) >= kFrames; }))
        << "camera " << s.of(kCamera, 1) << ", microphone " << s.of(kCamera, 0);
    EXPECT_EQ(s.of(kCamera, 1), kFrames);
    EXPECT_EQ(s.of(kCamera, 0), kFrames);
}

// Many streams that others publish, before, after or on both sides of an honest camera and microphone, to a
// subscriber that subscribes to every stream it is told of (or to the camera before it starts, as the meeting
// application may when the roster tells of it first): it gets every frame of the camera and the microphone, as
// without the others, and is refused nothing.
TEST_F(RelaySubscriptions, StreamsOthersPublishNeverKeepAnHonestCameraFromItsSubscriber) {
    start();
    struct Shape {
        const char* name;
        size_t senders, streams, addresses;
        size_t before;  // senders that publish before the camera; the rest publish after it
        bool early;     // the camera and microphone are asked for before they are published
        bool oneFrame;  // each of the others' streams sends one frame
    };
    const Shape shapes[] = {
        {"none", 0, 0, 1, 0, false, false},
        {"17 of one address, 16 streams each, first", 17, 16, 1, 17, false, false},
        {"17 of one address, 16 streams each, last", 17, 16, 1, 0, false, false},
        {"17 of one address, on both sides", 17, 16, 1, 9, false, false},
        {"17 of one address first, the camera asked for before it starts", 17, 16, 1, 17, true, false},
        {"17 of one address first, a frame on each stream", 17, 16, 1, 17, false, true},
        {"257 microphones of 5 addresses, first", 257, 1, 5, 257, false, false},
        {"257 microphones of 5 addresses, on both sides, the camera asked for early", 257, 1, 5, 128, true, false},
    };
    uint64_t room = kRoom;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ++room;
        auto sub = joined(room, 2, "127.0.0.9");
        Subscriber s(*sub);
        auto camera = joined(room, kCamera, "127.0.0.8");
        if (shape.early) {
            sub->stream(kSubscribe, 1, "cam", kCamera);
            sub->stream(kSubscribe, 0, "", kCamera);
        }
        std::vector<std::unique_ptr<Peer>> others;
        // The others, spread over their addresses.
        auto publishOthers = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                auto p = joined(room, 1000 + i, "127.0.1." + std::to_string(1 + i % shape.addresses));
                // Streams that carry nothing: microphones first, then videos.
                for (size_t k = 0; k < shape.streams; ++k) {
                    const uint8_t kind = k == 0 ? 0 : 1;
                    const std::string source = kind == 0 ? "" : "v" + std::to_string(k);
                    p->stream(kPublish, kind, source);
                    if (shape.oneFrame) p->media(kind, source, 1);
                }
                ASSERT_TRUE(Settled(*p));
                others.push_back(std::move(p));
            }
            // Told of them all, the subscriber has asked for each, and the relay has taken its asks.
            ASSERT_TRUE(s.settle());
            ASSERT_TRUE(s.settle());
        };
        publishOthers(0, shape.before);
        camera->stream(kPublish, 1, "cam");
        camera->stream(kPublish, 0, "");
        ASSERT_TRUE(Settled(*camera));
        ASSERT_TRUE(s.settle());
        publishOthers(shape.before, shape.senders);
        ASSERT_TRUE(s.settle());
        ExpectEveryFrameOfTheCamera(*camera, s);
        EXPECT_EQ(s.refusals, 0u);
        const size_t asked = shape.senders * shape.streams + 2;
        EXPECT_EQ(onRelay<size_t>([&] { return m_relay->SubscriptionCount(room, 2); }), asked);
    }
}

// The relay's memory stays bounded: a subscriber holds at most maxSubscriptions made before their streams
// started, and one of each stream others publish beside them. Here one that never unsubscribes follows a
// publisher that starts and stops its 16 streams again and again under new names, and asks for more streams
// nobody publishes than it may: it holds no more than the bound, and still gets the honest camera that starts
// after all that.
TEST_F(RelaySubscriptions, SubscriptionsOfStreamsThatStoppedDoNotPileUp) {
    RelayOptions o;
    o.maxSubscriptions = 8;
    start(o);
    auto sub = joined(kRoom, 2, "127.0.0.9");
    Subscriber s(*sub);
    for (int i = 0; i < 9; ++i) sub->stream(kSubscribe, 1, "later" + std::to_string(i), 50);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.refusals, 1u);  // the ninth
    auto churn = joined(kRoom, 1000, "127.0.1.1");
    constexpr int kRounds = 20, kStreams = 16;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kStreams; ++k) churn->stream(kPublish, 1, "r" + std::to_string(round) + "." + std::to_string(k));
        ASSERT_TRUE(Settled(*churn));
        ASSERT_TRUE(s.settle());  // told of them: asks for each
        ASSERT_TRUE(s.settle());
        for (int k = 0; k < kStreams; ++k) churn->stream(kUnpublish, 1, "r" + std::to_string(round) + "." + std::to_string(k));
        ASSERT_TRUE(Settled(*churn));
    }
    auto camera = joined(kRoom, kCamera, "127.0.0.8");
    camera->stream(kPublish, 1, "cam");
    camera->stream(kPublish, 0, "");
    ASSERT_TRUE(Settled(*camera));
    ASSERT_TRUE(s.settle());
    ASSERT_TRUE(s.settle());
    ExpectEveryFrameOfTheCamera(*camera, s);
    EXPECT_EQ(s.refusals, 1u);
    // Asked for: 8 + 20 * 16 + 2; held: at most the 8 and one of each stream published at once (16 + 2).
    EXPECT_LE(onRelay<size_t>([&] { return m_relay->SubscriptionCount(kRoom, 2); }), 8u + kStreams + 2);
}

// An engine that follows the whole room (mirova_participant --subscribe) in a room where 17 participants of
// one address publish 16 streams each that carry nothing, before an honest engine starts its camera and
// microphone: it shows the camera's pictures and plays the tone, and loses no connection.
TEST_F(RelaySubscriptions, EngineFollowingTheRoomSeesAndHearsTheHonestCameraBesideManyStreams) {
    start();
    auto engine = [&](uint64_t uid, std::vector<std::string> role) {
        return std::make_unique<Participant>(
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(m_port), "--room",
                                     std::to_string(kRoom), "--uid", std::to_string(uid), "--ticket",
                                     Ticket(kRoom, uid)},
            role);
    };
    auto receiver = engine(2, {"--subscribe"});
    ASSERT_TRUE(receiver->waitEvent("joined", 30s)) << receiver->dump();
    std::vector<std::unique_ptr<Peer>> others;
    for (uint64_t uid = 1000; uid < 1017; ++uid) {
        auto p = joined(kRoom, uid, "127.0.1.1");
        for (int k = 0; k < 16; ++k) p->stream(kPublish, k == 0 ? 0 : 1, k == 0 ? "" : "v" + std::to_string(k));
        ASSERT_TRUE(Settled(*p));
        others.push_back(std::move(p));
    }
    // The receiver has asked for them: it holds at least as many subscriptions as it made before.
    auto held = [&] { return onRelay<size_t>([&] { return m_relay->SubscriptionCount(kRoom, 2); }); };
    ASSERT_TRUE(receiver->waitLine([&](const json&) { return held() >= 256; }, 30s)) << receiver->dump();
    auto camera = engine(kCamera, {"--publish", "--tone", "8000"});
    ASSERT_TRUE(camera->waitEvent("published", 30s)) << camera->dump();
    uint64_t frames = 0;
    int peak = 0;
    bool lost = false;
    receiver->waitLine(
        [&](const json& j) {
            if (j.value("status", "") == "video" && j.value("uid", 0) == int(kCamera))
                frames = j.value("frames", uint64_t(0));
            if (j.value("status", "") == "audio") peak = std::max(peak, j.value("speakerPeak", 0));
            lost |= j.value("event", "") == "disconnect" ||
                    (j.value("event", "") == "connection" && j.value("uid", 0) == 2 &&
                     j.value("state", "") == "disconnected");
            return frames >= 10 && peak > 6500;
        },
        40s);
    EXPECT_GE(frames, 10u) << receiver->dump();
    EXPECT_GT(peak, 6500) << receiver->dump();
    EXPECT_FALSE(lost) << receiver->dump();
    EXPECT_EQ(m_relay->Counters().refusedRequests.load(), 0u);
    EXPECT_EQ(held(), 17u * 16 + 2);
}

// Who takes a present participant's place. In an open room, whose tickets the web side gives anyone for any
// uid, only the participant's own rejoin does (the ticket it joined with, as after a lost connection); a JOIN
// of its uid with another ticket is refused and the participant goes on; once it has left, that ticket is
// admitted like any other. In a meeting's room, whose tickets are vouched for, any valid ticket of the uid does.
TEST_F(RelaySubscriptions, OnlyItsOwnTicketTakesAPresentParticipantsPlaceInAnOpenRoom) {
    constexpr uint64_t kOpen = 7, kMeeting = 8;
    start({}, [&](CMediaRelay& r) { r.SetTicketsProveHolder([=](uint64_t room) { return room == kMeeting; }); });
    struct Case {
        const char* name;
        uint64_t room;
        bool ownTicket;     // the newcomer shows the ticket the present participant joined with
        bool presentLeft;   // the present participant has left before
        bool takesPlace;
    };
    const Case cases[] = {
        {"open room, another ticket", kOpen, false, false, false},
        {"open room, its own ticket", kOpen, true, false, true},
        {"open room, another ticket once it left", kOpen, false, true, true},
        {"meeting's room, another ticket", kMeeting, false, false, true},
        {"meeting's room, its own ticket", kMeeting, true, false, true},
    };
    uint64_t uid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uid += 10;
        const std::string ticket = Ticket(c.room, uid, 3600), another = Ticket(c.room, uid, 3601);
        auto present = joined(c.room, uid, "127.0.0.2", ticket);
        present->stream(kPublish, 1, "cam");
        ASSERT_TRUE(Settled(*present));
        auto sub = joined(c.room, uid + 1, "127.0.0.3");
        Subscriber s(*sub);
        ASSERT_TRUE(s.settle());
        ASSERT_TRUE(s.settle());
        if (c.presentLeft) {
            present->stream(kLeave, 0, "");
            ASSERT_TRUE(present->closedWithin(3000));
        }
        Peer newcomer(m_port, "127.0.0.4");
        newcomer.join(c.room, uid, c.ownTicket ? ticket : another);
        Message said;
        std::optional<int32_t> result;
        while (auto m = newcomer.next()) {
            if (m->type == kJoined) result = m->code;
            if (m->type == kError || (m->type == kJoined && m->code == 0)) {
                said = *m;
                break;
            }
        }
        ASSERT_TRUE(result);
        if (!c.takesPlace) {
            EXPECT_EQ(*result, -102);
            EXPECT_EQ(said.text, "join refused: that user id is present with another ticket");
            EXPECT_TRUE(newcomer.closedWithin(3000));
            // The participant goes on: its camera reaches the subscriber.
            present->media(1, "cam", 1);
            EXPECT_TRUE(s.until([&] { return s.of(uid, 1) == 1; }));
            EXPECT_TRUE(Settled(*present));
            continue;
        }
        EXPECT_EQ(*result, 0);
        if (!c.presentLeft) {
            EXPECT_TRUE(present->closedWithin(3000));
        }
        newcomer.stream(kPublish, 1, "cam");
        ASSERT_TRUE(s.settle());
        ASSERT_TRUE(s.settle());
        newcomer.media(1, "cam", 1);
        EXPECT_TRUE(s.until([&] { return s.of(uid, 1) == 1; }));
    }
}

// Through the devserver: its web side gives a stranger a ticket for the uid of a participant present in an open
// room; with it the stranger is refused at the relay while the participant is there, and the participant's own
// reconnect takes its place.
TEST(RelayOpenRooms, StrangerWithAFreshTicketOfAPresentUidIsRefused) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    ASSERT_GT(port, 0);
    // The stranger asks at once: within the same second as the participant's own join.
    const json mine = server.JoinRoom("tools", 5), stranger = server.JoinRoom("tools", 5),
               follower = server.JoinRoom("tools", 6);
    ASSERT_TRUE(mine.is_object() && stranger.is_object() && follower.is_object());
    const uint64_t room = mine.value("roomId", uint64_t(0));
    auto joinAs = [&](Peer& p, uint64_t uid, const json& token) {
        p.join(room, uid, token.value("mediaTicket", ""));
        return p.joined();
    };
    Peer present(port, "127.0.0.1"), sub(port, "127.0.0.1");
    ASSERT_EQ(joinAs(present, 5, mine), 0);
    ASSERT_EQ(joinAs(sub, 6, follower), 0);
    present.stream(kPublish, 1, "cam");
    ASSERT_TRUE(Settled(present));
    Subscriber s(sub);
    ASSERT_TRUE(s.settle());
    ASSERT_TRUE(s.settle());

    Peer intruder(port, "127.0.0.2");
    EXPECT_EQ(joinAs(intruder, 5, stranger), -102);
    EXPECT_TRUE(intruder.closedWithin(3000));
    present.media(1, "cam", 1);
    EXPECT_TRUE(s.until([&] { return s.of(5, 1) == 1; }));
    ASSERT_TRUE(Settled(present));

    Peer again(port, "127.0.0.1");
    EXPECT_EQ(joinAs(again, 5, mine), 0);
    EXPECT_TRUE(present.closedWithin(3000));
}

// The open room join never gives two joins of one uid the same room key or media ticket, however fast they
// come: the servers take a present participant's own key and ticket as its proof. Each is valid for that room
// and uid, for about a day.
TEST(RelayOpenRooms, EveryJoinOfAUidGetsAKeyAndTicketOfItsOwn) {
    auto key = TicketKey();
    devserver::CRoomBook rooms(key);
    devserver::JoinTargets targets;
    targets.sessionPort = 1;
    targets.mediaPort = 2;
    std::set<std::string> keys, tickets;
    constexpr int kJoins = 50;
    uint64_t room = 0;
    for (int i = 0; i < kJoins; ++i) {
        const auto reply = devserver::HandleJoinRoom(R"({"appKey":"k","roomName":"tools","userId":5})", targets,
                                                     rooms, key.get());
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json token = json::parse(RtBase64Decode(json::parse(reply.body).value("token", "")), nullptr, false);
        ASSERT_TRUE(token.is_object());
        room = token.value("roomId", uint64_t(0));
        const std::string roomKey = token.value("roomKey", ""), ticket = token.value("mediaTicket", "");
        EXPECT_TRUE(keys.insert(roomKey).second) << "join " << i;
        EXPECT_TRUE(tickets.insert(ticket).second) << "join " << i;
        const int64_t now = NowUnixSeconds();
        EXPECT_EQ(key->Verify(ticket, room, 5, now + 23 * 3600), devserver::TicketCheck::Ok);
        EXPECT_EQ(key->Verify(ticket, room, 5, now + 25 * 3600), devserver::TicketCheck::Expired);
        uint8_t role = 0;
        std::string why;
        EXPECT_EQ(rooms.CheckJoin(room, 5, roomKey, why, role), devserver::CRoomBook::JoinCheck::Ok) << why;
    }
}

}  // namespace
