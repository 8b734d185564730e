/*
 * Turns the engine's event callbacks into messages of the program's delegates on the Qt main
 * thread. Every adapter method goes through onMain, which runs a step at once when already on the
 * main thread and otherwise posts it with tyxkit::postToMain. Before anything is posted, arguments
 * are copied into owned values: texts become QStrings through kitText, statistics records become
 * value objects through makeValue, and strokes are copied into shared pointers. So a posted step
 * holds no engine pointer, only a raw `this`. The delegate is read when the step runs, not when it
 * is posted. The engine adapter's hooks run before its delegate message. The peer message alone is
 * handed over at once, under the delegate lock, on the calling thread.
 */
#include "TyxKitAdapters.h"

#include "TyxKitMain.h"

namespace {

// Runs `step` now on the main thread, else posts it there.
void onMain(std::function<void()> step) {
    // On the main thread the step runs synchronously, so the hook and the delegate message have
    // both finished before the engine callback returns. On any other thread the lambda and its
    // captured copies are moved into the post.
    if (tyxkit::isMainThread()) {
        step();
        return;
    }
    tyxkit::postToMain(std::move(step));
}

// The parameter is a reference to a 256-byte array, so the bound comes from the type. For example,
// a field whose 256 bytes are all non-zero gives n = 256 and a 256-character text, with no read
// past the array.
QString sourceText(const char (&field)[256]) {
    // The field may lack its terminator: read at most its size.
    size_t n = 0;
    while (n < sizeof field && field[n]) ++n;
    // Building a std::string with an explicit length and then taking c_str gives kitText the
    // terminator that the field itself may lack.
    return tyxkit::kitText(std::string(field, n).c_str());
}

}  // namespace

// ---- engine events ----------------------------------------------------------------------------------------

TyxEngineEvHandlerImpl::~TyxEngineEvHandlerImpl() {
    tyxkit::kitConsole("~TyxEngineEvHandlerImpl");
}

void TyxEngineEvHandlerImpl::setDelegate(std::shared_ptr<TyxEngineEvHandlerDelegete> delegate) {
    // `old` is declared before the lock guard, so it is destroyed after the guard releases the
    // mutex. The previous delegate is therefore released outside the lock. Taking the lock also
    // makes the swap wait for any onMessage call that is in progress.
    std::shared_ptr<TyxEngineEvHandlerDelegete> old;
    std::lock_guard<std::mutex> lock(m_delegateLock);
    old.swap(m_delegate);
    m_delegate = std::move(delegate);
}

// Returns a copy of the shared pointer taken under the lock. A delivery holding that copy keeps
// the delegate alive for the whole message, even if setDelegate replaces it meanwhile.
std::shared_ptr<TyxEngineEvHandlerDelegete> TyxEngineEvHandlerImpl::delegate() const {
    std::lock_guard<std::mutex> lock(m_delegateLock);
    return m_delegate;
}

// The step captures only `this`, so the adapter must outlive every posted step. The delegate is
// looked up when the step runs: a delegate cleared in between receives nothing, and a null
// delegate drops the message.
void TyxEngineEvHandlerImpl::_deliver(std::function<void(TyxEngineEvHandlerDelegete*)> fn) {
    onMain([this, fn = std::move(fn)] {
        if (auto d = delegate()) fn(d.get());
    });
}

// Does not use _deliver, because the join hook must run in the same step and before the delegate.
// The hook sees uid and result before the program does.
void TyxEngineEvHandlerImpl::onJoinRoom(unsigned long long roomId, unsigned uid, int result) {
    onMain([this, roomId, uid, result] {
        if (m_joinHook) m_joinHook(uid, result);
        if (auto d = delegate()) d->onJoinRoom(roomId, uid, result);
    });
}

// Same order as onJoinRoom: the room-ready hook runs first, then the delegate message, both in one
// main-thread step.
void TyxEngineEvHandlerImpl::onRoomReady() {
    onMain([this] {
        if (m_roomReadyHook) m_roomReadyHook();
        if (auto d = delegate()) d->onRoomReady();
    });
}

