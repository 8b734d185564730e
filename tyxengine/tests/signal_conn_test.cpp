// The data-server connection against the devserver: the connection under test runs in this process on its own
// engine thread; other participants are tyx_demo processes (the library is one per process), and oxem_peer
// processes write what a misbehaving participant could.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "DevServerProcess.h"
#include "TyxTestHandlers.h"
#include "OxemTestSupport.h"
#include "pdu/TyxPdu.h"
#include "signal/SignalServerConn.h"

using oxemtest::json;
using oxemtest::LineLog;
using oxemtest::Pred;

namespace {

Pred Ev(const std::string& ev) {
    return [=](const json& j) { return j.value("ev", "") == ev; };
}
Pred Ev(const std::string& ev, const std::string& key, const json& value) {
    return [=](const json& j) { return j.value("ev", "") == ev && j.contains(key) && j[key] == value; };
}

// The first line anywhere in the log that matches, waiting up to timeoutMs (the cursor is not used).
json Seen(LineLog& log, const Pred& pred, int timeoutMs = oxemtest::kWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (auto& l : log.All())
            if (pred(l)) return l;
        if (std::chrono::steady_clock::now() > end) return json();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Records what the connection reports, as JSON lines.
class Recorder : public tyxtest::NullEngineHandler,
                 public tyxtest::NullStatsObserver,
                 public sigslot::has_slots<sigslot::single_threaded> {
public:
    LineLog lines;
    tyx::CSignalServerConn* conn = nullptr;

    void onRoomInfo(unsigned long long h) override { lines.Add({{"ev", "roomInfo"}, {"handle", h}}); }
    void onRoomReady() override { lines.Add({{"ev", "roomReady"}}); }
    void onUserJoin(unsigned uid, const char* name, const char* ed) override {
        lines.Add({{"ev", "userJoin"}, {"uid", uid}, {"name", name}, {"ed", ed}});
    }
    void onUserInfo(unsigned uid, const char* name, const char* ed) override {
        lines.Add({{"ev", "userInfo"}, {"uid", uid}, {"name", name}, {"ed", ed}});
    }
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) override {
        lines.Add({{"ev", "userLeave"}, {"uid", uid}, {"cause", static_cast<int>(cause)}});
    }
    void onMessage(unsigned sender, const unsigned char* data, unsigned length) override {
        lines.Add({{"ev", "message"}, {"sender", sender}, {"data", std::string(reinterpret_cast<const char*>(data), length)}});
    }

    void onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats& s) override {
        lines.Add({{"ev", "otherDataSend"}, {"bytes", s.bytesSent}, {"lost", s.bytesLost}});
    }
    void onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats& s) override {
        lines.Add({{"ev", "otherDataRecv"}, {"bytes", s.bytesReceived}, {"lost", s.bytesLost}});
    }

    void OnJoin(uint32_t uid, int result) { lines.Add({{"ev", "sigJoin"}, {"uid", uid}, {"result", result}}); }
    void OnLeave(int cause) { lines.Add({{"ev", "sigLeave"}, {"cause", cause}}); }
    void OnRosterReceived() { lines.Add({{"ev", "sigRoster"}}); }
    void OnRoomReady() {
        lines.Add({{"ev", "sigReady"}});
        conn->sendCreateMyRosterData();  // as the engine does once the room is joined
    }
    void OnDisconnect(int cause, int64_t reason) {
        lines.Add({{"ev", "sigDisconnect"}, {"cause", cause}, {"reason", reason}});
    }
    void OnUsersChanged() { ++usersChanged; }
    void OnUserJoinSignal(uint32_t uid) { lines.Add({{"ev", "sigUserJoin"}, {"uid", uid}}); }
    void OnScreenControl(uint32_t sender, uint8_t* data, uint32_t size) {
        lines.Add({{"ev", "screenControl"}, {"sender", sender}, {"data", std::string(reinterpret_cast<char*>(data), size)}});
    }
    void OnInviteResult(uint8_t type, uint64_t result) {
        lines.Add({{"ev", "inviteResult"}, {"type", type}, {"result", result}});
    }
    std::atomic<int> usersChanged{0};
};

