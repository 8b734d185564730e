#include "MediaRelay.h"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "ovrtc/MirovaWire.h"
#include "rtutil/RtLog.h"

namespace devserver {

using asio::ip::tcp;
namespace wire = ovrtc::wire;

namespace {
constexpr int kCauseDropped = 1;
constexpr int kCauseQuit = 2;
constexpr int kCauseReplaced = -1;  // a rejoin with the same uid took the place: nobody is told
constexpr int32_t kJoinRoomFull = -214;
constexpr int32_t kJoinRefused = -102;  // no valid media ticket
constexpr int32_t kRefusedStaysOpen = -2;  // one request refused for lack of room; the connection goes on
// The largest JOIN (three strings of kMaxString) is 790 bytes after the length; a PING 14.
constexpr uint32_t kMaxFrameBeforeJoin = 1024;
constexpr size_t kBodyChunk = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Media never takes a subscriber's queue past this many times maxMediaQueue, however many publish to it.
constexpr size_t kMediaQueueBound = 4;
// Audio frames up to this size go to a subscriber before video; a larger one (no microphone sends one) waits
// with video.
constexpr size_t kAudioFrameBytes = 16 * 1024;
// Once a subscriber's pace is known, each publisher may queue for it at most an equal share (among the
// publishers it got media of lately) of what it takes in mediaWait: a frame that would hold its link longer
// is its sender's loss, not a delay of the others. A key frame over the share (a camera's or a screen share's
// is larger) is taken all the same when its publisher has less than its share queued, it fits within what the
// subscriber takes in kKeyFrameHold, and that publisher's frame before it was within its share: it goes after
// the others' frames sent less lately, and a sender of nothing but large frames loses them. The pace is kept
// for this long after it was last measured.
constexpr std::chrono::milliseconds kPaceKept{10000};
constexpr std::chrono::milliseconds kKeyFrameHold{2000};
// The pace the relay supposes of a link it has not measured (2 Mbit/s, a slow one): before a subscriber's pace
// is known, a frame it would not carry in kKeyFrameHold is dropped. And a pace measured in a slow moment says
// little once the subscriber has taken all it was given: then a key frame over the share is held to at least
// this pace (what it takes to send it measures the link again).
constexpr double kSupposedPace = 250 * 1000;
// A publisher counts among those a subscriber gets media of while it was sent some this lately.
constexpr std::chrono::milliseconds kLately{500};
// The pace is measured over stretches at least this long in which the kernel always had some of the
// connection's bytes unsent, by what it sent meanwhile.
constexpr std::chrono::milliseconds kPaceStretch{200};
// A pace below this (half a megabit a second, less than one camera sends) was measured while the subscriber
// took next to nothing: once it has taken all it was given, the pace is forgotten, as a new subscriber's.
constexpr double kStalledPace = 64 * 1024;
// What a publisher sent a subscriber is forgotten at this pace (an exponential decay): of the publishers with
// frames waiting, the one sent the least lately goes first.
constexpr double kUsageSeconds = 1.0;
// Unsent bytes the kernel takes of a connection: what waits beyond them keeps the relay's order.
constexpr int kUnsentInKernel = 64 * 1024;
// While media waits, control goes first only up to this many bytes more than the media sent meanwhile: what
// others make the relay tell a member shares its link with its media, never starves it.
constexpr size_t kControlLead = 16 * 1024;
// A participant's PUBLISH, UNPUBLISH and MUTE (each told to everyone in the room): this many a second, after a
// burst of kAnnounceBurst (a client publishes four streams when it joins). Past the pace, what it sends
// next waits: its own connection pays, not the others.
constexpr double kAnnouncePerSecond = 10;
constexpr double kAnnounceBurst = 20;
// Media a participant sends that nobody takes (no subscriber, or each past its share) costs the relay its
// reading all the same: past this many bytes a second, after a burst of as many, reading its connection
// waits. A camera or a share sends a few hundred KB a second.
constexpr double kUntakenPerSecond = 1e6;

// Equal texts, compared in a time that does not tell where they differ (a ticket is a secret of its holder).
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Whose connections are counted together: an IPv4 address, or the /64 of an IPv6 one (what one host or
// network is given).
std::string AddressOf(const tcp::socket& socket) {
    std::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return std::string();
    const auto address = endpoint.address();
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}
}  // namespace

class CMediaRelay::Connection : public std::enable_shared_from_this<Connection> {
public:
    using StreamKey = std::pair<uint8_t, std::string>;
    using SubKey = std::tuple<uint64_t, uint8_t, std::string>;
    using Clock = std::chrono::steady_clock;
    struct Publication {
        int32_t profile = 0;
        bool muted = false;
        bool smallLayer = false;   // a small simulcast layer came with this publication
        bool smallWanted = false;  // the publisher was told some subscriber wants the small layer
        Clock::time_point smallUnwantedSince{};  // smallWanted, but nobody wants it since then (epoch: not so)
        Clock::time_point keyFrameAsked{};       // the publisher was last asked for a key frame (epoch: never)
        bool keyFrameWanted[2] = {};  // a subscriber of the full [0] or small [1] layer waits for one not asked
        uint64_t keyFrameAsker = 0;   // the subscriber of the latest such wish
    };
    struct Subscription {
        int32_t profile = 4;
        bool small = false;  // gets the publisher's small layer
        Clock::time_point movedAt{};  // it last changed layer (epoch: never)
        bool early = false;  // made before its stream was published: one of the m_early
    };

    Connection(CMediaRelay& relay, tcp::socket socket) : m_relay(relay), m_socket(std::move(socket)) {
        m_lastHeard = std::chrono::steady_clock::now();
    }

    void start() { _read(); }

    // A connection without a socket (in-process drivers): what it sends waits for takeOutput.
    void detach() { m_detached = true; }
    // Bytes from the peer, taken as the read loop takes them; false once the connection is closing.
    bool received(const uint8_t* data, size_t n) {
        m_in.insert(m_in.end(), data, data + n);
        _takeFrames();
        return !m_closing;
    }
    std::string takeOutput() {
        std::string out;
        while (auto frame = _next(Clock::now())) out += *frame;
        return out;
    }

