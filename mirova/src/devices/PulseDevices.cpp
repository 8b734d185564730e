/*
 * Offers the PulseAudio server's microphones and speakers to a device hub. PulseProvider opens a
 * PulseClient, a context on its own threaded main loop, lists the sources (monitors left out) and
 * sinks, and publishes one PulseMicrophone or PulseSpeaker per entry, all sharing that client.
 * Server announcements and connection loss are passed to the provider's worker thread, which
 * relists or removes devices. The microphone's read callback fills a queue on the loop thread that
 * its tick() cuts into 20 ms frames. The speaker's play() queues mono samples that are written
 * whenever the server has room, and a timer corks the stream after two idle seconds. Stream
 * objects are touched only with the main-loop lock held; the queues and the worker's flags have
 * mutexes of their own.
 */
#include "PulseDevices.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "SyntheticDevices.h"

namespace ovrtc::detail {

namespace {

using namespace std::chrono_literals;

// Every stream here uses this rate, and 960 samples are 20 ms of it.
constexpr int kRate = 48000;
constexpr int kFrameSamples = 960;  // 20 ms, mono
// Device ids longer than this are skipped; display names are cut to it.
constexpr size_t kMaxIdLength = 255;

uint64_t nowNs() {
    // Steady-clock nanoseconds, used as frame timestamps; unaffected by wall-clock changes.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// What we ask the server for: the rest of the engine works in 48 kHz 16-bit mono.
pa_sample_spec sampleSpec() {
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_S16LE;
    ss.rate = kRate;
    ss.channels = 1;
    return ss;
}

// A volume of 255 leaves samples as they are. For example, 1000 at volume 128 gives 128000/255 =
// 501. Results are clamped to the 16-bit range.
int16_t scaleSample(int v, unsigned volume) { return static_cast<int16_t>(std::clamp(v * int(volume) / 255, -32768, 32767)); }

// One connection to the sound server on a thread of its own. Callbacks of the server run on that thread.
class PulseClient {
public:
    using ListDone = std::function<void(bool ok, std::vector<PulseDeviceInfo>)>;

    // A failed allocation leaves m_ctx null, and connect() then reports it. The state callback is
    // installed before connecting so no state change is missed.
    PulseClient() {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) return;
        m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "ovrtc");
        if (!m_ctx) return;
        pa_context_set_state_callback(m_ctx, &PulseClient::onState, this);
    }

    ~PulseClient() {
        // The loop thread is stopped first, so no callback runs while the callbacks are cleared
        // and the context is released.
        if (m_loop && m_started) pa_threaded_mainloop_stop(m_loop);  // never on the loop thread
        if (m_ctx) {
            pa_context_set_state_callback(m_ctx, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_ctx, nullptr, nullptr);
            pa_context_disconnect(m_ctx);
            pa_context_unref(m_ctx);
        }
        if (m_loop) pa_threaded_mainloop_free(m_loop);
    }

