// The engine object behind IMirova.
//
// Threads: API calls run on the caller's thread under m_mutex. Sink and statistics callbacks run on the
// engine's event thread; frames reach renders on its render thread. Capture devices and the transport
// call in from their own threads and only queue work. Lock order: m_mutex may be held while calling the
// transport or adding a device consumer, never while removing one (removal waits for a running
// consumer call, which may itself wait for m_mutex).
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AudioMixer.h"
#include "Capturer.h"
#include "Internal.h"
#include "../devices/SyntheticDevices.h"
#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "rtutil/RtThread.h"

namespace ovrtc::detail {

// A registration with a frame producer (camera, microphone or capturer), released outside m_mutex.
struct Tap {
    std::shared_ptr<Camera> camera;
    std::shared_ptr<Microphone> mic;
    std::shared_ptr<Capturer::Consumers> capturer;
    uint64_t token = 0;
    Tap() = default;
    Tap(Tap&& o) noexcept { *this = std::move(o); }
    Tap& operator=(Tap&& o) noexcept {
        camera = std::move(o.camera);
        mic = std::move(o.mic);
        capturer = std::move(o.capturer);
        token = o.token;
        o.token = 0;
        return *this;
    }
    bool active() const { return token != 0; }
    void release();
};

class MirovaEngine final : public IMirova, public ITransportSink {
public:
    MirovaEngine();
    ~MirovaEngine() override;
    bool start();
    void shutdown();
    static MirovaEngine* live(IMirova* e);

    // IMirova
    int initialize(const MirovaConfig* config, IMirovaSink* sink) override;
    int setMediaStatsObserver(IMirovaMediaStatsObserver* observer) override;
    int joinRoom(uint64_t roomId, const char* roomName, uint64_t uid, const char* userDisplayName,
                 bool onlyTwoParticipants) override;
    int leaveRoom() override;
    int setAudioMode(RTCAudioMode mode) override;
    int enableLocalAudio(bool enable) override;
    int startAudio() override;
    int stopAudio() override;
    int muteAudio() override;
    int unmuteAudio() override;
    int startVideo(IRTCRender* render, RTCVideoProfileType profile, const char* sourceId,
                   RTCVideoStreamMode mode) override;
    int stopVideo(const char* sourceId) override;
    int muteVideo(const char* sourceId) override;
    int unmuteVideo(const char* sourceId) override;
    int subscribeAudio(uint64_t uid) override;
    int unsubscribeAudio(uint64_t uid) override;
    int subscribeVideo(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile, const char* sourceId) override;
    int unsubscribeVideo(uint64_t uid, const char* sourceId) override;
    int startScreenShare(IRTCCapturer* capturer, RTCVideoProfileType profile, RTCVideoStreamMode mode) override;
    int stopScreenShare() override;
    int subscribeScreenShare(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile) override;
    int unsubscribeScreenShare(uint64_t uid) override;
    IAudioDeviceManager* getAudioDeviceManager() override;
    IVideoDeviceManager* getVideoDeviceManager() override;
    int setOption(MirovaOptionType type, const void* value, unsigned size) override;
    // For testctl::optionsHeld.
    void readOptions(testctl::OptionsHeld& out);
    int startAudioDump(const char* filePath, int64_t maxDurationMs) override;
    int stopAudioDump() override;
    int setLocalAudioExternalRender(IRTCRender* render) override;
    int setRemoteAudioExternalRender(uint64_t uid, IRTCRender* render) override;
    int setLocalVideoExternalRender(IRTCRender* render, const char* sourceId) override;
    int setRemoteVideoExternalRender(uint64_t uid, IRTCRender* render, const char* sourceId) override;
    int setLoopbackMode(int enable, int mode) override;

    // ITransportSink (any thread; queue work only)
    void onTransportJoined(int result) override;
    void onTransportPeerJoined(uint64_t uid, const std::string& name) override;
    void onTransportPeerLeft(uint64_t uid, RTCUserLeaveCause cause) override;
    void onTransportStreamStarted(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                  RTCVideoProfileType profile) override;
    void onTransportStreamProfile(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                  RTCVideoProfileType profile) override;
    void onTransportStreamStopped(uint64_t uid, StreamKind kind, const std::string& sourceId) override;
    void onTransportStreamMuted(uint64_t uid, StreamKind kind, const std::string& sourceId, bool muted) override;
    void onTransportVideo(uint64_t uid, StreamKind kind, const std::string& sourceId,
                          const VideoFramePtr& frame) override;
    void onTransportAudio(uint64_t uid, const AudioFramePtr& frame) override;
    void onTransportConnection(uint64_t uid, bool screenShare, ConnectionState state, int reason) override;
    void onTransportDisconnected(int reason) override;

