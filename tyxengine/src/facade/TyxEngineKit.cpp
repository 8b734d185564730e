/*
 * Qt facade over the tyx engine: a process-wide singleton creates the engine through a replaceable
 * factory, then forwards most calls to it on the main thread through runOnMain. Along the way it
 * turns QStrings into UTF-8 and int64 values into the engine's types, and answers with integer
 * codes: 6 when no engine is live and 3 for a bad argument. createEngine and realDestroyEngine
 * track the engine's life, so a new engine can only be made after the previous one's posted
 * teardown has run. arrCanvas pairs each user widget with the TyxKitVideoView that renders into
 * it, and is emptied when the room is left or lost.
 */
#include "TyxEngineKit.h"

#include <signal.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "TyxKitMain.h"
#include "tyx/TyxEngine.h"
#include "tyx/TyxRoomTypes.h"

using tyxkit::runOnMain;

namespace {

// Optional factory hooks set by setEngineFactory; while they are empty the library's
// createTyxEngine and destroyTyxEngine are used.
TyxEngineKit::EngineCreate g_create;
TyxEngineKit::EngineDestroy g_destroy;

// The hooks are read at each call, not captured when the engine is made.
tyx::ITyxEngine* makeEngine() {
    return g_create ? g_create() : createTyxEngine();
}
// Whatever the destroyer returns is what destroy() returns.
int freeEngine(tyx::ITyxEngine* engine) {
    return g_destroy ? g_destroy(engine) : destroyTyxEngine(engine);
}

// UTF-8 of a text for the engine: null for a null QString.
struct Utf8 {
    // The null flag is kept apart from the bytes so that c() gives nullptr only for a null
    // QString, while an empty but non-null text still gives a pointer to an empty string.
    explicit Utf8(const QString& s) : null(s.isNull()), bytes(s.toUtf8()) {}
    const char* c() const { return null ? nullptr : bytes.constData(); }
    bool null;
    QByteArray bytes;
};

// The bytes fit a fixed text field with its terminator.
bool fits(const QString& s, size_t field) {
    // The strict less-than leaves room for the terminator and counts UTF-8 bytes, not characters:
    // for a 256 field, 255 bytes pass and 256 are refused, and "é" counts as 2.
    return size_t(s.toUtf8().size()) < field;
}

// Copies a text into a zero-filled field (only when non-empty; the caller checked that it fits).
template <size_t N>
void fill(char (&field)[N], const QString& s) {
    const QByteArray b = s.toUtf8();
    if (b.isEmpty()) return;
    // Copying at most N-1 bytes keeps the last byte of the zero-filled field as terminator even if
    // the caller skipped the fits check.
    std::memcpy(field, b.constData(), std::min(size_t(b.size()), N - 1));
}

// Accepts bools and char types as numbers too, since toLongLong converts them; a numeric string is
// refused.
bool isNumber(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return true;
        default:
            return false;
    }
}

// Only a real QString passes; a QByteArray or a number is refused even though QVariant could
// convert it.
bool isText(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString;
}

}  // namespace

Canvas::~Canvas() {
    tyxkit::kitConsole("-[Canvas dealloc]");
}

TyxEngineKit* TyxEngineKit::shareInstance() {
    // Made once on first call (local static initialisation is thread-safe) and never deleted,
    // which is why lambdas elsewhere may capture this freely.
    static TyxEngineKit* kit = new TyxEngineKit;
    return kit;
}

// Takes effect on the next create and destroy, since makeEngine and freeEngine read the hooks at
// call time.
void TyxEngineKit::setEngineFactory(EngineCreate create, EngineDestroy destroy) {
    g_create = std::move(create);
    g_destroy = std::move(destroy);
}

TyxEngineKit::TyxEngineKit() {
    // Ties the object to the application's main thread whichever thread first asked for the kit;
    // skipped when no QCoreApplication exists yet.
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    // The dispatcher is made with the kit (on the main thread, where programs first ask for the kit).
    tyxkit::dispatcher();
    // Ignoring SIGPIPE process-wide makes a write to a closed socket fail with an error instead of
    // ending the process.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) tyxkit::kitConsole("ERROR: main, signal(SIGPIPE) failed!");
    arrCanvas.reserve(1);
    // createEngine is true while an engine lives; realDestroyEngine is false from create until the
    // teardown posted by destroy has run.
    createEngine = false;
    realDestroyEngine = true;
    bLocalVideoPreviewMirror = false;
}

