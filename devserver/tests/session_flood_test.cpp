// The session server flooded by members of many loopback addresses (127.0.0.N): what their send queues hold
// is what the bounds count, an address pays a shared piece once, members that read nothing go at their
// address's bound whatever the size of the changes, and honest members behind one address join and receive
// as they would from addresses of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "oxem/OxemWire.h"
#include "InProcessConferenceServer.h"
#include "RawSession.h"
#include "session/ConferenceServer.h"

using namespace oxemwire;

namespace {

// The heap this process uses, as the allocator sees it. The sanitizers bring allocators of their own, which
// glibc's count does not see: there the tests check the server's own accounting only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kHeapMeasured = false;
#else
constexpr bool kHeapMeasured = true;
#endif
#else
constexpr bool kHeapMeasured = true;
#endif

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The server on its own thread in this process.
using Server = devserver::testing::InProcessConferenceServer;

// A change of `path` carrying `seq`; attribute 0x20 asks for it back (the writer's echo).
Message Change(const std::string& path, uint32_t seq, const std::string& payload, uint8_t action = 3,
               uint8_t attrib = 0) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = 3;
    m.record.action = action;
    m.record.attrib = attrib;
    m.record.path = path;
    m.record.dw3 = seq;
    m.record.payload = payload;
    return m;
}

std::vector<Message> Split(FrameSplitter& in, const std::string& bytes) {
    in.Feed(bytes.data(), bytes.size());
    std::vector<Message> out;
    for (std::string frame; in.Next(frame) == FrameSplitter::kFrame;) {
        out.emplace_back();
        if (!Decode(frame, true, out.back())) out.back().type = 0;
    }
    return out;
}

using Detached = std::shared_ptr<devserver::CConferenceServer::Connection>;
using devserver::CConferenceServer;

// A member on connections without sockets, as if from `address`: what it is sent waits in the server's
// queue until it takes it (no kernel buffer in between). Call on the server's thread.
struct Member {
    Detached cmd, data;
    FrameSplitter in;
    uint32_t next = 0;  // the sequence number of the next change it expects
    bool Join(CConferenceServer& server, const std::string& address, uint64_t conf, uint64_t uid) {
        Detached session = server.AttachDetached(address);
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        server.Receive(session, Encode(req, false));
        FrameSplitter rsp;
        const auto answer = Split(rsp, server.TakeOutput(session));
        CConferenceServer::Drop(session);
        if (answer.empty() || answer[0].type != JOIN_RSP || answer[0].result != 0) return false;
        for (Detached* c : {&cmd, &data}) {
            *c = server.AttachDetached(address);
            Message open;
            open.type = OPEN;
            open.token = answer[0].token;
            open.kind = c == &cmd ? kCommand : kData;
            server.Receive(*c, Encode(open, false));
        }
        const auto got = Split(in, server.TakeOutput(data));
        server.TakeOutput(cmd);
        return !got.empty() && got.back().type == SNAPSHOT_END;
    }
    // Takes what is queued; false when a change of `path` came out of order.
    bool Read(CConferenceServer& server, const std::string& path) {
        server.TakeOutput(cmd);
        for (const Message& m : Split(in, server.TakeOutput(data)))
            if (m.type == CHANGE && m.record.path == path && m.record.dw3 != next++) return false;
        return true;
    }
    bool Open() const { return CConferenceServer::IsOpen(data); }
};

}  // namespace

