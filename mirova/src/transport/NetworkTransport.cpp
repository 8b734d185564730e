#include "NetworkTransport.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <vector>

#include "../codec/MediaCodecs.h"
#include "../engine/Internal.h"
#include "DecodePool.h"
#include "ovrtc/MirovaWire.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtThread.h"

namespace ovrtc::detail {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace wire = ovrtc::wire;

namespace {
constexpr uint32_t kRosterPing = 0xFFFFFFFFu;  // its answer ends the roster sent after JOINED
// A stream's frames waiting for the decoding pool, at most (about a second of a camera, and two of the largest
// frames the relay passes): beyond that the stream is behind and skips to its next key frame. An honest stream
// rides out a burst from the network or another stream's large frame within it.
constexpr size_t kMaxQueuedFrames = 30;
constexpr size_t kMaxQueuedBytes = 2 * size_t(wire::kMaxFrameLength);
// The pictures one sender's streams may hold in decoders at once, in pixels: one of the largest a stream may
// carry (a screen share) and a full-HD camera beside it. A decoder keeps several pictures of its stream's size,
// so this bounds what a receiver holds for one sender, whatever sizes its streams are allowed; a key frame that
// would take more waits until the sender's other streams give theirs up.
constexpr int64_t kSenderPixels = kMaxVideoPixels + int64_t(1920) * 1080;
// Pictures larger than a full-HD camera's are large: a camera of this system sends none, a screen share may.
// What the decoders of all senders hold in large pictures together, in pixels, for cameras and for screen
// shares apart: one of the largest a stream may carry, or two 5K screens, or four 4K ones. However many
// senders send them, a receiver sets up no more; a key frame that would take more is dropped before the
// decoder, and its stream asks for a key frame again once there is room for it. Screen shares have room of
// their own, so a shared screen is shown whatever large pictures others send as cameras.
constexpr int64_t kLargePicture = int64_t(1920) * 1080;
constexpr int64_t kLargePixels = kMaxVideoPixels;
// A stream with large pictures that sends nothing for this long lets them go: a sender that falls silent
// leaves nothing large behind. (A screen share sends frames while it is shared, however still its picture.)
// Its next frame asks for a key frame.
constexpr auto kIdlePicturesGo = std::chrono::seconds(3);
constexpr size_t kMaxAudioSamples = 48000 * 2;
constexpr uint64_t kSmallLayerFps = 15;

uint64_t nowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}
}  // namespace

struct NetworkTransport::Impl : std::enable_shared_from_this<NetworkTransport::Impl> {
    enum class State { Idle, Joining, Joined, Reconnecting, Failed, Left };
    using StreamKey = std::pair<uint8_t, std::string>;
    using PeerStream = std::tuple<uint64_t, uint8_t, std::string>;
    struct Publication {
        int32_t profile = 0;
        bool muted = false;
    };

    Impl(NetworkTransport& owner, CRtThread* thread)
        : owner(owner), thread(thread), io(thread->GetIoContext()), socket(io), resolver(io), keepAlive(io),
          joinTimer(io), retryTimer(io) {}

    NetworkTransport& owner;
    CRtThread* thread;
    asio::io_context& io;
    tcp::socket socket;
    tcp::resolver resolver;
    asio::steady_timer keepAlive, joinTimer, retryTimer;
    CallGate gate;
    ITransportSink* sink = nullptr;
    TransportJoinParams params;
    std::string host;
    uint16_t port = 0;

    // network thread only
    State state = State::Idle;
    uint64_t connectionGen = 0;  // bumps with every new socket: handlers of an old one do nothing
    bool connected = false;
    bool inRoster = false;
    Clock::time_point lastHeard, lostAt;
    uint32_t nextPing = 1;
    std::map<StreamKey, Publication> published;
    std::map<PeerStream, int32_t> subscribed;
    std::map<uint64_t, std::string> peers;
    std::map<PeerStream, Publication> peerStreams;
    std::vector<uint8_t> socksReply;
    std::set<uint64_t> rosterPeers;
    std::set<PeerStream> rosterStreams;
    uint8_t header[4] = {};
    std::vector<uint8_t> body;
    std::deque<std::shared_ptr<const std::string>> queue;
    bool writing = false;
    std::atomic<size_t> queuedBytes{0};
    std::mutex addrMutex;
    std::string localAddr, remoteAddr;
    std::map<std::tuple<uint8_t, std::string, bool>, uint32_t> sequences;  // per layer; any thread, under seqMutex
    std::mutex seqMutex;

    // Sending side, used on the capturing threads.
    struct VideoEncoder {
        std::mutex mutex;
        Vp8Encoder encoder;
        std::atomic<bool> keyFrame{true};
        std::atomic<bool> active{false};  // published and not muted
        // The small simulcast layer (under mutex): sent while `layered` (simulcast on, a camera above the small
        // profile) and `smallWanted` (the relay says a subscriber shows it small), at most kSmallLayerFps
        // frames a second.
        bool layered = false;
        bool smallWanted = false;
        std::unique_ptr<Vp8Encoder> small;
        std::atomic<bool> smallKeyFrame{true};
        uint64_t smallLastNs = 0;
        uint64_t smallCreditNs = 0;
        void wantKeyFrames() {
            keyFrame = true;
            smallKeyFrame = true;
        }
        // Key frames the relay asked for, served at the pace of keyFrameInterval (sendVideo).
        std::atomic<bool> keyFrameAsked{false};
        std::atomic<bool> smallKeyFrameAsked{false};
        Clock::time_point lastKeyFrameAt{}, smallLastKeyFrameAt{};  // under mutex; epoch: none yet
        void askKeyFrames() {
            keyFrameAsked = true;
            smallKeyFrameAsked = true;
        }
        // Whether the frame captured at `ns` goes into the small layer too: the frames are thinned to the
        // layer's rate by their capture times (frames without one count as 30 a second).
        bool smallDue(uint64_t ns) {
            constexpr uint64_t kInterval = 1000000000ull / kSmallLayerFps;
            constexpr uint64_t kUntimed = 1000000000ull / 30;
            if (smallLastNs == 0 || (ns != 0 && (ns <= smallLastNs || ns - smallLastNs > 1000000000ull)))
                smallCreditNs = kInterval;  // the first frame, or the clock jumped: start again
            else
                smallCreditNs += ns ? ns - smallLastNs : kUntimed;
            smallLastNs = ns ? ns : smallLastNs + kUntimed;
            if (smallCreditNs < kInterval) return false;
            smallCreditNs = std::min(smallCreditNs - kInterval, kInterval);
            return true;
        }
    };
    std::mutex encMutex;
    std::map<StreamKey, std::shared_ptr<VideoEncoder>> encoders;
    std::mutex audioMutex;
    OpusFrameEncoder audioEncoder;
    std::atomic<bool> audioActive{false};
    std::atomic<bool> joined{false};

    std::shared_ptr<VideoEncoder> encoder(uint8_t kind, const std::string& src, bool create) {
        std::lock_guard<std::mutex> lock(encMutex);
        auto it = encoders.find({kind, src});
        if (it != encoders.end()) return it->second;
        if (!create) return nullptr;
        auto e = std::make_shared<VideoEncoder>();
        encoders[{kind, src}] = e;
        return e;
    }
    void askKeyFrames() {
        std::lock_guard<std::mutex> lock(encMutex);
        for (auto& [key, e] : encoders) e->wantKeyFrames();
    }

