// Limiters, document share, server invitations and the client's send bound, through the devserver.
#include <gtest/gtest.h>

#include "DevServerProcess.h"
#include "OxemTestSupport.h"
#include "oxem/OxemWire.h"

#include <asio/ip/tcp.hpp>

#include <cstdio>

using namespace oxemtest;
using devserver::testing::DevServerProcess;

namespace {

// Each test owns a fresh devserver and in-process library; Start must run before any join, because
// it fills in the session port the helpers use.
class OxemFeatures : public ::testing::Test {
protected:
    // A failed ASSERT inside this void helper returns only from Start, so the calling test body
    // still runs afterwards.
    void Start(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(server.Start(args)) << server.Error();
        port = server.Port("session");
        ASSERT_EQ(lib.initResult, 0);
    }
    // The join call returns a handle that is expected to equal the conference id; the join's
    // outcome arrives later as message 1, whose p1 must be 0.
    uint64_t JoinLib(uint64_t conf, uint64_t uid) {
        uint64_t h = lib.Join(port, conf, uid);
        EXPECT_EQ(h, conf);
        EXPECT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
        return h;
    }
    // Acquire (type 11, action 3) from a peer, tagged with dw2; returns the peer's next message
    // 11, so a missing reply reads as p1 -1 through value().
    json PeerAcquire(Peer& p, const std::string& path, uint32_t tag) {
        p.Send({{"op", "modify"}, {"type", 11}, {"action", 3}, {"path", path}, {"dw2", tag}});
        return p.lines.WaitFor(Msg(11));
    }
    DevServerProcess server;
    int port = 0;
    InProcess lib;
};

// Data type passed to Modify for limiter entries.
constexpr uint8_t kLimiter = 11;

}  // namespace

