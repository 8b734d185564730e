// The session and conference server: joins, one tree per conference, relays, peer messages, limiters.
// Everything runs on the io_context given to it (one thread).
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oxem/OxemTree.h"
#include "oxem/OxemWire.h"
#include "session/SharedFrames.h"

namespace devserver {

// An attached server's identity in a conference: the user id its writes carry and own. Participants cannot
// take these ids (a join of one is refused).
constexpr uint64_t kServerUidBase = 0x0FFFFFFFFFFFFF00ull;
inline uint64_t ServerUid(uint8_t type) { return kServerUidBase | type; }

// What an attached server may do in a conference. Call on the conference server's thread.
class IConferenceAccess {
public:
    virtual ~IConferenceAccess() = default;
    // Writes a resource as the attached server of `type` (its user id as writer and owner) and relays it to
    // every participant. 0, 102 when no server of that type is attached to the conference, or the tree's code.
    virtual uint32_t ServerWrite(uint64_t confId, uint8_t type, oxemwire::Record r) = 0;
    // The thread the conference server runs on, for work of other threads to post to.
    virtual asio::io_context& Io() = 0;
};

// A server that can be invited into a conference (recording, live, ...). Called on the server's thread.
class IInvitedServer {
public:
    virtual ~IInvitedServer() = default;
    // 0 when the server joins the conference, else the refusal code sent back to the inviter.
    virtual uint32_t OnInvite(uint64_t confId, uint8_t type) = 0;
    // The conference ended (reclaimed or closed), or the conference server closed.
    virtual void OnConferenceEnd(uint64_t confId) { (void)confId; }
    // A resource of a conference the server is attached to changed (written by a participant). Right after the
    // attachment every resource of the tree arrives once as a create.
    virtual void OnTreeChange(uint64_t confId, uint8_t type, const oxemwire::Record& r) {
        (void)confId, (void)type, (void)r;
    }
    // Given when plugged in (null when the conference server goes).
    virtual void SetAccess(IConferenceAccess* access) { (void)access; }
};

struct ServerOptions {
    bool refuseInvite = false;
    // A member's send queue, counted as what it costs (the bytes it has still to read, its snapshot aside,
    // and the list of references to them): past maxSendQueue it has maxBehindMs at a time to read some of
    // it, and is dropped (its connections closed as a broken network would, so that its client joins again
    // and starts from a fresh snapshot) when it did not; past four times maxSendQueue it is dropped at once.
    // A member that reads slower than a burst comes stays when the burst ends soon enough for its queue to
    // stop growing past the bound. One that keeps reading, but slower than a long burst comes (300 kB/s
    // through a burst of 1 MB/s), falls further behind the whole time: it is dropped once it has not got
    // shorter for maxBehindMs, usually some seconds after its queue passed the bound and the kernel's
    // buffers filled, and its client's rejoin brings it back whole from the snapshot. One that reads nothing
    // goes. No other connection waits for it.
    size_t maxSendQueue = 8u * 1024 * 1024;
    uint32_t maxBehindMs = 3000;
    // The memory the send queues hold, for the whole server and for the connections of one client address:
    // every piece of frames once (for an address too, however many of its connections hold it), every
    // queue's list of references and each address's table of its pieces. Past either bound the members with
    // the longest queues there are dropped as above until it is back under. Joiners' snapshots streaming at
    // once share a quarter of either between them, so that many honest members of one address (an office behind
    // one router) join together as they would from addresses of their own.
    size_t maxQueuedBytes = 256u * 1024 * 1024;
    size_t maxQueuedBytesPerAddress = 64u * 1024 * 1024;
    // The tree of one conference, and the resources one participant owns in it (bytes as oxemwire::NodeCost
    // counts them): a change past either is refused (CHANGE_REFUSED 118).
    size_t maxTreeBytes = 64u * 1024 * 1024;
    size_t maxParticipantTreeBytes = 16u * 1024 * 1024;
    // The trees of every conference together: a change past it is refused (118) too, so many conferences
    // cannot take the server's memory between them.
    size_t maxTotalTreeBytes = 256u * 1024 * 1024;
    // A connection that has not opened a transport this long after it was accepted is closed.
    uint32_t joinTimeoutMs = 5000;
    // Join requests one connection may make (more close it), and connections open at once from one address.
    uint32_t maxJoinsPerConnection = 4;
    uint32_t maxConnectionsPerAddress = 512;
    // Asked at every join that names a conference and a user (on the server's thread): true lets it go on;
    // false refuses it (result 205) with `why` in the log line. Null lets every join go on. `role` (0-15, 0 at
    // the call) is the role the key vouches for: the server stamps it in the top 4 bits of the participant's
    // user id in everything it relays of that participant (platform/PROTOCOL.md).
    std::function<bool(uint64_t confId, uint64_t uid, const std::string& key, std::string& why, uint8_t& role)>
        checkJoin;
    // Whether a conference's keys are bound to their holder by a service that vouches for them (a meeting's
    // room): there any accepted key proves the participant, so a join of a user id already present takes the
    // older session's place (a rejoin after a lost connection or with a new key). Elsewhere, and without
    // this, only the very key the present session joined with does; any other join of that user id is
    // refused (205), never a replacement.
    std::function<bool(uint64_t confId)> keysProveHolder;
    // Told on the server's thread when a participant enters a conference and when that session goes.
    std::function<void(uint64_t confId, uint64_t uid, bool present)> onPresence;
    // Resources that outlive a conference's tree: `keep` is told each change a participant makes to the tree
    // (applied already, and before anyone is told of it; on the server's thread): a create or an update as
    // the resource now stands (its whole value, owner and last writer), or a destroy of the path and what
    // was under it. A conference made anew starts with what `restore` gives back for it (creates, applied
    // before its first participant's snapshot, within the bounds of the tree below), and `ended` is told
    // when a conference's tree goes (reclaimed when its last member left, or closed). What is kept for
    // conferences that hold no tree now is the keeper's to bound: it does not count against the trees'
    // bounds. Null: nothing is kept.
    std::function<void(uint64_t confId, oxemwire::Record&& r)> keep;  // (the record is the keeper's to take)
    std::function<std::vector<oxemwire::Record>(uint64_t confId)> restore;
    std::function<void(uint64_t confId)> ended;
};

class CConferenceServer : public IConferenceAccess {
public:
    CConferenceServer(asio::io_context& io, ServerOptions options = {});
    ~CConferenceServer() override;

