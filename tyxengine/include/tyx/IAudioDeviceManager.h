// Microphones and speakers of the collaboration engine (interface id 1).
//
// Volumes are 0 to 100 at this interface. Device ids and names are written into caller buffers of 256
// bytes. Once the engine has started, an operation called on another thread runs on the engine thread
// while the caller waits.
#pragma once

#include <cstdint>

namespace tyx {

class IAudioDeviceManager {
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
    virtual int getRecordDeviceVolume(uint32_t* volume) = 0;
    virtual int setRecordDeviceMute(bool mute) = 0;
    virtual bool getRecordDeviceMute() = 0;
    virtual int setPlaybackDeviceVolume(uint32_t volume) = 0;
    virtual int getPlaybackDeviceVolume(uint32_t* volume) = 0;
    virtual int setPlaybackDeviceMute(bool mute) = 0;
    virtual bool getPlaybackDeviceMute() = 0;
    virtual int setLoudspeakerStatus(bool on) = 0;
    virtual int getLoudspeakerStatus(bool* on) = 0;
    // The microphone test: plays the microphone on the speaker and reports its level through
    // onRecordVolumeIndication.
    virtual int startRecordDeviceTest() = 0;
    virtual int stopRecordDeviceTest() = 0;
    // Not supported: 5.
    virtual int startPlaybackDeviceTest(const char* filePath, bool loop) = 0;
    virtual int stopPlaybackDeviceTest() = 0;
    virtual int setAGC(bool enable) = 0;
    virtual int setAEC(bool enable) = 0;
    virtual int setNS(bool enable) = 0;
    virtual int setHPF(bool enable) = 0;
    virtual int setLocalAudioShare(bool enable) = 0;
    virtual ~IAudioDeviceManager() = default;
};

}  // namespace tyx