    // Testing hooks
    bool testConnection(uint64_t uid, bool screenShare, ConnectionState state, int reason);
    bool testDisconnect(int reason);

private:
    // Fills the proxy of a join from kMirovaOptionProxy; false when its address is unusable.
    bool proxyForJoin(TransportJoinParams& p) const;
    class AudioDevices;
    class VideoDevices;
    friend class AudioDevices;
    friend class VideoDevices;

    enum class RoomState { Idle, Joining, Joined, Disconnected };
    enum class RenderKind { LocalVideo, Preview, RemoteVideo, RemoteScreen, LocalAudio, RemoteAudio };

    struct Counters {
        uint64_t bytes = 0;
        uint64_t packets = 0;
        uint64_t frames = 0;
        uint32_t framesInPeriod = 0;
        uint64_t bytesAtPeriodStart = 0;
        int width = 0;
        int height = 0;
        // A frame received (its decoded size) or, with addSent() after the send, a frame sent.
        void add(size_t size, int w, int h) {
            bytes += size;
            packets += (size + 1199) / 1200;
            addFrame(w, h);
        }
        void addFrame(int w, int h) {
            ++frames;
            ++framesInPeriod;
            width = w;
            height = h;
        }
        // What the transport put on the wire for a sent frame: encoded bytes and media packets, never the raw
        // picture (a camera's raw frames would read as hundreds of megabits).
        void addSent(const SentMedia& sent) {
            bytes += sent.bytes;
            packets += sent.packets;
        }
    };
    struct Binding {
        std::string cameraId;
        IRTCCapturer* capturer = nullptr;
        std::shared_ptr<Capturer::Consumers> consumers;
    };
    struct LocalVideo {
        RTCVideoProfileType profile;
        RTCVideoStreamMode mode;
        RenderCorePtr render;
        bool muted = false;
        bool sendEnabled = false;
        Tap tap;
        Counters counters;
    };
    struct Preview {
        RenderCorePtr render;
        RTCVideoProfileType profile;
        Tap tap;
    };
    struct Peer {
        std::string name;
    };
    struct VideoSub {
        RenderCorePtr render;
        RTCVideoProfileType profile;
        bool firstReceived = false;
        Counters counters;
    };
    struct AudioSub {
        bool firstReceived = false;
        Counters counters;
        int16_t peakInPeriod = 0;
    };
    struct Share {
        IRTCCapturer* capturer = nullptr;
        RTCVideoProfileType profile;
        bool sendEnabled = false;
        Tap tap;
        Counters counters;
    };

    // Posting
    void _post(std::function<void()> fn);
    void _postRoom(std::function<void()> fn);  // dropped when the room changed meanwhile
    void _emit(std::function<void(IMirovaSink*)> fn);
    void _observe(std::function<void(IMirovaMediaStatsObserver*)> fn);
    void _queueVideo(RenderKind kind, uint64_t uid, const std::string& key, const VideoFramePtr& frame,
                     uint64_t gen);
    void _queueAudio(RenderKind kind, uint64_t uid, const AudioFramePtr& frame);
    void _deliverVideo(RenderKind kind, uint64_t uid, const std::string& key, const VideoFramePtr& frame,
                       uint64_t gen);
    void _deliverAudio(RenderKind kind, uint64_t uid, const AudioFramePtr& frame);

    // Producers
    Tap _tapSource(const std::string& sourceId, RTCVideoProfileType profile);  // under m_mutex
    Tap _tapMicIfNeeded();                                                     // under m_mutex
    void _onLocalFrame(const std::string& sourceId, const VideoFramePtr& frame);
    void _onPreviewFrame(const std::string& deviceId, const VideoFramePtr& frame);
    void _onShareFrame(const VideoFramePtr& frame);
    void _onMicFrame(const AudioFramePtr& frame);
    void _onDeviceEvent(const DeviceEvent& ev);
    std::shared_ptr<Microphone> _currentMic();   // under m_mutex
    std::shared_ptr<Speaker> _currentSpeaker();  // under m_mutex

