// The engine's connection to the media servers: owns the media engine object, joins and leaves the media
// room, publishes and subscribes audio and video, receives the media engine's events and statistics, and
// keeps every publication, subscription, canvas, snapshot and audio recording so that one step releases
// them all.
//
// Every public operation runs on the engine thread. Media-engine callbacks arrive on the media engine's
// threads and are re-posted to the engine thread, each holding a reference on the connection; render
// sinks run on render threads (see VideoRenderSink.h).
//
// The owner keeps one reference for itself and calls uninit() before it drops that reference, so that no
// media-engine callback can take a new reference on a connection that is already going.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/VideoRenderSink.h"
#include "ovrtc/Mirova.h"
#include "rtutil/RtReferenceControl.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/TyxStats.h"
#include "tyx/TyxTypes.h"

#include "devices/TyxCanvasInfo.h"
#include "signal/SignalServerConn.h"

namespace tyx {

class TyxAudioRecord;
class CMediaServerConn;

// One enabled video: the list handed to the default recording and live layouts.
struct VideoItem {
    VideoItem() = default;
    VideoItem(uint32_t uid_, const char* sourceId_, TyxVideoProfileType profile_)
        : uid(uid_), sourceId(sourceId_ ? sourceId_ : ""), profile(profile_) {}
    uint32_t uid = 0;
    std::string sourceId;
    TyxVideoProfileType profile = kVideoProfileMinimum;
};

// Latest video send statistics of one published source.
struct SendVideoSummary {
    uint32_t tick = 0;
    uint32_t uid = 0;
    int64_t bytesSent = 0;
    int32_t packetsSent = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisReceived = 0;
};

// Latest video receive statistics of one subscription.
struct RecvVideoSummary {
    uint32_t tick = 0;
    uint32_t uid = 0;
    int64_t bytesReceived = 0;
    int32_t packetsReceived = 0;
    int32_t packetsLost = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t plisSent = 0;
};

// One published local video source.
struct SendVideoInfo {
    SendVideoInfo(uint32_t uid_, const char* sourceId_, TyxVideoProfileType profile_, TyxVideoStreamMode mode_)
        : profile(profile_), uid(uid_), sourceId(sourceId_ ? sourceId_ : ""), mode(mode_) {}
    TyxVideoProfileType profile;
    uint32_t uid;
    std::string sourceId;
    bool sendEnabled = false;
    TyxVideoStreamMode mode;
    uint32_t uploadTick = 0;
    TyxEngineVideoSendStats uploaded;
    SendVideoSummary latest;
    ovrtc::IRTCRender* render = nullptr;        // owned
    CVideoRenderSink* renderSink = nullptr;     // owned
};

// One subscribed remote video source.
struct RecvVideoInfo {
    RecvVideoInfo(uint32_t uid_, const char* sourceId_, ovrtc::IRTCRender* render_, CVideoRenderSink* sink_,
                  TyxVideoProfileType profile_)
        : uid(uid_), sourceId(sourceId_ ? sourceId_ : ""), profile(profile_), render(render_), renderSink(sink_) {}
    uint32_t uid;
    std::string sourceId;
    TyxVideoProfileType profile;
    uint32_t subscribeTick = 0;
    ovrtc::IRTCRender* render;      // owned
    CVideoRenderSink* renderSink;   // owned
    uint32_t uploadTick = 0;
    TyxEngineVideoRecvStats uploaded;
    RecvVideoSummary latest;
    uint32_t recvBits = 0;
    uint32_t targetReceiveBandwidth = 0;
    uint32_t availableReceiveBandwidth = 0;
};

// A remote user whose audio started.
struct RemoteAudio {
    uint32_t uploadTick = 0;
    TyxEngineAudioRecvStats uploaded;
    int16_t uploadLevel = 0;  // highest output level since the last upload
    bool subscribed = false;
    TyxEngineAudioRecvStats previous;
    TyxEngineAudioRecvStats latest;
    uint32_t latestTick = 0;
};

// ----- network quality ------------------------------------------------------------------------------
// Pure computations over the connection's bookkeeping; each quality runs from 0 (worst) to 5 (best), and
// 5 is also the value when there is nothing to judge.

// Per-interval uploads to the server log: a counter's change over `ms` milliseconds per second, rounded,
// and a byte count's change as whole kilobits per second.
int64_t TyxRatePerSecond(int64_t current, int64_t last, uint32_t ms);
int64_t TyxKbitsPerSecond(int64_t bytes, int64_t lastBytes, uint32_t ms);

// Quality of a bit rate against its target (both in bits per second).
uint32_t TyxCalcQuality(uint32_t actual, uint32_t target);
// Quality from the share of lost (or concealed) units among good + lost.
uint32_t TyxCalcQualityByPacketLost(uint32_t good, uint32_t lost);
// sum / count rounded to the nearest integer, halves up; 5 when count is 0.
uint32_t TyxMeanQuality(uint32_t sum, uint32_t count);
// Target receive bit rate of a subscription: by its latest width, or by the lower of the sender's published
// profile and the subscribed profile when the sender's video is known.
uint32_t TyxTargetReceiveBitrate(const RecvVideoInfo& info, const std::vector<VideoItem>& remoteVideos);
// Send quality of the local user. `sharing` and `shareQuality` are the screen share's answer.
uint32_t TyxCalcSendQuality(bool audioStarted, const std::vector<SendVideoInfo>& sendVideos, bool publishWarmup,
                            const TyxEngineVideoSendBweStats& bweLatest, const TyxEngineAudioSendStats& audioPrevious,
                            const TyxEngineAudioSendStats& audioLatest, bool sharing, uint32_t shareQuality);
// Receive quality of the remote audio subscriptions alone.
uint32_t TyxCalcAudioRecvQuality(const std::map<uint32_t, RemoteAudio>& remoteAudios);
// Receive quality of every subscription; refreshes each judged subscription's targetReceiveBandwidth.
// `shareCount` and `shareQualitySum` are the screen share's answer; `now` is GetTickCountEx().
uint32_t TyxCalcRecvQuality(std::vector<RecvVideoInfo>& recvVideos, const std::vector<VideoItem>& remoteVideos,
                            const std::map<uint32_t, RemoteAudio>& remoteAudios, uint32_t shareCount,
                            uint32_t shareQualitySum, uint32_t now);

// Orders (uid, level) pairs by level, highest first.
struct CmpByValue {
    bool operator()(const std::pair<uint32_t, int16_t>& a, const std::pair<uint32_t, int16_t>& b) const {
        return a.second > b.second;
    }
};
// The active speakers: the users of both maps merged (the higher level per user), highest level first, at
// most three.
std::vector<uint32_t> TyxActiveSpeakers(const std::map<uint32_t, int16_t>& last,
                                        const std::map<uint32_t, int16_t>& current);

// Lost media connections of one user.
struct PeerConnectionState {
    bool mediaLost = false;
    bool screenShareLost = false;
};

// One pending snapshot.
struct SnapshotInfo {
    uint32_t uid = 0;
    std::string sourceId;
    ovrtc::IRTCRender* render = nullptr;               // owned
    CVideoCaptureRenderSink* renderSink = nullptr;     // owned
};

// One running audio recording.
struct AudioInfo {
    uint32_t uid = 0;
    std::string filePath;
    ovrtc::IRTCRender* render = nullptr;    // owned
    CAudioRenderSink* renderSink = nullptr; // owned
    TyxAudioRecord* record = nullptr;       // owned
};

// A media event of one user held back until the roster announces the user: the bound handler with copies
// of its arguments and one reference on the connection.
class CRtcPduEvent {
public:
    CRtcPduEvent(CMediaServerConn* conn, std::function<void()> handler);
    ~CRtcPduEvent();
    void fire();
    uint64_t sequence = 0;  // arrival order across users

private:
    std::function<void()> m_handler;
    CRtAutoPtr<CMediaServerConn> m_keep;
};

// The media-engine configuration record handed to initialize.
using MirovaConfigRecord = ovrtc::MirovaConfig;

// Bounds of the per-user event cache: the oldest event goes when either is reached.
constexpr size_t kRtcPduCacheMaxPerUser = 256;
constexpr size_t kRtcPduCacheMaxTotal = 4096;

class CMediaServerConn : public ovrtc::IMirovaSink,
                         public ovrtc::IMirovaMediaStatsObserver,
                         public sigslot::has_slots<sigslot::multi_threaded_local>,
                         public CRtReferenceControlT<CRtMutexThread>,
                         public IRtTimerHandler,
                         public ITyxRenderSink {
public:
    template <class... A>
    using Signal = sigslot::signal_with_thread_policy<sigslot::single_threaded, A...>;

    Signal<uint32_t, int> m_sigJoinRoom;
    Signal<int, int64_t> m_sigDisconnect;
    Signal<> m_sigPreLeaveRoom;
    Signal<const char*, TyxAudioDeviceType, TyxAudioDeviceState> m_sigAudioDeviceStateChange;
    Signal<const char*, TyxVideoDeviceType, TyxVideoDeviceState> m_sigVideoDeviceStateChange;
    Signal<> m_sigVideoListChange;
    Signal<uint64_t, ovrtc::RTCVideoProfileType> m_sigUserScreenShareStart;
    Signal<uint64_t, ovrtc::RTCVideoProfileType> m_sigUserScreenShareProfileUpdate;
    Signal<uint64_t, bool> m_sigUserScreenShareStop;
    Signal<TyxEngineVideoSendStats&> m_sigScreenShareSendStats;
    Signal<TyxEngineVideoRecvStats&> m_sigScreenShareRecvStats;
    Signal<TyxEngineVideoSendBweStats&> m_sigScreenShareSendBweStats;
    Signal<TyxEngineVideoRecvBweStats&> m_sigScreenShareRecvBweStats;
    Signal<bool&, uint32_t&> m_sigCalcSendQuality;
    Signal<uint32_t&, uint32_t&> m_sigCalcRecvQuality;

    CMediaServerConn();

    // ----- media engine events (media engine threads) -----
    void onJoinRoom(uint64_t uid, int result) override;
    void onLeaveRoom(int result) override;
    void onUserJoin(uint64_t uid, const char* name) override;
    void onUserLeave(uint64_t uid, ovrtc::RTCUserLeaveCause cause) override;
    void onUserAudioStart(uint64_t uid) override;
    void onUserAudioStop(uint64_t uid) override;
    void onUserVideoStart(uint64_t uid, const char* sourceId, ovrtc::RTCVideoProfileType profile) override;
    void onUserVideoProfileUpdate(uint64_t uid, const char* sourceId, ovrtc::RTCVideoProfileType profile) override;
    void onUserVideoStop(uint64_t uid, const char* sourceId) override;
    void onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType profile) override;
    void onUserScreenShareProfileUpdate(uint64_t uid, ovrtc::RTCVideoProfileType profile) override;
    void onUserScreenShareStop(uint64_t uid) override;
    void onUserAudioMute(uint64_t uid) override;
    void onUserAudioUnmute(uint64_t uid) override;
    void onUserVideoMute(uint64_t uid, const char* sourceId) override;
    void onUserVideoUnmute(uint64_t uid, const char* sourceId) override;
    void onAudioDeviceStateChange(const char* deviceId, ovrtc::RTCAudioDeviceType type,
                                  ovrtc::RTCAudioDeviceState state) override;
    void onVideoDeviceStateChange(const char* deviceId, ovrtc::RTCVideoDeviceType type,
                                  ovrtc::RTCVideoDeviceState state) override;
    void onDisconnect(int reason) override;
    void onMediaConnectionCreated(uint64_t uid, bool screenShare) override;
    void onMediaConnectionConnected(uint64_t uid, bool screenShare) override;
    void onMediaConnectionDisconnected(uint64_t uid, int reason, bool screenShare) override;
    void onMediaConnectionDestroyed(uint64_t uid, bool screenShare) override;
    void onFirstAudioDataReceived(uint64_t uid) override;
    void onFirstVideoDataReceived(uint64_t uid, const char* sourceId) override;

