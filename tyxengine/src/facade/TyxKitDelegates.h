// What a program implements to hear the facade's events. Every operation has an empty body: a delegate
// overrides the ones it wants, and an event it does not override ends there. All are called on the Qt main
// thread, except TyxEngineEvHandlerDelegete::onMessage (see there). Texts are never null: a missing text
// from the engine arrives empty; a text that is not UTF-8 arrives as a null QString.
#pragma once

#include <QString>
#include <cstdint>

#include "TyxKitStats.h"
#include "tyx/ITyxAnnotation.h"
#include "tyx/ITyxLive.h"
#include "tyx/TyxExport.h"
#include "tyx/TyxTypes.h"

class TYX_API TyxEngineEvHandlerDelegete {
public:
    virtual ~TyxEngineEvHandlerDelegete() = default;
    virtual void onJoinRoom(uint64_t /*roomId*/, uint32_t /*uid*/, int /*result*/) {}
    virtual void onRoomReady() {}
    virtual void onLeaveRoom(int /*reason*/) {}
    virtual void onUserJoin(uint32_t /*uid*/, const QString& /*displayName*/, const QString& /*userData*/) {}
    virtual void onUserInfo(uint32_t /*uid*/, const QString& /*displayName*/, const QString& /*userData*/) {}
    virtual void onUserLeave(uint32_t /*uid*/, tyx::TyxUserLeaveCause /*cause*/) {}
    virtual void onUserAudioStart(uint32_t /*uid*/) {}
    virtual void onUserAudioStop(uint32_t /*uid*/) {}
    virtual void onUserVideoStart(uint32_t /*uid*/, const QString& /*sourceId*/) {}
    virtual void onUserVideoStop(uint32_t /*uid*/, const QString& /*sourceId*/) {}
    virtual void onFirstVideoFrame(const QString& /*sourceId*/, int /*width*/, int /*height*/,
                                   tyx::TyxVideoRotation /*rotation*/) {}
    virtual void onVideoSizeChanged(const QString& /*sourceId*/, uint32_t /*width*/, uint32_t /*height*/,
                                    tyx::TyxVideoRotation /*rotation*/) {}
    virtual void onAudioDeviceStateChanged(const QString& /*deviceId*/, tyx::TyxAudioDeviceType /*type*/,
                                           tyx::TyxAudioDeviceState /*state*/) {}
    virtual void onVideoDeviceStateChanged(const QString& /*deviceId*/, tyx::TyxVideoDeviceType /*type*/,
                                           tyx::TyxVideoDeviceState /*state*/) {}
    virtual void onRecordVolumeIndication(uint32_t /*volume*/) {}
    virtual void onPlaybackVolumeIndication(uint32_t /*volume*/) {}
    virtual void onUserFirstVideoFrame(uint32_t /*uid*/, const QString& /*sourceId*/, int /*width*/,
                                       int /*height*/, tyx::TyxVideoRotation /*rotation*/) {}
    virtual void onUserVideoSizeChanged(uint32_t /*uid*/, const QString& /*sourceId*/, uint32_t /*width*/,
                                        uint32_t /*height*/, tyx::TyxVideoRotation /*rotation*/) {}
    virtual void onUserAudioVolumeIndication(uint32_t /*uid*/, uint32_t /*volume*/) {}
    virtual void onNetworkSendQuality(uint32_t /*sendQuality*/, uint32_t /*recvQuality*/) {}
    // Called at once on the engine's thread with the engine's own bytes, valid only during the call: copy
    // them and hand them over to the main thread yourself. Never call the facade from here.
    virtual void onMessage(uint32_t /*uid*/, const uint8_t* /*data*/, uint32_t /*length*/) {}
    virtual void onDisconnect(int /*reason*/) {}
};

