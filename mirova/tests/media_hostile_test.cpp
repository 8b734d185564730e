// Video from a hostile participant: crafted sizes, sizes that change every frame, key frames only and floods,
// sent by a raw client of the media relay. The decoder refuses what its header does not say before it sets a
// picture up, each stream's decoding is bounded and takes its turn, and a receiving engine in a process of its
// own stays within a memory bound while an honest camera beside the attacker keeps arriving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/codec/MediaCodecs.h"
#include "../src/transport/DecodePool.h"
#include "../src/transport/NetworkTransport.h"
#include "DevServerProcess.h"
#include "HostileVideo.h"
#include "media_participant_process.h"

namespace {

using namespace std::chrono_literals;
using mirovatest::Participant;
using nlohmann::json;
using ovrtc::VideoFrame;
using ovrtc::detail::DecodePool;
using ovrtc::detail::Vp8Decoder;

using hostilevideo::bytes;
using hostilevideo::encoded;
using hostilevideo::waitFor;
using hostilevideo::withCodedSize;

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

TEST(HostileVideo, DecodePoolBoundsEachStreamAndSharesTheWorkersByTheTimeFramesCost) {
    DecodePool pool(1);  // one worker: the streams can only take turns
    std::mutex mutex;
    std::vector<std::string> ran;
    auto task = [&](std::string name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
        };
    };
    // The worker is held while both streams queue up: the flood's first frame is a costly one.
    std::atomic<bool> release{false}, holding{false};
    auto flood = pool.lane(4, 1000);
    auto honest = pool.lane(4, 1000);
    ASSERT_TRUE(pool.post(flood, [&] {
        holding = true;
        waitFor([&] { return release.load(); }, 30000ms);
        std::this_thread::sleep_for(50ms);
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
    // The streams that used little go first, in the order they began to wait; the flood, whose frame held the
    // worker, waits until the others have had as much.
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ran, (std::vector<std::string>{"h0", "big", "h2", "g0", "g1", "g2"}));
    }
}

// The lanes of one sender form a group: they run on one worker at a time, however many are free, and the group
// shares the workers with a sender of one lane by the time their frames take, not by their number.
TEST(HostileVideo, DecodePoolRunsASendersStreamsOnOneWorkerAndSharesByTime) {
    DecodePool pool(3);
    auto sender = pool.group();
    std::vector<DecodePool::LanePtr> lanes;
    for (int i = 0; i < 4; ++i) lanes.push_back(pool.lane(0, 0, sender));
    std::atomic<int> inside{0}, most{0}, costly{0}, cheap{0};
    std::atomic<bool> overlapped{false}, cameraBeside{false};
    // Costly frames on all four lanes of the sender; the first holds its worker until the camera's are done.
    for (int f = 0; f < 10; ++f)
        for (auto& lane : lanes)
            ASSERT_TRUE(pool.post(lane, [&, first = f == 0 && &lane == &lanes[0]] {
                const int now = inside.fetch_add(1) + 1;
                if (now > 1) overlapped = true;
                most = std::max(most.load(), now);
                if (first) cameraBeside = waitFor([&] { return cheap.load() == 20; }, 30000ms);
                std::this_thread::sleep_for(5ms);
                inside.fetch_sub(1);
                costly.fetch_add(1);
            }));
    // A camera of its own beside it: its frames run on the workers the sender leaves free.
    auto camera = pool.lane();
    for (int f = 0; f < 20; ++f) ASSERT_TRUE(pool.post(camera, [&] { cheap.fetch_add(1); }));
    ASSERT_TRUE(waitFor([&] { return costly.load() == 40; }, 60000ms));
    EXPECT_TRUE(cameraBeside.load()) << "the camera waited for the sender's frames";
    EXPECT_FALSE(overlapped.load()) << most.load() << " of the sender's frames ran at once";
    EXPECT_GE(pool.used(sender), std::chrono::milliseconds(40 * 5));
}

// ---- the network transport's receiving side

// Holds the decoding of the first picture until it is released, and keeps the frame numbers shown.
class HoldingSink : public ovrtc::ITransportSink {
public:
    void onTransportJoined(int r) override { joined = r == 0 ? 1 : -1; }
    void onTransportPeerJoined(uint64_t, const std::string&) override {}
    void onTransportPeerLeft(uint64_t, ovrtc::RTCUserLeaveCause) override {}
    void onTransportStreamStarted(uint64_t, ovrtc::StreamKind, const std::string&, ovrtc::RTCVideoProfileType) override {
        ++started;
    }
    void onTransportStreamProfile(uint64_t, ovrtc::StreamKind, const std::string&, ovrtc::RTCVideoProfileType) override {}
    void onTransportStreamStopped(uint64_t, ovrtc::StreamKind, const std::string&) override {}
    void onTransportStreamMuted(uint64_t, ovrtc::StreamKind, const std::string&, bool) override {}
    void onTransportVideo(uint64_t, ovrtc::StreamKind, const std::string&, const ovrtc::VideoFramePtr& f) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            shown.push_back(f->frameNumber);
            widths.push_back(f->width);
        }
        holding = true;
        waitFor([&] { return released.load(); }, 60s);
    }
    void onTransportAudio(uint64_t, const ovrtc::AudioFramePtr&) override {}
    void onTransportConnection(uint64_t, bool, ovrtc::ConnectionState, int) override {}
    void onTransportDisconnected(int) override {}
    std::vector<uint32_t> frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    // The width frame `number` was shown at; 0 when it was not shown.
    int widthOf(uint32_t number) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == number) return widths[i];
        return 0;
    }
    std::atomic<int> joined{0}, started{0};
    std::atomic<bool> holding{false}, released{false};

