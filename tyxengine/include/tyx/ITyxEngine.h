// The collaboration engine's public interfaces and the events its caller implements.
//
// The slot order of every interface below is part of the contract with the meeting core engine: add nothing
// in between, and keep each interface's virtual destructor after its last operation.
#pragma once

#include <cstdint>

#include "tyx/TyxTypes.h"

namespace tyx {

class IAudioDeviceManager;
class IVideoDeviceManager;
class ITyxScreenShare;
class ITyxWhiteboard;
class ITyxSvrRecord;
class ITyxLive;
class ITyxEngineMediaStatsObserver;
class ITyxEngineEvHandler;

// Ids of getInterface.
enum TYX_INTERFACE_ID_TYPE : int32_t {
    TYX_IID_AUDIO_DEVICE_MANAGER = 1,  // IAudioDeviceManager
    TYX_IID_VIDEO_DEVICE_MANAGER = 2,  // IVideoDeviceManager
    TYX_IID_MEDIA_EX = 3,              // ITyxMediaEx, the engine object itself
    TYX_IID_SCREEN_SHARE = 4,          // ITyxScreenShare
    TYX_IID_WHITEBOARD = 5,            // ITyxWhiteboard
    TYX_IID_RESERVED_6 = 6,            // not supported (result 5)
    TYX_IID_SVR_RECORD = 7,            // ITyxSvrRecord
    TYX_IID_LIVE = 8,                  // ITyxLive
};

// The record given to the second initialize.
struct TyxEngineConfig {
    ITyxEngineEvHandler* eventHandler = nullptr;
    char appKey[256] = {};
    bool onlyTwoParticipants = false;
    bool serverTranscoding = false;
    bool localVideoMirrorPreview = false;
    bool renderHardware = false;
    char serverURI[256] = {};
    char logServerURI[256] = {};
    char clientTag[100] = {};
};

// Events of the engine, raised on the engine thread. Texts are valid only during the call.
class ITyxEngineEvHandler {
public:
    virtual void onRoomInfo(unsigned long long /*handle*/) {}
    virtual void onJoinRoom(unsigned long long roomId, unsigned uid, int result) = 0;
    virtual void onRoomReady() = 0;
    virtual void onLeaveRoom(int reason) = 0;
    virtual void onUserJoin(unsigned uid, const char* name, const char* extendedData) = 0;
    virtual void onUserInfo(unsigned uid, const char* name, const char* extendedData) = 0;
    virtual void onUserLeave(unsigned uid, TyxUserLeaveCause cause) = 0;
    virtual void onUserAudioStart(unsigned uid) = 0;
    virtual void onUserAudioStop(unsigned uid) = 0;
    virtual void onUserVideoStart(unsigned uid, const char* sourceId) = 0;
    virtual void onUserVideoStop(unsigned uid, const char* sourceId) = 0;
    virtual void onFirstVideoFrame(const char* sourceId, int width, int height, TyxVideoRotation rotation) = 0;
    virtual void onVideoSizeChanged(const char* sourceId, unsigned width, unsigned height,
                                    TyxVideoRotation rotation) = 0;
    virtual void onAudioDeviceStateChanged(const char* deviceId, TyxAudioDeviceType type,
                                           TyxAudioDeviceState state) = 0;
    virtual void onVideoDeviceStateChanged(const char* deviceId, TyxVideoDeviceType type,
                                           TyxVideoDeviceState state) = 0;
    virtual void onRecordVolumeIndication(unsigned volume) = 0;
    virtual void onPlaybackVolumeIndication(unsigned volume) = 0;
    virtual void onUserFirstVideoFrame(unsigned uid, const char* sourceId, int width, int height,
                                       TyxVideoRotation rotation) = 0;
    virtual void onUserVideoSizeChanged(unsigned uid, const char* sourceId, unsigned width, unsigned height,
                                        TyxVideoRotation rotation) = 0;
    virtual void onSnapshot(unsigned /*uid*/, const char* /*sourceId*/, const void* /*data*/, unsigned /*length*/,
                            TyxVideoFormat& /*format*/) {}
    virtual void onUserAudioVolumeIndication(unsigned uid, unsigned volume) = 0;
    virtual void onActiveSpeaker(const unsigned* /*uids*/, unsigned /*count*/) {}
    virtual void onNetworkQuality(unsigned sendQuality, unsigned recvQuality) = 0;
    virtual void onMessage(unsigned senderUid, const unsigned char* data, unsigned length) = 0;
    virtual void onRoomFailover(TyxFailoverState /*state*/) {}
    virtual void onDisconnect(int reason) = 0;
    virtual ~ITyxEngineEvHandler() = default;
};

// Media extension events, registered with ITyxMediaEx::setEventHandler. The data events (onVideoData,
// onUserAudioData, onUserVideoData) may arrive on the media engine's threads.
class ITyxMediaExEvHandler {
public:
    virtual void onUserAudioMute(unsigned uid) = 0;
    virtual void onUserAudioUnmute(unsigned uid) = 0;
    virtual void onUserVideoMute(unsigned /*uid*/, const char* /*sourceId*/) {}
    virtual void onUserVideoUnmute(unsigned /*uid*/, const char* /*sourceId*/) {}
    virtual void onAudioData(void* /*data*/, unsigned /*length*/, TyxAudioFormat& /*format*/) {}
    virtual void onVideoData(const char* /*sourceId*/, void* /*data*/, unsigned /*length*/,
                             TyxVideoFormat& /*format*/) {}
    virtual void onUserAudioData(unsigned /*uid*/, void* /*data*/, unsigned /*length*/,
                                 TyxAudioFormat& /*format*/) {}
    virtual void onUserVideoData(unsigned /*uid*/, const char* /*sourceId*/, void* /*data*/, unsigned /*length*/,
                                 TyxVideoFormat& /*format*/) {}
    virtual ~ITyxMediaExEvHandler() = default;
};

// A second view of the engine object (interface id 3).
class ITyxMediaEx {
public:
    virtual int setEventHandler(ITyxMediaExEvHandler* handler) = 0;
    virtual int muteAudio() = 0;
    virtual int unmuteAudio() = 0;
    virtual int muteVideo(const char* sourceId) = 0;
    virtual int unmuteVideo(const char* sourceId) = 0;
    virtual int enableMediaDataCallback(bool enable) = 0;
    virtual ~ITyxMediaEx() = default;
};

// The engine. Every operation but getInterface returns 6 until initialize succeeded; a call from another
// thread runs on the engine thread synchronously and returns that result.
class ITyxEngine {
public:
    virtual int initialize(const char* appKey, ITyxEngineEvHandler* handler) = 0;
    virtual int initialize(const TyxEngineConfig& config) = 0;
    virtual int getInterface(TYX_INTERFACE_ID_TYPE id, void** out) = 0;
    virtual int joinRoom(const char* roomToken, const char* roomName, unsigned uid, const char* userDisplayName,
                         const char* userData) = 0;
    virtual int leaveRoom() = 0;
    virtual int rejoinRoom() = 0;
    virtual int modifyDisplayName(const char* name) = 0;
    virtual int sendExtendedUserData(const char* data) = 0;
    virtual int setAudioMode(TyxAudioMode mode) = 0;
    virtual int enableLocalAudio(bool enable) = 0;
    virtual int startAudio() = 0;
    virtual int stopAudio() = 0;
    virtual int muteAudio() = 0;
    virtual int unmuteAudio() = 0;
    virtual int startVideo(TyxVideoProfileType profile, const char* sourceId, TyxVideoStreamMode mode) = 0;
    virtual int stopVideo(const char* sourceId) = 0;
    virtual int muteVideo(const char* sourceId) = 0;
    virtual int unmuteVideo(const char* sourceId) = 0;
    virtual int subscribeAudio(unsigned uid) = 0;
    virtual int unsubscribeAudio(unsigned uid) = 0;
    virtual int startAudioRecording(unsigned uid, const char* path, int quality) = 0;
    virtual int stopAudioRecording(unsigned uid) = 0;
    virtual int startAudioDump(const char* path, long long maxFileSize) = 0;
    virtual int stopAudioDump() = 0;
    virtual int subscribeVideo(unsigned uid, TyxVideoProfileType profile, const char* sourceId) = 0;
    virtual int unsubscribeVideo(unsigned uid, const char* sourceId) = 0;
    virtual int addOrUpdateVideoCanvas(void* canvas, unsigned uid, TyxVideoRenderMode mode, const char* bkColor,
                                       const char* sourceId) = 0;
    virtual int removeVideoCanvas(void* canvas) = 0;
    virtual int snapshot(unsigned uid, const char* sourceId) = 0;
    virtual int sendMessage(unsigned uid, const unsigned char* data, unsigned length) = 0;
    virtual int setStatsObserver(ITyxEngineMediaStatsObserver* observer) = 0;
    virtual int setOption(TyxEngineOptionType type, void* value, unsigned size) = 0;
    virtual ~ITyxEngine() = default;
};

}  // namespace tyx
