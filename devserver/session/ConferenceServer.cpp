#include "ConferenceServer.h"

#include <cstdlib>

#include <asio/post.hpp>

#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "media/MediaTicket.h"
#include "rtutil/RtLog.h"

namespace devserver {

using namespace oxemwire;
using asio::ip::tcp;

namespace {

uint64_t NowMs(bool wall) {
    using namespace std::chrono;
    if (wall) return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Log(int level, const std::string& text) {
    CRtLogCenter::GetLog()->TraceString(level, 0, ("oxem server: " + text).c_str());
}

uint64_t LowId(uint64_t uid) { return uid & ~kRoleMask; }

// The participants' entries: "/roster/<uid>", each written by that participant only.
bool InRoster(const std::string& path) { return path == "/roster" || path.compare(0, 8, "/roster/") == 0; }

// The answers of the recording and live servers: written by the attached server only.
constexpr const char* kServerAnswers[] = {"/rec/resp", "/live/resp"};
// What a joiner's snapshot is put into the shared pieces by (see _pumpSnapshot).
constexpr size_t kSnapshotPiece = 32 * 1024;
bool Under(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}
bool IsServerAnswer(const std::string& path) {
    for (const char* a : kServerAnswers)
        if (Under(path, a)) return true;
    return false;
}

// Whiteboards ("/wb/<id>", "/wb/info/<id>") and annotations ("/ant/<kind>/<doc>/...", "/antimg/<kind>/<doc>/...")
// belong to their document's creator, whose uid is the id's top 32 bits. Another's strokes, pictures or
// whiteboard are removed only by that creator, a host or an assistant the servers vouch for. 0: no document.
uint64_t DocumentCreator(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size() && parts.size() < 4) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::string id;
    if (parts.size() >= 2 && parts[0] == "wb") id = parts[1] == "info" && parts.size() >= 3 ? parts[2] : parts[1];
    else if (parts.size() >= 3 && (parts[0] == "ant" || parts[0] == "antimg")) id = parts[2];
    else return 0;
    if (id.empty() || id.size() > 20 || id.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoull(id.c_str(), nullptr, 10) >> 32;
}
bool IsDrawing(const std::string& path) { return Under(path, "/wb") || Under(path, "/ant") || Under(path, "/antimg"); }

// A create record of a resource, into `r` (whose buffers are reused).
void SetRecord(Record& r, const std::string& path, const TreeNode& n) {
    r.dataType = n.dataType;
    r.action = 1;
    r.attrib = n.attrib;
    r.priority = n.priority;
    r.path = path;
    r.uid = n.owner;
    r.writer = n.writer;
    r.dw = n.dw;
    r.dw2 = n.dw2;
    r.dw3 = n.dw3;
    r.w = n.w;
    r.payload = n.value;
}

Record RecordOf(const std::string& path, const TreeNode& n) {
    Record r;
    SetRecord(r, path, n);
    return r;
}

}  // namespace

// Attribute bit of a resource that lives as long as its writer's session.
constexpr uint8_t kAttribSessionBound = 0x02;

struct CConferenceServer::Participant {
    uint64_t token = 0;
    uint64_t confId = 0;
    uint64_t uid = 0;
    uint64_t issuedMs = 0;
    std::string key;  // the key it joined with: a second session of its uid proves itself with it
    std::weak_ptr<Connection> cmd, data;
    // `data` while it is open, for the relays (no reference count touched per change): the server holds the
    // connection until it closes, and _onClosed clears this then.
    Connection* dataOpen = nullptr;
    bool entered = false;
    bool removed = false;
    uint32_t lostRecv = 0, lostSend = 0;
    // The snapshot is streamed as the joiner reads: the last path sent, and how many items went.
    bool snapshotting = false;
    std::string snapshotCursor;
    uint32_t snapshotCount = 0;
};

struct CConferenceServer::Conference {
    uint64_t id = 0;
    Tree tree;
    std::vector<std::shared_ptr<Participant>> members;  // in the order they entered
    // The same by user id without the role bits: a user id is present once (a second session replaces it).
    std::unordered_map<uint64_t, std::shared_ptr<Participant>> byUid;
    struct Limiter {
        uint32_t capacity = 0;
        std::map<uint64_t, std::multiset<uint32_t>> held;  // participant -> tags
        uint32_t Used() const {
            uint32_t n = 0;
            for (auto& [uid, tags] : held) n += static_cast<uint32_t>(tags.size());
            return n;
        }
    };
    std::map<std::string, Limiter> limiters;
    std::set<uint8_t> servers;  // attached server participants by type
    // The resources bound to a session (attribute kAttribSessionBound), by their owner's user id without the
    // role bits: what a leave removes, found without a walk of the whole tree. Kept by Apply.
    std::unordered_map<uint64_t, std::set<std::string>> bound;

    // Applies a change to the tree and keeps `bound`. The tree's code.
    int Apply(const Record& r) {
        if (r.action == 2 && !bound.empty())
            tree.ForEachUnder(r.path, [&](const std::string& path, const TreeNode& n) {
                if (n.attrib & kAttribSessionBound) _unbind(LowId(n.owner), path);
            });
        const int rc = tree.Apply(r);
        if (rc == 0 && (r.action == 1 || r.action == 3)) {
            // A resource keeps its owner; a write may set or clear the attribute.
            if (const TreeNode* n = tree.Find(r.path); n && (n->attrib & kAttribSessionBound))
                bound[LowId(n->owner)].insert(r.path);
            else if (n)
                _unbind(LowId(n->owner), r.path);
        }
        return rc;
    }
    void _unbind(uint64_t owner, const std::string& path) {
        auto it = bound.find(owner);
        if (it == bound.end()) return;
        it->second.erase(path);
        if (it->second.empty()) bound.erase(it);
    }

    std::shared_ptr<Participant> Find(uint64_t uid) const {
        auto it = byUid.find(LowId(uid));
        return it == byUid.end() ? nullptr : it->second;
    }
    void Add(const std::shared_ptr<Participant>& p) {
        members.push_back(p);
        byUid[LowId(p->uid)] = p;
    }
    // The members as they are now, for a relay: a send to one may remove others, even every one (the
    // conference ends). A removed participant stays allocated until the handler under way returns
    // (_removeParticipant), and is skipped by its removed flag.
    std::vector<Participant*> Targets() const {
        std::vector<Participant*> out;
        out.reserve(members.size());
        for (const auto& m : members) out.push_back(m.get());
        return out;
    }
    void Remove(const std::shared_ptr<Participant>& p) {
        std::erase(members, p);
        if (auto it = byUid.find(LowId(p->uid)); it != byUid.end() && it->second == p) byUid.erase(it);
    }
};

class CConferenceServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(CConferenceServer* server, tcp::socket socket, QueueAccount* account, std::string address)
        : m_server(server), m_socket(std::move(socket)), m_address(std::move(address)), m_account(account),
          m_queue(account, &server->m_liveBytes, &server->m_snapshotBytes), m_acceptedMs(NowMs(false)) {
        std::error_code ec;
        auto ep = m_socket.remote_endpoint(ec);
        m_name = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
        m_socket.set_option(tcp::no_delay(true), ec);
        // The kernel's share of what waits for the member stays small and fixed: grown on its own, a socket
        // of a reader that takes nothing parks up to 4 MB in the kernel, outside every bound of the queues.
        if (m_socket.is_open()) m_socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ec);
        if (m_socket.is_open()) m_socket.non_blocking(true, ec);
        ++m_account->connections;
    }
    const std::string& Name() const { return m_name; }
    const std::string& Address() const { return m_address; }
    QueueAccount* Account() const { return m_account; }
    uint64_t AcceptedMs() const { return m_acceptedMs; }
    bool IsOpen() const { return !m_closed; }
    size_t Queued() const { return m_queue.Queued(); }
    size_t BoundedQueued() const { return m_queue.Bounded(); }
    // What the queue costs against the member's bound: the bytes past the snapshot and the list of them.
    size_t Cost() const { return m_queue.Cost(); }
    // What dropping it would give back: everything queued and the list.
    size_t Held() const { return m_queue.Queued() + m_queue.ListBytes(); }
    uint32_t joins = 0;  // join requests made on this connection
    bool Streaming() const { return m_streaming; }
    // A joiner's data connection while its snapshot is under way: counted for its address and the server,
    // which share their room among the snapshots streaming at once.
    void SetStreaming(bool on) {
        if (on == m_streaming) return;
        m_streaming = on;
        if (on)
            ++m_account->streaming, ++m_server->m_streaming;
        else
            --m_account->streaming, --m_server->m_streaming;
    }
    // Since when the queue has been past the bound (0: it is not), and how many bytes it had then.
    uint64_t behindSinceMs = 0;
    size_t behindMark = 0;

