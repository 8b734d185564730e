/*
 * Implements the engine behind IMirova. Public calls check and change room state under m_mutex.
 * Device taps are moved out under that lock, then released and the transport is left only after
 * unlocking. Transport callbacks and device events are posted to the event thread, and those
 * posted with _postRoom are dropped there when m_roomGen has moved on because of a join, leave,
 * failure or disconnect. Video frames and the audio for extra renders go to the render thread
 * through _queueVideo, _queueAudio and onTransportAudio. Remote audio for the speaker is mixed
 * there on a periodic timer. The testctl functions inject fault codes that takeFault consumes at
 * fixed points and read back stored options.
 */
#include "MirovaEngine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../transport/LoopbackTransport.h"
#include "ovrtc/MirovaTesting.h"

namespace ovrtc::detail {

// Every new transport created by joinRoom comes from this factory.
ITransportFactory* currentTransportFactory();

namespace {

// Limit on video frames posted to the render thread and not yet delivered. Frames beyond it are
// dropped and counted in m_droppedVideo.
constexpr int kMaxPendingVideo = 24;
constexpr int kMixPeriodMs = 10;        // remote audio playout period
constexpr int kMixMaxCatchUpMs = 200;   // a longer stall of the playout clock starts it over
constexpr int kMixIdleStopMs = 500;     // the playout timer stops after this long with nothing to play

// Uses the steady clock, so wall-clock changes do not move the playout clock in _onMixTimer.
uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::mutex g_liveMutex;
// Holds engines between start() and shutdown(), so live() can tell a current handle from a stale
// pointer. The set is heap-allocated and never deleted, so it survives static destruction.
std::set<MirovaEngine*>& liveEngines() {
    static auto* s = new std::set<MirovaEngine*>();
    return *s;
}

// An injected fault: where it fires, the code to return, how many uses remain, and the engine it
// is limited to (null means any engine).
struct Fault {
    testctl::FaultPoint point;
    int code;
    int times;
    IMirova* engine;
};
std::mutex g_faultMutex;
std::vector<Fault>& faults() {
    static auto* v = new std::vector<Fault>();
    return *v;
}

// Returns the code of the first matching entry in insertion order, or 0 when none matches. Each
// hit uses up one use, and the entry is removed at zero. For example, code X injected with times 2
// makes the next two calls return X and the third return 0.
int takeFault(testctl::FaultPoint point, IMirova* engine) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    auto& v = faults();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->point == point && (!it->engine || it->engine == engine)) {
            int code = it->code;
            if (--it->times <= 0) v.erase(it);
            return code;
        }
    }
    return 0;
}

bool validProfile(int p) { return p >= kVideoProfileMinimum && p <= kVideoProfileHD1080P; }
bool hasText(const char* s) { return s && *s; }

// Renders still open, closed ones pruned.
void pruneInto(std::vector<RenderCorePtr>& list, std::vector<RenderCorePtr>& out) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const RenderCorePtr& r) { return !r->isOpen(); }),
               list.end());
    out.insert(out.end(), list.begin(), list.end());
}

// A null render clears every extra render for that key. An unknown handle, or one of the wrong
// kind (audio versus video), is refused. Attaching the same render twice keeps a single entry.
int attachExtra(std::vector<RenderCorePtr>& list, IRTCRender* render, bool video) {
    if (!render) {
        list.clear();
        return kRtcOk;
    }
    RenderCorePtr core = renderCoreOf(render);
    if (!core || core->isVideo() != video) return kRtcErrInvalidRender;
    if (std::find(list.begin(), list.end(), core) == list.end()) list.push_back(core);
    return kRtcOk;
}

// A snapshot of (id, name) pairs, owned by the caller until release() deletes it. getDevice copies
// into caller buffers assumed to be 256 bytes, truncating longer texts. The count is cast to
// uint16_t.
class Collection final : public IRTCDeviceCollection {
public:
    std::vector<std::pair<std::string, std::string>> items;
    uint16_t getCount() const override { return static_cast<uint16_t>(items.size()); }
    int getDevice(uint16_t index, char* id, char* name) const override {
        if (index >= items.size()) return kRtcErrIndexOutOfRange;
        if (!id || !name) return kRtcErrInvalidArgument;
        copyText(id, 256, items[index].first);
        copyText(name, 256, items[index].second);
        return kRtcOk;
    }
    void release() override { delete this; }
};

// Ids and names are read once here, so later hub changes do not alter a collection already handed
// out.
template <class List>
IRTCDeviceCollection* collect(const List& devices) {
    auto* c = new Collection();
    for (auto& d : devices) c->items.emplace_back(d->id(), d->name());
    return c;
}

}  // namespace

// A token of 0 means nothing to release, so a moved-from or already released tap can be released
// again. Callers release outside m_mutex: a capturer's remove() waits for a running callback, and
// the frame callbacks themselves take m_mutex.
void Tap::release() {
    if (!token) return;
    if (camera) camera->removeConsumer(token);
    if (mic) mic->removeConsumer(token);
    if (capturer) capturer->remove(token);
    token = 0;
    camera.reset();
    mic.reset();
    capturer.reset();
}

// ===================================================================================================
// Device managers

class MirovaEngine::AudioDevices final : public IAudioDeviceManager {
public:
    // m_e is the engine that owns this manager as a member.
    explicit AudioDevices(MirovaEngine* e) : m_e(e) {}
    ~AudioDevices() override = default;

    // Refreshes first, so devices plugged in since the last scan are listed.
    IRTCDeviceCollection* enumerateRecordDevices() override {
        DeviceHub::instance().refresh();
        return collect(DeviceHub::instance().microphones());
    }
    IRTCDeviceCollection* enumeratePlayoutDevices() override {
        DeviceHub::instance().refresh();
        return collect(DeviceHub::instance().speakers());
    }

    // An injected kRtcErrDeviceFallback still selects the device and becomes the return value. Any
    // other injected code returns before anything changes. Choosing the device already selected
    // keeps the running tap. A new tap is built under the lock, and the old one is released after
    // unlocking.
    int setRecordDevice(const char* deviceId) override {
        if (!deviceId) return kRtcErrInvalidArgument;
        int fault = takeFault(testctl::FaultPoint::SelectRecordDevice, m_e);
        if (fault && fault != kRtcErrDeviceFallback) return fault;
        if (!DeviceHub::instance().microphone(deviceId)) return kRtcErrDeviceNotFound;
        Tap old;
        {
            std::lock_guard<std::mutex> lock(m_e->m_mutex);
            if (m_e->m_recordDevice != deviceId) {
                m_e->m_recordDevice = deviceId;
                old = std::move(m_e->m_micTap);
                // Gives an empty tap unless audio is started and local audio is enabled, so
                // selecting a device alone opens nothing.
                m_e->m_micTap = m_e->_tapMicIfNeeded();
            }
        }
        old.release();
        OVRTC_LOG(kRtcLogInfo, "setRecordDevice deviceId=" << deviceId << ",ret=" << fault);
        return fault;
    }

    // Only records the id. The mix timer looks up the speaker through _currentSpeaker each period,
    // so the change takes effect at the next one.
    int setPlayoutDevice(const char* deviceId) override {
        if (!deviceId) return kRtcErrInvalidArgument;
        int fault = takeFault(testctl::FaultPoint::SelectPlayoutDevice, m_e);
        if (fault && fault != kRtcErrDeviceFallback) return fault;
        if (!DeviceHub::instance().speaker(deviceId)) return kRtcErrDeviceNotFound;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        m_e->m_playoutDevice = deviceId;
        return fault;
    }

    int getRecordDevice(char* deviceId) override {
        if (!deviceId) return kRtcErrInvalidArgument;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        // _currentMic can switch m_recordDevice to the first present microphone when the chosen
        // one is gone. Reading can therefore change the selection, which is one reason it runs
        // under m_mutex.
        auto mic = m_e->_currentMic();
        if (!mic) return kRtcErrDeviceNotFound;
        copyText(deviceId, 256, mic->id());
        return kRtcOk;
    }

    int getPlayoutDevice(char* deviceId) override {
        if (!deviceId) return kRtcErrInvalidArgument;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto spk = m_e->_currentSpeaker();
        if (!spk) return kRtcErrDeviceNotFound;
        copyText(deviceId, 256, spk->id());
        return kRtcOk;
    }

    int setRecordDeviceVolume(unsigned volume) override {
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto mic = m_e->_currentMic();
        if (!mic) return kRtcErrDeviceNotFound;
        // Volumes are clamped to 0..255; for example, 300 is stored as 255.
        mic->volume.store(std::min(volume, 255u));
        return kRtcOk;
    }
    int getRecordDeviceVolume(unsigned* volume) override {
        if (!volume) return kRtcErrInvalidArgument;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto mic = m_e->_currentMic();
        if (!mic) return kRtcErrDeviceNotFound;
        *volume = mic->volume.load();
        return kRtcOk;
    }
    int setPlayoutDeviceVolume(unsigned volume) override {
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto spk = m_e->_currentSpeaker();
        if (!spk) return kRtcErrDeviceNotFound;
        spk->volume.store(std::min(volume, 255u));
        return kRtcOk;
    }
    int getPlayoutDeviceVolume(unsigned* volume) override {
        if (!volume) return kRtcErrInvalidArgument;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto spk = m_e->_currentSpeaker();
        if (!spk) return kRtcErrDeviceNotFound;
        *volume = spk->volume.load();
        return kRtcOk;
    }
    int setLoudspeakerStatus(bool on) override {
        // A hub-wide flag, so it is shared by every engine in the process.
        DeviceHub::instance().loudspeaker.store(on);
        return kRtcOk;
    }
    int getLoudspeakerStatus(bool* on) override {
        if (!on) return kRtcErrInvalidArgument;
        *on = DeviceHub::instance().loudspeaker.load();
        return kRtcOk;
    }

private:
    MirovaEngine* m_e;
};

