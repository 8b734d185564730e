/*
 * Manages cameras, external video sources and their canvases on the engine thread. Each public
 * call runs its private counterpart through _onEngine, which runs inline on that thread or before
 * init, and otherwise blocks until the engine thread has run it. Starting a preview wraps a new
 * CPreviewRenderSink in a media-engine render; the sink turns each frame into a TyxVideoFormat and
 * emits it to the canvases' renderers, to the media-data callback, and to first-frame and
 * size-change signals. Canvases map view pointers to records naming a camera ID or an external
 * source ID, and each record's renderer is connected to whatever currently serves that ID.
 * External capturers are bound to source IDs and given media-engine capturers that this manager
 * creates and tracks in m_mediaCapturers.
 */
#include "devices/TyxVideoDeviceManager.h"

#include <cstring>
#include <vector>

#include "devices/TyxDevLog.h"
#include "devices/TyxRtcResult.h"
#include "rtutil/RtTimeValue.h"

namespace tyx {

namespace {
// Size of the ID and name buffers filled while walking the device list.
constexpr int kIdSize = 256;
// Used only inside getDevicesCount, where it is logged; the count returned is still 0.
constexpr int kNoDevices = 10002;
// Frame statistics are logged at most once per 10000 ms per sink, and always for the first frame.
constexpr uint32_t kStatIntervalMs = 10000;
// Passed as the device ID in sigVideoSourceChg when an external capturer takes a source.
const char* kExternalDeviceName = "externalVideoCapturer";
}  // namespace

// ===================================================================================================
// Preview sink

CPreviewRenderSink::CPreviewRenderSink(const char* deviceId) : m_deviceId(deviceId ? deviceId : "") {}

// Drops every connection before the members go, so no renderer or manager slot keeps a link to a
// deleted sink.
CPreviewRenderSink::~CPreviewRenderSink() {
    sigRenderData.disconnect_all();
    sigFirstFrame.disconnect_all();
    sigSizeChanged.disconnect_all();
}

void CPreviewRenderSink::onRenderData(void* data, int len, ovrtc::RTCMediaFormat& media) {
    // A frame with zero width or height is dropped entirely: it is not emitted, not counted and
    // not checked for size changes.
    if (media.width == 0 || media.height == 0) return;
    TyxVideoFormat format;
    format.reserved = 0;
    format.width = static_cast<int32_t>(media.width);
    format.height = static_cast<int32_t>(media.height);
    format.type = static_cast<int32_t>(media.count);
    // All four plane offsets and strides are copied; the media format's count becomes the format
    // type.
    for (int i = 0; i < 4; ++i) {
        format.planeOffset[i] = static_cast<int32_t>(media.offset[i]);
        format.planeStride[i] = static_cast<int32_t>(media.stride[i]);
    }
    format.rotation = static_cast<int32_t>(media.rotation);
    format.timeStampNs = static_cast<int64_t>(media.timestamp);

    sigRenderData.emit(0, m_deviceId.c_str(), data, len, format);

    ++m_packetCount;
    const uint32_t now = GetTickCountEx();
    // Unsigned subtraction survives the tick counter wrapping. For example, a last time of
    // 0xFFFFFF00 and now of 0x100 give 0x200, which is 512 ms.
    if (!m_statsWritten || now - m_lastStatTime > kStatIntervalMs) {
        TYXDEV_INFO("video, time=" << (m_statsWritten ? now - m_lastStatTime : 0u)
                                   << ",m_packetCount=" << m_packetCount);
        TYXDEV_INFO("width=" << media.width << ",height=" << media.height << ",rotation=" << media.rotation);
        m_lastStatTime = now;
        m_statsWritten = true;
    }
    const auto rotation = static_cast<TyxVideoRotation>(media.rotation);
    // Zero-size frames never get here, so the last size is 0x0 only until the first frame. The
    // first-frame signal therefore fires once per sink, and the size-change signal fires for that
    // same frame too.
    if (m_lastWidth == 0 && m_lastHeight == 0)
        sigFirstFrame.emit(m_deviceId.c_str(), media.width, media.height, rotation);
    if (media.width != m_lastWidth || media.height != m_lastHeight || media.rotation != m_lastRotation) {
        m_lastWidth = media.width;
        m_lastHeight = media.height;
        m_lastRotation = media.rotation;
        sigSizeChanged.emit(m_deviceId.c_str(), media.width, media.height, rotation);
    }
}

// ===================================================================================================
// Manager: construction, engine thread, options

template <class F>
int CVideoDeviceManager::_onEngine(F&& fn, int unavailable) {
    // With no engine thread (before init) or when already on it, fn runs inline and its result is
    // returned directly.
    if (!m_engineThread || CRtThreadManager::IsEqualCurrentThread(m_engineThread->GetThreadId())) return fn();
    // The switch answers the thread library's own (negative) codes when the engine thread has stopped:
    // they never reach the caller, who gets the engine's answer for an operation that could not run.
    int result = unavailable;
    bool ran = false;
    // The call is synchronous, so the references the lambda captures stay valid. If the task never
    // runs, ran stays false and result keeps the unavailable value.
    const int r = RtRunOnThreadSyn(m_engineThread, [&]() -> int {
        result = fn();
        ran = true;
        return 0;
    });
    if (!ran) TYXDEV_ERROR("engine thread unavailable, ret=" << r);
    return result;
}

CVideoDeviceManager::CVideoDeviceManager(ovrtc::IVideoDeviceManager* devices, TyxVideoProfileType maxProfile)
    : m_devices(devices), m_maxProfile(maxProfile) {
    TYXDEV_INFO("rtcVideoDeviceManager = " << static_cast<void*>(devices));
}

// Called after every other use has ended. The engine-thread work below stops previews, destroys
// renderers and media capturers, and empties every table.
CVideoDeviceManager::~CVideoDeviceManager() {
    TYXDEV_INFO("");
    // Frames may still reach this object's slots on render threads: leave every signal first.
    disconnect_all();
    // IDs are collected before any preview stops, and the list is released. _stopPreview then
    // removes the sink and the canvases of each listed camera; sinks and canvases of cameras no
    // longer listed are handled by the loops after it.
    _onEngine([this]() -> int {
        if (m_devices) {
            std::vector<std::string> ids;
            if (ovrtc::IRTCDeviceCollection* list = m_devices->enumerateVideoDevices()) {
                char id[kIdSize];
                char name[kIdSize];
                for (uint16_t i = 0; i < list->getCount(); ++i) {
                    std::memset(id, 0, sizeof id);
                    std::memset(name, 0, sizeof name);
                    if (list->getDevice(i, id, name) == 0) ids.emplace_back(id);
                }
                list->release();
            }
            for (const auto& id : ids) _stopPreview(id.c_str());
        }
        for (auto& [id, sink] : m_previewSinks) {
            if (sink->render()) ovrtc::destroyRender(sink->render());
            delete sink;
        }
        m_previewSinks.clear();
        // What remains here are canvases of external sources and of cameras that were not listed.
        for (auto& [view, canvas] : m_canvases) destroyTyxVideoRender(canvas.render);
        m_canvases.clear();
        // External capturers holding a media capturer owned here are detached from it before it is
        // destroyed. The external capturers themselves are not deleted.
        for (auto& [source, capturer] : m_externalSources) {
            if (auto* own = dynamic_cast<CTyxVideoExtCapturer*>(capturer)) {
                if (m_mediaCapturers.count(own->getRtcVideoCapturer())) own->setRtcVideoCapturer(nullptr);
            }
        }
        for (ovrtc::IRTCCapturer* media : m_mediaCapturers) ovrtc::destroyVideoExternalCapturer(media);
        m_mediaCapturers.clear();
        m_externalSources.clear();
        m_deviceSources.clear();
        m_devices = nullptr;
        return 0;
    });
    // The manager's own signals are cleared only after the engine-thread cleanup has finished.
    sigVideoSourceChg.disconnect_all();
    sigFirstVideoFrame.disconnect_all();
    sigVideoSizeChanged.disconnect_all();
}

// The thread is stored first, so the lookup and setDevice both run on it. Binding the current
// default device records its source mapping and emits sigVideoSourceChg.
void CVideoDeviceManager::init(CRtThread* engineThread) {
    m_engineThread = engineThread;
    if (!m_devices) return;
    char id[kIdSize] = {};
    if (_onEngine([&] { return m_devices->getDevice(id, kDefaultVideoSource); }) == 0)
        setDevice(id, kDefaultVideoSource);
}

int CVideoDeviceManager::setMediaExEvHandler(ITyxMediaExEvHandler* handler) {
    // Atomic because onMediaData reads it on render threads while the engine thread may change it.
    m_mediaExHandler.store(handler);
    return 0;
}

int CVideoDeviceManager::enableMediaDataCallback(bool enable) {
    m_mediaDataEnabled.store(enable);
    return 0;
}

void CVideoDeviceManager::setRoomState(RoomState state) {
    if (m_roomState != static_cast<uint32_t>(state)) m_roomState = static_cast<uint32_t>(state);
}

int CVideoDeviceManager::SetPreviewMirror(bool mirror) {
    return _onEngine([&]() -> int {
        // An unchanged value returns at once. A changed one reaches every existing renderer, and
        // _makeRender gives it to later ones.
        if ((m_mirror != 0) == mirror) return 0;
        m_mirror = mirror ? 1 : 0;
        for (auto& [view, canvas] : m_canvases) {
            if (canvas.render) canvas.render->SetMirror(mirror);
        }
        return 0;
    });
}

int CVideoDeviceManager::SetPreviewRenderHw(bool hardware) {
    return _onEngine([&]() -> int {
        if ((m_hardware != 0) == hardware) return 0;
        m_hardware = hardware ? 1 : 0;
        for (auto& [view, canvas] : m_canvases) {
            if (canvas.render) canvas.render->SetHardware(hardware);
        }
        return 0;
    });
}

// Always yields 0. When the device has no mapping, sourceId is left as the caller passed it.
void CVideoDeviceManager::getSourceID(std::string deviceId, std::string& sourceId) {
    _onEngine([&]() -> int {
        auto it = m_deviceSources.find(deviceId);
        if (it == m_deviceSources.end()) {
            TYXDEV_ERROR("cannot find sourceid, deviceid=" << deviceId);
            return 0;
        }
        sourceId = it->second;
        TYXDEV_INFO("deviceID=" << deviceId << ", sourceid=" << sourceId);
        return 0;
    });
}

// These two lookups read the tables directly, without going through _onEngine.
CPreviewRenderSink* CVideoDeviceManager::previewSink(const std::string& deviceId) const {
    auto it = m_previewSinks.find(deviceId);
    return it == m_previewSinks.end() ? nullptr : it->second;
}

const TyxCanvasInfo* CVideoDeviceManager::canvas(void* view) const {
    auto it = m_canvases.find(view);
    return it == m_canvases.end() ? nullptr : &it->second;
}

// ===================================================================================================
// Listing and binding

uint16_t CVideoDeviceManager::getDevicesCount() {
    // The unavailable value is 0, so a stopped engine thread, a missing device manager and a
    // failed enumeration all give a count of 0.
    return static_cast<uint16_t>(_onEngine([this]() -> int {
        int code = 0;
        uint16_t count = 0;
        if (!m_devices) {
            code = kNoDevices;
        } else if (ovrtc::IRTCDeviceCollection* list = m_devices->enumerateVideoDevices()) {
            count = list->getCount();
            list->release();
        } else {
            TYXDEV_ERROR("enumerateCaptureDevices failed");
            code = kNoDevices;
        }
        if (code != 0) {
            TYXDEV_TRACE("getVideoDevicesCount() ret=" << code);
            return 0;
        }
        return count;
    }, 0));
}

int CVideoDeviceManager::getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _onEngine([&]() -> int {
        if (!m_devices) return 6;
        // A missing device manager (6) is reported before null output buffers (3).
        if (!deviceId || !deviceName) return 3;
        ovrtc::IRTCDeviceCollection* list = m_devices->enumerateVideoDevices();
        if (!list) {
            TYXDEV_ERROR("enumerateCaptureDevices failed");
            return 6;
        }
        // An index past the list gives 502; the list is released on every path.
        if (index >= list->getCount()) {
            list->release();
            return 502;
        }
        const int r = list->getDevice(index, deviceId, deviceName);
        list->release();
        return r != 0 ? 500 : 0;
    });
}