TyxEngineKit::~TyxEngineKit() = default;

QString TyxEngineKit::version() {
    return runOnMain([] { return QString::fromUtf8(getVersion()); });
}

int64_t TyxEngineKit::setLogLevel(int64_t level) {
    // The level is cut to 32 bits, then cast to the engine's log-level enum.
    return runOnMain(
        [level]() -> int64_t { return ::setLogLevel(static_cast<ovrtc::OVRtcLogLevel>(int32_t(level))); });
}

int64_t TyxEngineKit::create(const QString& appKey) {
    // Capturing appKey by reference holds because runOnMain hands back the lambda's result, so the
    // lambda has run before this returns.
    return runOnMain([&] { return p_createEngine(&appKey, nullptr); });
}

int64_t TyxEngineKit::createWithConfig(const TyxEngineConfig& config) {
    return runOnMain([&] { return p_createEngine(nullptr, &config); });
}

// Exactly one of appKey and config is non-null. Answers 8 if an engine already lives, 6 while a
// previous teardown is still pending, 3 for a config text too long, otherwise the engine's
// initialize result.
int64_t TyxEngineKit::p_createEngine(const QString* appKey, const TyxEngineConfig* config) {
    if (createEngine) return 8;
    if (!realDestroyEngine) {
        tyxkit::kitConsole("ERROR,not destroy engine");
        return 6;
    }
    // Texts that do not fit the engine's fields are refused rather than cut: a cut address or key would be
    // a different one.
    if (config && (!fits(config->appKey, 256) || !fits(config->serverURI, 256) ||
                   !fits(config->logServerURI, 256) || !fits(config->clientTag, 100)))
        return 3;
    // The flags are set before initialize, so an engine whose initialize failed still counts as
    // created and needs destroy() before another create.
    createEngine = true;
    realDestroyEngine = false;

    tyxEngineEvHandlerImpl = new TyxEngineEvHandlerImpl;
    // A delegate stored by setEngineHandler on an earlier engine carries over to this one.
    if (tyxEngineEvHanlderDelegate) tyxEngineEvHandlerImpl->setDelegate(tyxEngineEvHanlderDelegate);
    tyxEngineMediaStatsObserverImpl = new TyxEngineMediaStatsObserverImpl;
    tyxEngine = makeEngine();

    int result = 0;
    if (config) {
        tyx::TyxEngineConfig record;
        // Zero-filling gives every text field its terminator and every unset field zero, since
        // fill writes nothing for an empty text.
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        record.eventHandler = tyxEngineEvHandlerImpl;
        fill(record.appKey, config->appKey);
        record.onlyTwoParticipants = config->onlyTwoParticipants;
        record.serverTranscoding = config->serverTranscoding;
        record.localVideoMirrorPreview = config->localVideoMirrorPreview;
        record.renderHardware = false;
        fill(record.serverURI, config->serverURI);
        fill(record.logServerURI, config->logServerURI);
        fill(record.clientTag, config->clientTag);
        result = tyxEngine->initialize(record);
    } else {
        const Utf8 key(appKey ? *appKey : QString());
        result = tyxEngine->initialize(key.c(), tyxEngineEvHandlerImpl);
    }
    // Set for both paths after initialize; destroy detaches it before the engine is freed.
    tyxEngine->setStatsObserver(tyxEngineMediaStatsObserverImpl);

    // Every helper is built on the same engine pointer; destroy notifies each one before that
    // engine is freed.
    tyxScreenShare = TyxScreenShareObj::initWithTyxengine(tyxEngine);
    tyxSvrRecord = TyxSvrRecordObj::initWithTyxengine(tyxEngine);
    liveBroadcast = TyxLiveObj::initWithTyxengine(tyxEngine);
    tyxVideoMgr = TyxVideoDeviceManagerObj::initWithTyxengine(tyxEngine);
    tyxAudioMgr = TyxAudioDeviceManagerObj::initWithTyxengine(tyxEngine);

    // The kit is process-wide and never freed: the hooks may hold it plainly.
    tyxEngineEvHandlerImpl->setDisconnectRoomCallback([this] { p_clearData(); });
    // Only a successful join (res 0) records selfUid, which addOrUpdateVideoCanvas compares
    // against for mirroring.
    tyxEngineEvHandlerImpl->setJoinRoomCallback([this](uint32_t uid, int res) {
        if (res != 0) return;
        selfUid = uid;
        if (tyxScreenShare) tyxScreenShare->onJoinRoomSuccess(uid);
    });
    tyxEngineEvHandlerImpl->setRoomReadyCallback([this] {
        if (tyxScreenShare) tyxScreenShare->onRoomReady();
    });
    tyxEngineEvHandlerImpl->setLeaveRoomCallback([] {});
    return result;
}