// The leave hook takes no arguments; only the delegate receives the reason.
void TyxEngineEvHandlerImpl::onLeaveRoom(int reason) {
    onMain([this, reason] {
        if (m_leaveHook) m_leaveHook();
        if (auto d = delegate()) d->onLeaveRoom(reason);
    });
}

// The disconnect hook runs before the delegate hears the reason, as in onLeaveRoom.
void TyxEngineEvHandlerImpl::onDisconnect(int reason) {
    onMain([this, reason] {
        if (m_disconnectHook) m_disconnectHook();
        if (auto d = delegate()) d->onDisconnect(reason);
    });
}

// Both texts are converted to QStrings in the capture, on the calling thread. The posted step
// therefore reads neither engine pointer.
void TyxEngineEvHandlerImpl::onUserJoin(unsigned uid, const char* name, const char* userData) {
    _deliver([uid, n = tyxkit::kitText(name), u = tyxkit::kitText(userData)](TyxEngineEvHandlerDelegete* d) {
        d->onUserJoin(uid, n, u);
    });
}

void TyxEngineEvHandlerImpl::onUserInfo(unsigned uid, const char* name, const char* userData) {
    _deliver([uid, n = tyxkit::kitText(name), u = tyxkit::kitText(userData)](TyxEngineEvHandlerDelegete* d) {
        d->onUserInfo(uid, n, u);
    });
}

void TyxEngineEvHandlerImpl::onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) {
    _deliver([uid, cause](TyxEngineEvHandlerDelegete* d) { d->onUserLeave(uid, cause); });
}

void TyxEngineEvHandlerImpl::onUserAudioStart(unsigned uid) {
    _deliver([uid](TyxEngineEvHandlerDelegete* d) { d->onUserAudioStart(uid); });
}

void TyxEngineEvHandlerImpl::onUserAudioStop(unsigned uid) {
    _deliver([uid](TyxEngineEvHandlerDelegete* d) { d->onUserAudioStop(uid); });
}

// The source id is converted at once; uid is captured by value.
void TyxEngineEvHandlerImpl::onUserVideoStart(unsigned uid, const char* sourceId) {
    _deliver(
        [uid, s = tyxkit::kitText(sourceId)](TyxEngineEvHandlerDelegete* d) { d->onUserVideoStart(uid, s); });
}

void TyxEngineEvHandlerImpl::onUserVideoStop(unsigned uid, const char* sourceId) {
    _deliver(
        [uid, s = tyxkit::kitText(sourceId)](TyxEngineEvHandlerDelegete* d) { d->onUserVideoStop(uid, s); });
}

void TyxEngineEvHandlerImpl::onFirstVideoFrame(const char* sourceId, int width, int height,
                                               tyx::TyxVideoRotation rotation) {
    _deliver([s = tyxkit::kitText(sourceId), width, height, rotation](TyxEngineEvHandlerDelegete* d) {
        d->onFirstVideoFrame(s, width, height, rotation);
    });
}

void TyxEngineEvHandlerImpl::onVideoSizeChanged(const char* sourceId, unsigned width, unsigned height,
                                                tyx::TyxVideoRotation rotation) {
    _deliver([s = tyxkit::kitText(sourceId), width, height, rotation](TyxEngineEvHandlerDelegete* d) {
        d->onVideoSizeChanged(s, width, height, rotation);
    });
}

void TyxEngineEvHandlerImpl::onAudioDeviceStateChanged(const char* deviceId, tyx::TyxAudioDeviceType type,
                                                       tyx::TyxAudioDeviceState state) {
    _deliver([s = tyxkit::kitText(deviceId), type, state](TyxEngineEvHandlerDelegete* d) {
        d->onAudioDeviceStateChanged(s, type, state);
    });
}

void TyxEngineEvHandlerImpl::onVideoDeviceStateChanged(const char* deviceId, tyx::TyxVideoDeviceType type,
                                                       tyx::TyxVideoDeviceState state) {
    _deliver([s = tyxkit::kitText(deviceId), type, state](TyxEngineEvHandlerDelegete* d) {
        d->onVideoDeviceStateChanged(s, type, state);
    });
}