    // Sequence gaps per subscribed stream; read by the statistics on other threads.
    struct Loss {
        uint32_t lastSequence = 0;
        uint32_t lost = 0;
        bool small = false;  // the simulcast layer of lastSequence: each layer counts on its own
    };
    mutable std::mutex lossMutex;
    std::map<PeerStream, Loss> losses;
    void countSequence(const PeerStream& key, uint32_t seq, bool small) {
        std::lock_guard<std::mutex> lock(lossMutex);
        auto& l = losses[key];
        if (l.lastSequence && l.small == small && seq > l.lastSequence + 1) l.lost += seq - l.lastSequence - 1;
        l.lastSequence = seq;
        l.small = small;
    }

    // Receiving side, on the network thread. Video is decoded by the pool, each stream on its lane (a few
    // frames at most), the streams of one sender in its group: they share one worker and the time their
    // frames cost, and the pictures their decoders hold (kSenderPixels). All senders' streams of a kind share
    // the room for large pictures (kLargePixels). `gone` stops what is still queued for a stream no longer
    // subscribed or ended.
    struct Sender {
        DecodePool::GroupPtr group;
        std::atomic<int64_t> pixels{0};  // held by the decoders of its streams
    };
    struct LargeRoom {
        std::atomic<int64_t> pixels{0};  // held or about to be taken by the decoders of its streams
        // Takes `more` pixels; false (and nothing taken) when the room cannot hold them.
        bool take(int64_t more) {
            int64_t now = pixels.load();
            do {
                if (now + more > kLargePixels) return false;
            } while (!pixels.compare_exchange_weak(now, now + more));
            return true;
        }
    };
    static int64_t largePixels(int64_t pixels) { return pixels > kLargePicture ? pixels : 0; }
    struct StreamDecoder {
        StreamDecoder(std::shared_ptr<Sender> s, std::shared_ptr<LargeRoom> r, DecodePool::LanePtr l)
            : sender(std::move(s)), room(std::move(r)), lane(std::move(l)) {}
        ~StreamDecoder() {
            sender->pixels.fetch_sub(held);
            room->pixels.fetch_sub(large);
        }
        const std::shared_ptr<Sender> sender;
        const std::shared_ptr<LargeRoom> room;  // of its kind, shared with every sender's streams
        DecodePool::LanePtr lane;
        Vp8Decoder decoder;  // its lane only
        int64_t held = 0;    // its lane only: the pixels of `decoder`, counted in the sender's
        int64_t large = 0;   // its lane only: what it counts in `room` (`held`, or a key frame's)
        uint64_t overBudget = 0;  // its lane only: key frames refused for the sender's pictures or the room
        bool noRoom = false;      // its lane only: the last key frame was refused for the sender's pictures
        int64_t waiting = 0;      // its lane only: the pixels of the last key frame, refused for the room
        std::atomic<bool> gone{false};
        bool behind = false;  // network thread: frames were dropped, the next key frame starts again
        Clock::time_point lastFrame = Clock::now();  // network thread
        bool idle = false;                            // network thread: its pictures were let go since
    };
    std::unique_ptr<DecodePool> decodePool;  // made at the join, ended by leave() once the network thread stopped
    const std::shared_ptr<LargeRoom> cameraRoom = std::make_shared<LargeRoom>();
    const std::shared_ptr<LargeRoom> shareRoom = std::make_shared<LargeRoom>();
    std::map<PeerStream, std::shared_ptr<StreamDecoder>> videoDecoders;
    std::map<PeerStream, Clock::time_point> keyFrameAsked;
    std::map<uint64_t, OpusFrameDecoder> audioDecoders;

    // A stream no longer subscribed or ended: its decoder and what waits for it go (and the memory of its
    // pictures with the decoder).
    void dropDecoder(const PeerStream& key) {
        auto it = videoDecoders.find(key);
        if (it == videoDecoders.end()) return;
        it->second->gone = true;
        decodePool->clear(it->second->lane);
        videoDecoders.erase(it);
    }

    void requestKeyFrame(const PeerStream& key) {
        auto now = Clock::now();
        auto it = keyFrameAsked.find(key);
        if (it != keyFrameAsked.end() && now - it->second < std::chrono::milliseconds(300)) return;
        keyFrameAsked[key] = now;
        wire::Message m;
        m.type = wire::kKeyFrameRequest;
        std::tie(m.uid, m.kind, m.source) = key;
        sendControl(m);
    }

    template <class F>
    void tell(F&& f) {
        gate.call([&] { f(sink); });
    }

    // ---- connection
    void connect() {
        ++connectionGen;
        std::error_code ec;
        socket.close(ec);
        queue.clear();
        queuedBytes = 0;
        writing = false;
        connected = false;
        auto self = shared_from_this();
        uint64_t gen = connectionGen;
        const bool viaProxy = !params.proxyHost.empty();
        const std::string connectHost = viaProxy ? params.proxyHost : host;
        const uint16_t connectPort = viaProxy ? params.proxyPort : port;
        resolver.async_resolve(connectHost, std::to_string(connectPort), [this, self, gen, viaProxy](std::error_code ec, tcp::resolver::results_type r) {
            if (gen != connectionGen || state == State::Left) return;
            if (ec) return lost(std::string(viaProxy ? "cannot resolve the proxy " : "cannot resolve ") +
                                (viaProxy ? params.proxyHost : host) + ": " + ec.message());
            asio::async_connect(socket, r, [this, self, gen, viaProxy](std::error_code ec, const tcp::endpoint& ep) {
                if (gen != connectionGen || state == State::Left) return;
                if (ec) return lost(std::string(viaProxy ? "cannot connect to the proxy: " : "cannot connect: ") + ec.message());
                if (!viaProxy) return onConnected(gen, ep);
                socks5Greet(gen, ep);
            });
        });
    }