// Enumerates the whole list on every call and zeroes the buffers before each entry. It stops at
// the first exact match; a null ID or a failed enumeration gives false.
bool CVideoDeviceManager::_deviceListed(const char* deviceId) {
    if (!deviceId || !m_devices) return false;
    ovrtc::IRTCDeviceCollection* list = m_devices->enumerateVideoDevices();
    if (!list) return false;
    bool found = false;
    char id[kIdSize];
    char name[kIdSize];
    for (uint16_t i = 0; i < list->getCount() && !found; ++i) {
        std::memset(id, 0, sizeof id);
        std::memset(name, 0, sizeof name);
        if (list->getDevice(i, id, name) == 0 && std::strcmp(id, deviceId) == 0) found = true;
    }
    list->release();
    return found;
}

int CVideoDeviceManager::_setDevice(const char* deviceId, const char* sourceId) {
    if (!sourceId || !deviceId) return 3;
    TYXDEV_INFO("deviceID=" << deviceId << ",sourceID=" << sourceId);
    if (!m_devices) return 6;
    const int r = m_devices->setDevice(deviceId, sourceId);
    if (_joined()) TYXDEV_TRACE("setVideoDevice() deviceID=" << deviceId << ",sourceID=" << sourceId << ",ret=" << r);
    else TYXDEV_TRACE("setVideoDeviceUnjoined() deviceID=" << deviceId << ",sourceID=" << sourceId << ",ret=" << r);
    // -506 gives 504 and every other nonzero result gives 500. The mapping and the signal change
    // only on success.
    if (r == -506) return 504;
    if (r != 0) return 500;
    // One source belongs to at most one device: others holding it keep their entry with an empty
    // source. For example, A→"main" and then B→"main" leaves A→"".
    m_deviceSources[deviceId] = sourceId;
    for (auto& [device, source] : m_deviceSources) {
        if (device != deviceId && source == sourceId) source.clear();
    }
    sigVideoSourceChg.emit(deviceId, sourceId);
    return 0;
}