// 120 members on 6 addresses, each address's members between the others', that read nothing while small
// changes come one a turn (each in a piece of its own): the server's count of its queues' memory is what
// the process holds for them, and each address is charged each piece once.
TEST(SessionFlood, QueuesCountWhatTheyHoldAndAnAddressPaysEachPieceOnce) {
    devserver::ServerOptions options;  // bounds far away: only the counting is looked at
    options.maxSendQueue = 256u * 1024 * 1024;
    options.maxQueuedBytes = options.maxQueuedBytesPerAddress = 1024u * 1024 * 1024;
    Server srv(options);
    constexpr uint64_t kConf = 71;
    constexpr int kAddresses = 6, kMembers = 120, kChanges = 1500;
    Member writer;
    std::vector<Member> members(kMembers);
    std::vector<std::string> addresses;
    for (int a = 0; a < kAddresses; ++a) addresses.push_back("127.0.0." + std::to_string(2 + a));
    bool joined = srv.Run([&] {
        bool ok = writer.Join(srv.server, "127.0.0.1", kConf, 1);
        for (int i = 0; i < kMembers && ok; ++i)
            ok = members[i].Join(srv.server, addresses[i % kAddresses], kConf, 10 + i);
        return ok;
    });
    ASSERT_TRUE(joined);
    // Every join told the others: all of that is read before counting starts.
    srv.Run([&] {
        writer.Read(srv.server, "/c");
        for (auto& m : members) m.Read(srv.server, "/c");
    });
    const size_t heapBefore = HeapInUse();
    const size_t countedBefore = srv.Run([&] { return srv.server.QueuedMemory(); });
    for (uint32_t seq = 0; seq < kChanges; ++seq)
        srv.Run([&] {
            writer.Read(srv.server, "/c");
            srv.server.Receive(writer.data, Encode(Change("/c", seq, std::string(40, 'c')), false));
        });
    srv.Run([&] { writer.Read(srv.server, "/c"); });
    const size_t heapAfter = HeapInUse();
    size_t counted = 0, members0 = 0;
    std::vector<size_t> charged;
    srv.Run([&] {
        counted = srv.server.QueuedMemory();
        members0 = srv.server.ParticipantCount(kConf);
        for (auto& a : addresses) charged.push_back(srv.server.QueuedMemoryOf(a));
    });
    EXPECT_EQ(members0, size_t(kMembers + 1)) << "nobody was dropped";
    const size_t countedGrowth = counted - countedBefore;
    // A list of a reference per change and member at the least.
    EXPECT_GT(countedGrowth, size_t(kMembers) * kChanges * 8);
    if (kHeapMeasured) {
        const double heapGrowth = double(heapAfter) - double(heapBefore);
        EXPECT_LT(heapGrowth, 1.1 * double(countedGrowth) + 256 * 1024)
            << "the count misses what the queues hold";
        EXPECT_GT(heapGrowth, 0.8 * double(countedGrowth) - 256 * 1024)
            << "the count is far above what they hold";
    }
    // An address pays its own members' lists and every piece once: about a sixth of the lists each, and
    // together little more than the whole.
    size_t sum = 0;
    for (size_t c : charged) {
        EXPECT_GT(c, counted / kAddresses / 2);
        EXPECT_LT(c, counted / kAddresses * 3 / 2);
        sum += c;
    }
    EXPECT_LT(sum, counted + counted / 4);
    // Once read, nothing is held any more.
    EXPECT_EQ(srv.Run([&] {
        for (auto& m : members) m.Read(srv.server, "/c");
        return srv.server.QueuedMemoryOf(addresses[0]);
    }),
              0u);
}

