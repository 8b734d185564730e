#include "SyntheticDevices.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>

#include "ovrtc/MirovaTesting.h"

namespace ovrtc::detail {

using Clock = std::chrono::steady_clock;

static uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// ----- producer devices -----

template <class FramePtr>
ProducerDevice<FramePtr>::~ProducerDevice() {
    // A std::thread that is still joinable when destroyed calls std::terminate, so one not already
    // taken by shutdown() is detached here.
    if (m_thread.joinable()) m_thread.detach();
}

template <class FramePtr>
uint64_t ProducerDevice<FramePtr>::addConsumer(int width, int height, int fps,
                                               std::function<void(const FramePtr&)> fn) {
    auto c = std::make_shared<Consumer>();
    c->width = width;
    c->height = height;
    c->fps = fps;
    c->fn = std::move(fn);
    std::lock_guard<std::mutex> lock(m_mutex);
    // After shutdown() no thread will run again, so the consumer is refused and 0 is returned
    // instead of a token.
    if (m_stop) return 0;
    c->token = ++m_nextToken;
    m_consumers.push_back(c);
    // The thread starts on the first consumer only; the notify below wakes a run loop that is
    // waiting for consumers.
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_cv.notify_all();
    return c->token;
}

template <class FramePtr>
void ProducerDevice<FramePtr>::removeConsumer(uint64_t token) {
    std::shared_ptr<Consumer> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_consumers.begin(); it != m_consumers.end(); ++it) {
            if ((*it)->token == token) {
                found = *it;
                // Later ticks no longer see this consumer, but a tick that already copied the list
                // may still hold it; its calls go through the gate closed below.
                m_consumers.erase(it);
                break;
            }
        }
    }
    if (found) found->gate.close();
}

template <class FramePtr>
void ProducerDevice<FramePtr>::shutdown() {
    std::vector<std::shared_ptr<Consumer>> all;
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // The list and the thread are moved out under the lock, so the gates are closed and the
        // thread joined without holding m_mutex.
        all.swap(m_consumers);
        t = std::move(m_thread);
        m_cv.notify_all();
    }
    for (auto& c : all) c->gate.close();
    if (t.joinable()) {
        // join() on the calling thread's own std::thread throws, which happens when shutdown() is
        // reached from inside a consumer callback, so that case detaches.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

template <class FramePtr>
void ProducerDevice<FramePtr>::run() {
    // Named for what it does: otherwise it carries the name of whichever thread first asked for frames, and
    // a camera's capture and encoding would be counted as that thread's work.
    pthread_setname_np(pthread_self(), std::is_same_v<FramePtr, VideoFramePtr> ? "mirova-camera" : "mirova-mic");
    auto next = Clock::now();
    for (;;) {
        std::vector<std::shared_ptr<Consumer>> copy;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // idle() runs with the lock released, once each time the list is seen empty, and the
            // wait below then sleeps until a consumer arrives or stop is set.
            if (m_consumers.empty() && !m_stop) {
                lock.unlock();
                idle();
                lock.lock();
            }
            m_cv.wait(lock, [&] { return m_stop || !m_consumers.empty(); });
            if (m_stop) return;
            // More than 100 ms behind schedule, the deadline restarts from now rather than firing
            // the missed ticks back to back; a 30 fps camera stalled 500 ms would otherwise send
            // about 15 frames at once.
            if (Clock::now() > next + std::chrono::milliseconds(100)) next = Clock::now();
            copy = m_consumers;
        }
        // tick() runs on the copy with the lock released, so consumers can be added or removed
        // from inside their callbacks.
        int64_t periodUs = tick(copy);
        // The deadline advances from the previous one, not from now, so time spent in tick() does
        // not add up as drift.
        next += std::chrono::microseconds(periodUs);
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only stop ends the wait early; the notify from addConsumer wakes it, but the predicate
        // sends it back to sleep until the deadline.
        m_cv.wait_until(lock, next, [&] { return m_stop; });
        if (m_stop) return;
    }
}

// Explicit instantiations for both frame types, since the member definitions live only in this
// file.
template class ProducerDevice<VideoFramePtr>;
template class ProducerDevice<AudioFramePtr>;

