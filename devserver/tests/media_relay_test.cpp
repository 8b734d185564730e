// The media relay spoken to by raw clients of the media transport protocol.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "InProcessRelay.h"
#include "RawRelay.h"
#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "ovrtc/MirovaWire.h"
#include "RtLogCapture.h"
#include "media_participant_process.h"
#include "rtutil/RtLog.h"

#if defined(__SANITIZE_THREAD__)
#define RELAY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RELAY_TEST_TSAN 1
#endif
#endif

namespace {

using namespace ovrtc::wire;
using namespace std::chrono_literals;
using mirovatest::Participant;
using nlohmann::json;
using devserver::CMediaRelay;
using devserver::CMediaTicketKey;
using devserver::NowUnixSeconds;
using devserver::RelayOptions;
using devserver::TicketCheck;
using rawrelay::Ticket;
using rawrelay::TicketKey;

// Resident memory of a process in KiB (VmRSS), -1 when unknown.
long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return -1;
}

// AddressSanitizer keeps freed memory aside (256 MiB by default): the resident memory of the devservers started
// after this shows what they keep, not what passed through them.
void LimitQuarantineOfDevservers() {
#if defined(BRELIN_SANITIZED)
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=4").c_str(), 1);
#endif
}

std::string LengthPrefix(uint32_t len) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    return s;
}

double CpuSecondsOfThisProcess() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A blocking client: sends frames, reads decoded ones with a time limit.
class RawClient {
public:
    explicit RawClient(int port, int rcvbuf = 0, bool connectNow = true) : m_port(port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        if (connectNow) connectToRelay();
    }
    // Connects from the loopback address `from` (127.x.y.z): another host, as the relay sees it.
    RawClient(int port, const char* from) : m_port(port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) connectToRelay();
    }
    bool connectToRelay() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        return m_connected;
    }
    ~RawClient() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool connected() const { return m_connected; }

    // Whole frames, also when a KeepAlive pings from its thread meanwhile.
    bool sendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_sending);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(const Message& m) { return sendRaw(Encode(m)); }

    // Joins with a valid ticket of the test key.
    bool join(uint64_t room, uint64_t uid, const std::string& name = "", uint8_t flags = 0) {
        return joinWith(room, uid, Ticket(room, uid), name, flags);
    }
    bool joinWith(uint64_t room, uint64_t uid, const std::string& ticket, const std::string& name = "",
                  uint8_t flags = 0) {
        Message m;
        m.type = kJoin;
        m.roomId = room;
        m.uid = uid;
        m.name = name.empty() ? "user" + std::to_string(uid) : name;
        m.flags = flags;
        m.ticket = ticket;
        return send(m);
    }
    bool stream(uint8_t type, uint8_t kind, const std::string& source, uint64_t uid = 0, int32_t profile = 2,
                uint8_t muted = 0) {
        Message m;
        m.type = type;
        m.kind = kind;
        m.source = source;
        m.uid = uid;
        m.profile = profile;
        m.muted = muted;
        return send(m);
    }
    bool media(uint8_t kind, const std::string& source, uint32_t seq, size_t bytes = 100, bool key = true) {
        MediaHeader h;
        h.kind = kind;
        h.source = source;
        h.codec = kind == 0 ? kCodecPcm16 : kCodecVp8;
        h.flags = key ? kFlagKeyFrame : 0;
        h.sequence = seq;
        h.frameNumber = seq;
        h.width = 320;
        h.height = 180;
        std::string payload(bytes, static_cast<char>(seq & 0xFF));
        return sendRaw(EncodeMedia(h, payload.data(), payload.size()));
    }
    bool ping(uint32_t id) {
        Message m;
        m.type = kPing;
        m.pingId = id;
        m.timeUs = 12345;
        return send(m);
    }

    // The next frame from the relay; nullopt on time-out, close or a frame that does not decode.
    std::optional<Message> next(int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Message m;
            const rawrelay::Frame took = rawrelay::TakeFrame(m_buf, m_frame, m);
            if (took == rawrelay::Frame::Whole) return m;
            if (took == rawrelay::Frame::Bad) return std::nullopt;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            uint8_t tmp[65536];
            ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
            if (n <= 0) {
                m_closedByPeer = true;
                return std::nullopt;
            }
            m_buf.insert(m_buf.end(), tmp, tmp + n);
            if (m_pace) {
                m_paced += static_cast<size_t>(n);
                std::this_thread::sleep_until(m_paceStart +
                                              std::chrono::microseconds(m_paced * 1000000 / m_pace));
            }
        }
    }
    // The next frame of `type`, skipping others.
    std::optional<Message> next(uint8_t type, int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = next(timeoutMs);
            if (!m) return std::nullopt;
            if (m->type == type) return m;
        }
        return std::nullopt;
    }
    // Everything up to the answer of a ping (what the relay had queued before it).
    std::vector<Message> drain(uint32_t pingId = 999) {
        std::vector<Message> out;
        ping(pingId);
        while (auto m = next()) {
            if (m->type == kPong && m->pingId == pingId) {
                m_lastDropped = m->dropped;
                break;
            }
            out.push_back(*m);
        }
        return out;
    }
    // True when the relay closes the connection within the time.
    bool waitClosed(int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_closedByPeer && std::chrono::steady_clock::now() < deadline) next(100);
        return m_closedByPeer;
    }
    uint64_t lastDropped() const { return m_lastDropped; }
    // From now on reads no faster than `bytesPerSecond`, as a participant on a slow link would.
    void pace(size_t bytesPerSecond) {
        m_pace = bytesPerSecond;
        m_paced = 0;
        m_paceStart = std::chrono::steady_clock::now();
    }

private:
    int m_port = 0;
    int m_fd = -1;
    bool m_connected = false;
    bool m_closedByPeer = false;
    uint64_t m_lastDropped = 0;
    std::vector<uint8_t> m_buf;
    std::vector<uint8_t> m_frame;
    std::mutex m_sending;
    size_t m_pace = 0;  // bytes a second; 0: as fast as they come
    size_t m_paced = 0;
    std::chrono::steady_clock::time_point m_paceStart;
};

// Pings its clients every half second from a thread of its own, as their engines would, while the test is busy
// with something else for longer than the relay waits for a silent connection. Made after the clients it pings.
class KeepAlive {
public:
    void add(RawClient& c) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(&c);
    }
    void stop() {
        m_on = false;
        if (m_thread.joinable()) m_thread.join();
    }
    ~KeepAlive() { stop(); }

private:
    std::mutex m_mutex;
    std::vector<RawClient*> m_clients;
    std::atomic<bool> m_on{true};
    std::thread m_thread{[this] {
        for (uint32_t id = 1000; m_on; ++id) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto* c : m_clients) c->ping(id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }};
};

// What an engine that follows the room (mirova_participant --subscribe, uid 2) says, read as it comes: the
// frames of the honest camera (uid 1), the videos of others (uid 1000 and up) it was told of, and whether it
// lost its connection to the relay.
struct Follower {
    explicit Follower(Participant& p) : engine(p) {}
    void read(std::chrono::milliseconds limit) {
        engine.waitLine(
            [&](const json& j) {
                if (j.value("status", "") == "video" && j.value("uid", 0) == 1) honest = j.value("frames", uint64_t(0));
                others += j.value("event", "") == "videoStart" && j.value("uid", 0) >= 1000;
                lost |= j.value("event", "") == "disconnect" ||
                        (j.value("event", "") == "connection" && j.value("uid", 0) == 2 &&
                         j.value("state", "") == "disconnected");
                return false;
            },
            limit);
    }
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) read(std::chrono::milliseconds(100));
        return done();
    }
    Participant& engine;
    uint64_t honest = 0;
    size_t others = 0;
    bool lost = false;
};

class MediaRelayTest : public ::testing::Test, protected devserver::testing::InProcessRelay {
protected:
    void TearDown() override { stop(); }
    size_t participants(uint64_t room) {
        return onRelay<size_t>([&] { return m_relay->ParticipantCount(room); });
    }
    std::unique_ptr<RawClient> joined(uint64_t room, uint64_t uid, const char* from = "127.0.0.1") {
        auto c = std::make_unique<RawClient>(m_port, from);
        EXPECT_TRUE(c->connected());
        c->join(room, uid);
        auto j = c->next(kJoined);
        EXPECT_TRUE(j && j->code == 0 && j->uid == uid);
        return c;
    }
};

TEST_F(MediaRelayTest, JoinTellsTheRoomAndTheNewcomerWhatIsThere) {
    start();
    auto a = joined(1, 10);
    a->stream(kPublish, 1, "cam", 0, 3);
    a->stream(kPublish, 0, "");
    a->stream(kMute, 0, "", 0, 0, 1);
    a->drain();

    auto b = joined(1, 20);
    auto roster = b->drain();
    ASSERT_EQ(roster.size(), 3u);
    EXPECT_EQ(roster[0].type, kPeerJoined);
    EXPECT_EQ(roster[0].uid, 10u);
    EXPECT_EQ(roster[0].name, "user10");
    int muted = 0, started = 0;
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(roster[i].type, kStreamStarted);
        ++started;
        if (roster[i].kind == 0) muted += roster[i].muted;
        if (roster[i].kind == 1) {
            EXPECT_EQ(roster[i].source, "cam");
            EXPECT_EQ(roster[i].profile, 3);
        }
    }
    EXPECT_EQ(started, 2);
    EXPECT_EQ(muted, 1);

    auto seen = a->next(kPeerJoined);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->uid, 20u);

    // Another room is another world.
    auto c = joined(2, 30);
    EXPECT_TRUE(c->drain().empty());
    EXPECT_EQ(participants(1), 2u);
    EXPECT_EQ(participants(2), 1u);
}

