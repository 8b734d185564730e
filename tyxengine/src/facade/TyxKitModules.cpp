/*
 * Wraps the engine's audio device, video device, screen share, live and server recording
 * interfaces as objects whose calls run on the Qt main thread through runOnMain and answer plain
 * result codes. Each object is made by initWithTyxengine, which asks the engine for its interface
 * and yields null when the engine or the interface is missing. Previews and shared screens are
 * drawn into TyxKitVideoView children placed over the program's widgets. Records pairing a widget
 * with its view are looked up by widget, and each view tells the engine to drop its canvas as it
 * goes unless that callback was cleared first. After notifyDestroyMtgEngine, most calls answer 6;
 * destroy detaches and frees the event adapter.
 */
#include "TyxKitModules.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <cmath>
#include <cstring>

#include "TyxKitMain.h"

using tyxkit::runOnMain;

namespace {

// A text for the engine: a null QString as a null pointer, else its UTF-8 bytes.
class Utf8 {
public:
    // The null flag is kept apart because toUtf8 of a null and of an empty QString both give empty
    // bytes, and the engine must still be able to tell "no text" from "empty text".
    explicit Utf8(const QString& s) : m_null(s.isNull()), m_bytes(s.toUtf8()) {}
    const char* c() const { return m_null ? nullptr : m_bytes.constData(); }
    bool empty() const { return m_bytes.isEmpty(); }

private:
    bool m_null;
    QByteArray m_bytes;
};

// Reads at most the 256 bytes of an engine out-buffer, stopping at the first NUL, so a buffer the
// engine filled without a terminator still gives 256 characters' worth of bytes and is never
// overrun. For example, "ab" followed by NULs gives a length of 2.
QString bufferText(const char (&buffer)[256]) {
    size_t n = 0;
    while (n < sizeof buffer && buffer[n]) ++n;
    return QString::fromUtf8(buffer, qsizetype(n));
}

// Places a new video view filling `view` (or with an empty frame when there is none).
TyxKitVideoView* makeVideoView(QWidget* view, int64_t mode) {
    // The view is a child of `view`, so Qt deletes it with that widget. It watches its parent for
    // resizes through eventFilter so that it keeps filling the widget.
    auto* v = new TyxKitVideoView(view);
    v->setRenderMode(int32_t(mode));
    v->setGeometry(view ? view->rect() : QRect());
    if (view) view->installEventFilter(v);
    v->show();
    return v;
}

// Drops a view the engine no longer draws into.
void dropView(TyxKitVideoView* v) {
    // Clearing the before-gone callback first stops the destructor from asking the engine to
    // remove the canvas. Callers use this path when they have already removed it themselves, or
    // when the engine is gone.
    if (!v) return;
    v->setBeforeGone({});
    delete v;
}

template <typename Record>
std::shared_ptr<Record> findRecord(std::vector<std::shared_ptr<Record>>& list, QWidget* view) {
    // Records whose view the program deleted can never match again: they go.
    for (auto it = list.begin(); it != list.end();) {
        // A view made by makeVideoView was deleted together with its widget, and its destructor
        // has already told the engine. Only the stale record is left to erase. The purge runs on
        // every lookup, even one with a null `view`.
        if (!(*it)->canvas)
            it = list.erase(it);
        else
            ++it;
    }
    if (!view) return nullptr;
    for (auto& r : list)
        if (r->canvas == view) return r;
    return nullptr;
}

}  // namespace

// ---- the video view
// ----------------------------------------------------------------------------------------

TyxKitVideoView::~TyxKitVideoView() {
    // The callback is moved out and the member is cleared before it runs, so it runs at most once,
    // even if something reached from the callback ends up back here.
    if (auto fn = std::move(m_beforeGone)) {
        m_beforeGone = nullptr;
        fn();
    }
}

bool TyxKitVideoView::eventFilter(QObject* watched, QEvent* event) {
    // Only a resize of the parent that makeVideoView installed this filter on is handled. The
    // event is still passed on, so the parent gets it too.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return tyx::RTCMTLNSVideoView::eventFilter(watched, event);
}

// ---- audio devices
// -----------------------------------------------------------------------------------------