int CVideoDeviceManager::setDevice(const char* deviceId, const char* sourceId) {
    return _onEngine([&] { return _setDevice(deviceId, sourceId); });
}

int CVideoDeviceManager::getDevice(char* deviceId, const char* sourceId) {
    return _onEngine([&]() -> int {
        // Checks run in this order: null source (3), missing device manager (6), null output (3).
        if (!sourceId) return 3;
        if (!m_devices) return 6;
        if (!deviceId) return 3;
        return m_devices->getDevice(deviceId, sourceId) != 0 ? 500 : 0;
    });
}

// ===================================================================================================
// Preview

ITyxVideoRender* CVideoDeviceManager::_makeRender(void* view, TyxVideoRenderMode mode, const char* bkColor) {
    ITyxVideoRender* render = createTyxVideoRender(view, mode, bkColor);
    if (!render) {
        TYXDEV_TRACE("createTyxVideoRender failed");
        return nullptr;
    }
    // New renderers take the current mirror and hardware settings.
    render->SetMirror(m_mirror != 0);
    render->SetHardware(m_hardware != 0);
    return render;
}

int CVideoDeviceManager::_startPreview(const char* deviceId, TyxVideoProfileType profile) {
    if (!m_devices) return 6;
    // A profile above the maximum is lowered to it; the lowered profile is what gets stored and
    // compared later.
    if (profile > m_maxProfile) {
        TYXDEV_WARN("*** super maxProfile = " << static_cast<int>(m_maxProfile)
                                               << " user profile profile = " << static_cast<int>(profile));
        profile = m_maxProfile;
    }
    // A null ID takes the new-sink path, where _deviceListed fails and 500 is returned.
    auto it = deviceId ? m_previewSinks.find(deviceId) : m_previewSinks.end();
    if (it == m_previewSinks.end()) {
        if (!_deviceListed(deviceId)) {
            TYXDEV_ERROR("kErrorDeviceNotFound");
            return 500;
        }
        TYXDEV_TRACE("startPreview() deviceID=" << deviceId << ",profile=" << static_cast<int>(profile));
        // The sink's three signals are connected to the manager before the render exists, so the
        // first frame already reaches the manager.
        auto* sink = new CPreviewRenderSink(deviceId);
        sink->sigFirstFrame.connect(this, &CVideoDeviceManager::onFirstFrame);
        sink->sigSizeChanged.connect(this, &CVideoDeviceManager::onSizeChanged);
        sink->sigRenderData.connect(this, &CVideoDeviceManager::onMediaData);
        // The render may be null; startPreview still receives it, and on failure it is destroyed
        // only if it exists.
        ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);
        TYXDEV_DETAIL("ovrtc::createVideoExternalRender,sink=" << static_cast<void*>(sink)
                                                               << ",render=" << static_cast<void*>(render));
        sink->setRender(render);
        const int b = m_devices->startPreview(deviceId, render, static_cast<ovrtc::RTCVideoProfileType>(profile));
        if (b != 0) {
            TYXDEV_ERROR("ovrtc::startPreview failed, ret=" << b);
            // The failure goes to the long-form log and also, in short form, to the server log.
            TyxDevTrace(RT_LOG_ERROR, (std::string("ovrtc::startPreview failed, ret=") + std::to_string(b)).c_str());
            TYXDEV_DETAIL("ovrtc::destroyRender,render=" << static_cast<void*>(render));
            if (render) ovrtc::destroyRender(render);
            delete sink;
            // -500 gives 500; every other failure gives 503, and no sink is recorded.
            return b == -500 ? 500 : 503;
        }
        sink->setProfile(profile);
        // The sink is recorded only after a successful start.
        m_previewSinks[deviceId] = sink;
        // Every canvas of this camera draws from the new sink: one without a renderer gets one, and one
        // that kept its renderer through an earlier failed restart is connected again.
        for (auto& [view, canvas] : m_canvases) {
            if (canvas.sourceId != deviceId) continue;
            if (!canvas.render) canvas.render = _makeRender(view, canvas.mode, canvas.bkColor.c_str());
            if (canvas.render) sink->sigRenderData.connect(canvas.render, &ITyxVideoRender::Rend);
        }
        return 0;
    }

    CPreviewRenderSink* sink = it->second;
    // The same profile again restarts nothing and answers 0.
    if (sink->profile() == profile) {
        TYXDEV_ERROR("duplicate call");
        return 0;
    }
    // Restart at another profile.
    const int r = m_devices->stopPreview(deviceId);
    TYXDEV_DETAIL("ovrtc::stopPreview,deviceID=" << deviceId << ",rtcRet=" << r);
    if (sink->render()) {
        TYXDEV_DETAIL("ovrtc::destroyRender,render=" << static_cast<void*>(sink->render()));
        ovrtc::destroyRender(sink->render());
        sink->setRender(nullptr);
    }
    ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);
    TYXDEV_DETAIL("ovrtc::createVideoExternalRender,sink=" << static_cast<void*>(sink)
                                                           << ",render=" << static_cast<void*>(render));
    // Deleting the sink drops its connections; the canvases keep their records and renderers, and
    // the next successful start connects them again.
    if (!render) {
        TYXDEV_TRACE("ovrtc::createVideoExternalRender failed");
        delete sink;
        m_previewSinks.erase(it);
        return 503;
    }
    sink->setRender(render);
    sink->setProfile(profile);
    const int b = m_devices->startPreview(deviceId, render, static_cast<ovrtc::RTCVideoProfileType>(profile));
    if (b != 0) {
        TYXDEV_TRACE("ovrtc::startPreview failed, ret=" << b);
        ovrtc::destroyRender(render);
        delete sink;
        m_previewSinks.erase(it);
        return b == -500 ? 500 : 503;
    }
    return 0;
}

