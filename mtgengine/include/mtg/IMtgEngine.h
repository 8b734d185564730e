// The meeting core engine's object interface and its events.
//
// The slot order of both interfaces is part of the contract with the object interface above: add nothing in
// between and keep each virtual destructor after the last operation.
#pragma once

#include <cstdint>

#include "mtg/IMtgStats.h"
#include "mtg/MtgTypes.h"

namespace mtg {

// Declared ahead because this header only passes it by pointer to setStatsObserver; its full
// declaration, with a slot order of its own to keep, sits in the media statistics header.
class IMtgEngineMediaStatsObserver;

// Events of the engine, raised on the engine thread. The handler returns promptly and never waits for a
// thread that may be blocked in an engine call. Texts are valid only during the call.
class IMtgEngineEvHandler {
public:
    virtual void onCreateMeeting(uint64_t meetingId, int32_t result) = 0;
    virtual void onCloseMeeting(int32_t result) = 0;
    virtual void onJoinMeeting(uint32_t uid, MtgClientType clientType, const char* displayName,
                               const char* userName, MtgUserType userType, int32_t result) = 0;
    virtual void onMeetingReady() = 0;
    virtual void onLeaveMeeting(int32_t reason) = 0;
    virtual void onUserJoin(uint32_t uid, MtgClientType clientType, const char* displayName,
                            const char* userName, MtgUserType userType) = 0;
    virtual void onUserLeave(uint32_t uid, MtgUserLeaveCause cause) = 0;
    virtual void onModifyVideoSourceName(uint32_t uid, const char* sourceId, const char* oldName,
                                         const char* newName) = 0;
    virtual void onLocalModifyVideoSourceName(const char* sourceId, const char* oldName,
                                              const char* newName) = 0;
    virtual void onLocalOpenAudioResult(MtgMediaError error) = 0;
    virtual void onLocalOpenVideoResult(const char* sourceId, MtgMediaError error) = 0;
    virtual void onRemoteOpenAudioResult(uint32_t uid, MtgMediaError error) = 0;
    virtual void onRemoteOpenVideoResult(uint32_t uid, const char* sourceId, MtgMediaError error) = 0;
    virtual void onLocalAudioStatus(MtgDeviceStatus status) = 0;
    // Unlike most events this one has an empty default body, so a handler that does not care about
    // local record mute need not override it; making it pure would turn every handler that lacks
    // it into an abstract class.
    virtual void onLocalRecordMuteStatus(bool /*mute*/) {}
    virtual void onLocalVideoStatus(const char* sourceId, MtgDeviceStatus status) = 0;
    virtual void onRemoteAudioStatus(uint32_t uid, MtgDeviceStatus status) = 0;
    // Has an empty default body, as the local mute event does, so remote mute changes are dropped
    // unless a handler overrides it.
    virtual void onRemoteRecordMuteStatus(uint32_t /*uid*/, bool /*mute*/) {}
    virtual void onRemoteVideoStatus(uint32_t uid, const char* sourceId, MtgDeviceStatus status,
                                     MtgOperateVideoCause cause) = 0;
    // Width and height are signed here but unsigned in onVideoSizeChanged, and the per-user pair
    // below splits the same way, so convert one side before comparing them.
    virtual void onFirstVideoFrame(const char* sourceId, int32_t width, int32_t height,
                                   MtgVideoRotation rotation) = 0;
    virtual void onVideoSizeChanged(const char* sourceId, uint32_t width, uint32_t height,
                                    MtgVideoRotation rotation) = 0;
    virtual void onAudioDeviceStateChanged(const char* deviceId, MtgAudioDeviceType type,
                                           MtgAudioDeviceState state) = 0;
    // Carries the source id that onVideoDeviceStateChanged lacks and has an empty default body, so
    // a handler may ignore it and rely on the pure event alone.
    virtual void onVideoDeviceStateChangedBefore(const char* /*deviceId*/, const char* /*sourceId*/,
                                                 MtgVideoDeviceType /*type*/, MtgVideoDeviceState /*state*/) {
    }
    virtual void onVideoDeviceStateChanged(const char* deviceId, MtgVideoDeviceType type,
                                           MtgVideoDeviceState state) = 0;
    virtual void onRecordVolumeIndication(uint32_t volume) = 0;
    virtual void onPlaybackVolumeIndication(uint32_t volume) = 0;
    virtual void onUserFirstVideoFrame(uint32_t uid, const char* sourceId, int32_t width, int32_t height,
                                       MtgVideoRotation rotation) = 0;
    virtual void onUserVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                                        MtgVideoRotation rotation) = 0;
    virtual void onUserAudioVolumeIndication(uint32_t uid, uint32_t volume) = 0;
    // uids points to exactly count entries, so read no further; with a count of 0 there is nothing
    // to read.
    virtual void onActiveSpeaker(const uint32_t* uids, uint32_t count) = 0;
    virtual void onNetworkQuality(uint32_t sendQuality, uint32_t recvQuality) = 0;
    // The payload size is given by length; read at most length bytes, and copy them if they must
    // outlive the call.
    virtual void onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length) = 0;
    // The chat timestamp is 32 bits wide, unlike the 64-bit times of the meeting status and
    // hands-up events, so widen it before storing it next to them.
    virtual void onChat(uint32_t senderUid, const char* senderName, uint32_t receiverUid,
                        const char* receiverName, const char* text, uint32_t timestamp) = 0;
    virtual void onDisconnect(int32_t reason) = 0;
    virtual void onMeetingFailover(MtgFailoverState state) = 0;
    virtual ~IMtgEngineEvHandler() = default;
};