// A tyx_demo participant (another process).
class Demo {
public:
    Demo(int port, uint64_t room, uint32_t uid, const std::string& name) {
        std::vector<std::string> args{TYX_DEMO_BINARY, "--server", "127.0.0.1:" + std::to_string(port), "--room",
                                      std::to_string(room), "--uid", std::to_string(uid), "--name", name};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        m_reader = std::thread([this] {
            std::string buf;
            char chunk[4096];
            for (ssize_t n; (n = read(m_out, chunk, sizeof chunk)) > 0;) {
                buf.append(chunk, static_cast<size_t>(n));
                for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    json j = json::parse(buf.substr(0, nl), nullptr, false);
                    buf.erase(0, nl + 1);
                    if (!j.is_discarded()) lines.Add(std::move(j));
                }
            }
        });
    }
    ~Demo() { Stop(false); }
    int Call(const json& cmd) {
        std::string s = cmd.dump() + "\n";
        (void)!write(m_in, s.data(), s.size());
        json r = lines.WaitFor(oxemtest::Op(cmd.value("op", "")), oxemtest::kWaitMs, 1);
        return r.is_null() ? -9999 : r.value("ret", -9999);
    }
    // Leaves through the server (quit) or dies at once (kill).
    void Stop(bool kill9) {
        if (m_pid <= 0) return;
        if (kill9) {
            ::kill(m_pid, SIGKILL);
        } else {
            std::string s = "{\"op\":\"quit\"}\n";
            (void)!write(m_in, s.data(), s.size());
        }
        for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        close(m_in);
        if (m_reader.joinable()) m_reader.join();
        close(m_out);
    }
    LineLog lines;

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::thread m_reader;
};

class SignalConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        port = server.Port("session");
        ASSERT_EQ(0, CRtThreadManager::Instance()->CreateUserTaskThread(engine, 0, "engine"));
        ASSERT_EQ(0, Run([this] {
            conn = std::make_unique<tyx::CSignalServerConn>();
            rec.conn = conn.get();
            conn->m_sigJoinRoom.connect(&rec, &Recorder::OnJoin);
            conn->m_sigLeaveRoom.connect(&rec, &Recorder::OnLeave);
            conn->m_sigRosterReceived.connect(&rec, &Recorder::OnRosterReceived);
            conn->m_sigRoomReady.connect(&rec, &Recorder::OnRoomReady);
            conn->m_sigDisconnect.connect(&rec, &Recorder::OnDisconnect);
            conn->m_sigUsersChanged.connect(&rec, &Recorder::OnUsersChanged);
            conn->m_sigUserJoin.connect(&rec, &Recorder::OnUserJoinSignal);
            conn->m_sigScreenControlMessage.connect(&rec, &Recorder::OnScreenControl);
            conn->m_sigInviteServerResult.connect(&rec, &Recorder::OnInviteResult);
            return conn->init(&rec);
        }));
    }
    void TearDown() override {
        Run([this] {
            conn.reset();
            return 0;
        });
        engine->Stop();
        engine->Join(5000);
        engine->Destory(0);
    }
    template <class F>
    int Run(F&& fn) {
        return RtRunOnThreadSyn(engine, std::forward<F>(fn));
    }
    int Join(uint32_t uid, uint64_t room = 42, const char* name = "me") {
        std::string servers = "127.0.0.1:" + std::to_string(port);
        return Run([&] { return conn->joinRoom("key", servers.c_str(), room, "room", 10, "localhost", uid, name); });
    }
    // Joins and waits until the room is ready.
    void JoinReady(uint32_t uid, uint64_t room = 42) {
        ASSERT_EQ(0, Join(uid, room));
        json j = rec.lines.WaitFor(Ev("sigJoin"));
        ASSERT_FALSE(j.is_null());
        ASSERT_EQ(0, j["result"]);
        ASSERT_FALSE(rec.lines.WaitFor(Ev("roomReady")).is_null());
    }
    std::vector<uint32_t> Users() {
        std::vector<uint32_t> u;
        Run([&] {
            u = conn->getUsers();
            return 0;
        });
        return u;
    }
    uint32_t MinUid() {
        uint32_t m = 0;
        Run([&] {
            m = conn->getMinimumUid();
            return 0;
        });
        return m;
    }
    // Reads something of the connection on its own thread.
    template <class F>
    auto Query(F&& fn) {
        decltype(fn()) v{};
        Run([&] {
            v = fn();
            return 0;
        });
        return v;
    }
    // Feeds the connection a library notification as the heartbeat would.
    void Deliver(short msg, uint64_t p1, uint64_t p2, void* data) {
        Run([&] { return tyx::pfn_callback_conf_join(conn.get(), conn->getConfHandle(), msg, p1, p2, data); });
    }

    devserver::testing::DevServerProcess server;
    int port = 0;
    CRtThread* engine = nullptr;
    Recorder rec;
    std::unique_ptr<tyx::CSignalServerConn> conn;
};

