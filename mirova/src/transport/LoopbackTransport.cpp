/*
 * Keeps every loopback room of the process in one hub: rooms keyed by server address and room id,
 * and each joined transport mapped to its room key, both under one mutex. Each LoopbackTransport
 * passes its calls to the hub with itself as the key. The hub answers by calling the sinks of the
 * members concerned through their gates. Until a transport has joined, publish, subscribe and send
 * return kRtcErrInvalidState or false. currentTransportFactory chooses between this transport and
 * the network one.
 */
#include "LoopbackTransport.h"

#include <cstdlib>

#include <atomic>

namespace ovrtc {
namespace detail {

// Allocated once and never deleted, so it stays reachable from transport destructors that run
// while the process exits.
LoopbackHub& LoopbackHub::instance() {
    static LoopbackHub* hub = new LoopbackHub();  // lives for the whole process
    return *hub;
}

// The caller holds m_mutex. It goes from the transport to its room key, then scans that room's
// members for the same transport pointer; null when the transport has not joined, and *room is set
// only on a hit.
LoopbackHub::Member* LoopbackHub::find(LoopbackTransport* t, Room** room) {
    auto w = m_where.find(t);
    if (w == m_where.end()) return nullptr;
    auto r = m_rooms.find(w->second);
    if (r == m_rooms.end()) return nullptr;
    for (auto& [uid, m] : r->second.members) {
        if (m.transport == t) {
            if (room) *room = &r->second;
            return &m;
        }
    }
    return nullptr;
}

int LoopbackHub::join(LoopbackTransport* t, const TransportJoinParams& p, ITransportSink* sink) {
    // Checked before locking: no sink, a zero room id or a zero uid is refused outright.
    if (!sink || p.roomId == 0 || p.uid == 0) return kRtcErrInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_where.count(t)) return kRtcErrInvalidState;
    RoomKey key{p.serverUri, p.roomId};
    // operator[] makes an empty room for a new key; the refusal below needs two members already
    // there, so it never leaves a new room empty.
    Room& room = m_rooms[key];
    Member me{t, sink, std::make_shared<CallGate>(), p.uid, p.displayName, {}, {}};
    // A second join with a uid already present replaces the old participant (it is dropped).
    auto old = room.members.find(p.uid);
    // The replaced transport loses its m_where entry, so its later calls get kRtcErrInvalidState
    // and its leave() does nothing more; the others hear it left, with kUserLeaveDropped, before
    // they hear of the newcomer.
    if (old != room.members.end()) {
        old->second.gate->close();
        m_where.erase(old->second.transport);
        room.members.erase(old);
        for (auto& [uid, m] : room.members) tell(m, [&](ITransportSink* s) { s->onTransportPeerLeft(p.uid, kUserLeaveDropped); });
    }
    // Checked after a same-uid replacement: with uids 5 and 7 in the room, a join as 7 gets in
    // (one was removed) while a join as 9 is refused. The refusal reaches the sink as
    // kRtcErrRoomFull while the call returns kRtcOk, and the transport is not recorded, so it may
    // join again.
    if (p.onlyTwoParticipants && room.members.size() >= 2) {
        if (room.members.empty()) m_rooms.erase(key);
        tell(me, [&](ITransportSink* s) { s->onTransportJoined(kRtcErrRoomFull); });
        return kRtcOk;
    }
    // The newcomer first hears its own join, then each member already there, with each of its
    // streams (and their mute state when muted); each of those members hears of the newcomer.
    tell(me, [&](ITransportSink* s) { s->onTransportJoined(kRtcOk); });
    for (auto& entry : room.members) {
        const uint64_t uid = entry.first;
        auto& m = entry.second;
        tell(me, [&](ITransportSink* s) {
            s->onTransportPeerJoined(uid, m.name);
            for (auto& [k, st] : m.streams) {
                auto kind = static_cast<StreamKind>(std::get<0>(k));
                s->onTransportStreamStarted(uid, kind, std::get<1>(k), st.profile);
                if (st.muted) s->onTransportStreamMuted(uid, kind, std::get<1>(k), true);
            }
        });
        tell(m, [&](ITransportSink* s) { s->onTransportPeerJoined(p.uid, p.displayName); });
    }
    // Added only after the loop, so the newcomer is not told about itself.
    room.members.emplace(p.uid, std::move(me));
    m_where[t] = key;
    return kRtcOk;
}

void LoopbackHub::leave(LoopbackTransport* t, RTCUserLeaveCause cause) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    // Not joined, or already left: erasing any stale entry makes a second leave, such as the
    // destructor's, a no-op.
    if (!me) {
        m_where.erase(t);
        return;
    }
    // Copied before the erase, since `me` points into the member map.
    uint64_t uid = me->uid;
    me->gate->close();
    room->members.erase(uid);
    RoomKey key = m_where[t];
    m_where.erase(t);
    // The remaining members lose their subscriptions to the leaver's streams, so a later
    // participant reusing the uid is not received until subscribed again.
    for (auto& [other, m] : room->members) {
        for (auto it = m.subscriptions.begin(); it != m.subscriptions.end();)
            it = std::get<0>(it->first) == uid ? m.subscriptions.erase(it) : std::next(it);
        tell(m, [&](ITransportSink* s) { s->onTransportPeerLeft(uid, cause); });
    }
    if (room->members.empty()) m_rooms.erase(key);
}

