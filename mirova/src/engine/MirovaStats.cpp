// Statistics from the engine's counters, the entry points and the test controls.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MirovaEngine.h"
#include "ovrtc/MirovaTesting.h"

namespace ovrtc::detail {

namespace {

// Milliseconds on the steady clock, so stats periods are not affected by wall-clock changes; only
// the difference between two readings means anything.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Rounds amount per second to the nearest integer: 5 frames over 3000 ms gives (5000 + 1500) /
// 3000 = 2. A zero period yields 0 instead of dividing by zero, and the result is clamped to
// INT32_MAX.
int32_t perSecond(uint64_t amount, uint64_t periodMs) {
    if (periodMs == 0) return 0;
    uint64_t v = (amount * 1000 + periodMs / 2) / periodMs;
    return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
}

// Converts bytes in a period to bits per second, truncating: 125000 bytes over 1000 ms gives
// 1000000. A zero period yields 0.
int32_t bitsPerSecond(uint64_t bytes, uint64_t periodMs) {
    if (periodMs == 0) return 0;
    return static_cast<int32_t>(std::min<uint64_t>(bytes * 8 * 1000 / periodMs, INT32_MAX));
}

// Fills CPU, memory and process figures from Linux /proc. prevTotal and prevIdle carry the
// previous CPU jiffy totals between calls, because usage is the difference between two samples.
void readSystem(MirovaSystemStats& s, uint64_t& prevTotal, uint64_t& prevIdle) {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    uint64_t v[8] = {};
    // The first line of /proc/stat is the aggregate "cpu" line. Its first eight counters are read,
    // and indexes 3 and 4 (idle and iowait) count as idle.
    if (stat >> cpu && cpu == "cpu") {
        for (auto& x : v) stat >> x;
        uint64_t idle = v[3] + v[4];
        uint64_t total = 0;
        for (auto x : v) total += x;
        // On the first call prevTotal is 0, so only the baseline is stored and both CPU fields
        // keep their zero values. Example: 400 jiffies elapsed with 300 idle gives idle 75 and
        // total 25.
        if (prevTotal && total > prevTotal) {
            uint64_t dt = total - prevTotal, di = idle - prevIdle;
            s.idleCpuUsage = static_cast<uint32_t>(di * 100 / dt);
            s.totalCpuUsage = 100 - s.idleCpuUsage;
        }
        prevTotal = total;
        prevIdle = idle;
    }
    std::ifstream mem("/proc/meminfo");
    std::string key;
    uint64_t kb = 0, totalKb = 0, availKb = 0;
    std::string unit;
    // Each meminfo line is "Key: value kB". getline consumes the unit so that the next read starts
    // at the next key.
    while (mem >> key >> kb) {
        std::getline(mem, unit);
        if (key == "MemTotal:") totalKb = kb;
        else if (key == "MemAvailable:") availKb = kb;
    }
    s.totalPhys = totalKb;
    // Load is the used share of memory: 8000000 kB total and 2000000 kB available gives 75.
    // Clamping available to total keeps the subtraction from wrapping.
    if (totalKb) s.memoryLoad = static_cast<uint32_t>((totalKb - std::min(availKb, totalKb)) * 100 / totalKb);
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    // statm reports sizes in pages. The second field, resident pages, is converted to KiB; for
    // example, 2560 pages of 4096 bytes gives 10240.
    if (statm >> size >> resident) s.workingSetSize = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace

// Does nothing before the event thread exists. The interval is read under m_mutex, and the tick is
// stamped just before scheduling so that the first period is measured from here.
void MirovaEngine::_scheduleStats() {
    if (!m_eventThread) return;
    RtRunOnThreadSyn(m_eventThread, [this] {
        uint32_t ms;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ms = m_statsIntervalMs;
        }
        m_lastStatsTick = nowMs();
        m_statsTimer.Schedule([this] { _onStatsTimer(); }, CRtTimeValue::FromMsec(ms), 0);
        return 0;
    });
}

// Runs on each stats tick. It copies every counter while holding m_mutex, then releases the lock
// before reading /proc and calling the observer, so observer callbacks never run with m_mutex
// held.
void MirovaEngine::_onStatsTimer() {
    uint64_t now = nowMs();
    // period is the time in ms since the last tick, and every rate below is divided by it.
    uint64_t period = now - m_lastStatsTick;
    m_lastStatsTick = now;
    bool haveAudioSend = false, haveBwe = false, haveShare = false;
    MirovaAudioSendStats audioSend{};
    MirovaVideoSendBweStats sendBwe{};
    MirovaVideoSendStats shareSend{};
    MirovaVideoSendBweStats shareBwe{};
    std::vector<MirovaVideoSendStats> videoSend;
    std::vector<MirovaVideoRecvStats> videoRecv, screenRecv;
    std::vector<MirovaVideoRecvBweStats> recvBwe, screenRecvBwe;
    std::vector<MirovaAudioRecvStats> audioRecv;
    MirovaNetworkStats net{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is reported outside a joined room, or when flag2 is off.
        if (!m_initialized || !m_config.flag2 || m_state != RoomState::Joined) return;
        uint32_t uid = static_cast<uint32_t>(m_uid);
        uint32_t availSend = m_transport ? m_transport->availableSendBandwidth() : 0;
        uint32_t availRecv = m_transport ? m_transport->availableReceiveBandwidth() : 0;
        if (m_audioStarted) {
            haveAudioSend = true;
            audioSend.uid = uid;
            audioSend.bytesSent = m_audioCounters.bytes;
            audioSend.packetsSent = static_cast<int32_t>(m_audioCounters.packets);
            audioSend.inputLevel = m_micPeakInPeriod;
            // Peak levels cover one period, so they are cleared once reported.
            m_micPeakInPeriod = 0;
        }
        uint64_t bytesInPeriod = 0;
        uint32_t target = 0;
        // Byte and packet counts are cumulative. bytesAtPeriodStart and framesInPeriod are rebased
        // each tick so that bitrate and frame rate cover only this period. The profiles' target
        // bitrates are summed into the send BWE target.
        for (auto& [src, lv] : m_localVideos) {
            MirovaVideoSendStats s{};
            s.uid = uid;
            copyText(s.sourceID, sizeof(s.sourceID), src);
            s.bytesSent = lv.counters.bytes;
            s.packetsSent = static_cast<int32_t>(lv.counters.packets);
            s.width = lv.counters.width;
            s.height = lv.counters.height;
            s.framerate = perSecond(lv.counters.framesInPeriod, period);
            bytesInPeriod += lv.counters.bytes - lv.counters.bytesAtPeriodStart;
            lv.counters.bytesAtPeriodStart = lv.counters.bytes;
            lv.counters.framesInPeriod = 0;
            target += profileTargetBitrate(lv.profile);
            videoSend.push_back(s);
        }
        if (!m_localVideos.empty()) {
            haveBwe = true;
            sendBwe.uid = uid;
            sendBwe.availableSendBandwidth = static_cast<int32_t>(std::min<uint32_t>(availSend, INT32_MAX));
            sendBwe.targetSendBandwidth = static_cast<int32_t>(target);
            sendBwe.targetEncBitrate = static_cast<int32_t>(target);
            // The encoder and transmit bitrates both come from the bytes that all local videos
            // sent this period.
            sendBwe.actualEncBitrate = bitsPerSecond(bytesInPeriod, period);
            sendBwe.transmitBitrate = sendBwe.actualEncBitrate;
        }
        if (m_share) {
            haveShare = true;
            Counters& c = m_share->counters;
            shareSend.uid = uid;
            shareSend.bytesSent = c.bytes;
            shareSend.packetsSent = static_cast<int32_t>(c.packets);
            shareSend.width = c.width;
            shareSend.height = c.height;
            shareSend.framerate = perSecond(c.framesInPeriod, period);
            shareBwe.uid = uid;
            shareBwe.availableSendBandwidth = static_cast<int32_t>(std::min<uint32_t>(availSend, INT32_MAX));
            shareBwe.targetSendBandwidth = shareBwe.targetEncBitrate =
                static_cast<int32_t>(profileTargetBitrate(m_share->profile));
            shareBwe.actualEncBitrate = shareBwe.transmitBitrate = bitsPerSecond(c.bytes - c.bytesAtPeriodStart, period);
            c.bytesAtPeriodStart = c.bytes;
            c.framesInPeriod = 0;
        }
        // Shared by camera and screen subscriptions. Only framesInPeriod is reset, since no
        // receive bitrate is computed here. Loss comes from the transport for each peer, kind and
        // source.
        auto recv = [&](uint64_t peer, StreamKind kind, const std::string& src, VideoSub& sub,
                        std::vector<MirovaVideoRecvStats>& out, std::vector<MirovaVideoRecvBweStats>& bwe) {
            MirovaVideoRecvStats s{};
            s.uid = static_cast<uint32_t>(peer);
            copyText(s.sourceID, sizeof(s.sourceID), src);
            s.bytesReceived = sub.counters.bytes;
            s.packetsReceived = static_cast<int32_t>(sub.counters.packets);
            if (m_transport) s.packetsLost = static_cast<int32_t>(m_transport->streamLost(peer, kind, src));
            s.width = sub.counters.width;
            s.height = sub.counters.height;
            s.framerate = perSecond(sub.counters.framesInPeriod, period);
            sub.counters.framesInPeriod = 0;
            out.push_back(s);
            MirovaVideoRecvBweStats b{};
            b.uid = s.uid;
            copyText(b.sourceID, sizeof(b.sourceID), src);
            b.availableReceiveBandwidth = static_cast<int32_t>(std::min<uint32_t>(availRecv, INT32_MAX));
            bwe.push_back(b);
        };
        // Camera subscriptions are keyed by a (peer, source) pair. Screen shares are keyed by peer
        // alone and report an empty source.
        for (auto& [key, sub] : m_videoSubs) recv(key.first, StreamKind::Video, key.second, sub, videoRecv, recvBwe);
        for (auto& [peer, sub] : m_screenSubs)
            recv(peer, StreamKind::ScreenShare, std::string(), sub, screenRecv, screenRecvBwe);
        for (auto& [peer, sub] : m_audioSubs) {
            MirovaAudioRecvStats s{};
            s.uid = static_cast<uint32_t>(peer);
            s.bytesReceived = sub.counters.bytes;
            s.packetsReceived = static_cast<int32_t>(sub.counters.packets);
            if (m_transport) s.packetsLost = static_cast<int32_t>(m_transport->streamLost(peer, StreamKind::Audio, ""));
            s.outputLevel = sub.peakInPeriod;
            // decodingNormal carries the cumulative frame count for that peer.
            s.decodingNormal = static_cast<int32_t>(sub.counters.frames);
            sub.peakInPeriod = 0;
            audioRecv.push_back(s);
        }
        if (m_transport) {
            std::string a, b, c;
            m_transport->addresses(a, b, c);
            copyText(net.activeLocalIP, sizeof(net.activeLocalIP), a);
            copyText(net.localCandidateIP, sizeof(net.localCandidateIP), b);
            copyText(net.remoteCandidateIP, sizeof(net.remoteCandidateIP), c);
        }
    }
    MirovaSystemStats sys{};
    // m_cpuTotal and m_cpuIdle keep the previous /proc/stat sample between ticks.
    readSystem(sys, m_cpuTotal, m_cpuIdle);

    // The observer mutex is recursive, so an observer may call back, on the same thread, into
    // methods that take it. m_observer is checked before each call because such a callback may
    // clear it.
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    if (!m_observer) return;
    if (haveAudioSend) m_observer->onAudioSendStats(audioSend);
    for (auto& s : audioRecv) if (m_observer) m_observer->onAudioRecvStats(s);
    for (auto& s : videoSend) if (m_observer) m_observer->onVideoSendStats(s);
    for (auto& s : videoRecv) if (m_observer) m_observer->onVideoRecvStats(s);
    if (haveBwe && m_observer) m_observer->onVideoSendBweStats(sendBwe);
    for (auto& s : recvBwe) if (m_observer) m_observer->onVideoRecvBweStats(s);
    if (haveShare && m_observer) {
        m_observer->onScreenShareSendStats(shareSend);
        if (m_observer) m_observer->onScreenShareSendBweStats(shareBwe);
    }
    for (auto& s : screenRecv) if (m_observer) m_observer->onScreenShareRecvStats(s);
    for (auto& s : screenRecvBwe) if (m_observer) m_observer->onScreenShareRecvBweStats(s);
    if (m_observer) m_observer->onSystemStats(sys);
    if (m_observer) m_observer->onMediaNetworkStats(net);
}

}  // namespace ovrtc::detail

namespace ovrtc {

// Frees the engine and returns null when start() fails, so callers get either a started engine or
// nothing.
IMirova* createMirova() {
    auto* e = new detail::MirovaEngine();
    if (!e->start()) {
        delete e;
        return nullptr;
    }
    return e;
}

void destroyMirova(IMirova* engine) {
    // live() maps the handle to an engine only if it is recognised; other pointers, including
    // null, are ignored. Shutdown runs before the delete.
    auto* e = detail::MirovaEngine::live(engine);
    if (!e) return;
    e->shutdown();
    delete e;
}

const char* getMirovaVersion() { return "ovrtc 1.0.0 (synthetic devices, loopback transport)"; }

namespace testctl {

void injectFault(FaultPoint point, int code, int times, IMirova* engine);
void clearFaults();

// Forces the selected camera or screen connection of uid to Disconnected with the given reason.
// Returns false for an unrecognised engine or when testConnection refuses.
bool failConnection(IMirova* engine, uint64_t uid, int reason, bool screenShare) {
    auto* e = detail::MirovaEngine::live(engine);
    return e && e->testConnection(uid, screenShare, ConnectionState::Disconnected, reason);
}

// Returns the same connection to Connected with reason 0, with the same false results.
bool restoreConnection(IMirova* engine, uint64_t uid, bool screenShare) {
    auto* e = detail::MirovaEngine::live(engine);
    return e && e->testConnection(uid, screenShare, ConnectionState::Connected, 0);
}

bool disconnect(IMirova* engine, int reason) {
    auto* e = detail::MirovaEngine::live(engine);
    return e && e->testDisconnect(reason);
}

}  // namespace testctl
}  // namespace ovrtc