// 170 members of one address read nothing while changes come, small ones one a turn or large ones: they go
// at their address's bound, and the server's queues (and the heap) stay within the bounds, while the
// readers (one of them of that same address) stay and get every change in order.
TEST(SessionFlood, SilentMembersOfOneAddressGoAtItsBoundWhateverTheSizeOfTheChanges) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t changes;
    };
    for (const Case& c : {Case{"small changes", 56, 12000}, Case{"large changes", 48 * 1024, 400}}) {
        SCOPED_TRACE(c.name);
        devserver::ServerOptions options;
        options.maxQueuedBytesPerAddress = 2u * 1024 * 1024;
        options.maxQueuedBytes = 6u * 1024 * 1024;
        Server srv(options);
        constexpr uint64_t kConf = 72;
        constexpr int kSilent = 170;
        const std::string crowd = "127.0.0.2";
        Member writer, neighbour, reader;  // the neighbour shares the silent members' address
        std::vector<Member> silent(kSilent);
        const bool joined = srv.Run([&] {
            bool ok = writer.Join(srv.server, "127.0.0.3", kConf, 1) &&
                      neighbour.Join(srv.server, crowd, kConf, 2) &&
                      reader.Join(srv.server, "127.0.0.4", kConf, 3);
            for (int i = 0; i < kSilent && ok; ++i) ok = silent[i].Join(srv.server, crowd, kConf, 10 + i);
            return ok;
        });
        ASSERT_TRUE(joined);
        const size_t heapBefore = HeapInUse();
        size_t peakCrowd = 0, peakAll = 0, peakHeap = 0;
        bool inOrder = true;
        for (uint32_t seq = 0; seq < c.changes; ++seq) {
            srv.Run([&] {
                for (Member* m : {&writer, &neighbour, &reader})
                    inOrder = m->Read(srv.server, "/c") && inOrder;
                peakCrowd = std::max(peakCrowd, srv.server.QueuedMemoryOf(crowd));
                peakAll = std::max(peakAll, srv.server.QueuedMemory());
                srv.server.Receive(writer.data, Encode(Change("/c", seq, std::string(c.size, 'c')), false));
            });
            if (kHeapMeasured && seq % 16 == 0)
                peakHeap = std::max(peakHeap, HeapInUse() - std::min(heapBefore, HeapInUse()));
        }
        size_t left = 0, present = 0;
        srv.Run([&] {
            for (Member* m : {&writer, &neighbour, &reader}) inOrder = m->Read(srv.server, "/c") && inOrder;
            for (auto& s : silent) left += s.Open() ? 0 : 1;
            present = srv.server.ParticipantCount(kConf);
        });
        EXPECT_TRUE(inOrder);
        EXPECT_TRUE(writer.Open());
        for (Member* m : {&neighbour, &reader}) {
            EXPECT_TRUE(m->Open());
            EXPECT_EQ(m->next, c.changes) << "every change reached every reader";
        }
        EXPECT_GE(left, size_t(kSilent / 2)) << "the silent members went";
        EXPECT_EQ(present, 3 + kSilent - left);
        // Checked between turns: each turn sheds what it brought past a bound.
        EXPECT_LE(peakCrowd, options.maxQueuedBytesPerAddress);
        EXPECT_LE(peakAll, options.maxQueuedBytes);
        if (kHeapMeasured) {
            EXPECT_LE(peakHeap, options.maxQueuedBytes + 2u * 1024 * 1024);
        }
    }
}

namespace {

using rawclient::ConnectFrom;
using rawclient::SendAll;

// A participant on raw sockets from one loopback address. Join opens both transports and leaves the
// snapshot to Pump, which reads whatever has arrived.
struct Client {
    int cmd = -1, data = -1;
    FrameSplitter cmdIn, dataIn;
    bool snapshotDone = false, closed = false;
    std::map<std::string, size_t> items;  // snapshot items: path -> payload size
    uint32_t next = 0;
    bool inOrder = true;
    ~Client() {
        if (cmd >= 0) close(cmd);
        if (data >= 0) close(data);
    }
    // A read of up to a second on `fd`; false on none.
    static bool ReadFrame(int fd, FrameSplitter& in, Message& m, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (std::string frame;;) {
            if (in.Next(frame) == FrameSplitter::kFrame) return Decode(frame, true, m);
            pollfd p{fd, POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || poll(&p, 1, 100) < 0) return false;
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.Feed(buf, size_t(n));
        }
    }
    bool Join(const std::string& from, int port, uint64_t conf, uint64_t uid, int rcvbuf = 0) {
        const int session = ConnectFrom(from, port);
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        FrameSplitter in;
        Message rsp;
        const bool ok = session >= 0 && SendAll(session, Encode(req, false)) && ReadFrame(session, in, rsp) &&
                        rsp.type == JOIN_RSP && rsp.result == 0;
        if (session >= 0) close(session);
        if (!ok) return false;
        cmd = ConnectFrom(from, port);
        data = ConnectFrom(from, port, rcvbuf);
        for (auto [fd, kind, split] : {std::tuple{cmd, kCommand, &cmdIn}, std::tuple{data, kData, &dataIn}}) {
            Message open, answer;
            open.type = OPEN;
            open.token = rsp.token;
            open.kind = kind;
            if (fd < 0 || !SendAll(fd, Encode(open, false)) || !ReadFrame(fd, *split, answer) ||
                answer.type != OPEN_RSP || answer.result != 0)
                return false;
        }
        return true;
    }
    void Send(const Message& m) { SendAll(data, Encode(m, false)); }
    // Reads what has arrived on both transports (without waiting); `path` is where the changes it counts go.
    void Pump(const std::string& path) {
        for (auto [fd, split] : {std::pair{cmd, &cmdIn}, std::pair{data, &dataIn}}) {
            std::string bytes;  // frames may wait in the splitter already (read with an answer)
            for (;;) {
                char buf[65536];
                const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    closed = true;
                if (n <= 0) break;
                bytes.append(buf, size_t(n));
                if (bytes.size() >= 1024 * 1024) break;
            }
            for (const Message& m : Split(*split, bytes)) {
                if (m.type == SNAPSHOT_ITEM) items[m.record.path] = m.record.payload.size();
                if (m.type == SNAPSHOT_END) snapshotDone = true;
                if (m.type == CHANGE && m.record.path == path && m.record.dw3 != next++) inOrder = false;
            }
        }
    }
};

// Pumps the clients until `done` holds for each, or the wait ends; false then.
template <class Done>
bool PumpUntil(std::vector<std::unique_ptr<Client>>& clients, const std::string& path, Done done,
               int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<pollfd> fds;
        bool all = true;
        for (auto& c : clients) {
            c->Pump(path);
            all = all && done(*c);
            if (!c->closed) fds.push_back({c->data, POLLIN, 0}), fds.push_back({c->cmd, POLLIN, 0});
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        poll(fds.data(), fds.size(), 50);
    }
}

}  // namespace

