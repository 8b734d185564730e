// One recording or broadcast in progress: a participant of the room's media relay that subscribes to the
// videos the layout names and to everyone's audio, composes and mixes them (Composer.h), encodes VP8 at the
// canvas's frame rate and 20 ms Opus packets, and hands both to a WebM muxer, with timestamps in
// milliseconds since the session started. Without a muxer (paused) nothing is written and the timestamps go
// on, so a pause leaves a gap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "Composer.h"
#include "WebmMuxer.h"
#include "ovrtc/MirovaTransport.h"

namespace devserver::media {

struct MediaSessionParams {
    std::string relayAddress;  // host:port of the media relay
    uint64_t roomId = 0;
    uint64_t uid = 0;          // the session's own user id at the relay
    std::string ticket;        // its media ticket
    std::string name;
    int width = 640, height = 360, fps = 15;
    uint32_t videoKbps = 1000;
};

class CMediaSession : public ovrtc::ITransportSink {
public:
    explicit CMediaSession(MediaSessionParams params);
    ~CMediaSession() override;
    CMediaSession(const CMediaSession&) = delete;
    CMediaSession& operator=(const CMediaSession&) = delete;

    // Joins the relay and starts encoding. `joined` is called (on a transport thread) with the join's result.
    bool Start(std::function<void(int)> joined, std::string& error);
    void Stop();
    void SetLayout(std::vector<LayoutRegion> regions) { m_composer.SetLayout(std::move(regions)); }
    // Where the encoded media goes from the next packet on; null pauses. The muxer must outlive its use: set
    // another (or null) before destroying it. The first video after a new muxer is a key frame.
    void SetMuxer(CWebmMuxer* muxer);
    uint64_t VideoFramesWritten() const { return m_videoWritten.load(); }

    // ovrtc::ITransportSink
    void onTransportJoined(int result) override;
    void onTransportPeerJoined(uint64_t, const std::string&) override {}
    void onTransportPeerLeft(uint64_t uid, ovrtc::RTCUserLeaveCause) override;
    void onTransportStreamStarted(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId,
                                  ovrtc::RTCVideoProfileType profile) override;
    void onTransportStreamProfile(uint64_t, ovrtc::StreamKind, const std::string&, ovrtc::RTCVideoProfileType) override {}
    void onTransportStreamStopped(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId) override;
    void onTransportStreamMuted(uint64_t, ovrtc::StreamKind, const std::string&, bool) override {}
    void onTransportVideo(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId,
                          const ovrtc::VideoFramePtr& frame) override;
    void onTransportAudio(uint64_t uid, const ovrtc::AudioFramePtr& frame) override;
    void onTransportConnection(uint64_t, bool, ovrtc::ConnectionState, int) override {}
    void onTransportDisconnected(int reason) override;

private:
    using Stream = std::tuple<uint64_t, int, std::string>;  // uid, kind, source
    void _run();
    void _subscriptions();

    MediaSessionParams m_params;
    CComposer m_composer;
    std::unique_ptr<ovrtc::ITransport> m_transport;
    std::function<void(int)> m_joined;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    CWebmMuxer* m_muxer = nullptr;
    bool m_needKey = true;
    std::map<Stream, ovrtc::RTCVideoProfileType> m_streams;  // published in the room
    std::set<Stream> m_subscribed;
    std::atomic<uint64_t> m_videoWritten{0};
};

}  // namespace devserver::media
