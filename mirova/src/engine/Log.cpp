/*
 * Holds the process-wide log sink and level. writeRtcLog hands a line to the sink when one is set,
 * or otherwise to the utility log prefixed "[rtc]". CallGate::close uses a thread-local stack of
 * gates whose call is running, which lets it recognise a close made from inside its own callback.
 * The file also holds the profile-to-bitrate table and the bounded string copy.
 */
#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <string>

#include "Internal.h"

namespace ovrtc {
namespace {
std::shared_mutex g_sinkMutex;
IRTCLogSink* g_sink = nullptr;
std::atomic<int> g_level{kRtcLogInfo};

// Engine levels to the utility layer's: 0 and 1 error, 2 warning, 3 info, 4 state, 5 detail.
int toUtilLevel(int level) {
    switch (level) {
        case 0:
        case 1: return RT_LOG_ERROR;
        case 2: return RT_LOG_WARNING;
        case 3: return RT_LOG_INFO;
        case 4: return RT_LOG_STATE;
        default: return RT_LOG_DETAIL;
    }
}
}  // namespace

void setRTCLogSink(IRTCLogSink* sink) {
    std::unique_lock<std::shared_mutex> lock(g_sinkMutex);
    g_sink = sink;
}

void setRTCLogLevel(OVRtcLogLevel level) { g_level.store(level); }

namespace detail {

// Lower numbers are more severe. A line passes when its level is at most the one set, so lowering
// the setting silences the higher-numbered levels.
bool rtcLogEnabled(int level) { return level <= g_level.load(); }

void writeRtcLog(int level, int flags, const char* text) {
    if (!text || !rtcLogEnabled(level)) return;
    // The shared lock is held across writeLog. setRTCLogSink's unique lock therefore waits for
    // lines in progress, and once it returns the old sink receives no more calls.
    std::shared_lock<std::shared_mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink->writeLog(level, flags, text, static_cast<int>(std::strlen(text)));
        return;
    }
    std::string line = "[rtc]";
    line += text;
    CRtLogCenter::GetLog()->TraceString(toUtilLevel(level), 0, line.c_str());
}

namespace {
// Gates whose call is running on this thread, innermost last.
thread_local std::vector<CallGate*> t_insideGates;
}

// Inside pushes a gate for the length of call(), so close() can tell that the mutex is already
// held by this thread.
CallGate::Inside::Inside(CallGate* g) : previous(nullptr) { t_insideGates.push_back(g); }
CallGate::Inside::~Inside() { t_insideGates.pop_back(); }

void CallGate::close() {
    // Inside one of our own calls on this thread the mutex is already ours.
    for (CallGate* g : t_insideGates) {
        // call() holds m_mutex while the callback runs, so locking it here would deadlock on this
        // thread.
        if (g == this) {
            m_open = false;
            return;
        }
    }
    // From any other thread this lock waits for a running call to end, which is what gives close()
    // its guarantee.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

uint32_t profileTargetBitrate(int profile) {
    // Maps profile index to bits per second. A negative profile or one above 3 gets 2500000.
    switch (profile) {
        case 0: return 64000;
        case 1: return 256000;
        case 2: return 800000;
        case 3: return 1800000;
        default: return 2500000;
    }
}

void copyText(char* dst, size_t size, const std::string& src) {
    if (!dst || size == 0) return;
    // Copies at most size-1 bytes and always terminates the string. For example, size 4 with
    // "camera" gives "cam".
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace detail
}  // namespace ovrtc
