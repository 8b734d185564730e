/*
 * Runs one relay participant that turns the room's streams into timed audio and video on a thread
 * of its own. Start joins the relay, then starts _run. The transport callbacks only update the map
 * of published streams or feed the composer. _run keeps the subscriptions in step with the layout,
 * mixes audio and composes video on a fixed schedule, encodes both and hands the packets to
 * whatever muxer SetMuxer last set. m_mutex guards m_stop, m_muxer, m_needKey and m_streams, and
 * it is released while mixing and encoding.
 */
#include "MediaSession.h"

#include <chrono>

#include "codec/MediaCodecs.h"
#include "rtutil/RtLog.h"

namespace devserver::media {

namespace {
using Clock = std::chrono::steady_clock;
// Each Opus block covers 20 ms, so Mix is asked for kSampleRate * 20 / 1000 samples per block.
constexpr int kAudioMs = 20;
// A key frame is asked for once this many milliseconds have passed since the last one.
constexpr int64_t kKeyFrameEveryMs = 1000;

void Log(int level, const std::string& text) { CRtLogCenter::GetLog()->TraceString(level, 0, text.c_str()); }
}  // namespace

CMediaSession::CMediaSession(MediaSessionParams params)
    : m_params(std::move(params)), m_composer(m_params.width, m_params.height) {}

CMediaSession::~CMediaSession() { Stop(); }

bool CMediaSession::Start(std::function<void(int)> joined, std::string& error) {
    m_joined = std::move(joined);
    // A null transport fails the start before any thread exists.
    m_transport = ovrtc::getNetworkTransportFactory()->createTransport(m_params.relayAddress);
    if (!m_transport) {
        error = "no media transport";
        return false;
    }
    ovrtc::TransportJoinParams join;
    join.serverUri = m_params.relayAddress;
    join.roomId = m_params.roomId;
    join.roomName = std::to_string(m_params.roomId);
    join.uid = m_params.uid;
    join.displayName = m_params.name;
    join.mediaTicket = m_params.ticket;
    // The session is its own sink, so relay events can arrive on transport threads before _run
    // starts.
    const int ret = m_transport->join(join, this);
    if (ret != 0) {
        error = "media join failed: " + std::to_string(ret);
        // The transport is dropped on a failed join, so Stop does not call leave on it.
        m_transport.reset();
        return false;
    }
    m_thread = std::thread([this] { _run(); });
    return true;
}

void CMediaSession::Stop() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stop = true;
        // The muxer is cleared under the lock before the join, so no packet reaches a muxer that
        // the caller may destroy right after Stop.
        m_muxer = nullptr;
    }
    m_wake.notify_all();
    // The thread is joined before the transport is reset, because _subscriptions still calls
    // subscribe on it.
    if (m_thread.joinable()) m_thread.join();
    if (m_transport) {
        m_transport->leave();
        m_transport.reset();
    }
}

void CMediaSession::SetMuxer(CWebmMuxer* muxer) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_muxer = muxer;
    // Video frames written to the new muxer are held back until a key frame is encoded (see _run).
    m_needKey = true;
}

// ---- the relay's events (transport threads): only noted here ----

void CMediaSession::onTransportJoined(int result) {
    if (m_joined) m_joined(result);
}

void CMediaSession::onTransportPeerLeft(uint64_t uid, ovrtc::RTCUserLeaveCause) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Every stream of the user goes, whatever its kind or source; its subscriptions are
        // dropped on the next pass of _subscriptions, within about 200 ms.
        for (auto it = m_streams.begin(); it != m_streams.end();)
            it = std::get<0>(it->first) == uid ? m_streams.erase(it) : std::next(it);
    }
    m_composer.ForgetUser(static_cast<uint32_t>(uid));
}

void CMediaSession::onTransportStreamStarted(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId,
                                             ovrtc::RTCVideoProfileType profile) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_streams[{uid, static_cast<int>(kind), sourceId}] = profile;
}

void CMediaSession::onTransportStreamStopped(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_streams.erase({uid, static_cast<int>(kind), sourceId});
}

void CMediaSession::onTransportVideo(uint64_t uid, ovrtc::StreamKind kind, const std::string& sourceId,
                                     const ovrtc::VideoFramePtr& frame) {
    // Frames of any other kind are dropped here.
    if (kind == ovrtc::StreamKind::Video) m_composer.PutVideo(static_cast<uint32_t>(uid), sourceId, frame);
}

void CMediaSession::onTransportAudio(uint64_t uid, const ovrtc::AudioFramePtr& frame) {
    m_composer.PutAudio(static_cast<uint32_t>(uid), frame);
}

void CMediaSession::onTransportDisconnected(int reason) {
    Log(RT_LOG_WARNING, "media session of room " + std::to_string(m_params.roomId) +
                            " lost the relay: " + std::to_string(reason));
}

// ---- the media thread ----