    // Connects to the server (never starts one). false when it does not answer in time; `why` says why.
    bool connect(int timeoutMs, std::string& why) {
        // A client whose context could not be created reports this instead of failing inside
        // libpulse.
        if (!m_ctx) {
            why = "no memory for a client";
            return false;
        }
        // PA_CONTEXT_NOAUTOSPAWN means a missing server is reported as a failure rather than
        // started.
        if (pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            why = pa_strerror(pa_context_errno(m_ctx));
            return false;
        }
        // The loop thread starts only after the connect request, and onState then reports progress
        // through m_mutex and m_cv.
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            why = "no thread for the client";
            return false;
        }
        m_started = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for any settled state; a timeout leaves the state still in progress.
        bool settled = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return m_state == PA_CONTEXT_READY || m_state == PA_CONTEXT_FAILED || m_state == PA_CONTEXT_TERMINATED;
        });
        if (m_state == PA_CONTEXT_READY) return true;
        lock.unlock();
        // Reading the context's error needs the loop lock, because the loop thread is running by
        // now.
        Locked l(m_loop);
        why = settled ? pa_strerror(pa_context_errno(m_ctx)) : "no answer in time";
        return false;
    }

    bool failed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // True once the context has failed or ended; it never goes back to ready.
        return m_state == PA_CONTEXT_FAILED || m_state == PA_CONTEXT_TERMINATED;
    }

    // Called (on the loop thread) when the connection ends after it was ready.
    void onLost(std::function<void()> fn) {
        // Set under the loop lock, because onState reads m_onLost on the loop thread.
        Locked l(m_loop);
        m_onLost = std::move(fn);
    }

    // Lists microphones and speakers; `done` runs on the loop thread. With the loop locked (or on it).
    void startList(ListDone done) {
        // ListOp owns itself. It waits for two answers and deletes itself in finish once both have
        // arrived. A request that cannot start counts as one failed answer: if sources fail at
        // once, pending drops to 1, and when sinks end, done gets false and an empty list.
        auto* op = new ListOp();
        op->done = std::move(done);
        pa_operation* a = pa_context_get_source_info_list(m_ctx, &PulseClient::onSource, op);
        if (a) pa_operation_unref(a);
        else op->finish(false);
        pa_operation* b = pa_context_get_sink_info_list(m_ctx, &PulseClient::onSink, op);
        if (b) pa_operation_unref(b);
        else op->finish(false);
    }

    // Lists from another thread, waiting at most `timeoutMs`.
    bool listNow(std::vector<PulseDeviceInfo>& out, int timeoutMs) {
        // Result sits in a shared_ptr captured by the callback, so a list that arrives after this
        // call has given up still writes to live memory.
        struct Result {
            std::mutex m;
            std::condition_variable cv;
            bool done = false, ok = false;
            std::vector<PulseDeviceInfo> list;
        };
        auto r = std::make_shared<Result>();
        {
            Locked l(m_loop);
            startList([r](bool ok, std::vector<PulseDeviceInfo> list) {
                std::lock_guard<std::mutex> lock(r->m);
                r->done = true;
                r->ok = ok;
                r->list = std::move(list);
                r->cv.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(r->m);
        // On timeout or failure `out` is left as it was.
        if (!r->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r->done; }) || !r->ok) return false;
        out = std::move(r->list);
        return true;
    }

    // Source and sink arrivals and removals call `fn` on the loop thread.
    void subscribe(std::function<void()> fn) {
        // Callback and mask are installed under the loop lock, so no event reaches onEvent before
        // m_onChange is set.
        Locked l(m_loop);
        m_onChange = std::move(fn);
        pa_context_set_subscribe_callback(m_ctx, &PulseClient::onEvent, this);
        pa_operation* o = pa_context_subscribe(
            m_ctx, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK), nullptr, nullptr);
        if (o) pa_operation_unref(o);
    }

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_ctx; }

    // Holds the main-loop lock for its scope. The caller must not be on the loop thread, where the
    // lock is already held.
    struct Locked {
        explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

private:
    // Collects both lists; pending counts the answers still to come.
    struct ListOp {
        ListDone done;
        int pending = 2;
        bool ok = true;
        std::vector<PulseDeviceInfo> list;
        void finish(bool success) {
            ok = ok && success;
            // An earlier failure sticks: one failed answer empties the whole result.
            if (--pending > 0) return;
            // Microphones first, each kind in the server's order.
            std::stable_partition(list.begin(), list.end(), [](const PulseDeviceInfo& d) { return d.microphone; });
            done(ok, ok ? std::move(list) : std::vector<PulseDeviceInfo>());
            delete this;
        }
        void add(const char* name, const char* description, bool mic) {
            // A device with no name cannot be addressed and is skipped.
            if (!name || !*name) return;
            PulseDeviceInfo d;
            d.server = name;
            // The prefix keeps a source and a sink with the same server name apart.
            d.id = (mic ? "pulse-source:" : "pulse-sink:") + d.server;
            if (d.id.size() > kMaxIdLength) return;  // would not fit the callers' id buffers
            d.name = description && *description ? description : name;
            if (d.name.size() > kMaxIdLength) d.name.resize(kMaxIdLength);
            d.microphone = mic;
            list.push_back(std::move(d));
        }
    };

    // Runs on the loop thread for every state change.
    static void onState(pa_context* c, void* self) {
        auto* me = static_cast<PulseClient*>(self);
        pa_context_state_t s = pa_context_get_state(c);
        bool wasReady;
        {
            std::lock_guard<std::mutex> lock(me->m_mutex);
            wasReady = me->m_state == PA_CONTEXT_READY;
            me->m_state = s;
        }
        me->m_cv.notify_all();
        // Loss is reported only on a move from ready to failed or terminated, so a connection that
        // never became ready does not fire it. m_onLost runs outside m_mutex.
        if (wasReady && (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && me->m_onLost) me->m_onLost();
    }

    static void onSource(pa_context*, const pa_source_info* i, int eol, void* data) {
        auto* op = static_cast<ListOp*>(data);
        if (eol != 0) return op->finish(eol > 0);
        // Monitor sources, which repeat what a sink plays, are left out of the microphones.
        if (i && i->monitor_of_sink == PA_INVALID_INDEX) op->add(i->name, i->description, true);
    }

    static void onSink(pa_context*, const pa_sink_info* i, int eol, void* data) {
        auto* op = static_cast<ListOp*>(data);
        // A positive eol ends the list; a negative one is an error, reported as a failed answer.
        if (eol != 0) return op->finish(eol > 0);
        if (i) op->add(i->name, i->description, false);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
        auto* me = static_cast<PulseClient*>(self);
        auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Only arrivals and removals relist; change events are ignored.
        if ((type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE) && me->m_onChange)
            me->m_onChange();
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_ctx = nullptr;
    bool m_started = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    pa_context_state_t m_state = PA_CONTEXT_UNCONNECTED;
    // Both callbacks are read only on the loop thread and set with the loop locked.
    std::function<void()> m_onLost, m_onChange;  // used on the loop thread
};

// ===================================================================================================
// A microphone: a record stream on the client's thread while it has consumers. The stream asks for a low
// latency (20 ms fragments); its data waits in a short queue that the device thread cuts into 20 ms frames.

class PulseMicrophone final : public Microphone {
public:
    PulseMicrophone(const PulseDeviceInfo& d, std::shared_ptr<PulseClient> client)
        : Microphone(d.id, d.name), m_server(d.server), m_client(std::move(client)) {}
    ~PulseMicrophone() override {
        shutdown();
        close();
    }
    bool isReal() const override { return true; }

private:
    // Frames are cut under m_mutex, and consumers are called only after it is released, so onRead
    // is never held up by a consumer.
    int64_t tick(const std::vector<std::shared_ptr<Consumer>>& consumers) override {
        // Without a stream, and unable to open one, it returns at once.
        if (!m_stream && !open()) return 500000;
        std::vector<std::shared_ptr<AudioFrame>> frames;
        bool broken;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Waits up to 100 ms for a full frame or a break; on timeout it delivers whatever
            // whole frames exist, possibly none.
            m_cv.wait_for(lock, 100ms, [&] { return m_broken || m_pending.size() >= size_t(kFrameSamples); });
            broken = m_broken;
            while (m_pending.size() >= size_t(kFrameSamples)) {
                auto f = std::make_shared<AudioFrame>();
                f->sampleRate = kRate;
                f->channels = 1;
                // The time the frame is cut, not when the server captured it.
                f->timestampNs = nowNs();
                f->pcm.assign(m_pending.begin(), m_pending.begin() + kFrameSamples);
                m_pending.erase(m_pending.begin(), m_pending.begin() + kFrameSamples);
                frames.push_back(std::move(f));
            }
        }
        for (auto& f : frames) {
            // Read once per frame, so a volume change applies from the next frame.
            const unsigned vol = volume.load();
            int peak = 0;
            for (int16_t& v : f->pcm) {
                if (vol != 255) v = scaleSample(v, vol);
                peak = std::max(peak, std::min(32767, std::abs(int(v))));
            }
            f->peak = static_cast<int16_t>(peak);
            AudioFramePtr frame = f;
            for (auto& c : consumers) c->gate.call([&] { c->fn(frame); });
            m_produced.fetch_add(1);
        }
        // Frames already queued have been delivered before the stream is closed.
        if (broken) {
            OVRTC_LOG(kRtcLogInfo, "microphone " << id() << " stopped: the record stream ended");
            close();
            return 200000;
        }
        return 0;
    }

    void idle() override { close(); }

    bool open() {
        // Stream creation and connection need the main-loop lock, and the callbacks it installs
        // run on the loop thread.
        PulseClient::Locked l(m_client->loop());
        pa_sample_spec ss = sampleSpec();
        m_stream = pa_stream_new(m_client->context(), "microphone", &ss, nullptr);
        if (!m_stream) return openFailed(pa_strerror(pa_context_errno(m_client->context())));
        pa_stream_set_read_callback(m_stream, &PulseMicrophone::onRead, this);
        pa_stream_set_state_callback(m_stream, &PulseMicrophone::onState, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // uint32_t(-1) lets the server choose each of these values.
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // 960 samples of 2 bytes, so the server delivers about every 20 ms;
        // PA_STREAM_ADJUST_LATENCY asks it to set its own latency to match.
        attr.fragsize = kFrameSamples * sizeof(int16_t);
        if (pa_stream_connect_record(m_stream, m_server.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            std::string why = pa_strerror(pa_context_errno(m_client->context()));
            dropStream();
            return openFailed(why.c_str());
        }
        // Reset on success, so a later failure is logged again.
        m_failLogged = false;
        OVRTC_LOG(kRtcLogInfo, "microphone " << id() << " recording 48000 Hz mono");
        return true;
    }

    bool openFailed(const char* why) {
        // Only the first of a run of failures is logged; tick retries an unopened stream every
        // time it runs.
        if (!m_failLogged) OVRTC_LOG(kRtcLogWarning, "microphone " << id() << " cannot record: " << why);
        m_failLogged = true;
        return false;
    }

    // The stream goes under the loop lock; then the queue and the broken flag are reset under
    // m_mutex, so the next open starts with no stale samples.
    void close() {
        if (!m_stream) return;
        {
            PulseClient::Locked l(m_client->loop());
            pa_stream_disconnect(m_stream);
            dropStream();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
        m_broken = false;
    }

    void dropStream() {  // with the loop locked
        // Callbacks are cleared before the unref, so none can reach this object afterwards.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseMicrophone*>(self);
        const void* data = nullptr;
        size_t n = 0;
        // Each peeked fragment is copied and then dropped. A null pointer with a nonzero size
        // marks a gap in the stream.
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
            {
                std::lock_guard<std::mutex> lock(me->m_mutex);
                const size_t samples = n / sizeof(int16_t);
                if (data) {
                    auto* p = static_cast<const int16_t*>(data);
                    me->m_pending.insert(me->m_pending.end(), p, p + samples);
                } else {
                    me->m_pending.insert(me->m_pending.end(), samples, int16_t(0));  // a hole: silence
                }
                // Never more than 200 ms behind: a stalled consumer loses the oldest audio.
                constexpr size_t kMaxPending = kRate / 5;
                // kMaxPending is 9600 samples, 200 ms at 48 kHz mono.
                if (me->m_pending.size() > kMaxPending)
                    me->m_pending.erase(me->m_pending.begin(), me->m_pending.end() - kMaxPending);
            }
            pa_stream_drop(s);
        }
        // Notified once after all readable data has been taken, which wakes a tick waiting for a
        // full frame.
        me->m_cv.notify_all();
    }

    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseMicrophone*>(self);
        pa_stream_state_t st = pa_stream_get_state(s);
        // Only failure or termination matters; tick then closes the stream.
        if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
        {
            std::lock_guard<std::mutex> lock(me->m_mutex);
            me->m_broken = true;
        }
        me->m_cv.notify_all();
    }

    const std::string m_server;
    const std::shared_ptr<PulseClient> m_client;
    pa_stream* m_stream = nullptr;  // set and cleared on the device thread, with the loop locked
    bool m_failLogged = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int16_t> m_pending;
    bool m_broken = false;
};

// ===================================================================================================
// A speaker: a playback stream on the client's thread, opened at the first block. What is played waits in
// a short queue the server drains; after two seconds of nothing to play the stream is corked.

class PulseSpeaker final : public Speaker {
public:
    PulseSpeaker(const PulseDeviceInfo& d, std::shared_ptr<PulseClient> client)
        : Speaker(d.id, d.name), m_server(d.server), m_client(std::move(client)) {}
    ~PulseSpeaker() override {
        // Closing needs the loop lock because the timer and the stream belong to the loop.
        PulseClient::Locked l(m_client->loop());
        closeLocked();
    }
    bool isReal() const override { return true; }

    void play(const AudioFrame& frame) override {
        // Anything not 48 kHz mono or stereo is refused. The exchange logs only the first such
        // frame over the speaker's life.
        if (frame.sampleRate != kRate || frame.channels < 1 || frame.channels > 2) {
            if (!m_formatLogged.exchange(true))
                OVRTC_LOG(kRtcLogWarning, "speaker " << id() << ": " << frame.sampleRate << " Hz, " << frame.channels
                                                     << " channels not played");
            return;
        }
        const unsigned vol = volume.load();
        PulseClient::Locked l(m_client->loop());
        const auto now = std::chrono::steady_clock::now();
        // The flag is set by onState on the loop thread and read here under the same lock.
        if (m_broken) {  // the stream ended (its sink went away or the server failed it): a new one later
            closeLocked();
            m_broken = false;
            m_retryAt = now + 1s;
        }
        // Within a second of a failure, or when opening fails, the frame is dropped rather than
        // queued.
        if (!m_stream && (now < m_retryAt || !openLocked())) return;
        const size_t n = frame.pcm.size() / size_t(frame.channels);
        for (size_t i = 0; i < n; ++i) {
            // Stereo is averaged into mono, since the stream plays one channel.
            int v = frame.channels == 2 ? (frame.pcm[2 * i] + frame.pcm[2 * i + 1]) / 2 : frame.pcm[i];
            m_queue.push_back(scaleSample(v, vol));
        }
        // At most 200 ms wait: a stalled server must not make the sound lag ever more.
        constexpr size_t kMaxQueued = kRate / 5;
        // Keeps only the newest 9600 samples, which is 200 ms.
        if (m_queue.size() > kMaxQueued) m_queue.erase(m_queue.begin(), m_queue.end() - kMaxQueued);
        m_lastPlay = std::chrono::steady_clock::now();
        // A corked stream is resumed, and the timer, which was not re-armed after corking, starts
        // again.
        if (m_corked) {
            m_corked = false;
            if (pa_operation* o = pa_stream_cork(m_stream, 0, nullptr, nullptr)) pa_operation_unref(o);
            armTimer();
        }
        // Whatever the server cannot take now stays in m_queue until onWrite asks for more.
        writeLocked(pa_stream_writable_size(m_stream));
    }

private:
    // Runs with the loop lock held. Each failure pushes the next attempt one second out.
    bool openLocked() {
        pa_sample_spec ss = sampleSpec();
        m_stream = pa_stream_new(m_client->context(), "speaker", &ss, nullptr);
        if (!m_stream) {
            m_retryAt = std::chrono::steady_clock::now() + 1s;
            return openFailed();
        }
        pa_stream_set_write_callback(m_stream, &PulseSpeaker::onWrite, this);
        pa_stream_set_state_callback(m_stream, &PulseSpeaker::onState, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // 48 samples per ms * 60 ms * 2 bytes = 5760 bytes of target buffer.
        attr.tlength = kRate / 1000 * 60 * sizeof(int16_t);  // 60 ms in the server
        attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
        if (pa_stream_connect_playback(m_stream, m_server.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0) {
            closeLocked();
            m_retryAt = std::chrono::steady_clock::now() + 1s;
            return openFailed();
        }
        m_failLogged = false;
        m_corked = false;
        // The idle timer starts with the stream, so a stream opened but never fed is corked after
        // two seconds.
        armTimer();
        OVRTC_LOG(kRtcLogInfo, "speaker " << id() << " playing 48000 Hz mono");
        return true;
    }

    bool openFailed() {
        if (!m_failLogged)
            OVRTC_LOG(kRtcLogWarning,
                      "speaker " << id() << " cannot play: " << pa_strerror(pa_context_errno(m_client->context())));
        m_failLogged = true;
        return false;
    }

    // The timer is freed even when there is no stream. Queued audio is dropped along with the
    // stream.
    void closeLocked() {
        if (m_timer) {
            pa_threaded_mainloop_get_api(m_client->loop())->time_free(m_timer);
            m_timer = nullptr;
        }
        if (!m_stream) return;
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_queue.clear();
    }

    void writeLocked(size_t writable) {
        // Writes only to a ready stream. (size_t)-1 is what pa_stream_writable_size returns on
        // error.
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY || writable == size_t(-1)) return;
        size_t samples = std::min(writable / sizeof(int16_t), m_queue.size());
        if (samples == 0) return;
        // Samples are removed from the queue only after the server accepted them.
        if (pa_stream_write(m_stream, m_queue.data(), samples * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) == 0)
            m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(samples));
    }

    void armTimer() {
        // pa_usec_t counts microseconds, so this fires one second from now.
        pa_usec_t at = pa_rtclock_now() + 1000000;
        if (m_timer) pa_context_rttime_restart(m_client->context(), m_timer, at);
        else m_timer = pa_context_rttime_new(m_client->context(), at, &PulseSpeaker::onTimer, this);
    }

    // Write requests arrive on the loop thread, which already holds the lock writeLocked expects.
    static void onWrite(pa_stream*, size_t nbytes, void* self) { static_cast<PulseSpeaker*>(self)->writeLocked(nbytes); }

    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseSpeaker*>(self);
        pa_stream_state_t st = pa_stream_get_state(s);
        // Audio queued before the stream became ready is sent as soon as it is.
        if (st == PA_STREAM_READY) me->writeLocked(pa_stream_writable_size(s));
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            OVRTC_LOG(kRtcLogInfo, "speaker " << me->id() << " stopped: the playback stream ended");
            // The stream is not replaced here; the next play() closes it and tries again a second
            // later.
            me->m_broken = true;  // the sink is gone; the device leaves the list
        }
    }

    // Fires once a second while the stream runs. It corks after two idle seconds and then stops
    // re-arming until play() uncorks.
    static void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* me = static_cast<PulseSpeaker*>(self);
        if (!me->m_stream) return;
        if (me->m_queue.empty() && std::chrono::steady_clock::now() - me->m_lastPlay >= 2s) {
            me->m_corked = true;  // nothing played for a while: the server need not keep it running
            if (pa_operation* o = pa_stream_cork(me->m_stream, 1, nullptr, nullptr)) pa_operation_unref(o);
            return;
        }
        me->armTimer();
    }

    const std::string m_server;
    const std::shared_ptr<PulseClient> m_client;
    // With the loop locked:
    pa_stream* m_stream = nullptr;
    // Allocated by armTimer and freed only in closeLocked, so corking keeps it for reuse.
    pa_time_event* m_timer = nullptr;
    std::vector<int16_t> m_queue;
    std::chrono::steady_clock::time_point m_lastPlay, m_retryAt;
    bool m_corked = false, m_broken = false, m_failLogged = false;
    std::atomic<bool> m_formatLogged{false};
};