    // Queues a control frame: always, ahead of media.
    void sendControl(std::shared_ptr<const std::string> frame) {
        if (m_closing) return;
        m_control.push_back(std::move(frame));
        _queued(m_control.back()->size());
    }
    // Queues a PONG to go after the media queued before it: its peer learns what was queued then has gone, and
    // how many media frames were dropped for it by then.
    void sendPong(const wire::Message& pong) {
        if (m_closing) return;
        m_afterMedia.push_back({m_queueOrder++, pong});
        _queued(wire::Encode(pong).size());
    }
    // A media frame of `publisher` (of stream kind, source) is queued unless that publisher has its share of
    // this subscriber. Each publisher may queue an equal share of what the subscriber takes in
    // mediaWait once its pace is known; once more than maxMediaQueue is queued, an equal share of
    // maxMediaQueue among the publishers with frames queued. Media never takes the queue past
    // kMediaQueueBound times maxMediaQueue.
    // What a publisher has queued counts against its share by kind: its microphone's frames, which go first,
    // only with its own audio; its video without a key frame taken over its share, which the frames after it
    // need (they count as usual, and no other key frame over the share is taken while it waits).
    // Whether a media frame of `bytes` from `publisher` (of stream kind, a key frame or not) is taken (then
    // queued with queueMedia), and whether over its share; else counted as dropped.
    enum class Take { Dropped, Taken, OverShare };
    Take takesMedia(size_t bytes, uint64_t publisher, uint8_t kind, bool keyFrame) {
        if (m_closing) return Take::Dropped;
        const auto now = Clock::now();
        const size_t limit = m_relay.m_options.maxMediaQueue;
        auto lane = m_lanes.find(publisher);
        const bool audio = _audio(kind, bytes);
        size_t has = 0;
        if (lane != m_lanes.end()) {
            const Lane& l = lane->second;
            has = audio ? l.audioBytes : l.bytes - l.audioBytes - l.overShare;
        }
        bool drop = false, over = false;
        if (m_queued > limit) {
            size_t publishers = has ? 0 : 1;
            for (auto& [uid, l] : m_lanes) publishers += l.bytes ? 1 : 0;
            drop = has + bytes > limit / publishers || m_queued + bytes > kMediaQueueBound * limit;
        }
        // Held to what it took while it stalled (a network's pause, a machine's moment asleep), a subscriber
        // would be given next to nothing, and so never show its pace again, until the pace expired.
        const auto idle = [this] { return !_mediaWaits() && _unsentInKernel() == 0; };
        if (m_paceAt != Clock::time_point{} && m_pace < kStalledPace && idle()) m_paceAt = {};
        const bool paced = m_paceAt != Clock::time_point{} && now - m_paceAt < kPaceKept;
        const double keyFrameHold = std::chrono::duration<double>(kKeyFrameHold).count();
        if (!drop && !paced && !audio) {
            // A frame larger than a slow link carries in kKeyFrameHold holds it too long. One larger than it
            // carries in mediaWait counts as over its share: once the pace is known, its publisher's next frame
            // over its share is dropped unless a smaller one came between. A key frame taken counts as one over
            // the share (not known yet) against the frames after it, which need it.
            auto& l = lane != m_lanes.end() ? lane->second : m_lanes.try_emplace(publisher).first->second;
            const double wait = std::chrono::duration<double>(m_relay.m_options.mediaWait).count();
            drop = double(bytes) > kSupposedPace * keyFrameHold;
            l.large = double(bytes) > kSupposedPace * wait;
            over = keyFrame && !drop;
        }
        if (!drop && paced) {
            const bool counted = lane != m_lanes.end() && (has || now - lane->second.sentAt < kLately);
            size_t publishers = counted ? 0 : 1;
            for (auto& [uid, l] : m_lanes) publishers += l.bytes || now - l.sentAt < kLately ? 1 : 0;
            const double wait = m_pace * std::chrono::duration<double>(m_relay.m_options.mediaWait).count();
            const double share = wait / double(publishers);
            if (double(has + bytes) > share) {
                auto& l = lane != m_lanes.end() ? lane->second : m_lanes.try_emplace(publisher).first->second;
                drop = !keyFrame || double(has) >= share || l.large || l.overShare ||
                       double(has + bytes) > (idle() ? std::max(m_pace, kSupposedPace) : m_pace) * keyFrameHold;
                if (!audio) {
                    l.large = true;
                    over = !drop;
                }
            } else if (lane != m_lanes.end() && !audio) {
                lane->second.large = false;
            }
        }
        if (drop) {
            ++m_dropped;
            m_relay.m_counters.droppedFrames.fetch_add(1, std::memory_order_relaxed);
            return Take::Dropped;
        }
        return over ? Take::OverShare : Take::Taken;
    }
    // A delta frame of `publisher` held back until a key frame: it counts as one within its share.
    void heldBack(uint64_t publisher) {
        if (auto lane = m_lanes.find(publisher); lane != m_lanes.end()) lane->second.large = false;
    }
    void queueMedia(const std::shared_ptr<const std::string>& frame, uint64_t publisher, uint8_t kind,
                    const std::string& source, bool keyFrame, Take took) {
        auto lane = m_lanes.try_emplace(publisher).first;
        const bool overShare = took == Take::OverShare;
        Queued q{frame, m_queueOrder++, Clock::now(), kind, source, keyFrame, overShare};
        const bool audio = _audio(kind, frame->size());
        auto& to = audio ? lane->second.audio : lane->second.video;
        to.push_back(std::move(q));
        lane->second.bytes += frame->size();
        if (audio) lane->second.audioBytes += frame->size();
        if (overShare) lane->second.overShare += frame->size();
        _queued(frame->size());
    }
    // Asks this publisher for a key frame of `stream` for a subscriber (`asker`) of its small or full layer.
    // However many subscribers ask, the publisher is asked at most once per keyFrameInterval: a wish within it
    // is asked at a later frame of the stream or at the relay's next tick once it is due (a share of a still
    // screen may send nothing for long), unless a key frame of its layer (which the asker gets) comes first.
    void askKeyFrame(const StreamKey& stream, bool small, uint64_t asker) {
        auto it = m_published.find(stream);
        if (stream.first == 0 || it == m_published.end()) return;
        it->second.keyFrameWanted[small] = true;
        it->second.keyFrameAsker = asker;
        askDueKeyFrame(stream, it->second);
    }
    void askDueKeyFrame(const StreamKey& stream, Publication& p) {
        if (!p.keyFrameWanted[0] && !p.keyFrameWanted[1]) return;
        const auto now = Clock::now();
        if (p.keyFrameAsked != Clock::time_point{} && now - p.keyFrameAsked < m_relay.m_options.keyFrameInterval)
            return;
        p.keyFrameAsked = now;
        p.keyFrameWanted[0] = p.keyFrameWanted[1] = false;
        wire::Message ask;
        ask.type = wire::kKeyFrameRequestOut;
        ask.uid = p.keyFrameAsker;
        ask.kind = stream.first;
        ask.source = stream.second;
        sendControl(std::make_shared<const std::string>(wire::Encode(ask)));
    }

    // Moves subscription `sub` to the small or full layer; true when it moved: it then waits for a key frame of
    // its new layer. While the publication sends both layers (`paced`) a subscription moves at most once per
    // keyFrameInterval and keeps its layer meanwhile: a subscriber flipping its profile makes no key frames.
    bool moveLayer(const SubKey& sub, Subscription& s, bool small, bool paced) {
        if (small == s.small) return false;
        const auto now = Clock::now();
        if (paced && s.movedAt != Clock::time_point{} && now - s.movedAt < m_relay.m_options.keyFrameInterval)
            return false;
        s.small = small;
        s.movedAt = now;
        m_needKeyFrame.insert(sub);
        return true;
    }

    // Ends one of its subscriptions; the one after it.
    std::map<SubKey, Subscription>::iterator unsubscribe(std::map<SubKey, Subscription>::iterator s) {
        if (s->second.early) --m_early;
        m_needKeyFrame.erase(s->first);
        return m_subscribed.erase(s);
    }

    // Sends ERROR and closes once it is written.
    void fail(int32_t code, const std::string& text) {
        if (m_closing) return;
        wire::Message e;
        e.type = wire::kError;
        e.code = code;
        e.text = text;
        sendControl(std::make_shared<const std::string>(wire::Encode(e)));
        m_closeAfterWrite = true;
        m_closing = true;
        m_relay._onClosed(this, kCauseDropped);
        if (!m_writing) close();
    }
    // A PUBLISH, UNPUBLISH or MUTE is taken: past the pace, reading this connection waits.
    void announced() {
        const auto now = Clock::now();
        m_announceTokens = std::min(kAnnounceBurst, m_announceTokens + kAnnouncePerSecond *
                                                          std::chrono::duration<double>(now - m_announceAt).count());
        m_announceAt = now;
        m_announceTokens -= 1;
        if (m_announceTokens < 0) _readNoSooner(now, -m_announceTokens / kAnnouncePerSecond);
    }
    void _readNoSooner(Clock::time_point now, double seconds) {
        const auto until = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        m_readAfter = std::max(m_readAfter, until);
    }
    // A media frame of `bytes` went to nobody: past the pace, reading this connection waits.
    void untaken(size_t bytes) {
        const auto now = Clock::now();
        m_untakenTokens = std::min(kUntakenPerSecond, m_untakenTokens + kUntakenPerSecond *
                                                          std::chrono::duration<double>(now - m_untakenAt).count());
        m_untakenAt = now;
        m_untakenTokens -= double(bytes);
        if (m_untakenTokens < 0) _readNoSooner(now, -m_untakenTokens / kUntakenPerSecond);
    }
    void close() {
        if (m_admitTimer) m_admitTimer->cancel();
        if (m_readTimer) m_readTimer->cancel();
        std::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
    }

