// Fakes of the media engine's device managers and capturer, and a recording engine event handler.
#pragma once

#include "TyxTestHandlers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ovrtc/Mirova.h"
#include "rtutil/RtThread.h"
#include "tyx/ITyxEngine.h"

namespace tyxtest {

// Holds its own copy of the id and name pairs; getCount truncates the size to uint16_t.
class FakeCollection : public ovrtc::IRTCDeviceCollection {
public:
    explicit FakeCollection(std::vector<std::pair<std::string, std::string>> devices) : m_devices(std::move(devices)) {}
    uint16_t getCount() const override { return static_cast<uint16_t>(m_devices.size()); }
    int getDevice(uint16_t index, char* id, char* name) const override {
        // An index past the end answers kRtcErrIndexOutOfRange; otherwise each buffer receives up
        // to 256 bytes, so both buffers must hold 256.
        if (index >= m_devices.size()) return ovrtc::kRtcErrIndexOutOfRange;
        std::snprintf(id, 256, "%s", m_devices[index].first.c_str());
        std::snprintf(name, 256, "%s", m_devices[index].second.c_str());
        return 0;
    }
    // Deletes itself, so each instance must come from new, as the enumerate methods do.
    void release() override { delete this; }

private:
    std::vector<std::pair<std::string, std::string>> m_devices;
};

using DeviceList = std::vector<std::pair<std::string, std::string>>;

class FakeAudioDevices : public ovrtc::IAudioDeviceManager {
public:
    FakeAudioDevices() = default;
    ~FakeAudioDevices() override = default;

    ovrtc::IRTCDeviceCollection* enumerateRecordDevices() override {
        touch();
        // failEnumerate makes both enumerations return null.
        return failEnumerate ? nullptr : new FakeCollection(mics);
    }
    ovrtc::IRTCDeviceCollection* enumeratePlayoutDevices() override {
        touch();
        return failEnumerate ? nullptr : new FakeCollection(speakers);
    }
    int setRecordDevice(const char* id) override {
        touch();
        // A -508 result still stores the microphone, while setPlayoutDevice stores a speaker only
        // on 0; the audio tests rely on this difference.
        if (selectRecordResult == 0 || selectRecordResult == -508) selectedMic = id;
        return selectRecordResult;
    }
    int setPlayoutDevice(const char* id) override {
        touch();
        if (selectPlayoutResult == 0) selectedSpeaker = id;
        return selectPlayoutResult;
    }
    int getRecordDevice(char* id) override {
        std::snprintf(id, 256, "%s", selectedMic.c_str());
        return 0;
    }
    int getPlayoutDevice(char* id) override {
        std::snprintf(id, 256, "%s", selectedSpeaker.c_str());
        return 0;
    }
    // Every request is appended to recordSets, but recordRaw changes only when volumeResult is 0,
    // so a refused set leaves the old raw value.
    int setRecordDeviceVolume(unsigned v) override {
        touch();
        recordSets.push_back(v);
        if (volumeResult == 0) recordRaw = v;
        return volumeResult;
    }
    // The getters do not call touch, so lastThread reflects only enumerations and setters.
    int getRecordDeviceVolume(unsigned* v) override {
        *v = recordRaw;
        return 0;
    }
    int setPlayoutDeviceVolume(unsigned v) override {
        touch();
        playoutSets.push_back(v);
        if (volumeResult == 0) playoutRaw = v;
        return volumeResult;
    }
    int getPlayoutDeviceVolume(unsigned* v) override {
        *v = playoutRaw;
        return 0;
    }
    int setLoudspeakerStatus(bool on) override {
        loudspeaker = on;
        return 0;
    }
    int getLoudspeakerStatus(bool* on) override {
        *on = loudspeaker;
        return 0;
    }

    // Records the calling thread so the tests can check that calls arrive on the engine thread.
    void touch() { lastThread = std::this_thread::get_id(); }

