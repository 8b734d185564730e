/*
 * Connects the engine's screen-share and annotation module to the user interface.
 * MtgScreenShareObj forwards sharing, subscription and canvas calls on the main thread and keeps
 * one MtgScreenShareCanvas per registered widget, each owning a video view placed inside that
 * widget. MtgScreenShareEvHandlerImpl is registered as both the event and the annotation handler
 * and passes each event through hop, screen-share events to the interface's delegate and
 * annotation events back to the object itself. clearData resets the room state set by
 * onJoinRoomSuccess and onRoomReady along with the canvases, and teardown runs
 * notifyDestroyMtgEngine, then destroy.
 */
#include "MtgScreenShareKit.h"

#include <QGuiApplication>
#include <QWindow>
#include <cmath>

#include "RTCMTLNSVideoView.h"

using mtgkit::runOnMain;
using mtgkit::Utf8Arg;

namespace {

constexpr int64_t kState = mtg::kMtgErrState;
constexpr int64_t kInvalid = mtg::kMtgErrInvalidArg;
// Answered by addOrUpdateVideoCanvas when the widget already has a record; nothing changes then.
constexpr int64_t kCanvasExists = 600;

}  // namespace

// The bridge.

MtgScreenShareEvHandlerImpl::~MtgScreenShareEvHandlerImpl() {
    mtgkit::consoleLog("~MtgScreenShareEvHandlerImpl");
    screenShareDelegate.reset();
    annotationDelegate.reset();
    // The annotation callbacks are cleared along with both delegate references.
    m_addAnt = nullptr;
    m_removeAnt = nullptr;
}

void MtgScreenShareEvHandlerImpl::onScreenShareStart(uint32_t uid, uint64_t startTime) {
    hop([=, this] {
        // The uid is widened into a signed 64-bit value, so it never turns negative.
        if (auto d = screenShareDelegate.lock()) d->onScreenShareStart(qint64(uid), startTime);
    });
}

void MtgScreenShareEvHandlerImpl::onScreenShareStop(uint32_t uid) {
    hop([=, this] {
        if (auto d = screenShareDelegate.lock()) d->onScreenShareStop(qint64(uid));
    });
}

void MtgScreenShareEvHandlerImpl::onFirstVideoFrame(uint32_t uid, int32_t width, int32_t height) {
    // A width of -1 thus reaches the delegate as 18446744073709551615, not 4294967295.
    hop([=, this] {
        // Width and height widened with their sign.
        if (auto d = screenShareDelegate.lock())
            d->onFirstVideoFrame(qint64(uid), quint64(qint64(width)), quint64(qint64(height)));
    });
}

void MtgScreenShareEvHandlerImpl::onScreenSizeChanged(uint32_t uid, uint32_t width, uint32_t height,
                                                      mtg::MtgVideoRotation rotation) {
    hop([=, this] {
        if (auto d = screenShareDelegate.lock())
            d->onScreenSizeChanged(qint64(uid), quint64(width), quint64(height),
                                   qint64(static_cast<uint32_t>(rotation)));
    });
}

void MtgScreenShareEvHandlerImpl::onStartAnnotation(uint32_t uid, uint64_t antId, uint32_t, uint32_t) {
    hop([=, this] {
        // The internal add callback, when set, runs before the delegate with 1 as its last
        // argument; the engine's two trailing arguments are ignored.
        if (m_addAnt) m_addAnt(qint64(uid), antId, 1);
        if (auto d = screenShareDelegate.lock()) d->onStartAnnotation(qint64(uid), antId);
    });
}

void MtgScreenShareEvHandlerImpl::onStopAnnotation(uint32_t uid, uint64_t antId) {
    hop([=, this] {
        // Same order as for the start: the internal remove callback first, then the delegate.
        if (m_removeAnt) m_removeAnt(qint64(uid), antId, 1);
        if (auto d = screenShareDelegate.lock()) d->onStopAnnotation(qint64(uid), antId);
    });
}

void MtgScreenShareEvHandlerImpl::onStartScreenControl(uint32_t uid, uint32_t controlledUid) {
    hop([=, this] {
        if (auto d = screenShareDelegate.lock()) d->onStartScreenControl(qint64(uid), qint64(controlledUid));
    });
}

void MtgScreenShareEvHandlerImpl::onStopScreenControl(uint32_t uid, uint32_t controlledUid) {
    hop([=, this] {
        if (auto d = screenShareDelegate.lock()) d->onStopScreenControl(qint64(uid), qint64(controlledUid));
    });
}

void MtgScreenShareEvHandlerImpl::onStrokeAdd(uint64_t docId, uint64_t pageId, const mtg::MtgStroke* stroke) {
    // A null stroke is dropped before the hop. The stroke is copied by value into the closure, so
    // the delegate gets a pointer to that copy, valid only during its call.
    if (!stroke) return;
    hop([=, this, copy = *stroke] {
        if (auto a = annotationDelegate.lock()) a->onStrokeAdd(docId, pageId, &copy);
    });
}

