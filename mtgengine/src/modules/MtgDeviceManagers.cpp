// The audio and video device manager cores.
#include "modules/MtgModuleCores.h"
#include "util/MtgLog.h"

namespace mtg {

// ----- audio -----

CMtgAudioDeviceManagerImpl::CMtgAudioDeviceManagerImpl(tyx::ITyxEngine* engine, tyx::IAudioDeviceManager* manager,
                                                       IMtgAudioDeviceManagerHandler* handler)
    : m_engine(engine), m_manager(manager), m_handler(handler) {
    // Prints the manager as a plain address; the cast makes the stream take the pointer as void*.
    MTG_INFO("tyxAudioDeviceManager = " << static_cast<const void*>(manager));
}

// Only nulls the pointers; none of them is released here.
CMtgAudioDeviceManagerImpl::~CMtgAudioDeviceManagerImpl() {
    m_engine = nullptr;
    m_manager = nullptr;
    m_handler = nullptr;
    m_thread = nullptr;
}

// Runs fn on the engine thread with the manager checked there, so once it is null every call
// through this helper returns kMtgErrState. The result is returned, so the hop completes before
// _call returns and the by-reference captures stay valid.
template <class F>
int32_t CMtgAudioDeviceManagerImpl::_call(F&& fn) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_manager ? fn(m_manager) : kMtgErrState; });
}

// Counts bypass _call because uint16_t cannot hold an error code: a null manager reads as 0
// devices, the same as an empty list.
uint16_t CMtgAudioDeviceManagerImpl::getRecordDevicesCount() {
    return MtgOnEngineThread(m_thread, [&]() -> uint16_t { return m_manager ? m_manager->getRecordDevicesCount() : 0; });
}

int32_t CMtgAudioDeviceManagerImpl::getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getRecordDeviceInfo(index, deviceId, deviceName); });
}

// The handler hears of the new device only when the core returns 0, and it is called on the engine
// thread, inside the hop, with the caller's deviceId pointer.
int32_t CMtgAudioDeviceManagerImpl::setRecordDevice(const char* deviceId) {
    return _call([&](tyx::IAudioDeviceManager* m) {
        int r = m->setRecordDevice(deviceId);
        if (r == 0 && m_handler) m_handler->onRecordDeviceSelect(deviceId);
        return r;
    });
}

int32_t CMtgAudioDeviceManagerImpl::getRecordDevice(char* deviceId) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getRecordDevice(deviceId); });
}

uint16_t CMtgAudioDeviceManagerImpl::getPlaybackDevicesCount() {
    return MtgOnEngineThread(m_thread,
                             [&]() -> uint16_t { return m_manager ? m_manager->getPlaybackDevicesCount() : 0; });
}

int32_t CMtgAudioDeviceManagerImpl::getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getPlaybackDeviceInfo(index, deviceId, deviceName); });
}

// Same rule as setRecordDevice: onPlaybackDeviceSelect only after a result of 0.
int32_t CMtgAudioDeviceManagerImpl::setPlaybackDevice(const char* deviceId) {
    return _call([&](tyx::IAudioDeviceManager* m) {
        int r = m->setPlaybackDevice(deviceId);
        if (r == 0 && m_handler) m_handler->onPlaybackDeviceSelect(deviceId);
        return r;
    });
}

int32_t CMtgAudioDeviceManagerImpl::getPlaybackDevice(char* deviceId) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getPlaybackDevice(deviceId); });
}

int32_t CMtgAudioDeviceManagerImpl::setRecordDeviceVolume(uint32_t volume) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setRecordDeviceVolume(volume); });
}

// The core writes the volume through the pointer, which is passed on unchecked, so a null pointer
// reaches the core as is.
int32_t CMtgAudioDeviceManagerImpl::getRecordDeviceVolume(unsigned int* volume) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getRecordDeviceVolume(volume); });
}

int32_t CMtgAudioDeviceManagerImpl::setPlaybackDeviceVolume(uint32_t volume) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setPlaybackDeviceVolume(volume); });
}

int32_t CMtgAudioDeviceManagerImpl::getPlaybackDeviceVolume(unsigned int* volume) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getPlaybackDeviceVolume(volume); });
}

int32_t CMtgAudioDeviceManagerImpl::setPlaybackDeviceMute(bool mute) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setPlaybackDeviceMute(mute); });
}

// A null manager yields false, which reads the same here as a device that is not muted.
bool CMtgAudioDeviceManagerImpl::getPlaybackDeviceMute() {
    return MtgOnEngineThread(m_thread, [&] { return m_manager ? m_manager->getPlaybackDeviceMute() : false; });
}

int32_t CMtgAudioDeviceManagerImpl::setLoudspeakerStatus(bool on) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setLoudspeakerStatus(on); });
}

int32_t CMtgAudioDeviceManagerImpl::getLoudspeakerStatus(bool* on) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->getLoudspeakerStatus(on); });
}

// Device tests pass straight through; which test is running is not tracked here.
int32_t CMtgAudioDeviceManagerImpl::startRecordDeviceTest() {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->startRecordDeviceTest(); });
}

