// The module cores the engine object hands out through getInterface, and the callbacks they make into the
// engine object. The cores' own operations come with the object interface built on top of them.
#pragma once

#include <cstdint>

#include "mtg/MtgTypes.h"
#include "tyx/ITyxAnnotation.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxFeatureTypes.h"
#include "tyx/TyxTypes.h"

namespace mtg {

// Records and values handed through to the collaboration engine unchanged: the same layout and values.
using MtgRect = tyx::TyxRect;
using PointTrack = tyx::PointTrack;
using MtgStroke = tyx::TyxStroke;
using MtgVideoFormat = tyx::TyxVideoFormat;
using IMtgVideoExtCapturer = tyx::ITyxVideoExtCapturer;
using MtgAnnotationType = tyx::TyxAnnotationType;
using MtgWatermarkPos = tyx::WatermarkPos;
using MtgLiveLayoutType = tyx::TyxLiveLayoutType;
using MtgSvrRecordLayoutType = tyx::TyxSvrRecordLayoutType;
using MtgVideoDevicePosition = tyx::TyxVideoDevicePosition;

// Called by the audio device manager core after the collaboration engine accepted a new device.
class IMtgAudioDeviceManagerHandler {
public:
    virtual void onRecordDeviceSelect(const char* deviceId) = 0;
    virtual void onPlaybackDeviceSelect(const char* deviceId) = 0;

protected:
    ~IMtgAudioDeviceManagerHandler() = default;
};

// Called by the video device manager core after binding a camera to a local video source, and with a null
// source id when it unbinds one.
class IMtgVideoDeviceManagerHandler {
public:
    virtual void onVideoDeviceSelect(const char* deviceId, const char* sourceId, const char* deviceName) = 0;

protected:
    ~IMtgVideoDeviceManagerHandler() = default;
};

// Called by the live core with the live layout text when the layout changes.
class IMtgLiveLayoutHandler {
public:
    virtual void onLiveLayoutInfo(const char* json) = 0;

protected:
    ~IMtgLiveLayoutHandler() = default;
};

// Every operation of the module cores runs on the engine thread: a call from another thread waits there for
// its result. Without the collaboration engine's interface an operation answers 6 (counts 0); otherwise the
// collaboration engine's result comes back unchanged.

class IMtgAudioDeviceManager {
public:
    virtual uint16_t getRecordDevicesCount() = 0;
    virtual int32_t getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    virtual int32_t setRecordDevice(const char* deviceId) = 0;
    virtual int32_t getRecordDevice(char* deviceId) = 0;
    virtual uint16_t getPlaybackDevicesCount() = 0;
    virtual int32_t getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    virtual int32_t setPlaybackDevice(const char* deviceId) = 0;
    virtual int32_t getPlaybackDevice(char* deviceId) = 0;
    virtual int32_t setRecordDeviceVolume(uint32_t volume) = 0;
    virtual int32_t getRecordDeviceVolume(unsigned int* volume) = 0;
    virtual int32_t setPlaybackDeviceVolume(uint32_t volume) = 0;
    virtual int32_t getPlaybackDeviceVolume(unsigned int* volume) = 0;
    virtual int32_t setPlaybackDeviceMute(bool mute) = 0;
    virtual bool getPlaybackDeviceMute() = 0;
    virtual int32_t setLoudspeakerStatus(bool on) = 0;
    virtual int32_t getLoudspeakerStatus(bool* on) = 0;
    virtual int32_t startRecordDeviceTest() = 0;
    virtual int32_t stopRecordDeviceTest() = 0;
    virtual int32_t startPlaybackDeviceTest(const char* filePath, bool loop) = 0;
    virtual int32_t stopPlaybackDeviceTest() = 0;
    virtual int32_t setAGC(bool enable) = 0;
    virtual int32_t setAEC(bool enable) = 0;
    virtual int32_t setNS(bool enable) = 0;
    virtual int32_t setHPF(bool enable) = 0;
    virtual int32_t setLocalAudioShare(bool enable) = 0;
    virtual ~IMtgAudioDeviceManager() = default;
};

class IMtgVideoDeviceManager {
public:
    virtual uint16_t getDevicesCount() = 0;
    virtual int32_t getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    // Binds the camera to a local video source (a null source releases the camera from its source).
    virtual int32_t setDevice(const char* deviceId, const char* sourceId, const char* deviceName) = 0;
    virtual int32_t getDevice(char* deviceId, const char* sourceId) = 0;
    virtual int32_t startPreview(const char* deviceId, MtgVideoProfileType profile) = 0;
    virtual int32_t stopPreview(const char* deviceId) = 0;
    virtual int32_t addOrUpdatePreviewCanvas(void* view, const char* deviceId, MtgVideoRenderMode mode,
                                             const char* bkColor) = 0;
    virtual int32_t removePreviewCanvas(void* view) = 0;
    virtual int32_t switchDevice(const char* deviceId) = 0;
    virtual int32_t getDevicePosition(MtgVideoDevicePosition* position, const char* sourceId) = 0;
    virtual ~IMtgVideoDeviceManager() = default;
};

// The stroke events of an annotated canvas (whiteboard or shared screen).
class IMtgAnnotationEvHandler {
public:
    virtual void onStrokeAdd(uint64_t docId, uint64_t pageId, const MtgStroke* stroke) = 0;
    virtual void onStrokeAppend(uint64_t docId, uint64_t pageId, const MtgStroke* stroke) = 0;
    virtual void onStrokeModify(uint64_t docId, uint64_t pageId, const MtgStroke* stroke) = 0;
    virtual void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t strokeId) = 0;
    virtual void onRemoveAllStroke(uint64_t docId, uint64_t pageId) = 0;
    virtual void onAntBgPicAdd(uint32_t /*uid*/, uint64_t /*docId*/, uint64_t /*pageId*/, const char* /*path*/) {}
    virtual void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t canUndoCount,
                                     uint32_t canRedoCount) = 0;
    virtual ~IMtgAnnotationEvHandler() = default;
};

