// Hostile video for the tests of the engines that receive it: real and crafted VP8 frames, a publisher that
// speaks the media relay's protocol directly, the table of attacks, and a run of one attack against a receiver
// in a process of its own with an honest camera beside the attacker.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOSTILE_THREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define HOSTILE_THREAD_SANITIZED 1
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

// The CPU time a process has used so far (user and system), in seconds; -1 when it cannot be read.
inline double cpuSeconds(pid_t pid) {
    FILE* f = pid > 0 ? std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r") : nullptr;
    if (!f) return -1;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* p = std::strrchr(buf, ')');  // the name may hold spaces; the fields after it do not
    if (!n || !p) return -1;
    unsigned long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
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

// The VP8 frames of an IVF file (as ffmpeg writes them); none when it cannot be read.
inline std::vector<std::string> ivfFrames(const std::string& path) {
    std::vector<std::string> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char head[32];
    if (std::fread(head, 1, 32, f) == 32 && std::memcmp(head, "DKIF", 4) == 0 &&
        std::memcmp(head + 8, "VP80", 4) == 0) {
        std::fseek(f, long(head[6] | head[7] << 8), SEEK_SET);
        unsigned char frame[12];
        while (std::fread(frame, 1, 12, f) == 12) {
            const size_t size =
                size_t(frame[0]) | size_t(frame[1]) << 8 | size_t(frame[2]) << 16 | size_t(frame[3]) << 24;
            if (size == 0 || size > (size_t(1) << 26)) break;
            std::string bytes(size, '\0');
            if (std::fread(bytes.data(), 1, size, f) != size) break;
            out.push_back(std::move(bytes));
        }
    }
    std::fclose(f);
    return out;
}

// Real frames of the largest picture a stream may carry (8192x4320), made once per test program: a key frame
// and the delta frames that follow it, of a still grey picture (as a still screen gives: a key frame of a few
// tens of kilobytes, which costs a decoder its whole picture all the same); and the smallest key frame
// (16x16). HOSTILE_LARGEST_IVF=FILE takes the largest frames from an IVF file of that size instead (to
// measure by hand with pictures made elsewhere, e.g. ffmpeg -f lavfi -i testsrc2=size=8192x4320 -c:v libvpx
// -g 1 FILE.ivf).
struct LargestFrames {
    std::vector<std::string> run;  // a key frame, then delta frames
    std::string smallest;
};
inline const LargestFrames& largestFrames() {
    static const LargestFrames frames = [] {
        LargestFrames out;
        const int w = int(ovrtc::detail::kMaxVideoPixels / 4320), h = 4320;
        if (const char* file = std::getenv("HOSTILE_LARGEST_IVF")) out.run = ivfFrames(file);
        if (!out.run.empty()) {
            const auto small = encoded(16, 16);
            if (!small.empty()) out.smallest = small[0];
            return out;
        }
        auto still = std::make_shared<VideoFrame>();
        still->width = w;
        still->height = h;
        still->data.assign(VideoFrame::bufferSize(w, h), char(128));
        Vp8Encoder enc;
        enc.setBitrate(2000);
        for (uint32_t i = 0; i < 3; ++i) {
            still->frameNumber = i;
            still->timestampNs = 1'000'000'000ull + uint64_t(i) * 100'000'000ull;
            std::string bytes;
            bool key = false;
            if (enc.encode(*still, i == 0, bytes, key) && !bytes.empty()) out.run.push_back(bytes);
        }
        const auto small = encoded(16, 16);
        if (!small.empty()) out.smallest = small[0];
        return out;
    }();
    return frames;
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
                 const Announce& announce = nullptr) {
        for (int i = 0; i < streams; ++i) m_sources.push_back("cam" + std::to_string(i));
        const auto token = server.JoinRoom("cross", uid);
        if (announce && token.is_object()) {
            if (m_session.Join(server.Port("session"), token.value("roomId", uint64_t(0)), uid,
                               token.value("roomKey", "")) != 0)
                return;
            announce(m_session, uid);
        }
        if (!token.is_object()) return;
        join(server.Port("media"), token.value("roomId", uint64_t(0)), uid, token.value("mediaTicket", ""));
        publish();
    }
    // Takes the place at the relay of a participant already in the room (of a meeting): its uid and the media
    // ticket of its token; publishes nothing yet.
    RawPublisher(int mediaPort, uint64_t roomId, uint64_t uid, const std::string& ticket,
                 std::vector<std::string> sources)
        : m_sources(std::move(sources)) {
        join(mediaPort, roomId, uid, ticket);
    }
    ~RawPublisher() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_ok; }
    int streams() const { return int(m_sources.size()); }
    const std::string& source(uint32_t n) const { return m_sources[n % m_sources.size()]; }
    bool publish() {
        for (const auto& source : m_sources) {
            wire::Message m;
            m.type = wire::kPublish;
            m.kind = 1;
            m.source = source;
            m.profile = 2;
            m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(m));
        }
        return m_ok;
    }
    // Publishes a shared screen (kind 2, no source) beside its cameras.
    bool publishScreen() {
        wire::Message m;
        m.type = wire::kPublish;
        m.kind = 2;
        m.profile = 4;
        return m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(m));
    }
    bool send(const wire::MediaHeader& h, const std::string& payload) {
        drain();
        return m_ok = m_ok && rawclient::SendAll(m_fd, wire::EncodeMedia(h, payload.data(), payload.size()));
    }
    void unpublish() {
        for (const auto& source : m_sources) {
            wire::Message m;
            m.type = wire::kUnpublish;
            m.kind = 1;
            m.source = source;
            m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(m));
        }
    }
    // Reads what the relay sent so far (waiting up to `ms` for the first bytes); the key frame requests it
    // passed on are counted. Pings the relay every 2 s, so that a publisher that waits between attacks stays.
    void drain(int ms = 0) {
        if (m_fd < 0) return;
        if (std::chrono::steady_clock::now() - m_lastPing > 2s) {
            wire::Message ping;
            ping.type = wire::kPing;
            ping.pingId = ++m_pings;
            m_ok = m_ok && rawclient::SendAll(m_fd, wire::Encode(ping));
            m_lastPing = std::chrono::steady_clock::now();
        }
        std::string in;
        while (rawclient::ReadSome(m_fd, in, ms) && !in.empty()) {
            m_in += in;
            in.clear();
            ms = 0;
            while (m_in.size() >= wire::kLengthBytes) {
                const uint32_t len = wire::ReadLength(reinterpret_cast<const uint8_t*>(m_in.data()));
                if (m_in.size() < wire::kLengthBytes + len) break;
                wire::Message m;
                if (wire::Decode(reinterpret_cast<const uint8_t*>(m_in.data()) + wire::kLengthBytes, len, false, m)) {
                    if (m.type == wire::kKeyFrameRequestOut) ++m_keyFrameRequests;
                    if (m.type == wire::kJoined) m_joinCode = m.code;
                }
                m_in.erase(0, wire::kLengthBytes + len);
            }
        }
    }
    int keyFrameRequests() const { return m_keyFrameRequests; }
    // The relay's answer to the join: 0 admitted, -1 none yet.
    int joinCode() const { return m_joinCode; }