    // ---- SOCKS5 (RFC 1928, user and password RFC 1929): the relay through the proxy
    void socks5Send(uint64_t gen, std::vector<uint8_t> bytes, size_t replySize, std::function<void()> next) {
        auto self = shared_from_this();
        auto out = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        asio::async_write(socket, asio::buffer(*out), [this, self, gen, out, replySize, next](std::error_code ec, size_t) {
            if (gen != connectionGen || state == State::Left) return;
            if (ec) return lost("proxy: " + ec.message());
            socks5Read(gen, replySize, next);
        });
    }
    void socks5Read(uint64_t gen, size_t n, std::function<void()> next) {
        auto self = shared_from_this();
        socksReply.assign(n, 0);
        asio::async_read(socket, asio::buffer(socksReply), [this, self, gen, next](std::error_code ec, size_t) {
            if (gen != connectionGen || state == State::Left) return;
            if (ec) return lost("proxy: " + ec.message());
            next();
        });
    }
    void socks5Greet(uint64_t gen, tcp::endpoint proxy) {
        const bool auth = !params.proxyUser.empty();
        socks5Send(gen, auth ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0}, 2, [this, gen, proxy, auth] {
            if (socksReply[0] != 5) return lost("proxy: not a SOCKS5 proxy");
            if (socksReply[1] == 0) return socks5Connect(gen, proxy);
            if (socksReply[1] != 2 || !auth) return lost("proxy: no acceptable authentication method");
            if (params.proxyUser.size() > 255 || params.proxyPassword.size() > 255)
                return lost("proxy: user name or password too long");
            std::vector<uint8_t> login{1, static_cast<uint8_t>(params.proxyUser.size())};
            login.insert(login.end(), params.proxyUser.begin(), params.proxyUser.end());
            login.push_back(static_cast<uint8_t>(params.proxyPassword.size()));
            login.insert(login.end(), params.proxyPassword.begin(), params.proxyPassword.end());
            socks5Send(gen, std::move(login), 2, [this, gen, proxy] {
                if (socksReply[1] != 0) return lost("proxy: authentication refused");
                socks5Connect(gen, proxy);
            });
        });
    }
    void socks5Connect(uint64_t gen, tcp::endpoint proxy) {
        std::vector<uint8_t> ask{5, 1, 0};
        std::error_code ec;
        const auto addr = asio::ip::make_address(host, ec);
        if (!ec && addr.is_v4()) {
            ask.push_back(1);
            const auto b = addr.to_v4().to_bytes();
            ask.insert(ask.end(), b.begin(), b.end());
        } else if (!ec) {
            ask.push_back(4);
            const auto b = addr.to_v6().to_bytes();
            ask.insert(ask.end(), b.begin(), b.end());
        } else {
            if (host.size() > 255) return lost("proxy: relay host name too long");
            ask.push_back(3);
            ask.push_back(static_cast<uint8_t>(host.size()));
            ask.insert(ask.end(), host.begin(), host.end());
        }
        ask.push_back(static_cast<uint8_t>(port >> 8));
        ask.push_back(static_cast<uint8_t>(port & 0xFF));
        socks5Send(gen, std::move(ask), 4, [this, gen, proxy] {
            if (socksReply[0] != 5 || socksReply[1] != 0)
                return lost("proxy: connection to the relay refused (" + std::to_string(socksReply[1]) + ")");
            // The bound address that follows is not used; its length depends on its type.
            auto done = [this, gen, proxy] { onConnected(gen, proxy); };
            if (socksReply[3] == 1) return socks5Read(gen, 6, done);
            if (socksReply[3] == 4) return socks5Read(gen, 18, done);
            if (socksReply[3] != 3) return lost("proxy: malformed reply");
            socks5Read(gen, 1, [this, gen, done] { socks5Read(gen, size_t(socksReply[0]) + 2, done); });
        });
    }

    // The stream to the relay stands (directly or through the proxy at `ep`): join.
    void onConnected(uint64_t gen, const tcp::endpoint& ep) {
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        {
            std::lock_guard<std::mutex> lock(addrMutex);
            auto local = socket.local_endpoint(ignored);
            localAddr = local.address().to_string() + ":" + std::to_string(local.port());
            remoteAddr = ep.address().to_string() + ":" + std::to_string(ep.port());
        }
        connected = true;
        lastHeard = Clock::now();
        wire::Message j;
        j.type = wire::kJoin;
        j.roomId = params.roomId;
        j.uid = params.uid;
        j.flags = params.onlyTwoParticipants ? wire::kJoinFlagTwoOnly : 0;
        j.roomName = params.roomName;
        j.name = params.displayName;
        j.ticket = params.mediaTicket;  // a rejoin after a lost connection shows the same ticket
        sendControl(j);
        readHeader(gen);
    }

    // The connection is gone (or never came): report and try again while the window lasts.
    void lost(const std::string& why) {
        ++connectionGen;
        connected = false;
        std::error_code ec;
        socket.close(ec);
        keepAlive.cancel();
        switch (state) {
            case State::Joining:
                if (!everJoined) {
                    RT_LOG(1, "media relay join failed: " << why);
                    state = State::Failed;
                    joinTimer.cancel();
                    tell([](ITransportSink* s) { s->onTransportJoined(kRtcErrServerUnreachable); });
                    return;
                }
                break;
            case State::Joined:
                joined = false;
                RT_LOG(1, "media relay connection lost: " << why);
                state = State::Reconnecting;
                lostAt = Clock::now();
                tell([&](ITransportSink* s) {
                    s->onTransportConnection(params.uid, false, ConnectionState::Disconnected, kRtcErrConnectionFailover);
                });
                break;
            case State::Reconnecting: break;
            default: return;
        }
        if (Clock::now() - lostAt > owner.m_options.reconnectWindow) return giveUp();
        retryTimer.expires_after(std::chrono::milliseconds(state == State::Reconnecting ? 300 : 0));
        auto self = shared_from_this();
        retryTimer.async_wait([this, self](std::error_code ec) {
            if (ec || state != State::Reconnecting) return;
            connect();
        });
    }

    void giveUp() {
        RT_LOG(1, "media relay connection lost for good");
        state = State::Failed;
        ++connectionGen;
        std::error_code ec;
        socket.close(ec);
        keepAlive.cancel();
        retryTimer.cancel();
        tell([&](ITransportSink* s) {
            s->onTransportConnection(params.uid, false, ConnectionState::Disconnected, kRtcErrConnectionUnrecoverable);
        });
    }

    bool everJoined = false;

    void readHeader(uint64_t gen) {
        auto self = shared_from_this();
        asio::async_read(socket, asio::buffer(header), [this, self, gen](std::error_code ec, size_t) {
            if (gen != connectionGen) return;
            if (ec) return lost(ec.message());
            uint32_t len = wire::ReadLength(header);
            if (!wire::LengthOk(len)) return lost("frame length out of bounds");
            body.resize(len);
            asio::async_read(socket, asio::buffer(body), [this, self, gen](std::error_code ec, size_t) {
                if (gen != connectionGen) return;
                if (ec) return lost(ec.message());
                lastHeard = Clock::now();
                owner.m_bytesReceived.fetch_add(body.size() + 4, std::memory_order_relaxed);
                wire::Message m;
                std::string why;
                if (!wire::Decode(body.data(), body.size(), false, m, &why)) return lost("malformed frame: " + why);
                onFrame(m);
                if (gen == connectionGen) readHeader(gen);
            });
        });
    }

    void sendFrame(std::shared_ptr<const std::string> frame) {
        if (!connected) return;
        queuedBytes += frame->size();
        queue.push_back(std::move(frame));
        if (!writing) writeNext();
    }
    void sendControl(const wire::Message& m) { sendFrame(std::make_shared<const std::string>(wire::Encode(m))); }

    void writeNext() {
        if (queue.empty()) {
            writing = false;
            return;
        }
        writing = true;
        auto self = shared_from_this();
        auto frame = queue.front();
        uint64_t gen = connectionGen;
        asio::async_write(socket, asio::buffer(*frame), [this, self, frame, gen](std::error_code ec, size_t n) {
            if (gen != connectionGen) return;
            if (ec) return lost(ec.message());
            owner.m_bytesSent.fetch_add(n, std::memory_order_relaxed);
            queuedBytes -= frame->size();
            queue.pop_front();
            writeNext();
        });
    }

    void startKeepAlive() {
        keepAlive.expires_after(owner.m_options.keepAlive);
        auto self = shared_from_this();
        uint64_t gen = connectionGen;
        keepAlive.async_wait([this, self, gen](std::error_code ec) {
            if (ec || gen != connectionGen || !connected) return;
            if (Clock::now() - lastHeard > owner.m_options.silenceLimit) return lost("relay silent");
            wire::Message p;
            p.type = wire::kPing;
            p.pingId = nextPing++;
            if (nextPing == kRosterPing) nextPing = 1;
            p.timeUs = nowUs();
            sendControl(p);
            releaseIdlePictures();
            startKeepAlive();
        });
    }

    // The large pictures of streams silent for kIdlePicturesGo go, on their lanes.
    void releaseIdlePictures() {
        const auto now = Clock::now();
        for (auto& [key, stream] : videoDecoders) {
            if (!stream || stream->idle || now - stream->lastFrame < kIdlePicturesGo) continue;
            stream->idle = decodePool->post(stream->lane, [stream = stream] {
                if (stream->held <= kLargePicture) return;
                stream->decoder.release();
                stream->sender->pixels.fetch_sub(stream->held);
                stream->held = 0;
                stream->room->pixels.fetch_sub(stream->large);
                stream->large = 0;
            });
        }
    }

    // ---- frames from the relay
    void onFrame(const wire::Message& m) {
        switch (m.type) {
            case wire::kJoined: return onJoined(m);
            case wire::kPeerJoined:
                if (inRoster) rosterPeers.insert(m.uid);
                if (peers.count(m.uid)) return;
                peers[m.uid] = m.name;
                return tell([&](ITransportSink* s) { s->onTransportPeerJoined(m.uid, m.name); });
            case wire::kPeerLeft: {
                if (!peers.erase(m.uid)) return;
                dropPeerStreams(m.uid, false);
                for (auto it = videoDecoders.lower_bound({m.uid, 0, std::string()});
                     it != videoDecoders.end() && std::get<0>(it->first) == m.uid;)
                    dropDecoder((it++)->first);
                audioDecoders.erase(m.uid);
                auto cause = m.code == 2 ? kUserLeaveQuit : kUserLeaveDropped;
                return tell([&](ITransportSink* s) { s->onTransportPeerLeft(m.uid, cause); });
            }
            case wire::kStreamStarted: {
                PeerStream key{m.uid, m.kind, m.source};
                if (inRoster) rosterStreams.insert(key);
                auto it = peerStreams.find(key);
                if (it == peerStreams.end()) {
                    peerStreams[key] = {m.profile, m.muted != 0};
                    tell([&](ITransportSink* s) {
                        s->onTransportStreamStarted(m.uid, StreamKind(m.kind), m.source, RTCVideoProfileType(m.profile));
                    });
                    if (m.muted)
                        tell([&](ITransportSink* s) { s->onTransportStreamMuted(m.uid, StreamKind(m.kind), m.source, true); });
                    return;
                }
                if (it->second.profile != m.profile) {
                    it->second.profile = m.profile;
                    tell([&](ITransportSink* s) {
                        s->onTransportStreamProfile(m.uid, StreamKind(m.kind), m.source, RTCVideoProfileType(m.profile));
                    });
                }
                if (it->second.muted != (m.muted != 0)) {
                    it->second.muted = m.muted != 0;
                    tell([&](ITransportSink* s) { s->onTransportStreamMuted(m.uid, StreamKind(m.kind), m.source, m.muted != 0); });
                }
                return;
            }
            case wire::kStreamProfile: {
                auto it = peerStreams.find({m.uid, m.kind, m.source});
                if (it == peerStreams.end()) return;
                it->second.profile = m.profile;
                return tell([&](ITransportSink* s) {
                    s->onTransportStreamProfile(m.uid, StreamKind(m.kind), m.source, RTCVideoProfileType(m.profile));
                });
            }
            case wire::kStreamStopped:
                dropDecoder({m.uid, m.kind, m.source});
                if (!peerStreams.erase({m.uid, m.kind, m.source})) return;
                return tell([&](ITransportSink* s) { s->onTransportStreamStopped(m.uid, StreamKind(m.kind), m.source); });
            case wire::kStreamMuted: {
                auto it = peerStreams.find({m.uid, m.kind, m.source});
                if (it == peerStreams.end() || it->second.muted == (m.muted != 0)) return;
                it->second.muted = m.muted != 0;
                return tell([&](ITransportSink* s) { s->onTransportStreamMuted(m.uid, StreamKind(m.kind), m.source, m.muted != 0); });
            }
            case wire::kMediaOut: return onMedia(m);
            case wire::kPong:
                owner.m_relayDropped.store(m.dropped);
                if (m.pingId == kRosterPing) return endRoster();
                if (m.timeUs && m.timeUs <= nowUs())
                    owner.m_rttMs.store(static_cast<uint32_t>((nowUs() - m.timeUs + 500) / 1000));
                return;
            case wire::kKeyFrameRequestOut:
                if (auto e = encoder(m.kind, m.source, false)) e->askKeyFrames();
                return;
            case wire::kLayers:
                if (auto e = encoder(m.kind, m.source, false)) {
                    std::lock_guard<std::mutex> lock(e->mutex);
                    const bool wanted = (m.flags & wire::kLayerSmallWanted) != 0;
                    if (wanted && !e->smallWanted) {
                        e->smallKeyFrame = true;  // its new subscribers start from a key frame
                        e->smallLastNs = 0;
                    }
                    e->smallWanted = wanted;
                }
                return;
            case wire::kError: RT_LOG(1, "media relay error " << m.code << ": " << m.text); return;
            default: return;
        }
    }

    void onJoined(const wire::Message& m) {
        if (m.code != 0) {
            RT_LOG(1, "media relay refused the join: " << m.code);
            ++connectionGen;
            std::error_code ec;
            socket.close(ec);
            if (state == State::Joining) {
                state = State::Failed;
                joinTimer.cancel();
                int code = m.code;
                return tell([&](ITransportSink* s) { s->onTransportJoined(code); });
            }
            if (state == State::Reconnecting) giveUp();
            return;
        }
        // The relay tells again which small layers are wanted, once the publications below reach it.
        {
            std::lock_guard<std::mutex> lock(encMutex);
            for (auto& [key, e] : encoders) {
                std::lock_guard<std::mutex> elock(e->mutex);
                e->smallWanted = false;
            }
        }
        // The roster follows; a ping's answer marks its end.
        inRoster = true;
        rosterPeers.clear();
        rosterStreams.clear();
        wire::Message p;
        p.type = wire::kPing;
        p.pingId = kRosterPing;
        sendControl(p);
        for (auto& [key, pub] : published) {
            wire::Message pm;
            pm.type = wire::kPublish;
            pm.kind = key.first;
            pm.source = key.second;
            pm.profile = pub.profile;
            sendControl(pm);
            if (pub.muted) {
                pm.type = wire::kMute;
                pm.muted = 1;
                sendControl(pm);
            }
        }
        for (auto& [key, profile] : subscribed) {
            wire::Message sm;
            sm.type = wire::kSubscribe;
            std::tie(sm.uid, sm.kind, sm.source) = key;
            sm.profile = profile;
            sendControl(sm);
        }
        startKeepAlive();
        joined = true;
        askKeyFrames();
        if (state == State::Joining) {
            state = State::Joined;
            everJoined = true;
            joinTimer.cancel();
            tell([](ITransportSink* s) { s->onTransportJoined(kRtcOk); });
            tell([&](ITransportSink* s) { s->onTransportConnection(params.uid, false, ConnectionState::Connected, 0); });
        } else if (state == State::Reconnecting) {
            state = State::Joined;
            RT_LOG(2, "media relay connection restored");
            tell([&](ITransportSink* s) { s->onTransportConnection(params.uid, false, ConnectionState::Connected, 0); });
        }
    }

    // Who was there before a reconnect but not in the new roster is gone.
    void endRoster() {
        inRoster = false;
        for (auto it = peerStreams.begin(); it != peerStreams.end();) {
            if (rosterStreams.count(it->first)) {
                ++it;
                continue;
            }
            const uint64_t uid = std::get<0>(it->first);
            const uint8_t kind = std::get<1>(it->first);
            const std::string src = std::get<2>(it->first);
            it = peerStreams.erase(it);
            dropDecoder({uid, kind, src});
            tell([&](ITransportSink* s) { s->onTransportStreamStopped(uid, StreamKind(kind), src); });
        }
        for (auto it = peers.begin(); it != peers.end();) {
            if (rosterPeers.count(it->first)) {
                ++it;
                continue;
            }
            uint64_t uid = it->first;
            it = peers.erase(it);
            tell([&](ITransportSink* s) { s->onTransportPeerLeft(uid, kUserLeaveDropped); });
        }
    }

    void dropPeerStreams(uint64_t uid, bool tellStopped) {
        for (auto it = peerStreams.begin(); it != peerStreams.end();) {
            if (std::get<0>(it->first) != uid) {
                ++it;
                continue;
            }
            auto key = it->first;
            it = peerStreams.erase(it);
            if (tellStopped)
                tell([&](ITransportSink* s) { s->onTransportStreamStopped(uid, StreamKind(std::get<1>(key)), std::get<2>(key)); });
        }
    }

    void onMedia(const wire::Message& m) {
        const auto& h = m.media;
        PeerStream key{m.uid, h.kind, h.source};
        auto sub = subscribed.find(key);
        if (sub == subscribed.end()) return;
        countSequence(key, h.sequence, (h.flags & wire::kFlagSmallLayer) != 0);
        uint64_t uid = m.uid;
        if (h.kind == 0) {
            std::shared_ptr<AudioFrame> f;
            if (h.codec == wire::kCodecOpus) {
                f = audioDecoders[uid].decode(m.payload, m.payloadSize, int(h.sampleRate), h.channels);
            } else if (h.codec == wire::kCodecPcm16) {
                f = ReceivedPcmFrame(h, m.payload, m.payloadSize);
            }
            if (!f) {
                RT_LOG(1, "media relay: unusable audio frame from uid " << uid);
                return;
            }
            f->timestampNs = h.timestampNs;
            f->wireBytes = m.payloadSize;
            AudioFramePtr frame = f;
            return tell([&](ITransportSink* s) { s->onTransportAudio(uid, frame); });
        }
        if (!ReceivedVideoSizeOk(h) || (h.codec != wire::kCodecVp8 && h.codec != wire::kCodecRawI420)) {
            RT_LOG(1, "media relay: unusable video frame from uid " << uid);
            return;
        }
        auto& stream = videoDecoders[key];
        if (!stream) {
            // The sender's group and pictures, shared with its other streams' decoders while there are any.
            std::shared_ptr<Sender> sender;
            for (auto it = videoDecoders.lower_bound({uid, 0, std::string()});
                 it != videoDecoders.end() && std::get<0>(it->first) == uid && !sender; ++it)
                if (it->second) sender = it->second->sender;
            if (!sender) {
                sender = std::make_shared<Sender>();
                sender->group = decodePool->group();
            }
            auto lane = decodePool->lane(kMaxQueuedFrames, kMaxQueuedBytes, sender->group);
            stream = std::make_shared<StreamDecoder>(
                std::move(sender), h.kind == uint8_t(StreamKind::ScreenShare) ? shareRoom : cameraRoom,
                std::move(lane));
        }
        stream->lastFrame = Clock::now();
        stream->idle = false;
        // Where decoding may start again after a gap: a key frame by its own bytes (the header's flag is the
        // sender's word), or any raw picture.
        bool startsAgain = true;
        if (h.codec == wire::kCodecVp8) {
            Vp8FrameInfo info;
            startsAgain = readVp8FrameInfo(m.payload, m.payloadSize, info) && info.keyFrame;
        }
        if (stream->behind && !startsAgain) {
            owner.m_videoDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Shared: a task refused by a full queue is posted again without copying the picture twice.
        auto payload = std::make_shared<const std::vector<uint8_t>>(m.payload, m.payload + m.payloadSize);
        auto task = [self = shared_from_this(), stream, key, h, payload, profile = RTCVideoProfileType(sub->second)] {
            self->decodeVideo(*stream, key, h, *payload, profile);
        };
        // A stream that falls behind its decoding skips to its next key frame: what waits is older than it and
        // goes. Other streams never wait for its backlog.
        if (startsAgain && stream->behind) decodePool->clear(stream->lane);
        bool queued = decodePool->post(stream->lane, task, m.payloadSize);
        if (!queued && startsAgain) {
            owner.m_videoDropped.fetch_add(stream->lane->queued(), std::memory_order_relaxed);
            decodePool->clear(stream->lane);
            queued = decodePool->post(stream->lane, std::move(task), m.payloadSize);
        }
        if (!queued) {
            owner.m_videoDropped.fetch_add(1, std::memory_order_relaxed);
            if (!stream->behind)
                RT_LOG(1, "media relay: video of uid " << uid << " behind its decoding, waiting for a key frame");
            stream->behind = true;
            if (h.codec == wire::kCodecVp8) requestKeyFrame(key);
            return;
        }
        if (startsAgain) stream->behind = false;
    }

    // On a worker of the pool, one frame of `stream` at a time.
    void decodeVideo(StreamDecoder& stream, const PeerStream& key, const wire::MediaHeader& h,
                     const std::vector<uint8_t>& payload, RTCVideoProfileType profile) {
        if (stream.gone.load()) return;
        const uint64_t uid = std::get<0>(key);
        std::shared_ptr<VideoFrame> f;
        if (h.codec == wire::kCodecVp8) {
            // A key frame the decoder would take (see below) that would take the sender's decoders beyond its
            // pictures is not decoded: the stream waits for one of a size that fits, and asks for none (the
            // sender has chosen this size). Nor is a large one that would take the room of all senders beyond
            // its bound: the stream waits, and asks for a key frame once there is room.
            Vp8FrameInfo info;
            if (readVp8FrameInfo(payload.data(), payload.size(), info) && info.keyFrame) {
                const int64_t pixels = int64_t(info.width) * info.height;
                const int64_t others = stream.sender->pixels.load() - stream.held;
                const bool grows = info.width == h.width && info.height == h.height &&
                                   videoSizeOk(info.width, info.height) && pixels > stream.held;
                stream.noRoom = grows && others + pixels > kSenderPixels;
                stream.waiting = 0;
                if (!stream.noRoom && grows && largePixels(pixels) > stream.large) {
                    if (stream.room->take(largePixels(pixels) - stream.large))
                        stream.large = largePixels(pixels);
                    else
                        stream.waiting = pixels;
                }
                if (stream.noRoom || stream.waiting) {
                    owner.m_videoDropped.fetch_add(1, std::memory_order_relaxed);
                    stream.decoder.waitForKeyFrame();
                    const uint64_t n = ++stream.overBudget;
                    if ((n & (n - 1)) == 0)  // the 1st, 2nd, 4th ...
                        RT_LOG(1, "media relay: key frame of "
                                      << info.width << "x" << info.height << " from uid " << uid
                                      << " refused: "
                                      << (stream.noRoom ? "its other streams hold " + std::to_string(others)
                                                        : "large pictures of all senders hold " +
                                                              std::to_string(stream.room->pixels.load()))
                                      << " pixels; " << n << " refused");
                    return;
                }
            }
            // The picture must be the size the header says: a decoder sets up pictures of a key frame's size
            // before decoding it, so a header that understates it is caught before the memory is taken. It is
            // scaled to what was subscribed as it comes out of the decoder.
            const uint64_t refused = stream.decoder.refused();
            const RTCProfileGeometry fit = profileGeometry(profile);
            f = stream.decoder.decode(payload.data(), payload.size(), (h.flags & wire::kFlagKeyFrame) != 0, h.width,
                                      h.height, fit.width, fit.height);
            if (stream.decoder.refused() != refused) owner.m_videoDropped.fetch_add(1, std::memory_order_relaxed);
            const int64_t held = stream.decoder.heldPixels();
            stream.sender->pixels.fetch_add(held - stream.held);
            stream.held = held;
            stream.room->pixels.fetch_add(largePixels(held) - stream.large);
            stream.large = largePixels(held);
            if (!f) {
                if (stream.decoder.needsKeyFrame() && !stream.noRoom &&
                    (!stream.waiting ||
                     stream.room->pixels.load() + largePixels(stream.waiting) - stream.large <= kLargePixels))
                    asio::post(io, [self = shared_from_this(), key] { self->requestKeyFrame(key); });
                return;
            }
        } else if (!(f = ReceivedI420Frame(h, payload.data(), payload.size()))) {
            RT_LOG(1, "media relay: unusable video frame from uid " << uid);
            return;
        }
        if (auto scaled = scaledToProfile(*f, profile)) f = std::move(scaled);
        f->rotation = RTCVideoRotation(h.rotation * 90);
        f->timestampNs = h.timestampNs;
        f->frameNumber = h.frameNumber;
        f->wireBytes = payload.size();
        VideoFramePtr frame = f;
        const StreamKind kind = StreamKind(h.kind);
        if (stream.gone.load()) return;
        tell([&](ITransportSink* s) { s->onTransportVideo(uid, kind, h.source, frame); });
    }

    uint32_t nextSequence(uint8_t kind, const std::string& src, bool smallLayer = false) {
        std::lock_guard<std::mutex> lock(seqMutex);
        return ++sequences[{kind, src, smallLayer}];
    }
};