TEST_F(MediaRelayTest, ForwardsOnlyToSubscribersAndFollowsProfileMuteAndUnsubscribe) {
    start();
    auto a = joined(1, 10);
    auto b = joined(1, 20);
    auto c = joined(1, 30);
    a->stream(kPublish, 1, "cam", 0, 2);
    b->stream(kSubscribe, 1, "cam", 10, 1);
    // The publisher is asked for a key frame for the new subscriber.
    auto ask = a->next(kKeyFrameRequestOut);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->uid, 20u);
    EXPECT_EQ(ask->source, "cam");
    b->drain();
    c->drain();

    for (uint32_t i = 1; i <= 5; ++i) a->media(1, "cam", i, 1000 + i);
    for (uint32_t i = 1; i <= 5; ++i) {
        auto m = b->next(kMediaOut);
        ASSERT_TRUE(m) << i;
        EXPECT_EQ(m->uid, 10u);
        EXPECT_EQ(m->media.sequence, i);
        EXPECT_EQ(m->media.width, 320);
        ASSERT_EQ(m->payloadSize, 1000u + i);
        EXPECT_EQ(m->payload[0], static_cast<uint8_t>(i));
    }
    a->drain();
    EXPECT_TRUE(c->drain().empty());  // not subscribed
    for (auto& m : a->drain()) {
        EXPECT_NE(m.type, kMediaOut);  // never back to the publisher
    }

    a->stream(kPublish, 1, "cam", 0, 3);
    auto profile = b->next(kStreamProfile);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profile, 3);

    a->stream(kMute, 1, "cam", 0, 0, 1);
    auto muted = c->next(kStreamMuted);
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->muted, 1);
    a->media(1, "cam", 6);
    a->media(1, "other", 77);  // not published: not forwarded
    a->stream(kMute, 1, "cam", 0, 0, 0);
    a->media(1, "cam", 7);
    a->drain();
    auto after = b->drain();
    std::vector<uint32_t> seqs;
    for (auto& m : after)
        if (m.type == kMediaOut) seqs.push_back(m.media.sequence);
    EXPECT_EQ(seqs, std::vector<uint32_t>{7});

    b->stream(kUnsubscribe, 1, "cam", 10);
    b->drain();
    a->media(1, "cam", 8);
    a->drain();
    for (auto& m : b->drain()) {
        EXPECT_NE(m.type, kMediaOut);
    }

    a->stream(kUnpublish, 1, "cam");
    auto stopped = c->next(kStreamStopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->uid, 10u);
}

// Simulcast: of a camera that sends a small layer beside its full picture, a subscription at profile 1 or
// below gets the small layer and any other the full one; a subscription whose layer changes waits for a key
// frame of its new layer (and the camera is asked for one), so it is never handed a frame it cannot decode.
// The camera is told (LAYERS) whether any subscriber wants the small layer at all.
TEST_F(MediaRelayTest, EachSubscriptionGetsOneLayerAndChangesLayerAtAKeyFrame) {
    RelayOptions options;
    options.keyFrameInterval = std::chrono::milliseconds(0);  // every change and ask at once (the pace: below)
    start(options);
    auto cam = joined(1, 10);
    auto small = joined(1, 20);
    auto big = joined(1, 30);
    size_t keyFramesAsked = 0, audioFrames = 0;
    std::vector<int> layers;  // what LAYERS told the camera, in order: 1 small layer wanted, 0 not
    // Once the relay has taken all the camera sent: the key frames it asked the camera for so far.
    auto asked = [&] {
        for (auto& m : cam->drain()) {
            keyFramesAsked += m.type == kKeyFrameRequestOut;
            if (m.type == kLayers) {
                EXPECT_EQ(m.source, "cam");
                layers.push_back(m.flags);
            }
        }
        return keyFramesAsked;
    };
    using Ints = std::vector<int>;
    cam->stream(kPublish, 1, "cam", 0, 2);
    cam->stream(kPublish, 0, "");
    big->stream(kSubscribe, 1, "cam", 10, 3);
    big->drain();
    asked();
    EXPECT_EQ(layers, Ints{});  // nobody small yet
    small->stream(kSubscribe, 1, "cam", 10, 1);
    small->stream(kSubscribe, 0, "", 10, 0);
    small->drain();
    asked();
    EXPECT_EQ(layers, Ints{1});
    // Frames are named by their sequence: full-picture frames 1.., small-layer frames 101...
    auto send = [&](uint8_t kind, uint32_t seq, bool key, bool smallLayer) {
        MediaHeader h;
        h.kind = kind;
        h.source = kind ? "cam" : "";
        h.codec = kind ? kCodecVp8 : kCodecPcm16;
        h.flags = uint8_t((key ? kFlagKeyFrame : 0) | (smallLayer ? kFlagSmallLayer : 0));
        h.sequence = seq;
        h.width = smallLayer ? 320 : 640;
        h.height = smallLayer ? 180 : 360;
        h.sampleRate = 48000;
        h.channels = 1;
        const std::string payload(kind ? 100 : 960, '\x01');
        cam->sendRaw(EncodeMedia(h, payload.data(), payload.size()));
    };
    // The camera's video frames `c` got since the last look.
    auto received = [&](RawClient& c) {
        asked();
        std::vector<uint32_t> seqs;
        for (auto& m : c.drain()) {
            if (m.type == kMediaOut && m.kind == 1) seqs.push_back(m.media.sequence);
            audioFrames += m.type == kMediaOut && m.kind == 0;
        }
        return seqs;
    };
    using Seqs = std::vector<uint32_t>;

    // Until a small layer shows, the camera's one picture goes to everyone.
    send(1, 1, true, false);
    send(1, 2, false, false);
    EXPECT_EQ(received(*small), (Seqs{1, 2}));
    EXPECT_EQ(received(*big), (Seqs{1, 2}));
    // The small layer's first frame (a key frame) moves the small tile onto it.
    send(1, 101, true, true);
    send(1, 3, false, false);
    send(1, 102, false, true);
    send(0, 7, false, true);  // audio has one layer, whatever its flags say
    size_t before = asked();
    EXPECT_EQ(received(*small), (Seqs{101, 102}));
    EXPECT_EQ(received(*big), (Seqs{3}));
    EXPECT_EQ(audioFrames, 1u);

    // The small tile grows: the camera is asked for a key frame, and until it comes the grown tile gets
    // neither the full picture's deltas nor the small layer.
    small->stream(kSubscribe, 1, "cam", 10, 4);
    small->drain();
    EXPECT_GT(asked(), before);
    EXPECT_EQ(layers, (Ints{1, 0}));  // no small tile left
    send(1, 4, false, false);
    send(1, 103, false, true);
    send(1, 5, true, false);
    send(1, 104, true, true);
    send(1, 6, false, false);
    EXPECT_EQ(received(*small), (Seqs{5, 6}));
    EXPECT_EQ(received(*big), (Seqs{4, 5, 6}));
    // Subscribing again at a profile of the same layer changes nothing.
    big->stream(kSubscribe, 1, "cam", 10, 2);
    big->drain();
    send(1, 7, false, false);
    EXPECT_EQ(received(*big), (Seqs{7}));

    // A new profile of the camera's publication forgets its small layer: small subscriptions go back to the
    // full picture from its next key frame.
    big->stream(kSubscribe, 1, "cam", 10, 0);
    big->drain();
    send(1, 105, true, true);
    EXPECT_EQ(received(*big), (Seqs{105}));
    EXPECT_EQ(layers, (Ints{1, 0, 1}));
    cam->stream(kPublish, 1, "cam", 0, 1);
    before = asked();
    send(1, 8, false, false);
    send(1, 9, true, false);
    EXPECT_EQ(received(*big), (Seqs{9}));
    EXPECT_GT(asked(), before);
    EXPECT_EQ(received(*small), (Seqs{7, 8, 9}));

    // The one small tile's participant leaves: the camera hears the small layer is no longer wanted.
    big->close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (layers.size() < 4 && std::chrono::steady_clock::now() < deadline) asked();
    EXPECT_EQ(layers, (Ints{1, 0, 1, 0}));
}

TEST_F(MediaRelayTest, LeaveAndLostConnectionAreToldWithTheirCause) {
    start();
    auto a = joined(1, 10);
    auto b = joined(1, 20);
    auto c = joined(1, 30);
    a->drain();
    Message leave;
    leave.type = kLeave;
    b->send(leave);
    EXPECT_TRUE(b->waitClosed());
    auto left = a->next(kPeerLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->uid, 20u);
    EXPECT_EQ(left->code, 2);

    c->close();
    left = a->next(kPeerLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->uid, 30u);
    EXPECT_EQ(left->code, 1);
    EXPECT_EQ(participants(1), 1u);
}

