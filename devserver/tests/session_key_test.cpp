// The session server's joins of rooms made by the web side's join: only with that room's key for that user.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DevOptions.h"
#include "DevServerProcess.h"
#include "RtLogCapture.h"
#include "http/HttpHandlers.h"
#include "media/MediaTicket.h"
#include "oxem/OxemWire.h"
#include "oxem/oxem.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtUtil.h"
#include "session/SessionService.h"

using namespace devserver;
using json = nlohmann::json;
using asio::ip::tcp;

namespace {

constexpr uint32_t kNoAnswer = std::numeric_limits<uint32_t>::max();

// One raw connection to the session server speaking the wire format.
class RawClient {
public:
    explicit RawClient(int port) : m_socket(m_io) {
        std::error_code ec;
        m_socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
        timeval tv{5, 0};
        if (!ec) setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    bool Send(const oxemwire::Message& m) {
        std::error_code ec;
        asio::write(m_socket, asio::buffer(oxemwire::Encode(m, false)), ec);
        return !ec;
    }
    // The next message from the server; type 0 when none came within 5 seconds.
    oxemwire::Message Read() {
        oxemwire::Message m;
        std::string frame;
        for (;;) {
            const auto r = m_splitter.Next(frame);
            if (r == oxemwire::FrameSplitter::kFrame) {
                if (!oxemwire::Decode(frame, true, m)) m.type = 0;
                return m;
            }
            if (r == oxemwire::FrameSplitter::kMalformed) return m;
            char buf[4096];
            std::error_code ec;
            const size_t n = m_socket.read_some(asio::buffer(buf), ec);
            if (ec) return m;
            m_splitter.Feed(buf, n);
        }
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
    oxemwire::FrameSplitter m_splitter;
};

// JOIN_REQ and its response: the result and the session token (kNoAnswer without a response).
std::pair<uint32_t, uint64_t> Join(int port, uint64_t conf, uint64_t uid, const std::string& key) {
    RawClient c(port);
    oxemwire::Message req;
    req.type = oxemwire::JOIN_REQ;
    req.siteId = 10;
    req.confId = conf;
    req.uid = uid;
    req.key = key;
    if (!c.Send(req)) return {kNoAnswer, 0};
    const oxemwire::Message rsp = c.Read();
    if (rsp.type != oxemwire::JOIN_RSP) return {kNoAnswer, 0};
    return {rsp.result, rsp.token};
}

// The session service in this process, sharing a room book with the test as it does with the web side.
class KeyedSession {
public:
    KeyedSession() : rooms(std::make_shared<CRoomBook>(keys)), service(DevOptions{}, rooms) {
        std::string error;
        port = service.Start(io, "127.0.0.1", 0, error);
        thread = std::thread([this] { io.run(); });
    }
    ~KeyedSession() {
        io.stop();
        thread.join();
        service.Stop();
    }
    // The room token's JSON object of a web join of `room` as `uid`.
    json WebJoin(const std::string& room, uint32_t uid) {
        JoinTargets targets;
        targets.sessionPort = port;
        const HttpReply r = HandleJoinRoom(json{{"appKey", "k"}, {"roomName", room}, {"userId", uid}}.dump(), targets,
                                           *rooms, keys.get());
        return json::parse(RtBase64Decode(json::parse(r.body).value("token", "")), nullptr, false);
    }

    std::shared_ptr<const CMediaTicketKey> keys = std::make_shared<CMediaTicketKey>(std::string(32, 'q'));
    std::shared_ptr<CRoomBook> rooms;
    asio::io_context io;
    CSessionService service;
    std::thread thread;
    int port = -1;
};

}  // namespace

TEST(SessionRoomKeys, RoomIdsAreUnguessableAndNeverAnOpenConference) {
    CRoomBook rooms;
    const uint64_t a = rooms.RoomFor("a").id, b = rooms.RoomFor("b").id;
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(rooms.RoomFor("a").id, a);
    EXPECT_LT(a, 1ull << 63);
    EXPECT_LT(b, 1ull << 63);
    // Another devserver does not hand out the same ids in the same order.
    CRoomBook other;
    EXPECT_NE(other.RoomFor("a").id, a);

    // Ids the session server has open are skipped.
    std::vector<uint64_t> asked;
    rooms.SetIdInUse([&](uint64_t id) {
        asked.push_back(id);
        return asked.size() <= 3;
    });
    const uint64_t c = rooms.RoomFor("c").id;
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(c, asked.back());
    // Nothing free: no room, and the web join answers 500.
    rooms.SetIdInUse([](uint64_t) { return true; });
    EXPECT_EQ(rooms.RoomFor("d").id, 0u);
    JoinTargets targets;
    targets.sessionPort = 4000;
    EXPECT_EQ(HandleJoinRoom(R"({"appKey":"k","roomName":"d","userId":1})", targets, rooms).status, 500);
    EXPECT_EQ(HandleJoinRoom(R"({"appKey":"k","roomName":"a","userId":1})", targets, rooms).status, 200);
}

TEST(SessionRoomKeys, JoinOfARoomNeedsItsKeyForThatUser) {
    KeyedSession s;
    ASSERT_GT(s.port, 0);
    const json mine = s.WebJoin("a", 5), peer = s.WebJoin("a", 6), elsewhere = s.WebJoin("b", 5);
    ASSERT_TRUE(mine.is_object() && peer.is_object() && elsewhere.is_object());
    const uint64_t room = mine["roomId"];
    ASSERT_EQ(peer["roomId"], room);
    const std::string key = mine["roomKey"];
    EXPECT_NE(peer["roomKey"], key);
    std::string forged = key;
    forged.back() = forged.back() == '0' ? '1' : '0';
    const int64_t now = NowUnixSeconds();
    EXPECT_EQ(s.keys->Verify(key, room, 5, now), TicketCheck::Malformed);  // a room key is no media ticket

    CRtLogCapture log(RT_LOG_INFO);
    struct Case {
        const char* what;
        uint64_t conf, uid;
        std::string key;
        uint32_t result;
    };
    for (const auto& c : std::vector<Case>{
             {"the token's key", room, 5, key, 0},
             {"no key", room, 5, "", 205},
             {"another room's key", room, 5, elsewhere["roomKey"], 205},
             {"that room's key for another user", room, 6, key, 205},
             {"another user's key", room, 5, peer["roomKey"], 205},
             {"forged", room, 5, forged, 205},
             {"the old kind of shared key", room, 5, "abcdefghijklmnopqrstuvwx", 205},
             {"a media ticket", room, 5, s.keys->Issue(room, 5, now + 600), 205},
             {"expired", room, 5, s.keys->Issue(room, 5, now - 1, TicketKind::Session), 205},
             {"under another devserver's key",
              room, 5, CMediaTicketKey(std::string(32, 'z')).Issue(room, 5, now + 600, TicketKind::Session), 205},
             {"the key of a room for a direct conference", 21, 5, key, 0},
             {"a direct conference", 21, 7, "anything", 0},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Join(s.port, c.conf, c.uid, c.key).first, c.result);
    }
    // Each refusal is one warning naming the reason; no key reaches the log.
    size_t refusals = 0;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find(forged.substr(forged.size() - 64)), std::string::npos) << line;
        if (line.find("room key refused") != std::string::npos) ++refusals;
    }
    EXPECT_EQ(refusals, 9u);
}