class MirovaEngine::VideoDevices final : public IVideoDeviceManager {
public:
    explicit VideoDevices(MirovaEngine* e) : m_e(e) {}
    ~VideoDevices() override = default;

    IRTCDeviceCollection* enumerateVideoDevices() override {
        DeviceHub::instance().refresh();
        return collect(DeviceHub::instance().cameras());
    }

    // The fault check comes before the device look-up. The binding keeps an empty capturer, so
    // _tapSource opens the camera.
    int setDevice(const char* deviceId, const char* sourceId) override {
        if (!hasText(deviceId) || !hasText(sourceId)) return kRtcErrInvalidArgument;
        if (int fault = takeFault(testctl::FaultPoint::BindCamera, m_e)) return fault;
        if (!DeviceHub::instance().camera(deviceId)) return kRtcErrDeviceNotFound;
        return bind(sourceId, Binding{deviceId, nullptr, nullptr});
    }

    int getDevice(char* deviceId, const char* sourceId) override {
        if (!deviceId || !sourceId) return kRtcErrInvalidArgument;
        std::lock_guard<std::mutex> lock(m_e->m_mutex);
        auto it = m_e->m_bindings.find(sourceId);
        // Sources bound to an external capturer have an empty cameraId and report not found here.
        if (it == m_e->m_bindings.end() || it->second.cameraId.empty()) return kRtcErrSourceNotFound;
        copyText(deviceId, 256, it->second.cameraId);
        return kRtcOk;
    }

    int setExternalCapturer(IRTCCapturer* capturer, const char* sourceId) override {
        // Capturer::from gives null for a handle that is not live. The binding keeps the shared
        // consumer list, so a tap can still remove itself after the capturer is destroyed.
        Capturer* c = Capturer::from(capturer);
        if (!c || !hasText(sourceId)) return kRtcErrInvalidArgument;
        if (int fault = takeFault(testctl::FaultPoint::BindCamera, m_e)) return fault;
        return bind(sourceId, Binding{std::string(), capturer, c->consumers()});
    }

    // Keeps one preview per device id. A repeat call with the same profile and an active tap only
    // swaps the render. A new profile taps the camera again at that profile's geometry. The
    // callback captures the id by value because the map key may be erased before it runs.
    int startPreview(const char* deviceId, IRTCRender* render, RTCVideoProfileType profile) override {
        if (!hasText(deviceId) || !validProfile(profile)) return kRtcErrInvalidArgument;
        if (!render) return kRtcErrNoRender;
        RenderCorePtr core = renderCoreOf(render);
        if (!core || !core->isVideo()) return kRtcErrInvalidRender;
        if (int fault = takeFault(testctl::FaultPoint::StartPreview, m_e)) return fault;
        auto cam = DeviceHub::instance().camera(deviceId);
        if (!cam) return kRtcErrDeviceNotFound;
        Tap old;
        bool unplugged = false;
        {
            std::lock_guard<std::mutex> lock(m_e->m_mutex);
            Preview& p = m_e->m_previews[deviceId];
            bool retap = !p.tap.active() || p.profile != profile;
            p.render = core;
            if (retap) {
                old = std::move(p.tap);
                p.profile = profile;
                RTCProfileGeometry g = profileGeometry(profile);
                std::string id = deviceId;
                p.tap.camera = cam;
                p.tap.token = cam->addConsumer(g.width, g.height, g.fps,
                                               [this, id](const VideoFramePtr& f) { m_e->_onPreviewFrame(id, f); });
                if (!p.tap.active()) unplugged = true;  // removed since the look-up
            }
            // operator[] created the entry, so it is erased here to leave no preview without a
            // tap.
            if (unplugged) m_e->m_previews.erase(deviceId);
        }
        old.release();
        if (unplugged) return kRtcErrDeviceNotFound;
        OVRTC_LOG(kRtcLogInfo, "startPreview deviceId=" << deviceId << ",profile=" << int(profile));
        return kRtcOk;
    }

    int stopPreview(const char* deviceId) override {
        if (!deviceId) return kRtcErrInvalidArgument;
        Tap old;
        {
            std::lock_guard<std::mutex> lock(m_e->m_mutex);
            auto it = m_e->m_previews.find(deviceId);
            // kRtcErrDeviceNotStarted when no preview was started for this id.
            if (it == m_e->m_previews.end()) return kRtcErrDeviceNotStarted;
            old = std::move(it->second.tap);
            m_e->m_previews.erase(it);
        }
        old.release();
        return kRtcOk;
    }

private:
    // Replaces the source's binding. A local video already running for that source is tapped again
    // at its own profile, so its frames switch to the new device or capturer without a
    // stopVideo/startVideo. A source that is not started only records the binding.
    int bind(const std::string& sourceId, Binding b) {
        Tap old;
        {
            std::lock_guard<std::mutex> lock(m_e->m_mutex);
            m_e->m_bindings[sourceId] = std::move(b);
            auto lv = m_e->m_localVideos.find(sourceId);
            if (lv != m_e->m_localVideos.end()) {
                old = std::move(lv->second.tap);
                lv->second.tap = m_e->_tapSource(sourceId, lv->second.profile);
            }
        }
        old.release();
        return kRtcOk;
    }
    MirovaEngine* m_e;
};

// ===================================================================================================
// Life cycle

MirovaEngine::MirovaEngine() {
    // Default selections: the first microphone, the first speaker, and the first camera bound as
    // source "video-default". An empty list leaves that selection empty.
    m_audioDevices = std::make_unique<AudioDevices>(this);
    m_videoDevices = std::make_unique<VideoDevices>(this);
    auto& hub = DeviceHub::instance();
    auto mics = hub.microphones();
    auto spks = hub.speakers();
    auto cams = hub.cameras();
    if (!mics.empty()) m_recordDevice = mics.front()->id();
    if (!spks.empty()) m_playoutDevice = spks.front()->id();
    if (!cams.empty()) m_bindings["video-default"] = Binding{cams.front()->id(), nullptr, nullptr};
}

MirovaEngine::~MirovaEngine() = default;

// Creates the event thread, then the render thread. If the second fails, the first is stopped,
// joined (up to 500 ms) and destroyed, so no thread is left running. The device listener and
// live-set entry come last, so live() finds only engines whose threads exist.
bool MirovaEngine::start() {
    auto* mgr = CRtThreadManager::Instance();
    if (mgr->CreateUserTaskThread(m_eventThread, 0, "mirova-event") != 0) return false;
    if (mgr->CreateUserTaskThread(m_renderThread, 0, "mirova-render") != 0) {
        m_eventThread->Stop();
        m_eventThread->Join(500);
        m_eventThread->Destory(0);
        m_eventThread = nullptr;
        return false;
    }
    m_deviceListener = DeviceHub::instance().listeners().add([this](const DeviceEvent& ev) { _onDeviceEvent(ev); });
    std::lock_guard<std::mutex> lock(g_liveMutex);
    liveEngines().insert(this);
    return true;
}

// The cast pointer is only compared by address; it is returned only when the set holds it.
MirovaEngine* MirovaEngine::live(IMirova* e) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    auto* m = static_cast<MirovaEngine*>(e);
    return liveEngines().count(m) ? m : nullptr;
}

// Leaving the live set first makes later look-ups through live() fail. The room, previews and
// microphone are cleared under the lock. Their taps and the transport are released only after
// unlocking, and the generation bump makes room events still queued do nothing.
void MirovaEngine::shutdown() {
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        liveEngines().erase(this);
    }
    DeviceHub::instance().listeners().remove(m_deviceListener);
    std::vector<Tap> taps;
    std::shared_ptr<ITransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        _clearRoom(taps);
        transport = std::move(m_transport);
        m_state = RoomState::Idle;
        for (auto& [id, p] : m_previews) taps.push_back(std::move(p.tap));
        m_previews.clear();
        taps.push_back(std::move(m_micTap));
    }
    m_roomGen.fetch_add(1);
    if (transport) transport->leave();
    for (auto& t : taps) t.release();
    stopAudioDump();
    // The render thread first: its work posts events to the event thread, which must still be there.
    for (CRtThread* t : {m_renderThread, m_eventThread}) {
        if (!t) continue;
        if (t == m_eventThread) RtRunOnThreadSyn(t, [this] { m_statsTimer.Cancel(); });
        if (t == m_renderThread) RtRunOnThreadSyn(t, [this] {
            m_mixClosed = true;
            m_mixTimer.Cancel();
        });
        t->Stop();
        // Joining the current thread would wait on itself, so that join is skipped.
        if (!CRtThreadManager::IsEqualCurrentThread(t->GetThreadId())) t->Join(5000);
        t->Destory(0);
    }
    m_eventThread = m_renderThread = nullptr;
}

