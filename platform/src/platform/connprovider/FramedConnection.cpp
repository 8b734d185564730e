/*
 * Carries length-prefixed frames over a TCP socket. Each read lands in a ReadBuffer, is split by
 * the FrameSplitter and decoded, and each message goes to the frame sink. Sends join a FrameQueue
 * that is written one batch per async write. Handlers hold only a weak pointer and stop once the
 * connection is gone or closed. A read error, a malformed frame or a write error closes the socket
 * and calls the close sink once, with reason 0, 1 or 2.
 */
#include "FramedConnection.h"

#include <asio/write.hpp>

#include "rtutil/RtLog.h"

namespace oxem {

void CFramedConnection::Start(FrameSink onFrame, CloseSink onClose) {
    m_onFrame = std::move(onFrame);
    m_onClose = std::move(onClose);
    std::error_code ec;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    _read();
}

bool CFramedConnection::Send(std::string_view frame, size_t bound) {
    if (m_closed) return false;
    // The bound counts the batch in flight too: with 900 bytes queued and a bound of 1000, a
    // 200-byte frame is refused.
    if (m_queue.Queued() + frame.size() > bound) return false;
    m_queue.Push(frame);
    if (!m_queue.Writing()) _write();
    return true;
}

void CFramedConnection::Close() {
    if (m_closed) return;
    m_closed = true;
    std::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
    m_queue.Clear();
}

void CFramedConnection::_fail(int reason) {
    if (m_closed) return;
    Close();
    // Moved out before the call, so the sink runs at most once even if it fails again.
    auto sink = std::move(m_onClose);
    m_onFrame = nullptr;
    if (sink) sink(reason);
}

void CFramedConnection::_read() {
    std::weak_ptr<CFramedConnection> weak = weak_from_this();
    m_socket.async_read_some(asio::buffer(m_buf.Data(), m_buf.Size()), [weak](std::error_code ec, size_t n) {
        auto self = weak.lock();
        if (!self || self->m_closed) return;
        if (ec) return self->_fail(0);
        self->m_bytesIn += n;
        self->m_splitter.Feed(self->m_buf.Data(), n);
        // Comes after Feed because growing the buffer drops its memory, and Feed has already
        // appended the bytes to the splitter.
        self->m_buf.Consumed(n);
        std::string frame;
        for (;;) {
            auto r = self->m_splitter.Next(frame);
            if (r == oxemwire::FrameSplitter::kNeedMore) break;
            oxemwire::Message m;
            if (r == oxemwire::FrameSplitter::kMalformed || !oxemwire::Decode(frame, true, m)) {
                RT_LOG(RT_LOG_WARNING, "oxem: malformed frame from the server, closing the transport");
                return self->_fail(1);
            }
            if (self->m_onFrame) self->m_onFrame(m);
            // The sink may have closed the connection, so stop before splitting or reading more.
            if (self->m_closed) return;
        }
        self->_read();
    });
}

// Writes everything queued so far in one go; what is queued meanwhile goes in the next.
void CFramedConnection::_write() {
    const std::string* batch = m_queue.Take();
    if (!batch) return;
    std::weak_ptr<CFramedConnection> weak = weak_from_this();
    asio::async_write(m_socket, asio::buffer(*batch), [weak](std::error_code ec, size_t) {
        auto self = weak.lock();
        if (!self || self->m_closed) return;
        if (ec) return self->_fail(2);
        // Written frees the batch, and the next _write sends the frames pushed meanwhile.
        self->m_bytesOut += self->m_queue.Written();
        self->_write();
    });
}

}  // namespace oxem
