// The engine event bridge: the meeting core engine's events, raised on the engine thread, reach the
// delegate on the Qt main thread in the order they were raised; the peer message is the exception and is
// delivered at once on the engine thread with the engine's own bytes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mtg/IMtgEngine.h"
#include "mtg/MtgExport.h"

// The user interface's side. Every method is optional: the defaults do nothing.
class MTG_API MtgEngineEvHandlerDelegete {
public:
    virtual ~MtgEngineEvHandlerDelegete() = default;
    // The engine's uint64_t meeting id and int32_t result are widened to quint64 and qint64. Every
    // default body casts each argument to void with the comma operator, which only silences
    // unused-parameter warnings.
    virtual void onCreateMeeting(quint64 meetingId, qint64 result) { (void)meetingId, (void)result; }
    virtual void onCloseMeeting(qint64 reason) { (void)reason; }
    // Carries the engine's join answer for the local user. The kit's own join callback records
    // `uid` as its uid only when `result` is 0.
    virtual void onJoinMeeting(qint64 uid, quint8 clientType, const QString& displayName,
                               const QString& userName, quint8 userType, qint64 result) {
        (void)uid, (void)clientType, (void)displayName, (void)userName, (void)userType, (void)result;
    }
    // Not the same hook as the kit's room-ready callback: the kit's hook is set separately and
    // pushes the server timestamp into the whiteboard and screen share.
    virtual void onMeetingReady() {}
    // After this event, as after a close or a disconnect, the kit's callbacks drop all canvas
    // records and the screen share and whiteboard data.
    virtual void onLeaveMeeting(qint64 reason) { (void)reason; }
    // The remote counterpart of onJoinMeeting, with the same fields but no result.
    virtual void onUserJoin(qint64 uid, quint8 clientType, const QString& displayName,
                            const QString& userName, quint8 userType) {
        (void)uid, (void)clientType, (void)displayName, (void)userName, (void)userType;
    }
    // `cause` is the engine's MtgUserLeaveCause, widened to qint64.
    virtual void onUserLeave(qint64 uid, qint64 cause) { (void)uid, (void)cause; }
    virtual void onModifyVideoSourceName(qint64 uid, const QString& sourceId, const QString& oldName,
                                         const QString& newName) {
        (void)uid, (void)sourceId, (void)oldName, (void)newName;
    }
    virtual void onLocalModifyVideoSourceName(const QString& sourceId, const QString& oldName,
                                              const QString& newName) {
        (void)sourceId, (void)oldName, (void)newName;
    }
    // `result` values are the engine's MtgMediaError codes, widened to qint64, as in the other
    // open-result hooks below.
    virtual void onLocalOpenAudioResult(qint64 result) { (void)result; }
    virtual void onLocalOpenVideoResult(const QString& sourceId, qint64 result) {
        (void)sourceId, (void)result;
    }
    virtual void onRemoteOpenAudioResult(qint64 uid, qint64 result) { (void)uid, (void)result; }
    virtual void onRemoteOpenVideoResult(qint64 uid, const QString& sourceId, qint64 result) {
        (void)uid, (void)sourceId, (void)result;
    }
    // `status` is the engine's MtgDeviceStatus, widened to qint64, as in the other status hooks
    // below.
    virtual void onLocalAudioStatus(qint64 status) { (void)status; }
    virtual void onLocalVideoStatus(const QString& sourceId, qint64 status) { (void)sourceId, (void)status; }
    virtual void onRemoteAudioStatus(qint64 uid, qint64 status) { (void)uid, (void)status; }
    // `cause` is the engine's MtgOperateVideoCause, the same enum the kit's closeVideoWithReason
    // passes to the engine.
    virtual void onRemoteVideoStatus(qint64 uid, const QString& sourceId, qint64 status, qint64 cause) {
        (void)uid, (void)sourceId, (void)status, (void)cause;
    }
    // The engine gives signed int32_t sizes here but uint32_t sizes in onVideoSizeChanged.
    // Widening both to qint64 keeps every value of either type intact.
    virtual void onFirstVideoFrame(const QString& sourceId, qint64 width, qint64 height, qint64 rotation) {
        (void)sourceId, (void)width, (void)height, (void)rotation;
    }
    virtual void onVideoSizeChanged(const QString& sourceId, qint64 width, qint64 height, qint64 rotation) {
        (void)sourceId, (void)width, (void)height, (void)rotation;
    }
    // `type` and `state` are the engine's audio device enums, widened to qint64.
    virtual void onAudioDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) {
        (void)deviceId, (void)type, (void)state;
    }
    virtual void onVideoDeviceStateChanged(const QString& deviceId, qint64 type, qint64 state) {
        (void)deviceId, (void)type, (void)state;
    }
    // Declared for the user interface; the engine has no such event.
    virtual void onAudioRoutingChanged(qint64 routing) { (void)routing; }
    // The engine's uint32_t volume, widened to qint64.
    virtual void onRecordVolumeIndication(qint64 volume) { (void)volume; }
    virtual void onPlaybackVolumeIndication(qint64 volume) { (void)volume; }
    virtual void onUserFirstVideoFrame(qint64 uid, const QString& sourceId, qint64 width, qint64 height,
                                       qint64 rotation) {
        (void)uid, (void)sourceId, (void)width, (void)height, (void)rotation;
    }
    virtual void onUserVideoSizeChanged(qint64 uid, const QString& sourceId, qint64 width, qint64 height,
                                        qint64 rotation) {
        (void)uid, (void)sourceId, (void)width, (void)height, (void)rotation;
    }
    virtual void onUserAudioVolumeIndication(qint64 uid, qint64 volume) { (void)uid, (void)volume; }
    // The engine reports speakers as a pointer and a count. Here they arrive as one vector of
    // quint32 uids, which is empty when the count is 0.
    virtual void onActiveSpeaker(const std::vector<quint32>& uids) { (void)uids; }
    virtual void onNetworkQuality(qint64 send, qint64 recv) { (void)send, (void)recv; }
    // On the engine thread; `data` is valid only during the call (copy what you keep). Never wait for the
    // main thread here.
    virtual void onMessage(qint64 uid, const char* data, qint64 len) { (void)uid, (void)data, (void)len; }
    // The engine's uint32_t timestamp and uids, widened to qint64.
    virtual void onChat(qint64 senderUid, const QString& senderName, qint64 receiverUid,
                        const QString& receiverName, const QString& message, qint64 timestamp) {
        (void)senderUid, (void)senderName, (void)receiverUid, (void)receiverName, (void)message,
            (void)timestamp;
    }
    virtual void onDisconnect(qint64 reason) { (void)reason; }
    virtual void onMeetingFailover(qint64 state) { (void)state; }
};