std::shared_ptr<TyxAudioDeviceManagerObj> TyxAudioDeviceManagerObj::initWithTyxengine(
    tyx::ITyxEngine* engine) {
    // The object is built with new inside the shared_ptr rather than through make_shared. When the
    // engine is null or lacks the interface, the pointer stays null and the half-made object is
    // dropped.
    auto obj = std::shared_ptr<TyxAudioDeviceManagerObj>(new TyxAudioDeviceManagerObj);
    void* out = nullptr;
    if (engine) engine->getInterface(tyx::TYX_IID_AUDIO_DEVICE_MANAGER, &out);
    obj->_audioDeviceManager.store(static_cast<tyx::IAudioDeviceManager*>(out));
    if (!obj->_audioDeviceManager) return nullptr;
    return obj;
}

TyxAudioDeviceManagerObj::~TyxAudioDeviceManagerObj() {
    // The manager pointer is cleared before the console line, so anything still reading it through
    // _adm sees none.
    _audioDeviceManager.store(nullptr);
    tyxkit::kitConsole("-[TyxAudioDeviceManagerObj dealloc]");
}

// Unlike the other calls here, this asks the manager on the calling thread without going through
// the dispatcher. It answers 0 when there is no manager.
uint16_t TyxAudioDeviceManagerObj::recordDevicesCount() {
    tyx::IAudioDeviceManager* m = _adm();
    return m ? m->getRecordDevicesCount() : 0;
}

