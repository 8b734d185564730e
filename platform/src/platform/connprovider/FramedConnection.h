// A TCP connection carrying length-prefixed frames, owned by the thread whose io_context it uses.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "oxem/FrameQueue.h"
#include "oxem/OxemWire.h"

namespace oxem {

class CFramedConnection : public std::enable_shared_from_this<CFramedConnection> {
public:
    using FrameSink = std::function<void(const oxemwire::Message&)>;
    using CloseSink = std::function<void(int reason)>;  // 0 peer closed, else a malformed frame or an error

    explicit CFramedConnection(asio::io_context& io) : m_socket(io) {}
    ~CFramedConnection() { Close(); }

    asio::ip::tcp::socket& Socket() { return m_socket; }
    // Begins reading; frames and the close arrive on the io_context's thread.
    void Start(FrameSink onFrame, CloseSink onClose);
    // Queues a whole frame. false (nothing queued) when the queue would pass `bound` bytes.
    bool Send(std::string_view frame, size_t bound = SIZE_MAX);
    // Closes without calling the close sink.
    void Close();
    bool IsOpen() const { return !m_closed; }
    size_t Queued() const { return m_queue.Queued(); }
    uint64_t BytesIn() const { return m_bytesIn; }
    uint64_t BytesOut() const { return m_bytesOut; }

private:
    void _read();
    void _write();
    void _fail(int reason);

    asio::ip::tcp::socket m_socket;
    oxemwire::ReadBuffer m_buf;
    oxemwire::FrameSplitter m_splitter;
    oxemwire::FrameQueue m_queue;
    uint64_t m_bytesIn = 0, m_bytesOut = 0;
    FrameSink m_onFrame;
    CloseSink m_onClose;
    bool m_closed = false;
};

}  // namespace oxem
