// The screen-share module of the collaboration engine: the own share (screen capture or an external
// capturer, published through the media engine and announced under "/as"), the shares of others (paired from
// the media engine's stream events and the "/as" resources, subscribed and rendered into canvases), the
// remote-control signalling, and the share's statistics and quality. Annotation on shared screens is answered
// by the engine's `CShareAnnotation`, given at construction (see its header).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/TyxVideoExtCapturer.h"
#include "media/VideoRenderSink.h"
#include "oxem/oxem.h"
#include "ovrtc/Mirova.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/TyxStats.h"
#include "tyx/TyxTypes.h"

namespace tyx {

class CShareAnnotation;

// Quality (0 worst .. 5 best) of a bit rate `v` against the share's target `t`, both in bits per second.
uint32_t ScreenShareQuality(uint32_t v, uint32_t t);

class CScreenShareImpl : public ITyxScreenShare,
                         public CTyxVideoExtCapurerSink,
                         public sigslot::has_slots<sigslot::multi_threaded_local>,
                         public ITyxRenderSink {
public:
    // The own share's stream or one subscription.
    struct StreamInfo {
        uint32_t uid = 0;  // 0: free
        int32_t profile = kVideoProfileHD1080P;
        uint32_t startTick = 0;
        ovrtc::IRTCRender* render = nullptr;  // owned
        CVideoRenderSink* renderSink = nullptr;  // owned
        // Receive statistics of a subscription.
        uint32_t lastUploadTick = 0;
        TyxEngineVideoRecvStats lastUpload{};
        int64_t latestBytes = 0;
        int32_t latestWidth = 0;
        int32_t latestFramerate = 0;
        uint32_t measuredBitrate = 0;
        uint32_t targetBitrate = 0;
        uint32_t availableBandwidth = 0;
        bool qualityFlag = false;

        // Frees the render and the sink and zeroes the record.
        void clear();
    };

    struct ScreenShareInfo {
        uint32_t uid = 0;
        uint64_t startTime = 0;
        uint64_t shareId = 0;
        int32_t profile = kVideoProfileHD1080P;
        uint32_t width = 1920;
        uint32_t height = 1080;
    };

    struct _CanvasInfo {
        uint32_t uid = 0;
        TyxVideoRenderMode mode = kVideoRenderModeFit;
        std::string bkColor;
        ITyxVideoRender* render = nullptr;  // owned
    };

    struct SendVideoInfo {
        uint32_t lastUploadTick = 0;
        TyxEngineVideoSendStats lastUpload{};
        TyxEngineVideoSendBweStats bwe{};
    };

    // `annotation` (not owned, may be null: the annotation operations then answer 5) answers the annotation
    // canvases and reports the start and end of annotations; it must outlive this object.
    CScreenShareImpl(ovrtc::IMirova* engine, TyxVideoProfileType maxProfile,
                     CShareAnnotation* annotation = nullptr);
    ~CScreenShareImpl() override;

    // ----- ITyxScreenShare -----
    int setEventHandler(ITyxScreenShareEvHandler* handler) override;
    int setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) override;
    int startScreenShare(unsigned frameRate, const TyxRect* rect, TyxVideoProfileType profile,
                         TyxVideoStreamMode mode) override;
    int startScreenShareByScreenRect(const TyxRect* rect, unsigned frameRate, TyxVideoProfileType profile,
                                     TyxVideoStreamMode mode) override;
    int startScreenShareByCanvas(void* canvas, unsigned frameRate, TyxVideoProfileType profile,
                                 TyxVideoStreamMode mode) override;
    int stopScreenShare() override;
    int setExcludeShareFilter(int count, void** windows) override;
    int updateScreenShareRect(const TyxRect* rect) override;
    int enableSpeakerCapture(bool enable) override;
    int startWindowShare(void* window) override;
    int stopWindowShare(void* window) override;
    int addOrUpdateCanvas(void* view, unsigned uid, TyxVideoRenderMode mode, const char* bkColor) override;
    int removeCanvas(void* view) override;
    int setScreenShareCanvasRect(void* view, TyxRect rect) override;
    int setScreenShareCanvasViewOrgin(void* view, PointTrack point) override;
    int subscribeScreenShare(unsigned uid, TyxVideoProfileType profile) override;
    int unsubscribeScreenShare(unsigned uid) override;
    int addAnnotationCanvas(void* view, unsigned long long antId) override;
    int removeAnnotationCanvas(void* view) override;
    int setCanvasRect(void* view, TyxRect rect) override;
    int setCanvasViewOrgin(void* view, PointTrack point) override;
    int startAnnotation(unsigned long long* antId) override;
    int stopAnnotation(unsigned long long antId) override;
    int getAnnotation(void* view, ITyxAnnotation** out) override;
    int startScreenControl(unsigned uid) override;
    int stopScreenControl(unsigned uid) override;
    int enableMediaDataCallback(bool enable) override;
    ITyxVideoExtCapturer* createVideoExternalCapturer() override;
    int destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) override;
    int setDevice(ITyxVideoExtCapturer* capturer) override;

    // ----- ITyxRenderSink: every frame of the own share and of subscriptions -----
    int onRenderData(uint32_t uid, const char* sourceId, void* data, int length,
                     ovrtc::RTCMediaFormat& format) override;
    // ----- CTyxVideoExtCapurerSink -----
    void onVideoExternalFormatChange(int width, int height, int format) override;

    // ----- the engine core -----
    void init(CRtThread* engineThread);
    void setUseSimulcast(bool use) { m_useSimulcast = use; }
    // The data server's conference is joined: "/as" is read from its first tree snapshot on, before the
    // room join completes (the snapshot holds the shares already running).
    void onConferenceJoin(uint64_t confId);
    void onRoomJoin(uint64_t confId, uint32_t ownUid);
    void onRoomReady();
    void onRoomLeave();
    void onRoomDisconnect();
    void clearCapture();

    // Media-server connection (engine thread).
    void onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType profile);
    void onUserScreenShareProfileUpdate(uint64_t uid, ovrtc::RTCVideoProfileType profile);
    void onUserScreenShareStop(uint64_t uid, bool notify);
    void onScreenShareSendStats(TyxEngineVideoSendStats& stats);
    void onScreenShareRecvStats(TyxEngineVideoRecvStats& stats);
    void onScreenShareSendBweStats(TyxEngineVideoSendBweStats& stats);
    void onScreenShareRecvBweStats(TyxEngineVideoRecvBweStats& stats);
    void onCalcSendQuality(bool& active, uint32_t& quality);
    void onCalcRecvQuality(uint32_t& count, uint32_t& sum);
    // Data-server connection: a peer message with message id 1 (engine thread).
    void onMessage(uint32_t sender, uint8_t* data, uint32_t length);

    // Capture manager: one converted frame (capture thread).
    void onVideoFrame(uint8_t* data, uint32_t length, TyxVideoFormat format, uint32_t width, uint32_t height);

    // The shared-data callback of "/as".
    static int network_callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t count, void* records);
    void OnRecvResourceUpdate(OxemUpdate* update);

    // Annotation on shared screens (engine thread): the annotation began or ended on uid's screen.
    void onAnnotationStart(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height);
    void onAnnotationStop(uint32_t uid, uint64_t antId);
    // Sets the quality flag of uid's first subscription.
    void onAnnotationQuality(uint32_t uid);

    // Render-sink events.
    void onFirstVideoFrame(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                           TyxVideoRotation rotation);
    void onVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                            TyxVideoRotation rotation);

    // ----- for tests and tools (engine thread) -----
    bool isSharing() const { return m_sharing; }
    bool useSimulcast() const { return m_useSimulcast; }
    bool joined() const { return m_joined && m_confId != 0; }
    uint32_t lastShareCount() const { return m_lastShareCount; }
    uint64_t ownShareId() const { return m_ownShareId; }
    uint32_t captureWidth() const { return m_captureWidth; }
    uint32_t captureHeight() const { return m_captureHeight; }
    uint32_t screenWidth() const { return m_screenWidth; }
    uint32_t screenHeight() const { return m_screenHeight; }
    const std::list<ScreenShareInfo>& shareInfos() const { return m_shareInfos; }
    const std::list<StreamInfo>& subscriptions() const { return m_subscriptions; }
    size_t canvasCount() const { return m_canvases.size(); }
    const SendVideoInfo& sendInfo() const { return m_sendInfo; }
    // Target bitrate of a subscription (profile table when the share is known, else by width).
    uint32_t _targetBitrate(const StreamInfo& stream) const;