private:
    std::mutex mutex;
    std::vector<uint32_t> shown;
    std::vector<int> widths;
};

// The media join of uid 2, the receiver of the tests below, with the room token the devserver gave it.
template <class Token>
ovrtc::TransportJoinParams ReceiverParams(const Token& token) {
    ovrtc::TransportJoinParams params;
    params.serverUri = token.value("mediaIp", "");
    params.roomId = token.value("roomId", uint64_t(0));
    params.mediaTicket = token.value("mediaTicket", "");
    params.uid = 2;
    params.displayName = "receiver";
    return params;
}

TEST(HostileVideo, StreamBehindItsDecodingSkipsToItsNextKeyFrameAndAsksForOne) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto token = server.JoinRoom("cross", 2);
    ASSERT_TRUE(token.is_object());
    const ovrtc::TransportJoinParams params = ReceiverParams(token);
    HoldingSink sink;  // outlives the transport that calls it
    ovrtc::detail::NetworkTransport receiver;
    ASSERT_EQ(receiver.join(params, &sink), 0);
    ASSERT_TRUE(waitFor([&] { return sink.joined.load() != 0; }, 30s));
    ASSERT_EQ(sink.joined.load(), 1);
    hostilevideo::RawPublisher publisher(server, 1, 1);
    ASSERT_TRUE(publisher.ok());
    ASSERT_TRUE(waitFor([&] { return sink.started.load() == 1; }, 30s));
    receiver.subscribe(1, ovrtc::StreamKind::Video, "cam0", ovrtc::kVideoProfile480P);

    const auto stream = encoded(64, 36, 149);
    ASSERT_EQ(stream.size(), 150u);
    ovrtc::wire::MediaHeader h;
    h.kind = 1;
    h.source = "cam0";
    h.codec = ovrtc::wire::kCodecVp8;
    h.width = 64;
    h.height = 36;
    uint32_t n = 0;
    auto send = [&](const std::string& payload, bool key) {
        h.flags = key ? ovrtc::wire::kFlagKeyFrame : 0;
        h.frameNumber = h.sequence = ++n;
        return publisher.send(h, payload);
    };
    // The first picture holds the stream's decoding; until it is let go, what follows waits in its queue, up to
    // its bound. (The subscription reaches the relay before a frame is let through.)
    ASSERT_TRUE(waitFor([&] { return send(stream[0], true) && sink.holding.load(); }, 30s));
    const uint32_t held = n;
    for (size_t i = 1; i < stream.size(); ++i) ASSERT_TRUE(send(stream[i], false));
    const uint32_t lastDelta = n;
    ASSERT_TRUE(waitFor([&] { return receiver.videoDropped() > 0; }, 30s));
    // Behind: a key frame is asked for, and what comes before it is dropped.
    EXPECT_TRUE(waitFor([&] {
        publisher.drain(50);
        return publisher.keyFrameRequests() > 0;
    }, 30s));
    sink.released = true;
    // The answer: a key frame and the frames after it arrive, whole.
    const auto next = encoded(64, 36, 9, 500);
    const uint32_t firstKey = n + 1;
    for (size_t i = 0; i < next.size(); ++i) ASSERT_TRUE(send(next[i], i == 0));
    ASSERT_TRUE(waitFor([&] { return !sink.frames().empty() && sink.frames().back() == n; }, 30s))
        << sink.frames().size() << " frames shown";
    const auto frames = sink.frames();
    size_t before = 0, after = 0;
    for (uint32_t f : frames) (f < firstKey ? before : after) += 1;
    // The held one and at most what the queue holds of the frames sent behind it; then the new key frame's.
    EXPECT_LE(frames.front(), held);
    EXPECT_LE(before, 1u + 30u) << "of " << lastDelta << " frames sent before the key frame";
    EXPECT_EQ(after, next.size());
    EXPECT_GE(receiver.videoDropped(), stream.size() - 1 - 30);  // the frames sent behind the held one
    receiver.leave();
}