std::string RosterBytes(uint32_t uid, const std::string& name, const std::string& ed = "") {
    tyx::CTyxPduRoster pdu(uid, name.c_str());
    pdu.SetExtendedData(ed.c_str());
    CRtMessageBlock mb(pdu.Length());
    EXPECT_EQ(0, pdu.Encode(mb));
    return mb.FlattenChained();
}

// A roster change as the library delivers it; the writer (the server's stamp) is the path's user unless given.
OxemUpdate RosterUpdate(uint8_t action, const std::string& path, const std::string& payload, uint32_t dw = 0,
                        std::optional<uint64_t> writer = std::nullopt) {
    OxemUpdate u;
    u.data_type = 3;
    u.action = action;
    u.path = path;
    u.param_dw = dw;
    u.uid = writer ? *writer : std::strtoull(path.c_str() + std::min<size_t>(path.size(), 8), nullptr, 10);
    if (!payload.empty()) u.param_bs = CRtMessageBlock::FromString(payload);
    return u;
}

}  // namespace

TEST(SignalConnMapping, JoinResultCodes) {
    const std::pair<int, int> table[] = {{0, 0},       {204, 102}, {205, 207}, {206, 207}, {234, 207},
                                         {40022, 207}, {208, 103}, {210, 200}, {211, 200}, {40027, 200},
                                         {212, 206},   {40024, 208}, {201, 205}, {1, 205},   {99999, 205}};
    for (auto [in, out] : table) EXPECT_EQ(out, tyx::CSignalServerConn::MapJoinResult(in)) << in;
}

TEST(SignalConnMessageWindow, WindowOf60001MsRestartsWithItsFirstMessage) {
    using tyx::CSignalServerConn;
    CSignalServerConn::ResetMessageWindow();
    const uint32_t t0 = 0xFFFFF000u;  // the tick wraps inside the window
    int passed = 0;
    while (CSignalServerConn::PassMessageWindow(t0 + static_cast<uint32_t>(passed)) == 0 && passed < 1000) ++passed;
    EXPECT_EQ(601, passed);
    EXPECT_EQ(105, CSignalServerConn::PassMessageWindow(t0 + 60000));
    // 60001 ms after its start a new window begins with the message that opens it.
    EXPECT_EQ(0, CSignalServerConn::PassMessageWindow(t0 + 60001));
    passed = 1;
    while (CSignalServerConn::PassMessageWindow(t0 + 60001) == 0 && passed < 1000) ++passed;
    EXPECT_EQ(601, passed);
    EXPECT_EQ(105, CSignalServerConn::PassMessageWindow(t0 + 60001 + 60000));
    EXPECT_EQ(0, CSignalServerConn::PassMessageWindow(t0 + 60001 + 60001));
    CSignalServerConn::ResetMessageWindow();
}

// The lost counts of the library are running totals: the statistics add their growth, the rates as they come.
TEST(SignalConnStats, LostBytesAreTheTotalsGrowthAndRatesAreSummed) {
    tyx::CSignalSvrBitrateStats stats(nullptr, 0, nullptr);
    struct Step {
        uint32_t sendRate, recvRate, sendLostTotal, recvLostTotal;
        uint64_t sent, received, sendLost, recvLost;
    };
    const Step steps[] = {
        {100, 200, 0, 0, 100, 200, 0, 0},
        {100, 200, 5, 7, 200, 400, 5, 7},
        {100, 200, 5, 7, 300, 600, 5, 7},      // no new loss: nothing added (summing totals gave 10, 14)
        {0, 0, 12, 7, 300, 600, 12, 7},
        {0, 0, 3, 1, 300, 600, 15, 8},          // totals started again (a new session): counted from zero
    };
    for (const auto& st : steps) {
        stats.addSample(st.sendRate, st.recvRate, st.sendLostTotal, st.recvLostTotal);
        EXPECT_EQ(st.sent, stats.sendStats().bytesSent);
        EXPECT_EQ(st.received, stats.recvStats().bytesReceived);
        EXPECT_EQ(st.sendLost, stats.sendStats().bytesLost);
        EXPECT_EQ(st.recvLost, stats.recvStats().bytesLost);
    }
    // A total that grows (3 -> 15, 1 -> 8) and then stays for ten seconds adds its growth once.
    for (int i = 0; i < 10; ++i) stats.addSample(0, 0, 15, 8);
    EXPECT_EQ(27u, stats.sendStats().bytesLost);
    EXPECT_EQ(15u, stats.recvStats().bytesLost);
}

