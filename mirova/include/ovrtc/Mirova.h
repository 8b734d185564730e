// ovrtc: the media engine. One engine object per media room connection; devices, renders and capturers
// around it. Every operation returns 0 or a negative RTCResult. Callbacks (IMirovaSink,
// IMirovaMediaStatsObserver, IRTCLogSink) arrive on the engine's own threads; render sinks on a render
// thread; arguments are valid only during the call.
#pragma once

#include <cstdint>

#include "ovrtc/MirovaTypes.h"

namespace ovrtc {

// ---------------------------------------------------------------------------------------------------
// Renders: an external render delivers every frame of what it is attached to into its sink.

class IRTCRenderSink {
public:
    // Called on a render thread. Video: tightly packed I420 (see RTCMediaFormat). Audio: PCM.
    virtual void onRenderData(void* data, int length, RTCMediaFormat& format) = 0;
    virtual ~IRTCRenderSink() = default;
};

class IRTCRender {
public:
    virtual bool isVideo() const = 0;
    virtual IRTCRenderSink* getSink() const = 0;

protected:
    virtual ~IRTCRender() = default;  // destroyed through destroyRender
};

// A render over the caller's sink (not owned), or null for a null sink.
IRTCRender* createVideoExternalRender(IRTCRenderSink* sink);
IRTCRender* createAudioExternalRender(IRTCRenderSink* sink);
// Detaches the render from everything it is attached to and frees it. No sink call follows the return;
// called from inside the sink's own onRenderData it returns at once and no further call follows.
void destroyRender(IRTCRender* render);

// ---------------------------------------------------------------------------------------------------
// External capturer: the caller pushes its own video frames.

class IRTCCapturer {
public:
    // Announces the frame size (and frame rate) that PutVideoData will carry. 0, or kRtcErrInvalidArgument.
    virtual int SetExternalFormat(int width, int height, int frameRate) = 0;
    // One frame: mediaType 1, the announced size, type I420 (4, or 0 taken as I420) or YV12 (3); planes as
    // given by offsets and strides (zero offsets and strides mean tightly packed). The frame is copied.
    // kRtcErrInvalidArgument for a wrong format, size or a buffer too short for its planes.
    virtual int PutVideoData(const void* data, int length, const RTCMediaFormat& format) = 0;

protected:
    virtual ~IRTCCapturer() = default;
};

// Both flags are reserved. Never null while memory lasts.
IRTCCapturer* createVideoExternalCapturer(bool reserved1, bool reserved2);
// Unbinds it wherever it is bound and frees it. Null is accepted.
void destroyVideoExternalCapturer(IRTCCapturer* capturer);

// ---------------------------------------------------------------------------------------------------
// Devices

// A snapshot of a device list. Ids and names are NUL-terminated, at most 255 characters.
class IRTCDeviceCollection {
public:
    virtual uint16_t getCount() const = 0;
    // Fills id and name (each at least 256 bytes). kRtcErrIndexOutOfRange beyond the list.
    virtual int getDevice(uint16_t index, char* deviceId, char* deviceName) const = 0;
    virtual void release() = 0;

protected:
    virtual ~IRTCDeviceCollection() = default;
};

class IAudioDeviceManager {
public:
    virtual IRTCDeviceCollection* enumerateRecordDevices() = 0;
    virtual IRTCDeviceCollection* enumeratePlayoutDevices() = 0;
    // Select by id (exact match). kRtcErrDeviceNotFound for an unknown id.
    virtual int setRecordDevice(const char* deviceId) = 0;
    virtual int setPlayoutDevice(const char* deviceId) = 0;
    // The selected id into a 256-byte buffer; kRtcErrDeviceNotFound when none is selected.
    virtual int getRecordDevice(char* deviceId) = 0;
    virtual int getPlayoutDevice(char* deviceId) = 0;
    // Volumes of the selected devices, 0..255 (larger values are taken as 255).
    virtual int setRecordDeviceVolume(unsigned volume) = 0;
    virtual int getRecordDeviceVolume(unsigned* volume) = 0;
    virtual int setPlayoutDeviceVolume(unsigned volume) = 0;
    virtual int getPlayoutDeviceVolume(unsigned* volume) = 0;
    virtual int setLoudspeakerStatus(bool on) = 0;
    virtual int getLoudspeakerStatus(bool* on) = 0;

protected:
    virtual ~IAudioDeviceManager() = default;  // owned by the engine
};

class IVideoDeviceManager {
public:
    virtual IRTCDeviceCollection* enumerateVideoDevices() = 0;
    // Binds a camera to a video source id (a source has one camera or capturer at a time).
    virtual int setDevice(const char* deviceId, const char* sourceId) = 0;
    // The camera bound to the source into a 256-byte buffer; kRtcErrSourceNotFound when none.
    virtual int getDevice(char* deviceId, const char* sourceId) = 0;
    // Binds an external capturer to a source id in place of a camera.
    virtual int setExternalCapturer(IRTCCapturer* capturer, const char* sourceId) = 0;
    // Local preview of a camera into a render at a profile; again with another profile restarts it.
    virtual int startPreview(const char* deviceId, IRTCRender* render, RTCVideoProfileType profile) = 0;
    virtual int stopPreview(const char* deviceId) = 0;

protected:
    virtual ~IVideoDeviceManager() = default;  // owned by the engine
};

// ---------------------------------------------------------------------------------------------------
// Events

class IMirovaSink {
public:
    virtual ~IMirovaSink() = default;
    virtual void onJoinRoom(uint64_t uid, int result) { (void)uid, (void)result; }
    virtual void onLeaveRoom(int result) { (void)result; }
    virtual void onUserJoin(uint64_t uid, const char* name) { (void)uid, (void)name; }
    virtual void onUserLeave(uint64_t uid, RTCUserLeaveCause cause) { (void)uid, (void)cause; }
    virtual void onUserAudioStart(uint64_t uid) { (void)uid; }
    virtual void onUserAudioStop(uint64_t uid) { (void)uid; }
    virtual void onUserVideoStart(uint64_t uid, const char* sourceId, RTCVideoProfileType profile) {
        (void)uid, (void)sourceId, (void)profile;
    }
    virtual void onUserVideoProfileUpdate(uint64_t uid, const char* sourceId, RTCVideoProfileType profile) {
        (void)uid, (void)sourceId, (void)profile;
    }
    virtual void onUserVideoStop(uint64_t uid, const char* sourceId) { (void)uid, (void)sourceId; }
    virtual void onUserScreenShareStart(uint64_t uid, RTCVideoProfileType profile) { (void)uid, (void)profile; }
    virtual void onUserScreenShareProfileUpdate(uint64_t uid, RTCVideoProfileType profile) {
        (void)uid, (void)profile;
    }
    virtual void onUserScreenShareStop(uint64_t uid) { (void)uid; }
    virtual void onUserAudioMute(uint64_t uid) { (void)uid; }
    virtual void onUserAudioUnmute(uint64_t uid) { (void)uid; }
    virtual void onUserVideoMute(uint64_t uid, const char* sourceId) { (void)uid, (void)sourceId; }
    virtual void onUserVideoUnmute(uint64_t uid, const char* sourceId) { (void)uid, (void)sourceId; }
    virtual void onUserScreenShareMute(uint64_t uid) { (void)uid; }
    virtual void onUserScreenShareUnmute(uint64_t uid) { (void)uid; }
    virtual void onAudioDeviceStateChange(const char* deviceId, RTCAudioDeviceType type, RTCAudioDeviceState state) {
        (void)deviceId, (void)type, (void)state;
    }
    virtual void onVideoDeviceStateChange(const char* deviceId, RTCVideoDeviceType type, RTCVideoDeviceState state) {
        (void)deviceId, (void)type, (void)state;
    }
    virtual void onDisconnect(int reason) { (void)reason; }
    virtual void onMediaConnectionCreated(uint64_t uid, bool screenShare) { (void)uid, (void)screenShare; }
    virtual void onMediaConnectionConnected(uint64_t uid, bool screenShare) { (void)uid, (void)screenShare; }
    virtual void onMediaConnectionDisconnected(uint64_t uid, int reason, bool screenShare) {
        (void)uid, (void)reason, (void)screenShare;
    }
    virtual void onMediaConnectionDestroyed(uint64_t uid, bool screenShare) { (void)uid, (void)screenShare; }
    virtual void onFirstAudioDataReceived(uint64_t uid) { (void)uid; }
    virtual void onFirstVideoDataReceived(uint64_t uid, const char* sourceId) { (void)uid, (void)sourceId; }
    virtual void onFirstScreenShareDataReceived(uint64_t uid) { (void)uid; }
};

// Statistics, once per period (1 s by default) from the engine's counters, while in a room.
class IMirovaMediaStatsObserver {
public:
    virtual ~IMirovaMediaStatsObserver() = default;
    virtual int onAudioSendStats(MirovaAudioSendStats& stats) = 0;
    virtual int onAudioRecvStats(MirovaAudioRecvStats& stats) = 0;
    virtual int onVideoSendStats(MirovaVideoSendStats& stats) = 0;
    virtual int onVideoRecvStats(MirovaVideoRecvStats& stats) = 0;
    virtual int onVideoSendBweStats(MirovaVideoSendBweStats& stats) = 0;
    virtual int onVideoRecvBweStats(MirovaVideoRecvBweStats& stats) = 0;
    virtual int onScreenShareSendStats(MirovaVideoSendStats& stats) { (void)stats; return 0; }
    virtual int onScreenShareRecvStats(MirovaVideoRecvStats& stats) { (void)stats; return 0; }
    virtual int onScreenShareSendBweStats(MirovaVideoSendBweStats& stats) { (void)stats; return 0; }
    virtual int onScreenShareRecvBweStats(MirovaVideoRecvBweStats& stats) { (void)stats; return 0; }
    virtual int onSystemStats(MirovaSystemStats& stats) { (void)stats; return 0; }
    virtual int onAudioSendEnable(bool enable) { (void)enable; return 0; }
    virtual int onVideoSendEnable(const char* sourceId, bool enable) { (void)sourceId, (void)enable; return 0; }
    virtual int onScreenShareSendEnable(bool enable) { (void)enable; return 0; }
    virtual int onMediaNetworkStats(MirovaNetworkStats& stats) { (void)stats; return 0; }
    virtual int onScreenShareNetworkStats(MirovaNetworkStats& stats) { (void)stats; return 0; }
};

// ---------------------------------------------------------------------------------------------------
// The engine

class IMirova {
public:
    // Once per object; the sink is required and must outlive the engine (or until destroyMirova).
    virtual int initialize(const MirovaConfig* config, IMirovaSink* sink) = 0;
    // Null unregisters; no observer call follows the return of an unregistering call.
    virtual int setMediaStatsObserver(IMirovaMediaStatsObserver* observer) = 0;