// The annotation of one canvas.
class IMtgAnnotation {
public:
    virtual int32_t setCurType(MtgAnnotationType type) = 0;
    virtual int32_t getCurType(MtgAnnotationType* type) = 0;
    virtual int32_t setBrushWidth(uint32_t width) = 0;
    virtual int32_t getBrushWidth(uint32_t* width) = 0;
    virtual int32_t setBrushColor(const char* color) = 0;
    virtual int32_t getBrushColor(char* color) = 0;
    virtual int32_t setZoom(uint32_t zoom) = 0;
    virtual int32_t getZoom(uint32_t* zoom) = 0;
    virtual int32_t undo() = 0;
    virtual int32_t redo() = 0;
    virtual int32_t clear(uint32_t uid) = 0;
    virtual int32_t addStroke(MtgStroke* stroke) = 0;
    virtual int32_t removeStroke(uint32_t uid, uint32_t strokeId) = 0;
    virtual int32_t saveAnnotation(const char* path) = 0;
    virtual ~IMtgAnnotation() = default;
};

class IMtgAnnotationEx : public IMtgAnnotation {
public:
    // Only image strokes (type 6) can be modified: type 0 answers 3, other types 5.
    virtual int32_t modifyStroke(MtgStroke* stroke) = 0;
    virtual int32_t appendStroke(MtgStroke* stroke) = 0;
};

class IMtgScreenShareEvHandler {
public:
    virtual void onScreenShareStart(uint32_t uid, uint64_t startTime) = 0;
    virtual void onScreenShareStop(uint32_t uid) = 0;
    virtual void onScreenSharePause(uint32_t /*uid*/) {}
    virtual void onScreenShareResume(uint32_t /*uid*/) {}
    virtual void onFirstVideoFrame(uint32_t uid, int32_t width, int32_t height) = 0;
    virtual void onScreenSizeChanged(uint32_t uid, uint32_t width, uint32_t height, MtgVideoRotation rotation) = 0;
    virtual void onScreenVideoData(uint32_t /*uid*/, void* /*data*/, uint32_t /*length*/,
                                   MtgVideoFormat& /*format*/) {}
    virtual void onStartAnnotation(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height) = 0;
    virtual void onStopAnnotation(uint32_t uid, uint64_t antId) = 0;
    virtual void onStartScreenControl(uint32_t uid, uint32_t controlledUid) = 0;
    virtual void onStopScreenControl(uint32_t uid, uint32_t controlledUid) = 0;
    virtual void onUnfilterWindowChanged(int /*count*/, void* const* /*windows*/) {}
    virtual ~IMtgScreenShareEvHandler() = default;
};

class IMtgScreenShare {
public:
    virtual int32_t setEventHandler(IMtgScreenShareEvHandler* handler) = 0;
    // Stored at once on the calling thread.
    virtual int32_t setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) = 0;
    virtual int32_t startScreenShare(uint32_t frameRate, const MtgRect* rect, MtgVideoProfileType profile,
                                     MtgVideoStreamMode mode) = 0;
    virtual int32_t startScreenShareByScreenRect(const MtgRect* rect, uint32_t frameRate,
                                                 MtgVideoProfileType profile, MtgVideoStreamMode mode) = 0;
    virtual int32_t startScreenShareByCanvas(void* canvas, uint32_t frameRate, MtgVideoProfileType profile,
                                             MtgVideoStreamMode mode) = 0;
    virtual int32_t stopScreenShare() = 0;
    virtual int32_t setExcludeShareFilter(int count, void** windows) = 0;
    virtual int32_t updateScreenShareRect(const MtgRect* rect) = 0;
    virtual int32_t enableSpeakerCapture(bool enable) = 0;
    virtual int32_t startWindowShare(void* window) = 0;
    virtual int32_t stopWindowShare(void* window) = 0;
    virtual int32_t addOrUpdateCanvas(void* canvas, uint32_t uid, MtgVideoRenderMode mode, const char* bkColor) = 0;
    virtual int32_t removeCanvas(void* canvas) = 0;
    virtual int32_t subscribeScreenShare(uint32_t uid, MtgVideoProfileType profile) = 0;
    virtual int32_t unsubscribeScreenShare(uint32_t uid) = 0;
    // Answers 5 (the video data of the share is not offered); the flag still gates onScreenVideoData.
    virtual int32_t enableMediaDataCallback(bool enable) = 0;
    virtual int32_t addAnnotationCanvas(void* canvas, uint64_t antId) = 0;
    virtual int32_t removeAnnotationCanvas(void* canvas) = 0;
    virtual int32_t setCanvasRect(void* canvas, MtgRect rect) = 0;
    virtual int32_t setCanvasViewOrgin(void* canvas, PointTrack point) = 0;
    virtual int32_t startAnnotation(unsigned long long* antId) = 0;
    virtual int32_t stopAnnotation(uint64_t antId) = 0;
    virtual int32_t getAnnotation(void* canvas, IMtgAnnotation** out) = 0;
    virtual int32_t setScreenShareCanvasRect(void* canvas, MtgRect rect) = 0;
    virtual int32_t setScreenShareCanvasViewOrgin(void* canvas, PointTrack point) = 0;
    virtual int32_t startScreenControl(uint32_t uid) = 0;
    virtual int32_t stopScreenControl(uint32_t uid) = 0;
    virtual IMtgVideoExtCapturer* createVideoExternalCapturer() = 0;
    virtual int32_t destroyVideoExternalCapturer(IMtgVideoExtCapturer* capturer) = 0;
    virtual int32_t setDevice(IMtgVideoExtCapturer* capturer) = 0;
    virtual ~IMtgScreenShare() = default;
};