// Runs once per engine. The whole config is copied, then both strings are terminated so
// unterminated input cannot run past its arrays. A server URI already set through setOption takes
// priority over the config's.
int MirovaEngine::initialize(const MirovaConfig* config, IMirovaSink* sink) {
    if (!config || !sink) return kRtcErrInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_initialized) return kRtcErrInvalidState;
        std::memcpy(&m_config, config, sizeof(m_config));
        m_config.appKey[sizeof(m_config.appKey) - 1] = '\0';
        m_config.serverUri[sizeof(m_config.serverUri) - 1] = '\0';
        if (m_serverUri.empty()) m_serverUri = m_config.serverUri;
        // The sink is atomic because event-thread code reads it without m_mutex.
        m_sink.store(sink);
        m_initialized = true;
    }
    // Scheduled after unlocking, outside m_mutex.
    _scheduleStats();
    OVRTC_LOG(kRtcLogInfo, "initialize done, version=" << getMirovaVersion());
    return kRtcOk;
}

int MirovaEngine::setMediaStatsObserver(IMirovaMediaStatsObserver* observer) {
    // A recursive mutex: _observe callbacks run while holding it, so an observer may call this
    // from inside its callback without deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    m_observer = observer;
    return kRtcOk;
}

// ===================================================================================================
// Posting

void MirovaEngine::_post(std::function<void()> fn) {
    // Dropped silently before start() or after shutdown(), when there is no event thread.
    if (m_eventThread) RtPostToThread(m_eventThread, std::move(fn));
}

// The generation is captured when posting, and fn runs only if it still matches. For example, an
// event posted at generation 5 followed by leaveRoom (6) never runs.
void MirovaEngine::_postRoom(std::function<void()> fn) {
    uint64_t gen = m_roomGen.load();
    _post([this, gen, fn = std::move(fn)] {
        if (gen == m_roomGen.load()) fn();
    });
}

// The sink is read when the task runs, not when it is posted.
void MirovaEngine::_emit(std::function<void(IMirovaSink*)> fn) {
    _post([this, fn = std::move(fn)] {
        if (IMirovaSink* sink = m_sink.load()) fn(sink);
    });
}

void MirovaEngine::_observe(std::function<void(IMirovaMediaStatsObserver*)> fn) {
    _post([this, fn = std::move(fn)] {
        std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
        if (m_observer) fn(m_observer);
    });
}

// Frames of empty, over 16384 or short buffers are counted and dropped. fetch_add returns the
// earlier count, so when 24 are already pending the 25th is undone and dropped. The count is
// decremented on the render thread just before delivery.
void MirovaEngine::_queueVideo(RenderKind kind, uint64_t uid, const std::string& key, const VideoFramePtr& frame,
                               uint64_t gen) {
    if (!m_renderThread || !frame) return;
    // Renders read whole planes: a frame whose buffer does not hold them never reaches one.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > 16384 || frame->height > 16384 ||
        frame->data.size() < VideoFrame::bufferSize(frame->width, frame->height)) {
        m_droppedVideo.fetch_add(1);
        return;
    }
    if (m_pendingVideo.fetch_add(1) >= kMaxPendingVideo) {
        m_pendingVideo.fetch_sub(1);
        m_droppedVideo.fetch_add(1);
        return;
    }
    RtPostToThread(m_renderThread, [this, kind, uid, key, frame, gen] {
        m_pendingVideo.fetch_sub(1);
        _deliverVideo(kind, uid, key, frame, gen);
    });
}

void MirovaEngine::_queueAudio(RenderKind kind, uint64_t uid, const AudioFramePtr& frame) {
    if (!m_renderThread || !frame || frame->channels <= 0) return;
    // Audio has no pending limit.
    RtPostToThread(m_renderThread, [this, kind, uid, frame] { _deliverAudio(kind, uid, frame); });
}

// Renders and counters are gathered under the lock, but render sinks are called after unlocking,
// so a sink may call back into the engine. Remote frames are dropped when the room generation
// changed after they were queued. The first frame of a subscription posts a first-data event.
void MirovaEngine::_deliverVideo(RenderKind kind, uint64_t uid, const std::string& key, const VideoFramePtr& frame,
                                 uint64_t gen) {
    std::vector<RenderCorePtr> targets;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (kind) {
            case RenderKind::LocalVideo: {
                auto it = m_localVideos.find(key);
                if (it == m_localVideos.end()) return;
                if (it->second.render) targets.push_back(it->second.render);
                pruneInto(m_localVideoExtras[key], targets);
                break;
            }
            case RenderKind::Preview: {
                auto it = m_previews.find(key);
                if (it == m_previews.end()) return;
                targets.push_back(it->second.render);
                break;
            }
            case RenderKind::RemoteVideo:
            case RenderKind::RemoteScreen: {
                if (gen != m_roomGen.load()) return;
                VideoSub* sub = nullptr;
                if (kind == RenderKind::RemoteVideo) {
                    auto it = m_videoSubs.find({uid, key});
                    if (it != m_videoSubs.end()) sub = &it->second;
                } else {
                    auto it = m_screenSubs.find(uid);
                    if (it != m_screenSubs.end()) sub = &it->second;
                }
                if (!sub) return;
                // What came over the wire (encoded), or the frame itself when it never crossed one.
                sub->counters.add(frame->wireBytes ? frame->wireBytes : frame->data.size(), frame->width, frame->height);
                // firstReceived survives a repeat subscribe of an existing entry, so the
                // first-data event fires once per subscription entry.
                first = !sub->firstReceived;
                sub->firstReceived = true;
                targets.push_back(sub->render);
                if (kind == RenderKind::RemoteVideo) pruneInto(m_remoteVideoExtras[{uid, key}], targets);
                break;
            }
            default: return;
        }
    }
    // The event is posted so the sink runs on the event thread, and only while still in the same
    // room.
    if (first) {
        std::string src = key;
        if (kind == RenderKind::RemoteVideo)
            _postRoom([this, uid, src] { if (m_sink) m_sink.load()->onFirstVideoDataReceived(uid, src.c_str()); });
        else
            _postRoom([this, uid] { if (m_sink) m_sink.load()->onFirstScreenShareDataReceived(uid); });
    }
    RTCMediaFormat fmt = frame->format();
    for (auto& t : targets)
        if (t) t->deliver(frame->data.data(), static_cast<int>(frame->data.size()), fmt);
}

// Only extra renders get audio here. Remote audio reaches the speaker through the mixer in
// onTransportAudio. For a remote uid, the map entry is created if missing.
void MirovaEngine::_deliverAudio(RenderKind kind, uint64_t uid, const AudioFramePtr& frame) {
    std::vector<RenderCorePtr> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (kind == RenderKind::LocalAudio) pruneInto(m_localAudioExtras, targets);
        else pruneInto(m_remoteAudioExtras[uid], targets);
    }
    RTCMediaFormat fmt = frame->format();
    for (auto& t : targets)
        t->deliver(frame->pcm.data(), static_cast<int>(frame->pcm.size() * sizeof(int16_t)), fmt);
}

// ===================================================================================================
// Producers

std::shared_ptr<Microphone> MirovaEngine::_currentMic() {
    auto& hub = DeviceHub::instance();
    if (auto m = hub.microphone(m_recordDevice)) return m;
    auto all = hub.microphones();  // the selected one is gone: fall back to the first present
    if (all.empty()) return nullptr;
    m_recordDevice = all.front()->id();
    return all.front();
}

// Same fallback as _currentMic, for m_playoutDevice.
std::shared_ptr<Speaker> MirovaEngine::_currentSpeaker() {
    auto& hub = DeviceHub::instance();
    if (auto s = hub.speaker(m_playoutDevice)) return s;
    auto all = hub.speakers();
    if (all.empty()) return nullptr;
    m_playoutDevice = all.front()->id();
    return all.front();
}

// Needs m_mutex, since it reads m_bindings. An external-capturer binding subscribes to its
// consumer list; otherwise the bound camera is opened at the profile's geometry. An unbound source
// or a missing camera gives an empty tap, which callers check with active().
Tap MirovaEngine::_tapSource(const std::string& sourceId, RTCVideoProfileType profile) {
    Tap tap;
    auto b = m_bindings.find(sourceId);
    if (b == m_bindings.end()) return tap;
    if (b->second.consumers) {
        tap.capturer = b->second.consumers;
        tap.token = tap.capturer->add([this, sourceId](const VideoFramePtr& f) { _onLocalFrame(sourceId, f); });
        return tap;
    }
    auto cam = DeviceHub::instance().camera(b->second.cameraId);
    if (!cam) return tap;
    RTCProfileGeometry g = profileGeometry(profile);
    tap.camera = cam;
    tap.token = cam->addConsumer(g.width, g.height, g.fps,
                                 [this, sourceId](const VideoFramePtr& f) { _onLocalFrame(sourceId, f); });
    return tap;
}

