// The module cores the engine object owns and hands out: devices, screen share, server recording, live
// streaming, whiteboard and the annotation of a canvas. Each drives the collaboration engine's interface of
// its feature: every operation runs on the engine thread (a call from another thread waits there for its
// result), the collaboration engine's results come back unchanged and its events go on to the handlers the
// object interface sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include "mtg/IMtgModules.h"
#include "mtg/MtgTypes.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/ITyxAnnotation.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/ITyxWhiteboard.h"
#include "tyx/IVideoDeviceManager.h"

// Named here only by pointer, as the payload type of _updateOxemData.
class CRtMessageBlock;

namespace mtg {

// Named here only by pointer, as the whiteboard's control object.
class MtgControlImpl;

// Runs fn on the engine thread (inline when already there, or before the core was given its thread) and
// answers its result. A thread that cannot run it any more answers 6 (a default value for other types).
template <class F>
auto MtgOnEngineThread(CRtThread* thread, F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    // With no thread, or when the caller is already on the engine thread, fn runs inline and its
    // result is answered directly, with no queueing.
    if (!thread || CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) return fn();
    // result is value-initialised, so R must be default-constructible. It keeps that value if fn
    // never runs.
    R result{};
    bool ran = false;
    // The caller waits until the task is done, which is why the lambda can capture result, ran and
    // fn by reference. The task's own 0 is not the answer; the answer is carried in result.
    int r = RtRunOnThreadSyn(thread, [&] {
        result = fn();
        ran = true;
        return 0;
    });
    // Either a negative r or a task that never set ran counts as failure. For example, an int32_t
    // answers kMtgErrState, a bool answers false and a pointer answers nullptr.
    if (r < 0 || !ran) {
        // if constexpr discards this branch for every R other than int32_t, so those types fall
        // through to R{}.
        if constexpr (std::is_same_v<R, int32_t>) return kMtgErrState;
        return R{};
    }
    return result;
}

bool MtgSameSyncInfo(const MtgSyncInfo& a, const MtgSyncInfo& b);
// The empty sync info: module 0xFF, the rest 0.
MtgSyncInfo MtgEmptySyncInfo();

class CMtgAudioDeviceManagerImpl : public IMtgAudioDeviceManager {
public:
    CMtgAudioDeviceManagerImpl(tyx::ITyxEngine* engine, tyx::IAudioDeviceManager* manager,
                               IMtgAudioDeviceManagerHandler* handler);
    ~CMtgAudioDeviceManagerImpl() override;
    // Stores the engine thread and always answers 0. Until init is called, m_thread is null and
    // operations run inline on the caller's thread.
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IAudioDeviceManager* tyxManager() const { return m_manager; }

    uint16_t getRecordDevicesCount() override;
    int32_t getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int32_t setRecordDevice(const char* deviceId) override;
    int32_t getRecordDevice(char* deviceId) override;
    uint16_t getPlaybackDevicesCount() override;
    int32_t getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int32_t setPlaybackDevice(const char* deviceId) override;
    int32_t getPlaybackDevice(char* deviceId) override;
    int32_t setRecordDeviceVolume(uint32_t volume) override;
    int32_t getRecordDeviceVolume(unsigned int* volume) override;
    int32_t setPlaybackDeviceVolume(uint32_t volume) override;
    int32_t getPlaybackDeviceVolume(unsigned int* volume) override;
    int32_t setPlaybackDeviceMute(bool mute) override;
    bool getPlaybackDeviceMute() override;
    int32_t setLoudspeakerStatus(bool on) override;
    int32_t getLoudspeakerStatus(bool* on) override;
    int32_t startRecordDeviceTest() override;
    int32_t stopRecordDeviceTest() override;
    int32_t startPlaybackDeviceTest(const char* filePath, bool loop) override;
    int32_t stopPlaybackDeviceTest() override;
    int32_t setAGC(bool enable) override;
    int32_t setAEC(bool enable) override;
    int32_t setNS(bool enable) override;
    int32_t setHPF(bool enable) override;
    int32_t setLocalAudioShare(bool enable) override;

private:
    // fn(manager) on the engine thread; 6 without a collaboration manager.
    template <class F>
    int32_t _call(F&& fn);