// A key frame whose picture is not the size its header says is dropped, counted, and a key frame asked for.
TEST(HostileVideo, CraftedKeyFrameIsDroppedAndAKeyFrameAskedFor) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto token = server.JoinRoom("cross", 2);
    ASSERT_TRUE(token.is_object());
    const ovrtc::TransportJoinParams params = ReceiverParams(token);
    HoldingSink sink;
    sink.released = true;
    ovrtc::detail::NetworkTransport receiver;
    ASSERT_EQ(receiver.join(params, &sink), 0);
    ASSERT_TRUE(waitFor([&] { return sink.joined.load() != 0; }, 30s));
    hostilevideo::RawPublisher publisher(server, 1, 1);
    ASSERT_TRUE(waitFor([&] { return sink.started.load() == 1; }, 30s));
    receiver.subscribe(1, ovrtc::StreamKind::Video, "cam0", ovrtc::kVideoProfile480P);
    const std::string key = encoded(64, 36).at(0);
    ovrtc::wire::MediaHeader h;
    h.kind = 1;
    h.source = "cam0";
    h.codec = ovrtc::wire::kCodecVp8;
    h.flags = ovrtc::wire::kFlagKeyFrame;
    h.width = 64;
    h.height = 36;
    // Honest key frames until one is shown (the subscription has reached the relay), then the crafted one.
    ASSERT_TRUE(waitFor([&] {
        ++h.sequence;
        return publisher.send(h, key) && !sink.frames().empty();
    }, 30s));
    publisher.drain(0);
    const int asked = publisher.keyFrameRequests();
    const std::string crafted = withCodedSize(key, 16383, 16383);
    ++h.sequence;
    h.frameNumber = 77;
    ASSERT_TRUE(publisher.send(h, crafted));
    EXPECT_TRUE(waitFor([&] { return receiver.videoDropped() == 1; }, 30s)) << receiver.videoDropped();
    // The relay passes the wish on at a frame of the stream once its pace allows: the camera's delta frames go
    // on meanwhile (the receiver drops them while it waits for a key frame).
    const auto deltas = encoded(64, 36, 8);
    ASSERT_GT(deltas.size(), 1u);
    uint32_t d = 0;
    EXPECT_TRUE(waitFor([&] {
        publisher.drain(50);
        if (publisher.keyFrameRequests() > asked) return true;
        h.flags = 0;
        ++h.sequence;
        h.frameNumber = 100 + d;
        publisher.send(h, deltas[1 + d++ % (deltas.size() - 1)]);
        return false;
    }, 30s));
    // The stream goes on from the next honest key frame.
    h.flags = ovrtc::wire::kFlagKeyFrame;
    h.frameNumber = 78;
    ++h.sequence;
    ASSERT_TRUE(publisher.send(h, key));
    ASSERT_TRUE(waitFor([&] { return sink.frames().back() == 78; }, 30s));
    const auto frames = sink.frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), 77u), 0);
    receiver.leave();
}