void TyxEngineEvHandlerImpl::onRecordVolumeIndication(unsigned volume) {
    _deliver([volume](TyxEngineEvHandlerDelegete* d) { d->onRecordVolumeIndication(volume); });
}

void TyxEngineEvHandlerImpl::onPlaybackVolumeIndication(unsigned volume) {
    _deliver([volume](TyxEngineEvHandlerDelegete* d) { d->onPlaybackVolumeIndication(volume); });
}

void TyxEngineEvHandlerImpl::onUserFirstVideoFrame(unsigned uid, const char* sourceId, int width, int height,
                                                   tyx::TyxVideoRotation rotation) {
    _deliver([uid, s = tyxkit::kitText(sourceId), width, height, rotation](TyxEngineEvHandlerDelegete* d) {
        d->onUserFirstVideoFrame(uid, s, width, height, rotation);
    });
}

void TyxEngineEvHandlerImpl::onUserVideoSizeChanged(unsigned uid, const char* sourceId, unsigned width,
                                                    unsigned height, tyx::TyxVideoRotation rotation) {
    _deliver([uid, s = tyxkit::kitText(sourceId), width, height, rotation](TyxEngineEvHandlerDelegete* d) {
        d->onUserVideoSizeChanged(uid, s, width, height, rotation);
    });
}

void TyxEngineEvHandlerImpl::onUserAudioVolumeIndication(unsigned uid, unsigned volume) {
    _deliver([uid, volume](TyxEngineEvHandlerDelegete* d) { d->onUserAudioVolumeIndication(uid, volume); });
}

// The engine's onNetworkQuality reaches the delegate as onNetworkSendQuality, carrying both the
// send and the receive value.
void TyxEngineEvHandlerImpl::onNetworkQuality(unsigned sendQuality, unsigned recvQuality) {
    _deliver([sendQuality, recvQuality](TyxEngineEvHandlerDelegete* d) {
        d->onNetworkSendQuality(sendQuality, recvQuality);
    });
}

void TyxEngineEvHandlerImpl::onMessage(unsigned senderUid, const unsigned char* data, unsigned length) {
    // At once, on the calling thread, with the engine's bytes; the lock keeps the delegate from being cleared
    // (and freed) during the call.
    std::lock_guard<std::mutex> lock(m_delegateLock);
    // The delegate gets the engine's data pointer and length unchanged; nothing here copies the
    // bytes.
    if (m_delegate) m_delegate->onMessage(senderUid, data, length);
}

// ---- statistics -------------------------------------------------------------------------------------------

TyxEngineMediaStatsObserverImpl::~TyxEngineMediaStatsObserverImpl() {
    tyxkit::kitConsole("~TyxEngineMediaStatsObserverImpl");
}

// uid is widened to int64_t. The source id goes through sourceText, so an id that fills its field
// without a terminator is still bounded. The counters and frame sizes pass through as they are.
TyxEngineVideoSendStats TyxEngineMediaStatsObserverImpl::makeValue(const tyx::TyxEngineVideoSendStats& r) {
    TyxEngineVideoSendStats v;
    v.setUid(int64_t(r.uid));
    v.setSourceID(sourceText(r.sourceID));
    v.setBytesSent(r.bytesSent);
    v.setPacketsSent(r.packetsSent);
    v.setPacketsLost(r.packetsLost);
    v.setWidth(r.width);
    v.setHeight(r.height);
    v.setFramerate(r.framerate);
    v.setPlisReceived(r.plisReceived);
    return v;
}

// Mirrors the send conversion with the receive counters; plisSent stands where the send value has
// plisReceived.
TyxEngineVideoRecvStats TyxEngineMediaStatsObserverImpl::makeValue(const tyx::TyxEngineVideoRecvStats& r) {
    TyxEngineVideoRecvStats v;
    v.setUid(int64_t(r.uid));
    v.setSourceID(sourceText(r.sourceID));
    v.setBytesReceived(r.bytesReceived);
    v.setPacketsReceived(r.packetsReceived);
    v.setPacketsLost(r.packetsLost);
    v.setWidth(r.width);
    v.setHeight(r.height);
    v.setFramerate(r.framerate);
    v.setPlisSent(r.plisSent);
    return v;
}