// The index is cut to 16 bits, so 65537 asks for device 1. Both texts are written even when the
// engine answers an error; zeroed buffers then give empty texts. A missing out-pointer answers 3,
// and a missing manager answers 6.
int64_t TyxAudioDeviceManagerObj::recordDeviceInfo(int64_t index, QString* deviceId, QString* deviceName) {
    return runOnMain([&]() -> int64_t {
        if (!deviceId || !deviceName) return 3;
        if (!_audioDeviceManager) return 6;
        char id[256] = {}, name[256] = {};
        const int r = _adm()->getRecordDeviceInfo(uint16_t(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t TyxAudioDeviceManagerObj::setRecordDevice(const QString& deviceId) {
    return runOnMain([&]() -> int64_t {
        if (!_audioDeviceManager) return 6;
        // A null deviceId reaches the engine as a null pointer, not as an empty text. Unlike
        // setPlaybackDevice, an empty one is not refused here.
        const Utf8 id(deviceId);
        return _adm()->setRecordDevice(id.c());
    });
}

int64_t TyxAudioDeviceManagerObj::recordDevice(QString* deviceId) {
    return runOnMain([&]() -> int64_t {
        if (!deviceId) return 3;
        if (!_audioDeviceManager) return 6;
        char id[256] = {};
        const int r = _adm()->getRecordDevice(id);
        *deviceId = bufferText(id);
        return r;
    });
}

// Refused on the engine thread or with no manager, it answers 0, so the caller sees no devices
// rather than an error code.
uint16_t TyxAudioDeviceManagerObj::playbackDevicesCount() {
    return tyxkit::runOnMainOr(
        uint16_t(0), [&]() -> uint16_t { return _audioDeviceManager ? _adm()->getPlaybackDevicesCount() : 0; });
}

int64_t TyxAudioDeviceManagerObj::playbackDeviceInfo(int64_t index, QString* deviceId, QString* deviceName) {
    return runOnMain([&]() -> int64_t {
        if (!deviceId || !deviceName) return 3;
        if (!_audioDeviceManager) return 6;
        char id[256] = {}, name[256] = {};
        const int r = _adm()->getPlaybackDeviceInfo(uint16_t(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t TyxAudioDeviceManagerObj::setPlaybackDevice(const QString& deviceId) {
    return runOnMain([&]() -> int64_t {
        // isEmpty is also true for a null QString, so both an empty and a null id answer 3 without
        // reaching the engine.
        if (deviceId.isEmpty()) return 3;
        if (!_audioDeviceManager) return 6;
        const Utf8 id(deviceId);
        return _adm()->setPlaybackDevice(id.c());
    });
}

int64_t TyxAudioDeviceManagerObj::playbackDevice(QString* deviceId) {
    return runOnMain([&]() -> int64_t {
        if (!deviceId) return 3;
        if (!_audioDeviceManager) return 6;
        char id[256] = {};
        const int r = _adm()->getPlaybackDevice(id);
        *deviceId = bufferText(id);
        return r;
    });
}

// Only the low 32 bits of the volume are kept: 4294967301 reaches the engine as 5.
int64_t TyxAudioDeviceManagerObj::setRecordDeviceVolume(uint64_t volume) {
    return runOnMain([&]() -> int64_t {
        return _audioDeviceManager ? _adm()->setRecordDeviceVolume(uint32_t(volume)) : 6;
    });
}

int64_t TyxAudioDeviceManagerObj::recordDeviceVolume(uint32_t* volume) {
    return runOnMain([&]() -> int64_t {
        if (!volume) return 3;
        return _audioDeviceManager ? _adm()->getRecordDeviceVolume(volume) : 6;
    });
}

int64_t TyxAudioDeviceManagerObj::setPlaybackDeviceVolume(uint64_t volume) {
    return runOnMain([&]() -> int64_t {
        return _audioDeviceManager ? _adm()->setPlaybackDeviceVolume(uint32_t(volume)) : 6;
    });
}

int64_t TyxAudioDeviceManagerObj::playbackDeviceVolume(uint32_t* volume) {
    return runOnMain([&]() -> int64_t {
        if (!volume) return 3;
        return _audioDeviceManager ? _adm()->getPlaybackDeviceVolume(volume) : 6;
    });
}

int64_t TyxAudioDeviceManagerObj::setPlaybackDeviceMute(bool mute) {
    return runOnMain(
        [&]() -> int64_t { return _audioDeviceManager ? _adm()->setPlaybackDeviceMute(mute) : 6; });
}

// There is no error code here. A missing manager, and a call refused on the engine thread (a
// default bool), both read as false, meaning not muted.
bool TyxAudioDeviceManagerObj::playbackDeviceMute() {
    return runOnMain([&]() -> bool { return _audioDeviceManager && _adm()->getPlaybackDeviceMute(); });
}

int64_t TyxAudioDeviceManagerObj::startRecordDeviceTest() {
    return runOnMain([&]() -> int64_t { return _audioDeviceManager ? _adm()->startRecordDeviceTest() : 6; });
}

int64_t TyxAudioDeviceManagerObj::stopRecordDeviceTest() {
    return runOnMain([&]() -> int64_t { return _audioDeviceManager ? _adm()->stopRecordDeviceTest() : 6; });
}

int64_t TyxAudioDeviceManagerObj::startPlaybackDeviceTest(const QString& filePath) {
    return runOnMain([&]() -> int64_t {
        // An empty or null path answers 3. The second argument is always false.
        if (filePath.isEmpty()) return 3;
        if (!_audioDeviceManager) return 6;
        const Utf8 path(filePath);
        return _adm()->startPlaybackDeviceTest(path.c(), false);
    });
}

int64_t TyxAudioDeviceManagerObj::stopPlaybackDeviceTest() {
    return runOnMain([&]() -> int64_t { return _audioDeviceManager ? _adm()->stopPlaybackDeviceTest() : 6; });
}

// ---- cameras and preview canvases
// ----------------------------------------------------------------------------

PreviewCanvas::~PreviewCanvas() {
    tyxkit::kitConsole("-[PreviewCanvas dealloc]");
}

std::shared_ptr<TyxVideoDeviceManagerObj> TyxVideoDeviceManagerObj::initWithTyxengine(
    tyx::ITyxEngine* engine) {
    auto obj = std::shared_ptr<TyxVideoDeviceManagerObj>(new TyxVideoDeviceManagerObj);
    // Room for the one preview that is usual, so the first push_back does not allocate.
    obj->_arrCaptureCanvas.reserve(1);
    void* out = nullptr;
    if (engine) engine->getInterface(tyx::TYX_IID_VIDEO_DEVICE_MANAGER, &out);
    obj->_videoDeviceManager = static_cast<tyx::IVideoDeviceManager*>(out);
    if (!obj->_videoDeviceManager) return nullptr;
    return obj;
}

TyxVideoDeviceManagerObj::~TyxVideoDeviceManagerObj() {
    // Removing every preview and nulling the manager comes first, so no view's destructor can
    // reach the manager after this object is gone.
    notifyDestroyMtgEngine();
    tyxkit::kitConsole("-[TyxVideoDeviceManagerObj dealloc]");
}

void TyxVideoDeviceManagerObj::notifyDestroyMtgEngine() {
    // The engine dropped its renderers with itself: the views are ours to drop.
    for (auto& r : _arrCaptureCanvas) {
        // Each canvas is removed from the engine explicitly, and then dropView clears the view's
        // own callback, so the removal is not asked twice. When the manager is already null, only
        // the views go.
        if (r->renderPreView && _videoDeviceManager)
            _videoDeviceManager->removePreviewCanvas(r->renderPreView->canvas());
        dropView(r->renderPreView);
    }
    _arrCaptureCanvas.clear();
    _videoDeviceManager = nullptr;
}

// Purges records whose widget was deleted, then finds the record for `view`; a null `view` finds
// nothing.
std::shared_ptr<PreviewCanvas> TyxVideoDeviceManagerObj::_find(QWidget* view) {
    return findRecord(_arrCaptureCanvas, view);
}

uint16_t TyxVideoDeviceManagerObj::devicesCount() {
    return tyxkit::runOnMainOr(
        uint16_t(0), [&]() -> uint16_t { return _videoDeviceManager ? _videoDeviceManager->getDevicesCount() : 0; });
}

int64_t TyxVideoDeviceManagerObj::deviceInfo(int64_t index, QString* deviceId, QString* deviceName) {
    return runOnMain([&]() -> int64_t {
        if (!deviceId || !deviceName) return 3;
        if (!_videoDeviceManager) return 6;
        char id[256] = {}, name[256] = {};
        // As with audio devices, the index is cut to 16 bits, and both texts are written whatever
        // the engine answers.
        const int r = _videoDeviceManager->getDeviceInfo(uint16_t(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t TyxVideoDeviceManagerObj::setDevice(const QString& deviceId, const QString& sourceId) {
    return runOnMain([&]() -> int64_t {
        if (!_videoDeviceManager) return 6;
        const Utf8 d(deviceId), s(sourceId);
        return _videoDeviceManager->setDevice(d.c(), s.c());
    });
}

int64_t TyxVideoDeviceManagerObj::device(QString* deviceId, const QString& sourceId) {
    return runOnMain([&]() -> int64_t {
        // Unlike setDevice, an empty or null sourceId answers 3 here before the engine is asked.
        if (!deviceId || sourceId.isEmpty()) return 3;
        if (!_videoDeviceManager) return 6;
        char id[256] = {};
        const Utf8 s(sourceId);
        const int r = _videoDeviceManager->getDevice(id, s.c());
        *deviceId = bufferText(id);
        return r;
    });
}

int64_t TyxVideoDeviceManagerObj::startPreview(const QString& deviceId, int64_t profile) {
    return runOnMain([&]() -> int64_t {
        if (!_videoDeviceManager) return 6;
        const Utf8 d(deviceId);
        // The profile number is cut to 32 bits and passed on as the engine's profile type without
        // being checked.
        return _videoDeviceManager->startPreview(d.c(),
                                                 static_cast<tyx::TyxVideoProfileType>(int32_t(profile)));
    });
}

int64_t TyxVideoDeviceManagerObj::stopPreview(const QString& deviceId) {
    return runOnMain([&]() -> int64_t {
        if (!_videoDeviceManager) return 6;
        const Utf8 d(deviceId);
        return _videoDeviceManager->stopPreview(d.c());
    });
}

int64_t TyxVideoDeviceManagerObj::addOrUpdatePreviewCanvas(QWidget* view, const QString& deviceId,
                                                           int64_t renderMode, const QString& bkgndColor) {
    return runOnMain([&]() -> int64_t {
        if (!_videoDeviceManager) return 6;
        // The null check comes after the manager check, so with no manager a null view answers 6,
        // not 3.
        if (!view) return 3;  // a record without a widget could never be found again
        std::shared_ptr<PreviewCanvas> record = _find(view);
        if (!record) {
            record = std::make_shared<PreviewCanvas>();
            record->canvas = view;
            record->renderPreView = makeVideoView(view, renderMode);
            tyx::IVideoDeviceManager* manager = _videoDeviceManager;
            TyxKitVideoView* v = record->renderPreView;
            // The callback holds the raw manager and view pointers. If the program deletes the
            // widget, the view's destructor takes the preview out of the engine. dropView and
            // notifyDestroyMtgEngine clear this callback before the manager can go.
            v->setBeforeGone([manager, v] { manager->removePreviewCanvas(v->canvas()); });
            _arrCaptureCanvas.push_back(record);
        }
        // An existing record keeps the view made on its first call, so a new renderMode is passed
        // to the engine but not to the view's setRenderMode. The stored deviceId is replaced every
        // time.
        record->deviceId = deviceId;
        const Utf8 d(deviceId), c(bkgndColor);
        void* canvas = record->renderPreView ? record->renderPreView->canvas() : nullptr;
        const int r = _videoDeviceManager->addOrUpdatePreviewCanvas(
            canvas, d.c(), static_cast<tyx::TyxVideoRenderMode>(int32_t(renderMode)), c.c());
        // Any nonzero engine answer becomes 3; for example, -1 gives 3 and 0 gives 0.
        return r != 0 ? 3 : 0;
    });
}

int64_t TyxVideoDeviceManagerObj::removePreviewCanvas(QWidget* view) {
    return runOnMain([&]() -> int64_t {
        if (!_videoDeviceManager) return 6;
        std::shared_ptr<PreviewCanvas> record = _find(view);
        // An unknown or null widget is not an error and answers 0. A known one answers whatever
        // the engine answers for the removal.
        if (!record) return 0;
        int64_t r = 0;
        if (record->renderPreView) {
            r = _videoDeviceManager->removePreviewCanvas(record->renderPreView->canvas());
            dropView(record->renderPreView);
        }
        std::erase(_arrCaptureCanvas, record);
        return r;
    });
}

// ---- screen share
// ----------------------------------------------------------------------------------------------

ScreenShareCanvas::~ScreenShareCanvas() {
    tyxkit::kitConsole("-[ScreenShareCanvas dealloc]");
}

std::shared_ptr<TyxScreenShareObj> TyxScreenShareObj::initWithTyxengine(tyx::ITyxEngine* engine) {
    auto obj = std::shared_ptr<TyxScreenShareObj>(new TyxScreenShareObj);
    void* out = nullptr;
    if (engine) engine->getInterface(tyx::TYX_IID_SCREEN_SHARE, &out);
    // The _createEngine flag, and not this pointer, is what the calls check later. It becomes true
    // only once the interface was found.
    obj->_tyxScreenShare = static_cast<tyx::ITyxScreenShare*>(out);
    if (!obj->_tyxScreenShare) return nullptr;
    obj->_createEngine = true;
    // The adapter gets a raw pointer back to this object and is installed as both the screen-share
    // and the annotation handler. A delegate is passed on only if one is already set.
    obj->_tyxScreenShareEvHanlderImpl = new TyxScreenShareEvHandlerImpl(obj.get());
    if (obj->_tyxScreentShareEvHanlderDelegate)
        obj->_tyxScreenShareEvHanlderImpl->setDelegate(obj->_tyxScreentShareEvHanlderDelegate);
    obj->_tyxScreenShare->setEventHandler(obj->_tyxScreenShareEvHanlderImpl);
    obj->_tyxScreenShare->setAnnotationEventHandler(obj->_tyxScreenShareEvHanlderImpl);
    obj->_arrCanvas.reserve(1);
    obj->_bRoomJoined = false;
    obj->_isRoomReady = false;
    obj->_selfUid = 0;
    return obj;
}

TyxScreenShareObj::~TyxScreenShareObj() {
    for (auto& r : _arrCanvas) {
        if (r->renderView && _tyxScreenShare) _tyxScreenShare->removeCanvas(r->renderView->canvas());
        dropView(r->renderView);
    }
    _arrCanvas.clear();
    // Both handlers are unset before the adapter is destroyed, so the engine keeps no pointer to
    // the freed adapter. After notifyDestroyMtgEngine, the share pointer is null and this step is
    // skipped.
    if (_tyxScreenShare && _tyxScreenShareEvHanlderImpl) {
        _tyxScreenShare->setEventHandler(nullptr);
        _tyxScreenShare->setAnnotationEventHandler(nullptr);
    }
    TyxScreenShareEvHandlerImpl::destroy(_tyxScreenShareEvHanlderImpl);
    _tyxScreenShareEvHanlderImpl = nullptr;
    _tyxScreentShareEvHanlderDelegate.reset();
    _tyxScreenShare = nullptr;
    tyxkit::kitConsole("-[TyxScreenShareObj dealloc]");
}

// Same lookup as the video device manager: stale records are purged first, then the record is
// matched by widget.
std::shared_ptr<ScreenShareCanvas> TyxScreenShareObj::_find(QWidget* view) {
    return findRecord(_arrCanvas, view);
}

int64_t TyxScreenShareObj::setEventHandler(std::shared_ptr<TyxScreenShareEvHandlerDelegate> delegate) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        _tyxScreentShareEvHanlderDelegate = delegate;
        if (_tyxScreenShareEvHanlderImpl) {
            _tyxScreenShareEvHanlderImpl->setDelegate(delegate);
            // Each new delegate also resets the annotation add and remove callbacks to ones that
            // do nothing.
            _tyxScreenShareEvHanlderImpl->setAnnotationAddAntCallback([](int32_t, uint64_t, uint64_t) {});
            _tyxScreenShareEvHanlderImpl->setAnnotationRemoveAntCallback([](int32_t, uint64_t, uint64_t) {});
        }
        return 0;
    });
}

int64_t TyxScreenShareObj::startScreenShare(int64_t screenId, const QRectF& rect, int64_t profile,
                                            int64_t streamMode) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        tyx::TyxRect r;
        // Each edge is cut toward zero after adding the size, not taken from the cut origin. For
        // example, x 10.7 and width 100.6 give left 10 and right 111; y -2.5 and height 50 give
        // top -2 and bottom 47.
        r.left = int32_t(std::trunc(rect.x()));
        r.top = int32_t(std::trunc(rect.y()));
        r.right = int32_t(std::trunc(rect.x() + rect.width()));
        r.bottom = int32_t(std::trunc(rect.y() + rect.height()));
        return _tyxScreenShare->startScreenShare(uint32_t(screenId), &r,
                                                 static_cast<tyx::TyxVideoProfileType>(int32_t(profile)),
                                                 static_cast<tyx::TyxVideoStreamMode>(int32_t(streamMode)));
    });
}

int64_t TyxScreenShareObj::updateExcludeShareFilter() {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        _excluded.clear();
        // Visible top-level windows exist only in a QGuiApplication. In a core application the
        // list stays empty, and the engine gets a count of 0 with a null array.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            for (QWindow* w : QGuiApplication::topLevelWindows()) {
                if (w && w->isVisible())
                    _excluded.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(w->winId())));
            }
        }
        // _excluded is a member that is rebuilt on each call, so the array passed here stays alive
        // after this call returns.
        return _tyxScreenShare->setExcludeShareFilter(int(_excluded.size()),
                                                      _excluded.empty() ? nullptr : _excluded.data());
    });
}

int64_t TyxScreenShareObj::stopScreenShare() {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        return _tyxScreenShare->stopScreenShare();
    });
}

int64_t TyxScreenShareObj::addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode,
                                                  const QString& bkgndColor) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        if (!view) return 3;  // a record without a widget could never be found again
        // A widget that already has a record answers 600, and nothing about it is updated.
        if (_find(view)) return 600;
        auto record = std::make_shared<ScreenShareCanvas>();
        record->canvas = view;
        record->uid = uint64_t(uid);
        record->renderView = makeVideoView(view, renderMode);
        tyx::ITyxScreenShare* share = _tyxScreenShare;
        TyxKitVideoView* v = record->renderView;
        v->setBeforeGone([share, v] { share->removeCanvas(v->canvas()); });
        // The record is added before the engine is asked, so it stays registered even when the
        // engine's answer becomes 3.
        _arrCanvas.push_back(record);
        const Utf8 c(bkgndColor);
        const int r = _tyxScreenShare->addOrUpdateCanvas(
            v->canvas(), uint32_t(uid), static_cast<tyx::TyxVideoRenderMode>(int32_t(renderMode)), c.c());
        return r != 0 ? 3 : 0;
    });
}

