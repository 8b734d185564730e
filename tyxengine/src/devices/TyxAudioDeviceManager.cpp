/*
 * Wraps the media engine's audio device interface for the engine: listing devices, choosing them,
 * volume, mute, the loudspeaker and the microphone loopback test. Each of these operations hands a
 * lambda to _onEngine, which runs it on the engine thread and waits, so the device calls and the
 * remembered state (selected ids, saved volumes, mute flags, the test object) are used on that
 * thread once one is set. The underscored helpers do the work and turn device results into engine
 * codes with _rtc2tyxResult; most of them answer 6 when there is no device interface and 3 for a
 * null pointer. Volumes are kept on a 0–100 scale while the device uses 0–255, and mute sets the
 * volume to zero and later restores the saved value.
 */
#include "devices/TyxAudioDeviceManager.h"

#include <cstring>

#include "devices/TyxDevLog.h"
#include "devices/TyxRtcResult.h"

namespace tyx {

namespace {
// Size of the id and name buffers handed to the device interface.
constexpr int kIdSize = 256;
// Used only by the count helpers, whose callers turn it into a count of 0.
constexpr int kNoDevices = 10002;
}  // namespace

template <class F>
int CAudioDeviceManager::_onEngine(F&& fn, int unavailable) {
    if (!m_engineThread || CRtThreadManager::IsEqualCurrentThread(m_engineThread->GetThreadId())) return fn();
    // The switch answers the thread library's own (negative) codes when the engine thread has stopped:
    // they never reach the caller, who gets the engine's answer for an operation that could not run.
    int result = unavailable;
    // ran tells a call that did not execute apart from a legitimate result equal to unavailable.
    bool ran = false;
    const int r = RtRunOnThreadSyn(m_engineThread, [&]() -> int {
        result = fn();
        ran = true;
        return 0;
    });
    if (!ran) TYXDEV_ERROR("engine thread unavailable, ret=" << r);
    return result;
}

CAudioDeviceManager::CAudioDeviceManager(ovrtc::IMirova* mediaEngine, ovrtc::IAudioDeviceManager* devices)
    : m_mediaEngine(mediaEngine), m_devices(devices) {
    TYXDEV_INFO("rtcAudioDeviceManager = " << static_cast<void*>(devices));
    // With no interface, no device is selected.
    if (!m_devices) return;
    char id[kIdSize] = {};
    char name[kIdSize] = {};
    // Device 0 of each list is selected so that a device is set before the user chooses one; the
    // buffers are cleared in between so playback does not reuse recording strings.
    if (getRecordDevicesCount() != 0 && getRecordDeviceInfo(0, id, name) == 0) setRecordDevice(id);
    std::memset(id, 0, sizeof id);
    std::memset(name, 0, sizeof name);
    if (getPlaybackDevicesCount() != 0 && getPlaybackDeviceInfo(0, id, name) == 0) setPlaybackDevice(id);
}

CAudioDeviceManager::~CAudioDeviceManager() {
    disconnect_all();
    m_devices = nullptr;
    if (m_loopback) {
        m_loopback->closeStats();
        m_loopback = nullptr;
    }
    sigAudioDevSelChg.disconnect_all();
}

void CAudioDeviceManager::init(ITyxEngineEvHandler* handler, CRtThread* engineThread) {
    m_handler = handler;
    m_engineThread = engineThread;
}

void CAudioDeviceManager::setRoomState(RoomState state) {
    if (m_roomState != static_cast<uint32_t>(state)) m_roomState = static_cast<uint32_t>(state);
}

// Nothing is applied: these are fixed answers, 5 with an interface and 6 without.
int CAudioDeviceManager::setRecordFixGain(uint32_t) { return m_devices ? 5 : 6; }
int CAudioDeviceManager::setPlaybackFixGain(uint32_t) { return m_devices ? 5 : 6; }

// ---- listing ----

int CAudioDeviceManager::_recordCount(uint16_t& count) {
    if (!m_devices) return kNoDevices;
    ovrtc::IRTCDeviceCollection* list = m_devices->enumerateRecordDevices();
    if (!list) {
        TYXDEV_ERROR("enumerateRecordDevices failed");
        return kNoDevices;
    }
    // The count is read and the list released before returning; getCount is stored into a uint16.
    count = list->getCount();
    list->release();
    return 0;
}

int CAudioDeviceManager::_playbackCount(uint16_t& count) {
    if (!m_devices) return kNoDevices;
    ovrtc::IRTCDeviceCollection* list = m_devices->enumeratePlayoutDevices();
    if (!list) {
        TYXDEV_ERROR("enumeratePlayoutDevices failed");
        return kNoDevices;
    }
    count = list->getCount();
    list->release();
    return 0;
}

uint16_t CAudioDeviceManager::getRecordDevicesCount() {
    return static_cast<uint16_t>(_onEngine([this]() -> int {
        uint16_t count = 0;
        const int r = _recordCount(count);
        // A failure is reported as 0 devices, so the caller cannot tell it from an empty list.
        if (r != 0) {
            TYXDEV_TRACE("getRecordDevicesCount() ret=" << r);
            return 0;
        }
        return count;
    }, 0));
}

uint16_t CAudioDeviceManager::getPlaybackDevicesCount() {
    return static_cast<uint16_t>(_onEngine([this]() -> int {
        uint16_t count = 0;
        const int r = _playbackCount(count);
        if (r != 0) {
            TYXDEV_TRACE("getPlaybackDevicesCount() ret=" << r);
            return 0;
        }
        return count;
    }, 0));
}

int CAudioDeviceManager::_deviceInfo(bool record, uint16_t index, char* deviceId, char* deviceName) {
    if (!m_devices) return 6;
    if (!deviceId || !deviceName) return 3;
    ovrtc::IRTCDeviceCollection* list =
        record ? m_devices->enumerateRecordDevices() : m_devices->enumeratePlayoutDevices();
    if (!list) {
        TYXDEV_ERROR((record ? "enumerateRecordDevices failed" : "enumeratePlayoutDevices failed"));
        return 6;
    }
    // 502 means the index is past the end, for example index 2 when there are two devices.
    if (index >= list->getCount()) {
        list->release();
        return 502;
    }
    const int r = list->getDevice(index, deviceId, deviceName);
    // The list is released on every path after a successful enumeration.
    list->release();
    return _rtc2tyxResult(r);
}

int CAudioDeviceManager::getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _onEngine([&] { return _deviceInfo(true, index, deviceId, deviceName); });
}

