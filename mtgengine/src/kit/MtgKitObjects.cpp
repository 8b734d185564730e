/*
 * Wraps the engine's audio and video device modules, and the shared life cycle, in kit objects
 * whose calls run through runOnMain. Each object is built by initWithMtgengine, which fetches its
 * module from the engine by interface id and marks the engine as present. After
 * notifyDestroyMtgEngine nulls the module, most later calls answer kState or a fixed default
 * without reaching the engine. Texts go to the engine as UTF-8 through Utf8 and come back through
 * fixed 256-byte buffers read by bufferText. Camera previews are MtgPreviewCanvas records that own
 * a video view placed inside the caller's widget; a record goes either through removePreviewCanvas
 * or when its widget goes.
 */
#include "MtgKitObjects.h"

#include <cstring>

#include "MtgKitMain.h"
#include "RTCMTLNSVideoView.h"

using mtgkit::runOnMain;

namespace {

// Answered by an operation whose module pointer is null, as after notifyDestroyMtgEngine.
constexpr int64_t kState = mtg::kMtgErrState;
// Answered for a null output pointer, or for an empty text where one is required; these checks
// come before the module check, so they still win after teardown.
constexpr int64_t kInvalid = mtg::kMtgErrInvalidArg;

// A text for the length of a call: nil (null) passes a null text.
struct Utf8 {
    // Nullness is recorded before conversion because toUtf8 turns a null QString into an empty
    // array, which would lose the difference. The bytes live as long as the object, so the pointer
    // from get() is valid only while this Utf8 is in scope.
    explicit Utf8(const QString& s) : isNull(s.isNull()), bytes(s.toUtf8()) {}
    const char* get() const { return isNull ? nullptr : bytes.constData(); }
    bool isNull;
    QByteArray bytes;
};

// A 256-byte buffer the engine filled: up to its first NUL, never past its end.
QString bufferText(const char (&buffer)[256]) {
    // strnlen stops the scan at 256 bytes, so a buffer filled to the brim with no NUL still yields
    // 256 bytes and never reads past the array; a leading NUL gives an empty string.
    return QString::fromUtf8(buffer, qsizetype(strnlen(buffer, sizeof(buffer))));
}

// Gives null when the engine is null, when getInterface reports non-zero, or when it succeeds but
// leaves the pointer null; callers treat every null as no object.
void* moduleOf(mtg::IMtgEngine* engine, mtg::MtgInterfaceIdType iid) {
    void* module = nullptr;
    if (!engine || engine->getInterface(iid, &module) != 0) return nullptr;
    return module;
}

}  // namespace

// The life-cycle objects.

void MtgLifeCycleObj::notifyDestroyMtgEngine() {
    // Runs on the main thread, so the flag and the pointer change in step with the calls that read
    // them there.
    runOnMain([this] {
        m_engineExists = false;
        m_module = nullptr;
    });
}

void MtgLifeCycleObj::destroy() {
    // Only drops the weak reference; the delegate object itself is not owned here.
    runOnMain([this] { m_handler.reset(); });
}

int64_t MtgLifeCycleObj::p_setHandler(std::weak_ptr<MtgKitDelegate> handler) {
    // After notifyDestroyMtgEngine the new handler is refused with kState and the old reference
    // stays.
    return runOnMain([this, &handler]() -> int64_t {
        if (!m_engineExists) return kState;
        m_handler = std::move(handler);
        return 0;
    });
}

// The audio device manager.

std::shared_ptr<MtgAudioDeviceManagerObj> MtgAudioDeviceManagerObj::initWithMtgengine(
    mtg::IMtgEngine* engine) {
    void* module = moduleOf(engine, mtg::kMtgIidAudioDeviceManager);
    // Returns null rather than an object without a module, so every object handed out starts with
    // a module and m_engineExists set.
    if (!module) return nullptr;
    auto obj = std::make_shared<MtgAudioDeviceManagerObj>();
    obj->_audioDeviceManager = static_cast<mtg::IMtgAudioDeviceManager*>(module);
    obj->m_engineExists = true;
    return obj;
}

MtgAudioDeviceManagerObj::~MtgAudioDeviceManagerObj() {
    // The module belongs to the engine, so it is only forgotten here, not freed.
    _audioDeviceManager = nullptr;
    mtgkit::consoleLog("-[MtgAudioDeviceManagerObj dealloc]");
}

void MtgAudioDeviceManagerObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        // The operations test _audioDeviceManager rather than m_engineExists, so nulling the
        // pointer is what makes them answer kState.
        m_engineExists = false;
        _audioDeviceManager = nullptr;
    });
}

