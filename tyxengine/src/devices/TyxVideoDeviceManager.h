// The collaboration engine's camera manager: camera lists, source binding, local preview with its
// canvases, and external video sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "devices/TyxCanvasInfo.h"
#include "devices/TyxVideoExtCapturer.h"
#include "ovrtc/Mirova.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxRoomTypes.h"

namespace tyx {

// Receives one camera's preview frames from the media engine (on a render thread) and fans them out.
class CPreviewRenderSink : public ovrtc::IRTCRenderSink {
public:
    using RenderDataSignal = TyxFrameSignal;
    using FrameSizeSignal = sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, const char*,
                                                               uint32_t, uint32_t, TyxVideoRotation>;

    // The device id is stored in m_deviceId and returned by deviceId(); it cannot be changed after
    // construction.
    explicit CPreviewRenderSink(const char* deviceId);
    ~CPreviewRenderSink() override;

    void onRenderData(void* data, int len, ovrtc::RTCMediaFormat& format) override;

    RenderDataSignal sigRenderData;  // uid 0, the device id, frame, length, format
    // Carries the device id, width, height and rotation, the same parameter list as the manager's
    // onFirstFrame and onSizeChanged slots.
    FrameSizeSignal sigFirstFrame;
    FrameSizeSignal sigSizeChanged;

    ovrtc::IRTCRender* render() const { return m_render; }
    // A plain store with no locking or thread hop, like the other setters here.
    void setRender(ovrtc::IRTCRender* render) { m_render = render; }
    TyxVideoProfileType profile() const { return m_profile; }
    void setProfile(TyxVideoProfileType profile) { m_profile = profile; }
    const std::string& deviceId() const { return m_deviceId; }

private:
    ovrtc::IRTCRender* m_render = nullptr;
    // Stays kVideoProfileMinimum until setProfile is called.
    TyxVideoProfileType m_profile = kVideoProfileMinimum;
    std::string m_deviceId;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    uint32_t m_lastRotation = 0;
    uint32_t m_lastStatTime = 0;
    bool m_statsWritten = false;
    uint32_t m_packetCount = 0;
};

// Implements IVideoDeviceManager on top of the media engine's ovrtc device manager, and as a
// has_slots object it also receives the preview sinks' and external capturers' signals through the
// slot methods below.
class CVideoDeviceManager : public IVideoDeviceManager, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // A source was bound to a device (engine thread).
    sigslot::signal_with_thread_policy<sigslot::single_threaded, const char*, const char*> sigVideoSourceChg;
    // First preview frame and changed preview size (uid 0), on the thread that delivered the frame.
    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint32_t, const char*, uint32_t, uint32_t,
                                       TyxVideoRotation>
        sigFirstVideoFrame;
    // Same argument list as sigFirstVideoFrame: uid, id, width, height and rotation.
    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint32_t, const char*, uint32_t, uint32_t,
                                       TyxVideoRotation>
        sigVideoSizeChanged;

    // maxProfile is kept in m_maxProfile; the ovrtc manager can be swapped later through
    // setRtcVideoDeviceManager.
    CVideoDeviceManager(ovrtc::IVideoDeviceManager* devices, TyxVideoProfileType maxProfile);
    ~CVideoDeviceManager() override;