    tyx::ITyxEngine* m_engine;
    tyx::IAudioDeviceManager* m_manager;
    IMtgAudioDeviceManagerHandler* m_handler;
    // Null until init, and MtgOnEngineThread then runs each operation inline.
    CRtThread* m_thread = nullptr;
};

class CMtgVideoDeviceManagerImpl : public IMtgVideoDeviceManager {
public:
    CMtgVideoDeviceManagerImpl(tyx::IVideoDeviceManager* manager, IMtgVideoDeviceManagerHandler* handler)
        : m_manager(manager), m_handler(handler) {}
    ~CMtgVideoDeviceManagerImpl() override;
    // The same as the audio core: this stores the thread, always answers 0, and operations run
    // inline before it is called.
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::IVideoDeviceManager* tyxManager() const { return m_manager; }

    uint16_t getDevicesCount() override;
    int32_t getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int32_t setDevice(const char* deviceId, const char* sourceId, const char* deviceName) override;
    int32_t getDevice(char* deviceId, const char* sourceId) override;
    int32_t startPreview(const char* deviceId, MtgVideoProfileType profile) override;
    int32_t stopPreview(const char* deviceId) override;
    int32_t addOrUpdatePreviewCanvas(void* view, const char* deviceId, MtgVideoRenderMode mode,
                                     const char* bkColor) override;
    int32_t removePreviewCanvas(void* view) override;
    int32_t switchDevice(const char* deviceId) override;
    int32_t getDevicePosition(MtgVideoDevicePosition* position, const char* sourceId) override;

private:
    template <class F>
    int32_t _call(F&& fn);

    tyx::IVideoDeviceManager* m_manager;
    IMtgVideoDeviceManagerHandler* m_handler;
    CRtThread* m_thread = nullptr;
};

// The annotation of one canvas, over the collaboration engine's annotation of that canvas. clearData
// forgets it (the canvas is going away); every operation answers 6 from then on.
class CMtgAnnotationImpl : public IMtgAnnotationEx {
public:
    // The thread is fixed at construction. A wrapper made before its owner's init gets a null
    // thread and runs every operation inline for its whole life.
    CMtgAnnotationImpl(tyx::ITyxAnnotation* annotation, CRtThread* thread);
    ~CMtgAnnotationImpl() override;
    void clearData();

    int32_t setCurType(MtgAnnotationType type) override;
    int32_t getCurType(MtgAnnotationType* type) override;
    int32_t setBrushWidth(uint32_t width) override;
    int32_t getBrushWidth(uint32_t* width) override;
    int32_t setBrushColor(const char* color) override;
    int32_t getBrushColor(char* color) override;
    int32_t setZoom(uint32_t zoom) override;
    int32_t getZoom(uint32_t* zoom) override;
    int32_t undo() override;
    int32_t redo() override;
    int32_t clear(uint32_t uid) override;
    int32_t addStroke(MtgStroke* stroke) override;
    int32_t removeStroke(uint32_t uid, uint32_t strokeId) override;
    int32_t saveAnnotation(const char* path) override;
    int32_t modifyStroke(MtgStroke* stroke) override;
    int32_t appendStroke(MtgStroke* stroke) override;

private:
    template <class F>
    int32_t _call(F&& fn);