    void Start() { _read(); }

    // Bytes read from the peer: every whole frame goes to the server; an unfinished one waits for the rest.
    // false when the connection closed.
    bool Received(const char* data, size_t n) {
        auto self = shared_from_this();
        std::string joined;
        std::string_view in(data, n);
        if (!m_partial.empty()) {
            joined = std::move(m_partial);
            m_partial = std::string();
            joined.append(data, n);
            in = joined;
        }
        size_t at = 0;
        for (;;) {
            if (in.size() - at < 4) break;
            const auto* p = reinterpret_cast<const uint8_t*>(in.data() + at);
            const uint32_t len = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            Message m;
            if (len < 2 || len > kMaxFrame ||
                (in.size() - at - 4 >= len && !Decode(in.substr(at + 4, len), false, m))) {
                Log(RT_LOG_WARNING, "malformed frame from " + m_name + ", closing");
                if (auto part = participant.lock()) ++part->lostRecv;
                Close();
                return false;
            }
            if (in.size() - at - 4 < len) break;
            at += 4 + size_t(len);
            m_server->_onFrame(self, m);
            if (m_closed) return false;
        }
        if (at < in.size()) {
            if (at == 0 && !joined.empty())
                m_partial = std::move(joined);
            else
                m_partial.assign(in.substr(at));
        }
        return true;
    }
    // A connection without a socket: what it sends waits in its queue for TakeOutput.
    void Detach() { m_detached = true; }
    std::string TakeOutput(size_t max) {
        std::string out;
        if (m_closed) return out;
        if (!m_queue.Empty()) {
            out = m_queue.Take(max);
            _noteProgress();
            m_server->_onWritten(*this);
            if (m_closed) return out;
        }
        if (m_closing && m_queue.Empty()) Close();
        return out;
    }

    // Queues a frame for the end of the turn. Snapshot items are not counted against the bound
    // (`bounded` false): the server sends them a little at a time as the joiner reads.
    void Queue(const FrameSlice& frame, bool bounded = true) {
        if (m_closed || m_closing) return;
        m_queue.Push(frame, bounded);
        if (m_account->bytes > m_server->m_options.maxQueuedBytesPerAddress && !m_account->over) {
            m_account->over = true;
            m_server->m_overAccounts.push_back(m_account);
        }
        if (!m_dirty && !m_waitingWrite && !m_detached) {
            m_dirty = true;
            m_server->_markDirty(shared_from_this());
        }
    }
    // The end of the turn: what is queued goes to the socket now.
    void Flush() {
        m_dirty = false;
        if (!m_closed && !m_waitingWrite) _write();
    }
    void CloseAfterFlush() {
        if (m_closed) return;
        m_closing = true;
        if (m_queue.Empty()) Close();
    }
    void Close() {
        if (m_closed) return;
        m_closed = true;
        SetStreaming(false);
        m_queue.Clear();
        std::string().swap(m_partial);
        std::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
        m_server->_onClosed(this);
    }

    std::weak_ptr<Participant> participant;
    uint8_t kind = 0;  // 0 new or session, else the transport kind

private:
    // Waits until the socket has bytes, then reads what is there into the server's buffer: an idle
    // connection holds no read buffer of its own.
    void _read() {
        m_socket.async_wait(tcp::socket::wait_read, [this, self = shared_from_this()](std::error_code ec) {
            if (m_closed) return;
            if (ec) return Close();
            char* buf = m_server->m_readBuffer.get();
            std::error_code rec;
            const size_t n = m_socket.read_some(asio::buffer(buf, kReadBytes), rec);
            if (rec == asio::error::would_block || rec == asio::error::try_again || rec == asio::error::interrupted)
                return _read();
            if (rec) return Close();
            if (!Received(buf, n)) return;
            _read();
        });
    }
    // Writes what is queued, in as few gathered writes as the socket takes; what it does not take yet waits
    // for it to take more. The caller holds a reference to this connection.
    void _write() {
        bool took = false;
        while (!m_queue.Empty()) {
            iovec iov[kGather];
            size_t bytes = 0;
            msghdr mh{};
            mh.msg_iov = iov;
            mh.msg_iovlen = static_cast<size_t>(m_queue.Gather(iov, kGather, bytes));
            const ssize_t n = ::sendmsg(m_socket.native_handle(), &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return Close();
            }
            m_queue.Consume(static_cast<size_t>(n));
            took = true;
            if (static_cast<size_t>(n) < bytes) break;  // the socket is full
        }
        if (!m_queue.Empty()) _waitWritable();
        if (took) {
            _noteProgress();
            m_server->_onWritten(*this);  // may queue more: it goes at the end of the turn
            if (m_closed) return;
        }
        if (m_closing && m_queue.Empty()) Close();
    }
    void _waitWritable() {
        if (m_waitingWrite) return;
        m_waitingWrite = true;
        m_socket.async_wait(tcp::socket::wait_write, [this, self = shared_from_this()](std::error_code ec) {
            m_waitingWrite = false;
            if (m_closed) return;
            if (ec) return Close();
            _write();
        });
    }
    void _noteProgress() {
        if (m_queue.Cost() <= m_server->m_options.maxSendQueue) behindSinceMs = 0;
    }

    static constexpr size_t kReadBytes = 256 * 1024;
    static constexpr int kSendBuffer = 256 * 1024;
    static constexpr int kGather = 64;
    friend class CConferenceServer;
    CConferenceServer* m_server;
    tcp::socket m_socket;
    std::string m_address;  // remote address without the port
    QueueAccount* m_account;
    std::string m_name;
    SharedFrameQueue m_queue;  // the snapshot of a joiner is queued past the bound
    std::string m_partial;     // the start of a frame whose rest has not arrived
    uint64_t m_acceptedMs = 0;
    bool m_streaming = false;
    bool m_dirty = false;         // listed for the end of the turn
    bool m_waitingWrite = false;  // the socket took less than there was: waits until it takes more
    bool m_detached = false;
    bool m_closing = false;
    bool m_closed = false;
};

CConferenceServer::CConferenceServer(asio::io_context& io, ServerOptions options)
    : m_io(io), m_options(options), m_acceptor(io), m_tickTimer(io), m_acceptTimer(io) {
    m_startMs = NowMs(false);
    m_readBuffer = std::make_unique_for_overwrite<char[]>(Connection::kReadBytes);
}

