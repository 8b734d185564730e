// The in-process loopback transport: engines of one process that join the same server address and
// room id meet in one room; streams are handed over as shared frames.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "../engine/Internal.h"
#include "ovrtc/MirovaTransport.h"

namespace ovrtc::detail {

class LoopbackTransport;

class LoopbackHub {
public:
    static LoopbackHub& instance();

    int join(LoopbackTransport* t, const TransportJoinParams& params, ITransportSink* sink);
    void leave(LoopbackTransport* t, RTCUserLeaveCause cause);
    int publish(LoopbackTransport* t, StreamKind kind, const std::string& src, RTCVideoProfileType profile);
    int unpublish(LoopbackTransport* t, StreamKind kind, const std::string& src);
    int setMuted(LoopbackTransport* t, StreamKind kind, const std::string& src, bool muted);
    int subscribe(LoopbackTransport* t, uint64_t uid, StreamKind kind, const std::string& src, bool on,
                  RTCVideoProfileType profile = kVideoProfileHD1080P);
    // True when the stream is published and not muted (the frame went to every subscriber).
    bool sendVideo(LoopbackTransport* t, StreamKind kind, const std::string& src, const VideoFramePtr& frame);
    bool sendAudio(LoopbackTransport* t, const AudioFramePtr& frame);
    // Tells only this member (testing): connection state, whole disconnect.
    void notifyConnection(LoopbackTransport* t, uint64_t uid, bool screenShare, ConnectionState state, int reason);
    void notifyDisconnected(LoopbackTransport* t, int reason);
    int roomSize(const std::string& serverUri, uint64_t roomId);

private:
    using StreamKey = std::tuple<int, std::string>;  // kind, source
    struct Stream {
        RTCVideoProfileType profile;
        bool muted = false;
    };
    struct Member {
        LoopbackTransport* transport;
        ITransportSink* sink;
        std::shared_ptr<CallGate> gate;
        uint64_t uid;
        std::string name;
        std::map<StreamKey, Stream> streams;
        // uid, kind, source -> the profile asked for; larger video is scaled down to it
        std::map<std::tuple<uint64_t, int, std::string>, RTCVideoProfileType> subscriptions;
    };
    struct Room {
        std::map<uint64_t, Member> members;
    };
    using RoomKey = std::pair<std::string, uint64_t>;
    Member* find(LoopbackTransport* t, Room** room = nullptr);
    template <class F>
    void tell(Member& m, F&& f) {
        m.gate->call([&] { f(m.sink); });
    }

    std::mutex m_mutex;
    std::map<RoomKey, Room> m_rooms;
    std::map<LoopbackTransport*, RoomKey> m_where;
};

class LoopbackTransport final : public ITransport {
public:
    ~LoopbackTransport() override { leave(); }
    int join(const TransportJoinParams& params, ITransportSink* sink) override;
    void leave() override;
    int publish(StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile,
                RTCVideoStreamMode mode) override;
    int unpublish(StreamKind kind, const std::string& sourceId) override;
    int setMuted(StreamKind kind, const std::string& sourceId, bool muted) override;
    int subscribe(uint64_t uid, StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile) override;
    int unsubscribe(uint64_t uid, StreamKind kind, const std::string& sourceId) override;
    SentMedia sendVideo(StreamKind kind, const std::string& sourceId, const VideoFramePtr& frame) override;
    SentMedia sendAudio(const AudioFramePtr& frame) override;
    uint32_t availableSendBandwidth() const override { return 1000000000; }
    uint32_t availableReceiveBandwidth() const override { return 1000000000; }
    void addresses(std::string& activeLocal, std::string& localCandidate, std::string& remote) const override {
        activeLocal = localCandidate = remote = "127.0.0.1";
    }
    // Leaves as if the connection died: the others see kUserLeaveDropped.
    void drop();
};

}  // namespace ovrtc::detail
