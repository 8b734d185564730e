// The session and conference server against a hostile participant speaking raw frames: nobody writes in
// another's name, and a few connections cannot exhaust the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <sys/resource.h>
#include <time.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RtLogCapture.h"
#include "oxem/OxemTree.h"
#include "oxem/OxemWire.h"
#include "InProcessConferenceServer.h"
#include "session/ConferenceServer.h"
#include "session/MeetingStateStore.h"

using namespace oxemwire;
using asio::ip::tcp;

namespace {

// The server on its own thread in this process.
using Server = devserver::testing::InProcessConferenceServer;

// One raw connection speaking the wire format.
class Raw {
public:
    explicit Raw(int port) : m_socket(m_io) {
        std::error_code ec;
        m_socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
        m_ok = !ec;
    }
    bool Ok() const { return m_ok; }
    bool Send(const Message& m) { return SendBytes(Encode(m, false)); }
    bool SendBytes(const std::string& bytes) {
        std::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
        return !ec;
    }
    // The next message, type 0 when none came within the wait or the connection closed.
    Message Read(int timeoutMs = 5000) {
        Message m;
        std::string frame;
        for (;;) {
            const auto r = m_splitter.Next(frame);
            if (r == FrameSplitter::kFrame) {
                if (!Decode(frame, true, m)) m.type = 0;
                return m;
            }
            if (r == FrameSplitter::kMalformed || !_fill(timeoutMs)) return m;
        }
    }
    // The next message of one of `types`, skipping the others (ticks).
    Message ReadOf(std::initializer_list<uint8_t> types, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return Message();
            Message m = Read(left);
            if (m.type == 0) return m;
            for (uint8_t t : types)
                if (m.type == t) return m;
        }
    }
    // Whether the server closes the connection within the wait (whatever it sends before).
    bool ClosedWithin(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!_fill(50) && m_eof) return true;
        }
        return false;
    }
    void Close() {
        std::error_code ec;
        m_socket.close(ec);
    }

private:
    bool _fill(int timeoutMs) {
        pollfd pfd{m_socket.native_handle(), POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        std::error_code ec;
        const size_t n = m_socket.read_some(asio::buffer(buf), ec);
        if (ec) {
            m_eof = true;
            return false;
        }
        m_splitter.Feed(buf, n);
        return true;
    }
    asio::io_context m_io;
    tcp::socket m_socket;
    FrameSplitter m_splitter;
    bool m_ok = false;
    bool m_eof = false;
};

Message JoinReq(uint64_t conf, uint64_t uid) {
    Message m;
    m.type = JOIN_REQ;
    m.confId = conf;
    m.uid = uid;
    return m;
}

// A participant on raw transports: joins, writes changes and reads what the server sends it.
class Participant {
public:
    // Joins and opens both transports; reads the snapshot when `readSnapshot`.
    bool Join(int port, uint64_t conf, uint64_t id, bool readSnapshot = true) {
        uid = id;
        Raw session(port);
        if (!session.Send(JoinReq(conf, uid))) return false;
        Message rsp = session.Read();
        if (rsp.type != JOIN_RSP || rsp.result != 0) return false;
        cmd = std::make_unique<Raw>(port);
        data = std::make_unique<Raw>(port);
        for (auto [raw, kind] : {std::pair{cmd.get(), kCommand}, std::pair{data.get(), kData}}) {
            Message open;
            open.type = OPEN;
            open.token = rsp.token;
            open.kind = kind;
            if (!raw->Send(open) || raw->Read().result != 0) return false;
        }
        return !readSnapshot || ReadSnapshot();
    }
    bool ReadSnapshot() {
        for (;;) {
            Message m = data->Read(10000);
            if (m.type == SNAPSHOT_END) return true;
            if (m.type != SNAPSHOT_ITEM) return false;
            snapshot[m.record.path] = m.record;
        }
    }
    void Change(uint8_t action, const std::string& path, const std::string& payload = "", uint8_t attrib = 0,
                uint8_t dataType = 3, uint32_t dw = 0, uint32_t dw2 = 0) {
        Message m;
        m.type = CHANGE;
        m.record.dataType = dataType;
        m.record.action = action;
        m.record.attrib = attrib;
        m.record.path = path;
        m.record.uid = uid;
        m.record.dw = dw;
        m.record.dw2 = dw2;
        m.record.payload = payload;
        data->Send(m);
    }
    // Returns once the server has handled every change sent before: an acquire of a limiter that does not
    // exist is answered to the asker alone, in order.
    bool Sync() {
        Change(3, "/sync", "", 0, 11);
        for (;;) {
            Message m = data->ReadOf({CHANGE}, 10000);
            if (m.type == 0) return false;
            if (m.record.path == "/sync" && (m.record.attrib & 0x40)) return true;
        }
    }
    // The next change or refusal on the data transport (type 0: none within the wait).
    Message Next(int timeoutMs = 5000) { return data->ReadOf({CHANGE, CHANGE_REFUSED}, timeoutMs); }
    void Leave() {
        cmd->Close();
        data->Close();
    }
    uint64_t uid = 0;
    std::unique_ptr<Raw> cmd, data;
    std::map<std::string, Record> snapshot;
};

