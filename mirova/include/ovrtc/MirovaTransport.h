// The engine's media transport: how a room is joined and how streams travel between participants.
//
// An engine creates one ITransport per join through the process's transport factory. The default
// factory gives the network transport to the media relay at the join's server address. The in-process
// loopback transport (every engine of the process that joins the same server address and room id meets in
// one room) is for tests and benchmarks: setTransportFactory(getLoopbackTransportFactory()), or the
// environment variable OVRTC_TRANSPORT=loopback.
//
// Threads: the transport calls its ITransportSink on any thread, also from inside a call the engine made
// into it (the engine's handlers only queue work and never call back into the transport); after leave()
// returns it makes no further sink call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovrtc/MirovaTypes.h"

namespace ovrtc {

// A decoded video frame, tightly packed I420. Shared read-only between threads.
struct VideoFrame {
    int width = 0;
    int height = 0;
    RTCVideoRotation rotation = kVideoRotation0;
    uint64_t timestampNs = 0;
    uint32_t frameNumber = 0;
    std::vector<uint8_t> data;  // Y, then U, then V
    uint64_t wireBytes = 0;     // encoded bytes it arrived as from a relay; 0 for a frame made here

    static size_t bufferSize(int width, int height) {
        size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        return size_t(width) * height + 2 * cw * ch;
    }
    // The format record a render receives with this frame.
    RTCMediaFormat format() const;
};
using VideoFramePtr = std::shared_ptr<const VideoFrame>;

// A block of PCM audio, signed 16-bit interleaved.
struct AudioFrame {
    int sampleRate = 48000;
    int channels = 1;
    uint64_t timestampNs = 0;
    int16_t peak = 0;  // highest absolute sample value, 0..32767
    std::vector<int16_t> pcm;
    uint64_t wireBytes = 0;  // encoded bytes it arrived as from a relay; 0 for a frame made here
    RTCMediaFormat format() const;
};
using AudioFramePtr = std::shared_ptr<const AudioFrame>;

enum class StreamKind : int32_t { Audio = 0, Video = 1, ScreenShare = 2 };

enum class ConnectionState : int32_t {
    Created = 0,
    Connected = 1,
    Disconnected = 2,  // reason says whether it is being restored (-218) or lost (-204)
    Destroyed = 3,
};

struct TransportJoinParams {
    std::string serverUri;
    std::string appKey;
    uint64_t roomId = 0;
    std::string roomName;
    uint64_t uid = 0;
    std::string displayName;
    bool onlyTwoParticipants = false;
    // The media ticket of the room join (option kMirovaOptionMediaTicket): the relay admits this room and uid
    // only with it. A secret: never logged.
    std::string mediaTicket;
    // Simulcast (option kMirovaOptionSimulcast): a camera published above kVideoProfile240P also sends a small
    // layer (320 x 180, at most 15 fps) beside its full picture, for the subscribers that show it small.
    bool simulcast = false;
    // A SOCKS5 proxy (RFC 1928) the connection goes through, with user and password (RFC 1929) when a user
    // is given; none when proxyHost is empty. The relay's host name is resolved by the proxy. The password
    // is a secret: never logged.
    std::string proxyHost;
    uint16_t proxyPort = 1080;
    std::string proxyUser;
    std::string proxyPassword;
};

// Media put on the wire by one send: bytes (frame headers included) and media frames, each one packet.
struct SentMedia {
    uint64_t bytes = 0;
    uint64_t packets = 0;
};

class ITransportSink {
public:
    virtual ~ITransportSink() = default;
    // The join's outcome: 0, or a negative RTCResult (for example kRtcErrJoinTimeout, kRtcErrRoomFull).
    virtual void onTransportJoined(int result) = 0;
    virtual void onTransportPeerJoined(uint64_t uid, const std::string& name) = 0;
    virtual void onTransportPeerLeft(uint64_t uid, RTCUserLeaveCause cause) = 0;
    // A peer's stream: started (profile), profile changed, stopped, muted or unmuted.
    virtual void onTransportStreamStarted(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                          RTCVideoProfileType profile) = 0;
    virtual void onTransportStreamProfile(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                          RTCVideoProfileType profile) = 0;
    virtual void onTransportStreamStopped(uint64_t uid, StreamKind kind, const std::string& sourceId) = 0;
    virtual void onTransportStreamMuted(uint64_t uid, StreamKind kind, const std::string& sourceId, bool muted) = 0;
    // Media of a subscribed stream.
    virtual void onTransportVideo(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                  const VideoFramePtr& frame) = 0;
    virtual void onTransportAudio(uint64_t uid, const AudioFramePtr& frame) = 0;
    // A media connection (uid 0 or the own uid: the sending connection) changed state.
    virtual void onTransportConnection(uint64_t uid, bool screenShare, ConnectionState state, int reason) = 0;
    // The whole room connection is gone (reason a negative RTCResult).
    virtual void onTransportDisconnected(int reason) = 0;
};

class ITransport {
public:
    virtual ~ITransport() = default;
    // Starts the join; 0 and later onTransportJoined, or a negative result at once (nothing follows).
    virtual int join(const TransportJoinParams& params, ITransportSink* sink) = 0;
    // Leaves; no sink call follows the return.
    virtual void leave() = 0;

    virtual int publish(StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile,
                        RTCVideoStreamMode mode) = 0;
    virtual int unpublish(StreamKind kind, const std::string& sourceId) = 0;
    virtual int setMuted(StreamKind kind, const std::string& sourceId, bool muted) = 0;
    virtual int subscribe(uint64_t uid, StreamKind kind, const std::string& sourceId,
                          RTCVideoProfileType profile) = 0;
    virtual int unsubscribe(uint64_t uid, StreamKind kind, const std::string& sourceId) = 0;

    // Each send tells what it put on the wire for the statistics: the encoded frames with their headers, not
    // the raw picture or samples handed in (zeros when nothing went out: muted, not joined, dropped, or an
    // audio encoder still gathering a packet).
    virtual SentMedia sendVideo(StreamKind kind, const std::string& sourceId, const VideoFramePtr& frame) = 0;
    virtual SentMedia sendAudio(const AudioFramePtr& frame) = 0;

    // Estimated bandwidth in bits per second, for the statistics.
    virtual uint32_t availableSendBandwidth() const = 0;
    virtual uint32_t availableReceiveBandwidth() const = 0;
    // Media frames of a subscribed stream that never arrived (gaps in its sequence), for the statistics.
    virtual uint32_t streamLost(uint64_t uid, StreamKind kind, const std::string& sourceId) const {
        (void)uid, (void)kind, (void)sourceId;
        return 0;
    }
    // Round-trip time to the media server in milliseconds, 0 when unknown.
    virtual uint32_t roundTripMs() const { return 0; }
    // Local, local candidate and remote candidate addresses.
    virtual void addresses(std::string& activeLocal, std::string& localCandidate, std::string& remote) const = 0;
};

class ITransportFactory {
public:
    virtual ~ITransportFactory() = default;
    virtual std::unique_ptr<ITransport> createTransport(const std::string& serverUri) = 0;
};

// Null restores the default (the network transport, or loopback when OVRTC_TRANSPORT=loopback). Takes
// effect for later joins.
void setTransportFactory(ITransportFactory* factory);
ITransportFactory* getLoopbackTransportFactory();
// Transports over TCP to the media relay at the join's server address ("host:port"): the default.
ITransportFactory* getNetworkTransportFactory();

}  // namespace ovrtc