    CMediaRelay& m_relay;
    tcp::socket m_socket;
    bool m_joined = false;
    bool m_admitting = false;  // a JOIN with a valid ticket waits for its holder to be present
    std::unique_ptr<asio::steady_timer> m_admitTimer;  // refuses the held JOIN at its deadline
    std::function<void()> m_retryAdmit;               // asks about the held JOIN again
    bool m_closing = false;  // no longer a participant: nothing more is read or queued
    uint64_t m_roomId = 0;
    uint64_t m_uid = 0;
    std::string m_name;
    std::string m_ticket;  // the one it joined with: its own rejoin shows it again
    std::map<StreamKey, Publication> m_published;
    std::map<SubKey, Subscription> m_subscribed;
    size_t m_early = 0;  // subscriptions made before their streams were published (maxSubscriptions)
    std::set<SubKey> m_needKeyFrame;  // video streams dropped for this subscriber: wait for a key frame
    uint64_t m_dropped = 0;
    std::chrono::steady_clock::time_point m_lastHeard;
    std::string m_address;     // AddressOf the peer
    size_t m_refusals = 0;     // refusals told
    uint64_t m_order = 0;      // when it came in, among all connections
    bool m_unjoined = true;    // has shown no valid ticket yet (one of its address's AddressUse::unjoined)
    std::chrono::steady_clock::time_point m_connectedAt = std::chrono::steady_clock::now();

private:
    // A media frame waiting to be sent.
    struct Queued {
        std::shared_ptr<const std::string> frame;
        uint64_t order = 0;  // among everything queued for this connection
        Clock::time_point at;
        uint8_t kind = 0;
        std::string source;
        bool keyFrame = false;
        bool overShare = false;  // a key frame taken over its publisher's share
    };
    // What one publisher has queued for this subscriber, and how much it was sent lately.
    struct Lane {
        std::deque<Queued> audio, video;
        size_t bytes = 0;
        size_t audioBytes = 0;  // of them in audio
        size_t overShare = 0;   // of them in a key frame taken over the share
        double usage = 0;  // bytes sent, decayed as of usageAt
        Clock::time_point usageAt{}, sentAt{};
        bool large = false;  // its latest frame, once the pace was known, was over its share
        // Its latest key frame was written whole then: what it queued meanwhile waited for it.
        Clock::time_point keyFrameWritten{};
    };
    void _queued(size_t bytes) {
        m_queued += bytes;
        if (m_queued > m_relay.m_options.maxQueue) {
            RT_LOG(1, "media relay: uid " << m_uid << " cannot keep up, closing");
            m_relay.m_counters.overflowed.fetch_add(1, std::memory_order_relaxed);
            _clearQueue();
            close();
            if (!m_closing) {
                // Callers may be walking the room's members: leave the room from a fresh handler.
                m_closing = true;
                auto self = shared_from_this();
                asio::post(m_socket.get_executor(), [self] { self->m_relay._onClosed(self.get(), kCauseDropped); });
            }
            return;
        }
        if (!m_writing && !m_detached) _write();
    }
    void _clearQueue() {
        m_control.clear();
        m_afterMedia.clear();
        m_lanes.clear();
        m_queued = 0;
    }
    bool _mediaWaits() const {
        for (auto& [uid, l] : m_lanes)
            if (l.bytes) return true;
        return false;
    }
    // A microphone's frame: sent ahead of video (a larger one, which no microphone sends, waits with video).
    static bool _audio(uint8_t kind, size_t bytes) { return kind == 0 && bytes <= kAudioFrameBytes; }
    static double _usage(const Lane& l, Clock::time_point now) {
        return l.usage * std::exp(-std::chrono::duration<double>(now - l.usageAt).count() / kUsageSeconds);
    }
    // The next frame to send: control; a PONG once the media queued before it has gone; audio; video. Of the
    // publishers with audio (then video) waiting, the one that will have been sent the least lately with its
    // next frame goes first: a heavy frame goes after the small ones of others. Media that waited past
    // mediaWait is dropped on the way.
    std::shared_ptr<const std::string> _next(Clock::time_point now) {
        std::shared_ptr<const std::string> frame;
        if (m_keyFrameWriting) {
            if (auto lane = m_lanes.find(*m_keyFrameWriting); lane != m_lanes.end())
                lane->second.keyFrameWritten = now;
            m_keyFrameWriting.reset();
        }
        if (!m_control.empty() && (m_controlLead < kControlLead || !_mediaWaits())) {
            frame = std::move(m_control.front());
            m_control.pop_front();
            m_queued -= frame->size();
            m_controlLead = _mediaWaits() ? m_controlLead + frame->size() : 0;
            return frame;
        }
        int behind = -1;  // whether the subscriber has not taken all written yet; asked once it matters
        for (;;) {
            uint64_t oldest = UINT64_MAX;
            for (auto& [uid, l] : m_lanes)
                for (auto* q : {&l.audio, &l.video})
                    if (!q->empty()) oldest = std::min(oldest, q->front().order);
            if (!m_afterMedia.empty() && m_afterMedia.front().first < oldest) {
                wire::Message pong = m_afterMedia.front().second;
                m_afterMedia.pop_front();
                m_queued -= wire::Encode(pong).size();
                pong.dropped = m_dropped;
                return std::make_shared<const std::string>(wire::Encode(pong));
            }
            auto best = m_lanes.end();
            bool audio = false;
            double least = 0;
            for (bool a : {true, false}) {
                for (auto it = m_lanes.begin(); it != m_lanes.end(); ++it) {
                    const auto& q = a ? it->second.audio : it->second.video;
                    if (q.empty()) continue;
                    const double used = _usage(it->second, now) + double(q.front().frame->size());
                    if (best == m_lanes.end() || used < least) best = it, least = used;
                }
                if (best != m_lanes.end()) {
                    audio = a;
                    break;
                }
            }
            if (best == m_lanes.end()) {
                // All media waiting was too late: control may go again.
                if (m_control.empty()) return nullptr;
                m_controlLead = 0;
                return _next(now);
            }
            Lane& lane = best->second;
            auto& from = audio ? lane.audio : lane.video;
            Queued q = std::move(from.front());
            from.pop_front();
            lane.bytes -= q.frame->size();
            if (audio) lane.audioBytes -= q.frame->size();
            if (q.overShare) lane.overShare -= q.frame->size();
            m_queued -= q.frame->size();
            // What a publisher queued behind its own key frame, which it needs, waits from when that was written
            // (a large one holds the link for a while); another key frame waits from when it was queued.
            if (now - (q.keyFrame ? q.at : std::max(q.at, lane.keyFrameWritten)) > m_relay.m_options.mediaWait) {
                if (behind < 0) behind = m_detached || _inKernel() > 0;
                if (behind) {
                    _dropLate(best->first, lane, q);
                    continue;
                }
            }
            m_controlLead -= std::min(m_controlLead, q.frame->size());
            if (q.keyFrame) m_keyFrameWriting = best->first;
            lane.usage = _usage(lane, now) + double(q.frame->size());
            lane.usageAt = lane.sentAt = now;
            // A publisher neither heard of lately nor with frames waiting is forgotten.
            for (auto it = m_lanes.begin(); it != m_lanes.end();) {
                const Lane& l = it->second;
                const bool idle = !l.bytes && now - l.sentAt > 2 * kLately && !l.large;
                it = idle ? m_lanes.erase(it) : std::next(it);
            }
            return std::move(q.frame);
        }
    }
    // A frame of `publisher` waited too long: it goes, and of video the stream's frames after it up to a key
    // frame queued; without one this subscriber waits for the next key frame, which is asked for.
    void _dropLate(uint64_t publisher, Lane& lane, const Queued& late) {
        ++m_dropped;
        m_relay.m_counters.droppedFrames.fetch_add(1, std::memory_order_relaxed);
        if (late.kind == 0) return;
        for (auto it = lane.video.begin(); it != lane.video.end();) {
            if (it->kind != late.kind || it->source != late.source) {
                ++it;
                continue;
            }
            if (it->keyFrame) return;
            ++m_dropped;
            m_relay.m_counters.droppedFrames.fetch_add(1, std::memory_order_relaxed);
            lane.bytes -= it->frame->size();
            if (it->overShare) lane.overShare -= it->frame->size();
            m_queued -= it->frame->size();
            it = lane.video.erase(it);
        }
        m_relay._lostFrames(*this, publisher, late.kind, late.source);
    }
    // Bytes the kernel holds for the peer (sent and not yet taken, or not yet sent); 0 when unknown.
    size_t _inKernel() {
        int bytes = 0;
        return ::ioctl(m_socket.native_handle(), SIOCOUTQ, &bytes) == 0 && bytes > 0 ? size_t(bytes) : 0;
    }
    // Bytes the kernel has not yet sent to the peer; 0 when unknown. What it sent and waits to hear taken is
    // not counted: a peer that takes everything may be slow to say so (a delayed acknowledgement holds a few
    // bytes for up to 200 ms), and a link's round trip holds some of everything sent over it.
    size_t _unsentInKernel() {
        int bytes = 0;
        return ::ioctl(m_socket.native_handle(), SIOCOUTQNSD, &bytes) == 0 && bytes > 0 ? size_t(bytes) : 0;
    }
    // How fast the subscriber takes what is written: what the kernel sent over a stretch in which it always
    // had some unsent, held back by what the link and the subscriber took. A stretch at whose end the kernel
    // had sent everything (`drained`: the relay came back later than the subscriber took it all, busy with
    // others) shows only that the subscriber takes at least as much: it keeps or raises the pace, never
    // lowers it.
    void _measure(Clock::time_point now, bool drained) {
        const auto took = now - m_stretchSince;
        if (took < kPaceStretch) return;
        const double pace = double(m_stretchBytes) / std::chrono::duration<double>(took).count();
        if (!(m_pace > 0 && now - m_paceAt < kPaceKept))
            m_pace = pace;
        else if (!drained || pace > m_pace)
            m_pace = (m_pace + pace) / 2;
        m_paceAt = now;
        m_stretchSince = now;
        m_stretchBytes = 0;
    }
    void _write() {
        const auto now = Clock::now();
        auto frame = _next(now);
        if (!frame) {
            if (m_writing) _measure(now, _unsentInKernel() == 0);
            m_writing = false;
            if (m_closeAfterWrite) close();
            return;
        }
        m_writing = true;
        const size_t before = _unsentInKernel();
        if (before == 0) {
            // The kernel had sent everything: the subscriber could have taken more than it was given.
            m_stretchSince = now;
            m_stretchBytes = 0;
        }
        // All the kernel takes at once goes in one write, in the order _next gives: a relay slow to come back
        // to this connection (busy with many others) still gives it all that waits, not a frame a turn.
        std::vector<std::shared_ptr<const std::string>> frames{std::move(frame)};
        size_t bytes = frames.front()->size();
        while (bytes + before < size_t(kUnsentInKernel)) {
            auto more = _next(now);
            if (!more) break;
            bytes += more->size();
            frames.push_back(std::move(more));
        }
        std::vector<asio::const_buffer> buffers;
        for (const auto& f : frames) buffers.push_back(asio::buffer(*f));
        auto self = shared_from_this();
        asio::async_write(
            m_socket, buffers,
            [this, self, frames = std::move(frames), bytes, before](std::error_code ec, size_t) {
                if (ec) {
                    m_writing = false;
                    _clearQueue();
                    _lost();
                    return;
                }
                const size_t after = _unsentInKernel();
                m_stretchBytes += before + bytes > after ? before + bytes - after : 0;
                _measure(Clock::now(), after == 0);
                _write();
            });
    }
    // Reads what has arrived, a chunk at most: the buffer grows with what arrives, never to a length only
    // announced. Each connection is read a chunk at a time in turn, however many frames the chunk holds: a
    // sender of heavy frames gets no more turns than one of small frames.
    void _read() {
        const size_t have = m_in.size();
        m_in.resize(have + kBodyChunk);
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_in.data() + have, kBodyChunk),
                                 [this, self, have](std::error_code ec, size_t n) {
                                     m_in.resize(have + (ec ? 0 : n));
                                     if (ec) return _lost();
                                     if (m_closing) return;
                                     _takeFrames();
                                 });
    }
    // Handles the whole frames read, then reads on; past the pace of announcements the rest waits.
    void _takeFrames() {
        size_t pos = 0;
        bool paused = false;
        while (!m_closing && m_in.size() - pos >= wire::kLengthBytes) {
            const uint32_t len = wire::ReadLength(m_in.data() + pos);
            if (!_lengthOk(len)) return;
            if (m_in.size() - pos - wire::kLengthBytes < len) break;
            pos += wire::kLengthBytes;
            m_lastHeard = Clock::now();
            m_relay._onFrame(shared_from_this(), m_in.data() + pos, len);
            pos += len;
            if (!m_detached && Clock::now() < m_readAfter) {
                paused = true;
                break;
            }
        }
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(pos));
        // A large frame's buffer is not kept for the small ones after it.
        if (m_in.capacity() > 2 * kBodyChunk && m_in.size() <= kBodyChunk) std::vector<uint8_t>(m_in).swap(m_in);
        if (m_closing || m_detached) return;
        if (!paused) return _read();
        if (!m_readTimer) m_readTimer = std::make_unique<asio::steady_timer>(m_socket.get_executor());
        m_readTimer->expires_at(m_readAfter);
        m_readTimer->async_wait([this, self = shared_from_this()](std::error_code waited) {
            if (!waited && !m_closing) _takeFrames();
        });
    }
    // false (and the connection fails) when a frame of `len` bytes is not taken.
    bool _lengthOk(uint32_t len) {
        if (!wire::LengthOk(len)) {
            m_relay.m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
            fail(-1, "frame length out of bounds");
            return false;
        }
        // Before admission only a JOIN or a PING may come: nothing larger is taken from a stranger.
        if (!m_joined && len > kMaxFrameBeforeJoin) {
            m_relay.m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
            RT_LOG(2, "media relay: frame of " << len << " bytes before a join, closing");
            fail(-1, "frame too long before join");
            return false;
        }
        return true;
    }
    void _lost() {
        if (!m_closing) {
            m_closing = true;
            m_relay._onClosed(this, kCauseDropped);
        }
        close();
    }

    std::vector<uint8_t> m_in;  // bytes read, not yet a whole frame
    std::deque<std::shared_ptr<const std::string>> m_control;
    std::deque<std::pair<uint64_t, wire::Message>> m_afterMedia;  // PONGs, by their order
    std::map<uint64_t, Lane> m_lanes;  // by publisher
    size_t m_queued = 0;   // bytes of all that waits
    size_t m_controlLead = 0;  // bytes of control sent ahead of waiting media, less the media sent since
    uint64_t m_queueOrder = 0;  // of the next frame queued
    std::optional<uint64_t> m_keyFrameWriting;  // the publisher of the key frame last given to write
    double m_pace = 0;     // bytes a second the subscriber took, measured at m_paceAt (epoch: never)
    Clock::time_point m_paceAt{};
    Clock::time_point m_stretchSince{};  // the kernel always had bytes unsent since
    size_t m_stretchBytes = 0;           // what the kernel sent since
    bool m_writing = false;
    double m_announceTokens = kAnnounceBurst;  // announcements it may make at once, as of m_announceAt
    Clock::time_point m_announceAt = Clock::now();
    double m_untakenTokens = kUntakenPerSecond;  // bytes of media nobody takes it may send at once
    Clock::time_point m_untakenAt = Clock::now();
    Clock::time_point m_readAfter{};  // reading waits until then
    std::unique_ptr<asio::steady_timer> m_readTimer;
    bool m_closeAfterWrite = false;
    bool m_detached = false;
};

