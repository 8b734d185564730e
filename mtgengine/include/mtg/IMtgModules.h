// The module cores the engine object hands out through getInterface, and the callbacks they make into the
// engine object. The cores' own operations come with the object interface built on top of them.
#pragma once

#include <cstdint>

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

class IMtgAudioDeviceManager {
public:
    virtual ~IMtgAudioDeviceManager() = default;
};

class IMtgVideoDeviceManager {
public:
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