uint64_t CConferenceServer::_newToken() const {
    // The token alone opens the transports of the user it was issued to: nobody may tell the next one.
    std::random_device rd;
    for (;;) {
        const uint64_t token = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        if (token != 0 && m_pending.count(token) == 0) return token;
    }
}

CConferenceServer::~CConferenceServer() {
    Close();
    for (auto& [type, server] : m_invited)
        if (server) server->SetAccess(nullptr);
}

int CConferenceServer::Listen(const std::string& host, uint16_t port, std::string& error) {
    std::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(host, ec), port);
    if (!ec) m_acceptor.open(ep.protocol(), ec);
    if (!ec) m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(ep, ec);
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = host + ":" + std::to_string(port) + ": " + ec.message();
        return -1;
    }
    int bound = m_acceptor.local_endpoint().port();
    m_selfAddress = host + ":" + std::to_string(bound);
    _accept();
    _tick();
    return bound;
}

void CConferenceServer::Close() {
    std::error_code ec;
    m_acceptor.close(ec);
    m_tickTimer.cancel();
    m_acceptTimer.cancel();
    auto conns = m_connections;
    for (auto& c : conns) c->Close();
    m_connections.clear();
    std::vector<uint64_t> ids;
    for (auto& [id, conf] : m_conferences) ids.push_back(id);
    for (uint64_t id : ids) _endConference(id);
    m_conferences.clear();
    m_pending.clear();
    m_pendingByConf.clear();
    m_dirty.clear();
    for (FramePiece* piece : m_turnPieces) piece->Unref();
    m_turnPieces.clear();
    m_open = nullptr;
    m_overAccounts.clear();
    for (auto it = m_perAddress.begin(); it != m_perAddress.end();)
        it = it->second.bytes == 0 && it->second.connections == 0 ? m_perAddress.erase(it) : std::next(it);
    std::lock_guard<std::mutex> g(m_openMutex);
    m_openIds.clear();
}

bool CConferenceServer::IsConferenceOpen(uint64_t confId) const {
    std::lock_guard<std::mutex> g(m_openMutex);
    return m_openIds.count(confId) != 0;
}

void CConferenceServer::_refreshOpen(uint64_t confId) {
    const bool open = m_conferences.count(confId) != 0 || m_pendingByConf.count(confId) != 0;
    std::lock_guard<std::mutex> g(m_openMutex);
    if (open)
        m_openIds.insert(confId);
    else
        m_openIds.erase(confId);
}

void CConferenceServer::_addPending(const std::shared_ptr<Participant>& p) {
    if (m_pending.emplace(p->token, p).second) ++m_pendingByConf[p->confId];
}

void CConferenceServer::_erasePending(uint64_t token) {
    auto it = m_pending.find(token);
    if (it == m_pending.end()) return;
    auto c = m_pendingByConf.find(it->second->confId);
    if (c != m_pendingByConf.end() && --c->second == 0) m_pendingByConf.erase(c);
    m_pending.erase(it);
}

size_t CConferenceServer::QueuedBytes() const {
    size_t n = 0;
    for (auto& c : m_connections) n += c->Queued();
    return n;
}

size_t CConferenceServer::ParticipantCount(uint64_t confId) const {
    auto it = m_conferences.find(confId);
    return it == m_conferences.end() ? 0 : it->second->members.size();
}

void CConferenceServer::_accept() {
    m_acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors (or another failure of the listening socket): retrying at once would spin
            // on the connection that waits in the backlog. Pause, and say so once.
            if (!m_acceptFailing) Log(RT_LOG_ERROR, "accept failed: " + ec.message() + ", pausing new connections");
            m_acceptFailing = true;
            m_acceptTimer.expires_after(std::chrono::milliseconds(100));
            m_acceptTimer.async_wait([this](std::error_code wec) {
                if (!wec) _accept();
            });
            return;
        }
        if (m_acceptFailing) Log(RT_LOG_INFO, "accepting connections again");
        m_acceptFailing = false;
        std::error_code aec;
        const auto ep = socket.remote_endpoint(aec);
        std::string address = aec ? std::string("?") : ep.address().to_string();
        QueueAccount& account = m_perAddress[address];
        if (account.connections >= m_options.maxConnectionsPerAddress) {
            if (m_addressFull.insert(address).second)
                Log(RT_LOG_WARNING, "connections from " + address + " at the cap of " +
                                        std::to_string(m_options.maxConnectionsPerAddress) + ", refusing more");
            socket.close(aec);
        } else {
            auto c = std::make_shared<Connection>(this, std::move(socket), &account, std::move(address));
            m_connections.insert(c);
            c->Start();
        }
        _accept();
    });
}

std::shared_ptr<CConferenceServer::Connection> CConferenceServer::AttachDetached(const std::string& address) {
    auto c = std::make_shared<Connection>(this, tcp::socket(m_io), &m_perAddress[address], address);
    c->Detach();
    m_connections.insert(c);
    return c;
}

bool CConferenceServer::Receive(const std::shared_ptr<Connection>& c, std::string_view bytes) {
    return c->IsOpen() && c->Received(bytes.data(), bytes.size());
}

std::string CConferenceServer::TakeOutput(const std::shared_ptr<Connection>& c, size_t max) {
    return c->TakeOutput(max);
}

bool CConferenceServer::IsOpen(const std::shared_ptr<Connection>& c) { return c->IsOpen(); }

void CConferenceServer::Drop(const std::shared_ptr<Connection>& c) { c->Close(); }

void CConferenceServer::_closeIdle() {
    const uint64_t now = NowMs(false);
    std::vector<std::shared_ptr<Connection>> idle;
    for (auto& c : m_connections)
        if (c->kind == 0 && now - c->AcceptedMs() >= m_options.joinTimeoutMs) idle.push_back(c);
    if (idle.empty()) return;
    Log(RT_LOG_INFO, "closing " + std::to_string(idle.size()) + " connection(s) that opened no transport within " +
                         std::to_string(m_options.joinTimeoutMs) + " ms");
    for (auto& c : idle) c->Close();
}

void CConferenceServer::_tick() {
    uint64_t tick = NowMs(false) - m_startMs, now = NowMs(true);
    for (auto& [id, conf] : m_conferences) {
        for (auto& p : conf->members) {
            Message m;
            m.type = TICK;
            m.serverTick = tick;
            m.serverTime = now;
            m.lostRecv = p->lostRecv;
            m.lostSend = p->lostSend;
            _sendCommand(*p, _encode(m));
        }
    }
    _expireTokens();
    _closeIdle();
    _checkBehind(NowMs(false));
    for (auto it = m_perAddress.begin(); it != m_perAddress.end();)
        it = it->second.bytes == 0 && it->second.connections == 0 && !it->second.over ? m_perAddress.erase(it)
                                                                                        : std::next(it);
    // The tick is a turn of its own: what it queued (a TICK to every member) goes out and is held to the
    // queues' bounds now, not after the handlers already due.
    if (m_flushPosted) _flush();
    m_tickTimer.expires_after(std::chrono::seconds(1));
    m_tickTimer.async_wait([this](std::error_code ec) {
        if (!ec) _tick();
    });
}

void CConferenceServer::_expireTokens() {
    uint64_t now = NowMs(false);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto p = it->second;
        if (now - p->issuedMs > 10000) {
            ++it;
            _erasePending(p->token);
            _refreshOpen(p->confId);
            Log(RT_LOG_INFO, "session token expired, uid=" + std::to_string(p->uid));
            if (auto c = p->cmd.lock()) c->Close();
            if (auto c = p->data.lock()) c->Close();
        } else {
            ++it;
        }
    }
}