CMediaRelay::CMediaRelay(asio::io_context& io, std::shared_ptr<const CMediaTicketKey> tickets, RelayOptions options)
    : m_io(io), m_tickets(std::move(tickets)), m_options(options), m_acceptor(io), m_tickTimer(io), m_acceptTimer(io) {}

CMediaRelay::~CMediaRelay() { Close(); }

int CMediaRelay::Listen(const std::string& host, uint16_t port, std::string& error) {
    std::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    tcp::endpoint ep(address, port);
    if (!ec) m_acceptor.open(ep.protocol(), ec);
    if (!ec) m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(ep, ec);
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "media relay cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return -1;
    }
    m_closed = false;
    _accept();
    _tick();
    return m_acceptor.local_endpoint().port();
}

void CMediaRelay::Close() {
    if (m_closed) return;
    m_closed = true;
    std::error_code ec;
    m_acceptor.close(ec);
    m_tickTimer.cancel();
    m_acceptTimer.cancel();
    auto connections = std::move(m_connections);
    m_connections.clear();
    m_rooms.clear();
    m_addresses.clear();
    for (auto& [raw, c] : connections) {
        c->m_closing = true;
        c->close();
    }
}

std::shared_ptr<CMediaRelay::Connection> CMediaRelay::AttachDetached() {
    auto c = std::make_shared<Connection>(*this, tcp::socket(m_io));
    c->detach();
    c->m_order = ++m_accepted;
    m_addresses[c->m_address].unjoined[c->m_order] = c.get();
    m_connections[c.get()] = c;
    m_counters.connections.fetch_add(1, std::memory_order_relaxed);
    return c;
}

