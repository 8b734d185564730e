// The shared data tree through the devserver on loopback.
//
// Participants are either the library in this process, run with a 1 ms heartbeat as the engine runs it (a
// change is counted when its callback runs), or raw wire-protocol sockets (a change is counted when its frame
// has been read). Reported:
// - BM_ChangeLatency: raw writer -> server -> library reader (one member), one change at a time, each sent at a
//   random phase of the reader's heartbeat; median and 99th percentile of every change.
// - BM_ChangeLatencyFloor: the same without the heartbeat, raw writer -> server -> raw reader.
// - BM_ChangeThroughput: sustained changes per second from a raw writer to the library reader.
// - BM_FanOut: one raw writer, 16 raw readers; changes and deliveries per second.
// - BM_ChangeFanOut: N raw participants; one change at a time from one of them, timed at every other one;
//   also with a bulk writer, and with a member that reads nothing and one that reads slowly among them.
// - BM_JoinScale: N raw participants join one conference one after another (in a burst, or 20 ms apart),
//   each writing its roster entry once it has the snapshot, until every one has every other's entry; the
//   server's CPU time and its memory per joined participant.
// - BM_RenameRate: N raw participants in one conference; one of them rewrites its roster entry (a rename) 100
//   times a second for 4 s. The server's CPU as a share of one core, from the first rename until every other
//   participant has read every rename, in order, and every rename's delay at every reader.
// - BM_LeaveScale: N raw participants in one conference leave it: one after another, all at once, or all but
//   one dropping their connections at once. Everyone still in reads the removal of every roster entry that
//   went before it, in one order for all. The server's CPU time from the first leave until the streams were
//   read.
// - BM_LoopbackWriteFloor: the kernel's part of BM_JoinScale and BM_RenameRate: a bare writer thread sends
//   the same relayed changes to the same number of loopback TCP connections, one send() per member per
//   change, and does nothing else. Its CPU is what those cases' writes cost this machine at least, whatever
//   the server does around them.
// A reader the server removes (its queue passed the bound) or a change that does not arrive fails the case:
// it would otherwise show as a low rate.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <time.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "oxem/OxemWire.h"
#include "oxem/oxem.h"
#include "rtutil/RtThread.h"

using namespace oxemwire;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One participant on blocking sockets.
class RawParticipant {
public:
    explicit RawParticipant(asio::io_context& io) : m_cmd(io), m_data(io) {}