    // Starts the join; the outcome arrives as onJoinRoom. The media server address is option 0 (or the
    // configuration's serverUri); the relay admits the join with the room join's media ticket, option 101
    // (kMirovaOptionMediaTicket), set before. A refusal arrives as kRtcErrJoinRefused. In loopback mode the
    // join is local and needs neither.
    virtual int joinRoom(uint64_t roomId, const char* roomName, uint64_t uid, const char* userDisplayName,
                         bool onlyTwoParticipants) = 0;
    // Ends every publication and subscription and leaves; onLeaveRoom follows.
    virtual int leaveRoom() = 0;

    virtual int setAudioMode(RTCAudioMode mode) = 0;
    virtual int enableLocalAudio(bool enable) = 0;
    virtual int startAudio() = 0;
    virtual int stopAudio() = 0;
    virtual int muteAudio() = 0;
    virtual int unmuteAudio() = 0;

    // Publishes the source (a camera or capturer bound to it); its local frames also reach `render`.
    virtual int startVideo(IRTCRender* render, RTCVideoProfileType profile, const char* sourceId,
                           RTCVideoStreamMode mode) = 0;
    virtual int stopVideo(const char* sourceId) = 0;
    virtual int muteVideo(const char* sourceId) = 0;
    virtual int unmuteVideo(const char* sourceId) = 0;