TEST_F(SignalConnTest, ArgumentAndStateErrors) {
    std::string servers = "127.0.0.1:" + std::to_string(port);
    const uint8_t byte = 1;
    std::string tooLong(10241, 'x');
    Run([&] {
        EXPECT_EQ(100, conn->joinRoom("", servers.c_str(), 1, "r", 10, "h", 1, "n"));
        EXPECT_EQ(101, conn->joinRoom("k", "", 1, "r", 10, "h", 1, "n"));
        EXPECT_EQ("k", conn->getRoom().roomKey);  // stored before the checks
        EXPECT_EQ(200, conn->joinRoom("k", servers.c_str(), 0, "r", 10, "h", 1, "n"));
        EXPECT_EQ(200, conn->joinRoom("k", servers.c_str(), 1, "r", 10, "h", 0, "n"));
        EXPECT_EQ(6, conn->leaveRoom(0));
        EXPECT_EQ(6, conn->forceLeaveRoom());
        EXPECT_EQ(3, conn->modifyDisplayName(nullptr));
        EXPECT_EQ(3, conn->modifyDisplayName(""));
        EXPECT_EQ(203, conn->modifyDisplayName("x"));
        EXPECT_EQ(3, conn->sendMessage(1, nullptr, 1));
        EXPECT_EQ(3, conn->sendMessage(1, &byte, 0));
        EXPECT_EQ(203, conn->sendMessage(1, &byte, 1));
        EXPECT_EQ(203, conn->sendExtendedUserData("{}"));
        EXPECT_EQ(104, conn->setExtendedUserData(tooLong.c_str()));
        EXPECT_EQ(0, conn->setExtendedUserData("{\"a\":1}"));
        EXPECT_EQ(0, conn->inviteServer(7));  // not the lowest: nothing happens
        EXPECT_EQ(tyx::CSignalServerConn::kIdle, conn->getServerState());
        // The library is one per process: a second connection cannot initialise it.
        tyx::CSignalServerConn second;
        EXPECT_EQ(4, second.init(nullptr));
        return 0;
    });
}

TEST_F(SignalConnTest, JoinFailureWhenNoServerAnswers) {
    ASSERT_EQ(0, Run([this] { return conn->joinRoom("key", "127.0.0.1:1", 42, "room", 10, "h", 5, "me"); }));
    EXPECT_FALSE(rec.lines.WaitFor(Ev("roomInfo")).is_null());
    json j = rec.lines.WaitFor(Ev("sigJoin"));
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(205, j["result"]);
    Run([this] {
        EXPECT_EQ(tyx::CSignalServerConn::kIdle, conn->getServerState());
        EXPECT_EQ(0u, conn->getConfHandle());
        return 0;
    });
}