int LoopbackHub::publish(LoopbackTransport* t, StreamKind kind, const std::string& src, RTCVideoProfileType profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return kRtcErrInvalidState;
    StreamKey key{static_cast<int>(kind), src};
    auto it = me->streams.find(key);
    bool update = it != me->streams.end();
    // Publishing again with the same profile is silent; a new profile keeps the muted flag and is
    // announced as a profile change, not a start.
    if (update && it->second.profile == profile) return kRtcOk;
    me->streams[key].profile = profile;
    for (auto& [uid, m] : room->members) {
        if (&m == me) continue;
        tell(m, [&](ITransportSink* s) {
            if (update) s->onTransportStreamProfile(me->uid, kind, src, profile);
            else s->onTransportStreamStarted(me->uid, kind, src, profile);
        });
    }
    return kRtcOk;
}

int LoopbackHub::unpublish(LoopbackTransport* t, StreamKind kind, const std::string& src) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return kRtcErrInvalidState;
    if (!me->streams.erase(StreamKey{static_cast<int>(kind), src})) return kRtcErrStreamNotFound;
    for (auto& [uid, m] : room->members) {
        if (&m == me) continue;
        // Subscriptions to the stream go with it, so after a republish each subscriber must
        // subscribe again.
        m.subscriptions.erase(std::make_tuple(me->uid, static_cast<int>(kind), src));
        tell(m, [&](ITransportSink* s) { s->onTransportStreamStopped(me->uid, kind, src); });
    }
    return kRtcOk;
}

int LoopbackHub::setMuted(LoopbackTransport* t, StreamKind kind, const std::string& src, bool muted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return kRtcErrInvalidState;
    auto it = me->streams.find(StreamKey{static_cast<int>(kind), src});
    if (it == me->streams.end()) return kRtcErrStreamNotFound;
    // An unchanged state returns early, so peers never hear the same mute twice.
    if (it->second.muted == muted) return kRtcOk;
    it->second.muted = muted;
    for (auto& [uid, m] : room->members) {
        if (&m == me) continue;
        tell(m, [&](ITransportSink* s) { s->onTransportStreamMuted(me->uid, kind, src, muted); });
    }
    return kRtcOk;
}

int LoopbackHub::subscribe(LoopbackTransport* t, uint64_t uid, StreamKind kind, const std::string& src, bool on,
                           RTCVideoProfileType profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return kRtcErrInvalidState;
    auto key = std::make_tuple(uid, static_cast<int>(kind), src);
    // Unsubscribing checks nothing: an absent subscription or peer still returns kRtcOk.
    if (!on) {
        me->subscriptions.erase(key);
        return kRtcOk;
    }
    // Only a stream the peer publishes in this room can be asked for; asking again replaces the
    // profile.
    auto peer = room->members.find(uid);
    if (peer == room->members.end() || !peer->second.streams.count(StreamKey{static_cast<int>(kind), src}))
        return kRtcErrStreamNotFound;
    me->subscriptions[key] = profile;
    return kRtcOk;
}

bool LoopbackHub::sendVideo(LoopbackTransport* t, StreamKind kind, const std::string& src, const VideoFramePtr& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return false;
    auto st = me->streams.find(StreamKey{static_cast<int>(kind), src});
    // Muted or unpublished streams send nothing and return false, even with subscribers.
    if (st == me->streams.end() || st->second.muted) return false;
    auto key = std::make_tuple(me->uid, static_cast<int>(kind), src);
    std::map<RTCVideoProfileType, VideoFramePtr> scaled;  // one copy per profile asked for
    for (auto& [uid, m] : room->members) {
        if (&m == me) continue;
        auto sub = m.subscriptions.find(key);
        if (sub == m.subscriptions.end()) continue;
        // Scaled once per distinct profile: with subscribers asking for profiles A, A and B,
        // scaledToProfile runs twice and the first two share one frame. When it returns null, the
        // original frame is shared.
        VideoFramePtr& out = scaled[sub->second];
        if (!out) {
            out = scaledToProfile(*frame, sub->second);
            if (!out) out = frame;
        }
        tell(m, [&](ITransportSink* s) { s->onTransportVideo(me->uid, kind, src, out); });
    }
    return true;
}