int64_t TyxEngineKit::setEngineHandler(std::shared_ptr<TyxEngineEvHandlerDelegete> delegate) {
    // The delegate is also kept on the kit so that a later create hands it to the new handler.
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        tyxEngineEvHanlderDelegate = delegate;
        tyxEngineEvHandlerImpl->setDelegate(delegate);
        return 0;
    });
}

// Teardown runs in two stages: now, observers are detached, helpers notified, the engine freed and
// createEngine cleared; later, a posted task releases the helpers and handler objects. Until that
// task runs, create answers 6.
int64_t TyxEngineKit::destroy() {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        // Detaching observers and delegates first means no callback reaches the program while the
        // engine is being freed.
        tyxEngine->setStatsObserver(nullptr);
        tyxEngineEvHandlerImpl->setDelegate(nullptr);
        tyxEngineMediaStatsObserverImpl->setDelegate(nullptr);
        if (tyxScreenShare) tyxScreenShare->setEventHandler(nullptr);
        if (tyxSvrRecord) tyxSvrRecord->setEventHandler(nullptr);
        if (liveBroadcast) liveBroadcast->setEventHandler(nullptr);
        if (tyxScreenShare) tyxScreenShare->notifyDestroyMtgEngine();
        if (tyxSvrRecord) tyxSvrRecord->notifyDestroyMtgEngine();
        if (liveBroadcast) liveBroadcast->notifyDestroyMtgEngine();
        // The device objects would otherwise keep pointers into the engine about to go: they let go of their
        // preview canvases now and answer 6 from here on.
        if (tyxVideoMgr) tyxVideoMgr->notifyDestroyMtgEngine();
        if (tyxAudioMgr) tyxAudioMgr->notifyDestroyMtgEngine();

        const int result = freeEngine(tyxEngine);
        createEngine = false;
        // The engine dropped its renderers with itself: a canvas view deleted from now on has nobody to tell.
        for (auto& c : arrCanvas)
            if (c->renderView) c->renderView->setBeforeGone({});

        // Behind every event already queued for the main thread.
        tyxkit::postToMain([this] {
            // Helpers get destroy() before their last kit reference is dropped; realDestroyEngine
            // is set last, once everything is released.
            if (tyxScreenShare) tyxScreenShare->destroy();
            tyxScreenShare.reset();
            if (tyxSvrRecord) tyxSvrRecord->destroy();
            tyxSvrRecord.reset();
            if (liveBroadcast) liveBroadcast->destroy();
            liveBroadcast.reset();
            tyxVideoMgr.reset();
            tyxAudioMgr.reset();
            if (tyxEngineEvHandlerImpl) {
                tyxEngineEvHandlerImpl->setDisconnectRoomCallback(nullptr);
                tyxEngineEvHandlerImpl->setJoinRoomCallback(nullptr);
                tyxEngineEvHandlerImpl->setLeaveRoomCallback(nullptr);
                tyxEngineEvHandlerImpl->setRoomReadyCallback(nullptr);
            }
            // The handler is freed only after its hooks are cleared and after events queued before
            // this task, which may still call those hooks, have run.
            TyxEngineEvHandlerImpl::destroy(tyxEngineEvHandlerImpl);
            tyxEngineEvHandlerImpl = nullptr;
            TyxEngineMediaStatsObserverImpl::destroy(tyxEngineMediaStatsObserverImpl);
            tyxEngineMediaStatsObserverImpl = nullptr;
            // tyxEngine stays set between freeEngine and this task, but guarded calls see
            // createEngine false and answer 6 before touching it.
            tyxEngine = nullptr;
            realDestroyEngine = true;
        });
        return result;
    });
}

