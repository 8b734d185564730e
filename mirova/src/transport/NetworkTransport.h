// The network transport: one framed TCP connection to the media relay at the join's server address
// ("host:port", optionally "tcp://host:port"), speaking the protocol of MEDIA_PROTOCOL.md.
//
// All connection state lives on the transport's own network thread. A lost connection is reported as
// Disconnected with -218 while it reconnects (the same join, then every publication, mute state and
// subscription again); when the relay cannot be joined again within the reconnect window it is reported
// with -204 and the transport stays down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "ovrtc/MirovaTransport.h"

namespace ovrtc::wire {
struct MediaHeader;
}

namespace ovrtc::detail {

// What a relay's MEDIA frame of a raw codec becomes; null when its header and payload do not fit each other
// (channels 1 or 2, 8 to 96 kHz, whole sample groups; a video size within videoSizeOk and a payload of exactly
// one I420 picture). The payload is copied.
bool ReceivedVideoSizeOk(const wire::MediaHeader& h);
std::shared_ptr<AudioFrame> ReceivedPcmFrame(const wire::MediaHeader& h, const uint8_t* payload, size_t size);
std::shared_ptr<VideoFrame> ReceivedI420Frame(const wire::MediaHeader& h, const uint8_t* payload, size_t size);

struct NetworkTransportOptions {
    std::chrono::milliseconds joinTimeout{10000};
    std::chrono::milliseconds keepAlive{1000};
    std::chrono::milliseconds silenceLimit{5000};     // no frame for this long: the connection is lost
    std::chrono::milliseconds reconnectWindow{10000};  // lost for good after this
    size_t maxSendQueue = 4u * 1024 * 1024;             // media is dropped above this
    // The relay's asks for key frames (its subscribers') are served at most once in this time in each layer
    // of a camera; an ask within it waits for its end, and any key frame of the layer meanwhile serves it.
    std::chrono::milliseconds keyFrameInterval{500};
};

class NetworkTransport final : public ITransport {
public:
    explicit NetworkTransport(NetworkTransportOptions options = {});
    ~NetworkTransport() override;

    int join(const TransportJoinParams& params, ITransportSink* sink) override;
    void leave() override;
    int publish(StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile,
                RTCVideoStreamMode mode) override;
    int unpublish(StreamKind kind, const std::string& sourceId) override;
    int setMuted(StreamKind kind, const std::string& sourceId, bool muted) override;
    int subscribe(uint64_t uid, StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile) override;
    int unsubscribe(uint64_t uid, StreamKind kind, const std::string& sourceId) override;
    SentMedia sendVideo(StreamKind kind, const std::string& sourceId, const VideoFramePtr& frame) override;
    SentMedia sendAudio(const AudioFramePtr& frame) override;
    uint32_t availableSendBandwidth() const override;
    uint32_t availableReceiveBandwidth() const override;
    void addresses(std::string& activeLocal, std::string& localCandidate, std::string& remote) const override;

    // Counters for statistics and tests.
    uint32_t roundTripMs() const override { return m_rttMs.load(); }
    uint32_t streamLost(uint64_t uid, StreamKind kind, const std::string& sourceId) const override;
    uint64_t relayDropped() const { return m_relayDropped.load(); }  // media the relay dropped for us
    uint64_t sendDropped() const { return m_sendDropped.load(); }    // media we dropped before sending
    // Received video frames dropped before decoding: refused for their size, or of a stream behind its decoding.
    uint64_t videoDropped() const { return m_videoDropped.load(); }
    uint64_t bytesSent() const { return m_bytesSent.load(); }
    uint64_t bytesReceived() const { return m_bytesReceived.load(); }
    uint64_t videoFramesEncoded() const { return m_videoFramesEncoded.load(); }
    // Frames of cameras' small simulcast layers encoded (sent only while a subscriber wants them).
    uint64_t smallLayerFramesEncoded() const { return m_smallLayerFramesEncoded.load(); }

    // "host:port" or "tcp://host:port"; false when unusable.
    static bool parseAddress(const std::string& uri, std::string& host, uint16_t& port);

    struct Impl;

private:
    std::shared_ptr<Impl> _impl() const {
        std::lock_guard<std::mutex> lock(m_implMutex);
        return m_impl;
    }
    mutable std::mutex m_implMutex;
    std::shared_ptr<Impl> m_impl;
    NetworkTransportOptions m_options;
    std::atomic<uint32_t> m_rttMs{0};
    std::atomic<uint64_t> m_relayDropped{0};
    std::atomic<uint64_t> m_sendDropped{0};
    std::atomic<uint64_t> m_videoDropped{0};
    std::atomic<uint64_t> m_bytesSent{0};
    std::atomic<uint64_t> m_bytesReceived{0};
    std::atomic<uint64_t> m_videoFramesEncoded{0};
    std::atomic<uint64_t> m_smallLayerFramesEncoded{0};
};

// The factory giving network transports (set it with setTransportFactory).
ITransportFactory* getNetworkTransportFactoryImpl();

}  // namespace ovrtc::detail
