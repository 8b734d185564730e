// The network transport through the devserver's media relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/codec/MediaCodecs.h"
#include "../src/transport/DecodePool.h"
#include "../src/transport/NetworkTransport.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DevServerProcess.h"
#include "ovrtc/MirovaWire.h"

namespace {

using namespace std::chrono_literals;
using ovrtc::AudioFrame;
using ovrtc::ConnectionState;
using ovrtc::StreamKind;
using ovrtc::SentMedia;
using ovrtc::VideoFrame;
using ovrtc::detail::NetworkTransport;
using ovrtc::detail::NetworkTransportOptions;

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Records what the transport reports, as texts, and the media it hands over.
class Sink : public ovrtc::ITransportSink {
public:
    void onTransportJoined(int r) override { add("joined " + std::to_string(r)); }
    void onTransportPeerJoined(uint64_t uid, const std::string& name) override {
        add("peer+ " + std::to_string(uid) + " " + name);
    }
    void onTransportPeerLeft(uint64_t uid, ovrtc::RTCUserLeaveCause cause) override {
        add("peer- " + std::to_string(uid) + " " + std::to_string(cause));
    }
    void onTransportStreamStarted(uint64_t uid, StreamKind k, const std::string& src,
                                  ovrtc::RTCVideoProfileType p) override {
        add("start " + key(uid, k, src) + " " + std::to_string(p));
    }
    void onTransportStreamProfile(uint64_t uid, StreamKind k, const std::string& src,
                                  ovrtc::RTCVideoProfileType p) override {
        add("profile " + key(uid, k, src) + " " + std::to_string(p));
    }
    void onTransportStreamStopped(uint64_t uid, StreamKind k, const std::string& src) override {
        add("stop " + key(uid, k, src));
    }
    void onTransportStreamMuted(uint64_t uid, StreamKind k, const std::string& src, bool muted) override {
        add(std::string(muted ? "mute " : "unmute ") + key(uid, k, src));
    }
    void onTransportVideo(uint64_t uid, StreamKind, const std::string&, const ovrtc::VideoFramePtr& f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_video.push_back(f);
        m_videoUids.push_back(uid);
        m_videoFrom = uid;
    }
    void onTransportAudio(uint64_t, const ovrtc::AudioFramePtr& f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audio.push_back(f);
    }
    void onTransportConnection(uint64_t uid, bool ss, ConnectionState st, int reason) override {
        add("conn " + std::to_string(uid) + " " + std::to_string(ss) + " " + std::to_string(int(st)) + " " +
            std::to_string(reason));
    }
    void onTransportDisconnected(int reason) override { add("disconnected " + std::to_string(reason)); }

    bool has(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& x : m_events)
            if (x == e) return true;
        return false;
    }
    bool waitEvent(const std::string& e, std::chrono::milliseconds limit = 5000ms) {
        return waitFor([&] { return has(e); }, limit);
    }
    size_t count(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), e));
    }
    std::vector<ovrtc::VideoFramePtr> video() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_video;
    }
    // The sender of each frame of video(), in the same order.
    std::vector<uint64_t> videoUids() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_videoUids;
    }
    std::vector<ovrtc::AudioFramePtr> audio() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_audio;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    static std::string key(uint64_t uid, StreamKind k, const std::string& src) {
        return std::to_string(uid) + "/" + std::to_string(int(k)) + "/" + src;
    }
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<ovrtc::VideoFramePtr> m_video;
    std::vector<uint64_t> m_videoUids;
    std::vector<ovrtc::AudioFramePtr> m_audio;
    uint64_t m_videoFrom = 0;
};

ovrtc::VideoFramePtr testFrame(uint32_t n, int w = 64, int h = 36) {
    auto f = std::make_shared<VideoFrame>();
    f->width = w;
    f->height = h;
    f->frameNumber = n;
    f->timestampNs = 1000 + n;
    f->data.assign(VideoFrame::bufferSize(w, h), static_cast<uint8_t>(n));
    return f;
}

ovrtc::TransportJoinParams params(int port, uint64_t uid, uint64_t room = 7) {
    ovrtc::TransportJoinParams p;
    p.serverUri = "127.0.0.1:" + std::to_string(port);
    p.roomId = room;
    p.uid = uid;
    p.displayName = "user" + std::to_string(uid);
    return p;
}

// The join of `uid` to the room "net" through the devserver's web side: the relay's address, the room id
// and the media ticket from the room token.
ovrtc::TransportJoinParams params(const devserver::testing::DevServerProcess& server, uint64_t uid,
                                  const std::string& roomName = "net") {
    const auto token = server.JoinRoom(roomName, uid);
    EXPECT_TRUE(token.is_object());
    ovrtc::TransportJoinParams p = params(server.Port("media"), uid);
    if (!token.is_object()) return p;
    p.serverUri = token.value("mediaIp", "");
    p.roomId = token.value("roomId", uint64_t(0));
    p.mediaTicket = token.value("mediaTicket", "");
    return p;
}

std::string dumpEvents(Sink& s) {
    std::string out;
    for (auto& e : s.events()) out += e + "\n";
    return out;
}