TEST_F(MediaRelayTest, MalformedFramesCloseOnlyThatConnection) {
    start();
    auto lenPrefix = [](uint32_t len) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
        return s;
    };
    Message okJoin;
    okJoin.type = kJoin;
    okJoin.roomId = 1;
    okJoin.uid = 99;
    okJoin.ticket = Ticket(1, 99);
    std::string join = Encode(okJoin);
    struct Case {
        const char* name;
        bool joinFirst;
        std::string bytes;
    };
    std::string badVersion = join;
    badVersion[4] = 1;  // the version before tickets
    std::string trailing = join + "x";
    trailing.replace(0, 4, lenPrefix(static_cast<uint32_t>(trailing.size() - 4)));
    std::string shortBody = join.substr(0, 12);
    shortBody.replace(0, 4, lenPrefix(8));
    std::string longName = lenPrefix(2 + 17 + 2 + 300) + std::string("\x02\x01", 2) + std::string(17, '\x01') +
                           std::string("\x2c\x01", 2) + std::string(300, 'n');
    MediaHeader h;
    h.kind = 1;
    std::string mediaFirst = EncodeMedia(h, "x", 1);
    std::string badKind = mediaFirst;
    badKind[6] = 7;
    std::vector<Case> cases{
        {"oversized length", false, lenPrefix(kMaxFrameLength + 1)},
        {"length too small", false, lenPrefix(1) + "\x01"},
        {"bad version", false, badVersion},
        {"unknown type", false, lenPrefix(2) + std::string("\x02\x40", 2)},
        {"relay-only type", false, lenPrefix(2) + std::string("\x02\x81", 2)},
        {"short body", false, shortBody},
        {"bytes left over", false, trailing},
        {"string too long", false, longName},
        {"media before join", false, mediaFirst},
        {"second join", true, join},
        {"bad media kind", true, badKind},
    };

    auto a = joined(1, 10);
    auto b = joined(1, 20);
    a->stream(kPublish, 1, "cam");
    b->stream(kSubscribe, 1, "cam", 10);
    a->drain();
    b->drain();
    uint32_t seq = 0;
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawClient bad(m_port);
        if (tc.joinFirst) {
            bad.join(1, 50);
            ASSERT_TRUE(bad.next(kJoined));
        }
        bad.sendRaw(tc.bytes);
        auto err = bad.next(kError);
        ASSERT_TRUE(err);
        EXPECT_FALSE(err->text.empty());
        EXPECT_TRUE(bad.waitClosed());
        // The room goes on.
        a->media(1, "cam", ++seq);
        auto m = b->next(kMediaOut);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->media.sequence, seq);
    }
    EXPECT_EQ(participants(1), 2u);
    EXPECT_GE(m_relay->Counters().malformed.load(), cases.size());
}

TEST_F(MediaRelayTest, SlowSubscriberLosesMediaButNotControlAndOthersGetEverything) {
    RelayOptions options;
    options.maxMediaQueue = 256 * 1024;
    // The subscribers only read while the frames go by; on a busy machine that takes longer than the idle
    // limit, which is not what this test is about.
    options.idleTimeout = std::chrono::seconds(120);
    options.keyFrameInterval = std::chrono::milliseconds(0);  // the key frame is asked at the first drop
    start(options);
    auto a = joined(1, 10);
    auto fast = joined(1, 20);
    auto slow = std::make_unique<RawClient>(m_port, 16 * 1024);
    slow->join(1, 30);
    ASSERT_TRUE(slow->next(kJoined));
    a->stream(kPublish, 1, "cam");
    fast->stream(kSubscribe, 1, "cam", 10);
    slow->stream(kSubscribe, 1, "cam", 10);
    a->drain();
    fast->drain();
    slow->drain();

    const uint32_t frames = 200;
    std::atomic<uint32_t> fastGot{0};
    std::thread reader([&] {
        uint32_t got = 0;
        while (got < frames) {
            auto m = fast->next(kMediaOut, 5000);
            if (!m) break;
            EXPECT_EQ(m->media.sequence, ++got);
            fastGot = got;
        }
        EXPECT_EQ(got, frames);
    });
    for (uint32_t i = 1; i <= frames; ++i) {
        // Paced by the fast subscriber (never more than two frames ahead of it): only the slow one falls behind.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fastGot.load() + 2 < i && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        a->media(1, "cam", i, 64 * 1024, i % 50 == 1);
        if (i == 100) {
            auto late = joined(1, 40);  // control while the slow one is behind
            late->close();
        }
    }
    reader.join();

    // The slow one still gets every control frame, and frames resume at a key frame only.
    auto got = slow->drain();
    bool joinedSeen = false, leftSeen = false;
    std::vector<uint32_t> seqs;
    for (auto& m : got) {
        if (m.type == kPeerJoined && m.uid == 40) joinedSeen = true;
        if (m.type == kPeerLeft && m.uid == 40) leftSeen = true;
        if (m.type == kMediaOut) seqs.push_back(m.media.sequence);
    }
    EXPECT_TRUE(joinedSeen);
    EXPECT_TRUE(leftSeen);
    EXPECT_LT(seqs.size(), frames);
    EXPECT_EQ(slow->lastDropped(), frames - seqs.size());
    EXPECT_GE(m_relay->Counters().droppedFrames.load(), slow->lastDropped());
    // After the first gap the next frame is a key frame.
    for (size_t i = 1; i < seqs.size(); ++i) {
        if (seqs[i] != seqs[i - 1] + 1) {
            EXPECT_EQ(seqs[i] % 50, 1u) << seqs[i];
        }
    }
    // And the publisher was asked for one.
    bool asked = false;
    for (auto& m : a->drain())
        if (m.type == kKeyFrameRequestOut) asked = true;
    EXPECT_TRUE(asked);
}

TEST_F(MediaRelayTest, RoomForTwoAndRejoinWithTheSameUid) {
    start();
    auto a = std::make_unique<RawClient>(m_port);
    a->join(1, 10, "", kJoinFlagTwoOnly);
    ASSERT_TRUE(a->next(kJoined));
    auto b = joined(1, 20);
    auto c = std::make_unique<RawClient>(m_port);
    c->join(1, 30, "", kJoinFlagTwoOnly);
    auto refused = c->next(kJoined);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, -214);
    EXPECT_TRUE(c->waitClosed());

    // b comes back on a new connection before the relay noticed the old one is gone.
    b->stream(kPublish, 1, "cam");
    b->drain();
    a->drain();
    auto b2 = joined(1, 20);
    EXPECT_TRUE(b->waitClosed());
    auto seen = a->drain();
    bool stopped = false;
    for (auto& m : seen) {
        EXPECT_NE(m.type, kPeerLeft);
        if (m.type == kStreamStopped && m.uid == 20) stopped = true;
    }
    EXPECT_TRUE(stopped);
    auto roster = b2->drain();
    ASSERT_FALSE(roster.empty());
    EXPECT_EQ(roster[0].uid, 10u);
    EXPECT_EQ(participants(1), 2u);
}

TEST_F(MediaRelayTest, SilentConnectionTimesOut) {
    RelayOptions options;
    options.idleTimeout = std::chrono::milliseconds(300);
    options.tick = std::chrono::milliseconds(50);
    start(options);
    auto a = joined(1, 10);
    auto b = joined(1, 20);
    // a keeps pinging, b says nothing.
    std::optional<Message> left;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (uint32_t i = 0; !left && std::chrono::steady_clock::now() < until; ++i) {
        a->ping(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto& m : a->drain(100000 + i))
            if (m.type == kPeerLeft) left = m;
    }
    ASSERT_TRUE(left);
    EXPECT_EQ(left->uid, 20u);
    EXPECT_EQ(left->code, 1);
    EXPECT_TRUE(b->waitClosed());
}

TEST_F(MediaRelayTest, JoinNeedsATicketForThatRoomAndUser) {
    start();
    // Someone is in the room, publishing.
    auto a = joined(1, 10);
    a->stream(kPublish, 1, "cam");
    a->drain();

    std::string forgedMac = Ticket(1, 10);
    forgedMac.back() = forgedMac.back() == '0' ? '1' : '0';
    std::string forgedUid = Ticket(1, 20);
    forgedUid[forgedUid.find(".20.") + 1] = '1';  // now says uid 10, under the MAC of uid 20
    const std::string otherKey = CMediaTicketKey(std::string(32, 'x')).Issue(1, 10, NowUnixSeconds() + 3600);
    struct Case {
        const char* name;
        std::string ticket;
        const char* why;  // in the refusal's text
    };
    // Every one tries to take uid 10's place in room 1.
    const std::vector<Case> cases{
        {"missing", "", "no ticket"},
        {"forged mac", forgedMac, "signature"},
        {"forged uid", forgedUid, "signature"},
        {"other key", otherKey, "signature"},
        {"wrong room", Ticket(2, 10), "another room"},
        {"wrong uid", Ticket(1, 20), "another user"},
        {"expired", Ticket(1, 10, -1), "expired"},
        {"expires now", Ticket(1, 10, 0), "expired"},
        {"garbage", "1.1.10.99999999999.zz", "malformed"},
        {"too long", std::string(255, '1'), "malformed"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawClient bad(m_port);
        bad.joinWith(1, 10, tc.ticket);
        auto j = bad.next();
        ASSERT_TRUE(j);
        EXPECT_EQ(j->type, kJoined);
        EXPECT_EQ(j->code, -102);
        auto err = bad.next();
        ASSERT_TRUE(err);
        EXPECT_EQ(err->type, kError);
        EXPECT_EQ(err->code, -102);
        EXPECT_NE(err->text.find(tc.why), std::string::npos) << err->text;
        // Nothing of the room follows: no roster, no streams; then the connection closes.
        EXPECT_FALSE(bad.next(500));
        EXPECT_TRUE(bad.waitClosed());
    }
    // The participant was neither replaced nor told about anyone.
    EXPECT_EQ(participants(1), 1u);
    EXPECT_EQ(participants(2), 0u);
    for (auto& m : a->drain()) {
        EXPECT_NE(m.type, kPeerJoined);
        EXPECT_NE(m.type, kPeerLeft);
    }
    EXPECT_EQ(m_relay->Counters().refused.load(), cases.size());

    // A good ticket is admitted and sees the room.
    RawClient good(m_port);
    good.joinWith(1, 30, Ticket(1, 30));
    auto j = good.next(kJoined);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, 0);
    auto roster = good.drain();
    ASSERT_EQ(roster.size(), 2u);
    EXPECT_EQ(roster[0].type, kPeerJoined);
    EXPECT_EQ(roster[1].type, kStreamStarted);
}