TEST(SessionRoomKeys, AdmittedJoinEntersAndOpenConferencesAreKnown) {
    KeyedSession s;
    const json token = s.WebJoin("a", 5);
    const uint64_t room = token["roomId"];
    auto open = [&](uint64_t id) { return s.service.IsConferenceOpen(id); };

    // A join under way opens its conference until its token is used or dropped.
    EXPECT_FALSE(open(4242));
    const auto [result, sessionToken] = Join(s.port, 4242, 9, "");
    ASSERT_EQ(result, 0u);
    EXPECT_TRUE(open(4242));
    {
        RawClient cmd(s.port), data(s.port);
        oxemwire::Message o;
        o.type = oxemwire::OPEN;
        o.token = sessionToken;
        o.kind = oxemwire::kCommand;
        ASSERT_TRUE(cmd.Send(o));
        EXPECT_EQ(cmd.Read().type, oxemwire::OPEN_RSP);
        o.kind = oxemwire::kData;
        ASSERT_TRUE(data.Send(o));
        EXPECT_EQ(data.Read().type, oxemwire::OPEN_RSP);
        EXPECT_EQ(data.Read().type, oxemwire::SNAPSHOT_END);
        EXPECT_TRUE(open(4242));
    }
    // Its only participant went: reclaimed.
    for (int i = 0; i < 500 && open(4242); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(open(4242));

    // The room's own conference with its key: entered.
    const auto [roomResult, roomToken] = Join(s.port, room, 5, token["roomKey"]);
    ASSERT_EQ(roomResult, 0u);
    RawClient cmd(s.port), data(s.port);
    oxemwire::Message o;
    o.type = oxemwire::OPEN;
    o.token = roomToken;
    o.kind = oxemwire::kCommand;
    ASSERT_TRUE(cmd.Send(o));
    o.kind = oxemwire::kData;
    ASSERT_TRUE(data.Send(o));
    EXPECT_EQ(data.Read().type, oxemwire::OPEN_RSP);
    EXPECT_EQ(data.Read().type, oxemwire::SNAPSHOT_END);
    EXPECT_TRUE(open(room));
}

TEST(SessionRoomKeys, DevserverChecksTheKeysOfItsWebRooms) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("session");
    const json mine = server.JoinRoom("meeting", 5), peer = server.JoinRoom("meeting", 6);
    ASSERT_TRUE(mine.is_object() && peer.is_object());
    const uint64_t room = mine["roomId"];
    EXPECT_EQ(Join(port, room, 5, mine["roomKey"]).first, 0u);
    EXPECT_EQ(Join(port, room, 6, peer["roomKey"]).first, 0u);
    EXPECT_EQ(Join(port, room, 6, mine["roomKey"]).first, 205u);
    EXPECT_EQ(Join(port, room, 5, "").first, 205u);
    EXPECT_EQ(Join(port, 21, 5, "key").first, 0u);  // direct joins of other ids stay open
    EXPECT_EQ(server.Stop(), 0);
}