TEST(MediaNetwork, AddressesAreCheckedBeforeConnecting) {
    struct Case {
        const char* uri;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:4000", true, "127.0.0.1", 4000}, {"tcp://relay.local:5", true, "relay.local", 5},
        {"[::1]:80", true, "::1", 80},              {"", false, "", 0},
        {"host", false, "", 0},                     {"host:", false, "", 0},
        {":80", false, "", 0},                      {"host:0", false, "", 0},
        {"host:70000", false, "", 0},               {"host:8a", false, "", 0},
    };
    for (auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(NetworkTransport::parseAddress(c.uri, host, port), c.ok) << c.uri;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    NetworkTransport t;
    Sink s;
    EXPECT_EQ(t.join(params(0, 1), &s), ovrtc::kRtcErrInvalidServerUri);
}

TEST(MediaNetwork, CodecsRoundTripAndRejectDamagedData) {
    using namespace ovrtc::detail;
    Vp8Encoder enc;
    enc.setBitrate(videoBitrateKbps(ovrtc::kVideoProfile240P));
    std::string key, delta;
    bool isKey = false;
    ASSERT_TRUE(enc.encode(*testFrame(1, 320, 180), false, key, isKey));
    EXPECT_TRUE(isKey);  // the first frame of a stream
    ASSERT_TRUE(enc.encode(*testFrame(2, 320, 180), false, delta, isKey));
    EXPECT_FALSE(isKey);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };

    Vp8Decoder dec;
    EXPECT_EQ(dec.decode(bytes(delta), delta.size(), false), nullptr);  // no key frame yet
    EXPECT_TRUE(dec.needsKeyFrame());
    std::string garbage(500, '\x5a');
    EXPECT_EQ(dec.decode(bytes(garbage), garbage.size(), true), nullptr);
    EXPECT_EQ(dec.decode(bytes(key), key.size() / 3, true), nullptr);  // cut short
    EXPECT_TRUE(dec.needsKeyFrame());
    auto f = dec.decode(bytes(key), key.size(), true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 320);
    EXPECT_EQ(f->height, 180);
    EXPECT_NE(dec.decode(bytes(delta), delta.size(), false), nullptr);

    OpusFrameDecoder opus;
    EXPECT_EQ(opus.decode(bytes(garbage), garbage.size(), 44100, 1), nullptr);  // not an Opus rate
    EXPECT_EQ(opus.decode(bytes(garbage), garbage.size(), 48000, 3), nullptr);
    EXPECT_EQ(opus.decode(nullptr, 0, 48000, 1), nullptr);
    OpusFrameEncoder oenc;
    AudioFrame tone;
    tone.pcm.resize(1500);  // not a whole number of 20 ms frames: the rest waits for more
    for (size_t i = 0; i < tone.pcm.size(); ++i) tone.pcm[i] = static_cast<int16_t>(i % 2 ? 3000 : -3000);
    std::vector<std::pair<std::string, int16_t>> packets;
    ASSERT_TRUE(oenc.add(tone, packets));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].second, 3000);
    ASSERT_TRUE(oenc.add(tone, packets));
    EXPECT_EQ(packets.size(), 3u);
    auto pcm = opus.decode(bytes(packets[0].first), packets[0].first.size(), 48000, 1);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->pcm.size(), 960u);

    // A raw frame's level is what its samples hold, whatever the sender's header claims.
    ovrtc::wire::MediaHeader raw;
    raw.codec = ovrtc::wire::kCodecPcm16;
    raw.sampleRate = 48000;
    raw.channels = 1;
    for (const auto& [claimed, sample, level] : {std::tuple<int16_t, int16_t, int16_t>{32767, 1200, 1200},
                                                 {0, -9000, 9000}, {-5, -32768, 32767}}) {
        raw.peak = claimed;
        const uint16_t v = static_cast<uint16_t>(sample);
        const uint8_t payload[4] = {0, 0, uint8_t(v & 0xFF), uint8_t(v >> 8)};
        auto frame = ReceivedPcmFrame(raw, payload, sizeof payload);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->peak, level) << "claimed " << claimed;
    }
}

// A picture that changes from frame to frame as camera noise does, so the encoder has to spend its bitrate.
ovrtc::VideoFramePtr noisyFrame(uint32_t n, uint64_t captureNs, int w, int h) {
    auto f = std::make_shared<VideoFrame>();
    f->width = w;
    f->height = h;
    f->frameNumber = n;
    f->timestampNs = captureNs;
    f->data.resize(VideoFrame::bufferSize(w, h));
    uint32_t x = 2463534242u ^ (n * 2654435761u);
    for (size_t i = 0; i < f->data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        f->data[i] = static_cast<uint8_t>(64 + (i % w) / 4 + (x & 31));
    }
    return f;
}

