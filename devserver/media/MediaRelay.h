// The media relay: selective forwarding per room over the media transport protocol
// (mirova/MEDIA_PROTOCOL.md). Every published stream goes to the participants that subscribed to it;
// participants hear who joins, leaves, publishes and mutes. Everything runs on the io_context given to it
// (one thread); the counters may be read from any thread.
//
// A JOIN is admitted only with a media ticket (MediaTicket.h) for its room and uid, issued under the key the
// relay was given; without a key every join is refused.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "media/MediaTicket.h"

namespace devserver {

struct RelayOptions {
    // A subscriber with more queued gets a publisher's media only while that publisher's frames in its queue
    // stay within an equal share of this among the publishers with frames queued; media never takes the queue
    // past four times this.
    size_t maxMediaQueue = 2u * 1024 * 1024;
    size_t maxQueue = 32u * 1024 * 1024;      // a connection with more queued is closed
    std::chrono::milliseconds idleTimeout{10000};
    std::chrono::milliseconds tick{500};
    // A publisher is asked for a key frame of a stream at most once in this time, however many subscribers
    // ask; a subscription changes simulcast layer at most once in it; the small layer is turned off only after
    // nobody wanted it for this long. Zero: every ask and change at once.
    std::chrono::milliseconds keyFrameInterval{500};
    // Media that waited this long for a subscriber is dropped when its turn comes (video up to its stream's
    // next key frame, which is asked for) while the subscriber has not yet taken all written before: what waits
    // for one subscriber is bounded in time. (When it has, the relay was the slow one: what waits is sent.)
    // Once a subscriber's pace is known, each publisher may queue for it an equal share of what it takes in
    // this time.
    std::chrono::milliseconds mediaWait{500};
    // Subscriptions one participant may make to streams nobody in its room publishes yet (made before their
    // streams start: the meeting application may hear of a camera from the roster first). A meeting
    // broadcasts at most 64 microphones and 64 videos at once (its count limiters' ceiling), and a few screen
    // shares; this leaves room beside them. A SUBSCRIBE of such a stream past it is refused (ERROR -2); the
    // connection stays open. A subscription to a stream being published is never refused: each stream others
    // publish in the room brings room for one at every subscriber (what a stream costs is counted against its
    // publisher, whose publications are bounded), so a participant holds at most this many subscriptions and
    // one per stream it was told of. Past that, a subscription left by a stream that stopped makes way.
    size_t maxSubscriptions = 256;
    // Streams one participant may publish: a client publishes its microphone, up to two cameras and a screen
    // share (four); this leaves room to spare. Each participant has its own: what others publish never takes
    // a place of it. A PUBLISH past it gets ERROR and the connection is closed (each publication is told to
    // the room).
    size_t maxPublications = 16;
    // Participants of one room at once: a JOIN past it gets JOINED -214 "room full" and is closed; whoever is
    // in stays, and a rejoin of one of them takes its own place.
    size_t maxRoomParticipants = 1000;
    // Participants of one address (IPv4, or an IPv6 /64) in one room at once: an office of 50 behind its
    // router, with room to spare. A JOIN past it gets JOINED -214 and is closed; the address's participants
    // in other rooms do not count. A meeting's participants are counted by their meeting (SetPlaces), which
    // bounds what one address holds of it: a meeting held on one machine comes from one address.
    size_t maxAddressParticipants = 64;
    // Connections of one address that have not yet shown a valid ticket (a client sends its JOIN as soon as
    // it is connected): a new one past it takes the place of the oldest, which is closed. One that shows no
    // valid ticket within joinWait is closed. A JOIN with a valid ticket held for its holder's presence is
    // not counted: one is held per room and uid, a newer one taking its place.
    size_t maxAddressUnjoined = 128;
    std::chrono::milliseconds joinWait{10000};
    // Refusals (ERROR -2) one connection is told; later ones are refused without a word. A client within its
    // bounds is never refused: so many only a broken or hostile one asks for, or one that asks again for
    // all it ever held after a rejoin. Either way the connection stays: a refused request leaves nothing
    // behind.
    size_t maxRefusalsTold = 64;
};

struct RelayCounters {
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> forwardedFrames{0};
    std::atomic<uint64_t> forwardedBytes{0};
    std::atomic<uint64_t> droppedFrames{0};
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> timedOut{0};  // silent too long, or no join in time
    std::atomic<uint64_t> overflowed{0};
    std::atomic<uint64_t> refused{0};  // joins without a valid ticket
    std::atomic<uint64_t> refusedRequests{0};  // subscriptions refused past the bound
    std::atomic<uint64_t> acceptFailures{0};  // accept failed (e.g. out of file descriptors); retried later
};

class CMediaRelay {
public:
    CMediaRelay(asio::io_context& io, std::shared_ptr<const CMediaTicketKey> tickets, RelayOptions options = {});
    ~CMediaRelay();