void CConferenceServer::_onClosed(Connection* c) {
    std::shared_ptr<Connection> keep = c->shared_from_this();
    m_connections.erase(keep);
    // The connection's queue is empty now (Close): an address with no connection left holds nothing.
    if (auto a = m_perAddress.find(c->Address()); a != m_perAddress.end()) {
        QueueAccount& account = a->second;
        if (--account.connections == 0) {
            m_addressFull.erase(c->Address());
            if (account.bytes == 0 && !account.over) m_perAddress.erase(a);
        } else if (account.connections + 1 == m_options.maxConnectionsPerAddress) {
            m_addressFull.erase(c->Address());
        }
    }
    auto p = c->participant.lock();
    if (p && p->dataOpen == c) p->dataOpen = nullptr;
    if (!p || p->removed) return;
    if (p->entered) {
        Log(RT_LOG_INFO, "participant " + std::to_string(LowId(p->uid)) + " of conference " +
                             std::to_string(p->confId) + " lost its connection");
        _removeParticipant(p, -1);
    } else {
        _erasePending(p->token);
        _refreshOpen(p->confId);
        p->removed = true;
        if (auto o = p->cmd.lock()) o->Close();
        if (auto o = p->data.lock()) o->Close();
    }
}

void CConferenceServer::_onFrame(const std::shared_ptr<Connection>& c, const Message& m) {
    if (m.type == JOIN_REQ && c->kind == 0) return _onJoin(c, m);
    if (m.type == OPEN && c->kind == 0) return _onOpen(c, m);
    auto p = c->participant.lock();
    if (!p || !p->entered || p->removed) {
        Log(RT_LOG_WARNING, "unexpected message type " + std::to_string(m.type) + " from " + c->Name() + ", closing");
        c->Close();
        return;
    }
    switch (m.type) {
    case CHANGE:
        _onChange(p, m.record);
        break;
    case DELETE_CONF:
        _removeParticipant(p, 0);
        break;
    case PEER_SEND: {
        auto& conf = *m_conferences.at(p->confId);
        bool sent = false;
        Message out;
        out.type = PEER_RECV;
        out.uid = p->uid;
        out.payload = m.payload;
        if (auto t = conf.Find(m.uid)) {
            _sendCommand(*t, _encode(out));
            sent = true;
        }
        if (!sent) Log(RT_LOG_INFO, "peer message to absent user " + std::to_string(LowId(m.uid)) + " dropped");
        break;
    }
    case OWNER_SEND: {
        auto& conf = *m_conferences.at(p->confId);
        const TreeNode* node = conf.tree.Find(m.path);
        auto owner = node ? conf.Find(node->owner) : nullptr;
        if (!owner) {
            Log(RT_LOG_INFO, "message to the owner of " + m.path + " dropped: no owner present");
            break;
        }
        Message out;
        out.type = OWNER_RECV;
        out.uid = p->uid;
        out.path = m.path;
        out.payload = m.payload;
        _sendCommand(*owner, _encode(out));
        break;
    }
    case INVITE:
        _onInvite(p, m.serverType);
        break;
    default:
        Log(RT_LOG_WARNING, "unexpected message type " + std::to_string(m.type) + " from " + c->Name() + ", closing");
        c->Close();
    }
}

void CConferenceServer::SetInvitedServer(uint8_t type, std::shared_ptr<IInvitedServer> server) {
    if (auto old = m_invited.find(type); old != m_invited.end() && old->second && old->second != server)
        old->second->SetAccess(nullptr);
    if (server) server->SetAccess(this);
    m_invited[type] = std::move(server);
}

uint32_t CConferenceServer::ServerWrite(uint64_t confId, uint8_t type, Record r) {
    auto it = m_conferences.find(confId);
    if (it == m_conferences.end() || it->second->servers.count(type) == 0) return 102;
    Conference& conf = *it->second;
    r.uid = ServerUid(type);
    if (int pc = CheckPath(r.path); pc != 0) return static_cast<uint32_t>(pc);
    if (r.payload.size() > kMaxPayload) return 114;
    if (int rc = conf.Apply(r); rc != 0) {
        Log(RT_LOG_INFO, "server change of " + r.path + " (action " + std::to_string(r.action) + ") refused: " +
                             std::to_string(rc));
        return static_cast<uint32_t>(rc);
    }
    Message out;
    out.type = CHANGE;
    out.record = r;
    const FrameSlice frame = _encode(out);
    for (Participant* t : conf.Targets()) _relay(*t, r.path, frame);
    if (m_conferences.count(confId)) _tellServers(*m_conferences.at(confId), r, type);
    return 0;
}

void CConferenceServer::_tellServers(Conference& conf, const Record& r, int exceptType) {
    const uint64_t confId = conf.id;
    const std::set<uint8_t> servers = conf.servers;
    for (uint8_t t : servers) {
        if (t == exceptType) continue;
        auto h = m_invited.find(t);
        if (h != m_invited.end() && h->second) h->second->OnTreeChange(confId, t, r);
        if (!m_conferences.count(confId)) return;
    }
}

std::set<uint8_t> CConferenceServer::AttachedServers(uint64_t confId) const {
    auto it = m_conferences.find(confId);
    return it == m_conferences.end() ? std::set<uint8_t>() : it->second->servers;
}

void CConferenceServer::_onInvite(const std::shared_ptr<Participant>& p, uint8_t type) {
    auto& conf = *m_conferences.at(p->confId);
    uint32_t result = 0;
    if (m_options.refuseInvite) {
        result = 119;
    } else if (auto it = m_invited.find(type); it != m_invited.end() && it->second) {
        result = it->second->OnInvite(p->confId, type);
    }
    const bool attached = result == 0 && conf.servers.insert(type).second;
    Log(RT_LOG_INFO, "invitation of server type " + std::to_string(type) + " to conference " +
                         std::to_string(p->confId) + ": " + std::to_string(result));
    if (attached) {
        // The server starts from the tree as it stands.
        auto h = m_invited.find(type);
        if (h != m_invited.end() && h->second) {
            std::vector<Record> now;
            conf.tree.ForEachNode([&](const std::string& path, const TreeNode& n) { now.push_back(RecordOf(path, n)); });
            auto server = h->second;
            const uint64_t confId = p->confId;
            for (auto& r : now) {
                if (!m_conferences.count(confId)) break;
                server->OnTreeChange(confId, type, r);
            }
        }
        if (p->removed || !m_conferences.count(p->confId)) return;
    }
    Message rsp;
    rsp.type = INVITE_RSP;
    rsp.serverType = type;
    rsp.result = result;
    _sendCommand(*p, _encode(rsp));
}

void CConferenceServer::_endConference(uint64_t confId) {
    auto it = m_conferences.find(confId);
    if (it == m_conferences.end()) return;
    auto servers = it->second->servers;
    if (m_options.onPresence)
        for (auto& m : it->second->members) m_options.onPresence(confId, LowId(m->uid), false);
    // Members still in (a closing server) stay allocated until the handler under way has returned.
    if (!it->second->members.empty()) asio::post(m_io, [keep = std::move(it->second->members)] {});
    m_conferences.erase(it);
    _refreshOpen(confId);
    if (m_options.ended) m_options.ended(confId);
    for (uint8_t t : servers)
        if (auto h = m_invited.find(t); h != m_invited.end() && h->second) h->second->OnConferenceEnd(confId);
}