// startAudio and enableLocalAudio both end here, and the microphone opens only when both
// conditions hold.
Tap MirovaEngine::_tapMicIfNeeded() {
    Tap tap;
    if (!m_audioStarted || !m_localAudioEnabled) return tap;
    auto mic = _currentMic();
    if (!mic) return tap;
    tap.mic = mic;
    tap.token = mic->addConsumer(0, 0, 0, [this](const AudioFramePtr& f) { _onMicFrame(f); });
    return tap;
}

// Runs for every captured frame of a started source. The local render gets every frame, even when
// muted or not yet joined. Frames are sent only while joined and unmuted. The first sent frame
// sets sendEnabled and tells the observer once, until stopVideo. Counters are updated after
// sending under a fresh lock, and only if the source still exists.
void MirovaEngine::_onLocalFrame(const std::string& sourceId, const VideoFramePtr& frame) {
    std::shared_ptr<ITransport> transport;
    bool enable = false;
    uint64_t gen = m_roomGen.load();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_localVideos.find(sourceId);
        if (it == m_localVideos.end()) return;
        LocalVideo& lv = it->second;
        if (m_state == RoomState::Joined && !lv.muted) {
            lv.counters.addFrame(frame->width, frame->height);
            transport = m_transport;
            if (!lv.sendEnabled) enable = lv.sendEnabled = true;
        }
    }
    _queueVideo(RenderKind::LocalVideo, 0, sourceId, frame, gen);
    if (transport) {
        const SentMedia sent = transport->sendVideo(StreamKind::Video, sourceId, frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto it = m_localVideos.find(sourceId); it != m_localVideos.end()) it->second.counters.addSent(sent);
    }
    if (enable) _observe([sourceId](IMirovaMediaStatsObserver* o) { o->onVideoSendEnable(sourceId.c_str(), true); });
}

// The device id doubles as the preview key, and generation 0 is passed because previews are never
// filtered by room.
void MirovaEngine::_onPreviewFrame(const std::string& deviceId, const VideoFramePtr& frame) {
    _queueVideo(RenderKind::Preview, 0, deviceId, frame, 0);
}

// Screen frames have no local render and are sent only while joined. The observer learns of the
// first sent frame once, until stopScreenShare.
void MirovaEngine::_onShareFrame(const VideoFramePtr& frame) {
    std::shared_ptr<ITransport> transport;
    bool enable = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_share || m_state != RoomState::Joined) return;
        m_share->counters.addFrame(frame->width, frame->height);
        transport = m_transport;
        if (!m_share->sendEnabled) enable = m_share->sendEnabled = true;
    }
    if (transport) {
        const SentMedia sent = transport->sendVideo(StreamKind::ScreenShare, std::string(), frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_share) m_share->counters.addSent(sent);
    }
    if (enable) _observe([](IMirovaMediaStatsObserver* o) { o->onScreenShareSendEnable(true); });
}

// The peak is tracked even while muted, and sending stops only when muted. A dump with a byte
// limit writes at most what is left and closes the file when that reaches 0. For example, 100
// bytes left with a 960-byte frame writes 100 and closes. A limit of 0 means no limit. In loopback
// mode the frame is also played on the current speaker.
void MirovaEngine::_onMicFrame(const AudioFramePtr& frame) {
    std::shared_ptr<ITransport> transport;
    std::shared_ptr<Speaker> loopSpeaker;
    bool enable = false, extras = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_audioStarted || m_state != RoomState::Joined) return;
        m_micPeakInPeriod = std::max(m_micPeakInPeriod, frame->peak);
        extras = !m_localAudioExtras.empty();
        if (!m_audioMuted) {
            m_audioCounters.addFrame(0, 0);
            transport = m_transport;
            if (!m_audioSendEnabled) enable = m_audioSendEnabled = true;
        }
        if (m_loopback) loopSpeaker = _currentSpeaker();
    }
    {
        std::lock_guard<std::mutex> lock(m_dumpMutex);
        if (m_dumpFile) {
            size_t bytes = frame->pcm.size() * sizeof(int16_t);
            bool limited = m_dumpBytesLeft != 0;
            if (limited) bytes = std::min<uint64_t>(bytes, m_dumpBytesLeft);
            std::fwrite(frame->pcm.data(), 1, bytes, m_dumpFile);
            if (limited) {
                m_dumpBytesLeft -= bytes;
                if (m_dumpBytesLeft == 0) {
                    std::fclose(m_dumpFile);
                    m_dumpFile = nullptr;
                }
            }
        }
    }
    if (extras) _queueAudio(RenderKind::LocalAudio, 0, frame);
    if (loopSpeaker) loopSpeaker->play(*frame);
    if (transport) {
        const SentMedia sent = transport->sendAudio(frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audioCounters.addSent(sent);
    }
    if (enable) _observe([](IMirovaMediaStatsObserver* o) { o->onAudioSendEnable(true); });
}

// Camera changes are only reported to the sink. Microphone changes post a task to the event thread
// that moves the capture to the current microphone when audio is started and the tapped one has
// disappeared. Both kinds of audio event are reported to the sink afterwards.
void MirovaEngine::_onDeviceEvent(const DeviceEvent& ev) {
    std::string id = ev.id;
    if (ev.kind == DeviceKind::Camera) {
        auto state = ev.added ? kVideoDeviceAdded : kVideoDeviceRemoved;
        _emit([id, state](IMirovaSink* s) { s->onVideoDeviceStateChange(id.c_str(), kVideoDeviceCapture, state); });
        return;
    }
    auto type = ev.kind == DeviceKind::Microphone ? kAudioDeviceRecording : kAudioDevicePlayback;
    auto state = ev.added ? kAudioDeviceAdded : kAudioDeviceRemoved;
    if (ev.kind == DeviceKind::Microphone) {
        // A capture that lost its microphone moves to the one now current.
        _post([this] {
            Tap old;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Also taps again when the current tap holds no microphone. _tapMicIfNeeded then
                // gives an empty tap again if local audio is disabled.
                if (!m_audioStarted || (m_micTap.mic && DeviceHub::instance().microphone(m_micTap.mic->id()))) return;
                old = std::move(m_micTap);
                m_micTap = _tapMicIfNeeded();
            }
            old.release();
        });
    }
    _emit([id, type, state](IMirovaSink* s) { s->onAudioDeviceStateChange(id.c_str(), type, state); });
}

// ===================================================================================================
// Room

// The proxy record of kMirovaOptionProxy (int32 type, address[1024], user[256], password[256]): type 1 is
// SOCKS5 at "host" or "host:port" (1080 by default). false when a SOCKS5 record's address is unusable: the
// media then does not go around the proxy.
bool MirovaEngine::proxyForJoin(TransportJoinParams& p) const {
    // The record is laid out as type at 0, address at 4, user at 1028 and password at 1284, so
    // 4+1024+256+256 = 1540. No record, or a type other than 1, means no proxy and success.
    if (m_proxy.size() != 1540) return true;
    int32_t type = 0;
    std::memcpy(&type, m_proxy.data(), sizeof type);
    if (type != 1) return true;
    auto text = [&](size_t at, size_t max) {
        const char* c = reinterpret_cast<const char*>(m_proxy.data() + at);
        // strnlen keeps an unterminated field inside its own slot.
        return std::string(c, strnlen(c, max));
    };
    const std::string address = text(4, 1024);
    std::string host = address;
    uint16_t port = 1080;
    const size_t colon = address.rfind(':');
    // Only a single colon counts as a port separator. An address with several colons is taken
    // whole as the host, with port 1080.
    if (colon != std::string::npos && address.find(':') == colon) {
        const std::string digits = address.substr(colon + 1);
        // For example, "host:8080" gives port 8080, while "host:", "host:0" and "host:70000" fail.
        // At most five digits means stoul cannot overflow.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long value = std::stoul(digits);
        if (value == 0 || value > 65535) return false;
        host = address.substr(0, colon);
        port = static_cast<uint16_t>(value);
    }
    if (host.empty() || host.size() > 255) return false;
    p.proxyHost = host;
    p.proxyPort = port;
    p.proxyUser = text(4 + 1024, 256);
    p.proxyPassword = text(4 + 1024 + 256, 256);
    return true;
}