constexpr uint64_t kConf = 4242;
constexpr uint8_t kBound = 0x02;  // the session-bound attribute of a roster entry

}  // namespace

// Ann (7) and Ben (8) in one room; uid 9 speaks raw frames and tries every write in another's name.
TEST(SessionAttack, NobodyWritesAnotherParticipantsRosterEntry) {
    CRtLogCapture log(RT_LOG_INFO);
    Server srv;
    Participant ann, ben, mal;
    ASSERT_TRUE(ann.Join(srv.port, kConf, 7));
    ann.Change(1, "/roster/7", "Ann", kBound);
    ASSERT_TRUE(ann.Sync());
    ASSERT_TRUE(ben.Join(srv.port, kConf, 8));
    ASSERT_EQ(ben.snapshot.count("/roster/7"), 1u);
    ben.Change(1, "/roster/8", "Ben", kBound);
    ASSERT_EQ(ann.Next().record.path, "/roster/8");
    ASSERT_TRUE(mal.Join(srv.port, kConf, 9));
    mal.Change(1, "/roster/9", "Mal", kBound);  // its own entry: taken
    ASSERT_EQ(ann.Next().record.path, "/roster/9");
    ASSERT_EQ(ben.Next().record.path, "/roster/9");

    struct Attack {
        const char* what;
        uint8_t action;
        std::string path;
        std::string payload;
        uint8_t dataType;
        // What the attacker is given back: the entries as the server keeps them, or a destroy.
        std::vector<std::pair<std::string, std::string>> restored;
    };
    const Attack attacks[] = {
        {"create of Ann's entry", 1, "/roster/7", R"({"name":"EVIL-Ann","uid":7})", 3, {{"/roster/7", "Ann"}}},
        {"update of Ann's entry", 3, "/roster/7", "EVIL", 3, {{"/roster/7", "Ann"}}},
        {"a participant who does not exist", 1, "/roster/100", R"({"name":"Ghost","uid":100})", 3, {}},
        {"destroy of Ben's entry", 2, "/roster/8", "", 3, {{"/roster/8", "Ben"}}},
        {"destroy of the whole roster", 2, "/roster", "", 1,
         {{"/roster", ""}, {"/roster/7", "Ann"}, {"/roster/8", "Ben"}, {"/roster/9", "Mal"}}},
        {"a limiter over Ann's entry", 1, "/roster/7", "", 11, {{"/roster/7", "Ann"}}},
        {"an entry below its own", 1, "/roster/9/x", "x", 3, {}},
    };
    for (const auto& a : attacks) {
        mal.Change(a.action, a.path, a.payload, kBound, a.dataType);
        if (a.restored.empty()) {
            Message m = mal.Next();
            EXPECT_EQ(m.type, CHANGE_REFUSED) << a.what;
            EXPECT_EQ(m.result, kRefusedNotOwner) << a.what;
            EXPECT_EQ(m.record.action, 2) << a.what;
            EXPECT_EQ(m.record.path, a.path) << a.what;
        }
        for (const auto& [path, value] : a.restored) {
            Message m = mal.Next();
            EXPECT_EQ(m.type, CHANGE_REFUSED) << a.what;
            EXPECT_EQ(m.result, kRefusedNotOwner) << a.what;
            EXPECT_EQ(m.record.action, 1) << a.what;
            EXPECT_EQ(m.record.path, path) << a.what;
            EXPECT_EQ(m.record.payload, value) << a.what;
        }
    }
    EXPECT_GE(log.count("by uid 9 refused"), static_cast<int>(std::size(attacks)));
    // Ann and Ben saw none of it.
    EXPECT_EQ(ann.Next(300).type, 0);
    EXPECT_EQ(ben.Next(300).type, 0);

    // Messages to the owner of Ann's entry reach Ann.
    Participant ozzy;
    ASSERT_TRUE(ozzy.Join(srv.port, kConf, 10));
    EXPECT_EQ(ozzy.snapshot.at("/roster/7").uid, 7u);
    EXPECT_EQ(ozzy.snapshot.at("/roster/7").payload, "Ann");
    Message owner;
    owner.type = OWNER_SEND;
    owner.path = "/roster/7";
    owner.payload = "hi";
    ozzy.cmd->Send(owner);
    Message got = ann.cmd->ReadOf({OWNER_RECV});
    EXPECT_EQ(got.uid, 10u);
    EXPECT_EQ(mal.cmd->ReadOf({OWNER_RECV}, 300).type, 0);

    // The attacker goes: its own entry goes with it, and only that one.
    mal.Leave();
    for (Participant* p : {&ann, &ben}) {
        Message gone = p->Next();
        EXPECT_EQ(gone.record.action, 2);
        EXPECT_EQ(gone.record.path, "/roster/9");
        EXPECT_EQ(p->Next(300).type, 0);
    }
    Participant newcomer;
    ASSERT_TRUE(newcomer.Join(srv.port, kConf, 11));
    EXPECT_EQ(newcomer.snapshot.count("/roster/7"), 1u);
    EXPECT_EQ(newcomer.snapshot.count("/roster/8"), 1u);
    EXPECT_EQ(newcomer.snapshot.count("/roster/9"), 0u);
    EXPECT_EQ(newcomer.snapshot.count("/roster/100"), 0u);
}