int64_t MtgAudioDeviceManagerObj::recordDevicesCount() {
    // A null module also gives 0, so "no devices" and "no module" look the same to the caller.
    return mtgkit::runOnMainOr(int64_t(0), [this]() -> int64_t {
        return _audioDeviceManager ? _audioDeviceManager->getRecordDevicesCount() : 0;
    });
}

int64_t MtgAudioDeviceManagerObj::recordDeviceInfo(int64_t index, QString* deviceId, QString* deviceName) {
    return runOnMain([=, this]() -> int64_t {
        if (!deviceId || !deviceName) return kInvalid;
        if (!_audioDeviceManager) return kState;
        // Both buffers start zeroed, so if the engine writes nothing the outputs become empty
        // strings.
        char id[256] = {};
        char name[256] = {};
        // The index is narrowed to 16 bits: 65536 reaches the engine as 0 and -1 as 65535. The
        // outputs are written from the buffers whatever r is, and r is returned unchanged.
        int r = _audioDeviceManager->getRecordDeviceInfo(static_cast<uint16_t>(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::setRecordDevice(const QString& deviceId) {
    return runOnMain([&, this]() -> int64_t {
        if (!_audioDeviceManager) return kState;
        // A null id is sent as an empty text, never as null; setPlaybackDevice instead refuses
        // both null and empty ids with kInvalid.
        Utf8 id(deviceId.isNull() ? QStringLiteral("") : deviceId);
        return _audioDeviceManager->setRecordDevice(id.get());
    });
}

int64_t MtgAudioDeviceManagerObj::recordDevice(QString* deviceId) {
    return runOnMain([=, this]() -> int64_t {
        if (!deviceId) return kInvalid;
        if (!_audioDeviceManager) return kState;
        char id[256] = {};
        int r = _audioDeviceManager->getRecordDevice(id);
        *deviceId = bufferText(id);
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::playbackDevicesCount() {
    return mtgkit::runOnMainOr(int64_t(0), [this]() -> int64_t {
        return _audioDeviceManager ? _audioDeviceManager->getPlaybackDevicesCount() : 0;
    });
}

int64_t MtgAudioDeviceManagerObj::playbackDeviceInfo(int64_t index, QString* deviceId, QString* deviceName) {
    return runOnMain([=, this]() -> int64_t {
        if (!deviceId || !deviceName) return kInvalid;
        if (!_audioDeviceManager) return kState;
        char id[256] = {};
        char name[256] = {};
        int r = _audioDeviceManager->getPlaybackDeviceInfo(static_cast<uint16_t>(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::setPlaybackDevice(const QString& deviceId) {
    return runOnMain([&, this]() -> int64_t {
        // isEmpty is also true for a null QString, so both are refused before the module is
        // checked.
        if (deviceId.isEmpty()) return kInvalid;
        if (!_audioDeviceManager) return kState;
        Utf8 id(deviceId);
        return _audioDeviceManager->setPlaybackDevice(id.get());
    });
}

int64_t MtgAudioDeviceManagerObj::playbackDevice(QString* deviceId) {
    return runOnMain([=, this]() -> int64_t {
        if (!deviceId) return kInvalid;
        if (!_audioDeviceManager) return kState;
        char id[256] = {};
        int r = _audioDeviceManager->getPlaybackDevice(id);
        *deviceId = bufferText(id);
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::setRecordDeviceVolume(int64_t volume) {
    return runOnMain([=, this]() -> int64_t {
        if (!_audioDeviceManager) return kState;
        // The volume is cast to 32 unsigned bits with no range check: -1 becomes 4294967295 and
        // 4294967296 becomes 0.
        return _audioDeviceManager->setRecordDeviceVolume(static_cast<uint32_t>(volume));
    });
}

int64_t MtgAudioDeviceManagerObj::recordDeviceVolume(quint64* volume) {
    return runOnMain([=, this]() -> int64_t {
        if (!volume) return kInvalid;
        if (!_audioDeviceManager) return kState;
        // Read into an unsigned int, then widened into the caller's quint64, which is written even
        // when r reports a failure.
        unsigned int v = 0;
        int r = _audioDeviceManager->getRecordDeviceVolume(&v);
        *volume = v;
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::setPlaybackDeviceVolume(int64_t volume) {
    return runOnMain([=, this]() -> int64_t {
        if (!_audioDeviceManager) return kState;
        return _audioDeviceManager->setPlaybackDeviceVolume(static_cast<uint32_t>(volume));
    });
}

int64_t MtgAudioDeviceManagerObj::playbackDeviceVolume(quint64* volume) {
    return runOnMain([=, this]() -> int64_t {
        if (!volume) return kInvalid;
        if (!_audioDeviceManager) return kState;
        unsigned int v = 0;
        int r = _audioDeviceManager->getPlaybackDeviceVolume(&v);
        *volume = v;
        return r;
    });
}

int64_t MtgAudioDeviceManagerObj::setPlaybackDeviceMute(bool mute) {
    return runOnMain([=, this]() -> int64_t {
        if (!_audioDeviceManager) return kState;
        return _audioDeviceManager->setPlaybackDeviceMute(mute);
    });
}

bool MtgAudioDeviceManagerObj::playbackDeviceMute() {
    // There is no error code here: a missing module reads as not muted.
    return runOnMain(
        [this] { return _audioDeviceManager ? _audioDeviceManager->getPlaybackDeviceMute() : false; });
}

int64_t MtgAudioDeviceManagerObj::startRecordDeviceTest() {
    return runOnMain([this]() -> int64_t {
        // The test calls take no arguments to check, so a missing module is their only refusal.
        return _audioDeviceManager ? _audioDeviceManager->startRecordDeviceTest() : kState;
    });
}

int64_t MtgAudioDeviceManagerObj::stopRecordDeviceTest() {
    return runOnMain([this]() -> int64_t {
        return _audioDeviceManager ? _audioDeviceManager->stopRecordDeviceTest() : kState;
    });
}

int64_t MtgAudioDeviceManagerObj::startPlaybackDeviceTest(const QString& soundFilePath) {
    return runOnMain([&, this]() -> int64_t {
        if (soundFilePath.isEmpty()) return kInvalid;
        if (!_audioDeviceManager) return kState;
        Utf8 path(soundFilePath);
        // The second argument is always false from this kit.
        return _audioDeviceManager->startPlaybackDeviceTest(path.get(), false);
    });
}

int64_t MtgAudioDeviceManagerObj::stopPlaybackDeviceTest() {
    return runOnMain([this]() -> int64_t {
        return _audioDeviceManager ? _audioDeviceManager->stopPlaybackDeviceTest() : kState;
    });
}

// The video device manager and its previews.

MtgPreviewCanvas::~MtgPreviewCanvas() {
    // The QPointer reads null once the view was deleted elsewhere, and deleting null does nothing;
    // p_previewWidgetGone nulls it on purpose so that the widget's own teardown is the only
    // delete.
    delete renderPreView.data();
    mtgkit::consoleLog("-[MtgPreviewCanvas dealloc]");
}

std::shared_ptr<MtgVideoDeviceManagerObj> MtgVideoDeviceManagerObj::initWithMtgengine(
    mtg::IMtgEngine* engine) {
    void* module = moduleOf(engine, mtg::kMtgIidVideoDeviceManager);
    if (!module) return nullptr;
    auto obj = std::make_shared<MtgVideoDeviceManagerObj>();
    obj->_videoDeviceManager = static_cast<mtg::IMtgVideoDeviceManager*>(module);
    obj->m_engineExists = true;
    obj->_arrCaptureCanvas.reserve(1);
    return obj;
}

MtgVideoDeviceManagerObj::~MtgVideoDeviceManagerObj() {
    _videoDeviceManager = nullptr;
    // Each record's destructor deletes its video view; the engine is not told here.
    _arrCaptureCanvas.clear();
    mtgkit::consoleLog("-[MtgVideoDeviceManagerObj dealloc]");
}

void MtgVideoDeviceManagerObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        m_engineExists = false;
        _videoDeviceManager = nullptr;
    });
}

int64_t MtgVideoDeviceManagerObj::devicesCount() {
    return mtgkit::runOnMainOr(
        int64_t(0), [this]() -> int64_t { return _videoDeviceManager ? _videoDeviceManager->getDevicesCount() : 0; });
}

int64_t MtgVideoDeviceManagerObj::deviceInfo(quint64 index, QString* deviceId, QString* deviceName) {
    return runOnMain([=, this]() -> int64_t {
        if (!deviceId || !deviceName) return kInvalid;
        if (!_videoDeviceManager) return kState;
        char id[256] = {};
        char name[256] = {};
        int r = _videoDeviceManager->getDeviceInfo(static_cast<uint16_t>(index), id, name);
        *deviceId = bufferText(id);
        *deviceName = bufferText(name);
        return r;
    });
}

int64_t MtgVideoDeviceManagerObj::setDevice(const QString& deviceId, const QString& sourceId,
                                            const QString& deviceName) {
    return runOnMain([&, this]() -> int64_t {
        if (!_videoDeviceManager) return kState;
        // Each text keeps its nullness, so a null QString reaches the engine as a null pointer,
        // not as an empty text.
        Utf8 id(deviceId), source(sourceId), name(deviceName);
        return _videoDeviceManager->setDevice(id.get(), source.get(), name.get());
    });
}

int64_t MtgVideoDeviceManagerObj::device(QString* deviceId, const QString& sourceId) {
    return runOnMain([&, this]() -> int64_t {
        // A null or empty source id is refused with kInvalid before the module is checked.
        if (!deviceId || sourceId.isEmpty()) return kInvalid;
        if (!_videoDeviceManager) return kState;
        char id[256] = {};
        Utf8 source(sourceId);
        int r = _videoDeviceManager->getDevice(id, source.get());
        *deviceId = bufferText(id);
        return r;
    });
}

int64_t MtgVideoDeviceManagerObj::startPreview(const QString& deviceId, long profile) {
    return runOnMain([&, this]() -> int64_t {
        if (!_videoDeviceManager) return kState;
        Utf8 id(deviceId);
        // The profile is cast straight to the engine's profile enum, unchecked.
        return _videoDeviceManager->startPreview(id.get(), static_cast<mtg::MtgVideoProfileType>(profile));
    });
}

int64_t MtgVideoDeviceManagerObj::stopPreview(const QString& deviceId) {
    return runOnMain([&, this]() -> int64_t {
        if (!_videoDeviceManager) return kState;
        Utf8 id(deviceId);
        return _videoDeviceManager->stopPreview(id.get());
    });
}

int64_t MtgVideoDeviceManagerObj::addOrUpdatePreviewCanvas(QWidget* canvas, const QString& deviceId,
                                                           long renderMode, const QString& color) {
    return runOnMain([&, this]() -> int64_t {
        if (!_videoDeviceManager) return kState;
        MtgPreviewCanvas* record = nullptr;
        // Finds the record by widget pointer; a widget never gets a second record, because one is
        // only created when this search finds none.
        for (auto& r : _arrCaptureCanvas)
            if (r->canvas == canvas) record = r.get();
        if (!record) {
            auto fresh = std::make_unique<MtgPreviewCanvas>();
            fresh->canvas = canvas;
            // The view is created, given its render mode and placed to fill the widget only on
            // first use; later updates pass the mode to the engine only.
            auto* view = new tyx::RTCMTLNSVideoView();
            view->setRenderMode(static_cast<int32_t>(renderMode));
            mtgkit::placeFilling(view, canvas);
            fresh->renderPreView = view;
            fresh->target = view->canvas();
            record = fresh.get();
            _arrCaptureCanvas.push_back(std::move(fresh));
            // The callback keeps the raw record pointer, which p_previewWidgetGone only compares
            // against the live records, so a record already removed is not found.
            mtgkit::whenWidgetGoes(canvas, view, [this, record] { p_previewWidgetGone(record); });
        }
        // The device id is stored even when the view is gone or the engine call below fails.
        record->deviceId = deviceId;
        // renderPreView is a QPointer and reads null if the view was deleted outside this object;
        // the engine is then not called.
        if (!record->renderPreView) return kState;
        Utf8 id(deviceId), bk(color);
        int r = _videoDeviceManager->addOrUpdatePreviewCanvas(
            record->target, id.get(), static_cast<mtg::MtgVideoRenderMode>(renderMode), bk.get());
        // Any non-zero engine result becomes kInvalid, whereas removePreviewCanvas passes the
        // engine's own result through.
        return r != 0 ? kInvalid : 0;
    });
}

int64_t MtgVideoDeviceManagerObj::removePreviewCanvas(QWidget* canvas) {
    return runOnMain([&, this]() -> int64_t {
        if (!_videoDeviceManager) return kState;
        for (auto it = _arrCaptureCanvas.begin(); it != _arrCaptureCanvas.end(); ++it) {
            if ((*it)->canvas != canvas) continue;
            // The engine hears of every remove, whatever became of the video view.
            const int64_t r = (*it)->target ? _videoDeviceManager->removePreviewCanvas((*it)->target) : 0;
            _arrCaptureCanvas.erase(it);  // the record frees its video view
            return r;
        }
        // An unknown widget is not an error and answers 0.
        return 0;
    });
}

// The caller deletes its widget with the preview in place: the engine lets go of the video view before
// the widget deletes it among its children.
void MtgVideoDeviceManagerObj::p_previewWidgetGone(const MtgPreviewCanvas* record) {
    // Reached from the callback set in addOrUpdatePreviewCanvas; the engine is told only while the
    // module still exists.
    for (auto it = _arrCaptureCanvas.begin(); it != _arrCaptureCanvas.end(); ++it) {
        if (it->get() != record) continue;
        if (_videoDeviceManager && (*it)->target) _videoDeviceManager->removePreviewCanvas((*it)->target);
        (*it)->renderPreView = nullptr;  // the widget being destroyed frees it
        // The pointer was nulled above, so erasing the record deletes no view.
        _arrCaptureCanvas.erase(it);
        return;
    }
}