bool CMediaRelay::Receive(const std::shared_ptr<Connection>& c, const uint8_t* data, size_t size) {
    return !c->m_closing && c->received(data, size);
}

std::string CMediaRelay::TakeOutput(const std::shared_ptr<Connection>& c) { return c->takeOutput(); }

void CMediaRelay::Drop(const std::shared_ptr<Connection>& c) {
    if (c->m_closing) return;
    c->m_closing = true;
    _onClosed(c.get(), kCauseDropped);
    c->close();
}

size_t CMediaRelay::ParticipantCount(uint64_t roomId) const {
    auto it = m_rooms.find(roomId);
    return it == m_rooms.end() ? 0 : it->second.members.size();
}

size_t CMediaRelay::SubscriptionCount(uint64_t roomId, uint64_t uid) const {
    auto it = m_rooms.find(roomId);
    if (it == m_rooms.end()) return 0;
    auto member = it->second.members.find(uid);
    return member == it->second.members.end() ? 0 : member->second->m_subscribed.size();
}

void CMediaRelay::_accept() {
    m_acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (m_closed || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of file descriptors (or another failure of accept): the pending connection stays in the
            // backlog, so accepting at once again would spin. Wait a little; say so once, not per attempt.
            if (!m_acceptFailing) {
                RT_LOG(1, "media relay: cannot accept connections: " << ec.message() << "; retrying every "
                                                                      << kAcceptBackoff.count() << " ms");
                m_acceptFailing = true;
            }
            m_counters.acceptFailures.fetch_add(1, std::memory_order_relaxed);
            m_acceptTimer.expires_after(kAcceptBackoff);
            m_acceptTimer.async_wait([this](std::error_code waited) {
                if (!waited && !m_closed) _accept();
            });
            return;
        }
        if (m_acceptFailing) {
            RT_LOG(2, "media relay: accepting connections again");
            m_acceptFailing = false;
        }
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
#ifdef TCP_NOTSENT_LOWAT
        // What the kernel holds unsent is small: the rest waits in the relay, in its order, bounded in time.
        socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kUnsentInKernel),
                          ignored);
#endif
        std::string address = AddressOf(socket);
        if (auto use = m_addresses.find(address);
            use != m_addresses.end() && use->second.unjoined.size() >= m_options.maxAddressUnjoined) {
            // The newest may be a client about to send its JOIN (as clients do at once); the oldest had its
            // time. Said once while the address stays at its bound.
            auto oldest = m_connections.find(use->second.unjoined.begin()->second);
            if (use->second.displaced++ == 0)
                RT_LOG(1, "media relay: " << use->second.unjoined.size() << " connections from " << address
                                          << " without a join, closing the oldest for each new one");
            if (oldest != m_connections.end()) {
                auto old = oldest->second;
                old->fail(-1, "too many connections without a join from this address");
            }
        }
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        c->m_order = ++m_accepted;
        m_addresses[address].unjoined[c->m_order] = c.get();
        c->m_address = std::move(address);
        m_connections[c.get()] = c;
        m_counters.connections.fetch_add(1, std::memory_order_relaxed);
        c->start();
        _accept();
    });
}

void CMediaRelay::_tick() {
    m_tickTimer.expires_after(m_options.tick);
    m_tickTimer.async_wait([this](std::error_code ec) {
        if (ec || m_closed) return;
        auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Connection>> idle;
        std::vector<std::shared_ptr<Connection>> unjoined;
        for (auto& [raw, c] : m_connections) {
            if (c->m_closing) continue;
            if (now - c->m_lastHeard > m_options.idleTimeout)
                idle.push_back(c);
            else if (c->m_unjoined && now - c->m_connectedAt > m_options.joinWait)
                unjoined.push_back(c);
        }
        for (auto& c : idle) {
            RT_LOG(2, "media relay: uid " << c->m_uid << " silent too long, closing");
            m_counters.timedOut.fetch_add(1, std::memory_order_relaxed);
            c->m_closing = true;
            _onClosed(c.get(), kCauseDropped);
            c->close();
        }
        // A connection is for a participant: one that showed no ticket in time holds nothing more.
        for (auto& c : unjoined) {
            m_counters.timedOut.fetch_add(1, std::memory_order_relaxed);
            c->fail(-1, "no join in time");
        }
        // Wishes for key frames held back by the pace, of publications that sent nothing since.
        for (auto& [raw, c] : m_connections)
            if (!c->m_closing)
                for (auto& [stream, p] : c->m_published) c->askDueKeyFrame(stream, p);
        for (auto it = m_held.begin(); it != m_held.end();) {
            auto c = it->second.lock();
            it = c && c->m_admitting && !c->m_closing ? std::next(it) : m_held.erase(it);
        }
        _tick();
    });
}

CMediaRelay::Room* CMediaRelay::_room(const Connection& c) {
    if (!c.m_joined) return nullptr;
    auto it = m_rooms.find(c.m_roomId);
    return it == m_rooms.end() ? nullptr : &it->second;
}

void CMediaRelay::_toOthers(Connection& from, const std::string& frame) {
    Room* room = _room(from);
    if (!room) return;
    auto shared = std::make_shared<const std::string>(frame);
    for (auto& [uid, m] : room->members)
        if (m.get() != &from) m->sendControl(shared);
}