int64_t TyxScreenShareObj::removeCanvas(QWidget* view) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        std::shared_ptr<ScreenShareCanvas> record = _find(view);
        // As for previews: an unknown widget answers 0, and a known one answers the engine's
        // removal result.
        if (!record) return 0;
        int64_t r = 0;
        if (record->renderView) {
            r = _tyxScreenShare->removeCanvas(record->renderView->canvas());
            dropView(record->renderView);
        }
        std::erase(_arrCanvas, record);
        return r;
    });
}

int64_t TyxScreenShareObj::subscribeScreenShare(int64_t uid, int64_t profile) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        // The uid is cut to 32 bits, as in addOrUpdateVideoCanvas.
        return _tyxScreenShare->subscribeScreenShare(uint32_t(uid),
                                                     static_cast<tyx::TyxVideoProfileType>(int32_t(profile)));
    });
}

int64_t TyxScreenShareObj::unsubscribeScreenShare(int64_t uid) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        return _tyxScreenShare->unsubscribeScreenShare(uint32_t(uid));
    });
}

// Only state is set here, with no dispatch to the main thread. p_clearData resets it.
void TyxScreenShareObj::onJoinRoomSuccess(uint32_t uid) {
    _bRoomJoined = true;
    _selfUid = uid;
}

void TyxScreenShareObj::onRoomReady() {
    _isRoomReady = true;
}