TEST_F(SignalConnTest, TwoParticipantsSeeEachOtherAndTalk) {
    Demo other(port, 42, 3, "Bea");
    ASSERT_FALSE(other.lines.WaitFor(Ev("roomReady")).is_null());
    JoinReady(5);
    // The first heartbeat after the join: roster received before the room is ready. (Whether Bea arrives in
    // the snapshot or just after depends on when her own roster write reached the server.)
    auto all = rec.lines.All();
    std::vector<std::string> order;
    for (auto& l : all) {
        std::string ev = l.value("ev", "");
        if (ev == "sigRoster" || ev == "roomReady") order.push_back(ev);
    }
    EXPECT_EQ((std::vector<std::string>{"sigRoster", "roomReady"}), order);
    json joined = Seen(rec.lines, Ev("userJoin", "uid", 3));
    ASSERT_FALSE(joined.is_null());
    EXPECT_EQ("Bea", joined["name"]);
    EXPECT_FALSE(Seen(rec.lines, Ev("sigUserJoin", "uid", 3)).is_null());
    EXPECT_FALSE(other.lines.WaitFor(Ev("userJoin", "uid", 5)).is_null());
    // Both, in the order they became known (Bea in the snapshot or just after it).
    std::vector<uint32_t> users = Users();
    std::sort(users.begin(), users.end());
    EXPECT_EQ((std::vector<uint32_t>{3, 5}), users);
    EXPECT_EQ(3u, MinUid());

    // Name and extended data changes reach the other side as user info.
    ASSERT_EQ(0, other.Call({{"op", "name"}, {"name", "Beatrix"}}));
    EXPECT_FALSE(rec.lines.WaitFor(Ev("userInfo", "name", "Beatrix")).is_null());
    ASSERT_EQ(0, Run([this] { return conn->sendExtendedUserData("{\"st\":1}"); }));
    EXPECT_FALSE(other.lines.WaitFor(Ev("userInfo", "ed", "{\"st\":1}")).is_null());
    ASSERT_EQ(0, Run([this] { return conn->modifyDisplayName("me"); }));  // unchanged: no write

    // Peer messages both ways, with the sender the server vouches for.
    ASSERT_EQ(0, other.Call({{"op", "send"}, {"uid", 5}, {"data", "hi five"}}));
    json m = rec.lines.WaitFor(Ev("message"));
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(3, m["sender"]);
    EXPECT_EQ("hi five", m["data"]);
    std::string text = "hello three";
    ASSERT_EQ(0, Run([&] {
        return conn->sendMessage(3, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    }));
    json back = other.lines.WaitFor(Ev("message"));
    ASSERT_FALSE(back.is_null());
    EXPECT_EQ(5, back["sender"]);
    EXPECT_EQ(text, back["data"]);

    // The other one leaves: its entry goes, with the cause of a leave.
    other.Stop(false);
    json left = rec.lines.WaitFor(Ev("userLeave", "uid", 3));
    ASSERT_FALSE(left.is_null());
    EXPECT_EQ(0, left["cause"]);
    EXPECT_EQ((std::vector<uint32_t>{5}), Users());
    EXPECT_EQ(5u, MinUid());

    // Our own leave completes through the server.
    ASSERT_EQ(0, Run([this] {
        int r = conn->leaveRoom(0);
        EXPECT_EQ(tyx::CSignalServerConn::kLeaving, conn->getServerState());  // until the server's close
        return r;
    }));
    json l = rec.lines.WaitFor(Ev("sigLeave"));
    ASSERT_FALSE(l.is_null());
    EXPECT_EQ(0, l["cause"]);
    EXPECT_EQ(tyx::CSignalServerConn::kIdle, Query([this] { return conn->getServerState(); }));
}

TEST_F(SignalConnTest, KilledParticipantIsDropped) {
    JoinReady(5);
    Demo other(port, 42, 8, "Gone");
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userJoin", "uid", 8)).is_null());
    other.Stop(true);
    json left = rec.lines.WaitFor(Ev("userLeave", "uid", 8));
    ASSERT_FALSE(left.is_null());
    EXPECT_EQ(1, left["cause"]);
}

TEST_F(SignalConnTest, MessageSizeAndRateLimits) {
    JoinReady(5);
    Demo other(port, 42, 6, "Peer");
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userJoin", "uid", 6)).is_null());
    std::string max(10240, 'm'), over(10241, 'm');
    Run([&] {
        tyx::CSignalServerConn::ResetMessageWindow();  // other tests of this process may have sent some
        EXPECT_EQ(0, conn->sendMessage(6, reinterpret_cast<const uint8_t*>(max.data()), 10240));
        EXPECT_EQ(104, conn->sendMessage(6, reinterpret_cast<const uint8_t*>(over.data()), 10241));
        return 0;
    });
    json big = other.lines.WaitFor(Ev("message"));
    ASSERT_FALSE(big.is_null());
    EXPECT_EQ(10240u, big["data"].get<std::string>().size());
    // One window of 60001 ms for the whole process lets 601 messages through (the one above counted).
    const uint8_t b = 'x';
    int refusedAt = -1;
    Run([&] {
        for (int i = 2; i <= 700; ++i) {
            int r = conn->sendMessage(6, &b, 1);
            if (r == 105) {
                refusedAt = i;
                break;
            }
            EXPECT_EQ(0, r);
        }
        return 0;
    });
    EXPECT_EQ(602, refusedAt);
}

TEST_F(SignalConnTest, ForgedAndMalformedInputIsDropped) {
    JoinReady(5);
    Demo honest(port, 42, 7, "Honest");
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userJoin", "uid", 7)).is_null());

    // A peer message whose PDU names someone else than the participant who sent it.
    tyx::CTyxPduMessage forged(0, 7, reinterpret_cast<const uint8_t*>("evil"), 4);
    CRtMessageBlockPtr fb(new CRtMessageBlock(forged.Length()));
    ASSERT_EQ(0, forged.Encode(*fb));
    Deliver(OXEM_MSG_TYPE_SERVER_MESSAGE, 9, 0, fb.get());
    // A truncated one, and one with bytes after the PDU.
    std::string whole = fb->FlattenChained();
    CRtMessageBlockPtr cut(CRtMessageBlock::FromString(whole.substr(0, whole.size() - 1)));
    Deliver(OXEM_MSG_TYPE_SERVER_MESSAGE, 7, 0, cut.get());
    CRtMessageBlockPtr extra(CRtMessageBlock::FromString(whole + "zz"));
    Deliver(OXEM_MSG_TYPE_SERVER_MESSAGE, 7, 0, extra.get());
    // Message ids: 1 goes to the screen share, 2 is dropped.
    for (uint32_t id : {1u, 2u}) {
        tyx::CTyxPduMessage pdu(id, 7, reinterpret_cast<const uint8_t*>("ctl"), 3);
        CRtMessageBlockPtr mb(new CRtMessageBlock(pdu.Length()));
        ASSERT_EQ(0, pdu.Encode(*mb));
        Deliver(OXEM_MSG_TYPE_SERVER_MESSAGE, 7, 0, mb.get());
    }
    // The genuine article still arrives.
    ASSERT_EQ(0, honest.Call({{"op", "send"}, {"uid", 5}, {"data", "real"}}));
    json m = rec.lines.WaitFor(Ev("message"));
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ("real", m["data"]);
    EXPECT_EQ(1u, rec.lines.Count(Ev("message")));
    json ctl = Seen(rec.lines, Ev("screenControl"));
    ASSERT_FALSE(ctl.is_null());
    EXPECT_EQ("ctl", ctl["data"]);
    EXPECT_EQ(1u, rec.lines.Count(Ev("screenControl")));

    // Roster entries: a path naming another user than its data, undecodable data, a repeated create.
    OxemUpdate batch[] = {
        RosterUpdate(1, "/roster/11", RosterBytes(12, "liar")),
        RosterUpdate(1, "/roster/13", "\x01\x00garbage"),
        RosterUpdate(1, "/roster/7", RosterBytes(7, "Honest again", "{}")),
        RosterUpdate(2, "/roster/", ""),
        RosterUpdate(2, "/roster/abc", ""),
        RosterUpdate(1, "/rosterx/14", RosterBytes(14, "not a roster path")),
    };
    Deliver(OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, std::size(batch), batch);
    Deliver(OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{5, 7}), Users());
    EXPECT_EQ(1u, rec.lines.Count(Ev("userJoin", "uid", 7)));
    EXPECT_FALSE(rec.lines.WaitFor(Ev("userInfo", "name", "Honest again")).is_null());
    EXPECT_EQ(0u, rec.lines.Count(Ev("userJoin", "uid", 12)));
    EXPECT_EQ(0u, rec.lines.Count(Ev("userJoin", "uid", 11)));

    // Entries written by someone else than the user they name, whatever their data says: none counts.
    OxemUpdate forgedBatch[] = {
        RosterUpdate(1, "/roster/7", RosterBytes(7, "EVIL-Honest"), 0, 9),
        RosterUpdate(3, "/roster/7", RosterBytes(7, "EVIL-Honest"), 0, 9),
        RosterUpdate(1, "/roster/100", RosterBytes(100, "Ghost"), 0, 9),
        RosterUpdate(2, "/roster/7", "", 1, 9),
        RosterUpdate(2, "/roster/5", "", 1, 9),
    };
    Deliver(OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, std::size(forgedBatch), forgedBatch);
    EXPECT_EQ((std::vector<uint32_t>{5, 7}), Users());
    EXPECT_EQ(0u, rec.lines.Count(Ev("userInfo", "name", "EVIL-Honest")));
    EXPECT_EQ(0u, rec.lines.Count(Ev("userJoin", "uid", 100)));
    EXPECT_EQ(0u, rec.lines.Count(Ev("userLeave")));
}

