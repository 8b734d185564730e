// Helpers of the media engine tests: recording sinks and observers, waiting for conditions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "rtutil/RtThread.h"

namespace mt {

using namespace std::chrono_literals;

// Polls until pred holds or the time is up.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
    // The deadline is computed once, and the predicate is polled every 5 ms until it holds or the
    // deadline passes.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the loop means pred runs at least once, even with a zero limit, and a
    // condition that turns true right at the deadline still counts.
    return pred();
}

// Records every sink event as a text, with the thread it came on.
class RecordingSink : public ovrtc::IMirovaSink {
public:
    // Returns a copy taken under the lock, so callers can iterate while engine threads keep
    // appending.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Compares whole event texts exactly; use matching for a prefix test.
    bool has(const std::string& e) {
        auto v = events();
        return std::find(v.begin(), v.end(), e) != v.end();
    }
    // The member hides the free function, so the call must be qualified as mt::waitFor; capturing
    // e by reference is fine because the wait finishes before returning.
    bool waitFor(const std::string& e, std::chrono::milliseconds limit = 5000ms) {
        return mt::waitFor([&] { return has(e); }, limit);
    }
    // Events whose text starts with the prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) {
        // rfind with start 0 is a starts-with test, so an empty prefix matches every event.
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Only the event list is cleared; the count of foreign-thread callbacks keeps its value.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    // True only when no callback since construction came on the forbidden thread or on a thread
    // for which CRtThreadManager reports no current thread.
    bool allOnEngineThreads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_foreign == 0;
    }

    // Each event is its name followed by its fields, separated by single spaces, with numbers
    // formatted by n; onJoinRoom(5, 0) records "join 5 0". Tests compare these exact texts, so
    // changing a format breaks them.
    void onJoinRoom(uint64_t uid, int result) override { add("join " + n(uid) + " " + n(result)); }
    void onLeaveRoom(int result) override { add("leave " + n(result)); }
    void onUserJoin(uint64_t uid, const char* name) override { add("userJoin " + n(uid) + " " + name); }
    void onUserLeave(uint64_t uid, ovrtc::RTCUserLeaveCause cause) override { add("userLeave " + n(uid) + " " + n(cause)); }
    void onUserAudioStart(uint64_t uid) override { add("audioStart " + n(uid)); }
    void onUserAudioStop(uint64_t uid) override { add("audioStop " + n(uid)); }
    void onUserVideoStart(uint64_t uid, const char* src, ovrtc::RTCVideoProfileType p) override {
        add("videoStart " + n(uid) + " " + src + " " + n(p));
    }
    void onUserVideoProfileUpdate(uint64_t uid, const char* src, ovrtc::RTCVideoProfileType p) override {
        add("videoProfile " + n(uid) + " " + src + " " + n(p));
    }
    void onUserVideoStop(uint64_t uid, const char* src) override { add("videoStop " + n(uid) + " " + src); }
    void onUserScreenShareStart(uint64_t uid, ovrtc::RTCVideoProfileType p) override {
        add("shareStart " + n(uid) + " " + n(p));
    }
    void onUserScreenShareStop(uint64_t uid) override { add("shareStop " + n(uid)); }
    void onUserAudioMute(uint64_t uid) override { add("audioMute " + n(uid)); }
    void onUserAudioUnmute(uint64_t uid) override { add("audioUnmute " + n(uid)); }
    void onUserVideoMute(uint64_t uid, const char* src) override { add("videoMute " + n(uid) + " " + src); }
    void onUserVideoUnmute(uint64_t uid, const char* src) override { add("videoUnmute " + n(uid) + " " + src); }
    void onAudioDeviceStateChange(const char* id, ovrtc::RTCAudioDeviceType t, ovrtc::RTCAudioDeviceState s) override {
        add("audioDevice " + std::string(id) + " " + n(t) + " " + n(s));
    }
    void onVideoDeviceStateChange(const char* id, ovrtc::RTCVideoDeviceType t, ovrtc::RTCVideoDeviceState s) override {
        add("videoDevice " + std::string(id) + " " + n(t) + " " + n(s));
    }
    void onDisconnect(int reason) override { add("disconnect " + n(reason)); }
    // The screen-share flag prints through n as 1 or 0, so onMediaConnectionCreated(7, true)
    // records "connCreated 7 1".
    void onMediaConnectionCreated(uint64_t uid, bool ss) override { add("connCreated " + n(uid) + " " + n(ss)); }
    void onMediaConnectionConnected(uint64_t uid, bool ss) override { add("connConnected " + n(uid) + " " + n(ss)); }
    void onMediaConnectionDisconnected(uint64_t uid, int reason, bool ss) override {
        add("connLost " + n(uid) + " " + n(reason) + " " + n(ss));
    }
    void onMediaConnectionDestroyed(uint64_t uid, bool ss) override { add("connDestroyed " + n(uid) + " " + n(ss)); }
    void onFirstAudioDataReceived(uint64_t uid) override { add("firstAudio " + n(uid)); }
    void onFirstVideoDataReceived(uint64_t uid, const char* src) override { add("firstVideo " + n(uid) + " " + src); }
    void onFirstScreenShareDataReceived(uint64_t uid) override { add("firstShare " + n(uid)); }

    // Callbacks must come on threads of the engine, never on a test's own thread.
    std::thread::id forbidden;

