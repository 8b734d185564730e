// Change propagation between two participants through the devserver on loopback.
//
// The writer speaks the wire protocol directly (one blocking socket pair); the reader is the library in this
// process with a 1 ms heartbeat, as the engine runs it, so a change is counted when its callback runs.
// Reported: median and 99th percentile latency (writer send to reader callback) and sustained changes per
// second, for 64-byte and 4-KiB payloads.
#include <benchmark/benchmark.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "DevServerProcess.h"
#include "oxem/OxemWire.h"
#include "oxem/oxem.h"
#include "rtutil/RtThread.h"

using namespace oxemwire;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

class RawWriter {
public:
    bool Join(int port, uint64_t conf, uint64_t uid) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
        tcp::socket session(m_io);
        session.connect(ep);
        Message req;
        req.type = JOIN_REQ;
        req.confId = conf;
        req.uid = uid;
        asio::write(session, asio::buffer(Encode(req, false)));
        Message rsp = Read(session);
        if (rsp.type != JOIN_RSP || rsp.result != 0) return false;
        for (auto* s : {&m_cmd, &m_data}) {
            s->connect(ep);
            s->set_option(tcp::no_delay(true));
            Message open;
            open.type = OPEN;
            open.token = rsp.token;
            open.kind = s == &m_cmd ? kCommand : kData;
            asio::write(*s, asio::buffer(Encode(open, false)));
            if (Read(*s).result != 0) return false;
        }
        // The snapshot ends the join.
        for (;;) {
            Message m = Read(m_data);
            if (m.type == SNAPSHOT_END) return true;
            if (m.type == 0) return false;
        }
    }
    void Send(const std::string& frame) { asio::write(m_data, asio::buffer(frame)); }

private:
    Message Read(tcp::socket& s) {
        char hdr[4];
        Message m;
        std::error_code ec;
        asio::read(s, asio::buffer(hdr), ec);
        if (ec) return m;
        uint32_t len = uint8_t(hdr[0]) | uint8_t(hdr[1]) << 8 | uint8_t(hdr[2]) << 16 | uint32_t(uint8_t(hdr[3])) << 24;
        if (len > kMaxFrame) return m;
        std::string body(len, '\0');
        asio::read(s, asio::buffer(body), ec);
        if (ec || !Decode(body, true, m)) m.type = 0;
        return m;
    }
    asio::io_context m_io;
    tcp::socket m_cmd{m_io}, m_data{m_io};
};

struct Reader {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t received = 0;
    std::vector<double> latenciesUs;
    std::vector<Clock::time_point>* sentAt = nullptr;
    bool joined = false;

    static int Callback(void* user, uint64_t, short msg, uint64_t p1, uint64_t p2, void* data) {
        auto* self = static_cast<Reader*>(user);
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(self->mutex);
        if (msg == OXEM_MSG_TYPE_JOINED) {
            self->joined = p1 == 0;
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
    CRtThread* thread = nullptr;
    CRtTimerWrapper heartbeat;
    Reader reader;
    RawWriter writer;
    bool ok = false;

    Setup() {
        if (!server.Start()) return;
        int port = server.Port("session");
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

std::string ChangeFrame(size_t size, uint32_t seq) {
    Message m;
    m.type = CHANGE;
    m.record.dataType = 3;
    m.record.action = 3;
    m.record.path = "/bench/value";
    m.record.dw = 0;
    m.record.dw2 = 0xFFFFFFFF;
    m.record.dw3 = seq;
    m.record.payload.assign(size, 'b');
    return Encode(m, false);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One change at a time: the next is written when the previous has reached the reader's callback.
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
    for (auto _ : state) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(env.reader.mutex);
            before = env.reader.received;
            sentAt.push_back(Clock::now());
        }
        env.writer.Send(ChangeFrame(size, static_cast<uint32_t>(sentAt.size() - 1)));
        std::unique_lock<std::mutex> lock(env.reader.mutex);
        env.reader.cv.wait_for(lock, std::chrono::seconds(5), [&] { return env.reader.received > before; });
    }
    std::lock_guard<std::mutex> lock(env.reader.mutex);
    env.reader.sentAt = nullptr;
    state.counters["median_us"] = Percentile(env.reader.latenciesUs, 0.5);
    state.counters["p99_us"] = Percentile(env.reader.latenciesUs, 0.99);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ChangeLatency)->Arg(64)->Arg(4096)->UseRealTime()->MinTime(2.0);

// Sustained rate: 2000 changes written back to back, timed until the last reaches the reader.
void BM_ChangeThroughput(benchmark::State& state) {
    Setup& env = Env();
    if (!env.ok) return state.SkipWithError("devserver or join failed");
    size_t size = static_cast<size_t>(state.range(0));
    constexpr int kBatch = 2000;
    std::vector<std::string> frames;
    for (int i = 0; i < kBatch; ++i) frames.push_back(ChangeFrame(size, 0xFFFFFFFF));
    int64_t changes = 0;
    for (auto _ : state) {
        uint64_t target;
        {
            std::lock_guard<std::mutex> lock(env.reader.mutex);
            target = env.reader.received + kBatch;
        }
        for (auto& f : frames) env.writer.Send(f);
        std::unique_lock<std::mutex> lock(env.reader.mutex);
        env.reader.cv.wait_for(lock, std::chrono::seconds(30), [&] { return env.reader.received >= target; });
        changes += kBatch;
    }
    state.counters["changes_per_s"] = benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(changes * static_cast<int64_t>(size));
}
BENCHMARK(BM_ChangeThroughput)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