// Shared resources stay writable by anyone; they keep their first owner.
TEST(SessionAttack, SharedResourcesStayWritableAndKeepTheirOwner) {
    Server srv;
    Participant ann, ben;
    ASSERT_TRUE(ann.Join(srv.port, kConf, 7));
    ASSERT_TRUE(ben.Join(srv.port, kConf, 8));
    ann.Change(1, "/wb/1", "stroke");
    ann.Change(1, "/Mtg/layout", "grid");
    ASSERT_EQ(ben.Next().record.path, "/wb/1");
    ASSERT_EQ(ben.Next().record.path, "/Mtg/layout");

    // Ben rewrites both (asking for a session binding too) and appends to the stroke.
    ben.Change(1, "/Mtg/layout", "speaker", kBound);
    ben.Change(3, "/wb/1", "+more", 0, 3, 0xFFFFFFFF, 0xFFFFFFFF);
    Message layout = ann.Next();
    EXPECT_EQ(layout.type, CHANGE);
    EXPECT_EQ(layout.record.payload, "speaker");
    EXPECT_EQ(layout.record.uid, 8u) << "a change tells its writer";
    EXPECT_EQ(ann.Next().type, CHANGE);
    // Ann's messages to the owner of the layout still reach Ann, and the layout outlives Ben.
    Message owner;
    owner.type = OWNER_SEND;
    owner.path = "/Mtg/layout";
    owner.payload = "?";
    ben.cmd->Send(owner);
    EXPECT_EQ(ann.cmd->ReadOf({OWNER_RECV}).uid, 8u);
    ben.Leave();
    EXPECT_EQ(ann.Next(500).type, 0) << "nothing of Ann's went with Ben";
    Participant cat;
    ASSERT_TRUE(cat.Join(srv.port, kConf, 9));
    ASSERT_EQ(cat.snapshot.count("/Mtg/layout"), 1u);
    EXPECT_EQ(cat.snapshot.at("/Mtg/layout").uid, 7u);
    EXPECT_EQ(cat.snapshot.at("/Mtg/layout").payload, "speaker");
    EXPECT_EQ(cat.snapshot.at("/wb/1").payload, "stroke+more");
    // Anyone may take a shared resource away (what another drew is kept: see the security tests).
    cat.Change(2, "/Mtg/layout");
    const Message gone = ann.Next();
    EXPECT_EQ(gone.record.path, "/Mtg/layout");
    EXPECT_EQ(gone.record.action, 2);
}

TEST(SessionLimits, JoinRequestsPerConnectionAreBounded) {
    devserver::ServerOptions options;
    options.maxJoinsPerConnection = 4;
    Server srv(options);
    Raw flood(srv.port);
    std::string burst;
    for (uint64_t i = 1; i <= 20000; ++i) burst += Encode(JoinReq(77, i), false);
    flood.SendBytes(burst);
    int answers = 0;
    while (flood.Read(2000).type == JOIN_RSP) ++answers;
    EXPECT_LE(answers, 4);
    EXPECT_TRUE(flood.ClosedWithin(1000));
    EXPECT_EQ(srv.Run([&] { return srv.server.IsConferenceOpen(77); }), true);
    // Everyone else joins as ever.
    Participant ann;
    EXPECT_TRUE(ann.Join(srv.port, 78, 7));
}

