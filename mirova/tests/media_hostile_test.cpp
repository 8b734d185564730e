// Video from a hostile participant: crafted sizes, sizes that change every frame, key frames only and floods,
// sent by a raw client of the media relay. The decoder refuses what its header does not say before it sets a
// picture up, each stream's decoding is bounded and takes its turn, and a receiving engine in a process of its
// own stays within a memory bound while an honest camera beside the attacker keeps arriving.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/codec/MediaCodecs.h"
#include "../src/transport/DecodePool.h"
#include "DevServerProcess.h"
#include "RawSession.h"
#include "media_participant_process.h"
#include "ovrtc/MirovaWire.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_SANITIZED 1
#endif

namespace {

using namespace std::chrono_literals;
using mirovatest::Participant;
using nlohmann::json;
using ovrtc::VideoFrame;
using ovrtc::detail::DecodePool;
using ovrtc::detail::Vp8Decoder;
using ovrtc::detail::Vp8Encoder;
namespace wire = ovrtc::wire;

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// A picture that changes from frame to frame, so every frame has something to code.
ovrtc::VideoFramePtr picture(uint32_t n, int w, int h) {
    auto f = std::make_shared<VideoFrame>();
    f->width = w;
    f->height = h;
    f->frameNumber = n;
    f->timestampNs = 1'000'000'000ull + uint64_t(n) * 1'000'000'000ull / 30;
    f->data.resize(VideoFrame::bufferSize(w, h));
    uint32_t x = 2463534242u ^ (n * 2654435761u);
    for (size_t i = 0; i < f->data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        f->data[i] = static_cast<uint8_t>(64 + (i % w) / 4 + (x & 15));
    }
    return f;
}

// Real VP8 frames of one size: a key frame, then `deltas` frames that follow it.
std::vector<std::string> encoded(int w, int h, int deltas = 0, uint32_t first = 0) {
    Vp8Encoder enc;
    enc.setBitrate(600);
    std::vector<std::string> out;
    for (int i = 0; i <= deltas; ++i) {
        std::string bytes;
        bool key = false;
        if (!enc.encode(*picture(first + uint32_t(i), w, h), i == 0, bytes, key) || bytes.empty()) continue;
        out.push_back(bytes);
    }
    return out;
}

// The same frame with another size written into its key frame header.
std::string withCodedSize(std::string frame, int w, int h) {
    if (frame.size() < 10) return frame;
    frame[6] = char(w & 0xff);
    frame[7] = char((w >> 8) & 0x3f);
    frame[8] = char(h & 0xff);
    frame[9] = char((h >> 8) & 0x3f);
    return frame;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- the decoder

TEST(HostileVideo, DecoderRefusesPicturesItsHeaderDoesNotSayBeforeSettingThemUp) {
    const std::string key360 = encoded(640, 360).at(0);
    const std::string key720 = encoded(1280, 720).at(0);
    ovrtc::detail::Vp8FrameInfo info;
    ASSERT_TRUE(ovrtc::detail::readVp8FrameInfo(bytes(key360), key360.size(), info));
    EXPECT_TRUE(info.keyFrame);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 360);

    struct Case {
        const char* what;
        std::string frame;
        int headerWidth, headerHeight;  // 0: no header to compare with
    } cases[] = {
        {"the picture of the largest coded size, the header a camera's", withCodedSize(key360, 16383, 16383), 640, 360},
        {"the same without a header", withCodedSize(key360, 16383, 16383), 0, 0},
        {"a legal picture larger than the header says", key720, 640, 360},
        {"a legal picture smaller than the header says", key360, 1280, 720},
        {"header and picture agree, on more pixels than a stream may carry", withCodedSize(key360, 8192, 8192), 8192,
         8192},
        {"a side beyond the largest", withCodedSize(key360, 8200, 16), 8200, 16},
        {"no size", withCodedSize(key360, 0, 360), 0, 360},
        {"no start code", std::string(key360).replace(3, 1, "\x42"), 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vp8Decoder dec;
        // A stream under way: the refused frame leaves its size alone and makes it wait for a key frame.
        ASSERT_NE(dec.decode(bytes(key360), key360.size(), true, 640, 360), nullptr);
        EXPECT_EQ(dec.decode(bytes(c.frame), c.frame.size(), true, c.headerWidth, c.headerHeight), nullptr);
        EXPECT_EQ(dec.width(), 640);
        EXPECT_EQ(dec.height(), 360);
        EXPECT_TRUE(dec.needsKeyFrame());
        // The next honest key frame starts it again.
        auto f = dec.decode(bytes(key360), key360.size(), true, 640, 360);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->width, 640);
    }

    // Delta frames keep the key frame's size: one whose header says another is refused, and so is what
    // follows it until the next key frame.
    const auto stream = encoded(320, 180, 3);
    ASSERT_EQ(stream.size(), 4u);
    Vp8Decoder dec;
    ASSERT_NE(dec.decode(bytes(stream[0]), stream[0].size(), true, 320, 180), nullptr);
    ASSERT_NE(dec.decode(bytes(stream[1]), stream[1].size(), false, 320, 180), nullptr);
    EXPECT_EQ(dec.decode(bytes(stream[2]), stream[2].size(), false, 640, 360), nullptr);
    EXPECT_EQ(dec.decode(bytes(stream[3]), stream[3].size(), false, 320, 180), nullptr);
    EXPECT_EQ(dec.refused(), 1u);
    // The sender's key frame flag is not taken on its word: a delta frame called a key frame starts nothing.
    Vp8Decoder fresh;
    EXPECT_EQ(fresh.decode(bytes(stream[1]), stream[1].size(), true, 320, 180), nullptr);
    EXPECT_TRUE(fresh.needsKeyFrame());

    // A stream whose size changes with every frame is shown at each size, the smaller ones too.
    Vp8Decoder changing;
    for (int round = 0; round < 2; ++round)
        for (const std::string* k : {&key720, &key360, &key720}) {
            ovrtc::detail::Vp8FrameInfo kInfo;
            ASSERT_TRUE(ovrtc::detail::readVp8FrameInfo(bytes(*k), k->size(), kInfo));
            auto f = changing.decode(bytes(*k), k->size(), true, kInfo.width, kInfo.height);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->width, kInfo.width);
            EXPECT_EQ(f->data.size(), VideoFrame::bufferSize(kInfo.width, kInfo.height));
        }
}