private:
    void join(int port, uint64_t roomId, uint64_t uid, const std::string& ticket) {
        m_fd = rawclient::Connect(port);
        if (m_fd < 0) return;
        wire::Message m;
        m.type = wire::kJoin;
        m.roomId = roomId;
        m.uid = uid;
        m.name = "hostile";
        m.ticket = ticket;
        m_ok = rawclient::SendAll(m_fd, wire::Encode(m));
    }

    std::string m_in;
    int m_keyFrameRequests = 0;
    int m_joinCode = -1;
    std::vector<std::string> m_sources;
    rawclient::Session m_session;
    int m_fd = -1;
    bool m_ok = false;
    uint32_t m_pings = 0;
    std::chrono::steady_clock::time_point m_lastPing = std::chrono::steady_clock::now();
};

// One hostile stream: the media header and payload of its n-th frame.
struct Attack {
    const char* name;
    std::function<void(uint32_t n, wire::MediaHeader& h, std::string& payload)> frame;
    uint32_t perMs = 1;  // frames sent together, `gapMs` apart: a thousand a second, or a flood of them
    int streams = 1;     // the attacker's cameras, the frames going to each in turn
    int gapMs = 1;
    uint32_t frames = 500;  // sent at least before the attack ends
    long peakKiB = 0;       // what the receiver may hold above its start at the peak (0: kPeakGrowthKiB)
    int senders = 1;        // attackers, participants of their own with `streams` cameras each, in turn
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
    // The largest pictures, real frames at ten a second per stream: the receiver may set one of them up for the
    // attacker (a screen share may be that large), and may hold a little more while it decodes one.
    // (Encoded at their first use.)
    constexpr int largestW = int(ovrtc::detail::kMaxVideoPixels / 4320), largestH = 4320;
    const auto largestKeys = [](uint32_t, wire::MediaHeader& h, std::string& p) {
        vp8Header(h, largestW, largestH, true);
        p = largestFrames().run.at(0);
    };
    constexpr long kLargestPeakKiB = 300 * 1024;
    std::vector<Attack> table{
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
        {"LargestPicturesFromFourCameras", largestKeys, 4, 4, 100, 120, kLargestPeakKiB},
        {"LargestPicturesFromTwelveCameras", largestKeys, 12, 12, 100, 240, kLargestPeakKiB},
        {"LargestPicturesWithTheirDeltaFrames",  // each camera a key frame, then its delta frames
         [](uint32_t n, wire::MediaHeader& h, std::string& p) {
             const LargestFrames& largest = largestFrames();
             const size_t i = (n / 4) % largest.run.size();
             vp8Header(h, largestW, largestH, i == 0);
             p = largest.run[i];
         },
         4, 4, 100, 120, kLargestPeakKiB},
        // Several attackers, each a participant of its own with one camera: the largest pictures ten a second
        // from four and twelve, five a second from eight, and one each every two and a half seconds from
        // twelve (each stream too busy to be let go for its silence).
        {"LargestPicturesFromFourSenders", largestKeys, 4, 1, 100, 120, kLargestPeakKiB, 4},
        {"LargestPicturesFromEightSenders", largestKeys, 8, 1, 200, 120, kLargestPeakKiB, 8},
        {"LargestPicturesFromTwelveSenders", largestKeys, 12, 1, 100, 240, kLargestPeakKiB, 12},
        {"LargestPictureFromTwelveSendersNowAndThen", largestKeys, 12, 1, 2500, 48, kLargestPeakKiB, 12},
        {"LargestAndSmallestInTurn",  // every camera's decoder set up anew with each frame
         [](uint32_t n, wire::MediaHeader& h, std::string& p) {
             const LargestFrames& largest = largestFrames();
             const bool large = (n / 4 + n) % 2 == 0;  // in turn on each of four cameras, and on one
             vp8Header(h, large ? largestW : 16, large ? largestH : 16, true);
             p = large ? largest.run.at(0) : largest.smallest;
         },
         4, 4, 100, 120, kLargestPeakKiB},
    };
#ifdef HOSTILE_THREAD_SANITIZED
    // The thread checker makes a picture of the largest size cost a minute to encode and seconds to decode: those
    // cases, which measure memory and time rather than threads, are left to the other trees.
    std::erase_if(table, [](const Attack& a) { return std::string(a.name).rfind("Largest", 0) == 0; });
#endif
    return table;
}

