/*
 * Receives the engine's meeting, media, device, chat and network events and delivers them again to
 * a weakly held delegate on the Qt main thread. Each event first copies its arguments (C strings
 * through kitText, speaker ids into a vector), and then _deliver either runs the step at once on
 * the main thread or posts it there. Five events also fire an internal hook (m_join, m_close,
 * m_leave, m_roomReady, m_disconnect) before the delegate. onMessage is the exception: it calls
 * the delegate directly on the calling thread while holding the delegate mutex, which setDelegate,
 * delegate() and the destructor also take.
 */
#include "MtgEngineEvHandlerImpl.h"

#include "MtgKitMain.h"

using mtgkit::kitText;

// The engine argument is ignored; the handler keeps no engine pointer.
MtgEngineEvHandlerImpl::MtgEngineEvHandlerImpl(mtg::IMtgEngine*) {}

// The hooks are cleared first. The delegate reset takes the mutex, so it waits for any onMessage
// call still running to return.
MtgEngineEvHandlerImpl::~MtgEngineEvHandlerImpl() {
    mtgkit::consoleLog("~MtgEngineEvHandlerImpl");
    m_disconnect = nullptr;
    m_close = nullptr;
    m_leave = nullptr;
    m_join = nullptr;
    m_roomReady = nullptr;
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    m_delegate.reset();
}

// Plain delete; all teardown happens in the destructor above.
void MtgEngineEvHandlerImpl::destroy(MtgEngineEvHandlerImpl* impl) {
    delete impl;
}

// Guarded by the mutex because onMessage reads the delegate on whatever thread the engine calls it
// from.
void MtgEngineEvHandlerImpl::setDelegate(std::weak_ptr<MtgEngineEvHandlerDelegete> delegate) {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

// Returns a strong reference, so the delegate stays alive for the whole step even if it is cleared
// or released meanwhile. Returns null once the weak reference has expired.
std::shared_ptr<MtgEngineEvHandlerDelegete> MtgEngineEvHandlerImpl::delegate() const {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_delegate.lock();
}

// A posted step holds the bridge without a reference: the kit ends the bridge only on a later turn of the
// main thread, after every step posted before the engine went away.
template <class Fn>
void MtgEngineEvHandlerImpl::_deliver(Fn&& fn) {
    // On the main thread the step runs synchronously, inside the engine's own call; from any other
    // thread it runs on a later turn of the main thread.
    if (mtgkit::isMainThread()) {
        fn();
        return;
    }
    mtgkit::postToMain(std::forward<Fn>(fn));
}

void MtgEngineEvHandlerImpl::onCreateMeeting(uint64_t meetingId, int32_t result) {
    // Scalars are captured by value, so the posted step reads nothing from the engine's call
    // frame.
    _deliver([=, this] {
        if (auto d = delegate()) d->onCreateMeeting(meetingId, result);
    });
}

void MtgEngineEvHandlerImpl::onCloseMeeting(int32_t reason) {
    _deliver([=, this] {
        // The hook sees the close before the delegate does; both receive the same reason.
        if (m_close) m_close(reason);
        if (auto d = delegate()) d->onCloseMeeting(reason);
    });
}

void MtgEngineEvHandlerImpl::onJoinMeeting(uint32_t uid, mtg::MtgClientType clientType,
                                           const char* displayName, const char* userName,
                                           mtg::MtgUserType userType, int32_t result) {
    // Names are converted while the engine's pointers are valid for this call, and the step keeps
    // only the converted copies.
    _deliver([=, this, dn = kitText(displayName), un = kitText(userName)] {
        // m_join receives only uid and result; the names and types go to the delegate alone.
        if (m_join) m_join(uid, result);
        // clientType and userType reach the delegate as their low 8 bits.
        if (auto d = delegate())
            d->onJoinMeeting(uid, static_cast<quint8>(clientType), dn, un, static_cast<quint8>(userType),
                             result);
    });
}

void MtgEngineEvHandlerImpl::onMeetingReady() {
    _deliver([this] {
        // m_roomReady runs first, then the delegate; neither receives arguments.
        if (m_roomReady) m_roomReady();
        if (auto d = delegate()) d->onMeetingReady();
    });
}

void MtgEngineEvHandlerImpl::onLeaveMeeting(int32_t reason) {
    _deliver([=, this] {
        // m_leave runs before the delegate with the same reason.
        if (m_leave) m_leave(reason);
        if (auto d = delegate()) d->onLeaveMeeting(reason);
    });
}

void MtgEngineEvHandlerImpl::onUserJoin(uint32_t uid, mtg::MtgClientType clientType, const char* displayName,
                                        const char* userName, mtg::MtgUserType userType) {
    _deliver([=, this, dn = kitText(displayName), un = kitText(userName)] {
        if (auto d = delegate())
            d->onUserJoin(uid, static_cast<quint8>(clientType), dn, un, static_cast<quint8>(userType));
    });
}

void MtgEngineEvHandlerImpl::onUserLeave(uint32_t uid, mtg::MtgUserLeaveCause cause) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onUserLeave(uid, cause);
    });
}