    // Two microphones and two speakers; the manager's constructor selects the first of each.
    DeviceList mics{{"mic-1", "Mic One"}, {"mic-2", "Mic Two"}};
    DeviceList speakers{{"spk-1", "Speaker One"}, {"spk-2", "Speaker Two"}};
    std::string selectedMic;
    std::string selectedSpeaker;
    unsigned recordRaw = 0;
    unsigned playoutRaw = 0;
    std::vector<unsigned> recordSets;
    std::vector<unsigned> playoutSets;
    int selectRecordResult = 0;
    int selectPlayoutResult = 0;
    // Shared by the record and playout volume setters.
    int volumeResult = 0;
    bool failEnumerate = false;
    bool loudspeaker = false;
    std::thread::id lastThread;
};

class FakeVideoDevices : public ovrtc::IVideoDeviceManager {
public:
    ~FakeVideoDevices() override = default;
    ovrtc::IRTCDeviceCollection* enumerateVideoDevices() override { return new FakeCollection(cameras); }
    // A bindResult of 0 stores the binding; any other value leaves bindings untouched and is
    // returned.
    int setDevice(const char* deviceId, const char* sourceId) override {
        if (bindResult == 0) bindings[sourceId] = deviceId;
        return bindResult;
    }
    int getDevice(char* deviceId, const char* sourceId) override {
        auto it = bindings.find(sourceId);
        // An unbound source answers kRtcErrSourceNotFound.
        if (it == bindings.end()) return ovrtc::kRtcErrSourceNotFound;
        std::snprintf(deviceId, 256, "%s", it->second.c_str());
        return 0;
    }
    int setExternalCapturer(ovrtc::IRTCCapturer* capturer, const char* sourceId) override {
        if (bindResult == 0) externals[sourceId] = capturer;
        return bindResult;
    }
    int startPreview(const char* deviceId, ovrtc::IRTCRender* render, ovrtc::RTCVideoProfileType profile) override {
        // Every profile is recorded, even for refused starts. startResults is consumed from the
        // front, and a nonzero entry is returned without registering the preview; an empty queue
        // means success.
        profiles.push_back(profile);
        if (!startResults.empty()) {
            int r = startResults.front();
            startResults.erase(startResults.begin());
            if (r != 0) return r;
        }
        std::lock_guard<std::mutex> g(mutex);
        previews[deviceId] = render;
        return 0;
    }
    int stopPreview(const char* deviceId) override {
        // Takes the same mutex as deliver, so once this returns no delivery can reach the removed
        // render; stopResult is returned after the removal in every case.
        std::lock_guard<std::mutex> g(mutex);
        stops.push_back(deviceId);
        previews.erase(deviceId);
        return stopResult;
    }
    // Delivers one frame of the given size to the camera's preview render, as a render thread would.
    // Like the engine, it never calls a sink once stopPreview returned (the lock is held while it calls).
    bool deliver(const std::string& deviceId, uint32_t w, uint32_t h, uint32_t rotation = 0, uint64_t ts = 1) {
        std::lock_guard<std::mutex> g(mutex);
        auto it = previews.find(deviceId);
        if (it == previews.end()) return false;
        ovrtc::IRTCRender* render = it->second;
        // The offsets and strides assume even sizes: for 4 x 2, U starts at 8 and V at 10, each
        // with stride 2.
        std::vector<uint8_t> frame(w * h * 3 / 2 + 1, 0x42);
        ovrtc::RTCMediaFormat f{};
        f.mediaType = ovrtc::kMediaTypeVideo;
        f.width = w;
        f.height = h;
        f.count = 4;
        f.offset[1] = w * h;
        f.offset[2] = w * h + w * h / 4;
        f.stride[0] = w;
        f.stride[1] = w / 2;
        f.stride[2] = w / 2;
        f.rotation = rotation;
        f.timestamp = ts;
        render->getSink()->onRenderData(frame.data(), static_cast<int>(w * h * 3 / 2), f);
        return true;
    }

    DeviceList cameras{{"cam-1", "Camera One"}, {"cam-2", "Camera Two"}};
    std::map<std::string, std::string> bindings;
    std::map<std::string, ovrtc::IRTCCapturer*> externals;
    std::mutex mutex;
    std::map<std::string, ovrtc::IRTCRender*> previews;
    std::vector<int> profiles;
    std::vector<int> startResults;
    std::vector<std::string> stops;
    int bindResult = 0;
    int stopResult = 0;
};

class FakeCapturer : public ovrtc::IRTCCapturer {
public:
    ~FakeCapturer() override = default;
    int SetExternalFormat(int w, int h, int rate) override {
        // Records every request and returns formatResult.
        formats.push_back({w, h, rate});
        return formatResult;
    }
    int PutVideoData(const void* data, int length, const ovrtc::RTCMediaFormat& format) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // Copies length bytes from data.
        frames.emplace_back(p, p + length);
        frameFormats.push_back(format);
        return pushResult;
    }
    struct Fmt {
        int w, h, rate;
    };
    std::vector<Fmt> formats;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<ovrtc::RTCMediaFormat> frameFormats;
    int formatResult = 0;
    int pushResult = 0;
};

// Records the volume indications and the thread they arrived on; other events are ignored.
class RecordingHandler : public tyxtest::NullEngineHandler {
public:
    // Locked because indications arrive on the engine thread while the tests read them from their
    // own thread.
    void onRecordVolumeIndication(unsigned volume) override {
        std::lock_guard<std::mutex> g(mutex);
        volumes.push_back(volume);
        threads.push_back(std::this_thread::get_id());
    }

    size_t count() {
        std::lock_guard<std::mutex> g(mutex);
        return volumes.size();
    }
    std::mutex mutex;
    std::vector<unsigned> volumes;
    std::vector<std::thread::id> threads;
};

// Thread id of an ovrtc thread, read on it.
inline std::thread::id threadIdOf(CRtThread* thread) {
    std::thread::id id;
    // Runs synchronously on the given thread and returns its std::thread id.
    RtRunOnThreadSyn(thread, [&] { id = std::this_thread::get_id(); });
    return id;
}

// Waits up to ms for pred.
template <class P>
bool waitFor(P pred, int ms = 3000) {
    // Makes ms / 5 checks, 5 ms apart, then one last check: the default 3000 gives 600 polls and a
    // final try.
    for (int i = 0; i < ms / 5; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace tyxtest