void CConferenceServer::_onJoin(const std::shared_ptr<Connection>& c, const Message& m) {
    if (++c->joins > m_options.maxJoinsPerConnection) {
        Log(RT_LOG_WARNING, "more than " + std::to_string(m_options.maxJoinsPerConnection) +
                                " join requests from " + c->Name() + ", closing");
        c->Close();
        return;
    }
    Message rsp;
    rsp.type = JOIN_RSP;
    rsp.serverTick = NowMs(false) - m_startMs;
    rsp.serverTime = NowMs(true);
    uint8_t role = 0;
    if (m.confId == 0 || m.uid == 0 || (m.uid & kRoleMask) != 0 || m.uid >= kServerUidBase) {
        Log(RT_LOG_WARNING, "join refused from " + c->Name() + ": conference " + std::to_string(m.confId) +
                                ", uid " + std::to_string(m.uid));
        rsp.result = 205;
    } else if (std::string why; m_options.checkJoin && !m_options.checkJoin(m.confId, m.uid, m.key, why, role)) {
        Log(RT_LOG_WARNING, "join of uid " + std::to_string(m.uid) + " to conference " + std::to_string(m.confId) +
                                " refused from " + c->Name() + ": " + why);
        rsp.result = 205;
    } else if (_otherHolder(m.confId, m.uid, m.key, nullptr)) {
        // Nobody takes the place of a present participant without proving to be it.
        Log(RT_LOG_WARNING, "join of uid " + std::to_string(m.uid) + " to conference " + std::to_string(m.confId) +
                                " refused from " + c->Name() + ": that user id is present with another key");
        rsp.result = 205;
    } else {
        auto p = std::make_shared<Participant>();
        p->key = m.key;
        p->token = _newToken();
        p->confId = m.confId;
        // The role the key vouches for rides in the top 4 bits of every record and message of this participant.
        p->uid = m.uid | static_cast<uint64_t>(role & 0x0F) << 60;
        p->issuedMs = NowMs(false);
        _addPending(p);
        _refreshOpen(p->confId);
        rsp.token = p->token;
        rsp.servers.push_back(m_selfAddress);
        Log(RT_LOG_INFO, "join of uid " + std::to_string(m.uid) + " to conference " + std::to_string(m.confId) +
                             " site " + std::to_string(m.siteId) + " role " + std::to_string(role) + " key=***");
    }
    c->kind = 0;
    c->Queue(_encode(rsp));
}

void CConferenceServer::_onOpen(const std::shared_ptr<Connection>& c, const Message& m) {
    Message rsp;
    rsp.type = OPEN_RSP;
    auto it = m_pending.find(m.token);
    std::shared_ptr<Participant> p = it == m_pending.end() ? nullptr : it->second;
    if (!p || !(m.kind == kCommand ? p->cmd : p->data).expired()) {
        Log(RT_LOG_WARNING, "transport open refused from " + c->Name());
        rsp.result = 205;
        c->Queue(_encode(rsp));
        c->CloseAfterFlush();
        return;
    }
    auto& slot = m.kind == kCommand ? p->cmd : p->data;
    slot = c;
    if (m.kind != kCommand) p->dataOpen = c.get();
    c->kind = m.kind;
    c->participant = p;
    c->Queue(_encode(rsp));
    if (!p->cmd.expired() && !p->data.expired()) {
        _erasePending(p->token);
        _enter(p);
    }
}

std::shared_ptr<CConferenceServer::Participant> CConferenceServer::_otherHolder(uint64_t confId, uint64_t uid,
                                                                              const std::string& key,
                                                                              const Participant* self) const {
    auto differs = [&](const std::shared_ptr<Participant>& o) {
        return o && o.get() != self && !o->removed && o->confId == confId && LowId(o->uid) == LowId(uid) &&
               o->key != key;
    };
    std::shared_ptr<Participant> other;
    if (auto it = m_conferences.find(confId); it != m_conferences.end())
        if (auto old = it->second->Find(uid); differs(old)) other = old;
    for (auto it = m_pending.begin(); !other && it != m_pending.end(); ++it)
        if (differs(it->second)) other = it->second;
    // Asked last: the answer may cost a look in the meeting store.
    if (other && m_options.keysProveHolder && m_options.keysProveHolder(confId)) return nullptr;
    return other;
}

void CConferenceServer::_enter(const std::shared_ptr<Participant>& p) {
    if (_otherHolder(p->confId, p->uid, p->key, p.get())) {
        // Two joins of one user id with different keys raced: the first to enter keeps its place.
        Log(RT_LOG_WARNING, "uid " + std::to_string(LowId(p->uid)) + " entered conference " +
                                std::to_string(p->confId) + " with another key than its present session: refused");
        _removeParticipant(p, 205);
        return;
    }
    if (auto it = m_conferences.find(p->confId); it != m_conferences.end()) {
        if (auto old = it->second->Find(p->uid)) {
            Log(RT_LOG_INFO, "uid " + std::to_string(LowId(p->uid)) + " joined again, removing the older session");
            _removeParticipant(old, 203);
        }
    }
    auto& conf = m_conferences[p->confId];
    if (!conf) {
        conf = std::make_unique<Conference>();
        conf->id = p->confId;
        Log(RT_LOG_INFO, "conference " + std::to_string(p->confId) + " created");
        if (m_options.restore)
            for (const Record& r : m_options.restore(p->confId)) {
                std::string why = "not a create of a valid path";
                uint64_t account = 0;
                if (CheckPath(r.path) == 0 && r.action == 1 && _fits(*conf, r, why, account) && conf->Apply(r) == 0)
                    Log(RT_LOG_INFO, "conference " + std::to_string(p->confId) + " keeps " + r.path);
                else
                    Log(RT_LOG_WARNING, "conference " + std::to_string(p->confId) + " does not take back the kept " +
                                            r.path + ": " + why);
            }
    }
    Conference& cf = *conf;
    p->entered = true;
    cf.Add(p);
    if (m_options.onPresence) m_options.onPresence(p->confId, LowId(p->uid), true);
    p->snapshotting = true;
    if (p->dataOpen) p->dataOpen->SetStreaming(true);
    _pumpSnapshot(*p);
    Message tick;
    tick.type = TICK;
    tick.serverTick = NowMs(false) - m_startMs;
    tick.serverTime = NowMs(true);
    _sendCommand(*p, _encode(tick));
    _refreshOpen(p->confId);
}

void CConferenceServer::_pumpSnapshot(Participant& p) {
    auto c = p.data.lock();
    if (!p.snapshotting || p.removed || !c) return;
    auto it = m_conferences.find(p.confId);
    if (it == m_conferences.end()) return;
    // Queued past the bound: an item larger than the room still goes, one at a time.
    const size_t room = _snapshotRoom(*c);
    bool more = false;
    std::string frames;  // the items back to back
    uint32_t items = 0;
    size_t queued = c->Queued();
    // The items go in pieces of a few ten kilobytes: a piece is held whole until its last byte is sent, and
    // what the socket has taken of a large one would still count against the bounds.
    auto send = [&] {
        queued += frames.size();
        _sendData(p, _put(frames), true);
        frames.clear();
    };
    Message item;
    item.type = SNAPSHOT_ITEM;
    it->second->tree.ForEachAfter(p.snapshotCursor, [&](const std::string& path, const TreeNode& n) {
        if (queued + frames.size() >= room && (queued > 0 || items > 0)) {
            more = true;
            return false;
        }
        SetRecord(item.record, path, n);
        if (path.compare(0, 8, "/roster/") == 0) _currentStamp(*it->second, item.record);
        EncodeTo(frames, item, true);
        ++items;
        p.snapshotCursor = path;
        if (frames.size() >= kSnapshotPiece) send();
        return true;
    });
    p.snapshotCount += items;
    if (!frames.empty()) send();
    if (more || p.removed) return;
    p.snapshotting = false;
    c->SetStreaming(false);
    p.snapshotCursor.clear();
    Message end;
    end.type = SNAPSHOT_END;
    end.count = p.snapshotCount;
    _sendData(p, _encode(end), true);
}