    // Binds and starts accepting. The bound port, or -1 with `error`.
    int Listen(const std::string& host, uint16_t port, std::string& error);
    void Close();

    // Operations for tests and other services; call them on the io_context's thread.
    // Closes the conference for everyone with `reason`. false when there is no such conference.
    bool CloseConference(uint64_t confId, uint32_t reason);
    // Removes one participant (CLOSE 203).
    bool RemoveParticipant(uint64_t confId, uint64_t uid);
    // Takes rights away from participant `uid` in conference `confId`: each of its sessions (entered or with
    // its transports still opening) is stamped from now on with LimitedRole(its role, limit) (MediaTicket.h),
    // on its changes, its peer messages and its roster entry's owner in snapshots. The number of sessions
    // whose role changed.
    size_t LimitRole(uint64_t confId, uint64_t uid, uint8_t limit);
    // Closes the connections of participant `uid` in every conference (0: every connection) without a
    // close message, as a broken network would. The number of connections closed.
    size_t DropConnections(uint64_t uid);
    size_t ConferenceCount() const { return m_conferences.size(); }
    // Whether a conference of that id exists or a join of it is under way. Callable from any thread.
    bool IsConferenceOpen(uint64_t confId) const;
    // Plugs a server of `type` (0-15) in: invitations of that type go to it. Without one, an invitation
    // attaches a placeholder server participant and answers 0.
    void SetInvitedServer(uint8_t type, std::shared_ptr<IInvitedServer> server);
    // IConferenceAccess
    uint32_t ServerWrite(uint64_t confId, uint8_t type, oxemwire::Record r) override;
    asio::io_context& Io() override { return m_io; }
    // The server types attached to a conference.
    std::set<uint8_t> AttachedServers(uint64_t confId) const;
    size_t ParticipantCount(uint64_t confId) const;
    // Bytes waiting in the send queues of every connection, and the connections open.
    size_t QueuedBytes() const;
    // The memory the send queues hold: every frame once, however many queues send it, with every queue's
    // list of what it sends and each address's table of the pieces it holds. And what is charged to the
    // connections of one client address (each piece once, however many of them hold it).
    size_t QueuedMemory() const { return m_liveBytes; }
    size_t QueuedMemoryOf(const std::string& address) const {
        auto it = m_perAddress.find(address);
        return it == m_perAddress.end() ? 0 : it->second.bytes;
    }
    size_t ConnectionCount() const { return m_connections.size(); }

    class Connection;
    // In-process drivers (the fuzz target): a connection with no socket, as if accepted from `address`.
    // Receive hands it bytes as if read from the peer (false once it is closed); TakeOutput returns what
    // it has queued to send (its first `max` bytes), as a write that completed (which lets a joiner's
    // snapshot stream on). Run on the io_context's thread.
    std::shared_ptr<Connection> AttachDetached(const std::string& address);
    bool Receive(const std::shared_ptr<Connection>& c, std::string_view bytes);
    std::string TakeOutput(const std::shared_ptr<Connection>& c, size_t max = SIZE_MAX);
    static bool IsOpen(const std::shared_ptr<Connection>& c);
    static void Drop(const std::shared_ptr<Connection>& c);  // as a broken network would

