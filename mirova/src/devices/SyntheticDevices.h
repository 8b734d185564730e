// The process's devices: synthetic cameras with a test pattern, microphones with a tone and measuring
// speakers, and beside them the machine's real ones (V4L2 cameras, PulseAudio microphones and speakers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/Internal.h"
#include "ovrtc/MirovaTransport.h"

namespace ovrtc::detail {

enum class DeviceKind { Camera, Microphone, Speaker };

struct DeviceEvent {
    std::string id;
    DeviceKind kind;
    bool added;
};

// A device that produces frames on its own thread for as long as it has consumers.
template <class FramePtr>
class ProducerDevice {
public:
    ProducerDevice(std::string id, std::string name) : m_id(std::move(id)), m_name(std::move(name)) {}
    virtual ~ProducerDevice();
    const std::string& id() const { return m_id; }
    const std::string& name() const { return m_name; }
    // Adds a consumer wanting frames of that size and rate (audio devices ignore them). Returns its token.
    uint64_t addConsumer(int width, int height, int fps, std::function<void(const FramePtr&)> fn);
    // No call of that consumer follows the return (except from inside its own call).
    void removeConsumer(uint64_t token);
    // Stops the thread and closes every consumer (device unplugged).
    void shutdown();
    uint64_t produced() const { return m_produced.load(); }
    // A device of the machine (listed before the synthetic ones).
    virtual bool isReal() const { return false; }

protected:
    struct Consumer {
        uint64_t token;
        int width, height, fps;
        std::function<void(const FramePtr&)> fn;
        CallGate gate;
    };
    // One period's work: produce and hand frames to the consumers. Returns the period in microseconds.
    virtual int64_t tick(const std::vector<std::shared_ptr<Consumer>>& consumers) = 0;
    // Called on the device thread when the last consumer has gone (a real device closes itself here).
    virtual void idle() {}
    std::atomic<uint64_t> m_produced{0};

private:
    void run();
    std::string m_id, m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<Consumer>> m_consumers;
    uint64_t m_nextToken = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// What the engine sees of a camera, a microphone and a speaker.
class Camera : public ProducerDevice<VideoFramePtr> {
public:
    using ProducerDevice::ProducerDevice;
};

class Microphone : public ProducerDevice<AudioFramePtr> {
public:
    using ProducerDevice::ProducerDevice;
    std::atomic<unsigned> volume{255};  // 0..255, applied to the samples
};

class Speaker {
public:
    Speaker(std::string id, std::string name) : m_id(std::move(id)), m_name(std::move(name)) {}
    virtual ~Speaker() = default;
    const std::string& id() const { return m_id; }
    const std::string& name() const { return m_name; }
    virtual bool isReal() const { return false; }
    // Plays a block; never blocks for long (called on the engine's render and capture threads).
    virtual void play(const AudioFrame& frame) = 0;
    std::atomic<unsigned> volume{255};

private:
    std::string m_id, m_name;
};

class SyntheticCamera final : public Camera {
public:
    using Camera::Camera;
    ~SyntheticCamera() override { shutdown(); }
    // A size and rate that replace what the consumers ask for (0: theirs).
    void setFormat(int width, int height, int fps);
    // The number of the next frame.
    void setNextFrameNumber(uint32_t n) { m_nextNumber.store(int64_t(n)); }

private:
    int64_t tick(const std::vector<std::shared_ptr<Consumer>>& consumers) override;
    uint32_t m_frameNumber = 0;
    std::atomic<uint64_t> m_format{0};
    std::atomic<int64_t> m_nextNumber{-1};  // -1: go on counting  // width, height and rate packed in 24, 24 and 16 bits
};

class SyntheticMicrophone final : public Microphone {
public:
    using Microphone::Microphone;
    ~SyntheticMicrophone() override { shutdown(); }
    std::atomic<int> amplitude{8000};
    std::atomic<int> frequency{440};  // Hz; 0: a constant level of the amplitude

private:
    int64_t tick(const std::vector<std::shared_ptr<Consumer>>& consumers) override;
    double m_phase = 0;
};

class SyntheticSpeaker final : public Speaker {
public:
    using Speaker::Speaker;
    void play(const AudioFrame& frame) override;
    void measure(uint64_t& samples, int16_t& peak);
    void resetMeasure();

private:
    std::mutex m_mutex;
    uint64_t m_samples = 0;
    int16_t m_peak = 0;
};

// The machine's devices of one kind of source (V4L2, PulseAudio): publishes them into the hub.
class RealDeviceProvider {
public:
    virtual ~RealDeviceProvider() = default;
    // Brings the hub's list up to date (a list is asked for, or the hub was reset).
    virtual void refresh() = 0;
};

class DeviceHub {
public:
    static DeviceHub& instance();

    std::vector<std::shared_ptr<Camera>> cameras();
    std::vector<std::shared_ptr<Microphone>> microphones();
    std::vector<std::shared_ptr<Speaker>> speakers();
    std::shared_ptr<Camera> camera(const std::string& id);
    std::shared_ptr<Microphone> microphone(const std::string& id);
    std::shared_ptr<Speaker> speaker(const std::string& id);

    std::string addCamera(const char* name);
    std::string addMicrophone(const char* name);
    std::string addSpeaker(const char* name);
    // A real device found by a provider (reported as added). false when the id is taken.
    bool publish(std::shared_ptr<Camera> camera);
    bool publish(std::shared_ptr<Microphone> mic);
    bool publish(std::shared_ptr<Speaker> speaker);
    bool remove(const std::string& id);
    void reset();
    // Asks the real-device providers to update the lists (before a list goes to a caller).
    void refresh();

    std::atomic<bool> loudspeaker{false};
    CallbackList<DeviceEvent>& listeners() { return m_listeners; }

private:
    DeviceHub();
    void createDefaults();
    void startRealDevices();
    bool takenId(const std::string& id);  // under m_mutex
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Camera>> m_cameras;
    std::vector<std::shared_ptr<Microphone>> m_mics;
    std::vector<std::shared_ptr<Speaker>> m_speakers;
    int m_camCount = 0, m_micCount = 0, m_spkCount = 0;
    CallbackList<DeviceEvent> m_listeners;
    std::vector<std::unique_ptr<RealDeviceProvider>> m_providers;  // set once, before any use
};

// Providers of the machine's devices (none when the environment variable OVRTC_REAL_DEVICES is 0).
std::unique_ptr<RealDeviceProvider> makeV4l2Provider(DeviceHub& hub);
std::unique_ptr<RealDeviceProvider> makePulseProvider(DeviceHub& hub);

}  // namespace ovrtc::detail