TyxEngineAudioSendStats TyxEngineMediaStatsObserverImpl::makeValue(const tyx::TyxEngineAudioSendStats& r) {
    TyxEngineAudioSendStats v;
    v.setUid(int64_t(r.uid));
    v.setBytesSent(r.bytesSent);
    v.setPacketsSent(r.packetsSent);
    v.setPacketsLost(r.packetsLost);
    v.setInputLevel(r.inputLevel);
    return v;
}

// Besides the counters, the three decoding counters (normal, PLC, PLC with CNG) are copied one for
// one.
TyxEngineAudioRecvStats TyxEngineMediaStatsObserverImpl::makeValue(const tyx::TyxEngineAudioRecvStats& r) {
    TyxEngineAudioRecvStats v;
    v.setUid(int64_t(r.uid));
    v.setBytesReceived(r.bytesReceived);
    v.setPacketsReceived(r.packetsReceived);
    v.setPacketsLost(r.packetsLost);
    v.setOutputLevel(r.outputLevel);
    v.setDecodingNormal(r.decodingNormal);
    v.setDecodingPLC(r.decodingPLC);
    v.setDecodingPLCCNG(r.decodingPLCCNG);
    return v;
}

// The send bandwidth record has no source id, so only uid and the six bitrate and delay fields are
// copied.
TyxEngineVideoSendBweStats TyxEngineMediaStatsObserverImpl::makeValue(
    const tyx::TyxEngineVideoSendBweStats& r) {
    TyxEngineVideoSendBweStats v;
    v.setUid(int64_t(r.uid));
    v.setAvailableSendBandwidth(r.availableSendBandwidth);
    v.setTargetEncBitrate(r.targetEncBitrate);
    v.setActualEncBitrate(r.actualEncBitrate);
    v.setTransmitBitrate(r.transmitBitrate);
    v.setRetransmitBitrate(r.retransmitBitrate);
    v.setBucketDelay(r.bucketDelay);
    return v;
}

// Unlike the send bandwidth value, the receive one carries a source id, bounded by sourceText.
TyxEngineVideoRecvBweStats TyxEngineMediaStatsObserverImpl::makeValue(
    const tyx::TyxEngineVideoRecvBweStats& r) {
    TyxEngineVideoRecvBweStats v;
    v.setUid(int64_t(r.uid));
    v.setSourceID(sourceText(r.sourceID));
    v.setAvailableReceiveBandwidth(r.availableReceiveBandwidth);
    return v;
}

// The byte counts are cast to int64_t explicitly, as the other values are by their setters.
TyxEngineOtherDataSendStats TyxEngineMediaStatsObserverImpl::makeValue(
    const tyx::TyxEngineOtherDataSendStats& r) {
    TyxEngineOtherDataSendStats v;
    v.setBytesSent(int64_t(r.bytesSent));
    v.setBytesLost(int64_t(r.bytesLost));
    return v;
}

TyxEngineOtherDataRecvStats TyxEngineMediaStatsObserverImpl::makeValue(
    const tyx::TyxEngineOtherDataRecvStats& r) {
    TyxEngineOtherDataRecvStats v;
    v.setBytesReceived(int64_t(r.bytesReceived));
    v.setBytesLost(int64_t(r.bytesLost));
    return v;
}

// The CPU usages and the memory load are cast to int64_t; totalPhys and workingSetSize are passed
// as they are.
TyxEngineSystemStats TyxEngineMediaStatsObserverImpl::makeValue(const tyx::TyxEngineSystemStats& r) {
    TyxEngineSystemStats v;
    v.setTotalCpuUsage(int64_t(r.totalCpuUsage));
    v.setIdleCpuUsage(int64_t(r.idleCpuUsage));
    v.setTotalPhys(r.totalPhys);
    v.setWorkingSetSize(r.workingSetSize);
    v.setMemoryLoad(int64_t(r.memoryLoad));
    return v;
}