void MtgScreenShareEvHandlerImpl::onStrokeAppend(uint64_t docId, uint64_t pageId,
                                                 const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    hop([=, this, copy = *stroke] {
        if (auto a = annotationDelegate.lock()) a->onStrokeAppend(docId, pageId, &copy);
    });
}

void MtgScreenShareEvHandlerImpl::onStrokeModify(uint64_t docId, uint64_t pageId,
                                                 const mtg::MtgStroke* stroke) {
    if (!stroke) return;
    hop([=, this, copy = *stroke] {
        if (auto a = annotationDelegate.lock()) a->onStrokeModify(docId, pageId, &copy);
    });
}

void MtgScreenShareEvHandlerImpl::onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid,
                                                 uint32_t strokeId) {
    hop([=, this] {
        // The uid and stroke id are passed as long.
        if (auto a = annotationDelegate.lock()) a->onStrokeRemove(docId, pageId, long(uid), long(strokeId));
    });
}

void MtgScreenShareEvHandlerImpl::onRemoveAllStroke(uint64_t docId, uint64_t pageId) {
    hop([=, this] {
        if (auto a = annotationDelegate.lock()) a->onRemoveAllStroke(docId, pageId);
    });
}

void MtgScreenShareEvHandlerImpl::onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId,
                                                const char* path) {
    hop([=, this, text = mtgkit::kitText(path)] {
        if (auto a = annotationDelegate.lock()) a->onAntBgPicAdd(long(uid), docId, pageId, text);
    });
}

void MtgScreenShareEvHandlerImpl::onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t canUndo,
                                                      uint32_t canRedo) {
    hop([=, this] {
        // Stroke counts go to the screen-share delegate, unlike the other stroke events, which go
        // to the annotation delegate.
        if (auto d = screenShareDelegate.lock())
            d->onStrokeCountChange(docId, pageId, qint64(canUndo), qint64(canRedo));
    });
}

// The canvas record.

MtgScreenShareCanvas::~MtgScreenShareCanvas() {
    // The QPointer reads null once the view was deleted elsewhere, so deleting it here then does
    // nothing.
    delete renderView.data();
    mtgkit::consoleLog("-[MtgScreenShareCanvas dealloc]");
}

// The kit object.

mtg::MtgRect MtgScreenShareObj::toMtgRect(const QRectF& rect) {
    // Turns origin and size into edges, truncating toward zero: x 10.7 with width 20.6 gives left
    // 10 and right trunc(31.3) = 31, and x -0.5 gives left 0.
    mtg::MtgRect r{};
    r.left = static_cast<int32_t>(std::trunc(rect.x()));
    r.top = static_cast<int32_t>(std::trunc(rect.y()));
    r.right = static_cast<int32_t>(std::trunc(rect.x() + rect.width()));
    r.bottom = static_cast<int32_t>(std::trunc(rect.y() + rect.height()));
    return r;
}

std::shared_ptr<MtgScreenShareObj> MtgScreenShareObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    void* module = nullptr;
    // A getInterface that succeeds but leaves the module null counts as failure too.
    if (!engine || engine->getInterface(mtg::kMtgIidScreenShare, &module) != 0 || !module) return nullptr;
    auto obj = std::make_shared<MtgScreenShareObj>();
    obj->_mtgScreenShare = static_cast<mtg::IMtgScreenShare*>(module);
    obj->_createEngine = true;
    obj->m_engineExists = true;
    obj->_mtgScreenShareEvHanlderImpl = new MtgScreenShareEvHandlerImpl;
    // The object itself is the annotation delegate, so annotation events come back into it; the
    // bridge locks that reference for each event.
    obj->_mtgScreenShareEvHanlderImpl->annotationDelegate =
        std::static_pointer_cast<AnnotationEvHandlerDelegate>(obj);
    // The same bridge is registered for both event streams, and the destructor and destroy detach
    // both.
    obj->_mtgScreenShare->setEventHandler(obj->_mtgScreenShareEvHanlderImpl);
    obj->_mtgScreenShare->setAnnotationEventHandler(obj->_mtgScreenShareEvHanlderImpl);
    obj->_arrCanvas.reserve(1);
    obj->_arrAntView.reserve(1);
    obj->_arrAnnotationPage.reserve(5);
    return obj;
}