    // Read by callers on any thread before they switch; cleared on the engine thread.
    std::atomic<tyx::ITyxAnnotation*> m_annotation;
    // Never changed after construction.
    CRtThread* m_thread;
};

// The screen-share core. The IMtgScreenShare calls go to the collaboration share on the engine
// thread, and that share's events come back through both handler bases: screen events go to
// m_handler and stroke events go to m_annotationHandler. It also owns one annotation wrapper per
// annotation canvas.
class CScreenShareImpl : public IMtgScreenShare,
                         public tyx::ITyxScreenShareEvHandler,
                         public tyx::ITyxAnnotationEvHandler {
public:
    explicit CScreenShareImpl(tyx::ITyxScreenShare* share);
    ~CScreenShareImpl() override;
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    // Only empties each wrapper; the wrappers stay allocated and mapped. Pointers handed out by
    // getAnnotation therefore stay valid until onJoinRoom or destruction deletes them.
    void clearData();
    // Deletes every annotation wrapper, unlike the leave, disconnect and close events, which only
    // clear them.
    void onJoinRoom(uint64_t meetingId, uint32_t uid, int result);
    void onLeaveRoom(int reason);
    void onDisconnect(int reason);
    void onCloseMeeting(int reason);
    tyx::ITyxScreenShare* tyxShare() const { return m_share; }

    // IMtgScreenShare
    int32_t setEventHandler(IMtgScreenShareEvHandler* handler) override;
    // Stored directly on the caller's thread, with no switch to the engine thread.
    int32_t setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) override;
    int32_t startScreenShare(uint32_t frameRate, const MtgRect* rect, MtgVideoProfileType profile,
                             MtgVideoStreamMode mode) override;
    int32_t startScreenShareByScreenRect(const MtgRect* rect, uint32_t frameRate, MtgVideoProfileType profile,
                                         MtgVideoStreamMode mode) override;
    int32_t startScreenShareByCanvas(void* canvas, uint32_t frameRate, MtgVideoProfileType profile,
                                     MtgVideoStreamMode mode) override;
    int32_t stopScreenShare() override;
    int32_t setExcludeShareFilter(int count, void** windows) override;
    int32_t updateScreenShareRect(const MtgRect* rect) override;
    int32_t enableSpeakerCapture(bool enable) override;
    int32_t startWindowShare(void* window) override;
    int32_t stopWindowShare(void* window) override;
    int32_t addOrUpdateCanvas(void* canvas, uint32_t uid, MtgVideoRenderMode mode, const char* bkColor) override;
    int32_t removeCanvas(void* canvas) override;
    int32_t subscribeScreenShare(uint32_t uid, MtgVideoProfileType profile) override;
    int32_t unsubscribeScreenShare(uint32_t uid) override;
    int32_t enableMediaDataCallback(bool enable) override;
    int32_t addAnnotationCanvas(void* canvas, uint64_t antId) override;
    int32_t removeAnnotationCanvas(void* canvas) override;
    int32_t setCanvasRect(void* canvas, MtgRect rect) override;
    int32_t setCanvasViewOrgin(void* canvas, PointTrack point) override;
    int32_t startAnnotation(unsigned long long* antId) override;
    int32_t stopAnnotation(uint64_t antId) override;
    // Hands out the wrapper that this core owns. The caller must not delete it, and must stop
    // using it after removeAnnotationCanvas, a new join or the destruction of the core.
    int32_t getAnnotation(void* canvas, IMtgAnnotation** out) override;
    int32_t setScreenShareCanvasRect(void* canvas, MtgRect rect) override;
    int32_t setScreenShareCanvasViewOrgin(void* canvas, PointTrack point) override;
    int32_t startScreenControl(uint32_t uid) override;
    int32_t stopScreenControl(uint32_t uid) override;
    IMtgVideoExtCapturer* createVideoExternalCapturer() override;
    int32_t destroyVideoExternalCapturer(IMtgVideoExtCapturer* capturer) override;
    int32_t setDevice(IMtgVideoExtCapturer* capturer) override;

    // tyx::ITyxScreenShareEvHandler
    void onScreenShareStart(unsigned uid, unsigned long long startTime) override;
    void onScreenShareStop(unsigned uid) override;
    void onScreenSharePause(unsigned uid) override;
    void onScreenShareResume(unsigned uid) override;
    void onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) override;
    void onScreenSizeChanged(unsigned uid, unsigned width, unsigned height, tyx::TyxVideoRotation rotation) override;
    void onScreenVideoData(unsigned uid, void* data, unsigned length, tyx::TyxVideoFormat& format) override;
    void onStartAnnotation(unsigned uid, unsigned long long antId, unsigned width, unsigned height) override;
    void onStopAnnotation(unsigned uid, unsigned long long antId) override;
    void onStartScreenControl(unsigned uid, unsigned controlledUid) override;
    void onStopScreenControl(unsigned uid, unsigned controlledUid) override;
    void onUnfilterWindowChanged(int count, void* const* windows) override;

    // tyx::ITyxAnnotationEvHandler
    void onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) override;
    void onRemoveAllStroke(uint64_t docId, uint64_t pageId) override;
    void onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId, const char* path) override;
    void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount, uint32_t redoCount) override;

private:
    template <class F>
    int32_t _call(F&& fn);
    void _deleteAnnotations();

    // May be null. Every _call then answers kMtgErrState, and the external-capturer calls answer
    // null or kMtgErrState.
    tyx::ITyxScreenShare* m_share;
    // Set on the engine thread. While it is null, the screen-share events are dropped.
    IMtgScreenShareEvHandler* m_handler = nullptr;
    // Set on the caller's thread, read where the collaboration engine raises its stroke events.
    std::atomic<IMtgAnnotationEvHandler*> m_annotationHandler{nullptr};
    // Keyed by canvas handle, with at most one wrapper per canvas. The core owns each wrapper:
    // removeAnnotationCanvas, onJoinRoom and the destructor delete them.
    std::map<void*, CMtgAnnotationImpl*> m_annotations;
    // Set by enableMediaDataCallback. onScreenVideoData forwards nothing while it is false.
    bool m_mediaData = false;
    // Null until init, so calls made earlier run inline.
    CRtThread* m_thread = nullptr;
};