// m_delegate has no lock. It is copied only inside the posted step, on the main thread, where
// setDelegate is also meant to run. A null delegate drops the value.
void TyxEngineMediaStatsObserverImpl::_deliver(std::function<void(TyxEngineMediaStatsDelegate*)> fn) {
    onMain([this, fn = std::move(fn)] {
        if (auto d = m_delegate) fn(d.get());
    });
}

// Each value is made on the calling thread; the value, not the record, crosses to the main thread.
#define TYXKIT_STATS(callback, Record)                                                        \
    void TyxEngineMediaStatsObserverImpl::callback(tyx::Record& stats) {                      \
        _deliver([v = makeValue(stats)](TyxEngineMediaStatsDelegate* d) { d->callback(v); }); \
    }
// Each expansion picks the makeValue overload that matches its record type. The four screen-share
// callbacks therefore reuse the video send, receive and bandwidth value types, and reach the
// delegate's screen-share messages of the same name.
TYXKIT_STATS(onVideoSendStats, TyxEngineVideoSendStats)
TYXKIT_STATS(onVideoRecvStats, TyxEngineVideoRecvStats)
TYXKIT_STATS(onAudioSendStats, TyxEngineAudioSendStats)
TYXKIT_STATS(onAudioRecvStats, TyxEngineAudioRecvStats)
TYXKIT_STATS(onVideoSendBweStats, TyxEngineVideoSendBweStats)
TYXKIT_STATS(onVideoRecvBweStats, TyxEngineVideoRecvBweStats)
TYXKIT_STATS(onOtherDataSendStats, TyxEngineOtherDataSendStats)
TYXKIT_STATS(onOtherDataRecvStats, TyxEngineOtherDataRecvStats)
TYXKIT_STATS(onScreenShareSendStats, TyxEngineVideoSendStats)
TYXKIT_STATS(onScreenShareRecvStats, TyxEngineVideoRecvStats)
TYXKIT_STATS(onScreenShareSendBweStats, TyxEngineVideoSendBweStats)
TYXKIT_STATS(onScreenShareRecvBweStats, TyxEngineVideoRecvBweStats)
TYXKIT_STATS(onSystemStats, TyxEngineSystemStats)
#undef TYXKIT_STATS

// ---- server recording
// ---------------------------------------------------------------------------------------

TyxSvrRecordEvHandlerImpl::~TyxSvrRecordEvHandlerImpl() {
    tyxkit::kitConsole("~TyxSvrRecordEvHandlerImpl");
}

// Same delivery as the statistics adapter: the delegate, which may come from the constructor, is
// read when the step runs.
void TyxSvrRecordEvHandlerImpl::_deliver(std::function<void(TyxSvrRecordEvHandlerDelegate*)> fn) {
    onMain([this, fn = std::move(fn)] {
        if (auto d = m_delegate) fn(d.get());
    });
}

// The four recording events carry no arguments, so nothing needs copying before the post.
void TyxSvrRecordEvHandlerImpl::onSvrRecordStart() {
    _deliver([](TyxSvrRecordEvHandlerDelegate* d) { d->onSvrRecordStart(); });
}
void TyxSvrRecordEvHandlerImpl::onSvrRecordPause() {
    _deliver([](TyxSvrRecordEvHandlerDelegate* d) { d->onSvrRecordPause(); });
}
void TyxSvrRecordEvHandlerImpl::onSvrRecordResume() {
    _deliver([](TyxSvrRecordEvHandlerDelegate* d) { d->onSvrRecordResume(); });
}
void TyxSvrRecordEvHandlerImpl::onSvrRecordStop() {
    _deliver([](TyxSvrRecordEvHandlerDelegate* d) { d->onSvrRecordStop(); });
}

// ---- live
// ---------------------------------------------------------------------------------------------------

TyxLiveEvHandlerImpl::~TyxLiveEvHandlerImpl() {
    tyxkit::kitConsole("~TyxLiveEvHandlerImpl");
}