// What the receiver may hold above what it held before the attack, at its peak. The address checker keeps
// freed memory in quarantine and the thread checker shadows every byte: their trees get more room, still far
// below what a stream of the largest coded pictures takes (gigabytes).
#ifdef HOSTILE_SANITIZED
constexpr long kPeakGrowthKiB = 700 * 1024;
#else
constexpr long kPeakGrowthKiB = 200 * 1024;
#endif
inline long peakGrowthKiB(const Attack& a) {
#ifdef HOSTILE_SANITIZED
    return std::max(kPeakGrowthKiB, a.peakKiB * 4);
#else
    return a.peakKiB ? a.peakKiB : kPeakGrowthKiB;
#endif
}

// HOSTILE_ATTACK_SECONDS=N runs each attack for N seconds at least and says what share of the honest camera's
// frames arrived during it and after it, against its rate before (to measure by hand; the tests count frames).
inline double attackSeconds() {
    const char* v = std::getenv("HOSTILE_ATTACK_SECONDS");
    return v ? std::atof(v) : 0;
}


// A receiver of the attacker's video in a process of its own, as the run below sees it.
struct Receiver {
    std::string name = "the receiver";
    pid_t pid = -1;
    // The frames of the honest camera it has shown so far (reads what it has said since the last call).
    std::function<uint64_t()> honestFrames;
    // The attacker's video starts and stops it has been told of so far.
    std::function<int()> hostileStarts, hostileStops;
    std::function<std::string()> dump;
    Announce announce;  // for an engine that shows only the participants it knows (see RawPublisher)
};