// The engine. initialize runs on the engine thread (the caller waits); every other operation but
// getInterface switches to the engine thread synchronously when called from elsewhere and answers 6
// before a successful initialize.
class IMtgEngine {
public:
    // The handler given here is the one the events of IMtgEngineEvHandler are raised on.
    virtual int32_t initialize(const char* appKey, IMtgEngineEvHandler* handler) = 0;
    // Id 5 hands out IMtgControl and id 8 hands out IEduControl, which are both faces of one
    // meeting control object, so cast *out to the face that matches the id.
    virtual int32_t getInterface(MtgInterfaceIdType iid, void** out) = 0;
    virtual int32_t createMeeting(const char* topic, const char* userDisplayName, const char* userName,
                                  const char* option) = 0;
    virtual int32_t closeMeeting() = 0;
    virtual int32_t joinMeeting(const char* meetingToken, uint64_t meetingId, uint32_t uid,
                                const char* userDisplayName, const char* userName, const char* option) = 0;
    virtual int32_t leaveMeeting() = 0;
    virtual int32_t rejoinMeeting() = 0;
    virtual int32_t openAudio() = 0;
    virtual int32_t closeAudio() = 0;
    virtual int32_t setRecordMute(bool mute) = 0;
    virtual int32_t openVideo(MtgVideoProfileType profile, const char* sourceId, MtgVideoStreamMode mode) = 0;
    virtual int32_t closeVideo(const char* sourceId) = 0;
    virtual int32_t closeVideoWithReason(const char* sourceId, MtgOperateVideoCause cause) = 0;
    virtual int32_t openRemoteAudio(uint32_t uid, bool force) = 0;
    virtual int32_t closeRemoteAudio(uint32_t uid, bool force) = 0;
    virtual int32_t openRemoteVideo(uint32_t uid, const char* sourceId, MtgVideoProfileType profile) = 0;
    virtual int32_t closeRemoteVideo(uint32_t uid, const char* sourceId) = 0;
    virtual int32_t subscribeAudio(uint32_t uid) = 0;
    virtual int32_t unsubscribeAudio(uint32_t uid) = 0;
    virtual int32_t subscribeVideo(uint32_t uid, MtgVideoProfileType profile, const char* sourceId) = 0;
    virtual int32_t unsubscribeVideo(uint32_t uid, const char* sourceId) = 0;
    virtual int32_t addOrUpdateVideoCanvas(void* view, uint32_t uid, MtgVideoRenderMode mode,
                                           const char* bkColor, const char* sourceId) = 0;
    virtual int32_t removeVideoCanvas(void* view) = 0;
    // The two sendMessage overloads differ in argument count, so a two-argument call always
    // resolves to this text form, while raw bytes need the three-argument form with an explicit
    // length.
    virtual int32_t sendMessage(uint32_t uid, const char* text) = 0;
    virtual int32_t sendMessage(uint32_t uid, const uint8_t* data, uint32_t length) = 0;
    virtual int32_t sendChat(uint32_t receiverUid, const char* receiverName, const char* text) = 0;
    virtual int32_t setStatsObserver(IMtgEngineMediaStatsObserver* observer) = 0;
    // data and size together describe one option value, and the layout expected at data depends on
    // type.
    virtual int32_t setOption(MtgOptionType type, void* data, uint32_t size) = 0;
    virtual int32_t startAudioDump(const char* filePath, int64_t maxFileSize) = 0;
    virtual int32_t stopAudioDump() = 0;
    virtual int32_t setAudioMode(MtgAudioMode mode) = 0;
    virtual ~IMtgEngine() = default;
};

}  // namespace mtg