int32_t CMtgAudioDeviceManagerImpl::stopRecordDeviceTest() {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->stopRecordDeviceTest(); });
}

int32_t CMtgAudioDeviceManagerImpl::startPlaybackDeviceTest(const char* filePath, bool loop) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->startPlaybackDeviceTest(filePath, loop); });
}

int32_t CMtgAudioDeviceManagerImpl::stopPlaybackDeviceTest() {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->stopPlaybackDeviceTest(); });
}

// Each audio processing switch forwards one flag; a null manager gives kMtgErrState like every
// call through _call.
int32_t CMtgAudioDeviceManagerImpl::setAGC(bool enable) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setAGC(enable); });
}

int32_t CMtgAudioDeviceManagerImpl::setAEC(bool enable) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setAEC(enable); });
}

int32_t CMtgAudioDeviceManagerImpl::setNS(bool enable) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setNS(enable); });
}

int32_t CMtgAudioDeviceManagerImpl::setHPF(bool enable) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setHPF(enable); });
}

int32_t CMtgAudioDeviceManagerImpl::setLocalAudioShare(bool enable) {
    return _call([&](tyx::IAudioDeviceManager* m) { return m->setLocalAudioShare(enable); });
}

// ----- video -----

CMtgVideoDeviceManagerImpl::~CMtgVideoDeviceManagerImpl() {
    // Nulls the pointers only; nothing is released.
    m_manager = nullptr;
    m_handler = nullptr;
    m_thread = nullptr;
}

// Same check-on-the-engine-thread helper as the audio one, against the video manager.
template <class F>
int32_t CMtgVideoDeviceManagerImpl::_call(F&& fn) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_manager ? fn(m_manager) : kMtgErrState; });
}

// 0 when the manager is gone, as with the audio counts.
uint16_t CMtgVideoDeviceManagerImpl::getDevicesCount() {
    return MtgOnEngineThread(m_thread, [&]() -> uint16_t { return m_manager ? m_manager->getDevicesCount() : 0; });
}

int32_t CMtgVideoDeviceManagerImpl::getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->getDeviceInfo(index, deviceId, deviceName); });
}

// Runs inside _call, so a null manager gives kMtgErrState before any of this. With a source, a
// nonzero result from the core is logged and returned and the handler is not told; with 0 the
// handler gets all three arguments. Example: setDevice("cam", nullptr, "Cam") never calls the core
// and returns 0 after the handler sees a null source.
int32_t CMtgVideoDeviceManagerImpl::setDevice(const char* deviceId, const char* sourceId, const char* deviceName) {
    return _call([&](tyx::IVideoDeviceManager* m) {
        // Null ids are logged as empty strings so the stream never receives a null char pointer.
        MTG_INFO("deviceID=" << (deviceId ? deviceId : "") << ",sourceID=" << (sourceId ? sourceId : ""));
        if (!sourceId) {
            // Released from its source: the camera manager keeps no binding to undo.
            if (m_handler) m_handler->onVideoDeviceSelect(deviceId, nullptr, deviceName);
            return 0;
        }
        int r = m->setDevice(deviceId, sourceId);
        if (r != 0) {
            MTG_ERROR("result=" << r);
            return r;
        }
        if (m_handler) m_handler->onVideoDeviceSelect(deviceId, sourceId, deviceName);
        return 0;
    });
}

int32_t CMtgVideoDeviceManagerImpl::getDevice(char* deviceId, const char* sourceId) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->getDevice(deviceId, sourceId); });
}

// The profile is cast by value, so each MtgVideoProfileType becomes the tyx value with the same
// number.
int32_t CMtgVideoDeviceManagerImpl::startPreview(const char* deviceId, MtgVideoProfileType profile) {
    return _call([&](tyx::IVideoDeviceManager* m) {
        return m->startPreview(deviceId, static_cast<tyx::TyxVideoProfileType>(profile));
    });
}

int32_t CMtgVideoDeviceManagerImpl::stopPreview(const char* deviceId) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->stopPreview(deviceId); });
}

// The view is an opaque handle passed through untouched; the mode is cast by number like the
// profile in startPreview.
int32_t CMtgVideoDeviceManagerImpl::addOrUpdatePreviewCanvas(void* view, const char* deviceId,
                                                             MtgVideoRenderMode mode, const char* bkColor) {
    return _call([&](tyx::IVideoDeviceManager* m) {
        return m->addOrUpdatePreviewCanvas(view, deviceId, static_cast<tyx::TyxVideoRenderMode>(mode), bkColor);
    });
}

int32_t CMtgVideoDeviceManagerImpl::removePreviewCanvas(void* view) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->removePreviewCanvas(view); });
}

int32_t CMtgVideoDeviceManagerImpl::switchDevice(const char* deviceId) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->switchDevice(deviceId); });
}

// Fills position for the given source; the pointer goes to the core unchecked.
int32_t CMtgVideoDeviceManagerImpl::getDevicePosition(MtgVideoDevicePosition* position, const char* sourceId) {
    return _call([&](tyx::IVideoDeviceManager* m) { return m->getDevicePosition(position, sourceId); });
}

}  // namespace mtg