    virtual int subscribeAudio(uint64_t uid) = 0;
    virtual int unsubscribeAudio(uint64_t uid) = 0;
    // Called again with the same render to change the profile.
    virtual int subscribeVideo(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile,
                               const char* sourceId) = 0;
    virtual int unsubscribeVideo(uint64_t uid, const char* sourceId) = 0;

    virtual int startScreenShare(IRTCCapturer* capturer, RTCVideoProfileType profile, RTCVideoStreamMode mode) = 0;
    virtual int stopScreenShare() = 0;
    virtual int subscribeScreenShare(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile) = 0;
    virtual int unsubscribeScreenShare(uint64_t uid) = 0;

    virtual IAudioDeviceManager* getAudioDeviceManager() = 0;
    virtual IVideoDeviceManager* getVideoDeviceManager() = 0;

    virtual int setOption(MirovaOptionType type, const void* value, unsigned size) = 0;

    // Writes the captured microphone audio (16-bit mono PCM, 48000 Hz, little-endian) to the file;
    // maxDurationMs 0 writes until stopAudioDump.
    virtual int startAudioDump(const char* filePath, int64_t maxDurationMs) = 0;
    virtual int stopAudioDump() = 0;

    // Attach an extra render (null detaches every extra render of that stream).
    virtual int setLocalAudioExternalRender(IRTCRender* render) = 0;
    virtual int setRemoteAudioExternalRender(uint64_t uid, IRTCRender* render) = 0;
    virtual int setLocalVideoExternalRender(IRTCRender* render, const char* sourceId) = 0;
    virtual int setRemoteVideoExternalRender(uint64_t uid, IRTCRender* render, const char* sourceId) = 0;