// Live events follow the same pattern; only the profile and layout texts need converting before
// the post.
void TyxLiveEvHandlerImpl::_deliver(std::function<void(TyxLiveEvHandlerDelegate*)> fn) {
    onMain([this, fn = std::move(fn)] {
        if (auto d = m_delegate) fn(d.get());
    });
}

void TyxLiveEvHandlerImpl::onLiveConnecting() {
    _deliver([](TyxLiveEvHandlerDelegate* d) { d->onLiveConnecting(); });
}
void TyxLiveEvHandlerImpl::onLiveStart() {
    _deliver([](TyxLiveEvHandlerDelegate* d) { d->onLiveStart(); });
}
void TyxLiveEvHandlerImpl::onLiveStop() {
    _deliver([](TyxLiveEvHandlerDelegate* d) { d->onLiveStop(); });
}
// The profile text becomes a QString in the capture, so the posted step holds no engine pointer.
void TyxLiveEvHandlerImpl::onLiveProfile(const char* profile) {
    _deliver([t = tyxkit::kitText(profile)](TyxLiveEvHandlerDelegate* d) { d->onLiveProfile(t); });
}
void TyxLiveEvHandlerImpl::onLiveLayoutType(tyx::TyxLiveLayoutType type) {
    _deliver([type](TyxLiveEvHandlerDelegate* d) { d->onLiveLayoutType(type); });
}
// The layout JSON is passed on as text; it is not parsed here.
void TyxLiveEvHandlerImpl::onLiveLayoutInfo(const char* layoutJson) {
    _deliver([t = tyxkit::kitText(layoutJson)](TyxLiveEvHandlerDelegate* d) { d->onLiveLayoutInfo(t); });
}
void TyxLiveEvHandlerImpl::onLiveWarning(int code) {
    _deliver([code](TyxLiveEvHandlerDelegate* d) { d->onLiveWarning(code); });
}

// ---- screen share and its annotation ----------------------------------------------------------------------

TyxScreenShareEvHandlerImpl::~TyxScreenShareEvHandlerImpl() {
    tyxkit::kitConsole("~TyxScreenShareEvHandlerImpl");
}

// The optional hook runs in the same main-thread step as the message and before it. Hook-side
// state is therefore up to date when the delegate hears of the event. An empty hook is skipped.
void TyxScreenShareEvHandlerImpl::_deliverShare(std::function<void(TyxScreenShareEvHandlerDelegate*)> fn,
                                                std::function<void()> hook) {
    onMain([this, fn = std::move(fn), hook = std::move(hook)] {
        if (hook) hook();
        if (auto d = m_delegate) fn(d.get());
    });
}

// The annotation delegate is a raw pointer that this adapter does not own. It is checked for null
// only when the step runs.
void TyxScreenShareEvHandlerImpl::_deliverAnnotation(std::function<void(AnnotationEvHandlerDelegate*)> fn) {
    onMain([this, fn = std::move(fn)] {
        if (m_annotationDelegate) fn(m_annotationDelegate);
    });
}

// The stroke is copied by assignment into a shared pointer, so the engine's stroke is not
// referenced after this returns. The copy is freed when the posted lambda is destroyed, after the
// message. A null stroke reaches the message as null. The member pointer selects the message; for
// example, onStrokeAdd passes &AnnotationEvHandlerDelegate::onStrokeAdd.
void TyxScreenShareEvHandlerImpl::_deliverStroke(
    uint64_t docId, uint64_t pageId, const tyx::TyxStroke* stroke,
    void (AnnotationEvHandlerDelegate::*message)(uint64_t, uint64_t, const tyx::TyxStroke*)) {
    std::shared_ptr<tyx::TyxStroke> copy;
    if (stroke) {
        copy = std::make_shared<tyx::TyxStroke>();
        *copy = *stroke;
    }
    _deliverAnnotation([docId, pageId, copy, message](AnnotationEvHandlerDelegate* d) {
        (d->*message)(docId, pageId, copy.get());
    });
}

