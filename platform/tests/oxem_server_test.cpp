// The conference server alone against bad input, and its close reasons.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "DevServerProcess.h"
#include "OxemTestSupport.h"
#include "oxem/OxemWire.h"
#include "session/ConferenceServer.h"

#include <functional>
#include <map>
#include <set>

using namespace oxemtest;
using asio::ip::tcp;
using devserver::testing::DevServerProcess;

namespace {

// Sends raw bytes on a fresh connection and reports whether the server closed it within the wait.
bool ServerClosesAfter(int port, const std::string& bytes, bool halfWay = false) {
    asio::io_context io;
    tcp::socket s(io);
    std::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    if (ec) return false;
    asio::write(s, asio::buffer(bytes), ec);
    if (halfWay) {
        s.close(ec);  // dropped mid-frame
        return true;
    }
    timeval tv{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    for (;;) {
        size_t n = s.read_some(asio::buffer(&c, 1), ec);
        if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
        (void)n;
    }
}

std::string Frame(uint32_t len, const std::string& rest) {
    std::string f(4, '\0');
    for (int i = 0; i < 4; ++i) f[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    return f + rest;
}

}  // namespace

TEST(OxemServer, BadFramesCloseThatConnectionOnly) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("session");
    InProcess lib;
    uint64_t h = lib.Join(port, 21, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    Peer b;
    ASSERT_EQ(b.Join(port, 21, 2), 0);

    oxemwire::Message change;
    change.type = oxemwire::CHANGE;
    change.record.path = "/x";
    change.record.action = 1;
    std::string valid = oxemwire::Encode(change, false);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"unknown type", Frame(2, std::string("\x01\x63", 2))},
        {"bad version", Frame(2, std::string("\x07\x01", 2))},
        {"length below the header", Frame(1, "x")},
        {"longer than the bound", Frame(oxemwire::kMaxFrame + 1, std::string(64, 'a'))},
        {"body cut short", Frame(6, std::string("\x01\x01\x00\x00\x00\x00", 6))},
        {"change before joining", valid},
    };
    for (const auto& c : cases) EXPECT_TRUE(ServerClosesAfter(port, c.bytes)) << c.what;
    EXPECT_TRUE(ServerClosesAfter(port, Frame(1000, "\x01\x01 partial"), true));