void TyxScreenShareObj::clearData() {
    for (auto& r : _arrCanvas) {
        if (!r->renderView) continue;
        // For each record that has a view, its user's share is unsubscribed and its canvas is
        // removed before the view is dropped. Records without a view are simply cleared.
        if (_tyxScreenShare) {
            _tyxScreenShare->unsubscribeScreenShare(uint32_t(r->uid));
            _tyxScreenShare->removeCanvas(r->renderView->canvas());
        }
        dropView(r->renderView);
    }
    _arrCanvas.clear();
}

void TyxScreenShareObj::notifyDestroyMtgEngine() {
    // Records and views are kept, but their callbacks are cleared, so a widget deleted later, or
    // this object's destructor, never calls the engine that is gone. From here on, calls answer 6.
    _createEngine = false;
    // The engine drops its renderers with itself; the views no longer need to tell it they go.
    for (auto& r : _arrCanvas)
        if (r->renderView) r->renderView->setBeforeGone({});
    _tyxScreenShare = nullptr;
}

void TyxScreenShareObj::destroy() {
    // A second call finds no adapter and returns at once. The delegate is detached before the
    // adapter is destroyed.
    if (!_tyxScreenShareEvHanlderImpl) return;
    _tyxScreenShareEvHanlderImpl->setDelegate(nullptr);
    TyxScreenShareEvHandlerImpl::destroy(_tyxScreenShareEvHanlderImpl);
    _tyxScreenShareEvHanlderImpl = nullptr;
}

