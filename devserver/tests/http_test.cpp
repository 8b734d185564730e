/*
 * Exercises the devserver's web side in two ways. The handlers are called directly: join-room
 * answers and their tokens, role limits on issued room keys, and log uploads kept on disk. The
 * running process is tested over HTTP and raw sockets. It must serve the join and upload endpoints
 * and refuse bad bodies with the right status. Junk connections must not stop it. With
 * --test-hooks, session connections can be dropped and the media relay restarted. TempDir gives
 * each test a private directory, and Deflate builds zlib streams for uploads.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DevOptions.h"
#include "DevServerProcess.h"
#include "http/HttpHandlers.h"
#include "media/MediaTicket.h"
#include "rtutil/RtUtil.h"

using namespace devserver;
using json = nlohmann::json;

namespace {

// Compresses with compress2 at level 9 into a buffer sized by compressBound, then shrinks the
// string to the length zlib actually wrote.
std::string Deflate(const std::string& text) {
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(len);
    return out;
}

// mkdtemp fills in the XXXXXX of the template in place, creating a unique directory. The
// destructor removes it recursively, ignoring errors through the error_code overload.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/devserver_http_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

}  // namespace

TEST(DevHttpHandlers, JoinRoomAnswers) {
    CRoomBook rooms;
    JoinTargets targets;
    targets.sessionPort = 4000;
    targets.httpPort = 4001;
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // The missing-user-id row still succeeds, and the check below shows a non-zero userId is put
    // in the token. A 257-character room name, a negative id and 4294967296 (2^32) are refused
    // with 400. An empty app key gets 401, and a body one byte over kMaxJoinBodyBytes gets 400.
    for (const auto& c : std::vector<Case>{
             {"good", R"({"appKey":"k","roomName":"r","userId":5,"displayName":"A"})", 200},
             {"no user id", R"({"appKey":"k","roomName":"r"})", 200},
             {"not JSON", "{", 400},
             {"array", "[]", 400},
             {"room name too long", R"({"appKey":"k","userId":1,"roomName":")" + std::string(257, 'r') + "\"}", 400},
             {"negative user id", R"({"appKey":"k","roomName":"r","userId":-1})", 400},
             {"user id too large", R"({"appKey":"k","roomName":"r","userId":4294967296})", 400},
             {"empty app key", R"({"appKey":"","roomName":"r"})", 401},
             {"too large", std::string(kMaxJoinBodyBytes + 1, ' '), 400},
         }) {
        SCOPED_TRACE(c.what);
        const HttpReply r = HandleJoinRoom(c.body, targets, rooms);
        EXPECT_EQ(r.status, c.status);
        // Every answer, error or not, is JSON whose "code" equals the HTTP status.
        const json j = json::parse(r.body);
        EXPECT_EQ(j["code"], c.status);
        if (c.status != 200) continue;
        const json token = json::parse(RtBase64Decode(j["token"]));
        EXPECT_EQ(token["serverIp"], "127.0.0.1:4000");
        EXPECT_EQ(token["logUrl"], "http://127.0.0.1:4001");
        EXPECT_FALSE(token.contains("mediaIp"));
        EXPECT_NE(token["userId"], 0);
        EXPECT_FALSE(token["roomKey"].get<std::string>().empty());
    }
    // With a media relay running the token names it too, and carries a media ticket for that room and user
    // when the join has the relay's key; without a session server there is no token.
    targets.mediaPort = 4002;
    EXPECT_EQ(json::parse(RtBase64Decode(MakeRoomToken(targets, 1, "k", 2)))["mediaIp"], "127.0.0.1:4002");
    // Without a ticket key, MakeRoomToken adds no mediaTicket even when a relay port is set.
    EXPECT_FALSE(json::parse(RtBase64Decode(MakeRoomToken(targets, 1, "k", 2))).contains("mediaTicket"));
    const CMediaTicketKey key(std::string(32, 'q'));
    const json joined = json::parse(HandleJoinRoom(R"({"appKey":"k","roomName":"r","userId":9})", targets, rooms, &key).body);
    const json token = json::parse(RtBase64Decode(joined["token"]));
    const std::string ticket = token.value("mediaTicket", "");
    const uint64_t roomId = token["roomId"];
    const int64_t now = NowUnixSeconds();
    EXPECT_EQ(key.Verify(ticket, roomId, 9, now), TicketCheck::Ok);
    // Checking one minute before and one minute after kMediaTicketLifetime brackets the expiry.
    // Uid 8 against a ticket issued for uid 9 gives WrongUser.
    EXPECT_EQ(key.Verify(ticket, roomId, 9, now + kMediaTicketLifetime.count() - 60), TicketCheck::Ok);
    EXPECT_EQ(key.Verify(ticket, roomId, 9, now + kMediaTicketLifetime.count() + 60), TicketCheck::Expired);
    EXPECT_EQ(key.Verify(ticket, roomId, 8, now), TicketCheck::WrongUser);
    // A sessionPort of -1 stands for no session server, which gives 503 instead of a token.
    targets.sessionPort = -1;
    EXPECT_EQ(HandleJoinRoom(R"({"appKey":"k","roomName":"r"})", targets, rooms).status, 503);
}

// A limit set on a uid after its keys were given takes rights from every one of those keys, never adds any,
// and the session server is asked to stamp the uid's live sessions anew.
TEST(DevHttpHandlers, RoleLimitsTakeRightsFromKeysAlreadyGiven) {
    CRoomBook rooms;
    const uint64_t room = rooms.RoomFor("meeting").id, other = rooms.RoomFor("other").id;
    ASSERT_NE(room, 0u);
    struct Call {
        uint64_t confId, uid;
        uint8_t limit;
    };
    std::vector<Call> calls;
    // The limiter records each call and reports success, so each case can check what the book
    // asked the session server for.
    rooms.SetRoleLimiter([&calls](uint64_t confId, uint64_t uid, uint8_t limit) {
        calls.push_back({confId, uid, limit});
        return true;
    });
    // Issues a key for keyRole, checks a join with it, and returns the role CheckJoin granted.
    // Starting at 99 makes a role that was never written stand out.
    auto joinRole = [&rooms](uint64_t conf, uint64_t uid, uint8_t keyRole) {
        std::string why;
        uint8_t role = 99;
        const auto check = rooms.CheckJoin(conf, uid, rooms.KeyFor(conf, uid, keyRole), why, role);
        EXPECT_EQ(check, CRoomBook::JoinCheck::Ok) << why;
        return static_cast<int>(role);
    };
    struct Case {
        const char* what;
        uint8_t keyRole, limit, role;
    };
    // Going by these rows, bit 8 is the host claim and the low values 2 and 3 are user types. The
    // result keeps bit 8 only when both key and limit carry it, and keeps a user type only when
    // both name the same one. For example, key 8|3 with limit 3 gives 3, and key 3 with limit 2
    // gives 0.
    for (const Case& c : std::vector<Case>{
             {"host loses the claim", 8, 0, 0},
             {"host and assistant stays assistant", 8 | 2, 2, 2},
             {"a limit with the host bit keeps it", 8 | 2, 8 | 2, 8 | 2},
             {"a limit never gives the host claim", 0, 8, 0},
             {"a limit never gives a user type", 0, 2, 0},
             {"another user type in the limit gives none", 3, 2, 0},
             {"live user without host claim stays live user", 8 | 3, 3, 3},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LimitedRole(c.keyRole, c.limit), c.role);
        // calls grows by one per case, so each case gets a fresh uid (1000, 1001, ...).
        const uint64_t uid = 1000 + calls.size();
        EXPECT_EQ(joinRole(room, uid, c.keyRole), c.keyRole);
        ASSERT_TRUE(rooms.LimitRole(room, uid, c.limit));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().confId, room);
        EXPECT_EQ(calls.back().uid, uid);
        EXPECT_EQ(calls.back().limit, c.limit);
        // After the limit, the very key issued before it yields LimitedRole's result.
        EXPECT_EQ(joinRole(room, uid, c.keyRole), c.role);
        // Only that uid in that room.
        EXPECT_EQ(joinRole(room, uid + 100, c.keyRole), c.keyRole);
        EXPECT_EQ(joinRole(other, uid, c.keyRole), c.keyRole);
    }

    // Limits add up; lifting one gives the keys their own role back (the uid was given a key of its own
    // again); closing the room drops them with it.
    ASSERT_TRUE(rooms.LimitRole(room, 7, 8 | 2));
    // Limits combine: 8|2 and then 8|3 leave only the common host bit 8, since user types 2 and 3
    // differ.
    ASSERT_TRUE(rooms.LimitRole(room, 7, 8 | 3));
    uint8_t limit = 0;
    ASSERT_TRUE(rooms.RoleLimit(room, 7, limit));
    EXPECT_EQ(limit, 8);
    EXPECT_EQ(joinRole(room, 7, 8 | 2), 8);
    rooms.LiftRoleLimit(room, 7);
    EXPECT_FALSE(rooms.RoleLimit(room, 7, limit));
    // With the limit lifted, the same key role is granted in full again.
    EXPECT_EQ(joinRole(room, 7, 8 | 2), 8 | 2);
    ASSERT_TRUE(rooms.LimitRole(room, 7, 0));
    rooms.CloseRoom(room);
    EXPECT_FALSE(rooms.RoleLimit(room, 7, limit));
    // Conferences that are no room of the book, and closed rooms, take no limit and ask nobody.
    calls.clear();
    // The room is closed now and 424242 is no room of the book. Both calls report success without
    // calling the limiter.
    EXPECT_TRUE(rooms.LimitRole(room, 7, 0));
    EXPECT_TRUE(rooms.LimitRole(424242, 7, 0));
    EXPECT_TRUE(calls.empty());
    // A limiter that cannot reach the sessions is reported; the keys are limited all the same.
    rooms.SetRoleLimiter([](uint64_t, uint64_t, uint8_t) { return false; });
    // The limiter's failure is passed back as false, yet a later join with host key 8 still gets
    // the limited role 0.
    EXPECT_FALSE(rooms.LimitRole(other, 9, 0));
    EXPECT_EQ(joinRole(other, 9, 8), 0);
}

TEST(DevHttpHandlers, LogZipChecksAndKeeps) {
    TempDir dir;
    CLogZipStore store(dir.path + "/kept");
    const std::string records = R"([{"action":"log","desc":"x"}])";
    // The flag true means the body is a deflate stream. The answer counts the records found, here
    // 1.
    HttpReply r = HandleLogZip(Deflate(records), true, store);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["code"], 0);
    EXPECT_EQ(json::parse(r.body)["records"], 1);
    // A plain JSON body with the flag false is accepted too; two uploads are now stored.
    r = HandleLogZip(records, false, store);
    EXPECT_EQ(json::parse(r.body)["code"], 0);
    ASSERT_EQ(store.Accepted(), 2u);
    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/kept").c_str(), &st), 0);
    // The store's directory is created 0700 and each kept file 0600, numbered from
    // upload-000001.json.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir.path + "/kept/upload-000001.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* what;
        std::string body;
        bool compressed;
        int status;
        int code;
    };
    // Bodies that fail to inflate get HTTP 400. Bodies that inflate but are not a JSON array of
    // objects get HTTP 200 with code 400 in the JSON. Inflating past kMaxLogZipInflatedBytes gets
    // 413 in both places.
    for (const auto& c : std::vector<Case>{
             {"object, not array", Deflate(R"({"a":1})"), true, 200, 400},
             {"array of numbers", Deflate("[1,2]"), true, 200, 400},
             {"not JSON", Deflate("[{"), true, 200, 400},
             {"not deflate", "garbage", true, 400, 400},
             {"cut deflate", Deflate(records).substr(0, 10), true, 400, 400},
             {"inflates too far", Deflate("[" + std::string(2 * kMaxLogZipInflatedBytes, ' ') + "]"), true, 413, 413},
             {"empty", "", false, 200, 400},
         }) {
        SCOPED_TRACE(c.what);
        r = HandleLogZip(c.body, c.compressed, store);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(json::parse(r.body)["code"], c.code);
    }
    // None of the refused bodies was stored.
    EXPECT_EQ(store.Accepted(), 2u);
}

TEST(DevHttpOptions, LogDirAndTestHooks) {
    DevOptions o;
    std::string error;
    ASSERT_TRUE(ParseDevOptions({"--log-dir", "/tmp/x", "--test-hooks"}, o, error)) << error;
    EXPECT_EQ(o.logDir, "/tmp/x");
    EXPECT_TRUE(o.testHooks);
    // A --log-dir with no value after it is refused.
    EXPECT_FALSE(ParseDevOptions({"--log-dir"}, o, error));
}

TEST(DevHttpProcess, ServesBothEndpointsAndSurvivesBadRequests) {
    TempDir dir;
    devserver::testing::DevServerProcess server;
    // The uploads land directly in the given directory, as the existence check after the first
    // upload shows.
    ASSERT_TRUE(server.Start({"--log-dir", dir.path})) << server.Error();
    const int port = server.Port("http");
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);

    auto res = client.Post("/api/v1/joinRoom", R"({"appKey":"k","roomName":"r","userId":3})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json token = json::parse(RtBase64Decode(json::parse(res->body)["token"]));
    // The token names the session port the process really reported.
    EXPECT_EQ(token["serverIp"], "127.0.0.1:" + std::to_string(server.Port("session")));

    // A compressed upload with its encoding header.
    httplib::Headers deflate{{"Content-Encoding", "deflate"}};
    res = client.Post("/api/v1.0/logZip", deflate, Deflate(R"([{"n":1}])"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["code"], 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/upload-000001.json"));

    // Bad bodies get errors; the hooks are off without --test-hooks.
    res = client.Post("/api/v1.0/logZip", deflate, "not deflate at all", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Small on the wire but 3 MiB of '[' once inflated; refused with 413.
    res = client.Post("/api/v1.0/logZip", deflate, Deflate(std::string(3 * 1024 * 1024, '[')), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // An uncompressed 2 MiB body is also refused with 413.
    res = client.Post("/api/v1.0/logZip", std::string(2 * 1024 * 1024, 'x'), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // Without --test-hooks, hook paths are unknown and get 404.
    res = client.Post("/hook/status/500/api/v1/joinRoom", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);

    // Junk on the socket.
    for (const std::string& junk : {std::string("\x00\xff\r\n\r\n", 6), std::string("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"),
                                   std::string(100000, 'A')}) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        (void)!write(fd, junk.data(), junk.size());
        close(fd);
    }
    res = client.Post("/api/v1/joinRoom", R"({"appKey":"k","roomName":"r"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

namespace {

// Returns the connected descriptor, or -1 after closing the socket when connect fails.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

// True when the peer closed (or reset) the connection within the time limit.
bool ClosedByPeer(int fd, int ms) {
    // SO_RCVTIMEO bounds the blocking read. 0 is an orderly close and an error other than a
    // timeout is a reset. A received byte or a timeout counts as still open.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = read(fd, &c, 1);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

TEST(DevHttpProcess, HooksDropSessionConnectionsAndRestartTheRelay) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--test-hooks"})) << server.Error();
    httplib::Client client("127.0.0.1", server.Port("http"));
    client.set_read_timeout(10, 0);
    // Gives -1 when the request fails or the status is not 200, otherwise the "count" field of the
    // JSON answer.
    auto count = [&](const std::string& path) {
        auto res = client.Post(path, "", "application/json");
        if (!res || res->status != 200) return -1;
        return json::parse(res->body).value("count", -1);
    };

    // Session connections: none to drop, then one closed without a word.
    EXPECT_EQ(count("/hook/drop-session/0"), 0);
    const int session = ConnectLoopback(server.Port("session"));
    ASSERT_GE(session, 0);
    int dropped = 0;
    // Up to 200 tries at 10 ms each.
    for (int i = 0; i < 200 && dropped == 0; ++i) {  // the server may not have taken the connection yet
        dropped = count("/hook/drop-session/0");
        if (dropped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(ClosedByPeer(session, 5000));
    close(session);
    EXPECT_EQ(count("/hook/drop-session/77"), 0);  // nobody with that id

    // The relay: its connections are closed, and so is every connection until it is back (a relay connection
    // stays open while it waits for the join).
    const int media = ConnectLoopback(server.Port("media"));
    ASSERT_GE(media, 0);
    // The hook answers with count 0, yet the media connection opened just before is still closed.
    EXPECT_EQ(count("/hook/restart-media/4000"), 0);
    EXPECT_TRUE(ClosedByPeer(media, 5000));
    close(media);
    // A second restart while the relay is still away is not answered with 200.
    EXPECT_EQ(count("/hook/restart-media/100"), -1);  // already away
    const int away = ConnectLoopback(server.Port("media"));
    ASSERT_GE(away, 0);
    // While the relay is away, connections are accepted and then closed.
    EXPECT_TRUE(ClosedByPeer(away, 5000));
    close(away);
    bool back = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!back && std::chrono::steady_clock::now() < deadline) {
        // The port is handed from the stand-in back to the relay within one turn of the server's loop: a
        // connection that comes just then is refused, as by a relay that is not back yet.
        const int fd = ConnectLoopback(server.Port("media"));
        if (fd >= 0) {
            // The relay counts as back once an accepted connection stays open for 300 ms.
            back = !ClosedByPeer(fd, 300);
            close(fd);
        }
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(server.Stop(), 0);
}