    // Joins and reads the snapshot; `rosterEntries` gets the number of roster entries in it (the "/roster"
    // folder itself is no entry).
    bool Join(int port, uint64_t conf, uint64_t uid, size_t* rosterEntries = nullptr) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
        std::error_code ec;
        tcp::socket session(m_cmd.get_executor());
        session.connect(ep, ec);
        if (ec) return false;
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        asio::write(session, asio::buffer(Encode(req, false)), ec);
        Message rsp;
        if (!Read(session, rsp) || rsp.type != JOIN_RSP || rsp.result != 0) return false;
        session.close(ec);
        for (auto* s : {&m_cmd, &m_data}) {
            s->connect(ep, ec);
            if (ec) return false;
            s->set_option(tcp::no_delay(true));
            Message open;
            open.type = OPEN;
            open.token = rsp.token;
            open.kind = s == &m_cmd ? kCommand : kData;
            asio::write(*s, asio::buffer(Encode(open, false)), ec);
            Message ok;
            if (!Read(*s, ok) || ok.result != 0) return false;
        }
        size_t items = 0;
        for (Message m; Read(m_data, m);) {
            if (m.type == SNAPSHOT_END) {
                if (rosterEntries) *rosterEntries = items;
                return true;
            }
            items += m.record.path.rfind("/roster/", 0) == 0;
        }
        return false;
    }
    bool Send(const std::string& frame) {
        std::error_code ec;
        asio::write(m_data, asio::buffer(frame), ec);
        return !ec;
    }
    // Asks to leave on the command connection.
    bool AskToLeave() {
        Message m;
        m.type = DELETE_CONF;
        std::error_code ec;
        asio::write(m_cmd, asio::buffer(Encode(m, false)), ec);
        return !ec;
    }
    // The result of the server's close on the command connection, -1 when the connection ended without one.
    int WaitForClose() {
        for (Message m; Read(m_cmd, m);)
            if (m.type == CLOSE) return static_cast<int>(m.result);
        return -1;
    }
    // Closes both transports without a word, as a broken network would.
    void Drop() {
        std::error_code ec;
        m_cmd.close(ec);
        m_data.close(ec);
    }
    // The next frame of the data connection; false when it ended.
    bool ReadData(Message& m) { return Read(m_data, m); }
    tcp::socket& Data() { return m_data; }
    // A whole frame of the data connection has been read from the socket and waits here.
    bool DataBuffered() const {
        const size_t have = m_dataIn.bytes.size() - m_dataIn.offset;
        if (have < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(m_dataIn.bytes.data() + m_dataIn.offset);
        return have - 4 >= (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    }

private:
    // Reads in large pieces and decodes frames from what has arrived, as a client library does.
    bool Read(tcp::socket& s, Message& m) {
        Buffer& b = &s == &m_data ? m_dataIn : m_otherIn;
        auto fill = [&](size_t need) {
            while (b.bytes.size() - b.offset < need) {
                if (b.offset > 0) {
                    b.bytes.erase(0, b.offset);
                    b.offset = 0;
                }
                char chunk[65536];
                std::error_code ec;
                size_t n = s.read_some(asio::buffer(chunk), ec);
                if (ec) return false;
                b.bytes.append(chunk, n);
            }
            return true;
        };
        if (!fill(4)) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(b.bytes.data() + b.offset);
        uint32_t len = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (len > kMaxFrame || !fill(4 + size_t(len))) return false;
        bool ok = Decode(std::string_view(b.bytes).substr(b.offset + 4, len), true, m);
        b.offset += 4 + size_t(len);
        return ok;
    }
    struct Buffer {
        std::string bytes;
        size_t offset = 0;
    };
    Buffer m_dataIn, m_otherIn;
    tcp::socket m_cmd, m_data;
};

// A process's CPU seconds (user and system) and resident memory in KiB.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double ProcessRssKiB(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

// The library's callbacks: changes counted, with their latency when the writer noted the send time.
struct Reader {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t received = 0;
    std::vector<double> latenciesUs;
    std::vector<Clock::time_point>* sentAt = nullptr;
    bool joined = false;
    int leftReason = -1;  // the library was removed from the conference

    static int Callback(void* user, uint64_t, short msg, uint64_t p1, uint64_t p2, void* data) {
        auto* self = static_cast<Reader*>(user);
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(self->mutex);
        if (msg == OXEM_MSG_TYPE_JOINED) {
            self->joined = p1 == 0;
        } else if (msg == OXEM_MSG_TYPE_LEFT) {
            self->leftReason = static_cast<int>(p1);
        } else if (msg == OXEM_MSG_TYPE_RESOURCE_UPDATE && data) {
            auto* u = static_cast<OxemUpdate*>(data);
            for (uint64_t i = 0; i < p2; ++i) {
                uint32_t seq = u[i].param_dw3;
                if (self->sentAt && seq < self->sentAt->size())
                    self->latenciesUs.push_back(
                        std::chrono::duration<double, std::micro>(now - (*self->sentAt)[seq]).count());
                ++self->received;
            }
        }
        self->cv.notify_all();
        return 0;
    }
};

struct Setup {
    devserver::testing::DevServerProcess server;
    int port = -1;
    asio::io_context io;
    CRtThread* thread = nullptr;
    CRtTimerWrapper heartbeat;
    Reader reader;
    RawParticipant writer{io};
    bool ok = false;

    Setup() {
        if (!server.Start()) return;
        port = server.Port("session");
        CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "oxembench");
        std::string servers = "127.0.0.1:" + std::to_string(port);
        RtRunOnThreadSyn(thread, [&] {
            oxem_init(0);
            heartbeat.Schedule([] { oxem_heartbeat(); }, CRtTimeValue::FromMsec(1));
            return static_cast<int>(
                oxem_conf_join(servers.c_str(), Reader::Callback, &reader, 1, "bench", 99, 1, "", "k"));
        });
        {
            std::unique_lock<std::mutex> lock(reader.mutex);
            reader.cv.wait_for(lock, std::chrono::seconds(10), [&] { return reader.joined; });
            if (!reader.joined) return;
        }
        ok = writer.Join(port, 99, 2);
    }
    ~Setup() {
        RtRunOnThreadSyn(thread, [&] {
            heartbeat.Cancel();
            oxem_shutdown();
            return 0;
        });
        thread->Stop();
        thread->Join(5000);
        thread->Destory(0);
    }
};

Setup& Env() {
    static Setup setup;
    return setup;
}