int CVideoDeviceManager::startPreview(const char* deviceId, TyxVideoProfileType profile) {
    return _onEngine([&] { return _startPreview(deviceId, profile); });
}

// The engine's stop result is kept for the answer. The sink and the canvases are cleaned up even
// when the engine refuses the stop.
int CVideoDeviceManager::_stopPreview(const char* deviceId) {
    if (!m_devices) return 6;
    if (!deviceId) return 3;
    const int r = m_devices->stopPreview(deviceId);
    if (auto it = m_previewSinks.find(deviceId); it != m_previewSinks.end()) {
        if (it->second->render()) ovrtc::destroyRender(it->second->render());
        delete it->second;
        m_previewSinks.erase(it);
    }
    // Canvases of this camera are erased together with their renderers, so showing the camera
    // again needs new canvases.
    for (auto it = m_canvases.begin(); it != m_canvases.end();) {
        if (it->second.sourceId == deviceId) {
            TYXDEV_INFO("deviceId=" << deviceId);
            destroyTyxVideoRender(it->second.render);
            it = m_canvases.erase(it);
        } else {
            ++it;
        }
    }
    return r != 0 ? 500 : 0;
}

int CVideoDeviceManager::stopPreview(const char* deviceId) {
    TYXDEV_TRACE("stopPreview() deviceID=" << (deviceId ? deviceId : ""));
    return _onEngine([&] { return _stopPreview(deviceId); });
}