size_t CConferenceServer::_snapshotRoom(const Connection& c) const {
    // Half the relay bound at most waits for the joiner: the rest stays free for the relays that follow. And
    // the snapshots streaming at once share a quarter of what their address and the server may hold (a
    // piece of a snapshot is held whole until its last byte is sent, so what they hold stays within half),
    // each an equal part of it at most: a class that joins together behind one router streams side by side,
    // well within the bounds, instead of filling them and being dropped for it. A joiner with nothing queued
    // still gets its next item, however large and whatever the others hold.
    const QueueAccount& account = *c.Account();
    const size_t here = std::max<size_t>(1, account.streaming), all = std::max<size_t>(1, m_streaming);
    const size_t addressShare = m_options.maxQueuedBytesPerAddress / 4, serverShare = m_options.maxQueuedBytes / 4;
    const size_t free = std::min(addressShare - std::min(addressShare, account.snapshot),
                                 serverShare - std::min(serverShare, m_snapshotBytes));
    return std::min({m_options.maxSendQueue / 2, addressShare / here, serverShare / all, c.Queued() + free});
}

void CConferenceServer::_currentStamp(const Conference& conf, Record& r) const {
    // A roster entry lives as long as its owner's session, and clients take the owner's role from it: it
    // carries the role that session has now, which LimitRole may have lowered since the entry was written.
    auto owner = conf.Find(r.uid);
    if (!owner || LowId(r.uid) == 0) return;
    if (LowId(r.writer) == LowId(r.uid)) r.writer = owner->uid;
    r.uid = owner->uid;
}

void CConferenceServer::_onWritten(Connection& c) {
    if (!c.Streaming()) return;  // only a joiner's data connection streams more as it is read
    auto p = c.participant.lock();
    if (p && p->snapshotting && (c.Queued() == 0 || c.Queued() < _snapshotRoom(c))) _pumpSnapshot(*p);
}

void CConferenceServer::_relay(Participant& t, const std::string& path, const FrameSlice& frame) {
    if (t.snapshotting && path > t.snapshotCursor) return;
    _sendData(t, frame);
}

bool CConferenceServer::_mayWrite(Conference& conf, Participant& p, Record& r) {
    const uint64_t writer = LowId(p.uid);
    if (InRoster(r.path) && r.path != "/roster/" + std::to_string(writer)) {
        _refuse(conf, p, r, kRefusedNotOwner, "the roster takes only the writer's own entry");
        return false;
    }
    if (IsServerAnswer(r.path)) {
        _refuse(conf, p, r, kRefusedNotOwner, "only the attached server answers there");
        return false;
    }
    if (r.action == 2) {
        for (const char* a : kServerAnswers) {
            if (Under(a, r.path) && conf.tree.Exists(a)) {
                _refuse(conf, p, r, kRefusedNotOwner, std::string("holds the server's answer ") + a);
                return false;
            }
        }
    }
    if (const TreeNode* n = conf.tree.Find(r.path); n && LowId(n->owner) != writer) {
        if (n->attrib & kAttribSessionBound) {
            _refuse(conf, p, r, kRefusedNotOwner, "bound to the session of uid " + std::to_string(LowId(n->owner)));
            return false;
        }
        // A shared resource: anyone may write it, but only its owner binds it to a session.
        r.attrib &= static_cast<uint8_t>(~kAttribSessionBound);
    } else if (!n && r.action == 2) {
        return true;  // nothing there: the tree refuses it below
    }
    if (r.action == 2 && IsDrawing(r.path)) {
        const uint8_t role = static_cast<uint8_t>(p.uid >> 60);
        const bool vouched = (role & 0x08) != 0 || (role & 0x07) == 2;  // the host claim, or an assistant
        uint64_t other = 0;
        if (!vouched)
            conf.tree.ForEachUnder(r.path, [&](const std::string& path, const TreeNode& c) {
                if (other == 0 && LowId(c.owner) != writer && DocumentCreator(path) != writer) other = LowId(c.owner);
            });
        if (other != 0) {
            _refuse(conf, p, r, kRefusedNotOwner,
                    "removes what uid " + std::to_string(other) + " drew, and is neither its document's creator, host nor assistant");
            return false;
        }
    }
    if (r.action == 2) {
        uint64_t other = 0;
        conf.tree.ForEachUnder(r.path, [&](const std::string&, const TreeNode& c) {
            if ((c.attrib & kAttribSessionBound) && LowId(c.owner) != writer) other = LowId(c.owner);
        });
        if (other != 0) {
            _refuse(conf, p, r, kRefusedNotOwner, "holds a resource bound to the session of uid " + std::to_string(other));
            return false;
        }
    }
    if (r.action == 1 || r.action == 3) {
        uint64_t account = 0;
        if (std::string why; !_fits(conf, r, why, account)) {
            _refuse(conf, p, r, kRefusedTreeFull, why);
            return false;
        }
    }
    return true;
}

bool CConferenceServer::_fits(const Conference& conf, const Record& r, std::string& why, uint64_t& account) const {
    const int64_t growth = conf.tree.Growth(r, account);
    if (growth <= 0) return true;
    size_t total = 0;
    for (const auto& [id, c] : m_conferences) total += c->tree.Bytes();
    if (total + growth > m_options.maxTotalTreeBytes) {
        why = "the conferences' trees hold " + std::to_string(total) + " bytes together, the server's bound";
        return false;
    }
    if (conf.tree.Bytes() + growth > m_options.maxTreeBytes) {
        why = "the conference's tree is full (" + std::to_string(conf.tree.Bytes()) + " bytes)";
        return false;
    }
    if (conf.tree.BytesOf(account) + growth > m_options.maxParticipantTreeBytes) {
        why = "uid " + std::to_string(LowId(account)) + " has its share of the tree (" +
              std::to_string(conf.tree.BytesOf(account)) + " bytes)";
        return false;
    }
    return true;
}

void CConferenceServer::_refuse(Conference& conf, Participant& p, const Record& r, uint32_t code,
                                const std::string& why) {
    Log(RT_LOG_WARNING, "change of " + r.path + " (action " + std::to_string(r.action) + ") by uid " +
                            std::to_string(LowId(p.uid)) + " refused: " + why);
    // The writer has applied its change already: it gets the resource back as the server keeps it (each one
    // under the path), or a destroy when the server has none there.
    Message out;
    out.type = CHANGE_REFUSED;
    out.result = code;
    // Past the send-queue bound the writer could not take it anyway (and is removed): no more is copied.
    std::vector<std::string> frames;
    size_t total = 0;
    conf.tree.ForEachUnder(r.path, [&](const std::string& path, const TreeNode& n) {
        if (total > m_options.maxSendQueue) return;
        out.record = RecordOf(path, n);
        frames.push_back(Encode(out, true));
        total += frames.back().size();
    });
    if (frames.empty()) {
        out.record = r;
        out.record.action = 2;
        out.record.payload.clear();
        frames.push_back(Encode(out, true));
    }
    for (auto& f : frames) _sendData(p, _put(f));
}

