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
#include <vector>

namespace devserver {

// What the queues of one holder (the connections of one client address) keep alive, each piece counted once
// however many of its queues point into it.
struct QueueAccount {
    size_t bytes = 0;
    size_t connections = 0;
    bool over = false;  // listed among the accounts past their bound
};

// Frames back to back in one allocation that never moves: queues point into it. Appended to only while it is
// the server's open piece; freed when the last reference goes.
class FramePiece {
public:
    static constexpr uint32_t kNoSlot = ~0u;

    // `live` (may be null) is kept at the sum of the footprints of every piece alive.
    static FramePiece* Make(size_t capacity, size_t* live) {
        void* mem = ::operator new(sizeof(FramePiece) + capacity);
        auto* p = new (mem) FramePiece(capacity, live);
        if (live) *live += p->Footprint();
        return p;
    }
    const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
    size_t Size() const { return m_size; }
    size_t Room() const { return m_capacity - m_size; }
    size_t Footprint() const { return sizeof(FramePiece) + m_capacity; }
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
    // any of its queues holds the piece. The slot to give back to Release.
    uint32_t Hold(QueueAccount* account) {
        Ref();
        if (!account) return kNoSlot;
        // The members a frame goes to are served in a row, mostly of one address or each of its own: the
        // last few owners are where a repeated one is.
        for (size_t i = m_owners.size(), seen = 0; i > 0 && seen < 4; --i, ++seen) {
            if (m_owners[i - 1].account == account) {
                if (m_owners[i - 1].holds++ == 0) account->bytes += Footprint();
                return static_cast<uint32_t>(i - 1);
            }
        }
        m_owners.push_back({account, 1});
        account->bytes += Footprint();
        return static_cast<uint32_t>(m_owners.size() - 1);
    }
    void Release(uint32_t slot) {
        if (slot != kNoSlot) {
            Owner& o = m_owners[slot];
            if (--o.holds == 0) o.account->bytes -= Footprint();
        }
        Unref();
    }

private:
    FramePiece(size_t capacity, size_t* live) : m_capacity(capacity), m_live(live) {}
    ~FramePiece() = default;
    struct Owner {
        QueueAccount* account;
        uint32_t holds;
    };
    size_t m_size = 0;
    size_t m_capacity;
    size_t* m_live;
    uint32_t m_refs = 0;
    std::vector<Owner> m_owners;
};

// Bytes of a piece: what a queue takes.
struct FrameSlice {
    FramePiece* piece = nullptr;
    size_t offset = 0;
    size_t size = 0;
};

// One connection's frames waiting for its socket, as references into shared pieces. A reference that follows
// the previous one in the same piece extends it, so a turn's frames for a member are mostly one range.
class SharedFrameQueue {
public:
    explicit SharedFrameQueue(QueueAccount* account = nullptr) : m_account(account) {}
    ~SharedFrameQueue() { Clear(); }
    SharedFrameQueue(const SharedFrameQueue&) = delete;
    SharedFrameQueue& operator=(const SharedFrameQueue&) = delete;

    // `bounded` false: the bytes are not counted in Bounded() (a joiner's snapshot, sent as it reads).
    void Push(const FrameSlice& s, bool bounded = true) {
        if (s.size == 0) return;
        m_queued += s.size;
        if (!bounded) m_unbounded += s.size;
        if (m_head < m_segments.size()) {
            Segment& last = m_segments.back();
            if (last.piece == s.piece && last.bounded == bounded && last.offset + last.size == s.offset) {
                last.size += static_cast<uint32_t>(s.size);
                return;
            }
        }
        m_segments.push_back({s.piece, static_cast<uint32_t>(s.offset), static_cast<uint32_t>(s.size),
                              s.piece->Hold(m_account), bounded});
    }
    size_t Queued() const { return m_queued; }
    size_t Bounded() const { return m_queued - m_unbounded; }
    bool Empty() const { return m_queued == 0; }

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
            if (!s.bounded) m_unbounded -= take;
            n -= take;
            if (take < s.size) {
                s.offset += static_cast<uint32_t>(take);
                s.size -= static_cast<uint32_t>(take);
                break;
            }
            s.piece->Release(s.slot);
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
        for (size_t i = m_head; i < m_segments.size(); ++i) m_segments[i].piece->Release(m_segments[i].slot);
        std::vector<Segment>().swap(m_segments);
        m_head = 0;
        m_queued = m_unbounded = 0;
    }

private:
    struct Segment {
        FramePiece* piece;
        uint32_t offset, size;
        uint32_t slot;
        bool bounded;
    };
    // An emptied list is given back once it grew past a few entries (the burst is over); a long one drops
    // what it sent when that is most of it.
    void _compact() {
        if (m_head == m_segments.size()) {
            m_head = 0;
            if (m_segments.capacity() > kKeepSegments)
                std::vector<Segment>().swap(m_segments);
            else
                m_segments.clear();
        } else if (m_head >= 1024 && m_head * 2 >= m_segments.size()) {
            m_segments.erase(m_segments.begin(), m_segments.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    static constexpr size_t kKeepSegments = 8;
    QueueAccount* m_account;
    std::vector<Segment> m_segments;
    size_t m_head = 0;
    size_t m_queued = 0, m_unbounded = 0;
};

}  // namespace devserver