TEST(MediaNetwork, EncoderKeepsDecodableFramesAcrossThreadAndFrameRateChanges) {
    using namespace ovrtc::detail;
    struct Phase {
        int threads;  // 0: by frame size
        int fps;
        int frames;
    };
    const Phase phases[] = {{0, 30, 20}, {2, 30, 15}, {2, 24, 20}, {1, 15, 20}, {4, 60, 20}, {0, 24, 20}};
    Vp8Encoder enc;
    Vp8Decoder dec;
    enc.setBitrate(300);
    uint64_t clockNs = 5'000'000'000;
    uint32_t n = 0;
    for (const Phase& ph : phases) {
        enc.setThreads(ph.threads);
        for (int i = 0; i < ph.frames; ++i, ++n) {
            clockNs += 1'000'000'000ull / ph.fps;
            std::string out;
            bool key = false;
            ASSERT_TRUE(enc.encode(*noisyFrame(n, clockNs, 320, 180), false, out, key)) << n;
            if (out.empty()) continue;  // skipped by rate control
            auto f = dec.decode(reinterpret_cast<const uint8_t*>(out.data()), out.size(), key);
            ASSERT_NE(f, nullptr) << "frame " << n << " at " << ph.fps << " fps, " << ph.threads << " threads";
            EXPECT_EQ(f->width, 320);
            EXPECT_EQ(f->height, 180);
        }
        EXPECT_EQ(enc.threads(), ph.threads ? ph.threads : Vp8Encoder::threadsFor(320, 180));
        EXPECT_EQ(enc.frameIntervalMs(), (1000 + ph.fps / 2) / ph.fps);
    }
    EXPECT_EQ(Vp8Encoder::threadsFor(1280, 720), 1);

    // Capture times that stand still or run back keep the last interval.
    std::string out;
    bool key = false;
    ASSERT_TRUE(enc.encode(*noisyFrame(n++, clockNs, 320, 180), false, out, key));
    ASSERT_TRUE(enc.encode(*noisyFrame(n++, clockNs - 1'000'000'000, 320, 180), false, out, key));
    EXPECT_EQ(enc.frameIntervalMs(), 42);
}

TEST(MediaNetwork, EncoderMeetsItsBitrateAtTheCameraRate) {
    // The rate control divides the bitrate by the frame rate it is told: told 30 fps while the camera
    // gives 15, the stream would come out at half the bitrate.
    using namespace ovrtc::detail;
    Vp8Encoder enc;
    enc.setBitrate(400);
    const int fps = 15, frames = 90;
    uint64_t clockNs = 1'000'000'000, bytes = 0;
    for (int n = 0; n < frames; ++n) {
        clockNs += 1'000'000'000ull / fps;
        std::string out;
        bool key = false;
        ASSERT_TRUE(enc.encode(*noisyFrame(n, clockNs, 320, 180), n == 0, out, key));
        if (n >= fps) bytes += out.size();  // after the first second
    }
    const double kbps = bytes * 8.0 / 1000.0 / ((frames - fps) / double(fps));
    EXPECT_GT(kbps, 400 * 0.8);
    EXPECT_LT(kbps, 400 * 1.3);
}

TEST(MediaNetwork, NoRelayAtTheAddressFailsTheJoin) {
    // A port nobody listens on: take one and close it again.
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("media");
    ASSERT_GT(port, 0);
    server.Stop();
    NetworkTransport t;
    Sink s;
    ASSERT_EQ(t.join(params(port, 1), &s), 0);
    EXPECT_TRUE(s.waitEvent("joined -104")) << dumpEvents(s);
}

// microsocks on a free loopback port with a user and password; `ready` when it takes connections.
class Microsocks {
public:
    Microsocks(const std::string& user, const std::string& password) {
        port = freePort();
        std::vector<std::string> args{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user,
                                      "-P", password};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "microsocks", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 500 && pid > 0 && !ready; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = loopback(port);
            ready = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (!ready) std::this_thread::sleep_for(10ms);
        }
    }
    ~Microsocks() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        close(fd);
        return ntohs(a.sin_port);
    }
    pid_t pid = -1;
    int port = 0;
    bool ready = false;
};

// With a proxy set, the relay is reached through it (the transport's peer is the proxy), and a proxy that
// refuses or is not there fails the join: media never goes around it.
TEST(MediaNetwork, ThroughASocks5Proxy) {
    Microsocks proxy("media", "s3cret");
    if (!proxy.ready) GTEST_SKIP() << "microsocks not available";
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    auto viaProxy = [&](uint64_t uid, const std::string& password, int proxyPort) {
        ovrtc::TransportJoinParams p = params(server, uid);
        p.serverUri = "localhost:" + std::to_string(server.Port("media"));  // a name: the proxy resolves it
        p.proxyHost = "127.0.0.1";
        p.proxyPort = static_cast<uint16_t>(proxyPort);
        p.proxyUser = "media";
        p.proxyPassword = password;
        return p;
    };
    // The sinks outlive the transports that call them.
    Sink sa, sb;
    NetworkTransport a, b;
    ASSERT_EQ(a.join(viaProxy(1, "s3cret", proxy.port), &sa), 0);
    ASSERT_TRUE(sa.waitEvent("joined 0")) << dumpEvents(sa);
    ASSERT_EQ(b.join(viaProxy(2, "s3cret", proxy.port), &sb), 0);
    ASSERT_TRUE(sb.waitEvent("joined 0")) << dumpEvents(sb);
    std::string local, candidate, remote;
    a.addresses(local, candidate, remote);
    EXPECT_EQ(remote, "127.0.0.1:" + std::to_string(proxy.port));
    a.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
    ASSERT_TRUE(sb.waitEvent("start 1/1/cam 2"));
    b.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfile480P);
    std::this_thread::sleep_for(100ms);
    a.sendVideo(StreamKind::Video, "cam", testFrame(1));
    EXPECT_TRUE(waitFor([&] { return sb.video().size() == 1; }));

    struct Case {
        const char* name;
        std::string password;
        int port;
    };
    for (const Case& c : {Case{"wrong password", "wrong", proxy.port}, Case{"no proxy there", "s3cret", Microsocks::freePort()}}) {
        SCOPED_TRACE(c.name);
        Sink s;
        NetworkTransport t;
        ASSERT_EQ(t.join(viaProxy(3, c.password, c.port), &s), 0);
        EXPECT_TRUE(s.waitEvent("joined -104", 15000ms)) << dumpEvents(s);
        EXPECT_FALSE(s.has("joined 0"));
    }
}