void CConferenceServer::_onChange(const std::shared_ptr<Participant>& p, Record r) {
    auto& conf = *m_conferences.at(p->confId);
    r.uid = p->uid;  // the writer as the session knows it
    if (int pc = CheckPath(r.path); pc != 0 || r.payload.size() > kMaxPayload) {
        Log(RT_LOG_WARNING, "change refused, path check " + std::to_string(pc));
        return;
    }
    const bool docRequest = r.dataType == 10 && r.action == 3 && r.payload.empty();
    const bool writesTree = r.dataType == 11 ? r.action == 1 : !docRequest;
    if (writesTree && !_mayWrite(conf, *p, r)) return;
    if (r.dataType == 11) return _onLimiter(p, r);
    if (docRequest) {
        // A document-share request: the stored data goes back to the asker only.
        const TreeNode* node = conf.tree.Find(r.path);
        if (!node) {
            Log(RT_LOG_INFO, "document " + r.path + " requested but not stored");
            return;
        }
        Message out;
        out.type = CHANGE;
        out.record = r;
        out.record.action = 8;
        out.record.uid = node->owner;
        out.record.payload = node->value;
        _sendData(*p, _encode(out));
        return;
    }
    if (int rc = conf.Apply(r); rc != 0) {
        Log(RT_LOG_INFO, "change of " + r.path + " (action " + std::to_string(r.action) + ") refused: " +
                             std::to_string(rc));
        return;
    }
    if (m_options.keep) {
        // Kept as the tree now holds it (an update may have appended to the value), before anyone hears of it.
        if (const TreeNode* n = r.action == 2 ? nullptr : conf.tree.Find(r.path)) {
            Record now = RecordOf(r.path, *n);
            now.action = r.action;
            m_options.keep(p->confId, std::move(now));
        } else if (r.action == 2) {
            m_options.keep(p->confId, Record(r));
        }
    }
    Message out;
    out.type = CHANGE;
    out.record = std::move(r);
    const FrameSlice frame = _encode(out);
    bool echo = (out.record.attrib & 0x20) != 0;
    for (Participant* t : conf.Targets())
        if (echo || t != p.get()) _relay(*t, out.record.path, frame);
    if (auto it = m_conferences.find(p->confId); it != m_conferences.end() && !it->second->servers.empty())
        _tellServers(*it->second, out.record);
}

void CConferenceServer::_onLimiter(const std::shared_ptr<Participant>& p, Record& r) {
    auto& conf = *m_conferences.at(p->confId);
    Message out;
    out.type = CHANGE;
    switch (r.action) {
    case 1: {
        if (r.dw > 64) {
            Log(RT_LOG_WARNING, "limiter " + r.path + " capacity " + std::to_string(r.dw) + " refused");
            return;
        }
        conf.limiters[r.path].capacity = r.dw;
        conf.Apply(r);
        out.record = r;
        const FrameSlice frame = _encode(out);
        for (Participant* t : conf.Targets())
            if (t != p.get()) _relay(*t, r.path, frame);
        return;
    }
    case 3: {
        auto it = conf.limiters.find(r.path);
        if (it != conf.limiters.end() && it->second.Used() < it->second.capacity) {
            it->second.held[LowId(p->uid)].insert(r.dw2);
            out.result = 0;
        } else {
            out.result = 10001;
        }
        out.record = r;
        out.record.attrib |= 0x40;
        _sendData(*p, _encode(out));
        return;
    }
    case 4: {
        auto it = conf.limiters.find(r.path);
        if (it == conf.limiters.end()) return;
        auto h = it->second.held.find(LowId(p->uid));
        if (h == it->second.held.end()) return;
        auto tag = h->second.find(r.dw2);
        if (tag != h->second.end()) h->second.erase(tag);
        if (h->second.empty()) it->second.held.erase(h);
        return;
    }
    default:
        Log(RT_LOG_INFO, "limiter action " + std::to_string(r.action) + " ignored");
    }
}

void CConferenceServer::_removeParticipant(const std::shared_ptr<Participant>& p, int closeReason) {
    if (p->removed) return;
    p->removed = true;
    _erasePending(p->token);
    auto cmd = p->cmd.lock();
    auto data = p->data.lock();
    if (closeReason >= 0 && cmd) {
        Message close;
        close.type = CLOSE;
        close.result = static_cast<uint32_t>(closeReason);
        cmd->Queue(_encode(close));
        cmd->CloseAfterFlush();
    } else if (cmd) {
        cmd->Close();
    }
    if (data) data->CloseAfterFlush();
    _refreshOpen(p->confId);
    auto it = m_conferences.find(p->confId);
    if (it == m_conferences.end() || !p->entered) return;
    Conference& conf = *it->second;
    conf.Remove(p);
    // A relay under way may still hold it (Conference::Targets): it goes once this handler has returned.
    asio::post(m_io, [keep = p] {});
    if (m_options.onPresence) m_options.onPresence(p->confId, LowId(p->uid), false);
    for (auto& [path, lim] : conf.limiters) lim.held.erase(LowId(p->uid));
    p->snapshotting = false;
    _dropSessionResources(conf, *p, closeReason == 0);
    // The relays of the removals may have removed the others, and ended the conference.
    if (auto again = m_conferences.find(p->confId); again != m_conferences.end() && again->second->members.empty()) {
        Log(RT_LOG_INFO, "conference " + std::to_string(p->confId) + " reclaimed");
        _endConference(p->confId);
    }
}

void CConferenceServer::_dropSessionResources(Conference& conf, const Participant& p, bool left) {
    // Resources written with attribute bit 0x02 live as long as their writer's session (a participant's
    // roster entry): they go when it leaves (dw 1) or is dropped (dw 0), and the others are told.
    const uint64_t confId = conf.id;
    std::vector<Record> gone;
    auto bound = conf.bound.find(LowId(p.uid));
    if (bound == conf.bound.end()) return;
    for (const std::string& path : bound->second) {  // in the tree's order
        const TreeNode* node = conf.tree.Find(path);
        if (!node || (node->attrib & kAttribSessionBound) == 0 || LowId(node->owner) != LowId(p.uid)) continue;
        const TreeNode& n = *node;
        Record r;
        r.dataType = n.dataType;
        r.attrib = n.attrib;
        r.priority = n.priority;
        r.path = path;
        r.uid = n.owner;
        r.dw2 = n.dw2;
        r.dw3 = n.dw3;
        r.w = n.w;
        gone.push_back(std::move(r));
    }
    for (auto& r : gone) {
        r.uid = p.uid;  // the role the session has now, which may be less than when it wrote the entry
        if (!conf.tree.Exists(r.path)) continue;  // under a folder that already went
        r.action = 2;
        r.dw = left ? 1 : 0;
        if (conf.Apply(r) != 0) continue;
        Message out;
        out.type = CHANGE;
        out.record = r;
        const FrameSlice frame = _encode(out);
        for (Participant* t : conf.Targets()) _relay(*t, r.path, frame);
        // Every other member went meanwhile: the conference is no more.
        if (auto again = m_conferences.find(confId); again == m_conferences.end() || again->second.get() != &conf)
            return;
    }
}

FrameSlice CConferenceServer::_put(std::string_view bytes) {
    if (!m_open || m_open->Room() < bytes.size()) {
        // The turn keeps each of its pieces until its end: a slice handed out stays valid while the caller
        // relays it, whatever the relays encode meanwhile.
        // Sized by what this turn encoded so far: a turn of one small change allocates that change, a burst
        // fills pieces of up to 64 KiB.
        m_turnBytes += bytes.size();
        m_open = FramePiece::Make(std::max(bytes.size(), std::min<size_t>(m_turnBytes, 64 * 1024)), &m_liveBytes);
        m_open->Ref();
        m_turnPieces.push_back(m_open);
    } else {
        m_turnBytes += bytes.size();
    }
    _flushSoon();
    return {m_open, m_open->Append(bytes), bytes.size()};
}

