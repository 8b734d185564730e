// The conference server's send queues: a frame is encoded once into a shared piece, and every member it goes
// to queues a reference to its bytes, not a copy. A queue is a list of such references, written with one
// gathered system call. Everything here runs on the server's thread (plain counts, no atomics).
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace devserver {

// What a heap block asked for with `n` bytes takes from the allocator (glibc's: a header of 8 bytes, steps of
// 16, 32 at least; a block past the mapping threshold takes whole pages of its own). The queues count their
// lists and pieces by it, so that what they report is what the process holds for them.
constexpr size_t HeapBytes(size_t n) {
    if (n == 0) return 0;
    if (n >= 128 * 1024) return (n + 16 + 4095) & ~size_t(4095);
    return std::max<size_t>(32, (n + 8 + 15) & ~size_t(15));
}

class FramePiece;

// What the queues of one holder (the connections of one client address) keep alive: each piece once however
// many of its queues point into it, every queue's list of references, and the table below.
struct QueueAccount {
    size_t bytes = 0;
    size_t connections = 0;
    bool over = false;     // listed among the accounts past their bound
    size_t streaming = 0;  // joiners' snapshots under way on its connections
    size_t snapshot = 0;   // the bytes of those snapshots queued
    // The pieces its queues hold, with the number of references to each; `tableBytes` is what the table
    // takes.
    std::unordered_map<const FramePiece*, uint32_t> pieces;
    size_t tableBytes = 0;

    // Brings the table's cost in line with its size (after an entry came or went); `live` (may be null) is
    // the server's total, kept with it.
    void CountTable(size_t* live) {
        if (pieces.empty() && pieces.bucket_count() > 1)
            std::unordered_map<const FramePiece*, uint32_t>().swap(pieces);
        const size_t now = pieces.empty() ? 0
                                          : pieces.size() * kTableEntryBytes +
                                                HeapBytes(pieces.bucket_count() * sizeof(void*));
        bytes += now;
        bytes -= tableBytes;
        if (live) *live += now, *live -= tableBytes;
        tableBytes = now;
    }
    // An entry of the table: the next pointer and the pair (a pointer's hash is not kept in it).
    static constexpr size_t kTableEntryBytes =
        HeapBytes(sizeof(void*) + sizeof(std::pair<const FramePiece* const, uint32_t>));
};

// Frames back to back in one allocation that never moves: queues point into it. Appended to only while it is
// the server's open piece; freed when the last reference goes.
class FramePiece {
public:
    // `live` (may be null) is kept at the sum of what every piece alive and every queue's list take.
    static FramePiece* Make(size_t capacity, size_t* live) {
        void* mem = ::operator new(sizeof(FramePiece) + capacity);
        auto* p = new (mem) FramePiece(capacity, live);
        if (live) *live += p->Footprint();
        return p;
    }
    const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
    size_t Size() const { return m_size; }
    size_t Room() const { return m_capacity - m_size; }
    size_t Footprint() const { return HeapBytes(sizeof(FramePiece) + m_capacity); }
    // Appends bytes that fit (Room()); returns where they start.
    size_t Append(std::string_view bytes) {
        const size_t at = m_size;
        std::memcpy(reinterpret_cast<char*>(this + 1) + at, bytes.data(), bytes.size());
        m_size += bytes.size();
        return at;
    }
    void Ref() { ++m_refs; }
    void Unref() {
        if (--m_refs != 0) return;
        if (m_live) *m_live -= Footprint();
        this->~FramePiece();
        ::operator delete(this);
    }
    // A reference of a queue charged to `account` (null: none): the account pays the footprint once while
    // any of its queues holds the piece, wherever the queues of other accounts lie between them.
    void Hold(QueueAccount* account) {
        Ref();
        if (!account) return;
        auto [it, fresh] = account->pieces.try_emplace(this, 0);
        if (it->second++ == 0) account->bytes += Footprint();
        if (fresh) account->CountTable(m_live);
    }
    void Release(QueueAccount* account) {
        if (account) {
            auto it = account->pieces.find(this);
            if (it != account->pieces.end() && --it->second == 0) {
                account->bytes -= Footprint();
                account->pieces.erase(it);
                account->CountTable(m_live);
            }
        }
        Unref();
    }

private:
    FramePiece(size_t capacity, size_t* live) : m_capacity(capacity), m_live(live) {}
    ~FramePiece() = default;
    size_t m_size = 0;
    size_t m_capacity;
    size_t* m_live;
    uint32_t m_refs = 0;
};

// Bytes of a piece: what a queue takes.
struct FrameSlice {
    FramePiece* piece = nullptr;
    size_t offset = 0;
    size_t size = 0;
};

// One connection's frames waiting for its socket, as references into shared pieces. A reference that follows
// the previous one in the same piece extends it, so a turn's frames for a member are mostly one range. The
// list of references is counted as the memory it takes: to the queue's Cost(), to its account and to the
// server's total (`live`), since a member sent many small changes holds an entry for each. The snapshot bytes
// queued are kept in the account's count and in `snapshots` (the server's) as well.
class SharedFrameQueue {
public:
    explicit SharedFrameQueue(QueueAccount* account = nullptr, size_t* live = nullptr,
                              size_t* snapshots = nullptr)
        : m_account(account), m_live(live), m_snapshots(snapshots) {}
    ~SharedFrameQueue() { Clear(); }
    SharedFrameQueue(const SharedFrameQueue&) = delete;
    SharedFrameQueue& operator=(const SharedFrameQueue&) = delete;

    // `bounded` false: the bytes are not counted in Bounded() (a joiner's snapshot, sent as it reads).
    void Push(const FrameSlice& s, bool bounded = true) {
        if (s.size == 0) return;
        m_queued += s.size;
        if (!bounded) _countSnapshot(s.size, true);
        if (m_head < m_segments.size()) {
            Segment& last = m_segments.back();
            if (last.piece == s.piece && last.bounded == bounded && last.offset + last.size == s.offset) {
                last.size += static_cast<uint32_t>(s.size);
                return;
            }
        }
        s.piece->Hold(m_account);
        m_segments.push_back(
            {s.piece, static_cast<uint32_t>(s.offset), static_cast<uint32_t>(s.size), bounded});
        _countList();
    }
    size_t Queued() const { return m_queued; }
    size_t Bounded() const { return m_queued - m_unbounded; }
    bool Empty() const { return m_queued == 0; }
    // What this queue costs on its own: the bytes it has to send past its bound and its list of references.
    size_t Cost() const { return Bounded() + m_listBytes; }
    size_t ListBytes() const { return m_listBytes; }

    // The first references as a gather list (at most `max`); `bytes` gets their total.
    int Gather(iovec* iov, int max, size_t& bytes) const {
        int n = 0;
        bytes = 0;
        for (size_t i = m_head; i < m_segments.size() && n < max; ++i, ++n) {
            const Segment& s = m_segments[i];
            iov[n].iov_base = const_cast<char*>(s.piece->Data() + s.offset);
            iov[n].iov_len = s.size;
            bytes += s.size;
        }
        return n;
    }
    // The first `n` bytes went to the socket.
    void Consume(size_t n) {
        while (n > 0 && m_head < m_segments.size()) {
            Segment& s = m_segments[m_head];
            const size_t take = std::min<size_t>(n, s.size);
            m_queued -= take;
            if (!s.bounded) _countSnapshot(take, false);
            n -= take;
            if (take < s.size) {
                s.offset += static_cast<uint32_t>(take);
                s.size -= static_cast<uint32_t>(take);
                break;
            }
            s.piece->Release(m_account);
            ++m_head;
        }
        _compact();
    }
    // The first `max` bytes queued, copied out and consumed (a connection without a socket).
    std::string Take(size_t max) {
        std::string out;
        out.reserve(std::min(max, m_queued));
        for (size_t i = m_head; i < m_segments.size() && out.size() < max; ++i)
            out.append(m_segments[i].piece->Data() + m_segments[i].offset,
                       std::min<size_t>(m_segments[i].size, max - out.size()));
        Consume(out.size());
        return out;
    }
    void Clear() {
        for (size_t i = m_head; i < m_segments.size(); ++i) m_segments[i].piece->Release(m_account);
        std::vector<Segment>().swap(m_segments);
        m_head = 0;
        // An empty queue touches no count: a connection may outlive the server that counted it.
        if (m_unbounded) _countSnapshot(m_unbounded, false);
        m_queued = 0;
        _countList();
    }

private:
    struct Segment {
        FramePiece* piece;
        uint32_t offset;
        uint32_t size : 31;  // a frame is far shorter, and a segment never grows past its piece
        uint32_t bounded : 1;
    };
    // An emptied list is given back (a member with nothing to send costs nothing); a long one drops what it
    // sent when that is most of it.
    void _compact() {
        if (m_head == m_segments.size()) {
            m_head = 0;
            std::vector<Segment>().swap(m_segments);
        } else if (m_head >= 1024 && m_head * 2 >= m_segments.size()) {
            m_segments.erase(m_segments.begin(), m_segments.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
            if (m_segments.capacity() > 4 * m_segments.size()) m_segments.shrink_to_fit();
        }
        _countList();
    }
    void _countSnapshot(size_t n, bool more) {
        for (size_t* count : {&m_unbounded, m_account ? &m_account->snapshot : nullptr, m_snapshots})
            if (count) *count = more ? *count + n : *count - n;
    }
    // Brings the list's cost in line with what the vector holds.
    void _countList() {
        const size_t now = HeapBytes(m_segments.capacity() * sizeof(Segment));
        if (now == m_listBytes) return;
        if (m_account) m_account->bytes += now, m_account->bytes -= m_listBytes;
        if (m_live) *m_live += now, *m_live -= m_listBytes;
        m_listBytes = now;
    }
    QueueAccount* m_account;
    size_t* m_live;
    size_t* m_snapshots;
    std::vector<Segment> m_segments;
    size_t m_head = 0;
    size_t m_queued = 0, m_unbounded = 0;
    size_t m_listBytes = 0;
};

}  // namespace devserver