// 50 honest participants join a conference with a few megabytes of tree at once and receive the changes that
// follow, behind one address as from 50: the snapshots stream side by side within the address's bound, and
// nobody is dropped.
TEST(SessionFlood, FiftyHonestParticipantsOfOneAddressJoinAndReceiveAsFromFifty) {
    for (const bool oneAddress : {true, false}) {
        SCOPED_TRACE(oneAddress ? "from one address" : "from 50 addresses");
        devserver::ServerOptions options;
        options.maxSendQueue = 512 * 1024;
        options.maxQueuedBytesPerAddress = 8u * 1024 * 1024;
        options.maxQueuedBytes = 32u * 1024 * 1024;
        Server srv(options);
        constexpr uint64_t kConf = 73;
        constexpr int kMembers = 50, kBlobs = 48, kChanges = 100;
        std::vector<std::unique_ptr<Client>> writer;
        writer.push_back(std::make_unique<Client>());
        ASSERT_TRUE(writer[0]->Join("127.0.0.1", srv.port, kConf, 1));
        ASSERT_TRUE(PumpUntil(writer, "/live", [](const Client& c) { return c.snapshotDone; }));
        for (int i = 0; i < kBlobs; ++i)
            writer[0]->Send(Change("/blob/" + std::to_string(i), 0, std::string(16 * 1024, 'b'), 1,
                                   i + 1 == kBlobs ? 0x20 : 0));
        // The writer's echo of its last blob: the tree holds them all.
        ASSERT_TRUE(PumpUntil(writer, "/blob/" + std::to_string(kBlobs - 1),
                              [](const Client& c) { return c.next > 0; }));
        std::vector<std::unique_ptr<Client>> members;
        for (int i = 0; i < kMembers; ++i) {
            members.push_back(std::make_unique<Client>());
            const std::string from = oneAddress ? "127.0.0.5" : "127.0.0." + std::to_string(10 + i);
            ASSERT_TRUE(members.back()->Join(from, srv.port, kConf, 100 + i)) << "member " << i;
        }
        // Only now does anyone read: every snapshot has started.
        ASSERT_TRUE(PumpUntil(members, "/live", [](const Client& c) { return c.snapshotDone || c.closed; }));
        for (int i = 0; i < kChanges; ++i)
            writer[0]->Send(Change("/live", uint32_t(i), std::string(2048, 'l')));
        PumpUntil(members, "/live", [](const Client& c) { return c.next == kChanges || c.closed; });
        int whole = 0;
        for (auto& c : members) {
            size_t blobs = 0;
            for (auto& [path, size] : c->items) blobs += path.rfind("/blob/", 0) == 0 && size == 16 * 1024;
            if (!c->closed && c->snapshotDone && blobs == kBlobs && c->next == kChanges && c->inOrder)
                ++whole;
        }
        EXPECT_EQ(whole, kMembers) << "members that joined whole and got every change";
        EXPECT_EQ(srv.Run([&] { return srv.server.ParticipantCount(kConf); }), size_t(kMembers + 1));
    }
}

