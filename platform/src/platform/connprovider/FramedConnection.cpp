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

bool CFramedConnection::Send(std::string frame, size_t bound) {
    if (m_closed) return false;
    if (m_queued + frame.size() > bound) return false;
    m_queued += frame.size();
    m_queue.push_back(std::move(frame));
    if (m_queue.size() == 1) _write();
    return true;
}

void CFramedConnection::Close() {
    if (m_closed) return;
    m_closed = true;
    std::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
    m_queue.clear();
    m_queued = 0;
}

void CFramedConnection::_fail(int reason) {
    if (m_closed) return;
    Close();
    auto sink = std::move(m_onClose);
    m_onFrame = nullptr;
    if (sink) sink(reason);
}

void CFramedConnection::_read() {
    std::weak_ptr<CFramedConnection> weak = weak_from_this();
    m_socket.async_read_some(asio::buffer(m_buf), [weak](std::error_code ec, size_t n) {
        auto self = weak.lock();
        if (!self || self->m_closed) return;
        if (ec) return self->_fail(0);
        self->m_bytesIn += n;
        self->m_splitter.Feed(self->m_buf.data(), n);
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
            if (self->m_closed) return;
        }
        self->_read();
    });
}

void CFramedConnection::_write() {
    std::weak_ptr<CFramedConnection> weak = weak_from_this();
    asio::async_write(m_socket, asio::buffer(m_queue.front()), [weak](std::error_code ec, size_t n) {
        auto self = weak.lock();
        if (!self || self->m_closed) return;
        if (ec) return self->_fail(2);
        self->m_bytesOut += n;
        self->m_queued -= self->m_queue.front().size();
        self->m_queue.pop_front();
        if (!self->m_queue.empty()) self->_write();
    });
}

}  // namespace oxem