// The recording core. The IMtgSvrRecord calls go to the collaboration recording on the engine
// thread, and its four events come back through the ITyxSvrRecordEvHandler base to m_handler.
class MtgSvrRecordImpl : public IMtgSvrRecord, public tyx::ITyxSvrRecordEvHandler {
public:
    explicit MtgSvrRecordImpl(tyx::ITyxSvrRecord* record);
    ~MtgSvrRecordImpl() override;
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    tyx::ITyxSvrRecord* tyxRecord() const { return m_record; }

    int32_t setEventHandler(IMtgSvrRecordEvHandler* handler) override;
    int32_t start(const char* profile, MtgSvrRecordLayoutType layoutType) override;
    int32_t pause() override;
    int32_t resume() override;
    int32_t stop() override;
    int32_t setLayout(const char* json) override;

    void onSvrRecordStart() override;
    void onSvrRecordPause() override;
    void onSvrRecordResume() override;
    void onSvrRecordStop() override;

private:
    template <class F>
    int32_t _call(F&& fn);

    // May be null. Every operation then answers kMtgErrState.
    tyx::ITyxSvrRecord* m_record;
    IMtgSvrRecordEvHandler* m_handler = nullptr;
    CRtThread* m_thread = nullptr;
};

// The live core. Its operations go to the collaboration live object on the engine thread, and its
// events go to m_handler, except the layout info, which goes to both handlers.
class CMtgLiveImpl : public IMtgLive, public tyx::ITyxLiveEvHandler {
public:
    explicit CMtgLiveImpl(tyx::ITyxLive* live);
    ~CMtgLiveImpl() override;
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    // Set directly, not on the engine thread. onLiveLayoutInfo reads it and skips it while it is
    // null.
    void setLayoutHandler(IMtgLiveLayoutHandler* handler) { m_layoutHandler = handler; }
    IMtgLiveLayoutHandler* layoutHandler() const { return m_layoutHandler; }
    tyx::ITyxLive* tyxLive() const { return m_live; }

    int32_t setEventHandler(IMtgLiveEvHandler* handler) override;
    int32_t start(const char* profile, bool intranet) override;
    int32_t stop() override;
    int32_t setLayoutType(MtgLiveLayoutType type) override;
    int32_t setLayoutInfo(const char* json) override;

    void onLiveConnecting() override;
    void onLiveStart() override;
    void onLiveStop() override;
    void onLiveProfile(const char* profile) override;
    void onLiveLayoutType(tyx::TyxLiveLayoutType type) override;
    // The live layout: first to the layout handler (the engine object), then to the event handler.
    void onLiveLayoutInfo(const char* json) override;
    void onLiveWarning(int code) override;

private:
    template <class F>
    int32_t _call(F&& fn);

    tyx::ITyxLive* m_live;
    IMtgLiveEvHandler* m_handler = nullptr;
    IMtgLiveLayoutHandler* m_layoutHandler = nullptr;
    CRtThread* m_thread = nullptr;
};