private:
    // Casting to long long first lets enums and bools go through std::to_string as their integer
    // values.
    template <class T>
    static std::string n(T v) {
        return std::to_string(static_cast<long long>(v));
    }
    // The thread check and the append happen under the same lock as the readers, so a snapshot
    // never shows an event without its thread having been counted.
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == forbidden || !CRtThreadManager::GetCurrentThread()) ++m_foreign;
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    int m_foreign = 0;
};

// Counts statistics callbacks and keeps the latest records.
class RecordingObserver : public ovrtc::IMirovaMediaStatsObserver {
public:
    // One mutex guards every counter, last record and the enables list; tests should read them
    // through read().
    std::mutex mutex;
    int audioSend = 0, audioRecv = 0, videoSend = 0, videoRecv = 0, sendBwe = 0, recvBwe = 0, system = 0, network = 0;
    int shareSend = 0, shareRecv = 0;
    ovrtc::MirovaAudioSendStats lastAudioSend{};
    ovrtc::MirovaAudioRecvStats lastAudioRecv{};
    ovrtc::MirovaVideoSendStats lastVideoSend{};
    ovrtc::MirovaVideoRecvStats lastVideoRecv{};
    ovrtc::MirovaVideoSendBweStats lastSendBwe{};
    ovrtc::MirovaSystemStats lastSystem{};
    // Send-enable callbacks in arrival order, as "audio 1" or "video <src> 0".
    std::vector<std::string> enables;

    int onAudioSendStats(ovrtc::MirovaAudioSendStats& s) override { return rec(audioSend, lastAudioSend, s); }
    int onAudioRecvStats(ovrtc::MirovaAudioRecvStats& s) override { return rec(audioRecv, lastAudioRecv, s); }
    int onVideoSendStats(ovrtc::MirovaVideoSendStats& s) override { return rec(videoSend, lastVideoSend, s); }
    int onVideoRecvStats(ovrtc::MirovaVideoRecvStats& s) override { return rec(videoRecv, lastVideoRecv, s); }
    int onVideoSendBweStats(ovrtc::MirovaVideoSendBweStats& s) override { return rec(sendBwe, lastSendBwe, s); }
    // For receive bandwidth, screen share and network statistics only the count is kept, with no
    // last record.
    int onVideoRecvBweStats(ovrtc::MirovaVideoRecvBweStats&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++recvBwe;
        return 0;
    }
    int onScreenShareSendStats(ovrtc::MirovaVideoSendStats&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++shareSend;
        return 0;
    }
    int onScreenShareRecvStats(ovrtc::MirovaVideoRecvStats&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++shareRecv;
        return 0;
    }
    int onSystemStats(ovrtc::MirovaSystemStats& s) override { return rec(system, lastSystem, s); }
    int onMediaNetworkStats(ovrtc::MirovaNetworkStats&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++network;
        return 0;
    }
    int onAudioSendEnable(bool e) override { return en(std::string("audio ") + (e ? "1" : "0")); }
    int onVideoSendEnable(const char* src, bool e) override {
        return en(std::string("video ") + src + (e ? " 1" : " 0"));
    }
    // Runs f under the mutex and returns its result, so several fields can be read together
    // consistently; f must not lock the mutex again, because std::mutex is not recursive.
    template <class F>
    auto read(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    }

private:
    // Copies the whole record into last under the lock and returns 0, as every callback here does.
    template <class T>
    int rec(int& count, T& last, const T& s) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        last = s;
        return 0;
    }
    int en(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        enables.push_back(std::move(s));
        return 0;
    }
};