// A JOIN whose holder is not yet present is held, and admitted as soon as the relay is told the holder
// arrived: not by asking again on a timer, and not for a word about anyone else. One JOIN is held per
// participant: a newer one with the same ticket takes the place of the one before.
TEST_F(MediaRelayTest, HeldJoinIsAdmittedWhenToldItsHolderArrived) {
    start();
    std::atomic<bool> present{false};
    std::promise<std::function<void(uint64_t, uint64_t)>> made;
    asio::post(m_io, [&] {
        m_relay->SetAdmission([&present](uint64_t room, uint64_t uid) { return room == 1 && uid == 10 && present; });
        made.set_value(m_relay->Readmitter());
    });
    const auto readmit = made.get_future().get();

    // A PING after the JOIN is answered once the JOIN was taken.
    auto held = [](RawClient& x) { return x.join(1, 10) && x.ping(7) && x.next(kPong); };
    std::vector<std::unique_ptr<RawClient>> before;
    for (int i = 0; i < 3; ++i) {
        before.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(held(*before.back()));
    }
    RawClient c(m_port);
    ASSERT_TRUE(held(c));
    for (auto& b : before) {
        auto e = b->next(kError);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text, "replaced by a newer join");
        EXPECT_TRUE(b->waitClosed());
    }
    EXPECT_FALSE(c.next(kJoined, 500)) << "held while its holder is not in the conference";
    present = true;
    readmit(1, 11);
    readmit(2, 10);
    EXPECT_FALSE(c.next(kJoined, 500)) << "admitted without being told its holder arrived";
    EXPECT_EQ(participants(1), 0u);

    readmit(1, 10);
    const auto j = c.next(kJoined, 5000);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, 0);
    EXPECT_EQ(participants(1), 1u);
    readmit(1, 10);  // told twice: still one participant, nothing more said
    EXPECT_TRUE(c.drain().empty());
    EXPECT_EQ(participants(1), 1u);
}

// One subscriber flips its subscription between the two layers of a camera and asks for key frames, dozens of
// times per frame of the camera. The camera (which makes its next frame a key frame whenever asked, as the
// engine does) is asked at the relay's pace, not at the attacker's: an honest subscriber beside it gets key
// frames at that pace and every frame, and the camera hears of the small layer once. The attacker's own
// subscription changes layer at that pace too (even when every frame is a key frame), and only at a key frame
// of its new layer.
TEST_F(MediaRelayTest, KeyFrameAndLayerStormFromOneSubscriberKeepsTheCameraAtThePace) {
    start();  // the relay's own pace
    auto cam = joined(1, 10);
    auto honest = joined(1, 20);
    auto attacker = joined(1, 30);
    cam->stream(kPublish, 1, "cam", 0, 3);
    honest->stream(kSubscribe, 1, "cam", 10, 3);
    attacker->stream(kSubscribe, 1, "cam", 10, 0);
    honest->drain();
    attacker->drain();
    size_t asked = 0, layersTold = 0;
    auto readCam = [&](int timeoutMs) {
        while (auto m = cam->next(timeoutMs)) {
            asked += m->type == kKeyFrameRequestOut;
            layersTold += m->type == kLayers;
        }
    };
    readCam(200);
    ASSERT_GE(asked, 1u);
    // Frames named by sequence: full 1.., small 1001...; with `everyKey` each is a key frame, else those asked.
    uint32_t seq = 0;
    bool keyWanted = true;  // the camera's first frames are key frames
    auto storm = [&](uint32_t frames, bool everyKey) {
        for (uint32_t i = 0; i < frames; ++i) {
            ++seq;
            // An odd number of flips: the subscription stands at the other profile at each frame.
            for (int flip = 0; flip < 21; ++flip) {
                attacker->stream(kSubscribe, 1, "cam", 10, (seq + flip) % 2 ? 0 : 4);
                attacker->stream(kKeyFrameRequest, 1, "cam", 10);
            }
            const size_t before = asked;
            readCam(3);
            keyWanted |= asked > before || everyKey;
            for (bool small : {true, false}) {  // the small layer first, as the engine sends it
                MediaHeader h;
                h.kind = 1;
                h.source = "cam";
                h.codec = kCodecVp8;
                h.flags = uint8_t((keyWanted ? kFlagKeyFrame : 0) | (small ? kFlagSmallLayer : 0));
                h.sequence = small ? 1000 + seq : seq;
                h.width = small ? 320 : 640;
                h.height = small ? 180 : 360;
                const std::string payload(100, '\x01');
                ASSERT_TRUE(cam->sendRaw(EncodeMedia(h, payload.data(), payload.size())));
            }
            keyWanted = false;
        }
        readCam(200);
    };
    // The attacker's layer changes in what it got; each must come at a key frame.
    bool attackerSmall = false, attackerFirst = true;
    auto attackerMoves = [&] {
        size_t moves = 0;
        for (auto& m : attacker->drain()) {
            if (m.type != kMediaOut) continue;
            const bool small = (m.media.flags & kFlagSmallLayer) != 0;
            if (attackerFirst || small != attackerSmall) {
                EXPECT_NE(m.media.flags & kFlagKeyFrame, 0) << "layer changed at frame " << m.media.sequence;
                moves += !attackerFirst;
            }
            attackerFirst = false;
            attackerSmall = small;
        }
        return moves;
    };

    constexpr uint32_t kFrames = 120;
    storm(kFrames, false);
    std::vector<uint32_t> honestSeqs;
    size_t honestKeys = 0;
    for (auto& m : honest->drain()) {
        if (m.type != kMediaOut) continue;
        honestSeqs.push_back(m.media.sequence);
        honestKeys += (m.media.flags & kFlagKeyFrame) != 0;
    }
    std::vector<uint32_t> all(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) all[i] = i + 1;
    EXPECT_EQ(honestSeqs, all) << "the honest subscriber gets every frame of its layer";
    std::printf("camera asked for %zu key frames, told of layers %zu times, in %u frames\n", asked, layersTold,
                kFrames);
    // Asked at every frame the camera would send nothing but key frames; at the pace it sends one in several.
    EXPECT_LE(honestKeys, size_t(kFrames / 4));
    EXPECT_LE(asked, size_t(kFrames / 4));
    EXPECT_LE(layersTold, 3u) << "the small layer was not turned off and on at each flip";
    attackerMoves();

    // A camera whose every frame is a key frame: the flipping subscription still moves at the pace.
    constexpr uint32_t kKeyFrames = 60;
    storm(kKeyFrames, true);
    const size_t moves = attackerMoves();
    std::printf("attacker's subscription changed layer %zu times in %u key frames\n", moves, kKeyFrames);
    EXPECT_LE(moves, size_t(kKeyFrames / 4));
}

// Each participant has its own bounds: its publications (past them it is closed, and nobody else loses a
// thing), and in a room one address has only so many participants, however many it has in other rooms; a full
// room refuses the newcomer, never one who is in (a rejoin takes its own place).
TEST_F(MediaRelayTest, EachParticipantSpendsOnlyItsOwnShare) {
    RelayOptions o;
    o.maxPublications = 2;
    o.maxRoomParticipants = 4;
    o.maxAddressParticipants = 2;
    start(o);
    auto a = joined(1, 10), b = joined(1, 20);  // one address
    auto c = joined(1, 30, "127.0.0.2");
    // Everyone publishes all it may: the room takes them all, one address's as well.
    a->stream(kPublish, 1, "a1");
    a->stream(kPublish, 1, "a2");
    b->stream(kPublish, 1, "b1");
    b->stream(kPublish, 1, "b2");
    c->stream(kPublish, 1, "c1");
    c->stream(kPublish, 1, "c2");
    for (auto* p : {a.get(), b.get(), c.get()})
        for (auto& m : p->drain()) EXPECT_NE(m.type, kError) << m.text;
    // One more is c's own fault: c is closed, the others keep theirs.
    c->stream(kPublish, 1, "c3");
    auto e = c->next(kError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, -1);
    EXPECT_EQ(e->text, "too many publications");
    EXPECT_TRUE(c->waitClosed());
    a->stream(kSubscribe, 1, "b2", 20);
    a->drain();
    b->media(1, "b2", 1);
    auto m = a->next(kMediaOut);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 20u);

    // A third participant of a's address is refused in this room, and let into another one.
    RawClient third(m_port, "127.0.0.1");
    third.join(1, 40);
    auto j = third.next(kJoined);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, -214);
    e = third.next(kError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "too many participants from this address");
    EXPECT_TRUE(third.waitClosed());
    auto elsewhere = joined(2, 40);

    // The room fills up with others; the newcomer past it is refused, a rejoin of one inside is not.
    auto d = joined(1, 50, "127.0.0.3"), f = joined(1, 60, "127.0.0.4");
    RawClient late(m_port, "127.0.0.5");
    late.join(1, 70);
    j = late.next(kJoined);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, -214);
    e = late.next(kError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "room full");
    EXPECT_TRUE(late.waitClosed());
    auto d2 = joined(1, 50, "127.0.0.3");
    EXPECT_TRUE(d->waitClosed());
    auto b2 = joined(1, 20);  // a's address, its own place
    EXPECT_TRUE(b->waitClosed());
    EXPECT_EQ(participants(1), 4u);
    EXPECT_EQ(participants(2), 1u);
}