    // ----- quality timer (engine thread) -----
    void OnTimeout(const CRtTimeValue& now, void* argument) override;

    // ----- statistics (media engine threads) -----
    int onAudioSendStats(ovrtc::MirovaAudioSendStats& stats) override;
    int onAudioRecvStats(ovrtc::MirovaAudioRecvStats& stats) override;
    int onVideoSendStats(ovrtc::MirovaVideoSendStats& stats) override;
    int onVideoRecvStats(ovrtc::MirovaVideoRecvStats& stats) override;
    int onVideoSendBweStats(ovrtc::MirovaVideoSendBweStats& stats) override;
    int onVideoRecvBweStats(ovrtc::MirovaVideoRecvBweStats& stats) override;
    int onScreenShareSendStats(ovrtc::MirovaVideoSendStats& stats) override;
    int onScreenShareRecvStats(ovrtc::MirovaVideoRecvStats& stats) override;
    int onScreenShareSendBweStats(ovrtc::MirovaVideoSendBweStats& stats) override;
    int onScreenShareRecvBweStats(ovrtc::MirovaVideoRecvBweStats& stats) override;
    int onSystemStats(ovrtc::MirovaSystemStats& stats) override;
    int onAudioSendEnable(bool enable) override;
    int onVideoSendEnable(const char* sourceId, bool enable) override;
    int onScreenShareSendEnable(bool enable) override;
    int onMediaNetworkStats(ovrtc::MirovaNetworkStats& stats) override;
    int onScreenShareNetworkStats(ovrtc::MirovaNetworkStats& stats) override;