void MtgEngineEvHandlerImpl::onModifyVideoSourceName(uint32_t uid, const char* sourceId, const char* oldName,
                                                     const char* newName) {
    // All three texts are converted up front, so the step holds no engine pointers.
    _deliver([=, this, s = kitText(sourceId), o = kitText(oldName), n = kitText(newName)] {
        if (auto d = delegate()) d->onModifyVideoSourceName(uid, s, o, n);
    });
}

void MtgEngineEvHandlerImpl::onLocalModifyVideoSourceName(const char* sourceId, const char* oldName,
                                                          const char* newName) {
    _deliver([this, s = kitText(sourceId), o = kitText(oldName), n = kitText(newName)] {
        if (auto d = delegate()) d->onLocalModifyVideoSourceName(s, o, n);
    });
}

void MtgEngineEvHandlerImpl::onLocalOpenAudioResult(mtg::MtgMediaError result) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onLocalOpenAudioResult(result);
    });
}

void MtgEngineEvHandlerImpl::onLocalOpenVideoResult(const char* sourceId, mtg::MtgMediaError result) {
    // Only the source id needs converting; the media error is captured by value.
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onLocalOpenVideoResult(s, result);
    });
}

void MtgEngineEvHandlerImpl::onRemoteOpenAudioResult(uint32_t uid, mtg::MtgMediaError result) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onRemoteOpenAudioResult(uid, result);
    });
}

void MtgEngineEvHandlerImpl::onRemoteOpenVideoResult(uint32_t uid, const char* sourceId,
                                                     mtg::MtgMediaError result) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onRemoteOpenVideoResult(uid, s, result);
    });
}

void MtgEngineEvHandlerImpl::onLocalAudioStatus(mtg::MtgDeviceStatus status) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onLocalAudioStatus(status);
    });
}

void MtgEngineEvHandlerImpl::onLocalVideoStatus(const char* sourceId, mtg::MtgDeviceStatus status) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onLocalVideoStatus(s, status);
    });
}

void MtgEngineEvHandlerImpl::onRemoteAudioStatus(uint32_t uid, mtg::MtgDeviceStatus status) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onRemoteAudioStatus(uid, status);
    });
}

void MtgEngineEvHandlerImpl::onRemoteVideoStatus(uint32_t uid, const char* sourceId,
                                                 mtg::MtgDeviceStatus status,
                                                 mtg::MtgOperateVideoCause cause) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onRemoteVideoStatus(uid, s, status, cause);
    });
}

void MtgEngineEvHandlerImpl::onFirstVideoFrame(const char* sourceId, int32_t width, int32_t height,
                                               mtg::MtgVideoRotation rotation) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onFirstVideoFrame(s, width, height, rotation);
    });
}

void MtgEngineEvHandlerImpl::onVideoSizeChanged(const char* sourceId, uint32_t width, uint32_t height,
                                                mtg::MtgVideoRotation rotation) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onVideoSizeChanged(s, width, height, rotation);
    });
}