int MirovaEngine::joinRoom(uint64_t roomId, const char* roomName, uint64_t uid, const char* userDisplayName,
                           bool onlyTwoParticipants) {
    // Runs entirely under m_mutex, except leave() after a failed join. The generation is bumped so
    // that events of any earlier room are dropped.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Idle) return kRtcErrInvalidState;
    if (roomId == 0 || uid == 0) return kRtcErrInvalidArgument;
    if (int fault = takeFault(testctl::FaultPoint::JoinCall, this)) return fault;
    m_roomId = roomId;
    m_roomName = roomName ? roomName : "";
    m_uid = uid;
    m_displayName = userDisplayName ? userDisplayName : "";
    uint64_t gen = m_roomGen.fetch_add(1) + 1;
    OVRTC_LOG_UPLOAD(kRtcLogInfo, "joinRoom roomId=" << roomId << ",uid=" << uid << ",loopback=" << m_loopback);
    // Loopback needs no transport: the join succeeds asynchronously through _onJoined.
    if (m_loopback) {
        m_state = RoomState::Joining;
        _post([this, gen] { _onJoined(gen, kRtcOk); });
        return kRtcOk;
    }
    if (m_serverUri.empty()) return kRtcErrInvalidServerUri;
    m_state = RoomState::Joining;
    // An injected JoinResult fault makes the join fail later, through _onJoined with that code,
    // while this call still returns kRtcOk.
    if (int fault = takeFault(testctl::FaultPoint::JoinResult, this)) {
        _post([this, gen, fault] { _onJoined(gen, fault); });
        return kRtcOk;
    }
    std::shared_ptr<ITransport> transport = currentTransportFactory()->createTransport(m_serverUri);
    if (!transport) {
        m_state = RoomState::Idle;
        return kRtcErrNoResource;
    }
    TransportJoinParams p;
    p.serverUri = m_serverUri;
    p.appKey = m_config.appKey;
    p.roomId = roomId;
    p.roomName = m_roomName;
    p.uid = uid;
    p.displayName = m_displayName;
    p.onlyTwoParticipants = onlyTwoParticipants;
    p.mediaTicket = m_mediaTicket;
    p.simulcast = m_simulcast != 0;
    if (!proxyForJoin(p)) {
        m_state = RoomState::Idle;
        return kRtcErrInvalidArgument;
    }
    // Stored before join(), because _onJoined publishes through m_transport.
    m_transport = transport;
    int r = transport->join(p, this);
    if (r != kRtcOk) {
        m_transport.reset();
        m_state = RoomState::Idle;
        lock.unlock();
        transport->leave();
        return r;
    }
    return kRtcOk;
}

// Ignored unless it is for the current generation and the engine is still joining. Success
// publishes audio and videos started during the join and reapplies their mutes; loopback has no
// transport, so nothing is published. Failure clears the room, bumps the generation and leaves the
// transport after unlocking. The sink is called directly because this already runs on the event
// thread.
void MirovaEngine::_onJoined(uint64_t gen, int result) {
    std::shared_ptr<ITransport> failed;
    std::vector<Tap> taps;
    uint64_t uid;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (gen != m_roomGen.load() || m_state != RoomState::Joining) return;
        uid = m_uid;
        if (result == kRtcOk) {
            m_state = RoomState::Joined;
            // Media started while the join was under way goes out now.
            if (m_transport) {
                if (m_audioStarted) {
                    m_transport->publish(StreamKind::Audio, std::string(), kVideoProfileMinimum, kVideoStreamModeDefault);
                    if (m_audioMuted) m_transport->setMuted(StreamKind::Audio, std::string(), true);
                }
                for (auto& [src, lv] : m_localVideos) {
                    m_transport->publish(StreamKind::Video, src, lv.profile, lv.mode);
                    if (lv.muted) m_transport->setMuted(StreamKind::Video, src, true);
                }
            }
        } else {
            m_state = RoomState::Idle;
            failed = std::move(m_transport);
            _clearRoom(taps);
        }
    }
    for (auto& t : taps) t.release();
    if (failed) {
        m_roomGen.fetch_add(1);
        failed->leave();
    }
    OVRTC_LOG_UPLOAD(kRtcLogInfo, "onJoinRoom uid=" << uid << ",result=" << result);
    if (m_sink) m_sink.load()->onJoinRoom(uid, result);
}

// Needs m_mutex. Taps are moved into `taps` for the caller to release after unlocking. Previews,
// device bindings and extra renders survive.
void MirovaEngine::_clearRoom(std::vector<Tap>& taps) {
    for (auto& [src, lv] : m_localVideos) taps.push_back(std::move(lv.tap));
    m_localVideos.clear();
    if (m_share) taps.push_back(std::move(m_share->tap));
    m_share.reset();
    taps.push_back(std::move(m_micTap));
    m_audioStarted = m_audioMuted = m_audioSendEnabled = false;
    m_audioCounters = Counters{};
    m_micPeakInPeriod = 0;
    m_videoSubs.clear();
    m_screenSubs.clear();
    m_audioSubs.clear();
    m_peers.clear();
    m_connections.clear();
}

// Also ends a room that is still joining or already disconnected. The generation is bumped under
// the lock, together with the state change.
int MirovaEngine::leaveRoom() {
    std::vector<Tap> taps;
    std::shared_ptr<ITransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (m_state == RoomState::Idle) return kRtcErrInvalidState;
        _clearRoom(taps);
        transport = std::move(m_transport);
        m_state = RoomState::Idle;
        m_roomGen.fetch_add(1);
    }
    if (transport) transport->leave();
    for (auto& t : taps) t.release();
    OVRTC_LOG_UPLOAD(kRtcLogInfo, "leaveRoom done");
    _emit([](IMirovaSink* s) { s->onLeaveRoom(kRtcOk); });
    return kRtcOk;
}

// Called under m_mutex. Only the first subscription to a peer on each side (camera or screen)
// reports created and then connected. Further subscriptions report nothing.
void MirovaEngine::_connectionUp(uint64_t uid, bool ss) {
    if (!m_connections.insert({uid, ss}).second) return;
    _postRoom([this, uid, ss] {
        if (!m_sink) return;
        m_sink.load()->onMediaConnectionCreated(uid, ss);
        m_sink.load()->onMediaConnectionConnected(uid, ss);
    });
}

// Reports destroyed only when nothing of that side remains. The camera side checks audio and every
// video source of the uid; the screen side checks the screen subscription only.
void MirovaEngine::_connectionDown(uint64_t uid, bool ss) {
    if (!m_connections.count({uid, ss})) return;
    bool still = false;
    if (ss) still = m_screenSubs.count(uid) != 0;
    else {
        still = m_audioSubs.count(uid) != 0;
        for (auto& [k, v] : m_videoSubs)
            if (k.first == uid) still = true;
    }
    if (still) return;
    m_connections.erase({uid, ss});
    _postRoom([this, uid, ss] { if (m_sink) m_sink.load()->onMediaConnectionDestroyed(uid, ss); });
}

// Transport events: queued to the event thread, dropped there when the room changed meanwhile.

void MirovaEngine::onTransportJoined(int result) {
    // Uses plain _post: _onJoined itself compares the generation read here.
    uint64_t gen = m_roomGen.load();
    _post([this, gen, result] { _onJoined(gen, result); });
}

// The name is recorded only while joined, and the sink is called outside the lock.
void MirovaEngine::onTransportPeerJoined(uint64_t uid, const std::string& name) {
    _postRoom([this, uid, name] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != RoomState::Joined) return;
            m_peers[uid].name = name;
        }
        if (m_sink) m_sink.load()->onUserJoin(uid, name.c_str());
    });
}

// Removes all of the peer's subscriptions first, so both _connectionDown calls report destroyed
// for whichever connections existed.
void MirovaEngine::onTransportPeerLeft(uint64_t uid, RTCUserLeaveCause cause) {
    _postRoom([this, uid, cause] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != RoomState::Joined) return;
            m_peers.erase(uid);
            m_audioSubs.erase(uid);
            m_screenSubs.erase(uid);
            for (auto it = m_videoSubs.begin(); it != m_videoSubs.end();)
                it = it->first.first == uid ? m_videoSubs.erase(it) : std::next(it);
            _connectionDown(uid, false);
            _connectionDown(uid, true);
        }
        if (m_sink) m_sink.load()->onUserLeave(uid, cause);
    });
}

// Only forwarded to the sink; no engine state changes.
void MirovaEngine::onTransportStreamStarted(uint64_t uid, StreamKind kind, const std::string& src,
                                            RTCVideoProfileType profile) {
    _postRoom([this, uid, kind, src, profile] {
        if (!m_sink) return;
        switch (kind) {
            case StreamKind::Audio: m_sink.load()->onUserAudioStart(uid); break;
            case StreamKind::Video: m_sink.load()->onUserVideoStart(uid, src.c_str(), profile); break;
            case StreamKind::ScreenShare: m_sink.load()->onUserScreenShareStart(uid, profile); break;
        }
    });
}

void MirovaEngine::onTransportStreamProfile(uint64_t uid, StreamKind kind, const std::string& src,
                                            RTCVideoProfileType profile) {
    _postRoom([this, uid, kind, src, profile] {
        if (!m_sink) return;
        if (kind == StreamKind::Video) m_sink.load()->onUserVideoProfileUpdate(uid, src.c_str(), profile);
        else if (kind == StreamKind::ScreenShare) m_sink.load()->onUserScreenShareProfileUpdate(uid, profile);
    });
}

// `ended` is nonzero only when this engine had subscribed, and only then is the transport told to
// unsubscribe.
void MirovaEngine::onTransportStreamStopped(uint64_t uid, StreamKind kind, const std::string& src) {
    _postRoom([this, uid, kind, src] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != RoomState::Joined) return;
            size_t ended = 0;
            if (kind == StreamKind::Audio) ended = m_audioSubs.erase(uid);
            else if (kind == StreamKind::Video) ended = m_videoSubs.erase({uid, src});
            else ended = m_screenSubs.erase(uid);
            // The subscription ends with the stream at the transport too: a stream that starts again is not
            // carried here and decoded for nobody until it is subscribed again.
            if (ended && m_transport) m_transport->unsubscribe(uid, kind, kind == StreamKind::Video ? src : std::string());
            _connectionDown(uid, kind == StreamKind::ScreenShare);
        }
        if (!m_sink) return;
        switch (kind) {
            case StreamKind::Audio: m_sink.load()->onUserAudioStop(uid); break;
            case StreamKind::Video: m_sink.load()->onUserVideoStop(uid, src.c_str()); break;
            case StreamKind::ScreenShare: m_sink.load()->onUserScreenShareStop(uid); break;
        }
    });
}

