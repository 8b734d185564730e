// The screen-share core.
#include "modules/MtgModuleCores.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {
// These cast by value, so each Mtg enum must keep the numbering of its tyx counterpart; Mode
// relies on the same.
tyx::TyxVideoProfileType Profile(MtgVideoProfileType p) { return static_cast<tyx::TyxVideoProfileType>(p); }
tyx::TyxVideoStreamMode Mode(MtgVideoStreamMode m) { return static_cast<tyx::TyxVideoStreamMode>(m); }
}  // namespace

CScreenShareImpl::CScreenShareImpl(tyx::ITyxScreenShare* share) : m_share(share) {
    if (m_share) {
        // Each setter takes its own handler interface, and this core has two handler bases; the
        // static_casts pick the right base pointer for each.
        m_share->setEventHandler(static_cast<tyx::ITyxScreenShareEvHandler*>(this));
        m_share->setAnnotationEventHandler(static_cast<tyx::ITyxAnnotationEvHandler*>(this));
    }
}

CScreenShareImpl::~CScreenShareImpl() {
    // Taken back from the collaboration engine's share so that no late event reaches a deleted core.
    if (m_share) {
        m_share->setEventHandler(nullptr);
        m_share->setAnnotationEventHandler(nullptr);
    }
    // The wrappers are owned here, so every IMtgAnnotation pointer handed out by getAnnotation
    // dies with the core.
    _deleteAnnotations();
    m_share = nullptr;
    m_handler = nullptr;
    m_annotationHandler = nullptr;
}

void CScreenShareImpl::_deleteAnnotations() {
    // Deletes every owned wrapper and empties the map. Any pointer from getAnnotation is dangling
    // afterwards.
    for (auto& entry : m_annotations) delete entry.second;
    m_annotations.clear();
}

void CScreenShareImpl::clearData() {
    MTG_INFO("clearData");
    // Each wrapper drops its collaboration annotation and answers kMtgErrState from then on, but
    // stays allocated and in the map.
    for (auto& entry : m_annotations) entry.second->clearData();
}

// A new room starts with no annotation canvases. The wrappers left cleared by an earlier leave,
// disconnect or close are deleted here.
void CScreenShareImpl::onJoinRoom(uint64_t, uint32_t, int) { _deleteAnnotations(); }
void CScreenShareImpl::onLeaveRoom(int) { clearData(); }
void CScreenShareImpl::onDisconnect(int) { clearData(); }
void CScreenShareImpl::onCloseMeeting(int) { clearData(); }

template <class F>
int32_t CScreenShareImpl::_call(F&& fn) {
    // The null check on m_share happens on the engine thread, right before fn is called.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_share ? fn(m_share) : kMtgErrState; });
}

int32_t CScreenShareImpl::setEventHandler(IMtgScreenShareEvHandler* handler) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        m_handler = handler;
        return kMtgOk;
    });
}

int32_t CScreenShareImpl::setAnnotationEventHandler(IMtgAnnotationEvHandler* handler) {
    // Answers kMtgOk for any handler. A null handler turns the stroke events off.
    m_annotationHandler = handler;
    return kMtgOk;
}

int32_t CScreenShareImpl::startScreenShare(uint32_t frameRate, const MtgRect* rect, MtgVideoProfileType profile,
                                           MtgVideoStreamMode mode) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->startScreenShare(frameRate, rect, Profile(profile), Mode(mode)); });
}

int32_t CScreenShareImpl::startScreenShareByScreenRect(const MtgRect* rect, uint32_t frameRate,
                                                       MtgVideoProfileType profile, MtgVideoStreamMode mode) {
    return _call([&](tyx::ITyxScreenShare* s) {
        return s->startScreenShareByScreenRect(rect, frameRate, Profile(profile), Mode(mode));
    });
}

int32_t CScreenShareImpl::startScreenShareByCanvas(void* canvas, uint32_t frameRate, MtgVideoProfileType profile,
                                                   MtgVideoStreamMode mode) {
    return _call([&](tyx::ITyxScreenShare* s) {
        return s->startScreenShareByCanvas(canvas, frameRate, Profile(profile), Mode(mode));
    });
}

int32_t CScreenShareImpl::stopScreenShare() {
    return _call([&](tyx::ITyxScreenShare* s) { return s->stopScreenShare(); });
}

int32_t CScreenShareImpl::setExcludeShareFilter(int count, void** windows) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->setExcludeShareFilter(count, windows); });
}

int32_t CScreenShareImpl::updateScreenShareRect(const MtgRect* rect) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->updateScreenShareRect(rect); });
}

int32_t CScreenShareImpl::enableSpeakerCapture(bool enable) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->enableSpeakerCapture(enable); });
}