// Statistics, each a fresh value the delegate may keep.
class TYX_API TyxEngineMediaStatsDelegate {
public:
    virtual ~TyxEngineMediaStatsDelegate() = default;
    virtual void onVideoSendStats(const TyxEngineVideoSendStats& /*stats*/) {}
    virtual void onVideoRecvStats(const TyxEngineVideoRecvStats& /*stats*/) {}
    virtual void onAudioSendStats(const TyxEngineAudioSendStats& /*stats*/) {}
    virtual void onAudioRecvStats(const TyxEngineAudioRecvStats& /*stats*/) {}
    virtual void onVideoSendBweStats(const TyxEngineVideoSendBweStats& /*stats*/) {}
    virtual void onVideoRecvBweStats(const TyxEngineVideoRecvBweStats& /*stats*/) {}
    virtual void onOtherDataSendStats(const TyxEngineOtherDataSendStats& /*stats*/) {}
    virtual void onOtherDataRecvStats(const TyxEngineOtherDataRecvStats& /*stats*/) {}
    virtual void onScreenShareSendStats(const TyxEngineVideoSendStats& /*stats*/) {}
    virtual void onScreenShareRecvStats(const TyxEngineVideoRecvStats& /*stats*/) {}
    virtual void onScreenShareSendBweStats(const TyxEngineVideoSendBweStats& /*stats*/) {}
    virtual void onScreenShareRecvBweStats(const TyxEngineVideoRecvBweStats& /*stats*/) {}
    virtual void onSystemStats(const TyxEngineSystemStats& /*stats*/) {}
};

class TYX_API TyxScreenShareEvHandlerDelegate {
public:
    virtual ~TyxScreenShareEvHandlerDelegate() = default;
    virtual void onScreenShareStart(uint32_t /*uid*/, uint64_t /*startTime*/) {}
    virtual void onScreenShareStop(uint32_t /*uid*/) {}
    virtual void onFirstVideoFrame(uint32_t /*uid*/, uint32_t /*width*/, uint32_t /*height*/) {}
    virtual void onScreenSizeChanged(uint32_t /*uid*/, uint32_t /*width*/, uint32_t /*height*/,
                                     tyx::TyxVideoRotation /*rotation*/) {}
    virtual void onStartAnnotation(uint32_t /*uid*/, uint64_t /*antId*/) {}
    virtual void onStopAnnotation(uint32_t /*uid*/, uint64_t /*antId*/) {}
    virtual void onStrokeCountChange(uint64_t /*docId*/, uint64_t /*pageId*/, uint32_t /*canUndoCount*/,
                                     uint32_t /*canRedoCount*/) {}
};

// Strokes of the annotation over a shared screen. The stroke is the adapter's copy, valid during the call.
class TYX_API AnnotationEvHandlerDelegate {
public:
    virtual ~AnnotationEvHandlerDelegate() = default;
    virtual void onStrokeAdd(uint64_t /*docId*/, uint64_t /*pageId*/, const tyx::TyxStroke* /*stroke*/) {}
    virtual void onStrokeAppend(uint64_t /*docId*/, uint64_t /*pageId*/, const tyx::TyxStroke* /*stroke*/) {}
    virtual void onStrokeModify(uint64_t /*docId*/, uint64_t /*pageId*/, const tyx::TyxStroke* /*stroke*/) {}
    virtual void onStrokeRemove(uint64_t /*docId*/, uint64_t /*pageId*/, uint32_t /*uid*/,
                                uint32_t /*object*/) {}
    virtual void onRemoveAllStroke(uint64_t /*docId*/, uint64_t /*pageId*/) {}
    virtual void onAntBgPicAdd(uint32_t /*uid*/, uint64_t /*docId*/, uint64_t /*pageId*/,
                               const QString& /*path*/) {}
};

class TYX_API TyxLiveEvHandlerDelegate {
public:
    virtual ~TyxLiveEvHandlerDelegate() = default;
    virtual void onLiveConnecting() {}
    virtual void onLiveStart() {}
    virtual void onLiveStop() {}
    virtual void onLiveProfile(const QString& /*profile*/) {}
    virtual void onLiveLayoutType(tyx::TyxLiveLayoutType /*type*/) {}
    virtual void onLiveLayoutInfo(const QString& /*layoutJson*/) {}
    virtual void onLiveWarning(int /*code*/) {}
};

class TYX_API TyxSvrRecordEvHandlerDelegate {
public:
    virtual ~TyxSvrRecordEvHandlerDelegate() = default;
    virtual void onSvrRecordStart() {}
    virtual void onSvrRecordPause() {}
    virtual void onSvrRecordResume() {}
    virtual void onSvrRecordStop() {}
};