TEST(MediaNetwork, TwoParticipantsExchangeVideoAudioAndMuteState) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("media");
    ASSERT_GT(port, 0);

    NetworkTransport a, b;
    Sink sa, sb;
    ASSERT_EQ(a.join(params(server, 1), &sa), 0);
    ASSERT_TRUE(sa.waitEvent("joined 0"));
    EXPECT_TRUE(sa.waitEvent("conn 1 0 1 0"));  // told just after the join
    a.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
    a.publish(StreamKind::Audio, "", ovrtc::kVideoProfileMinimum, ovrtc::kVideoStreamModeDefault);
    ASSERT_EQ(b.join(params(server, 2), &sb), 0);
    ASSERT_TRUE(sb.waitEvent("joined 0"));
    ASSERT_TRUE(sb.waitEvent("peer+ 1 user1"));
    ASSERT_TRUE(sb.waitEvent("start 1/1/cam 2"));
    ASSERT_TRUE(sb.waitEvent("start 1/0/ 0"));
    EXPECT_TRUE(sa.waitEvent("peer+ 2 user2"));

    b.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfile480P);
    b.subscribe(1, StreamKind::Audio, "", ovrtc::kVideoProfileMinimum);
    std::this_thread::sleep_for(100ms);  // the subscriptions reach the relay before the media
    // What each send reports is what went on the wire, encoded: never the raw picture or samples.
    SentMedia videoSent, audioSent;
    for (uint32_t n = 1; n <= 10; ++n) {
        const SentMedia v = a.sendVideo(StreamKind::Video, "cam", testFrame(n));
        EXPECT_EQ(v.packets, 1u) << n;
        EXPECT_GT(v.bytes, 0u) << n;
        videoSent.bytes += v.bytes;
        videoSent.packets += v.packets;
        // 20 ms of a 400 Hz tone at 8000.
        auto audio = std::make_shared<AudioFrame>();
        audio->pcm.resize(960);
        for (size_t i = 0; i < 960; ++i)
            audio->pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * double((n - 1) * 960 + i) / 48000));
        audio->peak = 8000;
        const SentMedia s = a.sendAudio(audio);
        audioSent.bytes += s.bytes;
        audioSent.packets += s.packets;
    }
    EXPECT_EQ(videoSent.packets, 10u);
    EXPECT_LT(videoSent.bytes, 10 * VideoFrame::bufferSize(64, 36) / 4) << "raw frames counted";
    EXPECT_EQ(audioSent.packets, 10u);  // one Opus packet per 20 ms
    EXPECT_LT(audioSent.bytes, 10 * 960 * sizeof(int16_t) / 4) << "raw samples counted";
    ASSERT_TRUE(waitFor([&] { return sb.video().size() == 10 && sb.audio().size() == 10; }))
        << sb.video().size() << " " << sb.audio().size();
    auto video = sb.video();
    for (uint32_t n = 1; n <= 10; ++n) {
        // VP8 is lossy: the flat test frames come back within a few steps of their value.
        EXPECT_EQ(video[n - 1]->frameNumber, n);
        EXPECT_EQ(video[n - 1]->width, 64);
        ASSERT_EQ(video[n - 1]->data.size(), VideoFrame::bufferSize(64, 36));
        EXPECT_NEAR(video[n - 1]->data[64 * 18 + 32], n, 4);
        // It tells what it took on the wire: encoded, far less than the picture.
        EXPECT_GT(video[n - 1]->wireBytes, 0u);
        EXPECT_LT(video[n - 1]->wireBytes, VideoFrame::bufferSize(64, 36) / 4);
    }
    // Opus frames of 20 ms; a constant level is no sound, so only the size and the decoder's peak are checked.
    auto audio = sb.audio();
    EXPECT_EQ(audio[9]->pcm.size(), 960u);
    EXPECT_EQ(audio[9]->sampleRate, 48000);
    int16_t loudest = 0;
    for (auto& f : audio) loudest = std::max(loudest, f->peak);
    EXPECT_GT(loudest, 5000);
    EXPECT_LT(loudest, 12000);
    EXPECT_GE(a.videoFramesEncoded(), 10u);
    EXPECT_TRUE(sa.video().empty());

    a.setMuted(StreamKind::Video, "cam", true);
    EXPECT_TRUE(sb.waitEvent("mute 1/1/cam"));
    a.sendVideo(StreamKind::Video, "cam", testFrame(11));
    a.setMuted(StreamKind::Video, "cam", false);
    EXPECT_TRUE(sb.waitEvent("unmute 1/1/cam"));
    a.sendVideo(StreamKind::Video, "cam", testFrame(12));
    ASSERT_TRUE(waitFor([&] { return sb.video().size() == 11; }));
    EXPECT_EQ(sb.video().back()->frameNumber, 12u);

    // Subscribing again at a smaller profile: the frames come scaled down to it.
    b.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileMinimum);
    std::this_thread::sleep_for(100ms);
    a.sendVideo(StreamKind::Video, "cam", testFrame(20, 640, 360));
    ASSERT_TRUE(waitFor([&] { return sb.video().size() == 12; }));
    EXPECT_EQ(sb.video().back()->width, 160);
    EXPECT_EQ(sb.video().back()->height, 90);
    EXPECT_EQ(sb.video().back()->frameNumber, 20u);

    b.unsubscribe(1, StreamKind::Video, "cam");
    std::this_thread::sleep_for(100ms);
    a.sendVideo(StreamKind::Video, "cam", testFrame(13));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sb.video().size(), 12u);

    EXPECT_TRUE(waitFor([&] { return a.roundTripMs() > 0 || a.bytesReceived() > 0; }));
    std::string local, cand, remote;
    a.addresses(local, cand, remote);
    EXPECT_EQ(remote, "127.0.0.1:" + std::to_string(port));

    a.unpublish(StreamKind::Video, "cam");
    EXPECT_TRUE(sb.waitEvent("stop 1/1/cam"));
    a.leave();
    // The farewell is best effort: a leave while a frame (a ping, audio) is still being written closes without it,
    // and the relay then tells the others the participant dropped. Either way they are told at once.
    EXPECT_TRUE(waitFor([&] { return sb.has("peer- 1 2") || sb.has("peer- 1 1"); }, 60000ms)) << dumpEvents(sb);
    size_t before = sa.events().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sa.events().size(), before);  // nothing after leave
}