    // The participants lose nothing.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/still/here", "yes"), 0);
    EXPECT_EQ(Data(b.lines.WaitFor(Update("/still/here", 1))), "yes");
    ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/b"}, {"data", "ok"}}), 0);
    EXPECT_FALSE(lib.lines.WaitFor(Update("/b", 1)).is_null());
    Peer c;
    EXPECT_EQ(c.Join(port, 21, 3), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(OxemServer, KilledParticipantIsRemovedAndOthersGoOn) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("session");
    InProcess lib;
    uint64_t h = lib.Join(port, 22, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    {
        Peer b;
        ASSERT_EQ(b.Join(port, 22, 2), 0);
        ASSERT_EQ(b.Call({{"op", "modify"}, {"path", "/roster/2"}, {"data", "b"}}), 0);
        ASSERT_FALSE(lib.lines.WaitFor(Update("/roster/2", 1)).is_null());
        b.Kill(SIGKILL);
    }
    // Its resources stay; messages to it are dropped; the conference goes on.
    CRtMessageBlockPtr block(CRtMessageBlock::FromString("anyone?"));
    EXPECT_EQ(lib.Run([&] { return oxem_send_to_peer(h, 2, block.get()); }), 0);
    Peer c;
    ASSERT_EQ(c.Join(port, 22, 3), 0);
    EXPECT_FALSE(c.lines.WaitFor(Update("/roster/2", 1)).is_null());
    ASSERT_EQ(lib.Modify(h, 3, 1, "/after", "1"), 0);
    EXPECT_FALSE(c.lines.WaitFor(Update("/after", 1)).is_null());
}

class InProcessServer {
public:
    explicit InProcessServer(devserver::ServerOptions options = {}) : server(io, options) {
        std::string err;
        port = server.Listen("127.0.0.1", 0, err);
        thread = std::thread([this] { io.run(); });
    }
    ~InProcessServer() {
        Run([this] { server.Close(); });
        io.stop();
        thread.join();
    }
    template <class F>
    void Run(F fn) {
        std::promise<void> done;
        asio::post(io, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }
    asio::io_context io;
    devserver::CConferenceServer server;
    std::thread thread;
    int port = -1;
};

TEST(OxemServer, CloseReasonsReachTheParticipants) {
    InProcessServer srv;
    ASSERT_GT(srv.port, 0);
    InProcess lib;
    lib.Join(srv.port, 30, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    Peer b;
    ASSERT_EQ(b.Join(srv.port, 30, 2), 0);

    bool removed = false;
    srv.Run([&] { removed = srv.server.RemoveParticipant(30, 2); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(b.lines.WaitFor(Msg(2)).value("p1", -1), 203);

    bool closed = false;
    srv.Run([&] { closed = srv.server.CloseConference(30, 40024); });
    EXPECT_TRUE(closed);
    EXPECT_EQ(lib.lines.WaitFor(Msg(2)).value("p1", -1), 40024);
    size_t confs = 1;
    srv.Run([&] { confs = srv.server.ConferenceCount(); });
    EXPECT_EQ(confs, 0u);
}

TEST(OxemServer, SessionTokensCannotBeTold) {
    InProcessServer srv;
    auto token = [&](uint64_t uid) -> uint64_t {
        asio::io_context io;
        tcp::socket s(io);
        std::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(srv.port)}, ec);
        oxemwire::Message join;
        join.type = oxemwire::JOIN_REQ;
        join.confId = 35;
        join.uid = uid;
        asio::write(s, asio::buffer(oxemwire::Encode(join, false)), ec);
        uint8_t len[4] = {};
        asio::read(s, asio::buffer(len), ec);
        std::string body(len[0] | len[1] << 8, '\0');
        asio::read(s, asio::buffer(body), ec);
        oxemwire::Message rsp;
        return !ec && oxemwire::Decode(body, true, rsp) && rsp.type == oxemwire::JOIN_RSP ? rsp.token : 0;
    };
    const uint64_t first = token(1), second = token(2);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // A joiner must not be able to open the transports of the one who joins after it.
    EXPECT_NE(second, first + 1);
    EXPECT_NE(second, first - 1);
}

TEST(OxemServer, ParticipantsOverTheRelayBoundAreRemovedWithTheirOwnResources) {
    devserver::ServerOptions options;
    options.maxSendQueue = 16 * 1024;  // dropped at once past four times that
    InProcessServer srv(options);
    InProcess lib;
    uint64_t h = lib.Join(srv.port, 34, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    Peer b, c;
    ASSERT_EQ(b.Join(srv.port, 34, 2), 0);
    ASSERT_EQ(c.Join(srv.port, 34, 3), 0);
    ASSERT_EQ(b.Call({{"op", "modify"}, {"attrib", 2}, {"path", "/roster/2"}, {"data", "b"}}), 0);
    ASSERT_EQ(c.Call({{"op", "modify"}, {"attrib", 2}, {"path", "/roster/3"}, {"data", "c"}}), 0);
    ASSERT_FALSE(lib.lines.WaitFor(Update("/roster/2", 1)).is_null());
    ASSERT_FALSE(lib.lines.WaitFor(Update("/roster/3", 1)).is_null());

    // One change larger than any relay queue may hold: both others are removed, each with its own entries.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/big", std::string(128 * 1024, 'x')), 0);
    EXPECT_FALSE(lib.lines.WaitFor(Update("/roster/2", 2)).is_null());
    EXPECT_FALSE(lib.lines.WaitFor(Update("/roster/3", 2)).is_null());
    size_t members = 0;
    srv.Run([&] { members = srv.server.ParticipantCount(34); });
    EXPECT_EQ(members, 1u);
}

namespace {
class FakeRecorder : public devserver::IInvitedServer {
public:
    uint32_t OnInvite(uint64_t confId, uint8_t type) override {
        invited = confId * 100 + type;
        return answer;
    }
    void OnConferenceEnd(uint64_t confId) override { ended = confId; }
    uint32_t answer = 0;
    uint64_t invited = 0, ended = 0;
};
}  // namespace

TEST(OxemServer, InvitedServersPlugInAndConferencesAreReclaimed) {
    InProcessServer srv;
    auto recorder = std::make_shared<FakeRecorder>();
    srv.Run([&] { srv.server.SetInvitedServer(7, recorder); });
    InProcess lib;
    uint64_t h = lib.Join(srv.port, 31, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);

    ASSERT_EQ(lib.Run([&] { return oxem_invite_server(h, 7); }), 0);
    EXPECT_EQ(lib.lines.WaitFor(Msg(10)).value("p1", -1), 0);
    std::set<uint8_t> attached;
    srv.Run([&] { attached = srv.server.AttachedServers(31); });
    EXPECT_EQ(attached, (std::set<uint8_t>{7}));
    EXPECT_EQ(recorder->invited, 3107u);

    srv.Run([&] { recorder->answer = 42; });
    ASSERT_EQ(lib.Run([&] { return oxem_invite_server(h, 7); }), 0);
    json refused = lib.lines.WaitFor(Msg(10));
    EXPECT_EQ(refused.value("p1", -1), 42);
    EXPECT_EQ(refused["updates"][0]["dw2"], 42);

    // The last participant leaves: the conference is reclaimed and the invited server told.
    ASSERT_EQ(lib.Run([&] { return oxem_conf_leave(h, 0); }), 0);
    EXPECT_EQ(lib.lines.WaitFor(Msg(2)).value("p1", -1), 0);
    size_t confs = 1;
    uint64_t ended = 0;
    srv.Run([&] {
        confs = srv.server.ConferenceCount();
        ended = recorder->ended;
    });
    EXPECT_EQ(confs, 0u);
    EXPECT_EQ(ended, 31u);
}

TEST(OxemServer, UnansweredLeaveEndsWithTheCloseTimeout) {
    InProcessServer srv;
    InProcess lib;
    uint64_t h = lib.Join(srv.port, 32, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    // Hold the server's loop so the delete-conference request gets no answer.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    asio::post(srv.io, [released] { released.wait(); });
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(lib.Run([&] { return oxem_conf_leave(h, 0); }), 0);
    json left = lib.lines.WaitFor(Msg(2), 15000);
    auto waited = std::chrono::steady_clock::now() - start;
    release.set_value();
    EXPECT_EQ(left.value("p1", -1), 117);
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
}

TEST(OxemServer, SnapshotLargerThanTheRelayBoundReachesTheJoiner) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("session");
    InProcess lib;
    uint64_t h = lib.Join(port, 33, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    const int kItems = 12;  // 12 MiB: more than the 8 MiB a relay queue may hold
    for (int i = 0; i < kItems; ++i) {
        int rc = -1;
        for (int tries = 0; tries < 500 && rc != 0; ++tries) {
            rc = lib.Modify(h, 3, 1, "/img/" + std::to_string(i), std::string(oxemwire::kMaxPayload, 'i'));
            if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(rc, 0) << i;
    }
    // A change the server returns to its writer comes back after everything written before it: then the
    // whole upload is in the tree and reaches the joiner as its snapshot, not as relays over the bound.
    int rc = -1;
    for (int tries = 0; tries < 500 && rc != 0; ++tries) {
        rc = lib.Modify(h, 3, 1, "/img/done", "d", 0x20);
        if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(lib.lines.WaitFor(Update("/img/done", 1), 30000).is_null());
    Peer b;
    ASSERT_EQ(b.Join(port, 33, 2, 30000), 0);  // the join is told after the 12 MiB snapshot
    // The snapshot comes in path order ("/img/10" before "/img/2"): wait for all, then look at each.
    auto whole = [](const json& j) {
        if (j.value("msg", -1) != 3) return false;
        for (auto& u : j["updates"])
            if (u["path"] == "/img/done") return true;
        return false;
    };
    ASSERT_FALSE(b.lines.WaitFor(whole, 30000).is_null());  // 12 MiB: slow on a busy machine
    for (int i = 0; i < kItems; ++i) {
        const std::string path = "/img/" + std::to_string(i);
        size_t found = 0;
        for (auto& j : b.lines.All()) {
            if (j.value("msg", -1) != 3) continue;
            for (auto& u : j["updates"])
                if (u["path"] == path && u["action"] == 1 && u["len"] == oxemwire::kMaxPayload) ++found;
        }
        EXPECT_EQ(found, 1u) << path;
    }
}

// A participant's library that writes another's entry has applied it at once; the server's refusal puts its
// copy back, and its callbacks see the entry as it is.
TEST(OxemServer, RefusedChangeIsTakenBackByTheWriter) {
    InProcessServer srv;
    Peer ann;
    ASSERT_EQ(ann.Join(srv.port, 36, 7), 0);
    ASSERT_EQ(ann.Call({{"op", "modify"}, {"attrib", 2}, {"path", "/roster/7"}, {"data", "Ann"}}), 0);
    InProcess lib;
    uint64_t h = lib.Join(srv.port, 36, 9);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    ASSERT_FALSE(lib.lines.WaitFor(Update("/roster/7", 1)).is_null());

    ASSERT_EQ(lib.Modify(h, 3, 1, "/roster/7", "EVIL-Ann", 2), 0);
    EXPECT_EQ(Data(lib.lines.WaitFor(Update("/roster/7", 1))), "EVIL-Ann") << "the writer's own echo";
    json back = lib.lines.WaitFor(Update("/roster/7", 1));
    ASSERT_FALSE(back.is_null());
    EXPECT_EQ(Data(back), "Ann");
    EXPECT_EQ(back["updates"][0]["uid"], 7);

    ASSERT_EQ(lib.Modify(h, 3, 1, "/roster/100", "Ghost", 2), 0);
    EXPECT_FALSE(lib.lines.WaitFor(Update("/roster/100", 2)).is_null());
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/roster/100"); }), 10011);

    ASSERT_EQ(lib.Modify(h, 3, 2, "/roster/7"), 0);
    EXPECT_EQ(Data(lib.lines.WaitFor(Update("/roster/7", 1))), "Ann");
    EXPECT_EQ(lib.Run([&] { return oxem_conf_check_path(h, "/roster/7"); }), 0);

    // Ann saw none of it; a change everyone may make still reaches her.
    ASSERT_EQ(lib.Modify(h, 3, 1, "/wb/1", "stroke"), 0);
    ASSERT_FALSE(ann.lines.WaitFor(Update("/wb/1", 1)).is_null());
    EXPECT_EQ(ann.lines.Count(Update("/roster/7", 1)), 1u);
    EXPECT_EQ(ann.lines.Count(Update("/roster/100", 1)), 0u);
    EXPECT_EQ(ann.lines.Count(Update("/roster/7", 2)), 0u);
}

namespace {

using namespace oxemwire;

// A participant speaking the wire protocol on blocking sockets, to write bursts and read frames exactly.
class RawParticipant {
public:
    // `rcvbuf` > 0: a small receive window, so a participant that stops reading backs up the server soon.
    // `snapshot`: gets the snapshot's items.
    // `onFirstItem`: called once the first snapshot item has been read.
    bool Join(int port, uint64_t conf, uint64_t uid, int rcvbuf = 0, std::vector<Message>* snapshot = nullptr,
              const std::function<void()>& onFirstItem = nullptr) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
        tcp::socket session(m_io);
        std::error_code ec;
        session.connect(ep, ec);
        if (ec) return false;
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        asio::write(session, asio::buffer(Encode(req, false)), ec);
        Message rsp;
        if (!Read(session, rsp) || rsp.type != JOIN_RSP || rsp.result != 0) return false;
        for (auto* s : {&cmd, &data}) {
            s->open(tcp::v4());
            if (rcvbuf > 0) s->set_option(asio::socket_base::receive_buffer_size(rcvbuf));
            s->connect(ep, ec);
            if (ec) return false;
            timeval tv{10, 0};
            setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Message open;
            open.type = OPEN;
            open.token = rsp.token;
            open.kind = s == &cmd ? kCommand : kData;
            asio::write(*s, asio::buffer(Encode(open, false)), ec);
            Message ok;
            if (!Read(*s, ok) || ok.result != 0) return false;
        }
        Message m;
        for (bool first = true; Read(data, m); first = false) {
            if (m.type == SNAPSHOT_END) return true;
            if (snapshot) snapshot->push_back(m);
            if (first && onFirstItem) onFirstItem();
        }
        return false;
    }
    // The next whole frame, read in pieces of the given size (a frame split across many reads). false at
    // the end of the stream or on a frame that does not decode. Each socket keeps what it read past a frame.
    bool Read(tcp::socket& s, Message& m, size_t piece = 4096) {
        Buffer& b = &s == &cmd ? m_cmdIn : m_dataIn;
        auto fill = [&](size_t need) {
            while (b.bytes.size() - b.off < need) {
                // Nothing within 10 s ends the stream for the reader (the socket's own timeout does not
                // bound asio's blocking read).
                pollfd pfd{s.native_handle(), POLLIN, 0};
                if (poll(&pfd, 1, 10000) <= 0) return false;
                char buf[4096];
                std::error_code ec;
                size_t n = s.read_some(asio::buffer(buf, std::min(piece, sizeof buf)), ec);
                if (ec) return false;
                b.bytes.append(buf, n);
            }
            return true;
        };
        if (!fill(4)) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(b.bytes.data() + b.off);
        uint32_t len = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (len > kMaxFrame || !fill(4 + len)) return false;
        bool ok = Decode(b.bytes.substr(b.off + 4, len), true, m);
        b.off += 4 + len;
        if (b.off > (1 << 20)) b.bytes.erase(0, b.off), b.off = 0;
        return ok;
    }
    // Whether the data connection holds a whole frame not read yet, in this buffer or the socket's.
    bool DataWaiting() {
        const size_t have = m_dataIn.bytes.size() - m_dataIn.off;
        if (have >= 4) {
            const auto* p = reinterpret_cast<const uint8_t*>(m_dataIn.bytes.data() + m_dataIn.off);
            if (have - 4 >= (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)) return true;
        }
        return data.available() > 0;
    }
    void Send(tcp::socket& s, const Message& m) { asio::write(s, asio::buffer(Encode(m, false))); }
    asio::io_context m_io;
    tcp::socket cmd{m_io}, data{m_io};

private:
    struct Buffer {
        std::string bytes;
        size_t off = 0;
    };
    Buffer m_cmdIn, m_dataIn;
};

std::string Numbered(uint32_t seq) {
    // 1 byte to several KiB: many frames end in the middle of a read, some span several.
    std::string s = std::to_string(seq) + ":";
    s.resize(1 + (seq * 2654435761u) % 6000, static_cast<char>('a' + seq % 26));
    return s;
}

std::string ChangeFrame(const std::string& path, uint8_t attrib, uint32_t seq, const std::string& payload) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = 3;
    m.record.action = 3;
    m.record.attrib = attrib;
    m.record.path = path;
    m.record.dw2 = 0xFFFFFFFF;
    m.record.dw3 = seq;
    m.record.payload = payload;
    return Encode(m, false);
}

}  // namespace

TEST(OxemServer, BurstsOfSmallFramesArriveWholeAndInOrderAtEveryReader) {
    // The burst (about 9 MB) passes the default per-reader bound, and the readers are read one after the
    // other: the bound is not what this test is about, so it is set well above the burst.
    devserver::ServerOptions options;
    options.maxSendQueue = 64u * 1024 * 1024;
    InProcessServer srv(options);
    InProcess lib;
    uint64_t h = lib.Join(srv.port, 40, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    RawParticipant readers[2], writer;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(readers[i].Join(srv.port, 40, 2 + i));
    ASSERT_TRUE(writer.Join(srv.port, 40, 9));

    // Written as one block: the server reads it in pieces that cut frames anywhere, and queues thousands
    // of frames for each reader at once.
    constexpr uint32_t kRaw = 3000;
    std::string block;
    for (uint32_t seq = 0; seq < kRaw; ++seq) block += ChangeFrame("/raw/value", 0, seq, Numbered(seq));
    asio::write(writer.data, asio::buffer(block));
    for (size_t piece : {size_t(7), size_t(4096)}) {
        auto& r = readers[piece == 7 ? 0 : 1];
        for (uint32_t seq = 0; seq < kRaw; ++seq) {
            Message m;
            ASSERT_TRUE(r.Read(r.data, m, piece)) << seq;
            ASSERT_EQ(m.type, CHANGE);
            ASSERT_EQ(m.record.dw3, seq);
            ASSERT_EQ(m.record.payload, Numbered(seq)) << seq;
        }
    }
    // The library reads the same stream through its own connection.
    auto last = [](const json& j) {
        if (j.value("msg", -1) != 3) return false;
        for (auto& u : j["updates"])
            if (u["dw3"] == kRaw - 1) return true;
        return false;
    };
    ASSERT_FALSE(lib.lines.WaitFor(last, 30000).is_null());
    uint32_t next = 0;
    for (auto& j : lib.lines.All()) {
        if (j.value("msg", -1) != 3) continue;
        for (auto& u : j["updates"]) {
            if (u["path"] != "/raw/value") continue;
            ASSERT_EQ(u["dw3"], next);
            ASSERT_EQ(u["data"], Numbered(next));
            ++next;
        }
    }
    EXPECT_EQ(next, kRaw);

    // The other way: the library queues a burst at once, which its connection writes in batches.
    constexpr uint32_t kLib = 500;
    ASSERT_EQ(lib.Run([&] {
        for (uint32_t i = 0; i < kLib; ++i) {
            OxemUpdate u;
            u.data_type = 3;
            u.action = 1;
            u.path = "/lib/" + std::to_string(i);
            const std::string payload = Numbered(i);
            u.param_bs = CRtMessageBlock::FromBytes(payload.data(), payload.size());
            if (int rc = oxem_conf_modify(h, &u); rc != 0) return rc;
        }
        return 0;
    }), 0);
    for (auto& r : readers) {
        for (uint32_t i = 0; i < kLib; ++i) {
            Message m;
            ASSERT_TRUE(r.Read(r.data, m)) << i;
            ASSERT_EQ(m.record.path, "/lib/" + std::to_string(i));
            ASSERT_EQ(m.record.payload, Numbered(i));
        }
    }
}

TEST(OxemServer, GatheredChangesArriveInOrderAndAheadOfALaterPeerMessage) {
    InProcessServer srv;
    RawParticipant r1, r2, writer;
    ASSERT_TRUE(r1.Join(srv.port, 42, 1));
    ASSERT_TRUE(r2.Join(srv.port, 42, 2));
    ASSERT_TRUE(writer.Join(srv.port, 42, 3));

    // One change per write, each its own read on the server; the readers were just written their snapshots.
    constexpr uint32_t kChanges = 20;
    const std::string payload(200, 'p');
    for (uint32_t seq = 0; seq < kChanges; ++seq) {
        asio::write(writer.data, asio::buffer(ChangeFrame("/paced", 0, seq, payload)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Message relayed;
    relayed.type = CHANGE;
    relayed.record.dataType = 3;
    relayed.record.action = 3;
    relayed.record.path = "/paced";
    relayed.record.uid = 3;
    relayed.record.dw2 = 0xFFFFFFFF;
    relayed.record.payload = payload;
    const size_t frame = Encode(relayed, true).size(), all = kChanges * frame;
    // Every change has reached the server: queued there or already on the readers' sockets.
    auto arrived = [&] {
        size_t queued = 0;
        srv.Run([&] { queued = srv.server.QueuedBytes(); });
        return queued + r1.data.available() + r2.data.available() >= 2 * all;
    };
    for (int i = 0; i < 1000 && !arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(arrived());

    // A message the writer sends after its changes finds them at the receiver before it.
    Message peer;
    peer.type = PEER_SEND;
    peer.uid = 1;
    peer.payload = "after the changes";
    asio::write(writer.cmd, asio::buffer(Encode(peer, false)));
    Message m;
    do ASSERT_TRUE(r1.Read(r1.cmd, m)); while (m.type != PEER_RECV);
    EXPECT_EQ(m.payload, "after the changes");
    EXPECT_GE(r1.data.available(), all);

    // Both readers get every change once, in order, however the writes gathered them.
    for (RawParticipant* r : {&r1, &r2}) {
        for (uint32_t seq = 0; seq < kChanges; ++seq) {
            ASSERT_TRUE(r->Read(r->data, m)) << seq;
            ASSERT_EQ(m.type, CHANGE);
            ASSERT_EQ(m.record.dw3, seq);
            ASSERT_EQ(m.record.payload, payload);
        }
    }
}

TEST(OxemServer, ReaderThatStopsReadingSmallFramesIsRemovedWithItsResources) {
    devserver::ServerOptions options;
    options.maxSendQueue = 1024 * 1024;
    InProcessServer srv(options);
    InProcess lib;
    lib.Join(srv.port, 41, 1);
    ASSERT_EQ(lib.lines.WaitFor(Msg(1)).value("p1", -1), 0);
    RawParticipant stalled, writer;
    ASSERT_TRUE(stalled.Join(srv.port, 41, 2, 4096));
    ASSERT_TRUE(writer.Join(srv.port, 41, 3));
    asio::write(stalled.data, asio::buffer(ChangeFrame("/roster/2", 2, 0, "here")));
    ASSERT_FALSE(lib.lines.WaitFor(Update("/roster/2", 3)).is_null());

    // Small frames, far more than the bound and every kernel buffer on the way: the stalled reader's queue
    // passes the bound and it goes, its roster entry and its connections with it. The writer goes at the
    // pace of the library, which keeps reading and stays.
    constexpr uint32_t kChunk = 500, kChunks = 100;
    bool gone = false;
    uint32_t seq = 0;
    for (uint32_t c = 0; c < kChunks && !gone; ++c) {
        std::string block;
        for (uint32_t i = 0; i < kChunk; ++i, ++seq) block += ChangeFrame("/flood", 0, seq, std::string(400, 'f'));
        asio::write(writer.data, asio::buffer(block));
        const uint32_t lastSeq = seq - 1;
        ASSERT_FALSE(lib.lines
                         .WaitFor([&](const json& j) {
                             if (j.value("msg", -1) != 3) return false;
                             for (auto& u : j["updates"])
                                 if (u["path"] == "/flood" && u["dw3"] == lastSeq) return true;
                             return false;
                         })
                         .is_null())
            << lastSeq;
        gone = lib.lines.Count(Update("/roster/2", 2)) != 0;
    }
    EXPECT_TRUE(gone || !lib.lines.WaitFor(Update("/roster/2", 2)).is_null());
    size_t members = 0, stalledConnections = 1;
    srv.Run([&] {
        members = srv.server.ParticipantCount(41);
        stalledConnections = srv.server.DropConnections(2);
    });
    EXPECT_EQ(members, 2u);
    EXPECT_EQ(stalledConnections, 0u);
    // What the kernel held is still there to read, then the stream ends.
    Message m;
    size_t frames = 0;
    while (stalled.Read(stalled.data, m)) ++frames;
    EXPECT_LT(frames, seq);
}

namespace {

// A participant's view of the tree: its snapshot, what it wrote itself and the changes it read, as a client
// keeps it.
struct Mirror {
    std::map<std::string, Record> nodes;
    // Every destroy read, in order: path and dw (1 for a leave, 0 for a lost session).
    std::vector<std::pair<std::string, uint32_t>> removals;
    void Apply(const Message& m) {
        if (m.type == SNAPSHOT_ITEM || (m.type == CHANGE && m.record.action != 2)) {
            nodes[m.record.path] = m.record;
        } else if (m.type == CHANGE) {
            removals.emplace_back(m.record.path, m.record.dw);
            const std::string prefix = m.record.path + "/";
            for (auto it = nodes.begin(); it != nodes.end();)
                it = it->first == m.record.path || it->first.rfind(prefix, 0) == 0 ? nodes.erase(it) : std::next(it);
        }
    }
    std::set<std::string> Under(const std::string& folder) const {
        std::set<std::string> out;
        for (auto& [path, r] : nodes)
            if (path.rfind(folder + "/", 0) == 0) out.insert(path);
        return out;
    }
};

Message Write(uint8_t action, const std::string& path, uint8_t attrib, const std::string& payload) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = 3;
    m.record.action = action;
    m.record.attrib = attrib;
    m.record.path = path;
    m.record.payload = payload;
    return m;
}

}  // namespace

TEST(OxemServer, ManyLeavesLeaveExactRostersAndReachEveryoneAheadOfLaterMessages) {
    InProcessServer srv;
    constexpr uint64_t kConf = 43, kMembers = 24;
    std::map<uint64_t, RawParticipant> ps;
    std::map<uint64_t, Mirror> seen;
    // Each member has its roster entry and its camera state (both live as long as its session; the second
    // written as an update of nothing, which creates it) and a note that outlives it (written bound to the
    // session first, then rewritten without the bond).
    for (uint64_t uid = 1; uid <= kMembers; ++uid) {
        std::vector<Message> snapshot;
        ASSERT_TRUE(ps[uid].Join(srv.port, kConf, uid, 0, &snapshot)) << uid;
        for (auto& m : snapshot) seen[uid].Apply(m);
        const std::string id = std::to_string(uid);
        for (const Message& w : {Write(1, "/roster/" + id, 0x02, "name " + id), Write(3, "/cam/" + id, 0x02, "on"),
                                 Write(1, "/note/" + id, 0x02, "draft"), Write(1, "/note/" + id, 0, "note " + id)}) {
            ps[uid].Send(ps[uid].data, w);
            seen[uid].Apply(w);
        }
    }
    // Everyone has everyone's three resources as last written.
    auto notes = [](const Mirror& v) {
        size_t n = 0;
        for (auto& path : v.Under("/note")) n += v.nodes.at(path).payload.rfind("note ", 0) == 0;
        return n;
    };
    for (auto& [uid, p] : ps) {
        Message m;
        while (seen[uid].Under("/roster").size() < kMembers || seen[uid].Under("/cam").size() < kMembers ||
               notes(seen[uid]) < kMembers) {
            ASSERT_TRUE(p.Read(p.data, m)) << uid;
            seen[uid].Apply(m);
        }
    }

    // Two thirds go, interleaved: uid % 3 == 2 asks to leave, uid % 3 == 0 loses its connections; the first
    // and the last to join among them. Those of uid % 3 == 1 stay.
    std::vector<uint64_t> order;
    for (uint64_t uid = kMembers; uid >= 1; --uid)
        if (uid % 3 != 1) order.push_back(uid);
    std::swap(order[1], order[order.size() - 1]);
    std::set<uint64_t> stay;
    for (uint64_t uid = 1; uid <= kMembers; ++uid)
        if (uid % 3 == 1) stay.insert(uid);
    for (uint64_t uid : order) {
        if (uid % 3 == 2) {
            Message leave;
            leave.type = DELETE_CONF;
            ps[uid].Send(ps[uid].cmd, leave);
        } else {
            std::error_code ec;
            ps[uid].cmd.close(ec);
            ps[uid].data.close(ec);
        }
    }
    size_t members = 0;
    for (int i = 0; i < 3000; ++i) {
        srv.Run([&] { members = srv.server.ParticipantCount(kConf); });
        if (members == stay.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(members, stay.size());

    // The server has handled every leave. A member now writes a change and tells the others on the command
    // connection: each finds every removal on its data connection before the message, and the change after.
    Message after = Write(1, "/after", 0, "after the leaves");
    ps[1].Send(ps[1].data, after);
    for (uint64_t uid : stay) {
        if (uid == 1) continue;
        Message peer;
        peer.type = PEER_SEND;
        peer.uid = uid;
        peer.payload = "after the leaves";
        ps[1].Send(ps[1].cmd, peer);
    }
    std::vector<std::pair<std::string, uint32_t>> firstOrder;
    for (uint64_t uid : stay) {
        RawParticipant& p = ps[uid];
        Mirror& v = seen[uid];
        Message m;
        if (uid != 1) {
            do ASSERT_TRUE(p.Read(p.cmd, m)) << uid; while (m.type != PEER_RECV);
            EXPECT_EQ(m.payload, "after the leaves");
            // What reached the data connection before the message.
            while (p.DataWaiting() && v.removals.size() < 2 * order.size()) {
                ASSERT_TRUE(p.Read(p.data, m));
                ASSERT_NE(m.record.path, "/after") << "uid " << uid << ": the change came before a removal";
                v.Apply(m);
            }
            EXPECT_EQ(v.removals.size(), 2 * order.size()) << "uid " << uid << ": removals missing at the message";
        }
        if (uid == 1) v.Apply(after);  // its own change, which it is not sent
        while (!v.nodes.count("/after") || v.removals.size() < 2 * order.size()) {
            ASSERT_TRUE(p.Read(p.data, m)) << "uid " << uid << ": " << v.removals.size() << " removals, no more came";
            ASSERT_TRUE(m.type == CHANGE && (m.record.action == 2 || m.record.path == "/after"))
                << "uid " << uid << " read " << m.record.path;
            v.Apply(m);
        }
        // Each leaver's two session resources went once, as a leave or a lost session; its note stayed.
        std::map<std::string, uint32_t> how;
        for (auto& [path, dw] : v.removals) EXPECT_TRUE(how.emplace(path, dw).second) << path << " removed twice";
        for (uint64_t gone : order) {
            const std::string id = std::to_string(gone);
            for (const std::string& path : {"/roster/" + id, "/cam/" + id}) {
                ASSERT_TRUE(how.count(path)) << "uid " << uid << " missed the removal of " << path;
                EXPECT_EQ(how[path], gone % 3 == 2 ? 1u : 0u) << path;
            }
        }
        // Every member read the removals in one order, each leaver's two together. The asked leaves come in
        // the order they were sent; a dropped connection is found by its end or by the first write to it that
        // fails, whichever comes first, so the drops may come earlier.
        if (firstOrder.empty()) firstOrder = v.removals;
        EXPECT_EQ(v.removals, firstOrder) << "uid " << uid;
        std::vector<std::string> leavers;
        for (size_t i = 0; i < v.removals.size(); ++i) {
            const std::string& path = v.removals[i].first;
            const std::string id = path.substr(path.find('/', 1) + 1);
            if (i % 2 == 1) {
                EXPECT_EQ(id, v.removals[i - 1].first.substr(v.removals[i - 1].first.find('/', 1) + 1)) << "uid " << uid;
            }
            if (path.rfind("/roster/", 0) == 0 && std::stoull(id) % 3 == 2) leavers.push_back(id);
        }
        std::vector<std::string> expected;
        for (uint64_t gone : order)
            if (gone % 3 == 2) expected.push_back(std::to_string(gone));
        EXPECT_EQ(leavers, expected) << "uid " << uid;
        std::set<std::string> roster, cams, notes;
        for (uint64_t s : stay) roster.insert("/roster/" + std::to_string(s)), cams.insert("/cam/" + std::to_string(s));
        for (uint64_t s = 1; s <= kMembers; ++s) notes.insert("/note/" + std::to_string(s));
        EXPECT_EQ(v.Under("/roster"), roster) << "uid " << uid;
        EXPECT_EQ(v.Under("/cam"), cams) << "uid " << uid;
        EXPECT_EQ(v.Under("/note"), notes) << "uid " << uid;
    }

    // A newcomer finds the same tree in its snapshot.
    RawParticipant late;
    std::vector<Message> snapshot;
    ASSERT_TRUE(late.Join(srv.port, kConf, 99, 0, &snapshot));
    Mirror fresh;
    for (auto& m : snapshot) fresh.Apply(m);
    for (const std::string folder : {"/roster", "/cam", "/note"})
        EXPECT_EQ(fresh.Under(folder), seen[1].Under(folder)) << folder;
    EXPECT_TRUE(fresh.nodes.count("/after"));
}

namespace {

// Reads `r`'s data connection until change `seq` of `path` arrived: every number of `path` once, in order
// (`next` is the one expected). Other frames go to `others`.
bool ReadThrough(RawParticipant& r, const std::string& path, uint32_t seq, uint32_t& next,
                 std::vector<Message>* others = nullptr, int pauseMs = 0, size_t piece = 4096) {
    while (next <= seq) {
        Message m;
        if (!r.Read(r.data, m, piece)) return false;
        if (m.type == CHANGE && m.record.path == path) {
            if (m.record.dw3 != next) return false;
            ++next;
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        } else if (others) {
            others->push_back(m);
        }
    }
    return true;
}

// The end of a member the server dropped as a broken network would: its command connection ends without a
// CLOSE (its client then joins again, as after a lost network).
bool EndsWithoutClose(RawParticipant& r) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Message m;
    while (r.Read(r.cmd, m))
        if (m.type == CLOSE || std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

bool RemovedAsLost(const std::vector<Message>& seen, const std::string& path) {
    for (auto& m : seen)
        if (m.type == CHANGE && m.record.path == path && m.record.action == 2) return m.record.dw == 0;
    return false;
}

}  // namespace

// One member reads nothing and one reads slower than a burst comes: the others get everything as it comes,
// the slow one stays and gets everything too, the silent one is dropped, and the queues' memory stays within
// the bound.
TEST(OxemServer, ASilentAndASlowMemberCostOnlyThemselves) {
    // The kernel keeps some hundred kilobytes of a connection's bytes itself (its send buffer); a member's
    // queue here holds what comes past that.
    devserver::ServerOptions options;
    options.maxSendQueue = 4 * 1024 * 1024;  // dropped at once past 16 MiB
    options.maxBehindMs = 2000;
    InProcessServer srv(options);
    constexpr uint64_t kConf = 44;
    RawParticipant reader, other, silent, slow, writer;
    ASSERT_TRUE(reader.Join(srv.port, kConf, 1));
    ASSERT_TRUE(other.Join(srv.port, kConf, 2));
    ASSERT_TRUE(silent.Join(srv.port, kConf, 3, 4096));
    ASSERT_TRUE(slow.Join(srv.port, kConf, 4, 16384));
    ASSERT_TRUE(writer.Join(srv.port, kConf, 5));
    silent.Send(silent.data, Write(1, "/roster/3", 0x02, "silent"));
    std::vector<Message> seen;
    Message m;
    while (seen.empty() || seen.back().record.path != "/roster/3") {
        ASSERT_TRUE(reader.Read(reader.data, m));
        seen.push_back(m);
    }
    uint32_t slowNext = 0;
    std::vector<Message> slowOthers;
    // 7 MiB at once, then a small change of another member; the slow one reads at most 2 MB/s, and is past
    // its bound a while, making its queue shorter all along.
    constexpr uint32_t kChanges = 900;
    std::atomic<bool> slowOk{false};
    std::thread slowReader([&] {
        slowOk = ReadThrough(slow, "/flood", kChanges - 1, slowNext, &slowOthers, 4, 16384);
        while (slowOk && (slowOthers.empty() || slowOthers.back().record.path != "/note")) {
            Message n;
            if (!slow.Read(slow.data, n)) slowOk = false;
            slowOthers.push_back(n);
        }
    });
    uint32_t otherNext = 0;
    std::thread otherReader([&] { ReadThrough(other, "/flood", kChanges - 1, otherNext); });
    std::string block;
    for (uint32_t seq = 0; seq < kChanges; ++seq) block += ChangeFrame("/flood", 0, seq, std::string(8192, 'f'));
    asio::write(writer.data, asio::buffer(block));
    other.Send(other.data, Write(1, "/note", 0, "after the burst"));

    size_t memory = 0;
    auto sample = [&] { srv.Run([&] { memory = std::max(memory, srv.server.QueuedMemory()); }); };
    uint32_t next = 0;
    ASSERT_TRUE(ReadThrough(reader, "/flood", kChanges - 1, next, &seen));
    sample();
    while (seen.back().record.path != "/note") {
        ASSERT_TRUE(reader.Read(reader.data, m));
        seen.push_back(m);
    }
    // The silent one goes as a lost connection, its entry with it; the rest stay.
    EXPECT_TRUE(EndsWithoutClose(silent));
    while (!RemovedAsLost(seen, "/roster/3")) {
        sample();
        ASSERT_TRUE(reader.Read(reader.data, m)) << "the silent member's entry was not removed as lost";
        seen.push_back(m);
    }
    slowReader.join();
    otherReader.join();
    EXPECT_EQ(otherNext, kChanges);
    EXPECT_TRUE(slowOk) << "the slow reader stopped after change " << slowNext;
    EXPECT_EQ(slowNext, kChanges);
    size_t members = 0;
    srv.Run([&] { members = srv.server.ParticipantCount(kConf); });
    EXPECT_EQ(members, 4u);
    // Each change is held once however many queues send it: about the burst (with what its pieces and the
    // queues' lists take), not a copy per member.
    EXPECT_LE(memory, 3u * options.maxSendQueue);
    EXPECT_GT(memory, 0u);
    // Once everything is read, the queues hold nothing any more.
    size_t now = 1;
    for (int i = 0; i < 1000 && now != 0; ++i) {
        srv.Run([&] { now = srv.server.QueuedMemory(); });
        if (now != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(now, 0u);
}

// Members of one address that read nothing hold frames no one else does any more: past the address's bound
// the longest queues there go, the readers of that address stay.
TEST(OxemServer, MembersThatReadNothingAreDroppedAtTheirAddresssMemoryBound) {
    devserver::ServerOptions options;
    options.maxQueuedBytesPerAddress = 1024 * 1024;
    InProcessServer srv(options);
    constexpr uint64_t kConf = 45;
    constexpr int kSilent = 6;
    RawParticipant reader, writer;
    std::vector<std::unique_ptr<RawParticipant>> silent;
    ASSERT_TRUE(reader.Join(srv.port, kConf, 1));
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<RawParticipant>());
        ASSERT_TRUE(silent.back()->Join(srv.port, kConf, 10 + i, 4096));
    }
    ASSERT_TRUE(writer.Join(srv.port, kConf, 2));
    // 4 MiB in changes of 32 KiB, a piece at a time as the reader takes them.
    constexpr uint32_t kChunk = 8, kChunks = 16;
    uint32_t seq = 0, next = 0;
    size_t memory = 0;
    std::vector<Message> seen;
    for (uint32_t c = 0; c < kChunks; ++c) {
        std::string block;
        for (uint32_t i = 0; i < kChunk; ++i, ++seq) block += ChangeFrame("/flood", 0, seq, std::string(32768, 'f'));
        asio::write(writer.data, asio::buffer(block));
        ASSERT_TRUE(ReadThrough(reader, "/flood", seq - 1, next, &seen)) << seq;
        srv.Run([&] { memory = std::max(memory, srv.server.QueuedMemory()); });
    }
    for (auto& s : silent) EXPECT_TRUE(EndsWithoutClose(*s));
    size_t members = 0;
    srv.Run([&] { members = srv.server.ParticipantCount(kConf); });
    EXPECT_EQ(members, 2u);
    // The bound, and what one turn reads from the writer on top.
    EXPECT_LE(memory, options.maxQueuedBytesPerAddress + 512u * 1024);
}

namespace {

using Detached = std::shared_ptr<devserver::CConferenceServer::Connection>;

// Members on connections without sockets (what they are sent waits until taken): no kernel buffer between
// the server's queue and the reader. Call on the server's thread.
struct DetachedMember {
    Detached cmd, data;
    FrameSplitter in;
    bool Join(devserver::CConferenceServer& server, uint64_t conf, uint64_t uid) {
        Detached session = server.AttachDetached("127.0.0.9");
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        server.Receive(session, Encode(req, false));
        FrameSplitter rsp;
        const std::string out = server.TakeOutput(session);
        rsp.Feed(out.data(), out.size());
        std::string frame;
        Message m;
        if (rsp.Next(frame) != FrameSplitter::kFrame || !Decode(frame, true, m) || m.type != JOIN_RSP) return false;
        devserver::CConferenceServer::Drop(session);
        for (Detached* c : {&cmd, &data}) {
            *c = server.AttachDetached("127.0.0.9");
            Message open;
            open.type = OPEN;
            open.token = m.token;
            open.kind = c == &cmd ? kCommand : kData;
            server.Receive(*c, Encode(open, false));
        }
        return Frames(server.TakeOutput(data)).back().type == SNAPSHOT_END;
    }
    // Whole frames among what was taken so far.
    std::vector<Message> Frames(const std::string& bytes) {
        in.Feed(bytes.data(), bytes.size());
        std::vector<Message> out;
        for (std::string frame; in.Next(frame) == FrameSplitter::kFrame;) {
            out.emplace_back();
            if (!Decode(frame, true, out.back())) out.back().type = 0;
        }
        return out;
    }
};

}  // namespace

// Past its bound a member may stay as long as its queue gets shorter: one that reads slowly through a burst
// stays and gets all of it in order; one that reads nothing goes.
TEST(OxemServer, AMemberPastItsBoundStaysWhileItsQueueGetsShorter) {
    devserver::ServerOptions options;
    options.maxSendQueue = 64 * 1024;  // dropped at once past 256 KiB
    options.maxBehindMs = 2000;
    InProcessServer srv(options);
    DetachedMember writer, slow, silent;
    constexpr uint32_t kChanges = 30;  // 240 KiB
    bool joined = false;
    srv.Run([&] {
        joined = writer.Join(srv.server, 46, 1) && slow.Join(srv.server, 46, 2) && silent.Join(srv.server, 46, 3);
        std::string block;
        for (uint32_t seq = 0; seq < kChanges; ++seq) block += ChangeFrame("/flood", 0, seq, std::string(8192, 'f'));
        srv.server.Receive(writer.data, block);
    });
    ASSERT_TRUE(joined);
    // The slow one takes 16 KiB every 0.3 s: more than three seconds past the bound.
    uint32_t next = 0;
    bool silentOpen = true, slowOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (next < kChanges && slowOpen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<Message> got;
        srv.Run([&] {
            got = slow.Frames(srv.server.TakeOutput(slow.data, 16 * 1024));
            slowOpen = devserver::CConferenceServer::IsOpen(slow.data);
            silentOpen = devserver::CConferenceServer::IsOpen(silent.data);
        });
        for (auto& m : got) {
            ASSERT_EQ(m.type, CHANGE);
            ASSERT_EQ(m.record.dw3, next) << "out of order";
            ++next;
        }
    }
    EXPECT_TRUE(slowOpen) << "the slow reader was dropped after change " << next;
    EXPECT_EQ(next, kChanges);
    EXPECT_FALSE(silentOpen) << "the silent member is still in";
    size_t members = 0;
    srv.Run([&] { members = srv.server.ParticipantCount(46); });
    EXPECT_EQ(members, 2u);
}

// A member joins while a burst of changes goes out: its snapshot streams a piece at a time between the
// gathered relays, and what it ends with is exactly what a member present all along has.
TEST(OxemServer, ALateJoinerDuringABurstEndsWithExactlyTheTreeOfTheOthers) {
    devserver::ServerOptions options;
    options.maxSendQueue = 2 * 1024 * 1024;  // the 8 MB snapshot goes in pieces of half that
    InProcessServer srv(options);
    constexpr uint64_t kConf = 47;
    constexpr int kPaths = 8000, kChanges = 3000;
    RawParticipant reader, writer, late;
    ASSERT_TRUE(reader.Join(srv.port, kConf, 1));
    ASSERT_TRUE(writer.Join(srv.port, kConf, 2));
    Mirror present, written;
    Message m;
    for (int from = 0; from < kPaths; from += 500) {
        std::string fill;
        for (int i = from; i < from + 500; ++i) {
            const Message w = Write(1, "/k/" + std::to_string(i), 0, std::string(1000, char('a' + i % 26)));
            written.Apply(w);
            fill += Encode(w, false);
        }
        asio::write(writer.data, asio::buffer(fill));
        while (present.nodes.size() < size_t(from + 500)) {
            ASSERT_TRUE(reader.Read(reader.data, m));
            present.Apply(m);
        }
    }
    // Rewrites, removals and new paths all over the tree, the last one a marker. They are sent once the
    // joiner has read its first snapshot item: the rest of the snapshot (more than the kernel holds for a
    // small receive window) goes between the relays.
    std::string burst;
    for (int i = 0; i < kChanges; ++i) {
        const int k = (i * 7919) % (kPaths + 200);
        const std::string path = "/k/" + std::to_string(k);
        const Message w = i % 11 == 0 && written.nodes.count(path) ? Write(2, path, 0, "")
                                                                     : Write(3, path, 0, "v" + std::to_string(i));
        written.Apply(w);
        burst += Encode(w, false);
    }
    const Message marker = Write(1, "/marker", 0, "end");
    written.Apply(marker);
    burst += Encode(marker, false);
    std::thread readAlong([&] {
        Message r;
        while (!present.nodes.count("/marker") && reader.Read(reader.data, r)) present.Apply(r);
    });
    std::vector<Message> snapshot;
    ASSERT_TRUE(late.Join(srv.port, kConf, 3, 4096, &snapshot, [&] { asio::write(writer.data, asio::buffer(burst)); }));
    Mirror joiner;
    for (auto& s : snapshot) joiner.Apply(s);
    while (!joiner.nodes.count("/marker")) {
        ASSERT_TRUE(late.Read(late.data, m));
        joiner.Apply(m);
    }
    readAlong.join();
    ASSERT_TRUE(present.nodes.count("/marker"));
    auto same = [](const Mirror& a, const Mirror& b, const char* who) {
        ASSERT_EQ(a.Under("/k"), b.Under("/k")) << who;
        for (auto& [path, r] : a.nodes)
            if (path.rfind("/k/", 0) == 0) {
                EXPECT_EQ(r.payload, b.nodes.at(path).payload) << who << " " << path;
            }
    };
    same(present, written, "the member present all along");
    same(joiner, written, "the late joiner");
}