// ---- the decoding pool

TEST(HostileVideo, DecodePoolBoundsEachStreamAndLetsOthersTakeTheirTurn) {
    DecodePool pool(1);  // one worker: the streams can only take turns
    std::mutex mutex;
    std::vector<std::string> ran;
    auto task = [&](std::string name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
        };
    };
    // The worker is held while both streams queue up.
    std::atomic<bool> release{false}, holding{false};
    auto flood = pool.lane(4, 1000);
    auto honest = pool.lane(4, 1000);
    ASSERT_TRUE(pool.post(flood, [&] {
        holding = true;
        waitFor([&] { return release.load(); }, 30000ms);
    }));
    ASSERT_TRUE(waitFor([&] { return holding.load(); }, 30000ms));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.post(flood, task("f" + std::to_string(i)), 10)) << i;
    EXPECT_FALSE(pool.post(flood, task("f4"), 10));  // the fifth waiting frame
    EXPECT_EQ(flood->queued(), 4u);
    EXPECT_TRUE(pool.post(honest, task("h0"), 600));
    EXPECT_FALSE(pool.post(honest, task("h1"), 600));  // over its bytes
    EXPECT_TRUE(pool.post(pool.lane(4, 1000), task("big"), 5000));  // a frame larger than the bytes still goes alone
    pool.clear(flood);
    EXPECT_EQ(flood->queued(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.post(flood, task("g" + std::to_string(i)), 10));
    EXPECT_TRUE(pool.post(honest, task("h2"), 10));
    release = true;
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return ran.size() == 6;
        },
        30000ms));
    // One frame of each stream in turn: the flood, which held the worker, goes to the end of the turn.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"h0", "big", "g0", "h2", "g1", "g2"}));
}

// ---- through the relay, against an engine in a process of its own

// A publisher speaking the relay's protocol directly: joins the room "cross" as `uid` and publishes the
// cameras "cam0" ... What the relay sends it is read and thrown away.
class RawPublisher {
public:
    RawPublisher(const devserver::testing::DevServerProcess& server, uint64_t uid, int streams) : m_streams(streams) {
        const auto token = server.JoinRoom("cross", uid);
        m_fd = rawclient::Connect(server.Port("media"));
        if (m_fd < 0 || !token.is_object()) return;
        wire::Message m;
        m.type = wire::kJoin;
        m.roomId = token.value("roomId", uint64_t(0));
        m.uid = uid;
        m.name = "hostile";
        m.ticket = token.value("mediaTicket", "");
        m_ok = rawclient::SendAll(m_fd, wire::Encode(m));
        for (int i = 0; i < streams; ++i) {
            m = {};
            m.type = wire::kPublish;
            m.kind = 1;
            m.source = "cam" + std::to_string(i);
            m.profile = 2;
            m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(m));
        }
    }
    ~RawPublisher() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_ok; }
    bool send(const wire::MediaHeader& h, const std::string& payload) {
        drain();
        return m_ok = m_ok && rawclient::SendAll(m_fd, wire::EncodeMedia(h, payload.data(), payload.size()));
    }
    void unpublish() {
        for (int i = 0; i < m_streams; ++i) {
            wire::Message m;
            m.type = wire::kUnpublish;
            m.kind = 1;
            m.source = "cam" + std::to_string(i);
            m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(m));
        }
    }