void CMediaRelay::_onFrame(const std::shared_ptr<Connection>& c, const uint8_t* data, size_t size) {
    wire::Message m;
    std::string why;
    if (!wire::Decode(data, size, true, m, &why)) {
        m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
        RT_LOG(1, "media relay: malformed frame from uid " << c->m_uid << ": " << why);
        return c->fail(-1, why);
    }
    if (m.type == wire::kPing) {
        wire::Message pong;
        pong.type = wire::kPong;
        pong.pingId = m.pingId;
        pong.timeUs = m.timeUs;
        return c->sendPong(pong);
    }
    if (!c->m_joined) {
        if (m.type != wire::kJoin || c->m_admitting) {
            m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
            return c->fail(-1, "join first");
        }
        return _onJoin(c, m.roomId, m.uid, m.flags, m.name, m.ticket);
    }
    Room* room = _room(*c);
    if (!room) return;
    if (m.type == wire::kPublish || m.type == wire::kUnpublish || m.type == wire::kMute) c->announced();
    const Connection::StreamKey key{m.kind, m.source};
    wire::Message out;
    out.uid = c->m_uid;
    out.kind = m.kind;
    out.source = m.source;
    switch (m.type) {
        case wire::kJoin:
            m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
            return c->fail(-1, "already joined");
        case wire::kLeave:
            c->m_closing = true;
            _onClosed(c.get(), kCauseQuit);
            c->close();
            return;
        case wire::kPublish: {
            auto it = c->m_published.find(key);
            out.profile = m.profile;
            if (it == c->m_published.end()) {
                if (c->m_published.size() >= m_options.maxPublications) {
                    RT_LOG(1, "media relay: uid " << c->m_uid << " published more than " << m_options.maxPublications
                                                  << " streams, closing");
                    return c->fail(-1, "too many publications");
                }
                c->m_published[key].profile = m.profile;
                out.type = wire::kStreamStarted;
            } else {
                if (it->second.profile == m.profile) return;
                it->second.profile = m.profile;
                // Whether the new profile comes with a small layer shows with its media.
                it->second.smallLayer = false;
                out.type = wire::kStreamProfile;
            }
            _toOthers(*c, wire::Encode(out));
            return _tellLayerDemand(*room, *c, key);
        }
        case wire::kUnpublish:
            if (!c->m_published.erase(key)) return;
            out.type = wire::kStreamStopped;
            return _toOthers(*c, wire::Encode(out));
        case wire::kMute: {
            auto it = c->m_published.find(key);
            if (it == c->m_published.end() || it->second.muted == (m.muted != 0)) return;
            it->second.muted = m.muted != 0;
            out.type = wire::kStreamMuted;
            out.muted = m.muted;
            return _toOthers(*c, wire::Encode(out));
        }
        case wire::kSubscribe: {
            const Connection::SubKey sub{m.uid, m.kind, m.source};
            auto it = c->m_subscribed.find(sub);
            const bool added = it == c->m_subscribed.end();
            if (added && !_roomForSubscription(*room, *c, m.uid, m.kind, m.source))
                return _refuse(c, "subscription refused: too many subscriptions");
            if (added) {
                it = c->m_subscribed.emplace(sub, Connection::Subscription{}).first;
                it->second.early = !_publishedByOther(*room, *c, m.uid, m.kind, m.source);
                c->m_early += it->second.early;
            }
            it->second.profile = m.profile;
            auto pub = room->members.find(m.uid);
            if (pub == room->members.end() || pub->second == c) return;
            // A subscription that moves to the other layer starts it at a key frame.
            const bool small = _wantsSmall(*pub->second, key, m.profile);
            if (added)
                it->second.small = small;
            else
                c->moveLayer(sub, it->second, small, _wantsSmall(*pub->second, key, wire::kSmallLayerProfile));
            _tellLayerDemand(*room, *pub->second, key);
            // The publisher sends a key frame so the new (or moved) subscriber can start decoding.
            return pub->second->askKeyFrame(key, it->second.small, c->m_uid);
        }
        case wire::kKeyFrameRequest: {
            // A stuck subscriber's decoder asks again: for the layer it gets.
            auto s = c->m_subscribed.find({m.uid, m.kind, m.source});
            auto pub = room->members.find(m.uid);
            if (s == c->m_subscribed.end() || pub == room->members.end() || pub->second == c) return;
            return pub->second->askKeyFrame(key, s->second.small, c->m_uid);
        }
        case wire::kUnsubscribe: {
            if (auto s = c->m_subscribed.find({m.uid, m.kind, m.source}); s != c->m_subscribed.end())
                c->unsubscribe(s);
            auto pub = room->members.find(m.uid);
            if (pub != room->members.end() && pub->second != c) _tellLayerDemand(*room, *pub->second, key);
            return;
        }
        case wire::kMedia: {
            auto it = c->m_published.find(key);
            if (it == c->m_published.end() || it->second.muted) return c->untaken(size);
            const bool small = m.kind != 0 && (m.media.flags & wire::kFlagSmallLayer) != 0;
            if (small) it->second.smallLayer = true;
            // A small layer nobody wants any more is turned off once that has lasted.
            if (it->second.smallUnwantedSince != Connection::Clock::time_point{}) _tellLayerDemand(*room, *c, key);
            return _forward(*c, m.kind, m.source, (m.media.flags & wire::kFlagKeyFrame) != 0,
                            it->second.smallLayer, small, data, size);
        }
        default: return;
    }
}

bool CMediaRelay::_roomForSubscription(Room& room, Connection& c, uint64_t uid, uint8_t kind,
                                       const std::string& source) {
    // Made before its stream starts: the subscriber's own, bounded by maxSubscriptions.
    if (!_publishedByOther(room, c, uid, kind, source)) return c.m_early < m_options.maxSubscriptions;
    // A stream being published is never refused, however many others publish: each brings room for one.
    const size_t held = c.m_subscribed.size();
    if (held < m_options.maxSubscriptions) return true;
    size_t published = 0;
    for (auto& [member, m] : room.members)
        if (m.get() != &c) published += m->m_published.size();
    if (held < m_options.maxSubscriptions + published) return true;
    // Then more than maxSubscriptions of those held are of streams nobody publishes, fewer than that of them
    // made before their streams started: one left by a stream that stopped makes way.
    auto left = std::find_if(c.m_subscribed.begin(), c.m_subscribed.end(), [&](const auto& s) {
        return !s.second.early &&
               !_publishedByOther(room, c, std::get<0>(s.first), std::get<1>(s.first), std::get<2>(s.first));
    });
    if (left == c.m_subscribed.end()) return false;
    c.unsubscribe(left);
    return true;
}

bool CMediaRelay::_publishedByOther(Room& room, const Connection& c, uint64_t uid, uint8_t kind,
                                    const std::string& source) {
    auto pub = room.members.find(uid);
    return pub != room.members.end() && pub->second.get() != &c && pub->second->m_published.count({kind, source});
}

void CMediaRelay::_refuse(const std::shared_ptr<Connection>& c, const std::string& why) {
    m_counters.refusedRequests.fetch_add(1, std::memory_order_relaxed);
    // Said once per connection: a client asking again and again writes no log of it.
    if (c->m_refusals == 0) RT_LOG(1, "media relay: uid " << c->m_uid << ": " << why);
    if (c->m_refusals >= m_options.maxRefusalsTold) return;
    ++c->m_refusals;
    wire::Message e;
    e.type = wire::kError;
    e.code = kRefusedStaysOpen;
    e.text = why;
    c->sendControl(std::make_shared<const std::string>(wire::Encode(e)));
}

void CMediaRelay::_settle(Connection& c) {
    if (!c.m_unjoined) return;
    c.m_unjoined = false;
    auto it = m_addresses.find(c.m_address);
    if (it == m_addresses.end()) return;
    it->second.unjoined.erase(c.m_order);
    if (it->second.unjoined.empty()) m_addresses.erase(it);
}

void CMediaRelay::_tellLayerDemand(Room& room, Connection& publisher, const std::pair<uint8_t, std::string>& stream) {
    auto pub = publisher.m_published.find(stream);
    if (stream.first == 0 || pub == publisher.m_published.end()) return;
    const Connection::SubKey sub{publisher.m_uid, stream.first, stream.second};
    bool wanted = false;
    for (auto& [uid, m] : room.members) {
        if (m.get() == &publisher) continue;
        auto s = m->m_subscribed.find(sub);
        if (s != m->m_subscribed.end() && s->second.profile <= wire::kSmallLayerProfile) {
            wanted = true;
            break;
        }
    }
    auto& p = pub->second;
    if (wanted) {
        p.smallUnwantedSince = {};
    } else if (p.smallWanted) {
        // Turned off only once nobody wanted it for a while: a subscription flipping between sizes would
        // otherwise make the camera start its small layer again, with a key frame, at every flip.
        const auto now = Connection::Clock::now();
        if (p.smallUnwantedSince == Connection::Clock::time_point{}) p.smallUnwantedSince = now;
        if (now - p.smallUnwantedSince < m_options.keyFrameInterval) return;
        p.smallUnwantedSince = {};
    }
    if (wanted == p.smallWanted) return;
    p.smallWanted = wanted;
    wire::Message layers;
    layers.type = wire::kLayers;
    layers.kind = stream.first;
    layers.source = stream.second;
    layers.flags = wanted ? wire::kLayerSmallWanted : 0;
    publisher.sendControl(std::make_shared<const std::string>(wire::Encode(layers)));
}

