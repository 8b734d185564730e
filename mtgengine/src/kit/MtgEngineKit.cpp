/*
 * MtgEngineKit is a single, never-freed front for one meeting engine at a time, and every public
 * call runs on the Qt main thread through runOnMain. Calls that need an engine go through
 * p_withEngine, which returns kState unless create has run and destroy has not. create builds the
 * engine, the event bridge, the stats observer and the feature objects, and wires the bridge's
 * callbacks back into the kit. destroy works in two halves: it detaches handlers and destroys the
 * engine at once, then posts the freeing of the objects, and create is refused until that posted
 * half has run. Each record in _arrCanvas ties a caller's widget to a video view and an engine
 * canvas target, and it is dropped on remove, when the widget is destroyed, or when the meeting
 * data is cleared.
 */
#include "MtgEngineKit.h"

#include <QStringList>
#include <csignal>
#include <cstdio>

#include "MtgKitMain.h"
#include "RTCMTLNSVideoView.h"
#include "mtg/IMtgStats.h"
#include "mtg/MtgEngine.h"

using mtgkit::runOnMain;

namespace {

// Returned when no engine is live, and by create while a destroy's second half is still pending.
constexpr int64_t kState = mtg::kMtgErrState;
constexpr int64_t kInvalid = mtg::kMtgErrInvalidArg;

// When null, create and destroy fall back to createMtgEngine and destroyMtgEngine. Both pointers
// are read afresh at each create and each destroy.
MtgEngineKit::EngineFactory g_create = nullptr;
MtgEngineKit::EngineDestroyer g_destroy = nullptr;

// A text for the length of a call: a null string passes a null text.
struct Utf8 {
    // isNull is taken from the QString because a null string and an empty string both give an
    // empty byte array. Example: QString() passes nullptr, while QString("") passes a pointer to
    // an empty text. The pointer lives only as long as this object, so the object must outlive the
    // engine call.
    explicit Utf8(const QString& s) : isNull(s.isNull()), bytes(s.toUtf8()) {}
    const char* get() const { return isNull ? nullptr : bytes.constData(); }
    bool isNull;
    QByteArray bytes;
};

}  // namespace

// Frees the video view the record owns. When the caller's widget has already deleted the view,
// p_canvasWidgetGone has set render to null first, so nothing is freed twice.
MtgCanvas::~MtgCanvas() {
    delete render.data();
    mtgkit::consoleLog("-[MtgCanvas dealloc]");
}

void MtgEngineKit::setEngineFactory(EngineFactory create, EngineDestroyer destroy) {
    g_create = create;
    g_destroy = destroy;
}

MtgEngineKit* MtgEngineKit::shareInstance() {
    // Because the instance is never freed, the callbacks that create hands to the bridge may
    // capture `this` without any lifetime check.
    static MtgEngineKit* instance = new MtgEngineKit;  // never freed
    return instance;
}

MtgEngineKit::MtgEngineKit() {
    // With SIGPIPE ignored, a write to a closed socket fails with an error instead of ending the
    // process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        std::fprintf(stderr, "ERROR: main, signal(SIGPIPE) failed!\n");
    _arrCanvas.reserve(1);
}

// runOnMain returns the lambda's result, so the call finishes before it returns, and capturing by
// reference is therefore sound. Both flags are checked because destroy clears _createEngine at
// once but nulls _mtgEngine only in its posted second half.
template <class Fn>
int64_t MtgEngineKit::p_withEngine(Fn&& fn, const tyxkit::KitCallSite& where) {
    return mtgkit::runOnMain(
        [&]() -> int64_t {
            if (!_createEngine || !_mtgEngine) return kState;
            return fn();
        },
        where);
}

// Needs no engine, so it works before create and after destroy.
QString MtgEngineKit::version() {
    return runOnMain([] { return QString::fromUtf8(getMtgVersion()); });
}

int64_t MtgEngineKit::setLogLevel(int64_t level) {
    // Also needs no engine. The level is narrowed to int.
    return runOnMain([level]() -> int64_t { return setMtgLogLevel(static_cast<int>(level)); });
}