// Keeps every frame's format and checks it against the tightly packed I420 layout.
class FrameSink : public ovrtc::IRTCRenderSink {
public:
    // Counters are atomics because frames arrive on engine threads while the test reads them.
    std::atomic<int> frames{0};
    std::atomic<int> badLayout{0};
    // callerThread is the thread that constructed the sink; frames delivered on it are counted
    // here.
    std::atomic<int> onCallerThread{0};
    // The test sets afterDestroy, and every later frame is counted in callsAfterDestroy.
    std::atomic<bool> afterDestroy{false};
    std::atomic<int> callsAfterDestroy{0};
    std::atomic<int64_t> lastNumber{-1};
    std::atomic<int> width{0}, height{0};
    std::thread::id callerThread = std::this_thread::get_id();
    std::function<void()> onFrame;  // runs inside onRenderData (optional)

    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& f) override {
        if (afterDestroy.load()) ++callsAfterDestroy;
        if (std::this_thread::get_id() == callerThread) ++onCallerThread;
        // Chroma sizes round up; a 5x3 frame gives cw 3 and ch 2, so U sits at 15, V at 21, and
        // the length must be 15 + 2*6 = 27.
        uint32_t w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        // The format must also have mediaType 1 and count 4, and each plane's stride must equal
        // its width.
        bool ok = f.mediaType == 1 && f.count == 4 && f.offset[0] == 0 && f.offset[1] == w * h &&
                  f.offset[2] == w * h + cw * ch && f.stride[0] == w && f.stride[1] == cw && f.stride[2] == cw &&
                  length == static_cast<int>(w * h + 2 * cw * ch);
        if (!ok) ++badLayout;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        // The frame number is read from the luma plane with stride[0] even when the layout check
        // failed.
        lastNumber = ovrtc::testctl::readFrameNumber(static_cast<const uint8_t*>(data), w, h, f.stride[0]);
        ++frames;
        // onFrame runs on the delivering thread after the counters are updated, so it already sees
        // this frame counted.
        if (onFrame) onFrame();
    }
};

// Accepts only audio blocks (mediaType 0) with 2-byte samples, counts them, and keeps the largest
// absolute sample seen.
class AudioSink : public ovrtc::IRTCRenderSink {
public:
    std::atomic<int> blocks{0};
    std::atomic<int> peak{0};
    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& f) override {
        if (f.mediaType != 0 || f.audio.bytesPerSample != 2) return;
        auto* pcm = static_cast<const int16_t*>(data);
        int p = 0;
        // length is in bytes, so the sample count is length / 2; taking abs of an int means -32768
        // becomes 32768 without overflow.
        for (int i = 0; i < length / 2; ++i) p = std::max(p, std::abs(int(pcm[i])));
        peak = std::max(peak.load(), p);
        ++blocks;
    }
};

// An engine with a recording sink and observer, initialised.
struct Engine {
    RecordingSink sink;
    RecordingObserver observer;
    ovrtc::IMirova* e = nullptr;
    // sink.forbidden is set before initialize, so callbacks on the constructing thread are caught
    // from the first event on. The size 4 given for the stats interval is the size of the
    // uint32_t. EXPECT checks record failures without leaving the constructor.
    explicit Engine(uint32_t statsMs = 200) {
        e = ovrtc::createMirova();
        EXPECT_NE(nullptr, e);
        ovrtc::MirovaConfig cfg{};
        // snprintf truncates to the buffer and always terminates the key.
        std::snprintf(cfg.appKey, sizeof(cfg.appKey), "test-app");
        cfg.flag2 = 1;
        sink.forbidden = std::this_thread::get_id();
        EXPECT_EQ(0, e->initialize(&cfg, &sink));
        EXPECT_EQ(0, e->setOption(ovrtc::kMirovaOptionStatsInterval, &statsMs, 4));
        EXPECT_EQ(0, e->setMediaStatsObserver(&observer));
    }
    // Members are destroyed after this body, so the sink and observer are still alive while the
    // engine is destroyed.
    ~Engine() { ovrtc::destroyMirova(e); }
    // The server URI length is given by strlen, without the terminator. A nonzero result from
    // setOption is returned before joining. The temporary user name "user<uid>" lives until the
    // end of the full expression, so its c_str stays valid during joinRoom.
    int join(const char* server, uint64_t room, uint64_t uid) {
        int r = e->setOption(ovrtc::kMirovaOptionServerUri, server, static_cast<unsigned>(std::strlen(server)));
        if (r) return r;
        return e->joinRoom(room, "room", uid, ("user" + std::to_string(uid)).c_str(), false);
    }
    // Lets tests call engine methods directly, as in eng->joinRoom.
    ovrtc::IMirova* operator->() { return e; }
};

}  // namespace mt