int CAudioDeviceManager::getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _onEngine([&] { return _deviceInfo(false, index, deviceId, deviceName); });
}

// ---- selection ----

int CAudioDeviceManager::_setRecordDevice(const char* deviceId) {
    if (!m_devices) return 6;
    if (!deviceId) return 3;
    char current[kIdSize] = {};
    // The current id is read before the switch so that a real change can be detected.
    m_devices->getRecordDevice(current);
    const int r = m_devices->setRecordDevice(deviceId);
    if (_joined()) TYXDEV_TRACE("setRecordDevice() deviceID=" << deviceId << ",ret=" << r);
    else TYXDEV_TRACE("setRecordDeviceUnjoined() deviceID=" << deviceId << ",ret=" << r);
    // The device code -508 is treated as applied for the bookkeeping below, while the converted
    // code is still returned.
    if (r == 0 || r == -508) {
        if (m_loopback) m_loopback->setRecordDevice(deviceId);
        // The signal fires only when the id really changes; true means the recording side.
        if (std::strcmp(deviceId, current) != 0) sigAudioDevSelChg.emit(true);
        // Remembered for retryInitRecordDevice.
        m_recordDeviceId = deviceId;
    }
    return _rtc2tyxResult(r);
}

int CAudioDeviceManager::_setPlaybackDevice(const char* deviceId) {
    if (!m_devices) return 6;
    if (!deviceId) return 3;
    char current[kIdSize] = {};
    m_devices->getPlayoutDevice(current);
    const int r = m_devices->setPlayoutDevice(deviceId);
    if (_joined()) TYXDEV_TRACE("setPlaybackDevice(),deviceID=" << deviceId << ",ret=" << r);
    else TYXDEV_TRACE("setPlaybackDeviceUnjoined(),deviceID=" << deviceId << ",ret=" << r);
    // On the playback side only 0 counts as applied.
    if (r != 0) return _rtc2tyxResult(r);
    if (m_loopback) m_loopback->setPlaybackDevice(deviceId);
    // false means the playback side.
    if (std::strcmp(deviceId, current) != 0) sigAudioDevSelChg.emit(false);
    m_playbackDeviceId = deviceId;
    return 0;
}

int CAudioDeviceManager::setRecordDevice(const char* deviceId) {
    return _onEngine([&] { return _setRecordDevice(deviceId); });
}

int CAudioDeviceManager::setPlaybackDevice(const char* deviceId) {
    return _onEngine([&] { return _setPlaybackDevice(deviceId); });
}

int CAudioDeviceManager::_getRecordDevice(char* deviceId) {
    if (!m_devices) return 6;
    if (!deviceId) return 3;
    return _rtc2tyxResult(m_devices->getRecordDevice(deviceId));
}

