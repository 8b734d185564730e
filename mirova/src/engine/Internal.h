// Helpers shared inside the engine: log lines, guarded callbacks.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ovrtc/Mirova.h"
#include "rtutil/RtLog.h"

namespace ovrtc {
struct VideoFrame;
}

namespace ovrtc::detail {

// Writes one engine line to the registered IRTCLogSink (or the utility log).
void writeRtcLog(int level, int flags, const char* text);
bool rtcLogEnabled(int level);

#define OVRTC_LOG_FLAGS(level, flags, expr)                                        \
    do {                                                                           \
        if (::ovrtc::detail::rtcLogEnabled(level)) {                               \
            char ovrtc_log_buf_[2048];                                             \
            CRtLog::CRtLogRecorder ovrtc_rec_(ovrtc_log_buf_, sizeof(ovrtc_log_buf_)); \
            ovrtc_rec_ << expr;                                                    \
            ::ovrtc::detail::writeRtcLog(level, flags, ovrtc_rec_.c_str());         \
        }                                                                          \
    } while (0)
#define OVRTC_LOG(level, expr) OVRTC_LOG_FLAGS(level, 0, expr)
// Milestones: also meant for the server log.
#define OVRTC_LOG_UPLOAD(level, expr) OVRTC_LOG_FLAGS(level, ::ovrtc::kRtcLogFlagUpload, expr)

// A callback that can be closed: after close() returns no call is running or will start, except that
// close() called from inside the callback itself returns at once (the running call ends normally).
class CallGate {
public:
    template <class F>
    bool call(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) return false;
        Inside inside(this);
        f();
        return true;
    }
    void close();
    bool isOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    struct Inside {
        explicit Inside(CallGate* g);
        ~Inside();
        CallGate* previous;
    };
    std::mutex m_mutex;
    bool m_open = true;
};

// A list of callbacks taking one argument; remove() guarantees no call of that entry after it returns
// (from inside the entry's own call it returns at once).
template <class Arg>
class CallbackList {
public:
    using Fn = std::function<void(const Arg&)>;
    uint64_t add(Fn fn) {
        auto e = std::make_shared<Entry>();
        e->fn = std::move(fn);
        std::lock_guard<std::mutex> lock(m_mutex);
        e->id = ++m_nextId;
        m_entries.push_back(e);
        return e->id;
    }
    void remove(uint64_t id) {
        std::shared_ptr<Entry> found;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e->id == id; });
            if (it == m_entries.end()) return;
            found = *it;
            m_entries.erase(it);
        }
        found->gate.close();
    }
    void emit(const Arg& arg) {
        std::vector<std::shared_ptr<Entry>> copy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            copy = m_entries;
        }
        for (auto& e : copy) e->gate.call([&] { e->fn(arg); });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    void closeAll() {
        std::vector<std::shared_ptr<Entry>> all;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            all.swap(m_entries);
        }
        for (auto& e : all) e->gate.close();
    }

private:
    struct Entry {
        uint64_t id = 0;
        Fn fn;
        CallGate gate;
    };
    std::mutex m_mutex;
    uint64_t m_nextId = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// The render behind an IRTCRender handle; shared so deliveries in flight keep it alive.
class RenderCore {
public:
    RenderCore(IRTCRenderSink* sink, bool video) : m_sink(sink), m_video(video) {}
    bool isVideo() const { return m_video; }
    bool isOpen() { return m_gate.isOpen(); }
    void close() { m_gate.close(); }
    void deliver(const void* data, int length, const RTCMediaFormat& format) {
        m_gate.call([&] {
            RTCMediaFormat copy = format;
            m_sink->onRenderData(const_cast<void*>(data), length, copy);
        });
    }

private:
    IRTCRenderSink* m_sink;
    bool m_video;
    CallGate m_gate;
};
using RenderCorePtr = std::shared_ptr<RenderCore>;

// The core of a live render handle, or null for null, a destroyed or an unknown handle.
RenderCorePtr renderCoreOf(IRTCRender* render);

uint32_t profileTargetBitrate(int profile);
// A copy of `frame` no larger than the picture of `profile`, aspect kept (rotation, time and number copied);
// null when the frame already fits.
std::shared_ptr<VideoFrame> scaledToProfile(const VideoFrame& frame, RTCVideoProfileType profile);
void copyText(char* dst, size_t size, const std::string& src);

}  // namespace ovrtc::detail