    // ----- every frame of a video render sink (render threads) -----
    int onRenderData(uint32_t uid, const char* sourceId, void* data, int length,
                     ovrtc::RTCMediaFormat& format) override;

    // ----- configuration -----
    int init(const char* appKey, ITyxEngineEvHandler* handler, CRtThread* engineThread,
             IUSersManager* usersManager, bool unused = false);
    int uninit();
    int setMediaExEvHandler(ITyxMediaExEvHandler* handler);
    int setStatsObserver(ITyxEngineMediaStatsObserver* observer);

    // ----- the media room -----
    int joinRoom(const char* serverUri, uint64_t roomId, const char* roomName, uint64_t uid,
                 const char* userDisplayName, bool onlyTwoParticipants);
    int leaveRoom();
    int rejoinRoom();
    // The room join's media ticket, handed to the media engine with every joinRoom (and rejoinRoom).
    void setMediaTicket(const std::string& ticket) { m_mediaTicket = ticket; }
    void setHeartbeartPause();
    void setHeartbeartResume(const std::vector<uint32_t>& users);

    // ----- local audio -----
    int setAudioMode(TyxAudioMode mode);
    int enableLocalAudio(bool enable);
    int startAudio();
    int stopAudio();
    int muteAudio();
    int unmuteAudio();

