// What one subscriber on a slow link gets of honest media while others send heavy frames or announce without
// end: raw senders and a paced reader against a relay on loopback, the honest camera's and microphone's frames
// stamped when sent and their delay counted where the subscriber reads them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "ovrtc/MirovaWire.h"

namespace {

using namespace ovrtc::wire;
using namespace std::chrono_literals;
using devserver::CMediaRelay;
using devserver::CMediaTicketKey;
using Clock = std::chrono::steady_clock;

#if defined(BRELIN_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint64_t kRoom = 7;
constexpr uint64_t kHonest = 1, kSubscriber = 2, kCamera = 3, kMember = 4, kFirstHostile = 1000;
constexpr size_t kSlowLink = 1000 * 1000;  // 8 Mbit/s, in bytes a second

// The processors this process may run on.
int CoresOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

uint64_t NowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// One participant's connection: whole frames out (from several threads), frames in, optionally read no faster
// than a slow link would.
class Peer {
public:
    Peer(int port, uint64_t uid, const CMediaTicketKey& key, int rcvbuf = 0) : m_uid(uid) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        Message join;
        join.type = kJoin;
        join.roomId = kRoom;
        join.uid = uid;
        join.name = "user" + std::to_string(uid);
        join.ticket = key.Issue(kRoom, uid, devserver::NowUnixSeconds() + 3600);
        send(join);
        for (auto m = next(); m; m = next())
            if (m->type == kJoined) {
                EXPECT_EQ(m->code, 0);
                return;
            }
        ADD_FAILURE() << "uid " << uid << " not joined";
    }
    ~Peer() { ::close(m_fd); }
    // Ends what blocks on the connection (a sender held back by the relay).
    void shut() { shutdown(m_fd, SHUT_RDWR); }

    bool sendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_sending);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool send(const Message& m) { return sendRaw(Encode(m)); }
    bool stream(uint8_t type, uint8_t kind, const std::string& source, uint64_t uid = 0, uint8_t muted = 0) {
        Message m;
        m.type = type;
        m.kind = kind;
        m.source = source;
        m.uid = uid;
        m.profile = 2;
        m.muted = muted;
        return send(m);
    }
    // A media frame stamped with the time it is sent.
    static std::string Media(uint8_t kind, uint32_t seq, size_t bytes, bool key) {
        MediaHeader h;
        h.kind = kind;
        h.source = kind == 0 ? "" : "cam";
        h.codec = kind == 0 ? kCodecOpus : kCodecVp8;
        h.flags = key && kind != 0 ? kFlagKeyFrame : 0;
        h.sequence = seq;
        h.frameNumber = seq;
        h.timestampNs = NowNs();
        h.width = 640;
        h.height = 360;
        h.sampleRate = 48000;
        h.channels = 1;
        const std::string payload(bytes, char(seq));
        return EncodeMedia(h, payload.data(), payload.size());
    }
    bool ping(uint32_t id) {
        Message m;
        m.type = kPing;
        m.pingId = id;
        return send(m);
    }
    bool media(uint8_t kind, uint32_t seq, size_t bytes, bool key = false) {
        return sendRaw(Media(kind, seq, bytes, key));
    }

    // The next frame, nullopt at the time limit or once the connection is closed.
    std::optional<Message> next(std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (m_buf.size() - m_at >= 4) {
                const uint32_t len = ReadLength(m_buf.data() + m_at);
                if (!LengthOk(len)) {
                    closed = true;
                    return std::nullopt;
                }
                if (m_buf.size() - m_at - 4 >= len) {
                    m_frame.assign(m_buf.begin() + long(m_at) + 4, m_buf.begin() + long(m_at + 4 + len));
                    m_at += 4 + len;
                    if (m_at > (1u << 20)) {
                        m_buf.erase(m_buf.begin(), m_buf.begin() + long(m_at));
                        m_at = 0;
                    }
                    Message m;
                    if (!Decode(m_frame.data(), m_frame.size(), false, m)) {
                        closed = true;  // a frame that does not decode: nothing after it can be trusted
                        return std::nullopt;
                    }
                    return m;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t tmp[16384];
            const ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
            if (n <= 0) {
                closed = true;
                return std::nullopt;
            }
            m_buf.insert(m_buf.end(), tmp, tmp + n);
            if (m_pace) {
                m_paced += size_t(n);
                std::this_thread::sleep_until(m_paceStart + std::chrono::microseconds(m_paced * 1000000 / m_pace));
            }
        }
    }
    void pace(size_t bytesPerSecond) {
        m_pace = bytesPerSecond;
        m_paced = 0;
        m_paceStart = Clock::now();
    }

    const uint64_t m_uid;
    bool closed = false;

private:
    int m_fd = -1;
    std::mutex m_sending;
    std::vector<uint8_t> m_buf, m_frame;
    size_t m_at = 0;
    size_t m_pace = 0, m_paced = 0;
    Clock::time_point m_paceStart;
};