// The limiter at "/lim" is created with capacity 2 (last argument of the first Modify), so of
// three simultaneous acquires (action 3) exactly two are granted with p1 0 and one is refused with
// 10001, whichever order the server sees them in.
TEST_F(OxemFeatures, LimiterGrantsExactlyItsCapacityAndTakesUnitsBackFromLeaversAndTheKilled) {
    Start();
    uint64_t h = JoinLib(40, 1);
    auto b = std::make_unique<Peer>();
    auto c = std::make_unique<Peer>();
    ASSERT_EQ(b->Join(port, 40, 2), 0);
    ASSERT_EQ(c->Join(port, 40, 3), 0);
    ASSERT_EQ(lib.Modify(h, kLimiter, 1, "/lim", "", 0, 2), 0);
    ASSERT_FALSE(b->lines.WaitFor(Update("/lim", 1)).is_null());
    ASSERT_FALSE(c->lines.WaitFor(Update("/lim", 1)).is_null());

    // Three acquires at once.
    for (Peer* p : {b.get(), c.get()})
        p->Send({{"op", "modify"}, {"type", 11}, {"action", 3}, {"path", "/lim"}, {"dw2", 5}});
    // The library's acquire carries tag 9 as its last argument; the reply's dw2 must echo it.
    ASSERT_EQ(lib.Modify(h, kLimiter, 3, "/lim", "", 0, 0, 9), 0);
    json rl = lib.lines.WaitFor(Msg(11));
    json rb = b->lines.WaitFor(Msg(11));
    json rc = c->lines.WaitFor(Msg(11));
    ASSERT_FALSE(rl.is_null() || rb.is_null() || rc.is_null());
    EXPECT_EQ(rl["updates"][0]["dw2"], 9) << "the tag comes back";
    EXPECT_EQ(rl["updates"][0]["path"], "/lim");
    std::vector<int> results{rl.value("p1", -1), rb.value("p1", -1), rc.value("p1", -1)};
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 2);
    EXPECT_EQ(std::count(results.begin(), results.end(), 10001), 1);

    // Whoever holds a unit among the peers gives it back by leaving (b) or by dying (c).
    auto freeUnit = [&](Peer* holder, bool kill) {
        if (kill) {
            holder->Kill(SIGKILL);
        } else {
            ASSERT_EQ(holder->Call({{"op", "leave"}, {"type", 0}}), 0);
            ASSERT_FALSE(holder->lines.WaitFor(Msg(2)).is_null());
        }
    };
    // If the library got a unit, it releases it (action 4) and the refused peer acquires, so in
    // both branches b and c end up holding the two units.
    bool libHolds = results[0] == 0;
    if (libHolds) {
        // Release by action 4, then the refused peer gets it.
        ASSERT_EQ(lib.Modify(h, kLimiter, 4, "/lim", "", 0, 0, 9), 0);
        // results[1] is b's answer: nonzero means b was refused; otherwise the library and b were
        // granted, so c was refused.
        Peer* refused = results[1] != 0 ? b.get() : c.get();
        EXPECT_EQ(PeerAcquire(*refused, "/lim", 6).value("p1", -1), 0);
    }
    // Now both peers hold a unit; the limiter is full.
    ASSERT_EQ(lib.Modify(h, kLimiter, 3, "/lim", "", 0, 0, 1), 0);
    EXPECT_EQ(lib.lines.WaitFor(Msg(11)).value("p1", -1), 10001);
    freeUnit(b.get(), false);
    // The server handles b's leave before our next acquire reaches it? Not ordered across connections:
    // retry until granted, bounded.
    auto acquireUntilGranted = [&] {
        // About 100 tries of 20 ms plus each wait; refused tries answer 10001 and are retried, and
        // Modify's own return is ignored here.
        for (int i = 0; i < 100; ++i) {
            lib.Modify(h, kLimiter, 3, "/lim", "", 0, 0, 1);
            json r = lib.lines.WaitFor(Msg(11));
            if (r.value("p1", -1) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(acquireUntilGranted()) << "b's unit came back when it left";
    // SIGKILL gives the server no leave, only a lost connection, from which it must still reclaim
    // c's unit.
    freeUnit(c.get(), true);
    EXPECT_TRUE(acquireUntilGranted()) << "c's unit came back when it was killed";
    ASSERT_EQ(lib.Modify(h, kLimiter, 3, "/lim", "", 0, 0, 1), 0);
    // After both reclaims the library holds both units, so one more acquire is refused.
    EXPECT_EQ(lib.lines.WaitFor(Msg(11)).value("p1", -1), 10001) << "capacity 2, both held by us now";
}

// Type 10 stores data with action 1; a peer's request (action 3) is answered with an action-8
// update carrying the data and the owner's uid, sent to the asker alone; action 2 destroys it.
TEST_F(OxemFeatures, DocumentShareStoreRequestDestroy) {
    Start();
    uint64_t h = JoinLib(41, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 41, 2), 0);
    ASSERT_EQ(lib.Modify(h, 10, 1, "/antimg/as/1", "IMAGE-BYTES"), 0);
    ASSERT_FALSE(b.lines.WaitFor(Update("/antimg/as/1", 1)).is_null());
    ASSERT_EQ(b.Call({{"op", "modify"}, {"type", 10}, {"action", 3}, {"path", "/antimg/as/1"}}), 0);
    json data = b.lines.WaitFor(Update("/antimg/as/1", 8));
    ASSERT_FALSE(data.is_null());
    EXPECT_EQ(Data(data), "IMAGE-BYTES");
    EXPECT_EQ(data["updates"][0]["type"], 10);
    EXPECT_EQ(data["updates"][0]["uid"], 1) << "the owner of the stored data";
    EXPECT_EQ(lib.lines.Count(Update("/antimg/as/1", 8)), 0u) << "only the asker receives it";

    ASSERT_EQ(lib.Modify(h, 10, 2, "/antimg/as/1"), 0);
    ASSERT_FALSE(b.lines.WaitFor(Update("/antimg/as/1", 2)).is_null());
    // After the destroy the path no longer exists, which check reports as 10011.
    EXPECT_EQ(b.Call({{"op", "check"}, {"path", "/antimg/as/1"}}), 10011);
}

// Type 16 is refused with 101, an unknown handle with 10008, and a second invite of type 7 while
// the first is pending with 10003.
TEST_F(OxemFeatures, InviteServerOutcomes) {
    Start();
    uint64_t h = JoinLib(42, 1);
    EXPECT_EQ(lib.Run([&] { return oxem_invite_server(h, 16); }), 101);
    EXPECT_EQ(lib.Run([&] { return oxem_invite_server(999, 7); }), 10008);
    EXPECT_EQ(lib.Run([&] {
        int first = oxem_invite_server(h, 7);
        int again = oxem_invite_server(h, 7);
        // A failing first call yields its negated code, which can never equal the expected 10003.
        return first == 0 ? again : -first;
    }), 10003);
    json r = lib.lines.WaitFor(Msg(10));
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r.value("p1", -1), 0);
    EXPECT_EQ(r["updates"][0]["dw"], 7);
    EXPECT_EQ(r["updates"][0]["dw2"], 0);
    // Finished: the same type can be asked for again, and the limiter was given back.
    EXPECT_EQ(lib.Run([&] { return oxem_invite_server(h, 7); }), 0);
    EXPECT_EQ(lib.lines.WaitFor(Msg(10)).value("p1", -1), 0);
    // None of the limiter traffic behind invitations reaches the library's callback lines as
    // message 11.
    EXPECT_EQ(lib.lines.Count(Msg(11)), 0u) << "the invitation's limiter answers stay inside the library";
}