namespace {

// A participant that entered a conference: its command and data connections.
struct Entered {
    std::unique_ptr<RawClient> cmd, data;
};

// Joins and opens both transports; the data connection has read the snapshot. Null connections on failure.
Entered Enter(int port, uint64_t conf, uint64_t uid, const std::string& key) {
    Entered e;
    const auto [result, token] = Join(port, conf, uid, key);
    if (result != 0) return e;
    auto cmd = std::make_unique<RawClient>(port), data = std::make_unique<RawClient>(port);
    oxemwire::Message o;
    o.type = oxemwire::OPEN;
    o.token = token;
    o.kind = oxemwire::kCommand;
    if (!cmd->Send(o) || cmd->Read().type != oxemwire::OPEN_RSP) return e;
    o.kind = oxemwire::kData;
    if (!data->Send(o) || data->Read().type != oxemwire::OPEN_RSP) return e;
    for (oxemwire::Message m = data->Read(); m.type != oxemwire::SNAPSHOT_END; m = data->Read())
        if (m.type == 0) return e;
    e.cmd = std::move(cmd);
    e.data = std::move(data);
    return e;
}

// The next message of `type` on a connection (type 0 when none came).
oxemwire::Message ReadType(RawClient& c, uint8_t type) {
    for (oxemwire::Message m = c.Read();; m = c.Read())
        if (m.type == type || m.type == 0) return m;
}

}  // namespace