TEST(SessionLimits, IdleConnectionsCloseAndEachAddressIsCapped) {
    devserver::ServerOptions options;
    options.joinTimeoutMs = 500;
    options.maxConnectionsPerAddress = 8;
    Server srv(options);
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<Raw>(srv.port));
    // A join that never opens its transports counts as idle too.
    ASSERT_TRUE(idle[0]->Send(JoinReq(80, 1)));
    ASSERT_EQ(idle[0]->Read().type, JOIN_RSP);
    Raw over(srv.port);
    EXPECT_TRUE(over.ClosedWithin(1000)) << "the ninth connection from one address";
    for (auto& c : idle) EXPECT_TRUE(c->ClosedWithin(3000));
    EXPECT_EQ(srv.Run([&] { return srv.server.ConnectionCount(); }), 0u);
    // Room again: a participant joins and stays past the time-out.
    Participant ann;
    ASSERT_TRUE(ann.Join(srv.port, 80, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ann.Change(1, "/still", "here", 0);
    Participant ben;
    ASSERT_TRUE(ben.Join(srv.port, 80, 8));
    EXPECT_EQ(ben.snapshot.count("/still"), 1u);
}

TEST(SessionLimits, TreeIsBoundedPerParticipantAndPerConference) {
    devserver::ServerOptions options;
    options.maxParticipantTreeBytes = 64 * 1024;
    options.maxTreeBytes = 128 * 1024;
    Server srv(options);
    const std::string chunk(16 * 1024, 'x');
    // Writes chunks until the server refuses one; the number taken. (16 KiB and a little each: three fit in a
    // participant's share, and 128 KiB of the conference take seven.)
    auto fill = [&](Participant& p, const std::string& dir) {
        for (int i = 0; i < 100; ++i) {
            p.Change(1, dir + "/" + std::to_string(i), chunk);
            Message refused = p.data->ReadOf({CHANGE_REFUSED}, 300);
            if (refused.type == CHANGE_REFUSED) {
                EXPECT_EQ(refused.result, kRefusedTreeFull);
                EXPECT_EQ(refused.record.action, 2) << "the refused resource is taken back";
                return i;
            }
        }
        return -1;
    };
    Participant ann, ben, cat;
    ASSERT_TRUE(ann.Join(srv.port, 90, 7));
    ASSERT_TRUE(ben.Join(srv.port, 90, 8));
    ASSERT_TRUE(cat.Join(srv.port, 90, 9));
    EXPECT_EQ(fill(ann, "/a"), 3) << "a participant's share";
    // Ann's share is full, but Ben still writes his own; then the conference is full for everyone.
    EXPECT_EQ(fill(ben, "/b"), 3);
    EXPECT_EQ(fill(cat, "/c"), 1) << "the conference's bound";
    // Growing someone else's shared resource counts against its owner.
    ben.Change(3, "/a/0", chunk, 0, 3, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(ben.data->ReadOf({CHANGE_REFUSED}).result, kRefusedTreeFull);
    // Space comes back with a destroy.
    ann.Change(2, "/a");
    ann.data->ReadOf({CHANGE_REFUSED}, 300);
    cat.Change(1, "/c/again", chunk);
    EXPECT_EQ(cat.data->ReadOf({CHANGE_REFUSED}, 300).type, 0);
    Participant dan;
    ASSERT_TRUE(dan.Join(srv.port, 90, 10));
    EXPECT_EQ(dan.snapshot.count("/c/again"), 1u);
    EXPECT_EQ(dan.snapshot.count("/a/0"), 0u);
}

// A joiner that does not read holds the server's memory to its relay bound, not to the tree's size; the
// changes made while its snapshot streams reach it in a consistent order.
TEST(SessionLimits, SnapshotsStreamUnderTheReaderBound) {
    devserver::ServerOptions options;
    options.maxSendQueue = 256 * 1024;
    Server srv(options);
    Participant ann;
    ASSERT_TRUE(ann.Join(srv.port, 95, 7));
    const int kItems = 12;
    for (int i = 0; i < kItems; ++i) ann.Change(1, "/img/" + std::to_string(i), std::string(kMaxPayload, 'a' + i));
    ASSERT_TRUE(ann.Sync());

    Participant slow;
    ASSERT_TRUE(slow.Join(srv.port, 95, 8, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t queued = srv.Run([&] { return srv.server.QueuedBytes(); });
    EXPECT_LT(queued, options.maxSendQueue / 2 + kMaxFrame) << "the snapshot is queued as the joiner reads";

    // Changes on both sides of the part already sent, then the joiner reads it all.
    ann.Change(1, "/img/0", "new0");
    ann.Change(1, "/img/11", "new11");
    ann.Change(2, "/img/5");
    ann.Change(1, "/img/12", "new12");
    ASSERT_TRUE(ann.Sync());
    Participant probe;  // the tree as the server has it now
    ASSERT_TRUE(probe.Join(srv.port, 95, 9));
    ASSERT_EQ(probe.snapshot.at("/img/12").payload, "new12");
    Tree seen;
    uint32_t items = 0;
    for (;;) {
        Message m = slow.data->ReadOf({SNAPSHOT_ITEM, SNAPSHOT_END, CHANGE}, 10000);
        ASSERT_NE(m.type, 0);
        if (m.type == SNAPSHOT_END) {
            EXPECT_EQ(m.count, items);
            break;
        }
        items += m.type == SNAPSHOT_ITEM;
        seen.Apply(m.record);
    }
    for (Message m = slow.Next(500); m.type != 0; m = slow.Next(500)) seen.Apply(m.record);
    std::map<std::string, std::string> got, expected;
    seen.ForEachNode([&](const std::string& path, const TreeNode& n) { got[path] = n.value; });
    for (auto& [path, r] : probe.snapshot) expected[path] = r.payload;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the joiner's tree differs from the server's";
}

namespace {
double ThreadCpuSeconds(std::thread& t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
size_t OpenDescriptors() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}
}  // namespace

TEST(SessionLimits, AcceptBacksOffAtTheDescriptorLimit) {
#if defined(BRELIN_SANITIZED)
    // The sanitizers' runtimes open descriptors of their own (a pipe to probe memory, for one): with none
    // left in the process they report errors of their own making.
    GTEST_SKIP() << "needs a process without a sanitizer runtime";
#endif
    CRtLogCapture log(RT_LOG_INFO);
    Server srv;
    // Connections wait in the backlog while the server's loop is held; then no descriptor is left to take them.
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    asio::post(srv.io, [held] { held.wait(); });
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<Raw>(srv.port));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = OpenDescriptors() + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;  // the free numbers below the limit
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    const double before = ThreadCpuSeconds(srv.thread);
    hold.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double spent = ThreadCpuSeconds(srv.thread) - before;
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_LT(spent, 0.3) << "the accept loop spins";
    EXPECT_EQ(log.count("accept failed"), 1);
    // Descriptors again: the waiting connections are taken and served.
    ASSERT_TRUE(waiting[0]->Send(JoinReq(99, 1)));
    EXPECT_EQ(waiting[0]->Read().type, JOIN_RSP);
    EXPECT_EQ(log.count("accepting connections again"), 1);
}

namespace {

// An invited server that answers every request it sees under "/rec/req" in "/rec/resp".
class AnsweringServer : public devserver::IInvitedServer {
public:
    uint32_t OnInvite(uint64_t, uint8_t) override { return 0; }
    void SetAccess(devserver::IConferenceAccess* a) override { access = a; }
    void OnTreeChange(uint64_t conf, uint8_t type, const Record& r) override {
        seen.push_back(r.path);
        if (r.path != "/rec/req" || !access) return;
        Record answer;
        answer.dataType = 3;
        answer.action = 1;
        answer.path = "/rec/resp";
        answer.payload = "answer to " + r.payload;
        results.push_back(access->ServerWrite(conf, type, answer));
    }
    devserver::IConferenceAccess* access = nullptr;
    std::vector<std::string> seen;
    std::vector<uint32_t> results;
};

}  // namespace

// Only the attached server answers in "/rec/resp" and "/live/resp"; participants cannot take its identity.
TEST(SessionAttack, OnlyTheAttachedServerWritesItsAnswers) {
    CRtLogCapture log(RT_LOG_INFO);
    Server srv;
    auto recorder = std::make_shared<AnsweringServer>();
    srv.Run([&] { srv.server.SetInvitedServer(7, recorder); });
    Participant ann, mal, fake;
    ASSERT_TRUE(ann.Join(srv.port, kConf, 7));
    ann.Change(1, "/rec/req", "start");
    ASSERT_TRUE(ann.Sync());
    EXPECT_EQ(srv.Run([&] { return recorder->seen.size(); }), 0u);  // not attached yet: it hears nothing
    Message invite;
    invite.type = INVITE;
    invite.serverType = 7;
    ann.cmd->Send(invite);
    Message rsp = ann.cmd->ReadOf({INVITE_RSP});
    EXPECT_EQ(rsp.result, 0u);
    // Attached, the server is given the tree as it stands and answers as itself.
    Message answer = ann.Next();
    EXPECT_EQ(answer.type, CHANGE);
    EXPECT_EQ(answer.record.path, "/rec/resp");
    EXPECT_EQ(answer.record.payload, "answer to start");
    EXPECT_EQ(answer.record.uid, devserver::ServerUid(7));
    ASSERT_TRUE(mal.Join(srv.port, kConf, 9));
    EXPECT_EQ(mal.snapshot.at("/rec/resp").uid, devserver::ServerUid(7));

    struct Attack {
        const char* what;
        uint8_t action;
        std::string path;
        uint8_t dataType;
        std::vector<std::string> restored;  // what the attacker gets back; empty: a destroy of the path
    };
    const Attack attacks[] = {
        {"update of the recording answer", 3, "/rec/resp", 3, {"/rec/resp"}},
        {"destroy of the recording answer", 2, "/rec/resp", 3, {"/rec/resp"}},
        {"destroy of the recording folder", 2, "/rec", 1, {"/rec", "/rec/req", "/rec/resp"}},
        {"a live answer of its own", 1, "/live/resp", 3, {}},
        {"below the live answer", 1, "/live/resp/x", 3, {}},
    };
    for (const auto& a : attacks) {
        mal.Change(a.action, a.path, "EVIL", 0, a.dataType);
        if (a.restored.empty()) {
            Message m = mal.Next();
            EXPECT_EQ(m.type, CHANGE_REFUSED) << a.what;
            EXPECT_EQ(m.result, kRefusedNotOwner) << a.what;
            EXPECT_EQ(m.record.action, 2) << a.what;
        }
        for (const auto& path : a.restored) {
            Message m = mal.Next();
            EXPECT_EQ(m.type, CHANGE_REFUSED) << a.what;
            EXPECT_EQ(m.result, kRefusedNotOwner) << a.what;
            EXPECT_EQ(m.record.path, path) << a.what;
        }
    }
    EXPECT_GE(log.count("only the attached server answers there"), 4);
    EXPECT_EQ(ann.Next(300).type, 0);  // Ann saw none of it
    // The request itself stays open to participants, and the server hears it.
    mal.Change(3, "/rec/req", "stop");
    EXPECT_EQ(ann.Next().record.path, "/rec/req");
    EXPECT_EQ(ann.Next().record.payload, "answer to stop");
    EXPECT_EQ(srv.Run([&] { return recorder->results; }), (std::vector<uint32_t>{0, 0}));
    // Nobody joins with a server's identity.
    EXPECT_FALSE(fake.Join(srv.port, kConf, devserver::ServerUid(7)));
    EXPECT_FALSE(fake.Join(srv.port, kConf, devserver::kServerUidBase));
}

namespace {

// A conference server whose meetings' state is kept in `folder` (as the devserver wires it, every
// conference taken for a meeting's): made anew on the same folder, it is the devserver started again.
struct KeepingServer {
    explicit KeepingServer(const std::string& folder, devserver::ServerOptions options = {},
                           devserver::CMeetingStateStore::Limits limits = devserver::CMeetingStateStore::Limits())
        : state(std::make_shared<devserver::CMeetingStateStore>(folder, std::move(limits))),
          srv(Wire(options, state)) {}
    static devserver::ServerOptions Wire(devserver::ServerOptions o,
                                         const std::shared_ptr<devserver::CMeetingStateStore>& state) {
        o.keep = [state](uint64_t conf, const Record& r) { state->Change(conf, r); };
        o.restore = [state](uint64_t conf) { return state->Load(conf); };
        o.ended = [state](uint64_t conf) { state->Release(conf); };
        return o;
    }
    std::shared_ptr<devserver::CMeetingStateStore> state;
    Server srv;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string TempFolder(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace

// What a meeting's participants write, and what its conference starts with when it is made anew on the same
// data folder: the meeting's state records as they were last written, and nothing that lives per session,
// that the state does not hold or that is larger than a record. A closed meeting's state is gone.
TEST(MeetingState, TheMeetingsRecordsOutliveTheServerAndGoWithTheMeeting) {
    CRtLogCapture log(RT_LOG_INFO);
    const std::string base = TempFolder("meeting-state-"), folder = base + "/not/made/yet";
    struct Write {
        const char* what;
        uint8_t action;
        std::string path, payload;
        uint8_t attrib = 0, dataType = 3;
    };
    const Write writes[] = {
        {"the host", 1, "/Mtg/Host", "H7"},
        {"a lock screen set", 1, "/Mtg/LockScreen", "locked"},
        {"and lifted", 3, "/Mtg/LockScreen", "unlocked", 0x20},
        {"a layout", 3, "/Mtg/MtgSyncLayout", "grid"},
        {"and appended to", 3, "/Mtg/MtgSyncLayout", "+6", 0, 3},
        {"a call roll opened", 1, "/Mtg/CallRoll", "open", 0x20},
        {"and stopped", 2, "/Mtg/CallRoll", "stop", 0x20},
        {"a permission", 1, "/Mtg/MtgAntPermission/ss", "ss"},
        {"its folder destroyed", 2, "/Mtg/MtgAntPermission", ""},
        {"a permission again", 1, "/Mtg/MtgAntPermission/wb", "wb"},
        {"the whiteboard shown", 1, "/Mtg/MtgSyncInfo", "board"},
        {"a path of no record", 1, "/Mtg/Junk", "junk"},
        {"a record bound to its writer's session", 1, "/Mtg/ChatPermission", "chat", 0x02},
        {"a roster entry", 1, "/roster/7", "Hanna", 0x02},
        {"a whiteboard", 1, "/wb/1", "strokes"},
        {"a sorted list past a record's size", 1, "/Mtg/MtgSortedUserlist", std::string(40000, 'x')},
    };
    const std::map<std::string, std::string> kept{{"/Mtg/Host", "H7"},
                                                  {"/Mtg/LockScreen", "unlocked"},
                                                  {"/Mtg/MtgSyncLayout", "grid+6"},
                                                  {"/Mtg/MtgAntPermission/wb", "wb"}};
    {
        KeepingServer first(folder);
        ASSERT_TRUE(first.state->Persistent());
        Participant host;
        ASSERT_TRUE(host.Join(first.srv.port, kConf, 7));
        for (const auto& w : writes) {
            // An update without dw2 set appends at dw: the whole value as it stands is kept.
            const bool append = std::string(w.what) == "and appended to";
            host.Change(w.action, w.path, w.payload, w.attrib, w.dataType, append ? 4 : 0,
                        append ? 0xFFFFFFFFu : 0);
        }
        ASSERT_TRUE(host.Sync());
        EXPECT_GT(first.srv.Run([&] { return first.state->BytesOf(kConf); }), 0u);
        EXPECT_EQ(first.srv.Run([&] { return first.state->BytesAtRest(); }), 0u);  // the conference holds them
    }
    // The devserver again (the host still away): a guest finds the meeting's state, nothing else of it.
    KeepingServer second(folder);
    EXPECT_GT(second.srv.Run([&] { return second.state->BytesAtRest(); }), 0u);
    Participant guest;
    ASSERT_TRUE(guest.Join(second.srv.port, kConf, 8));
    std::map<std::string, std::string> found;
    for (const auto& [path, r] : guest.snapshot)
        if (!r.payload.empty()) found[path] = r.payload;
    EXPECT_EQ(found, kept);
    EXPECT_EQ(guest.snapshot.at("/Mtg/Host").uid, 7u);  // its owner as before, bound to no session
    EXPECT_EQ(guest.snapshot.at("/Mtg/LockScreen").attrib, 0x20);
    EXPECT_TRUE(log.has("/Mtg/MtgSortedUserlist of conference 4242 is not kept: 40000 bytes"));
    EXPECT_EQ(second.srv.Run([&] { return second.state->BytesAtRest(); }), 0u);
    guest.Leave();
    // Reclaimed when everybody left: at rest again, and taken back by the next conference.
    ASSERT_TRUE(WaitUntil([&] { return second.srv.Run([&] { return second.srv.server.ConferenceCount(); }) == 0; }));
    EXPECT_EQ(second.srv.Run([&] { return second.state->BytesAtRest(); }), second.state->BytesOf(kConf));
    Participant back;
    ASSERT_TRUE(back.Join(second.srv.port, kConf, 8));
    EXPECT_EQ(back.snapshot.count("/Mtg/Host"), 1u);
    // The meeting closes: its state goes, from the file too.
    second.srv.Run([&] {
        second.srv.server.CloseConference(kConf, 0);
        second.state->Forget(kConf);
    });
    EXPECT_EQ(second.state->BytesOf(kConf), 0u);
    second.state->WaitWritten();
    devserver::CMeetingStateStore third(folder);
    EXPECT_EQ(third.BytesOf(kConf), 0u);
    EXPECT_TRUE(third.Load(kConf).empty());
    std::filesystem::remove_all(base);
}

// A damaged state file is set aside with a clear line and a new one started; a damaged record is left out
// with a line while the others come back; a kept record that would pass the tree's bounds is not taken back;
// and what is kept at rest does not count against the live trees' total.
TEST(MeetingState, DamageAndBoundsOfTheKeptState) {
    CRtLogCapture log(RT_LOG_INFO);
    const std::string folder = TempFolder("meeting-state-bad-");
    {
        FILE* f = std::fopen((folder + "/meeting-state.db").c_str(), "wb");
        ASSERT_TRUE(f);
        const std::string junk(8192, 'Z');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    {
        devserver::CMeetingStateStore store(folder);
        EXPECT_TRUE(store.Persistent());
        EXPECT_TRUE(log.has("meeting-state.db is damaged"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/meeting-state.db.damaged"));
        Record r;
        r.action = 1;
        r.dataType = 3;
        r.uid = 7;
        for (const char* path : {"/Mtg/Host", "/Mtg/Syncer"}) {
            r.path = path;
            r.payload = path;
            store.Change(kConf, r);
        }
        r.path = "/Mtg/GlobalOption";
        r.payload = std::string(20000, 'g');
        store.Change(kConf, r);
        r.path = "/Mtg/MtgSynchr";
        r.payload = std::string(6000, 's');
        store.Change(kConf + 1, r);
    }
    // One record damaged in the file: a limiter's data type at the host's path.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/meeting-state.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET data_type = 11 WHERE path = '/Mtg/Host'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    devserver::ServerOptions small;
    small.maxParticipantTreeBytes = 8 * 1024;  // the global option fits neither in its owner's share
    small.maxTotalTreeBytes = 10 * 1024;       // nor in the server's total
    KeepingServer srv(folder, small);
    EXPECT_GT(srv.srv.Run([&] { return srv.state->BytesAtRest(); }), 26000u);
    Participant guest;
    ASSERT_TRUE(guest.Join(srv.srv.port, kConf, 8));
    EXPECT_EQ(guest.snapshot.count("/Mtg/Syncer"), 1u);
    EXPECT_EQ(guest.snapshot.count("/Mtg/Host"), 0u);
    EXPECT_EQ(guest.snapshot.count("/Mtg/GlobalOption"), 0u);
    EXPECT_TRUE(log.has("at \"/Mtg/Host\" is damaged (data type 11): not taken back, the others are"));
    EXPECT_TRUE(log.has("does not take back the kept /Mtg/GlobalOption: "));
    // The other meeting's kept state is at rest, bounded apart from the trees: a write that fits in the guest's
    // share and beside the live trees is taken, however much is at rest; one past the live trees' total is not.
    EXPECT_EQ(srv.srv.Run([&] { return srv.state->BytesAtRest(); }), srv.state->BytesOf(kConf + 1));
    guest.Change(1, "/big", std::string(7000, 'b'), 0x20);  // (told back to its writer)
    Message m = guest.Next();
    EXPECT_EQ(m.type, CHANGE);
    EXPECT_EQ(m.record.path, "/big");
    guest.Change(1, "/more", std::string(4000, 'b'));
    m = guest.Next();
    EXPECT_EQ(m.type, CHANGE_REFUSED);
    EXPECT_EQ(m.result, kRefusedTreeFull);
    EXPECT_TRUE(log.has("bytes together, the server's bound"));
    std::filesystem::remove_all(folder);
}

// Meetings made and left, each keeping a large record: what they keep at rest stays within a bound of its
// own (the meetings left longest ago are forgotten, with a line), across a restart too, and never makes a
// live conference refuse a change that fits beside the live trees.
TEST(MeetingState, MeetingsMadeAndLeftNeverFillTheLiveTrees) {
    CRtLogCapture log(RT_LOG_INFO);
    const std::string folder = TempFolder("meeting-state-rest-");
    auto clock = std::make_shared<std::atomic<int64_t>>(1000000);
    devserver::CMeetingStateStore::Limits limits;
    limits.maxBytesAtRest = 64 * 1024;
    limits.now = [clock] { return clock->load(); };
    devserver::ServerOptions small;
    small.maxTotalTreeBytes = 64 * 1024;  // the live trees together
    const std::string layout(20000, 'L');
    constexpr uint64_t kMeetings = 12;  // 240 KB at rest if nothing went
    const auto liveChangeIsTaken = [](Server& srv, uint64_t conf) {
        Participant p;
        if (!p.Join(srv.port, conf, 8)) return false;
        p.Change(1, "/big", std::string(40000, 'b'), 0x20);  // (told back to its writer)
        const Message m = p.Next();
        return m.type == CHANGE && m.record.path == "/big";
    };
    {
        KeepingServer srv(folder, small, limits);
        for (uint64_t i = 1; i <= kMeetings; ++i) {
            Participant host;
            ASSERT_TRUE(host.Join(srv.srv.port, kConf + i, 7));
            host.Change(1, "/Mtg/MtgSyncLayout", layout + std::to_string(i));
            ASSERT_TRUE(host.Sync());
            host.Leave();
            ASSERT_TRUE(WaitUntil([&] { return srv.srv.Run([&] { return srv.srv.server.ConferenceCount(); }) == 0; }));
            clock->fetch_add(60);
        }
        EXPECT_LE(srv.srv.Run([&] { return srv.state->BytesAtRest(); }), limits.maxBytesAtRest);
        EXPECT_TRUE(log.has("was left longest ago of the meetings at rest, which hold more than 65536 bytes"));
        EXPECT_TRUE(liveChangeIsTaken(srv.srv, kConf));
    }
    KeepingServer again(folder, small, limits);
    EXPECT_LE(again.srv.Run([&] { return again.state->BytesAtRest(); }), limits.maxBytesAtRest);
    EXPECT_TRUE(liveChangeIsTaken(again.srv, kConf));
    // The meeting left last comes back as it was; the first one left is forgotten.
    Participant last, first;
    ASSERT_TRUE(last.Join(again.srv.port, kConf + kMeetings, 9));
    ASSERT_EQ(last.snapshot.count("/Mtg/MtgSyncLayout"), 1u);
    EXPECT_EQ(last.snapshot.at("/Mtg/MtgSyncLayout").payload, layout + std::to_string(kMeetings));
    ASSERT_TRUE(first.Join(again.srv.port, kConf + 1, 9));
    EXPECT_EQ(first.snapshot.count("/Mtg/MtgSyncLayout"), 0u);
    std::filesystem::remove_all(folder);
}

// A meeting nobody has been in for a day is forgotten: the day counts from when its last participant left
// (kept across a restart), and for a meeting somebody was in when the server went, from the start again.
TEST(MeetingState, AMeetingNobodyHasBeenInForADayIsForgotten) {
    constexpr int64_t kDay = 24 * 3600;
    enum Op { kEnter, kWrite, kLeave, kPass, kRestart };
    struct Case {
        const char* what;
        std::vector<std::pair<Op, int64_t>> steps;
        bool kept;
    };
    const Case cases[] = {
        {"left, a day less a second later", {{kEnter, 0}, {kWrite, 0}, {kLeave, 0}, {kPass, kDay - 1}}, true},
        {"left, a day later", {{kEnter, 0}, {kWrite, 0}, {kLeave, 0}, {kPass, kDay}}, false},
        {"in it for two days, then left", {{kEnter, 0}, {kWrite, 0}, {kPass, 2 * kDay}, {kLeave, 0}}, true},
        {"in it for two days, then left a day ago",
         {{kEnter, 0}, {kWrite, 0}, {kPass, 2 * kDay}, {kLeave, 0}, {kPass, kDay}},
         false},
        {"left, entered again before the day was over, left again",
         {{kEnter, 0}, {kWrite, 0}, {kLeave, 0}, {kPass, kDay - 1}, {kEnter, 0}, {kLeave, 0}, {kPass, kDay - 1}},
         true},
        {"left, a restart half a day later, a day after leaving",
         {{kEnter, 0}, {kWrite, 0}, {kLeave, 0}, {kPass, kDay / 2}, {kRestart, 0}, {kPass, kDay / 2}},
         false},
        {"left, a restart half a day later, a second less than a day after leaving",
         {{kEnter, 0}, {kWrite, 0}, {kLeave, 0}, {kPass, kDay / 2}, {kRestart, 0}, {kPass, kDay / 2 - 1}},
         true},
        {"somebody in it when the server went two days on, a day less a second after the start",
         {{kEnter, 0}, {kWrite, 0}, {kPass, 2 * kDay}, {kRestart, 0}, {kPass, kDay - 1}},
         true},
        {"somebody in it when the server went two days on, a day after the start",
         {{kEnter, 0}, {kWrite, 0}, {kPass, 2 * kDay}, {kRestart, 0}, {kPass, kDay}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = TempFolder("meeting-state-day-");
        int64_t now = 1000000;
        devserver::CMeetingStateStore::Limits limits;
        limits.now = [&now] { return now; };
        auto store = std::make_unique<devserver::CMeetingStateStore>(folder, limits);
        Record r;
        r.action = 1;
        r.dataType = 3;
        r.uid = 7;
        r.path = "/Mtg/MtgSyncLayout";
        r.payload = "grid of six";
        for (const auto& [op, seconds] : c.steps) {
            switch (op) {
            case kEnter: store->Load(kConf); break;
            case kWrite: store->Change(kConf, r); break;
            case kLeave: store->Release(kConf); break;
            case kPass: now += seconds; break;
            case kRestart:
                store.reset();
                store = std::make_unique<devserver::CMeetingStateStore>(folder, limits);
                break;
            }
        }
        // What the meeting's conference made anew now starts with, and what the file holds.
        const std::vector<Record> found = store->Load(kConf);
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(found[0].payload, "grid of six");
        }
        store.reset();
        EXPECT_EQ(devserver::CMeetingStateStore(folder, limits).BytesOf(kConf) > 0, c.kept);
        std::filesystem::remove_all(folder);
    }
}