void TyxScreenShareObj::p_clearData() {
    // stopScreenShare goes through runOnMain and answers 6 once the engine is gone. Its result is
    // ignored, and the room state is reset either way.
    stopScreenShare();
    _bRoomJoined = false;
    _isRoomReady = false;
    _selfUid = 0;
}

// ---- live
// --------------------------------------------------------------------------------------------------------

std::shared_ptr<TyxLiveObj> TyxLiveObj::initWithTyxengine(tyx::ITyxEngine* engine) {
    auto obj = std::shared_ptr<TyxLiveObj>(new TyxLiveObj);
    void* out = nullptr;
    if (engine) engine->getInterface(tyx::TYX_IID_LIVE, &out);
    obj->_tyxLive = static_cast<tyx::ITyxLive*>(out);
    if (!obj->_tyxLive) return nullptr;
    obj->_createEngine = true;
    // The adapter takes the delegate as it is at creation, which is empty on a fresh object.
    // setEventHandler supplies the real one later.
    obj->_tyxLiveEvHanlderImpl = new TyxLiveEvHandlerImpl(obj->_tyxLiveEvHanlderDelegate);
    obj->_tyxLive->setEventHandler(obj->_tyxLiveEvHanlderImpl);
    return obj;
}

TyxLiveObj::~TyxLiveObj() {
    // The handler is unset before the adapter is freed. This is skipped once
    // notifyDestroyMtgEngine has nulled the live pointer.
    if (_tyxLive && _tyxLiveEvHanlderImpl) _tyxLive->setEventHandler(nullptr);
    TyxLiveEvHandlerImpl::destroy(_tyxLiveEvHanlderImpl);
    _tyxLiveEvHanlderImpl = nullptr;
    _tyxLiveEvHanlderDelegate.reset();
    _tyxLive = nullptr;
    tyxkit::kitConsole("-[TyxLiveObj dealloc]");
}