bool ReceivedVideoSizeOk(const wire::MediaHeader& h) { return videoSizeOk(h.width, h.height) && h.rotation <= 3; }

std::shared_ptr<AudioFrame> ReceivedPcmFrame(const wire::MediaHeader& h, const uint8_t* payload, size_t size) {
    if (h.codec != wire::kCodecPcm16 || h.channels < 1 || h.channels > 2 || h.sampleRate < 8000 ||
        h.sampleRate > 96000 || size % 2 != 0 || size / 2 > kMaxAudioSamples || size / 2 % h.channels != 0)
        return nullptr;
    auto f = std::make_shared<AudioFrame>();
    f->sampleRate = static_cast<int>(h.sampleRate);
    f->channels = h.channels;
    f->pcm.resize(size / 2);
    // The level is measured here, as for a decoded frame: the sender's "peak" would name whoever claims to be
    // loudest the active speaker.
    int peak = 0;
    for (size_t i = 0; i < f->pcm.size(); ++i) {
        f->pcm[i] = static_cast<int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
        peak = std::max(peak, std::min(32767, std::abs(int(f->pcm[i]))));
    }
    f->peak = static_cast<int16_t>(peak);
    return f;
}

std::shared_ptr<VideoFrame> ReceivedI420Frame(const wire::MediaHeader& h, const uint8_t* payload, size_t size) {
    if (h.codec != wire::kCodecRawI420 || !ReceivedVideoSizeOk(h) || size != VideoFrame::bufferSize(h.width, h.height))
        return nullptr;
    auto f = std::make_shared<VideoFrame>();
    f->width = h.width;
    f->height = h.height;
    f->data.assign(payload, payload + size);
    return f;
}