int64_t MtgEngineKit::create(const QString& appKey) {
    return runOnMain([&, this]() -> int64_t {
        // The checks run in this order. Example: if destroy is followed by create within the same
        // main-thread turn, _createEngine is already false but _realDestroyEngine is still false,
        // so the result is kState.
        if (_createEngine) return mtg::kMtgErrAlreadyInitialized;
        if (!_realDestroyEngine) {
            mtgkit::consoleLog("ERROR,not destroy engine");
            return kState;
        }
        _createEngine = true;
        _realDestroyEngine = false;
        _selfUid = 0;  // a new engine is in no meeting, whatever the last one was in
        _mtgEngine = g_create ? g_create() : createMtgEngine();
        _tyxEngineEvHandlerImpl = new MtgEngineEvHandlerImpl(_mtgEngine);
        // A delegate given to setEngineHandler for an earlier engine is still stored here, because
        // destroy clears only the bridge's copy, so it carries over to the new bridge.
        if (auto d = _tyxEngineEvHanlderDelegate.lock()) _tyxEngineEvHandlerImpl->setDelegate(d);
        _tyxEngineMediaStatsObserverImpl = new MtgEngineMediaStatsObserverImpl();
        Utf8 key(appKey);
        // The rest of the setup runs whatever initialize returns, and that value is what create
        // returns.
        const int64_t r = _mtgEngine->initialize(key.get(), _tyxEngineEvHandlerImpl);
        _mtgEngine->setStatsObserver(_tyxEngineMediaStatsObserverImpl);

        _mtgControl = MtgControlObj::initWithMtgengine(_mtgEngine);
        _eduControl = EduControlObj::initWithMtgengine(_mtgEngine);
        _mtgScreenShare = MtgScreenShareObj::initWithMtgengine(_mtgEngine);
        _mtgSvrRecord = MtgSvrRecordObj::initWithMtgengine(_mtgEngine);
        _mtgLive = MtgLiveObj::initWithMtgengine(_mtgEngine);
        _mtgWhiteBoard = MtgWhiteBoardObj::initWithMtgengine(_mtgEngine);
        _tyxVideoMgr = MtgVideoDeviceManagerObj::initWithMtgengine(_mtgEngine);
        _tyxAudioMgr = MtgAudioDeviceManagerObj::initWithMtgengine(_mtgEngine);

        // The blocks hold the kit weakly in spirit: it is a singleton that is never freed.
        _tyxEngineEvHandlerImpl->setDisconnectMeetingCallback([this] { p_clearData(); });
        // Disconnect, leave and close all end in p_clearData, so canvas records and the local uid
        // never outlive the meeting.
        _tyxEngineEvHandlerImpl->setLeaveMeetingCallback([this](int) { p_clearData(); });
        _tyxEngineEvHandlerImpl->setCloseMeetingCallback([this](int) { p_clearData(); });
        _tyxEngineEvHandlerImpl->setRoomReadyCallback([this] {
            if (_mtgWhiteBoard)
                _mtgWhiteBoard->setCurServerTimestamp(_mtgControl ? _mtgControl->curServerTimestamp() : 0);
            if (_mtgScreenShare)
                _mtgScreenShare->setCurServerTimestamp(_mtgControl ? _mtgControl->curServerTimestamp() : 0);
            if (_mtgWhiteBoard) _mtgWhiteBoard->onRoomReady();
            if (_mtgScreenShare) _mtgScreenShare->onRoomReady();
        });
        _tyxEngineEvHandlerImpl->setJoinMeetingCallback([this](uint32_t uid, int result) {
            // A failed join leaves _selfUid unchanged.
            if (result != 0) return;
            _selfUid = uid;
            if (_mtgWhiteBoard) _mtgWhiteBoard->onJoinRoomSuccess(uid);
            if (_mtgScreenShare) _mtgScreenShare->onJoinRoomSuccess(uid);
        });
        return r;
    });
}

int64_t MtgEngineKit::setEngineHandler(std::weak_ptr<MtgEngineEvHandlerDelegete> delegate) {
    return runOnMain([&, this]() -> int64_t {
        // Refused before create. Once set, the delegate is kept in the kit for later creates as
        // well as handed to the current bridge.
        if (!_createEngine) return kState;
        _tyxEngineEvHanlderDelegate = delegate;
        if (_tyxEngineEvHandlerImpl) _tyxEngineEvHandlerImpl->setDelegate(delegate);
        return 0;
    });
}