int64_t TyxLiveObj::setEventHandler(std::shared_ptr<TyxLiveEvHandlerDelegate> delegate) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        _tyxLiveEvHanlderDelegate = delegate;
        if (_tyxLiveEvHanlderImpl) _tyxLiveEvHanlderImpl->setDelegate(delegate);
        return 0;
    });
}

int64_t TyxLiveObj::start(const QString& text, bool intranet) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        // A null text reaches the engine as a null pointer.
        const Utf8 t(text);
        return _tyxLive->start(t.c(), intranet);
    });
}

int64_t TyxLiveObj::stop() {
    return runOnMain([&]() -> int64_t { return _createEngine ? _tyxLive->stop() : 6; });
}

int64_t TyxLiveObj::setLayoutType(int64_t layoutType) {
    return runOnMain([&]() -> int64_t {
        // Unlike the other enum arguments in this file, the layout type is converted through
        // uint32_t; the number is not checked.
        return _createEngine
                   ? _tyxLive->setLayoutType(static_cast<tyx::TyxLiveLayoutType>(uint32_t(layoutType)))
                   : 6;
    });
}

int64_t TyxLiveObj::setLayoutInfo(const QString& layoutJson) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        const Utf8 t(layoutJson);
        return _tyxLive->setLayoutInfo(t.c());
    });
}

// Later calls answer 6. The adapter and delegate are kept until destroy or the destructor.
void TyxLiveObj::notifyDestroyMtgEngine() {
    _createEngine = false;
    _tyxLive = nullptr;
}

