// Media over the network: VP8 encoder and decoder cost per frame (back to back and paced), the relay's CPU per
// forwarded frame and the glass-to-glass latency of paced frames (capture time stamp to decoded at the
// subscriber) on loopback.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../mirova/src/codec/MediaCodecs.h"
#include "../mirova/src/transport/NetworkTransport.h"
#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaWire.h"

namespace {

using namespace ovrtc;
using namespace ovrtc::detail;

// Builds one synthetic frame: the buffer is sized by VideoFrame::bufferSize and filled by
// drawTestPattern with frame number n, so different n give different content for the encoder.
std::shared_ptr<VideoFrame> patternFrame(int w, int h, uint32_t n) {
    auto f = std::make_shared<VideoFrame>();
    f->width = w;
    f->height = h;
    f->frameNumber = n;
    f->data.resize(VideoFrame::bufferSize(w, h));
    testctl::drawTestPattern(f->data.data(), w, h, n);
    return f;
}

// Any height of 720 or more takes the 720P profile, anything shorter the 480P one: 360 gives 480P,
// 1080 still gives 720P.
RTCVideoProfileType profileFor(int h) { return h >= 720 ? kVideoProfileHD720P : kVideoProfile480P; }

// CPU time of the whole process, every thread counted, so encoder worker threads and the relay
// thread show up in it too.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Takes the vector by value so the sort leaves the caller's order alone; the index is rounded and
// clamped, e.g. 240 values at p=0.99 give 0.99*239+0.5 = 237.11, index 237; an empty vector gives
// 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

// Time of one frame's encoding, frames back to back, the encoder opened before the timing starts.
// Arguments: width, height, threads (0: as the encoder picks for the size). cpu_ms_per_frame is the
// process's CPU, the encoder's own threads included.
void BM_Vp8Encode(benchmark::State& state) {
    // Width and height come from the arguments and pick the bitrate through profileFor, so 640x360
    // encodes at the 480P rate and 1280x720 at the 720P rate.
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::shared_ptr<VideoFrame>> frames;
    // Thirty distinct pattern frames, built before timing, are cycled so the encoder never sees
    // one picture repeated.
    for (uint32_t i = 0; i < 30; ++i) frames.push_back(patternFrame(w, h, i));
    Vp8Encoder enc;
    enc.setBitrate(videoBitrateKbps(profileFor(h)));
    enc.setThreads(static_cast<int>(state.range(2)));
    std::string out;
    bool key = false;
    // This untimed first encode asks for a key frame; i starts at 1 so the timed loop goes on from
    // the next picture.
    enc.encode(*frames[0], true, out, key);  // opens the encoder
    size_t i = 1, bytes = 0;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        // Timed frames never ask for a key frame; i++ % 30 wraps the picture index.
        enc.encode(*frames[i++ % frames.size()], false, out, key);
        bytes += out.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_frame"] = benchmark::Counter(double(bytes) / double(state.iterations()));
    // The CPU delta spans the whole timed loop and is split evenly over the iterations.
    state.counters["cpu_ms_per_frame"] = (processCpuSeconds() - cpu0) * 1e3 / double(state.iterations());
    state.counters["threads"] = enc.threads();
}
BENCHMARK(BM_Vp8Encode)
    ->Args({640, 360, 0})
    ->Args({640, 360, 2})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 4})
    ->Unit(benchmark::kMillisecond);