// Simulcast as a gallery meets it: a camera sends its full picture and a small layer; a small tile (profile
// 1 or below) gets the small layer, a big tile the full picture, and each switches when its tile changes.
TEST(MediaNetwork, SimulcastGivesEachTileTheLayerItsSizeNeeds) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();

    Sink sCam, sPlain, sSmall, sBig;  // outlive the transports that call them
    NetworkTransport cam, plain, small, big;
    auto camParams = params(server, 1);
    camParams.simulcast = true;
    ASSERT_EQ(cam.join(camParams, &sCam), 0);
    ASSERT_TRUE(sCam.waitEvent("joined 0"));
    cam.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
    ASSERT_EQ(plain.join(params(server, 2), &sPlain), 0);  // simulcast off: one picture for everyone
    ASSERT_TRUE(sPlain.waitEvent("joined 0"));
    plain.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
    for (auto [t, s, uid] : {std::tuple{&small, &sSmall, 3}, std::tuple{&big, &sBig, 4}}) {
        ASSERT_EQ(t->join(params(server, uint64_t(uid)), s), 0);
        ASSERT_TRUE(s->waitEvent("start 1/1/cam 2"));
        ASSERT_TRUE(s->waitEvent("start 2/1/cam 2"));
    }
    small.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfile240P);
    small.subscribe(2, StreamKind::Video, "cam", ovrtc::kVideoProfile240P);
    big.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileHD720P);
    std::this_thread::sleep_for(100ms);  // the subscriptions reach the relay before the media

    // A 640 x 360 camera at 24 frames a second (capture times as a camera gives them).
    uint32_t number = 0;
    auto sendFrame = [&](NetworkTransport& from) {
        ++number;
        auto f = std::make_shared<VideoFrame>(*testFrame(number % 200, 640, 360));
        f->frameNumber = number;
        f->timestampNs = 1'000'000'000ull + uint64_t(number) * 1'000'000'000ull / 24;
        from.sendVideo(StreamKind::Video, "cam", f);
    };
    // The camera sends its small layer only once the relay said a tile shows it small.
    auto smallLayerStarts = [&] {
        const uint64_t before = cam.smallLayerFramesEncoded();
        return waitFor([&] {
            sendFrame(cam);
            std::this_thread::sleep_for(10ms);
            return cam.smallLayerFramesEncoded() > before;
        }, 10000ms);
    };
    // And stops it once no tile shows it small: a second of frames with no small one.
    auto smallLayerStops = [&] {
        int quiet = 0;
        uint64_t seen = cam.smallLayerFramesEncoded();
        return waitFor([&] {
            sendFrame(cam);
            std::this_thread::sleep_for(10ms);
            const uint64_t now = cam.smallLayerFramesEncoded();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
            return quiet >= 24;
        }, 10000ms);
    };
    // The frames of `uid` that `s` was shown with a frame number above `after`.
    auto shown = [](Sink& s, uint64_t uid, uint32_t after) {
        std::vector<ovrtc::VideoFramePtr> out;
        auto video = s.video();
        auto uids = s.videoUids();
        for (size_t i = 0; i < video.size(); ++i)
            if (uids[i] == uid && video[i]->frameNumber > after) out.push_back(video[i]);
        return out;
    };
    auto lastShown = [&](Sink& s, uint64_t uid) {
        auto f = shown(s, uid, 0);
        return f.empty() ? 0u : f.back()->frameNumber;
    };
    // A second of the camera's frames. A receiver decodes at its own pace: the camera keeps at most kAhead
    // frames ahead of each tile that shows it, fewer than the transport queues for a stream's decoding (where
    // it drops by design), so a busy machine slows the camera down instead of losing frames. A tile waiting
    // for its new layer's key frame holds the camera back a few seconds at most.
    constexpr uint32_t kAhead = 8;
    auto keepPace = [&](NetworkTransport& from) {
        const uint64_t uid = &from == &cam ? 1 : 2;
        for (Sink* tile : &from == &cam ? std::vector<Sink*>{&sSmall, &sBig} : std::vector<Sink*>{&sSmall})
            waitFor([&] { return number - lastShown(*tile, uid) < kAhead; }, 5000ms);
    };
    auto sendSecond = [&](NetworkTransport& from) {
        for (int i = 0; i < 24; ++i) {
            sendFrame(from);
            keepPace(from);
        }
    };
    // Every frame at `w` x `h`, the picture's own (VP8 is lossy: a few steps), in capture order; with
    // `thinned` some captures are left out (the small layer's lower rate), else none is.
    auto expectLayer = [](const std::vector<ovrtc::VideoFramePtr>& frames, int w, int h, bool thinned,
                          const char* what) {
        ASSERT_FALSE(frames.empty()) << what;
        uint32_t gaps = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]->width, w) << what << " frame " << frames[i]->frameNumber;
            EXPECT_EQ(frames[i]->height, h) << what << " frame " << frames[i]->frameNumber;
            ASSERT_EQ(frames[i]->data.size(), VideoFrame::bufferSize(w, h)) << what;
            EXPECT_NEAR(frames[i]->data[size_t(w) * (h / 2) + w / 2], frames[i]->frameNumber % 200, 4) << what;
            if (i > 0) {
                ASSERT_GT(frames[i]->frameNumber, frames[i - 1]->frameNumber) << what;
                gaps += frames[i]->frameNumber - frames[i - 1]->frameNumber - 1;
            }
        }
        if (thinned) {
            // 15 of 24 a second: 3 of 5 left out per frame shown
            EXPECT_GE(gaps * 5, frames.size() * 2) << what << ": " << frames.size() << " frames, " << gaps << " left out";
            EXPECT_LE(gaps, frames.size()) << what << ": " << frames.size() << " frames, " << gaps << " left out";
        } else {
            EXPECT_EQ(gaps, 0u) << what;
        }
    };

    ASSERT_TRUE(smallLayerStarts());
    const uint32_t started = number;
    sendSecond(cam);
    const uint32_t firstSecond = number;
    ASSERT_TRUE(waitFor([&] { return lastShown(sBig, 1) == firstSecond && lastShown(sSmall, 1) >= firstSecond - 2; }))
        << lastShown(sBig, 1) << " " << lastShown(sSmall, 1);
    expectLayer(shown(sSmall, 1, started), 320, 180, true, "small tile");
    expectLayer(shown(sBig, 1, 0), 640, 360, false, "big tile");
    EXPECT_EQ(shown(sBig, 1, 0).size(), size_t(firstSecond));

    // A camera without simulcast: the small tile gets every picture, scaled down where it arrives.
    sendSecond(plain);
    const uint32_t plainSecond = number;
    ASSERT_TRUE(waitFor([&] { return lastShown(sSmall, 2) == plainSecond; })) << lastShown(sSmall, 2);
    expectLayer(shown(sSmall, 2, 0), 320, 180, false, "small tile of a single-layer camera");

    // The tiles trade places: the small one grows, the big one shrinks. Each gets its new layer from the
    // next key frame on (the relay asks the camera for one), never a frame that would not decode. The frames
    // here come faster than a camera's: wait out the pace of key frames (the relay's and the camera's) first.
    std::this_thread::sleep_for(600ms);
    small.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileHD1080P);
    big.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileMinimum);
    std::this_thread::sleep_for(200ms);
    const uint32_t swapped = number;
    sendSecond(cam);
    sendSecond(cam);
    const uint32_t end = number;
    ASSERT_TRUE(waitFor([&] { return lastShown(sSmall, 1) == end && lastShown(sBig, 1) >= end - 2; }))
        << lastShown(sSmall, 1) << " " << lastShown(sBig, 1);
    expectLayer(shown(sSmall, 1, swapped + 12), 640, 360, false, "grown tile");
    // The smallest profile: the small layer, scaled down further where it arrives.
    expectLayer(shown(sBig, 1, swapped + 12), 160, 90, true, "shrunk tile");

    // No tile small: the camera spends nothing on a small layer, and every tile gets every picture.
    big.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileHD720P);
    ASSERT_TRUE(smallLayerStops());
    const uint32_t allBig = number;
    sendSecond(cam);
    ASSERT_TRUE(waitFor([&] { return lastShown(sSmall, 1) == number && lastShown(sBig, 1) == number; }));
    expectLayer(shown(sBig, 1, allBig), 640, 360, false, "no tile small");
    EXPECT_EQ(shown(sBig, 1, allBig).size(), 24u);
    big.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfileMinimum);
    ASSERT_TRUE(smallLayerStarts());

    // Published at the small profile, the camera sends one layer, and the relay gives it to every tile.
    cam.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile240P, ovrtc::kVideoStreamModeDefault);
    ASSERT_TRUE(sBig.waitEvent("profile 1/1/cam 1"));
    std::this_thread::sleep_for(600ms);  // the pace of key frames, as above
    const uint32_t republished = number;
    for (int i = 0; i < 24; ++i) {
        ++number;
        auto f = std::make_shared<VideoFrame>(*testFrame(number % 200, 320, 180));
        f->frameNumber = number;
        f->timestampNs = 1'000'000'000ull + uint64_t(number) * 1'000'000'000ull / 24;
        cam.sendVideo(StreamKind::Video, "cam", f);
        keepPace(cam);
    }
    const uint32_t last = number;
    ASSERT_TRUE(waitFor([&] { return lastShown(sSmall, 1) == last && lastShown(sBig, 1) == last; }))
        << lastShown(sSmall, 1) << " " << lastShown(sBig, 1);
    expectLayer(shown(sSmall, 1, republished + 6), 320, 180, false, "grown tile, one layer");
    expectLayer(shown(sBig, 1, republished + 6), 160, 90, false, "shrunk tile, one layer");
    EXPECT_EQ(sCam.video().size(), 0u);
}