// A subscription past the bound is refused without closing the connection (others may have started what it
// subscribes to): a subscription of a published stream takes the place of one nobody publishes. A connection
// refused often is no longer told.
TEST_F(MediaRelayTest, SubscriptionsPastTheBoundAreRefusedAndTheConnectionStays) {
    RelayOptions o;
    o.maxSubscriptions = 4;
    o.maxRefusalsTold = 3;
    start(o);
    auto a = joined(1, 10);
    auto c = joined(1, 30, "127.0.0.2");
    auto follower = joined(1, 40, "127.0.0.3");
    auto refusedWith = [](RawClient& who, const std::string& text) {
        auto e = who.next(kError);
        return e && e->code == -2 && e->text == text;
    };
    // Every refused request keeps its connection: a PING after it is answered.
    auto stillOpen = [](RawClient& who) {
        who.ping(5);
        auto pong = who.next(kPong);
        return pong && pong->pingId == 5;
    };
    a->stream(kPublish, 1, "v1");
    c->stream(kPublish, 1, "v4");
    c->stream(kPublish, 1, "v5");
    a->drain();
    c->drain();

    // Subscriptions of streams nobody publishes fill the follower's bound; one more of them is refused.
    for (int i = 0; i < 4; ++i) follower->stream(kSubscribe, 1, "later" + std::to_string(i), 99);
    follower->stream(kSubscribe, 1, "later4", 99);
    EXPECT_TRUE(refusedWith(*follower, "subscription refused: too many subscriptions"));
    EXPECT_TRUE(stillOpen(*follower));
    // Published streams take their places: the follower gets their media.
    follower->stream(kSubscribe, 1, "v1", 10);
    follower->stream(kSubscribe, 1, "v4", 30);
    follower->drain();
    a->media(1, "v1", 1);
    c->media(1, "v4", 1);
    auto m1 = follower->next(kMediaOut), m2 = follower->next(kMediaOut);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->uid + m2->uid, 40u);
    follower->stream(kSubscribe, 1, "v5", 30);
    follower->stream(kSubscribe, 1, "v5", 30);  // one it holds: no more
    for (auto& m : follower->drain()) EXPECT_NE(m.type, kError) << m.text;
    // A stream nobody publishes finds no place among them.
    follower->stream(kSubscribe, 1, "later5", 99);
    EXPECT_TRUE(refusedWith(*follower, "subscription refused: too many subscriptions"));
    // The third refusal is the last one told; the connection stays and keeps what it holds.
    follower->stream(kSubscribe, 1, "later6", 99);
    EXPECT_TRUE(refusedWith(*follower, "subscription refused: too many subscriptions"));
    follower->stream(kSubscribe, 1, "later7", 99);
    for (auto& m : follower->drain()) EXPECT_NE(m.type, kError) << m.text;
    EXPECT_EQ(m_relay->Counters().refusedRequests.load(), 4u);
    a->media(1, "v1", 2);
    auto m3 = follower->next(kMediaOut);
    ASSERT_TRUE(m3);
    EXPECT_EQ(m3->uid, 10u);
    EXPECT_TRUE(stillOpen(*a) && stillOpen(*c));
    EXPECT_EQ(participants(1), 3u);
}

// An office of 50 behind its router meets: everyone follows everyone's microphone and camera. One address
// has only so many participants in a room and connections without a join; other addresses and the address's
// participants of other rooms are not touched by that.
TEST_F(MediaRelayTest, FiftyParticipantsBehindOneAddressMeetAndTheAddressIsBounded) {
    RelayOptions o;
    o.idleTimeout = std::chrono::minutes(1);  // the office's raw clients are silent between their requests
    start(o);
    constexpr uint64_t kOffice = 50;
    std::vector<std::unique_ptr<RawClient>> office;
    for (uint64_t uid = 1; uid <= kOffice; ++uid) {
        office.push_back(joined(1, uid));
        office.back()->stream(kPublish, 0, "");
        office.back()->stream(kPublish, 1, "cam");
    }
    for (auto& p : office) p->drain();
    // Each subscribes to what it was told of, as an engine following the room does.
    for (uint64_t uid = 1; uid <= kOffice; ++uid) {
        auto& p = *office[uid - 1];
        for (uint64_t other = 1; other <= kOffice; ++other) {
            if (other == uid) continue;
            p.stream(kSubscribe, 0, "", other, 0);
            p.stream(kSubscribe, 1, "cam", other, 2);
        }
    }
    for (auto& p : office) {
        for (auto& m : p->drain()) ASSERT_NE(m.type, kError) << m.text;
    }
    office[0]->media(1, "cam", 1);
    office[kOffice - 1]->media(0, "", 1);
    for (uint64_t uid = 2; uid < kOffice; ++uid) {
        auto v = office[uid - 1]->next(kMediaOut), s = office[uid - 1]->next(kMediaOut);
        ASSERT_TRUE(v && s) << "participant " << uid;
        EXPECT_EQ(v->uid + s->uid, 1 + kOffice);
    }
    // Up to the bound more of them join this room; the one past it is turned away, with a word. They count
    // for this room only: the same address joins another meeting.
    const auto bound = RelayOptions{}.maxAddressParticipants;
    for (uint64_t uid = kOffice + 1; uid <= bound; ++uid) office.push_back(joined(1, uid));
    RawClient late(m_port, "127.0.0.1");
    late.join(1, 1000);
    auto j = late.next(kJoined);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, -214);
    auto e = late.next(kError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "too many participants from this address");
    EXPECT_TRUE(late.waitClosed());
    auto elsewhere = joined(2, 1000);
    // A rejoin from there takes its old connection's place.
    auto again = joined(1, 7);
    EXPECT_TRUE(office[6]->waitClosed());
    auto other = joined(1, 1001, "127.0.0.2");
    EXPECT_EQ(participants(1), bound + 1);
    // Connections that never join: past their bound each new one takes the place of the oldest, and a
    // participant of that address gets in.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < RelayOptions{}.maxAddressUnjoined; ++i)
        idle.push_back(std::make_unique<RawClient>(m_port, "127.0.0.5"));
    for (auto& c : idle) {
        c->ping(1);
        ASSERT_TRUE(c->next(kPong));
    }
    RawClient extra(m_port, "127.0.0.5");
    extra.ping(2);
    EXPECT_TRUE(extra.next(kPong));
    e = idle[0]->next(kError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "too many connections without a join from this address");
    EXPECT_TRUE(idle[0]->waitClosed());
    auto fromThere = joined(1, 1002, "127.0.0.5");
    EXPECT_EQ(participants(1), bound + 2);
}

// What others publish never makes the relay refuse an engine a subscription: with a bound of two, an engine
// that follows the room gets the honest camera and the three videos of another beside it, and keeps its
// connection.
TEST_F(MediaRelayTest, EngineIsRefusedNoSubscriptionForWhatOthersPublish) {
    RelayOptions o;
    o.maxSubscriptions = 2;  // the camera's microphone and video, nothing beside them
    start(o);
    constexpr uint64_t kRoom = 7;
    auto engine = [&](uint64_t uid, const char* role) {
        return std::make_unique<Participant>(
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(m_port), "--room",
                                     std::to_string(kRoom), "--uid", std::to_string(uid), "--ticket",
                                     Ticket(kRoom, uid)},
            std::vector<std::string>{role});
    };
    auto receiver = engine(2, "--subscribe");
    auto camera = engine(1, "--publish");
    ASSERT_TRUE(camera->waitEvent("published", 30s)) << camera->dump();
    Follower f(*receiver);
    ASSERT_TRUE(f.until([&] { return f.honest >= 5; }, 30s)) << receiver->dump();
    // Three more videos: the receiver subscribes to each.
    auto attacker = joined(kRoom, 1000, "127.0.0.2");
    for (const char* source : {"a", "b", "c"}) attacker->stream(kPublish, 1, source);
    ASSERT_TRUE(f.until([&] { return f.others >= 3; }, 30s)) << receiver->dump();
    // The camera goes on; nothing was refused.
    const uint64_t before = f.honest;
    ASSERT_TRUE(f.until([&] { return f.honest >= before + 10; }, 30s)) << receiver->dump();
    EXPECT_EQ(f.others, 3u);
    EXPECT_EQ(m_relay->Counters().refusedRequests.load(), 0u);
    EXPECT_FALSE(f.lost) << receiver->dump();
    EXPECT_EQ(participants(kRoom), 3u);
}