int64_t MtgEngineKit::destroy() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine) return kState;
        // Every handler and observer is emptied before the objects are notified and the engine is
        // destroyed, so no event from the dying engine reaches the user interface.
        _mtgEngine->setStatsObserver(nullptr);
        if (_tyxEngineEvHandlerImpl) _tyxEngineEvHandlerImpl->setDelegate({});
        if (_tyxEngineMediaStatsObserverImpl) _tyxEngineMediaStatsObserverImpl->setObserver({});
        if (_mtgControl) _mtgControl->setMtgControlHandler({});
        if (_eduControl) _eduControl->setEduControlHandler({});
        if (_mtgScreenShare) _mtgScreenShare->setEventHandler({});
        if (_mtgSvrRecord) _mtgSvrRecord->setEventHandler({});
        if (_mtgLive) _mtgLive->setEventHandler({});
        if (_mtgControl) _mtgControl->notifyDestroyMtgEngine();
        if (_eduControl) _eduControl->notifyDestroyMtgEngine();
        if (_mtgScreenShare) _mtgScreenShare->notifyDestroyMtgEngine();
        if (_mtgSvrRecord) _mtgSvrRecord->notifyDestroyMtgEngine();
        if (_mtgLive) _mtgLive->notifyDestroyMtgEngine();
        if (_mtgWhiteBoard) {
            _mtgWhiteBoard->setEventHandler({});
            _mtgWhiteBoard->notifyDestroyMtgEngine();
        }
        // The device kits point into modules the engine frees next: they stop using them too.
        if (_tyxVideoMgr) _tyxVideoMgr->notifyDestroyMtgEngine();
        if (_tyxAudioMgr) _tyxAudioMgr->notifyDestroyMtgEngine();
        // The engine drops its canvases with itself; the views stay ours until they are cleared or removed.
        const int64_t r = g_destroy ? g_destroy(_mtgEngine) : destroyMtgEngine(_mtgEngine);
        // From here p_withEngine refuses calls, even though _mtgEngine still holds the old pointer
        // until the second half runs.
        _createEngine = false;
        // The mirror preference goes back to its default for the next engine.
        _bLocalVideoPreviewMirror = true;
        // Posted rather than run inline, so the objects are freed after the current main-thread
        // work. Until that happens, create returns kState.
        mtgkit::postToMain([this] { p_destroySecondHalf(); });
        return r;
    });
}

void MtgEngineKit::p_destroySecondHalf() {
    // The five feature objects in this list get destroy before any pointer is reset. The device
    // managers are only reset, and the live object is destroyed separately.
    for (MtgKitObject* obj :
         std::initializer_list<MtgKitObject*>{_mtgControl.get(), _eduControl.get(), _mtgScreenShare.get(),
                                              _mtgSvrRecord.get(), _mtgWhiteBoard.get()})
        if (obj) obj->destroy();
    _mtgControl.reset();
    _eduControl.reset();
    _mtgScreenShare.reset();
    _mtgSvrRecord.reset();
    _mtgWhiteBoard.reset();
    _tyxVideoMgr.reset();
    _tyxAudioMgr.reset();
    if (_mtgLive) _mtgLive->destroy();
    _mtgLive.reset();
    if (_tyxEngineEvHandlerImpl) {
        // The callbacks capture the kit, and they are removed before the bridge is deleted.
        _tyxEngineEvHandlerImpl->setDisconnectMeetingCallback(nullptr);
        _tyxEngineEvHandlerImpl->setJoinMeetingCallback(nullptr);
        _tyxEngineEvHandlerImpl->setLeaveMeetingCallback(nullptr);
        _tyxEngineEvHandlerImpl->setCloseMeetingCallback(nullptr);
        _tyxEngineEvHandlerImpl->setRoomReadyCallback(nullptr);
    }
    MtgEngineEvHandlerImpl::destroy(_tyxEngineEvHandlerImpl);
    _tyxEngineEvHandlerImpl = nullptr;
    MtgEngineMediaStatsObserverImpl::destroy(_tyxEngineMediaStatsObserverImpl);
    _tyxEngineMediaStatsObserverImpl = nullptr;
    _mtgEngine = nullptr;
    // Set last, so create is allowed again only once every object from the last engine has been
    // freed.
    _realDestroyEngine = true;
}