// Starts a new peak of the process's resident memory (VmHWM) at what it holds now. Best effort: the peak since
// the start is still a bound where this is not allowed.
inline void resetPeak(pid_t pid) {
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The attack of the senders `hostile`, already in the room and with their streams published, against the
// receivers `rs`, whose honest camera is already arriving and who held `baselines` KiB before the attackers
// published: the honest camera keeps arriving at each while the attack goes on and after the attackers'
// streams end; each receiver's peak stays within kPeakGrowthKiB of what it held before, and (where no checker
// keeps freed memory) what the attackers' streams took is given back once they end. Frames are counted, never
// timed. The raw clients `beside` take no part; they are kept alive at the relay meanwhile.
inline void runAttackOn(const std::vector<RawPublisher*>& hostile, const Attack& attack,
                        const std::vector<Receiver*>& rs, const std::vector<long>& baselines,
                        const std::vector<RawPublisher*>& beside = {}) {
    ASSERT_FALSE(hostile.empty());
    int streams = 0;
    for (RawPublisher* p : hostile) {
        ASSERT_TRUE(p->ok());
        streams += p->streams();
    }
    ASSERT_EQ(rs.size(), baselines.size());
    // (The raw clients kept alive while they wait: a relay closes a client silent for a few seconds.)
    std::vector<RawPublisher*> all = hostile;
    all.insert(all.end(), beside.begin(), beside.end());
    const auto drain = [&](int ms = 0) {
        for (RawPublisher* p : all) p->drain(p == all.front() ? ms : 0);
    };
    for (const Receiver* r : rs)
        ASSERT_TRUE(waitFor(
            [&] {
                drain();
                return r->hostileStarts() >= streams;
            },
            60s))
            << r->name << ":\n"
            << r->dump();
    {  // frames made at their first use are made now, before the attack is timed, the publishers kept alive
        std::atomic<bool> made{false};
        std::thread make([&] {
            wire::MediaHeader h;
            std::string payload;
            attack.frame(0, h, payload);
            made = true;
        });
        while (!made.load()) drain(100);
        make.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread flood([&] {
        wire::MediaHeader h;
        h.kind = 1;
        std::string payload;
        const uint32_t senders = uint32_t(hostile.size());
        for (uint32_t n = 0; !stop.load() && n < 200000; ++n) {
            // The senders in turn; each sends its own frames as one attacker would.
            RawPublisher& sender = *hostile[n % senders];
            const uint32_t m = n / senders;
            attack.frame(m, h, payload);
            h.source = sender.source(m);
            h.sequence = m / uint32_t(sender.streams()) + 1;
            h.frameNumber = m;
            h.timestampNs = 1'000'000'000ull + uint64_t(m) * 1'000'000;
            if (!sender.send(h, payload)) break;
            sent = n + 1;
            if ((n + 1) % attack.perMs == 0) {
                // The gap is spent keeping the raw clients alive at the relay.
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(attack.gapMs);
                while (!stop.load() && std::chrono::steady_clock::now() < next) {
                    for (RawPublisher* p : all) p->drain();
                    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(attack.gapMs), 100ms));
                }
            }
        }
    });
    using Clock = std::chrono::steady_clock;
    const double measure = attackSeconds();
    std::vector<uint64_t> before, honest;
    for (const Receiver* r : rs) before.push_back(r->honestFrames());
    honest = before;
    const auto started = Clock::now();
    std::vector<double> cpu;
    for (const Receiver* r : rs) cpu.push_back(cpuSeconds(r->pid));
    // Measured by hand: the honest frames of every 5 s of the attack, and what each receiver holds then.
    std::vector<std::string> windows(rs.size());
    std::vector<uint64_t> windowStart = before;
    auto nextWindow = started + 5s;
    const auto sample = [&] {
        if (measure <= 0 || Clock::now() < nextWindow) return;
        nextWindow += 5s;
        for (size_t i = 0; i < rs.size(); ++i) {
            const uint64_t now = rs[i]->honestFrames();
            windows[i] += " " + std::to_string(now - windowStart[i]) + " (" +
                          std::to_string(statusKiB(rs[i]->pid, "VmRSS") / 1024) + " MB)";
            windowStart[i] = now;
        }
    };
    const bool arrived = waitFor(
        [&] {
            sample();
            bool all = true;
            for (size_t i = 0; i < rs.size(); ++i)
                all = ((honest[i] = rs[i]->honestFrames()) >= before[i] + 30) && all;
            return all;
        },
        60s);
    const bool flooded = waitFor(
        [&] {
            sample();
            return sent.load() >= attack.frames &&
                   Clock::now() - started >= std::chrono::duration<double>(measure);
        },
        std::chrono::milliseconds(60000 + long(measure * 1000)));
    for (size_t i = 0; i < rs.size(); ++i) honest[i] = rs[i]->honestFrames();
    const double attackS = std::chrono::duration<double>(Clock::now() - started).count();
    for (size_t i = 0; i < rs.size(); ++i) cpu[i] = cpuSeconds(rs[i]->pid) - cpu[i];
    stop = true;
    flood.join();
    EXPECT_TRUE(flooded) << sent.load() << " frames sent";
    EXPECT_TRUE(arrived);
    std::vector<long> peaks;
    for (size_t i = 0; i < rs.size(); ++i) {
        const Receiver& r = *rs[i];
        EXPECT_GE(honest[i], before[i] + 30) << r.name << ": the honest camera went from " << before[i] << " to "
                                             << honest[i] << " frames while " << sent.load()
                                             << " hostile frames were sent";
        peaks.push_back(statusKiB(r.pid, "VmHWM"));
        EXPECT_LE(peaks[i], baselines[i] + peakGrowthKiB(attack)) << r.name << ": from " << baselines[i] << " KiB";
        std::printf("%s, %s: %u hostile frames; honest frames %llu -> %llu; %ld KiB before, %ld KiB at the peak\n",
                    attack.name, r.name.c_str(), sent.load(), static_cast<unsigned long long>(before[i]),
                    static_cast<unsigned long long>(honest[i]), baselines[i], peaks[i]);
        if (measure > 0)
            std::printf("%s, %s: honest frames in each 5 s of the attack:%s\n", attack.name, r.name.c_str(),
                        windows[i].c_str());
    }

    // The streams end: the honest camera goes on, and the memory of the hostile ones is given back.
    for (RawPublisher* p : hostile) p->unpublish();
    for (const Receiver* r : rs)
        ASSERT_TRUE(waitFor(
            [&] {
                drain();
                return r->hostileStops() >= streams;
            },
            60s))
            << r->name << ":\n"
            << r->dump();
    for (const Receiver* r : rs) {
        const uint64_t after = r->honestFrames();
        EXPECT_TRUE(waitFor(
            [&] {
                drain();
                return r->honestFrames() >= after + 15;
            },
            60s))
            << r->name << ":\n"
            << r->dump();
    }
    if (measure > 0) {
        // The honest camera's rate without the attack, then during it and after it, each as long as the attack.
        const auto window = std::chrono::duration<double>(attackS);
        std::vector<uint64_t> at(rs.size());
        for (size_t i = 0; i < rs.size(); ++i) at[i] = rs[i]->honestFrames();
        waitFor(
            [&] {  // the publishers kept alive
                drain(50);
                return false;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(window));
        for (size_t i = 0; i < rs.size(); ++i) {
            const double afterRate = double(rs[i]->honestFrames() - at[i]) / attackS;
            const double duringRate = double(honest[i] - before[i]) / attackS;
            std::printf("%s, %s: honest camera %.1f frames/s during %.1f s of attack (%.1f s of CPU), %.1f after it "
                        "(%.0f %%)\n",
                        attack.name, rs[i]->name.c_str(), duringRate, attackS, cpu[i], afterRate,
                        afterRate > 0 ? 100 * duringRate / afterRate : 0.0);
        }
    }
#ifndef HOSTILE_SANITIZED
    for (size_t i = 0; i < rs.size(); ++i) {
        long now = 0;
        EXPECT_TRUE(waitFor([&] { return (now = statusKiB(rs[i]->pid, "VmRSS")) <= baselines[i] + 48 * 1024; }, 30s))
            << rs[i]->name << ": " << now << " KiB after the streams ended, " << baselines[i] << " KiB before them, "
            << peaks[i] << " KiB at the peak";
        std::printf("%s, %s: %ld KiB after the streams ended\n", attack.name, rs[i]->name.c_str(), now);
    }
#endif
}
inline void runAttackOn(RawPublisher& hostile, const Attack& attack, const std::vector<Receiver*>& rs,
                        const std::vector<long>& baselines) {
    runAttackOn(std::vector<RawPublisher*>{&hostile}, attack, rs, baselines);
}

// One attack from `uid` (and the uids after it, one for each of its senders), raw clients of the room
// "cross", against `r` (see runAttackOn).
inline void runAttack(const devserver::testing::DevServerProcess& server, uint64_t uid, const Attack& attack,
                      Receiver& r) {
    const long baseline = statusKiB(r.pid, "VmRSS");
    ASSERT_GT(baseline, 0);
    resetPeak(r.pid);
    std::vector<std::unique_ptr<RawPublisher>> senders;
    std::vector<RawPublisher*> hostile;
    for (int i = 0; i < attack.senders; ++i) {
        senders.push_back(
            std::make_unique<RawPublisher>(server, uid + uint64_t(i), attack.streams, r.announce));
        hostile.push_back(senders.back().get());
    }
    runAttackOn(hostile, attack, {&r}, {baseline});
}

}  // namespace hostilevideo