NetworkTransport::NetworkTransport(NetworkTransportOptions options) : m_options(options) {}

NetworkTransport::~NetworkTransport() { leave(); }

bool NetworkTransport::parseAddress(const std::string& uri, std::string& host, uint16_t& port) {
    std::string s = uri;
    if (s.rfind("tcp://", 0) == 0) s = s.substr(6);
    while (!s.empty() && s.back() == '/') s.pop_back();
    auto colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    std::string h = s.substr(0, colon), p = s.substr(colon + 1);
    if (h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || p.size() > 5) return false;
    unsigned long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    host = h;
    port = static_cast<uint16_t>(v);
    return true;
}

int NetworkTransport::join(const TransportJoinParams& params, ITransportSink* sink) {
    if (_impl() || !sink) return kRtcErrInvalidState;
    std::string host;
    uint16_t port = 0;
    if (!parseAddress(params.serverUri, host, port)) return kRtcErrInvalidServerUri;
    if (params.uid == 0) return kRtcErrInvalidArgument;
    CRtThread* thread = nullptr;
    if (CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "mirova-net") != 0 || !thread)
        return kRtcErrNoResource;
    auto impl = std::make_shared<Impl>(*this, thread);
    impl->decodePool = std::make_unique<DecodePool>(DecodePool::defaultWorkers());
    impl->sink = sink;
    impl->params = params;
    impl->host = host;
    impl->port = port;
    {
        std::lock_guard<std::mutex> lock(m_implMutex);
        m_impl = impl;
    }
    asio::post(thread->GetIoContext(), [impl] {
        impl->state = Impl::State::Joining;
        impl->lostAt = Clock::now();
        impl->joinTimer.expires_after(impl->owner.m_options.joinTimeout);
        impl->joinTimer.async_wait([impl](std::error_code ec) {
            if (ec || impl->state != Impl::State::Joining) return;
            impl->state = Impl::State::Failed;
            ++impl->connectionGen;
            std::error_code ignored;
            impl->socket.close(ignored);
            impl->tell([](ITransportSink* s) { s->onTransportJoined(kRtcErrJoinTimeout); });
        });
        impl->connect();
    });
    return kRtcOk;
}