int CVideoDeviceManager::_addOrUpdatePreviewCanvas(void* view, const char* deviceId, TyxVideoRenderMode mode,
                                                   const char* bkColor) {
    // A null ID gives 3 before anything is logged.
    if (!deviceId) return 3;
    TYXDEV_INFO("canvas=" << view << ",deviceID=" << deviceId);
    if (!_deviceListed(deviceId)) {
        TYXDEV_ERROR(" kErrorDeviceNotFound");
        return 500;
    }
    // Without a running preview the canvas is recorded with no renderer; a later _startPreview
    // creates and connects one.
    CPreviewRenderSink* sink = previewSink(deviceId);
    auto it = m_canvases.find(view);
    if (it == m_canvases.end()) {
        TyxCanvasInfo info(0, deviceId, mode, bkColor, nullptr);
        if (sink) {
            info.render = _makeRender(view, mode, bkColor);
            if (info.render) sink->sigRenderData.connect(info.render, &ITyxVideoRender::Rend);
        } else {
            TYXDEV_TRACE("need startPreview after add canvas");
        }
        m_canvases[view] = info;
        return 0;
    }
    TyxCanvasInfo& canvas = it->second;
    canvas.mode = mode;
    canvas.bkColor = bkColor ? bkColor : "";
    // The same source only changes the style of the existing renderer.
    if (canvas.sourceId == deviceId) {
        if (canvas.render) canvas.render->SetStyle(mode, bkColor);
        return 0;
    }
    // The renderer is detached from its former source, trying a camera sink first and then an
    // external capturer.
    if (canvas.render) {
        if (CPreviewRenderSink* former = previewSink(canvas.sourceId)) former->sigRenderData.disconnect(canvas.render);
        else if (CTyxVideoExtCapturer* ext = _externalOf(canvas.sourceId)) ext->sigVideoFrame.disconnect(canvas.render);
    }
    // If the new camera has no running preview, an existing renderer is kept but stays unconnected
    // until that preview starts.
    if (sink) {
        if (!canvas.render) canvas.render = _makeRender(view, mode, bkColor);
        if (canvas.render) sink->sigRenderData.connect(canvas.render, &ITyxVideoRender::Rend);
    }
    canvas.sourceId = deviceId;
    return 0;
}