int32_t CScreenShareImpl::startWindowShare(void* window) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->startWindowShare(window); });
}

int32_t CScreenShareImpl::stopWindowShare(void* window) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->stopWindowShare(window); });
}

int32_t CScreenShareImpl::addOrUpdateCanvas(void* canvas, uint32_t uid, MtgVideoRenderMode mode, const char* bkColor) {
    return _call([&](tyx::ITyxScreenShare* s) {
        return s->addOrUpdateCanvas(canvas, uid, static_cast<tyx::TyxVideoRenderMode>(mode), bkColor);
    });
}

int32_t CScreenShareImpl::removeCanvas(void* canvas) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->removeCanvas(canvas); });
}

int32_t CScreenShareImpl::subscribeScreenShare(uint32_t uid, MtgVideoProfileType profile) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->subscribeScreenShare(uid, Profile(profile)); });
}

int32_t CScreenShareImpl::unsubscribeScreenShare(uint32_t uid) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->unsubscribeScreenShare(uid); });
}

int32_t CScreenShareImpl::enableMediaDataCallback(bool enable) {
    return _call([&](tyx::ITyxScreenShare* s) {
        s->enableMediaDataCallback(enable);
        // This flag is what gates onScreenVideoData: while it is false, video data is not
        // forwarded even if the collaboration share delivers it. The answer is kMtgErrNotSupported
        // in every case.
        m_mediaData = enable;
        return static_cast<int>(kMtgErrNotSupported);
    });
}

int32_t CScreenShareImpl::addAnnotationCanvas(void* canvas, uint64_t antId) {
    return _call([&](tyx::ITyxScreenShare* s) {
        // A failed add answers the collaboration share's code and leaves the map unchanged.
        int r = s->addAnnotationCanvas(canvas, antId);
        if (r != 0) return r;
        tyx::ITyxAnnotation* ant = nullptr;
        s->getAnnotation(canvas, &ant);
        // A canvas keeps its first annotation object.
        if (m_annotations.find(canvas) == m_annotations.end())
            m_annotations[canvas] = new CMtgAnnotationImpl(ant, m_thread);
        return 0;
    });
}

int32_t CScreenShareImpl::removeAnnotationCanvas(void* canvas) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        auto it = m_annotations.find(canvas);
        // The wrapper is cleared before the collaboration call, so it answers kMtgErrState from
        // here on, even if the removal below fails and the wrapper stays mapped.
        if (it != m_annotations.end()) it->second->clearData();
        // This check comes after the clearing, so even without a collaboration share the wrapper
        // is already cleared.
        if (!m_share) return kMtgErrState;
        int r = m_share->removeAnnotationCanvas(canvas);
        if (r != 0) return r;
        // The wrapper is deleted and unmapped only after a successful remove. A canvas that never
        // had a wrapper still answers kMtgOk.
        if (it != m_annotations.end()) {
            delete it->second;
            m_annotations.erase(it);
        }
        return kMtgOk;
    });
}

int32_t CScreenShareImpl::setCanvasRect(void* canvas, MtgRect rect) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->setCanvasRect(canvas, rect); });
}

int32_t CScreenShareImpl::setCanvasViewOrgin(void* canvas, PointTrack point) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->setCanvasViewOrgin(canvas, point); });
}

int32_t CScreenShareImpl::startAnnotation(unsigned long long* antId) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->startAnnotation(antId); });
}

int32_t CScreenShareImpl::stopAnnotation(uint64_t antId) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->stopAnnotation(antId); });
}

int32_t CScreenShareImpl::getAnnotation(void* canvas, IMtgAnnotation** out) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        auto it = m_annotations.find(canvas);
        // A canvas without a wrapper, or a null out, answers kMtgErrInvalidArg and leaves *out
        // untouched.
        if (it == m_annotations.end() || !out) return kMtgErrInvalidArg;
        *out = it->second;
        return kMtgOk;
    });
}

int32_t CScreenShareImpl::setScreenShareCanvasRect(void* canvas, MtgRect rect) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->setScreenShareCanvasRect(canvas, rect); });
}

int32_t CScreenShareImpl::setScreenShareCanvasViewOrgin(void* canvas, PointTrack point) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->setScreenShareCanvasViewOrgin(canvas, point); });
}

int32_t CScreenShareImpl::startScreenControl(uint32_t uid) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->startScreenControl(uid); });
}

int32_t CScreenShareImpl::stopScreenControl(uint32_t uid) {
    return _call([&](tyx::ITyxScreenShare* s) { return s->stopScreenControl(uid); });
}