TEST(MediaNetwork, JoinWithoutAValidTicketIsRefused) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    NetworkTransport a;
    Sink sa;
    ASSERT_EQ(a.join(params(server, 1), &sa), 0);
    ASSERT_TRUE(sa.waitEvent("joined 0"));
    a.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile240P, ovrtc::kVideoStreamModeDefault);

    auto other = params(server, 2);
    auto missing = other;
    missing.mediaTicket.clear();
    auto borrowed = params(server, 1);  // uid 1's ticket, shown as uid 2
    borrowed.uid = 2;
    auto otherRoom = other;
    otherRoom.mediaTicket = params(server, 2, "elsewhere").mediaTicket;
    for (const auto* p : {&missing, &borrowed, &otherRoom}) {
        NetworkTransport t;
        Sink s;
        ASSERT_EQ(t.join(*p, &s), 0);
        EXPECT_TRUE(s.waitEvent("joined -102")) << dumpEvents(s);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.events().size(), 1u) << dumpEvents(s);  // nothing of the room
        t.leave();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sa.has("peer+ 2 user2")) << dumpEvents(sa);
    a.leave();
}

// The decoding pool: work of one lane runs one at a time and in order, while lanes run side by side.
TEST(MediaNetwork, DecodePoolKeepsEachStreamInOrderAndRunsStreamsInParallel) {
    ovrtc::detail::DecodePool pool(3);
    ASSERT_EQ(pool.workers(), 3u);
    constexpr int kStrands = 6, kTasks = 200;
    struct Lane {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<int> order;  // written by its lane only
    };
    std::vector<Lane> lanes(kStrands);
    std::vector<ovrtc::detail::DecodePool::LanePtr> strands;
    for (int s = 0; s < kStrands; ++s) strands.push_back(pool.lane());
    std::atomic<int> done{0};
    for (int t = 0; t < kTasks; ++t)
        for (int s = 0; s < kStrands; ++s)
            pool.post(strands[s], [&lanes, &done, s, t] {
                Lane& lane = lanes[s];
                if (lane.inside.fetch_add(1) != 0) lane.overlapped = true;
                lane.order.push_back(t);
                std::this_thread::yield();
                lane.inside.fetch_sub(1);
                done.fetch_add(1);
            });
    // Two lanes whose work waits for each other: only workers running side by side finish both.
    std::atomic<int> met{0};
    auto meet = [&met] {
        met.fetch_add(1);
        return waitFor([&met] { return met.load() >= 2; }, 20000ms);
    };
    std::atomic<bool> firstMet{false}, secondMet{false};
    pool.post(strands[0], [&] { firstMet = meet(); });
    pool.post(strands[1], [&] { secondMet = meet(); });
    ASSERT_TRUE(waitFor([&] { return done.load() == kStrands * kTasks && firstMet && secondMet; }, 30000ms))
        << done.load() << " of " << kStrands * kTasks << ", met " << met.load();
    for (int s = 0; s < kStrands; ++s) {
        EXPECT_FALSE(lanes[s].overlapped.load()) << "lane " << s << " ran on two workers at once";
        std::vector<int> expected(kTasks);
        for (int t = 0; t < kTasks; ++t) expected[t] = t;
        EXPECT_EQ(lanes[s].order, expected) << "lane " << s;
    }
}