// The role a room key vouches for rides in the top 4 bits of its holder's user id in what the server relays.
TEST(SessionRoomKeys, TheServerStampsTheRoleItsKeyVouchesFor) {
    KeyedSession s;
    ASSERT_GT(s.port, 0);
    const uint64_t room = s.rooms->RoomFor("roles").id;
    constexpr uint8_t kHostAssistant = 8 | 2;
    const std::string hostKey = s.rooms->KeyFor(room, 5, kHostAssistant), plainKey = s.rooms->KeyFor(room, 6);
    ASSERT_FALSE(hostKey.empty());
    EXPECT_TRUE(s.rooms->KeyFor(room, 5, 16).empty());  // four bits only

    // A join cannot claim a role itself, nor take another user's key with it.
    EXPECT_EQ(Join(s.port, room, 5 | uint64_t{8} << 60, hostKey).first, 205u);
    EXPECT_EQ(Join(s.port, room, 6, hostKey).first, 205u);
    uint8_t role = 0;
    std::string why;
    EXPECT_EQ(s.rooms->CheckJoin(room, 5, hostKey, why, role), CRoomBook::JoinCheck::Ok);
    EXPECT_EQ(role, kHostAssistant);

    Entered host = Enter(s.port, room, 5, hostKey);
    Entered plain = Enter(s.port, room, 6, plainKey);
    ASSERT_TRUE(host.data && plain.data);

    oxemwire::Message change;
    change.type = oxemwire::CHANGE;
    change.record.dataType = OXEM_DATA_TYPE_BINARY;
    change.record.action = OXEM_ACTION_CREATE;
    change.record.path = "/roster/5";
    change.record.uid = 5;
    change.record.payload = "entry";
    ASSERT_TRUE(host.data->Send(change));
    const oxemwire::Message relayed = ReadType(*plain.data, oxemwire::CHANGE);
    ASSERT_EQ(relayed.type, oxemwire::CHANGE);
    EXPECT_EQ(relayed.record.uid, 5 | uint64_t{kHostAssistant} << 60);

    oxemwire::Message peer;
    peer.type = oxemwire::PEER_SEND;
    peer.uid = 6;
    peer.payload = "hi";
    ASSERT_TRUE(host.cmd->Send(peer));
    const oxemwire::Message received = ReadType(*plain.cmd, oxemwire::PEER_RECV);
    ASSERT_EQ(received.type, oxemwire::PEER_RECV);
    EXPECT_EQ(received.uid, 5 | uint64_t{kHostAssistant} << 60);

    // The other way: a key without a role stamps nothing; a message to the stamped user still arrives.
    peer.uid = 5;
    ASSERT_TRUE(plain.cmd->Send(peer));
    const oxemwire::Message back = ReadType(*host.cmd, oxemwire::PEER_RECV);
    ASSERT_EQ(back.type, oxemwire::PEER_RECV);
    EXPECT_EQ(back.uid, 6u);

    // A late joiner's snapshot names the roster entry's owner with its role.
    const auto [result, token] = Join(s.port, room, 7, s.rooms->KeyFor(room, 7));
    ASSERT_EQ(result, 0u);
    auto cmd = std::make_unique<RawClient>(s.port), data = std::make_unique<RawClient>(s.port);
    oxemwire::Message o;
    o.type = oxemwire::OPEN;
    o.token = token;
    o.kind = oxemwire::kCommand;
    ASSERT_TRUE(cmd->Send(o));
    o.kind = oxemwire::kData;
    ASSERT_TRUE(data->Send(o));
    bool seen = false;
    for (oxemwire::Message m = data->Read(); m.type != oxemwire::SNAPSHOT_END && m.type != 0; m = data->Read()) {
        if (m.type == oxemwire::SNAPSHOT_ITEM && m.record.path == "/roster/5") {
            seen = true;
            EXPECT_EQ(m.record.uid, 5 | uint64_t{kHostAssistant} << 60);
        }
    }
    EXPECT_TRUE(seen);
}