namespace {

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when not there.
size_t StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
    return 0;
}

// Whether the server closed `fd` (what came before is read and thrown away).
bool ClosedByServer(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

}  // namespace

// The devserver with small queue bounds, flooded as a hostile client would: 170 members of one address that
// never read, while a writer of another address sends small changes one a turn (each waits for the reader of
// a third address to get the one before) or large ones back to back. The devserver's peak resident memory
// stays within its queues' bound over what it held before, the silent members go and the reader gets all.
TEST(SessionFlood, DevServerStaysWithinItsQueueBoundsAgainstSilentMembersOfOneAddress) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t changes;
    };
    for (const Case& c : {Case{"small changes", 512, 4000}, Case{"large changes", 256 * 1024, 120}}) {
        SCOPED_TRACE(c.name);
        constexpr size_t kBound = 16u * 1024 * 1024, kAddressBound = 4u * 1024 * 1024;
        devserver::testing::DevServerProcess dev;
        ASSERT_TRUE(dev.Start({"--session-queue-memory", std::to_string(kBound),
                               "--session-address-queue-memory", std::to_string(kAddressBound)}))
            << dev.Error();
        const int port = dev.Port("session");
        constexpr uint64_t kConf = 74;
        constexpr int kSilent = 170;
        std::vector<std::unique_ptr<Client>> writer, reader, silent;
        writer.push_back(std::make_unique<Client>());
        reader.push_back(std::make_unique<Client>());
        ASSERT_TRUE(writer[0]->Join("127.0.0.4", port, kConf, 1));
        ASSERT_TRUE(reader[0]->Join("127.0.0.3", port, kConf, 2));
        for (int i = 0; i < kSilent; ++i) {
            silent.push_back(std::make_unique<Client>());
            ASSERT_TRUE(silent.back()->Join("127.0.0.2", port, kConf, 10 + i, 4096)) << "silent member " << i;
        }
        auto ready = [](const Client& m) { return m.snapshotDone; };
        ASSERT_TRUE(PumpUntil(writer, "/c", ready) && PumpUntil(reader, "/c", ready));
        const size_t before = StatusKb(dev.Pid(), "VmRSS");
        // Each change goes once the reader has the one before: a turn of its own.
        for (uint32_t seq = 0; seq < c.changes; ++seq) {
            writer[0]->Send(Change("/c", seq, std::string(c.size, 'c')));
            writer[0]->Pump("/c");
            ASSERT_TRUE(PumpUntil(
                reader, "/c", [&](const Client& m) { return m.next > seq || m.closed; }, 20000))
                << "change " << seq;
        }
        EXPECT_FALSE(reader[0]->closed);
        EXPECT_TRUE(reader[0]->inOrder);
        EXPECT_EQ(reader[0]->next, c.changes);
        // The silent members read their command transport only: the server closes it when it drops them.
        int gone = 0;
        std::vector<bool> closed(kSilent, false);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             gone < kSilent / 2 && std::chrono::steady_clock::now() < end;) {
            for (int i = 0; i < kSilent; ++i) closed[i] = closed[i] || ClosedByServer(silent[i]->cmd);
            gone = int(std::count(closed.begin(), closed.end(), true));
            if (gone < kSilent / 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(gone, kSilent / 2) << "silent members dropped";
        const size_t peak = StatusKb(dev.Pid(), "VmHWM");
        if (kHeapMeasured) {
            EXPECT_LE(peak, before + (kBound + 8u * 1024 * 1024) / 1024)
                << "resident memory before the flood " << before << " kB, peak " << peak << " kB";
        }
        EXPECT_EQ(dev.Stop(), 0);
    }
}