// Runs on the calling thread, not through runOnMain. Answers 0 with the module, 5 for ids 3 and 5,
// 3 for a null out or an unknown id, 6 with no engine.
int64_t TyxEngineKit::interface(int64_t iid, std::shared_ptr<TyxKitModule>* out) {
    if (!createEngine) return 6;
    if (!out) return 3;
    switch (iid) {
        case 1:
            *out = tyxAudioMgr;
            return 0;
        case 2:
            *out = tyxVideoMgr;
            return 0;
        case 4:
            *out = tyxScreenShare;
            return 0;
        case 7:
            *out = tyxSvrRecord;
            return 0;
        case 8:
            *out = liveBroadcast;
            return 0;
        case 3:
        case 5:
            return 5;
        default:
            tyxkit::kitConsole("-[TyxEngineKit interface:Obj:],invalid iid ");
            return 3;
    }
}

// Expands to a whole return statement: arguments are converted on the calling thread and captured
// by reference, which holds because runOnMain returns only after running the lambda.
#define KIT_ENGINE_OP(expr)             \
    return runOnMain([&]() -> int64_t { \
        if (!createEngine) return 6;    \
        return (expr);                  \
    })

int64_t TyxEngineKit::joinRoom(const QString& roomToken, const QString& roomName, int64_t uid,
                               const QString& displayName, const QString& userData) {
    // The Utf8 holders live until the engine call returns, so the pointers from c() stay valid
    // throughout.
    const Utf8 t(roomToken), r(roomName), d(displayName), u(userData);
    // uid is cut to 32 bits: 4294967297 reaches the engine as 1.
    KIT_ENGINE_OP(tyxEngine->joinRoom(t.c(), r.c(), uint32_t(uid), d.c(), u.c()));
}

int64_t TyxEngineKit::leaveRoom() {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        const int r = tyxEngine->leaveRoom();
        // Canvases and screen-share data are dropped after leaveRoom whatever its result.
        p_clearData();
        return r;
    });
}

int64_t TyxEngineKit::rejoinRoom() {
    KIT_ENGINE_OP(tyxEngine->rejoinRoom());
}

int64_t TyxEngineKit::modifyDisplayName(const QString& name) {
    const Utf8 n(name);
    KIT_ENGINE_OP(tyxEngine->modifyDisplayName(n.c()));
}

int64_t TyxEngineKit::sendExtendedUserData(const QString& data) {
    const Utf8 d(data);
    KIT_ENGINE_OP(tyxEngine->sendExtendedUserData(d.c()));
}

int64_t TyxEngineKit::enableLocalAudio(bool enable) {
    KIT_ENGINE_OP(tyxEngine->enableLocalAudio(enable));
}

int64_t TyxEngineKit::startVideo(int64_t profile, const QString& sourceId) {
    const Utf8 s(sourceId);
    // The stream mode is always 0.
    KIT_ENGINE_OP(tyxEngine->startVideo(static_cast<tyx::TyxVideoProfileType>(int32_t(profile)), s.c(),
                                        static_cast<tyx::TyxVideoStreamMode>(0)));
}

int64_t TyxEngineKit::stopVideo(const QString& sourceId) {
    const Utf8 s(sourceId);
    KIT_ENGINE_OP(tyxEngine->stopVideo(s.c()));
}

int64_t TyxEngineKit::subscribeVideo(int64_t uid, int64_t profile, const QString& sourceId) {
    const Utf8 s(sourceId);
    KIT_ENGINE_OP(tyxEngine->subscribeVideo(uint32_t(uid),
                                            static_cast<tyx::TyxVideoProfileType>(int32_t(profile)), s.c()));
}

int64_t TyxEngineKit::unsubscribeVideo(int64_t uid, const QString& sourceId) {
    const Utf8 s(sourceId);
    KIT_ENGINE_OP(tyxEngine->unsubscribeVideo(uint32_t(uid), s.c()));
}

int64_t TyxEngineKit::startAudio() {
    KIT_ENGINE_OP(tyxEngine->startAudio());
}
int64_t TyxEngineKit::stopAudio() {
    KIT_ENGINE_OP(tyxEngine->stopAudio());
}
int64_t TyxEngineKit::subscribeAudio(int64_t uid) {
    KIT_ENGINE_OP(tyxEngine->subscribeAudio(uint32_t(uid)));
}
int64_t TyxEngineKit::unsubscribeAudio(int64_t uid) {
    KIT_ENGINE_OP(tyxEngine->unsubscribeAudio(uint32_t(uid)));
}