bool CMediaRelay::_wantsSmall(const Connection& publisher, const std::pair<uint8_t, std::string>& stream,
                              int32_t profile) {
    if (stream.first == 0 || profile > wire::kSmallLayerProfile) return false;
    auto it = publisher.m_published.find(stream);
    return it != publisher.m_published.end() && it->second.smallLayer;
}

void CMediaRelay::_forward(Connection& from, uint8_t kind, const std::string& source, bool keyFrame, bool layered,
                           bool smallLayer, const uint8_t* data, size_t size) {
    Room* room = _room(from);
    if (!room) return;
    const Connection::StreamKey stream{kind, source};
    auto pub = from.m_published.find(stream);
    if (pub == from.m_published.end()) return;
    // This key frame serves whoever waits for one of its layer.
    if (keyFrame) pub->second.keyFrameWanted[smallLayer] = false;
    std::shared_ptr<const std::string> frame;
    const Connection::SubKey sub{from.m_uid, kind, source};
    uint64_t asker = 0;
    bool askLayer[2] = {};
    for (auto& [uid, m] : room->members) {
        if (m.get() == &from) continue;
        auto s = m->m_subscribed.find(sub);
        if (s == m->m_subscribed.end()) continue;
        // Of a simulcast camera each subscriber gets one layer: the small one when its profile is small.
        const bool small = layered && kind != 0 && s->second.profile <= wire::kSmallLayerProfile;
        if (m->moveLayer(sub, s->second, small, layered)) {
            askLayer[small] = true;
            asker = uid;
        }
        if (smallLayer != s->second.small) continue;
        if (kind != 0 && m->m_needKeyFrame.count(sub)) {
            if (!keyFrame) {
                m->heldBack(from.m_uid);
                ++m->m_dropped;
                m_counters.droppedFrames.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            m->m_needKeyFrame.erase(sub);
        }
        // As forwarded, the frame carries its publisher's uid; it is made once one subscriber takes it.
        if (const auto took =
                m->takesMedia(wire::kLengthBytes + size + sizeof(uint64_t), from.m_uid, kind, keyFrame);
            took != Connection::Take::Dropped) {
            if (!frame) frame = std::make_shared<const std::string>(wire::ForwardMedia(data, size, from.m_uid));
            m->queueMedia(frame, from.m_uid, kind, source, keyFrame, took);
            m_counters.forwardedFrames.fetch_add(1, std::memory_order_relaxed);
            m_counters.forwardedBytes.fetch_add(frame->size(), std::memory_order_relaxed);
        } else if (kind != 0) {
            // Deltas after a lost frame would not decode: hold the stream back until a key frame.
            if (m->m_needKeyFrame.insert(sub).second) {
                askLayer[smallLayer] = true;
                asker = uid;
            }
        }
    }
    if (!frame) from.untaken(size);
    if (kind == 0) return;
    for (bool small : {false, true})
        if (askLayer[small]) from.askKeyFrame(stream, small, asker);
    // A wish held back by the pace is asked once it is due.
    from.askDueKeyFrame(stream, pub->second);
}

void CMediaRelay::_lostFrames(Connection& subscriber, uint64_t publisher, uint8_t kind, const std::string& source) {
    Room* room = _room(subscriber);
    if (!room) return;
    const Connection::SubKey sub{publisher, kind, source};
    auto s = subscriber.m_subscribed.find(sub);
    if (s == subscriber.m_subscribed.end() || !subscriber.m_needKeyFrame.insert(sub).second) return;
    auto pub = room->members.find(publisher);
    if (pub != room->members.end() && pub->second.get() != &subscriber)
        pub->second->askKeyFrame({kind, source}, s->second.small, subscriber.m_uid);
}

void CMediaRelay::_onJoin(const std::shared_ptr<Connection>& c, uint64_t roomId, uint64_t uid, uint8_t flags,
                          const std::string& name, const std::string& ticket) {
    // Checked before anything of the room is touched: a refused client learns nothing about it.
    const TicketCheck check =
        m_tickets ? m_tickets->Verify(ticket, roomId, uid, NowUnixSeconds()) : TicketCheck::Forged;
    if (check != TicketCheck::Ok) {
        RT_LOG(1, "media relay: join of uid " << uid << " to room " << roomId << " refused: " << TicketCheckText(check));
        return _refuseJoin(c, uid, std::string("join refused: ") + TicketCheckText(check));
    }
    _settle(*c);
    c->m_ticket = ticket;
    _admitJoin(c, roomId, uid, flags, name, std::chrono::steady_clock::now() + kAdmitWait);
}

std::function<void(uint64_t, uint64_t)> CMediaRelay::Readmitter() {
    return [&io = m_io, weak = std::weak_ptr<CMediaRelay*>(m_self)](uint64_t roomId, uint64_t uid) {
        asio::post(io, [weak, roomId, uid] {
            if (auto self = weak.lock()) (*self)->_readmit(roomId, uid);
        });
    };
}

void CMediaRelay::_readmit(uint64_t roomId, uint64_t uid) {
    std::vector<std::shared_ptr<Connection>> held;
    for (auto [it, end] = m_held.equal_range({roomId, uid}); it != end; ++it)
        if (auto c = it->second.lock(); c && c->m_admitting && !c->m_closing) held.push_back(std::move(c));
    for (auto& c : held) {
        if (!c->m_admitting || !c->m_retryAdmit) continue;
        auto retry = c->m_retryAdmit;
        retry();
    }
    _pruneHeld(roomId, uid);
}

void CMediaRelay::_pruneHeld(uint64_t roomId, uint64_t uid) {
    for (auto [it, end] = m_held.equal_range({roomId, uid}); it != end;) {
        auto c = it->second.lock();
        it = c && c->m_admitting && !c->m_closing ? std::next(it) : m_held.erase(it);
    }
}

void CMediaRelay::_refuseJoin(const std::shared_ptr<Connection>& c, uint64_t uid, const std::string& why) {
    m_counters.refused.fetch_add(1, std::memory_order_relaxed);
    wire::Message refused;
    refused.type = wire::kJoined;
    refused.code = kJoinRefused;
    refused.uid = uid;
    c->sendControl(std::make_shared<const std::string>(wire::Encode(refused)));
    c->fail(kJoinRefused, why);
}

void CMediaRelay::_admitJoin(const std::shared_ptr<Connection>& c, uint64_t roomId, uint64_t uid, uint8_t flags,
                             const std::string& name, std::chrono::steady_clock::time_point deadline) {
    if (c->m_closing || m_closed) return;
    if (m_admit && !m_admit(roomId, uid)) {
        // A ticket is no seat: the media of a meeting are for those present in its conference.
        if (std::chrono::steady_clock::now() >= deadline) {
            RT_LOG(1, "media relay: join of uid " << uid << " to room " << roomId
                                                  << " refused: not a present participant of the room");
            c->m_admitting = false;
            c->m_retryAdmit = nullptr;
            _pruneHeld(roomId, uid);
            return _refuseJoin(c, uid, "join refused: not a present participant of the room");
        }
        if (c->m_admitting) return;  // still held: asked again when its holder's presence changes
        // One JOIN is held per participant: a newer one (a client that connected again) takes the place of
        // the one before.
        for (auto [it, end] = m_held.equal_range({roomId, uid}); it != end; ++it) {
            if (auto before = it->second.lock(); before && before->m_admitting && !before->m_closing) {
                RT_LOG(2, "media relay: a newer join of uid " << uid << " to room " << roomId
                                                              << " takes the place of the one held");
                before->m_admitting = false;
                before->m_retryAdmit = nullptr;
                before->fail(-1, "replaced by a newer join");
            }
        }
        _pruneHeld(roomId, uid);
        // Held until the holder enters the conference (Readmitter), refused at the deadline.
        c->m_admitting = true;
        m_held.emplace(std::make_pair(roomId, uid), c);
        c->m_retryAdmit = [this, weak = std::weak_ptr<Connection>(c), roomId, uid, flags, name, deadline] {
            if (auto conn = weak.lock()) _admitJoin(conn, roomId, uid, flags, name, deadline);
        };
        if (!c->m_admitTimer) c->m_admitTimer = std::make_unique<asio::steady_timer>(m_io);
        c->m_admitTimer->expires_at(deadline);
        c->m_admitTimer->async_wait([weak = std::weak_ptr<Connection>(c)](std::error_code ec) {
            auto conn = weak.lock();
            if (ec || !conn || !conn->m_admitting || !conn->m_retryAdmit) return;
            auto retry = conn->m_retryAdmit;
            retry();
        });
        return;
    }
    if (c->m_admitting) {
        c->m_admitting = false;
        c->m_retryAdmit = nullptr;
        if (c->m_admitTimer) c->m_admitTimer->cancel();
        _pruneHeld(roomId, uid);
    }
    Room& room = m_rooms[roomId];
    auto old = room.members.find(uid);
    bool replacing = old != room.members.end();
    // Nobody takes the place of a present participant without proving to be it.
    if (replacing && m_ticketsProveHolder && !m_ticketsProveHolder(roomId) &&
        !SameText(old->second->m_ticket, c->m_ticket)) {
        RT_LOG(1, "media relay: join of uid " << uid << " to room " << roomId
                                              << " refused: that user id is present with another ticket");
        return _refuseJoin(c, uid, "join refused: that user id is present with another ticket");
    }
    size_t others = room.members.size() - (replacing ? 1 : 0);
    wire::Message joined;
    joined.type = wire::kJoined;
    joined.uid = uid;
    if ((flags & wire::kJoinFlagTwoOnly) && others >= 2) {
        joined.code = kJoinRoomFull;
        if (room.members.empty()) m_rooms.erase(roomId);
        c->sendControl(std::make_shared<const std::string>(wire::Encode(joined)));
        c->fail(kJoinRoomFull, "room full");
        return;
    }
    // Whoever is in stays: a full room refuses the newcomer, and a rejoin takes its own place. A meeting's
    // room is counted by the participants its meeting admitted: it never refuses one of them.
    if (others >= m_options.maxRoomParticipants && !(m_placed && m_placed(roomId, uid))) {
        RT_LOG(1, "media relay: join of uid " << uid << " to room " << roomId << " refused: " << others
                                              << " participants in it already");
        joined.code = kJoinRoomFull;
        if (room.members.empty()) m_rooms.erase(roomId);
        c->sendControl(std::make_shared<const std::string>(wire::Encode(joined)));
        c->fail(kJoinRoomFull, "room full");
        return;
    }
    // A rejoin from the same address takes the place of its old connection. A meeting's room: its meeting
    // bounds what one address holds.
    auto mates = room.addressMembers.find(c->m_address);
    const size_t fromAddress = (mates == room.addressMembers.end() ? 0 : mates->second) -
                               (replacing && old->second->m_address == c->m_address ? 1 : 0);
    if (fromAddress >= m_options.maxAddressParticipants && !(m_placed && m_placed(roomId, uid))) {
        RT_LOG(1, "media relay: join of uid " << uid << " to room " << roomId << " refused: " << fromAddress
                                              << " participants from " << c->m_address << " already");
        joined.code = kJoinRoomFull;
        if (room.members.empty()) m_rooms.erase(roomId);
        c->sendControl(std::make_shared<const std::string>(wire::Encode(joined)));
        c->fail(kJoinRoomFull, "too many participants from this address");
        return;
    }
    if (replacing) {
        auto previous = old->second;
        RT_LOG(2, "media relay: uid " << uid << " rejoined room " << roomId << ", old connection replaced");
        previous->m_closing = true;
        _onClosed(previous.get(), kCauseReplaced);
        previous->close();
    }
    c->m_joined = true;
    c->m_roomId = roomId;
    c->m_uid = uid;
    c->m_name = name;
    Room& r = m_rooms[roomId];  // _onClosed may have erased an emptied room
    r.members[uid] = c;
    ++r.addressMembers[c->m_address];
    c->sendControl(std::make_shared<const std::string>(wire::Encode(joined)));

    wire::Message peer;
    for (auto& [otherUid, other] : r.members) {
        if (other == c) continue;
        peer = {};
        peer.type = wire::kPeerJoined;
        peer.uid = otherUid;
        peer.name = other->m_name;
        c->sendControl(std::make_shared<const std::string>(wire::Encode(peer)));
    }
    for (auto& [otherUid, other] : r.members) {
        if (other == c) continue;
        for (auto& [key, pub] : other->m_published) {
            peer = {};
            peer.type = wire::kStreamStarted;
            peer.uid = otherUid;
            peer.kind = key.first;
            peer.source = key.second;
            peer.profile = pub.profile;
            peer.muted = pub.muted ? 1 : 0;
            c->sendControl(std::make_shared<const std::string>(wire::Encode(peer)));
        }
    }
    peer = {};
    peer.type = wire::kPeerJoined;
    peer.uid = uid;
    peer.name = name;
    _toOthers(*c, wire::Encode(peer));
}

void CMediaRelay::_stopStreams(Connection& c) {
    wire::Message out;
    out.type = wire::kStreamStopped;
    out.uid = c.m_uid;
    for (auto& [key, pub] : c.m_published) {
        out.kind = key.first;
        out.source = key.second;
        _toOthers(c, wire::Encode(out));
    }
    c.m_published.clear();
}

void CMediaRelay::_onClosed(Connection* c, int cause) {
    auto keep = m_connections.find(c);
    if (keep == m_connections.end()) return;
    auto self = keep->second;
    m_connections.erase(keep);
    _settle(*c);
    Room* room = _room(*c);
    if (!room) return;
    auto it = room->members.find(c->m_uid);
    if (it == room->members.end() || it->second.get() != c) return;
    if (auto mates = room->addressMembers.find(c->m_address);
        mates != room->addressMembers.end() && --mates->second == 0)
        room->addressMembers.erase(mates);
    if (cause == kCauseReplaced) {
        // The participant stays; only the streams of the old connection end.
        _stopStreams(*c);
        room->members.erase(it);
    } else {
        room->members.erase(it);
        wire::Message left;
        left.type = wire::kPeerLeft;
        left.uid = c->m_uid;
        left.code = cause;
        auto frame = std::make_shared<const std::string>(wire::Encode(left));
        for (auto& [uid, m] : room->members) m->sendControl(frame);
    }
    // Nobody keeps subscriptions to a participant that is gone.
    for (auto& [uid, m] : room->members) {
        for (auto s = m->m_subscribed.begin(); s != m->m_subscribed.end();) {
            if (std::get<0>(s->first) != c->m_uid || cause == kCauseReplaced) {
                ++s;
                continue;
            }
            s = m->unsubscribe(s);
        }
    }
    // Its own subscriptions are gone with it: their publishers may no longer need a small layer.
    for (auto& [sub, s] : c->m_subscribed) {
        auto pub = room->members.find(std::get<0>(sub));
        if (pub != room->members.end()) _tellLayerDemand(*room, *pub->second, {std::get<1>(sub), std::get<2>(sub)});
    }
    if (room->members.empty()) m_rooms.erase(c->m_roomId);
}

}  // namespace devserver