void MirovaEngine::onTransportStreamMuted(uint64_t uid, StreamKind kind, const std::string& src, bool muted) {
    _postRoom([this, uid, kind, src, muted] {
        if (!m_sink) return;
        switch (kind) {
            case StreamKind::Audio: muted ? m_sink.load()->onUserAudioMute(uid) : m_sink.load()->onUserAudioUnmute(uid); break;
            case StreamKind::Video:
                muted ? m_sink.load()->onUserVideoMute(uid, src.c_str()) : m_sink.load()->onUserVideoUnmute(uid, src.c_str());
                break;
            case StreamKind::ScreenShare:
                muted ? m_sink.load()->onUserScreenShareMute(uid) : m_sink.load()->onUserScreenShareUnmute(uid);
                break;
        }
    });
}

void MirovaEngine::onTransportVideo(uint64_t uid, StreamKind kind, const std::string& src, const VideoFramePtr& frame) {
    // The generation is read now, so a frame decoded for an earlier room is dropped at delivery.
    _queueVideo(kind == StreamKind::ScreenShare ? RenderKind::RemoteScreen : RenderKind::RemoteVideo, uid, src, frame,
                m_roomGen.load());
}

// Everything runs on the render thread, which is also where the mixer and its timer live. The
// mixer is cleared when the room generation differs from the one it last mixed, so audio from an
// earlier room never mixes into a new one. Each warning is logged only while the uid has no drops
// yet: the first refused frame, or the first overflow.
void MirovaEngine::onTransportAudio(uint64_t uid, const AudioFramePtr& frame) {
    uint64_t gen = m_roomGen.load();
    if (!m_renderThread || !frame || frame->channels <= 0) return;
    RtPostToThread(m_renderThread, [this, uid, frame, gen] {
        bool first = false, extras = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (gen != m_roomGen.load()) return;
            auto it = m_audioSubs.find(uid);
            if (it == m_audioSubs.end()) return;
            it->second.counters.add(frame->wireBytes ? frame->wireBytes : frame->pcm.size() * sizeof(int16_t), 0, 0);
            it->second.peakInPeriod = std::max(it->second.peakInPeriod, frame->peak);
            first = !it->second.firstReceived;
            it->second.firstReceived = true;
            auto ex = m_remoteAudioExtras.find(uid);
            extras = ex != m_remoteAudioExtras.end() && !ex->second.empty();
        }
        // The speaker gets it with the others at the next playout period.
        if (gen != m_mixGen) {
            m_mixer.clear();
            m_mixGen = gen;
        }
        uint64_t droppedBefore = m_mixer.dropped(uid);
        _startMix();
        if (!m_mixer.push(uid, *frame) && droppedBefore == 0)
            OVRTC_LOG(kRtcLogWarning, "remote audio of " << uid << " not played: " << frame->sampleRate << " Hz, "
                                                         << frame->channels << " channels");
        else if (droppedBefore == 0 && m_mixer.dropped(uid) != 0)
            OVRTC_LOG(kRtcLogInfo, "remote audio of " << uid << " arrives faster than it plays, oldest dropped");
        if (extras) _deliverAudio(RenderKind::RemoteAudio, uid, frame);
        if (first) _postRoom([this, uid] { if (m_sink) m_sink.load()->onFirstAudioDataReceived(uid); });
    });
}

// Every frame resets the idle count. The timer is scheduled only when it is not scheduled already
// and shutdown has not closed mixing. The origin is cleared so the first tick starts the playout
// clock afresh.
void MirovaEngine::_startMix() {
    m_mixIdleTicks = 0;
    if (m_mixClosed || m_mixTimer.IsScheduled()) return;
    m_mixOriginNs = 0;  // the playout clock starts over
    m_mixTimer.Schedule([this] { _onMixTimer(); }, CRtTimeValue::FromMsec(kMixPeriodMs), 0);
}

// A stale generation leaves `subscribed` empty, so retain() empties every queue. For example, at
// 48000 Hz with 25 ms since the origin and 960 samples played, due is 25000*48000/1000000 = 1200,
// so 240 are owed.
void MirovaEngine::_onMixTimer() {
    const uint64_t now = nowNs();
    std::shared_ptr<Speaker> speaker;
    std::set<uint64_t> subscribed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mixGen == m_roomGen.load())
            for (auto& [uid, sub] : m_audioSubs) subscribed.insert(uid);
        speaker = _currentSpeaker();
    }
    m_mixer.retain(subscribed);
    // Play what the clock owes since the origin, so late timer calls neither slow playout nor let the
    // queues grow; after a long stall (or at the start) the clock starts over.
    const int64_t rate = m_mixer.sampleRate();
    int64_t owed = 0;
    if (m_mixOriginNs) {
        const int64_t due = static_cast<int64_t>((now - m_mixOriginNs) / 1000) * rate / 1000000;
        owed = std::max<int64_t>(0, due - static_cast<int64_t>(m_mixPlayed));
    }
    // The first tick, or more than 200 ms owed (9600 at 48 kHz), restarts the clock and plays
    // exactly one period, 480 at 48 kHz.
    if (!m_mixOriginNs || owed > rate * kMixMaxCatchUpMs / 1000) {
        m_mixOriginNs = now;
        m_mixPlayed = 0;
        owed = rate * kMixPeriodMs / 1000;
    }
    m_mixPlayed += static_cast<uint64_t>(owed);
    // Owing nothing leaves the idle count unchanged.
    if (owed == 0) return;
    AudioFramePtr mix = m_mixer.mix(static_cast<size_t>(owed));
    // 50 ticks in a row (500/10) with no mix cancel the timer. The next remote frame restarts it
    // through _startMix.
    if (mix && speaker) speaker->play(*mix);
    // Without a room or remote audio there is nothing to play: stop until some arrives.
    if (mix)
        m_mixIdleTicks = 0;
    else if (++m_mixIdleTicks >= kMixIdleStopMs / kMixPeriodMs)
        m_mixTimer.Cancel();
}

void MirovaEngine::onTransportConnection(uint64_t uid, bool ss, ConnectionState state, int reason) {
    // Only forwarded to the sink, and only for the current room.
    _postRoom([this, uid, ss, state, reason] {
        if (!m_sink) return;
        switch (state) {
            case ConnectionState::Created: m_sink.load()->onMediaConnectionCreated(uid, ss); break;
            case ConnectionState::Connected: m_sink.load()->onMediaConnectionConnected(uid, ss); break;
            case ConnectionState::Disconnected: m_sink.load()->onMediaConnectionDisconnected(uid, reason, ss); break;
            case ConnectionState::Destroyed: m_sink.load()->onMediaConnectionDestroyed(uid, ss); break;
        }
    });
}

void MirovaEngine::onTransportDisconnected(int reason) {
    // A joined or joining room becomes Disconnected, and the transport is left after unlocking.
    // The generation bump drops later events of this room. Subscriptions remain until leaveRoom
    // clears them.
    _postRoom([this, reason] {
        std::shared_ptr<ITransport> transport;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != RoomState::Joined && m_state != RoomState::Joining) return;
            m_state = RoomState::Disconnected;
            transport = std::move(m_transport);
            m_roomGen.fetch_add(1);
        }
        if (transport) transport->leave();
        OVRTC_LOG_UPLOAD(kRtcLogWarning, "room connection lost, reason=" << reason);
        if (m_sink) m_sink.load()->onDisconnect(reason);
    });
}

// Only while joined. A loopback transport routes the event through LoopbackHub; any other
// transport has it fed straight to onTransportConnection.
bool MirovaEngine::testConnection(uint64_t uid, bool ss, ConnectionState state, int reason) {
    std::shared_ptr<ITransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != RoomState::Joined || !m_transport) return false;
        transport = m_transport;
    }
    auto* lt = dynamic_cast<LoopbackTransport*>(transport.get());
    if (lt) LoopbackHub::instance().notifyConnection(lt, uid, ss, state, reason);
    else onTransportConnection(uid, ss, state, reason);
    return true;
}

bool MirovaEngine::testDisconnect(int reason) {
    std::shared_ptr<ITransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != RoomState::Joined || !m_transport) return false;
        transport = m_transport;
    }
    // The others see the participant dropped, then the engine learns its connection is gone.
    if (auto* lt = dynamic_cast<LoopbackTransport*>(transport.get())) lt->drop();
    onTransportDisconnected(reason);
    return true;
}

// ===================================================================================================
// Local audio

int MirovaEngine::setAudioMode(RTCAudioMode mode) {
    // Only stores the mode.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    m_audioMode = mode;
    return kRtcOk;
}

// Setting the current value again is a no-op. Otherwise the microphone is tapped again, or closed,
// as _tapMicIfNeeded decides.
int MirovaEngine::enableLocalAudio(bool enable) {
    Tap old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (m_localAudioEnabled == enable) return kRtcOk;
        m_localAudioEnabled = enable;
        old = std::move(m_micTap);
        m_micTap = _tapMicIfNeeded();
    }
    old.release();
    return kRtcOk;
}