    // ----- local video -----
    int startVideo(TyxVideoProfileType profile, const char* sourceId, TyxVideoStreamMode mode);
    int stopVideo(const char* sourceId);
    int muteVideo(const char* sourceId);
    int unmuteVideo(const char* sourceId);

    // ----- remote media -----
    int subscribeAudio(uint64_t uid);
    int unsubscribeAudio(uint64_t uid);
    int subscribeVideo(uint64_t uid, TyxVideoProfileType profile, const char* sourceId);
    int unsubscribeVideo(uint64_t uid, const char* sourceId);

    // ----- pass-through -----
    int setOption(ovrtc::MirovaOptionType type, const void* value, unsigned size);
    int startAudioDump(const char* filePath, int64_t value);
    int stopAudioDump();
    ovrtc::IMirova* getMirova() const { return m_mirova; }
    ovrtc::IAudioDeviceManager* getRtcAudioDeviceManager();
    ovrtc::IVideoDeviceManager* getRtcVideoDeviceManager();
    void getEnabledVideoUsers(std::vector<VideoItem>& items);
    static uint32_t _getTargetBitrate(uint32_t width, uint32_t height);
    static uint32_t _getTargetBitrate(TyxVideoProfileType profile);

    // ----- canvases, snapshots, recordings, raw media -----
    int addOrUpdateVideoCanvas(void* view, uint32_t uid, TyxVideoRenderMode mode, const char* bkColor,
                               const char* sourceId);
    int removeVideoCanvas(void* view);
    void SetVideoRenderHw(bool hw);
    int snapshot(uint32_t uid, const char* sourceId);
    int startAudioRecording(uint32_t uid, const char* filePath, int unused);
    int stopAudioRecording(uint32_t uid);
    int enableMediaDataCallback(bool enable);