class IMtgSvrRecordEvHandler {
public:
    virtual void onSvrRecordStart() = 0;
    virtual void onSvrRecordPause() = 0;
    virtual void onSvrRecordResume() = 0;
    virtual void onSvrRecordStop() = 0;
    virtual ~IMtgSvrRecordEvHandler() = default;
};

class IMtgSvrRecord {
public:
    virtual int32_t setEventHandler(IMtgSvrRecordEvHandler* handler) = 0;
    virtual int32_t start(const char* profile, MtgSvrRecordLayoutType layoutType) = 0;
    virtual int32_t pause() = 0;
    virtual int32_t resume() = 0;
    virtual int32_t stop() = 0;
    virtual int32_t setLayout(const char* json) = 0;
    virtual ~IMtgSvrRecord() = default;
};

class IMtgLiveEvHandler {
public:
    virtual void onLiveConnecting() = 0;
    virtual void onLiveStart() = 0;
    virtual void onLiveStop() = 0;
    virtual void onLiveProfile(const char* profile) = 0;
    virtual void onLiveLayoutType(MtgLiveLayoutType type) = 0;
    virtual void onLiveLayoutInfo(const char* json) = 0;
    virtual void onLiveWarning(int code) = 0;
    virtual ~IMtgLiveEvHandler() = default;
};

class IMtgLive {
public:
    virtual int32_t setEventHandler(IMtgLiveEvHandler* handler) = 0;
    virtual int32_t start(const char* profile, bool intranet) = 0;
    virtual int32_t stop() = 0;
    virtual int32_t setLayoutType(MtgLiveLayoutType type) = 0;
    virtual int32_t setLayoutInfo(const char* json) = 0;
    virtual ~IMtgLive() = default;
};

class IMtgWhiteboardEvHandler {
public:
    virtual void onWhiteboardAdd(uint32_t uid, uint64_t wbId, uint32_t width, uint32_t height, const char* name,
                                 bool shared) = 0;
    virtual void onWhiteboardRemove(uint64_t wbId) = 0;
    // What the presenter shows (the record is valid only during the call).
    virtual void onMtgSyncInfo(MtgSyncInfo* info) = 0;
    virtual ~IMtgWhiteboardEvHandler() = default;
};

class IMtgWhiteboard {
public:
    virtual int32_t setEventHandler(IMtgWhiteboardEvHandler* handler) = 0;
    virtual int32_t setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) = 0;
    virtual int32_t getWhiteboardCount(uint32_t* count) = 0;
    virtual int32_t getWhiteboardIdByIdx(uint64_t* id, uint32_t index) = 0;
    virtual int32_t addWhiteboard(uint64_t* id, const char* name, bool shared) = 0;
    virtual int32_t removeWhiteboard(uint64_t id) = 0;
    virtual int32_t addCanvas(void* canvas) = 0;
    virtual int32_t setCanvasWhiteboard(void* canvas, uint64_t wbId, const char* bkgColor) = 0;
    virtual int32_t setCanvasRect(void* canvas, MtgRect rect) = 0;
    virtual int32_t setCanvasViewOrgin(void* canvas, PointTrack point) = 0;
    virtual int32_t removeCanvas(void* canvas) = 0;
    virtual int32_t getAnnotation(void* canvas, IMtgAnnotation** out) = 0;
    // Sets what the local participant shows; the presenter's is published to everyone.
    virtual int32_t setMtgSyncInfo(MtgSyncInfo* info) = 0;
    virtual int32_t setWatermarkWhiteboard(uint64_t wbId, const char* text, const char* color, int size,
                                           MtgWatermarkPos pos) = 0;
    virtual ~IMtgWhiteboard() = default;
};

}  // namespace mtg