    uint16_t getDevicesCount() override;
    // Writes into caller-supplied buffers, and the signature passes no buffer sizes, so the caller
    // must provide buffers large enough for an id and a name.
    int getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setDevice(const char* deviceId, const char* sourceId) override;
    // Like getDeviceInfo, the device id goes into a caller buffer with no size given.
    int getDevice(char* deviceId, const char* sourceId) override;
    int startPreview(const char* deviceId, TyxVideoProfileType profile) override;
    int stopPreview(const char* deviceId) override;
    int addOrUpdatePreviewCanvas(void* view, const char* deviceId, TyxVideoRenderMode mode,
                                 const char* bkColor) override;
    int removePreviewCanvas(void* view) override;
    // Neither this nor getDevicePosition reads its arguments; both return 5 unconditionally.
    int switchDevice(const char*) override { return 5; }
    int getDevicePosition(TyxVideoDevicePosition*, const char*) override { return 5; }
    ITyxVideoExtCapturer* createVideoExternalCapturer() override;
    int destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) override;
    int setDevice(ITyxVideoExtCapturer* capturer, const char* sourceId) override;
    int addOrUpdateExternalVideoCanvas(void* view, ITyxVideoExtCapturer* capturer, TyxVideoRenderMode mode,
                                       const char* bkColor) override;
    int removeExternalVideoCanvas(void* view) override;

    void init(CRtThread* engineThread);
    // Replaces the pointer directly, without going through _onEngine.
    void setRtcVideoDeviceManager(ovrtc::IVideoDeviceManager* devices) { m_devices = devices; }
    int setMediaExEvHandler(ITyxMediaExEvHandler* handler);
    int enableMediaDataCallback(bool enable);
    void setRoomState(RoomState state);
    int SetPreviewMirror(bool mirror);
    int SetPreviewRenderHw(bool hardware);
    // The device id is taken by value, and the result comes back through the sourceId reference.
    void getSourceID(std::string deviceId, std::string& sourceId);

    // Slots of the preview sinks' signals.
    void onFirstFrame(const char* sourceId, uint32_t width, uint32_t height, TyxVideoRotation rotation);
    void onSizeChanged(const char* sourceId, uint32_t width, uint32_t height, TyxVideoRotation rotation);
    // Its parameters match TyxFrameSignal, so it can take frames from both the preview sinks and
    // the external capturers; external capturers emit uid 0 with an empty source id.
    void onMediaData(unsigned int uid, const char* sourceId, void* data, int len, TyxVideoFormat& format);

    // For tests.
    size_t previewSinkCount() const { return m_previewSinks.size(); }
    CPreviewRenderSink* previewSink(const std::string& deviceId) const;
    const TyxCanvasInfo* canvas(void* view) const;

private:
    // Runs fn on the engine thread (inline when already there, or before init); `unavailable` when that
    // thread has stopped.
    template <class F>
    int _onEngine(F&& fn, int unavailable = 6);
    // True only while m_roomState holds exactly 5; it starts at 0, so the manager is not joined
    // until setRoomState changes it.
    bool _joined() const { return m_roomState == 5; }
    bool _deviceListed(const char* deviceId);
    ITyxVideoRender* _makeRender(void* view, TyxVideoRenderMode mode, const char* bkColor);
    int _setDevice(const char* deviceId, const char* sourceId);
    int _startPreview(const char* deviceId, TyxVideoProfileType profile);
    int _stopPreview(const char* deviceId);
    int _addOrUpdatePreviewCanvas(void* view, const char* deviceId, TyxVideoRenderMode mode, const char* bkColor);
    int _removeCanvas(void* view, bool external);
    int _setExternalDevice(CTyxVideoExtCapturer* capturer, const char* sourceId);
    int _addOrUpdateExternalCanvas(void* view, CTyxVideoExtCapturer* capturer, TyxVideoRenderMode mode,
                                   const char* bkColor);
    // Returns the concrete capturer type, while m_externalSources stores the interface type.
    CTyxVideoExtCapturer* _externalOf(const std::string& sourceId) const;
    ovrtc::IRTCCapturer* _newMediaCapturer();

    ovrtc::IVideoDeviceManager* m_devices = nullptr;
    CRtThread* m_engineThread = nullptr;
    // Preview mirroring starts at 1 and hardware rendering at 0.
    uint8_t m_mirror = 1;
    uint8_t m_hardware = 0;
    uint32_t m_roomState = 0;
    // Atomic, so reads from frame-delivery threads (where the slots run) and writes from other
    // threads don't race.
    std::atomic<ITyxMediaExEvHandler*> m_mediaExHandler{nullptr};
    std::atomic<bool> m_mediaDataEnabled{false};
    // Keyed by device id, so each device has at most one preview sink.
    std::map<std::string, CPreviewRenderSink*> m_previewSinks;
    // Keyed by the view pointer, so a view has at most one canvas entry and adding the same view
    // again hits the same key.
    std::map<void*, TyxCanvasInfo> m_canvases;
    // No in-class default, so its value comes only from the constructor argument.
    TyxVideoProfileType m_maxProfile;
    std::map<std::string, std::string> m_deviceSources;
    // Keyed by source id, the key _externalOf searches by.
    std::map<std::string, ITyxVideoExtCapturer*> m_externalSources;
    // Media capturers this manager made for external capturers; destroyed with them or with the manager.
    std::set<ovrtc::IRTCCapturer*> m_mediaCapturers;
};

}  // namespace tyx