MtgScreenShareObj::~MtgScreenShareObj() {
    if (_mtgScreenShareEvHanlderImpl) {
        // Ended out of the kit's order (the engine still holds the bridge): take it back first.
        if (_mtgScreenShare) {
            _mtgScreenShare->setEventHandler(nullptr);
            _mtgScreenShare->setAnnotationEventHandler(nullptr);
        }
        MtgScreenShareEvHandlerImpl::destroy(_mtgScreenShareEvHanlderImpl);
        _mtgScreenShareEvHanlderImpl = nullptr;
    }
    _mtgScreentShareEvHanlderDelegate.reset();
    // Clearing the records deletes each video view; the core is not told here.
    _arrCanvas.clear();
    mtgkit::consoleLog("-[MtgScreenShareObj dealloc]");
}

int64_t MtgScreenShareObj::setEventHandler(std::weak_ptr<MtgScreenShareEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        // Refused with kState once notifyDestroyMtgEngine has run.
        if (!_createEngine) return kState;
        _mtgScreentShareEvHanlderDelegate = delegate;
        if (!_mtgScreenShareEvHanlderImpl) return 0;
        _mtgScreenShareEvHanlderImpl->screenShareDelegate = delegate;
        // A live delegate installs no-op annotation callbacks and an expired one clears them, so
        // the bridge calls them only while a delegate is set.
        if (!delegate.expired()) {
            // Annotation on shared screens keeps no pages here: the callbacks do nothing.
            _mtgScreenShareEvHanlderImpl->setAnnotationAddAntCallback([](qint64, quint64, quint64) {});
            _mtgScreenShareEvHanlderImpl->setAnnotationRemoveAntCallback([](qint64, quint64, quint64) {});
        } else {
            _mtgScreenShareEvHanlderImpl->setAnnotationAddAntCallback(nullptr);
            _mtgScreenShareEvHanlderImpl->setAnnotationRemoveAntCallback(nullptr);
        }
        return 0;
    });
}

int64_t MtgScreenShareObj::startScreenShare(quint64 frameRate, const QRectF& rect, int64_t profile,
                                            int64_t streamMode) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        const mtg::MtgRect r = toMtgRect(rect);
        // The frame rate is narrowed to 32 unsigned bits, and profile and stream mode go through
        // int32_t to the engine's enums, unchecked.
        return _mtgScreenShare->startScreenShare(static_cast<uint32_t>(frameRate), &r,
                                                 static_cast<mtg::MtgVideoProfileType>(int32_t(profile)),
                                                 static_cast<mtg::MtgVideoStreamMode>(int32_t(streamMode)));
    });
}

int64_t MtgScreenShareObj::updateExcludeShareFilter() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        std::vector<void*> windows;
        // Only a QGuiApplication has top-level windows; under a plain QCoreApplication, or with no
        // application, the filter is set with 0 windows and a null array.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            const QWindowList all = QGuiApplication::topLevelWindows();
            windows.reserve(size_t(all.size()));
            for (QWindow* w : all) {
                // Only visible top-level windows are excluded, and their native ids are passed as
                // untyped pointers.
                if (w && w->isVisible()) windows.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(w->winId())));
            }
        }
        // A copy of the list is kept in _excluded.
        _excluded = windows;
        // The capturer copies the list during the call.
        return _mtgScreenShare->setExcludeShareFilter(int(windows.size()), windows.empty() ? nullptr : windows.data());
    });
}

int64_t MtgScreenShareObj::stopScreenShare() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        return _mtgScreenShare->stopScreenShare();
    });
}

int64_t MtgScreenShareObj::addOrUpdateVideoCanvas(QWidget* canvas, int64_t uid, int64_t renderMode,
                                                  const QString& bkgndColor) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        // Lookups compare the key set from the widget pointer when the record was made.
        for (auto& record : _arrCanvas)
            if (record->key == canvas) return kCanvasExists;
        auto record = std::make_unique<MtgScreenShareCanvas>();
        record->key = canvas;
        record->canvas = canvas;
        record->uid = static_cast<quint64>(uid);
        auto* view = new tyx::RTCMTLNSVideoView();
        view->setUid(uid);
        view->setRenderMode(static_cast<int32_t>(renderMode));
        mtgkit::placeFilling(view, canvas);
        record->renderView = view;
        // The core knows the canvas by the view's own canvas, not by the widget.
        record->target = view->canvas();
        const MtgScreenShareCanvas* added = record.get();
        // The record is listed before the core is called, so it stays listed even when the core
        // refuses, and removeCanvas can still drop it.
        _arrCanvas.push_back(std::move(record));
        // The callback keeps the raw record pointer, which p_canvasWidgetGone only compares
        // against the live records.
        mtgkit::whenWidgetGoes(canvas, view, [this, added] { p_canvasWidgetGone(added); });
        Utf8Arg color(bkgndColor);
        const int32_t r = _mtgScreenShare->addOrUpdateCanvas(
            added->target, static_cast<uint32_t>(uid), static_cast<mtg::MtgVideoRenderMode>(int32_t(renderMode)),
            color.get());
        // Any non-zero core result becomes kInvalid, while removeCanvas passes the core's result
        // through.
        return r == 0 ? 0 : kInvalid;
    });
}