// Implements the engine's handler interface. Each override maps the engine's C types and enums
// onto the wider Qt-typed delegate hooks, and all but onMessage go through _deliver. The kit sets
// the five callbacks on the main thread in create and sets them to null in the second half of
// destroy, before it deletes the bridge.
class MTG_API MtgEngineEvHandlerImpl : public mtg::IMtgEngineEvHandler {
public:
    // The engine it is made for (the handler is handed to it; it keeps no pointer back).
    explicit MtgEngineEvHandlerImpl(mtg::IMtgEngine* engine);
    // Deletes the bridge (null is ignored).
    static void destroy(MtgEngineEvHandlerImpl* impl);

    // Takes a weak_ptr, so the bridge never keeps the user interface alive. The kit passes an
    // empty one in destroy so that nothing more reaches the old delegate.
    void setDelegate(std::weak_ptr<MtgEngineEvHandlerDelegete> delegate);
    // Returns the locked delegate, which is null once the delegate has expired or been cleared.
    // The mutex is mutable so that this const method can lock it.
    std::shared_ptr<MtgEngineEvHandlerDelegete> delegate() const;

    // Each setter replaces the stored callback, and passing nullptr removes it. The kit's
    // disconnect, leave and close callbacks all clear its meeting data.
    void setDisconnectMeetingCallback(std::function<void()> fn) { m_disconnect = std::move(fn); }
    // Receives the local uid and the join result. The kit acts only when the result is 0, storing
    // the uid and passing it to the whiteboard and screen share.
    void setJoinMeetingCallback(std::function<void(uint32_t, int)> fn) { m_join = std::move(fn); }
    void setLeaveMeetingCallback(std::function<void(int)> fn) { m_leave = std::move(fn); }
    void setCloseMeetingCallback(std::function<void(int)> fn) { m_close = std::move(fn); }
    // The kit's version copies the control object's server timestamp into the whiteboard and
    // screen share, or 0 if there is no control object, and then signals the room is ready to each
    // of them.
    void setRoomReadyCallback(std::function<void()> fn) { m_roomReady = std::move(fn); }