TEST_F(SignalConnTest, LowestUidAndLeaveWhileJoining) {
    JoinReady(20);
    EXPECT_EQ(20u, MinUid());
    Demo lower(port, 42, 4, "Low");
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userJoin", "uid", 4)).is_null());
    EXPECT_EQ(4u, MinUid());
    int before = rec.usersChanged.load();
    lower.Stop(false);
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userLeave", "uid", 4)).is_null());
    EXPECT_EQ(20u, MinUid());
    EXPECT_GT(rec.usersChanged.load(), before);
    // Forced leave drops the conference at once.
    EXPECT_EQ(0, Run([this] { return conn->forceLeaveRoom(); }));
    EXPECT_EQ(0u, Query([this] { return conn->getConfHandle(); }));
    EXPECT_TRUE(Users().empty());
    // leaveRoom(2) while joining: gone at once, no event follows.
    ASSERT_EQ(0, Join(21));
    EXPECT_EQ(1, Run([this] { return conn->leaveRoom(2); }));
    EXPECT_EQ(tyx::CSignalServerConn::kIdle, Query([this] { return conn->getServerState(); }));
    // A join while one is under way is refused.
    ASSERT_EQ(0, Join(22));
    EXPECT_EQ(202, Join(23));
}

TEST_F(SignalConnTest, DisconnectWhenTheServerGoes) {
    JoinReady(5);
    Run([this] { return conn->setStatsObserver(&rec); });
    json s = rec.lines.WaitFor(Ev("otherDataRecv"), 3000);
    ASSERT_FALSE(s.is_null());
    server.Stop();
    json d = rec.lines.WaitFor(Ev("sigDisconnect"), 15000);
    ASSERT_FALSE(d.is_null());
    EXPECT_EQ(300, d["cause"]);
    EXPECT_EQ(tyx::CSignalServerConn::kIdle, Query([this] { return conn->getServerState(); }));
    EXPECT_TRUE(Users().empty());
}