std::string ChangeFrame(size_t size, uint32_t seq, const std::string& path = "/bench/value", uint8_t attrib = 0) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = 3;
    m.record.action = 3;
    m.record.attrib = attrib;
    m.record.path = path;
    m.record.dw = 0;
    m.record.dw2 = 0xFFFFFFFF;
    m.record.dw3 = seq;
    m.record.payload.assign(size, 'b');
    return Encode(m, false);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

// One change at a time, each sent at a random moment after the previous one arrived: the send times fall at
// every phase of the reader's 1 ms heartbeat, as changes of a real conference do.
void BM_ChangeLatency(benchmark::State& state) {
    Setup& env = Env();
    if (!env.ok) return state.SkipWithError("devserver or join failed");
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<Clock::time_point> sentAt;
    sentAt.reserve(1 << 20);
    {
        std::lock_guard<std::mutex> lock(env.reader.mutex);
        env.reader.latenciesUs.clear();
        env.reader.sentAt = &sentAt;
    }
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> phaseUs(0, 2000);
    bool lost = false;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(rng)));
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(env.reader.mutex);
            before = env.reader.received;
            sentAt.push_back(Clock::now());
        }
        env.writer.Send(ChangeFrame(size, static_cast<uint32_t>(sentAt.size() - 1)));
        std::unique_lock<std::mutex> lock(env.reader.mutex);
        if (!env.reader.cv.wait_for(lock, std::chrono::seconds(5), [&] { return env.reader.received > before; })) {
            lost = true;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(env.reader.mutex);
    env.reader.sentAt = nullptr;
    if (lost || env.reader.leftReason >= 0) return state.SkipWithError("a change did not reach the reader");
    state.counters["median_us"] = Percentile(env.reader.latenciesUs, 0.5);
    state.counters["p99_us"] = Percentile(env.reader.latenciesUs, 0.99);
}
BENCHMARK(BM_ChangeLatency)->Arg(64)->Arg(4096)->UseRealTime()->MinTime(2.0);

// Conference of two raw participants for the latency floor (no heartbeat on the way).
struct RawPair {
    RawParticipant writer, reader;
    bool ok = false;
    RawPair(Setup& env) : writer(env.io), reader(env.io) {
        ok = env.ok && reader.Join(env.port, 98, 1) && writer.Join(env.port, 98, 2);
    }
};

void BM_ChangeLatencyFloor(benchmark::State& state) {
    static RawPair pair(Env());
    if (!pair.ok) return state.SkipWithError("devserver or join failed");
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<double> us;
    uint32_t seq = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        pair.writer.Send(ChangeFrame(size, ++seq));
        Message m;
        do {
            if (!pair.reader.ReadData(m)) return state.SkipWithError("the reader was removed");
        } while (m.type != CHANGE || m.record.dw3 != seq);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = Percentile(us, 0.5);
    state.counters["p99_us"] = Percentile(us, 0.99);
}
BENCHMARK(BM_ChangeLatencyFloor)->Arg(64)->Arg(4096)->UseRealTime()->MinTime(1.0);