int64_t MtgEngineKit::interface(int64_t type, std::shared_ptr<MtgKitObject>* obj) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine) return kState;
        // A null `obj` is rejected, and for an unknown iid `*obj` is left untouched.
        if (!obj) return kInvalid;
        switch (type) {
            case mtg::kMtgIidAudioDeviceManager:
                *obj = _tyxAudioMgr;
                return 0;
            case mtg::kMtgIidVideoDeviceManager:
                *obj = _tyxVideoMgr;
                return 0;
            case mtg::kMtgIidSvrRecord:
                *obj = _mtgSvrRecord;
                return 0;
            case mtg::kMtgIidScreenShare:
                *obj = _mtgScreenShare;
                return 0;
            case mtg::kMtgIidMtgControl:
                *obj = _mtgControl;
                return 0;
            case mtg::kMtgIidLive:
                *obj = _mtgLive;
                return 0;
            case mtg::kMtgIidWhiteboard:
                *obj = _mtgWhiteBoard;
                return 0;
            case mtg::kMtgIidEduControl:
                *obj = _eduControl;
                return 0;
            default:
                mtgkit::consoleLog("-[MtgEngineKit interface:Obj:],invalid iid ");
                return kInvalid;
        }
    });
}

int64_t MtgEngineKit::createMeeting(const QString& topic, const QString& userDisplayName,
                                    const QString& userName, const QString& option) {
    // The call is refused with kState when no engine is live. Null QStrings reach the engine as
    // null texts.
    return p_withEngine([&] {
        Utf8 t(topic), d(userDisplayName), u(userName), o(option);
        return _mtgEngine->createMeeting(t.get(), d.get(), u.get(), o.get());
    });
}

int64_t MtgEngineKit::closeMeeting() {
    return p_withEngine([&] { return _mtgEngine->closeMeeting(); });
}

int64_t MtgEngineKit::joinMeeting(const QString& token, int64_t meetingId, int64_t uid,
                                  const QString& userDisplayName, const QString& userName,
                                  const QString& option) {
    return p_withEngine([&] {
        Utf8 t(token), d(userDisplayName), u(userName), o(option);
        // The ids are narrowed without checks: a meetingId below zero wraps to a large uint64_t,
        // and a uid of 4294967297 becomes 1.
        return _mtgEngine->joinMeeting(t.get(), static_cast<uint64_t>(meetingId), static_cast<uint32_t>(uid),
                                       d.get(), u.get(), o.get());
    });
}

int64_t MtgEngineKit::leaveMeeting() {
    return p_withEngine([&]() -> int64_t {
        // The canvases and data are cleared whatever the engine returns. A later leave callback
        // clears them again, which finds an empty list.
        const int64_t r = _mtgEngine->leaveMeeting();
        p_clearData();
        return r;
    });
}

int64_t MtgEngineKit::rejoinMeeting() {
    return p_withEngine([&] { return _mtgEngine->rejoinMeeting(); });
}

int64_t MtgEngineKit::openAudio() {
    return p_withEngine([&] { return _mtgEngine->openAudio(); });
}

int64_t MtgEngineKit::closeAudio() {
    return p_withEngine([&] { return _mtgEngine->closeAudio(); });
}

int64_t MtgEngineKit::openVideo(int64_t profile, const QString& sourceId) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        // The stream mode is always passed as 0.
        return _mtgEngine->openVideo(static_cast<mtg::MtgVideoProfileType>(profile), s.get(),
                                     static_cast<mtg::MtgVideoStreamMode>(0));
    });
}

int64_t MtgEngineKit::closeVideo(const QString& sourceId) {
    // Closes with reason 0.
    return closeVideoWithReason(0, sourceId);
}

int64_t MtgEngineKit::closeVideoWithReason(int64_t reason, const QString& sourceId) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        return _mtgEngine->closeVideoWithReason(s.get(), static_cast<mtg::MtgOperateVideoCause>(reason));
    });
}

int64_t MtgEngineKit::openRemoteAudio(int64_t uid, bool force) {
    return p_withEngine([&] { return _mtgEngine->openRemoteAudio(static_cast<uint32_t>(uid), force); });
}

int64_t MtgEngineKit::closeRemoteAudio(int64_t uid, bool force) {
    return p_withEngine([&] { return _mtgEngine->closeRemoteAudio(static_cast<uint32_t>(uid), force); });
}

int64_t MtgEngineKit::openRemoteVideo(int64_t uid, const QString& sourceId, int64_t profile) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        return _mtgEngine->openRemoteVideo(static_cast<uint32_t>(uid), s.get(),
                                           static_cast<mtg::MtgVideoProfileType>(profile));
    });
}

int64_t MtgEngineKit::closeRemoteVideo(int64_t uid, const QString& sourceId) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        return _mtgEngine->closeRemoteVideo(static_cast<uint32_t>(uid), s.get());
    });
}