    // Loopback switch: enable 1 plays the captured microphone on the selected speaker and makes joins
    // local (no server, no other participant); mode is reserved (0). Only while not in a room.
    virtual int setLoopbackMode(int enable, int mode) = 0;

protected:
    virtual ~IMirova() = default;  // destroyed through destroyMirova
};

IMirova* createMirova();
// Leaves the room if needed, stops the engine's threads and frees it; no callback follows the return.
void destroyMirova(IMirova* engine);
const char* getMirovaVersion();

// ---------------------------------------------------------------------------------------------------
// Log lines of the engine

// Levels: 0 fatal, 1 error, 2 warning, 3 info, 4 verbose, 5 debug.
enum OVRtcLogLevel : int32_t {
    kRtcLogFatal = 0,
    kRtcLogError = 1,
    kRtcLogWarning = 2,
    kRtcLogInfo = 3,
    kRtcLogVerbose = 4,
    kRtcLogDebug = 5,
};

// Flag bit 0 of writeLog: the line is meant for the server log too.
constexpr int kRtcLogFlagUpload = 1;

class IRTCLogSink {
public:
    virtual ~IRTCLogSink() = default;
    // Called on the engine's threads; `text` has `length` bytes and is NUL-terminated.
    virtual void writeLog(int level, int flags, const char* text, int length) = 0;
};

// Null restores the default (the utility layer's log). No call to a replaced sink follows the return.
void setRTCLogSink(IRTCLogSink* sink);
// Lines above the level are dropped (default kRtcLogInfo).
void setRTCLogLevel(OVRtcLogLevel level);

}  // namespace ovrtc