// The conference closing under a joined participant: the reason decides the disconnect's cause (203: removed
// by the server, 40024: the same user joined elsewhere, anything else, the 117 time-out among them: lost).
TEST_F(SignalConnTest, ConferenceCloseReasonsGiveTheirDisconnectCauses) {
    const struct {
        uint64_t reason;
        int cause;
        int64_t reported;
    } rows[] = {{203, 301, 203}, {40024, 302, 40024}, {117, 300, 117}, {234, 300, 40022}, {1, 300, 1}};
    uint64_t room = 700;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        JoinReady(5, ++room);
        Deliver(OXEM_MSG_TYPE_LEFT, row.reason, 0, nullptr);
        json d = rec.lines.WaitFor(Ev("sigDisconnect"), 3000);
        ASSERT_FALSE(d.is_null());
        EXPECT_EQ(row.cause, d["cause"]);
        EXPECT_EQ(row.reported, d["reason"]);
        EXPECT_EQ(tyx::CSignalServerConn::kIdle, Query([this] { return conn->getServerState(); }));
        EXPECT_TRUE(Users().empty());
    }
}

TEST_F(SignalConnTest, OnlyTheLowestUidInvitesServers) {
    JoinReady(5);
    Demo higher(port, 42, 9, "High");
    ASSERT_FALSE(rec.lines.WaitFor(Ev("userJoin", "uid", 9)).is_null());
    ASSERT_FALSE(higher.lines.WaitFor(Ev("userJoin", "uid", 5)).is_null());
    EXPECT_EQ(0, higher.Call({{"op", "invite"}, {"type", 7}}));  // not the lowest: nothing is sent
    EXPECT_EQ(0, Run([this] { return conn->inviteServer(7); }));
    json r = rec.lines.WaitFor(Ev("inviteResult"));
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(7, r["type"]);
    EXPECT_EQ(0, r["result"]);
    EXPECT_TRUE(higher.lines.WaitFor(Ev("inviteResult"), 1000).is_null());
}