    // Binds and starts accepting. The bound port, or -1 with `error`.
    int Listen(const std::string& host, uint16_t port, std::string& error);
    // Stops accepting and closes every connection.
    void Close();

    // Asked after a JOIN's ticket checked out (on the io_context's thread): false holds the JOIN back until
    // Readmitter() is called for its room and uid (asked again then), and refuses it (JOINED -102) when it
    // is still false after kAdmitWait. The
    // devserver asks whether uid is a present participant of the room's conference (CRoomBook::
    // MayReceiveMedia): a client joins both at once, so the media join may come first. Null admits every
    // valid ticket.
    void SetAdmission(std::function<bool(uint64_t roomId, uint64_t uid)> admit) { m_admit = std::move(admit); }
    static constexpr std::chrono::milliseconds kAdmitWait{8000};
    // Asked (on the io_context's thread) when a JOIN finds its room holding maxRoomParticipants, or its
    // address holding maxAddressParticipants there: true when uid's place is counted by the service that
    // admitted it (a meeting's participant, whose meeting bounds its places and what one address holds of
    // them itself), and the JOIN is not refused. Null: every room is counted here.
    void SetPlaces(std::function<bool(uint64_t roomId, uint64_t uid)> placed) { m_placed = std::move(placed); }
    // What to call (from any thread) when the admission of uid to roomId may have changed: the JOINs held
    // for it are asked about again at once, on the io_context's thread. Harmless once the relay is gone.
    std::function<void(uint64_t roomId, uint64_t uid)> Readmitter();
    // Whether a room's tickets are bound to their holders by a service that vouches for them (a meeting's
    // room: its tickets admit present participants of its conference only): there any valid ticket proves the
    // participant, and a JOIN of a uid already in the room takes its older connection's place. Elsewhere (an
    // open room, whose tickets the web side gives anyone for any uid) only the very ticket that connection
    // joined with does (its own rejoin after a lost connection); a JOIN of a present uid with another ticket is
    // refused (JOINED -102) and the participant stays. Null: every valid ticket proves its holder.
    void SetTicketsProveHolder(std::function<bool(uint64_t roomId)> proves) { m_ticketsProveHolder = std::move(proves); }

    const RelayCounters& Counters() const { return m_counters; }
    // On the io_context's thread.
    size_t RoomCount() const { return m_rooms.size(); }
    size_t ParticipantCount(uint64_t roomId) const;
    // Subscriptions uid holds in roomId (0 when it is not there).
    size_t SubscriptionCount(uint64_t roomId, uint64_t uid) const;

