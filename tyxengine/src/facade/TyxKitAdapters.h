// The facade's event adapters: each implements one event interface of the engine (the screen-share adapter
// two), turns every callback into one message of the program's delegate and delivers it on the Qt main
// thread. A callback on the main thread runs its hook and its message at once; on any other thread its
// arguments are copied (texts, strokes, statistics as value objects) and the delivery is posted to the
// facade's dispatcher, so deliveries keep the order of the callbacks. The one exception is the engine's
// peer message, handed to the delegate at once on the engine's thread.
//
// A posted delivery refers to its adapter without owning it: an owner deletes its adapter only from a step
// posted after its engine is gone, behind every delivery.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "TyxKitDelegates.h"
#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxSvrRecord.h"
#include "tyx/TyxExport.h"
#include "tyx/TyxStats.h"

class TYX_API TyxEngineEvHandlerImpl : public tyx::ITyxEngineEvHandler {
public:
    using DisconnectHook = std::function<void()>;
    using JoinHook = std::function<void(uint32_t uid, int result)>;
    using LeaveHook = std::function<void()>;
    using RoomReadyHook = std::function<void()>;

    TyxEngineEvHandlerImpl() = default;
    ~TyxEngineEvHandlerImpl() override;
    // Deletes the adapter; null does nothing.
    static void destroy(TyxEngineEvHandlerImpl* adapter) { delete adapter; }

    // Main thread.
    void setDelegate(std::shared_ptr<TyxEngineEvHandlerDelegete> delegate);
    std::shared_ptr<TyxEngineEvHandlerDelegete> delegate() const;
    void setDisconnectRoomCallback(DisconnectHook hook) { m_disconnectHook = std::move(hook); }
    void setJoinRoomCallback(JoinHook hook) { m_joinHook = std::move(hook); }
    void setLeaveRoomCallback(LeaveHook hook) { m_leaveHook = std::move(hook); }
    void setRoomReadyCallback(RoomReadyHook hook) { m_roomReadyHook = std::move(hook); }

    // tyx::ITyxEngineEvHandler
    void onJoinRoom(unsigned long long roomId, unsigned uid, int result) override;
    void onRoomReady() override;
    void onLeaveRoom(int reason) override;
    void onUserJoin(unsigned uid, const char* name, const char* userData) override;
    void onUserInfo(unsigned uid, const char* name, const char* userData) override;
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause cause) override;
    void onUserAudioStart(unsigned uid) override;
    void onUserAudioStop(unsigned uid) override;
    void onUserVideoStart(unsigned uid, const char* sourceId) override;
    void onUserVideoStop(unsigned uid, const char* sourceId) override;
    void onFirstVideoFrame(const char* sourceId, int width, int height,
                           tyx::TyxVideoRotation rotation) override;
    void onVideoSizeChanged(const char* sourceId, unsigned width, unsigned height,
                            tyx::TyxVideoRotation rotation) override;
    void onAudioDeviceStateChanged(const char* deviceId, tyx::TyxAudioDeviceType type,
                                   tyx::TyxAudioDeviceState state) override;
    void onVideoDeviceStateChanged(const char* deviceId, tyx::TyxVideoDeviceType type,
                                   tyx::TyxVideoDeviceState state) override;
    void onRecordVolumeIndication(unsigned volume) override;
    void onPlaybackVolumeIndication(unsigned volume) override;
    void onUserFirstVideoFrame(unsigned uid, const char* sourceId, int width, int height,
                               tyx::TyxVideoRotation rotation) override;
    void onUserVideoSizeChanged(unsigned uid, const char* sourceId, unsigned width, unsigned height,
                                tyx::TyxVideoRotation rotation) override;
    void onUserAudioVolumeIndication(unsigned uid, unsigned volume) override;
    void onNetworkQuality(unsigned sendQuality, unsigned recvQuality) override;
    void onMessage(unsigned senderUid, const unsigned char* data, unsigned length) override;
    void onDisconnect(int reason) override;

