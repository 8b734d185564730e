// The two halves of a framed TCP connection's buffering, shared by the client and the conference server.
//
// FrameQueue: frames waiting for the socket, copied back to back into one buffer. Whatever is queued while
// one write is under way goes out in the next as a whole, so a burst of small frames costs one system call
// and no allocation per frame.
// ReadBuffer: where a socket read lands. It starts small (an idle connection holds little) and doubles
// whenever a read fills it, up to a bound, so a busy connection reads in large pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace oxemwire {

class FrameQueue {
public:
    // A buffer grown past this is given back once a write smaller than this empties the queue.
    static constexpr size_t kKeepBytes = 16 * 1024;

    // Appends a frame. `bounded` false: the frame is not counted against the bound (Bounded()).
    void Push(std::string_view frame, bool bounded = true) {
        m_waiting.append(frame);
        m_queued += frame.size();
        if (!bounded) {
            m_unbounded += frame.size();
            m_waitingUnbounded += frame.size();
        }
    }
    // Bytes not yet written, the batch under way included.
    size_t Queued() const { return m_queued; }
    // The same without the frames pushed past the bound.
    size_t Bounded() const { return m_queued - m_unbounded; }
    bool Writing() const { return m_writing; }
    bool Empty() const { return m_queued == 0; }

    // Starts the next batch: every frame waiting, as one buffer. Null when nothing waits or a batch is under
    // way. The buffer stays valid until Written() or Clear().
    const std::string* Take() {
        if (m_writing || m_waiting.empty()) return nullptr;
        m_batch.swap(m_waiting);
        m_waiting.clear();
        m_batchUnbounded = m_waitingUnbounded;
        m_waitingUnbounded = 0;
        m_writing = true;
        return &m_batch;
    }
    // The batch from Take() is on the wire; returns its size.
    size_t Written() {
        const size_t n = m_batch.size();
        m_queued -= n;
        m_unbounded -= m_batchUnbounded;
        m_batchUnbounded = 0;
        m_batch.clear();
        m_writing = false;
        // Buffers sized by a burst are given back at the first small write after it: a busy connection
        // keeps them (growing them again each time costs copies and page faults), an idle one does not.
        if (m_waiting.empty() && n < kKeepBytes) {
            if (m_batch.capacity() > kKeepBytes) std::string().swap(m_batch);
            if (m_waiting.capacity() > kKeepBytes) std::string().swap(m_waiting);
        }
        return n;
    }
    // Keeps one buffer of the two while nothing is queued (a connection that writes seldom but in batches).
    void Release() {
        if (m_queued != 0 || m_writing) return;
        if (m_waiting.capacity() < m_batch.capacity()) m_waiting.swap(m_batch);
        std::string().swap(m_batch);
    }
    void Clear() {
        std::string().swap(m_waiting);
        std::string().swap(m_batch);
        m_queued = m_unbounded = m_waitingUnbounded = m_batchUnbounded = 0;
        m_writing = false;
    }

private:
    std::string m_waiting, m_batch;  // frames back to back
    size_t m_queued = 0, m_unbounded = 0;
    size_t m_waitingUnbounded = 0, m_batchUnbounded = 0;
    bool m_writing = false;
};

class ReadBuffer {
public:
    static constexpr size_t kStartBytes = 2048;
    static constexpr size_t kMaxBytes = 256 * 1024;

    char* Data() {
        if (!m_data) m_data = std::make_unique_for_overwrite<char[]>(m_size);
        return m_data.get();
    }
    size_t Size() const { return m_size; }
    // After a read of `n` bytes has been consumed: a full buffer means more was waiting, so grow.
    void Consumed(size_t n) {
        if (n < m_size || m_size >= kMaxBytes) return;
        m_size = std::min(m_size * 2, kMaxBytes);
        m_data.reset();
    }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = kStartBytes;
};

}  // namespace oxemwire