// Share events without hooks pass an empty hook to _deliverShare.
void TyxScreenShareEvHandlerImpl::onScreenShareStart(unsigned uid, unsigned long long startTime) {
    _deliverShare(
        [uid, startTime](TyxScreenShareEvHandlerDelegate* d) { d->onScreenShareStart(uid, startTime); });
}

void TyxScreenShareEvHandlerImpl::onScreenShareStop(unsigned uid) {
    _deliverShare([uid](TyxScreenShareEvHandlerDelegate* d) { d->onScreenShareStop(uid); });
}

void TyxScreenShareEvHandlerImpl::onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) {
    _deliverShare([uid, width, height](TyxScreenShareEvHandlerDelegate* d) {
        d->onFirstVideoFrame(uid, width, height);
    });
}

void TyxScreenShareEvHandlerImpl::onScreenSizeChanged(unsigned uid, unsigned width, unsigned height,
                                                      tyx::TyxVideoRotation rotation) {
    _deliverShare([uid, width, height, rotation](TyxScreenShareEvHandlerDelegate* d) {
        d->onScreenSizeChanged(uid, width, height, rotation);
    });
}

// Width and height are unnamed and dropped. The add hook receives uid narrowed to int32_t, the
// annotation id and the constant 1, before the delegate's onStartAnnotation.
void TyxScreenShareEvHandlerImpl::onStartAnnotation(unsigned uid, unsigned long long antId, unsigned,
                                                    unsigned) {
    _deliverShare([uid, antId](TyxScreenShareEvHandlerDelegate* d) { d->onStartAnnotation(uid, antId); },
                  [this, uid, antId] {
                      if (m_addAntHook) m_addAntHook(int32_t(uid), antId, 1);
                  });
}

// The remove hook gets the same three arguments as the add hook, with 1 again, before the
// delegate's onStopAnnotation.
void TyxScreenShareEvHandlerImpl::onStopAnnotation(unsigned uid, unsigned long long antId) {
    _deliverShare([uid, antId](TyxScreenShareEvHandlerDelegate* d) { d->onStopAnnotation(uid, antId); },
                  [this, uid, antId] {
                      if (m_removeAntHook) m_removeAntHook(int32_t(uid), antId, 1);
                  });
}

void TyxScreenShareEvHandlerImpl::onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    _deliverStroke(docId, pageId, stroke, &AnnotationEvHandlerDelegate::onStrokeAdd);
}

void TyxScreenShareEvHandlerImpl::onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    _deliverStroke(docId, pageId, stroke, &AnnotationEvHandlerDelegate::onStrokeAppend);
}

void TyxScreenShareEvHandlerImpl::onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) {
    _deliverStroke(docId, pageId, stroke, &AnnotationEvHandlerDelegate::onStrokeModify);
}

// Carries no stroke, so it goes straight to _deliverAnnotation with its four plain values.
void TyxScreenShareEvHandlerImpl::onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid,
                                                 uint32_t index) {
    _deliverAnnotation([docId, pageId, uid, index](AnnotationEvHandlerDelegate* d) {
        d->onStrokeRemove(docId, pageId, uid, index);
    });
}

void TyxScreenShareEvHandlerImpl::onRemoveAllStroke(uint64_t docId, uint64_t pageId) {
    _deliverAnnotation(
        [docId, pageId](AnnotationEvHandlerDelegate* d) { d->onRemoveAllStroke(docId, pageId); });
}

// The background picture path is copied to a QString before the post.
void TyxScreenShareEvHandlerImpl::onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId,
                                                const char* path) {
    _deliverAnnotation([uid, docId, pageId, p = tyxkit::kitText(path)](AnnotationEvHandlerDelegate* d) {
        d->onAntBgPicAdd(uid, docId, pageId, p);
    });
}

// Although it is an annotation event, the undo and redo counts go to the screen-share delegate
// through _deliverShare, not to the annotation delegate.
void TyxScreenShareEvHandlerImpl::onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount,
                                                      uint32_t redoCount) {
    _deliverShare([docId, pageId, undoCount, redoCount](TyxScreenShareEvHandlerDelegate* d) {
        d->onStrokeCountChange(docId, pageId, undoCount, redoCount);
    });
}