void SyntheticCamera::setFormat(int width, int height, int fps) {
    if (width <= 0 || height <= 0 || fps <= 0) {
        // 0 means no forced format; tick() then follows each consumer's own size and the highest
        // fps asked for.
        m_format.store(0);
        return;
    }
    // Width takes bits 40 to 63, height bits 16 to 39 and fps bits 0 to 15, so one atomic store
    // gives tick() a consistent triple; 1280x720 at 30 is (1280<<40)|(720<<16)|30.
    m_format.store((uint64_t(std::min(width, 0xFFFFFF)) << 40) | (uint64_t(std::min(height, 0xFFFFFF)) << 16) |
                   uint64_t(std::min(fps, 0xFFFF)));
}

int64_t SyntheticCamera::tick(const std::vector<std::shared_ptr<Consumer>>& consumers) {
    const uint64_t forced = m_format.load();
    const int forcedW = int(forced >> 40), forcedH = int((forced >> 16) & 0xFFFFFF), forcedFps = int(forced & 0xFFFF);
    int fps = 1;
    // fps starts at 1 so that a consumer asking for 0 does not divide the period below by zero.
    for (auto& c : consumers) fps = std::max(fps, c->fps);
    if (forced) fps = forcedFps;
    // A frame number left in m_nextNumber is used once and reset to -1; otherwise numbering
    // continues from the last tick.
    if (const int64_t next = m_nextNumber.exchange(-1); next >= 0) m_frameNumber = static_cast<uint32_t>(next);
    uint32_t n = m_frameNumber++;
    uint64_t ts = nowNs();
    // Consumers asking for the same size share one frame, and every frame of a tick carries the
    // same number and timestamp.
    std::map<std::pair<int, int>, VideoFramePtr> made;
    for (auto& c : consumers) {
        const int w = forced ? forcedW : c->width, h = forced ? forcedH : c->height;
        auto key = std::make_pair(w, h);
        auto it = made.find(key);
        if (it == made.end()) {
            auto f = std::make_shared<VideoFrame>();
            f->width = w;
            f->height = h;
            f->timestampNs = ts;
            f->frameNumber = n;
            f->data.resize(VideoFrame::bufferSize(w, h));
            testctl::drawTestPattern(f->data.data(), w, h, n);
            it = made.emplace(key, std::move(f)).first;
        }
        const VideoFramePtr& frame = it->second;
        c->gate.call([&] { c->fn(frame); });
    }
    m_produced.fetch_add(1);
    // The period in microseconds: 30 fps gives 33333.
    return 1000000 / fps;
}

int64_t SyntheticMicrophone::tick(const std::vector<std::shared_ptr<Consumer>>& consumers) {
    // 960 samples at 48000 Hz are 20 ms, matching the 20000 µs period returned below.
    constexpr int kRate = 48000, kSamples = 960;  // 20 ms
    auto f = std::make_shared<AudioFrame>();
    f->sampleRate = kRate;
    f->channels = 1;
    f->timestampNs = nowNs();
    f->pcm.resize(kSamples);
    // Amplitude is scaled by volume out of 255; amplitude 10000 at volume 128 gives about 5020.
    double amp = double(amplitude.load()) * volume.load() / 255.0;
    int peak = 0;
    const int hz = frequency.load();
    // Phase advance per sample; 1000 Hz gives 2π·1000/48000, about 0.131 rad.
    const double step = 2 * M_PI * hz / kRate;
    for (int i = 0; i < kSamples; ++i) {
        // A frequency of 0 gives a constant level of amp rather than a tone.
        int v = static_cast<int>(std::lround(hz == 0 ? amp : amp * std::sin(m_phase)));
        v = std::clamp(v, -32767, 32767);
        f->pcm[i] = static_cast<int16_t>(v);
        peak = std::max(peak, std::abs(v));
        m_phase += step;
        // m_phase carries over between ticks, so the sine runs on without a jump at frame edges.
        if (m_phase > 2 * M_PI) m_phase -= 2 * M_PI;
    }
    f->peak = static_cast<int16_t>(peak);
    AudioFramePtr frame = f;
    for (auto& c : consumers) c->gate.call([&] { c->fn(frame); });
    m_produced.fetch_add(1);
    return 20000;
}