    // ----- slots of render sinks and the data-server roster -----
    void onFirstVideoFrame(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                           TyxVideoRotation rotation);
    void onVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                            TyxVideoRotation rotation);
    void onCaptueVideoFrame(uint32_t uid, const char* sourceId, void* data, int length, TyxVideoFormat& format);
    void onSignalServerUserJoin(uint32_t uid);

    // ----- state, for the engine and for tests -----
    int32_t serverState() const { return m_serverState.load(); }
    bool heartbeatState() const { return m_heartbeatState.load(); }
    uint32_t uid() const { return m_uid; }
    bool audioStarted() const { return m_audioStarted; }
    const std::vector<SendVideoInfo>& sendVideos() const { return m_sendVideos; }
    const std::vector<RecvVideoInfo>& recvVideos() const { return m_recvVideos; }
    const std::vector<VideoItem>& remoteVideos() const { return m_remoteVideos; }
    const std::map<uint32_t, RemoteAudio>& remoteAudios() const { return m_remoteAudios; }
    const std::map<void*, TyxCanvasInfo>& canvases() const { return m_canvases; }
    const std::vector<SnapshotInfo>& snapshots() const { return m_snapshots; }
    const std::vector<AudioInfo>& audioRecords() const { return m_audioRecords; }
    const std::map<uint64_t, PeerConnectionState>& peerConnStates() const { return m_peerConnStates; }
    size_t rtcPduCacheSize();
    uint32_t firstPublishTick() const { return m_firstPublishTick; }
    bool publishWarmup() const { return m_publishWarmup; }

    // ----- internal operations shared by the connection's parts -----
    void _clear();
    void _unsubscribeVideo(uint64_t uid, const char* sourceId, bool unused = false);
    int _resubscribeAudio(uint64_t uid);
    void _unsubscribeAll();
    void _stopAll();
    void _clearRtcRender();
    void _clearCanvas();
    void _addRtcPduCache(uint64_t uid, CRtcPduEvent* event);
    void _clearRtcPduCache();
    void _notifyPeerConnectionStateChg(uint64_t uid, TyxFailoverState state, bool screenShare, bool report);

protected:
    ~CMediaServerConn() override;
    // Deleted as the whole object, not through the counting base.
    void OnReferenceDestory() override { delete this; }