    // Room
    bool _live() const { return m_transport && m_state == RoomState::Joined; }  // under m_mutex
    void _onJoined(uint64_t gen, int result);
    void _clearRoom(std::vector<Tap>& taps);  // under m_mutex
    void _connectionUp(uint64_t uid, bool screenShare);    // under m_mutex, emits when first
    void _connectionDown(uint64_t uid, bool screenShare);  // under m_mutex, emits when last
    void _onStatsTimer();
    void _scheduleStats();
    void _onMixTimer();  // render thread: plays the mix of the remote participants
    void _startMix();    // render thread: remote audio arrived, the playout timer runs while there is some

    // Threads
    CRtThread* m_eventThread = nullptr;
    CRtThread* m_renderThread = nullptr;
    CRtTimerWrapper m_statsTimer;  // event thread only
    // Remote audio for the speaker, render thread only: 48 kHz mono, up to 200 ms waiting per participant.
    AudioMixer m_mixer{48000, 1, 200};
    CRtTimerWrapper m_mixTimer;
    uint64_t m_mixOriginNs = 0;  // playout clock: samples owed since then
    uint64_t m_mixPlayed = 0;    // samples per channel played since m_mixOriginNs
    uint64_t m_mixGen = 0;       // room the queues belong to
    int m_mixIdleTicks = 0;      // playout periods in a row with nothing to play
    bool m_mixClosed = false;    // shut down: the timer starts no more
    uint64_t m_lastStatsTick = 0;  // event thread only
    uint64_t m_cpuTotal = 0, m_cpuIdle = 0;  // event thread only
    std::atomic<int> m_pendingVideo{0};
    std::atomic<uint64_t> m_droppedVideo{0};
    std::atomic<uint64_t> m_roomGen{1};
    uint64_t m_deviceListener = 0;

    std::recursive_mutex m_observerMutex;
    IMirovaMediaStatsObserver* m_observer = nullptr;  // under m_observerMutex

    std::mutex m_mutex;
    bool m_initialized = false;
    std::atomic<IMirovaSink*> m_sink{nullptr};  // set once by initialize, read on the event thread
    MirovaConfig m_config{};
    std::unique_ptr<AudioDevices> m_audioDevices;
    std::unique_ptr<VideoDevices> m_videoDevices;

    // options
    std::string m_serverUri;
    std::string m_mediaTicket;  // option kMirovaOptionMediaTicket; never logged
    int32_t m_echoCancellation = 0;
    uint8_t m_hwVideo[16] = {};
    uint8_t m_simulcast = 0, m_transcoding = 0;
    std::vector<uint8_t> m_proxy;
    std::string m_clusterArea;
    int32_t m_refine[2] = {0, 0};
    uint32_t m_statsIntervalMs = 1000;
    RTCAudioMode m_audioMode = kAudioModeDefault;
    bool m_loopback = false;

    // room
    RoomState m_state = RoomState::Idle;
    uint64_t m_roomId = 0;
    std::string m_roomName;
    uint64_t m_uid = 0;
    std::string m_displayName;
    std::shared_ptr<ITransport> m_transport;
    std::map<uint64_t, Peer> m_peers;
    std::set<std::pair<uint64_t, bool>> m_connections;

    // devices selected by this engine
    std::string m_recordDevice, m_playoutDevice;
    std::map<std::string, Binding> m_bindings;  // source id -> camera or capturer
    std::map<std::string, Preview> m_previews;  // camera id -> preview

    // local media
    bool m_localAudioEnabled = true;
    bool m_audioStarted = false;
    bool m_audioMuted = false;
    bool m_audioSendEnabled = false;
    Tap m_micTap;
    Counters m_audioCounters;
    int16_t m_micPeakInPeriod = 0;
    std::map<std::string, LocalVideo> m_localVideos;
    std::unique_ptr<Share> m_share;

    // remote media
    std::map<std::pair<uint64_t, std::string>, VideoSub> m_videoSubs;
    std::map<uint64_t, VideoSub> m_screenSubs;
    std::map<uint64_t, AudioSub> m_audioSubs;

    // extra renders
    std::vector<RenderCorePtr> m_localAudioExtras;
    std::map<uint64_t, std::vector<RenderCorePtr>> m_remoteAudioExtras;
    std::map<std::string, std::vector<RenderCorePtr>> m_localVideoExtras;
    std::map<std::pair<uint64_t, std::string>, std::vector<RenderCorePtr>> m_remoteVideoExtras;

    // audio dump
    std::mutex m_dumpMutex;
    FILE* m_dumpFile = nullptr;
    uint64_t m_dumpBytesLeft = 0;  // 0: no limit
};

}  // namespace ovrtc::detail