// What one reader counted of the honest streams: delays in ms from sending to reading (read once it is
// done), and how many so far (read meanwhile).
struct Tally {
    std::vector<double> audioMs, videoMs, cameraMs;
    std::atomic<size_t> audio{0}, video{0}, camera{0};
    uint32_t keyFrames = 0;
    uint64_t others = 0;  // frames of anyone else
    bool closed = false;

    void read(Peer& p, const std::atomic<bool>& stop) {
        while (!stop) {
            auto m = p.next(200ms);
            if (!m) {
                if (p.closed) break;
                continue;
            }
            if (m->type != kMediaOut) continue;
            const double ms = double(NowNs() - m->media.timestampNs) / 1e6;
            if (m->uid == kHonest && m->kind == 0) {
                audioMs.push_back(ms);
                ++audio;
            } else if (m->uid == kHonest) {
                videoMs.push_back(ms);
                keyFrames += (m->media.flags & kFlagKeyFrame) != 0;
                ++video;
            } else if (m->uid == kCamera) {
                cameraMs.push_back(ms);
                ++camera;
            } else {
                ++others;
            }
        }
        closed = p.closed;
    }
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    static double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

class RelayFairness : public ::testing::Test {
protected:
    void SetUp() override {
        devserver::RelayOptions options;
        options.idleTimeout = 60s;  // the raw clients here do not ping
        m_relay = std::make_unique<CMediaRelay>(m_io, m_key, options);
        std::string error;
        m_port = m_relay->Listen("127.0.0.1", 0, error);
        ASSERT_GT(m_port, 0) << error;
        m_thread = std::thread([this] { m_io.run(); });
    }
    void TearDown() override {
        asio::post(m_io, [this] {
            m_relay->Close();
            m_io.stop();
        });
        if (m_thread.joinable()) m_thread.join();
    }
    // From now on each turn of the relay's loop spends `busy` elsewhere, as a relay serving many others on a
    // loaded machine does: it comes back to a connection that much later.
    void busyLoop(std::chrono::milliseconds busy) {
        m_busy = busy;
        asio::post(m_io, [this] { busyTurn(); });
    }
    void busyTurn() {
        std::this_thread::sleep_for(m_busy);
        asio::post(m_io, [this] { busyTurn(); });
    }
    std::unique_ptr<Peer> peer(uint64_t uid, int rcvbuf = 0) {
        return std::make_unique<Peer>(m_port, uid, *m_key, rcvbuf);
    }
    // Whether a publisher sends a key frame now, as a client decides: its own every `every` frames, or one asked
    // for once the last is 500 ms old.
    static bool KeyFrame(uint32_t frame, uint32_t every, std::atomic<bool>& asked, Clock::time_point& last) {
        const auto now = Clock::now();
        if (frame % every != 0 && (now - last < 500ms || !asked.exchange(false))) return false;
        asked = false;
        last = now;
        return true;
    }
    // The honest camera: 3 KB frames 30 a second, a 20 KB key frame each second and when asked.
    static void Camera(Peer& camera, std::atomic<bool>& asked, Clock::time_point start, Clock::time_point end) {
        Clock::time_point lastKey;
        for (uint32_t i = 0; Clock::now() < end; ++i) {
            const bool key = KeyFrame(i, 30, asked, lastKey);
            camera.media(1, i, key ? 20000 : 3000, key);
            std::this_thread::sleep_until(start + i * 33333us);
        }
    }
    // Reads what the relay tells a publisher until `stop`: a key frame request sets `asked`.
    static void Listen(Peer& publisher, std::atomic<bool>& asked, const std::atomic<bool>& stop) {
        while (!stop)
            if (auto m = publisher.next(100ms); m && m->type == kKeyFrameRequestOut) asked = true;
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    std::shared_ptr<const CMediaTicketKey> m_key = std::make_shared<const CMediaTicketKey>(std::string(32, 'f'));
    std::unique_ptr<CMediaRelay> m_relay;
    std::thread m_thread;
    int m_port = 0;
    std::chrono::milliseconds m_busy{0};
};

// Heavy senders beside an honest sender (microphone 50 frames a second, 3 KB video frames 15 a second with a
// 100 KB key frame every 1.5 s, or a screen share's larger one every 2 s) and an honest camera, all to one
// subscriber with a 32 KB receive buffer that reads at its link's pace.
struct HeavyShape {
    int heavy;          // senders of heavy frames, as fast as the relay takes them
    size_t frameBytes;  // their frames
    size_t link;        // what the subscriber reads a second; 0 as fast as it can
    size_t keyBytes = 100000;  // the honest sender's key frames
    uint32_t keyEveryMs = 1500;
    int busyMs = 0;  // the relay's loop is busy elsewhere this long each turn
};

void PrintTo(const HeavyShape& s, std::ostream* os) {
    *os << s.heavy << " senders of " << s.frameBytes << " bytes, link " << s.link << ", honest key frames of "
        << s.keyBytes << " bytes";
    if (s.busyMs) *os << ", the relay busy " << s.busyMs << " ms of each turn";
}

class HeavySenders : public RelayFairness, public ::testing::WithParamInterface<HeavyShape> {};

TEST_P(HeavySenders, HonestAudioAndVideoArriveInTimeAndWhole) {
    const auto shape = GetParam();
    // Twelve senders as fast as the relay takes them, the relay and three readers are more busy threads than
    // a machine of two or three cores runs at once: there the shape would measure the scheduler, not the
    // relay. Nor does it measure the relay where the machine's other work leaves it fewer than four cores.
    double load = 0;
    if (shape.heavy >= 12 && CoresOfThisProcess() < 4) GTEST_SKIP() << "fewer than four cores for this process";
    if (shape.heavy >= 12 && getloadavg(&load, 1) == 1 && load > CoresOfThisProcess() - 4)
        GTEST_SKIP() << "fewer than four idle cores for this process (load " << load << ")";
    auto honest = peer(kHonest);
    auto camera = peer(kCamera);
    std::vector<std::unique_ptr<Peer>> heavy;
    for (int i = 0; i < shape.heavy; ++i) heavy.push_back(peer(kFirstHostile + uint64_t(i)));
    auto subscriber = peer(kSubscriber, 32 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    honest->stream(kPublish, 0, "");
    honest->stream(kPublish, 1, "cam");
    camera->stream(kPublish, 1, "cam");
    for (auto& h : heavy) h->stream(kPublish, 1, "cam");
    std::this_thread::sleep_for(100ms);  // the publications are there before the subscriptions
    subscriber->stream(kSubscribe, 0, "", kHonest);
    for (uint64_t uid : {kHonest, kCamera}) subscriber->stream(kSubscribe, 1, "cam", uid);
    for (auto& h : heavy) subscriber->stream(kSubscribe, 1, "cam", h->m_uid);
    if (shape.link) subscriber->pace(shape.link);
    if (shape.busyMs) busyLoop(std::chrono::milliseconds(shape.busyMs));

    Tally got;
    std::atomic<bool> stopReading{false}, stopHeavy{false}, honestAsked{false}, cameraAsked{false};
    std::thread reader([&] { got.read(*subscriber, stopReading); });
    std::thread honestListener([&] { Listen(*honest, honestAsked, stopReading); });
    std::thread cameraListener([&] { Listen(*camera, cameraAsked, stopReading); });
    std::vector<std::thread> senders;
    for (auto& h : heavy)
        senders.emplace_back([&, p = h.get()] {
            const std::string frame = Peer::Media(1, 1, shape.frameBytes, true);
            while (!stopHeavy && p->sendRaw(frame)) {
            }
        });
    // The heavy ones are at it already. (What they send a subscriber before the relay knows its pace is sent
    // whole: a megabyte holds an 8 Mbit/s link for a second.)
    if (shape.heavy) std::this_thread::sleep_for(2s);

    constexpr auto kRun = 4500ms;
    const uint32_t keyEvery = shape.keyEveryMs / 66;  // video frames between key frames
    const auto start = Clock::now(), end = start + kRun;
    std::thread cameraThread([&] { Camera(*camera, cameraAsked, start, end); });
    uint32_t audioSent = 0, videoSent = 0, keysSent = 0;
    Clock::time_point lastKey;
    for (uint32_t tick = 0; Clock::now() < end; ++tick) {  // a tick of 20 ms: audio, and video each third
        honest->media(0, audioSent++, 160);
        if (tick % 3 == 0) {
            const bool key = KeyFrame(videoSent, keyEvery, honestAsked, lastKey);
            keysSent += key;
            honest->media(1, videoSent++, key ? shape.keyBytes : 3000, key);
        }
        std::this_thread::sleep_until(start + (tick + 1) * 20ms);
    }
    cameraThread.join();
    stopHeavy = true;
    for (auto& h : heavy) h->shut();
    for (auto& t : senders) t.join();
    // What was sent in time arrives within the bound; wait a little longer for the last of it.
    const auto drainUntil = Clock::now() + (kSanitized ? 6s : 3s);
    while (Clock::now() < drainUntil && (got.audio < audioSent || got.video < videoSent))
        std::this_thread::sleep_for(50ms);
    stopReading = true;
    for (auto* t : {&reader, &honestListener, &cameraListener}) t->join();

    const double cameraRate = double(got.cameraMs.size()) / std::chrono::duration<double>(kRun).count();
    std::printf(
        "%d heavy of %zu KB, link %zu KB/s, key frames of %zu KB, busy %d ms: audio %zu/%u median %.0f worst "
        "%.0f ms; "
        "video %zu/%u median %.0f worst %.0f ms, key frames %u/%u; camera %.1f a second, median %.0f worst "
        "%.0f ms; %llu heavy frames\n",
        shape.heavy, shape.frameBytes / 1000, shape.link / 1000, shape.keyBytes / 1000, shape.busyMs,
        got.audioMs.size(), audioSent, Tally::Median(got.audioMs), Tally::Worst(got.audioMs),
        got.videoMs.size(), videoSent, Tally::Median(got.videoMs), Tally::Worst(got.videoMs), got.keyFrames,
        keysSent, cameraRate, Tally::Median(got.cameraMs), Tally::Worst(got.cameraMs),
        (unsigned long long)got.others);
    EXPECT_FALSE(got.closed);
    // Two busy cores under a sanitizer stretch every step of the relay (and the readers): there a key frame
    // may come late, and only the worst delay is bounded, wider.
    EXPECT_GE(got.keyFrames + (kSanitized ? 1 : 0), keysSent);
    EXPECT_GE(got.audioMs.size() * 10, audioSent * 9ull);
    // A key frame the relay could not take in time costs the honest sender its frames up to the next one
    // (seen on a busy machine beside twelve heavy senders: 67 of 75): most arrive, every key frame at last.
    // Under a sanitizer, where one key frame may come too late, so may the frames that need it.
    const uint32_t lostWithAKey = kSanitized ? std::min(keyEvery, videoSent) : 0;
    EXPECT_GE(got.videoMs.size() * 100, (videoSent - lostWithAKey) * 85ull);
    EXPECT_GE(cameraRate, kSanitized ? 21.0 : 27.0);
    // A relay busy elsewhere comes back to the subscriber a few of its turns later.
    const double scale = kSanitized ? 3.0 : 1.0, away = 4.0 * shape.busyMs;
    for (const auto* delays : {&got.audioMs, &got.videoMs, &got.cameraMs}) {
        if (!kSanitized) {
            EXPECT_LT(Tally::Median(*delays), 300 + away);
        }
        EXPECT_LT(Tally::Worst(*delays), 1000 * scale + away);
    }
}

// Under a sanitizer every byte a heavy sender floods the relay with is checked as it is read, and the reader
// "at full speed" is no longer fast: there the table stops at four heavy senders to the slow subscriber.
const HeavyShape kHeavyShapes[] = {
    {1, 1024 * 1024, kSlowLink},
    {4, 256 * 1024, kSlowLink},
#if !defined(BRELIN_SANITIZED)
    {12, 1024 * 1024, kSlowLink},
    {12, 256 * 1024, kSlowLink},
    {4, 1024 * 1024, 0},
#endif
};

std::string HeavyName(const ::testing::TestParamInfo<HeavyShape>& info) {
    return std::to_string(info.param.heavy) + "x" + std::to_string(info.param.frameBytes / 1024) + "KB_" +
           (info.param.link ? std::to_string(info.param.link / 1000) + "KBps" : "fast") +
           (info.param.keyBytes != 100000 ? "_key" + std::to_string(info.param.keyBytes / 1000) + "KB" : "") +
           (info.param.busyMs ? "_busy" + std::to_string(info.param.busyMs) + "ms" : "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, HeavySenders, ::testing::ValuesIn(kHeavyShapes), HeavyName);

// A screen share's key frame is larger than its equal share of what the slow subscriber takes in the relay's
// wait, yet within all of it: beside the camera, each arrives and the share is seen.
const HeavyShape kShareShapes[] = {
    {0, 0, kSlowLink, 300000, 2000},
};

INSTANTIATE_TEST_SUITE_P(ShareKeyFrames, HeavySenders, ::testing::ValuesIn(kShareShapes), HeavyName);

// A relay busy elsewhere for most of each turn of its loop (serving many rooms, or on a loaded machine) still
// gives each subscriber all that waits for it whenever it comes back to it: one reading at full speed, one on
// a slow link, one beside heavy senders. Under a sanitizer each turn is slower already: there the relay is
// busy half as long, without heavy senders (reading their floods takes it most of each turn), and the honest
// key frames are a camera's: on a loaded machine the sanitized reader itself stops for a few hundred ms now
// and then, the relay rightly measures it slow and keeps that pace for a while, and a 100 KB key frame does
// not fit half a second of it (that is the pace's rule, not the relay's turns, which these rows are about).
const HeavyShape kBusyShapes[] = {
#if !defined(BRELIN_SANITIZED)
    {0, 0, 0, 100000, 1500, 50},
    {0, 0, kSlowLink, 100000, 1500, 50},
    {4, 256 * 1024, kSlowLink, 100000, 1500, 50},
#else
    {0, 0, 0, 20000, 1500, 25},
    {0, 0, kSlowLink, 20000, 1500, 25},
#endif
};

INSTANTIATE_TEST_SUITE_P(BusyRelay, HeavySenders, ::testing::ValuesIn(kBusyShapes), HeavyName);

// Participants that announce without end beside an honest camera, its frames read by a member on an 8 Mbit/s
// link and by one reading at full speed.
struct AnnounceShape {
    int announcers;
    int pairsPerSecond;  // of each announcer; 0 as fast as it can
    bool mute;           // MUTE on and off of a published stream, else PUBLISH and UNPUBLISH
};

void PrintTo(const AnnounceShape& s, std::ostream* os) {
    *os << s.announcers << " announcers, " << s.pairsPerSecond << " pairs a second" << (s.mute ? ", mute" : "");
}

class Announcers : public RelayFairness, public ::testing::WithParamInterface<AnnounceShape> {};

TEST_P(Announcers, NeverCloseNorDelayAnHonestMember) {
    const auto shape = GetParam();
    auto camera = peer(kCamera);
    auto local = peer(kSubscriber);
    auto slow = peer(kMember, 32 * 1024);
    std::vector<std::unique_ptr<Peer>> announcers;
    for (int i = 0; i < shape.announcers; ++i) announcers.push_back(peer(kFirstHostile + uint64_t(i)));
    ASSERT_FALSE(HasFatalFailure());
    camera->stream(kPublish, 1, "cam");
    std::this_thread::sleep_for(100ms);
    for (auto* p : {local.get(), slow.get()}) p->stream(kSubscribe, 1, "cam", kCamera);
    slow->pace(kSlowLink);

    Tally atSlow, atLocal;
    std::atomic<bool> stop{false}, stopAnnouncing{false}, asked{false};
    std::thread slowReader([&] { atSlow.read(*slow, stop); });
    std::thread localReader([&] { atLocal.read(*local, stop); });
    std::thread listener([&] { Listen(*camera, asked, stop); });
    std::vector<std::thread> loops;
    for (auto& a : announcers)
        loops.emplace_back([&, p = a.get()] {
            Message on, off;
            on.type = shape.mute ? kMute : kPublish;
            off.type = shape.mute ? kMute : kUnpublish;
            on.kind = off.kind = 1;
            on.source = off.source = "cam";
            on.profile = 2;
            on.muted = 1;
            if (shape.mute) p->stream(kPublish, 1, "cam");
            std::string pairs;
            const int batch = shape.pairsPerSecond ? std::max(1, shape.pairsPerSecond / 100) : 200;
            for (int i = 0; i < batch; ++i) pairs += Encode(on) + Encode(off);
            const auto start = Clock::now();
            for (int n = 1; !stopAnnouncing && p->sendRaw(pairs); ++n)
                if (shape.pairsPerSecond) std::this_thread::sleep_until(start + n * 10ms);
        });

    constexpr auto kRun = 3s;
    const auto start = Clock::now();
    Camera(*camera, asked, start, start + kRun);
    stopAnnouncing = true;
    for (auto& a : announcers) a->shut();
    for (auto& t : loops) t.join();
    const auto drainUntil = Clock::now() + (kSanitized ? 6s : 3s);
    while (Clock::now() < drainUntil && (atSlow.camera < 90 || atLocal.camera < 90))
        std::this_thread::sleep_for(50ms);
    stop = true;
    for (auto* t : {&slowReader, &localReader, &listener}) t->join();

    std::printf("%d announcers at %d pairs a second%s: the slow member got %zu camera frames, median %.0f worst "
                "%.0f ms%s; the local one %zu%s\n",
                shape.announcers, shape.pairsPerSecond, shape.mute ? " (mute)" : "", atSlow.cameraMs.size(),
                Tally::Median(atSlow.cameraMs), Tally::Worst(atSlow.cameraMs), atSlow.closed ? ", closed" : "",
                atLocal.cameraMs.size(), atLocal.closed ? ", closed" : "");
    EXPECT_FALSE(atSlow.closed);
    EXPECT_FALSE(atLocal.closed);
    EXPECT_GE(atSlow.cameraMs.size(), 80u);
    EXPECT_GE(atLocal.cameraMs.size(), 80u);
    if (!kSanitized) {
        EXPECT_LT(Tally::Worst(atSlow.cameraMs), 300);
    } else {
        EXPECT_LT(Tally::Worst(atSlow.cameraMs), 1000);
    }
    // The camera was never held back either: it still gets what the relay tells it.
    camera->ping(77);
    bool ponged = false;
    for (auto m = camera->next(10s); m && !ponged; m = camera->next(10s)) ponged = m->type == kPong;
    EXPECT_TRUE(ponged);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Announcers,
                         ::testing::Values(AnnounceShape{1, 10000, false}, AnnounceShape{1, 0, false},
                                           AnnounceShape{1, 0, true}, AnnounceShape{4, 0, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.announcers) + "x" +
                                    (info.param.pairsPerSecond ? std::to_string(info.param.pairsPerSecond)
                                                               : std::string("max")) +
                                    (info.param.mute ? "_mute" : "_publish");
                         });

// A subscriber that stops reading for a while (a network that stalls, a machine that sleeps a moment) and
// then reads again at its link's pace or at full speed: what the honest camera sends once it reads again
// reaches it, as before the stall. What it took during the stall says nothing of what it takes after.
struct StallShape {
    std::chrono::milliseconds stall;
    size_t link;  // what it reads a second after the stall; 0 as fast as it can
};

void PrintTo(const StallShape& s, std::ostream* os) {
    *os << "stalls " << s.stall.count() << " ms, then reads "
        << (s.link ? std::to_string(s.link) : "at full speed");
}

class Stalls : public RelayFairness, public ::testing::WithParamInterface<StallShape> {};

TEST_P(Stalls, TheCameraComesBackOnceTheSubscriberReadsAgain) {
    const auto shape = GetParam();
    auto camera = peer(kCamera);
    auto subscriber = peer(kSubscriber, 32 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    camera->stream(kPublish, 1, "cam");
    std::this_thread::sleep_for(100ms);
    subscriber->stream(kSubscribe, 1, "cam", kCamera);

    constexpr auto kBefore = 1s, kAfter = 4s;
    const auto start = Clock::now(), resume = start + kBefore + shape.stall, end = resume + kAfter;
    const uint64_t resumeNs =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(resume.time_since_epoch()).count());
    std::atomic<bool> stop{false}, asked{false};
    std::atomic<size_t> before{0}, after{0};
    std::atomic<uint64_t> latestNs{0};  // the stamp of the newest camera frame read
    std::thread reader([&] {
        while (!stop) {
            if (const auto now = Clock::now(); now >= start + kBefore && now < resume) {
                std::this_thread::sleep_until(resume);
                if (shape.link) subscriber->pace(shape.link);
            }
            auto m = subscriber->next(100ms);
            if (!m) {
                if (subscriber->closed) break;
                continue;
            }
            if (m->type != kMediaOut || m->uid != kCamera) continue;
            ++(m->media.timestampNs >= resumeNs ? after : before);
            latestNs = std::max(latestNs.load(), m->media.timestampNs);
        }
    });
    std::thread listener([&] { Listen(*camera, asked, stop); });
    Camera(*camera, asked, start, end);
    const size_t sentAfter = size_t((end - resume) / 33333us);
    // Until the last frames the camera sent are read.
    const uint64_t lastNs = NowNs() - 100'000'000;
    const auto drainUntil = Clock::now() + 5s;
    while (Clock::now() < drainUntil && latestNs < lastNs) std::this_thread::sleep_for(50ms);
    stop = true;
    reader.join();
    listener.join();

    std::printf(
        "stalled %lld ms, then %s: %zu camera frames before the stall, %zu of about %zu sent after it\n",
        (long long)shape.stall.count(),
        shape.link ? ("read " + std::to_string(shape.link / 1000) + " KB a second").c_str()
                   : "read at full speed",
        before.load(), after.load(), sentAfter);
    EXPECT_FALSE(subscriber->closed);
    EXPECT_GT(before.load(), 0u);
    // A stream that broke off waits for its next key frame, asked for at once: most of what follows arrives.
    EXPECT_GE(after.load() * 10, sentAfter * 7);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Stalls,
                         ::testing::Values(StallShape{500ms, 0}, StallShape{1000ms, kSlowLink},
                                           StallShape{3000ms, 0}, StallShape{3000ms, kSlowLink}),
                         [](const auto& info) {
                             return std::to_string(info.param.stall.count()) + "ms_" +
                                    (info.param.link ? std::to_string(info.param.link / 1000) + "KBps"
                                                     : "fast");
                         });

// An honest sender's video whose key frames are large (a camera's of 100-150 KB, a detailed screen's of 300
// KB), 15 frames a second with a key frame every 2 s and when asked, to one viewer on a link of 2, 4 or 8
// Mbit/s that carries each key frame within a second or two: on a steady link; after a moment at 1.2 Mbit/s
// (then its link again); beside three senders of nothing but heavy frames; after another sender's 4 MB frame
// came first, before the relay knew the viewer's pace. Once its link is what it is, the viewer gets most of
// the frames and of the key frames, with no long gap, and the sender is asked for few key frames.
struct KeyFrameShape {
    size_t keyBytes;
    size_t link;  // bytes a second
    enum Beside { Steady, SlowMoment, Heavy, HugeFirst } beside;
};

const char* BesideName(KeyFrameShape::Beside b) {
    switch (b) {
        case KeyFrameShape::Steady:
            return "steady";
        case KeyFrameShape::SlowMoment:
            return "slow_moment";
        case KeyFrameShape::Heavy:
            return "beside_heavy";
        case KeyFrameShape::HugeFirst:
            return "huge_first";
    }
    return "";
}

void PrintTo(const KeyFrameShape& s, std::ostream* os) {
    *os << "key frames of " << s.keyBytes << " bytes, link " << s.link << " bytes a second, "
        << BesideName(s.beside);
}

class HonestKeyFrames : public RelayFairness, public ::testing::WithParamInterface<KeyFrameShape> {};

TEST_P(HonestKeyFrames, ReachAViewerWhoseLinkCarriesThem) {
    const auto shape = GetParam();
    constexpr size_t kSlowMoment = 150 * 1000;  // 1.2 Mbit/s
    constexpr size_t kHeavyFrame = 256 * 1024;
    constexpr size_t kHugeFrame = 4 * 1000 * 1000;
    constexpr auto kSlowFor = 2s, kRun = 5s;
    auto honest = peer(kHonest);
    std::vector<std::unique_ptr<Peer>> others;
    const int otherCount = shape.beside == KeyFrameShape::Heavy       ? 3
                           : shape.beside == KeyFrameShape::HugeFirst ? 1
                                                                      : 0;
    for (int i = 0; i < otherCount; ++i) others.push_back(peer(kFirstHostile + uint64_t(i)));
    auto viewer = peer(kSubscriber, 32 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    honest->stream(kPublish, 1, "cam");
    for (auto& o : others) o->stream(kPublish, 1, "cam");
    std::this_thread::sleep_for(100ms);  // the publications are there before the subscriptions
    for (auto& o : others) viewer->stream(kSubscribe, 1, "cam", o->m_uid);
    viewer->stream(kSubscribe, 1, "cam", kHonest);
    if (shape.beside == KeyFrameShape::HugeFirst) others.front()->media(1, 0, kHugeFrame, true);

    // The heavy ones are at it for a second before the honest sender starts.
    const auto start = Clock::now() + (shape.beside == KeyFrameShape::Heavy ? 1s : 0s);
    const auto from = start + (shape.beside == KeyFrameShape::SlowMoment ? kSlowFor : 0s), end = from + kRun;
    const uint64_t fromNs =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count());
    struct Arrival {
        Clock::time_point at;
        uint64_t stampNs;
        bool key;
    };
    std::vector<Arrival> arrivals;  // the honest video's frames, as read
    std::atomic<uint64_t> latestNs{0};
    std::atomic<bool> stop{false}, stopOthers{false}, asked{false};
    std::atomic<size_t> requests{
        0};  // key frames asked of the honest sender once its viewer's link is what it is
    std::thread reader([&] {
        bool slow = shape.beside == KeyFrameShape::SlowMoment;
        viewer->pace(slow ? kSlowMoment : shape.link);
        while (!stop) {
            if (slow && Clock::now() >= from) {
                viewer->pace(shape.link);
                slow = false;
            }
            auto m = viewer->next(100ms);
            if (!m) {
                if (viewer->closed) break;
                continue;
            }
            if (m->type != kMediaOut || m->uid != kHonest) continue;
            arrivals.push_back({Clock::now(), m->media.timestampNs, (m->media.flags & kFlagKeyFrame) != 0});
            latestNs = std::max(latestNs.load(), m->media.timestampNs);
        }
    });
    std::thread listener([&] {
        while (!stop)
            if (auto m = honest->next(100ms); m && m->type == kKeyFrameRequestOut) {
                asked = true;
                requests += Clock::now() >= from;
            }
    });
    std::vector<std::thread> senders;
    if (shape.beside == KeyFrameShape::Heavy)
        for (auto& o : others)
            senders.emplace_back([&, p = o.get()] {
                const std::string frame = Peer::Media(1, 1, kHeavyFrame, true);
                while (!stopOthers && p->sendRaw(frame)) {
                }
            });
    std::this_thread::sleep_until(start);
    uint32_t sent = 0, keysSent = 0;
    Clock::time_point lastKey;
    for (uint32_t i = 0; Clock::now() < end; ++i) {
        const bool key = KeyFrame(i, 30, asked, lastKey);
        const bool counted = Clock::now() >= from;
        honest->media(1, i, key ? shape.keyBytes : 3000, key);
        sent += counted;
        keysSent += counted && key;
        std::this_thread::sleep_until(start + (i + 1) * 66667us);
    }
    stopOthers = true;
    for (auto& o : others) o->shut();
    for (auto& t : senders) t.join();
    // Until the last frames sent are read.
    const uint64_t lastNs = NowNs() - 200'000'000;
    const auto drainUntil = Clock::now() + (kSanitized ? 6s : 3s);
    while (Clock::now() < drainUntil && latestNs < lastNs) std::this_thread::sleep_for(50ms);
    stop = true;
    reader.join();
    listener.join();

    // Of the frames sent once the viewer's link is what it is: how many arrived, and the longest the viewer
    // waited for the next of them (from that moment to the last sent).
    size_t got = 0, keysGot = 0;
    auto previous = from;
    Clock::duration gap{};
    for (const auto& a : arrivals) {
        if (a.stampNs < fromNs) continue;
        ++got;
        keysGot += a.key;
        gap = std::max(gap, a.at - previous);
        previous = a.at;
    }
    gap = std::max(gap, end - previous);  // none arrived since
    const double gapMs = std::chrono::duration<double, std::milli>(gap).count();
    std::printf(
        "key frames of %zu KB, link %zu KB/s, %s: video %zu/%u, key frames %zu/%u, longest gap %.0f ms, "
        "%zu key frames asked\n",
        shape.keyBytes / 1000, shape.link / 1000, BesideName(shape.beside), got, sent, keysGot, keysSent,
        gapMs, requests.load());
    EXPECT_FALSE(viewer->closed);
    // What the slow moment left queued, or the heavy senders' frames queued before the relay knew the viewer's
    // pace, may cost the frames of one key frame (seen on a loaded machine: 60-63 of 75).
    const bool steady = shape.beside == KeyFrameShape::Steady || shape.beside == KeyFrameShape::HugeFirst;
    EXPECT_GE(got * 100, sent * (kSanitized ? 50ull : steady ? 80ull : 70ull));
    EXPECT_GE(keysGot + (kSanitized ? 2 : 1), keysSent);
    EXPECT_LT(gapMs, kSanitized ? 4000 : 3500);
    // The sender is asked again only when a frame was lost: a few times, not each half second.
    EXPECT_LE(requests.load(), kSanitized ? 5u : 3u);
}

constexpr size_t kMbit = 1000 * 1000 / 8;  // a megabit a second, in bytes

// Under a sanitizer on a busy machine, reading the heavy senders' floods takes the relay seconds at a time (its
// gaps would measure the machine): there the table leaves them out, as the busy-relay rows do.
std::vector<KeyFrameShape> KeyFrameShapes() {
    std::vector<KeyFrameShape> shapes;
    for (auto beside : {KeyFrameShape::Steady, KeyFrameShape::SlowMoment, KeyFrameShape::Heavy}) {
        if (kSanitized && beside == KeyFrameShape::Heavy) continue;
        for (size_t key : {100000, 150000, 300000})
            for (size_t link : {2 * kMbit, 4 * kMbit, 8 * kMbit}) shapes.push_back({key, link, beside});
    }
    shapes.push_back({100000, 2 * kMbit, KeyFrameShape::HugeFirst});
    shapes.push_back({300000, 8 * kMbit, KeyFrameShape::HugeFirst});
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HonestKeyFrames, ::testing::ValuesIn(KeyFrameShapes()),
                         [](const auto& info) {
                             return "key" + std::to_string(info.param.keyBytes / 1000) + "KB_" +
                                    std::to_string(info.param.link / kMbit) + "Mbps_" +
                                    BesideName(info.param.beside);
                         });

}  // namespace