void NetworkTransport::leave() {
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard<std::mutex> lock(m_implMutex);
        impl = std::move(m_impl);
    }
    if (!impl) return;
    CRtThread* thread = impl->thread;
    std::promise<void> done;
    asio::post(thread->GetIoContext(), [impl, &done] {
        if (impl->connected && impl->state == Impl::State::Joined && !impl->writing) {
            // Best effort: the relay tells the others at once instead of waiting for the close. Never while
            // a frame is half written (its bytes would be cut in two) and never waiting for a relay that
            // does not read.
            wire::Message l;
            l.type = wire::kLeave;
            std::string frame = wire::Encode(l);
            std::error_code ec;
            impl->socket.non_blocking(true, ec);
            if (!ec) impl->socket.write_some(asio::buffer(frame), ec);
        }
        impl->state = Impl::State::Left;
        ++impl->connectionGen;
        std::error_code ec;
        impl->socket.close(ec);
        impl->resolver.cancel();
        impl->keepAlive.cancel();
        impl->joinTimer.cancel();
        impl->retryTimer.cancel();
        done.set_value();
    });
    if (!CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId()))
        done.get_future().wait_for(std::chrono::seconds(5));
    impl->gate.close();
    thread->Stop();
    if (!CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) thread->Join(5000);
    // Nothing posts to the decoders any more: end them (frames still queued are dropped with the pool).
    impl->videoDecoders.clear();
    impl->decodePool.reset();
    // The sockets and timers belong to the thread's io_context: let go of them before it goes.
    impl.reset();
    thread->Destory(0);
}