// Allowed while joining: publishing then waits for _onJoined. The fault check comes before the
// already-started check. A repeat call leaves the mute state as it is. A failed publish leaves
// audio not started.
int MirovaEngine::startAudio() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Joined && m_state != RoomState::Joining) return kRtcErrInvalidState;
    if (int fault = takeFault(testctl::FaultPoint::StartAudio, this)) return fault;
    if (m_audioStarted) return kRtcOk;
    if (!_currentMic()) return kRtcErrDeviceNotFound;
    if (m_transport && m_state == RoomState::Joined) {
        int r = m_transport->publish(StreamKind::Audio, std::string(), kVideoProfileMinimum, kVideoStreamModeDefault);
        if (r != kRtcOk) return r;
    }
    m_audioStarted = true;
    m_audioMuted = false;
    m_micTap = _tapMicIfNeeded();
    return kRtcOk;
}

// Tells the observer only when a frame had actually been sent.
int MirovaEngine::stopAudio() {
    Tap old;
    bool wasSending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (!m_audioStarted) return kRtcErrInvalidState;
        if (_live()) m_transport->unpublish(StreamKind::Audio, std::string());
        m_audioStarted = m_audioMuted = false;
        wasSending = m_audioSendEnabled;
        m_audioSendEnabled = false;
        old = std::move(m_micTap);
    }
    old.release();
    if (wasSending) _observe([](IMirovaMediaStatsObserver* o) { o->onAudioSendEnable(false); });
    return kRtcOk;
}

// Only after startAudio. _onMicFrame reads the flag to stop sending, and _onJoined reapplies it.
int MirovaEngine::muteAudio() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (!m_audioStarted) return kRtcErrInvalidState;
    m_audioMuted = true;
    if (_live()) m_transport->setMuted(StreamKind::Audio, std::string(), true);
    return kRtcOk;
}

int MirovaEngine::unmuteAudio() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (!m_audioStarted) return kRtcErrInvalidState;
    m_audioMuted = false;
    if (_live()) m_transport->setMuted(StreamKind::Audio, std::string(), false);
    return kRtcOk;
}

// ===================================================================================================
// Local video

int MirovaEngine::startVideo(IRTCRender* render, RTCVideoProfileType profile, const char* sourceId,
                             RTCVideoStreamMode mode) {
    // Handle and argument checks run before the lock. For a running source, the render and mode
    // are replaced. A profile change taps again and publishes again, while a changed mode alone is
    // only stored. A new source publishes first and then taps, and a failed tap undoes both.
    if (!hasText(sourceId) || !validProfile(profile)) return kRtcErrInvalidArgument;
    if (!render) return kRtcErrNoRender;
    RenderCorePtr core = renderCoreOf(render);
    if (!core || !core->isVideo()) return kRtcErrInvalidRender;
    Tap old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (m_state != RoomState::Joined && m_state != RoomState::Joining) return kRtcErrInvalidState;
        if (int fault = takeFault(testctl::FaultPoint::StartVideo, this)) return fault;
        const bool joined = m_state == RoomState::Joined;
        auto b = m_bindings.find(sourceId);
        if (b == m_bindings.end()) return kRtcErrSourceNotFound;
        if (!b->second.consumers && !DeviceHub::instance().camera(b->second.cameraId)) return kRtcErrDeviceNotFound;
        auto it = m_localVideos.find(sourceId);
        if (it != m_localVideos.end()) {
            LocalVideo& lv = it->second;
            lv.render = core;
            lv.mode = mode;
            if (lv.profile != profile) {
                lv.profile = profile;
                old = std::move(lv.tap);
                lv.tap = _tapSource(sourceId, profile);
                if (m_transport && joined) m_transport->publish(StreamKind::Video, sourceId, profile, mode);
            }
        } else {
            if (m_transport && joined) {
                int r = m_transport->publish(StreamKind::Video, sourceId, profile, mode);
                if (r != kRtcOk) return r;
            }
            LocalVideo& lv = m_localVideos[sourceId];
            lv.profile = profile;
            lv.mode = mode;
            lv.render = core;
            lv.tap = _tapSource(sourceId, profile);
            if (!lv.tap.active()) {
                m_localVideos.erase(sourceId);
                if (m_transport && joined) m_transport->unpublish(StreamKind::Video, sourceId);
                return kRtcErrCaptureStartFailed;
            }
        }
    }
    old.release();
    OVRTC_LOG(kRtcLogInfo, "startVideo sourceId=" << sourceId << ",profile=" << int(profile) << ",mode=" << int(mode));
    return kRtcOk;
}

// Works in any room state, and after leaveRoom returns kRtcErrStreamNotFound because _clearRoom
// emptied m_localVideos.
int MirovaEngine::stopVideo(const char* sourceId) {
    if (!hasText(sourceId)) return kRtcErrInvalidArgument;
    Tap old;
    bool wasSending = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        auto it = m_localVideos.find(sourceId);
        if (it == m_localVideos.end()) return kRtcErrStreamNotFound;
        old = std::move(it->second.tap);
        wasSending = it->second.sendEnabled;
        m_localVideos.erase(it);
        if (_live()) m_transport->unpublish(StreamKind::Video, sourceId);
    }
    old.release();
    std::string src = sourceId;
    if (wasSending) _observe([src](IMirovaMediaStatsObserver* o) { o->onVideoSendEnable(src.c_str(), false); });
    return kRtcOk;
}

// The flag stops _onLocalFrame from sending while the local render still gets frames. _onJoined
// reapplies it.
int MirovaEngine::muteVideo(const char* sourceId) {
    if (!hasText(sourceId)) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    auto it = m_localVideos.find(sourceId);
    if (it == m_localVideos.end()) return kRtcErrStreamNotFound;
    it->second.muted = true;
    if (_live()) m_transport->setMuted(StreamKind::Video, sourceId, true);
    return kRtcOk;
}

int MirovaEngine::unmuteVideo(const char* sourceId) {
    if (!hasText(sourceId)) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    auto it = m_localVideos.find(sourceId);
    if (it == m_localVideos.end()) return kRtcErrStreamNotFound;
    it->second.muted = false;
    if (_live()) m_transport->setMuted(StreamKind::Video, sourceId, false);
    return kRtcOk;
}

// ===================================================================================================
// Subscriptions

int MirovaEngine::subscribeAudio(uint64_t uid) {
    // An injected kRtcErrDeviceNotFound still subscribes and is then returned. A repeat call does
    // not subscribe at the transport again. With no speaker present the subscription stays, but
    // the result is kRtcErrDeviceNotFound.
    if (uid == 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Joined || !m_transport) return kRtcErrInvalidState;
    int fault = takeFault(testctl::FaultPoint::SubscribeAudio, this);
    if (fault && fault != kRtcErrDeviceNotFound) return fault;
    if (!m_audioSubs.count(uid)) {
        int r = m_transport->subscribe(uid, StreamKind::Audio, std::string(), kVideoProfileMinimum);
        if (r != kRtcOk) return r;
        m_audioSubs[uid];
        _connectionUp(uid, false);
    }
    if (fault) return fault;
    return _currentSpeaker() ? kRtcOk : kRtcErrDeviceNotFound;
}

// Ends the subscription even outside a room.
int MirovaEngine::unsubscribeAudio(uint64_t uid) {
    if (uid == 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (!m_audioSubs.erase(uid)) return kRtcErrStreamNotFound;
    if (m_transport) m_transport->unsubscribe(uid, StreamKind::Audio, std::string());
    _connectionDown(uid, false);
    return kRtcOk;
}

// Subscribes at the transport on every call, so calling again changes the profile. The render and
// profile of an existing entry are replaced.
int MirovaEngine::subscribeVideo(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile,
                                 const char* sourceId) {
    if (uid == 0 || !hasText(sourceId) || !validProfile(profile)) return kRtcErrInvalidArgument;
    if (!render) return kRtcErrNoRender;
    RenderCorePtr core = renderCoreOf(render);
    if (!core || !core->isVideo()) return kRtcErrInvalidRender;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Joined || !m_transport) return kRtcErrInvalidState;
    if (int fault = takeFault(testctl::FaultPoint::SubscribeVideo, this)) return fault;
    int r = m_transport->subscribe(uid, StreamKind::Video, sourceId, profile);
    if (r != kRtcOk) return r;
    VideoSub& sub = m_videoSubs[{uid, sourceId}];
    sub.render = core;
    sub.profile = profile;
    _connectionUp(uid, false);
    return kRtcOk;
}

int MirovaEngine::unsubscribeVideo(uint64_t uid, const char* sourceId) {
    if (uid == 0 || !hasText(sourceId)) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (!m_videoSubs.erase({uid, sourceId})) return kRtcErrStreamNotFound;
    if (m_transport) m_transport->unsubscribe(uid, StreamKind::Video, sourceId);
    _connectionDown(uid, false);
    return kRtcOk;
}

// ===================================================================================================
// Screen share