int CVideoDeviceManager::addOrUpdatePreviewCanvas(void* view, const char* deviceId, TyxVideoRenderMode mode,
                                                  const char* bkColor) {
    return _onEngine([&] { return _addOrUpdatePreviewCanvas(view, deviceId, mode, bkColor); });
}

// An unknown view gives 600.
int CVideoDeviceManager::_removeCanvas(void* view, bool external) {
    const char* kind = external ? "IVideoDeviceManager.removeExternalVideoCanvas()"
                                : "IVideoDeviceManager.removePreviewCanvas()";
    auto it = m_canvases.find(view);
    if (it == m_canvases.end()) {
        TYXDEV_TRACE(kind << " kErrorInvalidCanvas,canvas=" << view);
        return 600;
    }
    TyxCanvasInfo& canvas = it->second;
    if (canvas.render) {
        // Both kinds are disconnected, since the same ID could name a camera sink and an external
        // source.
        if (CPreviewRenderSink* sink = previewSink(canvas.sourceId)) sink->sigRenderData.disconnect(canvas.render);
        if (CTyxVideoExtCapturer* ext = _externalOf(canvas.sourceId)) ext->sigVideoFrame.disconnect(canvas.render);
    }
    destroyTyxVideoRender(canvas.render);
    m_canvases.erase(it);
    TYXDEV_TRACE(kind << " done,canvas=" << view);
    return 0;
}

int CVideoDeviceManager::removePreviewCanvas(void* view) {
    TYXDEV_INFO("canvas=" << view);
    return _onEngine([&] { return _removeCanvas(view, false); });
}

// ===================================================================================================
// Frames from the preview sinks (render threads)

void CVideoDeviceManager::onFirstFrame(const char* sourceId, uint32_t width, uint32_t height,
                                       TyxVideoRotation rotation) {
    // Preview frames are forwarded with uid 0, on the render thread that delivered them.
    sigFirstVideoFrame.emit(0, sourceId, width, height, rotation);
}

void CVideoDeviceManager::onSizeChanged(const char* sourceId, uint32_t width, uint32_t height,
                                        TyxVideoRotation rotation) {
    sigVideoSizeChanged.emit(0, sourceId, width, height, rotation);
}