namespace {
template <class F>
int onNet(const std::shared_ptr<NetworkTransport::Impl>& impl, F&& f) {
    if (!impl) return kRtcErrInvalidState;
    asio::post(impl->thread->GetIoContext(), [impl, f = std::forward<F>(f)]() mutable { f(*impl); });
    return kRtcOk;
}
}  // namespace

int NetworkTransport::publish(StreamKind kind, const std::string& sourceId, RTCVideoProfileType profile,
                              RTCVideoStreamMode) {
    if (int(profile) < 0 || int(profile) > 4) return kRtcErrInvalidArgument;
    auto impl = _impl();
    if (!impl) return kRtcErrInvalidState;
    if (kind == StreamKind::Audio) {
        impl->audioActive = true;
    } else {
        auto e = impl->encoder(uint8_t(kind), sourceId, true);
        std::lock_guard<std::mutex> lock(e->mutex);
        e->encoder.setBitrate(videoBitrateKbps(profile));
        e->active = true;
        // Cameras only: a shared screen is read whole, never in a small tile of a gallery.
        const bool layered = impl->params.simulcast && kind == StreamKind::Video && profile > kVideoProfile240P;
        if (layered && !e->small) {
            e->small = std::make_unique<Vp8Encoder>();
            e->small->setBitrate(videoBitrateKbps(kVideoProfile240P));
            e->smallKeyFrame = true;
            e->smallLastNs = 0;
        } else if (!layered) {
            e->small.reset();
        }
        e->layered = layered;
    }
    return onNet(impl, [kind, sourceId, profile](Impl& t) {
        auto& pub = t.published[{uint8_t(kind), sourceId}];
        pub.profile = profile;
        wire::Message m;
        m.type = wire::kPublish;
        m.kind = uint8_t(kind);
        m.source = sourceId;
        m.profile = profile;
        if (t.state == Impl::State::Joined) t.sendControl(m);
    });
}

int NetworkTransport::unpublish(StreamKind kind, const std::string& sourceId) {
    auto impl = _impl();
    if (!impl) return kRtcErrInvalidState;
    if (kind == StreamKind::Audio) {
        impl->audioActive = false;
    } else {
        std::lock_guard<std::mutex> lock(impl->encMutex);
        auto it = impl->encoders.find({uint8_t(kind), sourceId});
        if (it != impl->encoders.end()) {
            it->second->active = false;
            impl->encoders.erase(it);
        }
    }
    return onNet(impl, [kind, sourceId](Impl& t) {
        if (!t.published.erase({uint8_t(kind), sourceId})) return;
        wire::Message m;
        m.type = wire::kUnpublish;
        m.kind = uint8_t(kind);
        m.source = sourceId;
        if (t.state == Impl::State::Joined) t.sendControl(m);
    });
}

int NetworkTransport::setMuted(StreamKind kind, const std::string& sourceId, bool muted) {
    auto impl = _impl();
    if (!impl) return kRtcErrInvalidState;
    if (kind == StreamKind::Audio) {
        impl->audioActive = !muted;
    } else if (auto e = impl->encoder(uint8_t(kind), sourceId, false)) {
        e->active = !muted;
        if (!muted) e->wantKeyFrames();  // the subscribers start again from a key frame
    }
    return onNet(impl, [kind, sourceId, muted](Impl& t) {
        auto it = t.published.find({uint8_t(kind), sourceId});
        if (it == t.published.end()) return;
        it->second.muted = muted;
        wire::Message m;
        m.type = wire::kMute;
        m.kind = uint8_t(kind);
        m.source = sourceId;
        m.muted = muted ? 1 : 0;
        if (t.state == Impl::State::Joined) t.sendControl(m);
    });
}

int NetworkTransport::subscribe(uint64_t uid, StreamKind kind, const std::string& sourceId,
                                RTCVideoProfileType profile) {
    if (uid == 0) return kRtcErrInvalidArgument;
    return onNet(_impl(), [uid, kind, sourceId, profile](Impl& t) {
        t.subscribed[{uid, uint8_t(kind), sourceId}] = profile;
        wire::Message m;
        m.type = wire::kSubscribe;
        m.uid = uid;
        m.kind = uint8_t(kind);
        m.source = sourceId;
        m.profile = int(profile) < 0 || int(profile) > 4 ? 4 : profile;
        if (t.state == Impl::State::Joined) t.sendControl(m);
    });
}

int NetworkTransport::unsubscribe(uint64_t uid, StreamKind kind, const std::string& sourceId) {
    return onNet(_impl(), [uid, kind, sourceId](Impl& t) {
        if (!t.subscribed.erase({uid, uint8_t(kind), sourceId})) return;
        t.dropDecoder({uid, uint8_t(kind), sourceId});
        if (kind == StreamKind::Audio) t.audioDecoders.erase(uid);
        wire::Message m;
        m.type = wire::kUnsubscribe;
        m.uid = uid;
        m.kind = uint8_t(kind);
        m.source = sourceId;
        if (t.state == Impl::State::Joined) t.sendControl(m);
    });
}