private:
    // Runs `fn` with the delegate on the main thread (now when already there).
    void _deliver(std::function<void(TyxEngineEvHandlerDelegete*)> fn);

    // Written on the main thread; read there and, for onMessage, on the engine thread under the lock, which
    // is held across that call so that clearing the delegate waits for it.
    mutable std::mutex m_delegateLock;
    std::shared_ptr<TyxEngineEvHandlerDelegete> m_delegate;
    DisconnectHook m_disconnectHook;
    JoinHook m_joinHook;
    LeaveHook m_leaveHook;
    RoomReadyHook m_roomReadyHook;
};

class TYX_API TyxEngineMediaStatsObserverImpl : public tyx::ITyxEngineMediaStatsObserver {
public:
    TyxEngineMediaStatsObserverImpl() = default;
    ~TyxEngineMediaStatsObserverImpl() override;
    static void destroy(TyxEngineMediaStatsObserverImpl* adapter) { delete adapter; }

    void setDelegate(std::shared_ptr<TyxEngineMediaStatsDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<TyxEngineMediaStatsDelegate> delegate() const { return m_delegate; }

    // The value objects of the records, field by field.
    static TyxEngineVideoSendStats makeValue(const tyx::TyxEngineVideoSendStats& r);
    static TyxEngineVideoRecvStats makeValue(const tyx::TyxEngineVideoRecvStats& r);
    static TyxEngineAudioSendStats makeValue(const tyx::TyxEngineAudioSendStats& r);
    static TyxEngineAudioRecvStats makeValue(const tyx::TyxEngineAudioRecvStats& r);
    static TyxEngineVideoSendBweStats makeValue(const tyx::TyxEngineVideoSendBweStats& r);
    static TyxEngineVideoRecvBweStats makeValue(const tyx::TyxEngineVideoRecvBweStats& r);
    static TyxEngineOtherDataSendStats makeValue(const tyx::TyxEngineOtherDataSendStats& r);
    static TyxEngineOtherDataRecvStats makeValue(const tyx::TyxEngineOtherDataRecvStats& r);
    static TyxEngineSystemStats makeValue(const tyx::TyxEngineSystemStats& r);

    // tyx::ITyxEngineMediaStatsObserver
    void onVideoSendStats(tyx::TyxEngineVideoSendStats& stats) override;
    void onVideoRecvStats(tyx::TyxEngineVideoRecvStats& stats) override;
    void onAudioSendStats(tyx::TyxEngineAudioSendStats& stats) override;
    void onAudioRecvStats(tyx::TyxEngineAudioRecvStats& stats) override;
    void onVideoSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) override;
    void onVideoRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) override;
    void onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats& stats) override;
    void onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats& stats) override;
    void onScreenShareSendStats(tyx::TyxEngineVideoSendStats& stats) override;
    void onScreenShareRecvStats(tyx::TyxEngineVideoRecvStats& stats) override;
    void onScreenShareSendBweStats(tyx::TyxEngineVideoSendBweStats& stats) override;
    void onScreenShareRecvBweStats(tyx::TyxEngineVideoRecvBweStats& stats) override;
    void onSystemStats(tyx::TyxEngineSystemStats& stats) override;

private:
    void _deliver(std::function<void(TyxEngineMediaStatsDelegate*)> fn);
    std::shared_ptr<TyxEngineMediaStatsDelegate> m_delegate;  // main thread
};

class TYX_API TyxSvrRecordEvHandlerImpl : public tyx::ITyxSvrRecordEvHandler {
public:
    explicit TyxSvrRecordEvHandlerImpl(std::shared_ptr<TyxSvrRecordEvHandlerDelegate> delegate = {})
        : m_delegate(std::move(delegate)) {}
    ~TyxSvrRecordEvHandlerImpl() override;
    static void destroy(TyxSvrRecordEvHandlerImpl* adapter) { delete adapter; }
    void setDelegate(std::shared_ptr<TyxSvrRecordEvHandlerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    void onSvrRecordStart() override;
    void onSvrRecordPause() override;
    void onSvrRecordResume() override;
    void onSvrRecordStop() override;

private:
    void _deliver(std::function<void(TyxSvrRecordEvHandlerDelegate*)> fn);
    std::shared_ptr<TyxSvrRecordEvHandlerDelegate> m_delegate;
};

class TYX_API TyxLiveEvHandlerImpl : public tyx::ITyxLiveEvHandler {
public:
    explicit TyxLiveEvHandlerImpl(std::shared_ptr<TyxLiveEvHandlerDelegate> delegate = {})
        : m_delegate(std::move(delegate)) {}
    ~TyxLiveEvHandlerImpl() override;
    static void destroy(TyxLiveEvHandlerImpl* adapter) { delete adapter; }
    void setDelegate(std::shared_ptr<TyxLiveEvHandlerDelegate> delegate) { m_delegate = std::move(delegate); }