// A connection asking for subscriptions (of streams that do not exist) or publications without end, with the
// longest source ids, is refused past what a meeting can hold: a publication past its own bound closes it at
// once; subscriptions are refused (ERROR -2, the first times only) and the connection is kept, holding nothing
// of them. Up to there, and changing the profile of one it holds, it is served. The devserver's memory stays bounded, and the honest participants
// beside it (told of every publication) keep their subscription.
TEST(MediaRelayProcess, SubscriptionAndPublicationFloodsAreRefusedPastTheirBounds) {
    LimitQuarantineOfDevservers();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    ASSERT_GT(port, 0);
    auto joinAs = [&](RawClient& c, uint64_t uid) {
        const auto token = server.JoinRoom("flood", uid);
        c.joinWith(token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        auto j = c.next(kJoined);
        return j && j->code == 0;
    };
    RawClient a(port), b(port);
    ASSERT_TRUE(joinAs(a, 1));
    ASSERT_TRUE(joinAs(b, 2));
    a.stream(kPublish, 0, "");
    b.stream(kSubscribe, 0, "", 1);
    a.drain();
    b.drain();
    const long rssBefore = RssKb(server.Pid());

    struct Case {
        uint8_t type;
        size_t bound;
        const char* refusal;  // each request past the bound, the connection kept (none: closed at once)
        const char* error;    // the one that closes it
        uint32_t flood;
    };
    const Case cases[] = {
        {kSubscribe, RelayOptions{}.maxSubscriptions, "subscription refused: too many subscriptions", nullptr,
         30000},
        {kPublish, RelayOptions{}.maxPublications, nullptr, "too many publications", 100000},
    };
    // The honest ones keep their connections alive meanwhile, as their engines would.
    KeepAlive keepAlive;
    keepAlive.add(a);
    keepAlive.add(b);
    uint64_t uid = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : c.error);
        auto frame = [&](uint32_t n, int32_t profile = 2) {
            Message m;
            m.type = c.type;
            m.uid = 1000 + n;
            m.kind = 1;
            m.source = std::string(kMaxString - 10, 's') + std::to_string(1000000000u + n);
            m.profile = profile;
            return Encode(m);
        };
        for (int attempt = 0; attempt < 2; ++attempt, ++uid) {
            RawClient attacker(port);
            ASSERT_TRUE(joinAs(attacker, uid));
            std::string batch;
            for (uint32_t n = 0; n < c.bound; ++n) batch += frame(n);
            batch += frame(0, 4);  // held already: a new profile, not one more
            ASSERT_TRUE(attacker.sendRaw(batch));
            for (auto& m : attacker.drain()) EXPECT_NE(m.type, kError) << m.text;
            ASSERT_TRUE(attacker.ping(77));
            ASSERT_TRUE(attacker.next(kPong)) << "served up to the bound";
            // Then the flood.
            batch.clear();
            uint32_t n = uint32_t(c.bound);
            while (n < c.flood) {
                for (uint32_t k = 0; k < 1000 && n < c.flood; ++k, ++n) batch += frame(n);
                if (!attacker.sendRaw(batch)) break;
                batch.clear();
            }
            if (c.refusal) {
                // Refused, the connection kept: told so the first times, then without a word.
                size_t refusals = 0;
                ASSERT_TRUE(attacker.ping(78));
                std::optional<Message> m;
                while ((m = attacker.next(60000)) && !(m->type == kPong && m->pingId == 78)) {
                    if (m->type != kError) continue;
                    EXPECT_EQ(m->code, -2);
                    EXPECT_EQ(m->text, c.refusal);
                    ++refusals;
                }
                EXPECT_TRUE(m) << "the connection was closed";
                EXPECT_EQ(refusals, RelayOptions{}.maxRefusalsTold);
                // Nothing of them was kept: that would be some 20 MiB (more under AddressSanitizer).
                // ThreadSanitizer's own memory grows by many times what the program touches: there the other
                // trees show it.
                const long rss = RssKb(server.Pid());
                std::printf("devserver resident memory: %ld KiB before, %ld KiB after a subscription flood\n",
                            rssBefore, rss);
#if defined(BRELIN_SANITIZED) && !defined(RELAY_TEST_TSAN)
                EXPECT_LT(rss - rssBefore, 24 * 1024);
#elif !defined(BRELIN_SANITIZED)
                EXPECT_LT(rss - rssBefore, 8 * 1024);
#endif
                continue;
            }
            auto error = attacker.next(kError);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, -1);
            EXPECT_EQ(error->text, c.error);
            EXPECT_TRUE(attacker.waitClosed());
        }
    }
    keepAlive.stop();
    // The honest participants heard of no more publications than the bound allowed, and still get media.
    size_t started = 0;
    for (auto& m : b.drain()) started += m.type == kStreamStarted;
    EXPECT_LE(started, 2 * RelayOptions{}.maxPublications);
    a.media(0, "", 5);
    auto m = b.next(kMediaOut);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 1u);
    const long rssAfter = RssKb(server.Pid());
    std::printf("devserver resident memory: %ld KiB before, %ld KiB after the floods\n", rssBefore, rssAfter);
    // What stays is what the bounds allow.
#if defined(BRELIN_SANITIZED)
    constexpr long kBoundKb = 96 * 1024;
#else
    constexpr long kBoundKb = 32 * 1024;
#endif
    EXPECT_LT(rssAfter - rssBefore, kBoundKb);
    EXPECT_EQ(server.Stop(), 0);
}

// Open-room tickets are free: six participants of two addresses ask to publish 32 streams each (as many as
// once filled a room's shared pool), and others publish all that each participant may (240 together, far
// past that pool) and stay. Each spends its own share only: the six are closed at their own bound, the others
// keep every publication, and a camera that starts after all of them is published, sent and received by an
// engine that follows every stream of the room. A newcomer is told the room as it stands; the devserver's
// memory stays bounded.
TEST(MediaRelayProcess, PublicationsOfAFewLeaveAnHonestCameraItsPlace) {
    LimitQuarantineOfDevservers();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int http = server.Port("http"), port = server.Port("media");
    Participant receiver(http, 2, {"--subscribe"});
    Follower f(receiver);
    ASSERT_TRUE(receiver.waitEvent("joined", 30s)) << receiver.dump();
    const long rssBefore = RssKb(server.Pid());
    const size_t share = RelayOptions{}.maxPublications;
    auto participant = [&](uint64_t uid, size_t streams) {
        const auto token = server.JoinRoom("cross", uid);
        EXPECT_TRUE(token.is_object());
        const std::string from = "127.0.3." + std::to_string(1 + uid % 2);
        auto c = std::make_unique<RawClient>(port, from.c_str());
        c->joinWith(token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        std::string batch;
        for (size_t n = 0; n < streams; ++n) {
            Message m;
            m.type = kPublish;
            m.kind = 1;
            m.source = std::string(200, 's') + std::to_string(n);
            m.profile = 2;
            batch += Encode(m);
        }
        EXPECT_TRUE(c->sendRaw(batch));
        return c;
    };
    for (uint64_t uid = 1000; uid < 1006; ++uid) {
        auto greedy = participant(uid, 32);
        auto e = greedy->next(kError, 30000);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, -1);
        EXPECT_EQ(e->text, "too many publications");
        EXPECT_TRUE(greedy->waitClosed(30000));
    }
    std::vector<std::unique_ptr<RawClient>> keepers;
    KeepAlive keepAlive;  // they stay however long the engines take
    for (uint64_t uid = 1100; uid < 1100 + 240 / share; ++uid) {
        keepers.push_back(participant(uid, share));
        keepAlive.add(*keepers.back());
    }
    for (auto& c : keepers)
        for (auto& m : c->drain()) EXPECT_NE(m.type, kError) << m.text;

    Participant camera(http, 1, {"--publish"});
    ASSERT_TRUE(camera.waitEvent("published", 60s)) << camera.dump();
    ASSERT_TRUE(f.until([&] { return f.honest >= 10; }, 60s)) << receiver.dump();
    const uint64_t before = f.honest;
    ASSERT_TRUE(f.until([&] { return f.honest >= before + 10; }, 60s)) << receiver.dump();
    EXPECT_FALSE(f.lost) << receiver.dump();
    for (auto& c : keepers)
        for (auto& m : c->drain()) EXPECT_NE(m.type, kError) << m.text;
    // A newcomer is told everyone in the room (the engines and the others) and every publication of theirs:
    // the camera's video and microphone, the others' shares.
    const auto token = server.JoinRoom("cross", 3);
    RawClient newcomer(port);
    newcomer.joinWith(token.value("roomId", uint64_t(0)), 3, token.value("mediaTicket", ""));
    ASSERT_TRUE(newcomer.next(kJoined));
    size_t peers = 0, streams = 0;
    for (auto& m : newcomer.drain()) {
        peers += m.type == kPeerJoined;
        streams += m.type == kStreamStarted;
    }
    EXPECT_EQ(peers, keepers.size() + 2);
    EXPECT_EQ(streams, keepers.size() * share + 2);
    const long rssAfter = RssKb(server.Pid());
    std::printf("devserver resident memory: %ld KiB before, %ld KiB after %zu publications asked for\n",
                rssBefore, rssAfter, keepers.size() * share + 6 * 32);
#if defined(BRELIN_SANITIZED)
    constexpr long kBoundKb = 96 * 1024;
#else
    constexpr long kBoundKb = 32 * 1024;
#endif
    EXPECT_LT(rssAfter - rssBefore, kBoundKb);
    keepAlive.stop();
    EXPECT_EQ(server.Stop(), 0);
}

// Four participants send heavy frames (230 KB key frames, ten a second each) beside an honest camera of small
// frames, to a subscriber on a link slower than the heavy ones together. The relay queues for the subscriber
// what it cannot take yet; past the subscriber's bound each sender holds only its share of that queue: the
// heavy senders lose their frames, the honest camera, which holds little, keeps them. Counted at the
// subscriber, never timed.
TEST(MediaRelayProcess, HeavyFramesOfAFewLeaveAnHonestCameraItsFrames) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    auto participant = [&](uint64_t uid, int rcvbuf = 0) {
        const auto token = server.JoinRoom("heavy", uid);
        EXPECT_TRUE(token.is_object());
        auto c = std::make_unique<RawClient>(port, rcvbuf);
        c->joinWith(token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        auto j = c->next(kJoined, 60000);
        EXPECT_TRUE(j && j->code == 0);
        return c;
    };
    auto honest = participant(1);
    std::vector<std::unique_ptr<RawClient>> heavy;
    for (uint64_t uid = 1000; uid < 1004; ++uid) heavy.push_back(participant(uid));
    auto subscriber = participant(2, 32 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    honest->stream(kPublish, 1, "cam");
    subscriber->stream(kSubscribe, 1, "cam", 1);
    for (uint64_t uid = 1000; uid < 1004; ++uid) {
        heavy[uid - 1000]->stream(kPublish, 1, "cam");
        subscriber->stream(kSubscribe, 1, "cam", uid);
    }
    for (auto& m : subscriber->drain()) ASSERT_NE(m.type, kError) << m.text;
    KeepAlive keepAlive;  // the subscriber reads slowly, and the others wait for it at the end
    keepAlive.add(*subscriber);
    keepAlive.add(*honest);
    for (auto& c : heavy) keepAlive.add(*c);

    // The subscriber takes 2 MB a second; the heavy senders send 9 MB a second, the honest camera 110 KB.
    constexpr uint32_t kHonestFrames = 150, kEnd = 777;
    std::atomic<uint64_t> honestGot{0}, heavyGot{0};
    std::atomic<bool> ended{false};
    subscriber->pace(2 * 1000 * 1000);
    std::thread reader([&] {
        while (auto m = subscriber->next(60000)) {
            if (m->type == kMediaOut) (m->uid == 1 ? honestGot : heavyGot).fetch_add(1);
            if (m->type == kPong && m->pingId == kEnd) {
                ended = true;
                break;
            }
        }
    });
    uint32_t heavySent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 1; i <= kHonestFrames; ++i) {
        const bool key = i % 30 == 1;
        EXPECT_TRUE(honest->media(1, "cam", i, key ? 20000 : 3000, key));
        if (i % 3 == 1) {
            for (auto& c : heavy) EXPECT_TRUE(c->media(1, "cam", i, 230 * 1000, true));
            heavySent += uint32_t(heavy.size());
        }
        std::this_thread::sleep_until(start + i * std::chrono::microseconds(33333));  // a camera's 30 a second
    }
    honest->ping(kEnd);  // answered once the relay has forwarded every frame of the honest camera
    while (auto m = honest->next(kPong, 60000))
        if (m->pingId == kEnd) break;
    subscriber->ping(kEnd);  // answered after everything the relay has queued for the subscriber
    reader.join();
    keepAlive.stop();
    ASSERT_TRUE(ended);
    std::printf("the subscriber got %llu of %u honest frames and %llu of %u heavy ones\n",
                static_cast<unsigned long long>(honestGot.load()), kHonestFrames,
                static_cast<unsigned long long>(heavyGot.load()), heavySent);
    EXPECT_LT(heavyGot.load(), heavySent);  // it was behind
    EXPECT_GE(honestGot.load() * 10, kHonestFrames * 9ull);
    EXPECT_EQ(server.Stop(), 0);
}