// ===================================================================================================
// Keeps the hub's PulseAudio devices in step with the server. Changes the server announces are applied
// on a thread of the provider (never on the client's thread: removing a device waits for its streams).

class PulseProvider final : public RealDeviceProvider {
public:
    // Connection and the first list happen before the constructor returns, up to 2000 ms each; the
    // worker starts afterwards.
    explicit PulseProvider(DeviceHub& hub) : m_hub(hub) {
        connect(true);
        m_worker = std::thread([this] { work(); });
    }

    // The worker is stopped first so it cannot publish again; applying an empty list then removes
    // every published device.
    ~PulseProvider() override {
        {
            std::lock_guard<std::mutex> lock(m_workMutex);
            m_stop = true;
        }
        m_workCv.notify_all();
        if (m_worker.joinable()) m_worker.join();
        std::vector<PulseDeviceInfo> none;
        apply(&none);
    }

    void refresh() override {
        std::unique_lock<std::mutex> lock(m_connectMutex);
        // A stale client (failed or ended) counts as not connected.
        bool connected = m_client && !m_client->failed();
        if (connected) {
            lock.unlock();
            // Existing devices stay; any the hub no longer holds are published again from the last
            // known list.
            apply(nullptr);  // puts back what a hub reset took away
            return;
        }
        // Not connected: try again now and then (a sound server started after us).
        if (!m_retryAtOnce.exchange(false) && std::chrono::steady_clock::now() - m_lastAttempt < 10s) return;
        // Reached at most every 10 s, or at once after a loss set m_retryAtOnce.
        lock.unlock();
        connect(false);
    }

private:
    // Each attempt builds a new client; a failed one is released when this call returns.
    void connect(bool first) {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        m_lastAttempt = std::chrono::steady_clock::now();
        auto client = std::make_shared<PulseClient>();
        std::string why;
        std::vector<PulseDeviceInfo> list;
        if (!client->connect(2000, why) || !client->listNow(list, 2000)) {
            if (why.empty()) why = "no device list in time";
            // Logged at the first attempt or when a working connection was lost, not at every 10 s
            // retry.
            if (first || m_wasConnected)
                OVRTC_LOG(kRtcLogInfo, "no PulseAudio sound server (" << why
                                                                     << "): no real microphones or speakers offered");
            m_wasConnected = false;
            return;
        }
        int mics = int(std::count_if(list.begin(), list.end(), [](auto& d) { return d.microphone; }));
        OVRTC_LOG(kRtcLogInfo, "PulseAudio: " << mics << " microphone(s), " << (list.size() - mics) << " speaker(s)");
        m_wasConnected = true;
        // Both callbacks only post to the worker: removing a device waits for its streams, which
        // would stall the loop thread.
        client->onLost([this] { post(Work::Lost); });
        client->subscribe([this] { post(Work::Relist); });
        {
            std::lock_guard<std::mutex> l(m_applyMutex);
            // The worker and apply read m_current under m_applyMutex, so it is set there before
            // any device is published with it.
            m_current = client;  // devices published from now on use this connection
        }
        m_client = std::move(client);
        apply(&list);
    }