// The external capturer is the collaboration engine's own object: these go straight through. Without a
// collaboration share there is nothing to make (null) or to give back (6).
IMtgVideoExtCapturer* CScreenShareImpl::createVideoExternalCapturer() {
    // This does not switch to the engine thread. The capturer comes from the collaboration share
    // and is passed on as it is.
    return m_share ? m_share->createVideoExternalCapturer() : nullptr;
}

int32_t CScreenShareImpl::destroyVideoExternalCapturer(IMtgVideoExtCapturer* capturer) {
    return m_share ? m_share->destroyVideoExternalCapturer(capturer) : kMtgErrState;
}

int32_t CScreenShareImpl::setDevice(IMtgVideoExtCapturer* capturer) {
    return m_share ? m_share->setDevice(capturer) : kMtgErrState;
}

// ----- events -----

void CScreenShareImpl::onScreenShareStart(unsigned uid, unsigned long long startTime) {
    if (m_handler) m_handler->onScreenShareStart(uid, startTime);
}
void CScreenShareImpl::onScreenShareStop(unsigned uid) {
    if (m_handler) m_handler->onScreenShareStop(uid);
}
void CScreenShareImpl::onScreenSharePause(unsigned uid) {
    if (m_handler) m_handler->onScreenSharePause(uid);
}
void CScreenShareImpl::onScreenShareResume(unsigned uid) {
    if (m_handler) m_handler->onScreenShareResume(uid);
}
void CScreenShareImpl::onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) {
    // Width and height are narrowed to int32_t for the handler's signature.
    if (m_handler) m_handler->onFirstVideoFrame(uid, static_cast<int32_t>(width), static_cast<int32_t>(height));
}
void CScreenShareImpl::onScreenSizeChanged(unsigned uid, unsigned width, unsigned height,
                                           tyx::TyxVideoRotation rotation) {
    // The rotation is converted by value, like Profile and Mode.
    if (m_handler) m_handler->onScreenSizeChanged(uid, width, height, static_cast<MtgVideoRotation>(rotation));
}
void CScreenShareImpl::onScreenVideoData(unsigned uid, void* data, unsigned length, tyx::TyxVideoFormat& format) {
    // Both a handler and the flag from enableMediaDataCallback are needed; without either, the
    // frame is dropped.
    if (m_handler && m_mediaData) m_handler->onScreenVideoData(uid, data, length, format);
}
void CScreenShareImpl::onStartAnnotation(unsigned uid, unsigned long long antId, unsigned width, unsigned height) {
    if (m_handler) m_handler->onStartAnnotation(uid, antId, width, height);
}
void CScreenShareImpl::onStopAnnotation(unsigned uid, unsigned long long antId) {
    if (m_handler) m_handler->onStopAnnotation(uid, antId);
}
void CScreenShareImpl::onStartScreenControl(unsigned uid, unsigned controlledUid) {
    if (m_handler) m_handler->onStartScreenControl(uid, controlledUid);
}
void CScreenShareImpl::onStopScreenControl(unsigned uid, unsigned controlledUid) {
    if (m_handler) m_handler->onStopScreenControl(uid, controlledUid);
}
void CScreenShareImpl::onUnfilterWindowChanged(int count, void* const* windows) {
    if (m_handler) m_handler->onUnfilterWindowChanged(count, windows);
}

void CScreenShareImpl::onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    // The atomic is loaded once into h, so the null check and the call use the same pointer, even
    // if setAnnotationEventHandler runs at the same time. The other stroke events follow the same
    // pattern.
    if (auto* h = m_annotationHandler.load()) h->onStrokeAdd(docId, pageId, stroke);
}
void CScreenShareImpl::onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    if (auto* h = m_annotationHandler.load()) h->onStrokeAppend(docId, pageId, stroke);
}
void CScreenShareImpl::onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    if (auto* h = m_annotationHandler.load()) h->onStrokeModify(docId, pageId, stroke);
}
void CScreenShareImpl::onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) {
    if (auto* h = m_annotationHandler.load()) h->onStrokeRemove(docId, pageId, uid, index);
}
void CScreenShareImpl::onRemoveAllStroke(uint64_t docId, uint64_t pageId) {
    if (auto* h = m_annotationHandler.load()) h->onRemoveAllStroke(docId, pageId);
}
void CScreenShareImpl::onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId, const char* path) {
    // The background-picture event goes to the same annotation handler as the stroke events.
    if (auto* h = m_annotationHandler.load()) h->onAntBgPicAdd(uid, docId, pageId, path);
}
void CScreenShareImpl::onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount, uint32_t redoCount) {
    // The undo and redo counts are passed through unchanged.
    if (auto* h = m_annotationHandler.load()) h->onStrokeCountChange(docId, pageId, undoCount, redoCount);
}

}  // namespace mtg