// The tickets of an open room are free: one address opens 400 connections, joins the room with each and asks
// for 255 subscriptions (of the longest source ids) on each one that got in. Only so many participants of it
// are taken in the room, the rest turned away (JOINED -214); the devserver's memory stays bounded and a
// participant of another address gets in.
TEST(MediaRelayProcess, OneAddressGetsOnlyItsShareOfARoom) {
    LimitQuarantineOfDevservers();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    const long rssBefore = RssKb(server.Pid());
    // The tickets first: each connection joins at once, as a client does.
    std::vector<nlohmann::json> tokens;
    for (uint64_t uid = 5000; uid < 5400; ++uid) tokens.push_back(server.JoinRoom("open", uid));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < tokens.size(); ++i) {
        clients.push_back(std::make_unique<RawClient>(port, "127.0.0.7"));
        clients.back()->joinWith(tokens[i].value("roomId", uint64_t(0)), 5000 + i,
                                 tokens[i].value("mediaTicket", ""));
    }
    KeepAlive keepAlive;  // the subscriptions take their time on a loaded machine
    std::vector<RawClient*> in;
    size_t refused = 0;
    for (auto& c : clients) {
        auto j = c->next(kJoined, 60000);
        ASSERT_TRUE(j);
        if (j->code != 0) {
            EXPECT_EQ(j->code, -214);
            ++refused;
            continue;
        }
        in.push_back(c.get());
        keepAlive.add(*c);
        std::string batch;
        for (uint32_t n = 0; n < 255; ++n) {
            Message m;
            m.type = kSubscribe;
            m.uid = 1 + n;
            m.kind = 1;
            m.source = std::string(kMaxString - 10, 's') + std::to_string(1000000000u + n);
            m.profile = 2;
            batch += Encode(m);
        }
        ASSERT_TRUE(c->sendRaw(batch));
    }
    EXPECT_EQ(in.size(), RelayOptions{}.maxAddressParticipants);
    EXPECT_EQ(refused, clients.size() - in.size());
    // Everything asked for is taken, and none of it refused.
    for (auto* c : in)
        for (auto& m : c->drain()) EXPECT_NE(m.type, kError) << m.text;
    const auto token = server.JoinRoom("open", 1);
    RawClient other(port);
    other.joinWith(token.value("roomId", uint64_t(0)), 1, token.value("mediaTicket", ""));
    auto j = other.next(kJoined);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->code, 0);
    other.drain();
    const long rssAfter = RssKb(server.Pid());
    std::printf("devserver resident memory: %ld KiB before, %ld KiB after 400 connections of one address\n",
                rssBefore, rssAfter);
    // Unbounded, it was some 40 MiB (about three times that under AddressSanitizer). ThreadSanitizer's own memory
    // grows by many times what the program touches: there the other trees show the bound.
#if !defined(RELAY_TEST_TSAN)
#if defined(BRELIN_SANITIZED)
    constexpr long kBoundKb = 64 * 1024;
#else
    constexpr long kBoundKb = 16 * 1024;
#endif
    EXPECT_LT(rssAfter - rssBefore, kBoundKb);
#endif
    keepAlive.stop();
    EXPECT_EQ(server.Stop(), 0);
}

// Connections of the engines' own address that never join and only ping, more than the address may hold
// unjoined: engines of that address join beside them and meet (a camera's frames reach the engine that
// follows it). The connections are closed, the oldest as newer ones come and the others once their time to
// join is over, however they ping; the engines go on.
TEST(MediaRelayProcess, ConnectionsWithoutATicketKeepNoParticipantOfTheirAddressOut) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int http = server.Port("http"), port = server.Port("media");
    const size_t kStrangers = RelayOptions{}.maxAddressUnjoined + 32;
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (size_t i = 0; i < kStrangers; ++i) strangers.push_back(std::make_unique<RawClient>(port));
    KeepAlive keepAlive;
    for (auto& c : strangers) keepAlive.add(*c);
    ASSERT_TRUE(strangers[RelayOptions{}.maxAddressUnjoined - 1]->next(kPong, 30000));

    Participant receiver(http, 2, {"--subscribe"});
    Participant camera(http, 1, {"--publish"});
    ASSERT_TRUE(camera.waitEvent("published", 60s)) << camera.dump();
    Follower f(receiver);
    ASSERT_TRUE(f.until([&] { return f.honest >= 10; }, 60s)) << receiver.dump();

    size_t displaced = 0, late = 0;
    for (auto& c : strangers) {
        while (auto m = c->next(60000)) {
            if (m->type != kError) continue;
            displaced += m->text == "too many connections without a join from this address";
            late += m->text == "no join in time";
        }
        EXPECT_TRUE(c->waitClosed(0));
    }
    keepAlive.stop();
    std::printf("%zu connections without a join: %zu closed for newer ones, %zu at their time\n", kStrangers,
                displaced, late);
    EXPECT_EQ(displaced + late, kStrangers);
    EXPECT_GE(displaced, kStrangers - RelayOptions{}.maxAddressUnjoined);
    const uint64_t before = f.honest;
    ASSERT_TRUE(f.until([&] { return f.honest >= before + 10; }, 60s)) << receiver.dump();
    EXPECT_FALSE(f.lost) << receiver.dump();
    EXPECT_EQ(server.Stop(), 0);
}

// An address holding all the participants it may in its own room: engines of that address meet in another
// room (a camera's frames reach the engine that follows it), and the address's room still takes nobody more.
TEST(MediaRelayProcess, AddressMatesInTheirRoomLeaveOtherMeetingsOpen) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int http = server.Port("http"), port = server.Port("media");
    auto joinTheirs = [&](RawClient& c, uint64_t uid) {
        const auto token = server.JoinRoom("theirs", uid);
        c.joinWith(token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        auto j = c.next(kJoined, 60000);
        return j ? j->code : 1;
    };
    std::vector<std::unique_ptr<RawClient>> mates;
    KeepAlive keepAlive;
    for (uint64_t uid = 1000; uid < 1000 + RelayOptions{}.maxAddressParticipants; ++uid) {
        mates.push_back(std::make_unique<RawClient>(port));
        ASSERT_EQ(joinTheirs(*mates.back(), uid), 0);
        mates.back()->stream(kPublish, 0, "");
        keepAlive.add(*mates.back());
    }
    RawClient more(port);
    EXPECT_EQ(joinTheirs(more, 2000), -214);

    Participant receiver(http, 2, {"--subscribe"});
    Participant camera(http, 1, {"--publish"});
    ASSERT_TRUE(camera.waitEvent("published", 60s)) << camera.dump();
    Follower f(receiver);
    ASSERT_TRUE(f.until([&] { return f.honest >= 10; }, 60s)) << receiver.dump();
    EXPECT_FALSE(f.lost) << receiver.dump();
    for (auto& c : mates)
        for (auto& m : c->drain()) EXPECT_NE(m.type, kError) << m.text;
    keepAlive.stop();
    EXPECT_EQ(server.Stop(), 0);
}

TEST(MirovaWireDecode, RelayMediaFrameOfUidZeroIsMalformed) {
    MediaHeader h;
    h.kind = 0;
    h.codec = kCodecPcm16;
    for (uint64_t uid : {uint64_t(0), uint64_t(7)}) {
        SCOPED_TRACE(uid);
        const std::string frame = EncodeMedia(h, "ab", 2, 0);  // a client's MEDIA frame
        const std::string out = ForwardMedia(reinterpret_cast<const uint8_t*>(frame.data()) + kLengthBytes,
                                             frame.size() - kLengthBytes, uid);
        Message m;
        std::string why;
        EXPECT_EQ(Decode(reinterpret_cast<const uint8_t*>(out.data()) + kLengthBytes, out.size() - kLengthBytes,
                         false, m, &why),
                  uid != 0)
            << why;
    }
}