int CAudioDeviceManager::_getPlaybackDevice(char* deviceId) {
    if (!m_devices) return 6;
    if (!deviceId) return 3;
    return _rtc2tyxResult(m_devices->getPlayoutDevice(deviceId));
}

int CAudioDeviceManager::getRecordDevice(char* deviceId) {
    return _onEngine([&] { return _getRecordDevice(deviceId); });
}

int CAudioDeviceManager::getPlaybackDevice(char* deviceId) {
    return _onEngine([&] { return _getPlaybackDevice(deviceId); });
}

int CAudioDeviceManager::retryInitRecordDevice() {
    return _onEngine([this]() -> int {
        if (!m_devices) return 6;
        // Reapplies the remembered id, which is empty if no selection was ever accepted.
        const int r = m_devices->setRecordDevice(m_recordDeviceId.c_str());
        if (r == 0 && m_loopback) m_loopback->setRecordDevice(m_recordDeviceId.c_str());
        const int ret = _rtc2tyxResult(r);
        if (ret != 0) TYXDEV_TRACE("retryInitRecordDevice,done,ret=" << ret << ",deviceID=" << m_recordDeviceId);
        return ret;
    });
}

// ---- volumes ----

int CAudioDeviceManager::_setRecordVolume(uint32_t volume) {
    if (!m_devices) return 6;
    // Values above 100 are clamped, then scaled: 50 becomes 50 × 255 / 100 = 127.
    if (volume > 100) volume = 100;
    const int r = m_devices->setRecordDeviceVolume(volume * 255 / 100);
    if (_joined()) TYXDEV_TRACE("setRecordDeviceVolume(),volume=" << volume << ",ret=" << r);
    else TYXDEV_TRACE("setRecordDeviceVolumeUnjoined(),volume=" << volume << ",ret=" << r);
    // A refused change leaves the device as it was, muted or not.
    if (r != 0) return _rtc2tyxResult(r);
    // Setting zero leaves the mute flag alone; any other volume cancels mute.
    if (volume != 0) m_recordMuted = 0;
    m_recordVolume = static_cast<int32_t>(volume);
    return 0;
}

int CAudioDeviceManager::_setPlaybackVolume(uint32_t volume) {
    if (!m_devices) return 6;
    if (volume > 100) volume = 100;
    const int r = m_devices->setPlayoutDeviceVolume(volume * 255 / 100);
    if (_joined()) TYXDEV_TRACE("setPlaybackDeviceVolume(),volume=" << volume << ",ret=" << r);
    else TYXDEV_TRACE("setPlaybackDeviceVolumeUnjoined(),volume=" << volume << ",ret=" << r);
    // A refused change leaves the device as it was, muted or not.
    if (r != 0) return _rtc2tyxResult(r);
    if (volume != 0) m_playbackMuted = 0;
    m_playbackVolume = static_cast<int32_t>(volume);
    return 0;
}

int CAudioDeviceManager::_getVolume(bool record, uint32_t* volume) {
    if (!m_devices) return 6;
    if (!volume) return 3;
    unsigned raw = 0;
    const int r = record ? m_devices->getRecordDeviceVolume(&raw) : m_devices->getPlayoutDeviceVolume(&raw);
    if (r != 0) return _rtc2tyxResult(r);
    // Converted back to 0–100 with truncation: raw 127 reads as 49.
    const int32_t current = static_cast<int32_t>(raw * 100 / 255);
    int32_t& saved = record ? m_recordVolume : m_playbackVolume;
    const bool muted = (record ? m_recordMuted : m_playbackMuted) != 0;
    const int32_t diff = current > saved ? current - saved : saved - current;
    // The saved value is replaced only when it is unknown (-1), or when the device differs by more
    // than 2 while not muted. After setting 50 the device reads 49, a difference of 1, so 50 is
    // kept. An outside change to raw 204 reads as 80 and is taken. While muted the device reads 0,
    // and the saved value survives for unmute.
    if (saved == -1 || (diff > 2 && !muted)) saved = current;
    *volume = static_cast<uint32_t>(saved);
    return 0;
}

int CAudioDeviceManager::setRecordDeviceVolume(uint32_t volume) {
    return _onEngine([&] { return _setRecordVolume(volume); });
}

int CAudioDeviceManager::setPlaybackDeviceVolume(uint32_t volume) {
    return _onEngine([&] { return _setPlaybackVolume(volume); });
}

int CAudioDeviceManager::getRecordDeviceVolume(uint32_t* volume) {
    return _onEngine([&] { return _getVolume(true, volume); });
}