int64_t MtgScreenShareObj::removeCanvas(QWidget* canvas) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        for (auto it = _arrCanvas.begin(); it != _arrCanvas.end(); ++it) {
            if ((*it)->key != canvas) continue;
            // The core hears of every remove, whatever became of the video view.
            const int64_t r = (*it)->target ? _mtgScreenShare->removeCanvas((*it)->target) : 0;
            _arrCanvas.erase(it);  // the record frees its video view after the engine let go of it
            return r;
        }
        // An unknown widget is not an error and answers 0.
        return 0;
    });
}

// The caller deletes its widget with the canvas in place: the core lets go of the video view before the
// widget deletes it among its children; the record goes with it.
void MtgScreenShareObj::p_canvasWidgetGone(const MtgScreenShareCanvas* record) {
    for (auto it = _arrCanvas.begin(); it != _arrCanvas.end(); ++it) {
        if (it->get() != record) continue;
        // The core is told only while it still exists.
        if (_createEngine && _mtgScreenShare && (*it)->target) _mtgScreenShare->removeCanvas((*it)->target);
        (*it)->renderView = nullptr;  // the widget being destroyed frees it
        _arrCanvas.erase(it);
        return;
    }
}

int64_t MtgScreenShareObj::subscribeScreenShare(int64_t uid, int64_t profile) {
    return runOnMain([=, this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        // The uid is narrowed to 32 unsigned bits: 4294967296 reaches the core as 0.
        return _mtgScreenShare->subscribeScreenShare(static_cast<uint32_t>(uid),
                                                     static_cast<mtg::MtgVideoProfileType>(int32_t(profile)));
    });
}

int64_t MtgScreenShareObj::unsubscribeScreenShare(int64_t uid) {
    return runOnMain([=, this]() -> int64_t {
        if (!_createEngine || !_mtgScreenShare) return kState;
        return _mtgScreenShare->unsubscribeScreenShare(static_cast<uint32_t>(uid));
    });
}

// Life cycle.

void MtgScreenShareObj::onJoinRoomSuccess(quint32 uid) {
    runOnMain([this, uid] {
        // Stored on the main thread; clearData resets both.
        _bRoomJoined = true;
        _selfUid = uid;
    });
}

void MtgScreenShareObj::onRoomReady() {
    runOnMain([this] { _isRoomReady = true; });
}

void MtgScreenShareObj::setCurServerTimestamp(quint64 timestamp) {
    // The timestamp is only stored here.
    runOnMain([this, timestamp] { _curServerTimestamp = timestamp; });
}

void MtgScreenShareObj::clearData() {
    runOnMain([this] {
        // Once the engine is gone there is no core to tell; the views still go.
        const bool core = _createEngine && _mtgScreenShare;
        for (auto& record : _arrCanvas) {
            // Records whose view is already gone are skipped, unsubscribe included.
            if (!record->renderView) continue;
            if (core) {
                // The canvas's uid is unsubscribed before its canvas leaves the core.
                _mtgScreenShare->unsubscribeScreenShare(static_cast<uint32_t>(record->uid));
                _mtgScreenShare->removeCanvas(record->target);
            }
            // The view is detached from the caller's widget; clearing the list below then deletes
            // it through its record.
            record->renderView->setParent(nullptr);
        }
        _arrCanvas.clear();
        _bRoomJoined = false;
        _isRoomReady = false;
        // The annotation pages go too, while _excluded and the bridge are left as they are.
        _arrAnnotationPage.clear();
        _selfUid = 0;
    });
}

void MtgScreenShareObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        // From now on every operation answers kState; canvases stay listed until clearData or the
        // destructor, which then skip the core.
        _createEngine = false;
        m_engineExists = false;
        _mtgScreenShare = nullptr;
    });
}

void MtgScreenShareObj::destroy() {
    runOnMain([this] {
        // A second call finds the bridge already freed and returns.
        if (!_mtgScreenShareEvHanlderImpl) return;
        _mtgScreenShareEvHanlderImpl->screenShareDelegate.reset();
        _mtgScreenShareEvHanlderImpl->annotationDelegate.reset();
        // Skipped when notifyDestroyMtgEngine already ran, since the module pointer is then null
        // and only the bridge is freed.
        if (_mtgScreenShare) {
            _mtgScreenShare->setEventHandler(nullptr);
            _mtgScreenShare->setAnnotationEventHandler(nullptr);
        }
        MtgScreenShareEvHandlerImpl::destroy(_mtgScreenShareEvHanlderImpl);
        _mtgScreenShareEvHanlderImpl = nullptr;
    });
}