void CMediaSession::_subscriptions() {
    // Wanted: the videos the layout names, everyone's audio.
    std::set<Stream> want;
    // The map is copied under the lock, so subscribe and unsubscribe run without holding m_mutex.
    std::map<Stream, ovrtc::RTCVideoProfileType> streams;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        streams = m_streams;
    }
    const auto layout = m_composer.Layout();
    for (const auto& [s, profile] : streams) {
        const auto& [uid, kind, source] = s;
        if (kind == static_cast<int>(ovrtc::StreamKind::Audio)) {
            want.insert(s);
        } else if (kind == static_cast<int>(ovrtc::StreamKind::Video)) {
            for (const auto& r : layout)
                if (r.uid == uid && r.sourceId == source) want.insert(s);
        }
    }
    // Subscriptions the layout no longer names are dropped before new ones are made.
    for (auto it = m_subscribed.begin(); it != m_subscribed.end();) {
        if (want.count(*it)) {
            ++it;
            continue;
        }
        m_transport->unsubscribe(std::get<0>(*it), static_cast<ovrtc::StreamKind>(std::get<1>(*it)), std::get<2>(*it));
        it = m_subscribed.erase(it);
    }
    for (const auto& s : want) {
        if (m_subscribed.count(s)) continue;
        // A failed subscribe is not noted in m_subscribed, so it is tried again on the next pass.
        if (m_transport->subscribe(std::get<0>(s), static_cast<ovrtc::StreamKind>(std::get<1>(s)), std::get<2>(s),
                                   streams[s]) == 0)
            m_subscribed.insert(s);
    }
}

void CMediaSession::_run() {
    ovrtc::detail::Vp8Encoder video;
    video.setBitrate(m_params.videoKbps);
    ovrtc::detail::OpusFrameEncoder audio;
    const auto start = Clock::now();
    // Example: at 15 fps this is 66666 µs. An fps of zero or less counts as 1.
    const auto frameEvery = std::chrono::microseconds(1000000 / std::max(1, m_params.fps));
    auto nextAudio = start, nextVideo = start, nextSubscribe = start;
    // Starting at -1000 makes the first frame a key frame: 0 - (-1000) >= 1000.
    int64_t lastKeyMs = -kKeyFrameEveryMs;
    ovrtc::VideoFrame canvas;
    auto msOf = [&](Clock::time_point t) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        if (now >= nextSubscribe) {
            lock.unlock();
            _subscriptions();
            lock.lock();
            // The subscriptions are brought up to date every 200 ms.
            nextSubscribe = now + std::chrono::milliseconds(200);
        }
        // Fallen far behind (a stalled machine): skip ahead rather than race.
        if (now - nextAudio > std::chrono::seconds(1)) nextAudio = now;
        if (now - nextVideo > std::chrono::seconds(1)) nextVideo = now;
        while (!m_stop && std::min(nextAudio, nextVideo) <= Clock::now()) {
            // Whichever stream is due first is produced next; on a tie, audio goes first.
            if (nextAudio <= nextVideo) {
                const uint64_t ms = msOf(nextAudio);
                nextAudio += std::chrono::milliseconds(kAudioMs);
                lock.unlock();
                ovrtc::AudioFrame block;
                block.sampleRate = CComposer::kSampleRate;
                block.channels = 1;
                block.pcm = m_composer.Mix(CComposer::kSampleRate * kAudioMs / 1000);
                std::vector<std::pair<std::string, int16_t>> packets;
                audio.add(block, packets);
                lock.lock();
                // m_muxer is checked again after relocking because SetMuxer may have changed it.
                // While paused the packets are discarded, but the timeline keeps running.
                if (m_muxer)
                    for (auto& [packet, peak] : packets) m_muxer->AddAudio(packet, ms);
            } else {
                const uint64_t ms = msOf(nextVideo);
                nextVideo += frameEvery;
                // Example: with lastKeyMs at 2000, the frame at ms 3000 is a key frame.
                const bool key = m_needKey || static_cast<int64_t>(ms) - lastKeyMs >= kKeyFrameEveryMs;
                const bool writing = m_muxer != nullptr;
                lock.unlock();
                std::string out;
                bool isKey = false;
                bool encoded = false;
                // While paused nothing is composed or encoded.
                if (writing) {
                    m_composer.Compose(canvas);
                    canvas.timestampNs = ms * 1000000ull;
                    encoded = video.encode(canvas, key, out, isKey) && !out.empty();
                }
                lock.lock();
                if (encoded && m_muxer) {
                    if (isKey) {
                        lastKeyMs = static_cast<int64_t>(ms);
                        m_needKey = false;
                    }
                    // After a new muxer, delta frames are dropped until a key frame arrives.
                    if (!m_needKey) {
                        m_muxer->AddVideo(out, ms, isKey);
                        ++m_videoWritten;
                    }
                }
            }
        }
        // The thread sleeps until the next block or frame is due; the notify in Stop wakes it
        // early.
        m_wake.wait_until(lock, std::min(nextAudio, nextVideo));
    }
}

}  // namespace devserver::media