int CAudioDeviceManager::getPlaybackDeviceVolume(uint32_t* volume) {
    return _onEngine([&] { return _getVolume(false, volume); });
}

// ---- mute (by volume) ----

int CAudioDeviceManager::_setRecordMute(bool mute) {
    // Asking for the state already in force returns 6 without touching the device.
    if (mute == (m_recordMuted != 0)) return 6;
    if (_joined()) TYXDEV_TRACE("setRecordDeviceMute(),mute=" << (mute ? 1 : 0));
    else TYXDEV_TRACE("setRecordDeviceMuteUnjoined(),mute=" << (mute ? 1 : 0));
    // Unmuting restores the saved volume, and _setRecordVolume clears the flag when that volume is
    // nonzero.
    if (!mute) return _setRecordVolume(static_cast<uint32_t>(m_recordVolume));
    // The volume is fetched before it is zeroed, so a later unmute has something to restore.
    if (m_recordVolume == -1) {
        uint32_t current = 0;
        _getVolume(true, &current);
    }
    if (!m_devices) return 0;
    const int r = m_devices->setRecordDeviceVolume(0);
    TYXDEV_TRACE("setRecordDeviceVolume(), rtcRet" << r);
    // If zeroing fails, the microphone stays marked unmuted.
    if (r != 0) return _rtc2tyxResult(r);
    m_recordMuted = 1;
    return 0;
}

int CAudioDeviceManager::_setPlaybackMute(bool mute) {
    if (mute == (m_playbackMuted != 0)) return 6;
    if (_joined()) TYXDEV_TRACE("setPlaybackDeviceMute(),mute=" << (mute ? 1 : 0));
    else TYXDEV_TRACE("setPlaybackDeviceMuteUnjoined(),mute=" << (mute ? 1 : 0));
    if (mute) {
        // As for recording, the volume is captured before it is zeroed so that unmute can restore
        // it.
        if (m_playbackVolume == -1) {
            uint32_t current = 0;
            _getVolume(false, &current);
        }
        if (m_devices) m_devices->setPlayoutDeviceVolume(0);
    } else if (const int r = _setPlaybackVolume(static_cast<uint32_t>(m_playbackVolume)); r != 0) {
        // The speaker is still at zero: it stays muted, and a later unmute can try again.
        return r;
    }
    m_playbackMuted = mute ? 1 : 0;
    return 0;
}

int CAudioDeviceManager::setRecordDeviceMute(bool mute) {
    return _onEngine([&] { return _setRecordMute(mute); });
}

int CAudioDeviceManager::setPlaybackDeviceMute(bool mute) {
    return _onEngine([&] { return _setPlaybackMute(mute); });
}

// ---- loudspeaker ----

int CAudioDeviceManager::setLoudspeakerStatus(bool on) {
    return _onEngine([&]() -> int {
        if (!m_devices) return 6;
        // Passed straight to the device; only the result code is converted.
        return _rtc2tyxResult(m_devices->setLoudspeakerStatus(on));
    });
}

int CAudioDeviceManager::getLoudspeakerStatus(bool* on) {
    return _onEngine([&]() -> int {
        if (!m_devices) return 6;
        if (!on) return 3;
        return _rtc2tyxResult(m_devices->getLoudspeakerStatus(on));
    });
}

// ---- microphone test ----

int CAudioDeviceManager::_startTest() {
    // Only one test at a time: 6 while one is running.
    if (m_loopback) return 6;
    m_loopback = new CLoopbackTest();
    m_loopback->init(m_handler, m_engineThread);
    char id[kIdSize] = {};
    // The test starts on the currently selected devices; later selections reach it through
    // _setRecordDevice and _setPlaybackDevice.
    _getRecordDevice(id);
    m_loopback->setRecordDevice(id);
    std::memset(id, 0, sizeof id);
    _getPlaybackDevice(id);
    m_loopback->setPlaybackDevice(id);
    // The start result is returned without conversion.
    return m_loopback->startAudioLoopbackTest();
}

int CAudioDeviceManager::_stopTest() {
    if (!m_loopback) return 6;
    m_loopback->stopAudioLoopbackTest();
    m_loopback->closeStats();
    // Clearing the pointer lets a new test start afterwards.
    m_loopback = nullptr;
    return 0;
}

int CAudioDeviceManager::startRecordDeviceTest() {
    return _onEngine([this] { return _startTest(); });
}

int CAudioDeviceManager::stopRecordDeviceTest() {
    return _onEngine([this] { return _stopTest(); });
}

}  // namespace tyx