// Started with --refuse-invite, the server answers every invitation with 119, both as p1 and as
// dw2; the library joins only to be present in the conference.
TEST_F(OxemFeatures, InviteRefusedByTheServer) {
    Start({"--refuse-invite"});
    uint64_t h = JoinLib(43, 1);
    Peer b;
    ASSERT_EQ(b.Join(port, 43, 2), 0);
    ASSERT_EQ(b.Call({{"op", "invite"}, {"type", 6}}), 0);
    json r = b.lines.WaitFor(Msg(10));
    EXPECT_EQ(r.value("p1", -1), 119);
    EXPECT_EQ(r["updates"][0]["dw2"], 119);
    (void)h;
}

// Sixteen kMaxPayload changes queued in one library-thread turn overflow the client's send bound:
// the first is accepted, the last returns 10003, and a message 6 names the "/big/" path concerned.
TEST_F(OxemFeatures, SendQueuePastItsBoundGivesBufferFull) {
    Start();
    uint64_t h = JoinLib(44, 1);
    void* reg = lib.User("/big");
    ASSERT_EQ(lib.Run([&] { return oxem_conf_register(h, "/big", InProcess::Callback, reg); }), 0);
    std::vector<int> results;
    // All on the library thread in one go: nothing is written out in between.
    lib.Run([&] {
        std::string mb(oxemwire::kMaxPayload, 'q');
        for (int i = 0; i < 16; ++i) {
            OxemUpdate u;
            u.data_type = 3;
            u.action = 1;
            u.path = "/big/" + std::to_string(i);
            u.param_bs = CRtMessageBlock::FromBytes(mb.data(), mb.size());
            results.push_back(oxem_conf_modify(h, &u));
        }
        return 0;
    });
    EXPECT_EQ(results.front(), 0);
    EXPECT_EQ(results.back(), 10003);
    json full = lib.lines.WaitFor(Msg(6, "/big"));
    ASSERT_FALSE(full.is_null());
    // rfind with position 0 tests that the data starts with "/big/".
    EXPECT_EQ(full.value("data", "").rfind("/big/", 0), 0u);
    // The conference goes on once the queue drains.
    int rc = -1;
    // Up to 500 tries of 10 ms while the queued megabytes drain.
    for (int i = 0; i < 500 && rc != 0; ++i) {
        rc = lib.Modify(h, 3, 1, "/after", "x");
        if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(lib.lines.WaitFor(Update("/after", 1)).is_null());
}

namespace {

// Binds an acceptor to port 0 on loopback and returns the port the system chose; the acceptor
// closes on return, so the port is only likely to be free.
int FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// microsocks on a free loopback port, optionally with a user and password.
class Microsocks {
public:
    // Any spawn failure leaves pid -1 and ready false; otherwise it polls for up to 5 s (500 tries
    // of 10 ms) until a connection succeeds.
    explicit Microsocks(const std::string& user = "", const std::string& password = "") {
        port = FreePort();
        std::vector<std::string> args{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        // Credentials are passed only when a user is given; an empty user starts a proxy without
        // authentication.
        if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The proxy's stdout and stderr go to /dev/null.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "microsocks", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Ready when it accepts connections.
        for (int i = 0; i < 500 && pid > 0; ++i) {
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            std::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
            if (!ec) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // SIGTERM, then waitpid to reap the child, so each case's proxy is gone before the next one
    // starts.
    ~Microsocks() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
    bool ready = false;
};

// The record is zeroed; snprintf truncates each field to its size and always terminates it. Option
// 12 on handle 0 is set on the library thread, and the library's result is returned.
int SetProxy(InProcess& lib, bool on, const std::string& host, const std::string& user, const std::string& pw) {
    OxemProxyRecord rec{};
    rec.on = on ? 1 : 0;
    std::snprintf(rec.host, sizeof rec.host, "%s", host.c_str());
    std::snprintf(rec.user, sizeof rec.user, "%s", user.c_str());
    std::snprintf(rec.password, sizeof rec.password, "%s", pw.c_str());
    return lib.Run([&] { return oxem_set_option(0, 12, nullptr, &rec); });
}

}  // namespace

// Each case gets its own proxy and conference id; a wrong password makes the join end with 201,
// while a working tunnel must carry changes in both directions.
TEST_F(OxemFeatures, JoinThroughSocks5ProxyWithAndWithoutCredentials) {
    Start();
    struct Case {
        std::string user, password;     // what microsocks wants
        std::string giveUser, givePw;   // what we send
        int joinResult;
    };
    const Case cases[] = {
        {"", "", "", "", 0},
        {"alice", "s3cret", "alice", "s3cret", 0},
        {"alice", "s3cret", "alice", "wrong", 201},
    };
    uint64_t conf = 50;
    for (const auto& c : cases) {
        Microsocks socks(c.user, c.password);
        ASSERT_TRUE(socks.ready) << "microsocks did not start";
        ASSERT_EQ(SetProxy(lib, true, "127.0.0.1:" + std::to_string(socks.port), c.giveUser, c.givePw), 0);
        // Conference ids 51, 52 and 53, one per case.
        ++conf;
        uint64_t h = lib.Join(port, conf, 1);
        ASSERT_EQ(h, conf);
        json r = lib.lines.WaitFor(Msg(1));
        ASSERT_EQ(r.value("p1", -1), c.joinResult) << c.giveUser << "/" << c.givePw;
        if (c.joinResult == 0) {
            // The tunnel carries the tree both ways.
            Peer b;
            ASSERT_EQ(b.Join(port, conf, 2), 0);
            ASSERT_EQ(lib.Modify(h, 3, 1, "/via/proxy", "p"), 0);
            EXPECT_EQ(Data(b.lines.WaitFor(Update("/via/proxy", 1))), "p");
            ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/back"}, {"data", "b"}}), 0);
            EXPECT_FALSE(lib.lines.WaitFor(Update("/back", 1)).is_null());
        }
        // Leaves each case's conference before its proxy is destroyed at the end of the loop body.
        lib.Run([&] { return oxem_conf_leave(h, 2); });
    }
    // A proxy that is not there: the join fails although the server is reachable; clearing it joins directly.
    ASSERT_EQ(SetProxy(lib, true, "127.0.0.1:" + std::to_string(FreePort()), "", ""), 0);
    lib.Join(port, 60, 1);
    EXPECT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 201);
    lib.Run([&] { return oxem_conf_leave(60, 2); });
    ASSERT_EQ(SetProxy(lib, false, "", "", ""), 0);
    lib.Join(port, 61, 1);
    EXPECT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    // Turning the proxy on with an empty host is refused with 101.
    EXPECT_EQ(SetProxy(lib, true, "", "", ""), 101) << "on without a host";
}