    struct Participant;
    struct Conference;

private:
    friend class Connection;
    void _accept();
    void _onFrame(const std::shared_ptr<Connection>& c, const oxemwire::Message& m);
    void _onClosed(Connection* c);
    void _onWritten(Connection& c);
    void _closeIdle();
    void _onJoin(const std::shared_ptr<Connection>& c, const oxemwire::Message& m);
    void _onOpen(const std::shared_ptr<Connection>& c, const oxemwire::Message& m);
    void _enter(const std::shared_ptr<Participant>& p);
    // The session of uid in confId (entered or with its transports opening) that a join with `key` may not
    // replace; null when there is none.
    std::shared_ptr<Participant> _otherHolder(uint64_t confId, uint64_t uid, const std::string& key,
                                              const Participant* self) const;
    void _onChange(const std::shared_ptr<Participant>& p, oxemwire::Record r);
    void _onLimiter(const std::shared_ptr<Participant>& p, oxemwire::Record& r);
    void _removeParticipant(const std::shared_ptr<Participant>& p, int closeReason);
    void _dropSessionResources(Conference& conf, const Participant& p, bool left);
    // Whether `p` may make change `r` (its attributes may be adjusted); when not, the refusal has been sent.
    bool _mayWrite(Conference& conf, Participant& p, oxemwire::Record& r);
    void _refuse(Conference& conf, Participant& p, const oxemwire::Record& r, uint32_t code, const std::string& why);
    // Whether change `r` fits in the bounds of conf's tree, its owner's share and the server's total; when
    // not, `why` tells which bound.
    bool _fits(const Conference& conf, const oxemwire::Record& r, std::string& why, uint64_t& account) const;
    // Sends the next snapshot items of a joiner while its queue has room; SNAPSHOT_END after the last.
    void _pumpSnapshot(Participant& p);
    // The snapshot bytes a joiner's data connection may have queued at a time.
    size_t _snapshotRoom(const Connection& c) const;
    // A roster item of a snapshot: its owner (and writer, when that is the owner) as present now.
    void _currentStamp(const Conference& conf, oxemwire::Record& r) const;
    // A change of `path` for participant `t`: skipped while t's snapshot has not reached that path yet (the
    // snapshot carries the outcome).
    void _relay(Participant& t, const std::string& path, const FrameSlice& frame);
    void _sendData(Participant& p, const FrameSlice& frame, bool snapshot = false);
    void _sendCommand(Participant& p, const FrameSlice& frame);
    // Frames encoded once into the turn's open piece, for as many queues as they go to.
    FrameSlice _put(std::string_view bytes);
    FrameSlice _encode(const oxemwire::Message& m);
    // A connection with new frames: written at the end of the turn (_flush).
    void _markDirty(const std::shared_ptr<Connection>& c);
    void _flushSoon();
    // Writes what the turn queued: every data connection first, so that a change queued for a member before a
    // message on its command connection is on the member's socket ahead of it.
    void _flush();
    // Drops a member that cannot keep up (see ServerOptions::maxSendQueue).
    void _dropLagging(Connection& c, const std::string& why);
    // The accounts past their bound and the server's total: the longest queues there go.
    void _boundMemory();
    void _checkBehind(uint64_t nowMs);
    void _onInvite(const std::shared_ptr<Participant>& p, uint8_t type);
    void _endConference(uint64_t confId);
    // Tells the servers attached to conf of a change (copies first: a server may write back at once).
    void _tellServers(Conference& conf, const oxemwire::Record& r, int exceptType = -1);
    void _tick();
    uint64_t _newToken() const;
    void _expireTokens();
    // Brings the open ids in line with the conferences and the pending joins of confId.
    void _refreshOpen(uint64_t confId);
    void _addPending(const std::shared_ptr<Participant>& p);
    void _erasePending(uint64_t token);

    asio::io_context& m_io;
    ServerOptions m_options;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_tickTimer;
    asio::steady_timer m_acceptTimer;  // the pause after a failed accept
    bool m_acceptFailing = false;      // logged once until an accept succeeds again
    std::string m_selfAddress;
    uint64_t m_startMs = 0;
    std::map<uint64_t, std::shared_ptr<Participant>> m_pending;  // token -> joined, transports not yet open
    std::map<uint64_t, size_t> m_pendingByConf;                  // conference -> entries of m_pending
    std::map<std::string, QueueAccount> m_perAddress;            // connections and queued bytes by address
    std::set<std::string> m_addressFull;                         // addresses at the cap, logged once
    std::map<uint64_t, std::unique_ptr<Conference>> m_conferences;
    std::set<std::shared_ptr<Connection>> m_connections;
    // The send side: the piece this turn's frames are encoded into, the connections with frames to write,
    // and what the queues hold.
    FramePiece* m_open = nullptr;
    std::vector<FramePiece*> m_turnPieces;
    size_t m_turnBytes = 0;
    std::string m_scratch;
    std::vector<std::shared_ptr<Connection>> m_dirty;
    bool m_flushPosted = false;
    size_t m_liveBytes = 0;
    size_t m_streaming = 0;      // joiners' data connections with their snapshot under way
    size_t m_snapshotBytes = 0;  // what their queues hold of their snapshots
    std::vector<QueueAccount*> m_overAccounts;
    std::unique_ptr<char[]> m_readBuffer;  // every read lands here first (one thread)
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::map<uint8_t, std::shared_ptr<IInvitedServer>> m_invited;
    mutable std::mutex m_openMutex;
    std::set<uint64_t> m_openIds;  // what IsConferenceOpen answers from
};

}  // namespace devserver