// A role limit set in the room book after the keys were given (a previous host): the session server stamps
// the participant's live sessions with the limited role from then on, on its changes, its peer messages, its
// roster entry's owner in a newcomer's snapshot and the entry's removal when it leaves; a session still
// opening its transports too. Another participant's stamp stays.
TEST(SessionRoomKeys, ALimitedRoleIsStampedOnLiveSessionsFromThenOn) {
    KeyedSession s;
    ASSERT_GT(s.port, 0);
    const uint64_t room = s.rooms->RoomFor("limits").id;
    constexpr uint8_t kHostAssistant = 8 | 2, kAssistant = 2, kHost = 8;
    auto stamp = [](uint64_t uid, uint8_t role) { return uid | uint64_t{role} << 60; };
    Entered old = Enter(s.port, room, 5, s.rooms->KeyFor(room, 5, kHostAssistant));
    Entered other = Enter(s.port, room, 6, s.rooms->KeyFor(room, 6, kHost));
    Entered peer = Enter(s.port, room, 7, s.rooms->KeyFor(room, 7));
    ASSERT_TRUE(old.data && other.data && peer.data);
    // uid 8 holds a host key and has joined, but its transports are not open yet.
    const auto [joined, token8] = Join(s.port, room, 8, s.rooms->KeyFor(room, 8, kHost));
    ASSERT_EQ(joined, 0u);

    oxemwire::Message change;
    change.type = oxemwire::CHANGE;
    change.record.dataType = OXEM_DATA_TYPE_BINARY;
    change.record.action = OXEM_ACTION_CREATE;
    change.record.attrib = 0x02;  // lives as long as the session, as a roster entry does
    change.record.path = "/roster/5";
    change.record.payload = "entry";
    ASSERT_TRUE(old.data->Send(change));
    ASSERT_EQ(ReadType(*peer.data, oxemwire::CHANGE).record.uid, stamp(5, kHostAssistant));

    ASSERT_TRUE(s.rooms->LimitRole(room, 5, kAssistant));
    ASSERT_TRUE(s.rooms->LimitRole(room, 8, 0));

    struct Case {
        const char* what;
        RawClient* from;  // data connection of the writer
        RawClient* fromCmd;
        uint64_t uid;
        uint8_t role;
    };
    for (const Case& c : std::vector<Case>{
             {"the limited one", old.data.get(), old.cmd.get(), 5, kAssistant},
             {"another host", other.data.get(), other.cmd.get(), 6, kHost},
         }) {
        SCOPED_TRACE(c.what);
        change.record.attrib = 0;
        change.record.path = "/Mtg/Host";
        change.record.payload = "me";
        ASSERT_TRUE(c.from->Send(change));
        const oxemwire::Message relayed = ReadType(*peer.data, oxemwire::CHANGE);
        ASSERT_EQ(relayed.type, oxemwire::CHANGE);
        EXPECT_EQ(relayed.record.uid, stamp(c.uid, c.role));
        oxemwire::Message msg;
        msg.type = oxemwire::PEER_SEND;
        msg.uid = 7;
        msg.payload = "mute";
        ASSERT_TRUE(c.fromCmd->Send(msg));
        const oxemwire::Message received = ReadType(*peer.cmd, oxemwire::PEER_RECV);
        ASSERT_EQ(received.type, oxemwire::PEER_RECV);
        EXPECT_EQ(received.uid, stamp(c.uid, c.role));
    }

    // The session that was still opening enters with the limited role.
    auto cmd8 = std::make_unique<RawClient>(s.port), data8 = std::make_unique<RawClient>(s.port);
    oxemwire::Message o;
    o.type = oxemwire::OPEN;
    o.token = token8;
    o.kind = oxemwire::kCommand;
    ASSERT_TRUE(cmd8->Send(o));
    ASSERT_EQ(cmd8->Read().type, oxemwire::OPEN_RSP);
    o.kind = oxemwire::kData;
    ASSERT_TRUE(data8->Send(o));
    bool seen = false;
    for (oxemwire::Message m = data8->Read(); m.type != oxemwire::SNAPSHOT_END && m.type != 0; m = data8->Read()) {
        // A newcomer's snapshot: the roster entry's owner with the role the session has now.
        if (m.type == oxemwire::SNAPSHOT_ITEM && m.record.path == "/roster/5") {
            seen = true;
            EXPECT_EQ(m.record.uid, stamp(5, kAssistant));
        }
    }
    EXPECT_TRUE(seen);
    change.record.path = "/Mtg/Lock";
    ASSERT_TRUE(data8->Send(change));
    EXPECT_EQ(ReadType(*peer.data, oxemwire::CHANGE).record.uid, stamp(8, 0));

    // The limited one leaves: the removal of its entry carries its role as it is now.
    old.cmd.reset();
    old.data.reset();
    const oxemwire::Message gone = ReadType(*peer.data, oxemwire::CHANGE);
    ASSERT_EQ(gone.type, oxemwire::CHANGE);
    EXPECT_EQ(gone.record.path, "/roster/5");
    EXPECT_EQ(gone.record.action, OXEM_ACTION_DESTROY);
    EXPECT_EQ(gone.record.uid, stamp(5, kAssistant));
}