// Sustained rate: a batch written back to back (4 MiB at most, half the server's per-reader bound), timed
// until the last change reaches the library reader.
void BM_ChangeThroughput(benchmark::State& state) {
    Setup& env = Env();
    if (!env.ok) return state.SkipWithError("devserver or join failed");
    size_t size = static_cast<size_t>(state.range(0));
    const int batch = static_cast<int>(std::min<size_t>(2000, (4u << 20) / (size + 32)));
    std::string frames;
    for (int i = 0; i < batch; ++i) frames += ChangeFrame(size, 0xFFFFFFFF);
    int64_t changes = 0;
    for (auto _ : state) {
        uint64_t target;
        {
            std::lock_guard<std::mutex> lock(env.reader.mutex);
            target = env.reader.received + batch;
        }
        env.writer.Send(frames);
        std::unique_lock<std::mutex> lock(env.reader.mutex);
        env.reader.cv.wait_for(lock, std::chrono::seconds(30),
                               [&] { return env.reader.received >= target || env.reader.leftReason >= 0; });
        if (env.reader.leftReason >= 0)
            return state.SkipWithError(("the reader was removed, reason " + std::to_string(env.reader.leftReason))
                                           .c_str());
        if (env.reader.received < target) return state.SkipWithError("changes did not arrive within 30 s");
        changes += batch;
    }
    state.counters["changes_per_s"] = benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(changes * static_cast<int64_t>(size));
}
BENCHMARK(BM_ChangeThroughput)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One writer, 16 readers each on a thread of its own.
void BM_FanOut(benchmark::State& state) {
    Setup& env = Env();
    if (!env.ok) return state.SkipWithError("devserver or join failed");
    constexpr int kReaders = 16, kBatch = 2000;
    const size_t size = static_cast<size_t>(state.range(0));
    asio::io_context io;
    RawParticipant writer(io);
    std::vector<std::unique_ptr<RawParticipant>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<RawParticipant>(io));
        if (!readers.back()->Join(env.port, 97, uint64_t(10 + i))) return state.SkipWithError("join failed");
    }
    if (!writer.Join(env.port, 97, 9)) return state.SkipWithError("join failed");
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> removed{0};
    std::vector<std::thread> threads;
    for (auto& r : readers)
        threads.emplace_back([&r, &delivered, &removed] {
            for (Message m; r->ReadData(m);)
                if (m.type == CHANGE) delivered.fetch_add(1, std::memory_order_relaxed);
            removed.fetch_add(1);
        });
    std::string frames;
    for (int i = 0; i < kBatch; ++i) frames += ChangeFrame(size, uint32_t(i));
    int64_t changes = 0;
    bool failed = false;
    for (auto _ : state) {
        const uint64_t target = delivered.load() + uint64_t(kBatch) * kReaders;
        writer.Send(frames);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (delivered.load() < target && removed.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (delivered.load() < target) {
            failed = true;
            break;
        }
        changes += kBatch;
    }
    const int gone = removed.load();
    for (auto& r : readers) {
        std::error_code ec;
        r->Data().shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : threads) t.join();
    if (failed)
        return state.SkipWithError(gone ? "a reader was removed (its queue passed the bound)"
                                        : "changes did not arrive within 30 s");
    state.counters["changes_per_s"] = benchmark::Counter(double(changes), benchmark::Counter::kIsRate);
    state.counters["deliveries_per_s"] = benchmark::Counter(double(changes) * kReaders, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FanOut)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every participant comes from 127.0.0.1: a devserver alone (its memory is the conference's) whose per-address
// cap is above the crowd.
bool StartForCrowd(devserver::testing::DevServerProcess& server, int n) {
    return server.Start({"--max-connections-per-address", std::to_string(3 * n + 16)});
}

// n raw participants join conference `conf` one after another; each writes its roster entry (a resource that
// lives as long as its session) once it has the snapshot. Returns when every participant has every other's
// entry, by the snapshot or by a change; `error` says what failed otherwise.
bool JoinCrowd(int port, uint64_t conf, int n, asio::io_context& io, std::vector<std::unique_ptr<RawParticipant>>& ps,
               std::string& error, int spreadMs = 0) {
    std::vector<size_t> seen(size_t(n), 0);
    const auto first = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (spreadMs > 0) std::this_thread::sleep_until(first + std::chrono::milliseconds(spreadMs) * i);
        ps.push_back(std::make_unique<RawParticipant>(io));
        if (!ps.back()->Join(port, conf, uint64_t(i + 1), &seen[size_t(i)])) {
            error = "join failed";
            return false;
        }
        ps.back()->Send(ChangeFrame(48, uint32_t(i), "/roster/" + std::to_string(i + 1), 0x02));
    }
    // Everyone reads what came after its snapshot until it has the n - 1 others.
    std::vector<pollfd> fds;
    for (auto& p : ps) fds.push_back({p->Data().native_handle(), POLLIN, 0});
    size_t complete = 0;
    for (size_t i = 0; i < seen.size(); ++i) complete += seen[i] >= size_t(n - 1);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (complete < size_t(n) && Clock::now() < deadline) {
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            do {
                Message m;
                if (!ps[i]->ReadData(m)) {
                    error = "a participant was removed";
                    return false;
                }
                if (m.type == CHANGE && m.record.path.rfind("/roster/", 0) == 0 && ++seen[i] == size_t(n - 1))
                    ++complete;
            } while (ps[i]->DataBuffered());
        }
    }
    if (complete < size_t(n)) error = "not every participant got every roster entry";
    return complete == size_t(n);
}