void MtgEngineEvHandlerImpl::onAudioDeviceStateChanged(const char* deviceId, mtg::MtgAudioDeviceType type,
                                                       mtg::MtgAudioDeviceState state) {
    _deliver([=, this, s = kitText(deviceId)] {
        // The device id is converted now; type and state are passed unchanged to the delegate.
        if (auto d = delegate()) d->onAudioDeviceStateChanged(s, type, state);
    });
}

void MtgEngineEvHandlerImpl::onVideoDeviceStateChanged(const char* deviceId, mtg::MtgVideoDeviceType type,
                                                       mtg::MtgVideoDeviceState state) {
    _deliver([=, this, s = kitText(deviceId)] {
        if (auto d = delegate()) d->onVideoDeviceStateChanged(s, type, state);
    });
}

void MtgEngineEvHandlerImpl::onRecordVolumeIndication(uint32_t volume) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onRecordVolumeIndication(volume);
    });
}

void MtgEngineEvHandlerImpl::onPlaybackVolumeIndication(uint32_t volume) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onPlaybackVolumeIndication(volume);
    });
}

void MtgEngineEvHandlerImpl::onUserFirstVideoFrame(uint32_t uid, const char* sourceId, int32_t width,
                                                   int32_t height, mtg::MtgVideoRotation rotation) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onUserFirstVideoFrame(uid, s, width, height, rotation);
    });
}

void MtgEngineEvHandlerImpl::onUserVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width,
                                                    uint32_t height, mtg::MtgVideoRotation rotation) {
    _deliver([=, this, s = kitText(sourceId)] {
        if (auto d = delegate()) d->onUserVideoSizeChanged(uid, s, width, height, rotation);
    });
}

void MtgEngineEvHandlerImpl::onUserAudioVolumeIndication(uint32_t uid, uint32_t volume) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onUserAudioVolumeIndication(uid, volume);
    });
}

void MtgEngineEvHandlerImpl::onActiveSpeaker(const uint32_t* uids, uint32_t count) {
    std::vector<quint32> list;
    // The ids are copied before posting. A null array gives an empty list, whatever count says.
    if (uids) list.assign(uids, uids + count);
    // The vector is moved into the step, so posting copies no ids a second time.
    _deliver([this, list = std::move(list)] {
        if (auto d = delegate()) d->onActiveSpeaker(list);
    });
}

void MtgEngineEvHandlerImpl::onNetworkQuality(uint32_t sendQuality, uint32_t recvQuality) {
    _deliver([=, this] {
        if (auto d = delegate()) d->onNetworkQuality(sendQuality, recvQuality);
    });
}

// No hop: the delegate gets the engine's bytes on the engine thread. The delegate is held under the lock for
// the call, so clearing it on the main thread waits until the call is over.
void MtgEngineEvHandlerImpl::onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length) {
    // The delegate must not call setDelegate or delegate() from within onMessage, since that would
    // lock this std::mutex again on the same thread.
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    // `data` is handed over as is, with the engine's length and no copy; the cast changes only the
    // pointer type.
    if (auto d = m_delegate.lock()) d->onMessage(senderUid, reinterpret_cast<const char*>(data), length);
}

void MtgEngineEvHandlerImpl::onChat(uint32_t senderUid, const char* senderName, uint32_t receiverUid,
                                    const char* receiverName, const char* text, uint32_t timestamp) {
    // All three texts are converted before posting; the uids and timestamp are captured by value.
    _deliver([=, this, sn = kitText(senderName), rn = kitText(receiverName), t = kitText(text)] {
        if (auto d = delegate()) d->onChat(senderUid, sn, receiverUid, rn, t, timestamp);
    });
}

void MtgEngineEvHandlerImpl::onDisconnect(int32_t reason) {
    _deliver([=, this] {
        // m_disconnect receives no reason; only the delegate gets it.
        if (m_disconnect) m_disconnect();
        if (auto d = delegate()) d->onDisconnect(reason);
    });
}

void MtgEngineEvHandlerImpl::onMeetingFailover(mtg::MtgFailoverState state) {
    // The failover state is passed to the delegate unchanged, with no hook.
    _deliver([=, this] {
        if (auto d = delegate()) d->onMeetingFailover(state);
    });
}