    // mtg::IMtgEngineEvHandler
    void onCreateMeeting(uint64_t meetingId, int32_t result) override;
    void onCloseMeeting(int32_t reason) override;
    void onJoinMeeting(uint32_t uid, mtg::MtgClientType clientType, const char* displayName,
                       const char* userName, mtg::MtgUserType userType, int32_t result) override;
    void onMeetingReady() override;
    void onLeaveMeeting(int32_t reason) override;
    void onUserJoin(uint32_t uid, mtg::MtgClientType clientType, const char* displayName,
                    const char* userName, mtg::MtgUserType userType) override;
    void onUserLeave(uint32_t uid, mtg::MtgUserLeaveCause cause) override;
    void onModifyVideoSourceName(uint32_t uid, const char* sourceId, const char* oldName,
                                 const char* newName) override;
    void onLocalModifyVideoSourceName(const char* sourceId, const char* oldName,
                                      const char* newName) override;
    void onLocalOpenAudioResult(mtg::MtgMediaError result) override;
    void onLocalOpenVideoResult(const char* sourceId, mtg::MtgMediaError result) override;
    void onRemoteOpenAudioResult(uint32_t uid, mtg::MtgMediaError result) override;
    void onRemoteOpenVideoResult(uint32_t uid, const char* sourceId, mtg::MtgMediaError result) override;
    void onLocalAudioStatus(mtg::MtgDeviceStatus status) override;
    void onLocalVideoStatus(const char* sourceId, mtg::MtgDeviceStatus status) override;
    void onRemoteAudioStatus(uint32_t uid, mtg::MtgDeviceStatus status) override;
    void onRemoteVideoStatus(uint32_t uid, const char* sourceId, mtg::MtgDeviceStatus status,
                             mtg::MtgOperateVideoCause cause) override;
    void onFirstVideoFrame(const char* sourceId, int32_t width, int32_t height,
                           mtg::MtgVideoRotation rotation) override;
    void onVideoSizeChanged(const char* sourceId, uint32_t width, uint32_t height,
                            mtg::MtgVideoRotation rotation) override;
    void onAudioDeviceStateChanged(const char* deviceId, mtg::MtgAudioDeviceType type,
                                   mtg::MtgAudioDeviceState state) override;
    void onVideoDeviceStateChanged(const char* deviceId, mtg::MtgVideoDeviceType type,
                                   mtg::MtgVideoDeviceState state) override;
    void onRecordVolumeIndication(uint32_t volume) override;
    void onPlaybackVolumeIndication(uint32_t volume) override;
    void onUserFirstVideoFrame(uint32_t uid, const char* sourceId, int32_t width, int32_t height,
                               mtg::MtgVideoRotation rotation) override;
    void onUserVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                                mtg::MtgVideoRotation rotation) override;
    void onUserAudioVolumeIndication(uint32_t uid, uint32_t volume) override;
    void onActiveSpeaker(const uint32_t* uids, uint32_t count) override;
    void onNetworkQuality(uint32_t sendQuality, uint32_t recvQuality) override;
    // The one override that does not use _deliver: it calls the delegate's onMessage on the engine
    // thread with the engine's own buffer.
    void onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length) override;
    void onChat(uint32_t senderUid, const char* senderName, uint32_t receiverUid, const char* receiverName,
                const char* text, uint32_t timestamp) override;
    void onDisconnect(int32_t reason) override;
    void onMeetingFailover(mtg::MtgFailoverState state) override;
    // The kit deletes the bridge only through destroy, after it has cleared every callback.
    ~MtgEngineEvHandlerImpl() override;

private:
    // On the main thread at once, else posted there; `fn` gets the delegate (possibly null).
    template <class Fn>
    void _deliver(Fn&& fn);

    mutable std::mutex m_delegateMutex;  // held across the engine-thread peer message
    // Holds the delegate weakly, guarded by m_delegateMutex.
    std::weak_ptr<MtgEngineEvHandlerDelegete> m_delegate;
    // Set by the kit. Its body clears the kit's meeting data, the same as m_leave and m_close.
    std::function<void()> m_disconnect;
    std::function<void(int)> m_close;
    std::function<void(int)> m_leave;
    std::function<void(uint32_t, int)> m_join;
    std::function<void()> m_roomReady;
};