    void onLiveConnecting() override;
    void onLiveStart() override;
    void onLiveStop() override;
    void onLiveProfile(const char* profile) override;
    void onLiveLayoutType(tyx::TyxLiveLayoutType type) override;
    void onLiveLayoutInfo(const char* layoutJson) override;
    void onLiveWarning(int code) override;

private:
    void _deliver(std::function<void(TyxLiveEvHandlerDelegate*)> fn);
    std::shared_ptr<TyxLiveEvHandlerDelegate> m_delegate;
};

class TYX_API TyxScreenShareEvHandlerImpl : public tyx::ITyxScreenShareEvHandler,
                                            public tyx::ITyxAnnotationEvHandler {
public:
    using AnnotationHook = std::function<void(int32_t uid, uint64_t antId, uint64_t value)>;

    // The annotation delegate is the screen-share object that owns the adapter (not owned here).
    explicit TyxScreenShareEvHandlerImpl(AnnotationEvHandlerDelegate* annotationDelegate)
        : m_annotationDelegate(annotationDelegate) {}
    ~TyxScreenShareEvHandlerImpl() override;
    static void destroy(TyxScreenShareEvHandlerImpl* adapter) { delete adapter; }

    void setDelegate(std::shared_ptr<TyxScreenShareEvHandlerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<TyxScreenShareEvHandlerDelegate> delegate() const { return m_delegate; }
    void setAnnotationAddAntCallback(AnnotationHook hook) { m_addAntHook = std::move(hook); }
    void setAnnotationRemoveAntCallback(AnnotationHook hook) { m_removeAntHook = std::move(hook); }

    // tyx::ITyxScreenShareEvHandler
    void onScreenShareStart(unsigned uid, unsigned long long startTime) override;
    void onScreenShareStop(unsigned uid) override;
    void onFirstVideoFrame(unsigned uid, unsigned width, unsigned height) override;
    void onScreenSizeChanged(unsigned uid, unsigned width, unsigned height,
                             tyx::TyxVideoRotation rotation) override;
    void onStartAnnotation(unsigned uid, unsigned long long antId, unsigned width, unsigned height) override;
    void onStopAnnotation(unsigned uid, unsigned long long antId) override;

    // tyx::ITyxAnnotationEvHandler
    void onStrokeAdd(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeAppend(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeModify(uint64_t docId, uint64_t pageId, tyx::TyxStroke* stroke) override;
    void onStrokeRemove(uint64_t docId, uint64_t pageId, uint32_t uid, uint32_t index) override;
    void onRemoveAllStroke(uint64_t docId, uint64_t pageId) override;
    void onAntBgPicAdd(uint32_t uid, uint64_t docId, uint64_t pageId, const char* path) override;
    void onStrokeCountChange(uint64_t docId, uint64_t pageId, uint32_t undoCount,
                             uint32_t redoCount) override;

private:
    void _deliverShare(std::function<void(TyxScreenShareEvHandlerDelegate*)> fn,
                       std::function<void()> hook = {});
    void _deliverAnnotation(std::function<void(AnnotationEvHandlerDelegate*)> fn);
    // A stroke event: the copy crosses to the main thread and is freed after the message.
    void _deliverStroke(uint64_t docId, uint64_t pageId, const tyx::TyxStroke* stroke,
                        void (AnnotationEvHandlerDelegate::*message)(uint64_t, uint64_t,
                                                                     const tyx::TyxStroke*));

    std::shared_ptr<TyxScreenShareEvHandlerDelegate> m_delegate;
    AnnotationEvHandlerDelegate* m_annotationDelegate;
    AnnotationHook m_addAntHook;
    AnnotationHook m_removeAntHook;
};