int MirovaEngine::startScreenShare(IRTCCapturer* capturer, RTCVideoProfileType profile, RTCVideoStreamMode mode) {
    Capturer* c = Capturer::from(capturer);
    if (!c || !validProfile(profile)) return kRtcErrInvalidArgument;
    Tap old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (m_state != RoomState::Joined) return kRtcErrInvalidState;
        if (m_transport) {
            int r = m_transport->publish(StreamKind::ScreenShare, std::string(), profile, mode);
            if (r != kRtcOk) return r;
        }
        if (!m_share) m_share = std::make_unique<Share>();
        m_share->profile = profile;
        if (m_share->capturer != capturer || !m_share->tap.active()) {
            old = std::move(m_share->tap);
            m_share->capturer = capturer;
            m_share->tap.capturer = c->consumers();
            m_share->tap.token = m_share->tap.capturer->add([this](const VideoFramePtr& f) { _onShareFrame(f); });
        }
    }
    old.release();
    return kRtcOk;
}

// Tells the observer only when a screen frame had been sent.
int MirovaEngine::stopScreenShare() {
    Tap old;
    bool wasSending = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) return kRtcErrNotInitialized;
        if (!m_share) return kRtcErrInvalidState;
        old = std::move(m_share->tap);
        wasSending = m_share->sendEnabled;
        m_share.reset();
        if (_live()) m_transport->unpublish(StreamKind::ScreenShare, std::string());
    }
    old.release();
    if (wasSending) _observe([](IMirovaMediaStatsObserver* o) { o->onScreenShareSendEnable(false); });
    return kRtcOk;
}

int MirovaEngine::subscribeScreenShare(uint64_t uid, IRTCRender* render, RTCVideoProfileType profile) {
    // Unlike subscribeVideo, this has no fault point.
    if (uid == 0 || !validProfile(profile)) return kRtcErrInvalidArgument;
    if (!render) return kRtcErrNoRender;
    RenderCorePtr core = renderCoreOf(render);
    if (!core || !core->isVideo()) return kRtcErrInvalidRender;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Joined || !m_transport) return kRtcErrInvalidState;
    int r = m_transport->subscribe(uid, StreamKind::ScreenShare, std::string(), profile);
    if (r != kRtcOk) return r;
    VideoSub& sub = m_screenSubs[uid];
    sub.render = core;
    sub.profile = profile;
    _connectionUp(uid, true);
    return kRtcOk;
}

int MirovaEngine::unsubscribeScreenShare(uint64_t uid) {
    if (uid == 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (!m_screenSubs.erase(uid)) return kRtcErrStreamNotFound;
    if (m_transport) m_transport->unsubscribe(uid, StreamKind::ScreenShare, std::string());
    _connectionDown(uid, true);
    return kRtcOk;
}

// ===================================================================================================
// Devices, options, dumps, extra renders

IAudioDeviceManager* MirovaEngine::getAudioDeviceManager() { return m_audioDevices.get(); }
IVideoDeviceManager* MirovaEngine::getVideoDeviceManager() { return m_videoDevices.get(); }

// A null value is refused for every type. Each type checks its exact size. A stats interval change
// is applied after unlocking, and only once initialized, because initialize() schedules stats
// otherwise.
int MirovaEngine::setOption(MirovaOptionType type, const void* value, unsigned size) {
    if (!value) return kRtcErrInvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(value);
    bool reschedule = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (type) {
            case kMirovaOptionServerUri: {
                if (size == 0 || size > 1023) return kRtcErrInvalidArgument;
                std::string uri(reinterpret_cast<const char*>(bytes), size);
                // Cut at the first NUL; for example, the 5 bytes "ab\0cd" give "ab".
                uri.resize(std::strlen(uri.c_str()));
                m_serverUri = uri;
                break;
            }
            case kMirovaOptionMediaTicket: {
                if (size > 255) return kRtcErrInvalidArgument;
                std::string ticket(reinterpret_cast<const char*>(bytes), size);
                ticket.resize(std::strlen(ticket.c_str()));
                m_mediaTicket = ticket;  // a secret: never logged
                break;
            }
            case kMirovaOptionEchoCancellation:
                if (size != 4) return kRtcErrInvalidArgument;
                std::memcpy(&m_echoCancellation, bytes, 4);
                break;
            case kMirovaOptionHardwareVideo:
                if (size != 16) return kRtcErrInvalidArgument;
                std::memcpy(m_hwVideo, bytes, 16);
                break;
            case kMirovaOptionSimulcast:
                if (size != 1) return kRtcErrInvalidArgument;
                m_simulcast = bytes[0] ? 1 : 0;
                break;
            case kMirovaOptionServerTranscoding:
                if (size != 1) return kRtcErrInvalidArgument;
                m_transcoding = bytes[0];
                break;
            case kMirovaOptionProxy:
                if (size != 1540) return kRtcErrInvalidArgument;
                m_proxy.assign(bytes, bytes + size);  // holds a password: never logged
                break;
            case kMirovaOptionClusterDomain: {
                if (size != 20480) return kRtcErrInvalidArgument;
                const char* area = reinterpret_cast<const char*>(bytes);
                // Only the first 10240 of the 20480 bytes are read, up to a NUL.
                m_clusterArea.assign(area, strnlen(area, 10240));
                break;
            }
            case kMirovaOptionResolutionRefine:
                if (size != 8) return kRtcErrInvalidArgument;
                std::memcpy(m_refine, bytes, 8);
                break;
            case kMirovaOptionStatsInterval: {
                if (size != 4) return kRtcErrInvalidArgument;
                uint32_t ms;
                std::memcpy(&ms, bytes, 4);
                if (ms < 100 || ms > 60000) return kRtcErrInvalidArgument;
                m_statsIntervalMs = ms;
                reschedule = m_initialized;
                break;
            }
            default: return kRtcErrNotSupported;
        }
    }
    if (reschedule) _scheduleStats();
    return kRtcOk;
}

// Test readback of stored options that nothing else in this file reads.
void MirovaEngine::readOptions(testctl::OptionsHeld& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out.simulcast = m_simulcast;
    out.transcoding = m_transcoding;
    out.proxy = m_proxy;
    out.clusterArea = m_clusterArea;
    std::memcpy(out.refine, m_refine, sizeof out.refine);
}

// The limit is 96 bytes per millisecond; for example, 1000 ms gives 96000 bytes. A duration of 0
// leaves the limit at 0, which _onMicFrame treats as no limit.
int MirovaEngine::startAudioDump(const char* filePath, int64_t maxDurationMs) {
    if (!hasText(filePath) || maxDurationMs < 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    if (m_dumpFile) return kRtcErrInvalidState;
    m_dumpFile = std::fopen(filePath, "wb");
    if (!m_dumpFile) return kRtcErrAudioDumpFailed;
    m_dumpBytesLeft = static_cast<uint64_t>(maxDurationMs) * 48 * 2;  // 48 samples of 2 bytes per ms
    return kRtcOk;
}

int MirovaEngine::stopAudioDump() {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    // kRtcErrInvalidState also when the byte limit has already closed the file.
    if (!m_dumpFile) return kRtcErrInvalidState;
    int r = std::fclose(m_dumpFile) == 0 ? kRtcOk : kRtcErrAudioDumpFailed;
    m_dumpFile = nullptr;
    return r;
}

int MirovaEngine::setLocalAudioExternalRender(IRTCRender* render) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    return attachExtra(m_localAudioExtras, render, false);
}

// Holds extra renders per uid, including for participants not subscribed.
int MirovaEngine::setRemoteAudioExternalRender(uint64_t uid, IRTCRender* render) {
    if (uid == 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    return attachExtra(m_remoteAudioExtras[uid], render, false);
}

int MirovaEngine::setLocalVideoExternalRender(IRTCRender* render, const char* sourceId) {
    if (!hasText(sourceId)) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    return attachExtra(m_localVideoExtras[sourceId], render, true);
}

int MirovaEngine::setRemoteVideoExternalRender(uint64_t uid, IRTCRender* render, const char* sourceId) {
    if (uid == 0 || !hasText(sourceId)) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    return attachExtra(m_remoteVideoExtras[{uid, sourceId}], render, true);
}

// Only while idle, so a room never changes mode midway. The mode argument is not used.
int MirovaEngine::setLoopbackMode(int enable, int mode) {
    (void)mode;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return kRtcErrNotInitialized;
    if (m_state != RoomState::Idle) return kRtcErrInvalidState;
    m_loopback = enable != 0;
    return kRtcOk;
}

}  // namespace ovrtc::detail

namespace ovrtc::testctl {

void injectFault(FaultPoint point, int code, int times, IMirova* engine) {
    // A times of 0 or less is ignored. A null engine makes the fault apply to any engine.
    if (times <= 0) return;
    std::lock_guard<std::mutex> lock(detail::g_faultMutex);
    detail::faults().push_back(detail::Fault{point, code, times, engine});
}

void clearFaults() {
    std::lock_guard<std::mutex> lock(detail::g_faultMutex);
    detail::faults().clear();
}

bool optionsHeld(IMirova* engine, OptionsHeld& out) {
    // false for a null engine or an IMirova of another type.
    auto* e = dynamic_cast<detail::MirovaEngine*>(engine);
    if (!e) return false;
    e->readOptions(out);
    return true;
}

}  // namespace ovrtc::testctl