void SyntheticSpeaker::play(const AudioFrame& frame) {
    unsigned vol = volume.load();
    // Nothing is played; the speaker counts samples and keeps the highest peak scaled by its
    // volume, so peak 1000 at volume 128 records 501.
    int peak = frame.peak * static_cast<int>(vol) / 255;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples += frame.pcm.size();
    if (peak > m_peak) m_peak = static_cast<int16_t>(peak);
}

void SyntheticSpeaker::measure(uint64_t& samples, int16_t& peak) {
    std::lock_guard<std::mutex> lock(m_mutex);
    samples = m_samples;
    peak = m_peak;
}

void SyntheticSpeaker::resetMeasure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples = 0;
    m_peak = 0;
}

// ----- hub -----

DeviceHub& DeviceHub::instance() {
    static DeviceHub* hub = new DeviceHub();  // lives for the whole process
    return *hub;
}

DeviceHub::DeviceHub() {
    createDefaults();
    // Synthetic defaults are created before the real-device providers are added.
    startRealDevices();
}

void DeviceHub::startRealDevices() {
    const char* env = std::getenv("OVRTC_REAL_DEVICES");
    // Only the exact value "0" turns real devices off; unset or any other value leaves them on.
    if (env && std::strcmp(env, "0") == 0) {
        OVRTC_LOG(kRtcLogInfo, "real devices off (OVRTC_REAL_DEVICES=0): only synthetic devices offered");
        return;
    }
    m_providers.push_back(makeV4l2Provider(*this));
    m_providers.push_back(makePulseProvider(*this));
}

void DeviceHub::refresh() {
    for (auto& p : m_providers) p->refresh();
}

void DeviceHub::createDefaults() {
    int cameras = 1;
    if (const char* env = std::getenv("OVRTC_SYNTHETIC_CAMERAS")) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        // The whole string must be a number from 0 to 16, so "3x" is rejected and 0 leaves no
        // synthetic camera; one microphone and one speaker are always made.
        if (end != env && *end == '\0' && v >= 0 && v <= 16) cameras = static_cast<int>(v);
        else OVRTC_LOG(kRtcLogWarning, "OVRTC_SYNTHETIC_CAMERAS ignored, not a number 0..16: " << env);
    }
    for (int i = 0; i < cameras; ++i) addCamera(nullptr);
    addMicrophone(nullptr);
    addSpeaker(nullptr);
}

template <class T>
static std::shared_ptr<T> findIn(std::vector<std::shared_ptr<T>>& v, const std::string& id) {
    for (auto& d : v)
        if (d->id() == id) return d;
    return nullptr;
}

// The machine's devices first (the first one present is the default), then the synthetic ones.
template <class T>
static std::vector<std::shared_ptr<T>> realFirst(std::vector<std::shared_ptr<T>> v) {
    // stable_partition keeps the order within each group; v is a copy, so the hub's own list keeps
    // insertion order.
    std::stable_partition(v.begin(), v.end(), [](const std::shared_ptr<T>& d) { return d->isReal(); });
    return v;
}

std::vector<std::shared_ptr<Camera>> DeviceHub::cameras() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return realFirst(m_cameras);
}
std::vector<std::shared_ptr<Microphone>> DeviceHub::microphones() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return realFirst(m_mics);
}
std::vector<std::shared_ptr<Speaker>> DeviceHub::speakers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return realFirst(m_speakers);
}
std::shared_ptr<Camera> DeviceHub::camera(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return findIn(m_cameras, id);
}
std::shared_ptr<Microphone> DeviceHub::microphone(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return findIn(m_mics, id);
}
std::shared_ptr<Speaker> DeviceHub::speaker(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return findIn(m_speakers, id);
}

std::string DeviceHub::addCamera(const char* name) {
    std::string id, n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter only grows until reset(), so a removed device's id is not handed out again;
        // k = 0 gives id "synthetic-camera-0" and name "Synthetic Camera 1".
        int k = m_camCount++;
        id = "synthetic-camera-" + std::to_string(k);
        n = name ? name : "Synthetic Camera " + std::to_string(k + 1);
        m_cameras.push_back(std::make_shared<SyntheticCamera>(id, n));
    }
    // Listeners are told after the lock is released.
    m_listeners.emit(DeviceEvent{id, DeviceKind::Camera, true});
    return id;
}

