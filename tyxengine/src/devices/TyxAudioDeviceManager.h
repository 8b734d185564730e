// The collaboration engine's microphone and speaker manager, over the media engine's audio devices.
#pragma once

#include <cstdint>
#include <string>

#include "devices/TyxLoopbackTest.h"
#include "ovrtc/Mirova.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/ITyxEngine.h"
#include "tyx/TyxRoomTypes.h"

namespace tyx {

// Its public device calls have private counterparts that _onEngine runs on the engine thread. The
// selected device IDs, volumes, mute flags and room state are kept as fields.
class CAudioDeviceManager : public IAudioDeviceManager,
                            public IRtTimerHandler,
                            public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // true: the selected microphone changed; false: the selected speaker changed. Emitted on the engine
    // thread.
    sigslot::signal_with_thread_policy<sigslot::single_threaded, bool> sigAudioDevSelChg;

    // Selects the first microphone and the first speaker the media engine lists.
    CAudioDeviceManager(ovrtc::IMirova* mediaEngine, ovrtc::IAudioDeviceManager* devices);
    ~CAudioDeviceManager() override;

    uint16_t getRecordDevicesCount() override;
    int getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setRecordDevice(const char* deviceId) override;
    int getRecordDevice(char* deviceId) override;
    uint16_t getPlaybackDevicesCount() override;
    int getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) override;
    int setPlaybackDevice(const char* deviceId) override;
    int getPlaybackDevice(char* deviceId) override;
    int setRecordDeviceVolume(uint32_t volume) override;
    int getRecordDeviceVolume(uint32_t* volume) override;
    int setRecordDeviceMute(bool mute) override;
    // Reads the stored flag inline, without going through the engine thread; any nonzero byte
    // counts as muted. The playback getter below works the same way.
    bool getRecordDeviceMute() override { return m_recordMuted != 0; }
    int setPlaybackDeviceVolume(uint32_t volume) override;
    int getPlaybackDeviceVolume(uint32_t* volume) override;
    int setPlaybackDeviceMute(bool mute) override;
    bool getPlaybackDeviceMute() override { return m_playbackMuted != 0; }
    int setLoudspeakerStatus(bool on) override;
    int getLoudspeakerStatus(bool* on) override;
    int startRecordDeviceTest() override;
    int stopRecordDeviceTest() override;
    // These operations are not supported: each ignores its arguments and answers 5 without
    // touching any state.
    int startPlaybackDeviceTest(const char*, bool) override { return 5; }
    int stopPlaybackDeviceTest() override { return 5; }
    int setAGC(bool) override { return 5; }
    int setAEC(bool) override { return 5; }
    int setNS(bool) override { return 5; }
    int setHPF(bool) override { return 5; }
    int setLocalAudioShare(bool) override { return 5; }

    // The timer callback does nothing.
    void OnTimeout(const CRtTimeValue&, void*) override {}
    virtual int setRecordFixGain(uint32_t gain);
    virtual int setPlaybackFixGain(uint32_t gain);

    void init(ITyxEngineEvHandler* handler, CRtThread* engineThread);
    // Only replaces the pointer; the selected device IDs and stored volumes stay as they were.
    void setRtcAudioDeviceManager(ovrtc::IAudioDeviceManager* devices) { m_devices = devices; }
    void setRoomState(RoomState state);
    int retryInitRecordDevice();

    // For tests: the microphone test object while one runs.
    CLoopbackTest* loopbackTest() const { return m_loopback.Get(); }

private:
    // Runs fn on the engine thread (inline when already there, or before init); `unavailable` when that
    // thread has stopped.
    template <class F>
    int _onEngine(F&& fn, int unavailable = 6);

    int _recordCount(uint16_t& count);
    int _playbackCount(uint16_t& count);
    int _deviceInfo(bool record, uint16_t index, char* deviceId, char* deviceName);
    int _setRecordDevice(const char* deviceId);
    int _setPlaybackDevice(const char* deviceId);
    int _getRecordDevice(char* deviceId);
    int _getPlaybackDevice(char* deviceId);
    int _setRecordVolume(uint32_t volume);
    int _setPlaybackVolume(uint32_t volume);
    int _getVolume(bool record, uint32_t* volume);
    int _setRecordMute(bool mute);
    int _setPlaybackMute(bool mute);
    int _startTest();
    int _stopTest();
    // Joined only when the stored room state equals 5; every other state counts as not joined.
    bool _joined() const { return m_roomState == 5; }

    [[maybe_unused]] ovrtc::IMirova* m_mediaEngine = nullptr;
    ovrtc::IAudioDeviceManager* m_devices = nullptr;
    CRtThread* m_engineThread = nullptr;
    ITyxEngineEvHandler* m_handler = nullptr;
    // Holds the microphone test object; loopbackTest hands out its raw pointer.
    CRtAutoPtr<CLoopbackTest> m_loopback;
    uint8_t m_playbackMuted = 0;
    uint8_t m_recordMuted = 0;
    // Signed and starting at -1, although the volume setters take uint32_t.
    int32_t m_playbackVolume = -1;
    int32_t m_recordVolume = -1;
    uint32_t m_roomState = 0;
    // IDs of the selected microphone and speaker.
    std::string m_recordDeviceId;
    std::string m_playbackDeviceId;
};

}  // namespace tyx