int64_t MtgEngineKit::subscribeVideo(int64_t uid, int64_t profile, const QString& sourceId) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        return _mtgEngine->subscribeVideo(static_cast<uint32_t>(uid),
                                          static_cast<mtg::MtgVideoProfileType>(profile), s.get());
    });
}

int64_t MtgEngineKit::unsubscribeVideo(int64_t uid, const QString& sourceId) {
    return p_withEngine([&] {
        Utf8 s(sourceId);
        return _mtgEngine->unsubscribeVideo(static_cast<uint32_t>(uid), s.get());
    });
}

int64_t MtgEngineKit::subscribeAudio(int64_t uid) {
    return p_withEngine([&] { return _mtgEngine->subscribeAudio(static_cast<uint32_t>(uid)); });
}

int64_t MtgEngineKit::unsubscribeAudio(int64_t uid) {
    return p_withEngine([&] { return _mtgEngine->unsubscribeAudio(static_cast<uint32_t>(uid)); });
}

// Canvases.

int64_t MtgEngineKit::addOrUpdateVideoCanvas(QWidget* view, int64_t uid, int64_t renderMode,
                                             const QString& bkgndColor, const QString& sourceId) {
    return p_withEngine([&]() -> int64_t {
        for (auto& record : _arrCanvas) {
            // When the view is already known, only the render mode changes. The uid, source and
            // color stay as first given, and the engine is not called.
            if (record->canvas != view) continue;
            if (record->render) record->render->setRenderMode(static_cast<int32_t>(renderMode));
            return 0;
        }
        auto record = std::make_unique<MtgCanvas>();
        record->canvas = view;
        auto* render = new tyx::RTCMTLNSVideoView();
        render->setUid(uid);
        render->setRenderMode(static_cast<int32_t>(renderMode));
        mtgkit::placeFilling(render, view);
        record->render = render;
        record->uid = static_cast<quint64>(uid);
        record->videoSourceId = sourceId;
        record->target = render->canvas();
        // The reference stays valid after push_back because the record lives behind a unique_ptr,
        // and a growing vector moves only the pointer.
        MtgCanvas& added = *record;
        _arrCanvas.push_back(std::move(record));
        // When the widget goes, the record is found by its address. If it has already been erased,
        // p_canvasWidgetGone finds nothing and does nothing.
        mtgkit::whenWidgetGoes(view, render, [this, &added] { p_canvasWidgetGone(&added); });
        // Mirroring applies only to the local user's canvas. Before a join _selfUid is 0, so a
        // canvas added for uid 0 is treated as the local one.
        if (static_cast<uint32_t>(uid) == _selfUid) p_applyMirror(added);
        Utf8 color(bkgndColor), source(sourceId);
        return _mtgEngine->addOrUpdateVideoCanvas(added.target, static_cast<uint32_t>(uid),
                                                  static_cast<mtg::MtgVideoRenderMode>(renderMode),
                                                  color.get(), source.get());
    });
}

int64_t MtgEngineKit::removeVideoCanvas(QWidget* view) {
    return p_withEngine([&]() -> int64_t {
        for (auto it = _arrCanvas.begin(); it != _arrCanvas.end(); ++it) {
            if ((*it)->canvas != view) continue;
            // The engine hears of every remove, whatever became of the video view.
            const int64_t r = (*it)->target ? _mtgEngine->removeVideoCanvas((*it)->target) : 0;
            _arrCanvas.erase(it);  // the record frees its video view after the engine let go of it
            return r;
        }
        // A view with no record is not an error, and the call returns 0.
        return 0;
    });
}

// The caller deletes its widget with the canvas still in place: the engine lets go of the video view
// before the widget deletes it among its children; the record goes with it.
void MtgEngineKit::p_canvasWidgetGone(const MtgCanvas* record) {
    for (auto it = _arrCanvas.begin(); it != _arrCanvas.end(); ++it) {
        if (it->get() != record) continue;
        // The engine is told only while one is live, because this can run after destroy, when
        // _mtgEngine is already gone.
        if (_createEngine && _mtgEngine && (*it)->target) _mtgEngine->removeVideoCanvas((*it)->target);
        (*it)->render = nullptr;  // the widget being destroyed frees it
        _arrCanvas.erase(it);
        return;
    }
}