int64_t TyxEngineKit::startAudioRecording(int64_t uid, const QString& filePath, int64_t quality) {
    const Utf8 p(filePath);
    KIT_ENGINE_OP(tyxEngine->startAudioRecording(uint32_t(uid), p.c(), int(int32_t(quality))));
}

int64_t TyxEngineKit::stopAudioRecording(int64_t uid) {
    KIT_ENGINE_OP(tyxEngine->stopAudioRecording(uint32_t(uid)));
}

int64_t TyxEngineKit::startAudioDump(const QString& filePath, int64_t maxFileSize) {
    const Utf8 p(filePath);
    KIT_ENGINE_OP(tyxEngine->startAudioDump(p.c(), maxFileSize));
}

int64_t TyxEngineKit::stopAudioDump() {
    KIT_ENGINE_OP(tyxEngine->stopAudioDump());
}

int64_t TyxEngineKit::sendMessage(int64_t uid, const uint8_t* data, int64_t length) {
    // The length is cut to 32 bits, and data is not copied here, so it only needs to stay valid
    // until this call returns.
    KIT_ENGINE_OP(tyxEngine->sendMessage(uint32_t(uid), data, uint32_t(length)));
}

int64_t TyxEngineKit::setStatsObserver(std::shared_ptr<TyxEngineMediaStatsDelegate> delegate) {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        tyxEngineMediaStatsObserverImpl->setDelegate(delegate);
        return 0;
    });
}

#undef KIT_ENGINE_OP

std::shared_ptr<Canvas> TyxEngineKit::_findCanvas(QWidget* view) {
    // Records whose widget the program deleted can never match again: they go.
    std::erase_if(arrCanvas, [](const std::shared_ptr<Canvas>& c) { return !c->canvas; });
    if (!view) return nullptr;
    for (auto& c : arrCanvas)
        if (c->canvas == view) return c;
    return nullptr;
}

size_t TyxEngineKit::canvasCount() const {
    // Counts live widgets without pruning, so it can stay const.
    return size_t(
        std::count_if(arrCanvas.begin(), arrCanvas.end(), [](const auto& c) { return !c->canvas.isNull(); }));
}

// Does not prune; a dead record's null canvas cannot equal a non-null view.
TyxKitVideoView* TyxEngineKit::renderViewOf(QWidget* view) const {
    for (auto& c : arrCanvas)
        if (view && c->canvas == view) return c->renderView;
    return nullptr;
}

int64_t TyxEngineKit::addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode,
                                             const QString& bkgndColor, const QString& sourceId) {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        // Without a widget the record could never be found again to remove it.
        if (!view) return 3;
        // For a widget already shown, only the view's render mode changes: uid, colour and source
        // stay as first given, and the engine is not called.
        if (std::shared_ptr<Canvas> shown = _findCanvas(view)) {
            if (shown->renderView) shown->renderView->setRenderMode(int32_t(renderMode));
            return 0;
        }
        auto record = std::make_shared<Canvas>();
        record->canvas = view;
        // The view is a child of the widget; as an event filter on the widget it can follow the
        // widget's geometry.
        auto* v = new TyxKitVideoView(view);
        record->renderView = v;
        v->setUid(int64_t(uid));
        v->setRenderMode(int32_t(renderMode));
        v->setGeometry(view ? view->rect() : QRect());
        if (view) view->installEventFilter(v);
        v->show();
        arrCanvas.push_back(record);
        // The local user's own video shows mirrored while the mirror option is on.
        if (bLocalVideoPreviewMirror && uint64_t(uid) == uint64_t(selfUid)) v->setMirror(true);
        record->uid = uint64_t(uid);
        record->videoSourceId = sourceId;
        tyx::ITyxEngine* engine = tyxEngine;
        // The hook tells the engine to drop the view before the view is deleted; the kit clears it
        // itself before deleting a view or after freeing the engine.
        v->setBeforeGone([engine, v] { engine->removeVideoCanvas(v->canvas()); });
        const Utf8 c(bkgndColor), s(sourceId);
        return tyxEngine->addOrUpdateVideoCanvas(v->canvas(), uint32_t(uid),
                                                 static_cast<tyx::TyxVideoRenderMode>(int32_t(renderMode)),
                                                 c.c(), s.c());
    });
}

