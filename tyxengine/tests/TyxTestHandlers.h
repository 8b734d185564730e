// Engine event handler and statistics observer that ignore everything; tests override what they watch.
#pragma once

#include "tyx/ITyxEngine.h"
#include "tyx/TyxStats.h"

namespace tyxtest {

// RoomRecorder in TyxRoomRecorder.h derives from this and overrides the join, ready, leave, user,
// audio-level, message and disconnect callbacks; those it leaves alone, such as onUserInfo or the
// frame, size and device ones, fall through to these empty bodies.
class NullEngineHandler : public tyx::ITyxEngineEvHandler {
public:
    // Parameters stay unnamed because no body reads them; an overriding subclass must repeat the
    // exact signature, or override makes the build fail.
    void onJoinRoom(unsigned long long, unsigned, int) override {}
    void onRoomReady() override {}
    void onLeaveRoom(int) override {}
    void onUserJoin(unsigned, const char*, const char*) override {}
    void onUserInfo(unsigned, const char*, const char*) override {}
    void onUserLeave(unsigned, tyx::TyxUserLeaveCause) override {}
    void onUserAudioStart(unsigned) override {}
    void onUserAudioStop(unsigned) override {}
    // The stream name string is neither read nor kept here; RoomRecorder's override ignores it too
    // and records only the uid.
    void onUserVideoStart(unsigned, const char*) override {}
    void onUserVideoStop(unsigned, const char*) override {}
    void onFirstVideoFrame(const char*, int, int, tyx::TyxVideoRotation) override {}
    void onVideoSizeChanged(const char*, unsigned, unsigned, tyx::TyxVideoRotation) override {}
    void onAudioDeviceStateChanged(const char*, tyx::TyxAudioDeviceType, tyx::TyxAudioDeviceState) override {}
    void onVideoDeviceStateChanged(const char*, tyx::TyxVideoDeviceType, tyx::TyxVideoDeviceState) override {}
    void onRecordVolumeIndication(unsigned) override {}
    void onPlaybackVolumeIndication(unsigned) override {}
    void onUserFirstVideoFrame(unsigned, const char*, int, int, tyx::TyxVideoRotation) override {}
    void onUserVideoSizeChanged(unsigned, const char*, unsigned, unsigned, tyx::TyxVideoRotation) override {}
    // RoomRecorder records this as "audioLevel", with the uid in its a field and the volume in b.
    void onUserAudioVolumeIndication(unsigned, unsigned) override {}
    void onNetworkQuality(unsigned, unsigned) override {}
    void onMessage(unsigned, const unsigned char*, unsigned) override {}
    void onDisconnect(int) override {}
};

// Each statistics callback gets its struct by non-const reference and returns without reading or
// changing it.
class NullStatsObserver : public tyx::ITyxEngineMediaStatsObserver {
public:
    void onVideoSendStats(tyx::TyxEngineVideoSendStats&) override {}
    void onVideoRecvStats(tyx::TyxEngineVideoRecvStats&) override {}
    void onAudioSendStats(tyx::TyxEngineAudioSendStats&) override {}
    void onAudioRecvStats(tyx::TyxEngineAudioRecvStats&) override {}
    void onVideoSendBweStats(tyx::TyxEngineVideoSendBweStats&) override {}
    void onVideoRecvBweStats(tyx::TyxEngineVideoRecvBweStats&) override {}
    void onOtherDataSendStats(tyx::TyxEngineOtherDataSendStats&) override {}
    void onOtherDataRecvStats(tyx::TyxEngineOtherDataRecvStats&) override {}
    // Screen-share statistics arrive in the same video send, receive and bandwidth-estimate struct
    // types as the camera ones.
    void onScreenShareSendStats(tyx::TyxEngineVideoSendStats&) override {}
    void onScreenShareRecvStats(tyx::TyxEngineVideoRecvStats&) override {}
    void onScreenShareSendBweStats(tyx::TyxEngineVideoSendBweStats&) override {}
    void onScreenShareRecvBweStats(tyx::TyxEngineVideoRecvBweStats&) override {}
    void onSystemStats(tyx::TyxEngineSystemStats&) override {}
};

}  // namespace tyxtest