// One sender's streams share the pictures a receiver sets up for it: one of the largest a stream may carry and a
// camera beside it. A second largest picture waits until the first gives its memory up (a smaller picture, or
// silence); a camera's picture beside it goes on.
TEST(HostileVideo, SendersStreamsShareTheLargestPictureTheReceiverSetsUpForIt) {
#ifdef HOSTILE_THREAD_SANITIZED
    GTEST_SKIP() << "pictures of the largest size take minutes under the thread checker";
#endif
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto token = server.JoinRoom("cross", 2);
    ASSERT_TRUE(token.is_object());
    const auto& largest = hostilevideo::largestFrames();  // made before the publisher joins: it would fall silent
    ASSERT_FALSE(largest.run.empty());
    ASSERT_FALSE(largest.smallest.empty());
    HoldingSink sink;
    sink.released = true;
    ovrtc::detail::NetworkTransport receiver;
    ASSERT_EQ(receiver.join(ReceiverParams(token), &sink), 0);
    ASSERT_TRUE(waitFor([&] { return sink.joined.load() != 0; }, 30s));
    hostilevideo::RawPublisher publisher(server, 1, 2);
    ASSERT_TRUE(publisher.ok());
    ASSERT_TRUE(waitFor([&] { return sink.started.load() == 2; }, 30s));
    receiver.subscribe(1, ovrtc::StreamKind::Video, "cam0", ovrtc::kVideoProfile480P);
    receiver.subscribe(1, ovrtc::StreamKind::Video, "cam1", ovrtc::kVideoProfile480P);

    const std::string key360 = encoded(640, 360).at(0);
    const int W = int(ovrtc::detail::kMaxVideoPixels / 4320), H = 4320;
    uint32_t sequence[2] = {0, 0};
    auto send = [&](int cam, uint32_t number, const std::string& payload, int w, int h) {
        ovrtc::wire::MediaHeader m;
        m.kind = 1;
        m.source = "cam" + std::to_string(cam);
        hostilevideo::vp8Header(m, w, h, true);
        m.sequence = ++sequence[cam];
        m.frameNumber = number;
        return publisher.send(m, payload);
    };
    auto shown = [&](uint32_t number) {
        const auto f = sink.frames();
        return std::count(f.begin(), f.end(), number) > 0;
    };
    // The first stream's largest picture is shown (scaled to what was subscribed), once the subscription has
    // reached the relay.
    uint32_t first = 100;
    ASSERT_TRUE(waitFor([&] {
        return send(0, ++first, largest.run[0], W, H) && waitFor([&] { return !sink.frames().empty(); }, 1000ms);
    }, 60s));
    const uint64_t dropped = receiver.videoDropped();
    // The second stream's is refused; a camera's picture on that stream beside it is shown.
    ASSERT_TRUE(send(1, 201, largest.run[0], W, H));
    ASSERT_TRUE(waitFor([&] { return receiver.videoDropped() > dropped; }, 60s));
    ASSERT_TRUE(send(1, 202, key360, 640, 360));
    ASSERT_TRUE(waitFor([&] { return shown(202); }, 60s));
    // The first stream's picture falls to the smallest: the second's largest is set up now.
    ASSERT_TRUE(send(0, 301, largest.smallest, 16, 16));
    ASSERT_TRUE(waitFor([&] { return shown(301); }, 60s));
    ASSERT_TRUE(send(1, 203, largest.run[0], W, H));
    EXPECT_TRUE(waitFor([&] { return shown(203); }, 60s));
    EXPECT_FALSE(shown(201));
    // The second stream falls silent: after a few seconds its picture goes, and the first's largest fits again.
    uint32_t again = 400;
    EXPECT_TRUE(waitFor([&] {
        const auto laterShown = [&] {
            const auto f = sink.frames();
            return std::any_of(f.begin(), f.end(), [](uint32_t n) { return n > 400; });
        };
        return send(0, ++again, largest.run[0], W, H) && waitFor(laterShown, 1000ms);
    }, 60s));
    receiver.leave();
}