bool LoopbackHub::sendAudio(LoopbackTransport* t, const AudioFramePtr& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Room* room = nullptr;
    Member* me = find(t, &room);
    if (!me) return false;
    // Audio is keyed with an empty source, so subscribers must ask for it with an empty source
    // too.
    auto st = me->streams.find(StreamKey{static_cast<int>(StreamKind::Audio), std::string()});
    if (st == me->streams.end() || st->second.muted) return false;
    auto key = std::make_tuple(me->uid, static_cast<int>(StreamKind::Audio), std::string());
    for (auto& [uid, m] : room->members) {
        if (&m == me || !m.subscriptions.count(key)) continue;
        // Every subscriber gets the same frame pointer; audio is never scaled.
        tell(m, [&](ITransportSink* s) { s->onTransportAudio(me->uid, frame); });
    }
    return true;
}

void LoopbackHub::notifyConnection(LoopbackTransport* t, uint64_t uid, bool ss, ConnectionState state, int reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Member* me = find(t)) tell(*me, [&](ITransportSink* s) { s->onTransportConnection(uid, ss, state, reason); });
}

void LoopbackHub::notifyDisconnected(LoopbackTransport* t, int reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Member* me = find(t)) tell(*me, [&](ITransportSink* s) { s->onTransportDisconnected(reason); });
}

int LoopbackHub::roomSize(const std::string& serverUri, uint64_t roomId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_rooms.find({serverUri, roomId});
    return it == m_rooms.end() ? 0 : static_cast<int>(it->second.members.size());
}

// ----- transport -----

int LoopbackTransport::join(const TransportJoinParams& params, ITransportSink* sink) {
    return LoopbackHub::instance().join(this, params, sink);
}
// The two ways out differ only in the cause the others hear.
void LoopbackTransport::leave() { LoopbackHub::instance().leave(this, kUserLeaveQuit); }
void LoopbackTransport::drop() { LoopbackHub::instance().leave(this, kUserLeaveDropped); }
int LoopbackTransport::publish(StreamKind kind, const std::string& src, RTCVideoProfileType profile, RTCVideoStreamMode) {
    return LoopbackHub::instance().publish(this, kind, src, profile);
}
int LoopbackTransport::unpublish(StreamKind kind, const std::string& src) {
    return LoopbackHub::instance().unpublish(this, kind, src);
}
int LoopbackTransport::setMuted(StreamKind kind, const std::string& src, bool muted) {
    return LoopbackHub::instance().setMuted(this, kind, src, muted);
}
int LoopbackTransport::subscribe(uint64_t uid, StreamKind kind, const std::string& src, RTCVideoProfileType profile) {
    return LoopbackHub::instance().subscribe(this, uid, kind, src, true, profile);
}
int LoopbackTransport::unsubscribe(uint64_t uid, StreamKind kind, const std::string& src) {
    return LoopbackHub::instance().subscribe(this, uid, kind, src, false);
}
// In-process frames cross as they are: their size is what was "sent".
SentMedia LoopbackTransport::sendVideo(StreamKind kind, const std::string& src, const VideoFramePtr& frame) {
    // A null frame or a refused send reports nothing sent; otherwise the frame's byte size with a
    // count of one.
    if (!frame || !LoopbackHub::instance().sendVideo(this, kind, src, frame)) return {};
    return {frame->data.size(), 1};
}
SentMedia LoopbackTransport::sendAudio(const AudioFramePtr& frame) {
    if (!frame || !LoopbackHub::instance().sendAudio(this, frame)) return {};
    // pcm holds 16-bit samples, so 960 samples report 1920 bytes.
    return {frame->pcm.size() * sizeof(int16_t), 1};
}

namespace {
class LoopbackFactory final : public ITransportFactory {
public:
    // The argument is ignored; every loopback transport meets the others through the one hub.
    std::unique_ptr<ITransport> createTransport(const std::string&) override {
        return std::make_unique<LoopbackTransport>();
    }
};
std::atomic<ITransportFactory*> g_factory{nullptr};
}  // namespace

ITransportFactory* currentTransportFactory() {
    // An installed factory wins over the environment.
    ITransportFactory* f = g_factory.load();
    if (f) return f;
    // Media crosses processes through the room's relay; only a test or a benchmark that keeps its
    // participants in one process asks for the loopback transport by name.
    static const bool loopback = [] {
        // Read once, on the first call made while no factory is installed; only the exact value
        // loopback selects it, and later changes to the variable are ignored.
        const char* env = std::getenv("OVRTC_TRANSPORT");
        return env && std::string(env) == "loopback";
    }();
    return loopback ? getLoopbackTransportFactory() : getNetworkTransportFactory();
}

}  // namespace detail

// Passing null hands the choice back to the environment.
void setTransportFactory(ITransportFactory* factory) { detail::g_factory.store(factory); }

ITransportFactory* getLoopbackTransportFactory() {
    static detail::LoopbackFactory* f = new detail::LoopbackFactory();
    return f;
}

}  // namespace ovrtc

namespace ovrtc::testctl {
int loopbackRoomSize(const char* serverUri, uint64_t roomId) {
    return detail::LoopbackHub::instance().roomSize(serverUri ? serverUri : "", roomId);
}
}  // namespace ovrtc::testctl