void TyxLiveObj::destroy() {
    // Safe to repeat. The delegate is detached first, so the adapter stops forwarding before it is
    // destroyed.
    if (!_tyxLiveEvHanlderImpl) return;
    _tyxLiveEvHanlderImpl->setDelegate(nullptr);
    TyxLiveEvHandlerImpl::destroy(_tyxLiveEvHanlderImpl);
    _tyxLiveEvHanlderImpl = nullptr;
}

// ---- server recording
// -----------------------------------------------------------------------------------------

std::shared_ptr<TyxSvrRecordObj> TyxSvrRecordObj::initWithTyxengine(tyx::ITyxEngine* engine) {
    auto obj = std::shared_ptr<TyxSvrRecordObj>(new TyxSvrRecordObj);
    void* out = nullptr;
    if (engine) engine->getInterface(tyx::TYX_IID_SVR_RECORD, &out);
    obj->_tyxSvrRecord = static_cast<tyx::ITyxSvrRecord*>(out);
    if (!obj->_tyxSvrRecord) return nullptr;
    obj->_createEngine = true;
    // As for live: the adapter starts with the still-empty delegate, and setEventHandler fills it
    // in.
    obj->_tyxSvrRecordEvHanlderImpl = new TyxSvrRecordEvHandlerImpl(obj->_tyxSvrRecordEvHanlderDelegate);
    obj->_tyxSvrRecord->setEventHandler(obj->_tyxSvrRecordEvHanlderImpl);
    return obj;
}

TyxSvrRecordObj::~TyxSvrRecordObj() {
    // Unsets the engine's handler before freeing the adapter, unless the engine has already been
    // marked gone.
    if (_tyxSvrRecord && _tyxSvrRecordEvHanlderImpl) _tyxSvrRecord->setEventHandler(nullptr);
    TyxSvrRecordEvHandlerImpl::destroy(_tyxSvrRecordEvHanlderImpl);
    _tyxSvrRecordEvHanlderImpl = nullptr;
    _tyxSvrRecordEvHanlderDelegate.reset();
    _tyxSvrRecord = nullptr;
    tyxkit::kitConsole("-[TyxSvrRecordObj dealloc]");
}

int64_t TyxSvrRecordObj::setEventHandler(std::shared_ptr<TyxSvrRecordEvHandlerDelegate> delegate) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        _tyxSvrRecordEvHanlderDelegate = delegate;
        if (_tyxSvrRecordEvHanlderImpl) _tyxSvrRecordEvHanlderImpl->setDelegate(delegate);
        return 0;
    });
}

int64_t TyxSvrRecordObj::start(const QString& text, int64_t layoutType) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        const Utf8 t(text);
        // The layout number is cut to 32 bits and passed on as the engine's layout type without
        // being checked.
        return _tyxSvrRecord->start(t.c(), static_cast<tyx::TyxSvrRecordLayoutType>(int32_t(layoutType)));
    });
}

int64_t TyxSvrRecordObj::pause() {
    return runOnMain([&]() -> int64_t { return _createEngine ? _tyxSvrRecord->pause() : 6; });
}

int64_t TyxSvrRecordObj::resume() {
    return runOnMain([&]() -> int64_t { return _createEngine ? _tyxSvrRecord->resume() : 6; });
}

int64_t TyxSvrRecordObj::stop() {
    return runOnMain([&]() -> int64_t { return _createEngine ? _tyxSvrRecord->stop() : 6; });
}

int64_t TyxSvrRecordObj::setLayout(const QString& layoutJson) {
    return runOnMain([&]() -> int64_t {
        if (!_createEngine) return 6;
        const Utf8 t(layoutJson);
        return _tyxSvrRecord->setLayout(t.c());
    });
}

// From here on, every call answers 6 without touching the engine.
void TyxSvrRecordObj::notifyDestroyMtgEngine() {
    _createEngine = false;
    _tyxSvrRecord = nullptr;
}

void TyxSvrRecordObj::destroy() {
    // Like TyxLiveObj::destroy, a second call is a no-op, and the delegate is detached before the
    // adapter is freed.
    if (!_tyxSvrRecordEvHanlderImpl) return;
    _tyxSvrRecordEvHanlderImpl->setDelegate(nullptr);
    TyxSvrRecordEvHandlerImpl::destroy(_tyxSvrRecordEvHanlderImpl);
    _tyxSvrRecordEvHanlderImpl = nullptr;
}