bool MtgEngineKit::p_isNeedMirror() {
    if (!_mtgEngine) return false;
    void* module = nullptr;
    // If there is no video device manager, there is no mirroring.
    if (_mtgEngine->getInterface(mtg::kMtgIidVideoDeviceManager, &module) != 0 || !module) return false;
    auto position = static_cast<mtg::MtgVideoDevicePosition>(0);
    // The return value is ignored. If the query leaves `position` at 0, the answer is no
    // mirroring.
    static_cast<mtg::IMtgVideoDeviceManager*>(module)->getDevicePosition(&position, tyx::kDefaultVideoSource);
    // The result is true only when the default source reports position 2 and the preference is on.
    return position == 2 && _bLocalVideoPreviewMirror;
}

void MtgEngineKit::p_applyMirror(MtgCanvas& record) {
    if (record.render) record.render->setMirror(p_isNeedMirror());
}

// A changed mirroring applies at once to the own canvases.
void MtgEngineKit::p_setMirror() {
    // Only records whose uid equals _selfUid are updated, which includes uid 0 before a join.
    for (auto& record : _arrCanvas)
        if (static_cast<uint32_t>(record->uid) == _selfUid) p_applyMirror(*record);
}

void MtgEngineKit::p_clearData() {
    // Runs on leave, close and disconnect, and again inside leaveMeeting. Repeating it is
    // harmless.
    _arrCanvas.clear();  // each record takes its video view out of the caller's widget
    if (_mtgScreenShare) _mtgScreenShare->clearData();
    if (_mtgWhiteBoard) _mtgWhiteBoard->clearData();
    // Resetting the uid means a canvas added after leaving is mirrored only if it is for uid 0.
    _selfUid = 0;
}

int64_t MtgEngineKit::sendMessage(int64_t uid, const QString& data) {
    return p_withEngine([&] {
        Utf8 d(data);
        // A null QString sends a null text.
        return _mtgEngine->sendMessage(static_cast<uint32_t>(uid), d.get());
    });
}

int64_t MtgEngineKit::sendMessage(int64_t uid, const char* data, int64_t len) {
    return p_withEngine([&] {
        // `len` is narrowed to uint32_t. The bytes go out as given, with no terminating NUL.
        return _mtgEngine->sendMessage(static_cast<uint32_t>(uid), reinterpret_cast<const uint8_t*>(data),
                                       static_cast<uint32_t>(len));
    });
}

int64_t MtgEngineKit::sendChat(int64_t receiverUid, const QString& receiverName, const QString& message) {
    return p_withEngine([&] {
        Utf8 n(receiverName), m(message);
        return _mtgEngine->sendChat(static_cast<uint32_t>(receiverUid), n.get(), m.get());
    });
}

int64_t MtgEngineKit::setStatsObserver(std::weak_ptr<MtgEngineMediaStatsObserver> observer) {
    return p_withEngine([&]() -> int64_t {
        // The kit holds the observer weakly, so it never keeps the caller's observer alive.
        if (_tyxEngineMediaStatsObserverImpl) _tyxEngineMediaStatsObserverImpl->setObserver(observer);
        return 0;
    });
}

int64_t MtgEngineKit::setOption(int64_t option, const QVariant& data) {
    return p_withEngine([&]() -> int64_t {
        if (option == 0) {
            // Option 0 takes only a QString. Any other type returns kInvalid before the engine is
            // called.
            if (data.typeId() != QMetaType::QString) return kInvalid;
            QByteArray text = data.toString().toUtf8();
            // The size passed excludes the terminating NUL that QByteArray keeps.
            return _mtgEngine->setOption(mtg::kMtgOptionServerURI, text.data(),
                                         static_cast<uint32_t>(text.size()));
        }
        if (option == 2) {
            const int id = data.typeId();
            const bool number = id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt ||
                                id == QMetaType::ULongLong || id == QMetaType::Bool ||
                                id == QMetaType::Double || id == QMetaType::Long || id == QMetaType::ULong;
            if (!number) return kInvalid;
            // Only a value that converts to 1 turns mirroring on. Example: 1.0 and true give
            // mirror, but 2 gives no mirror.
            const bool mirror = data.toLongLong() == 1;
            // When the value is unchanged, it returns 0 without touching the canvases.
            if (mirror == _bLocalVideoPreviewMirror) return 0;
            _bLocalVideoPreviewMirror = mirror;
            p_setMirror();
            return 0;
        }
        // Any other option is accepted and ignored.
        return 0;
    });
}