void CVideoDeviceManager::onMediaData(unsigned int /*uid*/, const char* sourceId, void* data, int len,
                                      TyxVideoFormat& format) {
    // Both checks run for every frame; when the callback is disabled or no handler is set, the
    // frame is dropped.
    if (!m_mediaDataEnabled.load()) return;
    ITyxMediaExEvHandler* handler = m_mediaExHandler.load();
    if (!handler) return;
    // The handler receives its own copy of the format, so changes it makes do not reach the sink's
    // value.
    TyxVideoFormat copy = format;
    handler->onVideoData(sourceId, data, static_cast<unsigned>(len), copy);
}

// ===================================================================================================
// External sources

ITyxVideoExtCapturer* CVideoDeviceManager::createVideoExternalCapturer() { return new CTyxVideoExtCapturer(); }

CTyxVideoExtCapturer* CVideoDeviceManager::_externalOf(const std::string& sourceId) const {
    auto it = m_externalSources.find(sourceId);
    // Gives null for an unbound ID and for a bound capturer that is not a CTyxVideoExtCapturer.
    return it == m_externalSources.end() ? nullptr : dynamic_cast<CTyxVideoExtCapturer*>(it->second);
}

ovrtc::IRTCCapturer* CVideoDeviceManager::_newMediaCapturer() {
    // Every media capturer created here is recorded, so that destroyVideoExternalCapturer or the
    // destructor can destroy it.
    ovrtc::IRTCCapturer* media = ovrtc::createVideoExternalCapturer(false, true);
    if (media) m_mediaCapturers.insert(media);
    return media;
}

int CVideoDeviceManager::destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) {
    if (!capturer) return 3;
    // The source table is engine-thread state, so the bookkeeping runs there.
    return _onEngine([&]() -> int {
        // A capturer can be bound under several source IDs, so every entry holding it is removed.
        for (auto it = m_externalSources.begin(); it != m_externalSources.end();) {
            if (it->second == capturer) {
                // Canvases showing it lose their connection with it; they keep their records.
                it = m_externalSources.erase(it);
            } else {
                ++it;
            }
        }
        ovrtc::IRTCCapturer* media = nullptr;
        // The media capturer is destroyed only when it is one this manager created and still
        // tracks.
        if (auto* own = dynamic_cast<CTyxVideoExtCapturer*>(capturer)) media = own->getRtcVideoCapturer();
        delete capturer;
        if (media && m_mediaCapturers.erase(media)) ovrtc::destroyVideoExternalCapturer(media);
        return 0;
    });
}

int CVideoDeviceManager::_setExternalDevice(CTyxVideoExtCapturer* capturer, const char* sourceId) {
    TYXDEV_INFO("capturer=" << static_cast<void*>(capturer) << ",sourceID=" << sourceId);
    if (!m_devices) return 6;
    // An unbound source always gets a new media capturer, even when the capturer already has one.
    // The one it had stays in m_mediaCapturers until the destructor.
    auto bound = m_externalSources.find(sourceId);
    if (bound == m_externalSources.end()) {
        ovrtc::IRTCCapturer* media = _newMediaCapturer();
        if (!media) return 2;
        capturer->setRtcVideoCapturer(media);
        const int a = m_devices->setExternalCapturer(media, sourceId);
        if (_joined())
            TYXDEV_TRACE("setVideoDevice() capturer=" << static_cast<void*>(capturer) << ",sourceID=" << sourceId
                                                       << ",ret=" << a);
        else
            TYXDEV_TRACE("setVideoDeviceUnjoined() capturer=" << static_cast<void*>(capturer)
                                                               << ",sourceID=" << sourceId << ",ret=" << a);
        if (a == -506) return 504;
        // On failure the capturer keeps the new media capturer, but no binding is recorded.
        if (a != 0) return 500;
        std::string former;
        // Looks up a source the capturer was bound to before: the first entry found that holds it.
        for (auto& [source, c] : m_externalSources) {
            if (c == capturer) {
                former = source;
                break;
            }
        }
        if (!former.empty()) {
            // Only the first canvas showing the former source is moved to the new ID; any others
            // keep the former ID.
            for (auto& [view, canvas] : m_canvases) {  // in order of view address
                if (canvas.sourceId == former) {
                    canvas.sourceId = sourceId;
                    break;
                }
            }
        }
        // The former entry is not removed, so the capturer stays bound under both IDs.
        m_externalSources[sourceId] = capturer;
        sigVideoSourceChg.emit(kExternalDeviceName, sourceId);
        return 0;
    }
    // Binding the same capturer to its own source again answers 0.
    if (bound->second == capturer) {
        TYXDEV_ERROR("duplicate call");
        return 0;
    }
    // Rebinding a taken source reuses the new capturer's media capturer, or creates one if it has
    // none.
    ovrtc::IRTCCapturer* media = capturer->getRtcVideoCapturer();
    if (!media) {
        media = _newMediaCapturer();
        if (!media) return 2;
        capturer->setRtcVideoCapturer(media);
    }
    const int a = m_devices->setExternalCapturer(media, sourceId);
    if (a == -506) return 504;
    if (a != 0) return 500;
    // The capturer that held the source loses its media capturer and every frame connection.
    if (auto* previous = dynamic_cast<CTyxVideoExtCapturer*>(bound->second)) {
        previous->setRtcVideoCapturer(nullptr);
        previous->sigVideoFrame.disconnect_all();
    }
    bound->second = capturer;
    // The canvases showing this source now show the new capturer.
    for (auto& [view, canvas] : m_canvases) {
        if (canvas.sourceId == sourceId && canvas.render)
            capturer->sigVideoFrame.connect(canvas.render, &ITyxVideoRender::Rend);
    }
    return 0;
}