    enum class Work { Relist, Lost };

    void post(Work w) {  // on the client's thread
        {
            // Flags, not a queue: several events before the worker wakes produce one relist.
            std::lock_guard<std::mutex> lock(m_workMutex);
            (w == Work::Lost ? m_lost : m_relist) = true;
        }
        m_workCv.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(m_workMutex);
        while (!m_stop) {
            // Loss wins: a relist posted in the same wake is dropped along with it.
            m_workCv.wait(lock, [&] { return m_stop || m_lost || m_relist; });
            if (m_stop) break;
            bool lost = std::exchange(m_lost, false);
            bool relist = std::exchange(m_relist, false);
            // Released while applying, so the loop thread can post more work meanwhile.
            lock.unlock();
            if (lost) {
                OVRTC_LOG(kRtcLogInfo, "PulseAudio sound server gone: its microphones and speakers removed");
                std::vector<PulseDeviceInfo> none;
                apply(&none);
                m_retryAtOnce = true;  // a restarted server is looked for at the next list
            } else if (relist) {
                std::shared_ptr<PulseClient> client;
                {
                    std::lock_guard<std::mutex> l(m_applyMutex);
                    client = m_current;
                }
                std::vector<PulseDeviceInfo> now;
                // A relist on a failed client does nothing; the loss path handles that case.
                if (client && !client->failed() && client->listNow(now, 2000)) apply(&now);
            }
            lock.lock();
        }
    }