// The large pictures of all senders share the room a receiver sets up for them: one of the largest a stream
// may carry, for all cameras together. Another sender's largest picture waits while one holds it (its
// camera's pictures go on meanwhile) and asks for a key frame once the room is free again; a shared screen
// has room of its own and is shown at 5K beside them.
TEST(HostileVideo, LargePicturesOfAllSendersShareOneRoomAndAScreenShareHasItsOwn) {
#ifdef HOSTILE_THREAD_SANITIZED
    GTEST_SKIP() << "pictures of the largest size take minutes under the thread checker";
#endif
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto token = server.JoinRoom("cross", 2);
    ASSERT_TRUE(token.is_object());
    // Made before the publishers join: they would fall silent meanwhile.
    const auto& largest = hostilevideo::largestFrames();
    ASSERT_GT(largest.run.size(), 1u);
    const std::string key360 = encoded(640, 360).at(0);
    std::string screen;  // a still 5K screen's key frame
    {
        const int w = 5120, h = 2880;
        auto still = std::make_shared<VideoFrame>();
        still->width = w;
        still->height = h;
        still->data.assign(VideoFrame::bufferSize(w, h), char(200));
        ovrtc::detail::Vp8Encoder enc;
        enc.setBitrate(2000);
        bool key = false;
        ASSERT_TRUE(enc.encode(*still, true, screen, key) && key && !screen.empty());
    }
    HoldingSink sink;
    sink.released = true;
    ovrtc::detail::NetworkTransport receiver;
    ASSERT_EQ(receiver.join(ReceiverParams(token), &sink), 0);
    ASSERT_TRUE(waitFor([&] { return sink.joined.load() != 0; }, 30s));
    hostilevideo::RawPublisher first(server, 1, 1), second(server, 3, 1), sharer(server, 4, 0);
    ASSERT_TRUE(sharer.publishScreen());
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(waitFor([&] { return sink.started.load() == 3; }, 30s));
    receiver.subscribe(1, ovrtc::StreamKind::Video, "cam0", ovrtc::kVideoProfile480P);
    receiver.subscribe(3, ovrtc::StreamKind::Video, "cam0", ovrtc::kVideoProfile480P);
    receiver.subscribe(4, ovrtc::StreamKind::ScreenShare, "", ovrtc::kVideoProfileHD1080P);

    const int W = int(ovrtc::detail::kMaxVideoPixels / 4320), H = 4320;
    auto send = [](hostilevideo::RawPublisher& p, uint8_t kind, uint32_t number, const std::string& payload,
                   int w, int h, bool key) {
        ovrtc::wire::MediaHeader m;
        m.kind = kind;
        m.source = kind == 2 ? "" : "cam0";
        hostilevideo::vp8Header(m, w, h, key);
        m.sequence = number;
        m.frameNumber = number;
        return p.send(m, payload);
    };
    auto shown = [&](uint32_t number) { return sink.widthOf(number) > 0; };
    // The first sender's largest picture is shown, once its subscription has reached the relay.
    uint32_t n1 = 100;
    ASSERT_TRUE(waitFor(
        [&] {
            ++n1;
            return send(first, 1, n1, largest.run[0], W, H, true) &&
                   waitFor([&] { return shown(n1); }, 1000ms);
        },
        60s));
    // The second sender's is refused; its camera's picture is shown; its largest is refused again.
    uint64_t dropped = receiver.videoDropped();
    ASSERT_TRUE(send(second, 1, 201, largest.run[0], W, H, true));
    ASSERT_TRUE(waitFor([&] { return receiver.videoDropped() > dropped; }, 60s));
    ASSERT_TRUE(send(second, 1, 202, key360, 640, 360, true));
    ASSERT_TRUE(waitFor([&] { return shown(202); }, 60s));
    dropped = receiver.videoDropped();
    ASSERT_TRUE(send(second, 1, 203, largest.run[0], W, H, true));
    ASSERT_TRUE(waitFor([&] { return receiver.videoDropped() > dropped; }, 60s));
    // A shared 5K screen is shown beside them, scaled to what was subscribed.
    uint32_t n4 = 400;
    ASSERT_TRUE(waitFor(
        [&] {
            ++n4;
            return send(sharer, 2, n4, screen, 5120, 2880, true) &&
                   waitFor([&] { return shown(n4); }, 1000ms);
        },
        60s));
    EXPECT_EQ(sink.widthOf(n4), 1920);
    // The first sender's stream ends: the second's, waiting with its delta frames, asks for a key frame and
    // its largest picture is shown.
    second.drain(0);
    const int asked = second.keyFrameRequests();
    first.unpublish();
    uint32_t n2 = 210;
    EXPECT_TRUE(waitFor(
        [&] {
            second.drain(50);
            return second.keyFrameRequests() > asked || !send(second, 1, ++n2, largest.run[1], W, H, false);
        },
        60s));
    EXPECT_GT(second.keyFrameRequests(), asked);
    ASSERT_TRUE(send(second, 1, 300, largest.run[0], W, H, true));
    EXPECT_TRUE(waitFor([&] { return shown(300); }, 60s));
    EXPECT_FALSE(shown(201) || shown(203));
    receiver.leave();
}

