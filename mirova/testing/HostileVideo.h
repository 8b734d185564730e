// Hostile video for the tests of the engines that receive it: real and crafted VP8 frames, a publisher that
// speaks the media relay's protocol directly, the table of attacks, and a run of one attack against a receiver
// in a process of its own with an honest camera beside the attacker.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../src/codec/MediaCodecs.h"
#include "DevServerProcess.h"
#include "RawSession.h"
#include "ovrtc/MirovaWire.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_SANITIZED 1
#endif

namespace hostilevideo {

using namespace std::chrono_literals;
using ovrtc::VideoFrame;
using ovrtc::detail::Vp8Encoder;
namespace wire = ovrtc::wire;

inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long statusKiB(pid_t pid, const std::string& field) {
    FILE* f = pid > 0 ? std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r") : nullptr;
    if (!f) return -1;
    long v = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(field + ":", 0) == 0) v = std::atol(line + field.size() + 1);
    std::fclose(f);
    return v;
}

// A picture that changes from frame to frame, so every frame has something to code.
inline ovrtc::VideoFramePtr picture(uint32_t n, int w, int h) {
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
inline std::vector<std::string> encoded(int w, int h, int deltas = 0, uint32_t first = 0) {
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
inline std::string withCodedSize(std::string frame, int w, int h) {
    if (frame.size() < 10) return frame;
    frame[6] = char(w & 0xff);
    frame[7] = char((w >> 8) & 0x3f);
    frame[8] = char(h & 0xff);
    frame[9] = char((h >> 8) & 0x3f);
    return frame;
}

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A publisher speaking the relay's protocol directly: joins the room "cross" as `uid` and publishes the
// cameras "cam0" ... What the relay sends it is read and thrown away. With `announce` it is in the room's
// conference too (on the session server), and `announce` writes there what the receiving engine wants to know of
// a participant before it shows its video.
using Announce = std::function<void(rawclient::Session&, uint64_t uid)>;
class RawPublisher {
public:
    RawPublisher(const devserver::testing::DevServerProcess& server, uint64_t uid, int streams,
                 const Announce& announce = nullptr)
        : m_streams(streams) {
        const auto token = server.JoinRoom("cross", uid);
        if (announce && token.is_object()) {
            if (m_session.Join(server.Port("session"), token.value("roomId", uint64_t(0)), uid,
                               token.value("roomKey", "")) != 0)
                return;
            announce(m_session, uid);
        }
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
    // Reads what the relay sent so far (waiting up to `ms` for the first bytes); the key frame requests it
    // passed on are counted.
    void drain(int ms = 0) {
        std::string in;
        while (rawclient::ReadSome(m_fd, in, ms) && !in.empty()) {
            m_in += in;
            in.clear();
            ms = 0;
            while (m_in.size() >= wire::kLengthBytes) {
                const uint32_t len = wire::ReadLength(reinterpret_cast<const uint8_t*>(m_in.data()));
                if (m_in.size() < wire::kLengthBytes + len) break;
                wire::Message m;
                if (wire::Decode(reinterpret_cast<const uint8_t*>(m_in.data()) + wire::kLengthBytes, len, false, m) &&
                    m.type == wire::kKeyFrameRequestOut)
                    ++m_keyFrameRequests;
                m_in.erase(0, wire::kLengthBytes + len);
            }
        }
    }
    int keyFrameRequests() const { return m_keyFrameRequests; }

private:
    std::string m_in;
    int m_keyFrameRequests = 0;
    int m_streams;
    rawclient::Session m_session;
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

inline void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

inline void vp8Header(wire::MediaHeader& h, int w, int hgt, bool key) {
    h.codec = wire::kCodecVp8;
    h.width = uint16_t(w);
    h.height = uint16_t(hgt);
    h.flags = key ? wire::kFlagKeyFrame : 0;
}

inline std::vector<Attack> attacks() {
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


// A receiver of the room "cross" in a process of its own, as the run below sees it.
struct Receiver {
    pid_t pid = -1;
    // The frames of the honest camera it has shown so far (reads what it has said since the last call).
    std::function<uint64_t()> honestFrames;
    // The attacker's video starts and stops it has been told of so far.
    std::function<int()> hostileStarts, hostileStops;
    std::function<std::string()> dump;
    Announce announce;  // for an engine that shows only the participants it knows (see RawPublisher)
};

// One attack from `uid` against `r`, whose honest camera is already arriving: the honest camera keeps arriving
// while the attack goes on and after the attacker's streams end; the receiver's peak stays within
// kPeakGrowthKiB of what it held before, and (where no checker keeps freed memory) what the attacker's streams
// took is given back once they end. Frames are counted, never timed.
inline void runAttack(const devserver::testing::DevServerProcess& server, uint64_t uid, const Attack& attack,
                      Receiver& r) {
    const long baseline = statusKiB(r.pid, "VmRSS");
    ASSERT_GT(baseline, 0);
    RawPublisher hostile(server, uid, attack.streams, r.announce);
    ASSERT_TRUE(hostile.ok());
    ASSERT_TRUE(waitFor([&] { return r.hostileStarts() >= attack.streams; }, 30s)) << r.dump();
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
    const uint64_t before = r.honestFrames();
    uint64_t honest = before;
    const bool arrived = waitFor([&] { return (honest = r.honestFrames()) >= before + 30; }, 60s);
    const bool flooded = waitFor([&] { return sent.load() >= 500; }, 60s);
    stop = true;
    flood.join();
    EXPECT_TRUE(flooded) << sent.load() << " frames sent";
    EXPECT_TRUE(arrived) << "the honest camera went from " << before << " to " << honest << " frames while "
                         << sent.load() << " hostile frames were sent";
    const long peak = statusKiB(r.pid, "VmHWM");
    EXPECT_LE(peak, baseline + kPeakGrowthKiB) << "from " << baseline << " KiB";
    std::printf("%s: %u hostile frames; honest frames %llu -> %llu; receiver %ld KiB before, %ld KiB at the peak\n",
                attack.name, sent.load(), static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(honest), baseline, peak);

    // The streams end: the honest camera goes on, and the memory of the hostile ones is given back.
    hostile.unpublish();
    ASSERT_TRUE(waitFor([&] { return r.hostileStops() >= attack.streams; }, 30s)) << r.dump();
    const uint64_t after = r.honestFrames();
    EXPECT_TRUE(waitFor([&] { return r.honestFrames() >= after + 15; }, 60s)) << r.dump();
#ifndef HOSTILE_SANITIZED
    long now = 0;
    EXPECT_TRUE(waitFor([&] { return (now = statusKiB(r.pid, "VmRSS")) <= baseline + 48 * 1024; }, 30s))
        << now << " KiB after the streams ended, " << baseline << " KiB before them, " << peak << " KiB at the peak";
    std::printf("%s: receiver %ld KiB after the streams ended\n", attack.name, now);
#endif
}

}  // namespace hostilevideo