int64_t TyxEngineKit::removeVideoCanvas(QWidget* view) {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        std::shared_ptr<Canvas> record = _findCanvas(view);
        // An unknown widget counts as success.
        if (!record) return 0;
        int64_t r = 0;
        if (TyxKitVideoView* v = record->renderView) {
            // The engine lets go of the view before it goes.
            r = tyxEngine->removeVideoCanvas(v->canvas());
            // The hook is cleared before delete so the engine is not told twice.
            v->setBeforeGone({});
            delete v;
        }
        std::erase(arrCanvas, record);
        return r;
    });
}

// Reached from leaveRoom and from the handler's disconnect hook.
void TyxEngineKit::p_clearData() {
    // The engine dropped its renderers when it left the room or lost it, before this runs.
    for (auto& c : arrCanvas) {
        if (TyxKitVideoView* v = c->renderView) {
            v->setBeforeGone({});
            delete v;
        }
    }
    arrCanvas.clear();
    if (tyxScreenShare) tyxScreenShare->clearData();
    selfUid = 0;
}

// Returns whether the value changed; setOption ignores it.
bool TyxEngineKit::p_setMirror(bool mirror) {
    if (mirror == bLocalVideoPreviewMirror) return false;
    bLocalVideoPreviewMirror = mirror;
    return true;
}

int64_t TyxEngineKit::setOption(int64_t type, const QVariant& value) {
    return runOnMain([&]() -> int64_t {
        if (!createEngine) return 6;
        // The text goes to the engine as its UTF-8 bytes with their count and no terminator.
        auto textOption = [&](int engineType) -> int64_t {
            if (!isText(value)) return 3;
            QByteArray bytes = value.toString().toUtf8();
            return tyxEngine->setOption(static_cast<tyx::TyxEngineOptionType>(engineType), bytes.data(),
                                        unsigned(bytes.size()));
        };
        auto byteOption = [&](int engineType) -> int64_t {
            if (!isNumber(value)) return 3;
            // Only the low byte is sent: 300 becomes 44.
            char byte = char(value.toLongLong());
            return tyxEngine->setOption(static_cast<tyx::TyxEngineOptionType>(engineType), &byte, 1);
        };
        switch (type) {
            case 0:
                return textOption(0);
            case 2: {
                if (!isNumber(value)) return 3;
                // Only exactly 1 turns mirroring on, so 2 turns it off; the engine is not told,
                // and the flag affects views made afterwards.
                p_setMirror(value.toLongLong() == 1);
                return 0;
            }
            case 3:
                return textOption(3);
            case 4:
                return byteOption(4);
            case 5:
                return byteOption(5);
            case 7:
                return textOption(7);
            case 9: {
                if (value.metaType() != QMetaType::fromType<TyxProxyInfo>()) return 3;
                const TyxProxyInfo info = value.value<TyxProxyInfo>();
                // Limits match the engine record's fields: 1024 bytes for the address, 256 for
                // username and password, terminator included.
                if (!fits(info.address, 1024) || !fits(info.username, 256) || !fits(info.password, 256))
                    return 3;
                tyx::TyxProxyInfo record;
                std::memset(static_cast<void*>(&record), 0, sizeof record);
                record.type = int32_t(info.type);
                fill(record.address, info.address);
                fill(record.username, info.username);
                fill(record.password, info.password);
                return tyxEngine->setOption(static_cast<tyx::TyxEngineOptionType>(9), &record, sizeof record);
            }
            case 12: {
                if (value.metaType() != QMetaType::fromType<TyxPublishResolutionRefineInfo>()) return 3;
                const auto info = value.value<TyxPublishResolutionRefineInfo>();
                // Sent as two 32-bit integers, 8 bytes, type first.
                int32_t record[2] = {int32_t(info.type), int32_t(info.operation)};
                return tyxEngine->setOption(static_cast<tyx::TyxEngineOptionType>(12), record, sizeof record);
            }
            // Any other type is accepted with 0 and nothing sent.
            default:
                return 0;
        }
    });
}