std::string DeviceHub::addMicrophone(const char* name) {
    std::string id, n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int k = m_micCount++;
        id = "synthetic-mic-" + std::to_string(k);
        n = name ? name : "Synthetic Microphone " + std::to_string(k + 1);
        m_mics.push_back(std::make_shared<SyntheticMicrophone>(id, n));
    }
    m_listeners.emit(DeviceEvent{id, DeviceKind::Microphone, true});
    return id;
}

std::string DeviceHub::addSpeaker(const char* name) {
    std::string id, n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int k = m_spkCount++;
        id = "synthetic-speaker-" + std::to_string(k);
        n = name ? name : "Synthetic Speaker " + std::to_string(k + 1);
        m_speakers.push_back(std::make_shared<SyntheticSpeaker>(id, n));
    }
    m_listeners.emit(DeviceEvent{id, DeviceKind::Speaker, true});
    return id;
}

bool DeviceHub::takenId(const std::string& id) {
    // The caller holds m_mutex; the search covers all three kinds, so an id is unique across the
    // whole hub.
    return findIn(m_cameras, id) || findIn(m_mics, id) || findIn(m_speakers, id);
}

bool DeviceHub::publish(std::shared_ptr<Camera> camera) {
    std::string id = camera->id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A duplicate id returns false with no event and the device is not kept.
        if (takenId(id)) return false;
        m_cameras.push_back(std::move(camera));
    }
    m_listeners.emit(DeviceEvent{id, DeviceKind::Camera, true});
    return true;
}

bool DeviceHub::publish(std::shared_ptr<Microphone> mic) {
    std::string id = mic->id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (takenId(id)) return false;
        m_mics.push_back(std::move(mic));
    }
    m_listeners.emit(DeviceEvent{id, DeviceKind::Microphone, true});
    return true;
}

bool DeviceHub::publish(std::shared_ptr<Speaker> speaker) {
    std::string id = speaker->id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (takenId(id)) return false;
        m_speakers.push_back(std::move(speaker));
    }
    m_listeners.emit(DeviceEvent{id, DeviceKind::Speaker, true});
    return true;
}

bool DeviceHub::remove(const std::string& id) {
    std::shared_ptr<Camera> cam;
    std::shared_ptr<Microphone> mic;
    std::shared_ptr<Speaker> spk;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto take = [&](auto& v, auto& out) {
            for (auto it = v.begin(); it != v.end(); ++it)
                if ((*it)->id() == id) {
                    out = *it;
                    v.erase(it);
                    return;
                }
        };
        // Each list is searched, so one call removes a device of any kind.
        take(m_cameras, cam);
        take(m_mics, mic);
        take(m_speakers, spk);
    }
    // Cameras and microphones have producer threads to stop; this runs after the lock is released,
    // and speakers need no shutdown.
    if (cam) cam->shutdown();
    if (mic) mic->shutdown();
    if (!cam && !mic && !spk) return false;
    DeviceKind kind = cam ? DeviceKind::Camera : mic ? DeviceKind::Microphone : DeviceKind::Speaker;
    m_listeners.emit(DeviceEvent{id, kind, false});
    return true;
}

void DeviceHub::reset() {
    std::vector<std::string> ids;
    // Ids are gathered through the public listings, each taking the lock in turn, and removed one
    // at a time so each removal emits its own event.
    for (auto& c : cameras()) ids.push_back(c->id());
    for (auto& m : microphones()) ids.push_back(m->id());
    for (auto& s : speakers()) ids.push_back(s->id());
    for (auto& id : ids) remove(id);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counters go back to zero so the new defaults get the same ids as at startup.
        m_camCount = m_micCount = m_spkCount = 0;
    }
    loudspeaker.store(false);
    createDefaults();
    refresh();  // the machine's devices come back
}

}  // namespace ovrtc::detail

// ----- test pattern and test controls -----

