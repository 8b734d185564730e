// The module cores the engine object hands out through getInterface, and the callbacks they make into the
// engine object. The cores' own operations come with the object interface built on top of them.
#pragma once

#include <cstdint>

#include "mtg/MtgTypes.h"

namespace mtg {

// Called by the audio device manager core after the collaboration engine accepted a new device.
class IMtgAudioDeviceManagerHandler {
public:
    virtual void onRecordDeviceSelect(const char* deviceId) = 0;
    virtual void onPlaybackDeviceSelect(const char* deviceId) = 0;

protected:
    ~IMtgAudioDeviceManagerHandler() = default;
};

// Called by the video device manager core after binding a camera to a local video source, and with a null
// source id when it unbinds one.
class IMtgVideoDeviceManagerHandler {
public:
    virtual void onVideoDeviceSelect(const char* deviceId, const char* sourceId, const char* deviceName) = 0;

protected:
    ~IMtgVideoDeviceManagerHandler() = default;
};

// Called by the live core with the live layout text when the layout changes.
class IMtgLiveLayoutHandler {
public:
    virtual void onLiveLayoutInfo(const char* json) = 0;

protected:
    ~IMtgLiveLayoutHandler() = default;
};

// The local video source a camera feeds unless told otherwise.
inline constexpr const char* kDefaultVideoSource = "video-default";

// Where a camera sits (the collaboration engine's values: 2 is the front camera).
enum MtgVideoDevicePosition : int32_t {};

// Microphones and loudspeakers. Every operation runs on the engine thread (a call from elsewhere waits for
// it there); identifiers and names are NUL-terminated UTF-8 texts in the caller's 256-byte buffers.
class IMtgAudioDeviceManager {
public:
    virtual uint16_t getRecordDevicesCount() = 0;
    virtual int getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    virtual int setRecordDevice(const char* deviceId) = 0;
    virtual int getRecordDevice(char* deviceId) = 0;
    virtual uint16_t getPlaybackDevicesCount() = 0;
    virtual int getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    virtual int setPlaybackDevice(const char* deviceId) = 0;
    virtual int getPlaybackDevice(char* deviceId) = 0;
    virtual int setRecordDeviceVolume(uint32_t volume) = 0;
    virtual int getRecordDeviceVolume(unsigned int* volume) = 0;
    virtual int setPlaybackDeviceVolume(uint32_t volume) = 0;
    virtual int getPlaybackDeviceVolume(unsigned int* volume) = 0;
    virtual int setPlaybackDeviceMute(bool mute) = 0;
    virtual bool getPlaybackDeviceMute() = 0;
    virtual int setLoudspeakerStatus(bool on) = 0;
    virtual int getLoudspeakerStatus(bool* on) = 0;
    virtual int startRecordDeviceTest() = 0;
    virtual int stopRecordDeviceTest() = 0;
    virtual int startPlaybackDeviceTest(const char* filePath, bool loop) = 0;
    virtual int stopPlaybackDeviceTest() = 0;
    virtual int setAGC(bool enable) = 0;
    virtual int setAEC(bool enable) = 0;
    virtual int setNS(bool enable) = 0;
    virtual int setHPF(bool enable) = 0;
    virtual int setLocalAudioShare(bool enable) = 0;
    virtual ~IMtgAudioDeviceManager() = default;
};

// Cameras, their binding to the local video sources and their previews. Threads as above; `view` is the
// render target a preview canvas hands out.
class IMtgVideoDeviceManager {
public:
    virtual uint16_t getDevicesCount() = 0;
    virtual int getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) = 0;
    virtual int setDevice(const char* deviceId, const char* sourceId, const char* deviceName) = 0;
    virtual int getDevice(char* deviceId, const char* sourceId) = 0;
    virtual int startPreview(const char* deviceId, MtgVideoProfileType profile) = 0;
    virtual int stopPreview(const char* deviceId) = 0;
    virtual int addOrUpdatePreviewCanvas(void* view, const char* deviceId, MtgVideoRenderMode mode,
                                         const char* bkColor) = 0;
    virtual int removePreviewCanvas(void* view) = 0;
    virtual int switchDevice(const char* deviceId) = 0;
    virtual int getDevicePosition(MtgVideoDevicePosition* position, const char* sourceId) = 0;
    virtual ~IMtgVideoDeviceManager() = default;
};

class IMtgScreenShare {
public:
    virtual ~IMtgScreenShare() = default;
};

class IMtgSvrRecord {
public:
    virtual ~IMtgSvrRecord() = default;
};

class IMtgLive {
public:
    virtual ~IMtgLive() = default;
};

class IMtgWhiteboard {
public:
    virtual ~IMtgWhiteboard() = default;
};

}  // namespace mtg
