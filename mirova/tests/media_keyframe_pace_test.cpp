// A camera's network transport asked for a key frame before every frame, by a relay the test plays: it serves
// the asks at its pace, in each simulcast layer, not at the asker's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/transport/NetworkTransport.h"
#include "ovrtc/MirovaWire.h"

namespace {

using namespace std::chrono_literals;
namespace wire = ovrtc::wire;
using ovrtc::StreamKind;
using ovrtc::VideoFrame;
using ovrtc::detail::NetworkTransport;
using ovrtc::detail::NetworkTransportOptions;

// What the transport reports, as texts: the joins and the peers the relay names.
class Sink : public ovrtc::ITransportSink {
public:
    void onTransportJoined(int r) override { add("joined " + std::to_string(r)); }
    void onTransportPeerJoined(uint64_t uid, const std::string&) override { add("peer " + std::to_string(uid)); }
    void onTransportPeerLeft(uint64_t, ovrtc::RTCUserLeaveCause) override {}
    void onTransportStreamStarted(uint64_t, StreamKind, const std::string&, ovrtc::RTCVideoProfileType) override {}
    void onTransportStreamProfile(uint64_t, StreamKind, const std::string&, ovrtc::RTCVideoProfileType) override {}
    void onTransportStreamStopped(uint64_t, StreamKind, const std::string&) override {}
    void onTransportStreamMuted(uint64_t, StreamKind, const std::string&, bool) override {}
    void onTransportVideo(uint64_t, StreamKind, const std::string&, const ovrtc::VideoFramePtr&) override {}
    void onTransportAudio(uint64_t, const ovrtc::AudioFramePtr&) override {}
    void onTransportConnection(uint64_t, bool, ovrtc::ConnectionState, int) override {}
    void onTransportDisconnected(int) override {}

    bool wait(const std::string& e) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (std::find(m_events.begin(), m_events.end(), e) != m_events.end()) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The relay: admits the join, wants the camera's small layer once it is published, and after each full
// picture asks for a key frame, then names a peer by the number of pictures so far (which the test waits for: the
// ask was taken before the next picture). Counts the key frames of each layer.
class AskingRelay {
public:
    AskingRelay() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listener, 1);
        socklen_t len = sizeof addr;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~AskingRelay() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_fd >= 0) close(m_fd);
        close(m_listener);
    }
    int port() const { return m_port; }
    std::atomic<int> keyFrames{0}, smallKeyFrames{0}, frames{0}, smallFrames{0};

private:
    void send(const wire::Message& m) {
        const std::string bytes = wire::Encode(m);
        [[maybe_unused]] auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void run() {
        m_fd = accept(m_listener, nullptr, nullptr);
        if (m_fd < 0) return;
        for (;;) {
            uint8_t head[4];
            if (recv(m_fd, head, 4, MSG_WAITALL) != 4) return;
            std::vector<uint8_t> body(wire::ReadLength(head));
            if (recv(m_fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) return;
            wire::Message m;
            if (!wire::Decode(body.data(), body.size(), true, m)) return;
            wire::Message out;
            switch (m.type) {
                case wire::kJoin:
                    out.type = wire::kJoined;
                    out.uid = m.uid;
                    send(out);
                    break;
                case wire::kPing:
                    out.type = wire::kPong;
                    out.pingId = m.pingId;
                    send(out);
                    break;
                case wire::kPublish:
                    out.type = wire::kLayers;
                    out.kind = m.kind;
                    out.source = m.source;
                    out.flags = wire::kLayerSmallWanted;
                    send(out);
                    out = {};
                    out.type = wire::kPeerJoined;
                    out.uid = 100000;
                    send(out);
                    break;
                case wire::kMedia: {
                    const bool key = (m.media.flags & wire::kFlagKeyFrame) != 0;
                    if (m.media.flags & wire::kFlagSmallLayer) {
                        smallKeyFrames += key;
                        ++smallFrames;
                        break;
                    }
                    keyFrames += key;
                    ++frames;
                    out.type = wire::kKeyFrameRequestOut;
                    out.uid = 2;
                    out.kind = m.media.kind;
                    out.source = m.media.source;
                    send(out);
                    out = {};
                    out.type = wire::kPeerJoined;
                    out.uid = uint64_t(frames.load());
                    send(out);
                    break;
                }
                default: break;
            }
        }
    }
    int m_listener = -1;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST(MediaKeyFramePace, AskedBeforeEveryFrameTheCameraKeepsToItsPace) {
    struct Case {
        std::chrono::milliseconds interval;
        int keyFrames;       // of the full picture, of kFrames
        int smallKeyFrames;  // of the small layer, of as many
    };
    constexpr int kFrames = 12;
    const Case cases[] = {
        {0ms, kFrames, kFrames},  // no pace: every asked frame is a key frame
        {3600s, 1, 1},            // only each layer's first (no asked one is due within the hour)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval.count());
        AskingRelay relay;
        NetworkTransportOptions options;
        options.keyFrameInterval = c.interval;
        NetworkTransport cam(options);
        Sink sink;
        ovrtc::TransportJoinParams p;
        p.serverUri = "127.0.0.1:" + std::to_string(relay.port());
        p.roomId = 7;
        p.uid = 1;
        p.displayName = "cam";
        p.simulcast = true;
        ASSERT_EQ(cam.join(p, &sink), 0);
        ASSERT_TRUE(sink.wait("joined 0"));
        cam.publish(StreamKind::Video, "cam", ovrtc::kVideoProfile480P, ovrtc::kVideoStreamModeDefault);
        ASSERT_TRUE(sink.wait("peer 100000"));  // the small layer is wanted
        for (uint32_t n = 1; n <= uint32_t(kFrames); ++n) {
            auto f = std::make_shared<VideoFrame>();
            f->width = 640;
            f->height = 360;
            f->frameNumber = n;
            f->timestampNs = uint64_t(n) * 100'000'000ull;  // 10 a second: each goes into the small layer too
            f->data.assign(VideoFrame::bufferSize(640, 360), static_cast<uint8_t>(100 + n));
            ASSERT_EQ(cam.sendVideo(StreamKind::Video, "cam", f).packets, 2u) << n;
            // The relay took the frame and asked for the next to be a key frame.
            ASSERT_TRUE(sink.wait("peer " + std::to_string(n)));
        }
        EXPECT_EQ(relay.frames.load(), kFrames);
        EXPECT_EQ(relay.smallFrames.load(), kFrames);
        EXPECT_EQ(relay.keyFrames.load(), c.keyFrames);
        EXPECT_EQ(relay.smallKeyFrames.load(), c.smallKeyFrames);
        cam.leave();
    }
}

}  // namespace