// ---- through the relay, against an engine in a process of its own

class HostileVideoThroughTheRelay : public ::testing::TestWithParam<hostilevideo::Attack> {};

TEST_P(HostileVideoThroughTheRelay, HonestCameraArrivesAndMemoryStaysBounded) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int http = server.Port("http");
    Participant receiver(http, 2, {"--subscribe"});
    Participant camera(http, 1, {"--publish"});
    ASSERT_TRUE(camera.waitEvent("published", 30s)) << camera.dump();
    // What the receiver says, read as it comes.
    uint64_t honest = 0;
    int starts = 0, stops = 0;
    auto read = [&](std::chrono::milliseconds limit) {
        receiver.waitLine(
            [&](const json& j) {
                if (j.value("status", "") == "video" && j.value("uid", 0) == 1) honest = j.value("frames", uint64_t(0));
                if (j.value("uid", 0) >= 3) {  // the attackers
                    starts += j.value("event", "") == "videoStart";
                    stops += j.value("event", "") == "videoStop";
                }
                return false;
            },
            limit);
    };
    hostilevideo::Receiver r;
    r.pid = receiver.pid();
    r.honestFrames = [&] {
        read(50ms);
        return honest;
    };
    r.hostileStarts = [&] {
        read(50ms);
        return starts;
    };
    r.hostileStops = [&] {
        read(50ms);
        return stops;
    };
    r.dump = [&] { return receiver.dump(); };
    ASSERT_TRUE(waitFor([&] { return r.honestFrames() >= 5; }, 30s)) << receiver.dump();
    hostilevideo::runAttack(server, 3, GetParam(), r);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileVideoThroughTheRelay, ::testing::ValuesIn(hostilevideo::attacks()),
                         [](const ::testing::TestParamInfo<hostilevideo::Attack>& i) { return std::string(i.param.name); });

}  // namespace