    // Makes the hub hold exactly the devices of `now` (null: the last known list).
    void apply(const std::vector<PulseDeviceInfo>* now) {
        // For example, known {A,B} with {A,B,C} published: A and B are published again if the hub
        // lost them, and C is removed. New devices use m_current.
        std::lock_guard<std::mutex> lock(m_applyMutex);
        if (now) m_known = *now;
        std::set<std::string> present;
        for (const PulseDeviceInfo& d : m_known) {
            present.insert(d.id);
            if (d.microphone) {
                if (!m_hub.microphone(d.id))
                    m_hub.publish(std::shared_ptr<Microphone>(std::make_shared<PulseMicrophone>(d, m_current)));
            } else if (!m_hub.speaker(d.id)) {
                m_hub.publish(std::shared_ptr<Speaker>(std::make_shared<PulseSpeaker>(d, m_current)));
            }
        }
        for (const std::string& id : m_published)
            if (!present.count(id)) m_hub.remove(id);
        // m_published always holds the ids of m_known after this call.
        m_published = std::move(present);
    }

    DeviceHub& m_hub;
    std::mutex m_connectMutex;
    std::shared_ptr<PulseClient> m_client;
    std::chrono::steady_clock::time_point m_lastAttempt;
    bool m_wasConnected = false;
    std::atomic<bool> m_retryAtOnce{false};
    std::mutex m_applyMutex;
    std::shared_ptr<PulseClient> m_current;
    std::vector<PulseDeviceInfo> m_known;
    std::set<std::string> m_published;
    std::mutex m_workMutex;
    std::condition_variable m_workCv;
    bool m_stop = false, m_lost = false, m_relist = false;
    std::thread m_worker;
};

}  // namespace

// A one-off client that is connected, listed and destroyed within this call; it is not shared with
// any provider.
bool listPulseDevices(std::vector<PulseDeviceInfo>& out, int timeoutMs) {
    out.clear();
    PulseClient client;
    std::string why;
    if (!client.connect(timeoutMs, why)) return false;
    return client.listNow(out, timeoutMs);
}

std::unique_ptr<RealDeviceProvider> makePulseProvider(DeviceHub& hub) { return std::make_unique<PulseProvider>(hub); }

}  // namespace ovrtc::detail