    class Connection;
    // In-process drivers (the fuzz target), on the io_context's thread: a connection with no socket.
    // Receive hands it bytes as if read from the peer (false once it is closing); TakeOutput returns what
    // it has queued to send, as if written; Drop loses it as a broken network would.
    std::shared_ptr<Connection> AttachDetached();
    bool Receive(const std::shared_ptr<Connection>& c, const uint8_t* data, size_t size);
    std::string TakeOutput(const std::shared_ptr<Connection>& c);
    void Drop(const std::shared_ptr<Connection>& c);

private:
    friend class Connection;
    struct Room {
        std::map<uint64_t, std::shared_ptr<Connection>> members;
        std::map<std::string, size_t> addressMembers;  // members by their address
    };
    // The connections of one address (IPv4, or an IPv6 /64) that have shown no valid ticket yet, oldest
    // first.
    struct AddressUse {
        std::map<uint64_t, Connection*> unjoined;  // by the order they came in
        size_t displaced = 0;  // closed for a newer one while the address stays at its bound
    };
    void _accept();
    void _tick();
    void _onFrame(const std::shared_ptr<Connection>& c, const uint8_t* data, size_t size);
    void _onJoin(const std::shared_ptr<Connection>& c, uint64_t roomId, uint64_t uid, uint8_t flags,
                 const std::string& name, const std::string& ticket);
    void _onClosed(Connection* c, int cause);
    void _refuseJoin(const std::shared_ptr<Connection>& c, uint64_t uid, const std::string& why);
    void _readmit(uint64_t roomId, uint64_t uid);
    void _pruneHeld(uint64_t roomId, uint64_t uid);
    // The JOIN once admitted (or refused after the wait).
    void _admitJoin(const std::shared_ptr<Connection>& c, uint64_t roomId, uint64_t uid, uint8_t flags,
                    const std::string& name, std::chrono::steady_clock::time_point deadline);
    // Media of one publication to its subscribers. Of a camera that sends a small simulcast layer too
    // (`layered`; `smallLayer` marks that layer's frames) each subscriber gets the layer its profile asks for.
    void _forward(Connection& from, uint8_t kind, const std::string& source, bool keyFrame, bool layered,
                  bool smallLayer, const uint8_t* data, size_t size);
    // Frames of a video stream of `publisher` were dropped for `subscriber` with no key frame after them
    // queued: it gets the stream again from its next key frame, which is asked for.
    void _lostFrames(Connection& subscriber, uint64_t publisher, uint8_t kind, const std::string& source);
    // Tells `publisher` (LAYERS) when whether any subscriber of its stream wants the small layer has changed:
    // at once when it is wanted, keyFrameInterval after it no longer is (asked again at the stream's frames).
    void _tellLayerDemand(Room& room, Connection& publisher, const std::pair<uint8_t, std::string>& stream);
    static bool _wantsSmall(const Connection& publisher, const std::pair<uint8_t, std::string>& stream,
                            int32_t profile);
    void _toOthers(Connection& from, const std::string& frame);
    void _stopStreams(Connection& c);
    // Whether c may add a subscription of (uid, kind, source), making way for it when that stream is published
    // (maxSubscriptions); false: refused.
    bool _roomForSubscription(Room& room, Connection& c, uint64_t uid, uint8_t kind, const std::string& source);
    // True when uid (another member than c) publishes (kind, source) in the room.
    bool _publishedByOther(Room& room, const Connection& c, uint64_t uid, uint8_t kind, const std::string& source);
    // Refuses a request of c: ERROR -2 (up to maxRefusalsTold), the connection stays.
    void _refuse(const std::shared_ptr<Connection>& c, const std::string& why);
    // c showed a valid ticket, or is gone: it is no longer one of its address's unjoined connections.
    void _settle(Connection& c);
    Room* _room(const Connection& c);

    asio::io_context& m_io;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    RelayOptions m_options;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_tickTimer;
    asio::steady_timer m_acceptTimer;
    bool m_closed = false;
    bool m_acceptFailing = false;
    std::function<bool(uint64_t, uint64_t)> m_admit;
    std::function<bool(uint64_t, uint64_t)> m_placed;
    std::map<uint64_t, Room> m_rooms;
    std::map<Connection*, std::shared_ptr<Connection>> m_connections;
    std::map<std::string, AddressUse> m_addresses;
    uint64_t m_accepted = 0;  // connections taken so far: the order of each
    std::function<bool(uint64_t)> m_ticketsProveHolder;
    RelayCounters m_counters;
    // JOINs held back by the admission, by (room, uid).
    std::multimap<std::pair<uint64_t, uint64_t>, std::weak_ptr<Connection>> m_held;
    // Reached by Readmitter()'s calls while the relay lives.
    std::shared_ptr<CMediaRelay*> m_self = std::make_shared<CMediaRelay*>(this);
};

}  // namespace devserver