namespace ovrtc::testctl {
namespace {

// 3 x 5 digit glyphs, one row per 3 bits (bit 2 = left).
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int kCodeCells = 34;  // start marker (white, black) and 32 bits, most significant first

// Works on the luma plane only, one byte per pixel with rows width bytes apart; the rectangle is
// clipped to the image, and nothing is drawn when the clipped part is empty.
void fillRect(uint8_t* y, int width, int height, int x0, int y0, int w, int h, uint8_t v) {
    int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    if (x1 <= x0) return;
    for (int r = y0; r < y1; ++r) std::memset(y + size_t(r) * width + x0, v, size_t(x1 - x0));
}

// Shared by the drawer and the reader so both agree where the bar code is; height 480 gives a band
// 20 rows tall, never less than 2.
int codeBandHeight(int height) { return std::max(2, height / 24); }

}  // namespace

// Writes an I420 image: a width×height luma plane followed by two chroma planes of
// ceil(width/2)×ceil(height/2) each, all of which the buffer must hold.
void drawTestPattern(uint8_t* i420, int width, int height, uint32_t n) {
    if (!i420 || width <= 0 || height <= 0) return;
    uint8_t* y = i420;
    // Moving diagonal ramp: each row is a window into one precomputed line.
    uint8_t line[8192 + 512];
    int lineLen = std::min<int>(sizeof(line), width + 256);
    // Values run from 16 to 235 and repeat every 256 positions, so a window starting at any shift
    // below 256 still shows the ramp.
    for (int k = 0; k < lineLen; ++k) line[k] = static_cast<uint8_t>(16 + (k & 255) * 219 / 255);
    for (int r = 0; r < height; ++r) {
        // Each row starts one step further in, and the whole ramp moves 4 positions per frame.
        int shift = static_cast<int>((uint32_t(r) + n * 4u) & 255u);
        std::memcpy(y + size_t(r) * width, line + shift, size_t(std::min(width, lineLen - shift)));
    }
    // A box sliding from left to right.
    int box = std::max(2, height / 6);
    int span = std::max(1, width - box);
    // The box moves width/60 pixels per frame and wraps at width minus its size; at 640×480 it is
    // 80 pixels and steps 10 pixels across a span of 560.
    int bx = static_cast<int>((uint64_t(n) * std::max(1, width / 60)) % span);
    fillRect(y, width, height, bx, height / 2 - box / 2, box, box, 235);
    // Bar code of the frame number in the top band.
    int band = codeBandHeight(height);
    // Cells are whole pixels; at width 640 each is 18 pixels wide, and an image narrower than 34
    // pixels gets no bar code.
    int cell = width / kCodeCells;
    if (cell >= 1) {
        fillRect(y, width, height, 0, 0, width, band, 16);
        for (int c = 0; c < kCodeCells; ++c) {
            // Cell 0 is white and cell 1 black as the start marker; cell c then holds bit 31-(c-2)
            // of n.
            bool on = c == 0 ? true : c == 1 ? false : ((n >> (31 - (c - 2))) & 1u) != 0;
            if (on) fillRect(y, width, height, c * cell, 0, cell, band, 235);
        }
    }
    // The frame number in digits below it, on a dark plate.
    int scale = std::max(1, height / 40);
    char digits[16];
    int len = std::snprintf(digits, sizeof(digits), "%u", n);
    int px = scale * 2, py = band + scale * 2;
    // The dark plate reaches one scale unit beyond the glyphs on each side, with each digit 3
    // units wide plus a 1-unit gap.
    fillRect(y, width, height, px - scale, py - scale, len * 4 * scale + scale, 7 * scale, 16);
    for (int i = 0; i < len; ++i) {
        const uint8_t* g = kDigits[digits[i] - '0'];
        for (int gr = 0; gr < 5; ++gr)
            for (int gc = 0; gc < 3; ++gc)
                if (g[gr] & (4 >> gc))
                    fillRect(y, width, height, px + (i * 4 + gc) * scale, py + gr * scale, scale, scale, 235);
    }
    // Chroma: a tint that drifts with the frame number.
    size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint8_t* u = i420 + size_t(width) * height;
    // U rises and V falls with n modulo 64, so the tint repeats every 64 frames.
    std::memset(u, static_cast<int>(96 + (n % 64)), cw * ch);
    std::memset(u + cw * ch, static_cast<int>(160 - (n % 64)), cw * ch);
}

int64_t readFrameNumber(const uint8_t* y, int width, int height, int strideY) {
    // strideY lets a caller pass rows with padding; -1 means nothing could be read.
    if (!y || width <= 0 || height <= 0 || strideY < width) return -1;
    int cell = width / kCodeCells;
    if (cell < 1) return -1;
    int row = codeBandHeight(height) / 2;
    // Each cell is sampled at its centre on the band's middle row; 128 sits between the black 16
    // and the white 235 that are drawn.
    auto bit = [&](int c) { return y[size_t(row) * strideY + c * cell + cell / 2] > 128; };
    // Without a white cell 0 followed by a black cell 1, the image carries no code.
    if (!bit(0) || bit(1)) return -1;
    uint32_t v = 0;
    for (int c = 2; c < kCodeCells; ++c) v = (v << 1) | (bit(c) ? 1u : 0u);
    return v;
}

std::string addCamera(const char* name) { return detail::DeviceHub::instance().addCamera(name); }
std::string addMicrophone(const char* name) { return detail::DeviceHub::instance().addMicrophone(name); }
std::string addSpeaker(const char* name) { return detail::DeviceHub::instance().addSpeaker(name); }
// A null id removes nothing and returns false.
bool removeDevice(const char* deviceId) { return deviceId && detail::DeviceHub::instance().remove(deviceId); }
void resetDevices() { detail::DeviceHub::instance().reset(); }

void setMicrophoneAmplitude(const char* deviceId, int16_t amplitude) {
    // A null id sets every synthetic microphone; real microphones are skipped by the cast.
    int a = std::clamp<int>(amplitude, 0, 32767);
    for (auto& m : detail::DeviceHub::instance().microphones())
        if (auto* s = dynamic_cast<detail::SyntheticMicrophone*>(m.get()); s && (!deviceId || m->id() == deviceId))
            s->amplitude.store(a);
}

void setMicrophoneFrequency(const char* deviceId, int hz) {
    // 0 gives a constant level rather than a tone.
    int f = std::clamp(hz, 0, 20000);
    for (auto& m : detail::DeviceHub::instance().microphones())
        if (auto* s = dynamic_cast<detail::SyntheticMicrophone*>(m.get()); s && (!deviceId || m->id() == deviceId))
            s->frequency.store(f);
}

SpeakerMeasure speakerMeasure(const char* deviceId) {
    SpeakerMeasure out;
    // A null id, an unknown id or a speaker that is not synthetic leaves the result as
    // default-constructed.
    if (!deviceId) return out;
    auto s = detail::DeviceHub::instance().speaker(deviceId);
    if (auto* syn = dynamic_cast<detail::SyntheticSpeaker*>(s.get())) syn->measure(out.samplesPlayed, out.peak);
    return out;
}

void resetSpeakerMeasure(const char* deviceId) {
    if (!deviceId) return;
    auto s = detail::DeviceHub::instance().speaker(deviceId);
    if (auto* syn = dynamic_cast<detail::SyntheticSpeaker*>(s.get())) syn->resetMeasure();
}

bool setCameraFormat(const char* deviceId, int width, int height, int fps) {
    if (!deviceId) return false;
    auto c = detail::DeviceHub::instance().camera(deviceId);
    auto* syn = dynamic_cast<detail::SyntheticCamera*>(c.get());
    if (!syn) return false;
    // A width, height or fps of zero or below clears the forced format.
    syn->setFormat(width, height, fps);
    return true;
}

bool setCameraFrameNumber(const char* deviceId, uint32_t next) {
    if (!deviceId) return false;
    auto c = detail::DeviceHub::instance().camera(deviceId);
    auto* syn = dynamic_cast<detail::SyntheticCamera*>(c.get());
    if (!syn) return false;
    syn->setNextFrameNumber(next);
    return true;
}

uint64_t cameraFramesProduced(const char* deviceId) {
    if (!deviceId) return 0;
    auto c = detail::DeviceHub::instance().camera(deviceId);
    // Any camera is counted here, real or synthetic; an unknown id gives 0.
    return c ? c->produced() : 0;
}

}  // namespace ovrtc::testctl