// A change from one member to every other, timed at each of them. N participants (JoinCrowd); participant 1
// writes a small change 100 times a second for 2 s. Readers: four threads, each waiting on its share of the
// members' sockets (epoll) and reading whatever arrived; a change counts at a member when that member's
// frame of it has been read. Shape (range 1):
// 0: nothing else goes on;
// 1: participant 2 also writes 16 KiB 100 times a second (1.6 MB/s to everyone);
// 2: the same, with two more members: one that reads nothing (a small receive buffer) and one that reads
//    200 kB/s. Their arrivals are not counted; the others' are, to be set beside shape 1.
// The bulk writer starts 3 s before the timed changes, so that the two members are behind by then (their
// queues in the server grow all along; the silent one passes its bound only after the bench).
// Figures: median, 99th percentile and maximum of every arrival at every counted member, in ms.
void BM_ChangeFanOut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    constexpr int kChanges = 200, kThreads = 4;
    for (auto _ : state) {
        devserver::testing::DevServerProcess server;
        if (!StartForCrowd(server, n + 2)) return state.SkipWithError("devserver did not start");
        const int port = server.Port("session");
        asio::io_context io;
        std::vector<std::unique_ptr<RawParticipant>> ps;
        std::string error;
        if (!JoinCrowd(port, 8, n, io, ps, error)) return state.SkipWithError(error.c_str());
        // The members in trouble: one reads nothing, one reads 200 kB/s.
        RawParticipant silent(io), slow(io);
        if (shape == 2) {
            // Small receive buffers, as on a slow link: the server's queue holds what they have not read.
            for (auto* r : {&silent, &slow}) {
                int small = r == &silent ? 4096 : 16384;
                r->Data().open(tcp::v4());
                setsockopt(r->Data().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            if (!silent.Join(port, 8, uint64_t(n + 1)) || !slow.Join(port, 8, uint64_t(n + 2)))
                return state.SkipWithError("the members in trouble could not join");
        }
        std::atomic<bool> stop{false};
        std::thread slowReader;
        if (shape == 2)
            slowReader = std::thread([&] {
                char buf[8192];
                while (!stop) {
                    std::error_code ec;
                    pollfd pfd{slow.Data().native_handle(), POLLIN, 0};
                    if (poll(&pfd, 1, 100) <= 0) continue;
                    slow.Data().read_some(asio::buffer(buf), ec);
                    if (ec) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // 8 KiB per 40 ms
                }
            });
        // Every counted member but the writer of the timed changes.
        std::vector<std::atomic<int64_t>> sentNs(kChanges);
        for (auto& t : sentNs) t = 0;
        std::atomic<uint64_t> arrivals{0};
        std::atomic<int> removed{0};
        std::vector<std::vector<double>> delays(kThreads);
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t)
            readers.emplace_back([&, t] {
                const int ep = epoll_create1(EPOLL_CLOEXEC);
                for (size_t i = 1 + size_t(t); i < ps.size(); i += kThreads) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u64 = i;
                    epoll_ctl(ep, EPOLL_CTL_ADD, ps[i]->Data().native_handle(), &ev);
                }
                epoll_event events[64];
                while (!stop) {
                    const int k = epoll_wait(ep, events, 64, 100);
                    for (int e = 0; e < k; ++e) {
                        RawParticipant& r = *ps[events[e].data.u64];
                        do {
                            Message m;
                            if (!r.ReadData(m)) {
                                removed.fetch_add(1);
                                epoll_ctl(ep, EPOLL_CTL_DEL, r.Data().native_handle(), nullptr);
                                break;
                            }
                            if (m.type != CHANGE || m.record.path != "/fanout" || m.record.dw3 >= uint32_t(kChanges))
                                continue;
                            const int64_t now = Clock::now().time_since_epoch().count();
                            delays[size_t(t)].push_back(double(now - sentNs[m.record.dw3].load()) / 1e6);
                            arrivals.fetch_add(1);
                        } while (r.DataBuffered());
                    }
                }
                close(ep);
            });
        std::thread bulk;
        if (shape >= 1)
            bulk = std::thread([&] {
                const std::string frame = ChangeFrame(16 * 1024, 0, "/bulk");
                for (auto next = Clock::now(); !stop; next += std::chrono::milliseconds(10)) {
                    std::this_thread::sleep_until(next);
                    if (!ps[1]->Send(frame)) return;
                }
            });
        if (shape >= 1) std::this_thread::sleep_for(std::chrono::seconds(3));
        const uint64_t expected = uint64_t(kChanges) * (ps.size() - 1);
        const double cpu0 = ProcessCpuSeconds(server.Pid());
        const auto start = Clock::now();
        for (int i = 0; i < kChanges; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * i);
            sentNs[size_t(i)] = Clock::now().time_since_epoch().count();
            ps[0]->Send(ChangeFrame(48, uint32_t(i), "/fanout"));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (arrivals.load() < expected && removed.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpu = ProcessCpuSeconds(server.Pid()) - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        if (bulk.joinable()) bulk.join();
        for (auto& t : readers) t.join();
        if (slowReader.joinable()) slowReader.join();
        if (removed.load() > 0) return state.SkipWithError("a counted member was removed");
        if (arrivals.load() < expected) return state.SkipWithError("not every member got every change");
        std::vector<double> all;
        for (auto& d : delays) all.insert(all.end(), d.begin(), d.end());
        state.counters["p50_ms"] = Percentile(all, 0.5);
        state.counters["p99_ms"] = Percentile(all, 0.99);
        state.counters["max_ms"] = Percentile(all, 1.0);
        state.counters["arrivals"] = double(all.size());
        state.counters["server_core_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_ChangeFanOut)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({60, 1})
    ->Args({60, 2})
    ->Args({200, 1})
    ->Args({200, 2})
    ->ArgNames({"n", "shape"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// N participants join one conference, one after another (JoinCrowd): in a burst (spread_ms 0), or each
// spread_ms after the one before, as people arrive at a meeting. Figures: the server's CPU seconds for the
// whole, the growth of its resident memory per joined participant while all are in, and the wall time.
void BM_JoinScale(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int spreadMs = static_cast<int>(state.range(1));
    for (auto _ : state) {
        devserver::testing::DevServerProcess server;
        if (!StartForCrowd(server, n)) return state.SkipWithError("devserver did not start");
        asio::io_context io;
        std::vector<std::unique_ptr<RawParticipant>> ps;
        const double rss0 = ProcessRssKiB(server.Pid()), cpu0 = ProcessCpuSeconds(server.Pid());
        const auto start = Clock::now();
        std::string error;
        if (!JoinCrowd(server.Port("session"), 5, n, io, ps, error, spreadMs)) return state.SkipWithError(error.c_str());
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = ProcessCpuSeconds(server.Pid()) - cpu0, rss = ProcessRssKiB(server.Pid()) - rss0;
        state.counters["server_cpu_s"] = cpu;
        state.counters["server_kib_per_participant"] = rss / n;
        state.counters["wall_s"] = wall;
        state.counters["deliveries"] = double(n) * double(n - 1);
    }
}
BENCHMARK(BM_JoinScale)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({1000, 20})
    ->ArgNames({"n", "spread_ms"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// N participants in one conference; participant 1 renames itself (rewrites its roster entry) 100 times a
// second for 4 s while the others read. Figures: the server's CPU as a percentage of one core from the first
// rename until every other participant has read the last one, and the delay of every rename at every reader
// (from its send until that reader read it; one thread reads them all, in turn): median and 99th percentile.
void BM_RenameRate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int kPerSecond = 100, kRenames = 400;
    for (auto _ : state) {
        devserver::testing::DevServerProcess server;
        if (!StartForCrowd(server, n)) return state.SkipWithError("devserver did not start");
        asio::io_context io;
        std::vector<std::unique_ptr<RawParticipant>> ps;
        std::string error;
        if (!JoinCrowd(server.Port("session"), 6, n, io, ps, error)) return state.SkipWithError(error.c_str());
        // The readers: every participant but the renamer, which is sent nothing while it renames.
        std::vector<pollfd> fds;
        for (size_t i = 1; i < ps.size(); ++i) fds.push_back({ps[i]->Data().native_handle(), POLLIN, 0});
        std::vector<int64_t> last(fds.size(), -1);  // the last rename each reader has read
        std::vector<Clock::time_point> sentAt(kRenames);
        std::vector<double> delaysMs;
        delaysMs.reserve(size_t(kRenames) * fds.size());
        size_t complete = 0;
        const double cpu0 = ProcessCpuSeconds(server.Pid());
        const auto start = Clock::now();
        const auto interval = std::chrono::microseconds(1000000 / kPerSecond);
        auto lastSent = start;
        int sent = 0;
        const auto deadline = start + std::chrono::seconds(60);
        while (complete < fds.size() && Clock::now() < deadline) {
            const auto due = start + sent * interval;
            if (sent < kRenames && Clock::now() >= due) {
                sentAt[size_t(sent)] = Clock::now();
                ps[0]->Send(ChangeFrame(48, uint32_t(sent), "/roster/1", 0x02));
                lastSent = Clock::now();
                ++sent;
                continue;
            }
            const int waitMs = sent < kRenames ? int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         due - Clock::now()).count()) : 100;
            if (poll(fds.data(), fds.size(), std::max(0, waitMs)) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                RawParticipant& r = *ps[i + 1];
                do {
                    Message m;
                    if (!r.ReadData(m)) return state.SkipWithError("a participant was removed");
                    if (m.type != CHANGE || m.record.path != "/roster/1") continue;
                    if (int64_t(m.record.dw3) != last[i] + 1)
                        return state.SkipWithError("a reader got the renames out of order or lost one");
                    last[i] = m.record.dw3;
                    delaysMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt[m.record.dw3]).count());
                    if (last[i] == kRenames - 1) ++complete;
                } while (r.DataBuffered());
            }
        }
        const auto end = Clock::now();
        const double cpu = ProcessCpuSeconds(server.Pid()) - cpu0;
        if (complete < fds.size()) return state.SkipWithError("not every participant got every rename");
        const double wall = std::chrono::duration<double>(end - start).count();
        state.counters["server_core_percent"] = 100.0 * cpu / wall;
        state.counters["renames_per_s"] = double(kRenames) / wall;
        state.counters["last_rename_ms"] = std::chrono::duration<double, std::milli>(end - lastSent).count();
        state.counters["delay_p50_ms"] = Percentile(delaysMs, 0.5);
        state.counters["delay_p99_ms"] = Percentile(delaysMs, 0.99);
        state.counters["deliveries"] = double(kRenames) * double(fds.size());
    }
}
BENCHMARK(BM_RenameRate)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the writes of BM_JoinScale and BM_RenameRate cost the kernel alone. The session server writes each
// change to each member it goes to with one send() in the turn that made it; on loopback that send also runs
// the receiving side's TCP in the sender's time. Here a bare writer thread holds N accepted loopback TCP
// connections (TCP_NODELAY, as the server's) and sends a relayed roster change (a frame of the server's
// size) the way the server's cases need it, with no reading, parsing, queueing or tree around it:
// 0: as 1,000 joins in a burst: change k (k = 1 .. N - 1) to the first k members, back to back; nobody
//    reads, as BM_JoinScale's members read only once everyone has joined;
// 1: the same, the changes 20 ms apart;
// 2: as BM_RenameRate: 100 changes a second for 4 s, each to N - 1 members, while one thread polls them all
//    and reads what comes.
// Figures: the writer thread's CPU (seconds, and as a share of one core over the run), the writes, and the
// CPU per write. The server's figure for the same case can only be higher.
void BM_LoopbackWriteFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    Message relayed;
    relayed.type = CHANGE;
    relayed.record.dataType = 3;
    relayed.record.action = 3;
    relayed.record.attrib = 0x02;
    relayed.record.path = "/roster/" + std::to_string(n);
    relayed.record.uid = uint64_t(n);
    relayed.record.dw2 = 0xFFFFFFFF;
    relayed.record.payload.assign(48, 'b');
    const std::string frame = Encode(relayed, true);
    for (auto _ : state) {
        asio::io_context io;
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::vector<tcp::socket> members, ends;
        members.reserve(size_t(n));
        ends.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            std::error_code ec;
            ends.emplace_back(io);
            ends.back().connect(acceptor.local_endpoint(), ec);
            if (!ec) members.push_back(acceptor.accept(ec));
            if (ec) return state.SkipWithError("loopback connections could not be made");
            members.back().set_option(tcp::no_delay(true));
        }
        std::atomic<bool> stop{false};
        std::thread reader;
        if (shape == 2)
            reader = std::thread([&] {
                std::vector<pollfd> fds;
                for (int i = 1; i < n; ++i) fds.push_back({ends[size_t(i)].native_handle(), POLLIN, 0});
                std::vector<char> buf(64 * 1024);
                while (!stop) {
                    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
                    for (auto& f : fds)
                        if (f.revents & POLLIN) (void)!::read(f.fd, buf.data(), buf.size());
                }
            });
        auto sendTo = [&](int first, int count) {
            for (int i = first; i < first + count; ++i)
                (void)!::send(members[size_t(i)].native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        };
        double writes = 0;
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const auto start = Clock::now();
        if (shape == 2) {
            for (int k = 0; k < 400; ++k) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * k);
                sendTo(1, n - 1);
                writes += n - 1;
            }
        } else {
            for (int k = 1; k < n; ++k) {
                if (shape == 1) std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * k);
                sendTo(0, k);
                writes += k;
            }
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        if (reader.joinable()) reader.join();
        const double cpu = double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec);
        state.counters["writer_cpu_s"] = cpu;
        state.counters["writer_core_percent"] = 100.0 * cpu / wall;
        state.counters["writes"] = writes;
        state.counters["us_per_write"] = 1e6 * cpu / writes;
        state.counters["frame_bytes"] = double(frame.size());
    }
}
BENCHMARK(BM_LoopbackWriteFloor)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->ArgNames({"n", "shape"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// N participants join one conference (JoinCrowd), then leave it (range 1):
// 0: one after another, each asking to leave and waiting for the server's close;
// 1: all at once, every one asking to leave before any waits for its close;
// 2: all but the first drop their connections at once, as when a network fails (no leave asked).
// Then every participant reads its data stream: the removals of the roster entries that went before its own
// (each a leave, dw 1; a drop, dw 0), in the order the server handled them, and nothing else. In shapes 0
// and 1 every stream is the start of the stream of the last to leave; in shape 2 the first participant, who
// stays, reads the n - 1 removals. Figures: the server's CPU seconds from the first leave until every stream
// was read to its end (shape 2: until the one staying read the last removal), and the wall time.
void BM_LeaveScale(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    for (auto _ : state) {
        devserver::testing::DevServerProcess server;
        if (!StartForCrowd(server, n)) return state.SkipWithError("devserver did not start");
        asio::io_context io;
        std::vector<std::unique_ptr<RawParticipant>> ps;
        std::string error;
        if (!JoinCrowd(server.Port("session"), 7, n, io, ps, error)) return state.SkipWithError(error.c_str());
        const double cpu0 = ProcessCpuSeconds(server.Pid());
        const auto start = Clock::now();
        // The removals each participant read, by roster entry.
        std::vector<std::vector<std::string>> streams(ps.size());
        auto readRemovals = [&](size_t k, size_t count) {
            for (Message m; streams[k].size() < count && ps[k]->ReadData(m);) {
                if (m.type != CHANGE || m.record.action != 2 || m.record.dw != (shape == 2 ? 0u : 1u) ||
                    m.record.path.rfind("/roster/", 0) != 0)
                    return false;
                streams[k].push_back(m.record.path);
            }
            return true;
        };
        if (shape == 2) {
            for (size_t k = 1; k < ps.size(); ++k) ps[k]->Drop();
            if (!readRemovals(0, ps.size() - 1) || streams[0].size() != ps.size() - 1)
                return state.SkipWithError("the one staying missed a removal, or read another change");
            const std::set<std::string> distinct(streams[0].begin(), streams[0].end());
            if (distinct.size() != streams[0].size() || distinct.count("/roster/1"))
                return state.SkipWithError("the one staying read a removal twice");
        } else {
            if (shape == 1) {
                for (auto& p : ps)
                    if (!p->AskToLeave()) return state.SkipWithError("a leave could not be sent");
                for (auto& p : ps)
                    if (p->WaitForClose() != 0) return state.SkipWithError("a leave was not answered with its close");
            } else {
                for (auto& p : ps)
                    if (!p->AskToLeave() || p->WaitForClose() != 0)
                        return state.SkipWithError("a leave was not answered with its close");
            }
            size_t longest = 0;
            for (size_t k = 0; k < ps.size(); ++k) {
                if (!readRemovals(k, ps.size()))
                    return state.SkipWithError("a participant read another change than a removal");
                if (streams[k].size() > streams[longest].size()) longest = k;
            }
            if (streams[longest].size() != ps.size() - 1)
                return state.SkipWithError("the last to leave missed a removal");
            for (size_t k = 0; k < ps.size(); ++k)
                if (!std::equal(streams[k].begin(), streams[k].end(), streams[longest].begin()))
                    return state.SkipWithError("participants read the removals in different orders");
            if (shape == 0)
                for (size_t k = 0; k < ps.size(); ++k)
                    if (streams[k].size() != k) return state.SkipWithError("a participant missed a removal");
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["server_cpu_s"] = ProcessCpuSeconds(server.Pid()) - cpu0;
        state.counters["wall_s"] = wall;
    }
}
BENCHMARK(BM_LeaveScale)
    ->ArgsProduct({{100, 1000}, {0, 1, 2}})
    ->ArgNames({"n", "shape"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