// Encoding paced as a camera gives frames (24 per second), the encoder opened and warmed up first: the
// median and 99th percentile of one frame's encoding time and the CPU per frame. Threads that wait for
// work between frames show here as stalls, not in the back-to-back figure.
void BM_Vp8EncodePaced(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    constexpr int kFps = 24, kWarmup = 24, kFrames = 120;
    std::vector<std::shared_ptr<VideoFrame>> frames;
    for (uint32_t i = 0; i < 30; ++i) frames.push_back(patternFrame(w, h, i));
    // A fresh encoder each iteration, so its opening cost falls on frame 0 (n == 0 asks for a key
    // frame), which is a warm-up frame.
    for (auto _ : state) {
        Vp8Encoder enc;
        enc.setBitrate(videoBitrateKbps(profileFor(h)));
        enc.setThreads(static_cast<int>(state.range(2)));
        std::vector<double> ms;
        double cpu = 0;
        // Deadlines advance from a fixed start by 1000000/24 = 41666 us each, so one late frame
        // does not push back the ones after it.
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < kWarmup + kFrames; ++n) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1000000 / kFps);
            // A copy, so stamping timestampNs leaves the shared source frames untouched.
            auto f = std::make_shared<VideoFrame>(*frames[size_t(n) % frames.size()]);
            f->timestampNs = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            std::string out;
            bool key = false;
            const double c0 = processCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            enc.encode(*f, n == 0, out, key);
            const auto t1 = std::chrono::steady_clock::now();
            // The first 24 frames (one second) are encoded but neither their time nor their CPU is
            // counted.
            if (n < kWarmup) continue;
            cpu += processCpuSeconds() - c0;
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        state.counters["median_ms"] = percentile(ms, 0.5);
        state.counters["p99_ms"] = percentile(ms, 0.99);
        // Divided by the 120 measured frames, not by the 144 encoded.
        state.counters["cpu_ms_per_frame"] = cpu * 1e3 / kFrames;
        state.counters["threads"] = enc.threads();
    }
}
BENCHMARK(BM_Vp8EncodePaced)
    ->Args({640, 360, 0})
    ->Args({640, 360, 2})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Vp8Decode(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Vp8Encoder enc;
    enc.setBitrate(videoBitrateKbps(profileFor(h)));
    std::vector<std::pair<std::string, bool>> packets;
    for (uint32_t i = 0; i < 60; ++i) {
        std::string out;
        bool key = false;
        enc.encode(*patternFrame(w, h, i), i == 0, out, key);
        packets.emplace_back(out, key);
    }
    // The 60 packets start with the only forced key frame, so decoding must restart at packet 0
    // with a new decoder; that swap runs with timing paused.
    auto dec = std::make_unique<Vp8Decoder>();
    size_t i = 0;
    for (auto _ : state) {
        if (i == packets.size()) {
            state.PauseTiming();
            dec = std::make_unique<Vp8Decoder>();
            i = 0;
            state.ResumeTiming();
        }
        auto& [p, key] = packets[i++];
        benchmark::DoNotOptimize(dec->decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vp8Decode)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// An in-process relay on its own thread; its clients' tickets are signed with its key, as the web side's join does.
struct Relay {
    asio::io_context io;
    // Keeps io.run() from returning while no work is queued, so the thread stays up before any
    // client connects.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<const devserver::CMediaTicketKey> key = devserver::CMediaTicketKey::Generate();
    // Built from io and key, so both must be declared above it.
    devserver::CMediaRelay relay{io, key};
    std::thread thread;
    int port = 0;
    clockid_t cpuClock{};
    Relay() {
        std::string error;
        // Port 0 lets Listen take a free port; the port it returns is what clients connect to.
        port = relay.Listen("127.0.0.1", 0, error);
        thread = std::thread([this] { io.run(); });
        // The relay thread's own CPU clock, so cpuSeconds counts that thread alone.
        pthread_getcpuclockid(thread.native_handle(), &cpuClock);
    }
    std::string ticket(uint64_t room, uint64_t uid) const {
        // Tickets use this relay's key and expire an hour from now.
        return key->Issue(room, uid, devserver::NowUnixSeconds() + 3600);
    }
    ~Relay() {
        // Close and stop run on the io thread itself; join then waits for run() to return before
        // members are destroyed.
        asio::post(io, [this] {
            relay.Close();
            io.stop();
        });
        thread.join();
    }
    double cpuSeconds() const {
        timespec ts{};
        clock_gettime(cpuClock, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
};

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Loops because send may write only part of the buffer; it returns quietly on an error or a closed
// peer, and MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
void sendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The relay thread's CPU per frame forwarded to one subscriber (a 360p30 VP8 frame is about 3 KB).
void BM_RelayForward(benchmark::State& state) {
    Relay relay;
    int subscribers = static_cast<int>(state.range(0));
    int pub = connectTo(relay.port);
    std::vector<int> subs;
    // Builds a room-1 control message; only a join carries a ticket, issued for that message's
    // uid.
    auto control = [&relay](wire::Type type, uint64_t uid, uint8_t kind, const std::string& src) {
        wire::Message m;
        m.type = type;
        m.roomId = 1;
        m.uid = uid;
        m.kind = kind;
        m.source = src;
        m.profile = 2;
        if (type == wire::kJoin) m.ticket = relay.ticket(1, uid);
        return wire::Encode(m);
    };
    sendAll(pub, control(wire::kJoin, 1, 0, ""));
    sendAll(pub, control(wire::kPublish, 1, 1, "cam"));
    // Subscribers join as uids 10, 11, and so on, and each subscribes to uid 1's "cam".
    for (int i = 0; i < subscribers; ++i) {
        int fd = connectTo(relay.port);
        sendAll(fd, control(wire::kJoin, uint64_t(10 + i), 0, ""));
        sendAll(fd, control(wire::kSubscribe, 1, 1, "cam"));
        subs.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // One reader per subscriber drains its socket so forwarded frames do not back up; shutdown
    // below ends a blocked recv.
    for (int fd : subs)
        readers.emplace_back([fd, &done] {
            char buf[65536];
            while (!done && ::recv(fd, buf, sizeof buf, 0) > 0) {}
        });
    // Gives the relay time to handle the joins, the publish and the subscriptions before media
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wire::MediaHeader h;
    h.kind = 1;
    h.source = "cam";
    h.codec = wire::kCodecVp8;
    h.width = 640;
    h.height = 360;
    std::string payload(3000, 'x');
    double cpu0 = relay.cpuSeconds();
    uint64_t fwd0 = relay.relay.Counters().forwardedFrames.load();
    uint32_t seq = 0;
    for (auto _ : state) {
        h.sequence = ++seq;
        sendAll(pub, wire::EncodeMedia(h, payload.data(), payload.size()));
    }
    // Lets the relay forward what is still queued before its CPU and counters are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = relay.cpuSeconds() - cpu0;
    uint64_t forwarded = relay.relay.Counters().forwardedFrames.load() - fwd0;
    done = true;
    for (int fd : subs) shutdown(fd, SHUT_RDWR);
    for (auto& t : readers) t.join();
    for (int fd : subs) close(fd);
    close(pub);
    // Counts forwards, so 3000 frames to 4 subscribers make up to 12000; the 30fps figure is CPU
    // seconds per frame times 30, e.g. 20 us per frame gives 0.0006 of a core.
    state.counters["relay_us_per_forwarded_frame"] = forwarded ? cpu * 1e6 / double(forwarded) : 0;
    state.counters["relay_cpu_per_stream_30fps"] = forwarded ? cpu * 30.0 / double(forwarded) : 0;
    state.counters["dropped"] = double(relay.relay.Counters().droppedFrames.load());
}
// A fixed count so every run sends the same 3000 frames.
BENCHMARK(BM_RelayForward)->Arg(1)->Arg(4)->Iterations(3000);

// Two network transports through the relay, frames paced as the synthetic camera gives them (24 per second):
// from the capture time stamp, taken as the frame leaves the camera, to the decoded frame handed to the
// subscriber's renderer. The first second is a warm-up (encoder and decoder start-up, the first key frame)
// and not counted. Reported: median and 99th percentile in milliseconds, and frames lost.
struct LatencySink : ITransportSink {
    // The mutex guards lastFrame and latencies between the delivering callback and the benchmark
    // thread's wait and read.
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t lastFrame = 0;
    std::vector<std::pair<uint32_t, double>> latencies;  // frame number, ms
    std::atomic<bool> joined{false};
    // True only when the join result is 0.
    void onTransportJoined(int r) override { joined = r == 0; }
    void onTransportPeerJoined(uint64_t, const std::string&) override {}
    void onTransportPeerLeft(uint64_t, RTCUserLeaveCause) override {}
    void onTransportStreamStarted(uint64_t, StreamKind, const std::string&, RTCVideoProfileType) override {}
    void onTransportStreamProfile(uint64_t, StreamKind, const std::string&, RTCVideoProfileType) override {}
    void onTransportStreamStopped(uint64_t, StreamKind, const std::string&) override {}
    void onTransportStreamMuted(uint64_t, StreamKind, const std::string&, bool) override {}
    // Both stamps come from steady_clock in this one process, so their difference is the whole
    // path from capture through encoder, relay and decoder.
    void onTransportVideo(uint64_t, StreamKind, const std::string&, const VideoFramePtr& f) override {
        const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        std::lock_guard<std::mutex> lock(mutex);
        lastFrame = f->frameNumber;
        latencies.emplace_back(f->frameNumber, double(now - f->timestampNs) / 1e6);
        cv.notify_all();
    }
    void onTransportAudio(uint64_t, const AudioFramePtr&) override {}
    void onTransportConnection(uint64_t, bool, ConnectionState, int) override {}
    void onTransportDisconnected(int) override {}
};

void BM_GlassToGlass(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // 24 warm-up frames, then 240 measured ones.
    constexpr uint32_t kFps = 24, kWarmup = kFps, kFrames = 10 * kFps;
    for (auto _ : state) {
        Relay relay;
        NetworkTransport a, b;
        LatencySink sa, sb;
        TransportJoinParams p;
        p.serverUri = "127.0.0.1:" + std::to_string(relay.port);
        p.roomId = 1;
        p.uid = 1;
        p.mediaTicket = relay.ticket(1, 1);
        a.join(p, &sa);
        p.uid = 2;
        p.mediaTicket = relay.ticket(1, 2);
        b.join(p, &sb);
        // Waits at most 200 x 10 ms = 2 s for both transports to join.
        for (int i = 0; i < 200 && !(sa.joined && sb.joined); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!sa.joined || !sb.joined) return state.SkipWithError("the transports did not join the relay");
        a.publish(StreamKind::Video, "cam", profileFor(h), kVideoStreamModeDefault);
        b.subscribe(1, StreamKind::Video, "cam", profileFor(h));
        // Lets the publication and subscription settle before the first frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::shared_ptr<VideoFrame>> frames;
        for (uint32_t i = 0; i < 30; ++i) frames.push_back(patternFrame(w, h, i));
        auto next = std::chrono::steady_clock::now();
        // Numbering starts at 1, so warm-up frames are 1 to 24 and measured ones 25 to 264.
        for (uint32_t n = 1; n <= kWarmup + kFrames; ++n) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1000000 / kFps);
            // The picture cycles through 30 patterns, but frameNumber is set to n so every frame
            // can be told apart.
            auto f = std::make_shared<VideoFrame>(*frames[n % frames.size()]);
            f->frameNumber = n;
            f->timestampNs = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            a.sendVideo(StreamKind::Video, "cam", f);
        }
        {
            std::unique_lock<std::mutex> lock(sb.mutex);
            // lastFrame is the newest number received, so if frame 264 never arrives the wait ends
            // after 2 s.
            sb.cv.wait_for(lock, std::chrono::seconds(2), [&] { return sb.lastFrame >= kWarmup + kFrames; });
        }
        a.leave();
        b.leave();
        std::vector<double> ms;
        {
            std::lock_guard<std::mutex> lock(sb.mutex);
            // Warm-up frames are dropped by their frame number, not by arrival order.
            for (auto& [frame, latency] : sb.latencies)
                if (frame > kWarmup) ms.push_back(latency);
        }
        state.counters["median_ms"] = percentile(ms, 0.5);
        state.counters["p99_ms"] = percentile(ms, 0.99);
        // Frames lost are the 240 measured frames less the latencies recorded for them.
        state.counters["lost"] = double(kFrames) - double(ms.size());
    }
}
BENCHMARK(BM_GlassToGlass)->Args({640, 360})->Args({1280, 720})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