TEST_F(MediaRelayTest, AnnouncedLengthsTakeNoMemoryBeforeTheBytesCome) {
    start();
    auto a = joined(1, 10);
    auto b = joined(1, 20);
    a->stream(kPublish, 1, "cam");
    b->stream(kSubscribe, 1, "cam", 10);
    a->drain();
    b->drain();
    // A stranger may send nothing larger than a join.
    RawClient stranger(m_port);
    stranger.sendRaw(LengthPrefix(2048) + std::string(100, '\x02'));
    auto err = stranger.next(kError);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "frame too long before join");
    EXPECT_TRUE(stranger.waitClosed());
    // A joined participant's large frame arrives in pieces and is forwarded whole.
    MediaHeader h;
    h.kind = 1;
    h.source = "cam";
    h.codec = kCodecVp8;
    h.flags = kFlagKeyFrame;
    h.sequence = 77;
    std::string payload(300 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
    const std::string big = EncodeMedia(h, payload.data(), payload.size());
    for (size_t at = 0; at < big.size(); at += 50000) {
        a->sendRaw(big.substr(at, 50000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto m = b->next(kMediaOut);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->media.sequence, 77u);
    ASSERT_EQ(m->payloadSize, payload.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->payload), m->payloadSize), payload);
}

// At the file-descriptor limit the pending connection stays in the backlog: the relay waits between tries
// and says so once, and admits again once descriptors are free.
TEST_F(MediaRelayTest, AtTheDescriptorLimitAcceptBacksOffAndLogsOnce) {
    start();
    CRtLogCapture log(2);
    // The sockets are made first; connecting them takes no descriptor of ours, each accept one of the relay.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<RawClient>(m_port, 0, false));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int used = 0;
    for (int fd = 0; fd < 65536; ++fd)
        if (fcntl(fd, F_GETFD) != -1) used = fd + 1;
    // Descriptors are taken lowest first: the free numbers below the highest one in use are filled.
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        fillers.push_back(fd);
        if (fd >= used) break;
    }
    // A first line through the capture before descriptors run out: UBSan checks a virtual call's target once,
    // and that check needs a descriptor of its own.
    RT_LOG(1, "test: descriptors run out now");
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(used + 5);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (auto& c : clients) EXPECT_TRUE(c->connectToRelay());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = CpuSecondsOfThisProcess();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double spent = CpuSecondsOfThisProcess() - before;
    clients.clear();
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_LT(spent, 0.3) << "accept loop spins at the descriptor limit";
    EXPECT_GT(m_relay->Counters().acceptFailures.load(), 0u);
    EXPECT_EQ(log.count("media relay: cannot accept connections"), 1) << log.text();
    auto again = joined(2, 30);
    EXPECT_EQ(participants(2), 1u);
    EXPECT_EQ(log.count("media relay: accepting connections again"), 1) << log.text();
}

TEST(MediaTicket, ChecksInTheRightOrder) {
    const CMediaTicketKey key(std::string(32, 's'));
    const int64_t now = 1'800'000'000;
    const std::string t = key.Issue(5, 6, now + 10);
    struct Case {
        std::string ticket;
        uint64_t room, uid;
        int64_t at;
        TicketCheck want;
    };
    const std::vector<Case> cases{
        {t, 5, 6, now, TicketCheck::Ok},
        {t, 5, 6, now + 9, TicketCheck::Ok},
        {t, 5, 6, now + 10, TicketCheck::Expired},
        {t, 4, 6, now, TicketCheck::WrongRoom},
        {t, 5, 7, now, TicketCheck::WrongUser},
        {"", 5, 6, now, TicketCheck::Missing},
        {t + "0", 5, 6, now, TicketCheck::Malformed},
        {t.substr(0, t.size() - 1), 5, 6, now, TicketCheck::Malformed},
        {"2" + t.substr(1), 5, 6, now, TicketCheck::Malformed},
        {"1.5.6." + std::to_string(now + 10) + "." + std::string(64, 'A'), 5, 6, now, TicketCheck::Malformed},
        {"1.5.-6." + std::to_string(now + 10) + "." + std::string(64, 'a'), 5, 6, now, TicketCheck::Malformed},
        {"1.5.6.7.8." + std::string(64, 'a'), 5, 6, now, TicketCheck::Malformed},
        // A changed expiry keeps the old MAC: forged, even though it would now be in time.
        {"1.5.6." + std::to_string(now + 999) + t.substr(t.rfind('.')), 5, 6, now + 100, TicketCheck::Forged},
    };
    for (const auto& c : cases) EXPECT_EQ(key.Verify(c.ticket, c.room, c.uid, c.at), c.want) << c.ticket;
}

TEST(MediaTicket, KeyFileIsCreatedOnceAndKeptPrivate) {
    char dir[] = "/tmp/media_ticket_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/key";
    std::string error;
    auto first = CMediaTicketKey::FromFile(path, error);
    ASSERT_TRUE(first) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = CMediaTicketKey::FromFile(path, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->Verify(first->Issue(1, 2, NowUnixSeconds() + 60), 1, 2, NowUnixSeconds()), TicketCheck::Ok);
    // A fresh key is another key.
    EXPECT_EQ(CMediaTicketKey::Generate()->Verify(first->Issue(1, 2, NowUnixSeconds() + 60), 1, 2, NowUnixSeconds()),
              TicketCheck::Forged);

    chmod(path.c_str(), 0644);
    EXPECT_FALSE(CMediaTicketKey::FromFile(path, error));
    EXPECT_NE(error.find("others"), std::string::npos) << error;
    const std::string shortPath = std::string(dir) + "/short";
    int fd = open(shortPath.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_FALSE(CMediaTicketKey::FromFile(shortPath, error));
    unlink(shortPath.c_str());
    unlink(path.c_str());
    rmdir(dir);
}

TEST(MediaRelayProcess, DevserverNamesItsMediaPortAndAdmitsTicketsOfItsJoin) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    int port = server.Port("media");
    ASSERT_GT(port, 0);
    const auto ta = server.JoinRoom("process", 1), tb = server.JoinRoom("process", 2);
    ASSERT_TRUE(ta.is_object() && tb.is_object());
    EXPECT_EQ(ta.value("mediaIp", ""), "127.0.0.1:" + std::to_string(port));
    const uint64_t room = ta.value("roomId", uint64_t(0));
    ASSERT_NE(room, 0u);
    ASSERT_EQ(tb.value("roomId", uint64_t(0)), room);
    RawClient a(port), b(port), c(port);
    a.joinWith(room, 1, ta.value("mediaTicket", ""));
    b.joinWith(room, 2, tb.value("mediaTicket", ""));
    auto ja = a.next(kJoined), jb = b.next(kJoined);
    ASSERT_TRUE(ja && jb);
    EXPECT_EQ(ja->code, 0);
    EXPECT_EQ(jb->code, 0);
    auto peer = a.next(kPeerJoined);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, 2u);
    // The in-process test key means nothing to this devserver.
    c.join(room, 3);
    auto jc = c.next(kJoined);
    ASSERT_TRUE(jc);
    EXPECT_EQ(jc->code, -102);
    EXPECT_EQ(server.Stop(), 0);
}

// Hundreds of connections that announce the largest frame and send a few bytes, strangers and admitted
// participants alike, take no memory for what they only announced; the room goes on meanwhile.
TEST(MediaRelayProcess, AnnouncedFramesDoNotExhaustMemory) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("media");
    ASSERT_GT(port, 0);
    const long rssBefore = RssKb(server.Pid());
    // From several addresses: one address has only so many connections.
    std::vector<std::unique_ptr<RawClient>> attackers;
    for (int i = 0; i < 200; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 4);
        attackers.push_back(std::make_unique<RawClient>(port, from.c_str()));
        attackers.back()->sendRaw(LengthPrefix(kMaxFrameLength));
    }
    for (uint64_t uid = 1000; uid < 1100; ++uid) {
        const auto token = server.JoinRoom("attack", uid);
        ASSERT_TRUE(token.is_object());
        const std::string from = "127.0.2." + std::to_string(1 + uid % 2);
        auto c = std::make_unique<RawClient>(port, from.c_str());
        c->joinWith(token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        ASSERT_TRUE(c->next(kJoined));
        c->sendRaw(LengthPrefix(kMaxFrameLength) + std::string("\x02\x08\x01", 3));
        attackers.push_back(std::move(c));
    }
    // Two participants of another room get through meanwhile.
    const auto ta = server.JoinRoom("normal", 1), tb = server.JoinRoom("normal", 2);
    const uint64_t room = ta.value("roomId", uint64_t(0));
    RawClient a(port), b(port);
    a.joinWith(room, 1, ta.value("mediaTicket", ""));
    b.joinWith(room, 2, tb.value("mediaTicket", ""));
    ASSERT_TRUE(a.next(kJoined));
    ASSERT_TRUE(b.next(kJoined));
    a.stream(kPublish, 0, "");
    b.stream(kSubscribe, 0, "", 1);
    b.drain();
    a.media(0, "", 5);
    auto m = b.next(kMediaOut);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 1u);
    const long rssAfter = RssKb(server.Pid());
    std::printf("devserver resident memory: %ld KiB before, %ld KiB with 300 connections announcing 4 MiB\n",
                rssBefore, rssAfter);
    // Taken, the announcements would be 1.2 GiB. A sanitizer's shadow memory multiplies what the connections
    // really hold, so its bound is larger, still far below what the announcements would take.
#if defined(BRELIN_SANITIZED)
    constexpr long kBoundKb = 256 * 1024;
#else
    constexpr long kBoundKb = 64 * 1024;
#endif
    EXPECT_LT(rssAfter - rssBefore, kBoundKb);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(MediaRelayProcess, UnusableKeyFileStopsTheStart) {
    char dir[] = "/tmp/media_key_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/key";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(32, 'k');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 32);
    close(fd);
    chmod(path.c_str(), 0644);
    devserver::testing::DevServerProcess server;
    EXPECT_FALSE(server.Start({"--media-key-file", path}, 5000));  // readable by others: no relay on it
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(server.Start({"--media-key-file", path})) << server.Error();
    EXPECT_EQ(server.Stop(), 0);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