private:
    template <class F>
    int _onEngineThread(F&& fn) {
        CRtThread* thread = m_thread;
        if (!thread || CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return fn();
        return RtRunOnThreadSyn(thread, std::forward<F>(fn));
    }
    // Runs fn on the engine thread later; dropped when this object is gone by then.
    void _post(std::function<void()> fn);
    bool _joinedCheck() const { return m_joined && m_confId != 0; }

    // Publishes again the own share a lost connection ended (m_resume), once the room is joined and ready.
    void _resumeOwnShare();
    int _startScreenShare(void* canvas, unsigned frameRate, const TyxRect* rect, TyxVideoProfileType profile,
                          TyxVideoStreamMode mode);
    int _stopScreenShare();
    bool _startRtcScreenCapture(int width, int height);
    // The own share runs in the media engine: the own stream record, the local canvases of the own share,
    // the next share id and the share resources under "/as".
    void _announceOwnShare(TyxVideoProfileType profile);
    void _getScreenSize();
    int _sendLastShareCount(uint32_t count);
    void _addOrUpdateScreenInfoPath();
    void _destroyScreenInfoPath();
    int _oxemSingleUpdate(uint8_t dataType, uint8_t action, uint8_t attrib, uint8_t priority, const char* path,
                          uint32_t dw, uint32_t dw2, uint32_t dw3, CRtMessageBlock* payload);
    void _clear();
    int _unsubscribeVideo(uint32_t uid);
    void _releaseFirstCanvasOf(uint32_t uid);
    void _onScreenShareStartTime(uint32_t uid, uint64_t shareId, uint64_t startTime, uint32_t width,
                                 uint32_t height);
    void _onScreenShareStopTime(uint32_t uid);
    void _disconnectCanvas(ITyxVideoRender* render, uint32_t uid);
    void _connectCanvas(ITyxVideoRender* render, uint32_t uid);
    // Takes the own share's media objects out of reach of the capture thread and frees them.
    void _releaseOwnMedia(bool stopInMediaEngine, int* result);
    static std::vector<std::string> _splitPath(const std::string& path);

    // Engine binding.
    ovrtc::IMirova* m_engine;
    std::atomic<CRtThread*> m_thread{nullptr};
    ITyxScreenShareEvHandler* m_evHandler = nullptr;
    ITyxAnnotationEvHandler* m_antEvHandler = nullptr;
    CShareAnnotation* m_shareAnt = nullptr;  // not owned
    std::atomic<bool> m_joined{false};
    std::atomic<uint64_t> m_confId{0};
    uint32_t m_ownUid = 0;
    bool m_roomReady = false;
    bool m_pathsRegistered = false;
    int64_t m_serverClockOffset = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Settings.
    std::atomic<bool> m_useSimulcast{true};
    TyxVideoProfileType m_maxProfile;

    // Own share.
    std::atomic<bool> m_sharing{false};
    StreamInfo m_ownStream;
    // Guards the media capturer and the own render sink against the capture thread's frame delivery.
    std::mutex m_frameLock;
    ovrtc::IRTCCapturer* m_rtcCapturer = nullptr;  // owned (made by this object)
    int m_announcedWidth = 0;   // the frame size last announced to m_rtcCapturer
    int m_announcedHeight = 0;
    void* m_canvas = nullptr;
    // The part of the screen the running own share was asked for (none: the whole screen).
    std::optional<TyxRect> m_startRect;
    // The own share of the screen, to publish again once the room is back after a lost connection (a canvas
    // belongs to the user interface and is not shared again by itself: that share ends with the connection).
    struct Resume {
        unsigned frameRate = 0;
        std::optional<TyxRect> rect;
        TyxVideoProfileType profile{};
        TyxVideoStreamMode mode{};
    };
    std::optional<Resume> m_resume;
    std::atomic<uint32_t> m_frameRate{0};
    TyxVideoProfileType m_profile = kVideoProfileHD720P;
    TyxVideoStreamMode m_streamMode{};
    TyxRect m_shareRect{};
    std::atomic<uint32_t> m_screenWidth{1};
    std::atomic<uint32_t> m_screenHeight{1};
    std::atomic<uint32_t> m_captureWidth{0};
    std::atomic<uint32_t> m_captureHeight{0};
    uint32_t m_lastShareCount = 0;
    uint64_t m_ownShareId = 0;
    CTyxVideoExtCapturer* m_extCapturer = nullptr;  // not owned
    bool m_mediaDataCallback = false;
    bool m_frameConnected = false;

    // Remote shares.
    std::list<ScreenShareInfo> m_shareInfos;
    std::list<uint32_t> m_mediaStarted;
    std::list<uint32_t> m_infoKnown;
    std::list<StreamInfo> m_subscriptions;
    std::map<void*, _CanvasInfo> m_canvases;

    SendVideoInfo m_sendInfo;
};

}  // namespace tyx