SentMedia NetworkTransport::sendVideo(StreamKind kind, const std::string& sourceId, const VideoFramePtr& frame) {
    auto impl = _impl();
    if (!impl || !frame || frame->width <= 0 || frame->height <= 0 || frame->width > kMaxVideoSide ||
        frame->height > kMaxVideoSide || !impl->joined.load())
        return {};
    auto enc = impl->encoder(uint8_t(kind), sourceId, false);
    if (!enc || !enc->active.load()) return {};
    if (impl->queuedBytes.load() > m_options.maxSendQueue) {
        m_sendDropped.fetch_add(1, std::memory_order_relaxed);
        enc->wantKeyFrames();  // what follows a gap must not need what was dropped
        return {};
    }
    wire::MediaHeader h;
    h.kind = uint8_t(kind);
    h.source = sourceId;
    h.codec = wire::kCodecVp8;
    h.timestampNs = frame->timestampNs;
    h.width = static_cast<uint16_t>(frame->width);
    h.height = static_cast<uint16_t>(frame->height);
    h.rotation = static_cast<uint8_t>((int(frame->rotation) / 90) & 3);
    h.frameNumber = frame->frameNumber;
    std::string payload, smallPayload;
    bool key = false, smallKey = false;
    wire::MediaHeader sh = h;  // the small layer's
    {
        std::lock_guard<std::mutex> lock(enc->mutex);
        // An asked key frame is due once the layer's last one is keyFrameInterval old: a subscriber that keeps
        // asking (or keeps changing layer) does not turn a camera's every frame into a key frame.
        const auto now = Clock::now();
        auto askedAndDue = [&](std::atomic<bool>& asked, Clock::time_point last) {
            return asked.load() && (last == Clock::time_point{} || now - last >= m_options.keyFrameInterval);
        };
        bool force = enc->keyFrame.exchange(false);
        force = askedAndDue(enc->keyFrameAsked, enc->lastKeyFrameAt) || force;
        if (!enc->encoder.encode(*frame, force, payload, key)) {
            enc->keyFrame = true;
            return {};
        }
        if (key) {
            enc->lastKeyFrameAt = now;
            enc->keyFrameAsked = false;
        }
        h.sequence = impl->nextSequence(h.kind, sourceId);
        if (enc->layered && enc->smallWanted && enc->small && enc->smallDue(frame->timestampNs)) {
            // A picture no larger than the small layer is sent once, as the full one.
            if (auto scaled = scaledToProfile(*frame, kVideoProfile240P)) {
                bool forceSmall = enc->smallKeyFrame.exchange(false);
                forceSmall = askedAndDue(enc->smallKeyFrameAsked, enc->smallLastKeyFrameAt) || forceSmall;
                if (enc->small->encode(*scaled, forceSmall, smallPayload, smallKey)) {
                    if (smallKey) {
                        enc->smallLastKeyFrameAt = now;
                        enc->smallKeyFrameAsked = false;
                    }
                    sh.width = static_cast<uint16_t>(scaled->width);
                    sh.height = static_cast<uint16_t>(scaled->height);
                    if (!smallPayload.empty()) {
                        sh.sequence = impl->nextSequence(h.kind, sourceId, true);
                        m_smallLayerFramesEncoded.fetch_add(1, std::memory_order_relaxed);
                    }
                } else {
                    enc->smallKeyFrame = true;
                    smallPayload.clear();
                }
            }
        }
    }
    if (payload.empty() || payload.size() + 64 + sourceId.size() > wire::kMaxFrameLength - 8) return {};
    h.flags = key ? wire::kFlagKeyFrame : 0;
    m_videoFramesEncoded.fetch_add(1, std::memory_order_relaxed);
    auto bytes = std::make_shared<const std::string>(wire::EncodeMedia(h, payload.data(), payload.size()));
    std::shared_ptr<const std::string> smallBytes;
    if (!smallPayload.empty()) {
        sh.flags = wire::kFlagSmallLayer | (smallKey ? wire::kFlagKeyFrame : 0);
        smallBytes = std::make_shared<const std::string>(wire::EncodeMedia(sh, smallPayload.data(), smallPayload.size()));
    }
    onNet(impl, [bytes, smallBytes, kind, sourceId](Impl& t) {
        auto it = t.published.find({uint8_t(kind), sourceId});
        if (t.state != Impl::State::Joined || it == t.published.end() || it->second.muted) return;
        // The small layer first: the relay learns of it before it forwards the first full picture.
        if (smallBytes) t.sendFrame(smallBytes);
        t.sendFrame(bytes);
    });
    if (!smallBytes) return {bytes->size(), 1};
    return {bytes->size() + smallBytes->size(), 2};
}

SentMedia NetworkTransport::sendAudio(const AudioFramePtr& frame) {
    auto impl = _impl();
    if (!impl || !frame || frame->pcm.empty() || frame->pcm.size() > kMaxAudioSamples || !impl->joined.load() ||
        !impl->audioActive.load())
        return {};
    std::vector<std::shared_ptr<const std::string>> out;
    if (OpusFrameEncoder::supports(frame->sampleRate, frame->channels)) {
        std::vector<std::pair<std::string, int16_t>> packets;
        {
            std::lock_guard<std::mutex> lock(impl->audioMutex);
            if (!impl->audioEncoder.add(*frame, packets)) return {};
        }
        for (auto& [packet, peak] : packets) {
            wire::MediaHeader h;
            h.kind = 0;
            h.codec = wire::kCodecOpus;
            h.sequence = impl->nextSequence(0, std::string());
            h.timestampNs = frame->timestampNs;
            h.sampleRate = static_cast<uint32_t>(frame->sampleRate);
            h.channels = static_cast<uint8_t>(frame->channels);
            h.peak = peak;
            out.push_back(std::make_shared<const std::string>(wire::EncodeMedia(h, packet.data(), packet.size())));
        }
    } else {
        if (frame->channels < 1 || frame->channels > 2) return {};
        wire::MediaHeader h;
        h.kind = 0;
        h.codec = wire::kCodecPcm16;
        h.sequence = impl->nextSequence(0, std::string());
        h.timestampNs = frame->timestampNs;
        h.sampleRate = static_cast<uint32_t>(frame->sampleRate);
        h.channels = static_cast<uint8_t>(frame->channels);
        h.peak = frame->peak;
        std::string pcm(frame->pcm.size() * 2, '\0');
        for (size_t i = 0; i < frame->pcm.size(); ++i) {
            uint16_t v = static_cast<uint16_t>(frame->pcm[i]);
            pcm[2 * i] = static_cast<char>(v & 0xFF);
            pcm[2 * i + 1] = static_cast<char>(v >> 8);
        }
        out.push_back(std::make_shared<const std::string>(wire::EncodeMedia(h, pcm.data(), pcm.size())));
    }
    if (out.empty()) return {};
    if (impl->queuedBytes.load() > m_options.maxSendQueue) {
        m_sendDropped.fetch_add(out.size(), std::memory_order_relaxed);
        return {};
    }
    SentMedia sent;
    for (const auto& b : out) sent.bytes += b->size();
    sent.packets = out.size();
    onNet(impl, [out = std::move(out)](Impl& t) {
        auto it = t.published.find({uint8_t(0), std::string()});
        if (t.state != Impl::State::Joined || it == t.published.end() || it->second.muted) return;
        for (auto& b : out) t.sendFrame(b);
    });
    return sent;
}

uint32_t NetworkTransport::streamLost(uint64_t uid, StreamKind kind, const std::string& sourceId) const {
    auto impl = _impl();
    if (!impl) return 0;
    std::lock_guard<std::mutex> lock(impl->lossMutex);
    auto it = impl->losses.find({uid, uint8_t(kind), sourceId});
    return it == impl->losses.end() ? 0 : it->second.lost;
}

uint32_t NetworkTransport::availableSendBandwidth() const { return 100000000; }
uint32_t NetworkTransport::availableReceiveBandwidth() const { return 100000000; }

void NetworkTransport::addresses(std::string& activeLocal, std::string& localCandidate, std::string& remote) const {
    auto impl = _impl();
    if (!impl) return;
    std::lock_guard<std::mutex> lock(impl->addrMutex);
    activeLocal = localCandidate = impl->localAddr;
    remote = impl->remoteAddr;
}

namespace {
class NetworkFactory : public ITransportFactory {
public:
    std::unique_ptr<ITransport> createTransport(const std::string&) override {
        return std::make_unique<NetworkTransport>();
    }
};
}  // namespace

ITransportFactory* getNetworkTransportFactoryImpl() {
    static NetworkFactory* f = new NetworkFactory();
    return f;
}

}  // namespace ovrtc::detail

namespace ovrtc {
ITransportFactory* getNetworkTransportFactory() { return detail::getNetworkTransportFactoryImpl(); }
}  // namespace ovrtc