// The whiteboard core. Besides passing through to the collaboration whiteboard and its events, it
// is a sigslot slot holder with the single_threaded policy, so its slots run without locking on
// whichever thread emits the control object's signals.
class CMtgWhiteboardImpl : public IMtgWhiteboard,
                           public tyx::ITyxWhiteboardEvHandler,
                           public tyx::ITyxAnnotationEvHandler,
                           public sigslot::has_slots<sigslot::single_threaded> {
public:
    explicit CMtgWhiteboardImpl(tyx::ITyxWhiteboard* whiteboard);
    ~CMtgWhiteboardImpl() override;
    int init(CRtThread* thread) {
        m_thread = thread;
        return 0;
    }
    // The control object whose dispatcher delivers the sync info: it names the writer of each change.
    void setControl(MtgControlImpl* control) { m_control = control; }
    // Only stores the conference id in m_conference; nothing is called on the collaboration
    // whiteboard.
    void registPath(uint64_t conference) { m_conference = conference; }
    void clearData();
    void onJoinRoom(uint64_t meetingId, uint32_t uid, int result);
    void onRoomReady() { m_roomReady = true; }
    // Leaving, disconnecting and closing the meeting all come down to clearData.
    void onLeaveRoom(int /*reason*/) { clearData(); }
    void onDisconnect(int /*reason*/) { clearData(); }
    void onCloseMeeting(int /*reason*/) { clearData(); }

    // Slots of the control object's signals (engine thread).
    void onModifyMeetingSyncInfo(MtgSyncInfo* info);
    void onModifyPresenter(uint32_t oldPresenter, uint32_t newPresenter);
    // Plain stores from the control object's signals; nothing is called on the collaboration
    // whiteboard.
    void onModifyMeetingSyncType(MtgMeetingSyncType type) { m_syncType = type; }
    // The same kind of plain store, for the follow-presenter setting.
    void onModifyFollowPresenterType(MtgMeetingSyncType type) { m_followPresenterType = type; }

    // IMtgWhiteboard
    int32_t setEventHandler(IMtgWhiteboardEvHandler* handler) override;
    int32_t setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) override;
    int32_t getWhiteboardCount(uint32_t* count) override;
    int32_t getWhiteboardIdByIdx(uint64_t* id, uint32_t index) override;
    int32_t addWhiteboard(uint64_t* id, const char* name, bool shared) override;
    int32_t removeWhiteboard(uint64_t id) override;
    int32_t addCanvas(void* canvas) override;
    int32_t setCanvasWhiteboard(void* canvas, uint64_t wbId, const char* bkgColor) override;
    int32_t setCanvasRect(void* canvas, MtgRect rect) override;
    int32_t setCanvasViewOrgin(void* canvas, PointTrack point) override;
    int32_t removeCanvas(void* canvas) override;
    int32_t getAnnotation(void* canvas, IMtgAnnotation** out) override;
    int32_t setMtgSyncInfo(MtgSyncInfo* info) override;
    int32_t setWatermarkWhiteboard(uint64_t wbId, const char* text, const char* color, int size,
                                   MtgWatermarkPos pos) override;

    // tyx::ITyxWhiteboardEvHandler
    void onWhiteboardAdd(uint32_t creatorUid, uint64_t id, uint32_t width, uint32_t height, const char* name,
                         bool shared) override;
    void onWhiteboardRemove(uint64_t id) override;
    // tyx::ITyxAnnotationEvHandler
    void onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) override;
    void onRemoveAllStroke(uint64_t docId, uint64_t pageId) override;
    void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount, uint32_t redoCount) override;

    tyx::ITyxWhiteboard* tyxWhiteboard() const { return m_whiteboard; }
    // Reads m_presenter, which stays 0 until the presenter is set.
    uint32_t presenter() const { return m_presenter; }
    MtgMeetingSyncType syncType() const { return m_syncType; }
    MtgMeetingSyncType followPresenterType() const { return m_followPresenterType; }
    // These return references to members that later signals overwrite. A caller that needs a value
    // across a change must copy it.
    const MtgSyncInfo& currentSyncInfo() const { return m_syncInfo; }
    const MtgSyncInfo& presenterSyncInfo() const { return m_presenterSyncInfo; }

    // Publishes the presenter's sync info; 10000 when the local participant is not the presenter.
    int _sendMtgSyncInfo(const MtgSyncInfo& info);
    int _updateOxemData(uint8_t dataType, uint8_t action, uint8_t attribute, const char* path,
                        CRtMessageBlock* payload, uint32_t param3, uint32_t param1, uint32_t param2);

private:
    template <class F>
    int32_t _call(F&& fn);
    void _deleteAnnotations();
    void _followPresenter(const MtgSyncInfo& info);
    void _checkPresenterView(uint32_t strokeUid, bool needRoomReady);
    uint32_t _presenterUid() const;

    // The collaboration whiteboard as given to the constructor.
    tyx::ITyxWhiteboard* m_whiteboard;
    IMtgWhiteboardEvHandler* m_handler = nullptr;
    IMtgAnnotationEvHandler* m_annotationHandler = nullptr;
    // Keyed by canvas handle, mapping each canvas to its annotation wrapper.
    std::map<void*, CMtgAnnotationImpl*> m_canvases;
    CRtThread* m_thread = nullptr;
    // Null until setControl is called.
    MtgControlImpl* m_control = nullptr;
    MtgSyncInfo m_syncInfo;
    MtgSyncInfo m_presenterSyncInfo;
    // A sync info from someone who was not the presenter when it arrived, and its writer: followed when
    // that participant becomes the presenter (the records of a join's snapshot come in any order).
    MtgSyncInfo m_heldSyncInfo;
    // Stays 0 until a sync info is held.
    uint64_t m_heldWriter = 0;
    uint64_t m_conference = 0;
    // 0 until set.
    uint32_t m_selfUid = 0;
    uint32_t m_presenter = 0;
    // Set only by onRoomReady.
    bool m_roomReady = false;
    // Both sync settings start as kMtgSyncFree until the control object's signals report another
    // type.
    MtgMeetingSyncType m_syncType = kMtgSyncFree;
    MtgMeetingSyncType m_followPresenterType = kMtgSyncFree;
};

}  // namespace mtg