// Many cameras at once: every frame of every stream arrives, each stream's frames in the order sent. A sender
// keeps at most kAhead frames ahead of what reached the receiver, fewer than the receiver queues for a stream's
// decoding: on a busy machine its slow decoding then slows the senders down instead of overflowing the queue
// (where the transport drops by design).
TEST(MediaNetwork, ManyStreamsArriveWholeAndInOrder) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    constexpr int kSenders = 8;
    constexpr uint32_t kFrames = 40;
    constexpr uint32_t kAhead = 8;
    // The sinks outlive the transports calling them, also when an assertion ends the test early.
    Sink sr;
    std::vector<std::unique_ptr<Sink>> sinks;
    NetworkTransport receiver;
    std::vector<std::unique_ptr<NetworkTransport>> senders;
    ASSERT_EQ(receiver.join(params(server, 100), &sr), 0);
    ASSERT_TRUE(sr.waitEvent("joined 0"));
    for (int i = 1; i <= kSenders; ++i) {
        senders.push_back(std::make_unique<NetworkTransport>());
        sinks.push_back(std::make_unique<Sink>());
        ASSERT_EQ(senders.back()->join(params(server, uint64_t(i)), sinks.back().get()), 0);
        ASSERT_TRUE(sinks.back()->waitEvent("joined 0")) << i;
        senders.back()->publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
        ASSERT_TRUE(sr.waitEvent("start " + std::to_string(i) + "/1/cam 2")) << i;
        receiver.subscribe(uint64_t(i), StreamKind::Video, "cam", ovrtc::kVideoProfile480P);
    }
    // Frames of `uid` received numbered `first` or later.
    auto received = [&sr](uint64_t uid, uint32_t first) {
        const auto frames = sr.video();
        const auto uids = sr.videoUids();
        uint32_t n = 0;
        for (size_t i = 0; i < frames.size(); ++i) n += uids[i] == uid && frames[i]->frameNumber >= first;
        return n;
    };
    std::atomic<int> stalled{0};
    std::vector<std::thread> sending;
    for (int i = 0; i < kSenders; ++i)
        sending.emplace_back([&, i] {
            const uint64_t uid = uint64_t(i + 1);
            // A frame numbered 0, sent again each second until one arrives: the subscription has then reached
            // the relay and the receiver decodes the stream.
            bool started = false;
            for (int attempt = 0; attempt < 30 && !started; ++attempt) {
                senders[i]->sendVideo(StreamKind::Video, "cam", testFrame(0, 160, 90));
                started = waitFor([&] { return received(uid, 0) > 0; }, 1000ms);
            }
            for (uint32_t n = 1; started && n <= kFrames; ++n) {
                if (!waitFor([&] { return n - 1 - received(uid, 1) < kAhead; }, 30000ms)) break;
                senders[i]->sendVideo(StreamKind::Video, "cam", testFrame(n, 160, 90));
                if (n == kFrames) return;
            }
            stalled = int(uid);
        });
    for (auto& t : sending) t.join();
    ASSERT_EQ(stalled.load(), 0) << "the frames of this uid stopped arriving for 30 s";
    uint32_t total = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            total = 0;
            for (int i = 1; i <= kSenders; ++i) total += received(uint64_t(i), 1);
            return total == kSenders * kFrames;
        },
        30000ms))
        << total << ", dropped before decoding " << receiver.videoDropped();
    const auto frames = sr.video();
    const auto uids = sr.videoUids();
    std::map<uint64_t, std::vector<uint32_t>> byStream;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i]->frameNumber > 0) byStream[uids[i]].push_back(frames[i]->frameNumber);
    std::vector<uint32_t> expected(kFrames);
    for (uint32_t n = 1; n <= kFrames; ++n) expected[n - 1] = n;
    ASSERT_EQ(byStream.size(), size_t(kSenders));
    for (const auto& [uid, numbers] : byStream) EXPECT_EQ(numbers, expected) << "uid " << uid;
    EXPECT_EQ(receiver.videoDropped(), 0u);
    for (auto& s : senders) s->leave();
    receiver.leave();
}

TEST(MediaNetwork, GapsInAStreamAreCountedAsLost) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("media");
    NetworkTransport b;
    Sink sb;
    const auto pb = params(server, 2);
    ASSERT_EQ(b.join(pb, &sb), 0);
    ASSERT_TRUE(sb.waitEvent("joined 0"));

    // A publisher speaking the protocol directly, skipping sequence numbers 3, 4 and 7.
    namespace wire = ovrtc::wire;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto sendAll = [fd](const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    };
    wire::Message m;
    m.type = wire::kJoin;
    m.roomId = pb.roomId;
    m.uid = 1;
    m.ticket = server.JoinRoom("net", 1).value("mediaTicket", "");
    sendAll(wire::Encode(m));
    m = {};
    m.type = wire::kPublish;
    m.kind = 1;
    m.source = "cam";
    sendAll(wire::Encode(m));
    ASSERT_TRUE(sb.waitEvent("start 1/1/cam 0"));
    b.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfile240P);
    std::this_thread::sleep_for(200ms);
    auto frame = testFrame(0, 16, 16);
    for (uint32_t seq : {1u, 2u, 5u, 6u, 8u}) {
        wire::MediaHeader h;
        h.kind = 1;
        h.source = "cam";
        h.codec = wire::kCodecRawI420;
        h.flags = wire::kFlagKeyFrame;
        h.sequence = seq;
        h.frameNumber = seq;
        h.width = h.height = 16;
        sendAll(wire::EncodeMedia(h, frame->data.data(), frame->data.size()));
    }
    ASSERT_TRUE(waitFor([&] { return sb.video().size() == 5; }));
    EXPECT_EQ(b.streamLost(1, StreamKind::Video, "cam"), 3u);
    EXPECT_EQ(b.streamLost(1, StreamKind::Audio, ""), 0u);
    close(fd);
    EXPECT_TRUE(sb.waitEvent("peer- 1 1"));
}