int CVideoDeviceManager::setDevice(ITyxVideoExtCapturer* capturer, const char* sourceId) {
    // Only capturers of this manager's own type are accepted; any other gives 3.
    if (!capturer || !sourceId) return 3;
    auto* own = dynamic_cast<CTyxVideoExtCapturer*>(capturer);
    if (!own) return 3;
    return _onEngine([&] { return _setExternalDevice(own, sourceId); });
}

int CVideoDeviceManager::_addOrUpdateExternalCanvas(void* view, CTyxVideoExtCapturer* capturer,
                                                    TyxVideoRenderMode mode, const char* bkColor) {
    // Finds the capturer's source by search; with several bindings, the first entry found wins.
    std::string sourceId;
    bool found = false;
    for (auto& [source, c] : m_externalSources) {
        if (c == capturer) {
            sourceId = source;
            found = true;
            break;
        }
    }
    // The capturer must be bound to a source first, otherwise 500.
    if (!found) {
        TYXDEV_ERROR("need setDevice after add canvas");
        return 500;
    }
    auto it = m_canvases.find(view);
    if (it == m_canvases.end()) {
        TyxCanvasInfo info(0, sourceId.c_str(), mode, bkColor, nullptr);
        info.render = _makeRender(view, mode, bkColor);
        if (info.render) capturer->sigVideoFrame.connect(info.render, &ITyxVideoRender::Rend);
        m_canvases[view] = info;
        return 0;
    }
    TyxCanvasInfo& canvas = it->second;
    canvas.mode = mode;
    canvas.bkColor = bkColor ? bkColor : "";
    if (canvas.sourceId == sourceId) {
        if (canvas.render) canvas.render->SetStyle(mode, bkColor);
        return 0;
    }
    if (canvas.render) {
        if (CTyxVideoExtCapturer* former = _externalOf(canvas.sourceId)) former->sigVideoFrame.disconnect(canvas.render);
        else if (CPreviewRenderSink* sink = previewSink(canvas.sourceId)) sink->sigRenderData.disconnect(canvas.render);
    }
    // An external canvas always gets a renderer if it has none, since its capturer already serves
    // frames.
    if (!canvas.render) canvas.render = _makeRender(view, mode, bkColor);
    if (canvas.render) capturer->sigVideoFrame.connect(canvas.render, &ITyxVideoRender::Rend);
    canvas.sourceId = sourceId;
    TYXDEV_TRACE("IVideoDeviceManager.addOrUpdateExternalVideoCanvas() done,canvas=" << view
                                                                                     << ", externalSourceID=" << sourceId);
    return 0;
}

int CVideoDeviceManager::addOrUpdateExternalVideoCanvas(void* view, ITyxVideoExtCapturer* capturer,
                                                        TyxVideoRenderMode mode, const char* bkColor) {
    // A null capturer or one of a foreign type gives 3 before the engine thread is involved.
    if (!capturer) return 3;
    auto* own = dynamic_cast<CTyxVideoExtCapturer*>(capturer);
    if (!own) return 3;
    return _onEngine([&] { return _addOrUpdateExternalCanvas(view, own, mode, bkColor); });
}

int CVideoDeviceManager::removeExternalVideoCanvas(void* view) {
    TYXDEV_INFO("canvas=" << view);
    return _onEngine([&] { return _removeCanvas(view, true); });
}

}  // namespace tyx