FrameSlice CConferenceServer::_encode(const Message& m) {
    m_scratch.clear();
    EncodeTo(m_scratch, m, true);
    FrameSlice s = _put(m_scratch);
    if (m_scratch.capacity() > 64 * 1024) std::string().swap(m_scratch);
    return s;
}

void CConferenceServer::_markDirty(const std::shared_ptr<Connection>& c) {
    m_dirty.push_back(c);
    _flushSoon();
}

void CConferenceServer::_flushSoon() {
    if (m_flushPosted) return;
    m_flushPosted = true;
    // After the handlers already due (the rest of this turn's reads): what they queue goes in the same write.
    asio::post(m_io, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock()) _flush();
    });
}

void CConferenceServer::_flush() {
    m_flushPosted = false;
    std::vector<std::shared_ptr<Connection>> batch;
    while (!m_dirty.empty()) {
        batch.swap(m_dirty);
        for (auto& c : batch)
            if (c->kind == kData) c->Flush();
        for (auto& c : batch)
            if (c->kind != kData && c->m_dirty) c->Flush();
        batch.clear();
    }
    for (FramePiece* piece : m_turnPieces) piece->Unref();
    m_turnPieces.clear();
    m_open = nullptr;
    m_turnBytes = 0;
    _boundMemory();
}

void CConferenceServer::_dropLagging(Connection& c, const std::string& why) {
    if (!c.IsOpen()) return;
    auto p = c.participant.lock();
    const std::string who = p ? "uid " + std::to_string(LowId(p->uid)) + " of conference " + std::to_string(p->confId)
                              : c.Name();
    Log(RT_LOG_WARNING, who + " " + why + " (" + std::to_string(c.Queued()) + " bytes queued in " +
                            std::to_string(c.Held()) + "), dropping its connections");
    if (p) {
        p->lostSend += static_cast<uint32_t>(std::min<size_t>(c.Queued(), UINT32_MAX));
        // As a broken network would: its client joins again and starts from a fresh snapshot.
        if (auto cmd = p->cmd.lock(); cmd && cmd.get() != &c) cmd->Close();
    }
    c.Close();
}

void CConferenceServer::_boundMemory() {
    auto shed = [&](QueueAccount* account, size_t bound, const char* what) {
        for (;;) {
            const size_t held = account ? account->bytes : m_liveBytes;
            if (held <= bound) return;
            Connection* longest = nullptr;
            for (auto& c : m_connections)
                if ((!account || c->Account() == account) && c->IsOpen() && c->Held() > 0 &&
                    (!longest || c->Held() > longest->Held()))
                    longest = c.get();
            if (!longest) return;
            auto keep = longest->shared_from_this();
            _dropLagging(*longest, std::string("has the longest send queue while ") + what + " hold " +
                                       std::to_string(held) + " bytes");
        }
    };
    while (!m_overAccounts.empty()) {
        QueueAccount* account = m_overAccounts.back();
        m_overAccounts.pop_back();
        // Still marked while its members go: the last one's close leaves the account in place (the tick
        // takes an empty one away).
        shed(account, m_options.maxQueuedBytesPerAddress, "the queues of its address");
        account->over = false;
    }
    shed(nullptr, m_options.maxQueuedBytes, "the server's queues");
}

void CConferenceServer::_checkBehind(uint64_t nowMs) {
    std::vector<std::shared_ptr<Connection>> drop;
    for (auto& c : m_connections) {
        // Past the bound by what the queue costs; whether the member reads by the bytes it has to read.
        const size_t queued = c->BoundedQueued();
        if (c->Cost() <= m_options.maxSendQueue) {
            c->behindSinceMs = 0;
        } else if (c->behindSinceMs == 0) {
            c->behindSinceMs = nowMs;
            c->behindMark = queued;
        } else if (nowMs - c->behindSinceMs >= m_options.maxBehindMs) {
            // Past the bound a while: a member still reading has made its queue shorter meanwhile.
            if (queued >= c->behindMark)
                drop.push_back(c);
            else
                c->behindSinceMs = nowMs, c->behindMark = queued;
        }
    }
    for (auto& c : drop)
        _dropLagging(*c, "stayed past its send queue's bound for " + std::to_string(m_options.maxBehindMs) + " ms");
}

void CConferenceServer::_sendData(Participant& p, const FrameSlice& frame, bool snapshot) {
    Connection* c = p.dataOpen;
    if (!c || p.removed) return;
    c->Queue(frame, !snapshot);
    if (!snapshot && c->Cost() > 4 * m_options.maxSendQueue) {
        auto keep = c->shared_from_this();
        _dropLagging(*c, "passed four times its send queue's bound");
    }
}

void CConferenceServer::_sendCommand(Participant& p, const FrameSlice& frame) {
    auto c = p.cmd.lock();
    if (!c || p.removed) return;
    if (c->Cost() + frame.size > m_options.maxSendQueue) {
        p.lostSend += static_cast<uint32_t>(frame.size);
        return;
    }
    c->Queue(frame);
}

bool CConferenceServer::CloseConference(uint64_t confId, uint32_t reason) {
    auto it = m_conferences.find(confId);
    if (it == m_conferences.end()) return false;
    auto members = it->second->members;
    Log(RT_LOG_INFO, "closing conference " + std::to_string(confId) + " reason " + std::to_string(reason));
    for (auto& p : members) _removeParticipant(p, static_cast<int>(reason));
    _endConference(confId);
    return true;
}

size_t CConferenceServer::DropConnections(uint64_t uid) {
    std::vector<std::shared_ptr<Connection>> drop;
    for (auto& c : m_connections) {
        auto p = c->participant.lock();
        if (uid == 0 || (p && LowId(p->uid) == LowId(uid))) drop.push_back(c);
    }
    for (auto& c : drop) c->Close();
    return drop.size();
}

size_t CConferenceServer::LimitRole(uint64_t confId, uint64_t uid, uint8_t limit) {
    std::vector<std::shared_ptr<Participant>> sessions;
    for (auto& [token, p] : m_pending)
        if (p->confId == confId && LowId(p->uid) == LowId(uid)) sessions.push_back(p);
    if (auto it = m_conferences.find(confId); it != m_conferences.end())
        for (auto& m : it->second->members)
            if (LowId(m->uid) == LowId(uid)) sessions.push_back(m);
    size_t changed = 0;
    for (auto& p : sessions) {
        const uint8_t old = static_cast<uint8_t>(p->uid >> 60);
        const uint8_t now = LimitedRole(old, limit);
        if (now == old) continue;
        p->uid = LowId(p->uid) | static_cast<uint64_t>(now) << 60;
        ++changed;
        Log(RT_LOG_INFO, "uid " + std::to_string(LowId(uid)) + " of conference " + std::to_string(confId) +
                             " has role " + std::to_string(now) + " from now on (was " + std::to_string(old) + ")");
    }
    return changed;
}

bool CConferenceServer::RemoveParticipant(uint64_t confId, uint64_t uid) {
    auto it = m_conferences.find(confId);
    if (it == m_conferences.end()) return false;
    auto p = it->second->Find(uid);
    if (!p) return false;
    _removeParticipant(p, 203);
    return true;
}

}  // namespace devserver