private:
    // Runs fn on the engine thread: at once when already there, else posted with a reference on this object.
    void _post(std::function<void()> fn);
    // The per-user gate: true when the event may be handled now; otherwise it was dropped or cached.
    bool _passGate(uint64_t uid, bool checkRoster, const std::function<void()>& replay);
    void _replayUsers(const std::vector<uint64_t>& users);
    // True in a joined room; otherwise logs the warning under the caller's name (the callers answer 203).
    bool _checkJoined(const char* caller) const;
    void _releaseSendVideo(SendVideoInfo& info);
    bool _releaseRecvVideo(uint64_t uid, const char* sourceId, int& rtcRet);

    // Engine-thread handlers of the media engine events.
    void _onJoinRoom(uint64_t uid, int result);
    void _onLeaveRoom(int result);
    void _onUserLeave(uint64_t uid, ovrtc::RTCUserLeaveCause cause);
    void _onUserAudioStart(uint64_t uid);
    // `gated`: the caller already passed the gate (a leave reporting its streams' stops).
    void _onUserAudioStop(uint64_t uid, bool fromServer, bool gated = false);
    void _onUserVideoStart(uint64_t uid, const std::string& sourceId, ovrtc::RTCVideoProfileType profile);
    void _onUserVideoProfileUpdate(uint64_t uid, const std::string& sourceId, ovrtc::RTCVideoProfileType profile);
    void _onUserVideoStop(uint64_t uid, const std::string& sourceId, bool fromServer, bool gated = false);
    void _onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType profile);
    void _onUserScreenShareProfileUpdate(uint64_t uid, ovrtc::RTCVideoProfileType profile);
    void _onUserScreenShareStop(uint64_t uid, bool fromServer, bool gated = false);
    void _onUserAudioMute(uint64_t uid);
    void _onUserAudioUnmute(uint64_t uid);
    void _onUserVideoMute(uint64_t uid, const std::string& sourceId);
    void _onUserVideoUnmute(uint64_t uid, const std::string& sourceId);
    void _onAudioDeviceStateChange(const std::string& deviceId, ovrtc::RTCAudioDeviceType type,
                                   ovrtc::RTCAudioDeviceState state);
    void _onVideoDeviceStateChange(const std::string& deviceId, ovrtc::RTCVideoDeviceType type,
                                   ovrtc::RTCVideoDeviceState state);
    void _onDisconnect(int reason);
    void _onMediaConnectionConnected(uint64_t uid, bool screenShare);
    void _onMediaConnectionLost(uint64_t uid, int reason, bool screenShare);
    void _onMediaConnectionDestroyed(uint64_t uid, bool screenShare);
    void _onFirstVideoFrame(uint32_t uid, const std::string& sourceId, uint32_t width, uint32_t height,
                            TyxVideoRotation rotation);
    void _onVideoSizeChanged(uint32_t uid, const std::string& sourceId, uint32_t width, uint32_t height,
                             TyxVideoRotation rotation);
    void _onCaptueVideoFrame(uint32_t uid, const std::string& sourceId, std::shared_ptr<std::string> frame,
                             TyxVideoFormat format);

    // Engine-thread handlers of the statistics.
    void _onAudioSendStats(TyxEngineAudioSendStats stats);
    void _onAudioRecvStats(TyxEngineAudioRecvStats stats);
    void _onVideoSendStats(TyxEngineVideoSendStats stats);
    void _onVideoRecvStats(TyxEngineVideoRecvStats stats);
    void _onVideoSendBweStats(TyxEngineVideoSendBweStats stats);
    void _onVideoRecvBweStats(TyxEngineVideoRecvBweStats stats);
    void _onScreenShareVideoSendStats(TyxEngineVideoSendStats stats);
    void _onScreenShareVideoRecvStats(TyxEngineVideoRecvStats stats);
    void _onScreenShareVideoSendBweStats(TyxEngineVideoSendBweStats stats);
    void _onScreenShareVideoRecvBweStats(TyxEngineVideoRecvBweStats stats);
    void _onSystemStats(TyxEngineSystemStats stats);
    void _onAudioSendEnable(bool enable);
    void _onVideoSendEnable(const std::string& sourceId, bool enable);
    void _onMediaNetworkStats(bool screenShare, TyxEngineNetworkStats stats);

    // Network quality of this connection: the computations above over its own bookkeeping, with the
    // screen share asked through m_sigCalcSendQuality / m_sigCalcRecvQuality.
    uint32_t _calcSendQuality();
    uint32_t _calcRecvQuality();
    uint32_t _calcAudioRecvQuality();
    static uint32_t _calcQuality(uint32_t actual, uint32_t target) { return TyxCalcQuality(actual, target); }
    static uint32_t _calcQualityByPacketLost(uint32_t good, uint32_t lost) {
        return TyxCalcQualityByPacketLost(good, lost);
    }

    ovrtc::IMirova* m_mirova = nullptr;
    std::atomic<CRtThread*> m_engineThread{nullptr};
    std::string m_appKey;
    std::string m_serverUri;
    std::string m_mediaTicket;  // never logged
    bool m_renderHw = false;
    ITyxEngineEvHandler* m_evHandler = nullptr;
    std::atomic<ITyxMediaExEvHandler*> m_mediaExEvHandler{nullptr};
    std::atomic<bool> m_mediaDataCallback{false};
    ITyxEngineMediaStatsObserver* m_statsObserver = nullptr;
    IUSersManager* m_usersManager = nullptr;
    std::atomic<bool> m_heartbeatState{false};
    std::recursive_mutex m_rtcPduCacheMutex;
    std::multimap<uint64_t, std::unique_ptr<CRtcPduEvent>> m_rtcPduCache;
    uint64_t m_rtcPduSequence = 0;
    std::atomic<int32_t> m_serverState{0};
    uint64_t m_roomId = 0;
    std::string m_roomName;
    uint32_t m_uid = 0;
    std::string m_userDisplayName;
    bool m_onlyTwoParticipants = false;
    std::vector<VideoItem> m_remoteVideos;
    TyxEngineAudioSendStats m_audioSendPrevious;
    TyxEngineAudioSendStats m_audioSendLatest;
    uint32_t m_audioSendTick = 0;
    std::map<uint32_t, RemoteAudio> m_remoteAudios;
    std::map<uint32_t, int16_t> m_lastSpeakerLevels;
    std::map<uint32_t, int16_t> m_speakerLevels;
    std::vector<RecvVideoInfo> m_recvVideos;
    std::vector<SendVideoInfo> m_sendVideos;
    bool m_audioStarted = false;
    std::vector<SnapshotInfo> m_snapshots;
    std::map<void*, TyxCanvasInfo> m_canvases;
    uint32_t m_bweUploadTick = 0;
    uint32_t m_bweLatestTick = 0;
    TyxEngineVideoSendBweStats m_bwePrevious;
    TyxEngineVideoSendBweStats m_bweLatest;
    uint32_t m_firstPublishTick = 0;
    bool m_publishWarmup = true;
    std::vector<AudioInfo> m_audioRecords;
    std::map<uint64_t, PeerConnectionState> m_peerConnStates;
    // A failover was on when the room went: the next join's first connection ends it.
    bool m_failoverOpen = false;
    TyxEngineNetworkStats m_networkStats;
    MirovaConfigRecord m_config{};
};

}  // namespace tyx