TEST(MediaNetwork, LostRelayFailsOverThenGivesUp) {
    // Fixed ports, so a second relay can come up at the same address: the services take base, base+1, ...
    // Both relays share the tickets' key (a key file), so the tickets of the first join admit the rejoin.
    char dir[] = "/tmp/media_net_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string keyFile = std::string(dir) + "/key";
    struct Cleanup {
        std::string dir, file;
        ~Cleanup() {
            unlink(file.c_str());
            rmdir(dir.c_str());
        }
    } cleanup{dir, keyFile};
    std::unique_ptr<devserver::testing::DevServerProcess> server;
    int base = 0;
    for (int attempt = 0; attempt < 10 && !server; ++attempt) {
        base = 20000 + static_cast<int>((std::chrono::steady_clock::now().time_since_epoch().count() / 7 + attempt * 997) % 30000);
        server = std::make_unique<devserver::testing::DevServerProcess>();
        if (!server->Start({"--port", std::to_string(base), "--media-key-file", keyFile})) server.reset();
    }
    ASSERT_TRUE(server);
    int port = server->Port("media");
    ASSERT_EQ(port, base + 2) << "the services take consecutive ports";

    // Long enough for a devserver (under the sanitizers, on a loaded machine) to come back in time.
    NetworkTransportOptions options;
    options.reconnectWindow = 8000ms;
    NetworkTransport a(options), b(options);
    Sink sa, sb;
    ASSERT_EQ(a.join(params(*server, 1), &sa), 0);
    ASSERT_EQ(b.join(params(*server, 2), &sb), 0);
    ASSERT_TRUE(sa.waitEvent("joined 0"));
    ASSERT_TRUE(sb.waitEvent("joined 0"));
    a.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile240P, ovrtc::kVideoStreamModeDefault);
    ASSERT_TRUE(sb.waitEvent("start 1/1/cam 1"));
    b.subscribe(1, StreamKind::Video, "cam", ovrtc::kVideoProfile240P);

    // The relay goes away: both report the failover code, then come back on a new relay at the same address.
    server->Stop();
    EXPECT_TRUE(sa.waitEvent("conn 1 0 2 -218")) << dumpEvents(sa);
    EXPECT_TRUE(sb.waitEvent("conn 2 0 2 -218"));
    server = std::make_unique<devserver::testing::DevServerProcess>();
    ASSERT_TRUE(server->Start({"--port", std::to_string(base), "--media-key-file", keyFile})) << server->Error();
    ASSERT_EQ(server->Port("media"), port);
    EXPECT_TRUE(waitFor([&] { return sa.count("conn 1 0 1 0") == 2; }, 10000ms)) << dumpEvents(sa);
    EXPECT_TRUE(waitFor([&] { return sb.count("conn 2 0 1 0") == 2; }, 10000ms)) << dumpEvents(sb);
    // Publications and subscriptions came back with the connection: media flows again.
    ASSERT_TRUE(waitFor([&] {
        a.sendVideo(StreamKind::Video, "cam", testFrame(5));
        std::this_thread::sleep_for(20ms);
        return !sb.video().empty();
    })) << dumpEvents(sb);
    // Whoever came back first saw the other missing from the new relay's room, then joining again.
    EXPECT_EQ(sb.count("peer- 1 1"), sb.count("peer+ 1 user1") - 1) << dumpEvents(sb);

    // Gone for good: -204 once the reconnect window has passed.
    server->Stop();
    EXPECT_TRUE(sa.waitEvent("conn 1 0 2 -204", 15000ms)) << dumpEvents(sa);
    EXPECT_TRUE(sb.waitEvent("conn 2 0 2 -204", 15000ms));
}

TEST(MediaNetwork, LeaveDoesNotWaitForARelayThatStopsReading) {
    // A relay that admits the join, then reads nothing more: the transport's writes back up.
    namespace wire = ovrtc::wire;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> peer{-1};
    std::thread relay([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        uint8_t head[4];
        if (recv(fd, head, 4, MSG_WAITALL) == 4) {
            std::vector<uint8_t> body(wire::ReadLength(head));
            if (recv(fd, body.data(), body.size(), MSG_WAITALL) == static_cast<ssize_t>(body.size())) {
                wire::Message joined;
                joined.type = wire::kJoined;
                joined.uid = 1;
                const std::string bytes = wire::Encode(joined);
                [[maybe_unused]] auto n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
        }
        peer = fd;
    });

    NetworkTransportOptions options;
    options.silenceLimit = 60000ms;
    auto a = std::make_unique<NetworkTransport>(options);
    Sink sa;
    ASSERT_EQ(a->join(params(ntohs(addr.sin_port), 1), &sa), 0);
    ASSERT_TRUE(sa.waitEvent("joined 0")) << dumpEvents(sa);
    a->publish(StreamKind::Video, "cam", ovrtc::kVideoProfileHD1080P, ovrtc::kVideoStreamModeDefault);
    std::this_thread::sleep_for(100ms);
    // Noise does not compress: a few frames are more than the socket buffers hold.
    uint32_t seed = 1;
    for (uint32_t n = 0; n < 40; ++n) {
        auto f = std::make_shared<VideoFrame>();
        f->width = 1280;
        f->height = 720;
        f->frameNumber = n;
        f->data.resize(VideoFrame::bufferSize(1280, 720));
        for (auto& b : f->data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        a->sendVideo(StreamKind::Video, "cam", f);
    }
    std::this_thread::sleep_for(200ms);

    const auto start = std::chrono::steady_clock::now();
    a->leave();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    a.reset();
    relay.join();
    if (peer >= 0) close(peer);
    close(listener);
}

}  // namespace