private:
    void drain() {
        std::string in;
        while (rawclient::ReadSome(m_fd, in, 0) && !in.empty()) in.clear();
    }
    int m_streams;
    int m_fd = -1;
    bool m_ok = false;
};

// One hostile stream: the media header and payload of its n-th frame.
struct Attack {
    const char* name;
    std::function<void(uint32_t n, wire::MediaHeader& h, std::string& payload)> frame;
    uint32_t perMs = 1;  // frames sent together, a millisecond apart: a thousand a second, or a flood of them
    int streams = 1;     // the attacker's cameras, the frames going to each in turn
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

void vp8Header(wire::MediaHeader& h, int w, int hgt, bool key) {
    h.codec = wire::kCodecVp8;
    h.width = uint16_t(w);
    h.height = uint16_t(hgt);
    h.flags = key ? wire::kFlagKeyFrame : 0;
}

std::vector<Attack> attacks() {
    const auto key360 = std::make_shared<std::string>(encoded(640, 360).at(0));
    const auto key720 = std::make_shared<std::string>(encoded(1280, 720).at(0));
    const auto key180 = std::make_shared<std::string>(encoded(320, 180).at(0));
    const auto run = std::make_shared<std::vector<std::string>>(encoded(640, 360, 59));
    std::vector<std::shared_ptr<std::string>> keys;
    for (uint32_t i = 0; i < 8; ++i) keys.push_back(std::make_shared<std::string>(encoded(640, 360, 0, i * 7).at(0)));
    const auto crafted = std::make_shared<std::string>(withCodedSize(*key360, 16383, 16383));
    const auto crafted1080 = std::make_shared<std::string>(withCodedSize(*key360, 1920, 1080));
    return {
        {"CraftedSize",  // a camera's header over the largest picture VP8 can code
         [crafted](uint32_t, wire::MediaHeader& h, std::string& p) {
             vp8Header(h, 640, 360, true);
             p = *crafted;
         }},
        {"HeaderUnderstatesThePicture",
         [key720](uint32_t, wire::MediaHeader& h, std::string& p) {
             vp8Header(h, 320, 180, true);
             p = *key720;
         }},
        {"SizeChangesEveryFrame",  // honest headers, a new size with every key frame
         [key360, key720, key180](uint32_t n, wire::MediaHeader& h, std::string& p) {
             const std::string* k[] = {key720.get(), key180.get(), key360.get()};
             const int sizes[][2] = {{1280, 720}, {320, 180}, {640, 360}};
             vp8Header(h, sizes[n % 3][0], sizes[n % 3][1], true);
             p = *k[n % 3];
         }},
        {"KeyFramesOnly",
         [keys](uint32_t n, wire::MediaHeader& h, std::string& p) {
             vp8Header(h, 640, 360, true);
             p = *keys[n % keys.size()];
         },
         10},
        {"DeltaFlood",  // far faster than a camera: a key frame every 60
         [run](uint32_t n, wire::MediaHeader& h, std::string& p) {
             vp8Header(h, 640, 360, n % run->size() == 0);
             p = (*run)[n % run->size()];
         },
         10},
        {"RawPictureFlood",
         [](uint32_t n, wire::MediaHeader& h, std::string& p) {
             h.codec = wire::kCodecRawI420;
             h.width = 320;
             h.height = 180;
             h.flags = wire::kFlagKeyFrame;
             p.assign(VideoFrame::bufferSize(320, 180), char(n));
         },
         10},
        {"CostlyFramesFromFourCameras",  // small frames of the largest camera size, more than the workers can decode
         [crafted1080](uint32_t, wire::MediaHeader& h, std::string& p) {
             vp8Header(h, 1920, 1080, true);
             p = *crafted1080;
         },
         10, 4},
    };
}

// What the receiver may hold above what it held before the attack, at its peak. The address checker keeps
// freed memory in quarantine and the thread checker shadows every byte: their trees get more room, still far
// below what a stream of the largest coded pictures takes (gigabytes).
#ifdef HOSTILE_SANITIZED
constexpr long kPeakGrowthKiB = 700 * 1024;
#else
constexpr long kPeakGrowthKiB = 200 * 1024;
#endif

class HostileVideoThroughTheRelay : public ::testing::TestWithParam<Attack> {};

// The latest count of frames `p` shows of `uid` from its status lines, waiting until it reaches `atLeast`.
bool framesReach(Participant& p, int uid, uint64_t atLeast, uint64_t& frames, std::chrono::milliseconds limit) {
    return p.waitLine(
        [&](const json& j) {
            if (j.value("status", "") != "video" || j.value("uid", 0) != uid) return false;
            frames = j.value("frames", uint64_t(0));
            return frames >= atLeast;
        },
        limit);
}

TEST_P(HostileVideoThroughTheRelay, HonestCameraArrivesAndMemoryStaysBounded) {
    const Attack& attack = GetParam();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int http = server.Port("http");
    Participant receiver(http, 2, {"--subscribe"});
    Participant camera(http, 1, {"--publish"});
    ASSERT_TRUE(camera.waitEvent("published", 30s)) << camera.dump();
    uint64_t honest = 0;
    ASSERT_TRUE(framesReach(receiver, 1, 5, honest, 30s)) << receiver.dump();
    const long baseline = receiver.statusKiB("VmRSS");
    ASSERT_GT(baseline, 0);

    RawPublisher hostile(server, 3, attack.streams);
    ASSERT_TRUE(hostile.ok());
    for (int i = 0; i < attack.streams; ++i)
        ASSERT_TRUE(receiver.waitLine(
            [](const json& j) { return j.value("event", "") == "videoStart" && j.value("uid", 0) == 3; }, 30s))
            << receiver.dump();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread flood([&] {
        wire::MediaHeader h;
        h.kind = 1;
        std::string payload;
        for (uint32_t n = 0; !stop.load() && n < 200000; ++n) {
            attack.frame(n, h, payload);
            h.source = "cam" + std::to_string(n % attack.streams);
            h.sequence = n / attack.streams + 1;
            h.frameNumber = n;
            h.timestampNs = 1'000'000'000ull + uint64_t(n) * 1'000'000;
            if (!hostile.send(h, payload)) break;
            sent = n + 1;
            if ((n + 1) % attack.perMs == 0) std::this_thread::sleep_for(1ms);
        }
    });
    // The honest camera keeps arriving while the flood goes on (counted by the receiver's frames, however long
    // the machine takes).
    const uint64_t before = honest;
    const bool arrived = framesReach(receiver, 1, before + 30, honest, 60s);
    const bool flooded = waitFor([&] { return sent.load() >= 500; }, 60s);
    stop = true;
    flood.join();
    EXPECT_TRUE(flooded) << sent.load() << " frames sent";
    EXPECT_TRUE(arrived) << "the honest camera went from " << before << " to " << honest << " frames while "
                         << sent.load() << " hostile frames were sent";
    const long peak = receiver.statusKiB("VmHWM");
    EXPECT_LE(peak, baseline + kPeakGrowthKiB) << "from " << baseline << " KiB";
    std::printf("%s: %u hostile frames; honest frames %llu -> %llu; receiver %ld KiB before, %ld KiB at the peak\n",
                attack.name, sent.load(), static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(honest), baseline, peak);

    // The stream ends: the honest camera goes on, and the memory of the hostile one is given back.
    hostile.unpublish();
    for (int i = 0; i < attack.streams; ++i)
        ASSERT_TRUE(receiver.waitLine(
            [](const json& j) { return j.value("event", "") == "videoStop" && j.value("uid", 0) == 3; }, 30s))
            << receiver.dump();
    EXPECT_TRUE(framesReach(receiver, 1, honest + 15, honest, 60s)) << receiver.dump();
#ifndef HOSTILE_SANITIZED
    long now = 0;
    EXPECT_TRUE(waitFor([&] { return (now = receiver.statusKiB("VmRSS")) <= baseline + 48 * 1024; }, 30s))
        << now << " KiB after the stream ended, " << baseline << " KiB before it, " << peak << " KiB at the peak";
    std::printf("%s: receiver %ld KiB after the stream ended\n", attack.name, now);
#endif
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileVideoThroughTheRelay, ::testing::ValuesIn(attacks()),
                         [](const ::testing::TestParamInfo<Attack>& i) { return std::string(i.param.name); });

}  // namespace
